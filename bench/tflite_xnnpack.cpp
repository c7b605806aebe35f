// XNNPACK built directly, the floor the runtime's figures are set against:
// the benchmark's networks defined on XNNPACK's subgraph API and run on
// pthreadpool, as an engine on XNNPACK would run them, in a process of its
// own (contender_process.h) that links pthreadpool ahead of everything else.
// The selfie segmentation network, which no subgraph here defines, runs on
// the runtime module's own translation of it, which that order puts on real
// pthreadpools: what the module ran before its pool of its own.
//
//   tflite_xnnpack SELFIE  serves "run:NETWORK:THREADS" (the median
//                          milliseconds of an inference) and
//                          "create:NETWORK:THREADS" (of defining the
//                          subgraph and creating its runtime) on its
//                          standard input and output
#include <pthreadpool.h>
#include <xnnpack.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contender_process.h"
#include "lumora_tflite.h"
#include "tflite_networks.h"

namespace {

using namespace tflite_bench;
using models::Layers;

constexpr double kCreateBudgetMs = 500;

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

// Floor is a generated network on XNNPACK at a thread count: built, set up
// once on its own buffers and its outputs held to its loops.
class Floor {
public:
    Floor(const Case& c, unsigned threads) : case_(c), pool_(threads), network_(*c.network.layers, pool_, c.kept) {
        std::vector<Tensor> inputs;
        for (size_t i = 0; i < c.network.inputs.size(); ++i) {
            inputs.push_back(inputPattern(models::elements(c.network.inputs[i]), i));
        }
        if (!pool_.made()) {
            failure_ = "pthreadpool_create failed";
        } else if (!network_.create(&failure_)) {
        } else if (!network_.setUp()) {
            failure_ = "xnn_setup_runtime failed";
        } else if (!errorOf(network_.compute(inputs), c.network.reference(inputs)).within) {
            failure_ = "its outputs stray from the loops";
        } else {
            ready_ = true;
        }
        if (!ready_)
            fprintf(stderr, "tflite_xnnpack: %s, %u threads: %s\n", c.label.c_str(), threads, failure_.c_str());
    }

    double run() {
        return ready_ ? runFigure([&] { return network_.run(); }, &warmed_) : -1;
    }

    double create() {
        if (!ready_) return -1;
        const double ms = measure(
            [&] {
                XnnpackNetwork fresh(*case_.network.layers, pool_, case_.kept);
                std::string failure;
                return timed([&] { return fresh.create(&failure); });
            },
            kCreateBudgetMs);
        return std::isnan(ms) ? -1 : ms;
    }

private:
    const Case& case_;
    Pool pool_;
    XnnpackNetwork network_;
    std::string failure_;
    bool ready_ = false;
    bool warmed_ = false;
};

// OnPthreadpool is a network read from a file, loaded by the runtime module
// on real pthreadpools and run on buffers of its own.
class OnPthreadpool {
public:
    OnPthreadpool(const Case& c, unsigned threads) {
        const lumora_tflite_options options{threads, LUMORA_TFLITE_ENGINE_XNNPACK, 0};
        char error[1024] = "";
        network_ = lumora_tflite_load(c.network.model.data(), c.network.model.size(), &options, error, sizeof error);
        if (!network_) {
            fprintf(stderr, "tflite_xnnpack: %s refused: %s\n", c.label.c_str(), error);
            return;
        }
        for (const int output : {0, 1}) {
            auto& buffers = output ? outputs_ : inputs_;
            for (size_t i = 0; i < lumora_tflite_count(network_, output); ++i) {
                lumora_tflite_tensor tensor{};
                lumora_tflite_describe(network_, output, i, &tensor);
                buffers.push_back(output ? Tensor(tensor.bytes / sizeof(float))
                                         : inputPattern(tensor.bytes / sizeof(float), i));
            }
        }
    }
    ~OnPthreadpool() { lumora_tflite_release(network_); }
    OnPthreadpool(const OnPthreadpool&) = delete;
    OnPthreadpool& operator=(const OnPthreadpool&) = delete;

    double run() {
        if (!network_) return -1;
        std::vector<const void*> in;
        std::vector<void*> out;
        std::vector<size_t> in_bytes, out_bytes;
        for (const Tensor& input : inputs_) {
            in.push_back(input.data());
            in_bytes.push_back(input.size() * sizeof(float));
        }
        for (Tensor& output : outputs_) {
            out.push_back(output.data());
            out_bytes.push_back(output.size() * sizeof(float));
        }
        return runFigure(
            [&] {
                return lumora_tflite_run(network_, in.data(), in_bytes.data(), out.data(), out_bytes.data(), nullptr,
                                         0) == 0;
            },
            &warmed_);
    }

private:
    lumora_tflite_network* network_ = nullptr;
    std::vector<Tensor> inputs_, outputs_;
    bool warmed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (xnn_initialize(nullptr) != xnn_status_success) {
        fprintf(stderr, "tflite_xnnpack: XNNPACK does not run on this processor\n");
        return 1;
    }
    const std::vector<Case> all = cases(argc > 1 ? argv[1] : "");
    std::map<std::pair<std::string, unsigned>, std::unique_ptr<Floor>> floors;
    std::map<std::pair<std::string, unsigned>, std::unique_ptr<OnPthreadpool>> loaded;
    return serveFigures([&](const std::string& text) -> double {
        const Request request = requestOf(text);
        const Case* c = caseNamed(all, request.network);
        if (!c) return -1;
        const auto key = std::make_pair(request.network, request.threads);
        if (!c->generated) {
            if (request.what != "run") return -1;
            auto& network = loaded[key];
            if (!network) network = std::make_unique<OnPthreadpool>(*c, request.threads);
            return network->run();
        }
        auto& floor = floors[key];
        if (!floor) floor = std::make_unique<Floor>(*c, request.threads);
        if (request.what == "run") return floor->run();
        if (request.what == "create") return floor->create();
        return -1;
    });
}
