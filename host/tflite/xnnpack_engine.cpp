#include "engine.h"

namespace lumora_tflite {

std::unique_ptr<Engine> loadOnXnnpack(const CheckedModel&, uint32_t, std::string* error) {
    *error = "XNNPACK: not yet";
    return nullptr;
}

}  // namespace lumora_tflite
