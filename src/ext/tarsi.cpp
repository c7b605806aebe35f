// The runtime front. Every call reads the generation selector of the
// descriptor it carries and forwards to that generation's namespace of the
// extension library; nothing is kept between calls, nothing is locked or
// allocated, and the descriptor is not copied again.
#include "lumora/tarsi.h"

#include <climits>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "ext/dispatch.h"
#include "lumora/log.h"
#include "lumora/system.h"
#include "platform/tarsi_parameters.h"

// Every exported definition must match a declaration of lumora/tarsi.h; a
// generated one that did not would be a hidden overload instead.
#if defined(__clang__)
#pragma clang diagnostic error "-Wmissing-prototypes"
#else
#pragma GCC diagnostic error "-Wmissing-declarations"
#endif

namespace {

constexpr const char* kTag = "utilTarsi";
constexpr const char* kNnSupportProperty = "ro.vendor.kpx_nn_support";
constexpr size_t kPropertyBufferSize = 128;

// The exported calls take the caller's records where the entry points take
// their namespace's; the rows name the namespace's.
using EnvOptions = utilEnvOptions;
using BufferAttribute = utilBufferAttribute;
using QoSOptions = utilQoSOptions;
using RuntimeAPIDimensions = utilRuntimeAPIDimensions;
using ProfiledQoSData = utilProfiledQoSData;
using TarsiVersion = utilTarsiVersion;
using FenceInfo = utilFenceInfo;
using AsyncInferenceRequest = utilAsyncInferenceRequest;
using SyncInferenceRequest = utilSyncInferenceRequest;

// nnSupport() reads the property as atoi would (leading white space, a sign,
// decimal digits; 0 for text that does not begin with a number, and for an
// absent or empty property). A number beyond int, where atoi is undefined,
// is clamped, so any non-zero number stays non-zero.
int nnSupport() {
    char value[kPropertyBufferSize] = {};
    if (utilPropertyGet(kNnSupportProperty, value) == 0) return 0;
    const long number = strtol(value, nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

}  // namespace

namespace lumora_ext {

// The library's release calls return nothing.
template <>
struct Exported<op::TarsiRuntime_release> {
    using Result = void;
};
template <>
struct Exported<op::TarsiRuntimeV2_release> {
    using Result = void;
};

// 7.x has no version query: selector 3 asks 6.x.
template <>
struct Route<op::TarsiRuntime_getVersion, 7> : Entry<op::TarsiRuntime_getVersion, 6> {};

// 4.x takes its QoS options in a record of its own, built on the stack for
// the call from the first 16 bytes of the caller's. A null options is handed
// on as null, as the other generations receive it.
template <>
struct Route<op::TarsiRuntime_setQoSOption, 4> {
    static constexpr bool offered = true;

    static int call(void* runtime, const utilQoSOptions* options, utilTarsiInfo* info) {
        using Forward = Entry<op::TarsiRuntime_setQoSOption, 4>;
        if (!options) return Forward::call(runtime, static_cast<const utilTarsiExt4_x::QoSOptions*>(nullptr), info);
        utilTarsiExt4_x::QoSOptions record{};
        record.preference = options->preference;
        record.priority = options->priority;
        record.boost_value = options->boost_value;
        record.deadline = options->deadline;
        record.abort_time = options->abort_time;
        return Forward::call(runtime, static_cast<const utilTarsiExt4_x::QoSOptions*>(&record), info);
    }
};

// The V2 create calls: a count of 0 asks for the default of 2048. Forward is
// the generation's entry point; the count is the argument right after the
// void** the runtime is stored through. Replaced only on the way to a served
// generation.
constexpr unsigned long kDefaultCreateCount = 2048;

template <typename Forward>
struct WithDefaultCount {
    static constexpr bool offered = Forward::offered;

    template <typename... Arguments>
    static int call(Arguments... arguments) {
        return callIndexed(std::index_sequence_for<Arguments...>{}, arguments...);
    }

private:
    template <typename... Arguments>
    static constexpr size_t countIndex() {
        constexpr bool is_runtime_out[] = {std::is_same_v<Arguments, void**>...};
        for (size_t i = 0; i + 1 < sizeof...(Arguments); ++i) {
            if (is_runtime_out[i]) return i + 1;
        }
        return sizeof...(Arguments);
    }

    template <size_t Index, size_t CountIndex, typename Argument>
    static Argument defaulted(Argument argument) {
        if constexpr (Index == CountIndex) {
            static_assert(std::is_same_v<Argument, unsigned long>, "the count is an unsigned long");
            return argument == 0 ? kDefaultCreateCount : argument;
        } else {
            return argument;
        }
    }

    template <size_t... Indices, typename... Arguments>
    static int callIndexed(std::index_sequence<Indices...>, Arguments... arguments) {
        constexpr size_t kCountIndex = countIndex<Arguments...>();
        static_assert(kCountIndex < sizeof...(Arguments), "a count follows the void**");
        return Forward::call(defaulted<Indices, kCountIndex>(arguments)...);
    }
};

template <int Generation>
struct Route<op::TarsiRuntimeV2_create, Generation> : WithDefaultCount<Entry<op::TarsiRuntimeV2_create, Generation>> {};
template <int Generation>
struct Route<op::TarsiRuntimeV2_create_with_options, Generation>
    : WithDefaultCount<Entry<op::TarsiRuntimeV2_create_with_options, Generation>> {};
template <int Generation>
struct Route<op::TarsiRuntimeV2_createFromBuffer, Generation>
    : WithDefaultCount<Entry<op::TarsiRuntimeV2_createFromBuffer, Generation>> {};
template <int Generation>
struct Route<op::TarsiRuntimeV2_createFromBuffer_with_options, Generation>
    : WithDefaultCount<Entry<op::TarsiRuntimeV2_createFromBuffer_with_options, Generation>> {};

}  // namespace lumora_ext

int utilTarsiInit(utilTarsiInfo* info) {
    const int support = nnSupport();
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "kpx_nn_support is %d\n", support);
    if (support == 0) return -1;
    // Without a descriptor there is no selector to read.
    if (!info) return -1;
    return lumora_ext::dispatch<lumora_ext::op::utilTarsiExtInit>(info->generation, info);
}

int utilTarsiUnInit(utilTarsiInfo* info) {
    if (!info) return -1;
    return lumora_ext::dispatch<lumora_ext::op::utilTarsiExtUnInit>(info->generation, info);
}

// Every runtime call, classic and V2: one selector test, then the selected
// generation's entry point with the caller's arguments and the address of
// the call's own descriptor.
#define LUMORA_TARSI_FORWARD(operation, exported, parameters)                                                         \
    lumora_ext::Exported<lumora_ext::op::operation>::Result exported(LUMORA_EXT_NAMED(parameters),                    \
                                                                     utilTarsiInfo info) {                            \
        return lumora_ext::dispatch<lumora_ext::op::operation>(info.generation, LUMORA_EXT_NAMES(parameters), &info); \
    }
#define TARSI_RUNTIME(first, last, operation, exported, parameters) \
    LUMORA_TARSI_FORWARD(TarsiRuntime_##operation, utilTarsi##exported, parameters)
#define TARSI_RUNTIME_V2(first, last, operation, exported, parameters) \
    LUMORA_TARSI_FORWARD(TarsiRuntimeV2_##operation, utilTarsiRuntimeV2##exported, parameters)
#include "platform/tarsi_runtime.def"
#undef LUMORA_TARSI_FORWARD
