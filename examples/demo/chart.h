// The demonstration's test chart, drawn where no image is given.
#ifndef LUMORA_EXAMPLES_DEMO_CHART_H
#define LUMORA_EXAMPLES_DEMO_CHART_H

#include <cstdint>

#include "image_io.h"

namespace lumora_demo {

// drawChart() is an RGB test chart: colour bars, a grey ramp, a
// checkerboard and a zone plate, whose fine rings show what a filter does.
Image drawChart(uint32_t width, uint32_t height);

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_DEMO_CHART_H
