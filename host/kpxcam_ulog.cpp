// Host libkpxcam_ulog.so: the camera logger's published settings. A person
// turns logging up without recompiling through the environment:
//   LUMORA_ULOG_DETAILS_LEVEL  sDetailsLevel (5 lets debug messages through)
//   LUMORA_ULOG_DETAILS_MASK   sNormalDetailsMask (module filter of debug messages)
//   LUMORA_ULOG_MODE           sMode (1 Android log, 2 camera logger, 3 both)
// Numbers may be decimal or 0x-hexadecimal. Tests set the members directly.
#include <cstdio>
#include <cstdlib>

#include "diag/ulogger.h"

namespace NSCam {
namespace Utils {
namespace ULog {

// Warnings and errors, every module, to the Android log: what a workstation
// user expects before turning anything up.
uint32_t ULogger::sDetailsLevel = 2;
uint32_t ULogger::sNormalDetailsMask = 0xFFFFFFFF;
uint32_t ULogger::sMode = 1;
ULogger* ULogger::sULogger = nullptr;

}  // namespace ULog
}  // namespace Utils
}  // namespace NSCam

namespace {

using NSCam::Utils::ULog::ULogger;

void settingFromEnvironment(const char* name, uint32_t& setting) {
    const char* text = getenv(name);
    if (!text || *text == '\0') return;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 0);
    if (*end != '\0' || value > 0xFFFFFFFFul) {
        fprintf(stderr, "libkpxcam_ulog: ignoring %s=%s (not a 32-bit number)\n", name, text);
        return;
    }
    setting = static_cast<uint32_t>(value);
}

__attribute__((constructor)) void readSettingsFromEnvironment() {
    settingFromEnvironment("LUMORA_ULOG_DETAILS_LEVEL", ULogger::sDetailsLevel);
    settingFromEnvironment("LUMORA_ULOG_DETAILS_MASK", ULogger::sNormalDetailsMask);
    settingFromEnvironment("LUMORA_ULOG_MODE", ULogger::sMode);
}

}  // namespace
