// Thin wrappers over operating-system services; each hands the platform's
// result back unchanged.
#include "lumora/system.h"

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/system_properties.h"

namespace {

constexpr uint64_t kUsecPerSec = 1000000;

static_assert(UTIL_PRCTL_SET_NAME == PR_SET_NAME, "the selector is the platform's operation number");

}  // namespace

int utilPropertySet(const char* key, const char* value) { return __system_property_set(key, value); }

int utilPropertyGet(const char* key, char* value) { return __system_property_get(key, value); }

int utilGetTime(utilTimeVal* now) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    now->sec = tv.tv_sec;
    now->usec = tv.tv_usec;
    return 0;
}

// The differences are formed in unsigned arithmetic, which wraps where the
// signed forms would overflow; the conversions back are modulo 2^N.
void utilTimeDiffMsec(float* msec, utilTimeVal start, utilTimeVal end) {
    const uint64_t delta = (static_cast<uint64_t>(end.sec) - static_cast<uint64_t>(start.sec)) * kUsecPerSec +
                           (static_cast<uint64_t>(end.usec) - static_cast<uint64_t>(start.usec));
    // Rounded to single precision first, then divided in single precision.
    *msec = static_cast<float>(static_cast<int64_t>(delta)) / 1000.0f;
}

void utilTimeDiffUsec(int* usec, utilTimeVal start, utilTimeVal end) {
    const uint32_t delta =
        (static_cast<uint32_t>(end.sec) - static_cast<uint32_t>(start.sec)) * static_cast<uint32_t>(kUsecPerSec) +
        (static_cast<uint32_t>(end.usec) - static_cast<uint32_t>(start.usec));
    *usec = static_cast<int32_t>(delta);
}

int utilSleepS(int seconds) { return static_cast<int>(sleep(static_cast<unsigned int>(seconds))); }

int utilSleepMS(int milliseconds) { return usleep(static_cast<uint32_t>(milliseconds) * 1000u); }

int utilSleepUS(int microseconds) { return usleep(static_cast<useconds_t>(microseconds)); }

int utilPrctl(UTIL_PRCTL_ENUM op, const char* name, int, int, int) {
    if (op != UTIL_PRCTL_SET_NAME) return op;
    return prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0UL, 0UL, 0UL);
}

void* utilDLOpen(const char* path, int flags) { return dlopen(path, flags); }

char* utilDLError() { return dlerror(); }

void* utilDLSym(void* handle, const char* symbol) { return dlsym(handle, symbol); }

int utilDLClose(void* handle) { return dlclose(handle); }
