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

#endif  // LUMORA_POWERPERF_H
