// The XNNPACK engine: a checked model translated into XNNPACK subgraphs and
// run on XNNPACK's runtime, the engine phones' CPUs run TensorFlow Lite
// networks on. The operators XNNPACK lacks (concatenation, split, slice,
// transpose, pack, nearest resize, tanh, exp) run in the module between
// XNNPACK's parts, so that a network of both runs here whole: each run of
// operators XNNPACK takes is one part, and the tensors that pass between
// parts lie in buffers of the engine's own.
//
// XNNPACK trusts the shapes it is given: the module's checks hold each
// operator's output shape to what the format makes of its inputs before
// XNNPACK sees it (operator_shapes.cpp), so that no kernel writes past a
// buffer. What is refused here is what XNNPACK does not run.
#include <pthreadpool.h>
#include <unistd.h>
#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "data_moves.h"
#include "engine.h"
#include "model_check.h"
#include "operator_shapes.h"

namespace lumora_tflite {

namespace {

using Dims = std::vector<size_t>;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool initialised(std::string* error) {
    static const xnn_status status = xnn_initialize(nullptr);
    if (status != xnn_status_success) {
        *error = "XNNPACK does not initialise on this processor";
        return false;
    }
    return true;
}

// IdlePools keeps the thread pools of released networks, by thread count,
// so that a load need not start threads that another network left idle.
// Their threads sleep while idle.
class IdlePools {
public:
    pthreadpool_t take(uint32_t threads) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto found = idle_.find(threads);
            if (found != idle_.end()) {
                pthreadpool_t pool = found->second;
                idle_.erase(found);
                return pool;
            }
        }
        return pthreadpool_create(threads);
    }

    void give(pthreadpool_t pool) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (idle_.size() < kKept) {
                idle_.emplace(static_cast<uint32_t>(pthreadpool_get_threads_count(pool)), pool);
                return;
            }
        }
        pthreadpool_destroy(pool);
    }

private:
    static constexpr size_t kKept = 8;
    std::mutex lock_;
    std::multimap<uint32_t, pthreadpool_t> idle_;
};

IdlePools& idlePools() {
    // Never destroyed: networks may be released while the process exits.
    static IdlePools* pools = new IdlePools;
    return *pools;
}

struct PoolDeleter {
    void operator()(pthreadpool* pool) const { idlePools().give(pool); }
};
struct RuntimeDeleter {
    void operator()(xnn_runtime* runtime) const { xnn_delete_runtime(runtime); }
};
struct SubgraphDeleter {
    void operator()(xnn_subgraph* subgraph) const { xnn_delete_subgraph(subgraph); }
};
struct FreeDeleter {
    void operator()(void* memory) const { free(memory); }
};
using Pool = std::unique_ptr<pthreadpool, PoolDeleter>;
using Runtime = std::unique_ptr<xnn_runtime, RuntimeDeleter>;
using Subgraph = std::unique_ptr<xnn_subgraph, SubgraphDeleter>;
using Memory = std::unique_ptr<uint8_t, FreeDeleter>;

// The alignment of the engine's own buffers: a cache line.
constexpr size_t kBufferAlignment = 64;
// The alignment XNNPACK reads a constant with, as the format aligns it.
constexpr uintptr_t kConstantAlignment = 16;

// alignedMemory() is bytes of memory, kBufferAlignment-aligned, with the
// extra bytes XNNPACK may read past a buffer's end; null where none is had.
Memory alignedMemory(size_t bytes) {
    const size_t rounded = (bytes + XNN_EXTRA_BYTES + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    return Memory(static_cast<uint8_t*>(aligned_alloc(kBufferAlignment, rounded)));
}

// Where a tensor's values lie during an inference.
struct Place {
    enum Kind { kNowhere, kInput, kOutput, kBuffer, kConstant } kind = kNowhere;
    size_t index = 0;                   // of the input, output or buffer
    const uint8_t* constant = nullptr;  // of a constant
};

// A part: one XNNPACK runtime, with the tensors it reads and writes from
// outside it, by external value id.
struct Part {
    Runtime runtime;
    std::vector<int32_t> externals;          // tensor of external value id i
    std::vector<xnn_external_value> set_up;  // the values of the last setup
};

// A data move, with its tensors and room for their pointers in a run.
struct Move {
    std::unique_ptr<DataMove> move;
    std::vector<int32_t> inputs, outputs;
    std::vector<const uint8_t*> from;
    std::vector<uint8_t*> to;
};

struct Step {
    std::unique_ptr<Part> part;
    std::unique_ptr<Move> move;
};

// The activation a fused option asks for, as output bounds.
bool boundsOf(ActivationFunctionType activation, float* low, float* high) {
    switch (activation) {
    case ActivationFunctionType_NONE: *low = -kInfinity, *high = kInfinity; return true;
    case ActivationFunctionType_RELU: *low = 0, *high = kInfinity; return true;
    case ActivationFunctionType_RELU_N1_TO_1: *low = -1, *high = 1; return true;
    case ActivationFunctionType_RELU6: *low = 0, *high = 6; return true;
    default: return false;
    }
}

// What a value is to the operator that defines it: most take their tensor's
// own quantization; a quantized filter may have one scale per output
// channel, and a quantized bias takes its scales from the input and filter.
struct Role {
    enum Kind { kPlain, kFilter, kBias } kind = kPlain;
    size_t channel_dimension = 0;     // of a filter
    int32_t input = -1, filter = -1;  // of a bias
};

// The network as XNNPACK parts and the module's moves, built once at load.
class XnnpackEngine final : public Engine {
public:
    bool build(const CheckedModel& checked, uint32_t threads, std::string* error);

    bool run(const void* const* inputs, void* const* outputs, std::string* error) override;

    std::string describe() const override {
        size_t parts = 0, moves = 0;
        for (const Step& step : steps_) (step.part ? parts : moves) += 1;
        std::string text = "XNNPACK, " + std::to_string(threads_) + (threads_ == 1 ? " thread" : " threads");
        if (moves > 0) {
            text += ", " + std::to_string(parts) + (parts == 1 ? " part" : " parts") + " and " + std::to_string(moves) +
                    (moves == 1 ? " data move" : " data moves") + " of the module";
        }
        return text;
    }

    // The constants the translation makes (zero biases, scales), which must
    // outlive the runtimes.
    const void* keep(std::vector<uint8_t> bytes) {
        kept_.push_back(std::move(bytes));
        kept_.back().resize(kept_.back().size() + XNN_EXTRA_BYTES);
        return kept_.back().data();
    }

    const Model* model_ = nullptr;
    const SubGraph* subgraph_ = nullptr;
    std::vector<Place> places_;  // by tensor

private:
    bool plan(std::string* error);
    bool buildPart(size_t first, size_t end, std::string* error);

    uint8_t* pointerOf(int32_t tensor, const void* const* inputs, void* const* outputs) const;

    Pool pool_;
    uint32_t threads_ = 1;
    std::vector<Step> steps_;
    std::vector<Memory> buffers_;
    std::vector<size_t> bytes_;                              // by tensor
    std::vector<std::pair<int32_t, size_t>> output_copies_;  // tensor, output
    std::vector<std::vector<uint8_t>> kept_;
    std::vector<const Operator*> ops_;
    std::vector<int> codes_;
    std::vector<Memory> staging_;      // by input, for inputs XNNPACK might read past a page's end
    std::vector<const void*> staged_;  // by input, where a run reads it
    std::mutex running_;
};

// Translator defines one part's operators in an XNNPACK subgraph.
class Translator {
public:
    // externals collects the tensors the part reads or writes from outside
    // it, by external value id; written is what the part's operators write.
    Translator(XnnpackEngine& engine, xnn_subgraph_t subgraph, std::vector<int32_t>* externals,
               const std::set<int32_t>& written, std::string* error)
        : engine_(engine), subgraph_(subgraph), externals_(*externals), written_(written), error_(error) {}

    const SubGraph& graph() const { return *engine_.subgraph_; }
    const Model& model() const { return *engine_.model_; }

    int32_t input(const Operator& op, size_t i) const {
        return op.inputs()->Get(static_cast<flatbuffers::uoffset_t>(i));
    }
    int32_t output(const Operator& op, size_t i) const {
        return op.outputs()->Get(static_cast<flatbuffers::uoffset_t>(i));
    }
    size_t inputs(const Operator& op) const { return op.inputs()->size(); }

    Dims dims(int32_t index) const {
        const auto* shape = tensor(index).shape();
        return shape ? Dims(shape->begin(), shape->end()) : Dims{};
    }
    const Tensor& tensor(int32_t index) const {
        return *graph().tensors()->Get(static_cast<flatbuffers::uoffset_t>(index));
    }

    bool refuse(const std::string& reason) {
        *error_ = reason;
        return false;
    }

    bool xnn(xnn_status status, const char* what) {
        if (status == xnn_status_success) return true;
        return refuse(std::string("XNNPACK does not take its ") + what);
    }

    // The output's shape must be what the operator makes of its inputs.
    bool outputIs(int32_t tensor, const Dims& expected) {
        if (dims(tensor) == expected) return true;
        return refuse("its output is not of the shape its inputs make");
    }

    // value() is the XNNPACK value of tensor, defined on first use.
    bool value(int32_t tensor, uint32_t* id, const Role& role = Role{}) {
        const auto found = values_.find(tensor);
        if (found != values_.end()) {
            *id = found->second;
            return true;
        }
        // A scalar is one element, which XNNPACK's kernels take as [1].
        const Dims declared = dims(tensor);
        const Dims shape = declared.empty() ? Dims{1} : declared;
        if (shape.size() > XNN_MAX_TENSOR_DIMS) return refuse("a tensor has more dimensions than XNNPACK takes");
        const void* data = nullptr;
        if (const auto* constant = constantOf(model(), graph(), tensor)) {
            data = constant->data();
            // XNNPACK reads constants as their own type; the format aligns
            // them, but a model from elsewhere may not have.
            if (reinterpret_cast<uintptr_t>(data) % kConstantAlignment != 0) {
                data = engine_.keep(std::vector<uint8_t>(constant->begin(), constant->end()));
            }
        }
        // A tensor that lies in memory the engine sees is an external value
        // of the part; any other lives inside it.
        uint32_t external = XNN_INVALID_VALUE_ID, flags = 0;
        const Place::Kind kind = engine_.places_[static_cast<size_t>(tensor)].kind;
        if (kind != Place::kNowhere && kind != Place::kConstant) {
            external = static_cast<uint32_t>(externals_.size());
            flags = written_.count(tensor) ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : XNN_VALUE_FLAG_EXTERNAL_INPUT;
        }
        if (!define(tensor, role, shape, data, external, flags, id)) return false;
        if (external != XNN_INVALID_VALUE_ID) externals_.push_back(tensor);
        values_.emplace(tensor, *id);
        return true;
    }

    // internal() is a new value of the type of like, of shape, that only this
    // part sees.
    bool internal(int32_t like, const Dims& shape, uint32_t* id) {
        return define(like, Role{}, shape, nullptr, XNN_INVALID_VALUE_ID, 0, id);
    }

    // constant() is a new float32 value of shape holding values.
    bool constant(const std::vector<float>& values, const Dims& shape, uint32_t* id) {
        std::vector<uint8_t> bytes(values.size() * sizeof(float));
        memcpy(bytes.data(), values.data(), bytes.size());
        const void* data = engine_.keep(std::move(bytes));
        return xnn(xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, shape.size(), shape.data(), data,
                                           XNN_INVALID_VALUE_ID, 0, id),
                   "constant");
    }

    // zeroBias() is a constant bias of zeros for an operator of channels
    // outputs whose model gives none, of the type its input calls for.
    bool zeroBias(int32_t input_tensor, int32_t filter, size_t channels, uint32_t* id) {
        const Dims shape{channels};
        const void* data = engine_.keep(std::vector<uint8_t>(channels * sizeof(int32_t), 0));
        if (tensor(input_tensor).type() == TensorType_FLOAT32) {
            return xnn(xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, 1, shape.data(), data,
                                               XNN_INVALID_VALUE_ID, 0, id),
                       "bias");
        }
        Role role;
        role.kind = Role::kBias;
        role.input = input_tensor;
        role.filter = filter;
        return defineBias(role, shape, data, id);
    }

    xnn_subgraph_t subgraph() { return subgraph_; }

private:
    // One scale and zero point, or none: what the tensor's quantization is.
    bool singleQuantization(int32_t index, float* scale, int32_t* zero_point) {
        const QuantizationParameters* q = tensor(index).quantization();
        if (!q || !q->scale() || q->scale()->size() != 1 || !q->zero_point() || q->zero_point()->size() != 1) {
            return refuse("a quantized tensor lacks its one scale and zero point");
        }
        *scale = q->scale()->Get(0);
        const int64_t zero = zeroPointOf(*q, 0);
        if (!(*scale > 0) || !std::isfinite(*scale) || zero < INT8_MIN || zero > UINT8_MAX) {
            return refuse("a quantized tensor's scale or zero point is out of range");
        }
        *zero_point = static_cast<int32_t>(zero);
        return true;
    }

    // The scales of a filter: one, or one per element of its channel
    // dimension.
    bool filterScales(int32_t index, size_t channel_dimension, std::vector<float>* scales) {
        const QuantizationParameters* q = tensor(index).quantization();
        const Dims shape = dims(index);
        if (!q || !q->scale() || q->scale()->size() == 0 || channel_dimension >= shape.size()) {
            return refuse("a quantized filter lacks its scales");
        }
        const size_t count = q->scale()->size();
        if (count != 1 &&
            (count != shape[channel_dimension] || static_cast<size_t>(q->quantized_dimension()) != channel_dimension)) {
            return refuse("a quantized filter's scales are not one per output channel");
        }
        for (const float scale : *q->scale()) {
            if (!(scale > 0) || !std::isfinite(scale)) return refuse("a quantized filter's scale is out of range");
            scales->push_back(scale);
        }
        if (q->zero_point() && count != 1) {
            for (size_t i = 0; i < q->zero_point()->size(); ++i) {
                if (zeroPointOf(*q, i) != 0) return refuse("a per-channel quantized filter's zero point is not 0");
            }
        }
        return true;
    }

    bool defineBias(const Role& role, const Dims& shape, const void* data, uint32_t* id) {
        float input_scale = 0;
        int32_t input_zero = 0;
        std::vector<float> scales;
        const QuantizationParameters* filter = tensor(role.filter).quantization();
        const size_t channel_dimension = filter && filter->scale() && filter->scale()->size() > 1
                                             ? static_cast<size_t>(filter->quantized_dimension())
                                             : 0;
        if (!singleQuantization(role.input, &input_scale, &input_zero) ||
            !filterScales(role.filter, channel_dimension, &scales)) {
            return false;
        }
        if (scales.size() == 1) {
            return xnn(xnn_define_quantized_tensor_value(subgraph_, xnn_datatype_qint32, 0, input_scale * scales[0],
                                                         shape.size(), shape.data(), data, XNN_INVALID_VALUE_ID, 0, id),
                       "bias");
        }
        if (shape.size() != 1 || scales.size() != shape[0]) return refuse("a bias is not one per output channel");
        std::vector<uint8_t> bytes(scales.size() * sizeof(float));
        for (float& scale : scales) scale *= input_scale;
        memcpy(bytes.data(), scales.data(), bytes.size());
        const auto* kept = static_cast<const float*>(engine_.keep(std::move(bytes)));
        return xnn(xnn_define_channelwise_quantized_tensor_value(subgraph_, xnn_datatype_qcint32, kept, 1, 0,
                                                                 shape.data(), data, XNN_INVALID_VALUE_ID, 0, id),
                   "bias");
    }

    bool define(int32_t index, const Role& role, const Dims& shape, const void* data, uint32_t external, uint32_t flags,
                uint32_t* id) {
        const TensorType type = tensor(index).type();
        if (type == TensorType_FLOAT32) {
            return xnn(xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, shape.size(), shape.data(), data, external,
                                               flags, id),
                       "float tensor");
        }
        if (role.kind == Role::kBias && type == TensorType_INT32) return defineBias(role, shape, data, id);
        if (type != TensorType_INT8 && type != TensorType_UINT8) return refuse("a tensor's type is not run on XNNPACK");
        const xnn_datatype datatype = type == TensorType_INT8 ? xnn_datatype_qint8 : xnn_datatype_quint8;
        if (role.kind == Role::kFilter && type == TensorType_INT8) {
            std::vector<float> scales;
            if (!filterScales(index, role.channel_dimension, &scales)) return false;
            if (scales.size() > 1) {
                std::vector<uint8_t> bytes(scales.size() * sizeof(float));
                memcpy(bytes.data(), scales.data(), bytes.size());
                const auto* kept = static_cast<const float*>(engine_.keep(std::move(bytes)));
                return xnn(xnn_define_channelwise_quantized_tensor_value(subgraph_, xnn_datatype_qcint8, kept,
                                                                         shape.size(), role.channel_dimension,
                                                                         shape.data(), data, external, flags, id),
                           "filter");
            }
        }
        float scale = 0;
        int32_t zero_point = 0;
        if (!singleQuantization(index, &scale, &zero_point)) return false;
        if ((type == TensorType_INT8 && zero_point > INT8_MAX) || (type == TensorType_UINT8 && zero_point < 0)) {
            return refuse("a quantized tensor's zero point is outside its type");
        }
        return xnn(xnn_define_quantized_tensor_value(subgraph_, datatype, zero_point, scale, shape.size(), shape.data(),
                                                     data, external, flags, id),
                   "quantized tensor");
    }

    XnnpackEngine& engine_;
    xnn_subgraph_t subgraph_;
    std::vector<int32_t>& externals_;
    const std::set<int32_t>& written_;
    std::string* error_;
    std::map<int32_t, uint32_t> values_;
};

uint32_t paddingFlags(Padding padding) { return padding == Padding_SAME ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0; }

// What a convolution's values are: input, filter, bias and output ids, and
// its output's bounds.
struct ConvolutionValues {
    uint32_t input, filter, bias, output;
    float low, high;
};

// convolutionValues() defines the values both kinds of convolution share, a
// missing bias as zeros, and their output's bounds.
bool convolutionValues(Translator& t, const Operator& op, size_t out_channels, ActivationFunctionType activation,
                       size_t filter_channel_dimension, ConvolutionValues* values) {
    const int32_t in = t.input(op, 0), filter = t.input(op, 1), out = t.output(op, 0);
    if (!boundsOf(activation, &values->low, &values->high)) return t.refuse("its activation is not run on XNNPACK");
    Role filter_role;
    filter_role.kind = Role::kFilter;
    filter_role.channel_dimension = filter_channel_dimension;
    Role bias_role;
    bias_role.kind = Role::kBias;
    bias_role.input = in;
    bias_role.filter = filter;
    if (!t.value(in, &values->input) || !t.value(filter, &values->filter, filter_role) ||
        !t.value(out, &values->output)) {
        return false;
    }
    return t.inputs(op) == 3 ? t.value(t.input(op, 2), &values->bias, bias_role)
                             : t.zeroBias(in, filter, out_channels, &values->bias);
}

bool conv2d(Translator& t, const Operator& op) {
    const Dims x = t.dims(t.input(op, 0)), w = t.dims(t.input(op, 1));
    const size_t group_in = w[3], out_channels = w[0], groups = x[3] / group_in;
    const ConvolutionWindow window = windowOf(*op.builtin_options_as_Conv2DOptions());
    ConvolutionValues v;
    if (!convolutionValues(t, op, out_channels, window.activation, 0, &v)) return false;
    return t.xnn(
        xnn_define_convolution_2d(t.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[2]),
                                  static_cast<uint32_t>(window.stride_h), static_cast<uint32_t>(window.stride_w),
                                  static_cast<uint32_t>(window.dilation_h), static_cast<uint32_t>(window.dilation_w),
                                  static_cast<uint32_t>(groups), group_in, out_channels / groups, v.low, v.high,
                                  v.input, v.filter, v.bias, v.output, paddingFlags(window.padding)),
        "convolution");
}

bool depthwiseConv2d(Translator& t, const Operator& op) {
    const Dims x = t.dims(t.input(op, 0)), w = t.dims(t.input(op, 1));
    const size_t channels = x[3], out_channels = w[3];
    const ConvolutionWindow window = windowOf(*op.builtin_options_as_DepthwiseConv2DOptions());
    ConvolutionValues v;
    if (!convolutionValues(t, op, out_channels, window.activation, 3, &v)) return false;
    return t.xnn(xnn_define_depthwise_convolution_2d(
                     t.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[2]),
                     static_cast<uint32_t>(window.stride_h), static_cast<uint32_t>(window.stride_w),
                     static_cast<uint32_t>(window.dilation_h), static_cast<uint32_t>(window.dilation_w),
                     static_cast<uint32_t>(out_channels / channels), channels, v.low, v.high, v.input, v.filter, v.bias,
                     v.output, paddingFlags(window.padding)),
                 "depthwise convolution");
}

bool transposeConv(Translator& t, const Operator& op) {
    const auto* options = op.builtin_options_as_TransposeConvOptions();
    // The format's order: the output's shape, the filter, the input.
    const int32_t filter = t.input(op, 1), in = t.input(op, 2), out = t.output(op, 0);
    const Dims x = t.dims(in), w = t.dims(filter), y = t.dims(out);
    const size_t strides[2] = {static_cast<size_t>(options->stride_h()), static_cast<size_t>(options->stride_w())};
    uint32_t before[2], after[2], adjustment[2];
    for (size_t axis = 0; axis < 2; ++axis) {
        const size_t i = x[1 + axis], k = w[1 + axis], o = y[1 + axis], s = strides[axis];
        // The padding of the convolution this one is the transpose of, from
        // its output, as the format has it.
        const int64_t forward = windowOutput(static_cast<int64_t>(o), static_cast<int64_t>(k), static_cast<int64_t>(s),
                                             1, options->padding());
        const int64_t total = std::max<int64_t>(
            (forward - 1) * static_cast<int64_t>(s) + static_cast<int64_t>(k) - static_cast<int64_t>(o), 0);
        const int64_t top = total / 2;
        const int64_t rest = (static_cast<int64_t>(i) - 1) * static_cast<int64_t>(s) + static_cast<int64_t>(k) - top -
                             static_cast<int64_t>(o);
        before[axis] = static_cast<uint32_t>(top);
        after[axis] = static_cast<uint32_t>(std::max<int64_t>(rest, 0));
        adjustment[axis] = static_cast<uint32_t>(std::max<int64_t>(-rest, 0));
    }
    Role filter_role;
    filter_role.kind = Role::kFilter;
    uint32_t input_id, filter_id, output_id;
    if (!t.value(in, &input_id) || !t.value(filter, &filter_id, filter_role) || !t.value(out, &output_id)) return false;
    return t.xnn(xnn_define_deconvolution_2d(t.subgraph(), before[0], after[1], after[0], before[1], adjustment[0],
                                             adjustment[1], static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[2]),
                                             static_cast<uint32_t>(strides[0]), static_cast<uint32_t>(strides[1]), 1, 1,
                                             1, w[3], w[0], -kInfinity, kInfinity, input_id, filter_id,
                                             XNN_INVALID_VALUE_ID, output_id, 0),
                 "transposed convolution");
}

bool fullyConnected(Translator& t, const Operator& op) {
    const auto* options = op.builtin_options_as_FullyConnectedOptions();
    const int32_t in = t.input(op, 0), filter = t.input(op, 1), out = t.output(op, 0);
    const Dims x = t.dims(in), w = t.dims(filter);
    float low, high;
    if (!boundsOf(options->fused_activation_function(), &low, &high))
        return t.refuse("its activation is not run on XNNPACK");
    // The output keeps the input's dimensions but the last, or is flattened
    // to two.
    Dims kept = x;
    kept.back() = w[0];
    const uint32_t flags = t.dims(out) != kept || x.back() != w[1] ? XNN_FLAG_TENSORFLOW_RESHAPE_2D : 0;
    Role bias_role;
    bias_role.kind = Role::kBias;
    bias_role.input = in;
    bias_role.filter = filter;
    uint32_t input_id, filter_id, bias_id = XNN_INVALID_VALUE_ID, output_id;
    Role filter_role;
    filter_role.kind = Role::kFilter;
    if (!t.value(in, &input_id) || !t.value(filter, &filter_id, filter_role) || !t.value(out, &output_id)) return false;
    if (!(t.inputs(op) == 3 ? t.value(t.input(op, 2), &bias_id, bias_role) : t.zeroBias(in, filter, w[0], &bias_id))) {
        return false;
    }
    return t.xnn(xnn_define_fully_connected(t.subgraph(), low, high, input_id, filter_id, bias_id, output_id, flags),
                 "fully connected layer");
}

template <bool kAverage>
bool pool2d(Translator& t, const Operator& op) {
    const auto* options = op.builtin_options_as_Pool2DOptions();
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    float low, high;
    if (!boundsOf(options->fused_activation_function(), &low, &high))
        return t.refuse("its activation is not run on XNNPACK");
    const auto fh = static_cast<size_t>(options->filter_height()), fw = static_cast<size_t>(options->filter_width());
    const auto sh = static_cast<size_t>(options->stride_h()), sw = static_cast<size_t>(options->stride_w());
    uint32_t input_id, output_id;
    if (!t.value(in, &input_id) || !t.value(out, &output_id)) return false;
    // A window of one pixel moves nothing: only its bounds remain.
    if (fh == 1 && fw == 1 && sh == 1 && sw == 1) {
        return t.xnn(xnn_define_clamp(t.subgraph(), low, high, input_id, output_id, 0), "pooling");
    }
    const uint32_t flags = paddingFlags(options->padding());
    if (kAverage) {
        return t.xnn(xnn_define_average_pooling_2d(t.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(fh),
                                                   static_cast<uint32_t>(fw), static_cast<uint32_t>(sh),
                                                   static_cast<uint32_t>(sw), low, high, input_id, output_id, flags),
                     "average pooling");
    }
    return t.xnn(xnn_define_max_pooling_2d(t.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(fh),
                                           static_cast<uint32_t>(fw), static_cast<uint32_t>(sh),
                                           static_cast<uint32_t>(sw), 1, 1, low, high, input_id, output_id, flags),
                 "max pooling");
}

ActivationFunctionType fusedOf(const Operator& op) {
    if (auto* o = op.builtin_options_as_AddOptions()) return o->fused_activation_function();
    if (auto* o = op.builtin_options_as_MulOptions()) return o->fused_activation_function();
    if (auto* o = op.builtin_options_as_SubOptions()) return o->fused_activation_function();
    if (auto* o = op.builtin_options_as_DivOptions()) return o->fused_activation_function();
    return ActivationFunctionType_NONE;
}

bool binary(Translator& t, const Operator& op, int code) {
    const int32_t a = t.input(op, 0), b = t.input(op, 1), out = t.output(op, 0);
    float low, high;
    if (!boundsOf(fusedOf(op), &low, &high)) return t.refuse("its activation is not run on XNNPACK");
    uint32_t a_id, b_id, out_id;
    if (!t.value(a, &a_id) || !t.value(b, &b_id) || !t.value(out, &out_id)) return false;
    xnn_subgraph_t s = t.subgraph();
    switch (code) {
    case kAdd: return t.xnn(xnn_define_add2(s, low, high, a_id, b_id, out_id, 0), "addition");
    case kMul: return t.xnn(xnn_define_multiply2(s, low, high, a_id, b_id, out_id, 0), "multiplication");
    case kSub: return t.xnn(xnn_define_subtract(s, low, high, a_id, b_id, out_id, 0), "subtraction");
    case kDiv: return t.xnn(xnn_define_divide(s, low, high, a_id, b_id, out_id, 0), "division");
    case kMaximum: return t.xnn(xnn_define_maximum2(s, a_id, b_id, out_id, 0), "maximum");
    case kMinimum: return t.xnn(xnn_define_minimum2(s, a_id, b_id, out_id, 0), "minimum");
    default: return t.xnn(xnn_define_squared_difference(s, a_id, b_id, out_id, 0), "squared difference");
    }
}

bool unary(Translator& t, const Operator& op, int code) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    xnn_subgraph_t s = t.subgraph();
    switch (code) {
    case kRelu: return t.xnn(xnn_define_clamp(s, 0, kInfinity, in_id, out_id, 0), "RELU");
    case kRelu6: return t.xnn(xnn_define_clamp(s, 0, 6, in_id, out_id, 0), "RELU6");
    case kReluN1To1: return t.xnn(xnn_define_clamp(s, -1, 1, in_id, out_id, 0), "RELU_N1_TO_1");
    case kLogistic: return t.xnn(xnn_define_sigmoid(s, in_id, out_id, 0), "logistic");
    case kHardSwish: return t.xnn(xnn_define_hardswish(s, in_id, out_id, 0), "hard swish");
    case kNeg: return t.xnn(xnn_define_negate(s, in_id, out_id, 0), "negation");
    case kAbs: return t.xnn(xnn_define_abs(s, in_id, out_id, 0), "absolute value");
    case kCeil: return t.xnn(xnn_define_ceiling(s, in_id, out_id, 0), "ceiling");
    case kFloor: return t.xnn(xnn_define_floor(s, in_id, out_id, 0), "floor");
    case kSqrt: return t.xnn(xnn_define_square_root(s, in_id, out_id, 0), "square root");
    case kSquare: return t.xnn(xnn_define_square(s, in_id, out_id, 0), "square");
    case kRound: return t.xnn(xnn_define_bankers_rounding(s, in_id, out_id, 0), "rounding");
    case kElu: return t.xnn(xnn_define_elu(s, 1.0f, in_id, out_id, 0), "ELU");
    case kLeakyRelu: {
        const float alpha = op.builtin_options_as_LeakyReluOptions()->alpha();
        if (!std::isfinite(alpha)) return t.refuse("its slope is not a number");
        return t.xnn(xnn_define_leaky_relu(s, alpha, in_id, out_id, 0), "leaky RELU");
    }
    default: return t.xnn(xnn_define_convert(s, in_id, out_id, 0), "conversion");
    }
}

bool softmax(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    const Dims shape = t.dims(in);
    const float beta = op.builtin_options_as_SoftmaxOptions()->beta();
    if (!std::isfinite(beta)) return t.refuse("its beta is not a number");
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    // XNNPACK's softmax has no beta: the logits are scaled first.
    if (beta != 1.0f) {
        if (t.tensor(in).type() != TensorType_FLOAT32) return t.refuse("a quantized softmax's beta is not 1");
        uint32_t beta_id, scaled_id;
        if (!t.constant({beta}, {1}, &beta_id) || !t.internal(in, shape, &scaled_id) ||
            !t.xnn(xnn_define_multiply2(t.subgraph(), -kInfinity, kInfinity, in_id, beta_id, scaled_id, 0), "beta")) {
            return false;
        }
        in_id = scaled_id;
    }
    return t.xnn(xnn_define_softmax(t.subgraph(), in_id, out_id, 0), "softmax");
}

// RESHAPE and SQUEEZE keep the bytes and take the output's shape.
bool reshape(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    const Dims to = t.dims(out);
    if (to.size() > XNN_MAX_TENSOR_DIMS) return t.refuse("its output has more dimensions than XNNPACK takes");
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_static_reshape(t.subgraph(), to.size(), to.data(), in_id, out_id, 0), "reshape");
}

bool pad(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    const Dims x = t.dims(in);
    const std::vector<int32_t> values = int32Values(t.model(), t.graph(), t.input(op, 1));
    Dims before(x.size()), after(x.size());
    for (size_t d = 0; d < x.size(); ++d) {
        before[d] = static_cast<size_t>(values[2 * d]);
        after[d] = static_cast<size_t>(values[2 * d + 1]);
    }
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_static_constant_pad(t.subgraph(), before.data(), after.data(), 0.0f, in_id, out_id, 0),
                 "padding");
}

// MEAN over height and width of a four-dimensional tensor.
bool mean(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    const Dims x = t.dims(in);
    std::vector<int32_t> values = int32Values(t.model(), t.graph(), t.input(op, 1));
    std::sort(values.begin(), values.end());
    if (x.size() != 4 || values != std::vector<int32_t>{1, 2})
        return t.refuse("only a mean over height and width is run on XNNPACK");
    const bool keep = op.builtin_options_as_ReducerOptions()->keep_dims();
    const Dims pooled{x[0], 1, 1, x[3]};
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    if (keep) {
        return t.xnn(xnn_define_global_average_pooling_2d(t.subgraph(), -kInfinity, kInfinity, in_id, out_id, 0),
                     "mean");
    }
    uint32_t pooled_id;
    const Dims flat{x[0], x[3]};
    return t.internal(in, pooled, &pooled_id) &&
           t.xnn(xnn_define_global_average_pooling_2d(t.subgraph(), -kInfinity, kInfinity, in_id, pooled_id, 0),
                 "mean") &&
           t.xnn(xnn_define_static_reshape(t.subgraph(), 2, flat.data(), pooled_id, out_id, 0), "mean");
}

bool resizeBilinear(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    const std::vector<int32_t> hw = int32Values(t.model(), t.graph(), t.input(op, 1));
    const auto* options = op.builtin_options_as_ResizeBilinearOptions();
    const uint32_t flags = options->align_corners()        ? XNN_FLAG_ALIGN_CORNERS
                           : options->half_pixel_centers() ? 0
                                                           : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_static_resize_bilinear_2d(t.subgraph(), static_cast<size_t>(hw[0]),
                                                      static_cast<size_t>(hw[1]), in_id, out_id, flags),
                 "bilinear resize");
}

bool depthToSpace(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), out = t.output(op, 0);
    const int32_t block = op.builtin_options_as_DepthToSpaceOptions()->block_size();
    if (block < 2) return t.refuse("its input or block is not what it takes");
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_depth_to_space(t.subgraph(), in_id, out_id, static_cast<uint32_t>(block), 0),
                 "depth to space");
}

bool prelu(Translator& t, const Operator& op) {
    const int32_t in = t.input(op, 0), alpha = t.input(op, 1), out = t.output(op, 0);
    const Dims x = t.dims(in), slope = t.dims(alpha);
    if (x.size() != 4 || !t.outputIs(out, x)) return false;
    // XNNPACK takes one slope per channel.
    size_t elements = 1;
    for (const size_t d : slope) elements *= d;
    if (slope.empty() || slope.back() != x[3] || elements != x[3]) return t.refuse("its slope is not one per channel");
    if (t.tensor(alpha).type() != TensorType_FLOAT32) return t.refuse("its slope is not float32");
    const auto* data = constantOf(t.model(), t.graph(), alpha);
    std::vector<float> values(x[3]);
    memcpy(values.data(), data->data(), values.size() * sizeof(float));
    uint32_t in_id, slope_id, out_id;
    return t.value(in, &in_id) && t.constant(values, {x[3]}, &slope_id) && t.value(out, &out_id) &&
           t.xnn(xnn_define_prelu(t.subgraph(), in_id, slope_id, out_id, 0), "PRELU");
}

// QUANTIZE from float32, DEQUANTIZE to float32.
bool convert(Translator& t, const Operator& op, int code) {
    const TensorType from = t.tensor(t.input(op, 0)).type(), to = t.tensor(t.output(op, 0)).type();
    const bool quantize = code == kQuantize;
    const TensorType floating = quantize ? from : to, quantized = quantize ? to : from;
    if (floating != TensorType_FLOAT32 || (quantized != TensorType_INT8 && quantized != TensorType_UINT8)) {
        return t.refuse("only conversions between float32 and 8 bits are run on XNNPACK");
    }
    return unary(t, op, code);
}

// The operators XNNPACK runs, each with its translation.
struct Translation {
    int code;
    bool (*translate)(Translator&, const Operator&, int code);
};

template <bool (*F)(Translator&, const Operator&)>
bool plain(Translator& t, const Operator& op, int) {
    return F(t, op);
}

const Translation kTranslations[] = {
    {kAdd, binary},
    {kAveragePool2d, plain<pool2d<true>>},
    {kConv2d, plain<conv2d>},
    {kDepthwiseConv2d, plain<depthwiseConv2d>},
    {kDepthToSpace, plain<depthToSpace>},
    {kDequantize, convert},
    {kFloor, unary},
    {kFullyConnected, plain<fullyConnected>},
    {kLogistic, unary},
    {kMaxPool2d, plain<pool2d<false>>},
    {kMul, binary},
    {kRelu, unary},
    {kReluN1To1, unary},
    {kRelu6, unary},
    {kReshape, plain<reshape>},
    {kResizeBilinear, plain<resizeBilinear>},
    {kSoftmax, plain<softmax>},
    {kPad, plain<pad>},
    {kMean, plain<mean>},
    {kSub, binary},
    {kDiv, binary},
    {kSqueeze, plain<reshape>},
    {kPrelu, plain<prelu>},
    {kMaximum, binary},
    {kMinimum, binary},
    {kNeg, unary},
    {kTransposeConv, plain<transposeConv>},
    {kSqrt, unary},
    {kSquare, unary},
    {kLeakyRelu, unary},
    {kSquaredDifference, binary},
    {kAbs, unary},
    {kCeil, unary},
    {kElu, unary},
    {kQuantize, convert},
    {kRound, unary},
    {kHardSwish, unary},
};

const Translation* translationOf(int code) {
    for (const Translation& translation : kTranslations) {
        if (translation.code == code) return &translation;
    }
    return nullptr;
}

// The pointer XNNPACK is given for an input may have it read a few bytes
// past the input's end: where those would lie on another page, which may
// not be mapped, the input is staged in memory of the engine's own.
bool pastPage(const void* data, size_t bytes) {
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t last = reinterpret_cast<uintptr_t>(data) + bytes - 1;
    return bytes == 0 || last / page != (last + XNN_EXTRA_BYTES) / page;
}

bool XnnpackEngine::build(const CheckedModel& checked, uint32_t threads, std::string* error) {
    if (!initialised(error)) return false;
    model_ = GetModel(checked.bytes.data());
    subgraph_ = model_->subgraphs()->Get(0);
    // Only the operators the outputs need run: XNNPACK has nowhere to put a
    // value that nothing reads.
    const auto* operators = subgraph_->operators();
    std::vector<bool> needed(subgraph_->tensors() ? subgraph_->tensors()->size() : 0, false);
    for (const int32_t t : *subgraph_->outputs()) needed[static_cast<size_t>(t)] = true;
    std::vector<bool> runs(operators->size(), false);
    for (size_t o = operators->size(); o-- > 0;) {
        const Operator* op = operators->Get(static_cast<flatbuffers::uoffset_t>(o));
        for (const int32_t t : *op->outputs()) runs[o] = runs[o] || needed[static_cast<size_t>(t)];
        if (!runs[o]) continue;
        for (const int32_t t : *op->inputs()) needed[static_cast<size_t>(t)] = true;
    }
    for (size_t o = 0; o < operators->size(); ++o) {
        if (!runs[o]) continue;
        const Operator* op = operators->Get(static_cast<flatbuffers::uoffset_t>(o));
        ops_.push_back(op);
        codes_.push_back(operatorCode(*model_, *op));
        if (!translationOf(codes_.back()) && !movesOperator(codes_.back())) {
            *error = std::string("XNNPACK does not run ") + operatorName(codes_.back());
            return false;
        }
    }
    threads_ = threads;
    if (threads > 1) {
        pool_.reset(idlePools().take(threads));
        if (!pool_) {
            *error = "no threads for XNNPACK";
            return false;
        }
    }
    return plan(error);
}

bool XnnpackEngine::plan(std::string* error) {
    const size_t tensors = subgraph_->tensors() ? subgraph_->tensors()->size() : 0;
    places_.assign(tensors, Place{});
    bytes_.assign(tensors, 0);
    for (size_t t = 0; t < tensors; ++t) {
        const Tensor* tensor = subgraph_->tensors()->Get(static_cast<flatbuffers::uoffset_t>(t));
        size_t bytes = elementSize(tensor->type());
        for (const int32_t d : shapeOf(*subgraph_, static_cast<int32_t>(t))) bytes *= static_cast<size_t>(d);
        bytes_[t] = bytes;
        if (const auto* constant = constantOf(*model_, *subgraph_, static_cast<int32_t>(t))) {
            places_[t].kind = Place::kConstant;
            places_[t].constant = constant->data();
        }
    }
    // Where the network's own inputs and outputs lie.
    if (subgraph_->inputs()) {
        for (size_t i = 0; i < subgraph_->inputs()->size(); ++i) {
            const int32_t t = subgraph_->inputs()->Get(static_cast<flatbuffers::uoffset_t>(i));
            if (places_[t].kind != Place::kNowhere) {
                *error = "an input is given twice or is a constant";
                return false;
            }
            places_[t] = {Place::kInput, i, nullptr};
        }
        staging_.resize(subgraph_->inputs()->size());
        staged_.resize(staging_.size());
    }

    // Steps: each run of operators XNNPACK takes is one part; each data move
    // a step of its own. The checks hold each operator to read what is there
    // before it and to write tensors that have no values yet.
    std::vector<int> producer(tensors, -1);
    std::vector<std::pair<size_t, size_t>> parts;  // first and end operator
    std::vector<int> step_of(ops_.size());
    int steps = 0;
    for (size_t o = 0; o < ops_.size(); ++o) {
        const bool moved = movesOperator(codes_[o]);
        if (moved || o == 0 || movesOperator(codes_[o - 1])) ++steps;
        step_of[o] = steps - 1;
        for (const int32_t t : *ops_[o]->outputs()) producer[t] = static_cast<int>(o);
    }
    // A tensor lies in memory the engine sees when it passes between steps
    // or is one of the network's.
    std::vector<bool> crossing(tensors, false);
    for (size_t o = 0; o < ops_.size(); ++o) {
        for (const int32_t t : *ops_[o]->inputs()) {
            if (producer[t] >= 0 && (step_of[producer[t]] != step_of[o] || movesOperator(codes_[o])))
                crossing[t] = true;
        }
        if (movesOperator(codes_[o])) {
            for (const int32_t t : *ops_[o]->outputs()) crossing[t] = true;
        }
    }
    if (subgraph_->outputs()) {
        for (size_t j = 0; j < subgraph_->outputs()->size(); ++j) {
            const int32_t t = subgraph_->outputs()->Get(static_cast<flatbuffers::uoffset_t>(j));
            if (places_[t].kind == Place::kNowhere && producer[t] < 0) {
                *error = "output " + std::to_string(j) + " is written by no operator";
                return false;
            }
            // The first output of a tensor written by an operator is where
            // it is written; any other takes a copy at the end.
            if (producer[t] >= 0 && places_[t].kind == Place::kNowhere) {
                places_[t] = {Place::kOutput, j, nullptr};
                crossing[t] = true;
            } else {
                output_copies_.emplace_back(t, j);
            }
        }
    }
    for (size_t t = 0; t < tensors; ++t) {
        if (!crossing[t] || places_[t].kind != Place::kNowhere) continue;
        Memory memory = alignedMemory(bytes_[t]);
        if (!memory) {
            *error = "no memory for the network's tensors";
            return false;
        }
        places_[t] = {Place::kBuffer, buffers_.size(), nullptr};
        buffers_.push_back(std::move(memory));
    }

    for (size_t o = 0; o < ops_.size();) {
        if (movesOperator(codes_[o])) {
            auto move = std::make_unique<Move>();
            move->move = planDataMove(*model_, *subgraph_, *ops_[o], codes_[o], error);
            if (!move->move) {
                *error = "operator " + std::to_string(o) + " (" + operatorName(codes_[o]) + "): " + *error;
                return false;
            }
            move->inputs.assign(ops_[o]->inputs()->begin(), ops_[o]->inputs()->end());
            move->outputs.assign(ops_[o]->outputs()->begin(), ops_[o]->outputs()->end());
            move->from.resize(move->inputs.size());
            move->to.resize(move->outputs.size());
            steps_.push_back(Step{nullptr, std::move(move)});
            ++o;
            continue;
        }
        size_t end = o;
        while (end < ops_.size() && !movesOperator(codes_[end])) ++end;
        if (!buildPart(o, end, error)) return false;
        o = end;
    }
    return true;
}

bool XnnpackEngine::buildPart(size_t first, size_t end, std::string* error) {
    std::set<int32_t> written;
    for (size_t o = first; o < end; ++o) written.insert(ops_[o]->outputs()->begin(), ops_[o]->outputs()->end());
    auto part = std::make_unique<Part>();
    // Every tensor may be an external value; ids left unused cost nothing.
    xnn_subgraph_t created = nullptr;
    if (xnn_create_subgraph(static_cast<uint32_t>(places_.size()), 0, &created) != xnn_status_success) {
        *error = "XNNPACK cannot make a subgraph";
        return false;
    }
    const Subgraph subgraph(created);
    Translator translator(*this, created, &part->externals, written, error);
    for (size_t o = first; o < end; ++o) {
        const Translation* translation = translationOf(codes_[o]);
        if (!translation->translate(translator, *ops_[o], codes_[o])) {
            *error = "operator " + std::to_string(o) + " (" + operatorName(codes_[o]) + "): " + *error;
            return false;
        }
    }
    // A tensor the part writes for later steps must be its value too, even
    // where its operator's translation left it out.
    for (const int32_t t : written) {
        const Place::Kind kind = places_[static_cast<size_t>(t)].kind;
        uint32_t id;
        if (kind != Place::kNowhere && !translator.value(t, &id)) return false;
    }
    xnn_runtime_t runtime = nullptr;
    if (xnn_create_runtime_v2(created, pool_.get(), 0, &runtime) != xnn_status_success) {
        *error = "XNNPACK cannot make a runtime of the network's operators " + std::to_string(first) + " to " +
                 std::to_string(end - 1);
        return false;
    }
    part->runtime.reset(runtime);
    for (size_t i = 0; i < part->externals.size(); ++i) {
        part->set_up.push_back(xnn_external_value{static_cast<uint32_t>(i), nullptr});
    }
    steps_.push_back(Step{std::move(part), nullptr});
    return true;
}

uint8_t* XnnpackEngine::pointerOf(int32_t tensor, const void* const* inputs, void* const* outputs) const {
    const Place& place = places_[tensor];
    switch (place.kind) {
    case Place::kInput: return static_cast<uint8_t*>(const_cast<void*>(inputs[place.index]));
    case Place::kOutput: return static_cast<uint8_t*>(outputs[place.index]);
    case Place::kBuffer: return buffers_[place.index].get();
    case Place::kConstant: return const_cast<uint8_t*>(place.constant);
    default: return nullptr;
    }
}

bool XnnpackEngine::run(const void* const* inputs, void* const* outputs, std::string* error) {
    std::lock_guard<std::mutex> guard(running_);
    // Inputs XNNPACK might read past the end of a page are staged.
    const void* const* staged = staged_.data();
    std::copy(inputs, inputs + staged_.size(), staged_.begin());
    for (size_t i = 0; i < staging_.size(); ++i) {
        const int32_t t = subgraph_->inputs()->Get(static_cast<flatbuffers::uoffset_t>(i));
        if (!pastPage(inputs[i], bytes_[t])) continue;
        if (!staging_[i]) staging_[i] = alignedMemory(bytes_[t]);
        if (!staging_[i]) {
            *error = "no memory to stage an input in";
            return false;
        }
        memcpy(staging_[i].get(), inputs[i], bytes_[t]);
        staged_[i] = staging_[i].get();
    }
    for (Step& step : steps_) {
        if (Move* move = step.move.get()) {
            for (size_t i = 0; i < move->inputs.size(); ++i)
                move->from[i] = pointerOf(move->inputs[i], staged, outputs);
            for (size_t i = 0; i < move->outputs.size(); ++i)
                move->to[i] = pointerOf(move->outputs[i], staged, outputs);
            move->move->run(move->from, move->to, pool_.get());
            continue;
        }
        Part& part = *step.part;
        bool changed = false;
        for (size_t i = 0; i < part.externals.size(); ++i) {
            void* pointer = pointerOf(part.externals[i], staged, outputs);
            changed = changed || pointer != part.set_up[i].data;
            part.set_up[i].data = pointer;
        }
        if (changed &&
            xnn_setup_runtime(part.runtime.get(), part.set_up.size(), part.set_up.data()) != xnn_status_success) {
            for (xnn_external_value& value : part.set_up) value.data = nullptr;
            *error = "XNNPACK cannot set the network up on these buffers";
            return false;
        }
        if (xnn_invoke_runtime(part.runtime.get()) != xnn_status_success) {
            *error = "XNNPACK failed to run the network";
            return false;
        }
    }
    for (const auto& [tensor, output] : output_copies_) {
        memcpy(outputs[output], pointerOf(tensor, staged, outputs), bytes_[tensor]);
    }
    return true;
}

}  // namespace

std::unique_ptr<Engine> loadOnXnnpack(const CheckedModel& model, uint32_t threads, std::string* error) {
    auto engine = std::make_unique<XnnpackEngine>();
    if (!engine->build(model, threads, error)) return nullptr;
    return engine;
}

}  // namespace lumora_tflite
