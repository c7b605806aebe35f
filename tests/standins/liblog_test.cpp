// The host stand-ins behave as a workstation user expects: logcat-style
// lines on stderr and the camera logger's default writer.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "platform/android_log.h"
#include "platform/ulogger.h"

namespace {

using NSCam::Utils::ULog::ULogger;

// threadtimeLine() is the pattern of one line in logcat's threadtime shape.
std::string threadtimeLine(char priority, const std::string& tag, const std::string& text) {
    return "\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} +" + std::to_string(getpid()) + " +" +
           std::to_string(syscall(SYS_gettid)) + " " + priority + " " + tag + ": " + text + "\n";
}

TEST(HostLogTest, PrintsThreadtimeLinesOnePerLineOfText) {
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_WARN, "standin", "first %d\nsecond\n", 1);
    __android_log_print(ANDROID_LOG_DEBUG, "standin", "%s", "");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(threadtimeLine('W', "standin", "first 1") +
                                                 threadtimeLine('W', "standin", "second") +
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

TEST(HostCameraLoggerTest, DefaultLoggerPrintsRecordsWithTheirModule) {
    ASSERT_NE(ULogger::sULogger, nullptr);
    testing::internal::CaptureStderr();
    ULogger::sULogger->writeLog(0x10006001, "standin", 2, "warned", 6);
    ULogger::sULogger->writeLog(0x10006001, "standin", 5, "debug text", 5);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(threadtimeLine('W', "standin", "\\[ulog 10006001\\] warned") +
                                                 threadtimeLine('D', "standin", "\\[ulog 10006001\\] debug"))))
        << out;
}

}  // namespace
