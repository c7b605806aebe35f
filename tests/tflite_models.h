// Small TensorFlow Lite networks built with the model writer, each with a
// plain C++ loop that computes the same thing, for the tests, the
// demonstration and the benchmarks. Tensors are NHWC float32; filters are
// [out, height, width, in] as the format has them.
#ifndef LUMORA_TESTS_TFLITE_MODELS_H
#define LUMORA_TESTS_TFLITE_MODELS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "model_writer.h"

namespace lumora_tflite_models {

using Tensor = std::vector<float>;
using Shape = std::vector<int32_t>;

// A generated network: its model bytes, the shapes of its inputs and
// outputs in order, and the reference that computes its outputs.
struct Network {
    // The finished bytes from ModelWriter::finish, owned here, so they stay valid after the writer
    // is gone.
    std::vector<uint8_t> model;
    // In the order the inputs were given to finish(); the reference takes its tensors in this same
    // order.
    std::vector<Shape> inputs;
    std::vector<Shape> outputs;
    // Returns one tensor for each entry of outputs, in that order. Builders with constants capture
    // them by copy, so the function works after the builder returns.
    std::function<std::vector<Tensor>(const std::vector<Tensor>&)> reference;
};

// An empty shape gives 1, the count of a scalar, and a 0 anywhere gives 0. Each dimension is
// widened before multiplying, so large shapes don't overflow 32 bits; a negative one would turn
// into a huge count.
inline size_t elements(const Shape& shape) {
    size_t count = 1;
    for (const int32_t dimension : shape) count *= static_cast<size_t>(dimension);
    return count;
}

// Deterministic values in [low, high), different for each seed.
inline Tensor pattern(size_t count, unsigned seed, float low = -1.0f, float high = 1.0f) {
    Tensor values(count);
    // Start of a 32-bit xorshift generator. The state must not be 0, since the shifts would keep
    // it there; seeds 1 to 7, used below, all give a nonzero start. The multiplication wraps,
    // which is well defined for unsigned values.
    uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (float& value : values) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder gives steps of 1/10000 from 0 to 0.9999. With low -0.4 and high 0.6 a
        // remainder of 2500 makes -0.4 + 1.0 * 0.25 = -0.15. There are at most 10000 different
        // values, so long tensors repeat some.
        value = low + (high - low) * static_cast<float>(state % 10000) / 10000.0f;
    }
    return values;
}

namespace reference {

// Applied to a finished sum. The default covers NONE and also every activation not listed, which
// passes through unchanged; a network using another one needs its case added here.
inline float activate(float value, lumora_tflite::ActivationFunctionType activation) {
    switch (activation) {
    case lumora_tflite::ActivationFunctionType_RELU: return std::max(value, 0.0f);
    case lumora_tflite::ActivationFunctionType_RELU6: return std::min(std::max(value, 0.0f), 6.0f);
    case lumora_tflite::ActivationFunctionType_RELU_N1_TO_1: return std::min(std::max(value, -1.0f), 1.0f);
    case lumora_tflite::ActivationFunctionType_TANH: return std::tanh(value);
    default: return value;
    }
}

// SAME padding's leading pad for one axis: the format centres the window,
// putting the odd pixel after.
inline int samePad(int in, int out, int stride, int size) {
    // The windows together span (out - 1) * stride + size pixels, and what exceeds the input is
    // padding. For 4 pixels, stride 2 and size 3 there are 2 outputs and 2 + 3 - 4 = 1 pad, so 0
    // goes in front and 1 after. The maximum with 0 covers windows that don't fill the input.
    return std::max((out - 1) * stride + size - in, 0) / 2;
}

// Window is what a k x k window at a stride makes of an h x w input: the
// output's size and the padding before the first row and column.
struct Window {
    // The callers unpack this by position into oh, ow, pad_y and pad_x. All four are ints, so a
    // changed order would still compile and swap the axes silently.
    int out_h, out_w, pad_y, pad_x;
};
inline Window window(int h, int w, int k, int stride, bool same) {
    // SAME rounds h / stride up, VALID counts the windows that fit whole. With h 5, k 3 and stride
    // 2 that is 3 against 2. VALID needs k to be no larger than h.
    const int oh = same ? (h + stride - 1) / stride : (h - k) / stride + 1;
    const int ow = same ? (w + stride - 1) / stride : (w - k) / stride + 1;
    return {oh, ow, same ? samePad(h, oh, stride, k) : 0, same ? samePad(w, ow, stride, k) : 0};
}

// conv2d: input [1,h,w,in], filter [out,k,k,in], bias [out].
inline Tensor conv2d(const Tensor& input, int h, int w, int in, const Tensor& filter, const Tensor& bias, int out,
                     int k, int stride, bool same, lumora_tflite::ActivationFunctionType activation) {
    const auto [oh, ow, pad_y, pad_x] = window(h, w, k, stride, same);
    // The cast on the first factor makes the whole product size_t, so it can't overflow int.
    Tensor result(static_cast<size_t>(oh) * ow * out);
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            for (int o = 0; o < out; ++o) {
                // Summed in double and narrowed once at the end, so the reference adds little
                // rounding error of its own to a comparison with a float kernel.
                double sum = bias[o];
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        // Position of the filter tap in the input. At the first row with a pad of
                        // 1, ky 0 gives sy = -1, which lies in the padding.
                        const int sy = y * stride + ky - pad_y, sx = x * stride + kx - pad_x;
                        // Padding counts as zeros, so leaving the tap out gives the same sum and
                        // avoids reading outside the tensor.
                        if (sy < 0 || sx < 0 || sy >= h || sx >= w) continue;
                        for (int i = 0; i < in; ++i) {
                            // Flattens [o, ky, kx, i] with the input channel running fastest. For
                            // k 3 and in 2, the element [1, 0, 2, 1] is ((1 * 3 + 0) * 3 + 2) * 2
                            // + 1 = 23. The input index is built the same way from row, column and
                            // channel.
                            sum += static_cast<double>(filter[((o * k + ky) * k + kx) * in + i]) *
                                   input[(static_cast<size_t>(sy) * w + sx) * in + i];
                        }
                    }
                }
                result[(static_cast<size_t>(y) * ow + x) * out + o] = activate(static_cast<float>(sum), activation);
            }
        }
    }
    return result;
}

// depthwise: input [1,h,w,c], filter [1,k,k,c*multiplier], SAME, stride 1.
inline Tensor depthwise(const Tensor& input, int h, int w, int c, const Tensor& filter, const Tensor& bias, int k,
                        int multiplier, lumora_tflite::ActivationFunctionType activation) {
    // At stride 1 with SAME the output is as large as the input, so the total padding is k - 1 and
    // a 3 x 3 filter gets 1 in front on both axes.
    const int out = c * multiplier, pad = samePad(h, h, 1, k), pad_x = samePad(w, w, 1, k);
    Tensor result(static_cast<size_t>(h) * w * out);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int o = 0; o < out; ++o) {
                // Each input channel feeds multiplier neighbouring outputs: with multiplier 2,
                // outputs 0 and 1 read channel 0, and outputs 2 and 3 read channel 1.
                const int i = o / multiplier;
                double sum = bias[o];
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int sy = y + ky - pad, sx = x + kx - pad_x;
                        if (sy < 0 || sx < 0 || sy >= h || sx >= w) continue;
                        // The output channel is the last axis of this filter, whereas conv2d has
                        // it first, so the same weights can't be shared between the two functions.
                        sum += static_cast<double>(filter[(ky * k + kx) * out + o]) *
                               input[(static_cast<size_t>(sy) * w + sx) * c + i];
                    }
                }
                result[(static_cast<size_t>(y) * w + x) * out + o] = activate(static_cast<float>(sum), activation);
            }
        }
    }
    return result;
}

// fullyConnected: input [1,in], weights [out,in], bias [out].
inline Tensor fullyConnected(const Tensor& input, const Tensor& weights, const Tensor& bias, int in, int out) {
    // Each output has its own row of in weights, starting at o * in. No activation is applied, so
    // a network that uses this must ask for NONE in its options.
    Tensor result(out);
    for (int o = 0; o < out; ++o) {
        double sum = bias[o];
        for (int i = 0; i < in; ++i) sum += static_cast<double>(weights[o * in + i]) * input[i];
        result[o] = static_cast<float>(sum);
    }
    return result;
}

inline Tensor softmax(const Tensor& input, float beta) {
    Tensor result(input.size());
    // Subtracting the largest value leaves the result unchanged, since the factor cancels in the
    // division, but for a positive beta it keeps each exponent at or below 0, so exp can't
    // overflow. The input must not be empty, as the maximum is read at once.
    const float top = *std::max_element(input.begin(), input.end());
    double total = 0;
    // The largest value adds exp(0) = 1, so finite input never makes the divisor 0. For inputs 1
    // and 3 with beta 1 the total is 0.135 + 1 = 1.135, and the results are about 0.119 and 0.881.
    // The whole tensor is one distribution, which suits a batch of 1.
    for (size_t i = 0; i < input.size(); ++i) total += std::exp(static_cast<double>(beta) * (input[i] - top));
    for (size_t i = 0; i < input.size(); ++i) {
        result[i] = static_cast<float>(std::exp(static_cast<double>(beta) * (input[i] - top)) / total);
    }
    return result;
}

// pool: input [1,h,w,c], a k x k window; the average counts only the pixels
// inside the image, as the format does with SAME padding.
inline Tensor pool(const Tensor& input, int h, int w, int c, int k, int stride, bool same, bool average) {
    const auto [oh, ow, pad_y, pad_x] = window(h, w, k, stride, same);
    Tensor result(static_cast<size_t>(oh) * ow * c);
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            for (int ch = 0; ch < c; ++ch) {
                double sum = 0;
                // Starts below every finite value, so a window of negative pixels gives its own
                // maximum and not 0.
                float top = -INFINITY;
                int count = 0;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int sy = y * stride + ky - pad_y, sx = x * stride + kx - pad_x;
                        // Skipped pixels also stay out of count. In the corner of a 3 x 3 SAME
                        // window with stride 1, only 4 pixels lie inside, so the average divides
                        // by 4 and not by 9.
                        if (sy < 0 || sx < 0 || sy >= h || sx >= w) continue;
                        const float value = input[(static_cast<size_t>(sy) * w + sx) * c + ch];
                        sum += value;
                        top = std::max(top, value);
                        ++count;
                    }
                }
                // Both results are gathered in the same pass and one is picked here; count is used
                // by the average alone.
                result[(static_cast<size_t>(y) * ow + x) * c + ch] =
                    average ? static_cast<float>(sum / count) : top;
            }
        }
    }
    return result;
}

}  // namespace reference

using lumora_tflite::ActivationFunctionType_NONE;
using lumora_tflite::ActivationFunctionType_RELU;
using lumora_tflite::ModelWriter;
using lumora_tflite::Op;

// convAddRelu: [1,h,w,c] -> CONV_2D 3x3 SAME (c to c) -> ADD a constant ->
// RELU.
inline Network convAddRelu(int h, int w, int c) {
    // The size is out * 3 * 3 * in with out and in both c. The seeds differ for filter, bias and
    // addend, so one used in place of another changes the output.
    const Tensor filter = pattern(static_cast<size_t>(c) * 9 * c, 1, -0.4f, 0.6f);
    const Tensor bias = pattern(c, 2, -0.1f, 0.1f);
    const Tensor addend = pattern(static_cast<size_t>(h) * w * c, 3, -0.2f, 0.2f);
    ModelWriter writer;
    // The input and the computed tensors are declared without data; the filter, the bias and the
    // addend carry theirs as constants of the model.
    const int input = writer.tensor({1, h, w, c}, {}, "input");
    const int weights = writer.tensor({c, 3, 3, c}, filter, "filter");
    const int biases = writer.tensor({c}, bias, "bias");
    const int convolved = writer.tensor({1, h, w, c}, {}, "conv");
    const int constant = writer.tensor({1, h, w, c}, addend, "addend");
    const int sum = writer.tensor({1, h, w, c}, {}, "sum");
    const int output = writer.tensor({1, h, w, c}, {}, "output");
    // Neither the convolution nor the addition has a fused activation, so negative values reach
    // the separate RELU at the end. The reference applies its clamp at that point only.
    writer.op(Op::CONV_2D, {input, weights, biases}, {convolved}, lumora_tflite::BuiltinOptions_Conv2DOptions,
              writer.conv2d(lumora_tflite::Padding_SAME, 1, ActivationFunctionType_NONE));
    writer.op(Op::ADD, {convolved, constant}, {sum}, lumora_tflite::BuiltinOptions_AddOptions,
              writer.add(ActivationFunctionType_NONE));
    writer.op(Op::RELU, {sum}, {output});
    // The reference is left empty here and set just below. The shapes repeat those declared in the
    // model and have to change together with them.
    Network network{writer.finish({input}, {output}), {{1, h, w, c}}, {{1, h, w, c}}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        Tensor result = reference::conv2d(inputs[0], h, w, c, filter, bias, c, 3, 1, true, ActivationFunctionType_NONE);
        // Addition and RELU in one step: a convolved value of 0.1 with an addend of -0.2 gives
        // -0.1 and so 0.
        for (size_t i = 0; i < result.size(); ++i) result[i] = std::max(result[i] + addend[i], 0.0f);
        return std::vector<Tensor>{result};
    };
    return network;
}

// depthwiseRelu: [1,h,w,c] -> DEPTHWISE_CONV_2D 3x3 SAME, multiplier 2,
// fused RELU -> [1,h,w,2c].
inline Network depthwiseRelu(int h, int w, int c) {
    const int multiplier = 2, out = c * multiplier;
    // Only 9 weights for each output channel, as depthwise filters don't mix input channels. The
    // default range from -1 to 1 has both signs, which gives the RELU negative sums to cut.
    const Tensor filter = pattern(static_cast<size_t>(9) * out, 4);
    const Tensor bias = pattern(out, 5, -0.1f, 0.1f);
    ModelWriter writer;
    const int input = writer.tensor({1, h, w, c}, {}, "input");
    const int weights = writer.tensor({1, 3, 3, out}, filter, "filter");
    const int biases = writer.tensor({out}, bias, "bias");
    const int output = writer.tensor({1, h, w, out}, {}, "output");
    // The RELU is part of this operation's options here, unlike in convAddRelu, so activate() does
    // the clamping in the reference.
    writer.op(Op::DEPTHWISE_CONV_2D, {input, weights, biases}, {output},
              lumora_tflite::BuiltinOptions_DepthwiseConv2DOptions,
              writer.depthwise(lumora_tflite::Padding_SAME, 1, multiplier, ActivationFunctionType_RELU));
    Network network{writer.finish({input}, {output}), {{1, h, w, c}}, {{1, h, w, out}}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        return std::vector<Tensor>{
            reference::depthwise(inputs[0], h, w, c, filter, bias, 3, multiplier, ActivationFunctionType_RELU)};
    };
    return network;
}

// fullyConnectedSoftmax: [1,in] -> FULLY_CONNECTED to out -> SOFTMAX (beta 1).
inline Network fullyConnectedSoftmax(int in, int out) {
    const Tensor weights = pattern(static_cast<size_t>(out) * in, 6, -0.5f, 0.5f);
    const Tensor bias = pattern(out, 7, -0.3f, 0.3f);
    ModelWriter writer;
    const int input = writer.tensor({1, in}, {}, "input");
    const int weight = writer.tensor({out, in}, weights, "weights");
    const int biases = writer.tensor({out}, bias, "bias");
    const int logits = writer.tensor({1, out}, {}, "logits");
    const int output = writer.tensor({1, out}, {}, "output");
    writer.op(Op::FULLY_CONNECTED, {input, weight, biases}, {logits},
              lumora_tflite::BuiltinOptions_FullyConnectedOptions, writer.fullyConnected(ActivationFunctionType_NONE));
    // The beta must equal the one passed to reference::softmax below, or model and reference would
    // describe different networks.
    writer.op(Op::SOFTMAX, {logits}, {output}, lumora_tflite::BuiltinOptions_SoftmaxOptions, writer.softmax(1.0f));
    Network network{writer.finish({input}, {output}), {{1, in}}, {{1, out}}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        return std::vector<Tensor>{reference::softmax(reference::fullyConnected(inputs[0], weights, bias, in, out), 1.0f)};
    };
    return network;
}

// pooling: [1,h,w,c] -> MAX_POOL_2D 2x2 stride 2 VALID, and AVERAGE_POOL_2D
// 3x3 stride 1 SAME; two outputs, in that order.
inline Network pooling(int h, int w, int c) {
    ModelWriter writer;
    const int input = writer.tensor({1, h, w, c}, {}, "input");
    // Halving is what a 2 x 2 VALID window at stride 2 yields: (h - 2) / 2 + 1 equals h / 2 for h
    // of 2 or more. With h 5 both give 2, and the last row is not read.
    const int maximum = writer.tensor({1, h / 2, w / 2, c}, {}, "max");
    const int average = writer.tensor({1, h, w, c}, {}, "average");
    writer.op(Op::MAX_POOL_2D, {input}, {maximum}, lumora_tflite::BuiltinOptions_Pool2DOptions,
              writer.pool(lumora_tflite::Padding_VALID, 2, 2, ActivationFunctionType_NONE));
    // The writer takes the stride before the window size, here 1 and 3, while reference::pool
    // takes the size first, 3 and 1. Check the order when changing either.
    writer.op(Op::AVERAGE_POOL_2D, {input}, {average}, lumora_tflite::BuiltinOptions_Pool2DOptions,
              writer.pool(lumora_tflite::Padding_SAME, 1, 3, ActivationFunctionType_NONE));
    Network network{writer.finish({input}, {maximum, average}), {{1, h, w, c}}, {{1, h / 2, w / 2, c}, {1, h, w, c}},
                    {}};
    // The maximum comes first, matching the outputs given to finish(). Swapped results would also
    // differ in size whenever h or w is above 1.
    network.reference = [=](const std::vector<Tensor>& inputs) {
        return std::vector<Tensor>{reference::pool(inputs[0], h, w, c, 2, 2, false, false),
                                   reference::pool(inputs[0], h, w, c, 3, 1, true, true)};
    };
    return network;
}

// twoInputs: a [1,n] and b [1,n] -> MUL -> SUB b: a*b - b, to hold inputs
// and their order apart.
inline Network twoInputs(int n) {
    // The subtraction makes the order visible: for a = 2 and b = 3 the output is 6 - 3 = 3, but
    // with the inputs swapped it is 6 - 2 = 4. A product alone would be the same both ways.
    ModelWriter writer;
    const int a = writer.tensor({1, n}, {}, "a");
    const int b = writer.tensor({1, n}, {}, "b");
    const int product = writer.tensor({1, n}, {}, "product");
    const int output = writer.tensor({1, n}, {}, "output");
    writer.op(Op::MUL, {a, b}, {product}, lumora_tflite::BuiltinOptions_MulOptions,
              writer.mul(ActivationFunctionType_NONE));
    // The options are created directly in the writer's own builder, as they must lie in the same
    // buffer as the model; this has to happen before finish().
    writer.op(Op::SUB, {product, b}, {output}, lumora_tflite::BuiltinOptions_SubOptions,
              lumora_tflite::CreateSubOptions(writer.builder(), ActivationFunctionType_NONE).Union());
    Network network{writer.finish({a, b}, {output}), {{1, n}, {1, n}}, {{1, n}}, {}};
    // Captures nothing, because the length comes from the first input. The second must be at least
    // as long, since it is read at the same indexes.
    network.reference = [](const std::vector<Tensor>& inputs) {
        Tensor result(inputs[0].size());
        for (size_t i = 0; i < result.size(); ++i) result[i] = inputs[0][i] * inputs[1][i] - inputs[1][i];
        return std::vector<Tensor>{result};
    };
    return network;
}

}  // namespace lumora_tflite_models

#endif  // LUMORA_TESTS_TFLITE_MODELS_H
