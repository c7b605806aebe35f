// What a workstation inference costs. Four networks of the kinds camera
// algorithms run (a chain of convolutions, a MobileNet-shaped and a
// U-Net-shaped network, and MediaPipe's selfie segmentation network), one
// inference through the library's utilTarsi calls (the engine the module's
// own choice, and where oneDNN is built each engine asked for) against the
// same network on XNNPACK and on oneDNN built directly (tflite_xnnpack,
// tflite_onednn): at 1, 2 and 4 threads on four quiet CPUs, at 4 with
// another process busy on one of those CPUs, and at 4 asked on two of them
// against 2 there. Each side runs in processes of its own, started on those
// CPUs (contender_process.h), and they take turns. Then the Arm NN path and
// every output's error against its network's loops, the loads against the
// chosen engine's own creation, MediaPipe's camera networks through the
// module's calls on each engine, and the demonstration's network and a few
// small ones against plain C++ loops.
//
//   tflite_bench [--selfie FILE]   the tables; FILE is MediaPipe's
//                                  selfie_segmentation.tflite, by default
//                                  the one of the reference's downloads
//   tflite_bench --serve-runtime [--engine NAME] [--selfie FILE]
//                                  the runtime side's figures (with
//                                  engine=NAME), "run:NETWORK:THREADS" and
//                                  "load:NETWORK:THREADS", one a line
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contender_process.h"
#include "demo_network.h"
#include "lumora/tarsi.h"
#include "summary.h"
#include "tarsi_network.h"
#include "tflite_camera.h"
#include "tflite_networks.h"
#include "tflite_threads.h"

namespace {

using namespace tflite_bench;

// RuntimeRun is one network loaded through the runtime calls at a thread
// count in the runtime's child, its outputs held to its loops once.
class RuntimeRun {
public:
    RuntimeRun(const Case& c, unsigned threads, const std::string& engine) : buffers_(buffersFor(c.network)) {
        const std::string options = threadsOption(threads) + (engine.empty() ? "" : " engine=" + engine);
        ok_ = loaded_.load(c.network, options) && loaded_.bind(buffers_.inputs, &buffers_.outputs) && loaded_.run();
        if (ok_ && c.generated && !errorOf(buffers_.outputs, c.network.reference(buffers_.inputs)).within) {
            fprintf(stderr, "tflite_bench: %s, %s: the outputs stray from the loops\n", c.label.c_str(),
                    threadsText(threads).c_str());
            ok_ = false;
        }
    }
    double run() {
        return ok_ ? runFigure([&] { return loaded_.run(); }, &warmed_) : -1;
    }

private:
    Buffers buffers_;
    TarsiNetwork loaded_;
    bool ok_ = false;
    bool warmed_ = false;
};

// serveRuntime() serves the runtime side's figures, with engine=engine
// where one is given.
int serveRuntime(const std::vector<Case>& all, const std::string& engine) {
    std::map<std::pair<std::string, unsigned>, std::unique_ptr<RuntimeRun>> runs;
    return serveFigures([&](const std::string& text) -> double {
        const Request request = requestOf(text);
        const Case* c = caseNamed(all, request.network);
        if (!c) return -1;
        if (request.what == "load") {
            const double ms = tarsiLoadMs(c->network, threadsOption(request.threads));
            return std::isnan(ms) ? -1 : ms;
        }
        if (request.what != "run") return -1;
        auto& run = runs[std::make_pair(request.network, request.threads)];
        if (!run) run = std::make_unique<RuntimeRun>(*c, request.threads, engine);
        return run->run();
    });
}

// printErrors() prints each generated network on the Arm NN path (its
// reference backend runs on one thread, once where it takes longer than the
// budget) against the runtime at one thread, every output held to the
// network's loops, and the engines the runtime runs it on.
bool printErrors(const std::vector<Case>& all) {
    printf(
        "\nArm NN and every output's error: one inference, ms, through the runtime calls at one thread and with\n"
        "engine=armnn (run once where one run outlasts %.0f ms); the largest error against the network's loops\n",
        kInferenceBudgetMs);
    printf("%-40s %10s %10s %10s %9s  %s\n", "network", "runtime", "Arm NN", "x runtime", "max error",
           "runtime's engine at 1 and 4 threads");
    bool ok = true;
    for (const Case& c : all) {
        if (!c.generated) continue;
        std::vector<Tensor> inputs;
        for (size_t i = 0; i < c.network.inputs.size(); ++i) {
            inputs.push_back(inputPattern(models::elements(c.network.inputs[i]), i));
        }
        const std::vector<Tensor> expected = c.network.reference(inputs);
        const Inference runtime = throughTarsi(c.network, threadsOption(1), inputs, expected, kInferenceBudgetMs / 4);
        const Inference armnn = throughTarsi(c.network, threadsOption(1) + " engine=armnn", inputs, expected, 0);
        const double largest = std::max(runtime.error.largest, armnn.error.largest);
        printf("%-40s %s %s %s %9.1e  %s; %s\n", c.label.c_str(), msText(runtime.ms).c_str(), msText(armnn.ms).c_str(),
               ratioText(armnn.ms / runtime.ms).c_str(), largest, engineOf(c.network, 1).c_str(),
               engineOf(c.network, 4).c_str());
        fflush(stdout);
        summaryRow("tflite", std::string(c.name) + ", 1 thread: Arm NN", "the runtime calls", armnn.ms / runtime.ms);
        ok = ok && runtime.error.within && armnn.error.within;
    }
    return ok;
}

// The demonstration's network on one tile, as the other generated networks
// are given.
Network demoNetwork(uint32_t tile) {
    const auto side = static_cast<int32_t>(tile);
    Network network{
        lumora_demo::demoNetworkModel(3, tile, tile), {{1, side + 2, side + 2, 3}}, {{1, side, side, 3}}, {}, {}};
    network.reference = [tile](const std::vector<Tensor>& inputs) {
        Tensor out(size_t{tile} * tile * 3);
        lumora_demo::demoNetworkReference(inputs[0].data(), tile, tile, 3, out.data());
        return std::vector<Tensor>{out};
    };
    return network;
}

// measureSmall() prints one small network's row against its loops, one
// thread through the runtime calls; the demonstration's networks add
// summary rows.
bool measureSmall(const char* label, const Network& network, bool summary) {
    std::vector<Tensor> inputs;
    for (size_t i = 0; i < network.inputs.size(); ++i) {
        inputs.push_back(inputPattern(models::elements(network.inputs[i]), i));
    }
    std::vector<Tensor> expected = network.reference(inputs);
    const std::string options = threadsOption(1);
    const double load_ms = tarsiLoadMs(network, options);
    const Inference inference = throughTarsi(network, options, inputs, expected, kInferenceBudgetMs / 2);
    const double loop_ms = measure(
        [&] {
            return timed([&] {
                expected = network.reference(inputs);
                return true;
            });
        },
        kInferenceBudgetMs / 2);
    printf("%-40s %10.3f %12.3f %10.3f %9.2fx %10.1e\n", label, load_ms, inference.ms, loop_ms, inference.ms / loop_ms,
           inference.error.largest);
    fflush(stdout);
    if (summary) {
        summaryRow("tflite", std::string(label) + ": load", "create, load from memory", load_ms, "", "ms");
        summaryRow("tflite", std::string(label) + ": inference", "one utilTarsiInference", inference.ms, "", "ms");
        summaryRow("tflite", std::string(label) + ": inference", "plain C++ loop of the same network",
                   inference.ms / loop_ms);
    }
    return !std::isnan(inference.ms) && inference.error.within;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    bool serve = false;
    std::string selfie =
        std::string(LUMORA_BENCH_NPM_DIR) + "/@mediapipe/selfie_segmentation/selfie_segmentation.tflite";
    std::string engine;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--serve-runtime") == 0) {
            serve = true;
        } else if (strcmp(argv[i], "--selfie") == 0 && i + 1 < argc) {
            selfie = argv[++i];
        } else if (strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
            engine = argv[++i];
        }
    }
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) {
        fprintf(stderr, "tflite_bench: no neural-network runtime here (ro.vendor.kpx_nn_support)\n");
        return 1;
    }
    const std::vector<Case> all = cases(selfie);
    if (serve) return serveRuntime(all, engine);

    // The process's first load opens the runtime's module and its engines.
    const Network first_network = demoNetwork(lumora_demo::kNetworkTile);
    TarsiNetwork first;
    const double first_load = timed([&] { return first.load(first_network, threadsOption(1)); });
    first.release();
    if (std::isnan(first_load)) {
        fprintf(stderr, "tflite_bench: the runtime runs no TensorFlow Lite network here\n");
        utilTarsiUnInit(&info);
        return 1;
    }
    printf("first load of the process, which opens the runtime's module: %.3f ms\n\n", first_load);
    summaryRow("tflite", "first load of the process", "create, load from memory, release", first_load, "", "ms");

    int failures = 0;
    printThreadsAndLoads(all, selfie);
    failures += printErrors(all) ? 0 : 1;
    failures += measureCameraNetworks(LUMORA_BENCH_NPM_DIR) ? 0 : 1;

    printf("\n%-40s %10s %12s %10s %10s %10s\n", "small networks (1 thread)", "load ms", "inference ms", "loop ms",
           "x loop", "max error");
    failures += measureSmall("demo net, 64x64 RGB tile", first_network, true) ? 0 : 1;
    failures += measureSmall("demo net, 256x256 RGB tile", demoNetwork(256), true) ? 0 : 1;
    failures += measureSmall("conv+add+relu, 64x64x3", models::convAddRelu(64, 64, 3), false) ? 0 : 1;
    failures += measureSmall("depthwise+relu, 64x64x8", models::depthwiseRelu(64, 64, 8), false) ? 0 : 1;
    failures += measureSmall("max+average pools, 64x64x8", models::pooling(64, 64, 8), false) ? 0 : 1;
    failures += measureSmall("fully connected+softmax, 256>10", models::fullyConnectedSoftmax(256, 10), false) ? 0 : 1;
    utilTarsiUnInit(&info);
    return failures == 0 ? 0 : 1;
}
