// The cost of a forwarded runtime call: utilTarsiInference at selector 3
// against a direct call of the same 7.x entry point of the stand-in, and
// against the floor of any forwarder (a minimal function with the same
// parameters, in a library of its own, that calls the stand-in through the
// PLT). The stand-in answers through a hook that returns at once, so the
// calls themselves are measured. Prints the ratios of the medians and of the
// fastest repetitions (noise only ever adds time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ext/extension.h"
#include "lumora/tarsi.h"
#include "lumora_host/extension_control.h"
#include "ratio_reporter.h"
#include "tarsi_floor.h"

namespace {

void* const kRuntime = reinterpret_cast<void*>(0x1000);

utilTarsiInfo descriptor() {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    return info;
}

void answerAtOnce() {
    lumora_host::set_extension_hook([](void*, const lumora_host::ExtensionEntry&) { return 0; }, nullptr);
}

void BM_Direct(benchmark::State& state) {
    answerAtOnce();
    utilTarsiExt7_x::utilExtTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    for (auto _ : state) benchmark::DoNotOptimize(utilTarsiExt7_x::TarsiRuntime_inference(kRuntime, &info));
}
// Every case is repeated; "min" is the fastest repetition.
#define TARSI_BENCHMARK(function) \
    BENCHMARK(function)->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })

TARSI_BENCHMARK(BM_Direct);

void BM_Floor(benchmark::State& state) {
    answerAtOnce();
    const utilTarsiInfo info = descriptor();
    for (auto _ : state) benchmark::DoNotOptimize(floorInference(kRuntime, info));
}
TARSI_BENCHMARK(BM_Floor);

void BM_Forwarded(benchmark::State& state) {
    answerAtOnce();
    const utilTarsiInfo info = descriptor();
    for (auto _ : state) benchmark::DoNotOptimize(utilTarsiInference(kRuntime, info));
}
TARSI_BENCHMARK(BM_Forwarded);

// printRatios() prints the forwarded call against the direct call and the
// floor, by median and by fastest repetition.
void printRatios(const RatioReporter& reporter) {
    for (const char* statistic : {"median", "min"}) {
        const double forwarded = reporter.time("BM_Forwarded", statistic);
        const double direct = reporter.time("BM_Direct", statistic);
        const double floor = reporter.time("BM_Floor", statistic);
        if (forwarded == 0 || direct == 0 || floor == 0) continue;
        printf("\nforwarded call, %s %.3f ns:\n", statistic, forwarded);
        printf("  against the direct call  %6.3fx\n", forwarded / direct);
        printf("  against the floor        %6.3fx  (goal: within 1.05x)\n", forwarded / floor);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Repeated and interleaved, so that a noisy stretch of the machine falls
    // on every case alike; arguments given on the command line come later
    // and win.
    std::vector<char*> arguments{argv[0]};
    char repetitions[] = "--benchmark_repetitions=15";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.end(), {repetitions, interleaving, aggregates});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter(printRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    lumora_host::set_extension_hook(nullptr, nullptr);
    return 0;
}
