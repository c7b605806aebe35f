// The task pool against OpenMP and against starting std::threads per batch,
// measured in one run on the same machine and printed as a table of figures
// and ratios: the round trip of one batch back to back and after the caller
// has slept, the CPU time such a batch costs, the CPU an idle pool burns, the
// cost per queued job, and a box blur split into strips.
//
// OpenMP reads its wait policy once, when its runtime starts, so each policy
// gets a process of its own: this program starts itself twice more with
// "--openmp", once with OMP_WAIT_POLICY=passive and once with the variable
// unset (libgomp's default: spin a while, then sleep), and asks them for one
// figure at a time. Only one process measures at a time, and every case is
// measured in turn by all contenders (each round another goes first) before
// the next starts, so that a disturbance of the machine falls on
// neighbouring figures alike. Each ratio is the median of the per-round
// ratios.
//
//   tpq_bench [rounds]    the table (default 9 rounds)
//   tpq_bench --pool [n]  only the pool's figures, n times (for profiling)
#include <dirent.h>
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lumora/tpq.h"
#include "summary.h"

extern char** environ;

namespace {

constexpr int kWorkers = 4;
constexpr int kManyJobs = 100000;
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kStrips = 64;

using Clock = std::chrono::steady_clock;

// A trivial job is a real call that does nothing.
__attribute__((noinline)) void* trivialJob(void* arg, rtinfo*) {
    asm volatile("" : : "r"(arg) : "memory");
    return nullptr;
}

// timePerRun() returns the mean nanoseconds of one call of run over runs
// calls, after a few untimed ones.
double timePerRun(int runs, const std::function<void()>& run) {
    for (int i = 0; i < std::max(1, runs / 10); ++i) run();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < runs; ++i) run();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
}

// The image and the blur -------------------------------------------------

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

struct Strip {
    Image* image;
    int index;
};

void blurStrip(const Strip& s) {
    blurRows(s.image->src.data(), s.image->dst.data(), s.index * kHeight / kStrips,
             (s.index + 1) * kHeight / kStrips);
}

void* blurJob(void* arg, rtinfo*) {
    blurStrip(*static_cast<Strip*>(arg));
    return nullptr;
}

std::vector<Strip> strips(Image& image) {
    std::vector<Strip> result;
    for (int i = 0; i < kStrips; ++i) result.push_back({&image, i});
    return result;
}

// The cases --------------------------------------------------------------

// What a case runs in each batch.
enum class Work { kTrivial, kBlur, kBlurDynamic };

// What a case's figure is: the mean time of a batch run back to back; the
// same for a batch that follows a kGapMs sleep of the caller; the process's
// CPU time per such batch, sleep included; or the share of one CPU that the
// process burns in kIdleMs of sleep after a run of batches.
enum class Figure { kBackToBack, kAfterGap, kCpuAfterGap, kIdleCpu };

constexpr int kGapMs = 1;
constexpr int kIdleMs = 100;

// Case is one measurement: a name the children understand, the batch, the
// figure, and the runs that make it (batches take tens of microseconds, the
// others milliseconds).
struct Case {
    const char* name;
    Work work;
    int jobs;  // trivial jobs per batch
    Figure figure;
    int runs;
};

const Case kCases[] = {
    {"batch0", Work::kTrivial, 0, Figure::kBackToBack, 2000},
    {"batch4", Work::kTrivial, 4, Figure::kBackToBack, 2000},
    {"batch64", Work::kTrivial, 64, Figure::kBackToBack, 2000},
    {"gap4", Work::kTrivial, 4, Figure::kAfterGap, 200},
    {"gapcpu4", Work::kTrivial, 4, Figure::kCpuAfterGap, 200},
    {"idle", Work::kTrivial, 4, Figure::kIdleCpu, 1},
    {"perjob", Work::kTrivial, kManyJobs, Figure::kBackToBack, 10},
    {"blur", Work::kBlur, 0, Figure::kBackToBack, 20},
    {"blurdynamic", Work::kBlurDynamic, 0, Figure::kBackToBack, 20},
};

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

// measure() makes the case's figure from batch, which runs one batch of it.
// Times are nanoseconds (per job for a per-job case), the idle CPU percent
// of one CPU.
double measure(const Case& c, const std::function<void()>& batch) {
    switch (c.figure) {
        case Figure::kBackToBack: {
            const double ns = timePerRun(c.runs, batch);
            return c.jobs == kManyJobs ? ns / kManyJobs : ns;
        }
        case Figure::kAfterGap: {
            batch();
            Clock::duration total{};
            for (int i = 0; i < c.runs; ++i) {
                sleepMs(kGapMs);
                const Clock::time_point start = Clock::now();
                batch();
                total += Clock::now() - start;
            }
            return std::chrono::duration<double, std::nano>(total).count() / c.runs;
        }
        case Figure::kCpuAfterGap: {
            batch();
            const int64_t start = processCpuNs();
            for (int i = 0; i < c.runs; ++i) {
                sleepMs(kGapMs);
                batch();
            }
            return double(processCpuNs() - start) / c.runs;
        }
        case Figure::kIdleCpu: {
            for (int i = 0; i < 200; ++i) batch();
            const int64_t start = processCpuNs();
            const Clock::time_point wall = Clock::now();
            sleepMs(kIdleMs);
            const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - wall).count();
            return 100.0 * double(processCpuNs() - start) / elapsed;
        }
    }
    return -1;
}

class PoolContender {
public:
    explicit PoolContender(Image& image) : pool_(tpq_create(kWorkers, "tpqBench")), parts_(strips(image)) {}
    ~PoolContender() { tpq_destroy(pool_); }

    double measure(const Case& c) {
        if (c.work != Work::kTrivial) {
            return ::measure(c, [&] {
                for (Strip& s : parts_) tpq_add_work(pool_, blurJob, &s);
                tpq_exec(pool_, 0);
            });
        }
        return ::measure(c, [&] {
            for (int i = 0; i < c.jobs; ++i) tpq_add_work(pool_, trivialJob, nullptr);
            tpq_exec(pool_, 0);
        });
    }

private:
    tpq_* pool_;
    std::vector<Strip> parts_;
};

// runThreads() starts kWorkers threads that share jobs one at a time through
// a counter, and joins them.
void runThreads(int jobs, const std::function<void(int)>& job) {
    std::atomic<int> next{0};
    std::thread threads[kWorkers];
    for (std::thread& t : threads) {
        t = std::thread([&] {
            for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs;) job(i);
        });
    }
    for (std::thread& t : threads) t.join();
}

double measureThreads(const Case& c, Image& image) {
    if (c.work != Work::kTrivial) {
        std::vector<Strip> parts = strips(image);
        return measure(c, [&] { runThreads(kStrips, [&](int i) { blurStrip(parts[size_t(i)]); }); });
    }
    rtinfo info{};
    Case fewer = c;
    // Starting threads is slow; fewer back-to-back runs take as long.
    if (c.figure == Figure::kBackToBack && c.jobs != kManyJobs) fewer.runs = c.runs / 4;
    return measure(fewer, [&] { runThreads(c.jobs, [&](int) { trivialJob(nullptr, &info); }); });
}

double measureOpenMP(const Case& c, Image& image) {
    std::vector<Strip> parts = strips(image);
    if (c.work == Work::kBlur) {
        return measure(c, [&] {
#pragma omp parallel for num_threads(kWorkers)
            for (int i = 0; i < kStrips; ++i) blurStrip(parts[size_t(i)]);
        });
    }
    if (c.work == Work::kBlurDynamic) {
        return measure(c, [&] {
#pragma omp parallel for num_threads(kWorkers) schedule(dynamic, 1)
            for (int i = 0; i < kStrips; ++i) blurStrip(parts[size_t(i)]);
        });
    }
    rtinfo info{};
    void* (*volatile job)(void*, rtinfo*) = trivialJob;
    const int jobs = c.jobs;
    if (jobs == kManyJobs) {
        return measure(c, [&] {
#pragma omp parallel for num_threads(kWorkers) schedule(dynamic, 1)
            for (int i = 0; i < jobs; ++i) job(nullptr, &info);
        });
    }
    return measure(c, [&] {
#pragma omp parallel for num_threads(kWorkers)
        for (int i = 0; i < jobs; ++i) job(nullptr, &info);
    });
}

const Case* findCase(const char* name) {
    for (const Case& c : kCases) {
        if (strcmp(c.name, name) == 0) return &c;
    }
    return nullptr;
}

// openMPChild() serves the OpenMP figures: a case name per line in, its
// figure per line out.
int openMPChild() {
    Image image;
    char name[64];
    while (scanf("%63s", name) == 1) {
        const Case* c = findCase(name);
        printf("%.3f\n", c ? measureOpenMP(*c, image) : -1.0);
        fflush(stdout);
    }
    return 0;
}

// OpenMPProcess is this program running openMPChild() under one policy
// (null: the variable unset).
class OpenMPProcess {
public:
    explicit OpenMPProcess(const char* policy) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0 && strncmp(*e, "GOMP_SPINCOUNT=", 15) != 0) {
                env.push_back(*e);
            }
        }
        if (policy) env.push_back(std::string("OMP_WAIT_POLICY=") + policy);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        char self[] = "/proc/self/exe";
        char flag[] = "--openmp";
        char* argv[] = {self, flag, nullptr};
        const int spawned = posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(in[1]);
            close(out[0]);
            return;
        }
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~OpenMPProcess() {
        if (to_) fclose(to_);
        if (from_) fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // measure() returns the child's figure, or a negative one on failure.
    double measure(const Case& c) {
        double ns = -1;
        if (!to_ || !from_ || fprintf(to_, "%s\n", c.name) < 0 || fflush(to_) != 0 || fscanf(from_, "%lf", &ns) != 1) {
            return -1;
        }
        return ns;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

enum Contender { kPool, kThreads, kPassive, kDefault, kContenders };
const char* const kAgainst[kContenders] = {"tpq_", "std::threads started per batch", "OpenMP, passive wait",
                                           "OpenMP, default wait"};

struct Row {
    const char* label;
    const char* case_name;
    const char* unit;
    double scale;               // from the case's figure
    const char* passive_goal;   // against OpenMP passive, "" for none
    const char* default_goal;   // against OpenMP default, "" for none
    const char* crowded_goal;   // against OpenMP passive, on fewer CPUs than workers and caller
    const char* absolute_goal;  // on tpq_'s own figure, which no ratio describes
};

const Row kRows[] = {
    {"(a) batch of 0 jobs", "batch0", "us", 1e-3, "", "", "", ""},
    {"(a) batch of 4 jobs", "batch4", "us", 1e-3, "<= 0.80", "<= 3.00", "<= 1.05", ""},
    {"(a) batch of 64 jobs", "batch64", "us", 1e-3, "<= 0.80", "<= 2.00", "", ""},
    {"(b) per job, 100000 jobs", "perjob", "ns", 1, "<= 1.00", "<= 1.00", "", ""},
    {"(c) blur, 64 strips", "blur", "ms", 1e-6, "<= 1.00", "<= 1.05", "", ""},
    {"(c) blur, omp dynamic,1", "blurdynamic", "ms", 1e-6, "", "", "", ""},
    {"(d) batch of 4 after 1 ms asleep", "gap4", "us", 1e-3, "<= 1.00", "", "<= 1.05", ""},
    {"(d) CPU per such batch, sleep too", "gapcpu4", "us", 1e-3, "<= 1.10", "", "", ""},
    {"(e) CPU of an idle pool, 100 ms", "idle", "%", 1, "", "", "", "<= 0.50"},
};

// usableCpus() is the number of CPUs this process may run on.
int usableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && strcmp(argv[1], "--openmp") == 0) return openMPChild();

    Image image;
    if (argc > 1 && strcmp(argv[1], "--pool") == 0) {
        const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
        PoolContender pool(image);
        for (int round = 0; round < rounds; ++round) {
            for (const Case& c : kCases) printf("%s %.3f  ", c.name, pool.measure(c));
            printf("\n");
        }
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    OpenMPProcess passive("passive");
    OpenMPProcess spinning(nullptr);
    PoolContender pool(image);
    // [contender][case] -> figures, one per round
    std::map<std::string, std::vector<double>> figures[kContenders];
    std::vector<double> serial;
    for (int round = 0; round < rounds; ++round) {
        for (const Case& c : kCases) {
            // The contenders take turns to go first.
            for (int turn = 0; turn < kContenders; ++turn) {
                const int contender = (turn + round) % kContenders;
                double ns = 0;
                switch (contender) {
                    case kPool: ns = pool.measure(c); break;
                    case kThreads: ns = measureThreads(c, image); break;
                    case kPassive: ns = passive.measure(c); break;
                    default:
                        ns = spinning.measure(c);
                        // Let its spinning threads go to sleep before the next figure.
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        break;
                }
                figures[contender][c.name].push_back(ns);
            }
        }
        serial.push_back(timePerRun(5, [&] { blurRows(image.src.data(), image.dst.data(), 0, kHeight); }));
    }
    for (int c = kPassive; c <= kDefault; ++c) {
        for (const auto& [name, values] : figures[c]) {
            if (*std::min_element(values.begin(), values.end()) < 0) {
                fprintf(stderr, "tpq_bench: the OpenMP process gave no figure for %s\n", name.c_str());
                return 1;
            }
        }
    }

    // With fewer CPUs than workers and caller the pool never watches, and
    // its goal is to lose nothing to that.
    const int cpus = usableCpus();
    const bool crowded = cpus < kWorkers + 1;
    const std::string family = crowded ? "task pool, " + std::to_string(cpus) + " CPUs" : "task pool";
    printf("tpq_ with %d workers on %d CPUs against OpenMP (%d threads; passive: OMP_WAIT_POLICY=passive,\n"
           "default: the variable unset) and against %d std::threads started per batch. Figures are medians\n"
           "of %d rounds, ratios (tpq_ / other) medians of the per-round ratios.\n\n",
           kWorkers, cpus, kWorkers, kWorkers, rounds);
    printf("%-36s %10s %10s %10s %10s | %8s %8s %8s  %s\n", "", "tpq_", "threads", "omp pass.", "omp def.",
           "passive", "default", "threads", "goal");
    for (const Row& r : kRows) {
        const std::vector<double>& ours = figures[kPool][r.case_name];
        const std::vector<double>* theirs[kContenders] = {&ours, &figures[kThreads][r.case_name],
                                                          &figures[kPassive][r.case_name],
                                                          &figures[kDefault][r.case_name]};
        printf("%-36s", r.label);
        for (int c = 0; c < kContenders; ++c) printf(" %8.2f%-2s", median(*theirs[c]) * r.scale, r.unit);
        printf(" |");
        std::string goals;
        if (*r.absolute_goal) {
            printf(" %8s %8s %8s", "", "", "");
            if (!crowded) {
                summaryRow(family, r.label, "tpq_'s own figure", median(ours), r.absolute_goal, r.unit);
                goals = std::string(r.absolute_goal) + r.unit;
            }
        } else {
            const char* passive_goal = crowded ? r.crowded_goal : r.passive_goal;
            const char* default_goal = crowded ? "" : r.default_goal;
            for (int c : {kPassive, kDefault, kThreads}) {
                std::vector<double> ratios;
                for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / (*theirs[c])[i]);
                printf(" %7.2fx", median(ratios));
                const char* goal = c == kPassive ? passive_goal : c == kDefault ? default_goal : "";
                summaryRow(family, r.label, kAgainst[c], median(ratios), goal);
            }
            if (*passive_goal) goals = std::string(passive_goal) + " passive";
            if (*default_goal) goals += (goals.empty() ? "" : ", ") + std::string(default_goal) + " default";
        }
        printf("  %s\n", goals.c_str());
    }
    const double one = median(serial);
    auto speedup = [&](int c, const char* name) { return one / median(figures[c][name]); };
    printf("\n(a), (c), (d): OpenMP's default schedule unless named; (b): schedule(dynamic, 1), the threads\n"
           "one shared counter. (d): the caller sleeps 1 ms before each batch, which the CPU time includes;\n"
           "(e): the share of one CPU the process burns in 100 ms of sleep after 200 batches back to back.\n"
           "Blur speedup over one thread (%.2f ms): tpq_ %.2fx, threads %.2fx, OpenMP\n"
           "passive %.2fx (dynamic,1: %.2fx), OpenMP default %.2fx (dynamic,1: %.2fx).\n",
           one * 1e-6, speedup(kPool, "blur"), speedup(kThreads, "blur"), speedup(kPassive, "blur"),
           speedup(kPassive, "blurdynamic"), speedup(kDefault, "blur"), speedup(kDefault, "blurdynamic"));
    return 0;
}
