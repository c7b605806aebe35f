// Logging into the Android log and the camera unified logger.
//
// Every call formats its message once (at most 1023 characters) and hands it
// to the sinks that the camera logger's settings select (its mode: the
// Android log, the camera logger or both). utilLOGD is dropped below details
// level 5 or when the module is masked out, utilLOGW below level 2; utilLOGE
// always goes on; utilLOGV never emits. utilLOG_FATAL records the message and
// ends the process. The settings are read afresh at every call, so a change
// applies from the next message.
//
// The module filter of utilLOGD: the details mask ANDed with the module id
// must keep at least one of the id's bits 20 to 31 and at least one of its
// bits 12 to 19; bits 0 to 11 are never compared. A mask that holds every bit
// of an id shows it, and 0xFFFFFFFF shows every module. The mask 0x10000001
// hides 0x10009001, since none of that id's bits 12 to 19 survives, while
// 0x10008000 shows it. utilLOGW and utilLOGE ignore the mask.
#ifndef LUMORA_LOG_H
#define LUMORA_LOG_H

#include <cstdint>

#include "lumora/export.h"

// UTILModuleIdEnum is the module a message comes from. The library's own
// messages carry UTIL_MODULE_PLATFORM. A caller names a module of its own with
// any 32-bit value that has a bit set both in 20 to 31 and in 12 to 19 (an id
// without one in each range never passes the filter), with bits 12 to 19 that
// no other module sets, so that a mask of its id shows it alone (the mask
// 0x10010001 shows that module and hides the library's 0x10006001):
//
//     constexpr auto kMyAlgoModule = static_cast<UTILModuleIdEnum>(0x10010001);
//     utilLOGD(kMyAlgoModule, "myAlgo", "frame %d\n", frame);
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
