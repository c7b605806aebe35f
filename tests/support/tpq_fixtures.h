// Task-pool test fixtures: jobs that record what they were handed, jobs that
// meet on distinct workers, a camera logger that holds a worker inside its
// start-up message, and a shortened shutdown sleep.
#ifndef LUMORA_TESTS_TPQ_FIXTURES_H
#define LUMORA_TESTS_TPQ_FIXTURES_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "lumora/tpq.h"

namespace lumora_test {

// A bound for every wait on another thread; generous for qemu and sanitizers.
constexpr std::chrono::seconds kPatience{60};

// The worker counts every pool test runs with.
inline const std::vector<int>& workerCounts() {
    static const std::vector<int> counts{1, 2, 4, 16};
    return counts;
}

// waitUntil() polls done until it holds or kPatience has passed.
inline bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// taskCount() is the number of threads in this process.
inline int taskCount() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// tasksNamed() is the number of this process's threads named name.
inline int tasksNamed(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        FILE* comm = fopen(("/proc/self/task/" + std::string(entry->d_name) + "/comm").c_str(), "r");
        if (!comm) continue;  // the thread has just ended
        char text[32] = {};
        if (fgets(text, sizeof text, comm)) count += std::string(text) == name + "\n";
        fclose(comm);
    }
    closedir(dir);
    return count;
}

// threadBaseline() is the thread count to come back to once a pool's workers
// have ended; a thread is started first, so that a runtime which starts a
// helper thread of its own with the first one (the sanitizers do) has.
inline int threadBaseline() {
    std::thread([] {}).join();
    int count = taskCount();
    waitUntil([&] {
        const int now = taskCount();
        return std::exchange(count, now) == now;
    });
    return count;
}

// JobRecord is what one job saw.
struct JobRecord {
    int tag;  // which job, as the test numbered it
    rtinfo info;
    const rtinfo* info_address;
    std::string thread_name;
};

// Recorder collects JobRecords from jobs on any thread, in the order they ran.
class Recorder {
public:
    // Job is the argument of recordJob(): a tag and the recorder, plus an
    // optional action run inside the job after recording.
    struct Job {
        Recorder* recorder;
        int tag;
        std::function<void(rtinfo*)> then;
    };

    Job* job(int tag, std::function<void(rtinfo*)> then = nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::make_unique<Job>(Job{this, tag, std::move(then)}));
        return jobs_.back().get();
    }

    static void* recordJob(void* arg, rtinfo* info) {
        auto* job = static_cast<Job*>(arg);
        job->recorder->records_.add({job->tag, *info, info, threadName()});
        if (job->then) job->then(info);
        return nullptr;
    }

    std::vector<JobRecord> records() const { return records_.items(); }
    void clear() { records_.clear(); }

private:
    std::mutex lock_;  // guards jobs_
    std::vector<std::unique_ptr<Job>> jobs_;
    Collected<JobRecord> records_;
};

// Rendezvous makes jobs wait for each other: each of its jobs returns only
// once `parties` of them run at the same time (or after kPatience), so a
// batch of `parties` of them that all meet ran on that many distinct workers.
class Rendezvous {
public:
    explicit Rendezvous(int parties) : parties_(parties) {}

    static void* meetJob(void* arg, rtinfo* info) {
        static_cast<Rendezvous*>(arg)->meet(info);
        return nullptr;
    }

    bool allMet() const {
        std::lock_guard<std::mutex> guard(lock_);
        return met_;
    }
    // Each party's rtinfo and thread name, in arrival order.
    std::vector<JobRecord> arrivals() const {
        std::lock_guard<std::mutex> guard(lock_);
        return arrivals_;
    }

private:
    void meet(const rtinfo* info) {
        std::unique_lock<std::mutex> guard(lock_);
        arrivals_.push_back({static_cast<int>(arrivals_.size()), *info, info, threadName()});
        if (static_cast<int>(arrivals_.size()) == parties_) {
            met_ = true;
            arrived_.notify_all();
        }
        arrived_.wait_for(guard, kPatience, [this] { return met_; });
    }

    const int parties_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<JobRecord> arrivals_;
    bool met_ = false;
};

// HoldingLogger is a recording camera logger that keeps the first worker
// which writes its start-up message inside writeLog() until released.
class HoldingLogger final : public ULogger {
public:
    static constexpr const char* kHeldPrefix = "thread_do thread_p : ";

    void writeLog(uint32_t, const char*, int, const char* text, int) override {
        std::unique_lock<std::mutex> guard(lock_);
        texts_.emplace_back(text);
        if (holding_ || held_ || strncmp(text, kHeldPrefix, strlen(kHeldPrefix)) != 0) return;
        holding_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
        holding_ = false;
        held_ = true;
    }
    void onFatal(int) override {}

    // waitHolding() returns once a worker is held.
    bool waitHolding() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kPatience, [this] { return holding_; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }
    bool received(const std::string& text) const {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& t : texts_) {
            if (t == text) return true;
        }
        return false;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    bool holding_ = false, held_ = false, released_ = false;
};

// ShortSleeps makes utilSleepUS return at once while it lives and adds up
// what was asked of it (the executable interposes utilSleepUS, see
// tpq_short_sleep.cpp).
class ShortSleeps {
public:
    ShortSleeps();
    ~ShortSleeps();
    ShortSleeps(const ShortSleeps&) = delete;
    ShortSleeps& operator=(const ShortSleeps&) = delete;

    int calls() const;                  // since construction
    int64_t totalMicroseconds() const;  // asked for by all of them
    int longestMicroseconds() const;    // asked for by one
};

// How long tpq_destroy waits for a worker held up outside a job.
constexpr int64_t kShutdownWaitUs = 10000000;

// The destroy-timeout messages.
constexpr const char* kTimeoutMessage = "tpq_destroy timeout(10sec), some threads not return successfully\n";
constexpr const char* kEndMessage = "tpq_destroy(): End destroy tpq\n";

// expectLateWorkerHandOff() holds one worker of a pool of `workers` in its
// start-up message while the pool is destroyed: tpq_destroy waits its 40000
// sleeps, says so and returns; the late worker, once released, finishes the
// release and ends. `check` runs after the late worker has gone.
inline void expectLateWorkerHandOff(int workers, const std::function<void()>& check = nullptr) {
    const int threads_before = threadBaseline();
    HoldingLogger logger;
    {
        LoggerSettings settings(5, kAllModules, 0x2, &logger);
        ShortSleeps sleeps;
        tpq_* pool = tpq_create(workers, "lateWorker");
        ASSERT_NE(pool, nullptr);
        ASSERT_TRUE(logger.waitHolding());

        tpq_destroy(pool);
        // The wait lasts the 10 seconds tpq.h promises, in sleeps short
        // enough that a worker that comes back is not kept waiting long.
        EXPECT_LE(sleeps.totalMicroseconds(), kShutdownWaitUs);
        EXPECT_GT(sleeps.totalMicroseconds(), kShutdownWaitUs - sleeps.longestMicroseconds());
        EXPECT_LE(sleeps.longestMicroseconds(), 1000);
        EXPECT_TRUE(logger.received(kTimeoutMessage));
        EXPECT_FALSE(logger.received(kEndMessage));  // not while a worker may still touch the pool

        logger.release();
        EXPECT_TRUE(waitUntil([&] { return logger.received(kEndMessage); }));
        EXPECT_TRUE(waitUntil([&] { return taskCount() <= threads_before; }));
    }
    // After the held worker's start-up messages, the timeout message comes
    // before the late worker's release.
    const std::vector<std::string> texts = logger.texts();
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] == text) return static_cast<int>(i);
        }
        return -1;
    };
    EXPECT_LT(at(kTimeoutMessage), at(kEndMessage));
    if (check) check();
}

}  // namespace lumora_test

#endif  // LUMORA_TESTS_TPQ_FIXTURES_H
