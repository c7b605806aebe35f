// The cost of a trace marker: with its tag off, which is one query of the
// enabled tags (and, for the METINDEX_ calls, building the event name), and
// with its tag on, the event handed to a sink that discards it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lumora/trace.h"
#include "lumora_host/trace_control.h"
#include "platform/atrace.h"

namespace {

void setTags(uint64_t tags) {
    lumora_host::set_trace_tags(tags);
    lumora_host::set_trace_sink(
        [](void*, lumora_host::TraceEvent, const char* name, int32_t) { benchmark::DoNotOptimize(name); }, nullptr);
}

void BM_TagQuery(benchmark::State& state) {
    setTags(0);
    for (auto _ : state) benchmark::DoNotOptimize(atrace_get_enabled_tags());
}
BENCHMARK(BM_TagQuery);

void BM_SectionTagOff(benchmark::State& state) {
    setTags(0);
    for (auto _ : state) {
        utilTraceBegin("section");
        utilTraceEnd();
    }
}
BENCHMARK(BM_SectionTagOff);

void BM_SectionToSink(benchmark::State& state) {
    setTags(ATRACE_TAG_CAMERA);
    for (auto _ : state) {
        utilTraceBegin("section");
        utilTraceEnd();
    }
}
BENCHMARK(BM_SectionToSink);

// The argument is the caller's name length; names are cut to 90 characters.
void BM_MetTagOff(benchmark::State& state) {
    setTags(0);
    const std::string name(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state) {
        utilMetBegin(name.c_str());
        utilMetEnd(name.c_str());
    }
}
BENCHMARK(BM_MetTagOff)->Arg(8)->Arg(90)->Arg(1000);

void BM_MetToSink(benchmark::State& state) {
    setTags(ATRACE_TAG_ALWAYS);
    const std::string name(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state) {
        utilMetBegin(name.c_str());
        utilMetEnd(name.c_str());
    }
}
BENCHMARK(BM_MetToSink)->Arg(8)->Arg(90)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
