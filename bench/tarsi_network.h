// A benchmark network through the library's runtime calls (utilTarsi, 7.x),
// and what the runtime module says of it: what tflite_bench measures on the
// runtime's side.
#ifndef LUMORA_BENCH_TARSI_NETWORK_H
#define LUMORA_BENCH_TARSI_NETWORK_H

#include <cmath>
#include <string>
#include <vector>

#include "lumora/tarsi.h"
#include "lumora_tflite.h"
#include "tflite_networks.h"

namespace tflite_bench {

constexpr double kInferenceBudgetMs = 1000;
constexpr double kLoadBudgetMs = 500;
// The thread counts of the loads and of the camera networks.
constexpr unsigned kThreads[] = {1, 4};

inline std::string threadsOption(unsigned threads) { return "cpu_thread_count=" + std::to_string(threads); }
inline std::string threadsText(unsigned threads) {
    return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// TarsiNetwork is a network loaded through the library's 7.x calls with an
// options text, bound to buffers of the caller's.
class TarsiNetwork {
public:
    TarsiNetwork() { info_.generation = UTIL_TARSI_GENERATION_7_X; }
    ~TarsiNetwork() { release(); }
    TarsiNetwork(const TarsiNetwork&) = delete;
    TarsiNetwork& operator=(const TarsiNetwork&) = delete;

    bool load(const Network& network, const std::string& options) {
        release();
        if (utilTarsiCreateWithOptions(options.c_str(), nullptr, &handle_, info_) != 0) {
            handle_ = nullptr;
            return false;
        }
        return utilTarsiLoadNetworkFromBuffer(handle_, network.model.data(), network.model.size(), info_) == 0;
    }
    bool bind(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs) {
        const utilBufferAttribute host_memory{-1};
        bool ok = true;
        for (size_t i = 0; i < inputs.size(); ++i) {
            ok = ok && utilTarsiSetInput(handle_, i, inputs[i].data(), inputs[i].size() * sizeof(float), host_memory,
                                         info_) == 0;
        }
        for (size_t i = 0; i < outputs->size(); ++i) {
            Tensor& output = (*outputs)[i];
            ok = ok &&
                 utilTarsiSetOutput(handle_, i, output.data(), output.size() * sizeof(float), host_memory, info_) == 0;
        }
        return ok;
    }
    bool run() { return utilTarsiInference(handle_, info_) == 0; }
    void release() {
        if (handle_) utilTarsiRelease(handle_, info_);
        handle_ = nullptr;
    }

private:
    utilTarsiInfo info_{};
    void* handle_ = nullptr;
};

// Buffers are a network's inputs, each a pattern, and room for its outputs,
// as its model describes them.
struct Buffers {
    std::vector<Tensor> inputs, outputs;
};

inline Buffers buffersFor(const Network& network) {
    Buffers buffers;
    const lumora_tflite_options options{1, LUMORA_TFLITE_ENGINE_AUTO, 0};
    lumora_tflite_network* described =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, nullptr, 0);
    for (const int output : {0, 1}) {
        for (size_t i = 0; described && i < lumora_tflite_count(described, output); ++i) {
            lumora_tflite_tensor tensor{};
            lumora_tflite_describe(described, output, i, &tensor);
            const size_t elements = tensor.bytes / sizeof(float);
            (output ? buffers.outputs : buffers.inputs)
                .push_back(output ? Tensor(elements, -7.0f) : inputPattern(elements, i));
        }
    }
    lumora_tflite_release(described);
    return buffers;
}

// refusal() is why the module refuses network at one thread, "" where it
// takes it.
inline std::string refusal(const Network& network) {
    const lumora_tflite_options options{1, LUMORA_TFLITE_ENGINE_AUTO, 0};
    char error[1024] = "";
    lumora_tflite_network* loaded =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, error, sizeof error);
    lumora_tflite_release(loaded);
    return loaded ? "" : (network.model.empty() ? "not found" : error);
}

// engineOf() is what the runtime module says a load with threads runs on.
inline std::string engineOf(const Network& network, unsigned threads) {
    const lumora_tflite_options options{threads, LUMORA_TFLITE_ENGINE_AUTO, 0};
    char error[512] = "";
    lumora_tflite_network* loaded =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, error, sizeof error);
    if (!loaded) return std::string("refused: ") + error;
    const std::string engine = lumora_tflite_engine(loaded);
    lumora_tflite_release(loaded);
    return engine;
}

// Inference is one path's figure for a network: milliseconds per
// inference, NAN where it did not run, and its outputs' error.
struct Inference {
    double ms = NAN;
    Error error;
};

// throughTarsi() loads network with options, runs it within budget_ms and
// holds the outputs to expected.
inline Inference throughTarsi(const Network& network, const std::string& options, const std::vector<Tensor>& inputs,
                              const std::vector<Tensor>& expected, double budget_ms) {
    TarsiNetwork loaded;
    Buffers buffers = buffersFor(network);
    if (!loaded.load(network, options) || !loaded.bind(inputs, &buffers.outputs)) return {};
    Inference inference;
    inference.ms = measure([&] { return timed([&] { return loaded.run(); }); }, budget_ms);
    inference.error = errorOf(buffers.outputs, expected);
    return inference;
}

// tarsiLoadMs() is the time to create a runtime and load network from
// memory with options; its release is not timed.
inline double tarsiLoadMs(const Network& network, const std::string& options) {
    return measure(
        [&] {
            TarsiNetwork loaded;
            return timed([&] { return loaded.load(network, options); });
        },
        kLoadBudgetMs);
}

}  // namespace tflite_bench

#endif  // LUMORA_BENCH_TARSI_NETWORK_H
