// TensorFlow Lite networks built with the model writer, each with a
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
#include <memory>
#include <string>
#include <vector>

#include "model_writer.h"

namespace lumora_tflite_models {

using Tensor = std::vector<float>;
using Shape = std::vector<int32_t>;

class Layers;

// A generated network: its model bytes, the shapes of its inputs and
// outputs in order, the reference that computes its outputs and, for one
// written as a list of layers, that list.
struct Network {
    std::vector<uint8_t> model;
    std::vector<Shape> inputs;
    std::vector<Shape> outputs;
    std::function<std::vector<Tensor>(const std::vector<Tensor>&)> reference;
    std::shared_ptr<const Layers> layers;
};

inline size_t elements(const Shape& shape) {
    size_t count = 1;
    for (const int32_t dimension : shape) count *= static_cast<size_t>(dimension);
    return count;
}

// Deterministic values in [low, high), different for each seed.
inline Tensor pattern(size_t count, unsigned seed, float low = -1.0f, float high = 1.0f) {
    Tensor values(count);
    uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (float& value : values) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        value = low + (high - low) * static_cast<float>(state % 10000) / 10000.0f;
    }
    return values;
}

// maxError() is the largest difference between got and expected, element by
// element; infinite where they differ in count or size, or a difference is
// not a number.
inline float maxError(const std::vector<Tensor>& got, const std::vector<Tensor>& expected) {
    if (got.size() != expected.size()) return INFINITY;
    float error = 0;
    for (size_t o = 0; o < expected.size(); ++o) {
        if (got[o].size() != expected[o].size()) return INFINITY;
        for (size_t i = 0; i < expected[o].size(); ++i) {
            const float difference = std::fabs(got[o][i] - expected[o][i]);
            error = std::max(error, std::isnan(difference) ? INFINITY : difference);
        }
    }
    return error;
}

namespace reference {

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
inline int samePad(int in, int out, int stride, int size) { return std::max((out - 1) * stride + size - in, 0) / 2; }

// Window is what a k x k window at a stride makes of an h x w input: the
// output's size and the padding before the first row and column.
struct Window {
    int out_h, out_w, pad_y, pad_x;
};
inline Window window(int h, int w, int k, int stride, bool same) {
    const int oh = same ? (h + stride - 1) / stride : (h - k) / stride + 1;
    const int ow = same ? (w + stride - 1) / stride : (w - k) / stride + 1;
    return {oh, ow, same ? samePad(h, oh, stride, k) : 0, same ? samePad(w, ow, stride, k) : 0};
}

// conv2d: input [1,h,w,in], filter [out,k,k,in], bias [out].
inline Tensor conv2d(const Tensor& input, int h, int w, int in, const Tensor& filter, const Tensor& bias, int out,
                     int k, int stride, bool same, lumora_tflite::ActivationFunctionType activation) {
    const auto [oh, ow, pad_y, pad_x] = window(h, w, k, stride, same);
    Tensor result(static_cast<size_t>(oh) * ow * out);
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            for (int o = 0; o < out; ++o) {
                double sum = bias[o];
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int sy = y * stride + ky - pad_y, sx = x * stride + kx - pad_x;
                        if (sy < 0 || sx < 0 || sy >= h || sx >= w) continue;
                        for (int i = 0; i < in; ++i) {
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

// depthwise: input [1,h,w,c], filter [1,k,k,c*multiplier], bias
// [c*multiplier].
inline Tensor depthwise(const Tensor& input, int h, int w, int c, const Tensor& filter, const Tensor& bias, int k,
                        int multiplier, int stride, bool same, lumora_tflite::ActivationFunctionType activation) {
    const auto [oh, ow, pad_y, pad_x] = window(h, w, k, stride, same);
    const int out = c * multiplier;
    Tensor result(static_cast<size_t>(oh) * ow * out);
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            for (int o = 0; o < out; ++o) {
                const int i = o / multiplier;
                double sum = bias[o];
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int sy = y * stride + ky - pad_y, sx = x * stride + kx - pad_x;
                        if (sy < 0 || sx < 0 || sy >= h || sx >= w) continue;
                        sum += static_cast<double>(filter[(ky * k + kx) * out + o]) *
                               input[(static_cast<size_t>(sy) * w + sx) * c + i];
                    }
                }
                result[(static_cast<size_t>(y) * ow + x) * out + o] = activate(static_cast<float>(sum), activation);
            }
        }
    }
    return result;
}

// transposeConv: input [1,h,w,in] spread by filter [out,kh,kw,in] over an
// output [1,oh,ow,out], as the format's transposed convolution does it:
// input pixel (y, x) adds through filter tap (ky, kx) to output pixel
// (y * stride - pad_y + ky, x * stride - pad_x + kx), where that is in the
// output; then the bias.
inline Tensor transposeConv(const Tensor& input, int h, int w, int in, const Tensor& filter, int kh, int kw,
                            const Tensor& bias, int out, int oh, int ow, int stride, int pad_y, int pad_x) {
    std::vector<double> sums(static_cast<size_t>(oh) * ow * out, 0.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int ky = 0; ky < kh; ++ky) {
                for (int kx = 0; kx < kw; ++kx) {
                    const int oy = y * stride - pad_y + ky, ox = x * stride - pad_x + kx;
                    if (oy < 0 || ox < 0 || oy >= oh || ox >= ow) continue;
                    for (int o = 0; o < out; ++o) {
                        for (int i = 0; i < in; ++i) {
                            sums[(static_cast<size_t>(oy) * ow + ox) * out + o] +=
                                static_cast<double>(filter[((o * kh + ky) * kw + kx) * in + i]) *
                                input[(static_cast<size_t>(y) * w + x) * in + i];
                        }
                    }
                }
            }
        }
    }
    Tensor result(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) result[i] = static_cast<float>(sums[i] + bias[i % out]);
    return result;
}

// fullyConnected: input [1,in], weights [out,in], bias [out].
inline Tensor fullyConnected(const Tensor& input, const Tensor& weights, const Tensor& bias, int in, int out) {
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
    const float top = *std::max_element(input.begin(), input.end());
    double total = 0;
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
                float top = -INFINITY;
                int count = 0;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int sy = y * stride + ky - pad_y, sx = x * stride + kx - pad_x;
                        if (sy < 0 || sx < 0 || sy >= h || sx >= w) continue;
                        const float value = input[(static_cast<size_t>(sy) * w + sx) * c + ch];
                        sum += value;
                        top = std::max(top, value);
                        ++count;
                    }
                }
                result[(static_cast<size_t>(y) * ow + x) * c + ch] = average ? static_cast<float>(sum / count) : top;
            }
        }
    }
    return result;
}

// resizeBilinear: input [1,h,w,c] to [1,oh,ow,c], as the format's legacy
// mode (neither align_corners nor half_pixel_centers) has it: output pixel
// y reads source row y * h / oh, between rows floor of that and the next,
// the last row repeated past the edge.
inline Tensor resizeBilinear(const Tensor& input, int h, int w, int c, int oh, int ow) {
    Tensor result(static_cast<size_t>(oh) * ow * c);
    const double scale_y = static_cast<double>(h) / oh, scale_x = static_cast<double>(w) / ow;
    for (int y = 0; y < oh; ++y) {
        const double sy = y * scale_y;
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, h - 1);
        const double dy = sy - y0;
        for (int x = 0; x < ow; ++x) {
            const double sx = x * scale_x;
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, w - 1);
            const double dx = sx - x0;
            for (int ch = 0; ch < c; ++ch) {
                const auto at = [&](int yy, int xx) {
                    return static_cast<double>(input[(static_cast<size_t>(yy) * w + xx) * c + ch]);
                };
                result[(static_cast<size_t>(y) * ow + x) * c + ch] =
                    static_cast<float>(at(y0, x0) * (1 - dy) * (1 - dx) + at(y1, x0) * dy * (1 - dx) +
                                       at(y0, x1) * (1 - dy) * dx + at(y1, x1) * dy * dx);
            }
        }
    }
    return result;
}

// concatenateChannels: tensors of pixels pixels each, of channels[i]
// channels, side by side along their last axis.
inline Tensor concatenateChannels(const std::vector<const Tensor*>& parts, const std::vector<int>& channels,
                                  size_t pixels) {
    int total = 0;
    for (const int count : channels) total += count;
    Tensor result(pixels * total);
    for (size_t p = 0; p < pixels; ++p) {
        float* to = &result[p * total];
        for (size_t i = 0; i < parts.size(); ++i) {
            to = std::copy_n(parts[i]->begin() + static_cast<std::ptrdiff_t>(p * channels[i]), channels[i], to);
        }
    }
    return result;
}

}  // namespace reference

using lumora_tflite::ActivationFunctionType;
using lumora_tflite::ActivationFunctionType_NONE;
using lumora_tflite::ActivationFunctionType_RELU;
using lumora_tflite::ActivationFunctionType_RELU6;
using lumora_tflite::ModelWriter;
using lumora_tflite::Op;

// One layer of a Layers list: its operator, the values it reads and the one
// it writes, its window, and its constants (filter and bias of a
// convolution or a fully connected layer, in the format's layouts).
struct Layer {
    Op op;
    std::vector<int> inputs;
    int output;
    int k = 1, stride = 1;
    bool same = true;
    ActivationFunctionType activation = ActivationFunctionType_NONE;
    Tensor filter, bias;
};

// Layers is a network written as a list of layers over numbered values, all
// NHWC float32, each layer's constants the patterns of seeds of its own.
// Its model, its reference and, in the benchmarks, the same network built on
// another engine are all read from the one list. Windows are SAME but for
// the pools, which are VALID.
class Layers {
public:
    int input(const Shape& shape) {
        inputs_.push_back(value(shape));
        return inputs_.back();
    }
    void output(int value) { outputs_.push_back(value); }

    // conv() is a k x k CONV_2D to out channels.
    int conv(int x, int out, int k, int stride, ActivationFunctionType activation) {
        const Shape in = shape(x);
        const int fan_in = k * k * in[3];
        Layer& layer =
            add(Op::CONV_2D, {x}, {1, outSide(in[1], stride), outSide(in[2], stride), out}, k, stride, activation);
        layer.filter = weights(static_cast<size_t>(out) * fan_in, fan_in);
        layer.bias = pattern(out, seed() + 1, -0.1f, 0.1f);
        return layer.output;
    }
    // depthwise() is a k x k DEPTHWISE_CONV_2D of multiplier 1.
    int depthwise(int x, int k, int stride, ActivationFunctionType activation) {
        const Shape in = shape(x);
        const int channels = in[3];
        Layer& layer = add(Op::DEPTHWISE_CONV_2D, {x}, {1, outSide(in[1], stride), outSide(in[2], stride), channels}, k,
                           stride, activation);
        layer.filter = weights(static_cast<size_t>(k) * k * channels, k * k);
        layer.bias = pattern(channels, seed() + 1, -0.1f, 0.1f);
        return layer.output;
    }
    int add(int a, int b, ActivationFunctionType activation) {
        return add(Op::ADD, {a, b}, shape(a), 1, 1, activation).output;
    }
    int relu(int x) { return add(Op::RELU, {x}, shape(x)).output; }
    int maxPool(int x, int k, int stride) { return pool(Op::MAX_POOL_2D, x, k, stride); }
    int averagePool(int x, int k, int stride) { return pool(Op::AVERAGE_POOL_2D, x, k, stride); }
    int resizeBilinear(int x, int h, int w) { return add(Op::RESIZE_BILINEAR, {x}, {1, h, w, shape(x)[3]}).output; }
    // concatenate() joins values of one height and width along channels.
    int concatenate(const std::vector<int>& xs) {
        Shape joined = shape(xs[0]);
        joined[3] = 0;
        for (const int x : xs) joined[3] += shape(x)[3];
        return add(Op::CONCATENATION, xs, joined).output;
    }
    int reshape(int x, const Shape& to) { return add(Op::RESHAPE, {x}, to).output; }
    // fullyConnected() reads a [1,in] value.
    int fullyConnected(int x, int out, ActivationFunctionType activation) {
        const int in = shape(x)[1];
        Layer& layer = add(Op::FULLY_CONNECTED, {x}, {1, out}, 1, 1, activation);
        layer.filter = weights(static_cast<size_t>(out) * in, in);
        layer.bias = pattern(out, seed() + 1, -0.1f, 0.1f);
        return layer.output;
    }
    int softmax(int x) { return add(Op::SOFTMAX, {x}, shape(x)).output; }

    const std::vector<Layer>& layers() const { return layers_; }
    const std::vector<int>& inputs() const { return inputs_; }
    const std::vector<int>& outputs() const { return outputs_; }
    size_t values() const { return shapes_.size(); }
    const Shape& shape(int value) const { return shapes_[static_cast<size_t>(value)]; }

    // filterShape() is the shape of layer's filter, as the format has it.
    Shape filterShape(const Layer& layer) const {
        const Shape& in = shape(layer.inputs[0]);
        const Shape& out = shape(layer.output);
        if (layer.op == Op::FULLY_CONNECTED) return {out[1], in[1]};
        if (layer.op == Op::DEPTHWISE_CONV_2D) return {1, layer.k, layer.k, in[3]};
        return {out[3], layer.k, layer.k, in[3]};
    }

    // multiplyAdds() is the count of the convolutions and fully connected
    // layers, which is nearly all the arithmetic.
    double multiplyAdds() const {
        double count = 0;
        for (const Layer& layer : layers_) {
            if (layer.filter.empty()) continue;
            const double outputs = static_cast<double>(elements(shape(layer.output)));
            const double per_output = static_cast<double>(layer.filter.size()) /
                                      (layer.op == Op::DEPTHWISE_CONV_2D ? shape(layer.output)[3] : layer.bias.size());
            count += outputs * per_output;
        }
        return count;
    }

    // compute() is layer's output, computed by the loops from values, which
    // holds every value it reads.
    Tensor compute(const Layer& layer, const std::vector<Tensor>& values) const {
        const Tensor& x = values[static_cast<size_t>(layer.inputs[0])];
        const Shape& in = shape(layer.inputs[0]);
        const Shape& out = shape(layer.output);
        switch (layer.op) {
        case Op::CONV_2D:
            return reference::conv2d(x, in[1], in[2], in[3], layer.filter, layer.bias, out[3], layer.k, layer.stride,
                                     layer.same, layer.activation);
        case Op::DEPTHWISE_CONV_2D:
            return reference::depthwise(x, in[1], in[2], in[3], layer.filter, layer.bias, layer.k, 1, layer.stride,
                                        layer.same, layer.activation);
        case Op::MAX_POOL_2D:
        case Op::AVERAGE_POOL_2D:
            return reference::pool(x, in[1], in[2], in[3], layer.k, layer.stride, layer.same,
                                   layer.op == Op::AVERAGE_POOL_2D);
        case Op::RESIZE_BILINEAR: return reference::resizeBilinear(x, in[1], in[2], in[3], out[1], out[2]);
        case Op::FULLY_CONNECTED: {
            Tensor result = reference::fullyConnected(x, layer.filter, layer.bias, in[1], out[1]);
            for (float& v : result) v = reference::activate(v, layer.activation);
            return result;
        }
        case Op::SOFTMAX: return reference::softmax(x, 1.0f);
        case Op::CONCATENATION: {
            std::vector<const Tensor*> parts;
            std::vector<int> channels;
            for (const int input : layer.inputs) {
                parts.push_back(&values[static_cast<size_t>(input)]);
                channels.push_back(shape(input).back());
            }
            return reference::concatenateChannels(parts, channels, elements(out) / out.back());
        }
        default: {
            // The element-wise ones: ADD, RELU and RESHAPE's copy.
            Tensor result = x;
            for (size_t i = 0; i < result.size(); ++i) {
                if (layer.op == Op::ADD) result[i] += values[static_cast<size_t>(layer.inputs[1])][i];
                result[i] = reference::activate(result[i],
                                                layer.op == Op::RELU ? ActivationFunctionType_RELU : layer.activation);
            }
            return result;
        }
        }
    }

    // network() writes the list as a model, with the loops as its reference.
    Network network() const {
        ModelWriter writer;
        std::vector<int> tensors(values(), -1);
        Network network;
        const auto named = [&](const std::vector<int>& list, const char* stem, std::vector<Shape>* shapes) {
            for (size_t i = 0; i < list.size(); ++i) {
                const int v = list[i];
                tensors[static_cast<size_t>(v)] =
                    writer.tensor(shape(v), {}, stem + (list.size() > 1 ? std::to_string(i) : std::string()));
                shapes->push_back(shape(v));
            }
        };
        named(inputs_, "input", &network.inputs);
        named(outputs_, "output", &network.outputs);
        for (size_t v = 0; v < values(); ++v) {
            if (tensors[v] < 0) tensors[v] = writer.tensor(shapes_[v]);
        }
        for (const Layer& layer : layers_) {
            std::vector<int32_t> operands;
            for (const int input : layer.inputs) operands.push_back(tensors[static_cast<size_t>(input)]);
            const Shape& out = shape(layer.output);
            const auto padding = layer.same ? lumora_tflite::Padding_SAME : lumora_tflite::Padding_VALID;
            if (!layer.filter.empty()) {
                operands.push_back(writer.tensor(filterShape(layer), layer.filter));
                operands.push_back(writer.tensor({static_cast<int32_t>(layer.bias.size())}, layer.bias));
            }
            if (layer.op == Op::RESIZE_BILINEAR) operands.push_back(writer.int32Tensor({2}, {out[1], out[2]}));
            const std::vector<int32_t> results{tensors[static_cast<size_t>(layer.output)]};
            namespace tfl = lumora_tflite;
            const auto with = [&](tfl::BuiltinOptions type, flatbuffers::Offset<void> options) {
                writer.op(layer.op, operands, results, type, options);
            };
            switch (layer.op) {
            case Op::CONV_2D:
                with(tfl::BuiltinOptions_Conv2DOptions, writer.conv2d(padding, layer.stride, layer.activation));
                break;
            case Op::DEPTHWISE_CONV_2D:
                with(tfl::BuiltinOptions_DepthwiseConv2DOptions,
                     writer.depthwise(padding, layer.stride, 1, layer.activation));
                break;
            case Op::ADD: with(tfl::BuiltinOptions_AddOptions, writer.add(layer.activation)); break;
            case Op::MAX_POOL_2D:
            case Op::AVERAGE_POOL_2D:
                with(tfl::BuiltinOptions_Pool2DOptions,
                     writer.pool(padding, layer.stride, layer.k, ActivationFunctionType_NONE));
                break;
            case Op::RESIZE_BILINEAR:
                with(tfl::BuiltinOptions_ResizeBilinearOptions, writer.resizeBilinear(false, false));
                break;
            case Op::CONCATENATION:
                with(tfl::BuiltinOptions_ConcatenationOptions, writer.concatenation(3, ActivationFunctionType_NONE));
                break;
            case Op::RESHAPE: with(tfl::BuiltinOptions_ReshapeOptions, writer.reshape(out)); break;
            case Op::FULLY_CONNECTED:
                with(tfl::BuiltinOptions_FullyConnectedOptions, writer.fullyConnected(layer.activation));
                break;
            case Op::SOFTMAX: with(tfl::BuiltinOptions_SoftmaxOptions, writer.softmax(1.0f)); break;
            default: writer.op(layer.op, operands, results);
            }
        }
        std::vector<int32_t> model_inputs, model_outputs;
        for (const int v : inputs_) model_inputs.push_back(tensors[static_cast<size_t>(v)]);
        for (const int v : outputs_) model_outputs.push_back(tensors[static_cast<size_t>(v)]);
        network.model = writer.finish(model_inputs, model_outputs);
        auto layers = std::make_shared<const Layers>(*this);
        network.layers = layers;
        network.reference = [layers](const std::vector<Tensor>& inputs) {
            std::vector<Tensor> values(layers->values());
            for (size_t i = 0; i < inputs.size(); ++i) values[static_cast<size_t>(layers->inputs()[i])] = inputs[i];
            for (const Layer& layer : layers->layers()) {
                values[static_cast<size_t>(layer.output)] = layers->compute(layer, values);
            }
            std::vector<Tensor> outputs;
            for (const int v : layers->outputs()) outputs.push_back(values[static_cast<size_t>(v)]);
            return outputs;
        };
        return network;
    }

private:
    int value(const Shape& shape) {
        shapes_.push_back(shape);
        return static_cast<int>(shapes_.size() - 1);
    }
    Layer& add(Op op, const std::vector<int>& inputs, const Shape& shape, int k = 1, int stride = 1,
               ActivationFunctionType activation = ActivationFunctionType_NONE) {
        layers_.push_back(Layer{op, inputs, value(shape), k, stride, true, activation, {}, {}});
        return layers_.back();
    }
    int pool(Op op, int x, int k, int stride) {
        const Shape in = shape(x);
        Layer& layer = add(op, {x}, {1, (in[1] - k) / stride + 1, (in[2] - k) / stride + 1, in[3]}, k, stride);
        layer.same = false;
        return layer.output;
    }
    static int outSide(int side, int stride) { return (side + stride - 1) / stride; }
    // The layer being added's seeds, two apart.
    unsigned seed() const { return 1000 + 2 * static_cast<unsigned>(layers_.size()); }
    // weights() spreads a layer's weights as its fan-in asks, so that values
    // keep their size from layer to layer.
    Tensor weights(size_t count, int fan_in) const {
        const float bound = std::sqrt(6.0f / static_cast<float>(fan_in));
        return pattern(count, seed(), -bound, bound);
    }

    std::vector<Shape> shapes_;
    std::vector<Layer> layers_;
    std::vector<int> inputs_, outputs_;
};

// One operator's model: its operands in the operator's order, each a
// variable input of the network or a constant, and its float32 outputs.
struct Operand {
    Shape shape;
    std::vector<uint8_t> bytes;  // empty for a network input
    lumora_tflite::TensorType type = lumora_tflite::TensorType_FLOAT32;
};

inline Operand input(Shape shape) { return {std::move(shape), {}, lumora_tflite::TensorType_FLOAT32}; }

inline Operand floats(Shape shape, unsigned seed, float low = -1.0f, float high = 1.0f) {
    const Tensor values = pattern(elements(shape), seed, low, high);
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    memcpy(bytes.data(), values.data(), bytes.size());
    return {std::move(shape), bytes, lumora_tflite::TensorType_FLOAT32};
}

inline Operand ints(Shape shape, const std::vector<int32_t>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(int32_t));
    memcpy(bytes.data(), values.data(), bytes.size());
    return {std::move(shape), bytes, lumora_tflite::TensorType_INT32};
}

using OptionsMaker = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

// oneOperator() is a model of one operator of code, with its options (a
// custom one's are the bytes of custom_options).
inline std::vector<uint8_t> oneOperator(int code, const std::vector<Operand>& operands,
                                        const std::vector<Shape>& outputs,
                                        lumora_tflite::BuiltinOptions options_type = lumora_tflite::BuiltinOptions_NONE,
                                        const OptionsMaker& options = nullptr,
                                        const std::vector<uint8_t>& custom_options = {}) {
    lumora_tflite::ModelWriter writer;
    std::vector<int32_t> in, variables, out;
    for (const Operand& operand : operands) {
        const int tensor = writer.tensorOfBytes(operand.shape, operand.bytes, "", operand.type, 0);
        in.push_back(tensor);
        if (operand.bytes.empty()) variables.push_back(tensor);
    }
    for (const Shape& shape : outputs) out.push_back(writer.tensor(shape));
    writer.op(static_cast<lumora_tflite::Op>(code), in, out, options_type, options ? options(writer.builder()) : 0,
              custom_options);
    return writer.finish(variables, out);
}

// int16Dequantize: an int16 [2,3] -> DEQUANTIZE -> float32, which XNNPACK
// and the module do not run and Arm NN does.
inline std::vector<uint8_t> int16Dequantize() {
    ModelWriter writer;
    const int in = writer.tensorOfBytes({2, 3}, {}, "in", lumora_tflite::TensorType_INT16, 0.01f, 0);
    const int out = writer.tensor({2, 3}, {}, "out");
    writer.op(Op::DEQUANTIZE, {in}, {out});
    return writer.finish({in}, {out});
}

// convAddRelu: [1,h,w,c] -> CONV_2D 3x3 SAME (c to c) -> ADD a constant ->
// RELU.
inline Network convAddRelu(int h, int w, int c) {
    const Tensor filter = pattern(static_cast<size_t>(c) * 9 * c, 1, -0.4f, 0.6f);
    const Tensor bias = pattern(c, 2, -0.1f, 0.1f);
    const Tensor addend = pattern(static_cast<size_t>(h) * w * c, 3, -0.2f, 0.2f);
    ModelWriter writer;
    const int input = writer.tensor({1, h, w, c}, {}, "input");
    const int weights = writer.tensor({c, 3, 3, c}, filter, "filter");
    const int biases = writer.tensor({c}, bias, "bias");
    const int convolved = writer.tensor({1, h, w, c}, {}, "conv");
    const int constant = writer.tensor({1, h, w, c}, addend, "addend");
    const int sum = writer.tensor({1, h, w, c}, {}, "sum");
    const int output = writer.tensor({1, h, w, c}, {}, "output");
    writer.op(Op::CONV_2D, {input, weights, biases}, {convolved}, lumora_tflite::BuiltinOptions_Conv2DOptions,
              writer.conv2d(lumora_tflite::Padding_SAME, 1, ActivationFunctionType_NONE));
    writer.op(Op::ADD, {convolved, constant}, {sum}, lumora_tflite::BuiltinOptions_AddOptions,
              writer.add(ActivationFunctionType_NONE));
    writer.op(Op::RELU, {sum}, {output});
    Network network{writer.finish({input}, {output}), {{1, h, w, c}}, {{1, h, w, c}}, {}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        Tensor result = reference::conv2d(inputs[0], h, w, c, filter, bias, c, 3, 1, true, ActivationFunctionType_NONE);
        for (size_t i = 0; i < result.size(); ++i) result[i] = std::max(result[i] + addend[i], 0.0f);
        return std::vector<Tensor>{result};
    };
    return network;
}

// depthwiseRelu: [1,h,w,c] -> DEPTHWISE_CONV_2D 3x3 SAME, multiplier 2,
// fused RELU -> [1,h,w,2c].
inline Network depthwiseRelu(int h, int w, int c) {
    const int multiplier = 2, out = c * multiplier;
    const Tensor filter = pattern(static_cast<size_t>(9) * out, 4);
    const Tensor bias = pattern(out, 5, -0.1f, 0.1f);
    ModelWriter writer;
    const int input = writer.tensor({1, h, w, c}, {}, "input");
    const int weights = writer.tensor({1, 3, 3, out}, filter, "filter");
    const int biases = writer.tensor({out}, bias, "bias");
    const int output = writer.tensor({1, h, w, out}, {}, "output");
    writer.op(Op::DEPTHWISE_CONV_2D, {input, weights, biases}, {output},
              lumora_tflite::BuiltinOptions_DepthwiseConv2DOptions,
              writer.depthwise(lumora_tflite::Padding_SAME, 1, multiplier, ActivationFunctionType_RELU));
    Network network{writer.finish({input}, {output}), {{1, h, w, c}}, {{1, h, w, out}}, {}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        return std::vector<Tensor>{reference::depthwise(inputs[0], h, w, c, filter, bias, 3, multiplier, 1, true,
                                                        ActivationFunctionType_RELU)};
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
    writer.op(Op::SOFTMAX, {logits}, {output}, lumora_tflite::BuiltinOptions_SoftmaxOptions, writer.softmax(1.0f));
    Network network{writer.finish({input}, {output}), {{1, in}}, {{1, out}}, {}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        return std::vector<Tensor>{
            reference::softmax(reference::fullyConnected(inputs[0], weights, bias, in, out), 1.0f)};
    };
    return network;
}

// pooling: [1,h,w,c] -> MAX_POOL_2D 2x2 stride 2 VALID, and AVERAGE_POOL_2D
// 3x3 stride 1 SAME; two outputs, in that order.
inline Network pooling(int h, int w, int c) {
    ModelWriter writer;
    const int input = writer.tensor({1, h, w, c}, {}, "input");
    const int maximum = writer.tensor({1, h / 2, w / 2, c}, {}, "max");
    const int average = writer.tensor({1, h, w, c}, {}, "average");
    writer.op(Op::MAX_POOL_2D, {input}, {maximum}, lumora_tflite::BuiltinOptions_Pool2DOptions,
              writer.pool(lumora_tflite::Padding_VALID, 2, 2, ActivationFunctionType_NONE));
    writer.op(Op::AVERAGE_POOL_2D, {input}, {average}, lumora_tflite::BuiltinOptions_Pool2DOptions,
              writer.pool(lumora_tflite::Padding_SAME, 1, 3, ActivationFunctionType_NONE));
    Network network{
        writer.finish({input}, {maximum, average}), {{1, h, w, c}}, {{1, h / 2, w / 2, c}, {1, h, w, c}}, {}, {}};
    network.reference = [=](const std::vector<Tensor>& inputs) {
        return std::vector<Tensor>{reference::pool(inputs[0], h, w, c, 2, 2, false, false),
                                   reference::pool(inputs[0], h, w, c, 3, 1, true, true)};
    };
    return network;
}

// twoInputs: a [1,n] and b [1,n] -> MUL -> SUB b: a*b - b, to hold inputs
// and their order apart.
inline Network twoInputs(int n) {
    ModelWriter writer;
    const int a = writer.tensor({1, n}, {}, "a");
    const int b = writer.tensor({1, n}, {}, "b");
    const int product = writer.tensor({1, n}, {}, "product");
    const int output = writer.tensor({1, n}, {}, "output");
    writer.op(Op::MUL, {a, b}, {product}, lumora_tflite::BuiltinOptions_MulOptions,
              writer.mul(ActivationFunctionType_NONE));
    writer.op(Op::SUB, {product, b}, {output}, lumora_tflite::BuiltinOptions_SubOptions,
              lumora_tflite::CreateSubOptions(writer.builder(), ActivationFunctionType_NONE).Union());
    Network network{writer.finish({a, b}, {output}), {{1, n}, {1, n}}, {{1, n}}, {}, {}};
    network.reference = [](const std::vector<Tensor>& inputs) {
        Tensor result(inputs[0].size());
        for (size_t i = 0; i < result.size(); ++i) result[i] = inputs[0][i] * inputs[1][i] - inputs[1][i];
        return std::vector<Tensor>{result};
    };
    return network;
}

// convChain: [1,h,w,c] -> four CONV_2D 3x3 (c to c, fused RELU) -> ADD the
// input -> RELU.
inline Network convChain(int h, int w, int c) {
    Layers layers;
    const int input = layers.input({1, h, w, c});
    int x = input;
    for (int i = 0; i < 4; ++i) x = layers.conv(x, c, 3, 1, ActivationFunctionType_RELU);
    layers.output(layers.relu(layers.add(x, input, ActivationFunctionType_NONE)));
    return layers.network();
}

// mobileNetShaped: [1,side,side,3] -> CONV_2D 3x3 of stride 2 to width
// channels -> the first blocks of MobileNet v1's thirteen depthwise-separable
// ones (DEPTHWISE_CONV_2D 3x3, five of them of stride 2, then CONV_2D 1x1),
// their channels in widths as v1 has them in 32s -> AVERAGE_POOL_2D over
// what is left -> RESHAPE to [1,C] -> FULLY_CONNECTED to classes ->
// SOFTMAX. Every convolution has a fused RELU6.
inline Network mobileNetShaped(int side, int width, int classes, int blocks = 13) {
    // Each block's stride and output channels, in widths.
    constexpr int kBlocks[13][2] = {{1, 2},  {2, 4},  {1, 4},  {2, 8},  {1, 8},  {2, 16}, {1, 16},
                                    {1, 16}, {1, 16}, {1, 16}, {1, 16}, {2, 32}, {1, 32}};
    Layers layers;
    int x = layers.conv(layers.input({1, side, side, 3}), width, 3, 2, ActivationFunctionType_RELU6);
    for (int b = 0; b < std::min(blocks, 13); ++b) {
        x = layers.depthwise(x, 3, kBlocks[b][0], ActivationFunctionType_RELU6);
        x = layers.conv(x, kBlocks[b][1] * width, 1, 1, ActivationFunctionType_RELU6);
    }
    const Shape left = layers.shape(x);
    x = layers.reshape(layers.averagePool(x, left[1], 1), {1, left[3]});
    layers.output(layers.softmax(layers.fullyConnected(x, classes, ActivationFunctionType_NONE)));
    return layers.network();
}

// uNetShaped: [1,h,w,in], h and w multiples of 4 -> an encoder of two
// CONV_2D 3x3 at base channels, MAX_POOL_2D 2x2, two at 2 base, MAX_POOL_2D,
// one at 4 base -> a decoder that, twice, doubles the size with
// RESIZE_BILINEAR, joins the encoder's last value of that size along
// channels (CONCATENATION) and follows with two CONV_2D 3x3 at the
// encoder's channels there -> CONV_2D 1x1 to out channels. Every 3x3
// convolution has a fused RELU.
inline Network uNetShaped(int h, int w, int in, int base, int out) {
    Layers layers;
    const auto twoConvs = [&](int x, int channels) {
        return layers.conv(layers.conv(x, channels, 3, 1, ActivationFunctionType_RELU), channels, 3, 1,
                           ActivationFunctionType_RELU);
    };
    const int full = twoConvs(layers.input({1, h, w, in}), base);
    const int half = twoConvs(layers.maxPool(full, 2, 2), 2 * base);
    int x = layers.conv(layers.maxPool(half, 2, 2), 4 * base, 3, 1, ActivationFunctionType_RELU);
    x = twoConvs(layers.concatenate({layers.resizeBilinear(x, h / 2, w / 2), half}), 2 * base);
    x = twoConvs(layers.concatenate({layers.resizeBilinear(x, h, w), full}), base);
    layers.output(layers.conv(x, out, 1, 1, ActivationFunctionType_NONE));
    return layers.network();
}

}  // namespace lumora_tflite_models

#endif  // LUMORA_TESTS_TFLITE_MODELS_H
