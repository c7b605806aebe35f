// What the TensorFlow Lite benchmark's programs share (tflite_bench, the
// runtime's side, and tflite_xnnpack, XNNPACK built directly): the networks
// they measure by name, timing a run within a budget, and an output's
// error against its network's loops.
#ifndef LUMORA_BENCH_TFLITE_NETWORKS_H
#define LUMORA_BENCH_TFLITE_NETWORKS_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "summary.h"
#include "tflite_models.h"

namespace tflite_bench {

namespace models = lumora_tflite_models;
using models::Layer;
using models::Network;
using models::Op;
using models::Tensor;
using Clock = std::chrono::steady_clock;

// The outputs agree with the loops within this much of their largest
// value, or of 1 where that is smaller: the engines sum in float, the
// loops in double.
constexpr double kTolerance = 1e-4;
constexpr int kMaxRuns = 500;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// timed() is the milliseconds of one call, NAN where it fails.
template <typename Call>
double timed(Call call) {
    const Clock::time_point start = Clock::now();
    return call() ? msSince(start) : NAN;
}

// Rounds are the figures of paths measured in turn: each path's median,
// and its median in each round, for ratios round by round.
struct Rounds {
    std::vector<double> medians;
    std::vector<std::vector<double>> per_round;  // by path, by round

    // ratio() is the median of a's per-round ratios to b's, NAN where
    // either did not run.
    double ratio(size_t a, size_t b) const {
        std::vector<double> ratios;
        for (size_t r = 0; r < std::min(per_round[a].size(), per_round[b].size()); ++r) {
            ratios.push_back(per_round[a][r] / per_round[b][r]);
        }
        if (ratios.empty()) return medians[a] / medians[b];
        return median(ratios);
    }
};

// How long a path waits before its block where others take turns with it,
// for their threads to fall asleep.
constexpr int kQuietMs = 50;

// measureRounds() measures each of runs, which give the milliseconds of
// their timed part (NAN for a failure): each runs once, then again for its
// share of budget_ms, in rounds taken in turn so that what else the machine
// does weighs on all alike; every round but the first starts with a run not
// counted, in which the others' threads fall idle. A run's figure is the
// median of its counted runs, or its first one where that alone outlasts
// the budget.
inline Rounds measureRounds(const std::vector<std::function<double()>>& runs, double budget_ms, int rounds) {
    std::vector<double> figures;
    for (const auto& run : runs) figures.push_back(run());
    std::vector<std::vector<double>> counted(runs.size());
    Rounds result;
    result.per_round.resize(runs.size());
    for (int block = 0; block < rounds; ++block) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (std::isnan(figures[i]) || figures[i] >= budget_ms) continue;
            // The other paths' threads stop spinning (libgomp's a few
            // milliseconds after a region, pthreadpool's longer), then a run
            // not counted warms this one's up.
            if (runs.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
            if (block > 0 && std::isnan(runs[i]())) figures[i] = NAN;
            const Clock::time_point begin = Clock::now();
            std::vector<double> round;
            while (!std::isnan(figures[i]) && round.size() < static_cast<size_t>(kMaxRuns / rounds + 1) &&
                   msSince(begin) < budget_ms / rounds) {
                round.push_back(runs[i]());
                if (std::isnan(round.back())) figures[i] = NAN;
            }
            if (std::isnan(figures[i]) || round.empty()) continue;
            result.per_round[i].push_back(median(round));
            counted[i].insert(counted[i].end(), round.begin(), round.end());
        }
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!std::isnan(figures[i]) && !counted[i].empty()) figures[i] = median(counted[i]);
        if (std::isnan(figures[i])) result.per_round[i].clear();
    }
    result.medians = figures;
    return result;
}

inline std::vector<double> measureInTurn(const std::vector<std::function<double()>>& runs, double budget_ms) {
    return measureRounds(runs, budget_ms, 4).medians;
}

inline double measure(const std::function<double()>& run, double budget_ms) {
    return measureInTurn({run}, budget_ms)[0];
}

// Error is how far outputs stray from the loops' expected ones, and
// whether that is within the tolerance.
struct Error {
    double largest = 0;
    bool within = false;
};
inline Error errorOf(const std::vector<Tensor>& outputs, const std::vector<Tensor>& expected) {
    if (outputs.size() != expected.size()) return {INFINITY, false};
    Error error;
    double scale = 1;
    for (size_t o = 0; o < expected.size(); ++o) {
        if (outputs[o].size() < expected[o].size()) return {INFINITY, false};
        for (size_t i = 0; i < expected[o].size(); ++i) {
            error.largest = std::max(error.largest, static_cast<double>(std::fabs(outputs[o][i] - expected[o][i])));
            scale = std::max(scale, static_cast<double>(std::fabs(expected[o][i])));
        }
    }
    error.within = error.largest <= kTolerance * scale;
    return error;
}

inline bool keepEvery(const Layer&) { return true; }
inline bool keepConvolutions(const Layer& layer) { return layer.op == Op::CONV_2D; }

// A network the benchmarks measure by name. A generated one carries its
// loops and, for XNNPACK built directly, the layers that it keeps (the
// U-Net's convolutions alone: this XNNPACK has no CONCATENATION); one read
// from a file (the selfie segmentation network of MediaPipe's npm package)
// has its model alone, and no loops to hold it to.
struct Case {
    const char* name;  // for the children's requests and the summary
    std::string label;
    Network network;
    bool (*kept)(const Layer&);
    bool generated;
};

inline std::string multiplyAdds(const Network& network) {
    char text[32];
    snprintf(text, sizeof text, "%.2f G MAC", network.layers->multiplyAdds() / 1e9);
    return text;
}

// fileBytes() is the whole of a file, empty where it cannot be read.
inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// cases() is every network of the benchmarks' big tables, the selfie
// segmentation network read from selfie where it is there.
inline std::vector<Case> cases(const std::string& selfie) {
    std::vector<Case> all;
    all.push_back({"conv_chain", "conv chain 1x256x256x16", models::convChain(256, 256, 16), keepEvery, true});
    all.push_back(
        {"mobilenet", "MobileNet-shaped 1x224x224x3", models::mobileNetShaped(224, 32, 1000), keepEvery, true});
    all.push_back(
        {"unet", "U-Net-shaped 1x256x256x3 (*)", models::uNetShaped(256, 256, 3, 16, 3), keepConvolutions, true});
    for (Case& c : all) c.label += ", " + multiplyAdds(c.network);
    Network selfie_network;
    selfie_network.model = fileBytes(selfie);
    all.push_back({"selfie", "selfie segmentation (MediaPipe)", selfie_network, nullptr, false});
    return all;
}

inline const Case* caseNamed(const std::vector<Case>& all, const std::string& name) {
    for (const Case& c : all) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Each input of a network is a pattern of its own in [0, 1).
inline Tensor inputPattern(size_t elements, size_t index) {
    return models::pattern(elements, static_cast<unsigned>(40 + index), 0.0f, 1.0f);
}

// A child's request: what to measure, of which network, at how many
// threads: "run:mobilenet:4".
struct Request {
    std::string what, network;
    unsigned threads = 1;
};

inline Request requestOf(const std::string& text) {
    Request request;
    const size_t first = text.find(':'), second = text.rfind(':');
    if (first == std::string::npos || second == first) return request;
    request.what = text.substr(0, first);
    request.network = text.substr(first + 1, second - first - 1);
    request.threads = static_cast<unsigned>(std::max(1, atoi(text.c_str() + second + 1)));
    return request;
}

inline std::string requestText(const char* what, const Case& c, unsigned threads) {
    return std::string(what) + ":" + c.name + ":" + std::to_string(threads);
}

// A run is timed within this budget; the first inferences of a network,
// which choose how its loops run, are not timed.
constexpr double kRunBudgetMs = 300;
constexpr int kWarmUpRuns = 30;

// runFigure() warms run up, where not yet, and is its median within the
// budget; negative where it fails.
inline double runFigure(const std::function<bool()>& run, bool* warmed) {
    if (!*warmed) {
        for (int i = 0; i < kWarmUpRuns; ++i) {
            if (!run()) return -1;
        }
        *warmed = true;
    }
    const double ms = measure([&] { return timed(run); }, kRunBudgetMs);
    return std::isnan(ms) ? -1 : ms;
}

}  // namespace tflite_bench

#endif  // LUMORA_BENCH_TFLITE_NETWORKS_H
