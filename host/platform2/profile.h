// What the workstation's runtime measures of a TensorFlow Lite network's
// inference: each step of the plan it ran (a part of an engine, or with
// profiling one operator) and its time, for the profiled quality-of-service
// data; the slices it writes into the system trace while the runtime's tag
// is on; and the metadata entries that name the steps.
#ifndef LUMORA_HOST_PLATFORM2_PROFILE_H
#define LUMORA_HOST_PLATFORM2_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "module.h"

namespace lumora_platform2 {

// StepTimes is what one inference measured: the plan it ran, the boost
// value of the QoS options it ran under and the nanoseconds of each of its
// steps.
struct StepTimes {
    int plan = LUMORA_TFLITE_PLAN_NETWORK;
    uint32_t boost_value = 0;
    std::vector<uint64_t> nanoseconds;
};

// runMeasured() runs network on the buffers, one pointer and length per
// tensor, into *times. It runs by operator where profiling asks for it or
// while the runtime's trace tag (Android's ATRACE_TAG_NNAPI) is on, and
// then writes a slice for the inference, each part and each operator; the
// network's own plan otherwise. False, with the module's reason.
bool runMeasured(const Network& network, bool profiling, const void* const* inputs, const size_t* input_lengths,
                 void* const* outputs, const size_t* output_lengths, StepTimes* times, std::string* error);

// The metadata entries of a TensorFlow Lite network: the engine line, and
// its steps as the last inference ran them (the network's own plan before
// any).
constexpr char kEngineEntry[] = "lumora.engine";
constexpr char kStepsEntry[] = "lumora.steps";

// metadataOf() is the text of entry for network, whose last inference ran
// plan; false for an entry it does not have.
bool metadataOf(const Network& network, int plan, const std::string& entry, std::string* text);

}  // namespace lumora_platform2

#endif  // LUMORA_HOST_PLATFORM2_PROFILE_H
