// The body of every entry point of the extension stand-in: the call recorded
// when a test asks, then answered by the test's hook or else by what the
// workstation does (a Behaviour: a struct whose static run() takes the
// generation, 4 to 7 or 0 at top level, then the entry point's arguments).
#ifndef LUMORA_HOST_PLATFORM2_RECORDING_H
#define LUMORA_HOST_PLATFORM2_RECORDING_H

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumora_host/extension_control.h"

namespace lumora_platform2 {

// The switches every entry point reads: constant-initialised, so that
// reading them costs a load, and trivially destroyed.
struct Switches {
    std::atomic<bool> recording{false};
    std::atomic<lumora_host::ExtensionHook> hook{nullptr};
    std::atomic<void*> context{nullptr};
};

// Hidden, as its definition is, so that every entry point reads it without
// going through the global offset table.
extern Switches gSwitches __attribute__((visibility("hidden")));

struct Recorded {
    std::mutex lock;
    std::vector<lumora_host::ExtensionCall> calls;
};

// recorded() holds the calls recorded since recording started.
Recorded& recorded();

template <typename T>
lumora_host::ExtensionArgument capture(const T& argument) {
    lumora_host::ExtensionArgument captured;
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
    lumora_host::ExtensionCall call{generation, function, {capture(arguments)...}};
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.push_back(std::move(call));
}

// enter() is the body of every entry point: record the call if asked to,
// then let the test's hook or the workstation behaviour answer it.
template <typename Behaviour, typename... Arguments>
int enter(int generation, const char* function, Arguments&... arguments) {
    if (gSwitches.recording.load(std::memory_order_acquire)) record(generation, function, arguments...);
    if (lumora_host::ExtensionHook hook = gSwitches.hook.load(std::memory_order_acquire)) {
        void* const addresses[] = {static_cast<void*>(&arguments)..., nullptr};
        const lumora_host::ExtensionEntry entry{generation, function, static_cast<int>(sizeof...(Arguments)),
                                                addresses};
        return hook(gSwitches.context.load(std::memory_order_acquire), entry);
    }
    return Behaviour::run(generation, arguments...);
}

// Unavailable refuses the call.
struct Unavailable {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return -1;
    }
};

}  // namespace lumora_platform2

#endif  // LUMORA_HOST_PLATFORM2_RECORDING_H
