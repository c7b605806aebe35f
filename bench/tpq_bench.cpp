// The task pool against OpenMP and against starting std::threads per batch,
// measured in one run on the same machine and printed as a table of times and
// ratios: the round trip of one batch, the cost per queued job, and a box blur
// split into strips.
//
// OpenMP reads its wait policy once, when its runtime starts, so each policy
// gets a process of its own: this program runs itself again with
// "--openmp" and OMP_WAIT_POLICY=passive, then with the variable unset
// (libgomp's default: spin a while, then sleep). Only one process measures at
// a time, and the rounds alternate between them; every figure is the median
// over the rounds.
#include <omp.h>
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

extern char** environ;

namespace {

constexpr int kWorkers = 4;
constexpr int kManyJobs = 100000;
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kStrips = 64;
const int kBatchSizes[] = {0, 4, 64};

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

int batchRuns(int jobs) { return jobs > 16 ? 2000 : 4000; }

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

// The measurements: "name" -> nanoseconds ---------------------------------

using Figures = std::map<std::string, double>;

std::string batchName(int jobs) { return "batch" + std::to_string(jobs); }

void measurePool(Figures& f, Image& image) {
    tpq_* pool = tpq_create(kWorkers, "tpqBench");
    for (int jobs : kBatchSizes) {
        f[batchName(jobs)] = timePerRun(batchRuns(jobs), [&] {
            for (int i = 0; i < jobs; ++i) tpq_add_work(pool, trivialJob, nullptr);
            tpq_exec(pool, 0);
        });
    }
    f["perjob"] = timePerRun(20, [&] {
                      for (int i = 0; i < kManyJobs; ++i) tpq_add_work(pool, trivialJob, nullptr);
                      tpq_exec(pool, 0);
                  }) /
                  kManyJobs;
    std::vector<Strip> parts = strips(image);
    f["blur"] = timePerRun(30, [&] {
        for (Strip& s : parts) tpq_add_work(pool, blurJob, &s);
        tpq_exec(pool, 0);
    });
    tpq_destroy(pool);
}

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

void measureThreads(Figures& f, Image& image) {
    rtinfo info{};
    for (int jobs : kBatchSizes) {
        f[batchName(jobs)] = timePerRun(batchRuns(jobs) / 4, [&] { runThreads(jobs, [&](int) { trivialJob(nullptr, &info); }); });
    }
    f["perjob"] = timePerRun(20, [&] { runThreads(kManyJobs, [&](int) { trivialJob(nullptr, &info); }); }) / kManyJobs;
    std::vector<Strip> parts = strips(image);
    f["blur"] = timePerRun(30, [&] { runThreads(kStrips, [&](int i) { blurStrip(parts[static_cast<size_t>(i)]); }); });
}

void measureOpenMP(Figures& f, Image& image) {
    rtinfo info{};
    void* (*volatile job)(void*, rtinfo*) = trivialJob;
    for (int jobs : kBatchSizes) {
        f[batchName(jobs)] = timePerRun(batchRuns(jobs), [&] {
#pragma omp parallel for num_threads(kWorkers)
            for (int i = 0; i < jobs; ++i) job(nullptr, &info);
        });
    }
    f["perjob"] = timePerRun(20, [&] {
#pragma omp parallel for num_threads(kWorkers) schedule(dynamic, 1)
                      for (int i = 0; i < kManyJobs; ++i) job(nullptr, &info);
                  }) /
                  kManyJobs;
    std::vector<Strip> parts = strips(image);
    f["blur"] = timePerRun(30, [&] {
#pragma omp parallel for num_threads(kWorkers)
        for (int i = 0; i < kStrips; ++i) blurStrip(parts[static_cast<size_t>(i)]);
    });
}

void measureSerial(Figures& f, Image& image) {
    f["blur"] = timePerRun(10, [&] { blurRows(image.src.data(), image.dst.data(), 0, kHeight); });
}

// The OpenMP child processes ----------------------------------------------

// runOpenMPChild() runs this program with "--openmp" under policy (null:
// the variable unset) and reads back its figures.
bool runOpenMPChild(const char* policy, Figures& f) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0 && strncmp(*e, "GOMP_SPINCOUNT=", 15) != 0) env.push_back(*e);
    }
    if (policy) env.push_back(std::string("OMP_WAIT_POLICY=") + policy);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--openmp";
    char* argv[] = {self, flag, nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    FILE* in = fdopen(fds[0], "r");
    char name[64];
    double ns;
    while (fscanf(in, "%63s %lf", name, &ns) == 2) f[name] = ns;
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Image image;
    if (argc > 1 && strcmp(argv[1], "--openmp") == 0) {
        Figures f;
        measureOpenMP(f, image);
        for (const auto& [name, ns] : f) printf("%s %.3f\n", name.c_str(), ns);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    enum { kPool, kThreads, kPassive, kDefault, kSerial, kColumns };
    std::map<std::string, std::vector<double>> samples[kColumns];
    for (int round = 0; round < rounds; ++round) {
        Figures f[kColumns];
        measurePool(f[kPool], image);
        measureThreads(f[kThreads], image);
        measureSerial(f[kSerial], image);
        if (!runOpenMPChild("passive", f[kPassive]) || !runOpenMPChild(nullptr, f[kDefault])) {
            fprintf(stderr, "tpq_bench: the OpenMP measurement failed\n");
            return 1;
        }
        for (int c = 0; c < kColumns; ++c) {
            for (const auto& [name, ns] : f[c]) samples[c][name].push_back(ns);
        }
    }
    auto at = [&](int column, const std::string& name) { return median(samples[column][name]); };

    printf("tpq_ on %d workers against OpenMP (%d threads) and %d std::threads started per batch;\n"
           "medians of %d rounds. Passive: OMP_WAIT_POLICY=passive; default: the variable unset.\n\n",
           kWorkers, kWorkers, kWorkers, rounds);
    printf("%-28s %10s %10s %10s %10s | %8s %8s %8s\n", "", "tpq_", "threads", "omp pass.", "omp def.", "/passive",
           "/default", "/threads");
    struct Row {
        std::string label, name;
        double scale;
        const char* unit;
        const char* goal;
    };
    std::vector<Row> rows;
    for (int jobs : kBatchSizes) {
        rows.push_back({"(a) batch of " + std::to_string(jobs) + " jobs", batchName(jobs), 1e-3, "us",
                        jobs ? "<= 0.80 /passive" : ""});
    }
    rows.push_back({"(b) per job, 100000 queued", "perjob", 1, "ns", "<= 2.00 /dynamic,1"});
    rows.push_back({"(c) blur, 64 strips", "blur", 1e-6, "ms", "<= 1.00 /passive, <= 1.25 /default"});
    for (const Row& r : rows) {
        const double pool = at(kPool, r.name);
        printf("%-28s %8.2f%-2s %8.2f%-2s %8.2f%-2s %8.2f%-2s | %7.2fx %7.2fx %7.2fx  %s\n", r.label.c_str(),
               pool * r.scale, r.unit, at(kThreads, r.name) * r.scale, r.unit, at(kPassive, r.name) * r.scale, r.unit,
               at(kDefault, r.name) * r.scale, r.unit, pool / at(kPassive, r.name), pool / at(kDefault, r.name),
               pool / at(kThreads, r.name), r.goal);
    }
    const double serial = at(kSerial, "blur");
    printf("\n(b) OpenMP uses schedule(dynamic, 1), the threads one shared counter; (a) and (c) use the\n"
           "default schedule. Blur speedup over one thread (%.2f ms): tpq_ %.2fx, threads %.2fx,\n"
           "OpenMP passive %.2fx, OpenMP default %.2fx.\n",
           serial * 1e-6, serial / at(kPool, "blur"), serial / at(kThreads, "blur"), serial / at(kPassive, "blur"),
           serial / at(kDefault, "blur"));
    return 0;
}
