// The extension library liblumora.platform2.so, as this library uses it: its
// eight image-buffer and debug-dump entry points at top level, and the four
// runtime generations in the namespaces utilTarsiExt4_x to utilTarsiExt7_x.
// The entry points are bound by their mangled names, so every namespace,
// record name and parameter type here is part of the contract.
#ifndef LUMORA_PLATFORM_EXTENSION_H
#define LUMORA_PLATFORM_EXTENSION_H

#include <cstddef>
#include <cstdint>

#include "lumora/buffer.h"
#include "lumora/tarsi.h"
#include "platform/export.h"

LUMORA_PLATFORM_API bool utilImageBufferExtInit(utilImageBufferExtParam* param);
LUMORA_PLATFORM_API bool utilGetImageBufferExt(utilImageBufferExtParam* param);
LUMORA_PLATFORM_API bool utilFreeImageBufferExt(utilImageBufferExtParam param);
LUMORA_PLATFORM_API bool utilCacheFlushByRangeExt(utilImageBufferExtParam param);
LUMORA_PLATFORM_API bool utilCacheInvalidByRangeExt(utilImageBufferExtParam param);
LUMORA_PLATFORM_API bool utilImageBufferUnInitExt(utilImageBufferExtParam* param);
LUMORA_PLATFORM_API int utilExtNddDump(utilNddExtInfo* info);
LUMORA_PLATFORM_API bool utilExtIsNddEnable();

// Each namespace declares its own records. Every one but the 4.x QoS options
// has the layout of the caller's record of the same role, which it extends
// by nothing: a distinct type, so that the symbols carry the namespace's
// name, with the caller's layout by construction.

// LUMORA_EXT_RECORDS declares the records of every namespace;
// LUMORA_EXT_RECORDS_5_TO_7 adds the QoS options in the caller's layout and
// the records of the V2 calls, which 4.x lacks.
#define LUMORA_EXT_RECORDS                                       \
    struct utilExtTarsiInfo : ::utilTarsiInfo {};                \
    struct EnvOptions : ::utilEnvOptions {};                     \
    struct BufferAttribute : ::utilBufferAttribute {};           \
    struct RuntimeAPIDimensions : ::utilRuntimeAPIDimensions {}; \
    struct ProfiledQoSData : ::utilProfiledQoSData {};
#define LUMORA_EXT_RECORDS_5_TO_7                                  \
    struct QoSOptions : ::utilQoSOptions {};                       \
    struct FenceInfo : ::utilFenceInfo {};                         \
    struct AsyncInferenceRequest : ::utilAsyncInferenceRequest {}; \
    struct SyncInferenceRequest : ::utilSyncInferenceRequest {};

namespace utilTarsiExt4_x {

LUMORA_EXT_RECORDS
struct TarsiVersion : ::utilTarsiVersion {};

// QoSOptions is 4.x's own record; the library builds it from the caller's
// utilQoSOptions for each call.
struct QoSOptions {
    int32_t preference;
    int32_t priority;
    uint8_t boost_value;
    uint8_t reserved0;
    uint16_t deadline;
    uint16_t abort_time;
    uint16_t reserved1;
    ProfiledQoSData* profiled_qos_data;
};
static_assert(sizeof(QoSOptions) == 24 && offsetof(QoSOptions, deadline) == 10 &&
                  offsetof(QoSOptions, abort_time) == 12 && offsetof(QoSOptions, profiled_qos_data) == 16,
              "4.x QoS options layout");

#define TARSI_GENERATION 4
#define TARSI_ENTRY(function, parameters) LUMORA_PLATFORM_API int function parameters;
#include "platform/tarsi_runtime.def"

}  // namespace utilTarsiExt4_x

namespace utilTarsiExt5_x {

LUMORA_EXT_RECORDS
LUMORA_EXT_RECORDS_5_TO_7
struct TarsiVersion : ::utilTarsiVersion {};

#define TARSI_GENERATION 5
#define TARSI_ENTRY(function, parameters) LUMORA_PLATFORM_API int function parameters;
#include "platform/tarsi_runtime.def"

}  // namespace utilTarsiExt5_x

namespace utilTarsiExt6_x {

LUMORA_EXT_RECORDS
LUMORA_EXT_RECORDS_5_TO_7
struct TarsiVersion : ::utilTarsiVersion {};

#define TARSI_GENERATION 6
#define TARSI_ENTRY(function, parameters) LUMORA_PLATFORM_API int function parameters;
#include "platform/tarsi_runtime.def"

}  // namespace utilTarsiExt6_x

namespace utilTarsiExt7_x {

LUMORA_EXT_RECORDS
LUMORA_EXT_RECORDS_5_TO_7
// 7.x has no version query, so no version record.

#define TARSI_GENERATION 7
#define TARSI_ENTRY(function, parameters) LUMORA_PLATFORM_API int function parameters;
#include "platform/tarsi_runtime.def"

}  // namespace utilTarsiExt7_x

// A lost or misplaced row changes a namespace's count.
static_assert(0
#define TARSI_GENERATION 4
#define TARSI_ENTRY(function, parameters) +1
#include "platform/tarsi_runtime.def"
                  == 26,
              "utilTarsiExt4_x has 26 entry points");
static_assert(0
#define TARSI_GENERATION 5
#define TARSI_ENTRY(function, parameters) +1
#include "platform/tarsi_runtime.def"
                  == 55,
              "utilTarsiExt5_x has 55 entry points");
static_assert(0
#define TARSI_GENERATION 6
#define TARSI_ENTRY(function, parameters) +1
#include "platform/tarsi_runtime.def"
                  == 56,
              "utilTarsiExt6_x has 56 entry points");
static_assert(0
#define TARSI_GENERATION 7
#define TARSI_ENTRY(function, parameters) +1
#include "platform/tarsi_runtime.def"
                  == 60,
              "utilTarsiExt7_x has 60 entry points");

namespace lumora_ext {

// op::<entry point> names an operation whatever namespace offers it.
namespace op {
#define TARSI_ENTRY(function, parameters) struct function;
#include "platform/tarsi_runtime.def"
}  // namespace op

}  // namespace lumora_ext

#endif  // LUMORA_PLATFORM_EXTENSION_H
