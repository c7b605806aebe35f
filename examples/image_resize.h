// Bilinear resampling of interleaved pictures, row by row so that the rows
// of a picture can be shared among a task pool's jobs, for the portrait
// and for the tests that feed the camera networks the same pictures.
#ifndef LUMORA_EXAMPLES_IMAGE_RESIZE_H
#define LUMORA_EXAMPLES_IMAGE_RESIZE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lumora_demo {

// bilinearSource() is where output pixel out of size falls in an input of
// in pixels, sampled at pixel centres as TensorFlow Lite's resize with
// half_pixel_centers does, held within the input's edge pixels.
inline double bilinearSource(uint32_t out, uint32_t size, uint32_t in) {
    const double at = (out + 0.5) * in / size - 0.5;
    return std::clamp(at, 0.0, static_cast<double>(in - 1));
}

// bilinearRows() writes rows first to last (not included) of a picture of
// out_width x out_height resampled from one of width x height, both of
// channels interleaved samples, each sample value v written as to(v).
template <typename In, typename Out, typename Map>
void bilinearRows(const In* in, uint32_t width, uint32_t height, uint32_t channels, Out* out, uint32_t out_width,
                  uint32_t out_height, uint32_t first, uint32_t last, Map to) {
    for (uint32_t y = first; y < last; ++y) {
        const double sy = bilinearSource(y, out_height, height);
        const auto y0 = static_cast<uint32_t>(sy), y1 = std::min(y0 + 1, height - 1);
        for (uint32_t x = 0; x < out_width; ++x) {
            const double sx = bilinearSource(x, out_width, width);
            const auto x0 = static_cast<uint32_t>(sx), x1 = std::min(x0 + 1, width - 1);
            for (uint32_t c = 0; c < channels; ++c) {
                const auto at = [&](uint32_t row, uint32_t column) {
                    return static_cast<double>(in[(static_cast<size_t>(row) * width + column) * channels + c]);
                };
                const double top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * (sx - x0);
                const double bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * (sx - x0);
                out[(static_cast<size_t>(y) * out_width + x) * channels + c] = to(top + (bottom - top) * (sy - y0));
            }
        }
    }
}

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_IMAGE_RESIZE_H
