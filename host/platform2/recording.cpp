// The extension stand-in's recording of calls and the tests' controls of it.
#include "recording.h"

namespace lumora_platform2 {

Switches gSwitches;

Recorded& recorded() {
    // Never destroyed: calls may still arrive while the process exits.
    static Recorded* recorded = new Recorded;
    return *recorded;
}

}  // namespace lumora_platform2

namespace lumora_host {

using lumora_platform2::gSwitches;
using lumora_platform2::Recorded;
using lumora_platform2::recorded;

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
