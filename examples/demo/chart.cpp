/*
 * Paints a synthetic RGB picture in a single pass, choosing each pixel's pattern from its row and,
 * in the lower part, from its distance to a circle's centre.
 */
#include "chart.h"

#include <cmath>
#include <cstring>

namespace lumora_demo {

Image drawChart(uint32_t width, uint32_t height) {
    static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    Image chart;
    chart.width = width;
    chart.height = height;
    chart.channels = 3;
    chart.pixels.resize(size_t{width} * height * 3);
    // At 640x400 the centre is (480, 250) and the radius 140, so the disc would start at row 110;
    // the ramp, tested first, hides it down to row 150.
    const double cx = width * 0.75;
    const double cy = height * 0.625;
    const double radius = height * 0.35;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = &chart.pixels[(size_t{y} * width + x) * 3];
            uint8_t rgb[3];
            if (y < height / 4) {
                // Scaling before dividing spreads the eight bars over any width: at 640, x = 80
                // gives bar 1 and x = 639 gives bar 7.
                memcpy(rgb, kBars[x * 8 / width], 3);
            } else if (y < height * 3 / 8) {
                const auto grey = static_cast<uint8_t>(x * 255 / (width - 1));
                rgb[0] = rgb[1] = rgb[2] = grey;
            } else {
                const double dx = x - cx;
                const double dy = y - cy;
                const double r2 = dx * dx + dy * dy;
                if (r2 < radius * radius) {
                    // cos(k r^2) sampled exactly: rings grow finer outwards.
                    const double phase = r2 * 3.14159265358979 / (2.2 * radius);
                    // At the rim the phase grows by about pi / 1.1 a pixel, just under the half
                    // cycle a pixel can resolve.
                    const auto grey = static_cast<uint8_t>(127.5 + 127.5 * std::cos(phase));
                    rgb[0] = rgb[1] = rgb[2] = grey;
                } else {
                    const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
                    rgb[0] = dark ? 40 : 200;
                    rgb[1] = dark ? 60 : 190;
                    rgb[2] = dark ? 90 : 170;
                }
            }
            memcpy(pixel, rgb, 3);
        }
    }
    return chart;
}

}  // namespace lumora_demo
