// What a workstation inference costs. Three networks of the sizes camera
// algorithms run (a chain of convolutions, a MobileNet-shaped and a
// U-Net-shaped network), at 1 and 4 threads: one inference through the
// library's utilTarsi calls, the same network built directly on XNNPACK's
// subgraph API (the floor an engine on XNNPACK can reach), and the Arm NN
// path; and the time to load each against XNNPACK's own creation. Then the
// demonstration's network and a few small ones against plain C++ loops.
// Every output is held to its network's loops. A figure is the median of
// the runs a time budget holds after a first one (the runtime calls and
// XNNPACK in turn); a first run that alone outlasts the budget is the
// figure, since Arm NN's reference backend takes seconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "demo_network.h"
#include "lumora/tarsi.h"
#include "lumora_tflite.h"
#include "summary.h"
#include "tflite_models.h"

#if LUMORA_BENCH_XNNPACK
#include <pthreadpool.h>
#include <xnnpack.h>
#endif
#if LUMORA_BENCH_ONEDNN
#include <oneapi/dnnl/dnnl.hpp>

#include <unordered_map>

// libgomp's, which oneDNN runs on.
extern "C" void omp_set_num_threads(int threads);
#endif

namespace {

namespace models = lumora_tflite_models;
using models::Layer;
using models::Layers;
using models::Network;
using models::Op;
using models::Tensor;
using Clock = std::chrono::steady_clock;

// Each figure's budget of repeated runs.
constexpr double kInferenceBudgetMs = 1000;
constexpr double kLoadBudgetMs = 500;
constexpr int kMaxRuns = 500;
// The inference table's rounds, in which the paths take turns.
constexpr int kRounds = 12;
// How long a path waits before its block, for the others' threads to fall
// asleep.
constexpr int kQuietMs = 50;
// The outputs agree with the loops within this much of their largest
// value, or of 1 where that is smaller: the engines sum in float, the
// loops in double.
constexpr double kTolerance = 1e-4;
const unsigned kThreads[] = {1, 4};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// timed() is the milliseconds of one call, NAN where it fails.
template <typename Call>
double timed(Call call) {
    const Clock::time_point start = Clock::now();
    return call() ? msSince(start) : NAN;
}

// measureInTurn() measures each of runs, which give the milliseconds of
// their timed part (NAN for a failure): each runs once, then again for its
// share of budget_ms, in blocks taken in turn so that what else the machine
// does weighs on all alike; every block but the first starts with a run not
// counted, in which the other's threads fall idle. A run's figure is the
// median of its counted runs, or its first one where that alone outlasts
// the budget.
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

Rounds measureRounds(const std::vector<std::function<double()>>& runs, double budget_ms, int rounds);

std::vector<double> measureInTurn(const std::vector<std::function<double()>>& runs, double budget_ms) {
    return measureRounds(runs, budget_ms, 4).medians;
}

Rounds measureRounds(const std::vector<std::function<double()>>& runs, double budget_ms, int rounds) {
    const int kBlocks = rounds;
    std::vector<double> figures;
    for (const auto& run : runs) figures.push_back(run());
    std::vector<std::vector<double>> counted(runs.size());
    Rounds result;
    result.per_round.resize(runs.size());
    for (int block = 0; block < kBlocks; ++block) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (std::isnan(figures[i]) || figures[i] >= budget_ms) continue;
            // The other paths' threads stop spinning (libgomp's a few
            // milliseconds after a region, pthreadpool's longer), then a run
            // not counted warms this one's up.
            std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
            if (block > 0 && std::isnan(runs[i]())) figures[i] = NAN;
            const Clock::time_point begin = Clock::now();
            std::vector<double> round;
            while (!std::isnan(figures[i]) && round.size() < static_cast<size_t>(kMaxRuns / kBlocks + 1) &&
                   msSince(begin) < budget_ms / kBlocks) {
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

double measure(const std::function<double()>& run, double budget_ms) { return measureInTurn({run}, budget_ms)[0]; }

std::vector<Tensor> inputsFor(const Network& network) {
    std::vector<Tensor> inputs;
    for (size_t i = 0; i < network.inputs.size(); ++i) {
        inputs.push_back(
            models::pattern(models::elements(network.inputs[i]), static_cast<unsigned>(40 + i), 0.0f, 1.0f));
    }
    return inputs;
}

std::vector<Tensor> outputsFor(const Network& network) {
    std::vector<Tensor> outputs;
    for (const auto& shape : network.outputs) outputs.emplace_back(models::elements(shape), -7.0f);
    return outputs;
}

// Error is how far outputs stray from the loops' expected ones, and
// whether that is within the tolerance.
struct Error {
    double largest = 0;
    bool within = false;
};
Error errorOf(const std::vector<Tensor>& outputs, const std::vector<Tensor>& expected) {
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

// Inference is one path's figure for a network: milliseconds per
// inference, NAN where it did not run, and its outputs' error.
struct Inference {
    double ms = NAN;
    Error error;
};

// throughTarsi() loads network with options, runs it within budget_ms and
// holds the outputs to expected.
Inference throughTarsi(const Network& network, const std::string& options, const std::vector<Tensor>& inputs,
                       const std::vector<Tensor>& expected, double budget_ms) {
    TarsiNetwork loaded;
    std::vector<Tensor> outputs = outputsFor(network);
    if (!loaded.load(network, options) || !loaded.bind(inputs, &outputs)) return {};
    Inference inference;
    inference.ms = measure([&] { return timed([&] { return loaded.run(); }); }, budget_ms);
    inference.error = errorOf(outputs, expected);
    return inference;
}

// tarsiLoadMs() is the time to create a runtime and load network from
// memory with options; its release is not timed.
double tarsiLoadMs(const Network& network, const std::string& options) {
    return measure(
        [&] {
            TarsiNetwork loaded;
            return timed([&] { return loaded.load(network, options); });
        },
        kLoadBudgetMs);
}

// engineOf() is what the runtime module says a load with threads runs on.
std::string engineOf(const Network& network, unsigned threads) {
    const lumora_tflite_options options{threads, LUMORA_TFLITE_ENGINE_AUTO, 0};
    char error[512] = "";
    lumora_tflite_network* loaded =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, error, sizeof error);
    if (!loaded) return std::string("refused: ") + error;
    const std::string engine = lumora_tflite_engine(loaded);
    lumora_tflite_release(loaded);
    return engine;
}

std::string threadsOption(unsigned threads) { return "cpu_thread_count=" + std::to_string(threads); }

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

#if LUMORA_BENCH_XNNPACK

static_assert(XNN_EXTRA_BYTES <= 64, "the floors' slack past an input");

// Pool is a pthreadpool of threads; none for one thread, where XNNPACK runs
// on the caller's.
class Pool {
public:
    explicit Pool(unsigned threads)
        : pool_(threads > 1 ? pthreadpool_create(threads) : nullptr), made_(threads <= 1 || pool_) {}
    ~Pool() {
        if (pool_) pthreadpool_destroy(pool_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    pthreadpool_t get() const { return pool_; }
    bool made() const { return made_; }

private:
    pthreadpool_t pool_;
    bool made_;
};

// XnnpackNetwork is the layers on XNNPACK's subgraph API, run on a thread
// pool of its own.
class XnnpackNetwork final : public DirectNetwork {
public:
    XnnpackNetwork(const Layers& layers, unsigned threads, Kept kept) : DirectNetwork(layers, kept), pool_(threads) {}
    ~XnnpackNetwork() override { destroy(); }

    static constexpr const char* kName = "XNNPACK";

    bool create(std::string* error) override {
        if (!pool_.made()) return fail("pthreadpool_create", error);
        if (!define(error)) return false;
        std::vector<xnn_external_value> externals;
        for (size_t v = 0; v < roles_.size(); ++v) {
            if (roles_[v] == kInput || roles_[v] == kOutput) {
                externals.push_back({static_cast<uint32_t>(v), buffers_[v].data()});
            }
        }
        return xnn_setup_runtime(runtime_, externals.size(), externals.data()) == xnn_status_success ||
               fail("xnn_setup_runtime", error);
    }

    bool run() override { return xnn_invoke_runtime(runtime_) == xnn_status_success; }

private:
    // define() defines the subgraph and creates its runtime.
    bool define(std::string* error) {
        destroy();
        xnn_subgraph_t subgraph = nullptr;
        if (xnn_create_subgraph(static_cast<uint32_t>(roles_.size()), 0, &subgraph) != xnn_status_success) {
            return fail("xnn_create_subgraph", error);
        }
        const std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> owned(subgraph, xnn_delete_subgraph);
        std::vector<uint32_t> ids(roles_.size(), XNN_INVALID_VALUE_ID);
        for (size_t v = 0; v < roles_.size(); ++v) {
            if (roles_[v] == kAbsent) continue;
            const uint32_t flags = roles_[v] == kInput    ? XNN_VALUE_FLAG_EXTERNAL_INPUT
                                   : roles_[v] == kOutput ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT
                                                          : 0;
            if (!tensor(subgraph, layers_.shape(static_cast<int>(v)), nullptr,
                        flags ? static_cast<uint32_t>(v) : XNN_INVALID_VALUE_ID, flags, &ids[v])) {
                return fail("xnn_define_tensor_value", error);
            }
        }
        for (const Layer& layer : layers_.layers()) {
            if (kept_(layer) && !define(subgraph, layer, ids)) {
                return fail(("defining operator " + std::to_string(static_cast<int>(layer.op))).c_str(), error);
            }
        }
        if (xnn_create_runtime_v2(subgraph, pool_.get(), 0, &runtime_) != xnn_status_success) {
            runtime_ = nullptr;
            return fail("xnn_create_runtime_v2", error);
        }
        return true;
    }

    void destroy() {
        if (runtime_) xnn_delete_runtime(runtime_);
        runtime_ = nullptr;
    }

    static bool tensor(xnn_subgraph_t subgraph, const models::Shape& shape, const float* data, uint32_t external,
                       uint32_t flags, uint32_t* id) {
        const std::vector<size_t> dims(shape.begin(), shape.end());
        return xnn_define_tensor_value(subgraph, xnn_datatype_fp32, dims.size(), dims.data(), data, external, flags,
                                       id) == xnn_status_success;
    }

    // define() adds layer's node, and its constants, as the format's
    // operator asks of XNNPACK.
    bool define(xnn_subgraph_t subgraph, const Layer& layer, const std::vector<uint32_t>& ids) const {
        const uint32_t x = ids[static_cast<size_t>(layer.inputs[0])], y = ids[static_cast<size_t>(layer.output)];
        const models::Shape& in = layers_.shape(layer.inputs[0]);
        const models::Shape& out = layers_.shape(layer.output);
        const auto [low, high] = clampOf(layer.activation);
        const uint32_t padding = layer.same ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
        const auto k = static_cast<uint32_t>(layer.k), stride = static_cast<uint32_t>(layer.stride);
        uint32_t filter = XNN_INVALID_VALUE_ID, bias = XNN_INVALID_VALUE_ID;
        if (!layer.filter.empty()) {
            if (!tensor(subgraph, layers_.filterShape(layer), layer.filter.data(), XNN_INVALID_VALUE_ID, 0, &filter) ||
                !tensor(subgraph, {static_cast<int32_t>(layer.bias.size())}, layer.bias.data(), XNN_INVALID_VALUE_ID, 0,
                        &bias)) {
                return false;
            }
        }
        xnn_status status = xnn_status_unsupported_parameter;
        switch (layer.op) {
        case Op::CONV_2D:
            status = xnn_define_convolution_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, 1, 1, 1,
                                               static_cast<size_t>(in[3]), static_cast<size_t>(out[3]), low, high, x,
                                               filter, bias, y, padding);
            break;
        case Op::DEPTHWISE_CONV_2D:
            status =
                xnn_define_depthwise_convolution_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, 1, 1, 1,
                                                    static_cast<size_t>(in[3]), low, high, x, filter, bias, y, padding);
            break;
        case Op::ADD:
            status = xnn_define_add2(subgraph, low, high, x, ids[static_cast<size_t>(layer.inputs[1])], y, 0);
            break;
        case Op::RELU: status = xnn_define_clamp(subgraph, 0.0f, INFINITY, x, y, 0); break;
        case Op::MAX_POOL_2D:
            status = xnn_define_max_pooling_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, 1, 1, -INFINITY, INFINITY, x,
                                               y, padding);
            break;
        case Op::AVERAGE_POOL_2D:
            status = xnn_define_average_pooling_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, -INFINITY, INFINITY, x,
                                                   y, padding);
            break;
        case Op::RESIZE_BILINEAR:
            status =
                xnn_define_static_resize_bilinear_2d(subgraph, static_cast<size_t>(out[1]), static_cast<size_t>(out[2]),
                                                     x, y, XNN_FLAG_TENSORFLOW_LEGACY_MODE);
            break;
        case Op::RESHAPE: {
            const std::vector<size_t> dims(out.begin(), out.end());
            status = xnn_define_static_reshape(subgraph, dims.size(), dims.data(), x, y, 0);
            break;
        }
        case Op::FULLY_CONNECTED:
            status = xnn_define_fully_connected(subgraph, low, high, x, filter, bias, y, 0);
            break;
        case Op::SOFTMAX: status = xnn_define_softmax(subgraph, x, y, 0); break;
        default: break;  // CONCATENATION, which this XNNPACK lacks
        }
        return status == xnn_status_success;
    }

    Pool pool_;
    xnn_runtime_t runtime_ = nullptr;
};

#endif

#if LUMORA_BENCH_ONEDNN

// OnednnNetwork is the layers as oneDNN primitives, as its users build
// them: each layer's activation a post-op, its output in the layout the
// primitive chooses, weights reordered once, the caller's inputs and
// outputs reordered from and to NHWC; on the bench's thread, with OpenMP's
// threads.
class OnednnNetwork final : public DirectNetwork {
public:
    OnednnNetwork(const Layers& layers, unsigned threads, Kept kept)
        : DirectNetwork(layers, kept),
          threads_(static_cast<int>(threads)),
          engine_(dnnl::engine::kind::cpu, 0),
          stream_(engine_) {}

    static constexpr const char* kName = "oneDNN";

    bool create(std::string* error) override {
        omp_set_num_threads(threads_);
        try {
            steps_.clear();
            values_.assign(roles_.size(), dnnl::memory());
            for (size_t v = 0; v < roles_.size(); ++v) {
                if (roles_[v] == kInput)
                    values_[v] = dnnl::memory(plain(static_cast<int>(v)), engine_, buffers_[v].data());
            }
            for (const Layer& layer : layers_.layers()) {
                if (kept_(layer) && !define(layer))
                    return fail(("defining operator " + std::to_string(static_cast<int>(layer.op))).c_str(), error);
            }
            for (size_t v = 0; v < roles_.size(); ++v) {
                if (roles_[v] != kOutput) continue;
                const dnnl::memory out(plain(static_cast<int>(v)), engine_, buffers_[v].data());
                step(dnnl::reorder(values_[v], out), {{DNNL_ARG_FROM, values_[v]}, {DNNL_ARG_TO, out}});
            }
        } catch (const dnnl::error& e) {
            *error = std::string("oneDNN: ") + e.what();
            return false;
        }
        return true;
    }

    bool run() override {
        omp_set_num_threads(threads_);
        for (const auto& [primitive, args] : steps_) primitive.execute(stream_, args);
        stream_.wait();
        return true;
    }

private:
    using Desc = dnnl::memory::desc;
    using Tag = dnnl::memory::format_tag;
    static constexpr auto kF32 = dnnl::memory::data_type::f32;

    static dnnl::memory::dims dims(const models::Shape& shape) {
        if (shape.size() == 4) return {shape[0], shape[3], shape[1], shape[2]};
        return dnnl::memory::dims(shape.begin(), shape.end());
    }
    Desc plain(int v) const {
        const models::Shape& shape = layers_.shape(v);
        return Desc(dims(shape), kF32, shape.size() == 4 ? Tag::nhwc : Tag::ab);
    }
    Desc any(int v) const { return Desc(dims(layers_.shape(v)), kF32, Tag::any); }

    void step(const dnnl::primitive& primitive, std::unordered_map<int, dnnl::memory> args) {
        steps_.emplace_back(primitive, std::move(args));
    }
    // as() is value v in desc, reordered where it lies in another.
    dnnl::memory as(int v, const Desc& desc) {
        const dnnl::memory& have = values_[static_cast<size_t>(v)];
        if (have.get_desc() == desc) return have;
        const dnnl::memory copy(desc, engine_);
        step(dnnl::reorder(have, copy), {{DNNL_ARG_FROM, have}, {DNNL_ARG_TO, copy}});
        return copy;
    }
    dnnl::primitive_attr activation(lumora_tflite::ActivationFunctionType kind) const {
        dnnl::post_ops ops;
        const auto [low, high] = clampOf(kind);
        if (kind != lumora_tflite::ActivationFunctionType_NONE)
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, low, high);
        dnnl::primitive_attr attr;
        attr.set_post_ops(ops);
        return attr;
    }
    // weightsOf() is layer's filter, laid out as user, reordered once into
    // the layout chosen; biasOf() its count biases as they are.
    dnnl::memory weightsOf(const Layer& layer, const Desc& user, const Desc& chosen) {
        const dnnl::memory given(user, engine_, const_cast<float*>(layer.filter.data()));
        weights_.emplace_back(chosen, engine_);
        dnnl::reorder(given, weights_.back()).execute(stream_, const_cast<dnnl::memory&>(given), weights_.back());
        stream_.wait();
        return weights_.back();
    }
    dnnl::memory biasOf(const Layer& layer, int64_t count) const {
        return dnnl::memory(Desc({count}, kF32, Tag::a), engine_, const_cast<float*>(layer.bias.data()));
    }
    // padding() is a SAME window's before and after along one axis.
    static std::pair<int64_t, int64_t> padding(bool same, int64_t in, int64_t out, int64_t k, int64_t stride) {
        const int64_t total = same ? std::max<int64_t>((out - 1) * stride + k - in, 0) : 0;
        return {total / 2, total - total / 2};
    }

    bool define(const Layer& layer) {
        const int x = layer.inputs[0], y = layer.output;
        const models::Shape& in = layers_.shape(x);
        const models::Shape& out = layers_.shape(y);
        const int64_t k = layer.k, stride = layer.stride;
        const auto [top, bottom] =
            padding(layer.same, in.size() == 4 ? in[1] : 1, out.size() == 4 ? out[1] : 1, k, stride);
        const auto [left, right] =
            padding(layer.same, in.size() == 4 ? in[2] : 1, out.size() == 4 ? out[2] : 1, k, stride);
        dnnl::memory& result = values_[static_cast<size_t>(y)];
        switch (layer.op) {
        case Op::CONV_2D:
        case Op::DEPTHWISE_CONV_2D: {
            const bool depthwise = layer.op == Op::DEPTHWISE_CONV_2D;
            const int64_t ic = in[3], oc = out[3];
            const Desc user = depthwise ? Desc({oc, 1, 1, k, k}, kF32, {1, 1, k * k * oc, k * oc, oc})
                                        : Desc({oc, ic, k, k}, kF32, {k * k * ic, 1, k * ic, ic});
            const dnnl::convolution_forward::primitive_desc pd(
                dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                                any(x), Desc(user.dims(), kF32, Tag::any), Desc({oc}, kF32, Tag::a),
                                                any(y), {stride, stride}, {0, 0}, {top, left}, {bottom, right}),
                activation(layer.activation), engine_);
            result = dnnl::memory(pd.dst_desc(), engine_);
            step(dnnl::convolution_forward(pd), {{DNNL_ARG_SRC, as(x, pd.src_desc())},
                                                 {DNNL_ARG_WEIGHTS, weightsOf(layer, user, pd.weights_desc())},
                                                 {DNNL_ARG_BIAS, biasOf(layer, oc)},
                                                 {DNNL_ARG_DST, result}});
            return true;
        }
        case Op::ADD: {
            const dnnl::memory a = values_[static_cast<size_t>(x)];
            const dnnl::memory b = as(layer.inputs[1], a.get_desc());
            const dnnl::binary::primitive_desc pd(
                dnnl::binary::desc(dnnl::algorithm::binary_add, a.get_desc(), b.get_desc(), a.get_desc()),
                activation(layer.activation), engine_);
            result = dnnl::memory(pd.dst_desc(), engine_);
            step(dnnl::binary(pd), {{DNNL_ARG_SRC_0, a}, {DNNL_ARG_SRC_1, b}, {DNNL_ARG_DST, result}});
            return true;
        }
        case Op::RELU: {
            const dnnl::memory a = values_[static_cast<size_t>(x)];
            const dnnl::eltwise_forward::primitive_desc pd(
                dnnl::eltwise_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::eltwise_relu,
                                            a.get_desc(), 0.0f),
                engine_);
            result = dnnl::memory(pd.dst_desc(), engine_);
            step(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, a}, {DNNL_ARG_DST, result}});
            return true;
        }
        case Op::MAX_POOL_2D:
        case Op::AVERAGE_POOL_2D: {
            const dnnl::memory a = values_[static_cast<size_t>(x)];
            const dnnl::pooling_forward::primitive_desc pd(
                dnnl::pooling_forward::desc(dnnl::prop_kind::forward_inference,
                                            layer.op == Op::MAX_POOL_2D ? dnnl::algorithm::pooling_max
                                                                        : dnnl::algorithm::pooling_avg_exclude_padding,
                                            a.get_desc(), any(y), {stride, stride}, {k, k}, {top, left},
                                            {bottom, right}),
                engine_);
            result = dnnl::memory(pd.dst_desc(), engine_);
            step(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, a}, {DNNL_ARG_DST, result}});
            return true;
        }
        case Op::RESHAPE: {
            const dnnl::memory a = as(x, plain(x));
            result = dnnl::memory(plain(y), engine_, a.get_data_handle());
            return true;
        }
        case Op::FULLY_CONNECTED: {
            const int64_t depth = in[1], outputs = out[1];
            const Desc user({outputs, depth}, kF32, Tag::ab);
            const dnnl::inner_product_forward::primitive_desc pd(
                dnnl::inner_product_forward::desc(dnnl::prop_kind::forward_inference, plain(x),
                                                  Desc(user.dims(), kF32, Tag::any), Desc({outputs}, kF32, Tag::a),
                                                  plain(y)),
                activation(layer.activation), engine_);
            result = dnnl::memory(plain(y), engine_);
            step(dnnl::inner_product_forward(pd), {{DNNL_ARG_SRC, as(x, plain(x))},
                                                   {DNNL_ARG_WEIGHTS, weightsOf(layer, user, pd.weights_desc())},
                                                   {DNNL_ARG_BIAS, biasOf(layer, outputs)},
                                                   {DNNL_ARG_DST, result}});
            return true;
        }
        case Op::SOFTMAX: {
            const dnnl::softmax_forward::primitive_desc pd(
                dnnl::softmax_forward::desc(dnnl::prop_kind::forward_inference, plain(x), 1), engine_);
            result = dnnl::memory(plain(y), engine_);
            step(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, as(x, plain(x))}, {DNNL_ARG_DST, result}});
            return true;
        }
        default: return false;  // the legacy bilinear resize, which oneDNN lacks
        }
    }

    int threads_;
    dnnl::engine engine_;
    dnnl::stream stream_;
    std::vector<dnnl::memory> values_, weights_;
    std::vector<std::pair<dnnl::primitive, std::unordered_map<int, dnnl::memory>>> steps_;
};

#endif

// Floor is a network's floor on one engine at a thread count: built and set
// up once on its own buffers, its outputs held to expected and its creation
// timed.
template <typename Direct>
class Floor {
public:
    Floor(const Network& network, unsigned threads, Kept kept, const std::vector<Tensor>& inputs,
          const std::vector<Tensor>& expected)
        : network_(*network.layers, threads, kept) {
        create_ms = measure(
            [&] {
                Direct fresh(*network.layers, threads, kept);
                return timed([&] { return fresh.create(&failure); });
            },
            kLoadBudgetMs);
        if (!network_.create(&failure)) return;
        error = errorOf(network_.compute(inputs), expected);
        ready_ = true;
    }

    double run() {
        return ready_ ? timed([&] { return network_.run(); }) : NAN;
    }

    std::string failure;
    Error error;
    double create_ms = NAN;

private:
    Direct network_;
    bool ready_ = false;
};

// An engine the benchmark has no floor of builds nothing.
struct Absent final : DirectNetwork {
    Absent(const Layers& layers, unsigned, Kept kept) : DirectNetwork(layers, kept) {}
    bool create(std::string* error) override { return fail("this build found no such engine; its floor", error); }
    bool run() override { return false; }
};

constexpr bool kXnnpack = LUMORA_BENCH_XNNPACK;
constexpr bool kOnednn = LUMORA_BENCH_ONEDNN;

#if LUMORA_BENCH_XNNPACK
using XnnpackFloor = Floor<XnnpackNetwork>;
#else
using XnnpackFloor = Floor<Absent>;
#endif
#if LUMORA_BENCH_ONEDNN
using OnednnFloor = Floor<OnednnNetwork>;
#else
using OnednnFloor = Floor<Absent>;
#endif

bool keepEvery(const Layer&) { return true; }
bool keepConvolutions(const Layer& layer) { return layer.op == Op::CONV_2D; }

// A network of the big table, and what its XNNPACK floor keeps of it.
struct Case {
    const char* name;  // for the summary
    std::string label;
    Network network;
    bool (*kept)(const Layer&);
};

// LoadRow is one network's load figures at one thread count.
struct LoadRow {
    const Case* c;
    unsigned threads;
    double load_ms, create_ms;
    const char* engine;  // the chosen one, whose creation create_ms is
};

// A figure that is not there (a path that did not run) prints as "-".
std::string figure(const char* format, double value) {
    char text[32];
    if (std::isnan(value)) {
        snprintf(text, sizeof text, "%10s", "-");
    } else {
        snprintf(text, sizeof text, format, value);
    }
    return text;
}
std::string msText(double ms) { return figure("%10.3f", ms); }
std::string ratioText(double ratio) { return figure("%9.2fx", ratio); }

std::string threadsText(unsigned threads) { return std::to_string(threads) + (threads == 1 ? " thread" : " threads"); }

// measureCase() prints one network's rows of the inference table, adds its
// summary rows and its load figures to rows; false where a path refuses it
// or strays from the loops.
bool measureCase(const Case& c, std::vector<LoadRow>* rows) {
    const std::vector<Tensor> inputs = inputsFor(c.network);
    const std::vector<Tensor> expected = c.network.reference(inputs);
    // Arm NN's reference backend runs on one thread, once where it takes
    // longer than the budget.
    const Inference armnn = throughTarsi(c.network, threadsOption(1) + " engine=armnn", inputs, expected, 0);
    bool ok = !std::isnan(armnn.ms) && armnn.error.within;
    for (const unsigned threads : kThreads) {
        const std::string options = threadsOption(threads);
        TarsiNetwork runtime;
        std::vector<Tensor> outputs = outputsFor(c.network);
        const bool loaded = runtime.load(c.network, options) && runtime.bind(inputs, &outputs);
        TarsiNetwork on_xnnpack, on_onednn;
        std::vector<Tensor> xnnpack_outputs = outputsFor(c.network), onednn_outputs = outputsFor(c.network);
        const bool xnnpack_loaded =
            on_xnnpack.load(c.network, options + " engine=xnnpack") && on_xnnpack.bind(inputs, &xnnpack_outputs);
        const bool onednn_loaded =
            kOnednn && on_onednn.load(c.network, options + " engine=onednn") && on_onednn.bind(inputs, &onednn_outputs);
        XnnpackFloor xnnpack(c.network, threads, c.kept, inputs, expected);
        OnednnFloor onednn(c.network, threads, c.kept, inputs, expected);
        for (const auto& [name, failure, built] :
             {std::tuple<const char*, std::string, bool>{"XNNPACK", xnnpack.failure, kXnnpack},
              {"oneDNN", onednn.failure, kOnednn}}) {
            if (built && !failure.empty())
                fprintf(stderr, "tflite_bench: %s, %s: %s\n", name, c.label.c_str(), failure.c_str());
        }
        const auto call = [](bool loaded, TarsiNetwork& network) {
            return [&network, loaded] { return loaded ? timed([&] { return network.run(); }) : NAN; };
        };
        const Rounds rounds =
            measureRounds({call(loaded, runtime), [&] { return xnnpack.run(); }, [&] { return onednn.run(); },
                           call(xnnpack_loaded, on_xnnpack), call(onednn_loaded, on_onednn)},
                          kInferenceBudgetMs * 3, kRounds);
        const std::vector<double>& ms = rounds.medians;
        const Error error = errorOf(outputs, expected);
        const Error xnnpack_error = errorOf(xnnpack_outputs, expected),
                    onednn_error = errorOf(onednn_outputs, expected);
        ok = ok && !std::isnan(ms[0]) && error.within && xnnpack_error.within &&
             (!onednn_loaded || onednn_error.within) &&
             (!kXnnpack || (xnnpack.failure.empty() && xnnpack.error.within)) &&
             (!kOnednn || !onednn.failure.empty() || onednn.error.within);
        const double largest =
            std::max({error.largest, xnnpack.error.largest, armnn.error.largest,
                      onednn_loaded ? onednn_error.largest : 0.0, onednn.failure.empty() ? onednn.error.largest : 0.0});
        // The faster floor, round by round.
        const size_t best = std::isnan(ms[2]) || ms[1] <= ms[2] ? 1 : 2;
        const bool first = threads == kThreads[0];
        const std::string engine = engineOf(c.network, threads);
        printf("%-40s %3u %s %s %s %s %s %s %s %s %9.1e  %s\n", first ? c.label.c_str() : "", threads,
               msText(ms[0]).c_str(), msText(ms[1]).c_str(), msText(ms[2]).c_str(),
               ratioText(rounds.ratio(0, best)).c_str(), msText(ms[3]).c_str(), msText(ms[4]).c_str(),
               msText(first ? armnn.ms : NAN).c_str(), ratioText(armnn.ms / ms[0]).c_str(), largest, engine.c_str());
        fflush(stdout);
        const std::string name = std::string(c.name) + ", " + threadsText(threads);
        const bool convolutions_alone = c.kept == keepConvolutions;
        const std::string floor = std::string(best == 1 ? "XNNPACK" : "oneDNN") +
                                  (convolutions_alone ? ", its convolutions alone" : ", the same network");
        summaryRow("tflite", name + ": inference", floor, rounds.ratio(0, best),
                   convolutions_alone ? "<= 1.3" : "<= 1.05");
        if (!std::isnan(ms[2]))
            summaryRow("tflite", name + ": oneDNN", "XNNPACK, the same network", rounds.ratio(2, 1));
        summaryRow("tflite", name + ": Arm NN", "the runtime calls", armnn.ms / ms[0]);
        on_xnnpack.release();
        on_onednn.release();
        rows->push_back(LoadRow{&c, threads, tarsiLoadMs(c.network, options),
                                engine.rfind("oneDNN", 0) == 0 ? onednn.create_ms : xnnpack.create_ms,
                                engine.rfind("oneDNN", 0) == 0 ? "oneDNN" : "XNNPACK"});
    }
    if (!ok) fprintf(stderr, "tflite_bench: a path refused %s or strayed from its loops\n", c.label.c_str());
    return ok;
}

void printLoads(const std::vector<LoadRow>& rows) {
    printf(
        "\nload, ms: create a runtime and load the model from memory, against the creation of the floor of the\n"
        "engine the runtime chose (XNNPACK's subgraph and runtime on a thread pool made before; oneDNN's\n"
        "primitives, weights reordered)\n");
    printf("%-40s %3s %10s %10s %10s  %s\n", "network", "thr", "runtime", "floor", "x floor", "engine");
    for (const LoadRow& row : rows) {
        const bool first = row.threads == kThreads[0];
        printf("%-40s %3u %s %s %s  %s\n", first ? row.c->label.c_str() : "", row.threads, msText(row.load_ms).c_str(),
               msText(row.create_ms).c_str(), ratioText(row.load_ms / row.create_ms).c_str(), row.engine);
        summaryRow("tflite", std::string(row.c->name) + ", " + threadsText(row.threads) + ": load",
                   std::string(row.engine) + " creation", row.load_ms / row.create_ms, "<= 1.5");
    }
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
    const std::vector<Tensor> inputs = inputsFor(network);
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

// ModuleNetwork is a network file loaded through the module's calls with
// an engine and threads, on buffers of its own tensors' sizes.
class ModuleNetwork {
public:
    ModuleNetwork(const std::vector<uint8_t>& model, uint32_t threads, uint32_t engine) {
        const lumora_tflite_options options{threads, engine, 0};
        char error[512] = "";
        network_ = lumora_tflite_load(model.data(), model.size(), &options, error, sizeof error);
        if (!network_) return;
        for (const int output : {0, 1}) {
            auto& buffers = output ? outputs_ : inputs_;
            for (size_t i = 0; i < lumora_tflite_count(network_, output); ++i) {
                lumora_tflite_tensor tensor{};
                lumora_tflite_describe(network_, output, i, &tensor);
                buffers.push_back(models::pattern(tensor.bytes / sizeof(float), static_cast<unsigned>(60 + i), -1, 1));
            }
        }
    }
    ~ModuleNetwork() { lumora_tflite_release(network_); }
    ModuleNetwork(const ModuleNetwork&) = delete;
    ModuleNetwork& operator=(const ModuleNetwork&) = delete;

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

// measureCameraNetworks() prints the camera networks of the reference tests
// (MediaPipe's, as the reference's downloads left them) through the
// module's calls: the engine its own choice, and each engine asked for, in
// turn; false where one strays from XNNPACK's outputs.
bool measureCameraNetworks() {
    const std::string dir = LUMORA_BENCH_NPM_DIR;
    const char* const files[] = {
        "selfie_segmentation/selfie_segmentation.tflite", "selfie_segmentation/selfie_segmentation_landscape.tflite",
        "face_detection/face_detection_short_range.tflite", "face_detection/face_detection_full_range.tflite",
        "face_detection/face_detection_full_range_sparse.tflite"};
    printf(
        "\ncamera networks, ms, through the module's calls: its own choice, engine=xnnpack and engine=onednn;\n"
        "%d rounds in turn, medians, and x best the median of the per-round ratios to the faster engine\n",
        kRounds);
    printf("%-40s %3s %10s %10s %10s %10s %9s  %s\n", "network", "thr", "runtime", "XNNPACK", "oneDNN", "x best",
           "max diff", "runtime's engine");
    bool ok = true;
    for (const char* file : files) {
        std::ifstream in(dir + "/@mediapipe/" + file, std::ios::binary);
        const std::vector<uint8_t> model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = std::string(file).substr(std::string(file).find('/') + 1);
        if (model.empty()) {
            printf("%-40s (not found in %s: scripts/reference-downloads.sh fetches it)\n", name.c_str(), dir.c_str());
            continue;
        }
        for (const unsigned threads : kThreads) {
            ModuleNetwork chosen(model, threads, LUMORA_TFLITE_ENGINE_AUTO);
            ModuleNetwork xnnpack(model, threads, LUMORA_TFLITE_ENGINE_XNNPACK);
            ModuleNetwork onednn(model, threads, LUMORA_TFLITE_ENGINE_ONEDNN);
            const Rounds rounds = measureRounds(
                {[&] { return chosen.run(); }, [&] { return xnnpack.run(); }, [&] { return onednn.run(); }},
                kInferenceBudgetMs, kRounds);
            const std::vector<double>& ms = rounds.medians;
            const size_t best = std::isnan(ms[2]) || ms[1] <= ms[2] ? 1 : 2;
            double diff = 0;
            for (const ModuleNetwork* other : {&chosen, &onednn}) {
                if (std::isnan(other == &chosen ? ms[0] : ms[2])) continue;
                for (size_t o = 0; o < xnnpack.outputs().size(); ++o) {
                    for (size_t i = 0; i < xnnpack.outputs()[o].size(); ++i) {
                        diff = std::max(
                            diff, static_cast<double>(std::fabs(other->outputs()[o][i] - xnnpack.outputs()[o][i])));
                    }
                }
            }
            const bool first = threads == kThreads[0];
            printf("%-40s %3u %s %s %s %s %9.1e  %s\n", first ? name.c_str() : "", threads, msText(ms[0]).c_str(),
                   msText(ms[1]).c_str(), msText(ms[2]).c_str(), ratioText(rounds.ratio(0, best)).c_str(), diff,
                   chosen.engine().c_str());
            fflush(stdout);
            summaryRow("tflite", name + ", " + threadsText(threads) + ": inference",
                       std::string("the faster engine (") + (best == 1 ? "XNNPACK" : "oneDNN") + ")",
                       rounds.ratio(0, best), "<= 1.05");
            ok = ok && !std::isnan(ms[0]) && !std::isnan(ms[1]);
        }
    }
    return ok;
}

std::string multiplyAdds(const Network& network) {
    char text[32];
    snprintf(text, sizeof text, "%.2f G MAC", network.layers->multiplyAdds() / 1e9);
    return text;
}

}  // namespace

int main() {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) {
        fprintf(stderr, "tflite_bench: no neural-network runtime here (ro.vendor.kpx_nn_support)\n");
        return 1;
    }
#if LUMORA_BENCH_XNNPACK
    if (xnn_initialize(nullptr) != xnn_status_success) {
        fprintf(stderr, "tflite_bench: XNNPACK does not run on this processor\n");
        return 1;
    }
#endif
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

    std::vector<Case> cases;
    cases.push_back({"conv chain", "conv chain 1x256x256x16", models::convChain(256, 256, 16), keepEvery});
    cases.push_back(
        {"MobileNet-shaped", "MobileNet-shaped 1x224x224x3", models::mobileNetShaped(224, 32, 1000), keepEvery});
    cases.push_back(
        {"U-Net-shaped", "U-Net-shaped 1x256x256x3 (*)", models::uNetShaped(256, 256, 3, 16, 3), keepConvolutions});
    for (Case& c : cases) c.label += ", " + multiplyAdds(c.network);

    printf(
        "inference, ms: the runtime calls (cpu_thread_count=N, the engine its own choice), the same network\n"
        "built directly on XNNPACK's subgraph API and on oneDNN's primitives (each set up once), the runtime's\n"
        "calls with engine=xnnpack and engine=onednn, and the Arm NN path (engine=armnn, whose reference\n"
        "backend runs on one thread, once where one run outlasts %.0f ms); %d rounds in turn, medians, and\n"
        "x best the median of the per-round ratios of the runtime to the faster floor\n",
        kInferenceBudgetMs, kRounds);
    if (!kXnnpack) printf("(this build found no XNNPACK: no floor)\n");
    if (!kOnednn) printf("(this build found no oneDNN: no floor)\n");
    printf("%-40s %3s %10s %10s %10s %10s %10s %10s %10s %10s %9s  %s\n", "network", "thr", "runtime", "XNNPACK",
           "oneDNN", "x best", "rt XNNPACK", "rt oneDNN", "Arm NN", "x runtime", "max error", "runtime's engine");
    int failures = 0;
    std::vector<LoadRow> rows;
    for (const Case& c : cases) failures += measureCase(c, &rows) ? 0 : 1;
    size_t convolutions = 0;
    for (const Layer& layer : cases.back().network.layers->layers()) convolutions += keepConvolutions(layer) ? 1 : 0;
    printf(
        "(*) XNNPACK's figure is its %zu convolutions alone: this XNNPACK has no CONCATENATION, and the\n"
        "pools and resizes are left out with it\n",
        convolutions);
    printLoads(rows);
    failures += measureCameraNetworks() ? 0 : 1;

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
