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

// How XNNPACK runs an operator: as the model has it, or in float32 between
// conversions of its 8-bit tensors, where XNNPACK has no 8-bit kernel of it
// or the one it has differs from the format's.
enum class Form { kAsIs, kInFloat };

// xnnpackForm() is the form in which XNNPACK takes the operator of v, tried
// alone in a subgraph of its own: as it is, else in float32 where it has
// 8-bit tensors; false, with the reason of the form as it is, where XNNPACK
// takes neither.
bool xnnpackForm(const OperatorView& v, Form* form);

// translateOperator() defines the operator of v in t's subgraph in form, or
// refuses it with the reason XNNPACK does not take it; v and t give their
// reasons to the same string.
bool translateOperator(Translator& t, const OperatorView& v, Form form = Form::kAsIs);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_XNNPACK_TRANSLATIONS_H
