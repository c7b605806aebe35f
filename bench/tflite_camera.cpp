// tflite_bench's camera networks: each loaded through the module's calls
// three times (its own choice, engine=xnnpack, engine=onednn), the three
// taking turns round by round.
#include "tflite_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lumora_tflite.h"
#include "summary.h"
#include "tarsi_network.h"
#include "tflite_networks.h"
#include "tflite_threads.h"

namespace tflite_bench {

namespace {

// The camera networks' rounds, in which the engines take turns.
constexpr int kCameraRounds = 12;

// ModuleNetwork is a network file loaded through the module's calls with
// an engine and threads, on buffers of its own tensors' sizes.
class ModuleNetwork {
public:
    // A refused load leaves network_ null and both buffer lists empty. The object stays usable:
    // run() then gives NAN and engine() gives "refused", so one engine's refusal does not stop the
    // others from being measured.
    ModuleNetwork(const std::vector<uint8_t>& model, uint32_t threads, uint32_t engine) {
        const lumora_tflite_options options{threads, engine, 0};
        char error[512] = "";
        network_ = lumora_tflite_load(model.data(), model.size(), &options, error, sizeof error);
        if (!network_) return;
        // The flag goes to the module's calls as it stands: 0 lists the inputs, 1 the outputs.
        for (const int output : {0, 1}) {
            auto& buffers = output ? outputs_ : inputs_;
            for (size_t i = 0; i < lumora_tflite_count(network_, output); ++i) {
                lumora_tflite_tensor tensor{};
                lumora_tflite_describe(network_, output, i, &tensor);
                // The seed depends on the tensor's index alone, so every ModuleNetwork of one
                // model gets the same inputs; without that their outputs could not be compared.
                // Outputs start with a pattern too, which a run overwrites.
                buffers.push_back(models::pattern(tensor.bytes / sizeof(float), static_cast<unsigned>(60 + i), -1, 1));
            }
        }
    }
    ~ModuleNetwork() { lumora_tflite_release(network_); }
    ModuleNetwork(const ModuleNetwork&) = delete;
    ModuleNetwork& operator=(const ModuleNetwork&) = delete;

    // The pointer and size lists are built before timed() starts its clock, so only the module's
    // call counts. A nonzero status becomes NAN, which makes measureRounds() drop this path.
    double run() {
        if (!network_) return NAN;
        std::vector<const void*> in;
        std::vector<void*> out;
        std::vector<size_t> in_bytes, out_bytes;
        for (const Tensor& t : inputs_) in.push_back(t.data()), in_bytes.push_back(t.size() * sizeof(float));
        for (Tensor& t : outputs_) out.push_back(t.data()), out_bytes.push_back(t.size() * sizeof(float));
        return timed([&] {
            return lumora_tflite_run(network_, in.data(), in_bytes.data(), out.data(), out_bytes.data(), nullptr, 0) ==
                   0;
        });
    }
    std::string engine() const { return network_ ? lumora_tflite_engine(network_) : "refused"; }
    const std::vector<Tensor>& outputs() const { return outputs_; }

private:
    lumora_tflite_network* network_ = nullptr;
    std::vector<Tensor> inputs_, outputs_;
};

}  // namespace

bool measureCameraNetworks(const std::string& dir) {
    const auto ms = [](double figure) { return figureText(figure, "%*.3f", 10); };
    const char* const files[] = {
        "selfie_segmentation/selfie_segmentation.tflite", "selfie_segmentation/selfie_segmentation_landscape.tflite",
        "face_detection/face_detection_short_range.tflite", "face_detection/face_detection_full_range.tflite",
        "face_detection/face_detection_full_range_sparse.tflite"};
    printf(
        "\ncamera networks, ms, through the module's calls: its own choice, engine=xnnpack and engine=onednn;\n"
        "%d rounds in turn, medians, and x best the median of the per-round ratios to the faster engine\n",
        kCameraRounds);
    printf("%-40s %3s %10s %10s %10s %9s %9s  %s\n", "network", "thr", "runtime", "XNNPACK", "oneDNN", "x best",
           "max diff", "runtime's engine");
    bool ok = true;
    for (const char* file : files) {
        const std::vector<uint8_t> model = fileBytes(dir + "/@mediapipe/" + file);
        const std::string name = std::string(file).substr(std::string(file).find('/') + 1);
        // A missing file is skipped and leaves ok as it was, so absent downloads do not fail the
        // benchmark.
        if (model.empty()) {
            printf("%-40s (not found in %s: scripts/reference-downloads.sh fetches it)\n", name.c_str(), dir.c_str());
            continue;
        }
        for (const unsigned threads : kThreads) {
            // All three stay loaded until the row is printed: they take turns in the rounds, and
            // their output buffers are compared afterwards.
            ModuleNetwork chosen(model, threads, LUMORA_TFLITE_ENGINE_AUTO);
            ModuleNetwork xnnpack(model, threads, LUMORA_TFLITE_ENGINE_XNNPACK);
            ModuleNetwork onednn(model, threads, LUMORA_TFLITE_ENGINE_ONEDNN);
            // With 1000 ms over 12 rounds, a path starts runs for about 83 ms of each round, and
            // at most 42 of them (500 / 12 + 1). The order given here fixes the indices below: 0
            // the module's choice, 1 XNNPACK, 2 oneDNN.
            const Rounds rounds = measureRounds(
                {[&] { return chosen.run(); }, [&] { return xnnpack.run(); }, [&] { return onednn.run(); }},
                kInferenceBudgetMs, kCameraRounds);
            const std::vector<double>& figures = rounds.medians;
            // XNNPACK is taken on a tie or where oneDNN failed. Where XNNPACK failed, its NAN
            // makes the comparison false and oneDNN is taken: medians of 2.4 and 2.0 ms give 2,
            // NAN and 2.0 also give 2.
            const size_t best = std::isnan(figures[2]) || figures[1] <= figures[2] ? 1 : 2;
            // The difference is absolute, over the values each network's last run left in its
            // buffers.
            double diff = 0;
            for (const ModuleNetwork* other : {&chosen, &onednn}) {
                // A path that failed has no result to compare, and after a refused load its list
                // of outputs is empty, so indexing it would run out of bounds.
                if (std::isnan(other == &chosen ? figures[0] : figures[2])) continue;
                for (size_t o = 0; o < xnnpack.outputs().size(); ++o) {
                    for (size_t i = 0; i < xnnpack.outputs()[o].size(); ++i) {
                        diff = std::max(
                            diff, static_cast<double>(std::fabs(other->outputs()[o][i] - xnnpack.outputs()[o][i])));
                    }
                }
            }
            const bool first = threads == kThreads[0];
            printf("%-40s %3u %s %s %s %s %9.1e  %s\n", first ? name.c_str() : "", threads, ms(figures[0]).c_str(),
                   ms(figures[1]).c_str(), ms(figures[2]).c_str(), ratioText(rounds.ratio(0, best)).c_str(), diff,
                   chosen.engine().c_str());
            fflush(stdout);
            // The ratio is the median over the rounds, not the quotient of the two printed
            // medians, so the row's figures need not divide to it exactly.
            summaryRow("tflite", name + ", " + threadsText(threads) + ": inference",
                       std::string("the faster engine (") + (best == 1 ? "XNNPACK" : "oneDNN") + ")",
                       rounds.ratio(0, best), "<= 1.05");
            // A oneDNN failure shows in the table but does not count here.
            ok = ok && !std::isnan(figures[0]) && !std::isnan(figures[1]);
        }
    }
    return ok;
}

}  // namespace tflite_bench
