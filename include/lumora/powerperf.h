// Power/performance hints through the device's optional client library.
#ifndef LUMORA_POWERPERF_H
#define LUMORA_POWERPERF_H

#include "lumora/export.h"

// utilPowerperfAPI is the caller's table of the client library's handle and
// entry points (or stubs that return -1 when the library is missing).
struct utilPowerperfAPI {
    void* handle;
    int (*perf_lock_acq)(int handle, int duration, int* list, int count);
    int (*perf_lock_rel)(int handle);
    int (*perf_lock_rel_async)(int handle);
    int (*perf_cus_lock_hint)(int hint, int duration);
};

// utilPowerperfInit() opens the client library with lazy binding and fills
// all five fields of api: 0 with the library's four entry points, -1 with the
// four stubs when the library or any one entry point is missing, never a
// mixture (the handle stays open when the library lacks an entry point).
// Android's loader binds every symbol at load whatever the flag, so on a
// device a client library with an unresolved symbol of its own fails to open
// and the stubs serve. It does not look at what api held before, so a second
// Init leaves the first handle open: Init a table once, or UnInit it first.
// A null api is refused with -1. Its messages are debug messages under the
// tag "utilPowerperf".
UTIL_API int utilPowerperfInit(utilPowerperfAPI* api);

// utilPowerperfUnInit() closes the library if api holds a handle and clears
// all five fields: 0, or -1 for a null api. Until then the table is safe to
// call through.
UTIL_API int utilPowerperfUnInit(utilPowerperfAPI* api);

// Calls through the table give the client's own results (perf_lock_acq a
// lock handle for perf_lock_rel, or -1 when refused). The stubs ignore their
// arguments (list is never touched) and return -1.
UTIL_API int util_perf_lock_acq(int handle, int duration, int* list, int count);
UTIL_API int util_perf_lock_rel(int handle);
UTIL_API int util_perf_lock_rel_async(int handle);
UTIL_API int util_perf_cus_lock_hint(int hint, int duration);

#endif  // LUMORA_POWERPERF_H
