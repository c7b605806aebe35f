// The power/performance client in every situation the loader can put it in.
// Each suite runs as its own CTest entry with one variant of the test client
// library (or none) on LD_LIBRARY_PATH; see tests/library/CMakeLists.txt.
#include "lumora/powerperf.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "lumora/log.h"
#include "platform/android_log.h"
#include "powerperf_client.h"

namespace lumora_test {
namespace {

constexpr char kClient[] = "libkpxperf_client_vendor.so";
constexpr char kTag[] = "utilPowerperf";

// clientHandle() is the loaded client's handle, or null when it is not
// loaded; it holds a reference until releaseClient().
void* clientHandle() { return dlopen(kClient, RTLD_LAZY | RTLD_NOLOAD); }
void releaseClient(void* handle) { ASSERT_EQ(dlclose(handle), 0) << dlerror(); }

bool clientLoaded() {
    void* handle = clientHandle();
    if (handle) releaseClient(handle);
    return handle != nullptr;
}

// loaderError() is the text the loader gives for symbol missing from handle.
std::string loaderError(void* handle, const char* symbol) {
    dlerror();
    EXPECT_EQ(dlsym(handle, symbol), nullptr) << symbol;
    const char* error = dlerror();
    EXPECT_NE(error, nullptr) << symbol;
    return error ? error : "";
}

// ProtectedPage is memory that ends the test at the first touch.
class ProtectedPage {
public:
    ProtectedPage()
        : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          page_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~ProtectedPage() {
        if (page_ != MAP_FAILED) munmap(page_, size_);
    }
    ProtectedPage(const ProtectedPage&) = delete;
    ProtectedPage& operator=(const ProtectedPage&) = delete;

    int* get() const { return page_ == MAP_FAILED ? nullptr : static_cast<int*>(page_); }

private:
    size_t size_;
    void* page_;
};

// PowerperfTest captures the debug messages of both sinks into a journal
// and hands the test a table full of junk, so that every field Init writes
// shows.
class PowerperfTest : public testing::Test {
protected:
    PowerperfTest() { memset(&api_, 0xA5, sizeof api_); }

    void SetUp() override { ASSERT_FALSE(clientLoaded()) << "an earlier test left the client loaded"; }

    // A test that failed may leave the client open; unloading it keeps the
    // failure from spreading to the next test of the scenario.
    void TearDown() override {
        if (!HasFailure()) return;
        for (int refs = 0; refs < 8; ++refs) {
            void* handle = clientHandle();
            if (!handle) return;
            dlclose(handle);
            dlclose(handle);
        }
    }

    // expectLog() checks the messages since the last check, in order; each
    // reaches the Android log and then the camera logger at debug level.
    void expectLog(const std::vector<std::string>& messages) {
        std::vector<LogEvent> expected;
        for (const std::string& text : messages) {
            expected.push_back(androidLog(ANDROID_LOG_DEBUG, kTag, text));
            expected.push_back(writeLog(UTIL_MODULE_PLATFORM, kTag, 5, text));
        }
        EXPECT_EQ(journal_.events(), expected);
        journal_.clear();
    }

    void expectStubs() const {
        EXPECT_EQ(api_.perf_lock_acq, &util_perf_lock_acq);
        EXPECT_EQ(api_.perf_lock_rel, &util_perf_lock_rel);
        EXPECT_EQ(api_.perf_lock_rel_async, &util_perf_lock_rel_async);
        EXPECT_EQ(api_.perf_cus_lock_hint, &util_perf_cus_lock_hint);
    }

    void expectCleared() const {
        EXPECT_EQ(api_.handle, nullptr);
        EXPECT_EQ(api_.perf_lock_acq, nullptr);
        EXPECT_EQ(api_.perf_lock_rel, nullptr);
        EXPECT_EQ(api_.perf_lock_rel_async, nullptr);
        EXPECT_EQ(api_.perf_cus_lock_hint, nullptr);
    }

    // callThroughTable() calls all four entry points; the list of the
    // acquisition is only readable by a real client.
    std::vector<int> callThroughTable(int* list) const {
        return {api_.perf_lock_acq(0, 500, list, 2), api_.perf_lock_rel(1), api_.perf_lock_rel_async(2),
                api_.perf_cus_lock_hint(7, 30)};
    }

    // clientCalls() is the log of calls the open client received.
    std::string clientCalls() const {
        auto calls = reinterpret_cast<ClientCalls>(dlsym(api_.handle, kClientCallsSymbol));
        return calls ? calls() : "(no call log)";
    }

    // expectFailedInitKeepsClientOpen() runs Init against a client that lacks
    // entry points: the messages are the loader's reasons for each, named
    // as logged.
    void expectFailedInitKeepsClientOpen(std::initializer_list<std::pair<const char*, const char*>> missing) {
        ASSERT_EQ(utilPowerperfInit(&api_), -1);
        void* loaded = clientHandle();
        ASSERT_NE(loaded, nullptr) << "the client was closed";
        EXPECT_EQ(api_.handle, loaded);
        releaseClient(loaded);

        std::vector<std::string> messages{"utilPowerperfInit\n"};
        for (const auto& [symbol, logged] : missing)
            messages.push_back(std::string("Cannot load symbol ") + logged + ": " + loaderError(api_.handle, symbol) +
                               "\n");
        messages.push_back("utilPowerperfInit Fail handle : " + pointerText(api_.handle) + "\n");
        expectLog(messages);

        // The entry points that were found are replaced as well: no call
        // reaches the client.
        expectStubs();
        ProtectedPage page;
        EXPECT_EQ(callThroughTable(page.get()), (std::vector<int>{-1, -1, -1, -1}));
        EXPECT_EQ(clientCalls(), "");
    }

    // expectUnInitCloses() checks that UnInit closes the open client and
    // clears the table.
    void expectUnInitCloses() {
        void* handle = api_.handle;
        EXPECT_EQ(utilPowerperfUnInit(&api_), 0);
        expectLog({"utilPowerperfUnInit\n", "dlclose Handle : " + pointerText(handle) + "\n"});
        expectCleared();
        EXPECT_FALSE(clientLoaded());
    }

    Journal journal_;
    LoggerSettings settings_{5, kAllModules, kBothSinks, &journal_};
    utilPowerperfAPI api_;
};

// No client library anywhere on the search path.
using PowerperfAbsentTest = PowerperfTest;

TEST_F(PowerperfAbsentTest, InitFillsTheTableWithStubs) {
    EXPECT_EQ(utilPowerperfInit(&api_), -1);
    expectLog({"utilPowerperfInit\n", "dlopen libkpxperf_client_vendor.so fail\n"});
    EXPECT_EQ(api_.handle, nullptr);
    expectStubs();
    ProtectedPage page;
    ASSERT_NE(page.get(), nullptr);
    EXPECT_EQ(callThroughTable(page.get()), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(PowerperfAbsentTest, UnInitAfterAFailedOpenClosesNothing) {
    ASSERT_EQ(utilPowerperfInit(&api_), -1);
    journal_.clear();
    dlerror();
    EXPECT_EQ(utilPowerperfUnInit(&api_), 0);
    EXPECT_EQ(dlerror(), nullptr) << "a close of nothing was attempted";
    expectLog({"utilPowerperfUnInit\n"});
    expectCleared();
}

struct StubCall {
    const char* name;
    int a, b, count;
    bool protected_list;  // else null
};

void PrintTo(const StubCall& c, std::ostream* os) { *os << c.name; }

class PowerperfStubTest : public testing::TestWithParam<StubCall> {};

TEST_P(PowerperfStubTest, StubsIgnoreTheirArgumentsAndFail) {
    const StubCall& c = GetParam();
    ProtectedPage page;
    ASSERT_NE(page.get(), nullptr);
    int* list = c.protected_list ? page.get() : nullptr;
    EXPECT_EQ(util_perf_lock_acq(c.a, c.b, list, c.count), -1);
    EXPECT_EQ(util_perf_lock_rel(c.a), -1);
    EXPECT_EQ(util_perf_lock_rel_async(c.a), -1);
    EXPECT_EQ(util_perf_cus_lock_hint(c.a, c.b), -1);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PowerperfStubTest,
                         testing::Values(StubCall{"ZerosAndNoList", 0, 0, 0, false},
                                         StubCall{"Ordinary", 1, 500, 4, true}, StubCall{"MinusOnes", -1, -1, -1, true},
                                         StubCall{"Extremes", INT_MIN, INT_MAX, INT_MAX, true}),
                         caseName);

// The complete client library is on the search path.
using PowerperfCompleteTest = PowerperfTest;

TEST_F(PowerperfCompleteTest, InitTakesTheClientsEntryPoints) {
    ASSERT_EQ(utilPowerperfInit(&api_), 0);
    ASSERT_NE(api_.handle, nullptr);
    expectLog({"utilPowerperfInit\n", "utilPowerperfInit Successful handle : " + pointerText(api_.handle) + "\n"});

    void* loaded = clientHandle();
    EXPECT_EQ(api_.handle, loaded);
    releaseClient(loaded);
    EXPECT_EQ(reinterpret_cast<void*>(api_.perf_lock_acq), dlsym(api_.handle, "perf_lock_acq"));
    EXPECT_EQ(reinterpret_cast<void*>(api_.perf_lock_rel), dlsym(api_.handle, "perf_lock_rel"));
    EXPECT_EQ(reinterpret_cast<void*>(api_.perf_lock_rel_async), dlsym(api_.handle, "perf_lock_rel_async"));
    EXPECT_EQ(reinterpret_cast<void*>(api_.perf_cus_lock_hint), dlsym(api_.handle, "perf_cus_lock_hint"));

    int list[] = {3, 7};
    EXPECT_EQ(callThroughTable(list), (std::vector<int>{1, 0, 0, 2}));
    EXPECT_EQ(clientCalls(),
              "perf_lock_acq(0, 500, [3 7], 2)\n"
              "perf_lock_rel(1)\n"
              "perf_lock_rel_async(2)\n"
              "perf_cus_lock_hint(7, 30)\n");

    expectUnInitCloses();
}

TEST_F(PowerperfCompleteTest, UnInitDropsExactlyOneReference) {
    ASSERT_EQ(utilPowerperfInit(&api_), 0);
    journal_.clear();
    void* ours = clientHandle();
    ASSERT_NE(ours, nullptr);

    // With our reference left, the client stays loaded; a second UnInit has
    // no handle left to close.
    void* handle = api_.handle;
    EXPECT_EQ(utilPowerperfUnInit(&api_), 0);
    EXPECT_EQ(utilPowerperfUnInit(&api_), 0);
    expectLog({"utilPowerperfUnInit\n", "dlclose Handle : " + pointerText(handle) + "\n", "utilPowerperfUnInit\n"});
    expectCleared();
    EXPECT_TRUE(clientLoaded());

    releaseClient(ours);
    EXPECT_FALSE(clientLoaded());
}

TEST_F(PowerperfCompleteTest, SecondInitOverwritesTheHandleWithoutClosingIt) {
    ASSERT_EQ(utilPowerperfInit(&api_), 0);
    void* first = api_.handle;
    ASSERT_EQ(utilPowerperfInit(&api_), 0);
    EXPECT_EQ(api_.handle, first);  // the same library, opened twice
    expectLog({"utilPowerperfInit\n", "utilPowerperfInit Successful handle : " + pointerText(first) + "\n",
               "utilPowerperfInit\n", "utilPowerperfInit Successful handle : " + pointerText(first) + "\n"});

    // UnInit closes the second open only; the first is the caller's to close.
    EXPECT_EQ(utilPowerperfUnInit(&api_), 0);
    journal_.clear();
    EXPECT_TRUE(clientLoaded());
    releaseClient(first);
    EXPECT_FALSE(clientLoaded());
}

TEST_F(PowerperfCompleteTest, InitWithANullTableOpensNothing) {
    EXPECT_EQ(utilPowerperfInit(nullptr), -1);
    expectLog({"utilPowerperfInit\n"});
    EXPECT_FALSE(clientLoaded());
}

TEST_F(PowerperfCompleteTest, UnInitWithANullTableFails) {
    EXPECT_EQ(utilPowerperfUnInit(nullptr), -1);
    expectLog({"utilPowerperfUnInit\n", "utilPowerperfUnInit fail, mPerfAPI is NULL\n"});
}

// The client library lacks "perf_lock_rel", which is logged under its old name.
using PowerperfLacksRelTest = PowerperfTest;

TEST_F(PowerperfLacksRelTest, InitUsesOnlyStubsAndKeepsTheClientOpen) {
    expectFailedInitKeepsClientOpen({{"perf_lock_rel", "fn_perf_lock_rel"}});
    expectUnInitCloses();
}

// The client library has none of the four entry points.
using PowerperfLacksAllTest = PowerperfTest;

TEST_F(PowerperfLacksAllTest, InitLogsEveryMissingEntryPointInOrder) {
    expectFailedInitKeepsClientOpen({{"perf_lock_acq", "perf_lock_acq"},
                                     {"perf_lock_rel", "fn_perf_lock_rel"},
                                     {"perf_lock_rel_async", "perf_lock_rel_async"},
                                     {"perf_cus_lock_hint", "perf_cus_lock_hint"}});
    expectUnInitCloses();
}

// The client's "perf_cus_lock_hint" resolves to null without a loader error.
using PowerperfNullHintTest = PowerperfTest;

TEST_F(PowerperfNullHintTest, AMissingReasonIsLoggedEmpty) {
    ASSERT_EQ(utilPowerperfInit(&api_), -1);
    ASSERT_NE(api_.handle, nullptr);
    dlerror();
    ASSERT_EQ(dlsym(api_.handle, "perf_cus_lock_hint"), nullptr);
    ASSERT_EQ(dlerror(), nullptr) << "the loader gives a reason after all";

    expectLog({"utilPowerperfInit\n", "Cannot load symbol perf_cus_lock_hint: \n",
               "utilPowerperfInit Fail handle : " + pointerText(api_.handle) + "\n"});
    expectStubs();
    int list[] = {3, 7};
    EXPECT_EQ(callThroughTable(list), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(clientCalls(), "");
    expectUnInitCloses();
}

}  // namespace
}  // namespace lumora_test
