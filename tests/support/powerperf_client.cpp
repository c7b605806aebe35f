// A stand-in of the power/performance service's client library for tests.
// LUMORA_CLIENT_WITHOUT_<ENTRY POINT> leaves that entry point out;
// LUMORA_CLIENT_NULL_PERF_CUS_LOCK_HINT makes the hint's symbol resolve to
// null without a loader error. The library is plain C-style code, so that
// nothing in it keeps the loader from unloading it at its last close.
#include <cstdarg>
#include <cstdio>

#include "platform/export.h"
#include "powerperf_client.h"

namespace {

char calls[4096];
size_t used;
[[maybe_unused]] int last_lock;

[[maybe_unused]] __attribute__((format(printf, 1, 2))) void record(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(calls + used, sizeof calls - used, fmt, args);
    va_end(args);
    if (n > 0) used += static_cast<size_t>(n);
    if (used >= sizeof calls) used = sizeof calls - 1;  // cut, still terminated
}

}  // namespace

extern "C" LUMORA_PLATFORM_API const char* lumora_client_calls() { return calls; }

#ifndef LUMORA_CLIENT_WITHOUT_PERF_LOCK_ACQ
extern "C" LUMORA_PLATFORM_API int perf_lock_acq(int handle, int duration, int* list, int count) {
    record("perf_lock_acq(%d, %d, [", handle, duration);
    for (int i = 0; i < count; ++i) record(i ? " %d" : "%d", list[i]);
    record("], %d)\n", count);
    return ++last_lock;
}
#endif

#ifndef LUMORA_CLIENT_WITHOUT_PERF_LOCK_REL
extern "C" LUMORA_PLATFORM_API int perf_lock_rel(int handle) {
    record("perf_lock_rel(%d)\n", handle);
    return 0;
}
#endif

#ifndef LUMORA_CLIENT_WITHOUT_PERF_LOCK_REL_ASYNC
extern "C" LUMORA_PLATFORM_API int perf_lock_rel_async(int handle) {
    record("perf_lock_rel_async(%d)\n", handle);
    return 0;
}
#endif

#if defined(LUMORA_CLIENT_NULL_PERF_CUS_LOCK_HINT)
// An indirect function whose resolver yields null: dlsym() finds the symbol,
// returns null and leaves no error text.
using Hint = int (*)(int, int);
extern "C" Hint lumora_client_resolve_no_hint() { return nullptr; }
extern "C" LUMORA_PLATFORM_API int perf_cus_lock_hint(int hint, int duration)
    __attribute__((ifunc("lumora_client_resolve_no_hint")));
#elif !defined(LUMORA_CLIENT_WITHOUT_PERF_CUS_LOCK_HINT)
extern "C" LUMORA_PLATFORM_API int perf_cus_lock_hint(int hint, int duration) {
    record("perf_cus_lock_hint(%d, %d)\n", hint, duration);
    return ++last_lock;
}
#endif
