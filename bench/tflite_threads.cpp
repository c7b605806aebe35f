// tflite_bench's threads table and loads: each network through the runtime
// calls (the module's own choice of engine, and each engine asked for) and
// on XNNPACK and oneDNN built directly, each side in processes of its own
// on chosen CPUs, taking turns.
#include "tflite_threads.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contender_process.h"
#include "summary.h"
#include "tarsi_network.h"

extern char** environ;

namespace tflite_bench {

std::string figureText(double value, const char* format, int width) {
    char text[32];
    if (std::isnan(value) || std::isinf(value)) {
        snprintf(text, sizeof text, "%*s", width, "-");
    } else {
        snprintf(text, sizeof text, format, width, value);
    }
    return text;
}

std::string msText(double ms) { return figureText(ms, "%*.3f", 9); }
std::string ratioText(double ratio) { return figureText(ratio, "%*.2fx", 8); }

namespace {

constexpr int kRounds = 3;

constexpr bool kXnnpackBuilt = LUMORA_BENCH_XNNPACK;
constexpr bool kOnednnBuilt = LUMORA_BENCH_ONEDNN;

// The CPUs of the threads table: four quiet ones, the one of them that
// another process keeps busy, and two of them alone.
struct Cpus {
    std::vector<int> four, two;
    int busy = -1;
};

cpu_set_t setOf(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

std::string listOf(const std::vector<int>& cpus) {
    std::string text;
    for (const int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

// chooseCpus() takes the last four CPUs the process may use (all, where
// fewer), the last of them to be busy and the first two alone.
Cpus chooseCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> all;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) all.push_back(cpu);
        }
    }
    Cpus cpus;
    cpus.four.assign(all.end() - std::min<long>(4, static_cast<long>(all.size())), all.end());
    cpus.two.assign(cpus.four.begin(), cpus.four.begin() + std::min<long>(2, static_cast<long>(cpus.four.size())));
    if (!cpus.four.empty()) cpus.busy = cpus.four.back();
    return cpus;
}

// The table's columns: the threads and CPUs of each figure.
enum Column { kOne, kTwo, kFour, kFourBusy, kFourOnTwo, kTwoOnTwo, kColumns };
struct ColumnOfTable {
    unsigned threads;
    bool on_two;  // on the two CPUs alone, else on the four
    bool busy;
};
constexpr ColumnOfTable kColumnsOfTable[kColumns] = {{1, false, false}, {2, false, false}, {4, false, false},
                                                     {4, false, true},  {4, true, false},  {2, true, false}};

// The sides of the table, each in processes of its own: the runtime calls
// with the engine the module's own choice, or with one asked for (where
// oneDNN is built beside XNNPACK, so that there is a choice), and each
// engine built directly, where built.
enum Side { kRuntime, kRuntimeXnnpack, kRuntimeOnednn, kXnnpack, kOnednn, kSides };
struct SideOfTable {
    const char* label;
    const char* engine;   // the runtime's engine=, "" for its own choice; null for a floor
    const char* program;  // a floor's
    bool built;
};
const SideOfTable kSidesOfTable[kSides] = {{"runtime", "", nullptr, true},
                                           {"rt XNNPACK", "xnnpack", nullptr, kOnednnBuilt},
                                           {"rt oneDNN", "onednn", nullptr, kOnednnBuilt},
                                           {"XNNPACK", nullptr, "tflite_xnnpack", kXnnpackBuilt},
                                           {"oneDNN", nullptr, "tflite_onednn", kOnednnBuilt}};

// Figures holds every round's figure of each side, network and column.
struct Figures {
    std::vector<double> rounds[kSides][kColumns];
    double at(Side side, Column column) const {
        std::vector<double> counted;
        for (const double figure : rounds[side][column]) {
            if (figure >= 0) counted.push_back(figure);
        }
        return counted.size() == rounds[side][column].size() && !counted.empty() ? median(counted) : NAN;
    }
    // floor() is the faster floor's side in column, kXnnpack where neither
    // ran.
    Side floor(Column column) const { return at(kOnednn, column) < at(kXnnpack, column) ? kOnednn : kXnnpack; }
};

// Children are the processes each side measures in: on the four CPUs and
// on the two.
struct Children {
    std::unique_ptr<ContenderProcess> on_four[kSides], on_two[kSides];
};

Children startChildren(const Cpus& cpus, const std::string& selfie) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    const cpu_set_t four = setOf(cpus.four), two = setOf(cpus.two);
    Children children;
    for (const bool on_two : {false, true}) {
        const cpu_set_t* set = on_two ? &two : &four;
        auto& sides = on_two ? children.on_two : children.on_four;
        for (int side = 0; side < kSides; ++side) {
            const SideOfTable& of_side = kSidesOfTable[side];
            if (!of_side.built) continue;
            if (of_side.engine) {
                sides[side] = std::make_unique<ContenderProcess>(
                    of_side.label,
                    std::vector<std::string>{"--serve-runtime", "--engine", of_side.engine, "--selfie", selfie},
                    environment, set);
            } else {
                sides[side] = std::make_unique<ContenderProcess>(of_side.label, std::vector<std::string>{selfie},
                                                                 environment, set, siblingProgram(of_side.program));
            }
        }
    }
    return children;
}

// measureThreadsTable() measures every figure of the threads table in turn,
// each round the sides in another order, a network's figures of one
// condition beside each other.
std::vector<Figures> measureThreadsTable(const std::vector<Case>& all, const Cpus& cpus, Children& children) {
    std::vector<Figures> figures(all.size());
    const cpu_set_t busy_cpu = setOf({cpus.busy});
    auto measureColumn = [&](Column column, int round) {
        const ColumnOfTable& of_column = kColumnsOfTable[column];
        for (size_t n = 0; n < all.size(); ++n) {
            for (int turn = 0; turn < kSides; ++turn) {
                const auto side = static_cast<Side>((turn + round) % kSides);
                if (!kSidesOfTable[side].built) continue;
                ContenderProcess& child = *(of_column.on_two ? children.on_two : children.on_four)[side];
                figures[n].rounds[side][column].push_back(child.measure(requestText("run", all[n], of_column.threads)));
                // pthreadpool's workers spin on after a loop.
                child.settle();
            }
        }
    };
    for (int round = 0; round < kRounds; ++round) {
        for (const Column column : {kOne, kTwo, kFour, kFourOnTwo, kTwoOnTwo}) measureColumn(column, round);
        const BusyProcess busy(1, &busy_cpu);
        measureColumn(kFourBusy, round);
    }
    return figures;
}

// printThreadsTable() prints the table of figures, the runtime's ratios to
// the faster floor's and each side's ratios of a busy CPU to quiet ones and
// of four threads on two CPUs to two, and adds the summary rows with their
// goals.
void printThreadsTable(const std::vector<Case>& all, const std::vector<Figures>& figures, const Cpus& cpus) {
    printf(
        "threads and a busy machine: one inference, ms, the median of %d rounds, each the median of the runs of\n"
        "%.0f ms after %d not counted; on CPUs %s; \"busy\": another process spins on CPU %d; \"on 2 CPUs\": the\n"
        "process on CPUs %s alone; runtime: the library's calls with cpu_thread_count=N (rt XNNPACK, rt oneDNN:\n"
        "with engine=xnnpack, engine=onednn); XNNPACK: the same network on its subgraph API and pthreadpool (**:\n"
        "the runtime module's translation on pthreadpool); oneDNN: on its primitives and OpenMP's threads; x floor:\n"
        "the runtime against the faster of those two; each side in processes of its own\n",
        kRounds, kRunBudgetMs, kWarmUpRuns, listOf(cpus.four).c_str(), cpus.busy, listOf(cpus.two).c_str());
    if (!kXnnpackBuilt) printf("(this build found no XNNPACK: no floor of it)\n");
    if (!kOnednnBuilt) printf("(this build found no oneDNN: no floor of it, and no engine to choose)\n");
    printf("%-40s %-10s %9s %9s %9s %9s %8s %9s %9s %8s\n", "network", "", "1 thr", "2 thr", "4 thr", "4, busy",
           "x 4 thr", "4 on 2", "2 on 2", "x 2 on 2");
    for (size_t n = 0; n < all.size(); ++n) {
        const Case& c = all[n];
        const Figures& f = figures[n];
        const std::string why = refusal(c.network);
        if (!why.empty()) {
            printf("%-40s %s\n", c.label.c_str(), ("refused: " + why).substr(0, 100).c_str());
            continue;
        }
        bool first = true;
        for (int side = 0; side < kSides; ++side) {
            const auto s = static_cast<Side>(side);
            if (!kSidesOfTable[s].built || (!c.generated && s == kOnednn)) continue;
            printf("%-40s %-10s", first ? c.label.c_str() : "",
                   s == kXnnpack && !c.generated ? "XNNPACK**" : kSidesOfTable[s].label);
            first = false;
            for (const Column column : {kOne, kTwo, kFour, kFourBusy}) printf(" %s", msText(f.at(s, column)).c_str());
            printf(" %s", ratioText(f.at(s, kFourBusy) / f.at(s, kFour)).c_str());
            for (const Column column : {kFourOnTwo, kTwoOnTwo}) printf(" %s", msText(f.at(s, column)).c_str());
            printf(" %s\n", ratioText(f.at(s, kFourOnTwo) / f.at(s, kTwoOnTwo)).c_str());
        }
        printf("%-40s %-10s", "", "x floor");
        for (const Column column : {kOne, kTwo, kFour, kFourBusy}) {
            printf(" %s", ratioText(f.at(kRuntime, column) / f.at(f.floor(column), column)).c_str());
        }
        printf(" %8s", "");
        for (const Column column : {kFourOnTwo, kTwoOnTwo}) {
            printf(" %s", ratioText(f.at(kRuntime, column) / f.at(f.floor(column), column)).c_str());
        }
        printf("\n");
        fflush(stdout);

        const bool whole = c.kept == keepEvery;
        for (const Column column : {kOne, kFour}) {
            const unsigned threads = kColumnsOfTable[column].threads;
            const std::string name = std::string(c.name) + ", " + threadsText(threads);
            const std::string floor = f.floor(column) == kOnednn ? "oneDNN" : "XNNPACK";
            summaryRow("tflite", name + ": inference",
                       whole ? floor + ", the same network"
                             : (c.generated ? floor + ", its convolutions alone" : "the module on pthreadpool"),
                       f.at(kRuntime, column) / f.at(f.floor(column), column), whole ? "<= 1.05" : "");
            if (kOnednnBuilt && c.generated) {
                summaryRow("tflite", name + ": oneDNN", "XNNPACK, the same network",
                           f.at(kOnednn, column) / f.at(kXnnpack, column));
            }
        }
        summaryRow("tflite", std::string(c.name) + ", 4 threads, a busy CPU", "4 threads on quiet CPUs",
                   f.at(kRuntime, kFourBusy) / f.at(kRuntime, kFour), "<= 1.5");
        summaryRow("tflite", std::string(c.name) + ", 4 threads asked, 2 CPUs", "2 threads there",
                   f.at(kRuntime, kFourOnTwo) / f.at(kRuntime, kTwoOnTwo), "<= 1.2");
        for (const Side floor : {kXnnpack, kOnednn}) {
            if (!kSidesOfTable[floor].built || (!c.generated && floor == kOnednn)) continue;
            summaryRow("tflite", std::string(c.name) + ", 4 threads, a busy CPU",
                       std::string(kSidesOfTable[floor].label) + "'s own figure",
                       f.at(floor, kFourBusy) / f.at(floor, kFour));
        }
        if (!c.generated) {
            summaryRow("tflite", std::string(c.name) + ", 4 threads: inference", "the runtime at 1 thread",
                       f.at(kRuntime, kFour) / f.at(kRuntime, kOne), "<= 1.0");
        }
    }
    printf(
        "(*) the floors' figures for the U-Net are its convolutions alone: this XNNPACK has no CONCATENATION, and\n"
        "the pools and resizes are left out with it\n");
}

// printLoads() prints each generated network's load through the runtime
// calls against the creation of the floor of the engine the runtime chose
// (XNNPACK's subgraph defined and its runtime created on a thread pool made
// before; oneDNN's primitives, weights reordered), both on the four CPUs,
// and adds the summary rows.
void printLoads(const std::vector<Case>& all, Children& children) {
    printf(
        "\nload, ms: create a runtime and load the model from memory, against the creation of the floor of the\n"
        "engine the runtime chose (XNNPACK's subgraph and runtime on a thread pool made before; oneDNN's\n"
        "primitives, weights reordered), on the four CPUs\n");
    printf("%-40s %3s %10s %10s %10s  %s\n", "network", "thr", "runtime", "floor", "x floor", "engine");
    for (const Case& c : all) {
        if (!c.generated) continue;
        for (const unsigned threads : kThreads) {
            const bool on_onednn = engineOf(c.network, threads).rfind("oneDNN", 0) == 0;
            const Side floor = on_onednn ? kOnednn : kXnnpack;
            const auto figureOf = [&](Side side, const char* what) {
                const double ms =
                    kSidesOfTable[side].built ? children.on_four[side]->measure(requestText(what, c, threads)) : -1;
                return ms < 0 ? NAN : ms;
            };
            const double load = figureOf(kRuntime, "load"), create = figureOf(floor, "create");
            printf("%-40s %3u %s %s %s  %s\n", threads == 1 ? c.label.c_str() : "", threads,
                   figureText(load, "%*.3f", 10).c_str(), figureText(create, "%*.3f", 10).c_str(),
                   ratioText(load / create).c_str(), kSidesOfTable[floor].label);
            summaryRow("tflite", std::string(c.name) + ", " + threadsText(threads) + ": load",
                       std::string(kSidesOfTable[floor].label) + " creation", load / create, "<= 1.5");
        }
    }
}

}  // namespace

void printThreadsAndLoads(const std::vector<Case>& all, const std::string& selfie) {
    const Cpus cpus = chooseCpus();
    Children children = startChildren(cpus, selfie);
    printThreadsTable(all, measureThreadsTable(all, cpus, children), cpus);
    printLoads(all, children);
}

}  // namespace tflite_bench
