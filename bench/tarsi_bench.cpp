// The cost of a forwarded runtime call: utilTarsiInference at selector 3
// against a direct call of the same 7.x entry point of the stand-in, and
// against the floor of any forwarder (a minimal function with the same
// parameters, in a library of its own, that calls the stand-in through the
// PLT). The stand-in answers through a hook that returns at once, so the
// calls themselves are measured. Prints the ratios of the medians and of the
// fastest repetitions (noise only ever adds time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lumora/tarsi.h"
#include "lumora_host/extension_control.h"
#include "platform/extension.h"
#include "ratio_reporter.h"
#include "summary.h"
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

void BM_Floor(benchmark::State& state) {
    answerAtOnce();
    const utilTarsiInfo info = descriptor();
    for (auto _ : state) benchmark::DoNotOptimize(floorInference(kRuntime, info));
}

void BM_Forwarded(benchmark::State& state) {
    answerAtOnce();
    const utilTarsiInfo info = descriptor();
    for (auto _ : state) benchmark::DoNotOptimize(utilTarsiInference(kRuntime, info));
}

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
        const std::string measured = std::string("utilTarsiInference, selector 3 (") + statistic + ")";
        summaryRow("runtime", measured, "direct call of the 7.x entry point", forwarded / direct);
        summaryRow("runtime", measured, "floor: a minimal forwarder", forwarded / floor, "<= 1.05");
    }
}

}  // namespace

int main(int argc, char** argv) {
    repeated("BM_Direct", BM_Direct);
    repeated("BM_Floor", BM_Floor);
    repeated("BM_Forwarded", BM_Forwarded);
    const int status = runRepeated(argc, argv, printRatios);
    lumora_host::set_extension_hook(nullptr, nullptr);
    return status;
}
