// What a workstation inference costs: for each generated TensorFlow Lite
// network, the time to load it (create a runtime, load the model from
// memory, release it) and to run one inference, through the library's
// utilTarsi calls on the 7.x runtime, beside a plain C++ loop computing the
// same network. Each figure is the median of repeated runs; the first load
// of the process, which opens the runtime's module, is given apart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo_network.h"
#include "lumora/tarsi.h"
#include "summary.h"
#include "tflite_models.h"

namespace {

using lumora_tflite_models::Network;
using lumora_tflite_models::Tensor;
using Clock = std::chrono::steady_clock;

constexpr int kLoads = 15;
// Inferences are repeated for about this long, and at least kMinRuns times.
constexpr double kBudgetMs = 400;
constexpr int kMinRuns = 7;
constexpr int kMaxRuns = 201;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The demonstration's network on one tile, as the other generated networks
// are given.
Network demoNetwork(uint32_t tile) {
    const auto side = static_cast<int32_t>(tile);
    Network network{lumora_demo::demoNetworkModel(3, tile, tile), {{1, side + 2, side + 2, 3}}, {{1, side, side, 3}}, {}, {}};
    network.reference = [tile](const std::vector<Tensor>& inputs) {
        Tensor out(size_t{tile} * tile * 3);
        lumora_demo::demoNetworkReference(inputs[0].data(), tile, tile, 3, out.data());
        return std::vector<Tensor>{out};
    };
    return network;
}

struct Case {
    const char* label;
    Network network;
};

struct Runtime {
    utilTarsiInfo info{};
    void* handle = nullptr;
};

// load() creates a runtime and loads network into it; false, with the
// runtime released, where the runtime refuses either.
bool load(const Network& network, Runtime* runtime) {
    utilEnvOptions options{};
    if (utilTarsiCreate(&options, &runtime->handle, runtime->info) != 0) return false;
    if (utilTarsiLoadNetworkFromBuffer(runtime->handle, network.model.data(), network.model.size(), runtime->info) ==
        0) {
        return true;
    }
    utilTarsiRelease(runtime->handle, runtime->info);
    runtime->handle = nullptr;
    return false;
}

// runs() is how many repetitions of something taking ms fit the budget.
int runs(double ms) {
    const double fit = ms > 0 ? kBudgetMs / ms : kMaxRuns;
    return std::clamp(static_cast<int>(fit), kMinRuns, kMaxRuns);
}

// measure() prints one network's row and adds its summary rows; false where
// the runtime refuses it or its outputs stray from the reference.
bool measure(const Case& c) {
    Runtime runtime;
    runtime.info.generation = UTIL_TARSI_GENERATION_7_X;
    Clock::time_point start;
    std::vector<double> loads;
    for (int i = 0; i < kLoads; ++i) {
        start = Clock::now();
        if (!load(c.network, &runtime)) {
            fprintf(stderr, "tflite_bench: the runtime refuses %s\n", c.label);
            return false;
        }
        utilTarsiRelease(runtime.handle, runtime.info);
        loads.push_back(msSince(start));
    }

    std::vector<Tensor> inputs;
    for (size_t i = 0; i < c.network.inputs.size(); ++i) {
        inputs.push_back(lumora_tflite_models::pattern(lumora_tflite_models::elements(c.network.inputs[i]),
                                                       static_cast<unsigned>(40 + i), 0.0f, 1.0f));
    }
    std::vector<Tensor> outputs;
    for (const auto& shape : c.network.outputs) outputs.emplace_back(lumora_tflite_models::elements(shape));
    if (!load(c.network, &runtime)) return false;
    const utilBufferAttribute host_memory{-1};
    bool ok = true;
    for (size_t i = 0; i < inputs.size(); ++i) {
        ok = ok && utilTarsiSetInput(runtime.handle, i, inputs[i].data(), inputs[i].size() * sizeof(float),
                                     host_memory, runtime.info) == 0;
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        ok = ok && utilTarsiSetOutput(runtime.handle, i, outputs[i].data(), outputs[i].size() * sizeof(float),
                                      host_memory, runtime.info) == 0;
    }
    // The first inference, also the check against the reference, sets how
    // many follow.
    start = Clock::now();
    ok = ok && utilTarsiInference(runtime.handle, runtime.info) == 0;
    const double once = msSince(start);
    std::vector<Tensor> expected = c.network.reference(inputs);
    double error = 0;
    for (size_t i = 0; ok && i < outputs.size(); ++i) {
        for (size_t k = 0; k < outputs[i].size(); ++k) {
            error = std::max(error, static_cast<double>(std::fabs(outputs[i][k] - expected[i][k])));
        }
    }
    std::vector<double> inferences;
    const int repeat = runs(once);
    for (int i = 0; ok && i < repeat; ++i) {
        start = Clock::now();
        ok = utilTarsiInference(runtime.handle, runtime.info) == 0;
        inferences.push_back(msSince(start));
    }
    utilTarsiRelease(runtime.handle, runtime.info);
    if (!ok) {
        fprintf(stderr, "tflite_bench: an inference of %s failed\n", c.label);
        return false;
    }
    std::vector<double> loops;
    for (int i = 0; i < repeat; ++i) {
        start = Clock::now();
        expected = c.network.reference(inputs);
        loops.push_back(msSince(start));
    }

    const double load_ms = median(loads);
    const double inference_ms = median(inferences);
    const double loop_ms = median(loops);
    printf("%-34s %10.3f %12.3f %10.3f %9.2fx %10.1e\n", c.label, load_ms, inference_ms, loop_ms,
           inference_ms / loop_ms, error);
    fflush(stdout);
    const std::string name = c.label;
    summaryRow("tflite", name + ": load", "create, load from memory, release", load_ms, "", "ms");
    summaryRow("tflite", name + ": inference", "one utilTarsiInference", inference_ms, "", "ms");
    summaryRow("tflite", name + ": inference", "plain C++ loop of the same network",
               inference_ms / loop_ms);
    // A float32 network matches its loop to a few float roundings.
    return error < 1e-4;
}

}  // namespace

int main() {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) {
        fprintf(stderr, "tflite_bench: no neural-network runtime here (ro.vendor.kpx_nn_support)\n");
        return 1;
    }
    const std::vector<Case> cases = {
        {"demo net, 64x64 RGB tile", demoNetwork(lumora_demo::kNetworkTile)},
        {"demo net, 256x256 RGB tile", demoNetwork(256)},
        {"conv+add+relu, 64x64x3", lumora_tflite_models::convAddRelu(64, 64, 3)},
        {"depthwise+relu, 64x64x8", lumora_tflite_models::depthwiseRelu(64, 64, 8)},
        {"max+average pools, 64x64x8", lumora_tflite_models::pooling(64, 64, 8)},
        {"fully connected+softmax, 256>10", lumora_tflite_models::fullyConnectedSoftmax(256, 10)},
    };
    // The process's first load opens the runtime's module and Arm NN.
    Runtime runtime;
    runtime.info = info;
    const Clock::time_point start = Clock::now();
    if (!load(cases[0].network, &runtime)) {
        fprintf(stderr, "tflite_bench: the runtime runs no TensorFlow Lite network here\n");
        utilTarsiUnInit(&info);
        return 1;
    }
    const double first_load = msSince(start);
    utilTarsiRelease(runtime.handle, runtime.info);
    printf("first load of the process, which opens the runtime's module: %.3f ms\n\n", first_load);
    summaryRow("tflite", "first load of the process", "create, load from memory, release", first_load, "", "ms");

    printf("%-34s %10s %12s %10s %10s %10s\n", "network (7.x runtime)", "load ms", "inference ms", "loop ms",
           "x loop", "max error");
    int failures = 0;
    for (const Case& c : cases) failures += measure(c) ? 0 : 1;
    utilTarsiUnInit(&info);
    return failures == 0 ? 0 : 1;
}
