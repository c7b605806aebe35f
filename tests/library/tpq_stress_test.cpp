// The task pool under many adders: feeder threads add while the driver runs
// batches, jobs add jobs, pools are made one after another so that each
// first ring grows under contention, on all the CPUs the process may use and
// pinned to one or two. Every job must run exactly once, in the batch it was
// added during or the next; every add and every batch must end. A case that
// does not end by its deadline fails with what each of its threads was doing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumora/tpq.h"
#include "tpq_fixtures.h"

namespace lumora_test {
namespace {

// Activity is what one thread of a case is doing, for the hang report.
class Activity {
public:
    explicit Activity(std::string name) : name_(std::move(name)) {}
    void set(const char* step, int done = 0, int of = 0) {
        done_.store(done, std::memory_order_relaxed);
        of_.store(of, std::memory_order_relaxed);
        step_.store(step, std::memory_order_release);
    }
    void count(int done) { done_.store(done, std::memory_order_relaxed); }
    std::string describe() const {
        std::string text = name_ + ": " + step_.load(std::memory_order_acquire);
        if (const int of = of_.load(std::memory_order_relaxed)) {
            text += ", " + std::to_string(done_.load(std::memory_order_relaxed)) + " of " + std::to_string(of);
        }
        return text;
    }

private:
    const std::string name_;
    std::atomic<const char*> step_{"not started"};
    std::atomic<int> done_{0};
    std::atomic<int> of_{0};
};

// taskStates() is one line per thread of this process: its name, its
// scheduler state and where in the kernel it waits.
std::string taskStates() {
    std::string text;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return text;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm, stat, wchan;
        std::getline(std::ifstream(task + "/comm"), comm);
        std::getline(std::ifstream(task + "/stat"), stat);
        std::getline(std::ifstream(task + "/wchan"), wchan);
        // The state follows the name, which is in parentheses.
        const size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        text += "  thread " + std::string(entry->d_name) + " \"" + comm + "\" state " + state +
                (wchan.empty() || wchan == "0" ? "" : " waiting in " + wchan) + "\n";
    }
    closedir(dir);
    return text;
}

// Watchdog ends the process with a report of every activity when its case
// has not ended by the deadline: a hung thread cannot be joined, so nothing
// after it could run anyway.
class Watchdog {
public:
    Watchdog(std::chrono::seconds deadline, std::vector<const Activity*> activities,
             const std::atomic<int>* running_jobs)
        : activities_(std::move(activities)), running_jobs_(running_jobs) {
        thread_ = std::thread([this, deadline] {
            prctl(PR_SET_NAME, "watchdog", 0, 0, 0);
            std::unique_lock<std::mutex> guard(lock_);
            if (ended_.wait_for(guard, deadline, [this] { return done_; })) return;
            std::string report = "the case hung: it had not ended after " + std::to_string(deadline.count()) + " s\n";
            for (const Activity* activity : activities_) report += "  " + activity->describe() + "\n";
            report += "  jobs running now: " + std::to_string(running_jobs_->load()) + "\n";
            report += taskStates();
            ADD_FAILURE() << report;
            fflush(stdout);
            fflush(stderr);
            _exit(1);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const std::vector<const Activity*> activities_;
    const std::atomic<int>* running_jobs_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// PinnedCpus keeps the threads this thread starts on the first `count` CPUs
// it may use, while it lives; 0 leaves them all.
class PinnedCpus {
public:
    explicit PinnedCpus(int count) {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
        if (count <= 0) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &pinned);
                ++kept;
            }
        }
        sched_setaffinity(0, sizeof pinned, &pinned);
    }
    ~PinnedCpus() { sched_setaffinity(0, sizeof saved_, &saved_); }
    PinnedCpus(const PinnedCpus&) = delete;
    PinnedCpus& operator=(const PinnedCpus&) = delete;

private:
    cpu_set_t saved_;
};

struct StressCase {
    const char* name;
    int feeders;  // threads that add while batches run
    int workers;  // the pool's
    int cpus;     // the CPUs the case is pinned to; 0 for all
    bool nested;  // every feeder's job adds one more
    int pools;    // made one after another, each with a ring that starts small
    int adds;     // per feeder and pool
    int batches;  // per pool, each of the driver's own two jobs
};

// clang-format off
const StressCase kStressCases[] = {
    // name                  feeders workers cpus nested pools adds batches
    {"OneFeederThreeWorkers",      1,      3,   0, false,   30, 3000,   800},
    {"TwoFeeders",                 2,      3,   0, false,   10, 2000,   400},
    {"FourFeedersNested",          4,      4,   0, true,    10, 1000,   400},
    {"TwoFeedersOnTwoCpus",        2,      3,   2, false,   10, 2000,   400},
    {"ThreeFeedersNestedTwoCpus",  3,      2,   2, true,    10, 1000,   300},
    {"FourFeedersOnOneCpu",        4,      3,   1, false,    5, 1000,   200},
    {"OneFeederNestedOneCpu",      1,      2,   1, true,    10, 1000,   200},
};
// clang-format on

// Each case's own deadline: far beyond what it takes under qemu or a
// sanitizer, within the test's own timeout.
constexpr std::chrono::seconds kDeadline{60};

// StressRun is one pool of a case and what its jobs look at.
struct StressRun {
    tpq_* pool = nullptr;
    std::atomic<int> batch{0};  // the driver's batch running, or the last one
    std::atomic<int> running{0};
};

// Job is one job of a case: whether it adds another, and what its run saw.
struct Job {
    static constexpr uint32_t kMagic = 0x7a3c51e9;
    uint32_t magic = kMagic;
    StressRun* run = nullptr;
    Job* child = nullptr;  // added by this job when it runs
    int latest_batch = 0;  // the last batch in which it may run
    std::atomic<int> runs{0};
    std::atomic<int> ran_in{-1};
};

void* runJob(void* arg, rtinfo*) {
    auto* job = static_cast<Job*>(arg);
    // A record read before its adder wrote it would show here.
    if (job->magic != Job::kMagic) abort();
    job->run->running.fetch_add(1);
    job->ran_in.store(job->run->batch.load());
    job->runs.fetch_add(1);
    if (job->child && tpq_add_work(job->run->pool, runJob, job->child) != 0) abort();
    job->run->running.fetch_sub(1);
    return nullptr;
}

// addJob() adds job and notes the last batch it may run in: the one running
// when the add has returned, or the next.
void addJob(StressRun& run, Job& job) {
    ASSERT_EQ(tpq_add_work(run.pool, runJob, &job), 0);
    job.latest_batch = run.batch.load() + 1;
}

class PoolStressTest : public testing::TestWithParam<StressCase> {};

INSTANTIATE_TEST_SUITE_P(Stress, PoolStressTest, testing::ValuesIn(kStressCases),
                         [](const testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

TEST_P(PoolStressTest, EveryAddEndsAndEveryJobRunsOnceInTimeOnAnyCpus) {
    const StressCase& c = GetParam();
    prctl(PR_SET_NAME, "driver", 0, 0, 0);
    PinnedCpus pinned(c.cpus);
    Activity driver("driver");
    std::vector<std::unique_ptr<Activity>> feeders;
    for (int f = 0; f < c.feeders; ++f) feeders.push_back(std::make_unique<Activity>("feeder " + std::to_string(f)));
    std::vector<const Activity*> activities{&driver};
    for (const auto& feeder : feeders) activities.push_back(feeder.get());
    StressRun run;
    Watchdog watchdog(kDeadline, activities, &run.running);

    for (int p = 0; p < c.pools; ++p) {
        driver.set("in tpq_create", p, c.pools);
        run.pool = tpq_create(c.workers, "tpqStress");
        ASSERT_NE(run.pool, nullptr);
        run.batch.store(0);
        // Every job of the pool, its children behind the added ones.
        const int added = c.feeders * c.adds + 2 * c.batches;
        std::vector<Job> jobs(static_cast<size_t>(c.nested ? 2 * added : added));
        for (Job& job : jobs) job.run = &run;
        if (c.nested) {
            for (int i = 0; i < added; ++i) jobs[static_cast<size_t>(i)].child = &jobs[static_cast<size_t>(added + i)];
        }

        std::vector<std::thread> threads;
        for (int f = 0; f < c.feeders; ++f) {
            threads.emplace_back([&, f] {
                Activity& me = *feeders[static_cast<size_t>(f)];
                prctl(PR_SET_NAME, ("feeder" + std::to_string(f)).c_str(), 0, 0, 0);
                me.set("in tpq_add_work", 0, c.adds);
                for (int i = 0; i < c.adds; ++i) {
                    addJob(run, jobs[static_cast<size_t>(f * c.adds + i)]);
                    me.count(i + 1);
                    if (i % 4 == 3) std::this_thread::yield();
                }
                me.set("done adding");
            });
        }
        for (int b = 0; b < c.batches; ++b) {
            Job* own = &jobs[static_cast<size_t>(c.feeders * c.adds + 2 * b)];
            driver.set("adding its batch's jobs", b, c.batches);
            addJob(run, own[0]);
            addJob(run, own[1]);
            run.batch.store(b + 1);
            driver.set("in tpq_exec", b + 1, c.batches);
            tpq_exec(run.pool, 0);
            // The batch ran the driver's own jobs and what they added.
            for (const Job* job : {&own[0], &own[1], own[0].child, own[1].child}) {
                if (job) {
                    ASSERT_EQ(job->runs.load(), 1) << "batch " << b + 1;
                }
            }
        }
        driver.set("joining the feeders");
        for (std::thread& thread : threads) thread.join();
        run.batch.store(c.batches + 1);
        driver.set("in the last tpq_exec");
        tpq_exec(run.pool, 0);
        driver.set("in tpq_destroy");
        tpq_destroy(run.pool);

        for (size_t i = 0; i < jobs.size(); ++i) {
            const Job& job = jobs[i];
            ASSERT_EQ(job.runs.load(), 1) << "job " << i << " of pool " << p;
            if (static_cast<int>(i) < added) {
                EXPECT_LE(job.ran_in.load(), job.latest_batch) << "job " << i << " of pool " << p;
                if (job.child) {
                    EXPECT_EQ(job.child->ran_in.load(), job.ran_in.load()) << "the child of job " << i;
                }
            }
        }
    }
    driver.set("done");
}

}  // namespace
}  // namespace lumora_test
