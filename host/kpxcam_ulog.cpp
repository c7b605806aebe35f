// Host libkpxcam_ulog.so: the camera logger's published settings. A person
// turns logging up without recompiling through the environment:
//   LUMORA_ULOG_DETAILS_LEVEL  sDetailsLevel (5 lets debug messages through)
//   LUMORA_ULOG_DETAILS_MASK   sNormalDetailsMask (module filter of debug messages)
//   LUMORA_ULOG_MODE           sMode (1 Android log, 2 camera logger, 3 both)
// Numbers may be decimal or 0x-hexadecimal. Tests set the members directly.
#include "environment.h"
#include "platform/ulogger.h"

namespace NSCam {
namespace Utils {
namespace ULog {

// Warnings and errors, every module, to the Android log: what a workstation
// user expects before turning anything up.
uint32_t ULogger::sDetailsLevel = lumora_ulog::kLevelWarning;
uint32_t ULogger::sNormalDetailsMask = 0xFFFFFFFF;
uint32_t ULogger::sMode = lumora_ulog::kModeAndroidLog;
ULogger* ULogger::sULogger = nullptr;

}  // namespace ULog
}  // namespace Utils
}  // namespace NSCam

namespace {

using NSCam::Utils::ULog::ULogger;

void settingFromEnvironment(const char* name, uint32_t& setting) {
    uint64_t value = 0;
    if (lumora_host::numberFromEnvironment("libkpxcam_ulog", name, 32, &value)) {
        setting = static_cast<uint32_t>(value);
    }
}

__attribute__((constructor)) void readSettingsFromEnvironment() {
    settingFromEnvironment("LUMORA_ULOG_DETAILS_LEVEL", ULogger::sDetailsLevel);
    settingFromEnvironment("LUMORA_ULOG_DETAILS_MASK", ULogger::sNormalDetailsMask);
    settingFromEnvironment("LUMORA_ULOG_MODE", ULogger::sMode);
}

}  // namespace
