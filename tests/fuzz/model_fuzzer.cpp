// libFuzzer's entry to the runtime module's model path. Each input is loaded
// as a model on XNNPACK and on Arm NN and, where one takes it, run once on
// zeroed inputs of the sizes the network describes: a refusal is the
// module doing its work, while a sanitizer report, a crash, a leak or an
// allocation past libFuzzer's memory limit is a fault.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "lumora_tflite.h"

namespace {

// The loads each input gets: each engine, with a thread pool of its own
// where the engine takes one.
const lumora_tflite_options kLoads[] = {
    {2, LUMORA_TFLITE_ENGINE_XNNPACK, 0},
    {1, LUMORA_TFLITE_ENGINE_ARMNN, 0},
};

// Above this many bytes of inputs and outputs the fuzzer's own buffers
// would be the memory limit's business; such a network is loaded only.
constexpr uint64_t kRunBytes = 256u << 20;

// Buffers holds one zeroed buffer per tensor, each of at least one byte so
// that a tensor of none still has an address.
struct Buffers {
    std::vector<std::vector<uint8_t>> memory;
    std::vector<void*> pointers;
    std::vector<size_t> lengths;

    void add(uint64_t bytes) {
        memory.emplace_back(std::max<uint64_t>(bytes, 1), 0);
        pointers.push_back(memory.back().data());
        lengths.push_back(static_cast<size_t>(bytes));
    }
};

void runOnZeros(lumora_tflite_network* network) {
    Buffers buffers[2];
    uint64_t total = 0;
    for (const int output : {0, 1}) {
        const size_t count = lumora_tflite_count(network, output);
        for (size_t i = 0; i < count; ++i) {
            lumora_tflite_tensor tensor{};
            if (lumora_tflite_describe(network, output, i, &tensor) != 0) return;
            total += tensor.bytes;
            if (tensor.bytes > kRunBytes || total > kRunBytes) return;
            buffers[output].add(tensor.bytes);
        }
    }
    std::vector<const void*> inputs(buffers[0].pointers.begin(), buffers[0].pointers.end());
    char error[256];
    lumora_tflite_run(network, inputs.data(), buffers[0].lengths.data(), buffers[1].pointers.data(),
                      buffers[1].lengths.data(), error, sizeof error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const lumora_tflite_options& options : kLoads) {
        char error[512];
        lumora_tflite_network* network = lumora_tflite_load(data, size, &options, error, sizeof error);
        if (!network) continue;
        runOnZeros(network);
        lumora_tflite_release(network);
    }
    return 0;
}
