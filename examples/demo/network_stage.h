// The demonstration's network stage: the filtered image run tile by tile
// through a TensorFlow Lite network on the runtime, its own or the model
// file named.
#ifndef LUMORA_EXAMPLES_DEMO_NETWORK_STAGE_H
#define LUMORA_EXAMPLES_DEMO_NETWORK_STAGE_H

#include <cstdint>
#include <vector>

#include "options.h"

namespace lumora_demo {

// NetworkImage is what the stage takes: colours interleaved samples a
// pixel, without alpha.
struct NetworkImage {
    const uint8_t* samples;
    uint32_t width, height, colours;
};

// runNetworkStage() runs image through the network into output, as many
// bytes as image holds: the model file options names, or else the
// demonstration's own, whose bytes are own_model, on options' runtime
// generation and threads. Without a runtime, or where the runtime runs no
// TensorFlow Lite network, the demonstration's own network is skipped with
// a warning and the image goes on as it is; a network file asked for is an
// error there. False, having said why, where the network does not run.
bool runNetworkStage(const Options& options, const std::vector<uint8_t>& own_model, const NetworkImage& image,
                     uint8_t* output);

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_DEMO_NETWORK_STAGE_H
