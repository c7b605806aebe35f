#include "demo_network.h"

#include <algorithm>

#include "model_writer.h"

namespace lumora_demo {

namespace {

// The 1 2 1 / 2 4 2 / 1 2 1 blur over 16, which the demonstration's own
// filter is too.
const float kBlur[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
constexpr float kBlurSum = 16.0f;

// The usual sepia matrix, rows the output's red, green and blue.
const float kSepia[3][3] = {{0.393f, 0.769f, 0.189f}, {0.349f, 0.686f, 0.168f}, {0.272f, 0.534f, 0.131f}};

// RELU6 clamps to 0..6, so the two branches carry six times the picture
// into the ADD, which clamps it with its fused RELU6, and the tone's weights
// take the six out again.
constexpr float kClampScale = 6.0f;

float tone(uint32_t colours, uint32_t out, uint32_t in) {
    if (colours == 3) return kSepia[out][in];
    return out == in ? 1.0f : 0.0f;
}

// detailTap() is the pixel less its blur, at one tap of the 3x3 window.
float detailTap(int row, int column) {
    const float identity = row == 1 && column == 1 ? 1.0f : 0.0f;
    return identity - kBlur[row][column] / kBlurSum;
}

}  // namespace

std::vector<uint8_t> demoNetworkModel(uint32_t colours, uint32_t height, uint32_t width) {
    using namespace lumora_tflite;
    const auto c = static_cast<int32_t>(colours);
    const auto h = static_cast<int32_t>(height);
    const auto w = static_cast<int32_t>(width);

    // Filters are [output channel][row][column][input channel], the
    // depthwise ones [1][row][column][channel, then its features].
    std::vector<float> blur;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            blur.insert(blur.end(), colours, kClampScale * kBlur[row][column] / kBlurSum);
        }
    }
    // Channel k's detail rises in feature 2k and falls in feature 2k + 1
    // (the depthwise layer's order for two features a channel), each less
    // the threshold; the RELU keeps what is beyond it.
    std::vector<float> detail;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            for (uint32_t k = 0; k < colours; ++k) {
                detail.push_back(detailTap(row, column));
                detail.push_back(-detailTap(row, column));
            }
        }
    }
    std::vector<float> boost;
    for (uint32_t out = 0; out < colours; ++out) {
        for (uint32_t feature = 0; feature < 2 * colours; ++feature) {
            const float sign = feature % 2 == 0 ? 1.0f : -1.0f;
            boost.push_back(feature / 2 == out ? sign * kClampScale * kGain : 0.0f);
        }
    }
    std::vector<float> toning;
    for (uint32_t out = 0; out < colours; ++out) {
        for (uint32_t in = 0; in < colours; ++in) toning.push_back(tone(colours, out, in) / kClampScale);
    }

    ModelWriter writer;
    const int image = writer.tensor({1, h + 2, w + 2, c}, {}, "image");
    const int no_bias = writer.tensor({c}, std::vector<float>(colours, 0.0f), "no_bias");
    const int blur_taps = writer.tensor({1, 3, 3, c}, blur, "blur_taps");
    const int blurred = writer.tensor({1, h, w, c}, {}, "blurred");
    const int detail_taps = writer.tensor({1, 3, 3, 2 * c}, detail, "detail_taps");
    const int threshold = writer.tensor({2 * c}, std::vector<float>(2 * colours, -kThreshold), "threshold");
    const int details = writer.tensor({1, h, w, 2 * c}, {}, "rise_and_fall");
    const int boost_taps = writer.tensor({c, 1, 1, 2 * c}, boost, "boost_taps");
    const int boosted = writer.tensor({1, h, w, c}, {}, "boosted");
    const int clamped = writer.tensor({1, h, w, c}, {}, "clamped");
    const int tone_taps = writer.tensor({c, 1, 1, c}, toning, "tone_taps");
    const int toned = writer.tensor({1, h, w, c}, {}, "toned");
    writer.op(Op::DEPTHWISE_CONV_2D, {image, blur_taps, no_bias}, {blurred}, BuiltinOptions_DepthwiseConv2DOptions,
              writer.depthwise(Padding_VALID, 1, 1, ActivationFunctionType_NONE));
    writer.op(Op::DEPTHWISE_CONV_2D, {image, detail_taps, threshold}, {details}, BuiltinOptions_DepthwiseConv2DOptions,
              writer.depthwise(Padding_VALID, 1, 2, ActivationFunctionType_RELU));
    writer.op(Op::CONV_2D, {details, boost_taps, no_bias}, {boosted}, BuiltinOptions_Conv2DOptions,
              writer.conv2d(Padding_VALID, 1, ActivationFunctionType_NONE));
    writer.op(Op::ADD, {blurred, boosted}, {clamped}, BuiltinOptions_AddOptions,
              writer.add(ActivationFunctionType_RELU6));
    writer.op(Op::CONV_2D, {clamped, tone_taps, no_bias}, {toned}, BuiltinOptions_Conv2DOptions,
              writer.conv2d(Padding_VALID, 1, ActivationFunctionType_NONE));
    return writer.finish({image}, {toned});
}

void demoNetworkReference(const float* input, uint32_t height, uint32_t width, uint32_t colours, float* output) {
    const size_t input_row = (size_t{width} + 2) * colours;
    std::vector<float> clamped(colours);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const float* window = input + size_t{y} * input_row + size_t{x} * colours;
            for (uint32_t k = 0; k < colours; ++k) {
                float blur = 0;
                for (uint32_t row = 0; row < 3; ++row) {
                    for (uint32_t column = 0; column < 3; ++column) {
                        blur += kBlur[row][column] * window[row * input_row + column * colours + k];
                    }
                }
                blur /= kBlurSum;
                const float detail = window[input_row + colours + k] - blur;
                const float shrunk = std::copysign(std::max(std::fabs(detail) - kThreshold, 0.0f), detail);
                clamped[k] = std::clamp(blur + kGain * shrunk, 0.0f, 1.0f);
            }
            float* pixel = output + (size_t{y} * width + x) * colours;
            for (uint32_t out = 0; out < colours; ++out) {
                float sum = 0;
                for (uint32_t in = 0; in < colours; ++in) sum += tone(colours, out, in) * clamped[in];
                pixel[out] = sum;
            }
        }
    }
}

}  // namespace lumora_demo
