// One front for the four generations of the neural-network runtime. Every
// call is routed by the generation selector of the descriptor it carries and
// costs one test of it on top of the forwarded call for the newest
// generation, and one more for each older one (at most four). The library keeps
// nothing between calls, so pass the same selector for the whole life of a
// binding and of the runtimes made under it.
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

// utilEnvOptions is what a create call asks of the runtime. The values are
// the runtime's own and zero asks for its default, so a zero-filled record
// (utilEnvOptions{}) is a sound start; the workstation's runtime reads
// cpu_thread_count and multicore.
struct utilEnvOptions {
    uint32_t device_kind;                // the processor to run on; 0: the runtime's choice
    uint32_t cpu_thread_count;           // threads for work done on the CPU; 0: the runtime's choice
    uint8_t multicore;                   // non-zero: the network may be spread over several cores
    uint8_t suppress_input_conversion;   // non-zero: inputs are already in the network's own format
    uint8_t suppress_output_conversion;  // non-zero: outputs are left in the network's own format
    uint8_t reserved;                    // 0
    uint32_t preferred_memory_kind;      // where the runtime places its own buffers; 0: its choice
};

// utilBufferAttribute says what memory a bound input or output lies in.
struct utilBufferAttribute {
    int32_t ion_fd;  // -1 for ordinary memory (heap, stack); an image buffer's fd for one of those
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

// utilRuntimeAPIDimensions is a tensor's four padded dimensions, in the order
// N, H, W, C (batch, height, width, channels), the layout of an image tensor.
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

// Start and stop of a binding. Both hand the caller's own descriptor to the
// extension library, which may fill it in or clear it. utilTarsiInit first
// reads "ro.vendor.kpx_nn_support" and logs its value (a debug message,
// "utilTarsi"); it returns -1 without a call when the value is absent, 0 or
// not a number. Both return -1 for a null descriptor or a selector above 3,
// else the runtime's result: 0 on success. UnInit stops a binding whose Init
// gave 0.
UTIL_API int utilTarsiInit(utilTarsiInfo* info);
UTIL_API int utilTarsiUnInit(utilTarsiInfo* info);

// The classic runtime calls. Each takes the descriptor by value, last,
// forwards its arguments unchanged to the runtime generation that the
// selector names and returns that call's result unchanged, or -1 without a
// call where that generation does not serve it. Every generation serves a
// call unless a trailing comment names those that do. The extension library
// sees the call's copy of the descriptor, never the caller's. Every result is
// 0 on success; anything else is a failure: -1 where nothing was called,
// otherwise the runtime's own code. Sizes are in bytes.
//
// A create call stores a runtime handle in *runtime. The handle is the
// runtime's: give it back with utilTarsiRelease under the same selector.
// options of CreateWithOptions is the runtime's own option text. A network
// is loaded from a file's path or from bytes in memory; a file that cannot be
// read is refused like a network the runtime cannot run, and the
// workstation's runtime says why on stderr in both cases.
UTIL_API int utilTarsiCreate(const utilEnvOptions* options, void** runtime, utilTarsiInfo info);
UTIL_API int utilTarsiCreateWithOptions(const char* options, const utilEnvOptions* env_options, void** runtime,
                                        utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiLoadNetworkFromFile(void* runtime, const char* path, utilTarsiInfo info);
UTIL_API int utilTarsiLoadNetworkFromBuffer(void* runtime, const void* buffer, unsigned long size, utilTarsiInfo info);
// The set-input and set-output calls bind the caller's buffer, which stays the
// caller's and must outlive every inference that uses it; attribute says what
// memory it lies in (utilBufferAttribute{-1} for ordinary memory).
UTIL_API int utilTarsiSetInput(void* runtime, unsigned long index, const void* buffer, unsigned long length,
                               utilBufferAttribute attribute, utilTarsiInfo info);
UTIL_API int utilTarsiSetSingleInput(void* runtime, const void* buffer, unsigned long length,
                                     utilBufferAttribute attribute, utilTarsiInfo info);
UTIL_API int utilTarsiSetOffsetedInput(void* runtime, unsigned long index, const void* buffer, unsigned long length,
                                       utilBufferAttribute attribute, unsigned long offset,
                                       utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiSetOutput(void* runtime, unsigned long index, void* buffer, unsigned long length,
                                utilBufferAttribute attribute, utilTarsiInfo info);
UTIL_API int utilTarsiSetSingleOutput(void* runtime, void* buffer, unsigned long length, utilBufferAttribute attribute,
                                      utilTarsiInfo info);
UTIL_API int utilTarsiSetOffsetedOutput(void* runtime, unsigned long index, void* buffer, unsigned long length,
                                        utilBufferAttribute attribute, unsigned long offset,
                                        utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiSetInputShape(void* runtime, unsigned long index, unsigned int* shape, unsigned int rank,
                                    utilTarsiInfo info);  // 5.x to 7.x
// 4.x receives its own record built from options' first 16 bytes (a null
// options stays null); the others receive options itself.
UTIL_API int utilTarsiSetQoSOption(void* runtime, const utilQoSOptions* options, utilTarsiInfo info);
UTIL_API int utilTarsiSetQoS(void* runtime, int option, long value, utilTarsiInfo info);  // 7.x
// utilTarsiGetProfiledQoSData() points *data at *count records that belong to
// the runtime: read them, never free them, and not after the runtime's
// release. The workstation's runtime has none (null and 0).
UTIL_API int utilTarsiGetProfiledQoSData(void* runtime, utilProfiledQoSData** data, unsigned char* count,
                                         utilTarsiInfo info);
// The size and dimension queries describe an input or output of the network
// loaded. GetInputSize and GetOutputSize give the tensor's own bytes. The
// padded queries give it as the runtime lays it out, which may hold more:
// a runtime may pad a dimension to what its hardware aligns to, and the
// padded size is then the bytes of the padded dimensions. Where nothing is
// padded, as on a workstation, the padded size is the size and the padded
// dimensions are the tensor's shape, a rank below 4 right-aligned with
// leading 1s (a 1x10 output gives 1, 1, 1, 10). There is no query of
// unpadded dimensions; GetInputRank gives an input's rank (5.x to 7.x).
UTIL_API int utilTarsiGetInputSize(void* runtime, unsigned long index, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetSingleInputSize(void* runtime, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetInputPaddedSize(void* runtime, unsigned long index, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetSingleInputPaddedSize(void* runtime, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetInputPaddedDimensions(void* runtime, unsigned long index, utilRuntimeAPIDimensions* dimensions,
                                               utilTarsiInfo info);
UTIL_API int utilTarsiGetSingleInputPaddedDimensions(void* runtime, utilRuntimeAPIDimensions* dimensions,
                                                     utilTarsiInfo info);
UTIL_API int utilTarsiGetOutputSize(void* runtime, unsigned long index, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetSingleOutputSize(void* runtime, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetOutputPaddedSize(void* runtime, unsigned long index, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetSingleOutputPaddedSize(void* runtime, unsigned long* size, utilTarsiInfo info);
UTIL_API int utilTarsiGetOutputPaddedDimensions(void* runtime, unsigned long index,
                                                utilRuntimeAPIDimensions* dimensions, utilTarsiInfo info);
UTIL_API int utilTarsiGetSingleOutputPaddedDimensions(void* runtime, utilRuntimeAPIDimensions* dimensions,
                                                      utilTarsiInfo info);
UTIL_API int utilTarsiGetInputRank(void* runtime, unsigned long index, unsigned int* rank,
                                   utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiGetOutputRank(void* runtime, unsigned long index, unsigned int* rank,
                                    utilTarsiInfo info);                                          // 7.x
UTIL_API int utilTarsiGetInputNumber(void* runtime, unsigned long* number, utilTarsiInfo info);   // 7.x
UTIL_API int utilTarsiGetOutputNumber(void* runtime, unsigned long* number, utilTarsiInfo info);  // 7.x
// utilTarsiGetMetadataInfo() gives the size of the entry name, which
// utilTarsiGetMetadata copies into the caller's buffer of size bytes.
UTIL_API int utilTarsiGetMetadataInfo(void* runtime, const char* name, unsigned long* size,
                                      utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiGetMetadata(void* runtime, const char* name, char* buffer, unsigned long size,
                                  utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiInference(void* runtime, utilTarsiInfo info);
UTIL_API int utilTarsiIsFenceSupported(void* runtime, unsigned char* supported, utilTarsiInfo info);  // 5.x to 7.x
UTIL_API int utilTarsiInferenceFenced(void* runtime, utilFenceInfo* fence, utilTarsiInfo info);       // 5.x to 7.x
// A clone is a runtime of its own, given back with utilTarsiRelease.
UTIL_API int utilTarsiClone(void* runtime, void** clone, utilTarsiInfo info);  // 7.x
// No result; an unserved selector calls nothing.
UTIL_API void utilTarsiRelease(void* runtime, utilTarsiInfo info);
// 7.x has no version query of its own: selector 3 asks 6.x.
UTIL_API int utilTarsiGetVersion(utilTarsiVersion* version, utilTarsiInfo info);

// The V2 runtime calls, served by 5.x to 7.x only (selector 0 serves none),
// with the same rule: the descriptor by value, last; the arguments handed on
// unchanged; the result handed back unchanged, or -1 without a call where the
// selected generation does not serve the call. The four create calls alone
// change an argument: a count of 0 (the unsigned long after the runtime
// pointer) reaches the runtime as 2048. The requests go on by value, unread.
// Results, handles and records are as for the classic calls: 0 on success,
// a created handle given back with utilTarsiRuntimeV2Release, profiled data
// the runtime's, never freed by the caller, and sizes and padded dimensions
// as the classic queries give them.
UTIL_API int utilTarsiRuntimeV2Create(const char* path, unsigned long flags, void** runtime, unsigned long count,
                                      utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2CreateWithOptions(const char* path, unsigned long flags, void** runtime,
                                                 unsigned long count, const char* options, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2CreateFromBuffer(const void* buffer, unsigned long size, unsigned long flags,
                                                void** runtime, unsigned long count, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2CreateFromBuffer_with_options(const void* buffer, unsigned long size,
                                                             unsigned long flags, void** runtime, unsigned long count,
                                                             const char* options, utilTarsiInfo info);
// No result; an unserved selector calls nothing.
UTIL_API void utilTarsiRuntimeV2Release(void* runtime, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2Run(void* runtime, utilSyncInferenceRequest request, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2Enqueue(void* runtime, utilAsyncInferenceRequest request, unsigned long* job,
                                       utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetInputNumber(void* runtime, unsigned long* number, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetOutputNumber(void* runtime, unsigned long* number, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetInputRank(void* runtime, unsigned long index, unsigned int* rank, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetOutputRank(void* runtime, unsigned long index, unsigned int* rank,
                                             utilTarsiInfo info);  // 7.x
UTIL_API int utilTarsiRuntimeV2GetInputSize(void* runtime, unsigned long index, unsigned long* size,
                                            utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetOutputSize(void* runtime, unsigned long index, unsigned long* size,
                                             utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetInputPaddedSize(void* runtime, unsigned long index, unsigned long* size,
                                                  utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetOutputPaddedSize(void* runtime, unsigned long index, unsigned long* size,
                                                   utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetInputPaddedDimensions(void* runtime, unsigned long index,
                                                        utilRuntimeAPIDimensions* dimensions, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetOutputPaddedDimensions(void* runtime, unsigned long index,
                                                         utilRuntimeAPIDimensions* dimensions, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2SetInputShape(void* runtime, unsigned long index, unsigned int* shape, unsigned int rank,
                                             utilTarsiInfo info);  // 6.x and 7.x
// Every served generation receives options itself.
UTIL_API int utilTarsiRuntimeV2SetQoSOption(void* runtime, const utilQoSOptions* options, utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2SetQoS(void* runtime, int option, long value, utilTarsiInfo info);  // 7.x
UTIL_API int utilTarsiRuntimeV2GetProfiledQoSData(void* runtime, utilProfiledQoSData** data, unsigned char* count,
                                                  utilTarsiInfo info);
UTIL_API int utilTarsiRuntimeV2GetMetadataInfo(void* runtime, const char* name, unsigned long* size,
                                               utilTarsiInfo info);  // 5.x and 6.x
UTIL_API int utilTarsiRuntimeV2GetMetadata(void* runtime, const char* name, char* buffer, unsigned long size,
                                           utilTarsiInfo info);  // 5.x and 6.x

#endif  // LUMORA_TARSI_H
