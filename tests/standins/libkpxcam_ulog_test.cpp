// Host libkpxcam_ulog.so takes the camera logger's settings from the
// environment at load; CTest runs this program with LUMORA_ULOG_DETAILS_LEVEL,
// LUMORA_ULOG_DETAILS_MASK and LUMORA_ULOG_MODE set.
#include <gtest/gtest.h>

#include "platform/ulogger.h"

namespace {

using NSCam::Utils::ULog::ULogger;

TEST(HostEnvironmentTest, CameraLoggerSettingsComeFromTheEnvironment) {
    EXPECT_EQ(ULogger::sDetailsLevel, 5u);                // LUMORA_ULOG_DETAILS_LEVEL=5
    EXPECT_EQ(ULogger::sNormalDetailsMask, 0x10002000u);  // LUMORA_ULOG_DETAILS_MASK=0x10002000
    EXPECT_EQ(ULogger::sMode, 0xAu);                      // LUMORA_ULOG_MODE=10
}

}  // namespace
