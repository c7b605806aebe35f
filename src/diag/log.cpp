// The log front-end: one formatted message per call, filtered by the camera
// logger's published settings and handed to the Android log and the camera
// logger. It keeps no state; the settings are read afresh at every call.
#include "lumora/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/android_log.h"
#include "platform/ulogger.h"

namespace {

using lumora_ulog::kModeAndroidLog;
using lumora_ulog::kModeCameraLogger;
using NSCam::Utils::ULog::ULogger;

constexpr size_t kMessageSize = 1024;

// The debug filter needs a surviving mask bit in 20..31 and one in 12..19.
constexpr uint32_t kModuleHighBitsFloor = 0x100000;
constexpr uint32_t kModuleMiddleBits = 0xFF000;

constexpr const char* kFatalLoggerTag = "utilLog";

struct Severity {
    int android_priority;
    int logger_level;  // also the details level a gated message needs
    bool level_gated;
    bool module_filtered;
};

constexpr Severity kDebug{ANDROID_LOG_DEBUG, lumora_ulog::kLevelDebug, true, true};
constexpr Severity kWarning{ANDROID_LOG_WARN, lumora_ulog::kLevelWarning, true, false};
constexpr Severity kError{ANDROID_LOG_ERROR, lumora_ulog::kLevelError, false, false};

// The camera logging platform may change its settings while other threads
// log; relaxed loads compile to plain loads and keep that race-free.
template <typename T>
T loadSetting(const T& setting) {
    return __atomic_load_n(&setting, __ATOMIC_RELAXED);
}

__attribute__((format(printf, 2, 0))) void formatMessage(char (&message)[kMessageSize], const char* fmt, va_list args) {
    // The buffer is zero-filled, so a format the formatter cannot expand
    // still leaves a terminated (possibly empty) message.
    for (char& c : message) c = '\0';
    vsnprintf(message, kMessageSize, fmt, args);
}

bool moduleWanted(UTILModuleIdEnum module) {
    const uint32_t surviving = loadSetting(ULogger::sNormalDetailsMask) & module;
    return surviving >= kModuleHighBitsFloor && (surviving & kModuleMiddleBits) != 0;
}

// offerToLogger() hands the logger a private copy of the message, released
// as soon as writeLog() returns; a copy that cannot be taken skips the record.
void offerToLogger(ULogger* logger, uint32_t module, const char* tag, int level, const char* message) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[kMessageSize]);
    if (!copy) return;
    const int length = snprintf(copy.get(), kMessageSize, "%s", message);
    if (length < 0) return;
    logger->writeLog(module, tag, level, copy.get(), length);
}

// Inlined into each exported call, so that a dropped message costs the
// caller's one call beyond its formatting.
__attribute__((always_inline, format(printf, 4, 0))) inline void logMessage(const Severity& severity,
                                                                            UTILModuleIdEnum module, const char* tag,
                                                                            const char* fmt, va_list args) {
    // The message is formatted before any setting is read, also when a gate
    // then drops it.
    char message[kMessageSize];
    formatMessage(message, fmt, args);

    if (severity.level_gated && loadSetting(ULogger::sDetailsLevel) < static_cast<uint32_t>(severity.logger_level)) {
        return;
    }
    if (severity.module_filtered && !moduleWanted(module)) return;

    uint32_t mode = loadSetting(ULogger::sMode);
    if (mode & kModeAndroidLog) {
        __android_log_print(severity.android_priority, tag, "%s", message);
        mode = loadSetting(ULogger::sMode);
    }
    if (mode & kModeCameraLogger) {
        // A mode that selects the camera logger before one is installed must
        // not take the process down.
        if (ULogger* logger = loadSetting(ULogger::sULogger)) {
            offerToLogger(logger, module, tag ? tag : "", severity.logger_level, message);
        }
    }
}

}  // namespace

void utilLOGV(UTILModuleIdEnum, const char*, const char*, ...) {}

void utilLOGD(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logMessage(kDebug, module, tag, fmt, args);
    va_end(args);
}

void utilLOGW(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logMessage(kWarning, module, tag, fmt, args);
    va_end(args);
}

void utilLOGE(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logMessage(kError, module, tag, fmt, args);
    va_end(args);
}

void utilLOG_FATAL(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) {
    char message[kMessageSize];
    va_list args;
    va_start(args, fmt);
    formatMessage(message, fmt, args);
    va_end(args);

    if (loadSetting(ULogger::sMode) & kModeCameraLogger) {
        if (ULogger* logger = loadSetting(ULogger::sULogger)) {
            offerToLogger(logger, module, kFatalLoggerTag, kError.logger_level, message);
            logger->onFatal(1);
        }
    }
    __android_log_assert(nullptr, tag, "%s", message);
    abort();
}
