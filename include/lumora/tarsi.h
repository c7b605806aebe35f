// One front for the four generations of the neural-network runtime. Every
// call is routed by the generation selector of the descriptor it carries.
#ifndef LUMORA_TARSI_H
#define LUMORA_TARSI_H

#include <cstdint>

#include "lumora/export.h"

// Generation selector values.
enum : uint32_t {
    UTIL_TARSI_GENERATION_4_X = 0,
    UTIL_TARSI_GENERATION_5_X = 1,
    UTIL_TARSI_GENERATION_6_X = 2,
    UTIL_TARSI_GENERATION_7_X = 3,
};

// utilTarsiInfo describes one runtime binding. The library reads only
// generation; the rest belongs to the extension library.
struct utilTarsiInfo {
    uint32_t generation;
    uint32_t ext_flags;
    void* ext_state[3];
};

struct utilEnvOptions {
    uint32_t device_kind;
    uint32_t cpu_thread_count;
    uint8_t multicore;
    uint8_t suppress_input_conversion;
    uint8_t suppress_output_conversion;
    uint8_t reserved;
    uint32_t preferred_memory_kind;
};

struct utilBufferAttribute {
    int32_t ion_fd;
};

struct utilProfiledQoSData;

// The layout of the 5.x to 7.x runtimes; 4.x takes its own record, which the
// library builds from this one.
struct utilQoSOptions {
    int32_t preference;
    int32_t priority;
    uint8_t boost_value;
    uint8_t max_boost_value;
    uint8_t min_boost_value;
    uint8_t reserved;
    uint16_t deadline;
    uint16_t abort_time;
    utilProfiledQoSData* profiled_qos_data;
};

struct utilRuntimeAPIDimensions {
    uint32_t dimensions[4];
};

struct utilProfiledQoSData {
    uint64_t execution_time;
    uint32_t boost_value;
    uint32_t reserved;
};

struct utilTarsiVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
};

struct utilFenceInfo {
    int32_t input_fence_fd;
    int32_t output_fence_fd;
    uint64_t inference_time;
};

struct utilAsyncInferenceRequest {
    void* inputs;
    void* outputs;
    void (*finish)(void* user_data, int status);
    void* user_data;
};

struct utilSyncInferenceRequest {
    void* inputs;
    void* outputs;
};

static_assert(sizeof(utilTarsiInfo) == 32 && alignof(utilTarsiInfo) == 8, "descriptor layout");
static_assert(sizeof(utilBufferAttribute) == 4, "buffer attribute layout");
static_assert(sizeof(utilQoSOptions) == 24, "QoS options layout");
static_assert(sizeof(utilAsyncInferenceRequest) == 32, "asynchronous request layout");
static_assert(sizeof(utilSyncInferenceRequest) == 16, "synchronous request layout");

#endif  // LUMORA_TARSI_H
