// The library's utilSleepUS, interposed from the test executable: the pool
// calls it by its exported name, so a test can shorten the shutdown wait and
// add up the time it asked for.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#include "lumora/system.h"
#include "tpq_fixtures.h"

namespace {

std::atomic<bool> gShort{false};
std::atomic<int> gCalls{0};
std::atomic<int64_t> gTotal{0};
std::atomic<int> gLongest{INT_MIN};

}  // namespace

int utilSleepUS(int microseconds) {
    if (!gShort.load()) return usleep(static_cast<useconds_t>(microseconds));
    gCalls.fetch_add(1);
    gTotal.fetch_add(microseconds);
    for (int v = gLongest.load(); microseconds > v && !gLongest.compare_exchange_weak(v, microseconds);) {
    }
    std::this_thread::yield();
    return 0;
}

namespace lumora_test {

ShortSleeps::ShortSleeps() {
    gCalls = 0;
    gTotal = 0;
    gLongest = INT_MIN;
    gShort = true;
}

ShortSleeps::~ShortSleeps() { gShort = false; }

int ShortSleeps::calls() const { return gCalls.load(); }

int64_t ShortSleeps::totalMicroseconds() const { return gTotal.load(); }

int ShortSleeps::longestMicroseconds() const { return gLongest.load(); }

}  // namespace lumora_test
