// Allocation and thread-start failures of the task pool, injected by
// interposing the allocator and pthread_create in this executable
// (fault_injection.h). Only calls made from the library's own code are
// counted and failed, and every allocation the library makes must have been
// released when a test ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_injection.h"
#include "fixtures.h"
#include "lumora/tpq.h"
#include "platform/android_log.h"
#include "tpq_fixtures.h"

namespace lumora_test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Drives the pool through creation, adding and destruction while one chosen allocation or thread
// start fails, and checks the result returned, the exact error logged and that no block stays
// allocated. A test arms a failure through reset() just before the call under test, then reads
// errors() and faults::liveBlocks(). Failure positions count from the latest reset(), so each new
// failure needs its own call.
constexpr const char* kTpqTag = "utilTPQ";

// FaultTest counts the library's allocations and thread starts, fails the
// ones a test names, and checks at the end that nothing is left allocated.
class FaultTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to trust a
        // count of zero when the library was not being watched.
        ASSERT_TRUE(faults::watch("liblumora.platform.so")) << "liblumora.platform.so is not loaded";
        reset();
    }
    void TearDown() override {
        reset();
        EXPECT_EQ(faults::liveBlocks(), 0) << "the library left allocations behind";
    }
    // Both arguments are positions starting at 1, counted afresh from this call: reset(1) fails
    // the very next allocation. Zero fails nothing, so a plain reset() disarms.
    static void reset(int fail_allocation = 0, int fail_thread_start = 0) {
        faults::reset(fail_allocation, fail_thread_start);
    }
    // errors() is the text of every error record.
    std::vector<std::string> errors() const {
        std::vector<std::string> texts;
        for (const LogEvent& e : journal_.events()) {
            if (e.level == ANDROID_LOG_ERROR) {
                // A foreign tag is reported without stopping, and its text is still returned, so
                // the caller's comparison sees every error.
                EXPECT_EQ(e.tag, std::optional<std::string>(kTpqTag));
                texts.push_back(e.text);
            }
        }
        return texts;
    }

    // Must stay declared before settings_, which takes its address and is destroyed first.
    Journal journal_;
    // The Android log only: the camera logger's copies are allocations too.
    LoggerSettings settings_{5, kAllModules, 0x1, &journal_};
};

// creationAllocations() is the message of each allocation tpq_group_create
// makes, in order.
std::vector<std::string> creationAllocations(int threads, int groups) {
    // Order matters, because callers match entry n - 1 to the nth allocation. One worker without
    // groups gives 4 entries; 4 workers with 3 groups give 8.
    std::vector<std::string> messages{"tpq_create(): Could not allocate memory for thread pool\n"};
    if (groups > 0) messages.push_back("tpq_create(): Could not allocate memory for tpq_p->groups\n");
    messages.push_back("tpq_create(): Could not allocate memory for job queue\n");
    messages.push_back("tpq_create(): Could not allocate memory for threads\n");
    for (int i = 0; i < threads; ++i) messages.push_back("tpq_create(): Could not allocate memory for thread\n");
    return messages;
}

TEST_F(FaultTest, EachAllocationOfCreationFailsAloneAndLeavesNothing) {
    for (int threads : {1, 4}) {
        for (int groups : {0, 3}) {
            const std::vector<std::string> messages = creationAllocations(threads, groups);
            for (size_t n = 1; n <= messages.size(); ++n) {
                SCOPED_TRACE(std::to_string(threads) + " workers, " + std::to_string(groups) + " groups, allocation " +
                             std::to_string(n));
                journal_.clear();
                // Taken before creation, so that workers started by a failed creation show up as
                // an excess. The later check polls, which gives them time to exit.
                const int threads_before = threadBaseline();
                reset(static_cast<int>(n));
                EXPECT_EQ(tpq_group_create(threads, groups, "failing"), nullptr);
                // Exactly one record is allowed, so cleaning up after the failure must not log an
                // error of its own.
                EXPECT_THAT(errors(), ElementsAre(messages[n - 1]));
                EXPECT_EQ(faults::liveBlocks(), 0);
                EXPECT_TRUE(waitUntil([&] { return taskCount() <= threads_before; }));  // started workers ended
            }
            // With nothing failed, creation makes exactly those allocations.
            journal_.clear();
            reset();
            tpq_* pool = tpq_group_create(threads, groups, "whole");
            ASSERT_NE(pool, nullptr);
            // Keeps the loop above complete: an allocation missing from the list would never be
            // failed there, but it would make this count differ.
            EXPECT_EQ(faults::allocations(), static_cast<int>(messages.size()));
            tpq_destroy(pool);
            EXPECT_EQ(faults::liveBlocks(), 0);
            EXPECT_THAT(errors(), IsEmpty());
        }
    }
}

TEST_F(FaultTest, JobWhoseRecordCannotBeAllocatedIsNotQueued) {
    for (int threads : {1, 4}) {
        journal_.clear();
        Recorder recorder;
        tpq_* pool = tpq_group_create(threads, 2, "jobs");
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(tpq_add_work(pool, Recorder::recordJob, recorder.job(0)), 0);
        reset(1);
        EXPECT_EQ(tpq_add_work(pool, Recorder::recordJob, recorder.job(1)), -1);
        // Armed again because the previous add already used up position 1.
        reset(1);
        EXPECT_EQ(tpq_add_group_work(1, pool, Recorder::recordJob, recorder.job(2)), -1);
        reset();
        ASSERT_EQ(tpq_add_group_work(1, pool, Recorder::recordJob, recorder.job(3)), 0);
        tpq_exec(pool, 0);
        tpq_destroy(pool);

        // Indexed by the job's number; -1 stays where a job left no record, as jobs 1 and 2 must.
        std::vector<int> ids(4, -1), group_job_ids(4, -1);
        for (const JobRecord& r : recorder.records()) {
            ids[static_cast<size_t>(r.tag)] = r.info.job_id;
            group_job_ids[static_cast<size_t>(r.tag)] = r.info.group_job_id;
        }
        // Job 3 gets id 1, right after job 0, so the two failed adds used up no id.
        EXPECT_THAT(ids, ElementsAre(0, -1, -1, 1)) << threads << " workers";
        // Jobs 2 and 3 both target group 1; had the failed one been counted, job 3 would be number
        // 1 in it.
        EXPECT_EQ(group_job_ids[3], 0) << "the failed grouped job was not counted";
        const std::string message = "tpq_add_work(): Could not allocate memory for new job\n";
        EXPECT_THAT(errors(), ElementsAre(message, message));
        EXPECT_EQ(faults::liveBlocks(), 0);
    }
}

TEST_F(FaultTest, WorkerThatCannotStartFailsTheCreationAtEveryIndex) {
    for (int threads : {1, 4, 16}) {
        for (int index = 0; index < threads; ++index) {
            SCOPED_TRACE(std::to_string(threads) + " workers, thread " + std::to_string(index));
            journal_.clear();
            const int threads_before = threadBaseline();
            // With 4 workers and index 2, two threads start, the third start fails and the fourth
            // is not attempted, so the count is 3.
            reset(0, index + 1);
            EXPECT_EQ(tpq_create(threads, "unstarted"), nullptr);
            EXPECT_EQ(faults::threadStarts(), index + 1);  // none after the failure
            EXPECT_THAT(errors(), ElementsAre("tpq_create(): Could not create thread\n"));
            EXPECT_EQ(faults::liveBlocks(), 0);
            EXPECT_TRUE(waitUntil([&] { return taskCount() <= threads_before; }));
        }
    }
}

TEST_F(FaultTest, DestroyReleasesEveryRecordOfQueuedAndRunJobs) {
    for (int threads : {1, 4, 16}) {
        tpq_* pool = tpq_group_create(threads, 2, "records");
        Recorder recorder;
        for (int batch = 0; batch < 3; ++batch) {
            // i % 3 - 1 cycles through -1, 0 and 1, mixing both of the pool's groups with the
            // value -1.
            for (int i = 0; i < 100; ++i) tpq_add_group_work(i % 3 - 1, pool, Recorder::recordJob, recorder.job(i));
            tpq_exec(pool, 0);
        }
        // No tpq_exec follows, so these jobs are still queued at destruction. Only the 3 batches
        // of 100 may leave records, hence 300 below.
        for (int i = 0; i < 500; ++i) tpq_add_work(pool, Recorder::recordJob, recorder.job(i));
        // Shows that the counter does see the pool's blocks, without which the zero after
        // tpq_destroy would mean little.
        EXPECT_GT(faults::liveBlocks(), 0);
        tpq_destroy(pool);
        EXPECT_EQ(faults::liveBlocks(), 0) << threads << " workers";
        EXPECT_EQ(recorder.records().size(), 300u);
    }
}

TEST_F(FaultTest, LateWorkerReleasesEverything) {
    // Passing the check as a callable lets the helper make it at a point of its own, before
    // TearDown checks again.
    expectLateWorkerHandOff(2, [] { EXPECT_EQ(faults::liveBlocks(), 0); });
}

}  // namespace
}  // namespace lumora_test
