// Host libcutils.so's trace writes a file that Perfetto and chrome://tracing
// open: a JSON array of trace events, valid after every event. Each test
// reads it back with a JSON parser. The trace takes its tags and its file
// from the environment at load: the suites TraceEnvironmentTest and
// TraceEnvironmentDefaultTest, at the end, run only as this program's CTest
// scenarios, each with the environment it names.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumora/log.h"
#include "lumora/trace.h"
#include "platform/atrace.h"
#include "trace_file.h"
#include "trace_fixtures.h"

namespace lumora_test {
namespace {

using testing::ElementsAre;

// Asks the kernel for the calling thread's id with a raw system call. It is the number that the
// tests expect in a record's "tid".
long threadId() { return syscall(SYS_gettid); }

// tempPath() is a file name of the running test's own.
std::string tempPath(const char* what) {
    // A current test exists only while a test runs, so tempPath() must be called from a test or
    // its fixture. Tests that fork build their paths before the fork, because the name holds the
    // pid and the child would get a different one.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + what;
    // Parameterized tests have slashes in their names, as in Names/TraceFileEscapeTest. Left in,
    // they would point into directories that do not exist.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return testing::TempDir() + "lumora_" + name + "." + std::to_string(getpid()) + ".json";
}

// Forked is how a forked child ended, and what it wrote on stderr.
struct Forked {
    // Stays -1 when pipe2() fails, and is negative when fork() does. The recorded failure then
    // fails the test, since the untouched status 0 would read as a clean exit.
    pid_t pid = -1;
    int status = 0;     // as waitpid() gives it
    bool hung = false;  // still running at the deadline, and killed
    std::string err;
};

// runForked() runs body in a forked child that exits with body's result and
// writes its stderr into a pipe. Generous: a child that has not ended by the
// deadline waits for good.
Forked runForked(const std::function<int()>& body) {
    Forked run;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << strerror(errno);
        return run;
    }
    run.pid = fork();
    if (run.pid == 0) {
        // The child's stderr now goes to the pipe. It leaves by _exit(), so it runs none of the
        // parent's exit handlers and flushes no stdio buffer copied from the parent.
        dup2(err[1], STDERR_FILENO);
        _exit(body());
    }
    // The parent must drop its copy of the write end. Otherwise read() would not report the end of
    // the stream after the child exits, and each run would last until the deadline.
    close(err[1]);
    if (run.pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(err[0]);
        return run;
    }
    // One deadline covers the whole run, however often the child writes. Each turn of the loop
    // works out the time left afresh, so output in small pieces does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.hung = true;
            kill(run.pid, SIGKILL);
            break;
        }
        pollfd readable{err[0], POLLIN, 0};
        // A timeout or an interrupted poll() goes round again, and the check above decides whether
        // the time is up. When the child exits, poll() reports the hang-up and read() returns 0,
        // which ends the loop.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n > 0) run.err.append(buffer, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    close(err[0]);
    // Reaps the child on both ways out of the loop. After a timeout the SIGKILL has been sent
    // already, so this wait ends too.
    waitpid(run.pid, &run.status, 0);
    return run;
}

// exitedWith() holds a forked child to having ended by _exit(code).
testing::AssertionResult exitedWith(const Forked& run, int code) {
    // This comes first because a hung child was ended by SIGKILL, and would otherwise be reported
    // as killed by that signal, which hides the real cause.
    if (run.hung) return testing::AssertionFailure() << "the child hangs; its stderr:\n" << run.err;
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == code) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (WIFSIGNALED(run.status)) {
        failure << "the child was killed by " << strsignal(WTERMSIG(run.status));
    } else {
        failure << "the child exited with " << WEXITSTATUS(run.status) << ", not " << code;
    }
    return failure << "; its stderr:\n" << run.err;
}

// names() lists the events' names, "" for those without one.
std::vector<std::string> names(const std::vector<json>& events) {
    std::vector<std::string> out;
    // An end event carries no name and a begin event may carry an empty one. Both give "" here, so
    // a test that must tell them apart has to look for the key itself.
    for (const json& e : events) out.push_back(e.value("name", ""));
    return out;
}

// TraceFileTest writes a trace file of its own.
class TraceFileTest : public testing::Test {
protected:
    // A failed assertion here skips the test body, so a test never runs without its file.
    // TearDown() runs even then.
    void SetUp() override {
        path_ = tempPath("trace");
        ASSERT_TRUE(lumora_host::open_trace_file(path_.c_str())) << path_;
    }
    void TearDown() override {
        lumora_host::close_trace_file();
        unlink(path_.c_str());
    }
    // Reads the file while it is still open for tracing. This works because the file is a complete
    // JSON array after each event, not just after it is closed.
    json trace() const { return readTrace(path_); }

    std::string path_;
};

// A file that was just opened holds one record already: metadata (phase "M") that gives the pid
// and the program's short name. Tests that count records include it, while timeline() leaves it
// out.
TEST_F(TraceFileTest, StartsWithTheProcessName) {
    const json t = trace();
    ASSERT_EQ(t.size(), 1u) << t.dump();
    EXPECT_EQ(t.at(0).at("ph"), "M");
    EXPECT_EQ(t.at(0).at("name"), "process_name");
    EXPECT_EQ(t.at(0).at("pid"), getpid());
    EXPECT_EQ(t.at(0).at("args").at("name"), program_invocation_short_name);
}

// One body call and the fields its event must carry.
struct Step {
    // The call makes one event. The fields are those the event must have; the test checks
    // separately that "name" and "id" are missing where they are not listed.
    std::function<void()> call;
    json fields;
};

// Runs the steps one at a time and reads the whole file back after each. The async id is the
// cookie in hex as an unsigned 32-bit number, so 7 gives 0x7 and -1 gives 0xffffffff. The two ends
// close the "" section and then "outer", and neither has a name.
TEST_F(TraceFileTest, EveryEventLeavesAValidFileWithTheEarlierEventsIntact) {
    const std::vector<Step> steps = {
        {[] { atrace_begin_body("outer"); }, {{"ph", "B"}, {"name", "outer"}}},
        {[] { atrace_async_begin_body("load", 7); }, {{"ph", "b"}, {"name", "load"}, {"cat", "atrace"}, {"id", "0x7"}}},
        {[] { atrace_async_begin_body("load", -1); },
         {{"ph", "b"}, {"name", "load"}, {"cat", "atrace"}, {"id", "0xffffffff"}}},
        {[] { atrace_async_end_body("load", 7); }, {{"ph", "e"}, {"name", "load"}, {"cat", "atrace"}, {"id", "0x7"}}},
        {[] { atrace_begin_body(""); }, {{"ph", "B"}, {"name", ""}}},
        {[] { atrace_end_body(); }, {{"ph", "E"}}},
        {[] { atrace_end_body(); }, {{"ph", "E"}}},
    };
    std::vector<json> before;
    double last_ts = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].call();
        const std::string text = fileText(path_);
        ASSERT_GE(text.size(), 3u);
        // The closing bracket stands in the file after every event. Adding an event therefore has
        // to replace it, and this is where a mistake in doing so would show first.
        EXPECT_EQ(text.substr(text.size() - 3), "\n]\n");
        const std::vector<json> events = timeline(readTrace(path_));
        ASSERT_EQ(events.size(), i + 1);
        // All events but the newest must equal what the previous turn read, timestamps included.
        // An append that damages or rewrites an earlier record fails here.
        EXPECT_EQ(std::vector<json>(events.begin(), events.end() - 1), before);

        const json& e = events.back();
        for (const auto& field : steps[i].fields.items()) {
            // A missing key yields null, which differs from each expected value, so absence fails
            // the comparison instead of throwing.
            EXPECT_EQ(e.value(field.key(), json()), field.value()) << field.key();
        }
        // Keeps a begin with an empty name, which has the key, apart from an end, which must not
        // have it.
        EXPECT_EQ(e.contains("name"), steps[i].fields.contains("name"));
        EXPECT_EQ(e.contains("id"), steps[i].fields.contains("id"));
        EXPECT_EQ(e.at("pid"), getpid());
        EXPECT_EQ(e.at("tid"), threadId());
        ASSERT_TRUE(e.at("ts").is_number());
        // Equal timestamps are allowed, since two events may fall within one tick of the clock.
        // Going backwards is not.
        EXPECT_GE(e.at("ts").get<double>(), last_ts);
        last_ts = e.at("ts").get<double>();
        before = events;
    }

    // The thread is named once, before its first event.
    const json t = trace();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.at(1).at("ph"), "M");
    EXPECT_EQ(t.at(1).at("name"), "thread_name");
    EXPECT_EQ(t.at(1).at("tid"), threadId());
    EXPECT_EQ(t.at(1).at("args").at("name"), threadName());
    // For the seven steps that makes nine records: the process name, the thread name and the
    // events. A second thread name would make ten.
    EXPECT_EQ(t.size(), 2 + steps.size());
}

struct EscapeCase {
    const char* name;
    const char* section;   // as the caller gives it
    const char* expected;  // as the file gives it back
};

// GoogleTest calls this to print the parameter in a failure message. The case's name is readable
// there, while its bytes may be control characters or broken UTF-8.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class TraceFileEscapeTest : public TraceFileTest, public testing::WithParamInterface<EscapeCase> {};

// The synchronous and the async call must treat the same name alike, so each case goes through
// both. The comparison is made on what the JSON parser returns, which shows that escaping and
// parsing cancel out.
TEST_P(TraceFileEscapeTest, NamesAreJsonStringsOfWellFormedUtf8) {
    const EscapeCase& c = GetParam();
    atrace_begin_body(c.section);
    atrace_async_begin_body(c.section, 1);
    const std::vector<json> events = timeline(trace());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.at(0).at("name").get<std::string>(), c.expected);
    EXPECT_EQ(events.at(1).at("name").get<std::string>(), c.expected);
    // Control characters never stand in the file unescaped.
    for (char ch : fileText(path_)) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and valid
        // UTF-8 would fail. Newline is let through because it separates the records; DEL (0x7f)
        // passes too, as JSON does not require it to be escaped.
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << static_cast<int>(ch);
    }
}

// U+FFFD in UTF-8. It is a macro and not a constant so that it joins the string literals beside
// it, which also ends a hex escape before the next letter.
#define REPLACEMENT "\xEF\xBF\xBD"

// A sequence that starts well and breaks off becomes one replacement: E2 82 before "x" gives one.
// Bytes that cannot begin or continue a character are replaced one by one. ED A0 80 encodes a
// surrogate, so A0 may not follow ED and the result is three; F4 90 80 80 gives four for the same
// reason.
INSTANTIATE_TEST_SUITE_P(
    Names, TraceFileEscapeTest,
    testing::Values(EscapeCase{"Quotes", "say \"cheese\"", "say \"cheese\""},
                    EscapeCase{"Backslashes", "C:\\dcim\\\\", "C:\\dcim\\\\"},
                    EscapeCase{"ShortEscapes", "a\nb\tc\rd\be\ff", "a\nb\tc\rd\be\ff"},
                    EscapeCase{"OtherControls", "\x01\x1f\x7f", "\x01\x1f\x7f"},
                    EscapeCase{"TwoByteCharacter", "caf\xC3\xA9", "caf\xC3\xA9"},
                    EscapeCase{"FourByteCharacter", "\xF0\x9F\x93\xB7 shot", "\xF0\x9F\x93\xB7 shot"},
                    EscapeCase{"HighestCharacter", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    EscapeCase{"LoneContinuation", "a\x80z", "a" REPLACEMENT "z"},
                    EscapeCase{"CutAtTheEnd", "a\xC3", "a" REPLACEMENT},
                    EscapeCase{"CutThreeByteSequence", "\xE2\x82x", REPLACEMENT "x"},
                    EscapeCase{"CutFourByteSequence", "\xF0\x9F\x93!", REPLACEMENT "!"},
                    EscapeCase{"OverlongTwoBytes", "\xC0\xAF", REPLACEMENT REPLACEMENT},
                    EscapeCase{"OverlongThreeBytes", "\xE0\x80\xAF", REPLACEMENT REPLACEMENT REPLACEMENT},
                    EscapeCase{"Surrogate", "\xED\xA0\x80", REPLACEMENT REPLACEMENT REPLACEMENT},
                    EscapeCase{"AboveTheLastCharacter", "\xF4\x90\x80\x80",
                               REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
                    EscapeCase{"NeverInUtf8", "\xFE\xFF", REPLACEMENT REPLACEMENT}),
    caseName);

struct CutCase {
    const char* name;
    std::string section;
    std::string expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TraceFileCutTest : public TraceFileTest, public testing::WithParamInterface<CutCase> {};

// Two limits apply to a name: 1024 bytes as the caller gives it and 3072 bytes once escaped. The
// cut falls where the first of them is reached, and never inside a character. Begin and async end
// must cut at the same place.
TEST_P(TraceFileCutTest, LongNamesAreCutToWholeCharacters) {
    const CutCase& c = GetParam();
    atrace_begin_body(c.section.c_str());
    atrace_async_end_body(c.section.c_str(), 3);
    const std::vector<json> events = timeline(trace());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.at(0).at("name").get<std::string>(), c.expected);
    EXPECT_EQ(events.at(1).at("name").get<std::string>(), c.expected);
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// 1500 quotes are cut to 1024 by the first limit, since their escapes take just 2048 bytes. In the
// case with the two-byte character, 1023 + 2 is 1025, one over, so the character is dropped, and
// the "z" after it is not moved up to fill the free byte.
INSTANTIATE_TEST_SUITE_P(
    Names, TraceFileCutTest,
    testing::Values(CutCase{"Exactly1024Bytes", std::string(1024, 'k'), std::string(1024, 'k')},
                    CutCase{"TenThousandBytes", std::string(1024, 'k') + std::string(8976, 'x'),
                            std::string(1024, 'k')},
                    // A quote is one byte of the name, two in the file.
                    CutCase{"QuotesCountAsOneByte", repeated("\"", 1500), repeated("\"", 1024)},
                    // The character over the 1024th byte goes whole.
                    CutCase{"CharacterAcrossTheCut", std::string(1023, 'a') + "\xC3\xA9" + "z", std::string(1023, 'a')},
                    // Six bytes of escape each: 512 fill the 3072 bytes.
                    CutCase{"ControlsCutByTheirEscapes", std::string(1000, '\x01'), std::string(512, '\x01')}),
    caseName);

TEST_F(TraceFileTest, NoEventCrossesABlockOfTheFile) {
    constexpr size_t kBlock = 4096;
    // The fixed seed gives the same name lengths on each run. They range from 0 to 1999 bytes, so
    // records of many sizes meet the block boundaries.
    std::mt19937 random(4096);
    for (int i = 0; i < 300; ++i) {
        const std::string name(random() % 2000, static_cast<char>('a' + i % 26));
        if (i % 3 == 0) {
            // A thread new to the file: its name goes out with its first event.
            std::thread([&] { atrace_begin_body(name.c_str()); }).join();
        } else {
            atrace_async_begin_body(name.c_str(), i);
        }
    }
    const std::string text = fileText(path_);
    // Makes sure the file spans more than 40 blocks, so that many boundaries are tested.
    ASSERT_GT(text.size(), 40 * kBlock);
    // Each record starts a line, after its separator (",\n", or "[\n" for
    // the first), and ends at its line's last brace.
    size_t records = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        if (text[start] == '{') {
            ++records;
            // Looks back from the end of the line, which skips a comma or padding after the
            // record. The names here are single repeated letters, so the brace found is the
            // record's own.
            const size_t close = text.rfind('}', end);
            // The two bytes of the separator count as part of the record. A separator at byte 4090
            // with a closing brace at 4200 gives blocks 0 and 1, and fails. The first record
            // starts at byte 2, so the subtraction does not go below zero.
            EXPECT_EQ((start - 2) / kBlock, close / kBlock) << "the record at byte " << start << " crosses a block";
        }
        start = end + 1;
    }
    EXPECT_EQ(records, 1 + 1 + 100 + 300);  // the process, its threads, the events
    EXPECT_EQ(timeline(trace()).size(), 300u);
}

// killName() is event i's name in the killed child: ASCII of 1 to 10,000
// bytes, with quotes and backslashes to escape, and its number first.
std::string killName(uint32_t seed, int i) {
    // The name depends on the seed and i alone. The parent can therefore rebuild each name the
    // child wrote without hearing from it.
    std::mt19937 random(seed + static_cast<uint32_t>(i));
    std::string name = std::to_string(i) + ":";
    const size_t length = 1 + random() % 10000;
    while (name.size() < length) name.push_back("ab\"c\\de"[name.size() % 7]);
    // Cuts as well as keeps: with length 1, event 123 is named "1". The number is whole only where
    // the length leaves room for it.
    name.resize(length);
    return name;
}

// readKilledTrace() parses what a killed process left, adding the closing
// bracket where it is missing, as trace readers do.
json readKilledTrace(const std::string& path) {
    std::string text = fileText(path);
    const size_t last = text.find_last_not_of(" \n");
    // Only the bracket is added. A file that ends in a comma would still fail to parse, so a
    // separator must not reach the file without the record that follows it.
    if (last != std::string::npos && text[last] != ']') text += "]";
    json trace = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (trace.is_discarded() || !trace.is_array()) {
        ADD_FAILURE() << path << " does not parse; it ends:\n"
                      << text.substr(text.size() - std::min<size_t>(text.size(), 300));
        return json::array();
    }
    return trace;
}

// Each of the 200 runs forks a child that traces without end, kills it after a random delay and
// checks what is left. The child's names can be rebuilt from the seed, so the parent can tell a
// damaged or missing event from one that was not written yet.
TEST(TraceKillTest, AProcessKilledAtAnyMomentLeavesWholeEvents) {
    constexpr int kRuns = 200;
    std::mt19937 random(14);
    int without_bracket = 0;
    size_t events = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string path = tempPath(("killed" + std::to_string(run)).c_str());
        const uint32_t seed = random();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool opened = lumora_host::open_trace_file(path.c_str());
            const char started = opened ? 1 : 0;
            // Reports whether the file opened before the first event goes out. The parent waits
            // for this byte, so the kill cannot land before the file exists.
            if (write(ready[1], &started, 1) != 1 || !opened) _exit(1);
            for (int i = 0;; ++i) {
                const std::string name = killName(seed, i);
                if (i % 2 == 0) {
                    atrace_begin_body(name.c_str());
                } else {
                    atrace_async_begin_body(name.c_str(), i);
                }
            }
        }
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 and fail the test. Left open, the read would block.
        close(ready[1]);
        char started = 0;
        ASSERT_EQ(read(ready[0], &started, 1), 1);
        close(ready[0]);
        ASSERT_EQ(started, 1);
        // Waits 0 to 3999 microseconds, so the kills land at different points in the child's
        // writing.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::string text = fileText(path);
        // Counted for the printed summary alone. How many kills fall between two states of the
        // file depends on timing, so no number is required.
        if (text.find_last_not_of(" \n") != std::string::npos && text[text.find_last_not_of(" \n")] != ']') {
            ++without_bracket;
        }
        const std::vector<json> timeline_events = timeline(readKilledTrace(path));
        unlink(path.c_str());
        // Every event is there in order, each whole, up to the last one.
        for (size_t i = 0; i < timeline_events.size(); ++i) {
            const json& e = timeline_events[i];
            // The file keeps the first 1024 bytes of a name. Two characters in seven need an
            // escape, which brings a full name to about 1317 bytes, so the limit on escaped bytes
            // does not come into play.
            const std::string expected = killName(seed, static_cast<int>(i)).substr(0, 1024);
            ASSERT_EQ(e.value("name", ""), expected) << "event " << i;
            ASSERT_EQ(e.value("ph", ""), i % 2 == 0 ? "B" : "b") << "event " << i;
            ASSERT_TRUE(e.contains("ts") && e.contains("tid")) << e.dump();
        }
        events += timeline_events.size();
    }
    // Without this, runs in which no event was ever written would pass, because the loop above
    // would have nothing to check.
    EXPECT_GT(events, 0u);
    printf("%d of %d killed runs left no closing bracket; %zu events read back\n", without_bracket, kRuns, events);
}

// fork() copies a lock in whatever state it is in, but not the thread that holds it. With 16
// threads tracing, a child may start with such a lock held and nobody to release it. A child that
// waits for it is caught by the deadline in runForked().
TEST(TraceForkTest, ChildrenForkedWhileThreadsTraceNeverWait) {
    const std::string path = tempPath("parent");
    ASSERT_TRUE(lumora_host::open_trace_file(path.c_str()));
    constexpr int kThreads = 16;
    constexpr int kChildren = 40;
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t) {
        tracers.emplace_back([&stop] {
            while (!stop.load()) {
                atrace_begin_body("parent");
                atrace_end_body();
            }
        });
    }
    std::vector<std::string> own_paths;
    for (int c = 0; c < kChildren; ++c) {
        // Named in the parent, before the fork, so that the parent can find the file afterwards.
        // The child reads the path from its own copy of the vector.
        own_paths.push_back(tempPath(("child" + std::to_string(c)).c_str()));
        const Forked run = runForked([&own_paths] {
            // Dropped: the parent's file is not the child's.
            atrace_begin_body("child");
            atrace_end_body();
            // A file of its own is the child's to write.
            const bool opened = lumora_host::open_trace_file(own_paths.back().c_str());
            atrace_begin_body("own");
            lumora_host::close_trace_file();
            return opened ? 0 : 1;
        });
        // An expectation and not an assertion: returning from here would destroy threads that were
        // not joined, which ends the whole program.
        EXPECT_TRUE(exitedWith(run, 0)) << "child " << c;
    }
    stop = true;
    for (std::thread& thread : tracers) thread.join();
    lumora_host::close_trace_file();

    std::vector<std::string> parent_names = names(timeline(readTrace(path)));
    EXPECT_GT(parent_names.size(), 0u);
    // End events have no name and show up as "". Any "child" or "own" here would mean that a child
    // wrote to the parent's file.
    for (const std::string& name : parent_names) ASSERT_TRUE(name == "parent" || name.empty()) << name;
    for (const std::string& own : own_paths) {
        EXPECT_THAT(names(timeline(readTrace(own))), ElementsAre("own")) << own;
        unlink(own.c_str());
    }
    unlink(path.c_str());
}

// A null name gives an ordinary event with an empty name, for the synchronous and the async calls
// alike.
TEST_F(TraceFileTest, NullNamesAreWrittenEmpty) {
    atrace_begin_body(nullptr);
    atrace_async_end_body(nullptr, 2);
    EXPECT_THAT(names(timeline(trace())), ElementsAre("", ""));
}

// The thread's name is compared again at each event, and a new metadata record goes out before the
// event that first sees a change. "two" follows "one" without such a record because the name is
// the same. The 14 ASCII bytes of the last name leave room for C3 alone, which becomes the
// replacement character.
TEST_F(TraceFileTest, RenamedThreadIsNamedAgain) {
    std::thread([] {
        prctl(PR_SET_NAME, "first");
        atrace_begin_body("one");
        atrace_begin_body("two");
        // The kernel keeps 15 bytes, which cuts the last character in two.
        prctl(PR_SET_NAME, "lumora-worker-\xC3\xA9");
        atrace_end_body();
    }).join();

    std::vector<std::string> records;
    for (const json& r : trace()) {
        const std::string name = r.value("name", "");
        records.push_back(r.at("ph").get<std::string>() + " " +
                          (name == "thread_name" ? r.at("args").at("name").get<std::string>() : name));
    }
    EXPECT_THAT(records,
                ElementsAre("M process_name", "M first", "B one", "B two", "M lumora-worker-" REPLACEMENT, "E "));
}

// Four threads write 200 rounds of four events each. The records are sorted by thread id and each
// thread's list is compared with the exact sequence it made, so a lost, repeated or misplaced
// event shows. Between threads the order is free, but timestamps must not fall from one record to
// the next.
TEST_F(TraceFileTest, ThreadsInterleaveEachInItsOwnOrder) {
    constexpr int kThreads = 4;
    constexpr int kSections = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t) {
        tracers.emplace_back([t, &ready] {
            // Set before the thread's first event, so the first record of each thread is its name
            // and tells the check below which thread it was.
            prctl(PR_SET_NAME, ("tracer-" + std::to_string(t)).c_str());
            // All threads are alive together, so none reuses another's id.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kSections; ++i) {
                const std::string name = std::to_string(t) + "/" + std::to_string(i);
                atrace_begin_body(name.c_str());
                atrace_async_begin_body(name.c_str(), t);
                atrace_async_end_body(name.c_str(), t);
                atrace_end_body();
            }
        });
    }
    for (std::thread& thread : tracers) thread.join();

    const json t = trace();
    std::map<long, std::vector<std::string>> by_thread;
    double last_ts = 0;
    // Starts after the process name, which belongs to no tracing thread. The thread names are
    // included and must have timestamps as well.
    for (size_t i = 1; i < t.size(); ++i) {
        const json& r = t.at(i);
        EXPECT_EQ(r.at("pid"), getpid());
        ASSERT_TRUE(r.at("ts").is_number());
        EXPECT_GE(r.at("ts").get<double>(), last_ts) << "record " << i;  // file order is time order
        last_ts = r.at("ts").get<double>();
        std::string line = r.at("ph").get<std::string>();
        if (r.at("ph") == "M") line += " " + r.at("args").at("name").get<std::string>();
        if (r.contains("name") && r.at("ph") != "M") line += " " + r.at("name").get<std::string>();
        if (r.contains("id")) line += " " + r.at("id").get<std::string>() + " " + r.at("cat").get<std::string>();
        by_thread[r.at("tid").get<long>()].push_back(line);
    }

    ASSERT_EQ(by_thread.size(), static_cast<size_t>(kThreads));
    std::vector<bool> seen(kThreads, false);
    for (const auto& [tid, lines] : by_thread) {
        ASSERT_FALSE(lines.empty());
        int n = -1;
        ASSERT_EQ(sscanf(lines[0].c_str(), "M tracer-%d", &n), 1) << lines[0];
        // The range is checked before seen[n] is read, and a number that comes up twice fails, so
        // the four lists stand for four different threads.
        ASSERT_TRUE(n >= 0 && n < kThreads && !seen[n]) << n;
        seen[n] = true;
        std::vector<std::string> expected = {lines[0]};
        for (int i = 0; i < kSections; ++i) {
            const std::string name = std::to_string(n) + "/" + std::to_string(i);
            // Decimal digits serve as hex here because n stays below 10. With more than ten
            // threads this would have to format real hex.
            const std::string id = "0x" + std::to_string(n);
            expected.push_back("B " + name);
            expected.push_back("b " + name + " " + id + " atrace");
            expected.push_back("e " + name + " " + id + " atrace");
            expected.push_back("E");
        }
        EXPECT_EQ(lines, expected) << "thread " << tid;
    }
}

// Here the events come from the library's own markers and not from direct calls to the trace
// functions. Cookie 42 comes out as 0x2a, and the "frame" marker becomes an async pair named
// METINDEX_frame with id 0x0.
TEST_F(TraceFileTest, LibraryMarkersReachTheFile) {
    TraceTags tags(kCameraTag | kAlwaysTag);
    utilTraceBegin("preview");
    utilTraceAsyncBegin("capture", 42);
    utilMetBegin("frame");
    utilMetEnd("frame");
    utilTraceAsyncEnd("capture", 42);
    utilTraceEnd();

    const std::vector<json> events = timeline(trace());
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::string> lines;
    for (const json& e : events)
        lines.push_back(e.at("ph").get<std::string>() + " " + e.value("name", "") + " " + e.value("id", ""));
    EXPECT_THAT(lines, ElementsAre("B preview ", "b capture 0x2a", "b METINDEX_frame 0x0", "e METINDEX_frame 0x0",
                                   "e capture 0x2a", "E  "));
}

TEST_F(TraceFileTest, SinkTakesTheEventsInsteadOfTheFile) {
    {
        // The journal takes the events for as long as it lives. The inner block ends its life,
        // after which events go to the file again; the file must hold just the second one.
        TraceJournal journal;
        atrace_begin_body("to the sink");
        EXPECT_THAT(journal.events(), ElementsAre(traceBegin("to the sink")));
    }
    atrace_begin_body("to the file");
    EXPECT_THAT(names(timeline(trace())), ElementsAre("to the file"));
}

TEST_F(TraceFileTest, ClosedFileStaysValidAndReopeningStartsAnew) {
    atrace_begin_body("kept");
    lumora_host::close_trace_file();
    // With no file open an event is dropped without an error. Opening the same path again empties
    // it, so "kept" is gone as well.
    atrace_begin_body("dropped");
    EXPECT_THAT(names(timeline(trace())), ElementsAre("kept"));

    ASSERT_TRUE(lumora_host::open_trace_file(path_.c_str()));
    EXPECT_EQ(trace().size(), 1u);  // the process name alone
}

TEST_F(TraceFileTest, UnwritablePathIsRefusedAndTheOldFileLeft) {
    // The refused call also ends tracing to the file that was open before: "nowhere" must not turn
    // up in it, and what it held stays readable.
    EXPECT_FALSE(lumora_host::open_trace_file("/nonexistent-directory/trace.json"));
    atrace_begin_body("nowhere");
    EXPECT_TRUE(timeline(trace()).empty());
}

TEST(TraceStandinTest, TagsAreWhatTheControlSets) {
    // The value has bit 63 set, so it would not survive being passed through 32 bits. Setting
    // returns the previous tags, which the last line puts back for the tests that run later in
    // this process.
    const uint64_t previous = lumora_host::set_trace_tags(0x8000000000000401);
    EXPECT_EQ(atrace_get_enabled_tags(), 0x8000000000000401u);
    EXPECT_EQ(lumora_host::set_trace_tags(0), 0x8000000000000401u);
    EXPECT_EQ(atrace_get_enabled_tags(), 0u);
    lumora_host::set_trace_tags(previous);
}

// GoogleTest runs suites whose names end in DeathTest before the others. These tests fork, which
// is best done before other tests have started threads.
class TraceFileDeathTest : public TraceFileTest {};

// The child opens a file of its own and dies by SIGABRT without closing it. Both sections are
// still open at that point, and the file must parse as it stands.
TEST_F(TraceFileDeathTest, FatalLogLeavesAReadableTrace) {
    const std::string path = tempPath("child");
    EXPECT_EXIT(
        {
            lumora_host::open_trace_file(path.c_str());
            lumora_host::set_trace_tags(kCameraTag);
            utilTraceBegin("before the fatal log");
            utilTraceAsyncBegin("still open", 5);
            utilLOG_FATAL(UTIL_MODULE_PLATFORM, "trace", "fatal inside a section");
        },
        testing::KilledBySignal(SIGABRT), "fatal inside a section");
    const json t = readTrace(path);
    unlink(path.c_str());
    ASSERT_FALSE(t.empty());
    EXPECT_NE(t.at(0).at("pid"), getpid());  // the child's
    EXPECT_THAT(names(timeline(t)), ElementsAre("before the fatal log", "still open"));
}

TEST_F(TraceFileDeathTest, ForkedChildLeavesTheParentsFileAlone) {
    // The parent traces before and after the child does. Only its own begin and end may be in the
    // file, the end as "", which shows that the child's two events went nowhere.
    atrace_begin_body("parent");
    EXPECT_EXIT(
        {
            atrace_begin_body("child");
            atrace_end_body();
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    atrace_end_body();
    EXPECT_THAT(names(timeline(trace())), ElementsAre("parent", ""));
}

// pidsIn() is the set of processes a trace's records name.
std::set<long> pidsIn(const json& trace) {
    std::set<long> pids;
    for (const json& record : trace) pids.insert(record.at("pid").get<long>());
    return pids;
}

// What becomes of a second process that opens the path a first one traced to.
enum class Second { kTakesThePath, kWritesBeside, kIsRefused };

struct SharedPathCase {
    const char* name;
    bool first_writes;  // the first process still writes the path meanwhile
    bool beside_taken;  // a directory stands where the second's own file goes
    Second second;
};

void PrintTo(const SharedPathCase& c, std::ostream* os) { *os << c.name; }

class TraceSharedPathTest : public testing::TestWithParam<SharedPathCase> {};

// The parent is the first process and a forked child the second. A thread traces in the parent
// throughout, so both write at the same time. The child's exit code tells how far it came: 2 if
// the setup failed, 1 if the open was refused, 0 if it traced.
TEST_P(TraceSharedPathTest, TheSecondProcessLeavesTheFirstsFileWhole) {
    const SharedPathCase& c = GetParam();
    constexpr int kEvents = 2000;
    const std::string path = tempPath("shared");
    ASSERT_TRUE(lumora_host::open_trace_file(path.c_str()));
    atrace_begin_body("first");
    // The thread below runs in this case too. Its events are dropped, but its counter still rises,
    // so the wait before the fork ends.
    if (!c.first_writes) lumora_host::close_trace_file();
    std::atomic<bool> stop{false};
    std::atomic<int> sections{0};
    std::thread first([&stop, &sections] {
        while (!stop.load()) {
            atrace_begin_body("first");
            atrace_end_body();
            sections.fetch_add(1);
        }
    });
    // The first process is writing when the second starts.
    while (sections.load() == 0) std::this_thread::yield();
    const Forked second = runForked([&] {
        // Built in the child, since the file beside the path ends in the writer's own pid. A
        // directory of that name leaves the child no second place to write to.
        const std::string own = path + "." + std::to_string(getpid());
        if (c.beside_taken && mkdir(own.c_str(), 0755) != 0) return 2;
        if (!lumora_host::open_trace_file(path.c_str())) return 1;
        for (int i = 0; i < kEvents; ++i) {
            atrace_begin_body("second");
            atrace_end_body();
        }
        lumora_host::close_trace_file();
        return 0;
    });
    stop = true;
    first.join();
    // And still writing, whole, once the second has tried.
    atrace_begin_body("last");
    lumora_host::close_trace_file();

    const std::string beside = path + "." + std::to_string(second.pid);
    const json at_path = readTrace(path);
    switch (c.second) {
    case Second::kTakesThePath:
        EXPECT_TRUE(exitedWith(second, 0));
        EXPECT_EQ(second.err, "");
        // One pid and no other: the second process emptied the file and wrote it alone. The
        // parent's "last" was dropped because its file was closed.
        EXPECT_THAT(pidsIn(at_path), ElementsAre(second.pid));
        EXPECT_EQ(timeline(at_path).size(), 2u * kEvents);
        EXPECT_NE(access(beside.c_str(), F_OK), 0) << beside;
        break;
    case Second::kWritesBeside: {
        EXPECT_TRUE(exitedWith(second, 0));
        EXPECT_EQ(second.err, "libcutils: another process writes the trace file " + path + "; this process writes " +
                                  beside + "\n");
        EXPECT_THAT(pidsIn(at_path), ElementsAre(getpid()));
        const json own = readTrace(beside);
        EXPECT_THAT(pidsIn(own), ElementsAre(second.pid));
        const std::vector<std::string> own_names = names(timeline(own));
        EXPECT_EQ(own_names.size(), 2u * kEvents);
        for (const std::string& name : own_names) ASSERT_TRUE(name == "second" || name.empty()) << name;
        break;
    }
    case Second::kIsRefused:
        EXPECT_TRUE(exitedWith(second, 1));
        EXPECT_EQ(second.err, "libcutils: cannot write the trace file " + path + " (another process writes it), nor " +
                                  beside + " (Is a directory)\n");
        EXPECT_THAT(pidsIn(at_path), ElementsAre(getpid()));
        break;
    }
    if (c.first_writes) {
        std::vector<std::string> first_names = names(timeline(at_path));
        // At least four names: "first" from before the thread, "first" and "" from its first
        // section, and "last". The thread was joined before "last" was traced, so that one must be
        // at the end.
        ASSERT_GE(first_names.size(), 4u);  // its first, the thread's first section, its last
        EXPECT_EQ(first_names.back(), "last");
        first_names.pop_back();
        for (const std::string& name : first_names) ASSERT_TRUE(name == "first" || name.empty()) << name;
    }
    unlink(path.c_str());
    // The path beside may be a file, a directory or nothing, depending on the case. Both calls are
    // made and their results ignored.
    unlink(beside.c_str());
    rmdir(beside.c_str());
}

INSTANTIATE_TEST_SUITE_P(Processes, TraceSharedPathTest,
                         testing::Values(SharedPathCase{"PathTheFirstClosed", false, false, Second::kTakesThePath},
                                         SharedPathCase{"PathTheFirstWrites", true, false, Second::kWritesBeside},
                                         SharedPathCase{"NoRoomBeside", true, true, Second::kIsRefused}),
                         caseName);

// The child inherits whatever the parent holds open for its trace and then does nothing but live.
// The parent closes its file and opens the same path again. If the child still kept the path
// taken, the parent would be refused or sent to the file beside it.
TEST(TraceSharedPathTest, ForkedChildrenLeaveTheParentsPathFree) {
    const std::string path = tempPath("parent");
    ASSERT_TRUE(lumora_host::open_trace_file(path.c_str()));
    int started[2];
    int hold[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must close its own write end, or its read below would wait for itself. It then
        // sleeps until the parent closes the last one, and takes the end of the stream as its
        // signal to leave.
        close(hold[1]);
        char byte = 1;
        if (write(started[1], &byte, 1) != 1) _exit(1);
        _exit(read(hold[0], &byte, 1) == 0 ? 0 : 1);
    }
    close(started[1]);
    close(hold[0]);
    // Once fork() has returned in the child, and while the child lives, the
    // parent takes its path again.
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    lumora_host::close_trace_file();
    // Kept in a variable and checked after the child is released and reaped, so that a failure
    // does not leave the child waiting.
    const bool reopened = lumora_host::open_trace_file(path.c_str());
    atrace_begin_body("reopened");
    lumora_host::close_trace_file();
    // Must come after the reopening, which has to happen while the child is alive.
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string beside = path + "." + std::to_string(getpid());
    EXPECT_TRUE(reopened);
    EXPECT_THAT(names(timeline(readTrace(path))), ElementsAre("reopened"));
    EXPECT_NE(access(beside.c_str(), F_OK), 0) << beside;
    unlink(path.c_str());
    unlink(beside.c_str());
}

// limitName() is event i's name in a process under a file-size limit: 100
// to 600 bytes, its number first.
std::string limitName(int i) { return std::to_string(i) + ":" + std::string(100 + (i * 37) % 500, 'n'); }

struct LimitCase {
    const char* name;
    rlim_t limit;  // bytes
    bool opens;    // the first record fits
    bool reached;  // the trace ends before its last event
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TraceLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(TraceLimitTest, TracingStopsAtTheLimitAndTheFileStaysJson) {
    const LimitCase& c = GetParam();
    constexpr int kEvents = 300;  // about 120 KB
    const std::string path = tempPath("limited");
    // Runs in a child because the limit applies to a whole process and would hit the other tests.
    // A write at the limit normally raises SIGXFSZ, which kills the process by default; demanding
    // a normal exit shows that tracing stops without that.
    const Forked run = runForked([&] {
        rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        limit.rlim_cur = c.limit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const bool opened = lumora_host::open_trace_file(path.c_str());
        for (int i = 0; i < kEvents; ++i) atrace_begin_body(limitName(i).c_str());
        lumora_host::close_trace_file();
        return opened ? 0 : 1;
    });
    EXPECT_TRUE(exitedWith(run, c.opens ? 0 : 1));
    // The whole of stderr is compared, so the message must appear once, although the child goes on
    // making events after the limit is reached.
    EXPECT_EQ(run.err, c.reached ? "libcutils: cannot write the trace file " + path + " (the file-size limit of " +
                                       std::to_string(c.limit) + " bytes); tracing to it stops\n"
                                 : "");
    const std::string text = fileText(path);
    EXPECT_LE(text.size(), c.limit);
    if (c.opens) {
        const std::vector<std::string> written = names(timeline(readTrace(path)));
        EXPECT_GT(written.size(), 0u);
        if (c.reached) {
            EXPECT_LT(written.size(), static_cast<size_t>(kEvents));
        } else {
            EXPECT_EQ(written.size(), static_cast<size_t>(kEvents));
        }
        // What was written is an unbroken run from event 0: events may be missing at the end, but
        // not in the middle.
        for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], limitName(static_cast<int>(i))) << i;
    } else {
        EXPECT_EQ(text, "");
    }
    unlink(path.c_str());
}

// 40 bytes are too few for the first record, so the open itself is refused. 8192 is two blocks of
// 4096 exactly, and 10000 lies 1808 bytes into the third. One megabyte is far above the trace, so
// nothing is reported.
INSTANTIATE_TEST_SUITE_P(Limits, TraceLimitTest,
                         testing::Values(LimitCase{"NoBytes", 0, false, true},
                                         LimitCase{"InsideTheFirstRecord", 40, false, true},
                                         // The write that crosses it starts with blanks up to it.
                                         LimitCase{"AtABlockBoundary", 8192, true, true},
                                         LimitCase{"InsideABlock", 10000, true, true},
                                         LimitCase{"AboveTheTrace", 1 << 20, true, false}),
                         caseName);

// Paths that are not regular files.
enum class Kind { kFifo, kFifoWithAReader, kDevice, kDirectory };

struct KindCase {
    const char* name;
    Kind kind;
    // The text expected in brackets in the message on stderr.
    const char* reason;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class TracePathKindTest : public testing::TestWithParam<KindCase> {};

// Opening a FIFO for writing normally blocks until somebody reads from it, so a tracer that simply
// opened the path would hang. Running in a child turns that into a failure at the deadline.
TEST_P(TracePathKindTest, IsRefusedAtOnce) {
    const KindCase& c = GetParam();
    std::string path = tempPath("fifo");
    int reader = -1;
    switch (c.kind) {
    case Kind::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << strerror(errno); break;
    case Kind::kFifoWithAReader:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << strerror(errno);
        // O_NONBLOCK lets the reader open the FIFO with no writer there yet. With a reader present
        // a plain open for writing would succeed, so the refusal has to come from the kind of
        // file.
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << strerror(errno);
        break;
    // Writes to this device fail for lack of space. The expected reason is the kind of file
    // instead, so the refusal must come before a write is tried.
    case Kind::kDevice: path = "/dev/full"; break;
    case Kind::kDirectory: path = testing::TempDir(); break;
    }
    const Forked run = runForked([&path] { return lumora_host::open_trace_file(path.c_str()) ? 0 : 1; });
    EXPECT_TRUE(exitedWith(run, 1));
    EXPECT_EQ(run.err, "libcutils: cannot write the trace file " + path + " (" + c.reason + ")\n");
    if (reader >= 0) {
        char byte;
        // Bytes written by the child would still be in the FIFO, because this end stayed open.
        // With none there, the read gives 0 or an error.
        EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO was written";
        close(reader);
    }
    // Only the FIFOs were made by this test. The device and the temporary directory must stay.
    if (c.kind == Kind::kFifo || c.kind == Kind::kFifoWithAReader) unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Paths, TracePathKindTest,
                         testing::Values(KindCase{"Fifo", Kind::kFifo, "not a regular file"},
                                         KindCase{"FifoWithAReader", Kind::kFifoWithAReader, "not a regular file"},
                                         KindCase{"Device", Kind::kDevice, "not a regular file"},
                                         KindCase{"Directory", Kind::kDirectory, "Is a directory"}),
                         caseName);

// Run with LUMORA_TRACE_TAGS=0x401 and LUMORA_TRACE_FILE set.
TEST(TraceEnvironmentTest, TagsAndFileComeFromTheEnvironment) {
    // Bits 0 and 10, given as hex in the variable. The value must be in place before the test body
    // runs, since nothing here sets it.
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
        // An end event has neither a name nor an id, so its line is "E" and the two separating
        // spaces.
        lines.push_back(e.at("ph").get<std::string>() + " " + e.value("name", "") + " " + e.value("id", ""));
    }
    EXPECT_THAT(lines,
                testing::ElementsAre("B from the environment ", "b METINDEX_frame 0x0", "e METINDEX_frame 0x0", "E  "));
}

// Run with LUMORA_TRACE_FILE set and LUMORA_TRACE_TAGS not a number: a trace
// file named without usable tags turns every tag on.
TEST(TraceEnvironmentDefaultTest, EveryTagIsOnWhenOnlyAFileIsNamed) {
    // All 64 bits are set, so a check against any tag finds it on.
    EXPECT_EQ(atrace_get_enabled_tags(), ~uint64_t{0});
    const char* path = getenv("LUMORA_TRACE_FILE");
    ASSERT_NE(path, nullptr);
    // The file was opened without a call from the test, and no event has been made yet.
    EXPECT_EQ(readTrace(path).size(), 1u);  // the process name
}

}  // namespace
}  // namespace lumora_test
