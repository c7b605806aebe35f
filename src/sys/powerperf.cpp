// The power/performance hint client: the caller's table gets the optional
// client library's four entry points, or four stubs when the library or any
// one of them is missing, never a mixture.
#include "lumora/powerperf.h"

#include <dlfcn.h>

#include "lumora/log.h"
#include "lumora/system.h"

namespace {

constexpr const char* kTag = "utilPowerperf";
constexpr const char* kClientLibrary = "libkpxperf_client_vendor.so";

// Lazy binding, the same number on the device as on the host.
constexpr int kLazyBinding = 1;
static_assert(kLazyBinding == RTLD_LAZY, "the open uses lazy binding");

// lookUp() stores symbol's address in entry (null when missing) and logs a
// missing one under its logged name, with the loader's reason.
template <typename Function>
bool lookUp(void* handle, const char* symbol, const char* logged_name, Function*& entry) {
    entry = reinterpret_cast<Function*>(utilDLSym(handle, symbol));
    if (entry) return true;
    const char* reason = utilDLError();
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "Cannot load symbol %s: %s\n", logged_name, reason ? reason : "");
    return false;
}

void installStubs(utilPowerperfAPI* api) {
    api->perf_lock_acq = util_perf_lock_acq;
    api->perf_lock_rel = util_perf_lock_rel;
    api->perf_lock_rel_async = util_perf_lock_rel_async;
    api->perf_cus_lock_hint = util_perf_cus_lock_hint;
}

}  // namespace

int utilPowerperfInit(utilPowerperfAPI* api) {
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilPowerperfInit\n");
    if (!api) return -1;

    api->handle = utilDLOpen(kClientLibrary, kLazyBinding);
    if (!api->handle) {
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "dlopen libkpxperf_client_vendor.so fail\n");
        installStubs(api);
        return -1;
    }

    // Every entry point is looked up, in this order, so that each missing one
    // is logged; the release entry point is logged as fn_perf_lock_rel, the
    // name that readers of the log look for.
    const bool found[] = {
        lookUp(api->handle, "perf_lock_acq", "perf_lock_acq", api->perf_lock_acq),
        lookUp(api->handle, "perf_lock_rel", "fn_perf_lock_rel", api->perf_lock_rel),
        lookUp(api->handle, "perf_lock_rel_async", "perf_lock_rel_async", api->perf_lock_rel_async),
        lookUp(api->handle, "perf_cus_lock_hint", "perf_cus_lock_hint", api->perf_cus_lock_hint),
    };
    if (found[0] && found[1] && found[2] && found[3]) {
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilPowerperfInit Successful handle : %p\n", api->handle);
        return 0;
    }
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilPowerperfInit Fail handle : %p\n", api->handle);
    // The library stays open until UnInit.
    installStubs(api);
    return -1;
}

int utilPowerperfUnInit(utilPowerperfAPI* api) {
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilPowerperfUnInit\n");
    if (!api) {
        // The system's own fixed text, word for word: mPerfAPI is its name
        // for the caller's record.
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilPowerperfUnInit fail, mPerfAPI is NULL\n");
        return -1;
    }
    if (api->handle) {
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "dlclose Handle : %p\n", api->handle);
        utilDLClose(api->handle);
        api->handle = nullptr;
    }
    api->perf_lock_acq = nullptr;
    api->perf_lock_rel = nullptr;
    api->perf_lock_rel_async = nullptr;
    api->perf_cus_lock_hint = nullptr;
    return 0;
}

int util_perf_lock_acq(int, int, int*, int) { return -1; }

int util_perf_lock_rel(int) { return -1; }

int util_perf_lock_rel_async(int) { return -1; }

int util_perf_cus_lock_hint(int, int) { return -1; }
