// What the benchmark programs share in reporting a figure. summaryRow() adds
// one ratio to the run's summary: a tab-separated line in the file that
// LUMORA_BENCH_SUMMARY names (nothing when it is unset), so that make bench
// can print the ratios of every program side by side once they have all run.
#ifndef LUMORA_BENCH_SUMMARY_H
#define LUMORA_BENCH_SUMMARY_H

#include <errno.h>  // program_invocation_short_name

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// median() is the middle of figures, the statistic the programs report of
// repeated runs. None is a fault of the program, not a figure of 0: it
// ends the program.
inline double median(std::vector<double> figures) {
    if (figures.empty()) {
        fprintf(stderr, "%s: a median of no figures\n", program_invocation_short_name);
        exit(1);
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

// mean() is the average of figures: what repeated runs cost in all, slow
// ones included, which a median hides.
inline double mean(std::vector<double> figures) {
    if (figures.empty()) {
        fprintf(stderr, "%s: a mean of no figures\n", program_invocation_short_name);
        exit(1);
    }
    double sum = 0;
    for (double figure : figures) sum += figure;
    return sum / static_cast<double>(figures.size());
}

// A figure that is not a ratio names its unit.
inline void summaryRow(const std::string& family, const std::string& measured, const std::string& against, double ratio,
                       const std::string& goal = "", const std::string& unit = "x") {
    const char* path = getenv("LUMORA_BENCH_SUMMARY");
    if (!path || !*path) return;
    if (FILE* file = fopen(path, "a")) {
        fprintf(file, "%s\t%s\t%s\t%.3f\t%s\t%s\n", family.c_str(), measured.c_str(), against.c_str(), ratio,
                goal.c_str(), unit.c_str());
        fclose(file);
    }
}

#endif  // LUMORA_BENCH_SUMMARY_H
