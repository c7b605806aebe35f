// The Android log, as this library uses it (liblog.so).
#ifndef LUMORA_PLATFORM_ANDROID_LOG_H
#define LUMORA_PLATFORM_ANDROID_LOG_H

enum AndroidLogPriority : int {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

extern "C" {
int __android_log_print(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Not declared noreturn: the caller follows it with abort() should it return.
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
}

#endif  // LUMORA_PLATFORM_ANDROID_LOG_H
