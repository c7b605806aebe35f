// The operators XNNPACK runs, each translated into XNNPACK's nodes as the
// format defines it, one function each, named by the XNNPACK_OPERATOR rows
// of operators.def. XNNPACK trusts the shapes it is given: the module's
// checks hold each operator's output shape to what the format makes of its
// inputs before XNNPACK sees it (operator_shapes.cpp), so that no kernel
// writes past a buffer. What is refused here is what XNNPACK does not run.
#include "xnnpack_translations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "operator_shapes.h"

namespace lumora_tflite {

namespace {

// The activation a fused option asks for, as output bounds.
bool boundsOf(ActivationFunctionType activation, float* low, float* high) {
    // A false return leaves both bounds unset, so callers refuse the operator before they read
    // them. Infinite bounds are how XNNPACK is told of no clamp at all.
    switch (activation) {
    case ActivationFunctionType_NONE: *low = -kInfinity, *high = kInfinity; return true;
    case ActivationFunctionType_RELU: *low = 0, *high = kInfinity; return true;
    case ActivationFunctionType_RELU_N1_TO_1: *low = -1, *high = 1; return true;
    case ActivationFunctionType_RELU6: *low = 0, *high = 6; return true;
    // The format's kernels bound their outputs by the activation's range,
    // which a fused TANH or SIGN_BIT leaves whole: they apply neither.
    case ActivationFunctionType_TANH:
    case ActivationFunctionType_SIGN_BIT: *low = -kInfinity, *high = kInfinity; return true;
    default: return false;
    }
}

// The padding of a window over an NHWC image, as the format's kernels take
// it. XNNPACK's own SAME padding reads no input where the total is
// negative; the format takes that as none.
struct ImagePadding {
    // The order is the one XNNPACK's define calls take their padding in, and imagePadding() fills
    // the fields by position: reordering them here would swap sides without an error.
    uint32_t top, right, bottom, left;
};

// The paddings follow from the output's size as well as the input's. With SAME padding, a height
// of 4 under a filter of 1 and a stride of 2 gives 2 rows, which span (2 - 1) * 2 + 1 = 3 of the
// 4: a total of -1, the negative case that must come out as no padding.
ImagePadding imagePadding(const OperatorView& v, int64_t filter_h, int64_t filter_w, int64_t stride_h, int64_t stride_w,
                          int64_t dilation_h, int64_t dilation_w, Padding padding) {
    // The image must be input 0 and the result output 0, with height at dimension 1 and width at
    // 2. transposeConv() has its image at input 2 and works its padding out itself.
    const Dims x = v.inputDims(0), y = v.outputDims(0);
    const WindowPadding h = windowPadding(x[1], y[1], filter_h, stride_h, dilation_h, padding);
    const WindowPadding w = windowPadding(x[2], y[2], filter_w, stride_w, dilation_w, padding);
    // Height gives top and bottom, width gives left and right, so the two pairs interleave here.
    // The casts are to unsigned: a negative padding would turn into a huge one.
    return {static_cast<uint32_t>(h.before), static_cast<uint32_t>(w.after), static_cast<uint32_t>(h.after),
            static_cast<uint32_t>(w.before)};
}

// What a convolution's values are: input, filter, bias and output ids, and
// its output's bounds.
struct ConvolutionValues {
    uint32_t input, filter, bias, output;
    float low, high;
};

// convolutionValues() defines the values both kinds of convolution share, a
// missing bias as zeros, and their output's bounds.
bool convolutionValues(Translator& t, const OperatorView& v, size_t out_channels, ActivationFunctionType activation,
                       size_t filter_channel_dimension, ConvolutionValues* values) {
    // The filter's channel dimension is the one that counts output channels: 0 for conv2d(), 3 for
    // depthwiseConv2d(). It goes into the filter's role, so a caller with another filter layout
    // must pass its own.
    const int32_t in = v.input(0), filter = v.input(1), out = v.output(0);
    if (!boundsOf(activation, &values->low, &values->high)) return v.refuse("its activation is not run on XNNPACK");
    if (!t.value(in, &values->input) ||
        !t.value(filter, &values->filter, Role::filterAlong(filter_channel_dimension)) ||
        !t.value(out, &values->output)) {
        return false;
    }
    // The bias's role names both the input and the filter because, in the format, a quantized bias
    // has the product of their scales. Made-up zeros need the same two tensors, and a count of one
    // for each output channel.
    return v.inputs() == 3 ? t.value(v.input(2), &values->bias, Role::biasOf(in, filter))
                           : t.zeroBias(in, filter, out_channels, &values->bias);
}

bool conv2d(Translator& t, const OperatorView& v) {
    const Dims x = v.inputDims(0), w = v.inputDims(1);
    // The format stores no group count: it follows from the shapes. An input of 32 channels under
    // filters 8 deep makes 4 groups, and 64 such filters then give XNNPACK 64 / 4 = 16 output
    // channels per group. Both divisions drop a remainder, so the filter's depth must divide the
    // input's channels, and the groups the filters, before this runs.
    const size_t group_in = w[3], out_channels = w[0], groups = x[3] / group_in;
    const ConvolutionWindow window = windowOf(*v.op().builtin_options_as_Conv2DOptions());
    const ImagePadding p = imagePadding(v, w[1], w[2], window.stride_h, window.stride_w, window.dilation_h,
                                        window.dilation_w, window.padding);
    ConvolutionValues values;
    if (!convolutionValues(t, v, out_channels, window.activation, 0, &values)) return false;
    return t.xnn(
        xnn_define_convolution_2d(t.subgraph(), p.top, p.right, p.bottom, p.left, static_cast<uint32_t>(w[1]),
                                  static_cast<uint32_t>(w[2]), static_cast<uint32_t>(window.stride_h),
                                  static_cast<uint32_t>(window.stride_w), static_cast<uint32_t>(window.dilation_h),
                                  static_cast<uint32_t>(window.dilation_w), static_cast<uint32_t>(groups), group_in,
                                  out_channels / groups, values.low, values.high, values.input, values.filter,
                                  values.bias, values.output, 0),
        "convolution");
}

bool depthwiseConv2d(Translator& t, const OperatorView& v) {
    const Dims x = v.inputDims(0), w = v.inputDims(1);
    // A depthwise filter holds its output channels in its last dimension, and the multiplier
    // XNNPACK asks for is worked out from the shapes, not read from the options: 8 channels in and
    // 16 out make a multiplier of 2.
    const size_t channels = x[3], out_channels = w[3];
    const ConvolutionWindow window = windowOf(*v.op().builtin_options_as_DepthwiseConv2DOptions());
    const ImagePadding p = imagePadding(v, w[1], w[2], window.stride_h, window.stride_w, window.dilation_h,
                                        window.dilation_w, window.padding);
    ConvolutionValues values;
    if (!convolutionValues(t, v, out_channels, window.activation, 3, &values)) return false;
    return t.xnn(xnn_define_depthwise_convolution_2d(
                     t.subgraph(), p.top, p.right, p.bottom, p.left, static_cast<uint32_t>(w[1]),
                     static_cast<uint32_t>(w[2]), static_cast<uint32_t>(window.stride_h),
                     static_cast<uint32_t>(window.stride_w), static_cast<uint32_t>(window.dilation_h),
                     static_cast<uint32_t>(window.dilation_w), static_cast<uint32_t>(out_channels / channels), channels,
                     values.low, values.high, values.input, values.filter, values.bias, values.output, 0),
                 "depthwise convolution");
}

bool transposeConv(Translator& t, const OperatorView& v) {
    const auto* options = v.op().builtin_options_as_TransposeConvOptions();
    // The format's order: the output's shape, the filter, the input.
    const int32_t filter = v.input(1), in = v.input(2), out = v.output(0);
    const Dims x = v.model().dims(in), w = v.model().dims(filter), y = v.model().dims(out);
    const size_t strides[2] = {static_cast<size_t>(options->stride_h()), static_cast<size_t>(options->stride_w())};
    // By axis, height first and then width: what is cut off the output before and after, and the
    // rows or columns added at its end.
    uint32_t before[2], after[2], adjustment[2];
    for (size_t axis = 0; axis < 2; ++axis) {
        const size_t i = x[1 + axis], k = w[1 + axis], o = y[1 + axis], s = strides[axis];
        const int64_t top = transposedPadding(static_cast<int64_t>(o), static_cast<int64_t>(k), static_cast<int64_t>(s),
                                              options->padding())
                                .before;
        // The full output of the axis is (i - 1) * s + k long; rest is what remains to cut after
        // top is taken off. With i = 4, s = 2, k = 3, o = 8 and a top of 0 it is 6 + 3 - 0 - 8 =
        // 1, one row cut at the end. With k = 1 it is -1: the output is one row short, and the
        // adjustment adds it.
        const int64_t rest = (static_cast<int64_t>(i) - 1) * static_cast<int64_t>(s) + static_cast<int64_t>(k) - top -
                             static_cast<int64_t>(o);
        before[axis] = static_cast<uint32_t>(top);
        // At most one of after and adjustment is not zero. Together they make XNNPACK's own output
        // size, (i - 1) * s + k + adjustment - before - after, come to exactly o, the size the
        // output's buffer is made for.
        after[axis] = static_cast<uint32_t>(std::max<int64_t>(rest, 0));
        adjustment[axis] = static_cast<uint32_t>(std::max<int64_t>(-rest, 0));
    }
    float low, high;
    if (!boundsOf(options->fused_activation_function(), &low, &high))
        return v.refuse("its activation is not run on XNNPACK");
    // The bias starts as the invalid id, which tells XNNPACK there is none. Where the operator has
    // no fourth input it stays so, and no zeros are made as convolutionValues() makes them.
    uint32_t input_id, filter_id, bias_id = XNN_INVALID_VALUE_ID, output_id;
    if (!t.value(in, &input_id) || !t.value(filter, &filter_id, Role::filterAlong(0)) || !t.value(out, &output_id)) {
        return false;
    }
    // Its fourth input, where there is one, is its bias.
    if (v.inputs() == 4 && !t.value(v.input(3), &bias_id, Role::biasOf(in, filter))) return false;
    // Paddings go in as top, right, bottom, left, hence the crossed indices: 0 is height and 1 is
    // width. The three ones are the two dilations and the group count. The filter's last dimension
    // is the input's channels and its first the output's, so w[3] comes before w[0].
    return t.xnn(xnn_define_deconvolution_2d(t.subgraph(), before[0], after[1], after[0], before[1], adjustment[0],
                                             adjustment[1], static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[2]),
                                             static_cast<uint32_t>(strides[0]), static_cast<uint32_t>(strides[1]), 1, 1,
                                             1, w[3], w[0], low, high, input_id, filter_id, bias_id, output_id, 0),
                 "transposed convolution");
}

// MediaPipe's Convolution2DTransposeBias: its input, filter and bias in the
// order of a convolution's; what SAME padding takes off its output, half
// before (rounded down) and the rest after.
bool transposeConvBias(Translator& t, const OperatorView& v) {
    CustomWindow window;
    if (!customWindow(v, false, &window)) return false;
    const int32_t in = v.input(0), filter = v.input(1), out = v.output(0);
    const Dims x = v.inputDims(0), w = v.inputDims(1);
    // Unlike transposeConv(), this works from the input's size, the filter and the stride, and not
    // from the output's shape.
    const int64_t pad_h = transposeConvBiasPadding(window.padding, x[1], w[1], window.stride_h);
    const int64_t pad_w = transposeConvBiasPadding(window.padding, x[2], w[2], window.stride_w);
    const auto top = static_cast<uint32_t>(pad_h / 2), left = static_cast<uint32_t>(pad_w / 2);
    // The far side is the total less the near side, so that an odd total loses nothing to
    // rounding: 3 is cut as 1 at the top and 2 at the bottom.
    const auto bottom = static_cast<uint32_t>(pad_h) - top, right = static_cast<uint32_t>(pad_w) - left;
    uint32_t input_id, filter_id, bias_id, output_id;
    if (!t.value(in, &input_id) || !t.value(filter, &filter_id, Role::filterAlong(0)) ||
        !t.value(v.input(2), &bias_id) || !t.value(out, &output_id)) {
        return false;
    }
    // The two zeros after the padding are the adjustment: nothing is added to the output's end.
    // The infinite bounds mean that no activation is fused.
    return t.xnn(xnn_define_deconvolution_2d(t.subgraph(), top, right, bottom, left, 0, 0, static_cast<uint32_t>(w[1]),
                                             static_cast<uint32_t>(w[2]), static_cast<uint32_t>(window.stride_h),
                                             static_cast<uint32_t>(window.stride_w), 1, 1, 1, static_cast<size_t>(w[3]),
                                             static_cast<size_t>(w[0]), -kInfinity, kInfinity, input_id, filter_id,
                                             bias_id, output_id, 0),
                 "transposed convolution");
}

bool fullyConnected(Translator& t, const OperatorView& v) {
    const auto* options = v.op().builtin_options_as_FullyConnectedOptions();
    const int32_t in = v.input(0), filter = v.input(1), out = v.output(0);
    const Dims x = v.model().dims(in), w = v.model().dims(filter);
    float low, high;
    // The format's fully connected layer takes no activation but a clamp.
    const ActivationFunctionType activation = options->fused_activation_function();
    // These two must be refused before boundsOf() is asked, since it takes both as unbounded and
    // the layer would run as if it had no activation.
    if (activation == ActivationFunctionType_TANH || activation == ActivationFunctionType_SIGN_BIT) {
        return v.refuse("its activation is none the format's fully connected layer takes");
    }
    if (!boundsOf(activation, &low, &high)) return v.refuse("its activation is not run on XNNPACK");
    // The output keeps the input's dimensions but the last, or is flattened
    // to two.
    Dims kept = x;
    // An input of [2, 5, 16] under a filter of [8, 16] keeps its dimensions as [2, 5, 8]. The
    // input must have at least one dimension for back() to be valid.
    kept.back() = w[0];
    // The flag has XNNPACK view the input as rows of w[1] values. It is needed when the output is
    // flat, [10, 8] in place of [2, 5, 8], and also when the input's last dimension is not a row
    // by itself: [1, 4, 4, 16] under a filter of [10, 256] is one row of 256.
    const uint32_t flags = v.model().dims(out) != kept || x.back() != w[1] ? XNN_FLAG_TENSORFLOW_RESHAPE_2D : 0;
    uint32_t input_id, filter_id, bias_id = XNN_INVALID_VALUE_ID, output_id;
    if (!t.value(in, &input_id) || !t.value(filter, &filter_id, Role::filterAlong(0)) || !t.value(out, &output_id)) {
        return false;
    }
    const Role bias = Role::biasOf(in, filter);
    // A missing bias becomes w[0] zeros, one for each output unit, so the invalid id bias_id
    // starts with does not reach XNNPACK from here.
    if (!(v.inputs() == 3 ? t.value(v.input(2), &bias_id, bias) : t.zeroBias(in, filter, w[0], &bias_id))) {
        return false;
    }
    return t.xnn(xnn_define_fully_connected(t.subgraph(), low, high, input_id, filter_id, bias_id, output_id, flags),
                 "fully connected layer");
}

// Average and maximum pooling share everything up to the node they define. The parameter is fixed
// at compile time, so averagePool2d() and maxPool2d() are plain functions that the table of
// translations can point to.
template <bool kAverage>
bool pool2d(Translator& t, const OperatorView& v) {
    const auto* options = v.op().builtin_options_as_Pool2DOptions();
    const int32_t in = v.input(0), out = v.output(0);
    float low, high;
    if (!boundsOf(options->fused_activation_function(), &low, &high))
        return v.refuse("its activation is not run on XNNPACK");
    const auto fh = static_cast<size_t>(options->filter_height()), fw = static_cast<size_t>(options->filter_width());
    const auto sh = static_cast<size_t>(options->stride_h()), sw = static_cast<size_t>(options->stride_w());
    uint32_t input_id, output_id;
    if (!t.value(in, &input_id) || !t.value(out, &output_id)) return false;
    // A window of one pixel moves nothing: only its bounds remain.
    if (fh == 1 && fw == 1 && sh == 1 && sw == 1) {
        // XNNPACK takes no pooling window of a single pixel, so a clamp stands in for it. The
        // strides are part of the test because a window of one pixel with a stride of 2 drops
        // pixels, which a clamp cannot do.
        return t.xnn(xnn_define_clamp(t.subgraph(), low, high, input_id, output_id, 0), "pooling");
    }
    const ImagePadding p = imagePadding(v, options->filter_height(), options->filter_width(), options->stride_h(),
                                        options->stride_w(), 1, 1, options->padding());
    if (kAverage) {
        return t.xnn(
            xnn_define_average_pooling_2d(t.subgraph(), p.top, p.right, p.bottom, p.left, static_cast<uint32_t>(fh),
                                          static_cast<uint32_t>(fw), static_cast<uint32_t>(sh),
                                          static_cast<uint32_t>(sw), low, high, input_id, output_id, 0),
            "average pooling");
    }
    // The two ones after the strides are the dilations, which the format's pooling does not have.
    return t.xnn(xnn_define_max_pooling_2d(t.subgraph(), p.top, p.right, p.bottom, p.left, static_cast<uint32_t>(fh),
                                           static_cast<uint32_t>(fw), static_cast<uint32_t>(sh),
                                           static_cast<uint32_t>(sw), 1, 1, low, high, input_id, output_id, 0),
                 "max pooling");
}

bool binary(Translator& t, const OperatorView& v) {
    const int32_t a = v.input(0), b = v.input(1), out = v.output(0);
    float low, high;
    if (!boundsOf(v.fusedActivation(), &low, &high)) return v.refuse("its activation is not run on XNNPACK");
    uint32_t a_id, b_id, out_id;
    if (!t.value(a, &a_id) || !t.value(b, &b_id) || !t.value(out, &out_id)) return false;
    xnn_subgraph_t s = t.subgraph();
    // Only the four arithmetic nodes take the bounds; maximum, minimum and squared difference are
    // defined without them.
    switch (v.code()) {
    case kAdd: return t.xnn(xnn_define_add2(s, low, high, a_id, b_id, out_id, 0), "addition");
    case kMul: return t.xnn(xnn_define_multiply2(s, low, high, a_id, b_id, out_id, 0), "multiplication");
    case kSub: return t.xnn(xnn_define_subtract(s, low, high, a_id, b_id, out_id, 0), "subtraction");
    case kDiv: return t.xnn(xnn_define_divide(s, low, high, a_id, b_id, out_id, 0), "division");
    case kMaximum: return t.xnn(xnn_define_maximum2(s, a_id, b_id, out_id, 0), "maximum");
    case kMinimum: return t.xnn(xnn_define_minimum2(s, a_id, b_id, out_id, 0), "minimum");
    // Squared difference is whatever is left over. An operator whose row in operators.def names
    // binary() needs a case of its own above, or it would run as this one without any error.
    default: return t.xnn(xnn_define_squared_difference(s, a_id, b_id, out_id, 0), "squared difference");
    }
}

bool unary(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    // XNNPACK's 8-bit clamp keeps its input's steps.
    const bool clamp = v.code() == kRelu || v.code() == kRelu6 || v.code() == kReluN1To1;
    // A refusal here is not the end for an 8-bit clamp: xnnpackForm() goes on to try the operator
    // in float32.
    if (clamp && t.type(in) != TensorType_FLOAT32 &&
        !sameQuantization(v.model().quantization(in), v.model().quantization(out))) {
        return v.refuse("XNNPACK does not requantize an 8-bit clamp");
    }
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    xnn_subgraph_t s = t.subgraph();
    switch (v.code()) {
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
    // Ties go to the even neighbour, as in the format's ROUND: 2.5 becomes 2 and 3.5 becomes 4.
    case kRound: return t.xnn(xnn_define_bankers_rounding(s, in_id, out_id, 0), "rounding");
    // The format's ELU has no slope option; its negative side is exp(x) - 1, which is XNNPACK's
    // with an alpha of 1.
    case kElu: return t.xnn(xnn_define_elu(s, 1.0f, in_id, out_id, 0), "ELU");
    case kLeakyRelu: {
        const float alpha = v.op().builtin_options_as_LeakyReluOptions()->alpha();
        if (!std::isfinite(alpha)) return v.refuse("its slope is not a number");
        return t.xnn(xnn_define_leaky_relu(s, alpha, in_id, out_id, 0), "leaky RELU");
    }
    // What is left is the conversion that convert() sends here once it has checked the types. As
    // in binary(), a new operator without its own case would land here.
    default: return t.xnn(xnn_define_convert(s, in_id, out_id, 0), "conversion");
    }
}

bool softmax(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    const Dims shape = v.model().dims(in);
    const float beta = v.op().builtin_options_as_SoftmaxOptions()->beta();
    if (!std::isfinite(beta)) return v.refuse("its beta is not a number");
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    // XNNPACK's softmax has no beta: the logits are scaled first.
    if (beta != 1.0f) {
        if (t.type(in) != TensorType_FLOAT32) return v.refuse("a quantized softmax's beta is not 1");
        uint32_t beta_id, scaled_id;
        // The beta is a constant of one element, which the multiplication broadcasts over the
        // logits: with a beta of 0.5, logits of 1 and 3 become 0.5 and 1.5. The product goes to a
        // value inside the subgraph, of the input's own shape.
        if (!t.constant({beta}, {1}, &beta_id) || !t.internal(in, shape, &scaled_id) ||
            !t.xnn(xnn_define_multiply2(t.subgraph(), -kInfinity, kInfinity, in_id, beta_id, scaled_id, 0), "beta")) {
            return false;
        }
        // From here on the softmax reads the scaled logits in place of the operator's input.
        in_id = scaled_id;
    }
    return t.xnn(xnn_define_softmax(t.subgraph(), in_id, out_id, 0), "softmax");
}

// RESHAPE and SQUEEZE keep the bytes and take the output's shape.
bool reshape(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    // The new shape is read from the output tensor, not from the operator's options or a shape
    // input, which is why one function serves both operators.
    const std::vector<size_t> to = sizesOf(v.model().dims(out));
    if (to.size() > XNN_MAX_TENSOR_DIMS) return v.refuse("its output has more dimensions than XNNPACK takes");
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_static_reshape(t.subgraph(), to.size(), to.data(), in_id, out_id, 0), "reshape");
}

bool pad(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    const Dims x = v.model().dims(in);
    const std::vector<int32_t> values = v.int32s(1);
    std::vector<size_t> before(x.size()), after(x.size());
    // The second input holds a pair for each dimension, before and then after: 0, 0, 1, 1, 2, 2,
    // 0, 0 pads an image by one row above and below and two columns on each side. It must hold two
    // values per dimension, none negative, since they are indexed and cast to unsigned here
    // without a test.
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
bool mean(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    const Dims x = v.model().dims(in);
    // Its axes, counted from the front, each once, as the format reads them.
    std::vector<int64_t> axes;
    // Axes may count from the back and repeat. For four dimensions, -2, 1 and 2 become 2, 1 and 2,
    // then 1, 2 and 2 when sorted, then 1 and 2. The sort must come first, as std::unique drops
    // only neighbours that are equal.
    for (const int32_t axis : v.int32s(1)) axes.push_back(normalAxis(axis, x.size()));
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    if (x.size() != 4 || axes != std::vector<int64_t>{1, 2})
        return v.refuse("only a mean over height and width is run on XNNPACK");
    const bool keep = v.op().builtin_options_as_ReducerOptions()->keep_dims();
    const Dims pooled{x[0], 1, 1, x[3]};
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    // XNNPACK's global pooling writes [N, 1, 1, C], which is already the output's shape when the
    // reduced dimensions are kept.
    if (keep) {
        return t.xnn(xnn_define_global_average_pooling_2d(t.subgraph(), -kInfinity, kInfinity, in_id, out_id, 0),
                     "mean");
    }
    uint32_t pooled_id;
    const std::vector<size_t> flat = sizesOf({x[0], x[3]});
    // Without them the mean takes two nodes: an image of [1, 7, 7, 1280] is pooled into an inner
    // value of [1, 1, 1, 1280], then reshaped to [1, 1280]. The inner value must be defined before
    // the nodes that name it, and the chain stops at the first failure.
    return t.internal(in, pooled, &pooled_id) &&
           t.xnn(xnn_define_global_average_pooling_2d(t.subgraph(), -kInfinity, kInfinity, in_id, pooled_id, 0),
                 "mean") &&
           t.xnn(xnn_define_static_reshape(t.subgraph(), 2, flat.data(), pooled_id, out_id, 0), "mean");
}

bool resizeBilinear(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    const std::vector<int32_t> hw = v.int32s(1);
    const auto* options = v.op().builtin_options_as_ResizeBilinearOptions();
    // Aligned corners win where both options are set. The choice moves the sampling points: for a
    // width of 2 resized to 4, output column 1 reads from 1/3 with aligned corners, from 0.25 with
    // half-pixel centers and from 0.5 with neither.
    const uint32_t flags = options->align_corners()        ? XNN_FLAG_ALIGN_CORNERS
                           : options->half_pixel_centers() ? 0
                                                           : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_static_resize_bilinear_2d(t.subgraph(), static_cast<size_t>(hw[0]),
                                                      static_cast<size_t>(hw[1]), in_id, out_id, flags),
                 "bilinear resize");
}

bool depthToSpace(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), out = v.output(0);
    const int32_t block = v.op().builtin_options_as_DepthToSpaceOptions()->block_size();
    // This also keeps a zero or negative block from the cast to unsigned below.
    if (block < 2) return v.refuse("its input or block is not what it takes");
    uint32_t in_id, out_id;
    if (!t.value(in, &in_id) || !t.value(out, &out_id)) return false;
    return t.xnn(xnn_define_depth_to_space(t.subgraph(), in_id, out_id, static_cast<uint32_t>(block), 0),
                 "depth to space");
}

bool prelu(Translator& t, const OperatorView& v) {
    const int32_t in = v.input(0), alpha = v.input(1), out = v.output(0);
    const Dims x = v.model().dims(in), slope = v.model().dims(alpha);
    if (x.size() != 4 || v.model().dims(out) != x) return v.refuse("its output is not of the shape its inputs make");
    // XNNPACK takes one slope per channel.
    if (slope.empty() || slope.back() != x[3] || elements(slope) != x[3]) {
        return v.refuse("its slope is not one per channel");
    }
    // The bytes are copied as floats below, so another type would be misread. The copy also relies
    // on the slope being a constant of the model with one float for each channel.
    if (v.model().type(alpha) != TensorType_FLOAT32) return v.refuse("its slope is not float32");
    std::vector<float> values(static_cast<size_t>(x[3]));
    memcpy(values.data(), v.model().constant(alpha).data, values.size() * sizeof(float));
    uint32_t in_id, slope_id, out_id;
    // The slopes go in as a new constant of one dimension, not as the model's own tensor, which
    // may carry leading dimensions of 1.
    return t.value(in, &in_id) && t.constant(values, {x[3]}, &slope_id) && t.value(out, &out_id) &&
           t.xnn(xnn_define_prelu(t.subgraph(), in_id, slope_id, out_id, 0), "PRELU");
}

// QUANTIZE from float32, DEQUANTIZE to float32.
bool convert(Translator& t, const OperatorView& v) {
    const TensorType from = t.type(v.input(0)), to = t.type(v.output(0));
    const bool quantize = v.code() == kQuantize;
    const TensorType floating = quantize ? from : to, quantized = quantize ? to : from;
    // Exactly one side is float32 and the other 8 bits, whichever way the operator goes. A
    // QUANTIZE from one 8-bit scale to another is refused here, as its input is not float32.
    if (floating != TensorType_FLOAT32 || (quantized != TensorType_INT8 && quantized != TensorType_UINT8)) {
        return v.refuse("only conversions between float32 and 8 bits are run on XNNPACK");
    }
    return unary(t, v);
}

bool averagePool2d(Translator& t, const OperatorView& v) { return pool2d<true>(t, v); }
bool maxPool2d(Translator& t, const OperatorView& v) { return pool2d<false>(t, v); }

struct Translation {
    int code;
    bool (*translate)(Translator&, const OperatorView&);
};

// Each row of operators.def becomes a pair of its code and its function; the other columns are
// dropped. The functions a row names must be declared above this point, so a new operator needs
// both its function here and its row there.
const Translation kTranslations[] = {
#define XNNPACK_OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, \
                         per_channel, shape, working, armnn, translate)                                          \
    {code, translate},
#include "operators.def"
};

}  // namespace

// True means only that a translation exists. Whether XNNPACK takes a given operator with its types
// and options is for xnnpackForm() to find out.
bool xnnpackTranslates(int code) { return rowOf(kTranslations, code) != nullptr; }

// The trials in xnnpackForm() and the building of the real parts both come through here, so a form
// that passed its trial is translated by the same function when its part is built.
bool translateOperator(Translator& t, const OperatorView& v, Form form) {
    const Translation* translation = rowOf(kTranslations, v.code());
    if (!translation) return v.refuse(std::string("XNNPACK does not run ") + operatorName(v.code()));
    return form == Form::kInFloat ? t.inFloat(v, translation->translate) : translation->translate(t, v);
}

// The operator is translated into a subgraph of its own, which is then thrown away: only the form
// that worked is kept. No runtime is made of it, so what XNNPACK refuses only when it makes one
// shows later, when the part is built.
bool xnnpackForm(const OperatorView& v, Form* form) {
    const ModelReader& model = v.model();
    // Each tensor the operator reads or writes outside its constants is an
    // external value of the trial's subgraph.
    std::vector<bool> outside(model.tensorCount(), false);
    std::set<int32_t> written;
    bool eight_bits = false;
    for (size_t i = 0; i < v.inputs() + v.outputs(); ++i) {
        // One index runs over the inputs and then the outputs: with 3 inputs and 1 output, i = 3
        // is output 0.
        const int32_t tensor = i < v.inputs() ? v.input(i) : v.output(i - v.inputs());
        outside[static_cast<size_t>(tensor)] = !model.constant(tensor);
        if (i >= v.inputs()) written.insert(tensor);
        eight_bits = eight_bits || model.type(tensor) == TensorType_UINT8 || model.type(tensor) == TensorType_INT8;
    }
    std::string as_is;
    // The order is a preference: the operator's own types first, float32 only if they are refused.
    // An operator with no 8-bit tensor gets the first trial alone.
    for (const Form trial : {Form::kAsIs, Form::kInFloat}) {
        if (trial == Form::kInFloat && !eight_bits) break;
        xnn_subgraph_t created = nullptr;
        if (xnn_create_subgraph(static_cast<uint32_t>(v.inputs() + v.outputs()), 0, &created) != xnn_status_success) {
            return v.refuse("XNNPACK cannot make a subgraph");
        }
        // These are made anew for each trial, so the second sees nothing of the first. The view
        // made below writes to this reason and not to the caller's, which leaves no message behind
        // when float32 works after the first form failed.
        std::vector<int32_t> externals;
        Kept kept;
        std::string reason;
        Translator t(model, created, outside, written, &externals, &kept, &reason);
        const OperatorView tried(model, v.op(), &reason);
        const bool taken = translateOperator(t, tried, trial);
        // The float32 forms a trial that takes the operator made are the
        // model's from now on, for the part that runs it and the clones.
        const bool held = taken && t.keepFloatForms();
        // The subgraph is freed here, ahead of the returns below, so that each of them leaves
        // nothing behind. The translator still holds it until now, so nothing may use t after
        // this.
        xnn_delete_subgraph(created);
        if (held) {
            *form = trial;
            return true;
        }
        // XNNPACK took the operator but its float32 forms could not be kept. That is no refusal of
        // the form, so no other is tried.
        if (taken) return v.refuse(reason);
        if (trial == Form::kAsIs) as_is = reason;
    }
    // With both forms refused, the reason given is the first one's, which speaks of the operator
    // as the model has it.
    return v.refuse(as_is);
}

}  // namespace lumora_tflite
