// Host liblog.so behaves as a workstation user expects: logcat-style lines
// on stderr, one per line of text, and an assertion that prints at fatal
// priority and aborts.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/android_log.h"
#include "support.h"

namespace {

using lumora_test::threadtimeLine;

TEST(HostLogTest, PrintsThreadtimeLinesOnePerLineOfText) {
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_WARN, "standin", "first %d\nsecond\n", 1);
    __android_log_print(ANDROID_LOG_DEBUG, "standin", "%s", "");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        out, std::regex(threadtimeLine('W', "standin", "first 1") + threadtimeLine('W', "standin", "second") +
                        threadtimeLine('D', "standin", ""))))
        << out;
}

TEST(HostLogTest, NullTagPrintsTheProgramName) {
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "untagged");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(threadtimeLine('E', program_invocation_short_name, "untagged"))))
        << out;
}

TEST(HostLogDeathTest, AssertPrintsAtFatalPriorityAndAborts) {
    EXPECT_DEATH(__android_log_assert("x > 0", "standin", "failed: %d", 3), " F standin: failed: 3\n");
    EXPECT_DEATH(__android_log_assert("x > 0", "standin", nullptr), " F standin: Assertion failed: x > 0\n");
}

}  // namespace
