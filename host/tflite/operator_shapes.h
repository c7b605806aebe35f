// The shape rules of the operators the module runs: each operator's output
// shapes inferred from its inputs and options as the format defines them,
// and the rules its operands keep (divisors non-zero, axes and permutations
// in range, weights that fit the input). Engines trust what they are given;
// a model that breaks a rule is refused before any of them sees it.
#ifndef LUMORA_TFLITE_OPERATOR_SHAPES_H
#define LUMORA_TFLITE_OPERATOR_SHAPES_H

#include <cstdint>
#include <string>
#include <vector>

#include "model_reader.h"

namespace lumora_tflite {

// normalAxis() is axis counted from the front in a rank of rank, or -1 where
// it is outside.
int64_t normalAxis(int64_t axis, size_t rank);

// windowOutput() is the output of a window along one axis, as the format
// computes it; 0 where the window does not fit.
int64_t windowOutput(int64_t in, int64_t filter, int64_t stride, int64_t dilation, Padding padding);

// The padding of a window along one axis: before its first input and after
// its last.
struct WindowPadding {
    int64_t before, after;
};

// windowPadding() is the padding of a window that makes out outputs of in
// along one axis, as the format's kernels take it: for SAME the total that
// places the last window, the odd one after, and none where that total is
// negative (a stride past the input's end); none for VALID.
WindowPadding windowPadding(int64_t in, int64_t out, int64_t filter, int64_t stride, int64_t dilation, Padding padding);

// transposedPadding() is the padding of a TRANSPOSE_CONV of output out along
// one axis: that of the convolution it is the transpose of, which maps out
// back to its input, as the format pads it.
WindowPadding transposedPadding(int64_t out, int64_t filter, int64_t stride, Padding padding);

// The window of a convolution, as either kind's options give it.
struct ConvolutionWindow {
    int64_t stride_h, stride_w, dilation_h, dilation_w;
    Padding padding;
    ActivationFunctionType activation;
};

// windowOf() is the window of a CONV_2D's or a DEPTHWISE_CONV_2D's options.
template <typename Options>
ConvolutionWindow windowOf(const Options& options) {
    return {options.stride_h(),          options.stride_w(), options.dilation_h_factor(),
            options.dilation_w_factor(), options.padding(),  options.fused_activation_function()};
}

// The window of one of MediaPipe's custom operators, from its custom
// options: a transposed convolution's padding and strides (its filter is
// its input's), or a pooling's and its filter and activation.
struct CustomWindow {
    Padding padding;
    int64_t stride_w, stride_h, filter_w, filter_h;
    ActivationFunctionType activation;
};

// customWindow() reads the custom options of the operator of v, a pooling's
// or a transposed convolution's, or refuses it with what they lack.
bool customWindow(const OperatorView& v, bool pooling, CustomWindow* window);

// transposeConvBiasPadding() is what MediaPipe's transposed convolution
// takes off its output along one axis: none for VALID; for SAME, what its
// last stride's window reaches beyond its input.
int64_t transposeConvBiasPadding(Padding padding, int64_t in, int64_t filter, int64_t stride);

// broadcastShape() is the shape two operands broadcast to, right-aligned,
// each pair of dimensions equal or one of them 1; false where they do not.
bool broadcastShape(const Dims& a, const Dims& b, Dims* out);

// One axis of a strided slice as the format reads it: its first index, how
// many it takes and its step; a shrunk axis takes one and leaves the shape.
struct SliceAxis {
    int64_t first, count, step;
    bool shrunk;
};

// stridedSliceAxes() reads the axes of the STRIDED_SLICE of v, or refuses
// it with the rule it breaks.
bool stridedSliceAxes(const OperatorView& v, std::vector<SliceAxis>* axes);

// checkOperatorShapes() is whether the operator of v keeps its rules and its
// outputs have the shapes its inputs make. The model's indices, operand
// counts, options and constants are checked before it.
bool checkOperatorShapes(const OperatorView& v);

// workingBytes() is what an engine allocates for the operator of v beyond
// its tensors: the table of input addresses a window's kernels read
// through, one per element of the window at each output pixel.
uint64_t workingBytes(const OperatorView& v);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_OPERATOR_SHAPES_H
