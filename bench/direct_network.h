// A network built directly on an engine, the floor an engine of the runtime
// module that runs it there can reach, and the program that serves its
// figures in a process of its own (tflite_xnnpack, tflite_onednn).
#ifndef LUMORA_BENCH_DIRECT_NETWORK_H
#define LUMORA_BENCH_DIRECT_NETWORK_H

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contender_process.h"
#include "tflite_networks.h"

namespace tflite_bench {

using models::Layers;
using Kept = bool (*)(const Layer&);

// DirectNetwork is a list of layers built directly on an engine, the floor
// of an engine that runs the network on it. The layers that kept() refuses
// are left out: a value one of them writes is an input of the engine's
// network and a value it reads an output, so that the engine times the rest
// alone.
class DirectNetwork {
public:
    DirectNetwork(const Layers& layers, Kept kept)
        : layers_(layers), kept_(kept), roles_(layers.values(), kAbsent), buffers_(layers.values()) {
        std::vector<bool> written(layers.values()), read_by_kept(layers.values()), read_by_others(layers.values());
        for (const Layer& layer : layers.layers()) {
            if (kept(layer)) written[static_cast<size_t>(layer.output)] = true;
            for (const int input : layer.inputs) {
                (kept(layer) ? read_by_kept : read_by_others)[static_cast<size_t>(input)] = true;
            }
        }
        for (const int output : layers.outputs()) read_by_others[static_cast<size_t>(output)] = true;
        for (size_t v = 0; v < roles_.size(); ++v) {
            if (written[v]) {
                roles_[v] = read_by_others[v] ? kOutput : kInternal;
            } else if (read_by_kept[v]) {
                roles_[v] = kInput;
            }
            if (roles_[v] == kInput || roles_[v] == kOutput) {
                // An engine may read a few bytes past an input's end.
                buffers_[v].assign(models::elements(layers.shape(static_cast<int>(v))) + kSlack / sizeof(float), 0.0f);
            }
        }
    }
    virtual ~DirectNetwork() = default;
    DirectNetwork(const DirectNetwork&) = delete;
    DirectNetwork& operator=(const DirectNetwork&) = delete;

    // create() builds the network on its engine, set up on its buffers.
    virtual bool create(std::string* error) = 0;
    virtual bool run() = 0;

    // compute() is the network's outputs for inputs, on a created network:
    // it runs, and the layers it leaves out are computed by their loops
    // between runs, until every value has passed through both.
    std::vector<Tensor> compute(const std::vector<Tensor>& inputs) {
        std::vector<Tensor> values(roles_.size());
        for (size_t v = 0; v < values.size(); ++v) {
            values[v].assign(models::elements(layers_.shape(static_cast<int>(v))), 0);
        }
        for (size_t i = 0; i < inputs.size(); ++i) values[static_cast<size_t>(layers_.inputs()[i])] = inputs[i];
        size_t left_out = 0;
        for (const Layer& layer : layers_.layers()) left_out += kept_(layer) ? 0 : 1;
        for (size_t pass = 0; pass <= left_out; ++pass) {
            for (size_t v = 0; v < roles_.size(); ++v) {
                if (roles_[v] == kInput) std::copy(values[v].begin(), values[v].end(), buffers_[v].begin());
            }
            if (!run()) return {};
            for (size_t v = 0; v < roles_.size(); ++v) {
                if (roles_[v] == kOutput) std::copy_n(buffers_[v].begin(), values[v].size(), values[v].begin());
            }
            for (const Layer& layer : layers_.layers()) {
                if (!kept_(layer)) values[static_cast<size_t>(layer.output)] = layers_.compute(layer, values);
            }
        }
        std::vector<Tensor> outputs;
        for (const int output : layers_.outputs()) outputs.push_back(values[static_cast<size_t>(output)]);
        return outputs;
    }

protected:
    enum Role { kAbsent, kInternal, kInput, kOutput };
    static constexpr size_t kSlack = 64;

    static bool fail(const char* what, std::string* error) {
        *error = std::string(what) + " failed";
        return false;
    }

    static std::pair<float, float> clampOf(lumora_tflite::ActivationFunctionType activation) {
        switch (activation) {
        case lumora_tflite::ActivationFunctionType_RELU: return {0.0f, INFINITY};
        case lumora_tflite::ActivationFunctionType_RELU6: return {0.0f, 6.0f};
        case lumora_tflite::ActivationFunctionType_RELU_N1_TO_1: return {-1.0f, 1.0f};
        default: return {-INFINITY, INFINITY};
        }
    }

    const Layers& layers_;
    const Kept kept_;
    std::vector<Role> roles_;
    std::vector<std::vector<float>> buffers_;  // of the inputs and outputs, by value
};

// Floor is a generated network on Direct at a thread count: built, set up
// once on its own buffers and its outputs held to its loops.
template <typename Direct>
class Floor {
public:
    Floor(const Case& c, unsigned threads) : case_(c), threads_(threads), network_(*c.network.layers, threads, c.kept) {
        std::vector<Tensor> inputs;
        for (size_t i = 0; i < c.network.inputs.size(); ++i) {
            inputs.push_back(inputPattern(models::elements(c.network.inputs[i]), i));
        }
        if (!network_.create(&failure_)) {
        } else if (!errorOf(network_.compute(inputs), c.network.reference(inputs)).within) {
            failure_ = "its outputs stray from the loops";
        } else {
            ready_ = true;
        }
        if (!ready_) {
            fprintf(stderr, "%s: %s, %u threads: %s\n", program_invocation_short_name, c.label.c_str(), threads,
                    failure_.c_str());
        }
    }

    double run() {
        return ready_ ? runFigure([&] { return network_.run(); }, &warmed_) : -1;
    }

    // create() is the median milliseconds of building the network afresh.
    double create() {
        if (!ready_) return -1;
        const double ms = measure(
            [&] {
                Direct fresh(*case_.network.layers, threads_, case_.kept);
                std::string failure;
                return timed([&] { return fresh.create(&failure); });
            },
            kCreateBudgetMs);
        return std::isnan(ms) ? -1 : ms;
    }

private:
    static constexpr double kCreateBudgetMs = 500;

    const Case& case_;
    const unsigned threads_;
    Direct network_;
    std::string failure_;
    bool ready_ = false;
    bool warmed_ = false;
};

// serveFloors() serves "run:NETWORK:THREADS" (the median milliseconds of an
// inference) and "create:NETWORK:THREADS" (of building the network) of the
// generated networks on Direct; other() answers the networks read from a
// file.
template <typename Direct>
int serveFloors(const std::vector<Case>& all, const std::function<double(const Case&, const Request&)>& other) {
    std::map<std::pair<std::string, unsigned>, std::unique_ptr<Floor<Direct>>> floors;
    return serveFigures([&](const std::string& text) -> double {
        const Request request = requestOf(text);
        const Case* c = caseNamed(all, request.network);
        if (!c) return -1;
        if (!c->generated) return other(*c, request);
        auto& floor = floors[std::make_pair(request.network, request.threads)];
        if (!floor) floor = std::make_unique<Floor<Direct>>(*c, request.threads);
        if (request.what == "run") return floor->run();
        if (request.what == "create") return floor->create();
        return -1;
    });
}

}  // namespace tflite_bench

#endif  // LUMORA_BENCH_DIRECT_NETWORK_H
