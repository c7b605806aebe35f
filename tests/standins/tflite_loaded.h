// The runtime module's networks as its tests load, clone and run them,
// through its C interface, and which engines this build's module has.
#ifndef LUMORA_TESTS_TFLITE_LOADED_H
#define LUMORA_TESTS_TFLITE_LOADED_H

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "lumora_tflite.h"
#include "tflite_models.h"

namespace lumora_tflite_tests {

namespace models = lumora_tflite_models;
using models::Tensor;

// Loaded is a network loaded by the module, released with it.
class Loaded {
public:
    Loaded(const std::vector<uint8_t>& model, uint32_t engine, uint32_t threads = 1, uint64_t memory_limit = 0) {
        const lumora_tflite_options options{threads, engine, memory_limit};
        network_ = lumora_tflite_load(model.data(), model.size(), &options, error_, sizeof error_);
    }
    // A clone of original, with an engine of its own.
    Loaded(const Loaded& original, uint32_t engine, uint32_t threads = 1) {
        const lumora_tflite_options options{threads, engine, 0};
        network_ = lumora_tflite_clone(original.network_, &options, error_, sizeof error_);
    }
    ~Loaded() { lumora_tflite_release(network_); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    explicit operator bool() const { return network_ != nullptr; }
    lumora_tflite_network* get() const { return network_; }
    std::string error() const { return error_; }
    std::string engine() const { return lumora_tflite_engine(network_); }
    std::string passedOver() const { return lumora_tflite_passed_over(network_); }

    std::vector<lumora_tflite_tensor> tensors(int output) const {
        std::vector<lumora_tflite_tensor> described(lumora_tflite_count(network_, output));
        for (size_t i = 0; i < described.size(); ++i) lumora_tflite_describe(network_, output, i, &described[i]);
        return described;
    }

    // run() runs float inputs; the outputs start as NaN, so that one left
    // unwritten shows.
    std::vector<Tensor> run(const std::vector<Tensor>& inputs, std::string* failure = nullptr) {
        std::vector<Tensor> outputs;
        for (const lumora_tflite_tensor& tensor : tensors(1)) outputs.emplace_back(tensor.bytes / sizeof(float), NAN);
        std::vector<const void*> in;
        std::vector<size_t> in_lengths;
        for (const Tensor& input : inputs) {
            in.push_back(input.data());
            in_lengths.push_back(input.size() * sizeof(float));
        }
        std::vector<void*> out;
        std::vector<size_t> out_lengths;
        for (Tensor& output : outputs) {
            out.push_back(output.data());
            out_lengths.push_back(output.size() * sizeof(float));
        }
        char error[512] = "";
        if (lumora_tflite_run(network_, in.data(), in_lengths.data(), out.data(), out_lengths.data(), error,
                              sizeof error) != 0) {
            if (failure) *failure = error;
            return {};
        }
        return outputs;
    }

private:
    lumora_tflite_network* network_ = nullptr;
    char error_[512] = "";
};

// NetworkCase is a row of a table of the tests' networks: its name, and
// how it is made.
struct NetworkCase {
    const char* name;
    models::Network (*make)();
};

inline void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

// built() is whether this build's module has engine: one it lacks refuses
// every network with its own words.
inline bool built(uint32_t engine) {
    const Loaded loaded(models::convAddRelu(3, 3, 1).model, engine);
    return loaded || loaded.error().find("this build has no") == std::string::npos;
}

inline bool armnnBuilt() {
    static const bool armnn = built(LUMORA_TFLITE_ENGINE_ARMNN);
    return armnn;
}

inline bool xnnpackBuilt() {
    static const bool xnnpack = built(LUMORA_TFLITE_ENGINE_XNNPACK);
    return xnnpack;
}

class XnnpackTest : public testing::Test {
protected:
    void SetUp() override {
        if (!xnnpackBuilt()) GTEST_SKIP() << "XNNPACK is not in this build";
    }
};

// The network's inputs, from its own description.
inline std::vector<Tensor> inputsFor(const Loaded& loaded, float low, float high) {
    std::vector<Tensor> inputs;
    unsigned seed = 70;
    for (const lumora_tflite_tensor& tensor : loaded.tensors(0)) {
        inputs.push_back(models::pattern(tensor.bytes / sizeof(float), seed++, low, high));
    }
    return inputs;
}

}  // namespace lumora_tflite_tests

#endif  // LUMORA_TESTS_TFLITE_LOADED_H
