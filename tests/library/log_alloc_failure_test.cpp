// The camera logger's private copy of a message cannot be allocated: the
// record is skipped, nothing else changes. The allocator is interposed here,
// in the test executable, so the library's own call fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>

#include "fixtures.h"
#include "lumora/log.h"
#include "platform/android_log.h"

namespace {

std::atomic<int> gCopyRequests{0};
std::atomic<bool> gFailCopies{false};

}  // namespace

// The library's only allocation: the 1024-byte copy for the camera logger.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (size == 1024) {
        gCopyRequests.fetch_add(1);
        if (gFailCopies.load()) return nullptr;
    }
    return malloc(size);
}

namespace lumora_test {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr UTILModuleIdEnum kModule = UTIL_MODULE_PLATFORM;

class LogCopyFailureTest : public testing::Test {
protected:
    void TearDown() override { gFailCopies = false; }
};

TEST_F(LogCopyFailureTest, RecordIsSkippedAndTheAndroidLogStillServed) {
    Journal journal;
    LoggerSettings settings(0, 0, kBothSinks, &journal);
    const int before = gCopyRequests.load();
    utilLOGE(kModule, "copy", "delivered");
    gFailCopies = true;
    utilLOGE(kModule, "copy", "logger skipped");

    EXPECT_EQ(gCopyRequests.load() - before, 2);  // both copies came through the interposer
    EXPECT_THAT(journal.events(), ElementsAre(androidLog(ANDROID_LOG_ERROR, "copy", "delivered"),
                                              writeLog(kModule, "copy", 1, "delivered"),
                                              androidLog(ANDROID_LOG_ERROR, "copy", "logger skipped")));
}

TEST_F(LogCopyFailureTest, FatalStillReportsOnFatalAndAsserts) {
    StderrRecorder recorder;
    EXPECT_EXIT(
        {
            LoggerSettings settings(0, 0, 0x2, &recorder);
            gFailCopies = true;
            utilLOG_FATAL(kModule, "caller", "no copy");
        },
        testing::KilledBySignal(SIGABRT),
        testing::AllOf(ContainsRegex("onFatal\\(1\\)\n.* F caller: no copy\n"), Not(HasSubstr("writeLog"))));
}

}  // namespace
}  // namespace lumora_test
