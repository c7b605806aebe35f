// The trace calls: each emits only under its own tag, read at every call,
// with its name and cookie unchanged, from any thread. The host trace's
// events are recorded, and its tags set, through the libcutils stand-in's
// control interface.
#include "lumora/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "trace_fixtures.h"

namespace lumora_test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// TraceTest records the host trace; each test sets the tags it needs.
class TraceTest : public testing::Test {
protected:
    std::vector<TraceRecord> events() const { return journal_.events(); }

    TraceJournal journal_;
    TraceTags tags_{0};
};

// callAll() makes each of the six calls once.
void callAll() {
    utilTraceBegin("section");
    utilTraceEnd();
    utilTraceAsyncBegin("async", 3);
    utilTraceAsyncEnd("async", 3);
    utilMetBegin("met");
    utilMetEnd("met");
}

struct TagCase {
    uint64_t tags;
    bool sections, met;  // whether the section markers and the METINDEX_ calls emit
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << "tags 0x" << std::hex << c.tags; }

class TraceTagTest : public TraceTest, public testing::WithParamInterface<TagCase> {};

TEST_P(TraceTagTest, EachCallEmitsOnlyUnderItsOwnTag) {
    const TagCase& c = GetParam();
    tags_.set(c.tags);
    callAll();

    std::vector<TraceRecord> expected;
    if (c.sections) {
        expected = {traceBegin("section"), traceEnd(), asyncBegin("async", 3), asyncEnd("async", 3)};
    }
    if (c.met) {
        expected.push_back(asyncBegin("METINDEX_met", 0));
        expected.push_back(asyncEnd("METINDEX_met", 0));
    }
    EXPECT_EQ(events(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TraceTagTest,
    testing::Values(TagCase{0x0, false, false}, TagCase{0x400, true, false}, TagCase{0x1, false, true},
                    TagCase{0x401, true, true}, TagCase{0x200, false, false},  // the neighbours of the camera tag
                    TagCase{0x800, false, false}, TagCase{0x2, false, false},  // and of the always-on tag
                    TagCase{0xFFFFFFFFFFFFFBFE, false, false},                 // every other tag
                    TagCase{0xFFFFFFFF00000000, false, false}, TagCase{0x8000000000000400, true, false},
                    TagCase{0xFFFFFFFFFFFFFFFF, true, true}),
    [](const testing::TestParamInfo<TagCase>& info) {
        char name[32];
        snprintf(name, sizeof name, "Tags%llX", static_cast<unsigned long long>(info.param.tags));
        return std::string(name);
    });

TEST_F(TraceTest, SectionNamesAndCookiesArriveUnchanged) {
    tags_.set(kCameraTag);
    const std::string long_name(300, 'n');
    for (int cookie : {7, 0, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(cookie);
        journal_.clear();
        utilTraceAsyncBegin("frame \"7\"", cookie);
        utilTraceAsyncEnd(long_name.c_str(), cookie);
        utilTraceBegin(long_name.c_str());
        EXPECT_THAT(events(),
                    ElementsAre(asyncBegin("frame \"7\"", cookie), asyncEnd(long_name, cookie), traceBegin(long_name)));
    }
}

TEST_F(TraceTest, MetNamesKeepTheFirst90Characters) {
    tags_.set(kAlwaysTag);
    for (size_t size : {0u, 1u, 89u, 90u, 91u, 120u, 1000u}) {
        SCOPED_TRACE(size);
        journal_.clear();
        std::string name;
        for (size_t i = 0; i < size; ++i) name.push_back(static_cast<char>('!' + i % 90));
        utilMetBegin(name.c_str());
        utilMetEnd(name.c_str());

        const std::string event = "METINDEX_" + name.substr(0, 90);
        EXPECT_THAT(events(), ElementsAre(asyncBegin(event, 0), asyncEnd(event, 0)));
    }
}

TEST_F(TraceTest, NullMetNameCountsAsEmpty) {
    tags_.set(kAlwaysTag);
    utilMetBegin(nullptr);
    utilMetEnd(nullptr);
    EXPECT_THAT(events(), ElementsAre(asyncBegin("METINDEX_", 0), asyncEnd("METINDEX_", 0)));

    // The name is built before the tag query, so it must also be safe unemitted.
    journal_.clear();
    tags_.set(0);
    utilMetBegin(nullptr);
    utilMetEnd(nullptr);
    EXPECT_THAT(events(), IsEmpty());
}

// One call and the tag it tests.
struct Call {
    const char* name;
    void (*call)();
    uint64_t tag;
};

void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

class TraceEveryCallTest : public TraceTest, public testing::WithParamInterface<Call> {};

TEST_P(TraceEveryCallTest, QueriesTheTagsAtEveryCall) {
    const Call& c = GetParam();
    for (uint64_t tags : {c.tag, uint64_t{0}, c.tag, ~c.tag, c.tag}) {
        journal_.clear();
        tags_.set(tags);
        c.call();
        EXPECT_EQ(events().size(), tags == c.tag ? 1u : 0u) << "tags " << std::hex << tags;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, TraceEveryCallTest,
                         testing::Values(Call{"TraceBegin", [] { utilTraceBegin("b"); }, kCameraTag},
                                         Call{"TraceEnd", [] { utilTraceEnd(); }, kCameraTag},
                                         Call{"TraceAsyncBegin", [] { utilTraceAsyncBegin("a", 1); }, kCameraTag},
                                         Call{"TraceAsyncEnd", [] { utilTraceAsyncEnd("a", 1); }, kCameraTag},
                                         Call{"MetBegin", [] { utilMetBegin("m"); }, kAlwaysTag},
                                         Call{"MetEnd", [] { utilMetEnd("m"); }, kAlwaysTag}),
                         caseName);

TEST_F(TraceTest, EndAfterTheTagWentOffEmitsNothing) {
    tags_.set(kCameraTag | kAlwaysTag);
    // The tag goes off while the begin is being written.
    journal_.afterEvent = [] { lumora_host::set_trace_tags(kAlwaysTag); };
    utilTraceBegin("interrupted");
    journal_.afterEvent = nullptr;
    utilTraceEnd();
    utilTraceAsyncEnd("interrupted", 1);
    utilMetEnd("still on");
    EXPECT_THAT(events(), ElementsAre(traceBegin("interrupted"), asyncEnd("METINDEX_still on", 0)));
}

// Markers from several threads while the tags change: each thread's events
// arrive in its order, and ThreadSanitizer sees no race.
TEST(TraceConcurrencyTest, ThreadsTraceWhileTheTagsChange) {
    TraceJournal journal;
    TraceTags tags(kCameraTag);
    constexpr int kThreads = 4;
    constexpr int kMarkers = 500;
    std::atomic<bool> running{true};
    std::thread flip([&] {
        for (uint32_t i = 0; running.load(); ++i) tags.set(i % 2 ? kCameraTag : kAlwaysTag);
    });
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t) {
        tracers.emplace_back([t] {
            for (int i = 0; i < kMarkers; ++i) {
                const std::string name = "thread " + std::to_string(t) + " marker " + std::to_string(i);
                utilTraceAsyncBegin(name.c_str(), t);
                utilMetBegin(name.c_str());
            }
        });
    }
    for (std::thread& thread : tracers) thread.join();
    running = false;
    flip.join();

    std::vector<int> last[2] = {std::vector<int>(kThreads, -1), std::vector<int>(kThreads, -1)};
    for (const TraceRecord& r : journal.events()) {
        int t = -1, i = -1;
        ASSERT_TRUE(r.name);
        const bool met = r.name->compare(0, 9, "METINDEX_") == 0;
        ASSERT_EQ(sscanf(r.name->c_str() + (met ? 9 : 0), "thread %d marker %d", &t, &i), 2) << *r.name;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(r.cookie, met ? 0 : t);
        EXPECT_GT(i, last[met][t]);
        last[met][t] = i;
    }
}

}  // namespace
}  // namespace lumora_test
