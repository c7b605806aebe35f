// The camera unified logger (libkpxcam_ulog.so): four published settings and
// the logger object that receives records, with the values of its levels and
// mode as the library and the stand-ins use them.
#ifndef LUMORA_PLATFORM_ULOGGER_H
#define LUMORA_PLATFORM_ULOGGER_H

#include <cstdint>

#include "platform/export.h"

namespace NSCam {
namespace Utils {
namespace ULog {

// Default visibility: the class lives in another library, and a hidden one
// would have its static members addressed as if they were local.
class LUMORA_PLATFORM_API ULogger {
public:
    static uint32_t sDetailsLevel;
    static uint32_t sNormalDetailsMask;
    static uint32_t sMode;
    static ULogger* sULogger;

    virtual void writeLog(uint32_t module, const char* tag, int level, const char* text, int length) = 0;
    virtual void onFatal(int code) = 0;

protected:
    // Not virtual: the two operations above are the only table slots.
    ~ULogger() = default;
};

}  // namespace ULog
}  // namespace Utils
}  // namespace NSCam

namespace lumora_ulog {

// The levels the front-end gives writeLog(), which are also the details
// levels a gated message needs.
constexpr int kLevelError = 1;
constexpr int kLevelWarning = 2;
constexpr int kLevelDebug = 5;

// sMode bits: bit 0 selects the Android log, bit 1 or bit 3 the camera logger.
constexpr uint32_t kModeAndroidLog = 0x1;
constexpr uint32_t kModeCameraLogger = 0xA;

}  // namespace lumora_ulog

#endif  // LUMORA_PLATFORM_ULOGGER_H
