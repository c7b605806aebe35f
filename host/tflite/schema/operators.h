// The operators the runtime module knows (operators.def), by the codes the
// format gives them: what a model's writer and the module's code share. The
// module's own look-ups in the table are operator_rows.h.
#ifndef LUMORA_TFLITE_OPERATORS_H
#define LUMORA_TFLITE_OPERATORS_H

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

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_OPERATORS_H
