// The host trace takes its tags and its file from the environment; CTest
// runs this program with LUMORA_TRACE_TAGS=0x401 and LUMORA_TRACE_FILE set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lumora/trace.h"
#include "platform/atrace.h"
#include "trace_file.h"

namespace lumora_test {
namespace {

TEST(TraceEnvironmentTest, TagsAndFileComeFromTheEnvironment) {
    EXPECT_EQ(atrace_get_enabled_tags(), 0x401u);
    const char* path = getenv("LUMORA_TRACE_FILE");
    ASSERT_NE(path, nullptr);

    utilTraceBegin("from the environment");
    utilMetBegin("frame");
    utilMetEnd("frame");
    utilTraceEnd();

    const json trace = readTrace(path);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.at(0).at("name"), "process_name");
    EXPECT_EQ(trace.at(0).at("pid"), getpid());
    std::vector<std::string> lines;
    for (const json& e : timeline(trace)) {
        lines.push_back(e.at("ph").get<std::string>() + " " + e.value("name", "") + " " + e.value("id", ""));
    }
    EXPECT_THAT(lines, testing::ElementsAre("B from the environment ", "b METINDEX_frame 0x0",
                                            "e METINDEX_frame 0x0", "E  "));
}

}  // namespace
}  // namespace lumora_test
