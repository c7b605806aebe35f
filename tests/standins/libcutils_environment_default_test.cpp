// A trace file named without usable tags turns every tag on; CTest runs this
// program with LUMORA_TRACE_FILE set and LUMORA_TRACE_TAGS not a number.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/atrace.h"
#include "trace_file.h"

namespace lumora_test {
namespace {

TEST(TraceEnvironmentDefaultTest, EveryTagIsOnWhenOnlyAFileIsNamed) {
    EXPECT_EQ(atrace_get_enabled_tags(), ~uint64_t{0});
    const char* path = getenv("LUMORA_TRACE_FILE");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(readTrace(path).size(), 1u);  // the process name
}

}  // namespace
}  // namespace lumora_test
