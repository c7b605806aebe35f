// The library's utilSleepUS, interposed from the test executable: the pool
// calls it by its exported name, so a test can shorten the shutdown wait's
// 40000 sleeps and count them.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

#include "lumora/system.h"
#include "tpq_fixtures.h"

namespace {

std::atomic<bool> gShort{false};
std::atomic<int> gCalls{0};
std::atomic<int> gShortest{INT_MAX};
std::atomic<int> gLongest{INT_MIN};

}  // namespace

int utilSleepUS(int microseconds) {
    if (!gShort.load()) return usleep(static_cast<useconds_t>(microseconds));
    gCalls.fetch_add(1);
    for (int v = gShortest.load(); microseconds < v && !gShortest.compare_exchange_weak(v, microseconds);) {
    }
    for (int v = gLongest.load(); microseconds > v && !gLongest.compare_exchange_weak(v, microseconds);) {
    }
    std::this_thread::yield();
    return 0;
}

namespace lumora_test {

ShortSleeps::ShortSleeps() {
    gCalls = 0;
    gShortest = INT_MAX;
    gLongest = INT_MIN;
    gShort = true;
}

ShortSleeps::~ShortSleeps() { gShort = false; }

int ShortSleeps::calls() const { return gCalls.load(); }

bool ShortSleeps::allOf(int microseconds) const {
    return gShortest.load() == microseconds && gLongest.load() == microseconds;
}

}  // namespace lumora_test
