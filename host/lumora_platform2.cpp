// Host liblumora.platform2.so: the extension library's 205 entry points, doing
// what a workstation user needs. A create hands out a runtime handle, the
// set-input and set-output calls remember their buffers, an inference copies
// each input's bytes into the output of the same index, the size queries
// answer from what was loaded (a network of N bytes has one input and one
// output of N bytes, shaped 1x1x1xN), and the image-buffer calls hand out
// real memory. Fences, metadata and debug dumps are not available. Tests
// record the calls and answer them through lumora_host::.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

#include "ext/extension.h"
#include "lumora_host/extension_control.h"

namespace {

namespace op = lumora_ext::op;
using lumora_host::ExtensionArgument;
using lumora_host::ExtensionCall;
using lumora_host::ExtensionHook;

// The switches every entry point reads: constant-initialised, so that
// reading them costs a load, and trivially destroyed.
struct Switches {
    std::atomic<bool> recording{false};
    std::atomic<ExtensionHook> hook{nullptr};
    std::atomic<void*> context{nullptr};
};
Switches gSwitches;

struct Recorded {
    std::mutex lock;
    std::vector<ExtensionCall> calls;
};

Recorded& recorded() {
    // Never destroyed: calls may still arrive while the process exits.
    static Recorded* recorded = new Recorded;
    return *recorded;
}

template <typename T>
ExtensionArgument capture(const T& argument) {
    ExtensionArgument captured;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&argument);
    captured.bytes.assign(bytes, bytes + sizeof(T));
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_class_v<Pointee>) {
            if (argument) {
                const auto* record = reinterpret_cast<const unsigned char*>(argument);
                captured.record.assign(record, record + sizeof(Pointee));
            }
        }
    }
    return captured;
}

template <typename... Arguments>
__attribute__((noinline)) void record(int generation, const char* function, const Arguments&... arguments) {
    ExtensionCall call{generation, function, {capture(arguments)...}};
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.push_back(std::move(call));
}

// enter() is the body of every entry point: record the call if asked to,
// then let the test's hook or the workstation behaviour answer it.
template <typename Behaviour, typename... Arguments>
int enter(int generation, const char* function, Arguments&... arguments) {
    if (gSwitches.recording.load(std::memory_order_acquire)) record(generation, function, arguments...);
    if (ExtensionHook hook = gSwitches.hook.load(std::memory_order_acquire)) {
        void* const addresses[] = {static_cast<void*>(&arguments)..., nullptr};
        const lumora_host::ExtensionEntry entry{generation, function, static_cast<int>(sizeof...(Arguments)),
                                                addresses};
        return hook(gSwitches.context.load(std::memory_order_acquire), entry);
    }
    return Behaviour::run(generation, arguments...);
}

// Runtimes

struct Binding {
    unsigned char* data = nullptr;
    unsigned long length = 0;
};

struct Runtime {
    unsigned long network_size = 0;
    std::map<unsigned long, Binding> inputs;
    std::map<unsigned long, Binding> outputs;
};

// Runtimes holds every runtime handed out; a handle is its runtime's address.
class Runtimes {
public:
    void* add(unsigned long network_size) {
        auto runtime = std::make_unique<Runtime>();
        runtime->network_size = network_size;
        void* handle = runtime.get();
        std::lock_guard<std::mutex> guard(lock_);
        runtimes_.emplace(handle, std::move(runtime));
        return handle;
    }

    bool remove(void* handle) {
        std::lock_guard<std::mutex> guard(lock_);
        return runtimes_.erase(handle) == 1;
    }

    // with() runs f on the runtime of handle and returns its result, or -1
    // for a handle that was not handed out here.
    template <typename F>
    int with(void* handle, F&& f) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = runtimes_.find(handle);
        return found == runtimes_.end() ? -1 : f(*found->second);
    }

private:
    std::mutex lock_;
    std::map<void*, std::unique_ptr<Runtime>> runtimes_;
};

Runtimes& runtimes() {
    static Runtimes* runtimes = new Runtimes;
    return *runtimes;
}

// known() is 0 for a handle handed out here, else -1.
int known(void* handle) {
    return runtimes().with(handle, [](Runtime&) { return 0; });
}

int created(void** handle, unsigned long network_size) {
    if (!handle) return -1;
    *handle = runtimes().add(network_size);
    return 0;
}

bool fileSize(const char* path, unsigned long* size) {
    struct stat status;
    if (!path || stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *size = static_cast<unsigned long>(status.st_size);
    return true;
}

int createdFromFile(const char* path, void** handle) {
    unsigned long size = 0;
    return fileSize(path, &size) ? created(handle, size) : -1;
}

int bind(void* handle, bool input, unsigned long index, const void* data, unsigned long length) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        (input ? runtime.inputs : runtime.outputs)[index] = {static_cast<unsigned char*>(const_cast<void*>(data)),
                                                             length};
        return 0;
    });
}

// bindAt() binds the bytes at offset into buffer; a null buffer has no such
// bytes, and an offset from it would be no address at all.
int bindAt(void* handle, bool input, unsigned long index, const void* buffer, unsigned long offset,
           unsigned long length) {
    if (!buffer) return -1;
    return bind(handle, input, index, static_cast<const unsigned char*>(buffer) + offset, length);
}

int inference(void* handle) {
    return runtimes().with(handle, [](Runtime& runtime) {
        for (const auto& [index, output] : runtime.outputs) {
            auto input = runtime.inputs.find(index);
            if (input == runtime.inputs.end() || !input->second.data || !output.data) continue;
            memmove(output.data, input->second.data, std::min(input->second.length, output.length));
        }
        return 0;
    });
}

// sizeOf() answers a size query: the one input and the one output, index 0,
// are as large as the network.
int sizeOf(void* handle, unsigned long index, unsigned long* size) {
    if (!size || index != 0) return -1;
    return runtimes().with(handle, [&](Runtime& runtime) {
        *size = runtime.network_size;
        return 0;
    });
}

template <typename Dimensions>
int dimensionsOf(void* handle, unsigned long index, Dimensions* dimensions) {
    unsigned long size = 0;
    if (!dimensions || sizeOf(handle, index, &size) != 0) return -1;
    dimensions->dimensions[0] = 1;
    dimensions->dimensions[1] = 1;
    dimensions->dimensions[2] = 1;
    dimensions->dimensions[3] = static_cast<uint32_t>(std::min<unsigned long>(size, UINT32_MAX));
    return 0;
}

int valueOf(void* handle, unsigned long index, unsigned int* value, unsigned int answer) {
    if (!value || index != 0) return -1;
    return runtimes().with(handle, [&](Runtime&) {
        *value = answer;
        return 0;
    });
}

// Unavailable refuses the call.
struct Unavailable {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return -1;
    }
};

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

template <>
struct Workstation<op::TarsiRuntime_create> {
    template <typename Env, typename Info>
    static int run(int, const Env*, void** handle, Info*) {
        return created(handle, 0);
    }
};

template <>
struct Workstation<op::TarsiRuntime_create_with_options> {
    template <typename Env, typename Info>
    static int run(int, const char*, const Env*, void** handle, Info*) {
        return created(handle, 0);
    }
};

template <>
struct Workstation<op::TarsiRuntime_clone> {
    template <typename Info>
    static int run(int, void* handle, void** clone, Info*) {
        unsigned long size = 0;
        if (sizeOf(handle, 0, &size) != 0) return -1;
        return created(clone, size);
    }
};

template <>
struct Workstation<op::TarsiRuntime_loadNetworkFromFile> {
    template <typename Info>
    static int run(int, void* handle, const char* path, Info*) {
        unsigned long size = 0;
        if (!fileSize(path, &size)) return -1;
        return runtimes().with(handle, [&](Runtime& runtime) {
            runtime.network_size = size;
            return 0;
        });
    }
};

template <>
struct Workstation<op::TarsiRuntime_loadNetworkFromBuffer> {
    template <typename Info>
    static int run(int, void* handle, const void* buffer, unsigned long size, Info*) {
        if (!buffer && size != 0) return -1;
        return runtimes().with(handle, [&](Runtime& runtime) {
            runtime.network_size = size;
            return 0;
        });
    }
};

template <>
struct Workstation<op::TarsiRuntime_setInput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, const void* buffer, unsigned long length, Attribute,
                   Info*) {
        return bind(handle, true, index, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setSingleInput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, const void* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, true, 0, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setOffsetedInput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, const void* buffer, unsigned long length, Attribute,
                   unsigned long offset, Info*) {
        return bindAt(handle, true, index, buffer, offset, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setOutput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, void* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, false, index, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setSingleOutput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, void* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, false, 0, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setOffsetedOutput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, void* buffer, unsigned long length, Attribute,
                   unsigned long offset, Info*) {
        return bindAt(handle, false, index, buffer, offset, length);
    }
};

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
        return known(handle);
    }
};

template <> struct Workstation<op::TarsiRuntime_inferenceFenced> : Unavailable {};

template <>
struct Workstation<op::TarsiRuntime_getInputSize> {
    template <typename Info>
    static int run(int, void* handle, unsigned long index, unsigned long* size, Info*) {
        return sizeOf(handle, index, size);
    }
};

template <>
struct Workstation<op::TarsiRuntime_getSingleInputSize> {
    template <typename Info>
    static int run(int, void* handle, unsigned long* size, Info*) {
        return sizeOf(handle, 0, size);
    }
};

template <>
struct Workstation<op::TarsiRuntime_getInputPaddedDimensions> {
    template <typename Dimensions, typename Info>
    static int run(int, void* handle, unsigned long index, Dimensions* dimensions, Info*) {
        return dimensionsOf(handle, index, dimensions);
    }
};

template <>
struct Workstation<op::TarsiRuntime_getSingleInputPaddedDimensions> {
    template <typename Dimensions, typename Info>
    static int run(int, void* handle, Dimensions* dimensions, Info*) {
        return dimensionsOf(handle, 0, dimensions);
    }
};

// Nothing is padded, and inputs and outputs are alike.
template <> struct Workstation<op::TarsiRuntime_getInputPaddedSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <> struct Workstation<op::TarsiRuntime_getOutputSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <> struct Workstation<op::TarsiRuntime_getOutputPaddedSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleInputPaddedSize> : Workstation<op::TarsiRuntime_getSingleInputSize> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleOutputSize> : Workstation<op::TarsiRuntime_getSingleInputSize> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleOutputPaddedSize> : Workstation<op::TarsiRuntime_getSingleInputSize> {
};
template <>
struct Workstation<op::TarsiRuntime_getOutputPaddedDimensions>
    : Workstation<op::TarsiRuntime_getInputPaddedDimensions> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleOutputPaddedDimensions>
    : Workstation<op::TarsiRuntime_getSingleInputPaddedDimensions> {};

template <>
struct Workstation<op::TarsiRuntime_getInputRank> {
    template <typename Info>
    static int run(int, void* handle, unsigned long index, unsigned int* rank, Info*) {
        return valueOf(handle, index, rank, 4);
    }
};
template <> struct Workstation<op::TarsiRuntime_getOutputRank> : Workstation<op::TarsiRuntime_getInputRank> {};

template <>
struct Workstation<op::TarsiRuntime_getInputNumber> {
    template <typename Info>
    static int run(int, void* handle, unsigned long* number, Info*) {
        if (!number) return -1;
        return runtimes().with(handle, [&](Runtime&) {
            *number = 1;
            return 0;
        });
    }
};
template <> struct Workstation<op::TarsiRuntime_getOutputNumber> : Workstation<op::TarsiRuntime_getInputNumber> {};

template <>
struct Workstation<op::TarsiRuntime_getProfiledQoSData> {
    template <typename Data, typename Info>
    static int run(int, void* handle, Data** data, unsigned char* count, Info*) {
        if (!data || !count) return -1;
        *data = nullptr;
        *count = 0;
        return known(handle);
    }
};

// Networks carry no metadata here.
template <> struct Workstation<op::TarsiRuntime_getMetadataInfo> : Unavailable {};
template <> struct Workstation<op::TarsiRuntime_getMetadata> : Unavailable {};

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

// The V2 interface creates from a file or a buffer; its count is accepted.
template <>
struct Workstation<op::TarsiRuntimeV2_create> {
    template <typename Info>
    static int run(int, const char* path, unsigned long, void** handle, unsigned long, Info*) {
        return createdFromFile(path, handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_create_with_options> {
    template <typename Info>
    static int run(int, const char* path, unsigned long, void** handle, unsigned long, const char*, Info*) {
        return createdFromFile(path, handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_createFromBuffer> {
    template <typename Info>
    static int run(int, const void* buffer, unsigned long size, unsigned long, void** handle, unsigned long, Info*) {
        return buffer || size == 0 ? created(handle, size) : -1;
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_createFromBuffer_with_options> {
    template <typename Info>
    static int run(int, const void* buffer, unsigned long size, unsigned long flags, void** handle,
                   unsigned long count, const char*, Info* info) {
        return Workstation<op::TarsiRuntimeV2_createFromBuffer>::run(0, buffer, size, flags, handle, count, info);
    }
};

// A request's buffers are the caller's business: run and enqueue accept a
// request for a known runtime, and enqueue numbers its jobs.
template <>
struct Workstation<op::TarsiRuntimeV2_run> {
    template <typename Request, typename Info>
    static int run(int, void* handle, Request, Info*) {
        return known(handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_enqueue> {
    template <typename Request, typename Info>
    static int run(int, void* handle, Request, unsigned long* job, Info*) {
        static std::atomic<unsigned long> jobs{0};
        if (!job) return -1;
        return runtimes().with(handle, [&](Runtime&) {
            *job = ++jobs;
            return 0;
        });
    }
};

template <> struct Workstation<op::TarsiRuntimeV2_release> : Workstation<op::TarsiRuntime_release> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputNumber> : Workstation<op::TarsiRuntime_getInputNumber> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputNumber> : Workstation<op::TarsiRuntime_getInputNumber> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputRank> : Workstation<op::TarsiRuntime_getInputRank> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputRank> : Workstation<op::TarsiRuntime_getInputRank> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputPaddedSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getOutputPaddedSize> : Workstation<op::TarsiRuntime_getInputSize> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getInputPaddedDimensions>
    : Workstation<op::TarsiRuntime_getInputPaddedDimensions> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getOutputPaddedDimensions>
    : Workstation<op::TarsiRuntime_getInputPaddedDimensions> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getProfiledQoSData> : Workstation<op::TarsiRuntime_getProfiledQoSData> {};
template <> struct Workstation<op::TarsiRuntimeV2_getMetadataInfo> : Unavailable {};
template <> struct Workstation<op::TarsiRuntimeV2_getMetadata> : Unavailable {};

// Image buffers

constexpr size_t kImageBufferAlignment = 64;

// ImageBuffers holds every buffer handed out, by address, with its size.
class ImageBuffers {
public:
    void* allocate(uint64_t size) {
        if (size == 0 || size > SIZE_MAX - kImageBufferAlignment) return nullptr;
        const size_t rounded = (size + kImageBufferAlignment - 1) / kImageBufferAlignment * kImageBufferAlignment;
        void* address = aligned_alloc(kImageBufferAlignment, rounded);
        if (!address) return nullptr;
        memset(address, 0, rounded);
        std::lock_guard<std::mutex> guard(lock_);
        buffers_.emplace(address, size);
        return address;
    }

    bool release(void* address) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = buffers_.find(address);
        if (found == buffers_.end()) return false;
        free(found->first);
        buffers_.erase(found);
        return true;
    }

    bool owns(void* address) {
        std::lock_guard<std::mutex> guard(lock_);
        return buffers_.count(address) == 1;
    }

private:
    std::mutex lock_;
    std::map<void*, uint64_t> buffers_;
};

ImageBuffers& imageBuffers() {
    static ImageBuffers* buffers = new ImageBuffers;
    return *buffers;
}

// Setting the facility up and taking it down need nothing on a workstation.
struct Accept {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return 1;
    }
};

// GetImageBuffer allocates param->size bytes, zero-filled and 64-byte
// aligned, and stores their address in the caller's record.
struct GetImageBuffer {
    static int run(int, utilImageBufferExtParam* param) {
        if (!param) return 0;
        void* address = imageBuffers().allocate(param->size);
        if (!address) return 0;
        param->virtual_address = address;
        param->handle = address;
        param->fd = -1;
        param->offset = 0;
        param->length = param->size;
        return 1;
    }
};

struct FreeImageBuffer {
    static int run(int, utilImageBufferExtParam& param) { return imageBuffers().release(param.virtual_address); }
};

// There is no cache to maintain: a range over a buffer handed out is done.
struct MaintainCache {
    static int run(int, utilImageBufferExtParam& param) { return imageBuffers().owns(param.virtual_address); }
};

// Debug dumps are disabled on a workstation.
struct NddDisabled {
    static int run(int) { return 0; }
};

}  // namespace

// The runtime entry points of each namespace, from the one list.
#define LUMORA_STANDIN_ENTRY(function, parameters)                                                     \
    int function(LUMORA_EXT_NAMED(parameters)) {                                                       \
        return enter<Workstation<op::function>>(TARSI_GENERATION, #function, LUMORA_EXT_NAMES(parameters)); \
    }

namespace utilTarsiExt4_x {
#define TARSI_GENERATION 4
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "ext/tarsi_runtime.def"
}  // namespace utilTarsiExt4_x

namespace utilTarsiExt5_x {
#define TARSI_GENERATION 5
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "ext/tarsi_runtime.def"
}  // namespace utilTarsiExt5_x

namespace utilTarsiExt6_x {
#define TARSI_GENERATION 6
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "ext/tarsi_runtime.def"
}  // namespace utilTarsiExt6_x

namespace utilTarsiExt7_x {
#define TARSI_GENERATION 7
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "ext/tarsi_runtime.def"
}  // namespace utilTarsiExt7_x

bool utilImageBufferExtInit(utilImageBufferExtParam* param) {
    return enter<Accept>(0, "utilImageBufferExtInit", param) != 0;
}

bool utilGetImageBufferExt(utilImageBufferExtParam* param) {
    return enter<GetImageBuffer>(0, "utilGetImageBufferExt", param) != 0;
}

bool utilFreeImageBufferExt(utilImageBufferExtParam param) {
    return enter<FreeImageBuffer>(0, "utilFreeImageBufferExt", param) != 0;
}

bool utilCacheFlushByRangeExt(utilImageBufferExtParam param) {
    return enter<MaintainCache>(0, "utilCacheFlushByRangeExt", param) != 0;
}

bool utilCacheInvalidByRangeExt(utilImageBufferExtParam param) {
    return enter<MaintainCache>(0, "utilCacheInvalidByRangeExt", param) != 0;
}

bool utilImageBufferUnInitExt(utilImageBufferExtParam* param) {
    return enter<Accept>(0, "utilImageBufferUnInitExt", param) != 0;
}

int utilExtNddDump(utilNddExtInfo* info) { return enter<Unavailable>(0, "utilExtNddDump", info); }

bool utilExtIsNddEnable() { return enter<NddDisabled>(0, "utilExtIsNddEnable") != 0; }

namespace lumora_host {

void set_extension_recording(bool on) {
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    if (on) r.calls.clear();
    gSwitches.recording.store(on, std::memory_order_release);
}

std::vector<ExtensionCall> extension_calls() {
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.calls;
}

void set_extension_hook(ExtensionHook hook, void* context) {
    gSwitches.context.store(context, std::memory_order_release);
    gSwitches.hook.store(hook, std::memory_order_release);
}

}  // namespace lumora_host
