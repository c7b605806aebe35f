// The demonstration's command line:
//
//   lumora_demo [--generation 4|5|6|7] [--filter blur|sharpen] [--threads N] [--network FILE.tflite]
//               [--write-network FILE.tflite] [--output FILE] [IMAGE]
#ifndef LUMORA_EXAMPLES_DEMO_OPTIONS_H
#define LUMORA_EXAMPLES_DEMO_OPTIONS_H

#include <cstdint>
#include <string>

#include "lumora/tarsi.h"

namespace lumora_demo {

enum class Filter { kBlur, kSharpen };

// The most threads --threads asks for, as many as the workstation's runtime
// takes.
constexpr uint32_t kMaxNetworkThreads = 64;

struct Options {
    std::string input;  // empty: draw the test chart
    std::string output = "lumora_demo.png";
    std::string network;        // empty: the demonstration's own
    std::string write_network;  // empty: the demonstration's own network is not saved
    uint32_t generation = UTIL_TARSI_GENERATION_7_X;
    Filter filter = Filter::kBlur;
    uint32_t threads = 0;  // the network's; 0: the runtime's choice for a multicore device
};

// parseOptions() is false, having said why, for a command line it does not
// understand; --help prints the usage and ends the program.
bool parseOptions(int argc, char** argv, Options* options);

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_DEMO_OPTIONS_H
