// Where a mask of one byte a pixel lies on its picture: the share it covers
// (above one half) and the middle of that, for the portrait's log line and
// for the tests that hold its mask to TensorFlow Lite's.
#ifndef LUMORA_EXAMPLES_MASK_FIGURES_H
#define LUMORA_EXAMPLES_MASK_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora_demo {

struct MaskFigures {
    double covered = 0, centre_x = 0, centre_y = 0;
};

inline MaskFigures figuresOf(const std::vector<uint8_t>& mask, uint32_t width, uint32_t height) {
    MaskFigures figures;
    size_t count = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (mask[size_t{y} * width + x] < 128) continue;
            ++count;
            figures.centre_x += x;
            figures.centre_y += y;
        }
    }
    figures.covered = static_cast<double>(count) / (static_cast<double>(width) * height);
    if (count > 0) {
        figures.centre_x /= static_cast<double>(count);
        figures.centre_y /= static_cast<double>(count);
    }
    return figures;
}

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_MASK_FIGURES_H
