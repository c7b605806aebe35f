// The operators XNNPACK runs, each translated into nodes of a part's
// XNNPACK subgraph over the values of xnnpack_values.h.
#ifndef LUMORA_TFLITE_XNNPACK_TRANSLATIONS_H
#define LUMORA_TFLITE_XNNPACK_TRANSLATIONS_H

#include "model_reader.h"
#include "xnnpack_values.h"

namespace lumora_tflite {

// xnnpackTranslates() is whether XNNPACK runs operators of code (the
// XNNPACK_OPERATOR rows of operators.def).
bool xnnpackTranslates(int code);

// translateOperator() defines the operator of v in t's subgraph, or refuses
// it with the reason XNNPACK does not take it; v and t give their reasons
// to the same string.
bool translateOperator(Translator& t, const OperatorView& v);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_XNNPACK_TRANSLATIONS_H
