// The logging calls: each severity passes its level gate, the module mask
// filters debug only, the mode picks the sinks, and a fatal call ends the
// process. Both sinks land in one journal: the Android log through the
// liblog stand-in's control interface, the camera logger as the test's own.
#include "lumora/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "platform/android_log.h"

namespace lumora_test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The fatal tests show this id printed as 10006001 in hex. It has bit 28 set and bits 13 and 14,
// so it meets both bit ranges the debug filter looks at when the mask covers them.
constexpr UTILModuleIdEnum kModule = UTIL_MODULE_PLATFORM;

// hex() spells a parameter for a test's name and the line that shows it.
std::string hex(uint32_t value) {
    // Eight hex digits and the terminator need nine bytes, so any 32-bit value fits. The result
    // has no 0x prefix and holds only letters and digits, which GoogleTest requires of a
    // parameterized test's name.
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

// LogTest records both sinks; each test sets the settings it needs.
class LogTest : public testing::Test {
protected:
    // A second call in one test destroys the earlier settings before building the new ones. The
    // journal is not cleared, so events from before the switch still count.
    void use(uint32_t level, uint32_t mask, uint32_t mode) { settings_.emplace(level, mask, mode, &journal_); }
    std::vector<LogEvent> events() const { return journal_.events(); }

    // Declared before settings_, so it is destroyed after the settings that hold a pointer to it.
    Journal journal_;
    std::optional<LoggerSettings> settings_;
};

// The text goes through "%s", so it is an argument and a percent sign in it would not be read as a
// format.
void logD(const char* text) { utilLOGD(kModule, "gate", "%s", text); }
void logW(const char* text) { utilLOGW(kModule, "gate", "%s", text); }
void logE(const char* text) { utilLOGE(kModule, "gate", "%s", text); }

// The two flags say which severities should get through at this level.
struct GateCase {
    uint32_t details_level;
    bool debug, warning;  // errors always pass
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it in failure messages in place
// of a raw byte dump of the struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << "details level " << c.details_level; }

class LogGateTest : public LogTest, public testing::WithParamInterface<GateCase> {};

// Warnings are expected from level 2 and debug from level 5, the same numbers the camera logger
// receives as their levels. Errors carry level 1 but are expected even at level 0.
TEST_P(LogGateTest, SeverityPassesItsLevelGateWithItsPriorityAndLevel) {
    const GateCase& c = GetParam();
    use(c.details_level, kAllModules, kBothSinks);
    logD("d");
    logW("w");
    logE("e");

    // The expectation is built in call order, Android log before camera logger for each record.
    // The whole list is compared, so an extra, missing or swapped record fails.
    std::vector<LogEvent> expected;
    if (c.debug) {
        expected.push_back(androidLog(ANDROID_LOG_DEBUG, "gate", "d"));
        expected.push_back(writeLog(kModule, "gate", 5, "d"));
    }
    if (c.warning) {
        expected.push_back(androidLog(ANDROID_LOG_WARN, "gate", "w"));
        expected.push_back(writeLog(kModule, "gate", 2, "w"));
    }
    expected.push_back(androidLog(ANDROID_LOG_ERROR, "gate", "e"));
    expected.push_back(writeLog(kModule, "gate", 1, "e"));
    EXPECT_EQ(events(), expected);
}

// Levels 1 and 2 straddle the warning gate, 4 and 5 the debug gate. Read as signed, 0xFFFFFFFF
// would be -1 and would drop both.
INSTANTIATE_TEST_SUITE_P(DetailsLevels, LogGateTest,
                         testing::Values(GateCase{0, false, false}, GateCase{1, false, false}, GateCase{2, false, true},
                                         GateCase{4, false, true}, GateCase{5, true, true}, GateCase{6, true, true},
                                         // compared unsigned: the largest level passes everything
                                         GateCase{0xFFFFFFFF, true, true}),
                         [](const testing::TestParamInfo<GateCase>& info) {
                             return "Level" + hex(info.param.details_level);
                         });

struct FilterCase {
    uint32_t mask;
    uint32_t module;
    bool debug_passes;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << "mask 0x" << hex(c.mask) << ", module 0x" << hex(c.module);
}

class LogModuleFilterTest : public LogTest, public testing::WithParamInterface<FilterCase> {};

// Debug passes when mask AND module keeps a bit at 20 or above and also one in 12..19. For mask
// 0x10002000 and module 0x10006001 the result is 0x10002000, bits 28 and 13, so it passes. Mask
// 0x10000001 leaves bits 28 and 0, so it is dropped.
TEST_P(LogModuleFilterTest, FiltersDebugOnly) {
    const FilterCase& c = GetParam();
    // Level 5 is the lowest that admits debug, so only the mask can decide the outcome here.
    use(5, c.mask, kBothSinks);
    const auto module = static_cast<UTILModuleIdEnum>(c.module);
    utilLOGD(module, "filter", "d");
    utilLOGW(module, "filter", "w");
    utilLOGE(module, "filter", "e");

    std::vector<LogEvent> expected;
    if (c.debug_passes) {
        expected.push_back(androidLog(ANDROID_LOG_DEBUG, "filter", "d"));
        expected.push_back(writeLog(c.module, "filter", 5, "d"));
    }
    expected.push_back(androidLog(ANDROID_LOG_WARN, "filter", "w"));
    expected.push_back(writeLog(c.module, "filter", 2, "w"));
    expected.push_back(androidLog(ANDROID_LOG_ERROR, "filter", "e"));
    expected.push_back(writeLog(c.module, "filter", 1, "e"));
    EXPECT_EQ(events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Masks, LogModuleFilterTest,
                         testing::Values(FilterCase{0x10002000, 0x10006001, true},   // both bit ranges survive
                                         FilterCase{0x00006001, 0x10006001, false},  // nothing at or above bit 20
                                         FilterCase{0x10000001, 0x10006001, false},  // nothing in bits 12..19
                                         FilterCase{0x00000000, 0x10006001, false},
                                         FilterCase{0xFFFFFFFF, 0x00100FFF, false},  // the module has no bit in 12..19
                                         FilterCase{0xFFFFFFFF, 0x00101000, true},   // the lowest bit of each range
                                         FilterCase{0xFFFFFFFF, 0x800FF000, true},   // the highest bit above 20
                                         FilterCase{0xFFFFFFFF, 0x000FFFFF, false}),
                         [](const testing::TestParamInfo<FilterCase>& info) {
                             // The mask 0xFFFFFFFF occurs in several cases, so the module has to
                             // be in the name too: test names within a suite must be unique.
                             return "Mask" + hex(info.param.mask) + "Module" + hex(info.param.module);
                         });

struct ModeCase {
    uint32_t mode;
    bool android, logger;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode 0x" << hex(c.mode); }

class LogModeTest : public LogTest, public testing::WithParamInterface<ModeCase> {};

// Bit 0 selects the Android log; bit 1 or bit 3 selects the camera logger. 0x9 has bits 0 and 3
// and reaches both, while 0xFFFFFFF5 ends in 0101, with bits 1 and 3 clear, and reaches the
// Android log alone.
TEST_P(LogModeTest, SelectsSinksAndroidLogFirst) {
    const ModeCase& c = GetParam();
    // An error passes with level and mask at zero, which leaves the mode as the only thing under
    // test.
    use(0, 0, c.mode);
    utilLOGE(kModule, "mode", "e");

    std::vector<LogEvent> expected;
    if (c.android) expected.push_back(androidLog(ANDROID_LOG_ERROR, "mode", "e"));
    if (c.logger) expected.push_back(writeLog(kModule, "mode", 1, "e"));
    EXPECT_EQ(events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, LogModeTest,
                         testing::Values(ModeCase{0x0, false, false}, ModeCase{0x1, true, false},
                                         ModeCase{0x2, false, true}, ModeCase{0x8, false, true},
                                         ModeCase{0x3, true, true}, ModeCase{0x9, true, true},
                                         ModeCase{0x4, false, false}, ModeCase{0xF0, false, false},
                                         ModeCase{0xFFFFFFF5, true, false}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return "Mode" + hex(info.param.mode); });

// The hook changes the mode between the two sinks of one call. Going from 0x1 to 0x2 lets the
// logger receive a record it was not selected for at the start; going from 0x3 to 0x1 withholds
// one it was.
TEST_F(LogTest, ModeIsReadAgainAfterTheAndroidLog) {
    use(0, 0, 0x1);
    journal_.afterAndroidLog = [] { setMode(0x2); };
    utilLOGE(kModule, "mode", "turned on");
    // The first hook left the mode at 0x2. Without bit 0 the Android log would be skipped and the
    // next hook would not run.
    setMode(0x3);
    journal_.afterAndroidLog = [] { setMode(0x1); };
    utilLOGE(kModule, "mode", "turned off");

    EXPECT_THAT(events(), ElementsAre(androidLog(ANDROID_LOG_ERROR, "mode", "turned on"),
                                      writeLog(kModule, "mode", 1, "turned on"),
                                      androidLog(ANDROID_LOG_ERROR, "mode", "turned off")));
}

TEST_F(LogTest, NullTagReachesAndroidLogAsNullAndLoggerAsEmpty) {
    use(5, kAllModules, kBothSinks);
    utilLOGW(kModule, nullptr, "no tag");
    utilLOGD(kModule, nullptr, "no tag");
    EXPECT_THAT(events(),
                ElementsAre(androidLog(ANDROID_LOG_WARN, std::nullopt, "no tag"), writeLog(kModule, "", 2, "no tag"),
                            androidLog(ANDROID_LOG_DEBUG, std::nullopt, "no tag"), writeLog(kModule, "", 5, "no tag")));
}

// The top bit is set and the digits all differ, so a sign conversion, truncation or masking on the
// way would show.
TEST_F(LogTest, ModuleIdReachesLoggerUnchanged) {
    use(0, 0, 0x2);
    utilLOGE(static_cast<UTILModuleIdEnum>(0xFEDCBA98), "module", "m");
    EXPECT_THAT(events(), ElementsAre(writeLog(0xFEDCBA98, "module", 1, "m")));
}

TEST_F(LogTest, MessagesAreCutTo1023Characters) {
    use(5, kAllModules, kBothSinks);
    // The sizes cover the empty message and both sides of the limit: 1023 arrives whole, 1024
    // loses one character and 2000 loses 977.
    for (size_t size : {0u, 1u, 1022u, 1023u, 1024u, 2000u}) {
        SCOPED_TRACE(size);
        journal_.clear();
        std::string text;
        // The text cycles through the 90 characters from '!' to 'z', so a shifted or missing
        // character changes the comparison. The cycle includes '%', which is harmless as a "%s"
        // argument.
        for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('!' + i % 90));
        utilLOGD(kModule, "long", "%s", text.c_str());

        const std::string delivered = text.substr(0, 1023);
        EXPECT_THAT(events(), ElementsAre(androidLog(ANDROID_LOG_DEBUG, "long", delivered),
                                          writeLog(kModule, "long", 5, delivered)));
    }
}

// If a sink used the finished message as a format again, %d and %s would read arguments that were
// not passed and %n would write through one.
TEST_F(LogTest, PercentSignsInTheMessageArriveUnchanged) {
    use(0, 0, kBothSinks);
    utilLOGE(kModule, "percent", "%s", "100% of %d and %s%n");
    utilLOGE(kModule, "percent", "%d%% done", 50);
    EXPECT_THAT(events(), ElementsAre(androidLog(ANDROID_LOG_ERROR, "percent", "100% of %d and %s%n"),
                                      writeLog(kModule, "percent", 1, "100% of %d and %s%n"),
                                      androidLog(ANDROID_LOG_ERROR, "percent", "50% done"),
                                      writeLog(kModule, "percent", 1, "50% done")));
}

TEST_F(LogTest, MessageIsFormattedEvenWhenAGateDropsIt) {
    // %n records how far formatting got, so it shows whether the formatter ran.
    use(0, 0, kBothSinks);
    // -1 cannot come from %n, so it marks a formatter that did not run. "dropped" gives 7 and
    // "also dropped" gives 12.
    int debug_written = -1, warning_written = -1;
    utilLOGD(kModule, "gate", "dropped%n", &debug_written);
    utilLOGW(kModule, "gate", "also dropped%n", &warning_written);
    EXPECT_EQ(debug_written, 7);
    EXPECT_EQ(warning_written, 12);

    // The level gate is now open for debug and the empty mask does the dropping. The journal has
    // been kept since the start, so the final check covers all three calls.
    use(5, 0, kBothSinks);
    int filtered_written = -1;
    utilLOGD(kModule, "filter", "masked%n", &filtered_written);
    EXPECT_EQ(filtered_written, 6);
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(LogTest, VerboseNeverFormatsOrEmits) {
    // Level, mask and mode are all wide open, so no setting can be what holds the message back.
    use(0xFFFFFFFF, kAllModules, 0xFFFFFFFF);
    int written = -1;
    // A bad text pointer would crash any formatter.
    utilLOGV(kModule, "verbose", "%s%n", reinterpret_cast<const char*>(16), &written);
    EXPECT_EQ(written, -1);
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(LogTest, MissingCameraLoggerSkipsOnlyThatSink) {
    use(0, 0, kBothSinks);
    setLogger(nullptr);
    utilLOGE(kModule, "nologger", "still on the Android log");
    // With only the camera logger selected and none set, the second message has no sink left.
    setMode(0x2);
    utilLOGE(kModule, "nologger", "nowhere");
    EXPECT_THAT(events(), ElementsAre(androidLog(ANDROID_LOG_ERROR, "nologger", "still on the Android log")));
}

// Loggers that are reconfigured while other threads log: every record lands
// once, and ThreadSanitizer sees no race on the settings.
TEST(LogConcurrencyTest, SettingsChangeWhileThreadsLog) {
    Journal journal;
    LoggerSettings settings(5, kAllModules, 0x2, &journal);
    constexpr int kThreads = 4;
    constexpr int kMessages = 500;
    std::atomic<bool> running{true};
    std::thread reconfigure([&] {
        for (uint32_t i = 0; running.load(); ++i) {
            // Both values select the camera logger, and errors pass whatever the level and mask,
            // so no change made here may cost a record. That is what makes the exact count below
            // valid.
            setMode(i % 2 ? 0x2 : 0x8);
            setDetailsLevel(i % 7);
            setDetailsMask(i % 3 ? kAllModules : 0);
        }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are still running.
        loggers.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) utilLOGE(kModule, "threads", "thread %d message %d", t, i);
        });
    }
    // The logging threads are joined before the flag is cleared, so the settings keep changing
    // until the last message is out.
    for (std::thread& thread : loggers) thread.join();
    running = false;
    reconfigure.join();

    std::vector<LogEvent> events = journal.events();
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kMessages));
    // Holds the message number expected next from each thread. Records of different threads may
    // interleave, but within one thread they must run 0, 1, 2 and so on, which also exposes a
    // duplicate.
    std::vector<int> next(kThreads, 0);
    for (const LogEvent& e : events) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(e.text.c_str(), "thread %d message %d", &t, &i), 2) << e.text;
        // Guards the index into next, so a garbled record stops the test here.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++);  // each thread's records arrive in its order
    }
}

// The fatal call ends the process, so each case runs in a forked child that
// reports its camera logger's calls on stderr.
class LogFatalDeathTest : public testing::Test {
protected:
    // A journal filled in the child would be lost with its memory. Text on stderr survives,
    // because EXPECT_EXIT captures it for the parent to match.
    StderrRecorder recorder_;
};

using testing::AllOf;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// One regular expression spans all three steps, so their order is checked too. The logger's record
// has the tag utilLog, while the assert line has the caller's tag.
TEST_F(LogFatalDeathTest, WithCameraLoggerWritesThenReportsFatalThenAsserts) {
    for (uint32_t mode : {0x2u, 0x8u, 0xBu}) {
        SCOPED_TRACE(mode);
        EXPECT_EXIT(
            {
                LoggerSettings settings(0, 0, mode, &recorder_);
                utilLOG_FATAL(kModule, "caller", "fatal %d", 42);
            },
            testing::KilledBySignal(SIGABRT),
            ContainsRegex("writeLog\\(10006001, utilLog, 1, \"fatal 42\", 8\\)\n"
                          "onFatal\\(1\\)\n"
                          ".* F caller: fatal 42\n"));
    }
}

// The logger is set but not selected, and then onFatal is skipped along with writeLog. The assert
// line appears even with mode 0, so it does not depend on the sinks.
TEST_F(LogFatalDeathTest, WithoutCameraLoggerModeOnlyAsserts) {
    EXPECT_EXIT(
        {
            LoggerSettings settings(0, 0, 0x0, &recorder_);
            utilLOG_FATAL(kModule, "caller", "fatal %s", "alone");
        },
        testing::KilledBySignal(SIGABRT),
        AllOf(ContainsRegex(" F caller: fatal alone\n"), Not(HasSubstr("writeLog")), Not(HasSubstr("onFatal"))));
}

TEST_F(LogFatalDeathTest, NullCameraLoggerSkipsWriteLogAndOnFatal) {
    EXPECT_EXIT(
        {
            LoggerSettings settings(0, 0, 0x2, nullptr);
            utilLOG_FATAL(kModule, "caller", "no logger");
        },
        testing::KilledBySignal(SIGABRT),
        AllOf(ContainsRegex(" F caller: no logger\n"), Not(HasSubstr("writeLog")), Not(HasSubstr("onFatal"))));
}

// The replaced aborter exits with 7, a status that shows the process ended inside the assert and
// not at a later abort.
TEST_F(LogFatalDeathTest, AssertIsWhatEndsTheProcess) {
    EXPECT_EXIT(
        {
            LoggerSettings settings(0, 0, 0x2, &recorder_);
            lumora_host::set_log_aborter([] { _exit(7); });
            utilLOG_FATAL(kModule, "caller", "via the assert");
        },
        testing::ExitedWithCode(7), ContainsRegex("onFatal\\(1\\)\n.* F caller: via the assert\n"));
}

// Here the aborter comes back, yet the child must still die of SIGABRT, so the fatal call has to
// abort by itself after the assert.
TEST_F(LogFatalDeathTest, AbortsShouldTheAssertReturn) {
    EXPECT_EXIT(
        {
            LoggerSettings settings(0, 0, 0x0, &recorder_);
            lumora_host::set_log_aborter([] { fprintf(stderr, "aborter returned\n"); });
            utilLOG_FATAL(kModule, "caller", "assert returns");
        },
        testing::KilledBySignal(SIGABRT), ContainsRegex(" F caller: assert returns\naborter returned\n"));
}

}  // namespace
}  // namespace lumora_test
