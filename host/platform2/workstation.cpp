// Host liblumora.platform2.so: the extension library's 205 entry points, doing
// what a workstation user needs. A create hands out a runtime handle, the
// set-input and set-output calls remember their buffers, an inference (a V2
// run or request too) copies each input's bytes into the output of the same
// index, the size queries answer from what was loaded (a network of N bytes
// has one input and one output of N bytes, shaped 1x1x1xN), and the
// image-buffer calls hand out real memory. A TensorFlow Lite network
// ("TFL3" at bytes 4 to 7) is run instead, by the runtime module beside this
// library (liblumora_tflite.so, opened on the first such network), and the
// queries answer from it; a create's options say how many threads a network
// may use, which engine runs it and whether it is profiled. Such a network's
// inferences are measured step by step (profiled QoS data), traced while the
// runtime's tag is on, and its metadata names its engine and steps. Fences
// and debug dumps are not available. Tests record the calls and answer them
// through lumora_host::.
//
// This file holds what the stand-in does for each runtime entry point, the
// Workstation<Op> table, and the entry points made from the one list; the
// rest lies beside it, one concern a file:
//   recording      the body of every entry point, the tests' recording and hook
//   module         the TensorFlow Lite module, its settings and its networks
//   runtimes       the runtimes handed out, their bindings, inference and queries
//   profile        an inference's steps timed and traced, and the metadata that names them
//   image_buffers  the top-level entry points: image buffers and debug dumps
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "module.h"
#include "platform/extension.h"
#include "platform/tarsi_parameters.h"
#include "recording.h"
#include "runtimes.h"

namespace lumora_platform2 {

namespace op = lumora_ext::op;

// Workstation<Op> is what the stand-in does for Op: unless specialised it
// accepts the call and changes nothing. Every run() gets the generation
// (4 to 7), then the entry point's arguments, the descriptor pointer last.
template <typename Op>
struct Workstation {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return 0;
    }
};

// Single<Indexed> is a call on the single input or output: Indexed's call
// on index 0.
template <typename Indexed>
struct Single {
    template <typename... Arguments>
    static int run(int generation, void* handle, Arguments&... arguments) {
        unsigned long index = 0;
        return Indexed::run(generation, handle, index, arguments...);
    }
};

template <>
struct Workstation<op::TarsiRuntime_create> {
    template <typename Env, typename Info>
    static int run(int, const Env* env, void** handle, Info*) {
        return created(handle, 0, settingsOf(env));
    }
};

template <>
struct Workstation<op::TarsiRuntime_create_with_options> {
    template <typename Env, typename Info>
    static int run(int, const char* options, const Env* env, void** handle, Info*) {
        return created(handle, 0, withOptionText(settingsOf(env), options));
    }
};

template <>
struct Workstation<op::TarsiRuntime_clone> {
    template <typename Info>
    static int run(int, void* handle, void** clone, Info*) {
        return cloned(handle, clone);
    }
};

template <>
struct Workstation<op::TarsiRuntime_loadNetworkFromFile> {
    template <typename Info>
    static int run(int, void* handle, const char* path, Info*) {
        return loadFileInto(handle, path);
    }
};

template <>
struct Workstation<op::TarsiRuntime_loadNetworkFromBuffer> {
    template <typename Info>
    static int run(int, void* handle, const void* buffer, unsigned long size, Info*) {
        return loadBufferInto(handle, buffer, size);
    }
};

// The set-input and set-output calls bind a buffer to an input or output,
// by index, of the single one, or at an offset into the buffer.
template <bool kOutput>
struct Bind {
    template <typename Buffer, typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, Buffer* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, !kOutput, index, buffer, length);
    }
};

template <bool kOutput>
struct BindAt {
    template <typename Buffer, typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, Buffer* buffer, unsigned long length, Attribute,
                   unsigned long offset, Info*) {
        return bindAt(handle, !kOutput, index, buffer, offset, length);
    }
};

// clang-format off
template <> struct Workstation<op::TarsiRuntime_setInput> : Bind<false> {};
template <> struct Workstation<op::TarsiRuntime_setSingleInput> : Single<Bind<false>> {};
template <> struct Workstation<op::TarsiRuntime_setOffsetedInput> : BindAt<false> {};
template <> struct Workstation<op::TarsiRuntime_setOutput> : Bind<true> {};
template <> struct Workstation<op::TarsiRuntime_setSingleOutput> : Single<Bind<true>> {};
template <> struct Workstation<op::TarsiRuntime_setOffsetedOutput> : BindAt<true> {};
// clang-format on

template <>
struct Workstation<op::TarsiRuntime_inference> {
    template <typename Info>
    static int run(int, void* handle, Info*) {
        return inference(handle);
    }
};

// Fences are not available: isFenceSupported says so, and a fenced
// inference is refused.
template <>
struct Workstation<op::TarsiRuntime_isFenceSupported> {
    template <typename Info>
    static int run(int, void* handle, unsigned char* supported, Info*) {
        if (!supported) return -1;
        *supported = 0;
        return isKnown(handle) ? 0 : -1;
    }
};

template <>
struct Workstation<op::TarsiRuntime_inferenceFenced> : Unavailable {};

// The size, dimension and rank queries of inputs and outputs, by index or of
// the single one. Nothing is padded: a padded size is the tensor's bytes.
template <bool kOutput>
struct SizeQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long index, unsigned long* size, Info*) {
        return sizeOf(handle, kOutput, index, size);
    }
};

template <bool kOutput>
struct DimensionsQuery {
    template <typename Dimensions, typename Info>
    static int run(int, void* handle, unsigned long index, Dimensions* dimensions, Info*) {
        return dimensionsOf(handle, kOutput, index, dimensions);
    }
};

template <bool kOutput>
struct RankQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long index, unsigned int* rank, Info*) {
        return rankOf(handle, kOutput, index, rank);
    }
};

template <bool kOutput>
struct NumberQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long* number, Info*) {
        return numberOf(handle, kOutput, number);
    }
};

// clang-format off
template <> struct Workstation<op::TarsiRuntime_getInputSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getInputPaddedSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getOutputPaddedSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getSingleInputSize> : Single<SizeQuery<false>> {};
template <> struct Workstation<op::TarsiRuntime_getSingleInputPaddedSize> : Single<SizeQuery<false>> {};
template <> struct Workstation<op::TarsiRuntime_getSingleOutputSize> : Single<SizeQuery<true>> {};
template <> struct Workstation<op::TarsiRuntime_getSingleOutputPaddedSize> : Single<SizeQuery<true>> {};
template <> struct Workstation<op::TarsiRuntime_getInputPaddedDimensions> : DimensionsQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputPaddedDimensions> : DimensionsQuery<true> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleInputPaddedDimensions> : Single<DimensionsQuery<false>> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleOutputPaddedDimensions> : Single<DimensionsQuery<true>> {};
template <> struct Workstation<op::TarsiRuntime_getInputRank> : RankQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputRank> : RankQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getInputNumber> : NumberQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputNumber> : NumberQuery<true> {};
// clang-format on

// QoS options are accepted; a known runtime keeps their boost value for its
// profiled records.
template <>
struct Workstation<op::TarsiRuntime_setQoSOption> {
    template <typename Options, typename Info>
    static int run(int, void* handle, const Options* options, Info*) {
        if (options) setBoost(handle, options->boost_value);
        return 0;
    }
};

template <>
struct Workstation<op::TarsiRuntime_getProfiledQoSData> {
    template <typename Data, typename Info>
    static int run(int, void* handle, Data** data, unsigned char* count, Info*) {
        return profiledOf(handle, data, count);
    }
};

// A TensorFlow Lite network's metadata names its engine and steps; its size
// counts the terminating zero, and a buffer smaller than that is refused.
template <>
struct Workstation<op::TarsiRuntime_getMetadataInfo> {
    template <typename Info>
    static int run(int, void* handle, const char* name, unsigned long* size, Info*) {
        std::string text;
        if (!size || metadataOf(handle, name, &text) != 0) return -1;
        *size = text.size() + 1;
        return 0;
    }
};

template <>
struct Workstation<op::TarsiRuntime_getMetadata> {
    template <typename Info>
    static int run(int, void* handle, const char* name, char* buffer, unsigned long size, Info*) {
        std::string text;
        if (!buffer || metadataOf(handle, name, &text) != 0 || size <= text.size()) return -1;
        memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    }
};

template <>
struct Workstation<op::TarsiRuntime_release> {
    template <typename Info>
    static int run(int, void* handle, Info*) {
        return runtimes().remove(handle) ? 0 : -1;
    }
};

// The version is the generation's own: 4.0.0, 5.0.0 or 6.0.0.
template <>
struct Workstation<op::TarsiRuntime_getVersion> {
    template <typename Version, typename Info>
    static int run(int generation, Version* version, Info*) {
        if (!version) return -1;
        version->major = static_cast<uint32_t>(generation);
        version->minor = 0;
        version->patch = 0;
        return 0;
    }
};

// The V2 interface creates from a file or a buffer; its count is accepted,
// and its options text read as the classic one's.
template <>
struct Workstation<op::TarsiRuntimeV2_create> {
    template <typename Info>
    static int run(int, const char* path, unsigned long, void** handle, unsigned long, Info*) {
        return createdFromFile(path, Settings{}, handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_create_with_options> {
    template <typename Info>
    static int run(int, const char* path, unsigned long, void** handle, unsigned long, const char* options, Info*) {
        return createdFromFile(path, withOptionText(Settings{}, options), handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_createFromBuffer> {
    template <typename Info>
    static int run(int, const void* buffer, unsigned long size, unsigned long, void** handle, unsigned long, Info*) {
        return createdFromBuffer(buffer, size, Settings{}, handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_createFromBuffer_with_options> {
    template <typename Info>
    static int run(int, const void* buffer, unsigned long size, unsigned long, void** handle, unsigned long,
                   const char* options, Info*) {
        return createdFromBuffer(buffer, size, withOptionText(Settings{}, options), handle);
    }
};

// A request's buffers are the caller's business: run and enqueue accept a
// request for a known runtime and run it as a classic inference does, a
// network on the buffers bound with the set-input and set-output calls, any
// other network copying each input into its output.
template <>
struct Workstation<op::TarsiRuntimeV2_run> {
    template <typename Request, typename Info>
    static int run(int, void* handle, Request, Info*) {
        return inference(handle);
    }
};

// The workstation answers an enqueued request at once and numbers it; its
// finish callback hears how it went before enqueue returns, so that a caller
// waiting for it is never left waiting.
template <>
struct Workstation<op::TarsiRuntimeV2_enqueue> {
    template <typename Request, typename Info>
    static int run(int, void* handle, Request request, unsigned long* job, Info*) {
        static std::atomic<unsigned long> jobs{0};
        if (!job || !isKnown(handle)) return -1;
        *job = ++jobs;
        const int status = inference(handle);
        if (request.finish) request.finish(request.user_data, status);
        return 0;
    }
};

// clang-format off
template <> struct Workstation<op::TarsiRuntimeV2_release> : Workstation<op::TarsiRuntime_release> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputNumber> : NumberQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputNumber> : NumberQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputRank> : RankQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputRank> : RankQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputPaddedSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputPaddedSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputPaddedDimensions> : DimensionsQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputPaddedDimensions> : DimensionsQuery<true> {};
template <>
struct Workstation<op::TarsiRuntimeV2_setQoSOption> : Workstation<op::TarsiRuntime_setQoSOption> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getProfiledQoSData> : Workstation<op::TarsiRuntime_getProfiledQoSData> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getMetadataInfo> : Workstation<op::TarsiRuntime_getMetadataInfo> {};
template <> struct Workstation<op::TarsiRuntimeV2_getMetadata> : Workstation<op::TarsiRuntime_getMetadata> {};
// clang-format on

}  // namespace lumora_platform2

// The runtime entry points of each namespace, from the one list.
#define LUMORA_STANDIN_ENTRY(function, parameters)                                               \
    int function(LUMORA_EXT_NAMED(parameters)) {                                                 \
        return lumora_platform2::enter<lumora_platform2::Workstation<lumora_ext::op::function>>( \
            TARSI_GENERATION, #function, LUMORA_EXT_NAMES(parameters));                          \
    }

namespace utilTarsiExt4_x {
#define TARSI_GENERATION 4
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt4_x

namespace utilTarsiExt5_x {
#define TARSI_GENERATION 5
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt5_x

namespace utilTarsiExt6_x {
#define TARSI_GENERATION 6
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt6_x

namespace utilTarsiExt7_x {
#define TARSI_GENERATION 7
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt7_x
