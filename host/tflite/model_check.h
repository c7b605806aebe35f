// The checks that make a model safe for the runtime module to read, before
// any engine sees it.
#ifndef LUMORA_TFLITE_MODEL_CHECK_H
#define LUMORA_TFLITE_MODEL_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "model_reader.h"

namespace lumora_tflite {

// checkModel() is whether the engines may read the model, else false with
// the reason: the identifier, the flatbuffers verifier with the schema
// subset, what an engine dereferences for each operator (options tables,
// operand counts, tensor, buffer and operator-code indices, constant
// operands present and as large as their shapes), each operator's shape
// rules, and the bytes of all its tensors against memory_limit.
// What the checks counted, the tensors' bytes and the engines' tables of
// them, goes to *counted.
bool checkModel(const uint8_t* bytes, size_t size, uint64_t memory_limit, std::string* reason,
                uint64_t* counted = nullptr);

// aboveMemoryLimit() says that needed bytes pass memory_limit, as a refusal
// ends: "5 MiB, above its memory limit of 4 MiB".
std::string aboveMemoryLimit(uint64_t needed, uint64_t memory_limit);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_MODEL_CHECK_H
