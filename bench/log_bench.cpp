// The cost of a log call against the work every call must do: zero-filling
// the 1024-byte message buffer and formatting into it. Prints each case's
// time as a ratio of that bare work.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/ulogger.h"
#include "lumora/log.h"
#include "lumora_host/log_control.h"
#include "ratio_reporter.h"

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
BENCHMARK(BM_BareZeroFillAndFormat);

void BM_DebugDroppedByLevel(benchmark::State& state) {
    setSettings(0, 0x3);
    for (auto _ : state) utilLOGD(UTIL_MODULE_PLATFORM, "bench", kFormat, 42, 3.25, "strip");
}
BENCHMARK(BM_DebugDroppedByLevel);

void BM_ErrorToCameraLogger(benchmark::State& state) {
    setSettings(0, 0x2);
    for (auto _ : state) utilLOGE(UTIL_MODULE_PLATFORM, "bench", kFormat, 42, 3.25, "strip");
}
BENCHMARK(BM_ErrorToCameraLogger);

void BM_ErrorToBothSinks(benchmark::State& state) {
    setSettings(0, 0x3);
    for (auto _ : state) utilLOGE(UTIL_MODULE_PLATFORM, "bench", kFormat, 42, 3.25, "strip");
}
BENCHMARK(BM_ErrorToBothSinks);

// printAgainstFirst() prints each case's time against the first case's.
void printAgainstFirst(const RatioReporter& reporter) {
    std::vector<RatioReporter::Time> runs;
    for (const RatioReporter::Time& t : reporter.times()) {
        if (t.statistic.empty()) runs.push_back(t);
    }
    if (runs.empty()) return;
    printf("\nagainst %s:\n", runs.front().name.c_str());
    for (const RatioReporter::Time& t : runs) printf("  %-28s %6.2fx\n", t.name.c_str(), t.time / runs.front().time);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(printAgainstFirst);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
