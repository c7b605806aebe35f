// Host libkpxcam.debugwrapper.so: the default camera logger, which prints
// each record to stderr in the threadtime shape with its module id. It is
// installed when the library loads unless a logger is installed already.
#include <cstdio>

#include "platform/ulogger.h"
#include "threadtime.h"

namespace {

using NSCam::Utils::ULog::ULogger;

// levelLetter() is logcat's letter for a record's level; the levels between
// a warning's and a debug message's print as information.
char levelLetter(int level) {
    if (level == lumora_ulog::kLevelError) return 'E';
    if (level == lumora_ulog::kLevelWarning) return 'W';
    if (level > lumora_ulog::kLevelWarning && level < lumora_ulog::kLevelDebug) return 'I';
    if (level == lumora_ulog::kLevelDebug) return 'D';
    return 'V';
}

class StderrLogger final : public ULogger {
public:
    void writeLog(uint32_t module, const char* tag, int level, const char* text, int length) override {
        char line[1100];
        snprintf(line, sizeof line, "[ulog %08x] %.*s", module, length, text);
        lumora_host::writeThreadtime(levelLetter(level), tag, line);
    }

    void onFatal(int code) override {
        char line[64];
        snprintf(line, sizeof line, "[ulog] fatal %d", code);
        lumora_host::writeThreadtime('F', "ulog", line);
    }
};

// Trivially destructible, so it stays usable while the process exits.
StderrLogger gStderrLogger;

__attribute__((constructor)) void installDefaultLogger() {
    if (!ULogger::sULogger) ULogger::sULogger = &gStderrLogger;
}

}  // namespace
