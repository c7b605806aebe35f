// Host libkpxcam.debugwrapper.so installs the default camera logger, which
// prints each record to stderr in logcat's threadtime shape with its module.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/ulogger.h"
#include "support.h"

namespace {

using lumora_test::threadtimeLine;
using NSCam::Utils::ULog::ULogger;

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
