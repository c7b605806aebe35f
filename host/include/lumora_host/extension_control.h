// Control interface of the host liblumora.platform2.so, for tests.
//
// Every entry point can record its call, and a hook can take the place of
// what the stand-in does on a workstation, so that a test sees exactly what
// reached the extension library and decides what comes back.
#ifndef LUMORA_HOST_EXTENSION_CONTROL_H
#define LUMORA_HOST_EXTENSION_CONTROL_H

#include <string>
#include <vector>

#include "lumora_host/export.h"

namespace lumora_host {

// ExtensionArgument is one argument as the entry point received it.
struct ExtensionArgument {
    std::vector<unsigned char> bytes;   // the argument itself: a number, a pointer, a by-value record
    std::vector<unsigned char> record;  // a non-null pointer to a record: the record's bytes during the call
};

// ExtensionCall is one recorded call.
struct ExtensionCall {
    int generation;                            // 4 to 7 for utilTarsiExt4_x to utilTarsiExt7_x, 0 at top level
    std::string function;                      // unqualified: "TarsiRuntime_setInput", "utilGetImageBufferExt"
    std::vector<ExtensionArgument> arguments;  // in order; a runtime call's descriptor pointer is last
};

// set_extension_recording() starts recording every call (clearing what was
// recorded) or stops it. Recording is off at load, so a workstation program
// keeps nothing.
LUMORA_HOST_API void set_extension_recording(bool on);

// extension_calls() returns the calls recorded since recording started, in
// the order they were made.
LUMORA_HOST_API std::vector<ExtensionCall> extension_calls();

// ExtensionEntry is the call in progress, as a hook sees it.
struct ExtensionEntry {
    int generation;        // as in ExtensionCall
    const char* function;  // as in ExtensionCall
    int argument_count;
    void* const* arguments;  // arguments[i] points at the entry point's parameter i
};

// ExtensionHook replaces the workstation behaviour of every entry point. It
// runs after the call is recorded and may write to the entry point's by-value
// parameters or through its pointers; its result is the entry point's (a bool
// entry point returns result != 0).
using ExtensionHook = int (*)(void* context, const ExtensionEntry& entry);

// set_extension_hook() installs hook (null restores the workstation
// behaviour). Install it while no entry point runs.
LUMORA_HOST_API void set_extension_hook(ExtensionHook hook, void* context);

// set_tflite_module() names the runtime module to open, by a path with a
// slash, instead of liblumora_tflite.so beside the stand-in (null restores
// that). The module is opened once, on a process's first TensorFlow Lite
// network, so only a call before that one counts.
LUMORA_HOST_API void set_tflite_module(const char* path);

}  // namespace lumora_host

#endif  // LUMORA_HOST_EXTENSION_CONTROL_H
