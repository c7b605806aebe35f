// The demonstration's own network, made as a TensorFlow Lite model: one 3x3
// CONV_2D that sharpens each colour channel (an unsharp mask) and tones RGB
// sepia, over a tile of the image with a border of one pixel on every side,
// float32 samples from 0 to 1 in NHWC order. The plain loop beside it
// computes the same network, for the tests and the benchmarks.
#ifndef LUMORA_EXAMPLES_DEMO_NETWORK_H
#define LUMORA_EXAMPLES_DEMO_NETWORK_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora_demo {

// The side of the tile the generated network writes: 64 pixels, a tile's
// floats being a few tens of kilobytes whatever the image.
constexpr uint32_t kNetworkTile = 64;

// demoNetworkFilter() is the network's filter for colours channels in the
// format's order, [output channel][row][column][input channel]: the unsharp
// mask for each channel, mixed by the sepia matrix where there are three.
std::vector<float> demoNetworkFilter(uint32_t colours);

// demoNetworkModel() is the model's bytes: one input of 1 x (height + 2) x
// (width + 2) x colours, one output of 1 x height x width x colours (the
// convolution's VALID padding eats the border).
std::vector<uint8_t> demoNetworkModel(uint32_t colours, uint32_t height = kNetworkTile,
                                      uint32_t width = kNetworkTile);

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
