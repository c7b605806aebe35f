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

#include "direct_network.h"
#include "lumora_tflite.h"

namespace {

using namespace tflite_bench;

// XNNPACK's kernels may read up to XNN_EXTRA_BYTES past the end of a buffer, so the build stops if
// that ever exceeds the room assumed.
static_assert(XNN_EXTRA_BYTES <= 64, "the floors' slack past an input");

// Pool is a pthreadpool of threads; none for one thread, where XNNPACK runs
// on the caller's.
class Pool {
public:
    // A null pool has two meanings, which made_ tells apart: for 1 thread it is intended and made_
    // is true; for 4 threads it means that creation failed and made_ is false. made_ reads pool_,
    // so pool_ must be declared first.
    explicit Pool(unsigned threads)
        : pool_(threads > 1 ? pthreadpool_create(threads) : nullptr), made_(threads <= 1 || pool_) {}
    ~Pool() {
        if (pool_) pthreadpool_destroy(pool_);
    }
    // A copy would destroy the same pthreadpool twice.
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
    // The body runs before members are destroyed, so the runtime is deleted while the pool it uses
    // still exists.
    ~XnnpackNetwork() override { destroy(); }

    // Defines the subgraph, creates the runtime and then binds the buffers of inputs and outputs
    // to it. The binding is done once, so run() has just the invocation to do, and the buffers
    // must not move afterwards.
    bool create(std::string* error) override {
        if (!pool_.made()) return fail("pthreadpool_create", error);
        if (!define(error)) return false;
        std::vector<xnn_external_value> externals;
        for (size_t v = 0; v < roles_.size(); ++v) {
            if (roles_[v] == kInput || roles_[v] == kOutput) {
                // The index v serves as the external id because define() asks for that same id
                // when it declares the value.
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
        // Drops the runtime of an earlier create(), which would otherwise leak when runtime_ is
        // overwritten.
        destroy();
        xnn_subgraph_t subgraph = nullptr;
        // Reserves one external id per value, so that an index into roles_ can be used directly as
        // an id.
        if (xnn_create_subgraph(static_cast<uint32_t>(roles_.size()), 0, &subgraph) != xnn_status_success) {
            return fail("xnn_create_subgraph", error);
        }
        // The subgraph is needed just until the runtime is created; the owner deletes it on the
        // failing returns as well.
        const std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> owned(subgraph, xnn_delete_subgraph);
        // Maps a value's index to its XNNPACK id. Absent values stay invalid.
        std::vector<uint32_t> ids(roles_.size(), XNN_INVALID_VALUE_ID);
        for (size_t v = 0; v < roles_.size(); ++v) {
            if (roles_[v] == kAbsent) continue;
            const uint32_t flags = roles_[v] == kInput    ? XNN_VALUE_FLAG_EXTERNAL_INPUT
                                   : roles_[v] == kOutput ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT
                                                          : 0;
            // Inputs and outputs ask for id v; an intermediate value has no flags, asks for none
            // and gets an id of XNNPACK's choice. Nodes must therefore go through ids and not use
            // the index itself.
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
            // A failed call must leave nothing for destroy() to delete.
            runtime_ = nullptr;
            return fail("xnn_create_runtime_v2", error);
        }
        return true;
    }

    void destroy() {
        if (runtime_) xnn_delete_runtime(runtime_);
        runtime_ = nullptr;
    }

    // With data the tensor is a constant, without it a value computed or supplied at run time.
    // XNNPACK keeps the pointer instead of copying, so constants must outlive the subgraph and the
    // runtime; here they belong to the layers.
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
        // The flag makes XNNPACK work out the padding from the input's size, which is why the
        // explicit paddings below are four zeros. Without it those zeros mean no padding at all.
        const uint32_t padding = layer.same ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
        const auto k = static_cast<uint32_t>(layer.k), stride = static_cast<uint32_t>(layer.stride);
        uint32_t filter = XNN_INVALID_VALUE_ID, bias = XNN_INVALID_VALUE_ID;
        // Layers without weights skip this and leave both ids invalid. The constants are declared
        // before the node because it refers to them by id.
        if (!layer.filter.empty()) {
            if (!tensor(subgraph, layers_.filterShape(layer), layer.filter.data(), XNN_INVALID_VALUE_ID, 0, &filter) ||
                !tensor(subgraph, {static_cast<int32_t>(layer.bias.size())}, layer.bias.data(), XNN_INVALID_VALUE_ID, 0,
                        &bias)) {
                return false;
            }
        }
        // Starts as a failure, so an operator that no case handles is reported and not passed
        // over.
        xnn_status status = xnn_status_unsupported_parameter;
        switch (layer.op) {
        case Op::CONV_2D:
            // After the padding come kernel, stride, a dilation of 1 by 1, which here means none,
            // and one group, so the channel counts are those of the whole tensors.
            status = xnn_define_convolution_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, 1, 1, 1,
                                               static_cast<size_t>(in[3]), static_cast<size_t>(out[3]), low, high, x,
                                               filter, bias, y, padding);
            break;
        case Op::DEPTHWISE_CONV_2D:
            // The last 1 before the channels is the depth multiplier: one output channel for each
            // input channel, so in[3] is enough.
            status =
                xnn_define_depthwise_convolution_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, 1, 1, 1,
                                                    static_cast<size_t>(in[3]), low, high, x, filter, bias, y, padding);
            break;
        case Op::ADD:
            status = xnn_define_add2(subgraph, low, high, x, ids[static_cast<size_t>(layer.inputs[1])], y, 0);
            break;
        // A clamp from 0 upwards with no upper bound is a RELU.
        case Op::RELU: status = xnn_define_clamp(subgraph, 0.0f, INFINITY, x, y, 0); break;
        case Op::MAX_POOL_2D:
            // Infinite bounds switch the clamp off, so a pool gives its plain result.
            status = xnn_define_max_pooling_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, 1, 1, -INFINITY, INFINITY, x,
                                               y, padding);
            break;
        case Op::AVERAGE_POOL_2D:
            status = xnn_define_average_pooling_2d(subgraph, 0, 0, 0, 0, k, k, stride, stride, -INFINITY, INFINITY, x,
                                                   y, padding);
            break;
        case Op::RESIZE_BILINEAR:
            // Legacy mode samples output cell i at i * in / out, with no half-pixel shift: going
            // from 2 cells to 4, cell 1 reads position 0.5. The target size is the output's height
            // and width.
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

    // Declared before runtime_ and used when it is created; the runtime holds this pool's handle.
    Pool pool_;
    xnn_runtime_t runtime_ = nullptr;
};

// OnPthreadpool is a network read from a file, loaded by the runtime module
// on real pthreadpools and run on buffers of its own.
class OnPthreadpool {
public:
    // Loads the model and makes a buffer for each input and output. A refusal is printed and
    // leaves network_ null, which run() answers with -1.
    OnPthreadpool(const Case& c, unsigned threads) {
        const lumora_tflite_options options{threads, LUMORA_TFLITE_ENGINE_XNNPACK, 0};
        char error[1024] = "";
        network_ = lumora_tflite_load(c.network.model.data(), c.network.model.size(), &options, error, sizeof error);
        if (!network_) {
            fprintf(stderr, "tflite_xnnpack: %s refused: %s\n", c.label.c_str(), error);
            return;
        }
        // The same number is the library's selector and the choice of list: 0 for inputs, 1 for
        // outputs.
        for (const int output : {0, 1}) {
            auto& buffers = output ? outputs_ : inputs_;
            for (size_t i = 0; i < lumora_tflite_count(network_, output); ++i) {
                lumora_tflite_tensor tensor{};
                lumora_tflite_describe(network_, output, i, &tensor);
                // Sizes come in bytes and buffers in floats: 786432 bytes make 196608 elements.
                // This holds for models whose tensors are float32.
                buffers.push_back(output ? Tensor(tensor.bytes / sizeof(float))
                                         : inputPattern(tensor.bytes / sizeof(float), i));
            }
        }
    }
    ~OnPthreadpool() { lumora_tflite_release(network_); }
    // A copy would release the same network twice.
    OnPthreadpool(const OnPthreadpool&) = delete;
    OnPthreadpool& operator=(const OnPthreadpool&) = delete;

    double run() {
        if (!network_) return -1;
        // The pointer and size lists are built ahead of the timed call, in the order the tensors
        // were described, which is the order the library matches them by.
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
        // warmed_ lives in the object, so its state carries over from one request to the next.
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
    // XNNPACK must be initialised before any other call to it; null asks for its default
    // allocator.
    if (xnn_initialize(nullptr) != xnn_status_success) {
        fprintf(stderr, "tflite_xnnpack: XNNPACK does not run on this processor\n");
        return 1;
    }
    const std::vector<Case> all = cases(argc > 1 ? argv[1] : "");
    // Keeps loaded networks between requests, by name and thread count, so a repeated request
    // measures without loading again. A refused one is kept too and goes on giving -1.
    std::map<std::pair<std::string, unsigned>, std::unique_ptr<OnPthreadpool>> loaded;
    return serveFloors<XnnpackNetwork>(all, [&](const Case& c, const Request& request) -> double {
        // A network read from a file has no subgraph defined here, so "create" has no figure for
        // it.
        if (request.what != "run") return -1;
        auto& network = loaded[std::make_pair(request.network, request.threads)];
        if (!network) network = std::make_unique<OnPthreadpool>(c, request.threads);
        return network->run();
    });
}
