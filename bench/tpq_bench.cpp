// The task pool against the pools a camera or inference engineer would
// otherwise pick, measured in one run on the same machine and printed as a
// table of figures and one of ratios: pthreadpool (as inference engines run
// it, and with yielding workers), oneTBB's task_group, and OpenMP (passive
// wait, and libgomp's default: spin a while, then sleep).
//
// Each contender runs in a process of its own, this program started again
// with "--contender" (contender_process.h): no runtime's threads spin beside
// another's figures, and OpenMP reads its wait policy once per process. Only
// one child measures at a time; every case is measured in turn by all
// contenders (each round another goes first) before the next starts, so
// that a disturbance of the machine falls on neighbouring figures alike.
// Each ratio is the median of the per-round ratios. One table, kCases, says
// what each case runs, how its figure prints and the goal it is held to.
//
//   tpq_bench [rounds] [--busy CPUS]
//                        the tables (default 9 rounds), with another
//                        process keeping CPUS of the CPUs busy meanwhile
//   tpq_bench --contender NAME SPINS
//                        one contender's figures: a case name per line in,
//                        its figure per line out (SPINS: the ~1 us job)
#include <dirent.h>
#include <omp.h>
#include <pthreadpool.h>
#include <sched.h>
#include <signal.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contender_process.h"
#include "lumora/tpq.h"
#include "summary.h"

extern char** environ;

namespace {

// Every contender runs its jobs on four threads: tpq_ on its four workers
// while the caller waits, the others on three workers and the caller.
constexpr int kWorkers = 4;
constexpr int kManyJobs = 100000;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kStrips = 64;

using Clock = std::chrono::steady_clock;

double elapsedNs(Clock::time_point since) {
    return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

// The jobs ------------------------------------------------------------------

// spin() is about a microsecond of work for kSpins given by the parent, the
// same in every child.
int gSpins = 1000;

__attribute__((noinline)) void spin(int count) {
    uint64_t x = 1;
    for (int i = 0; i < count; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        asm volatile("" : "+r"(x));
    }
}

struct Image {
    std::vector<uint8_t> src = std::vector<uint8_t>(size_t{kWidth} * kHeight);
    std::vector<uint8_t> dst = std::vector<uint8_t>(size_t{kWidth} * kHeight);
    Image() {
        uint32_t x = 12345;
        for (uint8_t& p : src) {
            x = x * 1103515245u + 12345u;
            p = static_cast<uint8_t>(x >> 24);
        }
    }
};

// blurRows() writes the 3x3 mean of rows [y0, y1), edges clamped.
void blurRows(const uint8_t* src, uint8_t* dst, int y0, int y1) {
    uint16_t column[kWidth + 2];
    for (int y = y0; y < y1; ++y) {
        const uint8_t* above = src + size_t{kWidth} * static_cast<size_t>(std::max(y - 1, 0));
        const uint8_t* row = src + size_t{kWidth} * static_cast<size_t>(y);
        const uint8_t* below = src + size_t{kWidth} * static_cast<size_t>(std::min(y + 1, kHeight - 1));
        for (int x = 0; x < kWidth; ++x) column[x + 1] = static_cast<uint16_t>(above[x] + row[x] + below[x]);
        column[0] = column[1];
        column[kWidth + 1] = column[kWidth];
        uint8_t* out = dst + size_t{kWidth} * static_cast<size_t>(y);
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t sum = uint32_t{column[x]} + column[x + 1] + column[x + 2];
            out[x] = static_cast<uint8_t>((sum * 7282u + 32768u) >> 16);  // sum / 9, rounded
        }
    }
}

Image* gImage = nullptr;

// What a case's jobs do, given their index.
enum class Work { kSpin, kEmpty, kStrip };

void spinJob(int) { spin(gSpins); }
__attribute__((noinline)) void emptyJob(int i) { asm volatile("" : : "r"(i) : "memory"); }
void stripJob(int i) {
    blurRows(gImage->src.data(), gImage->dst.data(), i * kHeight / kStrips, (i + 1) * kHeight / kStrips);
}

using Job = void (*)(int);
Job jobOf(Work work) { return work == Work::kSpin ? spinJob : work == Work::kEmpty ? emptyJob : stripJob; }

// The contenders ------------------------------------------------------------

int usableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// Contender runs one batch of `jobs` jobs and returns when all have run.
class Contender {
public:
    virtual ~Contender() = default;
    virtual void run(Work work, int jobs) = 0;
};

class PoolContender final : public Contender {
public:
    PoolContender() : pool_(tpq_create(kWorkers, "tpqBench")) {}
    ~PoolContender() override { tpq_destroy(pool_); }
    void run(Work work, int jobs) override {
        gJob = jobOf(work);
        for (intptr_t i = 0; i < jobs; ++i) tpq_add_work(pool_, poolJob, reinterpret_cast<void*>(i));
        tpq_exec(pool_, 0);
    }

private:
    static Job gJob;
    static void* poolJob(void* arg, rtinfo*) {
        gJob(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
        return nullptr;
    }
    tpq_* pool_;
};
Job PoolContender::gJob = nullptr;

class PthreadpoolContender final : public Contender {
public:
    explicit PthreadpoolContender(uint32_t flags) : pool_(pthreadpool_create(kWorkers)), flags_(flags) {}
    ~PthreadpoolContender() override { pthreadpool_destroy(pool_); }
    void run(Work work, int jobs) override {
        Job job = jobOf(work);
        pthreadpool_parallelize_1d(
            pool_, [](void* context, size_t i) { reinterpret_cast<Job>(context)(static_cast<int>(i)); },
            reinterpret_cast<void*>(job), static_cast<size_t>(jobs), flags_);
    }

private:
    pthreadpool_t pool_;
    uint32_t flags_;
};

class TbbContender final : public Contender {
public:
    void run(Work work, int jobs) override {
        Job job = jobOf(work);
        arena_.execute([&] {
            tbb::task_group group;
            for (int i = 0; i < jobs; ++i) group.run([job, i] { job(i); });
            group.wait();
        });
    }

private:
    // No more than the CPUs there are: oneTBB would cap its workers there
    // anyway, and say so on every run.
    tbb::task_arena arena_{std::min(kWorkers, usableCpus())};
};

// OpenMP takes its jobs with its default schedule, and the many empty jobs
// one at a time (schedule(dynamic, 1)), as a queue hands them out.
class OpenMPContender final : public Contender {
public:
    void run(Work work, int jobs) override {
        Job job = jobOf(work);
        if (work == Work::kEmpty) {
#pragma omp parallel for num_threads(kWorkers) schedule(dynamic, 1)
            for (int i = 0; i < jobs; ++i) job(i);
        } else {
#pragma omp parallel for num_threads(kWorkers)
            for (int i = 0; i < jobs; ++i) job(i);
        }
    }
};

// ContenderKind names a contender for the command line and the tables, and
// makes it; OpenMP twice, under OMP_WAIT_POLICY.
struct ContenderKind {
    const char* name;    // on the command line
    const char* column;  // in the tables
    const char* title;   // in the summary
    const char* omp_wait_policy;
    std::unique_ptr<Contender> (*make)();
};

template <typename Kind, auto... arguments>
std::unique_ptr<Contender> make() {
    return std::make_unique<Kind>(arguments...);
}

enum ContenderIndex { kPool, kPthreadpool, kPthreadpoolYield, kTbb, kOmpPassive, kOmpDefault, kContenders };
const ContenderKind kContenderKinds[] = {
    {"pool", "tpq_", "tpq_", nullptr, make<PoolContender>},
    {"pthreadpool", "pthreadp.", "pthreadpool", nullptr, make<PthreadpoolContender, uint32_t{0}>},
    {"pthreadpool-yield", "pthr.yield", "pthreadpool, yielding workers", nullptr,
     make<PthreadpoolContender, uint32_t{PTHREADPOOL_FLAG_YIELD_WORKERS}>},
    {"tbb", "oneTBB", "oneTBB task_group", nullptr, make<TbbContender>},
    {"omp-passive", "omp pass.", "OpenMP, passive wait", "passive", make<OpenMPContender>},
    {"omp-default", "omp def.", "OpenMP, default wait", nullptr, make<OpenMPContender>},
};
static_assert(std::size(kContenderKinds) == kContenders, "one kind for every ContenderIndex");

const ContenderKind* findKind(const std::string& name) {
    for (const ContenderKind& kind : kContenderKinds) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

// childEnvironment() is this process's environment without OpenMP's
// settings, and with the kind's wait policy.
std::vector<std::string> childEnvironment(const ContenderKind& kind) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "OMP_", 4) != 0 && strncmp(*e, "GOMP_", 5) != 0) env.push_back(*e);
    }
    if (kind.omp_wait_policy) env.push_back(std::string("OMP_WAIT_POLICY=") + kind.omp_wait_policy);
    return env;
}

// The cases -----------------------------------------------------------------

// What a case's figure is: the mean time of a batch run back to back, or
// that per job; the 99th percentile of such batches over their median; the
// mean time of a batch that follows a kGapMs sleep of the caller; the
// process's CPU time per such batch, sleep included; or the share of one CPU
// that the process burns in kIdleMs of sleep after a run of batches, beyond
// what it burns in such a sleep before any.
enum class Figure { kBackToBack, kPerJob, kTail, kAfterGap, kCpuAfterGap, kIdleCpu };

// isTime() tells whether a figure is a time, which the tables set against
// the other contenders' as a ratio.
bool isTime(Figure figure) { return figure != Figure::kTail && figure != Figure::kIdleCpu; }

constexpr int kGapMs = 1;
constexpr int kIdleMs = 100;
// Batches before a figure: few, as a caller that starts a stream of them
// has had, so that the figure holds what the first batches cost.
constexpr int kWarmUps = 2;
// A figure stops after this long, with at least kFewestRuns runs: some
// contenders take milliseconds per batch on two CPUs.
constexpr double kBudgetNs = 300e6;
constexpr int kFewestRuns = 20;

// A goal is held against one contender, against the best peer of each
// round, or on tpq_'s own figure.
constexpr int kBestPeer = -1;
constexpr int kOwnFigure = -2;
constexpr int kNoGoal = -3;

struct Goal {
    int against;        // a ContenderIndex, kBestPeer, kOwnFigure or kNoGoal
    const char* limit;  // "<= x"
};

// Case is one case and one row of each table: what it runs, at most how
// many times, how its figure prints, and its goals.
struct Case {
    const char* name;  // in the children's protocol
    Work work;
    int jobs;
    Figure figure;
    int runs;
    const char* label;
    const char* unit;
    double scale;  // from the figure to the unit
    Goal goal;     // with CPUs for every worker and the caller
    Goal crowded;  // on fewer CPUs than that
};

// Each case takes two lines: its name, what it runs and at most how often;
// then its row's label, unit and scale, and its goals with CPUs enough and on
// fewer.
// clang-format off
const Case kCases[] = {
    {"a", Work::kSpin, 4, Figure::kBackToBack, 2000,
     "(a) batch of 4 jobs of ~1 us", "us", 1e-3, {kPthreadpool, "<= 1.30"}, {kTbb, "<= 3.00"}},
    {"a99", Work::kSpin, 4, Figure::kTail, 5000,
     "(a) its 99th percentile / median", "x", 1, {kOwnFigure, "<= 5.00"}, {kNoGoal, ""}},
    {"b", Work::kSpin, 64, Figure::kBackToBack, 300,
     "(b) batch of 64 jobs of ~1 us", "us", 1e-3, {kPthreadpool, "<= 1.30"}, {kNoGoal, ""}},
    {"c", Work::kStrip, kStrips, Figure::kBackToBack, 20,
     "(c) blur 4000x3000, 64 strips", "ms", 1e-6, {kBestPeer, "<= 1.10"}, {kNoGoal, ""}},
    {"d", Work::kEmpty, kManyJobs, Figure::kPerJob, 10,
     "(d) per job, 100000 empty jobs", "ns", 1, {kOmpDefault, "<= 1.00"}, {kNoGoal, ""}},
    {"e", Work::kSpin, 4, Figure::kAfterGap, 200,
     "(e) batch of 4 after 1 ms asleep", "us", 1e-3, {kPthreadpoolYield, "<= 1.00"}, {kPthreadpoolYield, "<= 1.00"}},
    {"ecpu", Work::kSpin, 4, Figure::kCpuAfterGap, 200,
     "(e) CPU per such batch, sleep too", "us", 1e-3, {kPthreadpoolYield, "<= 1.10"}, {kNoGoal, ""}},
    {"f", Work::kSpin, 4, Figure::kIdleCpu, 1,
     "(f) CPU of an idle pool, 100 ms", "%", 1, {kOwnFigure, "<= 0.10"}, {kNoGoal, ""}},
};
// clang-format on
constexpr size_t kCaseCount = std::size(kCases);

// findCase() is the case of a name the parent sent, or null.
const Case* findCase(const std::string& name) {
    for (const Case& c : kCases) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// processCpuNs() is the CPU time of this process. The process's clock
// leaves out what a thread now running on another CPU has run since it was
// last accounted, which for a spinning thread can be many batches; reading
// that thread's own clock accounts it first.
int64_t processCpuNs() {
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            // The kernel's clock id of a thread's CPU time: its id, inverted,
            // above the per-thread flag and the scheduler's clock.
            const clockid_t clock = static_cast<clockid_t>((~atoi(task->d_name)) * 8 | 6);
            timespec ignored;
            clock_gettime(clock, &ignored);
        }
        closedir(tasks);
    }
    timespec cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return int64_t{cpu.tv_sec} * 1000000000 + cpu.tv_nsec;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// measure() makes the case's figure: nanoseconds, a ratio for the tail, the
// idle CPU in percent of one CPU.
double measure(Contender& contender, const Case& c) {
    auto batch = [&] { contender.run(c.work, c.jobs); };
    // What the measurement itself costs, its clock readings and the
    // caller's sleep, is measured before any batch and left out.
    auto idleCpuNs = [] {
        const int64_t cpu = processCpuNs();
        sleepMs(kIdleMs);
        return processCpuNs() - cpu;
    };
    const int64_t floor = c.figure == Figure::kIdleCpu ? idleCpuNs() : 0;
    for (int i = 0; i < kWarmUps; ++i) batch();
    const Clock::time_point start = Clock::now();
    // more() tells whether to make another run after `done` of them.
    auto more = [&](int done) { return done < c.runs && (done < kFewestRuns || elapsedNs(start) < kBudgetNs); };
    switch (c.figure) {
    case Figure::kBackToBack:
    case Figure::kPerJob: {
        int runs = 0;
        for (; more(runs); ++runs) batch();
        return elapsedNs(start) / runs / (c.figure == Figure::kPerJob ? c.jobs : 1);
    }
    case Figure::kTail: {
        std::vector<double> times;
        while (more(static_cast<int>(times.size()))) {
            const Clock::time_point one = Clock::now();
            batch();
            times.push_back(elapsedNs(one));
        }
        const double middle = median(times);
        std::sort(times.begin(), times.end());
        return times[times.size() * 99 / 100] / middle;
    }
    case Figure::kAfterGap: {
        double total = 0;
        int runs = 0;
        for (; more(runs); ++runs) {
            sleepMs(kGapMs);
            const Clock::time_point one = Clock::now();
            batch();
            total += elapsedNs(one);
        }
        return total / runs;
    }
    case Figure::kCpuAfterGap: {
        const int64_t cpu = processCpuNs();
        int runs = 0;
        for (; more(runs); ++runs) {
            sleepMs(kGapMs);
            batch();
        }
        return double(processCpuNs() - cpu) / runs;
    }
    case Figure::kIdleCpu: {
        for (int i = 0; i < 200; ++i) batch();
        const Clock::time_point wall = Clock::now();
        const int64_t idle = idleCpuNs();
        return 100.0 * double(std::max<int64_t>(0, idle - floor)) / elapsedNs(wall);
    }
    }
    return -1;
}

// contenderChild() serves one contender's figures (contender_process.h);
// an unknown case has none.
int contenderChild(const char* name, const char* spins) {
    gSpins = atoi(spins);
    const ContenderKind* kind = findKind(name);
    if (!kind) return 2;
    Image image;
    gImage = &image;
    std::unique_ptr<Contender> contender = kind->make();
    return serveFigures([&](const std::string& case_name) {
        const Case* c = findCase(case_name);
        return c ? measure(*contender, *c) : -1.0;
    });
}

// calibrateSpins() is the count of spin() steps that takes about 1 us here.
int calibrateSpins() {
    constexpr int kSteps = 2000000;
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        spin(kSteps);
        best = std::min(best, elapsedNs(start));
    }
    return std::max(1, static_cast<int>(1000.0 * kSteps / best));
}

// The tables ----------------------------------------------------------------

// Figures holds, per case and contender, one figure per round.
using Figures = std::vector<double>[kCaseCount][kContenders];

// bestPeer() is the peer with the lowest median figure.
int bestPeer(const std::vector<double> figures[kContenders]) {
    int best = kPthreadpool;
    for (int c = kPthreadpool; c < kContenders; ++c) {
        if (median(figures[c]) < median(figures[best])) best = c;
    }
    return best;
}

// ratio() is the median of the per-round ratios of ours over theirs.
double ratio(const std::vector<double> figures[kContenders], int against) {
    if (against == kBestPeer) against = bestPeer(figures);
    std::vector<double> ratios;
    for (size_t round = 0; round < figures[kPool].size(); ++round) {
        ratios.push_back(figures[kPool][round] / figures[against][round]);
    }
    return median(ratios);
}

// meanRatio() is the ratio of our mean figure over theirs: what a caller
// feels over a stream of batches, slow rounds included.
double meanRatio(const std::vector<double> figures[kContenders], int against) {
    if (against == kBestPeer) against = bestPeer(figures);
    return mean(figures[kPool]) / mean(figures[against]);
}

// measureRounds() fills figures with rounds of every case from every child;
// false, having said why, when a child gave no figure.
bool measureRounds(int rounds, int spins, Figures& figures) {
    std::vector<std::unique_ptr<ContenderProcess>> children;
    for (const ContenderKind& kind : kContenderKinds) {
        children.push_back(std::make_unique<ContenderProcess>(
            kind.title, std::vector<std::string>{"--contender", kind.name, std::to_string(spins)},
            childEnvironment(kind)));
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t c = 0; c < kCaseCount; ++c) {
            for (int turn = 0; turn < kContenders; ++turn) {
                const int contender = (turn + round) % kContenders;
                const double figure = children[static_cast<size_t>(contender)]->measure(kCases[c].name);
                if (figure < 0) {
                    fprintf(stderr, "tpq_bench: %s gave no figure for case %s\n", kContenderKinds[contender].title,
                            kCases[c].name);
                    return false;
                }
                figures[c][contender].push_back(figure);
                children[static_cast<size_t>(contender)]->settle();
            }
        }
    }
    return true;
}

void printTables(const Figures& figures, int rounds, int spins, int busy) {
    const int cpus = usableCpus();
    const bool crowded = cpus < kWorkers + 1;
    std::string family = crowded ? "task pool, " + std::to_string(cpus) + " CPUs" : "task pool";
    if (busy > 0) family += ", " + std::to_string(busy) + " busy";
    printf(
        "tpq_ with %d workers on %d CPUs against pthreadpool (%d threads, the caller's among them; as\n"
        "inference engines run it, and with yielding workers), oneTBB's task_group in an arena of %d, and\n"
        "OpenMP with %d threads (passive: OMP_WAIT_POLICY=passive; default: libgomp's, spin then sleep),\n"
        "each in a process of its own%s. Jobs of ~1 us are %d steps of a multiply-add. Each round's figure\n"
        "follows %d batches of warm-up.\n",
        kWorkers, cpus, kWorkers, std::min(kWorkers, cpus), kWorkers,
        busy > 0 ? (", another process keeping " + std::to_string(busy) + " CPUs busy").c_str() : "", spins, kWarmUps);
    const auto figureTable = [&](const char* title, double (*statistic)(std::vector<double>)) {
        printf("\n%s of %d rounds:\n%-36s", title, rounds, "");
        for (const ContenderKind& kind : kContenderKinds) printf(" %10s", kind.column);
        printf("\n");
        for (size_t c = 0; c < kCaseCount; ++c) {
            const Case& r = kCases[c];
            printf("%-36s", r.label);
            for (int k = 0; k < kContenders; ++k) printf(" %8.2f%-2s", statistic(figures[c][k]) * r.scale, r.unit);
            printf("\n");
        }
    };
    figureTable("Medians", median);
    figureTable("Means", mean);

    printf(
        "\nRatios tpq_ / other, medians of the per-round ratios, and the ratio of the means against the\n"
        "goal's peer (below 1 tpq_ is faster):\n%-36s",
        "");
    for (int k = kPthreadpool; k < kContenders; ++k) printf(" %10s", kContenderKinds[k].column);
    printf(" %10s %10s  goal, on the means\n", "best peer", "of means");  // the peer with the lowest median
    for (size_t c = 0; c < kCaseCount; ++c) {
        const Case& r = kCases[c];
        const Goal& goal = crowded ? r.crowded : r.goal;
        printf("%-36s", r.label);
        if (goal.against == kOwnFigure || !isTime(r.figure)) {
            printf("%*s", 11 * (kContenders - 1) + 22, "");
            if (goal.against == kOwnFigure) {
                summaryRow(family, r.label, "tpq_'s own figure", median(figures[c][kPool]), goal.limit, r.unit);
                printf("  %s%s (tpq_'s own)", goal.limit, r.unit);
            }
            printf("\n");
            continue;
        }
        for (int k = kPthreadpool; k < kContenders; ++k) printf(" %9.2fx", ratio(figures[c], k));
        printf(" %9.2fx", ratio(figures[c], kBestPeer));
        const int best = bestPeer(figures[c]);
        if (goal.against != kNoGoal) {
            const char* title = kContenderKinds[goal.against == kBestPeer ? best : goal.against].title;
            printf(" %9.2fx  %s against %s", meanRatio(figures[c], goal.against), goal.limit, title);
            summaryRow(family, std::string(r.label) + " (mean)", title, meanRatio(figures[c], goal.against),
                       goal.limit);
            summaryRow(family, std::string(r.label) + " (median)", title, ratio(figures[c], goal.against));
        } else {
            printf(" %9.2fx", meanRatio(figures[c], best));
        }
        if (goal.against != kBestPeer && goal.against != best) {
            summaryRow(family, std::string(r.label) + " (mean)", kContenderKinds[best].title,
                       meanRatio(figures[c], best));
        }
        printf("\n");
    }
    printf(
        "\nThe best peer is the one with the lowest median figure of the row; \"of means\" sets tpq_'s mean\n"
        "against the goal's peer's, or the best peer's where the row has no goal.\n"
        "(a), (b): batches back to back, the caller adding the jobs one by one (tpq_, oneTBB) or\n"
        "naming their count (pthreadpool, OpenMP's default schedule); (c): one strip per job; (d): a queued\n"
        "job each (tpq_, oneTBB), an index each (pthreadpool) or schedule(dynamic, 1) (OpenMP);\n"
        "(e): the caller sleeps 1 ms before each batch, which the CPU time includes; (f): the share of one\n"
        "CPU the process burns in 100 ms of sleep after 200 batches back to back, less what it burns in\n"
        "such a sleep before them (the clock readings' own cost).\n");
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc > 3 && strcmp(argv[1], "--contender") == 0) return contenderChild(argv[2], argv[3]);
    int rounds = 9;
    int busy = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::max(0, atoi(argv[++i]));
        } else {
            rounds = std::max(1, atoi(argv[i]));
        }
    }

    const int spins = calibrateSpins();
    BusyProcess load(busy);
    Figures figures;
    if (!measureRounds(rounds, spins, figures)) return 1;
    printTables(figures, rounds, spins, busy);
    return 0;
}
