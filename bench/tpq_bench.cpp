// The task pool against OpenMP and against starting std::threads per batch,
// measured in one run on the same machine and printed as a table of times and
// ratios: the round trip of one batch, the cost per queued job, and a box blur
// split into strips.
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
#include <omp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

// Case is one measurement: a name the children understand, and the runs
// that make one figure (batches take tens of microseconds, the others
// milliseconds).
struct Case {
    const char* name;
    int jobs;  // trivial jobs per batch; 0 for the blur
    int runs;
};

const Case kCases[] = {
    {"batch0", 0, 2000},     {"batch4", 4, 2000}, {"batch64", 64, 2000}, {"perjob", kManyJobs, 10},
    {"blur", 0, 20},         {"blurdynamic", 0, 20},
};

double perFigure(const Case& c, double ns) { return c.jobs == kManyJobs ? ns / kManyJobs : ns; }

class PoolContender {
public:
    explicit PoolContender(Image& image) : pool_(tpq_create(kWorkers, "tpqBench")), parts_(strips(image)) {}
    ~PoolContender() { tpq_destroy(pool_); }

    double measure(const Case& c) {
        if (strncmp(c.name, "blur", 4) == 0) {
            return timePerRun(c.runs, [&] {
                for (Strip& s : parts_) tpq_add_work(pool_, blurJob, &s);
                tpq_exec(pool_, 0);
            });
        }
        return perFigure(c, timePerRun(c.runs, [&] {
                             for (int i = 0; i < c.jobs; ++i) tpq_add_work(pool_, trivialJob, nullptr);
                             tpq_exec(pool_, 0);
                         }));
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
    if (strncmp(c.name, "blur", 4) == 0) {
        std::vector<Strip> parts = strips(image);
        return timePerRun(c.runs, [&] { runThreads(kStrips, [&](int i) { blurStrip(parts[size_t(i)]); }); });
    }
    rtinfo info{};
    // Starting threads is slow; fewer runs take as long.
    const int runs = c.jobs == kManyJobs ? c.runs : c.runs / 4;
    return perFigure(c, timePerRun(runs, [&] { runThreads(c.jobs, [&](int) { trivialJob(nullptr, &info); }); }));
}

double measureOpenMP(const Case& c, Image& image) {
    std::vector<Strip> parts = strips(image);
    if (strcmp(c.name, "blur") == 0) {
        return timePerRun(c.runs, [&] {
#pragma omp parallel for num_threads(kWorkers)
            for (int i = 0; i < kStrips; ++i) blurStrip(parts[size_t(i)]);
        });
    }
    if (strcmp(c.name, "blurdynamic") == 0) {
        return timePerRun(c.runs, [&] {
#pragma omp parallel for num_threads(kWorkers) schedule(dynamic, 1)
            for (int i = 0; i < kStrips; ++i) blurStrip(parts[size_t(i)]);
        });
    }
    rtinfo info{};
    void* (*volatile job)(void*, rtinfo*) = trivialJob;
    const int jobs = c.jobs;
    if (jobs == kManyJobs) {
        return perFigure(c, timePerRun(c.runs, [&] {
#pragma omp parallel for num_threads(kWorkers) schedule(dynamic, 1)
                             for (int i = 0; i < jobs; ++i) job(nullptr, &info);
                         }));
    }
    return timePerRun(c.runs, [&] {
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
    double scale;               // from nanoseconds
    const char* passive_goal;   // against OpenMP passive, "" for none
    const char* default_goal;   // against OpenMP default, "" for none
};

const Row kRows[] = {
    {"(a) batch of 0 jobs", "batch0", "us", 1e-3, "", ""},
    {"(a) batch of 4 jobs", "batch4", "us", 1e-3, "<= 0.80", ""},
    {"(a) batch of 64 jobs", "batch64", "us", 1e-3, "<= 0.80", ""},
    {"(b) per job, 100000 jobs", "perjob", "ns", 1, "<= 2.00", ""},
    {"(c) blur, 64 strips", "blur", "ms", 1e-6, "<= 1.00", "<= 1.25"},
    {"(c) blur, omp dynamic,1", "blurdynamic", "ms", 1e-6, "", ""},
};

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

    printf("tpq_ with %d workers against OpenMP (%d threads; passive: OMP_WAIT_POLICY=passive, default:\n"
           "the variable unset) and against %d std::threads started per batch. Times are medians of %d\n"
           "rounds, ratios (tpq_ / other) medians of the per-round ratios.\n\n",
           kWorkers, kWorkers, kWorkers, rounds);
    printf("%-26s %10s %10s %10s %10s | %8s %8s %8s  %s\n", "", "tpq_", "threads", "omp pass.", "omp def.",
           "passive", "default", "threads", "goal");
    for (const Row& r : kRows) {
        const std::vector<double>& ours = figures[kPool][r.case_name];
        const std::vector<double>* theirs[kContenders] = {&ours, &figures[kThreads][r.case_name],
                                                          &figures[kPassive][r.case_name],
                                                          &figures[kDefault][r.case_name]};
        printf("%-26s", r.label);
        for (int c = 0; c < kContenders; ++c) printf(" %8.2f%-2s", median(*theirs[c]) * r.scale, r.unit);
        printf(" |");
        for (int c : {kPassive, kDefault, kThreads}) {
            std::vector<double> ratios;
            for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / (*theirs[c])[i]);
            printf(" %7.2fx", median(ratios));
            const char* goal = c == kPassive ? r.passive_goal : c == kDefault ? r.default_goal : "";
            summaryRow("task pool", r.label, kAgainst[c], median(ratios), goal);
        }
        std::string goals = *r.passive_goal ? std::string(r.passive_goal) + " passive" : "";
        if (*r.default_goal) goals += ", " + std::string(r.default_goal) + " default";
        printf("  %s\n", goals.c_str());
    }
    const double one = median(serial);
    auto speedup = [&](int c, const char* name) { return one / median(figures[c][name]); };
    printf("\n(a), (c): OpenMP's default schedule unless named; (b): schedule(dynamic, 1), the threads one\n"
           "shared counter. Blur speedup over one thread (%.2f ms): tpq_ %.2fx, threads %.2fx, OpenMP\n"
           "passive %.2fx (dynamic,1: %.2fx), OpenMP default %.2fx (dynamic,1: %.2fx).\n",
           one * 1e-6, speedup(kPool, "blur"), speedup(kThreads, "blur"), speedup(kPassive, "blur"),
           speedup(kPassive, "blurdynamic"), speedup(kDefault, "blur"), speedup(kDefault, "blurdynamic"));
    return 0;
}
