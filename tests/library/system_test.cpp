// The system calls: time differences and the wall clock, thread names,
// properties, sleeps and dynamic loading, read back from the kernel or the
// loader where they can be. The property store is emptied around each
// property test through the properties stand-in's control interface.
#include "lumora/system.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/time.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "lumora_host/properties_control.h"
#include "platform/android_log.h"
#include "support.h"

namespace {

using testing::HasSubstr;

// One row pairs two instants with the difference both functions must give for end minus start.
// {10, 999000} to {11, 1000} is 1000000 - 998000 = 2000 us, or 2.0 ms.
struct TimeDiffCase {
    const char* name;
    utilTimeVal start, end;
    float msec;
    int usec;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case prints its name
// instead of a dump of its bytes.
void PrintTo(const TimeDiffCase& c, std::ostream* os) { *os << c.name; }

class TimeDiffTest : public testing::TestWithParam<TimeDiffCase> {};

TEST_P(TimeDiffTest, MillisecondsAndMicroseconds) {
    const TimeDiffCase& c = GetParam();
    // No row expects -12345, so a function that leaves its output unwritten fails.
    float msec = -12345.0f;
    int usec = -12345;
    utilTimeDiffMsec(&msec, c.start, c.end);
    utilTimeDiffUsec(&usec, c.start, c.end);
    EXPECT_EQ(msec, c.msec);  // exact: both are single-precision results of the same steps
    EXPECT_EQ(usec, c.usec);
}

// The rows cover a borrow across the second, a negative result and equal inputs. In the wrapping
// row, 2148000000 us - 4294967296 gives -2146967296 while the milliseconds stay positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeDiffTest,
    testing::Values(TimeDiffCase{"AcrossASecond", {10, 999000}, {11, 1000}, 2.0f, 2000},
                    TimeDiffCase{"Backwards", {11, 1000}, {10, 999000}, -2.0f, -2000},
                    TimeDiffCase{"Equal", {7, 7}, {7, 7}, 0.0f, 0},
                    TimeDiffCase{"OneMicrosecondBack", {100, 0}, {99, 999999}, -0.001f, -1},
                    // 2148 s is past the 32-bit range: the microseconds wrap.
                    TimeDiffCase{"Wraps32Bits", {0, 0}, {2148, 0}, 2148000.0f, -2146967296},
                    // 16777217 us rounds to 16777216 before the division.
                    TimeDiffCase{"RoundedBeforeDivision", {0, 0}, {16, 777217}, 16777.216796875f, 16777217}),
    lumora_test::caseName);

TEST(TimeDiffExtremesTest, WrapWithoutOverflowTraps) {
    // Under the undefined-behaviour sanitizer a signed overflow would end the
    // test; the results are the low bits of the exact difference.
    const utilTimeVal start{INT64_MIN, -999999};
    const utilTimeVal end{INT64_MAX, 999999};
    // The seconds alone differ by 2^64 - 1, beyond int64_t, so the reference is worked out in 128
    // bits. It comes to 2^64 * 1000000 + 999998, and both reductions below leave 999998.
    const __int128 exact = (static_cast<__int128>(end.sec) - start.sec) * 1000000 + (end.usec - start.usec);
    // Going through the unsigned type discards the high bits modulo 2^64 without signed arithmetic
    // that could overflow.
    const auto low64 = static_cast<int64_t>(static_cast<uint64_t>(exact));
    const auto low32 = static_cast<int32_t>(static_cast<uint32_t>(exact));

    float msec = 0;
    int usec = 0;
    utilTimeDiffMsec(&msec, start, end);
    utilTimeDiffUsec(&usec, start, end);
    EXPECT_EQ(msec, static_cast<float>(low64) / 1000.0f);
    EXPECT_EQ(usec, low32);
}

TEST(GetTimeTest, FillsBothFieldsFromTheWallClock) {
    utilTimeVal now;
    // Junk bytes expose a field that utilGetTime leaves alone: an untouched usec reads as a
    // negative number and fails the range check below.
    memset(&now, 0xAB, sizeof now);
    timeval before, after;
    // Readings on either side of the call bracket the result, so no tolerance has to be guessed.
    gettimeofday(&before, nullptr);
    EXPECT_EQ(utilGetTime(&now), 0);
    gettimeofday(&after, nullptr);

    // Joining the fields into one count lets readings on both sides of a second boundary compare
    // correctly: {10, 999999} is 10999999 and {11, 3} is 11000003.
    const int64_t us = now.sec * 1000000 + now.usec;
    EXPECT_GE(us, int64_t{before.tv_sec} * 1000000 + before.tv_usec);
    EXPECT_LE(us, int64_t{after.tv_sec} * 1000000 + after.tv_usec);
    // The joined count would also accept {10, 1000003} for {11, 3}, so the range of usec is
    // checked by itself.
    EXPECT_GE(now.usec, 0);
    EXPECT_LE(now.usec, 999999);
}

using lumora_test::threadName;

struct PrctlCase {
    const char* name;
    // Held as an int, not as the enum, so that rows can carry 0, 16 and -1; the test casts it at
    // the call.
    int op;
    const char* given;  // the name handed to utilPrctl
    int a, b, c;
    // Setting a name gives 0. The other operations in the table give back their own number, so 16
    // returns 16 and -1 returns -1.
    int result;
    const char* thread_name;  // as read back afterwards
};

void PrintTo(const PrctlCase& c, std::ostream* os) { *os << c.name; }

class PrctlTest : public testing::TestWithParam<PrctlCase> {};

TEST_P(PrctlTest, NamesTheCallingThreadForSetNameOnly) {
    const PrctlCase& c = GetParam();
    // A fresh thread takes the renaming, so the test runner's own thread keeps its name. Joining
    // at once keeps the captured case alive for as long as the thread uses it.
    std::thread([&] {
        // A known starting name makes a missing rename visible: the rows that must not rename
        // expect "before" afterwards.
        prctl(PR_SET_NAME, "before", 0, 0, 0);
        EXPECT_EQ(utilPrctl(static_cast<UTIL_PRCTL_ENUM>(c.op), c.given, c.a, c.b, c.c), c.result);
        EXPECT_EQ(threadName(), c.thread_name);
    }).join();
}

INSTANTIATE_TEST_SUITE_P(
    Ops, PrctlTest,
    testing::Values(PrctlCase{"SetName", 15, "lumora-worker", 0, 0, 0, 0, "lumora-worker"},
                    PrctlCase{"SetNameWithIntegers", 15, "lumora-worker", 1, -2, 3, 0, "lumora-worker"},
                    // the platform keeps 15 characters
                    PrctlCase{"SetALongName", 15, "a-name-longer-than-fifteen", 0, 0, 0, 0, "a-name-longer-t"},
                    PrctlCase{"Op16", 16, "ignored", 0, 0, 0, 16, "before"},
                    PrctlCase{"Op0", 0, "ignored", 0, 0, 0, 0, "before"},
                    PrctlCase{"OpMinus1", -1, "ignored", 0, 0, 0, -1, "before"}),
    lumora_test::caseName);

TEST(PrctlTest, NamesOnlyTheCallingThread) {
    prctl(PR_SET_NAME, "main-thread", 0, 0, 0);
    // The join comes before the main thread's name is read, so the other thread's rename has
    // already happened by then.
    std::thread([] { EXPECT_EQ(utilPrctl(UTIL_PRCTL_SET_NAME, "other-thread", 0, 0, 0), 0); }).join();
    EXPECT_EQ(threadName(), "main-thread");
}

// The property store outlives a single test, so it is cleared on both sides: before, against what
// earlier tests left, and after, for those that follow.
class PropertyTest : public testing::Test {
protected:
    void SetUp() override { lumora_host::clear_properties(); }
    void TearDown() override { lumora_host::clear_properties(); }

    // get() reads key into a buffer prefilled with junk, so a missing
    // terminator shows.
    std::pair<int, std::string> get(const char* key) {
        // Room for 91 characters and the terminator, the platform's limit for a property value.
        char value[92];
        memset(value, 'x', sizeof value);
        const int length = utilPropertyGet(key, value);
        // The bounded length keeps the read inside the buffer when no terminator was written. The
        // string then comes out 92 characters long with the junk in it, and the comparison fails.
        return {length, std::string(value, strnlen(value, sizeof value))};
    }
};

TEST_F(PropertyTest, UnsetKeyReadsEmptyWithLengthZero) {
    EXPECT_EQ(get("debug.lumora.unset"), std::make_pair(0, std::string()));
}

TEST_F(PropertyTest, SetThenGetReturnsValueAndLength) {
    EXPECT_EQ(utilPropertySet("debug.lumora.value", "abc"), 0);
    EXPECT_EQ(get("debug.lumora.value"), std::make_pair(3, std::string("abc")));
    // An empty value has to replace "abc"; through get() it then looks the same as an unset key.
    EXPECT_EQ(utilPropertySet("debug.lumora.value", ""), 0);
    EXPECT_EQ(get("debug.lumora.value"), std::make_pair(0, std::string()));
}

TEST_F(PropertyTest, ValuesHoldAtMost91Characters) {
    const std::string longest(91, 'v');
    EXPECT_EQ(utilPropertySet("debug.lumora.long", longest.c_str()), 0);
    EXPECT_EQ(get("debug.lumora.long"), std::make_pair(91, longest));
    EXPECT_EQ(utilPropertySet("debug.lumora.long", std::string(92, 'w').c_str()), -1);
    // Reading again shows that the refused 92-character value did not replace or cut short the one
    // already stored.
    EXPECT_EQ(get("debug.lumora.long"), std::make_pair(91, longest));
}

TEST_F(PropertyTest, BadNamesAreRejected) {
    for (const std::string& name : {std::string(), std::string(256, 'n'), std::string("has space"),
                                    std::string(".leading"), std::string("double..dot")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(utilPropertySet(name.c_str(), "1"), -1);
    }
    // 255 characters is the longest accepted name, one below the 256 refused in the loop.
    EXPECT_EQ(utilPropertySet(std::string(255, 'n').c_str(), "1"), 0);
}

TEST_F(PropertyTest, ReadOnlyPropertiesAreSetOnce) {
    EXPECT_EQ(utilPropertySet("ro.lumora.once", "first"), 0);
    EXPECT_EQ(utilPropertySet("ro.lumora.once", "second"), -1);
    // The second set must fail and also leave "first", 5 characters long, in place.
    EXPECT_EQ(get("ro.lumora.once"), std::make_pair(5, std::string("first")));
}

TEST(SleepTest, ZeroReturnsAtOnce) {
    EXPECT_EQ(utilSleepS(0), 0);
    EXPECT_EQ(utilSleepMS(0), 0);
    EXPECT_EQ(utilSleepUS(0), 0);
}

template <typename F>
std::chrono::microseconds elapsed(F&& f) {
    // A steady clock is unaffected by changes to the wall clock. The cast below truncates, so
    // 2999.9 us counts as 2999 and cannot pass for 3000.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(SleepTest, SleepsAtLeastTheGivenTime) {
    // Only a lower bound is checked, because a busy machine may wake the thread much later than
    // asked.
    EXPECT_GE(elapsed([] { EXPECT_EQ(utilSleepUS(3000), 0); }).count(), 3000);
    EXPECT_GE(elapsed([] { EXPECT_EQ(utilSleepMS(3), 0); }).count(), 3000);
}

TEST(SleepTest, MillisecondProductWrapsIn32Bits) {
    // 4294968 ms is 4294968000 us, which wraps to 704 us in 32 bits; a wider
    // product would sleep for 71 minutes and time the test out.
    EXPECT_GE(elapsed([] { EXPECT_EQ(utilSleepMS(4294968), 0); }).count(), 704);
}

TEST(DynamicLoadingTest, OpensFindsAndClosesALibrary) {
    void* handle = utilDLOpen("liblog.so", RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The address looked up through the handle must be the one this program itself links to, so
    // the handle refers to the library already in use.
    EXPECT_EQ(utilDLSym(handle, "__android_log_print"), reinterpret_cast<void*>(&__android_log_print));
    EXPECT_EQ(utilDLClose(handle), 0);
}

TEST(DynamicLoadingTest, FailuresAreReportedOnceByDLError) {
    // Clears an error left pending by earlier loader use, so that what is read below belongs to
    // this test.
    dlerror();
    EXPECT_EQ(utilDLOpen("liblumora-no-such-library.so", RTLD_LAZY), nullptr);
    const char* error = utilDLError();
    ASSERT_NE(error, nullptr);
    // The text is examined before the next loader call, since a later dlerror may overwrite or
    // free its string.
    EXPECT_THAT(error, HasSubstr("liblumora-no-such-library.so"));
    // Reading an error also clears it, so a second read finds none.
    EXPECT_EQ(utilDLError(), nullptr);

    // A null name opens the running program itself, which gives a valid handle on which only the
    // symbol lookup can fail.
    void* self = utilDLOpen(nullptr, RTLD_LAZY);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(utilDLSym(self, "lumora_no_such_symbol"), nullptr);
    error = utilDLError();
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error, HasSubstr("lumora_no_such_symbol"));
    EXPECT_EQ(utilDLClose(self), 0);
}

}  // namespace
