// The task pool at each worker count of tpq_fixtures.h: every job of a batch
// runs once with its id and group place, jobs add jobs, workers carry the
// pool's name and stack, and creation and shutdown log what they do. The
// shutdown wait's sleep is interposed in this executable (tpq_short_sleep.cpp).
#include "lumora/tpq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "lumora/log.h"
#include "platform/android_log.h"
#include "tpq_fixtures.h"

namespace lumora_test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

constexpr const char* kTpqTag = "utilTPQ";

// Becomes the last part of a test's name, as in Pool/PoolTest.EmptyBatchesReturn/4Workers.
// GoogleTest needs these names to be unique, so a worker count must not appear twice in a suite.
std::string workersName(const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workers"; }

std::vector<int> tags(const std::vector<JobRecord>& records) {
    std::vector<int> result;
    for (const JobRecord& r : records) result.push_back(r.tag);
    return result;
}

std::vector<int> range(int n) {
    std::vector<int> result(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) result[static_cast<size_t>(i)] = i;
    return result;
}

// stackSize() is the size of the calling thread's stack, as its C library
// reports it; 0 when it cannot say.
size_t stackSize() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

// StackProbe's job records its worker's stack size and meets the others, so
// that a batch of one job per worker measures every worker.
struct StackProbe {
    explicit StackProbe(int workers) : rendezvous(workers) {}

    static void* job(void* arg, rtinfo* info) {
        auto* probe = static_cast<StackProbe*>(arg);
        probe->sizes.add(stackSize());
        return Rendezvous::meetJob(&probe->rendezvous, info);
    }

    Rendezvous rendezvous;
    Collected<size_t> sizes;
};

// PoolTest runs with each worker count and destroys its pool at the end.
class PoolTest : public testing::TestWithParam<int> {
protected:
    // pool_ is null when a test skipped before make() or destroyed its pool itself; tpq_destroy()
    // ignores null. The test's locals are already gone here, so jobs left queued by a failed
    // assertion must not be called, which DestroyReleasesQueuedJobsWithoutCallingThem checks.
    void TearDown() override { tpq_destroy(pool_); }

    int workers() const { return GetParam(); }
    // Overwrites pool_ without destroying it, so a test that makes a second pool must destroy the
    // first itself. A failed creation is reported but does not end the test, as ASSERT macros need
    // a function returning void.
    tpq_* make(int groups = 0) {
        pool_ = tpq_group_create(workers(), groups, "tpqTest");
        EXPECT_NE(pool_, nullptr);
        return pool_;
    }
    // A failed ASSERT leaves only this helper, not the test that calls it. Jobs call it too, to
    // add further jobs from a worker thread.
    void add(int tag, std::function<void(rtinfo*)> then = nullptr) {
        ASSERT_EQ(tpq_add_work(pool_, Recorder::recordJob, recorder_.job(tag, std::move(then))), 0);
    }
    void addTo(int group, int tag) {
        ASSERT_EQ(tpq_add_group_work(group, pool_, Recorder::recordJob, recorder_.job(tag)), 0);
    }
    // byTag() is the record of each tag, in tag order; every tag ran once.
    std::vector<JobRecord> byTag(int tags) {
        std::vector<JobRecord> records = recorder_.records();
        std::sort(records.begin(), records.end(), [](const JobRecord& a, const JobRecord& b) { return a.tag < b.tag; });
        // The qualified name is needed because the parameter tags hides the function. Comparing
        // with the whole range catches a lost job and a doubled one alike: tags 0, 0, 2 differ
        // from 0, 1, 2.
        EXPECT_THAT(lumora_test::tags(records), ElementsAreArray(range(tags)));
        return records;
    }

    tpq_* pool_ = nullptr;
    Recorder recorder_;
};

INSTANTIATE_TEST_SUITE_P(Pool, PoolTest, testing::ValuesIn(workerCounts()), workersName);

TEST_P(PoolTest, EveryWorkerRunsWithItsIndexCountAndName) {
    make();
    // One job per worker and a meeting of as many: a job stays in the meeting until the others
    // have arrived, so no worker can take two, and the thread ids must be 0 to workers() - 1, each
    // once but in no set order.
    Rendezvous rendezvous(workers());
    for (int i = 0; i < workers(); ++i) ASSERT_EQ(tpq_add_work(pool_, Rendezvous::meetJob, &rendezvous), 0);
    tpq_exec(pool_, 0);

    ASSERT_TRUE(rendezvous.allMet());
    std::vector<int> ids;
    for (const JobRecord& r : rendezvous.arrivals()) {
        ids.push_back(r.info.thread_id);
        EXPECT_EQ(r.info.thread_count, workers());
        EXPECT_EQ(r.info.job_count, workers());
        EXPECT_EQ(r.thread_name, "tpqTest");
    }
    EXPECT_THAT(ids, UnorderedElementsAreArray(range(workers())));
}

// The stack-limit scenarios run this test again under RLIMIT_STACK values
// that move the C library's default stack away from the pool's, and name the
// limit in LUMORA_TEST_STACK_LIMIT, so that a limit not in force shows.
TEST_P(PoolTest, EveryWorkerRunsOnTheStatedStackWhateverTheStackLimit) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    if (const char* expected = std::getenv("LUMORA_TEST_STACK_LIMIT")) {
        // The variable must hold the limit in bytes as a decimal number; a word such as
        // "unlimited" would parse as 0.
        ASSERT_EQ(limit.rlim_cur, std::strtoull(expected, nullptr, 10)) << "the scenario's stack limit is not in force";
    }
    make();
    StackProbe probe(workers());
    for (int i = 0; i < workers(); ++i) ASSERT_EQ(tpq_add_work(pool_, StackProbe::job, &probe), 0);
    tpq_exec(pool_, 0);

    ASSERT_TRUE(probe.rendezvous.allMet());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096, a size of 10000 gives 14095 / 4096 = 3 pages,
    // or 12288, while an exact 8192 stays 8192.
    const size_t stated = (size_t{TPQ_WORKER_STACK_BYTES} + page - 1) / page * page;
    // Each() accepts an empty list, so the number of measurements is checked separately.
    EXPECT_EQ(probe.sizes.items().size(), static_cast<size_t>(workers()));
    EXPECT_THAT(probe.sizes.items(), Each(stated)) << "RLIMIT_STACK " << limit.rlim_cur;
}

TEST_P(PoolTest, EachWorkerHandsEveryJobItsOwnRecord) {
    make();
    std::vector<const rtinfo*> first(static_cast<size_t>(workers()));
    for (int batch = 0; batch < 3; ++batch) {
        Rendezvous rendezvous(workers());
        for (int i = 0; i < workers(); ++i) ASSERT_EQ(tpq_add_work(pool_, Rendezvous::meetJob, &rendezvous), 0);
        tpq_exec(pool_, 0);
        ASSERT_TRUE(rendezvous.allMet());
        std::set<const rtinfo*> distinct;
        for (const JobRecord& r : rendezvous.arrivals()) {
            // A reference, so batch 0 writes the worker's address into the table and compares it
            // with itself. From batch 1 on, the comparison shows whether the address has changed.
            const rtinfo*& seen = first[static_cast<size_t>(r.info.thread_id)];
            if (batch == 0) seen = r.info_address;
            EXPECT_EQ(r.info_address, seen) << "worker " << r.info.thread_id << ", batch " << batch;
            distinct.insert(r.info_address);
        }
        // The set drops equal addresses, so its size reaches workers() only if no two workers
        // shared a record.
        EXPECT_EQ(distinct.size(), static_cast<size_t>(workers()));
    }
}

TEST_P(PoolTest, JobIdsRestartFromTheQueueLengthEveryBatch) {
    make();
    for (int tag = 0; tag < 4; ++tag) add(tag);
    tpq_exec(pool_, 0);
    for (const JobRecord& r : byTag(4)) {
        EXPECT_EQ(r.info.job_id, r.tag);
        EXPECT_EQ(r.info.job_count, 4);
    }

    // Without this, byTag(3) would also find the four records of the first batch. The second batch
    // must give ids 0 to 2 with a count of 3, not go on from 4.
    recorder_.clear();
    for (int tag = 0; tag < 3; ++tag) add(tag);
    tpq_exec(pool_, 0);
    for (const JobRecord& r : byTag(3)) {
        EXPECT_EQ(r.info.job_id, r.tag);
        EXPECT_EQ(r.info.job_count, 3);
    }
}

TEST_P(PoolTest, EmptyBatchesReturn) {
    make();
    for (int i = 0; i < 50; ++i) tpq_exec(pool_, 0);
    add(0);
    add(1);
    tpq_exec(pool_, 0);
    for (const JobRecord& r : byTag(2)) EXPECT_EQ(r.info.job_count, 2);
}

TEST_P(PoolTest, GroupsNumberTheirJobsWithinABatch) {
    struct GroupedJob {
        int group;  // added to; then what the job sees:
        int group_id, group_job_id, group_job_count;
    };
    // In the first batch, tags 0 and 1 go to group 0 and see places 0 and 1 of 2, while tag 2 is
    // alone in group 2. The count is the group's total for the batch, so tag 0 sees 2 although the
    // group was empty when it was added.
    const std::vector<GroupedJob> batches[] = {
        {{0, 0, 0, 2}, {0, 0, 1, 2}, {2, 2, 0, 1}},
        {{2, 2, 0, 2}, {0, 0, 0, 1}, {2, 2, 1, 2}},  // the counters start again from 0
    };
    make(3);
    for (const std::vector<GroupedJob>& batch : batches) {
        recorder_.clear();
        for (size_t tag = 0; tag < batch.size(); ++tag) addTo(batch[tag].group, static_cast<int>(tag));
        tpq_exec(pool_, 0);
        for (const JobRecord& r : byTag(static_cast<int>(batch.size()))) {
            const GroupedJob& e = batch[static_cast<size_t>(r.tag)];
            EXPECT_EQ(r.info.group_id, e.group_id) << "job " << r.tag;
            EXPECT_EQ(r.info.group_job_id, e.group_job_id) << "job " << r.tag;
            EXPECT_EQ(r.info.group_job_count, e.group_job_count) << "job " << r.tag;
        }
    }
}

TEST_P(PoolTest, GroupAtOrAboveTheCountIsRefusedAndNothingQueued) {
    Journal journal;
    LoggerSettings settings(0, kAllModules, kBothSinks, &journal);
    make(2);
    // A pool of 2 groups has groups 0 and 1, so 2 is the first number refused and 1, added below,
    // the last one accepted.
    EXPECT_EQ(tpq_add_group_work(2, pool_, Recorder::recordJob, recorder_.job(0)), -1);
    EXPECT_EQ(tpq_add_group_work(7, pool_, Recorder::recordJob, recorder_.job(1)), -1);
    addTo(1, 2);
    tpq_exec(pool_, 0);

    EXPECT_THAT(tags(recorder_.records()), ElementsAre(2));
    EXPECT_EQ(recorder_.records()[0].info.job_id, 0);  // the refused jobs took no place in the queue
    const std::string two = "tpq_add_work(): group 2 out of range\n";
    const std::string seven = "tpq_add_work(): group 7 out of range\n";
    EXPECT_THAT(
        journal.events(),
        ElementsAre(androidLog(ANDROID_LOG_ERROR, kTpqTag, two), writeLog(UTIL_MODULE_PLATFORM, kTpqTag, 1, two),
                    androidLog(ANDROID_LOG_ERROR, kTpqTag, seven), writeLog(UTIL_MODULE_PLATFORM, kTpqTag, 1, seven)));
}

TEST_P(PoolTest, PoolWithoutGroupsIgnoresTheGroup) {
    for (int groups : {0, -2}) {
        recorder_.clear();
        tpq_destroy(pool_);
        make(groups);
        // Without groups there is no range to check, so 5 is accepted here. All four jobs must see
        // zeros, even the ungrouped one, which sees a group_id of -1 in a pool that has groups.
        addTo(5, 0);
        addTo(0, 1);
        addTo(-1, 2);
        add(3);
        tpq_exec(pool_, 0);
        for (const JobRecord& r : byTag(4)) {
            EXPECT_EQ(r.info.group_id, 0) << "groups " << groups << ", job " << r.tag;
            EXPECT_EQ(r.info.group_job_id, 0) << "groups " << groups << ", job " << r.tag;
            EXPECT_EQ(r.info.group_job_count, 0) << "groups " << groups << ", job " << r.tag;
        }
    }
}

TEST_P(PoolTest, JobsAddedByJobsRunInTheSameBatch) {
    make();
    // Two jobs each add two.
    for (int tag = 0; tag < 2; ++tag) {
        // tag is captured by value, as the loop variable is gone when the job runs. Job 0 adds 2
        // and 3, job 1 adds 4 and 5.
        add(tag, [this, tag](rtinfo*) {
            add(2 + 2 * tag);
            add(3 + 2 * tag);
        });
    }
    tpq_exec(pool_, 0);

    const std::vector<JobRecord> records = byTag(6);  // all ran before tpq_exec returned
    // The count is the queue's length when the batch began, so the four added jobs see 2 as well.
    for (const JobRecord& r : records) EXPECT_EQ(r.info.job_count, 2) << "job " << r.tag;
    if (workers() == 1) {
        // One worker takes the jobs in order; an added job's id is the
        // queue's length when it was added.
        EXPECT_THAT(tags(recorder_.records()), ElementsAre(0, 1, 2, 3, 4, 5));
        // Job 0 is taken, leaving only job 1 queued, so job 2 gets id 1 and job 3 gets id 2. Job 1
        // is then taken, leaving 2 and 3, so jobs 4 and 5 get ids 2 and 3. Ids are therefore not
        // unique once jobs add jobs.
        const int ids[] = {0, 1, 1, 2, 2, 3};
        for (const JobRecord& r : records) EXPECT_EQ(r.info.job_id, ids[r.tag]) << "job " << r.tag;
    }
}

TEST_P(PoolTest, ChainOfJobsEachAddingTheNextRunsInOneBatch) {
    make();
    constexpr int kLength = 50;
    std::function<void(rtinfo*)> next;
    // Tag 0 is added by the test itself, so the first job draws 1. Job 49 draws 50, which is not
    // below kLength, and ends the chain.
    std::atomic<int> added{1};
    // The function refers to itself by reference, so next must stay in scope until tpq_exec()
    // returns. While one link runs and has not yet added the next, the queue is empty, so the
    // batch must not end just because nothing is queued.
    next = [&](rtinfo*) {
        const int tag = added.fetch_add(1);
        if (tag < kLength) add(tag, next);
    };
    add(0, next);
    tpq_exec(pool_, 0);
    byTag(kLength);
}

TEST_P(PoolTest, JobsAddedFromAnotherThreadRunExactlyOnce) {
    make();
    constexpr int kJobs = 3000;
    std::vector<std::atomic<int>> runs(kJobs);
    struct Arg {
        std::atomic<int>* runs;
    };
    std::vector<Arg> args(kJobs);
    for (int i = 0; i < kJobs; ++i) args[static_cast<size_t>(i)].runs = &runs[static_cast<size_t>(i)];
    // Captures nothing, so that it converts to the plain function pointer tpq_add_work() takes;
    // what it needs comes through arg.
    auto job = [](void* arg, rtinfo*) -> void* {
        static_cast<Arg*>(arg)->runs->fetch_add(1);
        return nullptr;
    };

    std::atomic<bool> adding{true};
    std::thread adder([&] {
        for (Arg& arg : args) EXPECT_EQ(tpq_add_work(pool_, job, &arg), 0);
        adding = false;
    });
    int batches = 0;
    // Batches start while the other thread is still adding, so an addition can land during a batch
    // or between two, and the number of batches varies from run to run.
    while (adding) {
        tpq_exec(pool_, 0);
        ++batches;
    }
    adder.join();
    tpq_exec(pool_, 0);  // the last additions run in this batch at the latest

    int once = 0;
    // Adds 1 just for a count of exactly 1, so a lost job and a job run twice both lower the
    // total.
    for (const std::atomic<int>& r : runs) once += r.load() == 1;
    EXPECT_EQ(once, kJobs) << "over " << batches << " batches";
}

TEST_P(PoolTest, LongQueuesRunEveryJobOnceWithItsIdAndGroupPlace) {
    // Batches of changing length reuse the records of earlier ones.
    make(3);
    for (int jobs : {5000, 7, 0, 12000, 300, 9000}) {
        recorder_.clear();
        for (int tag = 0; tag < jobs; ++tag) addTo(tag % 3, tag);
        tpq_exec(pool_, 0);
        const std::vector<JobRecord> records = byTag(jobs);
        int wrong = 0;
        for (const JobRecord& r : records) {
            // Tags go round the three groups, so tag / 3 is the place in the group. Group g gets
            // (jobs - g + 2) / 3 jobs: for 7 jobs that is 9 / 3 = 3, 8 / 3 = 2 and 7 / 3 = 2.
            wrong += r.info.job_id != r.tag || r.info.job_count != jobs || r.info.group_id != r.tag % 3 ||
                     r.info.group_job_id != r.tag / 3 || r.info.group_job_count != (jobs - r.tag % 3 + 2) / 3;
        }
        EXPECT_EQ(wrong, 0) << jobs << " jobs";
        if (workers() == 1) {
            EXPECT_THAT(tags(recorder_.records()), ElementsAreArray(range(jobs)));
        }
    }
}

TEST_P(PoolTest, JobsAddedByJobsOfALongQueueRunInTheSameBatch) {
    make();
    constexpr int kFirst = 4000;
    for (int tag = 0; tag < kFirst; ++tag) {
        add(tag, [this, tag](rtinfo*) {
            // Tag 0 adds 4000 and tag 3998 adds 5999, so the tags run without a gap from 0 to
            // 5999, as byTag() requires.
            if (tag % 2 == 0) add(kFirst + tag / 2);
        });
    }
    tpq_exec(pool_, 0);
    byTag(kFirst + kFirst / 2);
}

TEST_P(PoolTest, EarlyJobOfALongQueueCanWaitForTheNextOne) {
    // Jobs are taken one at a time, so while the first job waits another
    // worker takes the second; the wait is bounded so that a pool that takes
    // several jobs per turn fails here instead of hanging.
    if (workers() < 2) GTEST_SKIP() << "needs a second worker";
    make();
    constexpr int kJobs = 5000;
    std::atomic<bool> second_ran{false};
    // A plain bool is enough, as one job writes it and the test reads it after tpq_exec() has
    // returned; second_ran is atomic because one worker polls it while another sets it.
    bool first_saw_second = false;
    add(0, [&](rtinfo*) { first_saw_second = waitUntil([&] { return second_ran.load(); }); });
    add(1, [&](rtinfo*) { second_ran = true; });
    for (int tag = 2; tag < kJobs; ++tag) add(tag);
    tpq_exec(pool_, 0);
    EXPECT_TRUE(first_saw_second);
    byTag(kJobs);
}

TEST_P(PoolTest, DestroyReleasesQueuedJobsWithoutCallingThem) {
    make();
    add(0);
    tpq_exec(pool_, 0);
    for (int tag = 1; tag < 200; ++tag) add(tag);
    tpq_destroy(pool_);
    // Keeps TearDown() from destroying the same pool again.
    pool_ = nullptr;
    EXPECT_THAT(tags(recorder_.records()), ElementsAre(0));
}

TEST(PoolCreateTest, CountOfZeroOrLessGivesFourWorkers) {
    for (int requested : {0, -3}) {
        // Threads are counted by the pool's name: a count of every thread
        // would also see an unrelated one that is just starting or ending.
        tpq_* pool = tpq_create(requested, "four");
        ASSERT_NE(pool, nullptr);
        Rendezvous rendezvous(4);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(tpq_add_work(pool, Rendezvous::meetJob, &rendezvous), 0);
        tpq_exec(pool, 0);
        EXPECT_TRUE(rendezvous.allMet());
        for (const JobRecord& r : rendezvous.arrivals()) EXPECT_EQ(r.info.thread_count, 4);
        // Every worker has run a job, so each has named itself by now.
        EXPECT_EQ(tasksNamed("four"), 4) << "requested " << requested;
        tpq_destroy(pool);
        // Waiting for the named threads to go keeps the second round's count from including
        // workers of the first.
        EXPECT_TRUE(waitUntil([&] { return tasksNamed("four") == 0; }));
    }
}

TEST(PoolOrderTest, OneWorkerRunsJobsInTheOrderTheyWereAdded) {
    tpq_* pool = tpq_create(1, "ordered");
    Recorder recorder;
    for (int tag = 0; tag < 100; ++tag) ASSERT_EQ(tpq_add_work(pool, Recorder::recordJob, recorder.job(tag)), 0);
    tpq_exec(pool, 0);
    tpq_destroy(pool);

    const std::vector<JobRecord> records = recorder.records();
    EXPECT_THAT(tags(records), ElementsAreArray(range(100)));
    for (const JobRecord& r : records) {
        EXPECT_EQ(r.info.job_id, r.tag);
        EXPECT_EQ(r.info.job_count, 100);
        EXPECT_EQ(r.info.thread_id, 0);
        EXPECT_EQ(r.info_address, records[0].info_address);
    }
}

TEST(PoolGroupTest, UngroupedJobKeepsTheWorkersPreviousGroupCount) {
    // With one worker the jobs run in the order added and share one record, so what one job leaves
    // in it shows in the next.
    tpq_* pool = tpq_group_create(1, 2, "grouped");
    Recorder recorder;
    ASSERT_EQ(tpq_add_work(pool, Recorder::recordJob, recorder.job(0)), 0);  // before any grouped job
    for (int tag = 1; tag <= 3; ++tag)
        ASSERT_EQ(tpq_add_group_work(1, pool, Recorder::recordJob, recorder.job(tag)), 0);
    ASSERT_EQ(tpq_add_work(pool, Recorder::recordJob, recorder.job(4)), 0);
    // A negative group is accepted and treated as ungrouped, but the job sees the number
    // unchanged: -5 here, where tpq_add_work() gives -1.
    ASSERT_EQ(tpq_add_group_work(-5, pool, Recorder::recordJob, recorder.job(5)), 0);
    tpq_exec(pool, 0);
    tpq_destroy(pool);

    const std::vector<JobRecord> records = recorder.records();
    ASSERT_THAT(tags(records), ElementsAre(0, 1, 2, 3, 4, 5));
    EXPECT_EQ(records[0].info.group_id, -1);
    EXPECT_EQ(records[0].info.group_job_id, 0);
    EXPECT_EQ(records[0].info.group_job_count, 0);
    // The third job of group 1, so place 2 of 3. That count of 3 then stays in the worker's record
    // for jobs 4 and 5, whose place is set back to 0.
    EXPECT_EQ(records[3].info.group_job_id, 2);
    EXPECT_EQ(records[3].info.group_job_count, 3);
    for (int i : {4, 5}) {
        EXPECT_EQ(records[i].info.group_id, i == 4 ? -1 : -5);
        EXPECT_EQ(records[i].info.group_job_id, 0);
        EXPECT_EQ(records[i].info.group_job_count, 3);  // the previous grouped job's
    }
}

TEST(PoolManyBatchesTest, EveryJobOfThousandsOfBatchesRunsOnce) {
    constexpr int kBatches = 2000;
    constexpr int kMaxJobs = 9;
    struct Arg {
        std::atomic<int> runs{0};
        int index = 0, batch_size = 0;
        std::atomic<bool>* wrong;
    };
    auto job = [](void* p, rtinfo* info) -> void* {
        auto* arg = static_cast<Arg*>(p);
        arg->runs.fetch_add(1);
        if (info->job_id != arg->index || info->job_count != arg->batch_size) *arg->wrong = true;
        return nullptr;
    };
    for (int workers : {1, 4, 16}) {
        std::atomic<bool> wrong{false};
        std::vector<Arg> args(kBatches * kMaxJobs);
        tpq_* pool = tpq_create(workers, "batches");
        int total = 0;
        for (int batch = 0; batch < kBatches; ++batch) {
            // Sizes run from 0 to 8 and repeat, so empty batches keep occurring. Each batch owns a
            // block of nine slots, of which the last stays unused, and job j of a batch has its
            // own Arg at batch * 9 + j.
            const int size = batch % kMaxJobs;
            for (int j = 0; j < size; ++j) {
                Arg& arg = args[static_cast<size_t>(batch * kMaxJobs + j)];
                arg.index = j;
                arg.batch_size = size;
                arg.wrong = &wrong;
                ASSERT_EQ(tpq_add_work(pool, job, &arg), 0);
            }
            tpq_exec(pool, 0);
            total += size;
            // Nothing of this batch may run late, nor anything run twice.
            for (int j = 0; j < size; ++j) {
                // A job that had not run by the time tpq_exec() returned would show 0 here. A
                // second run after this check is caught by the sum at the end.
                ASSERT_EQ(args[static_cast<size_t>(batch * kMaxJobs + j)].runs.load(), 1)
                    << workers << " workers, batch " << batch << ", job " << j;
            }
        }
        tpq_destroy(pool);
        int once = 0;
        // The 2000 batches hold 222 * 36 + 1 = 7993 jobs; one that ran again in a later batch
        // would drop out of the sum.
        for (const Arg& arg : args) once += arg.runs.load() == 1;
        EXPECT_EQ(once, total) << workers << " workers";
        EXPECT_FALSE(wrong) << workers << " workers: a job saw the wrong id or count";
    }
}

TEST(PoolNullTest, NullPoolIsRefusedOrIgnored) {
    Journal journal;
    LoggerSettings settings(5, kAllModules, 0x1, &journal);
    Recorder recorder;
    EXPECT_EQ(tpq_add_work(nullptr, Recorder::recordJob, recorder.job(0)), -1);
    EXPECT_EQ(tpq_add_group_work(0, nullptr, Recorder::recordJob, recorder.job(1)), -1);
    // This call and the destruction must return without logging: the journal holds just the
    // messages of the two additions, which both say tpq_add_work() whichever function was called.
    tpq_exec(nullptr, 0);
    tpq_destroy(nullptr);
    const std::string message = "tpq_add_work(): tpq_p is null\n";
    EXPECT_THAT(journal.events(), ElementsAre(androidLog(ANDROID_LOG_ERROR, kTpqTag, message),
                                              androidLog(ANDROID_LOG_ERROR, kTpqTag, message)));
    EXPECT_THAT(recorder.records(), IsEmpty());
}

// namesSeenByWorkers() creates a pool named name from a thread called
// "creatorThread" and returns the thread name each of its workers sees.
std::vector<std::string> namesSeenByWorkers(const char* name, int workers) {
    tpq_* pool = nullptr;
    std::thread creator([&] {
        // On Linux a new thread starts with its creator's name, so a worker that does not rename
        // itself shows "creatorThread" and can be told from one named after the pool.
        prctl(PR_SET_NAME, "creatorThread", 0, 0, 0);
        pool = tpq_create(workers, name);
    });
    creator.join();
    Rendezvous rendezvous(workers);
    for (int i = 0; i < workers; ++i) tpq_add_work(pool, Rendezvous::meetJob, &rendezvous);
    tpq_exec(pool, 0);
    tpq_destroy(pool);
    EXPECT_TRUE(rendezvous.allMet());
    std::vector<std::string> names;
    for (const JobRecord& r : rendezvous.arrivals()) names.push_back(r.thread_name);
    return names;
}

TEST(PoolNameTest, WorkersCarryThePoolsName) {
    EXPECT_THAT(namesSeenByWorkers("strips", 3), ElementsAre("strips", "strips", "strips"));
    // The system keeps 15 characters.
    EXPECT_THAT(namesSeenByWorkers("abcdefghijklmnopqrstuvwxyz", 2), ElementsAre("abcdefghijklmno", "abcdefghijklmno"));
}

TEST(PoolNameTest, EmptyOrNullNameLeavesTheThreadNamesUnchanged) {
    EXPECT_THAT(namesSeenByWorkers("", 3), ElementsAre("creatorThread", "creatorThread", "creatorThread"));
    EXPECT_THAT(namesSeenByWorkers(nullptr, 2), ElementsAre("creatorThread", "creatorThread"));
}

TEST(PoolLogTest, CreationWorkersAndDestructionSayWhatTheyDo) {
    Journal journal;
    LoggerSettings settings(5, kAllModules, 0x1, &journal);
    tpq_* pool = tpq_create(2, "logged");
    ASSERT_NE(pool, nullptr);
    tpq_destroy(pool);

    std::vector<std::string> texts;
    for (const LogEvent& e : journal.events()) {
        EXPECT_EQ(e.level, ANDROID_LOG_DEBUG) << e.text;
        EXPECT_EQ(e.tag, std::optional<std::string>(kTpqTag)) << e.text;
        texts.push_back(e.text);
    }
    const std::string p = pointerText(pool);
    // The creating thread's messages in order, destruction last; each worker
    // says which record and pool it was given, after its thread_create.
    std::vector<std::string> creator, records, pools;
    std::vector<size_t> created_at, started_at;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        void* pool_seen = nullptr;
        void* worker = nullptr;
        // A result of 2 means both pointers were read. The whole text is then rebuilt from them
        // and compared, since sscanf() does not report what follows the last field.
        if (sscanf(t.c_str(), "thread_create tpq_p : %p, thread : %p", &pool_seen, &worker) == 2) {
            EXPECT_EQ(pool_seen, static_cast<void*>(pool));
            EXPECT_EQ(t, "thread_create tpq_p : " + p + ", thread : " + pointerText(worker) + "\n");
            records.push_back("thread_do thread_p : " + pointerText(worker) + "\n");
            created_at.push_back(i);
            creator.push_back(t);
        } else if (t.rfind("tpq_", 0) == 0) {
            creator.push_back(t);
        } else if (t.rfind("thread_do thread_p : ", 0) == 0) {
            // The message must name a record already announced, so the pool has to log
            // thread_create before that worker can log; otherwise nothing is found here.
            const auto known = std::find(records.begin(), records.end(), t);
            ASSERT_NE(known, records.end()) << t;
            EXPECT_GT(i, created_at[static_cast<size_t>(known - records.begin())]) << t;
            started_at.push_back(i);
        } else {
            // Takes whatever fits no pattern above, so an unexpected message makes the comparison
            // of pools at the end fail.
            pools.push_back(t);
        }
    }
    ASSERT_EQ(creator.size(), 6u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0], records[1]);
    EXPECT_EQ(started_at.size(), 2u);
    EXPECT_EQ(creator[2], "tpq_create(): " + p + " logged 2 threads\n");
    EXPECT_EQ(creator[3], "tpq_destroy(): Start waiting " + p + " logged threads\n");
    // The test does not know the mutex's address, so it compares just the text before it.
    EXPECT_EQ(creator[4].rfind("tpq_destroy(): all threads unlock mutex 0x", 0), 0u) << creator[4];
    EXPECT_EQ(creator[5], kEndMessage);
    EXPECT_THAT(pools, ElementsAre("thread_do tpq_p : " + p + "\n", "thread_do tpq_p : " + p + "\n"));
}

class PoolTimeoutTest : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Pool, PoolTimeoutTest, testing::Values(1, 4), workersName);

// FaultTest runs the same hand-off with 2 workers and also checks there that the library's count
// of live allocations is back at zero.
TEST_P(PoolTimeoutTest, LateWorkerFinishesTheReleaseAfterTheWaitGivesUp) { expectLateWorkerHandOff(GetParam()); }

}  // namespace
}  // namespace lumora_test
