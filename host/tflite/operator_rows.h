// The runtime module's look-ups in its table of operators (operators.def).
#ifndef LUMORA_TFLITE_OPERATOR_ROWS_H
#define LUMORA_TFLITE_OPERATOR_ROWS_H

#include <cstddef>

#include "operators.h"

namespace lumora_tflite {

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

#endif  // LUMORA_TFLITE_OPERATOR_ROWS_H
