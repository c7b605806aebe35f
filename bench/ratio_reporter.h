// RatioReporter prints Google Benchmark's usual table, keeps each case's CPU
// time per run (plain runs under "", aggregates under their statistic's
// name), and at the end hands them to the benchmark's own printer of ratios.
#ifndef LUMORA_BENCH_RATIO_REPORTER_H
#define LUMORA_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Time {
        std::string statistic;  // "" for a plain run
        std::string name;       // the case's name
        double time;
    };
    using Printer = void (*)(const RatioReporter&);

    explicit RatioReporter(Printer print) : print_(print) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate || run.iterations > 0) {
                times_.push_back(
                    {aggregate ? run.aggregate_name : "", run.run_name.function_name, run.GetAdjustedCPUTime()});
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_(*this);
    }

    // time() is the time of the case's runs under statistic, 0 if none.
    double time(const std::string& name, const std::string& statistic = "") const {
        for (const Time& t : times_) {
            if (t.statistic == statistic && t.name == name) return t.time;
        }
        return 0;
    }

private:
    Printer print_;
    std::vector<Time> times_;
};

// fastest() is a case's fastest repetition, the one least touched by noise
// (which only ever adds time): the statistic "min" of a repeated case.
inline double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// repeated() registers a case for runRepeated(), with "min" among its
// statistics.
inline void repeated(const char* name, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, run)->ComputeStatistics("min", fastest);
}

// runRepeated() runs every registered case 15 times, interleaved, so that a
// noisy stretch of the machine falls on every case alike, and hands the
// aggregates to print. Arguments given on the command line come later and win.
inline int runRepeated(int argc, char** argv, RatioReporter::Printer print) {
    std::vector<char*> arguments{argv[0]};
    char repetitions[] = "--benchmark_repetitions=15";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.end(), {repetitions, interleaving, aggregates});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter(print);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

#endif  // LUMORA_BENCH_RATIO_REPORTER_H
