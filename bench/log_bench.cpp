// The cost of a log call against the work every call must do: zero-filling
// the 1024-byte message buffer and formatting into it (the message is
// formatted before the gate is asked). Prints each case's time as a ratio of
// that bare work, by median and by fastest repetition.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumora/log.h"
#include "lumora_host/log_control.h"
#include "platform/ulogger.h"
#include "ratio_reporter.h"
#include "summary.h"

namespace {

using NSCam::Utils::ULog::ULogger;

class DiscardingLogger final : public ULogger {
public:
    void writeLog(uint32_t, const char*, int, const char* text, int) override { benchmark::DoNotOptimize(text); }
    void onFatal(int) override {}
};

DiscardingLogger gLogger;

void setSettings(uint32_t level, uint32_t mode) {
    ULogger::sDetailsLevel = level;
    ULogger::sNormalDetailsMask = 0xFFFFFFFF;
    ULogger::sMode = mode;
    ULogger::sULogger = &gLogger;
    lumora_host::set_log_sink([](void*, int, const char*, const char* text) { benchmark::DoNotOptimize(text); },
                              nullptr);
}

__attribute__((noinline, format(printf, 1, 2))) void bareFormat(const char* fmt, ...) {
    char message[1024];
    memset(message, 0, sizeof message);
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    benchmark::DoNotOptimize(message);
}

constexpr const char* kFormat = "frame %d took %.3f ms on %s\n";

void BM_BareZeroFillAndFormat(benchmark::State& state) {
    for (auto _ : state) bareFormat(kFormat, 42, 3.25, "strip");
}

using LogCall = void (*)(UTILModuleIdEnum, const char*, const char*, ...);

// logLoop<Call, Level, Mode> logs the benchmark's message with Call, the
// camera logger's details level and mode set so.
template <LogCall Call, uint32_t Level, uint32_t Mode>
void logLoop(benchmark::State& state) {
    setSettings(Level, Mode);
    for (auto _ : state) Call(UTIL_MODULE_PLATFORM, "bench", kFormat, 42, 3.25, "strip");
}

struct LogCase {
    const char* name;
    const char* measured;
    void (*run)(benchmark::State&);
    const char* goal;
};

// Level 0 drops debug messages; mode 2 is the camera logger, 3 both sinks.
const LogCase kCases[] = {
    {"BM_DebugDroppedByLevel", "utilLOGD dropped by its gate", logLoop<utilLOGD, 0, 0x3>, "<= 1.05"},
    {"BM_DebugToCameraLogger", "utilLOGD to the camera logger", logLoop<utilLOGD, 5, 0x2>, ""},
    {"BM_ErrorToCameraLogger", "utilLOGE to the camera logger", logLoop<utilLOGE, 0, 0x2>, ""},
    {"BM_ErrorToBothSinks", "utilLOGE to both sinks", logLoop<utilLOGE, 0, 0x3>, ""},
};

// printAgainstBare() prints each case's time against the bare work's.
void printAgainstBare(const RatioReporter& reporter) {
    for (const char* statistic : {"median", "min"}) {
        const double bare = reporter.time("BM_BareZeroFillAndFormat", statistic);
        if (bare == 0) continue;
        printf("\nagainst zero-fill and vsnprintf into 1024 bytes, %s %.1f ns:\n", statistic, bare);
        for (const LogCase& c : kCases) {
            const double time = reporter.time(c.name, statistic);
            if (time == 0) continue;
            printf("  %-32s %6.3fx%s%s\n", c.measured, time / bare, *c.goal ? "  goal: " : "", c.goal);
            summaryRow("log", std::string(c.measured) + " (" + statistic + ")", "zero-fill + vsnprintf, 1024 B",
                       time / bare, c.goal);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    repeated("BM_BareZeroFillAndFormat", BM_BareZeroFillAndFormat);
    for (const LogCase& c : kCases) repeated(c.name, c.run);
    return runRepeated(argc, argv, printAgainstBare);
}
