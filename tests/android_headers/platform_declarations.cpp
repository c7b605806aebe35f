// The library's own declarations of the Android log and trace calls,
// compiled in one unit with Android's headers: a prototype that drifts from
// Android's is a conflicting declaration of a C function, which fails the
// build. The priorities and tag bits the library names must have Android's
// values.
//
// The library's names for those values are Android's own (an enumerator
// here, a macro there), so they are renamed while its headers are read. A
// value added to them that Android names too must be renamed here as well.
#define AndroidLogPriority LumoraAndroidLogPriority
#define ANDROID_LOG_VERBOSE LUMORA_ANDROID_LOG_VERBOSE
#define ANDROID_LOG_DEBUG LUMORA_ANDROID_LOG_DEBUG
#define ANDROID_LOG_INFO LUMORA_ANDROID_LOG_INFO
#define ANDROID_LOG_WARN LUMORA_ANDROID_LOG_WARN
#define ANDROID_LOG_ERROR LUMORA_ANDROID_LOG_ERROR
#define ANDROID_LOG_FATAL LUMORA_ANDROID_LOG_FATAL
#define ATRACE_TAG_ALWAYS LUMORA_ATRACE_TAG_ALWAYS
#define ATRACE_TAG_CAMERA LUMORA_ATRACE_TAG_CAMERA
#define ATRACE_TAG_NNAPI LUMORA_ATRACE_TAG_NNAPI
#include "platform/android_log.h"
#include "platform/atrace.h"
#undef AndroidLogPriority
#undef ANDROID_LOG_VERBOSE
#undef ANDROID_LOG_DEBUG
#undef ANDROID_LOG_INFO
#undef ANDROID_LOG_WARN
#undef ANDROID_LOG_ERROR
#undef ANDROID_LOG_FATAL
#undef ATRACE_TAG_ALWAYS
#undef ATRACE_TAG_CAMERA
#undef ATRACE_TAG_NNAPI

#include <android/log.h>
#include <cutils/trace.h>

#define LUMORA_SAME_VALUE(ours, android)                                                             \
    static_assert(static_cast<unsigned long long>(ours) == static_cast<unsigned long long>(android), \
                  #ours " is not Android's value")
LUMORA_SAME_VALUE(LUMORA_ANDROID_LOG_VERBOSE, ANDROID_LOG_VERBOSE);
LUMORA_SAME_VALUE(LUMORA_ANDROID_LOG_DEBUG, ANDROID_LOG_DEBUG);
LUMORA_SAME_VALUE(LUMORA_ANDROID_LOG_INFO, ANDROID_LOG_INFO);
LUMORA_SAME_VALUE(LUMORA_ANDROID_LOG_WARN, ANDROID_LOG_WARN);
LUMORA_SAME_VALUE(LUMORA_ANDROID_LOG_ERROR, ANDROID_LOG_ERROR);
LUMORA_SAME_VALUE(LUMORA_ANDROID_LOG_FATAL, ANDROID_LOG_FATAL);
LUMORA_SAME_VALUE(LUMORA_ATRACE_TAG_ALWAYS, ATRACE_TAG_ALWAYS);
LUMORA_SAME_VALUE(LUMORA_ATRACE_TAG_CAMERA, ATRACE_TAG_CAMERA);
LUMORA_SAME_VALUE(LUMORA_ATRACE_TAG_NNAPI, ATRACE_TAG_NNAPI);
