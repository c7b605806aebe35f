// Operating-system services: properties, wall clock, sleeping, thread naming
// and dynamic loading. Each call hands the platform's result back unchanged
// unless its comment says otherwise; none checks its arguments.
#ifndef LUMORA_SYSTEM_H
#define LUMORA_SYSTEM_H

#include <cstdint>

#include "lumora/export.h"

// utilTimeVal has the layout of the platform's seconds-and-microseconds time.
struct utilTimeVal {
    int64_t sec;
    int64_t usec;
};

enum UTIL_PRCTL_ENUM : int32_t {
    UTIL_PRCTL_SET_NAME = 15,  // names the calling thread
};

// value must hold the longest property value: 92 bytes with the terminator.
UTIL_API int utilPropertySet(const char* key, const char* value);  // 0, or the platform's failure (-1)
UTIL_API int utilPropertyGet(const char* key, char* value);        // value's length, 0 when unset

UTIL_API int utilGetTime(utilTimeVal* now);  // the wall clock; always 0
// Milliseconds from start to end; exact to the microsecond below 2^24 us.
UTIL_API void utilTimeDiffMsec(float* msec, utilTimeVal start, utilTimeVal end);
// Microseconds from start to end, wrapping beyond 32 bits.
UTIL_API void utilTimeDiffUsec(int* usec, utilTimeVal start, utilTimeVal end);

UTIL_API int utilSleepS(int seconds);        // the seconds not slept: 0 unless a signal came
UTIL_API int utilSleepMS(int milliseconds);  // 0, or -1 on failure; milliseconds * 1000 must fit 32 bits
UTIL_API int utilSleepUS(int microseconds);  // 0, or -1 on failure

// Only UTIL_PRCTL_SET_NAME is served (the integers are not passed on): 0 on
// success, -1 on failure. Any other op does nothing and returns op.
UTIL_API int utilPrctl(UTIL_PRCTL_ENUM op, const char* name, int arg3, int arg4, int arg5);

UTIL_API void* utilDLOpen(const char* path, int flags);  // a handle for utilDLClose, or null
// The last loading error's text, or null: the C library's, valid until the
// next dynamic-loading call.
UTIL_API char* utilDLError();
UTIL_API void* utilDLSym(void* handle, const char* symbol);  // the address, or null
UTIL_API int utilDLClose(void* handle);                      // 0, or non-zero on failure

#endif  // LUMORA_SYSTEM_H
