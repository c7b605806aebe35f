// The shape rules of the operators the module runs, one function each,
// named by the rows of operators.def.
#include "operator_shapes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model_reader.h"

namespace lumora_tflite {

namespace {

// A rule fills the outputs' shapes its inputs make, or says which rule the
// operator breaks.
using Rule = bool (*)(const OperatorView&, std::vector<Dims>*);

// A bias's int32 is not among these types; biasQuantized() asks for it by itself once this says
// that the data is quantized.
bool quantized(TensorType type) {
    return type == TensorType_INT8 || type == TensorType_UINT8 || type == TensorType_INT16;
}

// This compares the first input with the first output alone, so rules with several outputs, or
// whose data is not operand 0, compare types themselves, as splitInto(), unpack() and
// transposeConv() do.
bool sameType(const OperatorView& v) {
    return v.inputType(0) == v.outputType(0) || v.refuse("its output's type differs from its input's");
}

// The shape is pushed before the types are compared. A refusal may leave it in out, which
// checkOperatorShapes() then drops unread.
bool sameShape(const OperatorView& v, std::vector<Dims>* out) {
    out->push_back(v.inputDims(0));
    return sameType(v);
}

// A scalar has an empty Dims, which sameShape() alone would let pass.
bool atLeastRankOne(const OperatorView& v, std::vector<Dims>* out) {
    if (v.inputDims(0).empty()) return v.refuse("its input has no dimension");
    return sameShape(v, out);
}

// Operands [4,1,3] and [2,1] make [4,2,3]. The output's type is compared with the first operand's
// alone, which suffices because both operands are already known to share one.
bool elementwisePair(const OperatorView& v, std::vector<Dims>* out) {
    if (v.inputType(0) != v.inputType(1)) return v.refuse("its operands differ in type");
    Dims shape;
    if (!broadcastShape(v.inputDims(0), v.inputDims(1), &shape))
        return v.refuse("its operands' shapes do not broadcast");
    out->push_back(shape);
    return sameType(v);
}

// A quantized convolution's bias carries the scale of its sums; a float
// one's is float.
bool biasQuantized(const OperatorView& v, size_t bias, size_t data = 0) {
    // bias and data are operand indices. An operator with no operand at bias passes, so callers
    // need not ask first whether it has one.
    if (v.inputs() <= bias) return true;
    if (!quantized(v.inputType(data))) {
        // Data of a type quantized() does not name needs a bias of that same type, and no scale is
        // asked of it.
        return v.inputType(bias) == v.inputType(data) || v.refuse("its bias's type differs from its input's");
    }
    if (v.inputType(bias) != TensorType_INT32) return v.refuse("its bias is not int32");
    // The quantization table and its list of scales are both optional in the format and read as
    // null when absent, so each is tested before the next is reached.
    const QuantizationParameters* q = v.model().tensor(v.input(bias)).quantization();
    if (!q || !q->scale() || q->scale()->size() == 0) return v.refuse("its bias lacks its scale");
    return true;
}

// The shapes a convolution's filter, bias and window make.
bool convolution(const OperatorView& v, std::vector<Dims>* out, bool depthwise) {
    // Both filters hold height and width in dimensions 1 and 2. A plain one is [out, height,
    // width, in], a depthwise one [1, height, width, out], so the output's channels come from w[0]
    // or w[3].
    const Dims x = v.inputDims(0), w = v.inputDims(1);
    if (x.size() != 4) return v.refuse("its input is not of four dimensions");
    if (w.size() != 4) return v.refuse("its filter is not of four dimensions");
    if (v.inputType(1) != v.inputType(0)) return v.refuse("its filter's type differs from its input's");
    int64_t channels = 0;
    if (depthwise) {
        channels = w[3];
        if (w[0] != 1) return v.refuse("its filter's first dimension is not 1");
        // The zero tests come first because x[3] is the divisor. An input of 8 channels and a
        // filter of 16 pass, each input channel making two outputs.
        if (x[3] == 0 || channels == 0 || channels % x[3] != 0) {
            return v.refuse("its filter's channels are not a multiple of its input's");
        }
    } else {
        channels = w[0];
        // The filter may span a part of the input's channels, which makes a grouped convolution: 8
        // input channels and w[3] of 4 are 2 groups, so the filter's outputs must then be even in
        // number.
        if (w[3] == 0 || x[3] % w[3] != 0) return v.refuse("its filter's channels do not divide its input's");
        if (channels == 0 || channels % (x[3] / w[3]) != 0)
            return v.refuse("its filter's outputs do not divide into its groups");
    }
    // A side of 0 would make windowOutput()'s effective filter 0 or less, which fits any input, so
    // it has to be refused before the output is worked out.
    if (w[1] == 0 || w[2] == 0) return v.refuse("its filter is empty");
    if (v.inputs() == 3 && v.inputDims(2) != Dims{channels}) return v.refuse("its bias is not one per output channel");
    // biasQuantized() has already given its reason through refuse(), so the rule just passes the
    // failure on.
    if (!biasQuantized(v, 2)) return false;
    // The options are read through the table that belongs to the operator's kind, so this rule
    // relies on the operator carrying that table.
    const ConvolutionWindow window = depthwise ? windowOf(*v.op().builtin_options_as_DepthwiseConv2DOptions())
                                               : windowOf(*v.op().builtin_options_as_Conv2DOptions());
    // windowOutput() divides by the stride, so the strides must be known to be at least 1 before
    // it is called.
    if (window.stride_h < 1 || window.stride_w < 1 || window.dilation_h < 1 || window.dilation_w < 1) {
        return v.refuse("a stride or dilation is below 1");
    }
    const int64_t oh = windowOutput(x[1], w[1], window.stride_h, window.dilation_h, window.padding);
    const int64_t ow = windowOutput(x[2], w[2], window.stride_w, window.dilation_w, window.padding);
    // A size of 0 is windowOutput()'s answer for a VALID window that does not fit, and for a SAME
    // one over an empty input.
    if (oh <= 0 || ow <= 0) return v.refuse("its window is larger than its input");
    out->push_back({x[0], oh, ow, channels});
    return sameType(v);
}

// A Rule takes a view and its outputs and nothing else, so these two wrappers settle the depthwise
// flag for the table.
bool conv2d(const OperatorView& v, std::vector<Dims>* out) { return convolution(v, out, false); }
bool depthwiseConv2d(const OperatorView& v, std::vector<Dims>* out) { return convolution(v, out, true); }

// TRANSPOSE_CONV's operands are the output's shape, the filter, the input.
bool transposeConv(const OperatorView& v, std::vector<Dims>* out) {
    const auto* o = v.op().builtin_options_as_TransposeConvOptions();
    const Dims x = v.inputDims(2), w = v.inputDims(1);
    // The output's shape is given by operand 0's values rather than derived. The rest of the rule
    // checks that the input and filter can make it.
    const std::vector<int32_t> shape = v.int32s(0);
    if (x.size() != 4 || w.size() != 4 || shape.size() != 4)
        return v.refuse("its input, filter or output shape is not of four");
    if (v.inputType(1) != v.inputType(2)) return v.refuse("its filter's type differs from its input's");
    // The filter is [out, height, width, in]: its last dimension meets the input's channels and
    // its first gives the output's.
    if (w[3] != x[3] || w[0] == 0 || w[1] == 0 || w[2] == 0) return v.refuse("its filter does not fit its input");
    if (o->stride_h() < 1 || o->stride_w() < 1) return v.refuse("a stride is below 1");
    // With strides of at least 1, an output height or width of 0 or less is also caught by the
    // comparison of stride and output that follows.
    const Dims y(shape.begin(), shape.end());
    // An engine makes a kernel for each place of a stride.
    if (o->stride_h() > y[1] || o->stride_w() > y[2]) return v.refuse("a stride is larger than its output");
    if (y[0] != x[0] || y[3] != w[0]) return v.refuse("its output shape does not fit its input and filter");
    const int64_t strides[2] = {o->stride_h(), o->stride_w()};
    // Axis 0 is height and axis 1 width. The 1 + axis steps over the batch dimension in the input,
    // filter and output alike.
    for (size_t axis = 0; axis < 2; ++axis) {
        const int64_t i = x[1 + axis], k = w[1 + axis], s = strides[axis], size = y[1 + axis];
        if (i == 0 || size <= 0) return v.refuse("its input or output is empty");
        // Its output must be one the convolution it transposes maps back
        // to its input, as the format pads it: a remainder below a stride.
        const int64_t top = transposedPadding(size, k, s, o->padding()).before;
        // The input spreads over (i - 1) * s + k places, and rest is what remains of them after
        // the leading padding and the output. With VALID padding, 4 inputs, a filter of 3 and a
        // stride of 2 make 9 places: an output of 10 leaves -1, which is within a stride and
        // passes, while 11 leaves -2 and is refused.
        const int64_t rest = (i - 1) * s + k - top - size;
        if (rest < 0 && -rest >= s) return v.refuse("its output is larger than its input makes");
    }
    if (v.inputs() == 4 && v.inputDims(3) != Dims{w[0]}) return v.refuse("its bias is not one per output channel");
    // The bias is operand 3 here and the data operand 2, unlike the other convolutions, whose data
    // is the default operand 0.
    if (!biasQuantized(v, 3, 2)) return false;
    // sameType() would not do here, since operand 0 is the int32 output shape and not the data.
    if (v.outputType(0) != v.inputType(2)) return v.refuse("its output's type differs from its input's");
    out->push_back(y);
    return true;
}

// MediaPipe's Convolution2DTransposeBias: a transposed convolution of its
// input by its filter [out, height, width, in], plus its bias, of float32,
// its window in its custom options; its output as large as the window
// makes it, less its padding.
bool transposeConvBias(const OperatorView& v, std::vector<Dims>* out) {
    CustomWindow window;
    // False asks for the three leading fields, padding and strides; the filter's height and width
    // come from the filter tensor instead.
    if (!customWindow(v, false, &window)) return false;
    const Dims x = v.inputDims(0), w = v.inputDims(1);
    if (x.size() != 4 || w.size() != 4) return v.refuse("its input or filter is not of four dimensions");
    // The three operands are the input, the filter and the bias, so biasQuantized() has nothing to
    // add.
    for (size_t i = 0; i < 3; ++i) {
        if (v.inputType(i) != TensorType_FLOAT32) return v.refuse("an operand is not float32, which it runs on alone");
    }
    if (w[3] != x[3]) return v.refuse("its filter does not fit its input");
    if (v.inputDims(2) != Dims{w[0]}) return v.refuse("its bias is not one per output channel");
    // Four input rows, a filter of 3 and a stride of 2 cover 2 * 3 + 3 = 9 rows. VALID keeps all
    // 9, and SAME takes 1 of padding away and leaves 8.
    const int64_t oh =
        window.stride_h * (x[1] - 1) + w[1] - transposeConvBiasPadding(window.padding, x[1], w[1], window.stride_h);
    const int64_t ow =
        window.stride_w * (x[2] - 1) + w[2] - transposeConvBiasPadding(window.padding, x[2], w[2], window.stride_w);
    // An engine makes a kernel for each place of a stride.
    if (window.stride_h > oh || window.stride_w > ow) return v.refuse("a stride is larger than its output");
    out->push_back({x[0], oh, ow, w[0]});
    return sameType(v);
}

// MediaPipe's MaxPoolingWithArgmax2D: the largest of each window of its
// float32 input, and where in the window it lies, its window in its custom
// options.
bool poolWithArgmax(const OperatorView& v, std::vector<Dims>* out) {
    CustomWindow window;
    // True makes customWindow() read the filter's size and the activation too, as this operator
    // has no filter tensor to take them from.
    if (!customWindow(v, true, &window)) return false;
    const Dims x = v.inputDims(0);
    if (x.size() != 4) return v.refuse("its input is not of four dimensions");
    if (v.inputType(0) != TensorType_FLOAT32 || v.outputType(0) != TensorType_FLOAT32 ||
        v.outputType(1) != TensorType_FLOAT32) {
        return v.refuse("an operand is not float32, which it runs on alone");
    }
    // The 1 is the dilation, which the custom options do not carry.
    const int64_t oh = windowOutput(x[1], window.filter_h, window.stride_h, 1, window.padding);
    const int64_t ow = windowOutput(x[2], window.filter_w, window.stride_w, 1, window.padding);
    if (oh <= 0 || ow <= 0) return v.refuse("its window is larger than its input");
    // The values and their positions have one shape, so it is pushed twice, once for each output
    // that checkOperatorShapes() compares.
    out->push_back({x[0], oh, ow, x[3]});
    out->push_back({x[0], oh, ow, x[3]});
    return true;
}

// MediaPipe's MaxUnpooling2D: each value of its float32 input put back in
// a window of zeros where its index says, the windows as large as its
// custom options say.
bool unpool(const OperatorView& v, std::vector<Dims>* out) {
    CustomWindow window;
    if (!customWindow(v, true, &window)) return false;
    const Dims x = v.inputDims(0);
    if (x.size() != 4) return v.refuse("its input is not of four dimensions");
    // This compares whole shapes, so the indices must match in rank as well as in number of
    // elements.
    if (v.inputDims(1) != x) return v.refuse("its indices are not one per element of its input");
    if (v.inputType(0) != TensorType_FLOAT32 || v.inputType(1) != TensorType_FLOAT32) {
        return v.refuse("an operand is not float32, which it runs on alone");
    }
    // Each input element opens into a window of the filter's size: 7 rows and a filter height of 2
    // make 14. The stride and padding play no part in the shape.
    out->push_back({x[0], x[1] * window.filter_h, x[2] * window.filter_w, x[3]});
    return sameType(v);
}

bool fullyConnected(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0), w = v.inputDims(1);
    // The weights are [outputs, inputs]. A w[1] of 0 is refused here because it divides the
    // input's elements below.
    if (w.size() != 2 || w[1] == 0) return v.refuse("its weights are not of two dimensions");
    if (v.inputType(1) != v.inputType(0)) return v.refuse("its weights' type differs from its input's");
    // The input is taken as rows of w[1] values whatever its own dimensions. A scalar is refused
    // first, since the last dimension is read below with back().
    if (x.empty() || elements(x) % w[1] != 0) return v.refuse("its input does not divide into its weights' rows");
    if (v.inputs() == 3 && v.inputDims(2) != Dims{w[0]}) return v.refuse("its bias is not one per output");
    if (!biasQuantized(v, 2)) return false;
    // The output keeps the input's dimensions but the last, or is flat.
    Dims kept = x;
    kept.back() = w[0];
    // The declared output chooses between two valid forms. Input [2,3,4] with weights [5,4] makes
    // [2,3,5] if the output says so, and [6,5] otherwise. When the last dimension is not w[1], as
    // in [2,6] with the same weights, the flat form [3,5] is the one expected.
    out->push_back(v.outputDims(0) == kept && x.back() == w[1] ? kept : Dims{elements(x) / w[1], w[0]});
    return sameType(v);
}

bool pool2d(const OperatorView& v, std::vector<Dims>* out) {
    const auto* o = v.op().builtin_options_as_Pool2DOptions();
    const Dims x = v.inputDims(0);
    if (x.size() != 4) return v.refuse("its input is not of four dimensions");
    // The strides are divisors in windowOutput(), so they are checked before it is called.
    if (o->stride_h() < 1 || o->stride_w() < 1 || o->filter_height() < 1 || o->filter_width() < 1) {
        return v.refuse("a stride or filter is below 1");
    }
    const int64_t oh = windowOutput(x[1], o->filter_height(), o->stride_h(), 1, o->padding());
    const int64_t ow = windowOutput(x[2], o->filter_width(), o->stride_w(), 1, o->padding());
    if (oh <= 0 || ow <= 0) return v.refuse("its window is larger than its input");
    // Pooling works within each channel, so the batch and channels pass through unchanged.
    out->push_back({x[0], oh, ow, x[3]});
    return sameType(v);
}

// RESHAPE's new shape comes from its constant second input or its options;
// one -1 stands for what the others leave.
bool reshape(const OperatorView& v, std::vector<Dims>* out) {
    std::vector<int32_t> asked;
    // A constant second input wins over the options. One that is not constant is passed over, and
    // the options must then give the shape.
    if (v.inputs() == 2 && v.isConstant(1)) {
        asked = v.int32s(1);
    } else if (const auto* o = v.op().builtin_options_as_ReshapeOptions()) {
        // Options without a new_shape leave asked empty, which asks for a scalar.
        if (o->new_shape()) asked.assign(o->new_shape()->begin(), o->new_shape()->end());
    } else {
        return v.refuse("its new shape is neither a constant nor in its options");
    }
    const int64_t total = elements(v.inputDims(0));
    Dims shape;
    // known is the product of the given dimensions, and unknown the index of the -1, itself -1
    // while none has been met.
    int64_t known = 1, unknown = -1;
    for (size_t d = 0; d < asked.size(); ++d) {
        if (asked[d] < -1) return v.refuse("its new shape has a dimension below -1");
        if (asked[d] == -1) {
            if (unknown >= 0) return v.refuse("its new shape has more than one -1");
            unknown = static_cast<int64_t>(d);
        } else {
            // known is below 2^32 before each step and a dimension is below 2^31, so the product
            // stays below 2^63 and cannot overflow before it is checked.
            known *= asked[d];
            // No tensor holds 2^32 elements: a larger product is no shape.
            if (known >= (int64_t{1} << 32)) return v.refuse("its new shape holds more elements than any tensor");
        }
        // A -1 is pushed as it stands to hold its place until the loop has the full product.
        shape.push_back(asked[d]);
    }
    if (unknown >= 0) {
        // An input of 24 elements asked for [2,-1,3] has a known of 6, so the -1 becomes 4. A
        // known of 0 is refused first, as it would be the divisor.
        if (known == 0 || total % known != 0) return v.refuse("its new shape's -1 stands for no whole dimension");
        shape[static_cast<size_t>(unknown)] = total / known;
    }
    // With a -1 the division has already made the counts agree; for a shape given in full this is
    // the check that matters.
    if (elements(shape) != total) return v.refuse("its new shape does not hold its input's elements");
    out->push_back(shape);
    return sameType(v);
}

bool squeeze(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    const auto* axes = v.op().builtin_options_as_SqueezeOptions()->squeeze_dims();
    // Axes are marked first and removed later, so an axis listed twice does no harm and the others
    // keep their indices.
    std::vector<bool> dropped(x.size(), false);
    // With no axes named, all dimensions of 1 go: [1,8,1,4] becomes [8,4]. Naming axis 0 alone
    // would make it [8,1,4].
    if (!axes || axes->size() == 0) {
        for (size_t d = 0; d < x.size(); ++d) dropped[d] = x[d] == 1;
    } else {
        for (const int32_t axis : *axes) {
            const int64_t d = normalAxis(axis, x.size());
            if (d < 0) return v.refuse("an axis is outside its input's rank");
            // A named axis must have size 1, since dropping a larger one would lose elements.
            if (x[static_cast<size_t>(d)] != 1) return v.refuse("an axis it squeezes is not of one");
            dropped[static_cast<size_t>(d)] = true;
        }
    }
    Dims shape;
    for (size_t d = 0; d < x.size(); ++d) {
        if (!dropped[d]) shape.push_back(x[d]);
    }
    out->push_back(shape);
    return sameType(v);
}

bool pad(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    const std::vector<int32_t> paddings = v.int32s(1);
    // The paddings are a [rank, 2] tensor, a before and an after for each dimension. The count of
    // values read is checked as well, because the loop indexes them by rank.
    if (v.inputDims(1) != Dims{static_cast<int64_t>(x.size()), 2} || paddings.size() != 2 * x.size()) {
        return v.refuse("its paddings are not two per dimension");
    }
    Dims shape = x;
    for (size_t d = 0; d < x.size(); ++d) {
        if (paddings[2 * d] < 0 || paddings[2 * d + 1] < 0) return v.refuse("a padding is negative");
        // The first padding is widened to 64 bits before the second is added, so two large int32
        // values cannot overflow their sum.
        shape[d] += int64_t{paddings[2 * d]} + paddings[2 * d + 1];
    }
    out->push_back(shape);
    return sameType(v);
}

bool mean(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    // Marking the axes lets one be named twice, or once from each end, without being reduced
    // twice. With no axes the shape stays as it is.
    std::vector<bool> reduced(x.size(), false);
    for (const int32_t axis : v.int32s(1)) {
        const int64_t d = normalAxis(axis, x.size());
        if (d < 0) return v.refuse("an axis is outside its input's rank");
        reduced[static_cast<size_t>(d)] = true;
    }
    // Reducing axes 1 and 2 of [1,7,7,64] makes [1,1,1,64] with keep_dims and [1,64] without.
    const bool keep = v.op().builtin_options_as_ReducerOptions()->keep_dims();
    Dims shape;
    for (size_t d = 0; d < x.size(); ++d) {
        if (!reduced[d]) {
            shape.push_back(x[d]);
        } else if (keep) {
            shape.push_back(1);
        }
    }
    out->push_back(shape);
    return sameType(v);
}

// RESIZE_BILINEAR and RESIZE_NEAREST_NEIGHBOR take the new height and width.
bool resize(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    const std::vector<int32_t> size = v.int32s(1);
    if (x.size() != 4) return v.refuse("its input is not of four dimensions");
    if (size.size() != 2 || size[0] <= 0 || size[1] <= 0) return v.refuse("its size is not two positive numbers");
    if (x[1] == 0 || x[2] == 0) return v.refuse("its input has no pixels");
    // These options are null for RESIZE_NEAREST_NEIGHBOR, which carries a table of its own, so the
    // check of both alignments applies to the bilinear operator alone.
    if (const auto* o = v.op().builtin_options_as_ResizeBilinearOptions()) {
        if (o->align_corners() && o->half_pixel_centers()) return v.refuse("it asks for both alignments");
    }
    out->push_back({x[0], size[0], size[1], x[3]});
    return sameType(v);
}

bool depthToSpace(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    // The block is held in 64 bits, so squaring any int32 block size cannot overflow.
    const int64_t block = v.op().builtin_options_as_DepthToSpaceOptions()->block_size();
    if (x.size() != 4) return v.refuse("its input is not of four dimensions");
    if (block < 1 || x[3] % (block * block) != 0) return v.refuse("its block does not divide its input's channels");
    // With a block of 2, [1,4,4,12] becomes [1,8,8,3]: four channels are spent on each 2 by 2
    // patch, and the number of elements stays the same.
    out->push_back({x[0], x[1] * block, x[2] * block, x[3] / (block * block)});
    return sameType(v);
}

bool concatenation(const OperatorView& v, std::vector<Dims>* out) {
    const Dims first = v.inputDims(0);
    const int64_t axis = normalAxis(v.op().builtin_options_as_ConcatenationOptions()->axis(), first.size());
    if (axis < 0) return v.refuse("its axis is outside its inputs' rank");
    Dims shape = first;
    // The axis starts at 0 because the loop adds the first input's length along with the others'.
    // [1,8,8,16] and [1,8,8,8] joined on axis -1 make [1,8,8,24].
    shape[static_cast<size_t>(axis)] = 0;
    for (size_t i = 0; i < v.inputs(); ++i) {
        const Dims in = v.inputDims(i);
        // Equal rank has to be settled before the dimensions are compared, as in is indexed below
        // by the first input's axis.
        if (in.size() != first.size() || v.inputType(i) != v.inputType(0)) {
            return v.refuse("its inputs differ in rank or type");
        }
        for (size_t d = 0; d < in.size(); ++d) {
            if (static_cast<int64_t>(d) != axis && in[d] != first[d]) return v.refuse("its inputs differ off its axis");
        }
        shape[static_cast<size_t>(axis)] += in[static_cast<size_t>(axis)];
    }
    out->push_back(shape);
    return sameType(v);
}

// splitInto() cuts input along axis into the sizes, one per output.
bool splitInto(const OperatorView& v, size_t input, int64_t axis, const std::vector<int64_t>& sizes,
               std::vector<Dims>* out) {
    // The caller has already put axis through normalAxis() and matched the sizes to the outputs;
    // neither is checked again here.
    for (const int64_t size : sizes) {
        Dims part = v.inputDims(input);
        part[static_cast<size_t>(axis)] = size;
        out->push_back(part);
    }
    // Each output's type is compared, where sameType() would look at the first alone.
    for (size_t o = 0; o < v.outputs(); ++o) {
        if (v.outputType(o) != v.inputType(input)) return v.refuse("an output's type differs from its input's");
    }
    return true;
}

// SPLIT's operands are the axis, then the tensor.
bool split(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(1);
    const std::vector<int32_t> axis_value = v.int32s(0);
    // An axis operand that does not hold exactly one value becomes -1 and so takes the same
    // refusal as an axis out of range.
    const int64_t axis = axis_value.size() == 1 ? normalAxis(axis_value[0], x.size()) : -1;
    if (axis < 0) return v.refuse("its axis is outside its input's rank");
    const auto parts = static_cast<int64_t>(v.outputs());
    if (v.op().builtin_options_as_SplitOptions()->num_splits() != parts)
        return v.refuse("its count is not its outputs'");
    // The parts are equal: a length of 12 over three outputs gives 4 each, and a length of 13 is
    // refused.
    if (x[static_cast<size_t>(axis)] % parts != 0) return v.refuse("its input's axis does not divide into its outputs");
    return splitInto(v, 1, axis, std::vector<int64_t>(static_cast<size_t>(parts), x[static_cast<size_t>(axis)] / parts),
                     out);
}

bool splitV(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    const std::vector<int32_t> sizes = v.int32s(1), axis_value = v.int32s(2);
    const int64_t axis = axis_value.size() == 1 ? normalAxis(axis_value[0], x.size()) : -1;
    if (axis < 0) return v.refuse("its axis is outside its input's rank");
    // One size per output must hold before splitInto() pushes one shape per size.
    if (sizes.size() != v.outputs()) return v.refuse("its sizes are not one per output");
    if (v.op().builtin_options_as_SplitVOptions()->num_splits() != static_cast<int64_t>(v.outputs())) {
        return v.refuse("its count is not its outputs'");
    }
    int64_t known = 0;
    int unknown = 0;
    for (const int32_t size : sizes) {
        if (size < -1) return v.refuse("a size is below -1");
        if (size == -1) {
            ++unknown;
        } else {
            // The -1 is left out of the sum, so known is the length that the given sizes take up.
            known += size;
        }
    }
    const int64_t length = x[static_cast<size_t>(axis)];
    // A length of 10 cut into 3, -1 and 2 has a known of 5 and leaves 5 for the -1. The -1 may
    // also stand for 0, when the others already fill the axis; without a -1 they must fill it
    // exactly.
    if (unknown > 1 || known > length || (unknown == 0 && known != length)) {
        return v.refuse("its sizes do not add up to its input's axis");
    }
    std::vector<int64_t> parts;
    for (const int32_t size : sizes) parts.push_back(size == -1 ? length - known : size);
    return splitInto(v, 0, axis, parts, out);
}

bool slice(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    const std::vector<int32_t> begin = v.int32s(1), size = v.int32s(2);
    if (begin.size() != x.size() || size.size() != x.size())
        return v.refuse("its begin and size are not one per dimension");
    Dims shape;
    for (size_t d = 0; d < x.size(); ++d) {
        // A size of -1 takes the rest of the dimension: from 4 in a dimension of 10 it makes 6.
        // The 64-bit count keeps the sum with begin from overflowing in the bounds check.
        const int64_t count = size[d] == -1 ? x[d] - begin[d] : size[d];
        if (begin[d] < 0 || count < 0 || begin[d] + count > x[d]) return v.refuse("it reaches outside its input");
        shape.push_back(count);
    }
    out->push_back(shape);
    return sameType(v);
}

bool stridedSlice(const OperatorView& v, std::vector<Dims>* out) {
    std::vector<SliceAxis> axes;
    // stridedSliceAxes() does the arithmetic and the refusing; the rule only turns its axes into a
    // shape.
    if (!stridedSliceAxes(v, &axes)) return false;
    Dims shape;
    for (const SliceAxis& axis : axes) {
        // A shrunk axis yields a single element and leaves the output's rank, while an axis sliced
        // to a count of 1 stays as a dimension of 1.
        if (!axis.shrunk) shape.push_back(axis.count);
    }
    out->push_back(shape);
    return sameType(v);
}

bool transpose(const OperatorView& v, std::vector<Dims>* out) {
    const Dims x = v.inputDims(0);
    const std::vector<int32_t> permutation = v.int32s(1);
    if (permutation.size() != x.size()) return v.refuse("its permutation is not one per dimension");
    std::vector<bool> seen(x.size(), false);
    Dims shape;
    for (const int32_t axis : permutation) {
        // As many axes as dimensions, all in range and none seen twice, can only be a full
        // permutation.
        if (axis < 0 || static_cast<size_t>(axis) >= x.size() || seen[static_cast<size_t>(axis)]) {
            return v.refuse("its permutation is not one of its input's dimensions");
        }
        seen[static_cast<size_t>(axis)] = true;
        // Output dimension d takes the size of the input dimension that the permutation names at
        // d: [1,8,4,3] by 0, 3, 1, 2 makes [1,3,8,4].
        shape.push_back(x[static_cast<size_t>(axis)]);
    }
    out->push_back(shape);
    return sameType(v);
}

bool pack(const OperatorView& v, std::vector<Dims>* out) {
    const auto* o = v.op().builtin_options_as_PackOptions();
    const Dims first = v.inputDims(0);
    if (o->values_count() != static_cast<int64_t>(v.inputs())) return v.refuse("its count is not its inputs'");
    // The axis counts within the output, which has one dimension more than the inputs, so -1 puts
    // the new dimension last.
    const int64_t axis = normalAxis(o->axis(), first.size() + 1);
    if (axis < 0) return v.refuse("its axis is outside its output's rank");
    for (size_t i = 0; i < v.inputs(); ++i) {
        if (v.inputDims(i) != first || v.inputType(i) != v.inputType(0)) return v.refuse("its inputs differ");
    }
    Dims shape = first;
    // Three inputs of [4,5] packed on axis -1 have it normalized to 2, and make [4,5,3]. An axis
    // equal to the inputs' rank inserts at the end.
    shape.insert(shape.begin() + axis, static_cast<int64_t>(v.inputs()));
    out->push_back(shape);
    return sameType(v);
}

bool unpack(const OperatorView& v, std::vector<Dims>* out) {
    const auto* o = v.op().builtin_options_as_UnpackOptions();
    const Dims x = v.inputDims(0);
    const int64_t axis = normalAxis(o->axis(), x.size());
    if (axis < 0) return v.refuse("its axis is outside its input's rank");
    // The input's axis, the options' count and the number of outputs must all agree: [3,4] on axis
    // 0 needs three outputs of [4].
    if (x[static_cast<size_t>(axis)] != static_cast<int64_t>(v.outputs()) ||
        o->num() != static_cast<int64_t>(v.outputs())) {
        return v.refuse("its outputs are not one per element of its axis");
    }
    Dims shape = x;
    shape.erase(shape.begin() + axis);
    for (size_t i = 0; i < v.outputs(); ++i) {
        if (v.outputType(i) != v.inputType(0)) return v.refuse("an output's type differs from its input's");
        out->push_back(shape);
    }
    return true;
}

// QUANTIZE to 8 or 16 bits; DEQUANTIZE from them (or half floats) to float.
bool quantize(const OperatorView& v, std::vector<Dims>* out) {
    // The output's type may differ from the input's here, so sameType() is not asked.
    if (!quantized(v.outputType(0))) return v.refuse("its output is not quantized");
    out->push_back(v.inputDims(0));
    return true;
}

bool dequantize(const OperatorView& v, std::vector<Dims>* out) {
    if (v.outputType(0) != TensorType_FLOAT32) return v.refuse("its output is not float32");
    // Half floats are let through by name, since quantized() does not count them.
    if (!quantized(v.inputType(0)) && v.inputType(0) != TensorType_FLOAT16)
        return v.refuse("its input is not quantized");
    out->push_back(v.inputDims(0));
    return true;
}

// What an engine allocates for an operator beyond its tensors, in cells of
// a table of input addresses: the cells of its window at each output pixel.
using Working = int64_t (*)(const OperatorView&);

// For rows whose operators need no such table; workingBytes() takes the 0 as no memory at all.
int64_t nothing(const OperatorView&) { return 0; }

// Dimensions 1 and 2 are the height and width in both the plain and the depthwise filter layout,
// so one function can serve either.
int64_t filterWindow(const OperatorView& v) {
    const Dims w = v.inputDims(1);
    return w[1] * w[2];
}

int64_t poolWindow(const OperatorView& v) {
    const auto* o = v.op().builtin_options_as_Pool2DOptions();
    // The height is widened first so that the product is taken in 64 bits.
    return int64_t{o->filter_height()} * o->filter_width();
}

// DENSIFY reads a sparse constant, of a type TensorFlow Lite densifies,
// into a dense one of its shape.
bool densify(const OperatorView& v, std::vector<Dims>* out) {
    // The sparsity table is null for a tensor stored dense. The shape is the dense one either way,
    // so the output's equals the input's.
    if (!v.model().tensor(v.input(0)).sparsity()) return v.refuse("its input is not sparse");
    const TensorType type = v.inputType(0);
    if (type != TensorType_FLOAT32 && type != TensorType_FLOAT16 && type != TensorType_INT8) {
        return v.refuse("its input is of a type it does not densify");
    }
    return sameShape(v, out);
}

// One operator's row: the code rowOf() finds it by, the rule checkOperatorShapes() runs and the
// window workingBytes() counts.
struct ShapeRule {
    int code;
    Rule rule;
    Working working;
};

// OPERATOR is defined to keep three columns of each row of operators.def, so a row there becomes
// an entry here. rowOf() returns the first entry of a code.
const ShapeRule kShapeRules[] = {
#define OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, per_channel, \
                 shape, working, armnn)                                                                               \
    {code, shape, working},
#include "operators.def"
};

// Writes a shape as [1,8,8,3] for refusals; a scalar comes out as [].
std::string text(const Dims& dims) {
    std::string result = "[";
    for (size_t d = 0; d < dims.size(); ++d) result += (d ? "," : "") + std::to_string(dims[d]);
    return result + "]";
}

}  // namespace

// Fills window from an operator's raw option bytes, or refuses. A true result promises strides and
// filter sides of at least 1, which the rules rely on when they divide. A false one may leave
// window partly filled.
bool customWindow(const OperatorView& v, bool pooling, CustomWindow* window) {
    // TensorFlow Lite's TfLiteTransposeConvParams, then TfLitePoolParams,
    // as the custom operators read them: their leading int32 fields.
    const size_t fields = pooling ? 6 : 3;
    const Bytes options = v.customOptions();
    // A convolution needs 12 bytes and a pooling 24. Longer options are accepted and the bytes
    // past those fields are not read.
    if (options.size < fields * sizeof(int32_t)) {
        return v.refuse("its options are " + std::to_string(options.size) + " bytes, fewer than the " +
                        std::to_string(fields * sizeof(int32_t)) + " it reads");
    }
    int32_t field[6] = {};
    // The fields are copied out rather than read through a cast pointer, since the option bytes
    // need not be aligned for int32.
    memcpy(field, options.data, fields * sizeof(int32_t));
    // TfLitePadding: 1 is SAME, 2 VALID; 0 is none known.
    if (field[0] != 1 && field[0] != 2) {
        return v.refuse("its options' padding " + std::to_string(field[0]) + " is neither SAME (1) nor VALID (2)");
    }
    window->padding = field[0] == 1 ? Padding_SAME : Padding_VALID;
    // The width comes before the height in these fields, for the stride and the filter alike.
    window->stride_w = field[1];
    window->stride_h = field[2];
    // A convolution's options hold no filter size; the 1 lets it through the check below.
    window->filter_w = pooling ? field[3] : 1;
    window->filter_h = pooling ? field[4] : 1;
    if (window->stride_w < 1 || window->stride_h < 1 || window->filter_w < 1 || window->filter_h < 1) {
        return v.refuse("a stride or filter of its options is below 1");
    }
    // TfLiteFusedActivation as far as a float clamp takes it.
    if (pooling && (field[5] < ActivationFunctionType_NONE || field[5] > ActivationFunctionType_RELU6)) {
        return v.refuse("its options' activation " + std::to_string(field[5]) + " is not one it clamps to");
    }
    window->activation = pooling ? static_cast<ActivationFunctionType>(field[5]) : ActivationFunctionType_NONE;
    return true;
}

// in is the transposed convolution's input, and the result is the padding of both ends together.
// For SAME, a filter of 3 and a stride of 2, 4 inputs give 3 - 1 - 1 = 1 and 5 give 3 - 0 - 1 = 2.
// The maximum keeps a filter smaller than its stride from giving a negative padding.
int64_t transposeConvBiasPadding(Padding padding, int64_t in, int64_t filter, int64_t stride) {
    return padding == Padding_SAME ? std::max<int64_t>(0, filter - (in - 1) % stride - 1) : 0;
}

// Turns an axis counted from either end into an index, or -1 when it is out of range. For a rank
// of 4, -1 becomes 3, while 4 and -5 both become -1. A rank of 0 has no valid axis. Callers must
// test for -1 before they index.
int64_t normalAxis(int64_t axis, size_t rank) {
    const auto places = static_cast<int64_t>(rank);
    const int64_t normal = axis < 0 ? axis + places : axis;
    return normal >= 0 && normal < places ? normal : -1;
}

// The number of places a window takes along one dimension; stride must not be 0. A filter of 3
// with a dilation of 2 spans 5, so over an input of 10 with a stride of 2 SAME makes 5 and VALID
// makes (10 - 5) / 2 + 1 = 3. SAME rounds up and does not look at the filter.
int64_t windowOutput(int64_t in, int64_t filter, int64_t stride, int64_t dilation, Padding padding) {
    const int64_t effective = (filter - 1) * dilation + 1;
    if (padding == Padding_SAME) return (in + stride - 1) / stride;
    return in >= effective ? (in - effective) / stride + 1 : 0;
}

WindowPadding windowPadding(int64_t in, int64_t out, int64_t filter, int64_t stride, int64_t dilation,
                            Padding padding) {
    if (padding != Padding_SAME) return {0, 0};
    // The padding is what the windows cover beyond the input: 224 in, 112 out, a filter of 3 and a
    // stride of 2 need 223 + 2 - 224 = 1. Strides wider than the filter may need less than none,
    // which counts as 0. An odd total puts the extra one after, here 0 before and 1 after.
    const int64_t total = std::max<int64_t>((out - 1) * stride + (filter - 1) * dilation + 1 - in, 0);
    return {total / 2, total - total / 2};
}

WindowPadding transposedPadding(int64_t out, int64_t filter, int64_t stride, Padding padding) {
    // A transposed convolution is padded as the forward one that would read its output, so out
    // stands in the place of the input and the forward output size is worked out from it.
    return windowPadding(out, windowOutput(out, filter, stride, 1, padding), filter, stride, 1, padding);
}

bool broadcastShape(const Dims& a, const Dims& b, Dims* out) {
    out->assign(std::max(a.size(), b.size()), 1);
    for (size_t d = 1; d <= out->size(); ++d) {
        // d counts back from the last dimension, so the shapes line up at their ends and the
        // shorter one is read as 1 where it has run out.
        const int64_t x = d <= a.size() ? a[a.size() - d] : 1, y = d <= b.size() ? b[b.size() - d] : 1;
        if (x != y && x != 1 && y != 1) return false;
        (*out)[out->size() - d] = x == 1 ? y : x;
    }
    return true;
}

bool stridedSliceAxes(const OperatorView& v, std::vector<SliceAxis>* axes) {
    const Dims input = v.inputDims(0);
    const std::vector<int32_t> begin = v.int32s(1), end = v.int32s(2), stride = v.int32s(3);
    const StridedSliceOptions& options = *v.op().builtin_options_as_StridedSliceOptions();
    // The loop below indexes all three lists by the input's dimensions, so they must be as long as
    // its rank.
    if (begin.size() != input.size() || end.size() != input.size() || stride.size() != input.size()) {
        return v.refuse("its begin, end and strides are not one per dimension");
    }
    if (options.ellipsis_mask() != 0 || options.new_axis_mask() != 0)
        return v.refuse("an ellipsis or a new axis is not run here");
    for (size_t d = 0; d < input.size(); ++d) {
        const int64_t dimension = input[d], step = stride[d];
        if (step == 0) return v.refuse("a stride is 0");
        const bool shrunk = (options.shrink_axis_mask() >> d) & 1;
        // A begin that is masked starts at the end the step leaves from: 0 going up, the last
        // element going down. One that is given and negative counts from the dimension's end.
        int64_t first = (options.begin_mask() >> d) & 1 ? (step > 0 ? 0 : dimension - 1)
                                                        : (begin[d] < 0 ? begin[d] + dimension : begin[d]);
        // last is exclusive. For a masked end going down it is -1, the place before element 0, and
        // must not have the dimension added; an end given as -1 means the last element instead.
        int64_t last =
            (options.end_mask() >> d) & 1 ? (step > 0 ? dimension : -1) : (end[d] < 0 ? end[d] + dimension : end[d]);
        int64_t count = 1;
        if (shrunk) {
            // A shrunk axis picks one index, so it is refused when out of range instead of being
            // clamped like a slice's bounds. Its last goes unused and its count stays 1.
            if (first < 0 || first >= dimension) return v.refuse("a shrunk axis's index is outside its input");
        } else if (step > 0) {
            first = std::clamp<int64_t>(first, 0, dimension);
            last = std::clamp<int64_t>(last, 0, dimension);
            // Rounds up, so a last partial step still counts: from 1 to 8 by 3 gives (7 + 2) / 3 =
            // 3 elements, at 1, 4 and 7.
            count = last > first ? (last - first + step - 1) / step : 0;
        } else {
            // Going down, the bounds are -1 to the last element, so that the exclusive end can lie
            // before element 0. From 8 to 1 by -3 gives (7 + 3 - 1) / 3 = 3 elements, at 8, 5 and
            // 2.
            first = std::clamp<int64_t>(first, -1, dimension - 1);
            last = std::clamp<int64_t>(last, -1, dimension - 1);
            count = first > last ? (first - last - step - 1) / -step : 0;
        }
        // A step taken at most once moves nowhere; a large one would only
        // overflow the arithmetic of where it lands.
        axes->push_back(SliceAxis{first, count, shrunk || count <= 1 ? 1 : step, shrunk});
    }
    return true;
}

uint64_t workingBytes(const OperatorView& v) {
    const ShapeRule* entry = rowOf(kShapeRules, v.code());
    // A code without an entry counts as needing nothing here; checkOperatorShapes() is the one
    // that refuses it.
    const int64_t window = entry ? entry->working(v) : 0;
    if (window == 0) return 0;
    // The output is read as four-dimensional, so the operator must have passed
    // checkOperatorShapes() first.
    const Dims y = v.outputDims(0);
    // The shape rules hold these dimensions below 2^32 elements each.
    const uint64_t pixels = static_cast<uint64_t>(y[0]) * static_cast<uint64_t>(y[1]) * static_cast<uint64_t>(y[2]);
    const auto cells = static_cast<uint64_t>(window);
    // The bound is divided rather than the product multiplied out, so the test itself cannot
    // overflow; cells is not 0 after the return above. Too large a need becomes UINT64_MAX. An
    // output of [1,112,112,8] with a 3 by 3 window and 8-byte pointers takes 12544 * 9 * 8 =
    // 903168 bytes.
    return pixels > UINT64_MAX / sizeof(void*) / cells ? UINT64_MAX : pixels * cells * sizeof(void*);
}

// Runs the operator's rule, then holds the declared outputs to what the rule made. The rule reads
// the operands and options before anything is compared, and its own refusal ends the check.
bool checkOperatorShapes(const OperatorView& v) {
    const ShapeRule* entry = rowOf(kShapeRules, v.code());
    if (!entry) return v.refuse("it has no shape rule");
    std::vector<Dims> expected;
    if (!entry->rule(v, &expected)) return false;
    // The counts must agree before the loop, which indexes the operator's outputs by the rule's.
    if (expected.size() != v.outputs()) return v.refuse("its outputs are not the ones it makes");
    for (size_t o = 0; o < expected.size(); ++o) {
        // The match is exact, in rank as well as in sizes: a declared [1,4] does not pass for an
        // expected [4].
        if (v.outputDims(o) != expected[o]) {
            return v.refuse("its output " + std::to_string(o) + " is " + text(v.outputDims(o)) + ", its inputs make " +
                            text(expected[o]));
        }
    }
    return true;
}

}  // namespace lumora_tflite
