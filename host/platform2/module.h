// The TensorFlow Lite runtime module as the extension stand-in uses it: the
// module opened beside the stand-in on the first such network, the settings
// a create call asks of its networks, and a network loaded with them.
#ifndef LUMORA_HOST_PLATFORM2_MODULE_H
#define LUMORA_HOST_PLATFORM2_MODULE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumora_tflite.h"

namespace lumora_platform2 {

// warn() prints one warning line of the stand-in on stderr.
void warn(const std::string& text);

// A TensorFlow Lite model carries the file identifier "TFL3" at bytes 4 to
// 7: its first kTfliteHeadBytes say whether it is one.
constexpr size_t kTfliteIdentifierOffset = 4;
constexpr char kTfliteIdentifier[] = "TFL3";
constexpr size_t kTfliteIdentifierBytes = sizeof kTfliteIdentifier - 1;
constexpr size_t kTfliteHeadBytes = kTfliteIdentifierOffset + kTfliteIdentifierBytes;

bool isTflite(const void* bytes, unsigned long size);

// Module is the runtime module's interface, bound once; functions are null
// where it could not be opened, and error says why.
struct Module {
    decltype(&lumora_tflite_load) load = nullptr;
    decltype(&lumora_tflite_count) count = nullptr;
    decltype(&lumora_tflite_describe) describe = nullptr;
    decltype(&lumora_tflite_run) run = nullptr;
    decltype(&lumora_tflite_release) release = nullptr;
    decltype(&lumora_tflite_engine) engine = nullptr;
    decltype(&lumora_tflite_passed_over) passed_over = nullptr;
    decltype(&lumora_tflite_model) model = nullptr;
    decltype(&lumora_tflite_clone) clone = nullptr;
    std::string error;
};

const Module& module();

// Network is a loaded TensorFlow Lite network and its inputs and outputs;
// the module keeps the model and the weights its load made, which a clone
// shares.
struct Network {
    lumora_tflite_network* handle = nullptr;
    std::vector<lumora_tflite_tensor> inputs, outputs;

    ~Network() { module().release(handle); }
    const std::vector<lumora_tflite_tensor>& tensors(bool output) const { return output ? outputs : inputs; }
};

// Settings are what a create call asks of its networks, from its
// utilEnvOptions and its options text.
struct Settings {
    uint32_t cpu_thread_count = 0;  // 0: the runtime's choice
    bool multicore = false;
    uint32_t engine = LUMORA_TFLITE_ENGINE_AUTO;
    uint64_t memory_limit_mb = 0;  // 0: the module's default

    // The runtime's choice is one thread, or with multicore as many as a
    // phone's big cores.
    lumora_tflite_options options() const;
};

template <typename Env>
Settings settingsOf(const Env* env) {
    Settings settings;
    if (env) {
        settings.cpu_thread_count = env->cpu_thread_count;
        settings.multicore = env->multicore != 0;
    }
    return settings;
}

// withOptionText() reads words "key=value", apart by spaces or commas, over
// settings: cpu_thread_count=N, multicore=0 or 1, engine=auto, xnnpack or
// armnn, memory_limit_mb=N. A word it does not know is warned about and
// left out.
Settings withOptionText(Settings settings, const char* text);

// loadNetwork() loads the model of size bytes into *network as settings
// ask, or warns and returns false.
bool loadNetwork(const unsigned char* model, size_t size, const Settings& settings, std::shared_ptr<Network>* network);

// cloneNetwork() loads another network of original's model into *network
// as settings ask, or warns and returns false.
bool cloneNetwork(const Network& original, const Settings& settings, std::shared_ptr<Network>* network);

}  // namespace lumora_platform2

#endif  // LUMORA_HOST_PLATFORM2_MODULE_H
