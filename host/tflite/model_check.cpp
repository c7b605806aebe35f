// The checks a model passes before any engine reads it. The engines trust
// what they read, Arm NN's parser most of all, so every index, count,
// options table and constant they dereference is held here first.
#include "model_check.h"

#include <algorithm>
#include <cstdio>

namespace lumora_tflite {

namespace {

// What an operator needs before an engine may look at it: its options
// table (0 for none read), its operand counts, the inputs that must be
// constants (bit i for input i) and, of those, the ones read as int32
// values. Arm NN is built with its assertions, which abort where shapes
// disagree: those of an operator are checked too. armnn says whether Arm
// NN's parser takes it; the others run on XNNPACK or in the module alone.
enum Checks : unsigned { kNone = 0, kWindow = 1, kBroadcast = 2, kPadList = 4, kScalarAxis = 8 };
struct Rule {
    int code;
    const char* name;
    int options;
    int min_inputs, max_inputs;
    int min_outputs, max_outputs;
    unsigned constant;
    unsigned int32_values;
    unsigned checks;
    bool armnn;
};

constexpr int kMany = 1 << 20;

// BATCH_TO_SPACE_ND and SPACE_TO_BATCH_ND are left out: a block shape that
// does not divide the batch trips one of Arm NN's assertions, which no check
// here yet rules out.
constexpr Rule kRules[] = {
    {kAdd, "ADD", BuiltinOptions_AddOptions, 2, 2, 1, 1, 0, 0, kBroadcast, true},
    {kAveragePool2d, "AVERAGE_POOL_2D", BuiltinOptions_Pool2DOptions, 1, 1, 1, 1, 0, 0, kWindow, true},
    {kConcatenation, "CONCATENATION", BuiltinOptions_ConcatenationOptions, 1, kMany, 1, 1, 0, 0, kNone, true},
    {kConv2d, "CONV_2D", BuiltinOptions_Conv2DOptions, 2, 3, 1, 1, 0b110, 0, kWindow, true},
    {kDepthwiseConv2d, "DEPTHWISE_CONV_2D", BuiltinOptions_DepthwiseConv2DOptions, 2, 3, 1, 1, 0b110, 0, kWindow,
     true},
    {kDepthToSpace, "DEPTH_TO_SPACE", BuiltinOptions_DepthToSpaceOptions, 1, 1, 1, 1, 0, 0, kNone, false},
    {kDequantize, "DEQUANTIZE", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kFloor, "FLOOR", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kFullyConnected, "FULLY_CONNECTED", BuiltinOptions_FullyConnectedOptions, 2, 3, 1, 1, 0b110, 0, kNone, true},
    {kL2Normalization, "L2_NORMALIZATION", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kLogistic, "LOGISTIC", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kMaxPool2d, "MAX_POOL_2D", BuiltinOptions_Pool2DOptions, 1, 1, 1, 1, 0, 0, kWindow, true},
    {kMul, "MUL", BuiltinOptions_MulOptions, 2, 2, 1, 1, 0, 0, kBroadcast, true},
    {kRelu, "RELU", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kReluN1To1, "RELU_N1_TO_1", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kRelu6, "RELU6", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kReshape, "RESHAPE", 0, 1, 2, 1, 1, 0, 0b10, kNone, true},
    {kResizeBilinear, "RESIZE_BILINEAR", BuiltinOptions_ResizeBilinearOptions, 2, 2, 1, 1, 0b10, 0b10, kNone, true},
    {kSoftmax, "SOFTMAX", BuiltinOptions_SoftmaxOptions, 1, 1, 1, 1, 0, 0, kNone, true},
    {kTanh, "TANH", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kPad, "PAD", 0, 2, 2, 1, 1, 0b10, 0b10, kPadList, true},
    {kTranspose, "TRANSPOSE", 0, 2, 2, 1, 1, 0b10, 0b10, kNone, true},
    {kMean, "MEAN", BuiltinOptions_ReducerOptions, 2, 2, 1, 1, 0b10, 0b10, kNone, true},
    {kSub, "SUB", BuiltinOptions_SubOptions, 2, 2, 1, 1, 0, 0, kBroadcast, true},
    {kDiv, "DIV", BuiltinOptions_DivOptions, 2, 2, 1, 1, 0, 0, kBroadcast, true},
    {kSqueeze, "SQUEEZE", BuiltinOptions_SqueezeOptions, 1, 1, 1, 1, 0, 0, kNone, true},
    {kStridedSlice, "STRIDED_SLICE", BuiltinOptions_StridedSliceOptions, 4, 4, 1, 1, 0b1110, 0b1110, kNone, true},
    {kExp, "EXP", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kSplit, "SPLIT", BuiltinOptions_SplitOptions, 2, 2, 1, kMany, 0b1, 0b1, kScalarAxis, true},
    {kPrelu, "PRELU", 0, 2, 2, 1, 1, 0b10, 0, kNone, false},
    {kMaximum, "MAXIMUM", 0, 2, 2, 1, 1, 0, 0, kBroadcast, true},
    {kMinimum, "MINIMUM", 0, 2, 2, 1, 1, 0, 0, kBroadcast, true},
    {kNeg, "NEG", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kSlice, "SLICE", 0, 3, 3, 1, 1, 0b110, 0b110, kNone, true},
    {kTransposeConv, "TRANSPOSE_CONV", BuiltinOptions_TransposeConvOptions, 3, 3, 1, 1, 0b11, 0b1, kWindow, true},
    {kSqrt, "SQRT", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kPack, "PACK", BuiltinOptions_PackOptions, 1, kMany, 1, 1, 0, 0, kNone, true},
    {kUnpack, "UNPACK", BuiltinOptions_UnpackOptions, 1, 1, 1, kMany, 0, 0, kNone, true},
    {kSquare, "SQUARE", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kResizeNearestNeighbor, "RESIZE_NEAREST_NEIGHBOR", BuiltinOptions_ResizeNearestNeighborOptions, 2, 2, 1, 1,
     0b10, 0b10, kNone, true},
    {kLeakyRelu, "LEAKY_RELU", BuiltinOptions_LeakyReluOptions, 1, 1, 1, 1, 0, 0, kNone, true},
    {kSquaredDifference, "SQUARED_DIFFERENCE", 0, 2, 2, 1, 1, 0, 0, kBroadcast, false},
    {kAbs, "ABS", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kSplitV, "SPLIT_V", BuiltinOptions_SplitVOptions, 3, 3, 1, kMany, 0b110, 0b110, kScalarAxis, true},
    {kCeil, "CEIL", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kElu, "ELU", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kQuantize, "QUANTIZE", 0, 1, 1, 1, 1, 0, 0, kNone, true},
    {kRound, "ROUND", 0, 1, 1, 1, 1, 0, 0, kNone, false},
    {kHardSwish, "HARD_SWISH", 0, 1, 1, 1, 1, 0, 0, kNone, true},
};

const Rule* ruleFor(int code) {
    for (const Rule& rule : kRules) {
        if (rule.code == code) return &rule;
    }
    return nullptr;
}

std::string format(const char* pattern, long a, long b = 0, long c = 0) {
    char text[256];
    snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The window of a pooling or convolution: strides, filter and dilation of
// zero divide by zero in the engines' shape arithmetic.
std::string checkWindow(const Operator& op, size_t index) {
    bool sound = true;
    if (auto* conv = op.builtin_options_as_Conv2DOptions()) {
        sound = conv->stride_w() > 0 && conv->stride_h() > 0 && conv->dilation_w_factor() > 0 &&
                conv->dilation_h_factor() > 0;
    } else if (auto* depthwise = op.builtin_options_as_DepthwiseConv2DOptions()) {
        sound = depthwise->stride_w() > 0 && depthwise->stride_h() > 0 && depthwise->dilation_w_factor() > 0 &&
                depthwise->dilation_h_factor() > 0 && depthwise->depth_multiplier() >= 0;
    } else if (auto* pool = op.builtin_options_as_Pool2DOptions()) {
        sound = pool->stride_w() > 0 && pool->stride_h() > 0 && pool->filter_width() > 0 && pool->filter_height() > 0;
    } else if (auto* transposed = op.builtin_options_as_TransposeConvOptions()) {
        sound = transposed->stride_w() > 0 && transposed->stride_h() > 0;
    }
    return sound ? "" : format("operator %ld has a stride, filter or dilation below 1", static_cast<long>(index));
}

// checkShapes() holds an operator's operand shapes to what Arm NN asserts.
std::string checkShapes(const SubGraph& subgraph, const Operator& op, const Rule& rule, size_t index) {
    const auto input = [&](flatbuffers::uoffset_t i) { return shapeOf(subgraph, op.inputs()->Get(i)); };
    bool sound = true;
    if (rule.checks & kBroadcast) {
        // Right-aligned, each pair of dimensions equal or one of them 1.
        const std::vector<int32_t> a = input(0), b = input(1);
        for (size_t d = 1; d <= std::min(a.size(), b.size()); ++d) {
            const int32_t x = a[a.size() - d], y = b[b.size() - d];
            sound = sound && (x == y || x == 1 || y == 1);
        }
    }
    if (rule.checks & kPadList) {
        const std::vector<int32_t> paddings = input(1);
        sound = paddings.size() == 2 && paddings[1] == 2 && static_cast<size_t>(paddings[0]) == input(0).size();
    }
    if (rule.checks & kScalarAxis) {
        std::vector<int32_t> axis = input(rule.code == kSplitV ? 2 : 0);
        size_t count = 1;
        for (const int32_t dimension : axis) count *= static_cast<size_t>(dimension);
        sound = count == 1;
    }
    return sound ? "" : std::string("operator ") + std::to_string(index) + " (" + rule.name + ") has operands of shapes that disagree";
}

}  // namespace

int operatorCode(const Model& model, const Operator& op) {
    return model.operator_codes()->Get(op.opcode_index())->deprecated_builtin_code();
}

const char* operatorName(int code) {
    const Rule* rule = ruleFor(code);
    return rule ? rule->name : "";
}

bool armnnParses(int code) {
    const Rule* rule = ruleFor(code);
    return rule && rule->armnn;
}

size_t elementSize(TensorType type) {
    switch (type) {
    case TensorType_FLOAT32:
    case TensorType_INT32: return 4;
    case TensorType_FLOAT16:
    case TensorType_INT16: return 2;
    case TensorType_UINT8:
    case TensorType_INT8:
    case TensorType_BOOL: return 1;
    case TensorType_INT64: return 8;
    default: return 0;
    }
}

std::vector<int32_t> shapeOf(const SubGraph& subgraph, int32_t tensor) {
    const auto* shape = subgraph.tensors()->Get(static_cast<flatbuffers::uoffset_t>(tensor))->shape();
    return shape ? std::vector<int32_t>(shape->begin(), shape->end()) : std::vector<int32_t>{};
}

const flatbuffers::Vector<uint8_t>* constantOf(const Model& model, const SubGraph& subgraph, int32_t tensor) {
    const Tensor* described = subgraph.tensors()->Get(static_cast<flatbuffers::uoffset_t>(tensor));
    const Buffer* buffer = model.buffers()->Get(described->buffer());
    return buffer && buffer->data() && buffer->data()->size() > 0 ? buffer->data() : nullptr;
}

std::string checkModel(const uint8_t* bytes, size_t size) {
    if (size < 8 || !ModelBufferHasIdentifier(bytes)) return "not a TensorFlow Lite model (no TFL3 identifier)";
    flatbuffers::Verifier verifier(bytes, size);
    if (!VerifyModelBuffer(verifier)) return "the model's flatbuffer does not verify";
    const Model* model = GetModel(bytes);
    const size_t buffers = model->buffers() ? model->buffers()->size() : 0;
    const size_t codes = model->operator_codes() ? model->operator_codes()->size() : 0;
    if (!model->subgraphs() || model->subgraphs()->size() == 0) return "the model has no subgraph";
    for (const SubGraph* subgraph : *model->subgraphs()) {
        const size_t tensors = subgraph->tensors() ? subgraph->tensors()->size() : 0;
        std::vector<bool> constant(tensors, false), int32(tensors, false);
        for (size_t t = 0; t < tensors; ++t) {
            const Tensor* tensor = subgraph->tensors()->Get(static_cast<flatbuffers::uoffset_t>(t));
            if (tensor->buffer() >= buffers) return format("tensor %ld names buffer %ld of %ld", t, tensor->buffer(), buffers);
            uint64_t count = 1;
            if (tensor->shape()) {
                for (const int32_t dimension : *tensor->shape()) {
                    if (dimension < 0) return format("tensor %ld has a negative dimension", t);
                    count *= static_cast<uint64_t>(dimension);
                    if (count > (uint64_t{1} << 32)) return format("tensor %ld is too large", t);
                }
            }
            const Buffer* buffer = model->buffers()->Get(tensor->buffer());
            const size_t data = buffer && buffer->data() ? buffer->data()->size() : 0;
            int32[t] = tensor->type() == TensorType_INT32;
            if (data == 0) continue;
            const size_t element = elementSize(tensor->type());
            if (element == 0) return format("tensor %ld has a type not run here", t);
            if (data != count * element) {
                return format("tensor %ld's constant holds %ld bytes, its shape %ld", t, data, count * element);
            }
            constant[t] = true;
        }
        const auto inRange = [&](const flatbuffers::Vector<int32_t>* indices) {
            if (!indices) return true;
            for (const int32_t index : *indices) {
                if (index < 0 || static_cast<size_t>(index) >= tensors) return false;
            }
            return true;
        };
        if (!inRange(subgraph->inputs()) || !inRange(subgraph->outputs())) {
            return "the subgraph's inputs or outputs name a tensor it lacks";
        }
        if (!subgraph->operators()) continue;
        for (size_t o = 0; o < subgraph->operators()->size(); ++o) {
            const Operator* op = subgraph->operators()->Get(static_cast<flatbuffers::uoffset_t>(o));
            if (op->opcode_index() >= codes) {
                return format("operator %ld names operator code %ld of %ld", o, op->opcode_index(), codes);
            }
            const int code = operatorCode(*model, *op);
            const Rule* rule = ruleFor(code);
            if (!rule) return format("operator %ld has code %ld, which is not run here", o, code);
            if (!inRange(op->inputs()) || !inRange(op->outputs())) {
                return std::string("operator ") + std::to_string(o) + " (" + rule->name +
                       ") names a tensor the subgraph lacks";
            }
            const int inputs = op->inputs() ? static_cast<int>(op->inputs()->size()) : 0;
            const int outputs = op->outputs() ? static_cast<int>(op->outputs()->size()) : 0;
            if (inputs < rule->min_inputs || inputs > rule->max_inputs || outputs < rule->min_outputs ||
                outputs > rule->max_outputs) {
                return std::string("operator ") + std::to_string(o) + " (" + rule->name + ") has " +
                       std::to_string(inputs) + " inputs and " + std::to_string(outputs) + " outputs";
            }
            if (rule->options != 0 && (op->builtin_options_type() != rule->options || !op->builtin_options())) {
                return std::string("operator ") + std::to_string(o) + " (" + rule->name + ") lacks its options";
            }
            for (int i = 0; i < inputs; ++i) {
                const auto tensor = static_cast<size_t>(op->inputs()->Get(static_cast<flatbuffers::uoffset_t>(i)));
                if ((rule->constant >> i & 1) && !constant[tensor]) {
                    return std::string("operator ") + std::to_string(o) + " (" + rule->name + ")'s input " +
                           std::to_string(i) + " is not a constant";
                }
                if ((rule->int32_values >> i & 1) && !int32[tensor]) {
                    return std::string("operator ") + std::to_string(o) + " (" + rule->name + ")'s input " +
                           std::to_string(i) + " is not int32";
                }
            }
            const std::string shapes = checkShapes(*subgraph, *op, *rule, o);
            if (!shapes.empty()) return shapes;
            if (rule->checks & kWindow) {
                const std::string window = checkWindow(*op, o);
                if (!window.empty()) return window;
            }
        }
    }
    return "";
}

}  // namespace lumora_tflite
