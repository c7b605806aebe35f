#include "demo_network.h"

#include "model_writer.h"

namespace lumora_demo {

namespace {

// The unsharp mask: the pixel plus kAmount times its difference from the
// 1 2 1 / 2 4 2 / 1 2 1 blur, which the demonstration's own filter is.
constexpr float kAmount = 1.5f;

float unsharp(int row, int column) {
    static const float kBlur[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    const float identity = row == 1 && column == 1 ? 1.0f : 0.0f;
    return identity + kAmount * (identity - kBlur[row][column] / 16.0f);
}

// The usual sepia matrix, rows the output's red, green and blue.
const float kSepia[3][3] = {{0.393f, 0.769f, 0.189f}, {0.349f, 0.686f, 0.168f}, {0.272f, 0.534f, 0.131f}};

}  // namespace

std::vector<float> demoNetworkFilter(uint32_t colours) {
    std::vector<float> filter;
    filter.reserve(size_t{colours} * 9 * colours);
    for (uint32_t out = 0; out < colours; ++out) {
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                for (uint32_t in = 0; in < colours; ++in) {
                    const float mix = colours == 3 ? kSepia[out][in] : out == in ? 1.0f : 0.0f;
                    filter.push_back(mix * unsharp(row, column));
                }
            }
        }
    }
    return filter;
}

std::vector<uint8_t> demoNetworkModel(uint32_t colours, uint32_t height, uint32_t width) {
    using namespace lumora_tflite;
    const auto c = static_cast<int32_t>(colours);
    const auto h = static_cast<int32_t>(height);
    const auto w = static_cast<int32_t>(width);
    ModelWriter writer;
    const int input = writer.tensor({1, h + 2, w + 2, c}, {}, "image");
    const int filter = writer.tensor({c, 3, 3, c}, demoNetworkFilter(colours), "filter");
    const int bias = writer.tensor({c}, std::vector<float>(colours, 0.0f), "bias");
    const int output = writer.tensor({1, h, w, c}, {}, "sharpened");
    writer.op(Op::CONV_2D, {input, filter, bias}, {output}, BuiltinOptions_Conv2DOptions,
              writer.conv2d(Padding_VALID, 1, ActivationFunctionType_NONE));
    return writer.finish({input}, {output});
}

void demoNetworkReference(const float* input, uint32_t height, uint32_t width, uint32_t colours, float* output) {
    const std::vector<float> filter = demoNetworkFilter(colours);
    const size_t input_row = (size_t{width} + 2) * colours;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t out = 0; out < colours; ++out) {
                float sum = 0;
                for (uint32_t row = 0; row < 3; ++row) {
                    const float* pixels = input + (y + row) * input_row + size_t{x} * colours;
                    const float* taps = filter.data() + (size_t{out} * 3 + row) * 3 * colours;
                    for (uint32_t k = 0; k < 3 * colours; ++k) sum += taps[k] * pixels[k];
                }
                output[(size_t{y} * width + x) * colours + out] = sum;
            }
        }
    }
}

}  // namespace lumora_demo
