// The oneDNN engine: a checked float32 model translated into oneDNN
// primitives on x86_64 workstations, where oneDNN's kernels outrun
// XNNPACK's on networks of large layers. Convolutions (depthwise ones as
// grouped convolutions), transposed convolutions, pooling, element-wise
// functions, binary operators, concatenation, bilinear resizes, softmax,
// fully connected layers and means are primitives; an activation or an
// element-wise operator that alone reads a primitive's output is fused into
// it as a post-op. Each primitive's weights are reordered once at load into
// the layout it chooses, and its activations stay in the layout its
// producer chose (a blocked one on the convolutions) until an operator
// needs another: a reorder then makes that copy once. What oneDNN lacks
// (the data moves, PAD, RESHAPE and SQUEEZE) runs in the module on plain
// copies. oneDNN runs its parallel regions on OpenMP: the engine sets the
// calling thread's OpenMP thread count for its load and each inference and
// gives the caller's back after.
#include <oneapi/dnnl/dnnl.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "data_moves.h"
#include "engine.h"
#include "model_reader.h"
#include "operator_shapes.h"
#include "sanitizers.h"
#include "thread_pool.h"

// libgomp's, which oneDNN runs on; declared here so that a clang build
// calls the same runtime as oneDNN, not its own.
extern "C" int omp_get_max_threads(void);
extern "C" void omp_set_num_threads(int threads);

namespace lumora_tflite {

namespace {

using dnnl::memory;
using Desc = memory::desc;
using Tag = memory::format_tag;
using Args = std::unordered_map<int, memory>;
using dnnl::algorithm;
using dnnl::post_ops;
using dnnl::primitive_attr;
using dnnl::prop_kind;

constexpr prop_kind kInference = prop_kind::forward_inference;

// OpenMpThreads sets the calling thread's OpenMP thread count, which oneDNN
// reads when it makes a primitive and when it runs one, and gives the
// caller's own back at the end.
class OpenMpThreads {
public:
    explicit OpenMpThreads(uint32_t threads) : saved_(omp_get_max_threads()) {
        omp_set_num_threads(static_cast<int>(threads));
    }
    ~OpenMpThreads() { omp_set_num_threads(saved_); }
    OpenMpThreads(const OpenMpThreads&) = delete;
    OpenMpThreads& operator=(const OpenMpThreads&) = delete;

private:
    int saved_;
};

// onednnDims() is a tensor's dimensions as oneDNN orders them: an NHWC image
// as N, C, H, W; any other rank as the model has it, a scalar as one value.
memory::dims onednnDims(const Dims& dims) {
    if (dims.size() == 4) return {dims[0], dims[3], dims[1], dims[2]};
    if (dims.empty()) return {1};
    return memory::dims(dims.begin(), dims.end());
}

// plainDesc() is a float32 tensor of dims laid out as the model lays it:
// row-major in the model's order of dimensions.
Desc plainDesc(const Dims& dims) {
    const memory::dims logical = onednnDims(dims);
    if (dims.size() == 4) return Desc(logical, memory::data_type::f32, Tag::nhwc);
    memory::dims strides(logical.size());
    memory::dim stride = 1;
    for (size_t d = logical.size(); d-- > 0;) {
        strides[d] = stride;
        stride *= logical[d];
    }
    return Desc(logical, memory::data_type::f32, strides);
}

// The activation a fused option asks for, as an element-wise post-op.
struct Eltwise {
    algorithm kind;
    float alpha = 0, beta = 0;
};

bool fusedEltwise(ActivationFunctionType activation, std::vector<Eltwise>* eltwise) {
    switch (activation) {
    case ActivationFunctionType_NONE: return true;
    case ActivationFunctionType_RELU: eltwise->push_back({algorithm::eltwise_relu}); return true;
    case ActivationFunctionType_RELU_N1_TO_1: eltwise->push_back({algorithm::eltwise_clip, -1, 1}); return true;
    case ActivationFunctionType_RELU6: eltwise->push_back({algorithm::eltwise_clip, 0, 6}); return true;
    // The format's kernels bound their outputs by the activation's range,
    // which a fused TANH or SIGN_BIT leaves whole: they apply neither.
    case ActivationFunctionType_TANH:
    case ActivationFunctionType_SIGN_BIT: return true;
    default: return false;
    }
}

// unaryEltwise() is the oneDNN function of an element-wise operator of
// the module's, false for one oneDNN has none of.
bool unaryEltwise(const OperatorView& v, Eltwise* eltwise) {
    switch (v.code()) {
    case kRelu: *eltwise = {algorithm::eltwise_relu}; return true;
    case kRelu6: *eltwise = {algorithm::eltwise_clip, 0, 6}; return true;
    case kReluN1To1: *eltwise = {algorithm::eltwise_clip, -1, 1}; return true;
    case kLogistic: *eltwise = {algorithm::eltwise_logistic}; return true;
    case kHardSwish: *eltwise = {algorithm::eltwise_hardswish}; return true;
    case kTanh: *eltwise = {algorithm::eltwise_tanh}; return true;
    case kExp: *eltwise = {algorithm::eltwise_exp}; return true;
    case kElu: *eltwise = {algorithm::eltwise_elu, 1}; return true;
    case kAbs: *eltwise = {algorithm::eltwise_abs}; return true;
    case kSqrt: *eltwise = {algorithm::eltwise_sqrt}; return true;
    case kSquare: *eltwise = {algorithm::eltwise_square}; return true;
    case kNeg: *eltwise = {algorithm::eltwise_linear, -1, 0}; return true;
    case kRound: *eltwise = {algorithm::eltwise_round}; return true;
    case kLeakyRelu: {
        const float alpha = v.op().builtin_options_as_LeakyReluOptions()->alpha();
        if (!std::isfinite(alpha)) return false;
        *eltwise = {algorithm::eltwise_relu, alpha};
        return true;
    }
    default: return false;
    }
}

// binaryKind() is the oneDNN algorithm of a binary operator, false for one
// it has none of; SQUARED_DIFFERENCE is a subtraction squared after.
bool binaryKind(int code, algorithm* kind);

// runsCode() is whether the engine has a way to run operators of code, its
// options aside, so that a network it cannot run is refused before any
// primitive is made.
bool runsCode(int code) {
    switch (code) {
    case kConv2d:
    case kDepthwiseConv2d:
    case kTransposeConv:
    case kConvolution2DTransposeBias:
    case kFullyConnected:
    case kAveragePool2d:
    case kMaxPool2d:
    case kConcatenation:
    case kResizeBilinear:
    case kSoftmax:
    case kMean:
    case kReshape:
    case kSqueeze:
    case kPad:
    case kDepthToSpace:
    case kPrelu:
    case kRelu:
    case kRelu6:
    case kReluN1To1:
    case kLogistic:
    case kHardSwish:
    case kTanh:
    case kExp:
    case kElu:
    case kAbs:
    case kSqrt:
    case kSquare:
    case kNeg:
    case kRound:
    case kLeakyRelu: return true;
    default: {
        algorithm kind;
        return binaryKind(code, &kind) || movesOperator(code);
    }
    }
}

bool binaryKind(int code, algorithm* kind) {
    switch (code) {
    case kAdd: *kind = algorithm::binary_add; return true;
    case kSub: *kind = algorithm::binary_sub; return true;
    case kMul: *kind = algorithm::binary_mul; return true;
    case kDiv: *kind = algorithm::binary_div; return true;
    case kMaximum: *kind = algorithm::binary_max; return true;
    case kMinimum: *kind = algorithm::binary_min; return true;
    case kSquaredDifference: *kind = algorithm::binary_sub; return true;
    default: return false;
    }
}

bool commutative(algorithm kind) {
    return kind == algorithm::binary_add || kind == algorithm::binary_mul || kind == algorithm::binary_max ||
           kind == algorithm::binary_min;
}

// rightAligned() is dims with leading ones up to rank.
Dims rightAligned(const Dims& dims, size_t rank) {
    Dims aligned(rank - std::min(rank, dims.size()), 1);
    aligned.insert(aligned.end(), dims.begin(), dims.end());
    return aligned;
}

// Window is a convolution's or a pooling's geometry along height and width,
// with the format's padding.
struct Window {
    memory::dims strides, dilations, before, after;
};

// imageWindow() is the window of filter (dilated), stride along height and
// width of the NHWC image in that makes out, padded as the format's kernels
// pad it (a negative SAME total is none).
Window imageWindow(const Dims& in, const Dims& out, const int64_t filter[2], const int64_t stride[2],
                   const int64_t dilation[2], Padding padding) {
    Window window;
    for (size_t axis = 0; axis < 2; ++axis) {
        const WindowPadding pad =
            windowPadding(in[1 + axis], out[1 + axis], filter[axis], stride[axis], dilation[axis], padding);
        window.strides.push_back(stride[axis]);
        window.dilations.push_back(dilation[axis] - 1);
        window.before.push_back(pad.before);
        window.after.push_back(pad.after);
    }
    return window;
}

// An operator this engine runs, by its place among those run.
struct Planned {
    const Operator* op;
    int code;
    size_t index;  // in the model, for messages
};

class OnednnEngine final : public Engine {
public:
    explicit OnednnEngine(const CheckedModel& checked)
        : checked_(checked),
          model_(*GetModel(checked.bytes.data()), 0, &checked.weights),
          engine_(dnnl::engine::kind::cpu, 0),
          stream_(engine_) {}

    bool build(uint32_t threads, std::string* error);
    bool run(const void* const* inputs, void* const* outputs, std::string* error) override;

    std::string describe() const override {
        std::string text = "oneDNN, " + std::to_string(threads_) + (threads_ == 1 ? " thread" : " threads") + ", " +
                           std::to_string(primitives_) + (primitives_ == 1 ? " primitive" : " primitives");
        if (!moves_.empty()) {
            text += " and " + std::to_string(moves_.size()) + (moves_.size() == 1 ? " data move" : " data moves") +
                    " of the module";
        }
        return text;
    }

private:
    // Where a tensor's values lie: the memory its producer writes, in the
    // layout chosen for it, and its copies in other layouts.
    struct Value {
        memory written;
        std::vector<memory> copies;
        memory bound;  // a network input's or output's, on the caller's buffer at each run
    };

    bool translate(size_t o, std::string* error);
    bool convolution(size_t o, std::string* error);
    bool transposedConvolution(size_t o, std::string* error);
    bool fullyConnected(size_t o, std::string* error);
    bool pooling(size_t o, std::string* error);
    bool eltwise(size_t o, std::string* error);
    bool binary(size_t o, std::string* error);
    bool concatenation(size_t o, std::string* error);
    bool resize(size_t o, std::string* error);
    bool softmax(size_t o, std::string* error);
    bool mean(size_t o, std::string* error);
    bool reshape(size_t o);
    bool pad(size_t o);
    bool dataMove(size_t o, std::string* error);
    bool depthToSpace(size_t o, std::string* error);
    bool prelu(size_t o, std::string* error);

    // in() is tensor t in the layout desc: its written memory, or a copy
    // made by a reorder the first time one is asked for.
    memory in(int32_t t, const Desc& desc);
    memory plainOf(int32_t t) { return in(t, plainDesc(model_.dims(t))); }
    // written() is new memory of desc for an operator to write t into.
    memory written(int32_t t, const Desc& desc);
    // view() is memory of desc on base's bytes, re-pointed at each run.
    memory view(const memory& base, const Desc& desc);
    memory weights(int32_t t, const Desc& user, const Desc& chosen);
    memory constantOf(int32_t t, const Desc& desc);

    void primitive(const dnnl::primitive& p, Args args) {
        ++primitives_;
        steps_.push_back([p, args](dnnl::stream& s) { p.execute(s, args); });
    }

    // The post-ops of the operators that alone read what operator o writes,
    // fused into o: they and their output.
    struct Fused {
        post_ops ops;
        Args args;
        std::vector<size_t> absorbed;
        int32_t output;
    };
    void fuse(size_t o, int32_t output, const Desc& layout, Fused* fused);
    // finish() makes o's primitive with its own activation and the post-ops
    // of its successors, its output in the layout the primitive chooses:
    // make() makes its descriptor for an output's desc and attributes, and
    // bind() its arguments but the output for the descriptor chosen.
    template <typename Pd>
    using Make = std::function<Pd(const Desc&, const primitive_attr&)>;
    template <typename Primitive>
    bool finish(size_t o, int32_t output, const Make<typename Primitive::primitive_desc>& make, const Desc& any,
                const std::function<Args(const typename Primitive::primitive_desc&)>& bind,
                const std::vector<Eltwise>& own = {});
    // operand() is tensor t as an operand of dims aligned, in layout where
    // it has all of them.
    memory operand(int32_t t, const Dims& aligned, const Desc& layout);

    // teamOf() is the network made again for a team of threads, fewer than
    // threads_: made the first time, null where it cannot be.
    OnednnEngine* teamOf(uint32_t threads);
    bool runSteps(const void* const* inputs, void* const* outputs, std::string* error);

    const CheckedModel& checked_;
    const ModelReader model_;
    dnnl::engine engine_;
    dnnl::stream stream_;
    uint32_t threads_ = 1;
    // The team of each inference, up to threads_: oneDNN's primitives run on
    // the OpenMP threads they were made for, so a smaller team runs the
    // network made again for it, in teams_.
    TeamThreads team_;
    std::map<uint32_t, std::unique_ptr<OnednnEngine>> teams_;
    std::vector<Planned> ops_;
    std::vector<int> producer_;                     // by tensor, its operator among ops_, -1 for none
    std::vector<std::vector<size_t>> readers_;      // by tensor, the operators among ops_ that read it
    std::vector<bool> is_output_;                   // by tensor
    std::vector<bool> absorbed_;                    // by operator among ops_: fused into another
    std::vector<Value> values_;                     // by tensor
    std::vector<memory> kept_;                      // weights and constants
    std::vector<std::pair<memory, memory>> views_;  // view, base
    std::vector<std::function<void(dnnl::stream&)>> steps_;
    std::vector<std::unique_ptr<DataMove>> moves_;
    std::vector<int32_t> inputs_, outputs_;
    std::vector<std::pair<int32_t, size_t>> output_copies_;  // tensor, output
    std::vector<bool> bound_outputs_;                        // by output: written where the caller binds it
    size_t primitives_ = 0;
    std::mutex running_;
};

memory OnednnEngine::in(int32_t t, const Desc& desc) {
    Value& value = values_[static_cast<size_t>(t)];
    if (value.written.get_desc() == desc) return value.written;
    for (const memory& copy : value.copies) {
        if (copy.get_desc() == desc) return copy;
    }
    memory copy(desc, engine_);
    primitive(dnnl::reorder(value.written, copy), {{DNNL_ARG_FROM, value.written}, {DNNL_ARG_TO, copy}});
    value.copies.push_back(copy);
    return copy;
}

memory OnednnEngine::written(int32_t t, const Desc& desc) {
    Value& value = values_[static_cast<size_t>(t)];
    value.written = memory(desc, engine_);
    return value.written;
}

memory OnednnEngine::view(const memory& base, const Desc& desc) {
    memory made(desc, engine_, base.get_data_handle());
    views_.emplace_back(made, base);
    return made;
}

memory OnednnEngine::constantOf(int32_t t, const Desc& desc) {
    // oneDNN only reads a source, so the model's bytes serve as they are.
    memory made(desc, engine_, const_cast<uint8_t*>(model_.constant(t).data));
    kept_.push_back(made);
    return made;
}

memory OnednnEngine::weights(int32_t t, const Desc& user, const Desc& chosen) {
    const memory given = constantOf(t, user);
    if (chosen == user) return given;
    memory reordered(chosen, engine_);
    dnnl::reorder(given, reordered).execute(stream_, {{DNNL_ARG_FROM, given}, {DNNL_ARG_TO, reordered}});
    stream_.wait();
    kept_.push_back(reordered);
    return reordered;
}

memory OnednnEngine::operand(int32_t t, const Dims& aligned, const Desc& layout) {
    if (model_.dims(t) == aligned && layout.dims() == onednnDims(aligned)) return in(t, layout);
    return view(plainOf(t), plainDesc(aligned));
}

void OnednnEngine::fuse(size_t o, int32_t output, const Desc& layout, Fused* fused) {
    fused->output = output;
    // oneDNN 2.6's resampling answers wrongly with an addition fused into
    // it (the full-range face detector's upsampling and sum).
    if (ops_[o].code == kResizeBilinear) return;
    for (;;) {
        const auto t = static_cast<size_t>(fused->output);
        if (is_output_[t] || readers_[t].size() != 1) return;
        const size_t next = readers_[t][0];
        const Planned& p = ops_[next];
        if (next <= o || absorbed_[next]) return;
        const OperatorView v(model_, *p.op, nullptr);
        Eltwise unary;
        algorithm kind;
        if (unaryEltwise(v, &unary)) {
            fused->ops.append_eltwise(1.0f, unary.kind, unary.alpha, unary.beta);
        } else if (binaryKind(p.code, &kind) && v.outputDims(0) == model_.dims(fused->output)) {
            // The other operand must be there before o runs, and fit the
            // output as oneDNN broadcasts it: whole, or ones where it repeats.
            const size_t mine = static_cast<size_t>(v.input(0) == fused->output ? 0 : 1);
            const int32_t other = v.input(1 - mine);
            if (v.input(0) == v.input(1)) return;
            if (mine == 1 && !commutative(kind) && kind != algorithm::binary_sub) return;
            const int other_producer = producer_[static_cast<size_t>(other)];
            if (other_producer >= static_cast<int>(o)) return;
            const Dims out = model_.dims(fused->output);
            const Dims aligned = rightAligned(model_.dims(other), out.size());
            if (aligned.size() != out.size()) return;
            std::vector<Eltwise> activation;
            if (!fusedEltwise(v.fusedActivation(), &activation)) return;
            const memory second = operand(other, aligned, layout);
            const int index = fused->ops.len();
            fused->ops.append_binary(kind, second.get_desc());
            fused->args[DNNL_ARG_ATTR_MULTIPLE_POST_OP(index) | DNNL_ARG_SRC_1] = second;
            // other - mine is -(mine - other).
            if (mine == 1 && kind == algorithm::binary_sub)
                fused->ops.append_eltwise(1.0f, algorithm::eltwise_linear, -1, 0);
            if (p.code == kSquaredDifference) fused->ops.append_eltwise(1.0f, algorithm::eltwise_square, 0, 0);
            for (const Eltwise& e : activation) fused->ops.append_eltwise(1.0f, e.kind, e.alpha, e.beta);
        } else {
            return;
        }
        fused->absorbed.push_back(next);
        fused->output = v.output(0);
    }
}

template <typename Primitive>
bool OnednnEngine::finish(size_t o, int32_t output, const Make<typename Primitive::primitive_desc>& make,
                          const Desc& any, const std::function<Args(const typename Primitive::primitive_desc&)>& bind,
                          const std::vector<Eltwise>& own) {
    using Pd = typename Primitive::primitive_desc;
    // The layout the primitive chooses, without its successors; an output
    // the blocked layout would make more than twice as large stays plain.
    primitive_attr plain_attr;
    post_ops own_ops;
    for (const Eltwise& e : own) own_ops.append_eltwise(1.0f, e.kind, e.alpha, e.beta);
    plain_attr.set_post_ops(own_ops);
    Pd pd = make(any, plain_attr);
    Desc chosen = pd.dst_desc();
    const Desc plain = plainDesc(model_.dims(output));
    if (chosen.get_size() > 2 * plain.get_size()) {
        pd = make(plain, plain_attr);
        chosen = pd.dst_desc();
    }
    Fused fused;
    fused.ops = own_ops;
    fuse(o, output, chosen, &fused);
    Args args;
    if (!fused.absorbed.empty()) {
        primitive_attr attr;
        attr.set_post_ops(fused.ops);
        try {
            pd = make(chosen, attr);
            for (const size_t a : fused.absorbed) absorbed_[a] = true;
            args = fused.args;
            output = fused.output;
        } catch (const dnnl::error&) {
            pd = make(chosen, plain_attr);
        }
    }
    for (auto& [key, value] : bind(pd)) args[key] = value;
    args[DNNL_ARG_DST] = written(output, pd.dst_desc());
    primitive(Primitive(pd), std::move(args));
    return true;
}

bool OnednnEngine::convolution(size_t o, std::string* error) {
    using Pd = dnnl::convolution_forward::primitive_desc;
    const OperatorView v(model_, *ops_[o].op, error);
    const Dims x = v.inputDims(0), w = v.inputDims(1), y = v.outputDims(0);
    const bool depthwise = v.code() == kDepthwiseConv2d;
    const ConvolutionWindow cw = depthwise ? windowOf(*v.op().builtin_options_as_DepthwiseConv2DOptions())
                                           : windowOf(*v.op().builtin_options_as_Conv2DOptions());
    std::vector<Eltwise> activation;
    if (!fusedEltwise(cw.activation, &activation)) return v.refuse("its activation is not run on oneDNN");
    const int64_t filter[2] = {w[1], w[2]}, stride[2] = {cw.stride_h, cw.stride_w},
                  dilation[2] = {cw.dilation_h, cw.dilation_w};
    const Window window = imageWindow(x, y, filter, stride, dilation, cw.padding);
    // The model's filter: O, H, W, I for a convolution (of groups of I
    // channels each), 1, H, W, C x M for a depthwise one (groups of one).
    const int64_t channels = x[3], out_channels = depthwise ? w[3] : w[0];
    const int64_t group_in = depthwise ? 1 : w[3], groups = channels / group_in, group_out = out_channels / groups;
    const int64_t kh = w[1], kw = w[2];
    const auto f32 = memory::data_type::f32;
    Desc user;
    if (groups == 1) {
        user = Desc({out_channels, group_in, kh, kw}, f32, {kh * kw * group_in, 1, kw * group_in, group_in});
    } else if (depthwise) {
        const int64_t row = kw * out_channels;
        user = Desc({groups, group_out, 1, kh, kw}, f32, {group_out, 1, kh * row, row, out_channels});
    } else {
        const int64_t per_out = kh * kw * group_in;
        user = Desc({groups, group_out, group_in, kh, kw}, f32,
                    {group_out * per_out, per_out, 1, kw * group_in, group_in});
    }
    const Desc any_weights(user.dims(), f32, Tag::any);
    const Desc bias = v.inputs() == 3 ? plainDesc({out_channels}) : Desc();
    const Desc any_src(onednnDims(x), f32, Tag::any);
    const Desc any_dst(onednnDims(y), f32, Tag::any);
    const auto make = [&](const Desc& src, const Desc& dst, const primitive_attr& attr) {
        const dnnl::convolution_forward::desc d(kInference, algorithm::convolution_direct, src, any_weights, bias, dst,
                                                window.strides, window.dilations, window.before, window.after);
        return Pd(d, attr, engine_);
    };
    // The input's layout where the primitive that oneDNN would choose for
    // any takes it too, so that a chain keeps one layout; else the layout
    // that primitive reads.
    const Pd probe = make(any_src, any_dst, primitive_attr());
    Desc src = probe.src_desc();
    const Desc hint = values_[static_cast<size_t>(v.input(0))].written.get_desc();
    if (hint != src && hint.dims() == src.dims()) {
        try {
            if (make(hint, any_dst, primitive_attr()).impl_info_str() == probe.impl_info_str()) src = hint;
        } catch (const dnnl::error&) {
        }
    }
    const Make<Pd> made = [&](const Desc& dst, const primitive_attr& attr) { return make(src, dst, attr); };
    return finish<dnnl::convolution_forward>(
        o, v.output(0), made, any_dst,
        [&](const Pd& pd) {
            Args args{{DNNL_ARG_SRC, in(v.input(0), pd.src_desc())},
                      {DNNL_ARG_WEIGHTS, weights(v.input(1), user, pd.weights_desc())}};
            if (v.inputs() == 3) args[DNNL_ARG_BIAS] = constantOf(v.input(2), bias);
            return args;
        },
        activation);
}

bool OnednnEngine::transposedConvolution(size_t o, std::string* error) {
    using Pd = dnnl::deconvolution_forward::primitive_desc;
    const OperatorView v(model_, *ops_[o].op, error);
    // TRANSPOSE_CONV: the output's shape, the filter, the input, and a bias
    // where there is a fourth; MediaPipe's: the input, filter and bias.
    const bool custom = v.code() == kConvolution2DTransposeBias;
    const int32_t in_t = custom ? v.input(0) : v.input(2), filter = v.input(1);
    const int32_t bias_t = custom ? v.input(2) : v.inputs() == 4 ? v.input(3) : -1;
    const Dims x = model_.dims(in_t), w = model_.dims(filter), y = v.outputDims(0);
    int64_t stride[2], top[2];
    std::vector<Eltwise> activation;
    if (custom) {
        CustomWindow window;
        if (!customWindow(v, false, &window)) return false;
        stride[0] = window.stride_h, stride[1] = window.stride_w;
        for (size_t axis = 0; axis < 2; ++axis)
            top[axis] = transposeConvBiasPadding(window.padding, x[1 + axis], w[1 + axis], stride[axis]) / 2;
    } else {
        const auto* options = v.op().builtin_options_as_TransposeConvOptions();
        if (!fusedEltwise(options->fused_activation_function(), &activation))
            return v.refuse("its activation is not run on oneDNN");
        stride[0] = options->stride_h(), stride[1] = options->stride_w();
        for (size_t axis = 0; axis < 2; ++axis)
            top[axis] = transposedPadding(y[1 + axis], w[1 + axis], stride[axis], options->padding()).before;
    }
    const memory::dims strides{stride[0], stride[1]}, before{top[0], top[1]};
    memory::dims after(2);
    for (size_t axis = 0; axis < 2; ++axis) {
        // What the output leaves of the last window; oneDNN holds the sizes
        // to each other within a stride, so none serves where it is less.
        const int64_t rest = (x[1 + axis] - 1) * stride[axis] + w[1 + axis] - top[axis] - y[1 + axis];
        after[axis] = std::max<int64_t>(rest, 0);
    }
    const int64_t oc = w[0], ic = w[3], kh = w[1], kw = w[2];
    const auto f32 = memory::data_type::f32;
    const Desc user({oc, ic, kh, kw}, f32, {kh * kw * ic, 1, kw * ic, ic});
    const Desc any_weights(user.dims(), f32, Tag::any);
    const Desc bias = bias_t >= 0 ? plainDesc({oc}) : Desc();
    const Desc any_src(onednnDims(x), f32, Tag::any);
    const Desc any_dst(onednnDims(y), f32, Tag::any);
    const Make<Pd> make = [&](const Desc& dst, const primitive_attr& attr) {
        const dnnl::deconvolution_forward::desc d(kInference, algorithm::deconvolution_direct, any_src, any_weights,
                                                  bias, dst, strides, before, after);
        return Pd(d, attr, engine_);
    };
    return finish<dnnl::deconvolution_forward>(
        o, v.output(0), make, any_dst,
        [&](const Pd& pd) {
            Args args{{DNNL_ARG_SRC, in(in_t, pd.src_desc())},
                      {DNNL_ARG_WEIGHTS, weights(filter, user, pd.weights_desc())}};
            if (bias_t >= 0) args[DNNL_ARG_BIAS] = constantOf(bias_t, bias);
            return args;
        },
        activation);
}

bool OnednnEngine::fullyConnected(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    // The format's fully connected layer takes no activation but a clamp.
    const ActivationFunctionType fused = v.op().builtin_options_as_FullyConnectedOptions()->fused_activation_function();
    if (fused == ActivationFunctionType_TANH || fused == ActivationFunctionType_SIGN_BIT)
        return v.refuse("its activation is none the format's fully connected layer takes");
    std::vector<Eltwise> activation;
    if (!fusedEltwise(fused, &activation)) return v.refuse("its activation is not run on oneDNN");
    const Dims w = v.inputDims(1);
    const int64_t outputs = w[0], depth = w[1], rows = elements(v.inputDims(0)) / depth;
    // The input is read as rows of depth values, the output written as rows
    // of outputs: the model's bytes, whatever their shapes.
    const auto f32 = memory::data_type::f32;
    const Desc src({rows, depth}, f32, Tag::ab);
    const Desc user({outputs, depth}, f32, Tag::ab);
    const Desc any_weights(user.dims(), f32, Tag::any);
    const Desc bias = v.inputs() == 3 ? plainDesc({outputs}) : Desc();
    const Desc dst({rows, outputs}, f32, Tag::ab);
    primitive_attr attr;
    post_ops ops;
    for (const Eltwise& e : activation) ops.append_eltwise(1.0f, e.kind, e.alpha, e.beta);
    attr.set_post_ops(ops);
    const dnnl::inner_product_forward::primitive_desc pd(
        dnnl::inner_product_forward::desc(kInference, src, any_weights, bias, dst), attr, engine_);
    Args args{{DNNL_ARG_SRC, view(plainOf(v.input(0)), src)},
              {DNNL_ARG_WEIGHTS, weights(v.input(1), user, pd.weights_desc())}};
    if (v.inputs() == 3) args[DNNL_ARG_BIAS] = constantOf(v.input(2), bias);
    args[DNNL_ARG_DST] = view(written(v.output(0), plainDesc(v.outputDims(0))), dst);
    primitive(dnnl::inner_product_forward(pd), std::move(args));
    return true;
}

// layoutOf() is the layout t's producer wrote it in where it has rank
// dimensions, else its plain one.
Desc layoutOf(const memory& written, const Dims& dims) {
    const Desc desc = written.get_desc();
    return desc.dims() == onednnDims(dims) ? desc : plainDesc(dims);
}

bool OnednnEngine::pooling(size_t o, std::string* error) {
    using Pd = dnnl::pooling_forward::primitive_desc;
    const OperatorView v(model_, *ops_[o].op, error);
    const auto* options = v.op().builtin_options_as_Pool2DOptions();
    std::vector<Eltwise> activation;
    if (!fusedEltwise(options->fused_activation_function(), &activation))
        return v.refuse("its activation is not run on oneDNN");
    const Dims x = v.inputDims(0), y = v.outputDims(0);
    const int64_t filter[2] = {options->filter_height(), options->filter_width()},
                  stride[2] = {options->stride_h(), options->stride_w()}, dilation[2] = {1, 1};
    const Window window = imageWindow(x, y, filter, stride, dilation, options->padding());
    // The format averages the input's pixels alone, padding aside.
    const algorithm kind = v.code() == kMaxPool2d ? algorithm::pooling_max : algorithm::pooling_avg_exclude_padding;
    const Desc src = layoutOf(values_[static_cast<size_t>(v.input(0))].written, x);
    const Make<Pd> make = [&](const Desc& dst, const primitive_attr& attr) {
        const dnnl::pooling_forward::desc d(kInference, kind, src, dst, window.strides, {filter[0], filter[1]},
                                            window.before, window.after);
        return Pd(d, attr, engine_);
    };
    return finish<dnnl::pooling_forward>(
        o, v.output(0), make, Desc(onednnDims(y), memory::data_type::f32, Tag::any),
        [&](const Pd&) {
            return Args{{DNNL_ARG_SRC, in(v.input(0), src)}};
        },
        activation);
}

bool OnednnEngine::eltwise(size_t o, std::string* error) {
    using Pd = dnnl::eltwise_forward::primitive_desc;
    const OperatorView v(model_, *ops_[o].op, error);
    Eltwise function;
    if (!unaryEltwise(v, &function)) return v.refuse("oneDNN has no such function");
    const Desc src = layoutOf(values_[static_cast<size_t>(v.input(0))].written, v.inputDims(0));
    const Make<Pd> make = [&](const Desc&, const primitive_attr& attr) {
        return Pd(dnnl::eltwise_forward::desc(kInference, function.kind, src, function.alpha, function.beta), attr,
                  engine_);
    };
    return finish<dnnl::eltwise_forward>(o, v.output(0), make, src, [&](const Pd&) {
        return Args{{DNNL_ARG_SRC, in(v.input(0), src)}};
    });
}

bool OnednnEngine::binary(size_t o, std::string* error) {
    using Pd = dnnl::binary::primitive_desc;
    const OperatorView v(model_, *ops_[o].op, error);
    algorithm kind;
    if (!binaryKind(v.code(), &kind)) return v.refuse("oneDNN has no such operator");
    std::vector<Eltwise> activation;
    if (!fusedEltwise(v.fusedActivation(), &activation)) return v.refuse("its activation is not run on oneDNN");
    const Dims y = v.outputDims(0);
    size_t first = 0;
    Dims a = rightAligned(v.inputDims(0), y.size()), b = rightAligned(v.inputDims(1), y.size());
    // oneDNN repeats its second operand alone.
    if (a != y) {
        if (b != y || (!commutative(kind) && kind != algorithm::binary_sub))
            return v.refuse("its first operand repeats, which oneDNN does not take");
        first = 1;
        std::swap(a, b);
    }
    std::vector<Eltwise> after;
    // other - mine is -(mine - other).
    if (first == 1 && kind == algorithm::binary_sub) after.push_back({algorithm::eltwise_linear, -1, 0});
    if (v.code() == kSquaredDifference) after.push_back({algorithm::eltwise_square});
    after.insert(after.end(), activation.begin(), activation.end());
    const int32_t t0 = v.input(first), t1 = v.input(1 - first);
    const Desc layout = model_.dims(t0) == y ? layoutOf(values_[static_cast<size_t>(t0)].written, y) : plainDesc(y);
    const memory m0 = operand(t0, a, layout), m1 = operand(t1, b, layout);
    const Make<Pd> make = [&](const Desc& dst, const primitive_attr& attr) {
        return Pd(dnnl::binary::desc(kind, m0.get_desc(), m1.get_desc(), dst), attr, engine_);
    };
    return finish<dnnl::binary>(
        o, v.output(0), make, m0.get_desc(),
        [&](const Pd&) {
            return Args{{DNNL_ARG_SRC_0, m0}, {DNNL_ARG_SRC_1, m1}};
        },
        after);
}

bool OnednnEngine::concatenation(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    const auto* options = v.op().builtin_options_as_ConcatenationOptions();
    if (options->fused_activation_function() != ActivationFunctionType_NONE)
        return v.refuse("its activation is not run on oneDNN");
    const Dims y = v.outputDims(0);
    const int64_t axis = normalAxis(options->axis(), y.size());
    // The model's axis among oneDNN's dimensions.
    const int onednn_axis = static_cast<int>(y.size() == 4 ? (axis == 3 ? 1 : axis == 0 ? 0 : axis + 1) : axis);
    // Every input in the blocked layout of the first where each fills its
    // blocks, else every one plain.
    Tag tag = Tag::undef;
    if (y.size() == 4) {
        const Desc first = values_[static_cast<size_t>(v.input(0))].written.get_desc();
        for (const auto& [blocked, block] : {std::pair<Tag, int64_t>{Tag::nChw16c, 16}, {Tag::nChw8c, 8}}) {
            if (first != Desc(first.dims(), memory::data_type::f32, blocked)) continue;
            tag = blocked;
            for (size_t i = 0; i < v.inputs(); ++i) {
                if (v.inputDims(i)[3] % block != 0) tag = Tag::undef;
            }
        }
    }
    std::vector<Desc> descs;
    Args args;
    for (size_t i = 0; i < v.inputs(); ++i) {
        const int32_t t = v.input(i);
        const memory m =
            tag == Tag::undef ? plainOf(t) : in(t, Desc(onednnDims(model_.dims(t)), memory::data_type::f32, tag));
        descs.push_back(m.get_desc());
        args[DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i)] = m;
    }
    const dnnl::concat::primitive_desc pd(onednn_axis, descs, engine_);
    args[DNNL_ARG_DST] = written(v.output(0), pd.dst_desc());
    primitive(dnnl::concat(pd), std::move(args));
    return true;
}

bool OnednnEngine::resize(size_t o, std::string* error) {
    using Pd = dnnl::resampling_forward::primitive_desc;
    const OperatorView v(model_, *ops_[o].op, error);
    const auto* options = v.op().builtin_options_as_ResizeBilinearOptions();
    // oneDNN samples at half-pixel centres alone: the others are the module's.
    if (options->align_corners() || !options->half_pixel_centers()) return dataMove(o, error);
    const Desc src = layoutOf(values_[static_cast<size_t>(v.input(0))].written, v.inputDims(0));
    const Make<Pd> make = [&](const Desc& dst, const primitive_attr& attr) {
        return Pd(dnnl::resampling_forward::desc(kInference, algorithm::resampling_linear, src, dst), attr, engine_);
    };
    return finish<dnnl::resampling_forward>(
        o, v.output(0), make, Desc(onednnDims(v.outputDims(0)), memory::data_type::f32, Tag::any), [&](const Pd&) {
            return Args{{DNNL_ARG_SRC, in(v.input(0), src)}};
        });
}

bool OnednnEngine::softmax(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    const float beta = v.op().builtin_options_as_SoftmaxOptions()->beta();
    if (!std::isfinite(beta)) return v.refuse("its beta is not a number");
    const Dims x = v.inputDims(0);
    const Desc plain = plainDesc(x);
    // The format's last axis, the channels of an image.
    const int axis = x.size() == 4 ? 1 : static_cast<int>(onednnDims(x).size()) - 1;
    memory src = plainOf(v.input(0));
    // oneDNN's softmax has no beta: the logits are scaled first.
    if (beta != 1.0f) {
        const dnnl::eltwise_forward::primitive_desc scale(
            dnnl::eltwise_forward::desc(kInference, algorithm::eltwise_linear, plain, beta, 0), engine_);
        const memory scaled(plain, engine_);
        primitive(dnnl::eltwise_forward(scale), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, scaled}});
        src = scaled;
    }
    const dnnl::softmax_forward::primitive_desc pd(dnnl::softmax_forward::desc(kInference, plain, axis), engine_);
    primitive(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, written(v.output(0), plain)}});
    return true;
}

bool OnednnEngine::mean(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    const Dims x = v.inputDims(0);
    // The output's values as the input's shape holds them, each reduced
    // axis of one: the same bytes, with or without those axes.
    Dims kept = x;
    for (const int32_t axis : v.int32s(1)) kept[static_cast<size_t>(normalAxis(axis, x.size()))] = 1;
    const Desc src = layoutOf(values_[static_cast<size_t>(v.input(0))].written, x);
    const Desc dst = plainDesc(kept);
    const dnnl::reduction::primitive_desc pd(dnnl::reduction::desc(algorithm::reduction_mean, src, dst, 0, 0), engine_);
    const memory out = written(v.output(0), plainDesc(v.outputDims(0)));
    primitive(dnnl::reduction(pd), {{DNNL_ARG_SRC, in(v.input(0), src)}, {DNNL_ARG_DST, view(out, dst)}});
    return true;
}

// RESHAPE and SQUEEZE keep the bytes: the output is a view of the plain input.
bool OnednnEngine::reshape(size_t o) {
    const OperatorView v(model_, *ops_[o].op, nullptr);
    values_[static_cast<size_t>(v.output(0))].written = view(plainOf(v.input(0)), plainDesc(v.outputDims(0)));
    return true;
}

// PAD reorders its input into the middle of an output of zeros, made once:
// nothing else writes the rest.
bool OnednnEngine::pad(size_t o) {
    const OperatorView v(model_, *ops_[o].op, nullptr);
    const Dims x = v.inputDims(0), y = v.outputDims(0);
    const std::vector<int32_t> padding = v.int32s(1);
    Dims offsets(x.size());
    for (size_t d = 0; d < x.size(); ++d) offsets[d] = padding[2 * d];
    const memory out = written(v.output(0), plainDesc(y));
    memset(out.get_data_handle(), 0, out.get_desc().get_size());
    const memory target = view(out, plainDesc(y).submemory_desc(onednnDims(x), onednnDims(offsets)));
    const memory from = plainOf(v.input(0));
    primitive(dnnl::reorder(from, target), {{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, target}});
    return true;
}

bool OnednnEngine::dataMove(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    std::unique_ptr<DataMove> move;
    if (!(ops_[o].code == kResizeBilinear ? planBilinearResize(v, &move) : planDataMove(v, &move))) return false;
    // A constant operand (an axis, a size) is read where the model holds it.
    std::vector<memory> from, to;
    std::vector<const uint8_t*> constants;
    for (size_t i = 0; i < v.inputs(); ++i) {
        const Bytes constant = model_.constant(v.input(i));
        constants.push_back(constant.data);
        from.push_back(constant ? memory() : plainOf(v.input(i)));
    }
    for (size_t i = 0; i < v.outputs(); ++i) to.push_back(written(v.output(i), plainDesc(v.outputDims(i))));
    const DataMove* planned = move.get();
    moves_.push_back(std::move(move));
    steps_.push_back([planned, from, to, constants](dnnl::stream&) {
        std::vector<const uint8_t*> in = constants;
        std::vector<uint8_t*> out;
        for (size_t i = 0; i < from.size(); ++i) {
            if (from[i]) in[i] = static_cast<const uint8_t*>(from[i].get_data_handle());
        }
        for (const memory& m : to) out.push_back(static_cast<uint8_t*>(m.get_data_handle()));
        // On the caller's thread: oneDNN's threads are OpenMP's, no pool
        // the moves could take.
        planned->run(in, out, nullptr);
    });
    return true;
}

// DEPTH_TO_SPACE reorders the plain input, read as N, H, W, block rows,
// block columns, channels, into the places of the output.
bool OnednnEngine::depthToSpace(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    const int64_t block = v.op().builtin_options_as_DepthToSpaceOptions()->block_size();
    const Dims x = v.inputDims(0);
    const int64_t n = x[0], h = x[1], w = x[2], c = x[3] / (block * block);
    const memory::dims dims{n, h, w, block, block, c};
    const auto f32 = memory::data_type::f32;
    const memory plain = plainOf(v.input(0));
    const memory from = view(plain, Desc(dims, f32, Tag::abcdef));
    const memory out = written(v.output(0), plainDesc(v.outputDims(0)));
    const int64_t row = w * block * c;
    const memory to = view(out, Desc(dims, f32, {h * block * row, block * row, block * c, row, c, 1}));
    primitive(dnnl::reorder(from, to), {{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, to}});
    return true;
}

// PRELU's slope repeats as the format broadcasts it.
bool OnednnEngine::prelu(size_t o, std::string* error) {
    const OperatorView v(model_, *ops_[o].op, error);
    const Dims x = v.inputDims(0);
    if (v.outputDims(0) != x) return v.refuse("its output is not of its input's shape");
    const Dims slope = rightAligned(v.inputDims(1), x.size());
    if (slope.size() != x.size()) return v.refuse("its slope has more dimensions than its input");
    const memory src = plainOf(v.input(0));
    const memory weights = operand(v.input(1), slope, plainDesc(slope));
    const dnnl::prelu_forward::primitive_desc pd(
        dnnl::prelu_forward::desc(kInference, src.get_desc(), weights.get_desc()), engine_);
    primitive(dnnl::prelu_forward(pd),
              {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_DST, written(v.output(0), src.get_desc())}});
    return true;
}

bool OnednnEngine::translate(size_t o, std::string* error) {
    switch (ops_[o].code) {
    case kConv2d:
    case kDepthwiseConv2d: return convolution(o, error);
    case kTransposeConv:
    case kConvolution2DTransposeBias: return transposedConvolution(o, error);
    case kFullyConnected: return fullyConnected(o, error);
    case kAveragePool2d:
    case kMaxPool2d: return pooling(o, error);
    case kConcatenation: return concatenation(o, error);
    case kResizeBilinear: return resize(o, error);
    case kSoftmax: return softmax(o, error);
    case kMean: return mean(o, error);
    case kReshape:
    case kSqueeze: return reshape(o);
    case kPad: return pad(o);
    case kDepthToSpace: return depthToSpace(o, error);
    case kPrelu: return prelu(o, error);
    default: break;
    }
    const OperatorView v(model_, *ops_[o].op, error);
    Eltwise unary;
    algorithm kind;
    if (unaryEltwise(v, &unary)) return eltwise(o, error);
    if (binaryKind(ops_[o].code, &kind)) return binary(o, error);
    if (movesOperator(ops_[o].code)) return dataMove(o, error);
    return v.refuse("");
}

// Refusals gathers why operators are not run, each with its index and name,
// for one message.
class Refusals {
public:
    void add(const Planned& p, const std::string& reason) {
        text_ += (text_.empty() ? "" : "; ") + std::string("operator ") + std::to_string(p.index) + " (" +
                 operatorName(p.code) + ")" + (reason.empty() ? "" : ": " + reason);
    }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

bool OnednnEngine::build(uint32_t threads, std::string* error) {
#if LUMORA_THREAD_SANITIZER || LUMORA_ADDRESS_SANITIZER
    // libgomp, which oneDNN's threads run on, is not instrumented: under
    // ThreadSanitizer its hand-offs would be reported as races, and under
    // AddressSanitizer LeakSanitizer's check at exit faults on a process
    // that keeps its workers (a module opened with dlopen). There oneDNN
    // runs on the caller's thread alone.
    threads = 1;
#endif
#if LUMORA_THREAD_SANITIZER
    // oneDNN's primitive cache hands a primitive made on one thread to
    // another that asks for the same, through its own uninstrumented
    // synchronisation, which ThreadSanitizer would report as a race: under
    // it every network makes its own.
    static const bool kUncached = dnnl_set_primitive_cache_capacity(0) == dnnl_success;
    (void)kUncached;
#endif
    threads_ = threads;
    team_ = TeamThreads(threads);
    const OpenMpThreads omp(threads);
    const size_t tensors = model_.tensorCount();
    Refusals refused;
    for (const size_t index : operatorsRun(model_)) {
        const Operator& op = model_.op(index);
        ops_.push_back({&op, model_.code(op), index});
        bool floating = true;
        for (const auto* operands : {op.inputs(), op.outputs()}) {
            for (const int32_t t : *operands)
                floating = floating && (model_.constant(t) || model_.type(t) == TensorType_FLOAT32);
        }
        if (!floating) refused.add(ops_.back(), "oneDNN runs float32 tensors alone here");
        if (!runsCode(ops_.back().code)) refused.add(ops_.back(), "");
    }
    if (!refused.empty()) {
        *error = "oneDNN does not run " + refused.text();
        return false;
    }
    // libgomp ends the process where a thread of its team does not start:
    // they are tried first, so that the load is refused instead.
    if (threads > 1 && !startsThreads(threads - 1, error)) {
        *error = "no threads for oneDNN: " + *error;
        return false;
    }
    producer_.assign(tensors, -1);
    readers_.assign(tensors, {});
    is_output_.assign(tensors, false);
    absorbed_.assign(ops_.size(), false);
    values_.assign(tensors, Value{});
    for (size_t o = 0; o < ops_.size(); ++o) {
        for (const int32_t t : *ops_[o].op->inputs()) readers_[static_cast<size_t>(t)].push_back(o);
        for (const int32_t t : *ops_[o].op->outputs()) producer_[static_cast<size_t>(t)] = static_cast<int>(o);
    }
    inputs_ = model_.inputs();
    outputs_ = model_.outputs();
    for (const int32_t t : outputs_) is_output_[static_cast<size_t>(t)] = true;
    for (const int32_t t : inputs_) {
        Value& value = values_[static_cast<size_t>(t)];
        if (value.bound || model_.constant(t)) {
            *error = "an input is given twice or is a constant";
            return false;
        }
        value.bound = memory(plainDesc(model_.dims(t)), engine_, DNNL_MEMORY_NONE);
        value.written = value.bound;
    }
    for (size_t t = 0; t < tensors; ++t) {
        const auto tensor = static_cast<int32_t>(t);
        if (!values_[t].written && model_.constant(tensor) && model_.type(tensor) == TensorType_FLOAT32) {
            values_[t].written = constantOf(tensor, plainDesc(model_.dims(tensor)));
        }
    }
    for (size_t o = 0; o < ops_.size(); ++o) {
        if (absorbed_[o]) continue;
        // An operator after one refused has nothing to read: the first says why.
        bool readable = true;
        for (const int32_t t : *ops_[o].op->inputs()) {
            readable = readable && (model_.type(t) != TensorType_FLOAT32 || values_[static_cast<size_t>(t)].written);
        }
        if (!readable) continue;
        std::string reason;
        bool taken = false;
        try {
            taken = translate(o, &reason);
        } catch (const dnnl::error& e) {
            reason = std::string("oneDNN does not take it (") + e.what() + ")";
        }
        if (!taken) refused.add(ops_[o], reason);
    }
    if (!refused.empty()) {
        *error = "oneDNN does not run " + refused.text();
        return false;
    }
    // Each output into the caller's buffer, in the model's layout; an output
    // no operator writes, or one given again, is copied at the end.
    bound_outputs_.assign(outputs_.size(), false);
    for (size_t j = 0; j < outputs_.size(); ++j) {
        const int32_t t = outputs_[j];
        Value& value = values_[static_cast<size_t>(t)];
        if (!value.written) {
            *error = "output " + std::to_string(j) + " is written by no operator";
            return false;
        }
        if (producer_[static_cast<size_t>(t)] < 0 || value.bound) {
            output_copies_.emplace_back(t, j);
            continue;
        }
        value.bound = memory(plainDesc(model_.dims(t)), engine_, DNNL_MEMORY_NONE);
        bound_outputs_[j] = true;
        primitive(dnnl::reorder(value.written, value.bound),
                  {{DNNL_ARG_FROM, value.written}, {DNNL_ARG_TO, value.bound}});
    }
    return true;
}

OnednnEngine* OnednnEngine::teamOf(uint32_t threads) {
    const auto found = teams_.find(threads);
    if (found != teams_.end()) return found->second.get();
    auto made = std::make_unique<OnednnEngine>(checked_);
    std::string ignored;
    if (!made->build(threads, &ignored)) made.reset();
    return (teams_[threads] = std::move(made)).get();
}

// contextSwitches() is how many times the scheduler has taken the process's
// threads off their CPUs for others.
int64_t contextSwitches() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_nivcsw : 0;
}

bool OnednnEngine::run(const void* const* inputs, void* const* outputs, std::string* error) {
    std::lock_guard<std::mutex> guard(running_);
    uint32_t threads = team_.next();
    OnednnEngine* on = threads == threads_ ? this : teamOf(threads);
    if (!on) {
        // No network for that team: the try loses.
        team_.ran(threads, INT64_MAX, 0);
        threads = threads_;
        on = this;
    }
    const int64_t switches = contextSwitches();
    const auto start = std::chrono::steady_clock::now();
    if (!on->runSteps(inputs, outputs, error)) return false;
    team_.ran(threads,
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
              contextSwitches() - switches);
    return true;
}

bool OnednnEngine::runSteps(const void* const* inputs, void* const* outputs, std::string* error) {
    const OpenMpThreads omp(threads_);
    for (size_t i = 0; i < inputs_.size(); ++i)
        values_[static_cast<size_t>(inputs_[i])].bound.set_data_handle(const_cast<void*>(inputs[i]));
    for (size_t j = 0; j < outputs_.size(); ++j) {
        if (bound_outputs_[j]) values_[static_cast<size_t>(outputs_[j])].bound.set_data_handle(outputs[j]);
    }
    for (auto& [made, base] : views_) made.set_data_handle(base.get_data_handle());
    try {
        for (const auto& step : steps_) step(stream_);
        stream_.wait();
    } catch (const dnnl::error& e) {
        *error = std::string("oneDNN failed to run the network: ") + e.what();
        return false;
    }
    for (const auto& [tensor, output] : output_copies_) {
        memcpy(outputs[output], values_[static_cast<size_t>(tensor)].written.get_data_handle(),
               static_cast<size_t>(model_.bytes(tensor)));
    }
    return true;
}

// The automatic choice's rule: oneDNN where every operator is one of its
// primitives and the layers that hold the work (convolutions, transposed
// convolutions, fully connected layers) average this many multiply-adds per
// operator run or more, where its kernels outrun XNNPACK's by more than its
// cost per primitive on one thread and on four; XNNPACK otherwise, which
// can then be slower than oneDNN but never slower than itself
// (docs/benchmarks.md). The module's own steps run on the caller's thread
// alone, which XNNPACK's pool outruns. Timing both engines at load picked
// oneDNN for the demonstration's network, which then ran at half XNNPACK's
// speed, and cost small networks 50 to 300 times their load.
constexpr double kOnednnWork = 4e6;

// inTheModule() is whether the engine runs the operator of v in the
// module's code rather than as a primitive, as translate() sends it: TANH
// and EXP, which the module runs beside XNNPACK, are oneDNN's functions.
bool inTheModule(const OperatorView& v) {
    if (v.code() == kResizeBilinear) {
        const auto* options = v.op().builtin_options_as_ResizeBilinearOptions();
        return options->align_corners() || !options->half_pixel_centers();
    }
    Eltwise function;
    return movesOperator(v.code()) && v.code() != kConcatenation && !unaryEltwise(v, &function);
}

// multiplyAdds() is the work of the operator of v, 0 for one whose work is
// not counted.
double multiplyAdds(const OperatorView& v) {
    const auto count = [](const Dims& dims) { return static_cast<double>(elements(dims)); };
    switch (v.code()) {
    case kConv2d: {
        const Dims w = v.inputDims(1);
        return count(v.outputDims(0)) * static_cast<double>(w[1] * w[2] * w[3]);
    }
    case kDepthwiseConv2d: {
        const Dims w = v.inputDims(1);
        return count(v.outputDims(0)) * static_cast<double>(w[1] * w[2]);
    }
    case kFullyConnected: return count(v.outputDims(0)) * static_cast<double>(v.inputDims(1)[1]);
    case kTransposeConv:
    case kConvolution2DTransposeBias: {
        const Dims w = v.inputDims(1);
        const Dims x = v.model().dims(v.code() == kTransposeConv ? v.input(2) : v.input(0));
        return count(x) * static_cast<double>(w[0] * w[1] * w[2]);
    }
    default: return 0;
    }
}

}  // namespace

bool onednnChosen(const CheckedModel& checked, std::string* why) {
    const ModelReader model(*GetModel(checked.bytes.data()), 0, &checked.weights);
    const std::vector<size_t> run = operatorsRun(model);
    double work = 0;
    for (const size_t o : run) {
        std::string reason;
        const OperatorView v(model, model.op(o), &reason);
        if (inTheModule(v)) {
            *why = "passed over: operator " + std::to_string(o) + " (" + operatorName(v.code()) +
                   ") runs in the module's code";
            return false;
        }
        work += multiplyAdds(v);
    }
    const double per_operator = run.empty() ? 0 : work / static_cast<double>(run.size());
    char text[160];
    const bool chosen = per_operator >= kOnednnWork;
    snprintf(text, sizeof text, "%s: %.2f M multiply-adds per operator, %s %.0f M", chosen ? "chosen" : "passed over",
             per_operator / 1e6, chosen ? "at least" : "under", kOnednnWork / 1e6);
    *why = text;
    return chosen;
}

bool loadOnOnednn(const CheckedModel& model, uint32_t threads, std::unique_ptr<Engine>* engine, std::string* error) {
    auto made = std::make_unique<OnednnEngine>(model);
    if (!made->build(threads, error)) return false;
    *engine = std::move(made);
    return true;
}

}  // namespace lumora_tflite
