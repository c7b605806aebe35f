// Logging into the Android log and the camera unified logger.
//
// Every call formats its message once (at most 1023 characters) and hands it
// to the sinks that the camera logger's settings select. utilLOGD is dropped
// below details level 5 or when the module is masked out, utilLOGW below
// level 2; utilLOGE always goes on; utilLOGV never emits. utilLOG_FATAL
// records the message and ends the process.
#ifndef LUMORA_LOG_H
#define LUMORA_LOG_H

#include <cstdint>

#include "lumora/export.h"

enum UTILModuleIdEnum : uint32_t {
    UTIL_MODULE_PLATFORM = 0x10006001,
};

UTIL_API void utilLOGV(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) UTIL_PRINTF_FORMAT(3, 4);
UTIL_API void utilLOGD(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) UTIL_PRINTF_FORMAT(3, 4);
UTIL_API void utilLOGW(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) UTIL_PRINTF_FORMAT(3, 4);
UTIL_API void utilLOGE(UTILModuleIdEnum module, const char* tag, const char* fmt, ...) UTIL_PRINTF_FORMAT(3, 4);
[[noreturn]] UTIL_API void utilLOG_FATAL(UTILModuleIdEnum module, const char* tag, const char* fmt, ...)
    UTIL_PRINTF_FORMAT(3, 4);

#endif  // LUMORA_LOG_H
