// The demonstration's own network, made as a TensorFlow Lite model: a small
// denoise, sharpen and tone network over a tile of the image with a border
// of one pixel on every side, float32 samples from 0 to 1 in NHWC order.
// Its weights are made by hand, and every layer is one the workstation runs
// on either engine (Arm NN or XNNPACK):
//
//   blurred = DEPTHWISE_CONV_2D 3x3 of the image: the 1 2 1 / 2 4 2 / 1 2 1
//             blur of each channel
//   details = DEPTHWISE_CONV_2D 3x3 of the image, two features a channel,
//             fused RELU: the pixel less its blur, rising and falling, each
//             beyond a threshold
//   boosted = CONV_2D 1x1 of details: the rise less the fall, times a gain
//   clamped = ADD of blurred and boosted, fused RELU6: the residual join,
//             clamped
//   toned   = CONV_2D 1x1 of clamped: the sepia tone, the output
//
// Each colour channel becomes blur + kGain * shrink(pixel - blur), where
// shrink() takes kThreshold off the size of the detail: detail below it is
// noise and goes (the denoise), larger detail comes back kGain times (the
// sharpen). The plain loop beside it computes the same picture from that
// formula alone, for the tests and the benchmarks.
#ifndef LUMORA_EXAMPLES_DEMO_NETWORK_H
#define LUMORA_EXAMPLES_DEMO_NETWORK_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora_demo {

// The side of the tile the generated network writes: 64 pixels, a tile's
// floats being a few tens of kilobytes whatever the image.
constexpr uint32_t kNetworkTile = 64;

// How much of the detail is taken for noise, and how strongly the rest
// comes back: 1 + 1.5 times, as an unsharp mask of amount 1.5 would.
constexpr float kThreshold = 0.02f;
constexpr float kGain = 2.5f;

// demoNetworkModel() is the model's bytes for colours channels (3: RGB,
// toned sepia; any other count: each channel alone, untoned): one input of
// 1 x (height + 2) x (width + 2) x colours, one output of 1 x height x width
// x colours (the 3x3 layers' VALID padding eats the border).
std::vector<uint8_t> demoNetworkModel(uint32_t colours, uint32_t height = kNetworkTile, uint32_t width = kNetworkTile);

// demoNetworkReference() computes the network with a plain loop: input is
// (height + 2) x (width + 2) x colours floats, output height x width x
// colours.
void demoNetworkReference(const float* input, uint32_t height, uint32_t width, uint32_t colours, float* output);

// A sample goes in as a float from 0 to 1 and comes out rounded and clamped
// back to 8 bits.
inline float sampleToFloat(uint8_t sample) { return static_cast<float>(sample) * (1.0f / 255.0f); }
inline uint8_t floatToSample(float value) {
    const float scaled = value * 255.0f;
    // !(a >= b) also catches NaN.
    if (!(scaled >= 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(std::lround(scaled));
}

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_DEMO_NETWORK_H
