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
#include <functional>
#include <memory>
#include <string>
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
std::vector<double> measureInTurn(const std::vector<std::function<double()>>& runs, double budget_ms) {
    constexpr int kBlocks = 4;
    std::vector<double> figures;
    for (const auto& run : runs) figures.push_back(run());
    std::vector<std::vector<double>> counted(runs.size());
    for (int block = 0; block < kBlocks; ++block) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (std::isnan(figures[i]) || figures[i] >= budget_ms) continue;
            if (block > 0 && std::isnan(runs[i]())) figures[i] = NAN;
            const Clock::time_point begin = Clock::now();
            while (!std::isnan(figures[i]) && counted[i].size() < kMaxRuns && msSince(begin) < budget_ms / kBlocks) {
                counted[i].push_back(runs[i]());
                if (std::isnan(counted[i].back())) figures[i] = NAN;
            }
        }
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!std::isnan(figures[i]) && !counted[i].empty()) figures[i] = median(counted[i]);
    }
    return figures;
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

#if LUMORA_BENCH_XNNPACK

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

// XnnpackNetwork is a list of layers built directly on XNNPACK's subgraph
// API, run on a thread pool: the floor of an engine that runs the network on
// XNNPACK. The layers that kept() refuses are left out of the subgraph: a
// value one of them writes is an input of the subgraph and a value it reads
// an output, so that the subgraph times the rest alone.
class XnnpackNetwork {
public:
    using Kept = bool (*)(const Layer&);

    XnnpackNetwork(const Layers& layers, const Pool& pool, Kept kept)
        : layers_(layers), pool_(pool), kept_(kept), roles_(layers.values(), kAbsent), buffers_(layers.values()) {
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
                // XNNPACK may read a few bytes past an input's end.
                buffers_[v].assign(
                    models::elements(layers.shape(static_cast<int>(v))) + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
            }
        }
    }
    ~XnnpackNetwork() { destroy(); }
    XnnpackNetwork(const XnnpackNetwork&) = delete;
    XnnpackNetwork& operator=(const XnnpackNetwork&) = delete;

    // create() defines the subgraph and creates its runtime.
    bool create(std::string* error) {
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

    // setUp() points the runtime at the buffers of its inputs and outputs.
    bool setUp() {
        std::vector<xnn_external_value> externals;
        for (size_t v = 0; v < roles_.size(); ++v) {
            if (roles_[v] == kInput || roles_[v] == kOutput) {
                externals.push_back({static_cast<uint32_t>(v), buffers_[v].data()});
            }
        }
        return xnn_setup_runtime(runtime_, externals.size(), externals.data()) == xnn_status_success;
    }

    bool run() { return xnn_invoke_runtime(runtime_) == xnn_status_success; }

    // compute() is the network's outputs for inputs, on set-up buffers: the
    // subgraph runs, and the layers it leaves out are computed by their
    // loops between runs, until every value has passed through both.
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

private:
    enum Role { kAbsent, kInternal, kInput, kOutput };

    static bool fail(const char* what, std::string* error) {
        *error = std::string(what) + " failed";
        return false;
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

    static std::pair<float, float> clampOf(lumora_tflite::ActivationFunctionType activation) {
        switch (activation) {
        case lumora_tflite::ActivationFunctionType_RELU: return {0.0f, INFINITY};
        case lumora_tflite::ActivationFunctionType_RELU6: return {0.0f, 6.0f};
        case lumora_tflite::ActivationFunctionType_RELU_N1_TO_1: return {-1.0f, 1.0f};
        default: return {-INFINITY, INFINITY};
        }
    }

    const Layers& layers_;
    const Pool& pool_;
    const Kept kept_;
    std::vector<Role> roles_;
    std::vector<std::vector<float>> buffers_;  // of the inputs and outputs, by value
    xnn_runtime_t runtime_ = nullptr;
};

// Floor is a network's XNNPACK floor at a thread count: built, set up once
// on its own buffers, its outputs held to expected and its creation timed.
class Floor {
public:
    Floor(const Network& network, unsigned threads, XnnpackNetwork::Kept kept, const std::vector<Tensor>& inputs,
          const std::vector<Tensor>& expected)
        : pool_(threads), network_(*network.layers, pool_, kept) {
        if (!pool_.made()) {
            failure = "pthreadpool_create failed";
            return;
        }
        create_ms = measure(
            [&] {
                XnnpackNetwork fresh(*network.layers, pool_, kept);
                return timed([&] { return fresh.create(&failure); });
            },
            kLoadBudgetMs);
        if (!network_.create(&failure)) return;
        if (!network_.setUp()) {
            failure = "xnn_setup_runtime failed";
            return;
        }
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
    Pool pool_;
    XnnpackNetwork network_;
    bool ready_ = false;
};

constexpr bool kXnnpack = true;

#else

// Without XNNPACK there is no floor.
struct Floor {
    Floor(const Network&, unsigned, bool (*)(const Layer&), const std::vector<Tensor>&, const std::vector<Tensor>&) {}
    double run() { return NAN; }

    std::string failure = "this build found no XNNPACK";
    Error error;
    double create_ms = NAN;
};

constexpr bool kXnnpack = false;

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
        Floor floor(c.network, threads, c.kept, inputs, expected);
        if (kXnnpack && !floor.failure.empty()) {
            fprintf(stderr, "tflite_bench: XNNPACK, %s: %s\n", c.label.c_str(), floor.failure.c_str());
        }
        const std::vector<double> ms = measureInTurn(
            {[&] { return loaded ? timed([&] { return runtime.run(); }) : NAN; }, [&] { return floor.run(); }},
            kInferenceBudgetMs);
        const Error error = errorOf(outputs, expected);
        ok = ok && !std::isnan(ms[0]) && error.within && (!kXnnpack || (floor.failure.empty() && floor.error.within));
        const double largest = std::max({error.largest, floor.error.largest, armnn.error.largest});
        const bool first = threads == kThreads[0];
        printf("%-40s %3u %s %s %s %s %s %9.1e  %s\n", first ? c.label.c_str() : "", threads, msText(ms[0]).c_str(),
               msText(ms[1]).c_str(), ratioText(ms[0] / ms[1]).c_str(), msText(first ? armnn.ms : NAN).c_str(),
               ratioText(armnn.ms / ms[0]).c_str(), largest, engineOf(c.network, threads).c_str());
        fflush(stdout);
        const std::string name = std::string(c.name) + ", " + threadsText(threads);
        const bool convolutions_alone = c.kept == keepConvolutions;
        summaryRow("tflite", name + ": inference",
                   convolutions_alone ? "XNNPACK, its convolutions alone" : "XNNPACK, the same network", ms[0] / ms[1],
                   convolutions_alone ? "<= 1.3" : "<= 1.15");
        summaryRow("tflite", name + ": Arm NN", "the runtime calls", armnn.ms / ms[0]);
        runtime.release();
        rows->push_back(LoadRow{&c, threads, tarsiLoadMs(c.network, options), floor.create_ms});
    }
    if (!ok) fprintf(stderr, "tflite_bench: a path refused %s or strayed from its loops\n", c.label.c_str());
    return ok;
}

void printLoads(const std::vector<LoadRow>& rows) {
    printf(
        "\nload, ms: create a runtime and load the model from memory, against XNNPACK's subgraph defined and\n"
        "runtime created (weights packed) on a thread pool made before\n");
    printf("%-40s %3s %10s %10s %10s\n", "network", "thr", "runtime", "XNNPACK", "x XNNPACK");
    for (const LoadRow& row : rows) {
        const bool first = row.threads == kThreads[0];
        printf("%-40s %3u %s %s %s\n", first ? row.c->label.c_str() : "", row.threads, msText(row.load_ms).c_str(),
               msText(row.create_ms).c_str(), ratioText(row.load_ms / row.create_ms).c_str());
        summaryRow("tflite", std::string(row.c->name) + ", " + threadsText(row.threads) + ": load", "XNNPACK creation",
                   row.load_ms / row.create_ms, "<= 1.5");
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
        "inference, ms: the runtime calls (cpu_thread_count=N), the same network on XNNPACK's subgraph API\n"
        "(set up once) and the Arm NN path (engine=armnn, whose reference backend runs on one thread, once\n"
        "where one run outlasts %.0f ms)\n",
        kInferenceBudgetMs);
    if (!kXnnpack) printf("(this build found no XNNPACK: no floor)\n");
    printf("%-40s %3s %10s %10s %10s %10s %10s %9s  %s\n", "network", "thr", "runtime", "XNNPACK", "x XNNPACK",
           "Arm NN", "x runtime", "max error", "runtime's engine");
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
