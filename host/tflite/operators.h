// The operators the runtime module knows (operators.def), by the names the
// module's code gives them.
#ifndef LUMORA_TFLITE_OPERATORS_H
#define LUMORA_TFLITE_OPERATORS_H

#include <cstddef>

namespace lumora_tflite {

// The format's operator codes of the operators the module runs.
enum BuiltinCode : int {
#define OPERATOR(NAME, Id, code, ...) k##Id = code,
#include "operators.def"
};

// The format's code of every custom operator, whose operator code names
// it.
constexpr int kCustom = 32;

// The codes the module gives the custom operators it knows, from this on:
// beyond any of the format's.
constexpr int kFirstCustomCode = 1000;

// customCode() is the module's code of the custom operator of name, or
// kCustom for one it does not know.
int customCode(const char* name);

// rowOf() is the entry for code of table, one consumer's table of the rows
// of operators.def it reads, or null where none is.
template <typename Entry, size_t kCount>
const Entry* rowOf(const Entry (&table)[kCount], int code) {
    for (const Entry& entry : table) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// operatorName() is the format's name of code, or "" for one the module
// does not know.
const char* operatorName(int code);

// armnnParses() is whether Arm NN's parser takes operators of code.
bool armnnParses(int code);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_OPERATORS_H
