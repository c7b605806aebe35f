// oneDNN built directly, the other floor the runtime's figures are set
// against on x86_64: the benchmark's generated networks as oneDNN
// primitives on OpenMP's threads, in a process of its own
// (contender_process.h), as a user of oneDNN would build them.
//
//   tflite_onednn  serves "run:NETWORK:THREADS" (the median milliseconds of
//                  an inference) and "create:NETWORK:THREADS" (of building
//                  the primitives, weights reordered) on its standard input
//                  and output; a network read from a file has no figures
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "direct_network.h"

// libgomp's, which oneDNN runs on.
extern "C" void omp_set_num_threads(int threads);

namespace {

using namespace tflite_bench;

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

    // Builds the whole list of steps that run() replays. Layers go through define() in their
    // listed order, because a layer reads the entries of values_ that its inputs' producers have
    // filled. A layer oneDNN cannot express ends in fail(), an exception from the library in an
    // error text; both give false.
    bool create(std::string* error) override {
        // oneDNN plans how a primitive splits its work when the primitive is created, from
        // OpenMP's thread count at that moment, so the count has to be set before anything is
        // built.
        omp_set_num_threads(threads_);
        try {
            steps_.clear();
            values_.assign(roles_.size(), dnnl::memory());
            for (size_t v = 0; v < roles_.size(); ++v) {
                // The memory wraps the input's buffer without a copy, so a run reads what the
                // buffer holds at that time, and the buffer must not be reallocated while steps_
                // refers to it.
                if (roles_[v] == kInput)
                    values_[v] = dnnl::memory(plain(static_cast<int>(v)), engine_, buffers_[v].data());
            }
            for (const Layer& layer : layers_.layers()) {
                if (kept_(layer) && !define(layer))
                    return fail(("defining operator " + std::to_string(static_cast<int>(layer.op))).c_str(), error);
            }
            // Outputs come after all layers, when values_ holds their final memories. The reorder
            // turns whatever layout the last primitive chose back into the caller's, and is part
            // of each run.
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
        // The count is OpenMP's setting and not this object's, so it is set again here in case
        // another network has changed it since create().
        omp_set_num_threads(threads_);
        for (const auto& [primitive, args] : steps_) primitive.execute(stream_, args);
        // execute() may return before the work is done; without the wait a timed run could end too
        // early.
        stream_.wait();
        return true;
    }

private:
    using Desc = dnnl::memory::desc;
    using Tag = dnnl::memory::format_tag;
    static constexpr auto kF32 = dnnl::memory::data_type::f32;

    // oneDNN names dimensions in the order N, C, H, W whatever their order in memory, so a 4-D
    // shape {1, 224, 224, 3} becomes {1, 3, 224, 224}. Other shapes keep their order.
    static dnnl::memory::dims dims(const models::Shape& shape) {
        if (shape.size() == 4) return {shape[0], shape[3], shape[1], shape[2]};
        return dnnl::memory::dims(shape.begin(), shape.end());
    }
    // Describes value v as the caller lays it out: the tag, not the dimensions, says that channels
    // lie innermost. Tag::ab names two axes, so a shape that is not 4-D has to be 2-D.
    Desc plain(int v) const {
        const models::Shape& shape = layers_.shape(v);
        return Desc(dims(shape), kF32, shape.size() == 4 ? Tag::nhwc : Tag::ab);
    }
    Desc any(int v) const { return Desc(dims(layers_.shape(v)), kF32, Tag::any); }

    // dnnl::memory is a counted handle, so the arguments stored here keep their buffers alive for
    // as long as the step exists.
    void step(const dnnl::primitive& primitive, std::unordered_map<int, dnnl::memory> args) {
        steps_.emplace_back(primitive, std::move(args));
    }
    // as() is value v in desc, reordered where it lies in another.
    dnnl::memory as(int v, const Desc& desc) {
        const dnnl::memory& have = values_[static_cast<size_t>(v)];
        // Equal descriptors need no copy. Otherwise the reorder becomes a step of its own, paid
        // for on each run, and values_ keeps the old memory, so a second reader wanting the new
        // layout adds its own reorder.
        if (have.get_desc() == desc) return have;
        const dnnl::memory copy(desc, engine_);
        step(dnnl::reorder(have, copy), {{DNNL_ARG_FROM, have}, {DNNL_ARG_TO, copy}});
        return copy;
    }
    dnnl::primitive_attr activation(lumora_tflite::ActivationFunctionType kind) const {
        dnnl::post_ops ops;
        const auto [low, high] = clampOf(kind);
        // Without an activation the post-ops stay empty. With one, the clip to clampOf()'s bounds
        // happens inside the primitive, so no extra step is needed.
        if (kind != lumora_tflite::ActivationFunctionType_NONE)
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, low, high);
        dnnl::primitive_attr attr;
        attr.set_post_ops(ops);
        return attr;
    }
    // weightsOf() is layer's filter, laid out as user, reordered once into
    // the layout chosen; biasOf() its count biases as they are.
    dnnl::memory weightsOf(const Layer& layer, const Desc& user, const Desc& chosen) {
        // The cast is there because dnnl::memory takes a non-const pointer; this memory is just
        // the source of the reorder, so the filter is not written.
        const dnnl::memory given(user, engine_, const_cast<float*>(layer.filter.data()));
        weights_.emplace_back(chosen, engine_);
        // Executed at once and not added to steps_, so its time counts towards create() and not
        // towards run().
        dnnl::reorder(given, weights_.back()).execute(stream_, const_cast<dnnl::memory&>(given), weights_.back());
        stream_.wait();
        return weights_.back();
    }
    dnnl::memory biasOf(const Layer& layer, int64_t count) const {
        // The biases are wrapped where they lie, so the layer must outlive the steps, and count
        // must be the number of biases it holds.
        return dnnl::memory(Desc({count}, kF32, Tag::a), engine_, const_cast<float*>(layer.bias.data()));
    }
    // padding() is a SAME window's before and after along one axis.
    static std::pair<int64_t, int64_t> padding(bool same, int64_t in, int64_t out, int64_t k, int64_t stride) {
        // For in 224, out 112, k 3 and stride 2 the total is 111 * 2 + 3 - 224 = 1, split into 0
        // before and 1 after: the odd cell goes last. With k 1 the sum is -1, which the maximum
        // turns into no padding.
        const int64_t total = same ? std::max<int64_t>((out - 1) * stride + k - in, 0) : 0;
        return {total / 2, total - total / 2};
    }

    // Appends the layer's steps and puts its result in values_, in the layout its primitive
    // produces. The inputs must have been defined before; false means the operator has no
    // counterpart here.
    bool define(const Layer& layer) {
        const int x = layer.inputs[0], y = layer.output;
        const models::Shape& in = layers_.shape(x);
        const models::Shape& out = layers_.shape(y);
        const int64_t k = layer.k, stride = layer.stride;
        const auto [top, bottom] =
            padding(layer.same, in.size() == 4 ? in[1] : 1, out.size() == 4 ? out[1] : 1, k, stride);
        const auto [left, right] =
            padding(layer.same, in.size() == 4 ? in[2] : 1, out.size() == 4 ? out[2] : 1, k, stride);
        // A reference into values_, which holds because nothing below resizes that vector.
        dnnl::memory& result = values_[static_cast<size_t>(y)];
        switch (layer.op) {
        case Op::CONV_2D:
        case Op::DEPTHWISE_CONV_2D: {
            const bool depthwise = layer.op == Op::DEPTHWISE_CONV_2D;
            const int64_t ic = in[3], oc = out[3];
            // The strides describe the filter as the model stores it. An ordinary one has its
            // input channels innermost: k 3 and ic 16 give {144, 1, 48, 16} for O, I, H, W. A
            // depthwise one is a group per channel with the channels innermost: k 3 and oc 32 give
            // {1, 288, 288, 96, 32}.
            const Desc user = depthwise ? Desc({oc, 1, 1, k, k}, kF32, {1, 1, k * k * oc, k * oc, oc})
                                        : Desc({oc, ic, k, k}, kF32, {k * k * ic, 1, k * ic, ic});
            // Source, weights and destination are left open for oneDNN to choose. The {0, 0} is
            // the dilation, which oneDNN counts from zero, so it means none.
            const dnnl::convolution_forward::primitive_desc pd(
                dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                                any(x), Desc(user.dims(), kF32, Tag::any), Desc({oc}, kF32, Tag::a),
                                                any(y), {stride, stride}, {0, 0}, {top, left}, {bottom, right}),
                activation(layer.activation), engine_);
            result = dnnl::memory(pd.dst_desc(), engine_);
            // The arguments are evaluated before step() appends, so a reorder made by as() lands
            // in steps_ ahead of the convolution that reads it.
            step(dnnl::convolution_forward(pd), {{DNNL_ARG_SRC, as(x, pd.src_desc())},
                                                 {DNNL_ARG_WEIGHTS, weightsOf(layer, user, pd.weights_desc())},
                                                 {DNNL_ARG_BIAS, biasOf(layer, oc)},
                                                 {DNNL_ARG_DST, result}});
            return true;
        }
        case Op::ADD: {
            const dnnl::memory a = values_[static_cast<size_t>(x)];
            // The first input's layout decides: the second is reordered to it and the sum is
            // written in it. A reorder keeps dimensions, so both inputs need the same shape.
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
            // The source keeps the layout it arrived in. The average divides by the cells that lie
            // inside the input, so a window over the edge is not pulled towards zero by its
            // padding.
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
            // Elements keep their order across a reshape just in the plain layout, so a blocked
            // one is undone first. The result then shares that storage without owning it; values_,
            // or the reorder step that wrote it, keeps it alive.
            const dnnl::memory a = as(x, plain(x));
            result = dnnl::memory(plain(y), engine_, a.get_data_handle());
            return true;
        }
        case Op::FULLY_CONNECTED: {
            const int64_t depth = in[1], outputs = out[1];
            const Desc user({outputs, depth}, kF32, Tag::ab);
            // Source and destination are fixed to the plain layout and the weights alone are left
            // to oneDNN, which is why the result below can be made from plain(y).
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
            // Axis 1 is the channels: the second of two dimensions, or for a 4-D shape the last in
            // memory, since dims() moves it forward.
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
    // stream_ is initialised from engine_, so engine_ has to stay declared before it.
    dnnl::engine engine_;
    dnnl::stream stream_;
    std::vector<dnnl::memory> values_, weights_;
    std::vector<std::pair<dnnl::primitive, std::unordered_map<int, dnnl::memory>>> steps_;
};

}  // namespace

// No file is named, so the callback answers -1, which the threads table takes as no figure.
int main() {
    return serveFloors<OnednnNetwork>(cases(""), [](const Case&, const Request&) { return -1.0; });
}
