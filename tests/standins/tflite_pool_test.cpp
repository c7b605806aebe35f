// The runtime module's thread pool behind pthreadpool's calls, built into
// this program with pthreadpool's own library beside it: every call of the
// table (pthreadpool_calls.def) runs each of its tasks once, with the
// arguments pthreadpool gives them; a pool that is pthreadpool's goes to
// pthreadpool; loops finish while workers cannot run; a thread that does not
// start fails the pool and leaves no thread behind; and the choice of how a
// network's loops run, on times given to it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pthreadpool.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"
#include "thread_pool.h"
#include "tpq_fixtures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Threads this program starts while held wait before they run, as a worker
// that the scheduler has put behind other threads does; the n-th start after
// gFailStart is set fails.
std::mutex gGateLock;
std::condition_variable gGateOpened;
bool gHold = false;
std::atomic<int> gStarts{0};
std::atomic<int> gFailStart{0};

}  // namespace

#if LUMORA_TEST_INTERPOSES
namespace {

struct HeldStart {
    void* (*start)(void*);
    void* argument;
};

void* heldStart(void* argument) {
    const HeldStart held = *static_cast<HeldStart*>(argument);
    delete static_cast<HeldStart*>(argument);
    {
        std::unique_lock<std::mutex> guard(gGateLock);
        gGateOpened.wait(guard, [] { return !gHold; });
    }
    return held.start(held.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (gStarts.fetch_add(1) + 1 == gFailStart.load()) return EAGAIN;
    auto* held = new HeldStart{start, arg};
    const int started = real(thread, attr, &heldStart, held);
    if (started != 0) delete held;
    return started;
}
constexpr bool kInterposes = true;
#else
// A sanitizer's runtime owns pthread_create.
constexpr bool kInterposes = false;
#endif

namespace {

using lumora_test::taskCount;
using lumora_test::threadBaseline;
using lumora_test::waitUntil;
using lumora_tflite::Loop;
using lumora_tflite::LoopTimes;
using lumora_tflite::TeamThreads;
using lumora_tflite::ThreadPool;

// Holding holds every thread started while it lives until released.
class Holding {
public:
    Holding() { set(true); }
    ~Holding() { release(); }
    void release() { set(false); }

private:
    static void set(bool hold) {
        {
            const std::lock_guard<std::mutex> guard(gGateLock);
            gHold = hold;
        }
        gGateOpened.notify_all();
    }
};

bool denormalsFlushed() {
#if defined(__x86_64__) || defined(__i386__)
    return (_mm_getcsr() & 0x8040) == 0x8040;
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr >> 24) & 1;
#else
    return true;
#endif
}

// A task's call: its arguments as pthreadpool gives them (the uarch index
// first, for the calls that pass one), and whether denormals were off.
using Call = std::vector<size_t>;

struct Recorder {
    std::mutex lock;
    std::vector<Call> calls;
    std::set<std::thread::id> threads;
    bool always_flushed = true;

    void add(Call call) {
        const bool flushed = denormalsFlushed();
        const std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
        threads.insert(std::this_thread::get_id());
        always_flushed = always_flushed && flushed;
    }
    // Read under the lock: a real pthreadpool's hand-off is not one that
    // ThreadSanitizer sees.
    std::vector<Call> sorted() {
        const std::lock_guard<std::mutex> guard(lock);
        std::vector<Call> all = calls;
        std::sort(all.begin(), all.end());
        return all;
    }
    std::set<std::thread::id> threadsSeen() {
        const std::lock_guard<std::mutex> guard(lock);
        return threads;
    }
    bool alwaysFlushed() {
        const std::lock_guard<std::mutex> guard(lock);
        return always_flushed;
    }
};

template <typename... Sizes>
void recordTask(void* context, Sizes... sizes) {
    static_cast<Recorder*>(context)->add(Call{sizes...});
}
template <typename... Sizes>
void recordUarchTask(void* context, uint32_t uarch, Sizes... sizes) {
    static_cast<Recorder*>(context)->add(Call{uarch, sizes...});
}

template <size_t>
using Size = size_t;

constexpr uint32_t kDefaultUarch = 3;

// Runs the call entry, whose sizes are sizes[I]..., with tasks that record
// into recorder.
template <typename Entry, size_t... I>
void callRecording(Entry entry, pthreadpool_t pool, Recorder* recorder, const size_t* sizes, uint32_t flags,
                   std::index_sequence<I...>) {
    entry(pool, &recordTask<Size<I>...>, recorder, sizes[I]..., flags);
}
template <typename Entry, size_t... I>
void callUarchRecording(Entry entry, pthreadpool_t pool, Recorder* recorder, const size_t* sizes, uint32_t flags,
                        std::index_sequence<I...>) {
    entry(pool, &recordUarchTask<Size<I>...>, recorder, kDefaultUarch, kDefaultUarch + 2, sizes[I]..., flags);
}

// A row of pthreadpool_calls.def, with a call that records its tasks.
struct LoopCall {
    const char* name;
    size_t dims, tiled;
    bool uarch;
    void (*call)(pthreadpool_t pool, Recorder* recorder, const size_t* sizes, uint32_t flags);
};

void PrintTo(const LoopCall& c, std::ostream* out) { *out << c.name; }

// pthreadpool.h adds C++ overloads of the calls' names: each call's C
// definition is named through its type.
#define POOL_LOOP(suffix, Task, dims, tiled, sizes, names)                                              \
    {"parallelize_" #suffix, dims, tiled, false,                                                        \
     [](pthreadpool_t pool, Recorder* recorder, const size_t* s, uint32_t flags) {                      \
         using Entry = void (*)(pthreadpool_t, Task, void*, LUMORA_TEST_LIST sizes, uint32_t);          \
         callRecording(static_cast<Entry>(&pthreadpool_parallelize_##suffix), pool, recorder, s, flags, \
                       std::make_index_sequence<dims + tiled>());                                       \
     }},
#define POOL_UARCH_LOOP(suffix, Task, dims, tiled, sizes, names)                                                   \
    {"parallelize_" #suffix, dims, tiled, true,                                                                    \
     [](pthreadpool_t pool, Recorder* recorder, const size_t* s, uint32_t flags) {                                 \
         using Entry = void (*)(pthreadpool_t, Task, void*, uint32_t, uint32_t, LUMORA_TEST_LIST sizes, uint32_t); \
         callUarchRecording(static_cast<Entry>(&pthreadpool_parallelize_##suffix), pool, recorder, s, flags,       \
                            std::make_index_sequence<dims + tiled>());                                             \
     }},
#define LUMORA_TEST_LIST(...) __VA_ARGS__
const LoopCall kCalls[] = {
#include "pthreadpool_calls.def"
};

// expected() is the calls pthreadpool makes for ranges and tiles: every
// tile of the grid once, its starts and, for the tiled dimensions, its
// sizes, the last tile of a dimension cut at the range's end.
std::vector<Call> expected(const LoopCall& c, const std::vector<size_t>& ranges, const std::vector<size_t>& tiles) {
    std::vector<Call> calls;
    std::vector<size_t> at(c.dims, 0);
    auto tile = [&](size_t d) { return d + c.tiled >= c.dims ? tiles[d + c.tiled - c.dims] : size_t{1}; };
    for (size_t d = 0; d < c.dims; ++d) {
        if (ranges[d] == 0) return calls;
    }
    for (;;) {
        Call call;
        if (c.uarch) call.push_back(kDefaultUarch);
        call.insert(call.end(), at.begin(), at.end());
        for (size_t d = c.dims - c.tiled; d < c.dims; ++d) call.push_back(std::min(tile(d), ranges[d] - at[d]));
        calls.push_back(call);
        size_t d = c.dims;
        while (d-- > 0) {
            at[d] += tile(d);
            if (at[d] < ranges[d]) break;
            at[d] = 0;
        }
        if (d == static_cast<size_t>(-1)) break;
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

// The grids each call runs: uneven tiles, a tile larger than its range, a
// range of one, and an empty one.
struct Grid {
    std::vector<size_t> ranges, tiles;
};
std::vector<Grid> gridsOf(const LoopCall& c) {
    std::vector<Grid> grids;
    const std::vector<size_t> ranges{7, 3, 5, 2, 3, 2}, tiles{3, 4};
    Grid uneven{{ranges.begin(), ranges.begin() + static_cast<long>(c.dims)},
                {tiles.begin(), tiles.begin() + static_cast<long>(c.tiled)}};
    grids.push_back(uneven);
    Grid ones{std::vector<size_t>(c.dims, 1), std::vector<size_t>(c.tiled, 2)};
    grids.push_back(ones);
    Grid empty = uneven;
    empty.ranges[c.dims / 2] = 0;
    grids.push_back(empty);
    return grids;
}

std::vector<size_t> sizesOf(const Grid& grid) {
    std::vector<size_t> sizes = grid.ranges;
    sizes.insert(sizes.end(), grid.tiles.begin(), grid.tiles.end());
    return sizes;
}

class PoolCallTest : public testing::TestWithParam<LoopCall> {};

TEST_P(PoolCallTest, RunsEveryTaskOnceWithPthreadpoolsArguments) {
    const LoopCall& c = GetParam();
    for (const uint32_t threads : {0u, 1u, 2u, 4u}) {
        std::string error;
        std::unique_ptr<ThreadPool> pool = threads ? ThreadPool::create(threads, &error) : nullptr;
        ASSERT_TRUE(threads == 0 || pool) << error;
        const pthreadpool_t handle = pool ? pool->handle() : nullptr;
        for (const Grid& grid : gridsOf(c)) {
            for (const uint32_t flags : {0u, uint32_t{PTHREADPOOL_FLAG_DISABLE_DENORMALS}}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, flags " + std::to_string(flags) + ", first range " +
                             std::to_string(grid.ranges[0]));
                Recorder recorder;
                const std::vector<size_t> sizes = sizesOf(grid);
                c.call(handle, &recorder, sizes.data(), flags);
                EXPECT_EQ(recorder.sorted(), expected(c, grid.ranges, grid.tiles));
                if (flags) {
                    EXPECT_TRUE(recorder.alwaysFlushed());
                }
                EXPECT_FALSE(denormalsFlushed()) << "the caller's denormals are as before";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, PoolCallTest, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<LoopCall>& info) { return std::string(info.param.name); });

// ran() runs a 1-D loop of count tasks on pool and says which threads ran
// them, and whether each ran once.
std::set<std::thread::id> ran(pthreadpool_t pool, size_t count, bool* once) {
    struct Context {
        std::vector<std::atomic<int>> runs;
        Recorder recorder;
    } context{std::vector<std::atomic<int>>(count), {}};
    pthreadpool_parallelize_1d(
        pool,
        [](void* argument, size_t i) {
            auto* c = static_cast<Context*>(argument);
            ++c->runs[i];
            c->recorder.add({i});
        },
        &context, count, 0);
    *once = std::all_of(context.runs.begin(), context.runs.end(), [](const std::atomic<int>& n) { return n == 1; });
    return context.recorder.threadsSeen();
}

TEST(PoolTest, LoopsFinishWhileItsWorkersCannotRun) {
    if (!kInterposes) GTEST_SKIP() << "no thread is held under a sanitizer, which starts threads itself";
    std::unique_ptr<ThreadPool> pool;  // ended after its workers are let go
    Holding holding;
    std::string error;
    pool = ThreadPool::create(4, &error);
    ASSERT_TRUE(pool) << error;
    // No worker runs: the caller runs every task, and no loop waits.
    for (int loop = 0; loop < 50; ++loop) {
        bool once = false;
        EXPECT_EQ(ran(pool->handle(), 1000, &once), std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_TRUE(once);
    }
    // Let go, the workers take part.
    holding.release();
    std::set<std::thread::id> threads;
    EXPECT_TRUE(waitUntil([&] {
        bool once = false;
        std::set<std::thread::id> now = ran(pool->handle(), 20000, &once);
        threads.insert(now.begin(), now.end());
        return once && threads.size() > 1;
    }));
}

TEST(PoolTest, ATasksLoopOnItsOwnPoolRunsInIt) {
    std::string error;
    const std::unique_ptr<ThreadPool> pool = ThreadPool::create(4, &error);
    ASSERT_TRUE(pool) << error;
    struct Context {
        pthreadpool_t pool;
        std::atomic<int> inner{0};
    } context{pool->handle()};
    pthreadpool_parallelize_1d(
        pool->handle(),
        [](void* argument, size_t) {
            auto* c = static_cast<Context*>(argument);
            pthreadpool_parallelize_1d(
                c->pool, [](void* inner, size_t) { ++static_cast<Context*>(inner)->inner; }, c, 10, 0);
        },
        &context, 20, 0);
    EXPECT_EQ(context.inner.load(), 200);
}

// Plain memory written before a loop, by its tasks and read after it: the
// hand-offs are the pool's own atomics, which ThreadSanitizer sees.
TEST(PoolTest, EveryThreadsCallersSeeWhatTheOthersWrote) {
    std::string error;
    const std::unique_ptr<ThreadPool> pool = ThreadPool::create(4, &error);
    ASSERT_TRUE(pool) << error;
    struct Context {
        std::vector<int> in, out;
    };
    auto run = [&](int round) {
        Context context{std::vector<int>(512), std::vector<int>(512, -1)};
        for (size_t i = 0; i < context.in.size(); ++i) context.in[i] = round + static_cast<int>(i);
        pthreadpool_parallelize_1d_tile_1d(
            pool->handle(),
            [](void* argument, size_t first, size_t count) {
                auto* c = static_cast<Context*>(argument);
                for (size_t i = first; i < first + count; ++i) c->out[i] = 2 * c->in[i];
            },
            &context, context.in.size(), 7, 0);
        for (size_t i = 0; i < context.out.size(); ++i) {
            if (context.out[i] != 2 * (round + static_cast<int>(i))) return false;
        }
        return true;
    };
    // Two callers take turns on one pool, as pthreadpool lets them.
    std::atomic<int> wrong{0};
    std::thread other([&] {
        for (int round = 0; round < 200; ++round) wrong += run(round) ? 0 : 1;
    });
    for (int round = 0; round < 200; ++round) wrong += run(-round) ? 0 : 1;
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PoolTest, APoolThatIsPthreadpoolsRunsOnPthreadpool) {
    const pthreadpool_t real = pthreadpool_create(3);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(ThreadPool::of(real), nullptr);
    EXPECT_EQ(pthreadpool_get_threads_count(real), 3u);
    const int ours_before = lumora_test::tasksNamed("lumora_tflite");
    bool once = false;
    const std::set<std::thread::id> threads = ran(real, 10000, &once);
    EXPECT_TRUE(once);
    EXPECT_EQ(lumora_test::tasksNamed("lumora_tflite"), ours_before);
    pthreadpool_destroy(real);
    EXPECT_EQ(pthreadpool_get_threads_count(nullptr), 1u);
}

TEST(PoolTest, AThreadThatCannotStartFailsThePoolAndEndsTheOthers) {
    if (!kInterposes) GTEST_SKIP() << "no thread start fails under a sanitizer, which starts threads itself";
    for (const uint32_t threads : {2u, 4u, 8u}) {
        for (uint32_t failing = 1; failing < threads; ++failing) {
            SCOPED_TRACE(std::to_string(threads) + " threads, worker " + std::to_string(failing));
            const int before = threadBaseline();
            gStarts = 0;
            gFailStart = static_cast<int>(failing);
            std::string error;
            EXPECT_EQ(ThreadPool::create(threads, &error), nullptr);
            gFailStart = 0;
            EXPECT_EQ(error, "thread " + std::to_string(failing + 1) + " of " + std::to_string(threads) +
                                 " cannot be started (" + strerror(EAGAIN) + ")");
            EXPECT_EQ(gStarts.load(), static_cast<int>(failing));  // none after the failure
            EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; }));
        }
    }
}

TEST(PoolTest, APoolEndsItsWorkers) {
    const int before = threadBaseline();
    std::string error;
    std::unique_ptr<ThreadPool> pool = ThreadPool::create(4, &error);
    ASSERT_TRUE(pool) << error;
    EXPECT_TRUE(waitUntil([] { return lumora_test::tasksNamed("lumora_tflite") == 3; }));
    pool.reset();
    EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; }));
}

// Network simulates the inferences of a network on LoopTimes: the cost of
// each loop by its place, on the pool or on the caller alone, and of the
// whole as at one thread.
struct Network {
    std::vector<int64_t> pool_ns, caller_ns;
    int64_t one_thread_ns;
    std::vector<Loop> loops;
    std::vector<bool> on_caller;  // the last inference's choice, by loop

    Network(std::vector<int64_t> pool, std::vector<int64_t> caller, int64_t one_thread)
        : pool_ns(std::move(pool)), caller_ns(std::move(caller)), one_thread_ns(one_thread) {
        for (size_t i = 0; i < pool_ns.size(); ++i) {
            Loop loop;
            loop.function = reinterpret_cast<void (*)()>(&recordTask<size_t>);
            loop.tasks = 100 + i;
            loops.push_back(loop);
        }
    }
    // run() runs one inference and is whether it ran as at one thread.
    bool run(LoopTimes& times, int64_t* now) {
        const bool one_thread = times.oneThread();
        times.startRun(*now);
        on_caller.assign(loops.size(), false);
        for (size_t i = 0; i < loops.size(); ++i) {
            on_caller[i] = times.onCaller(loops[i]);
            const int64_t ns = one_thread ? one_thread_ns / static_cast<int64_t>(loops.size())
                                          : (on_caller[i] ? caller_ns[i] : pool_ns[i]);
            if (times.timing()) times.taken(ns);
            *now += ns;
        }
        times.endRun(*now);
        return one_thread;
    }
    // runs() runs count inferences and counts those as at one thread.
    int runs(LoopTimes& times, int count) {
        int64_t now = 0;
        int one_thread = 0;
        for (int i = 0; i < count; ++i) one_thread += run(times, &now) ? 1 : 0;
        return one_thread;
    }
};

struct ChoiceCase {
    const char* name;
    std::vector<int64_t> pool_ns, caller_ns;
    int64_t one_thread_ns;
    LoopTimes::Way way;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

const ChoiceCase kChoices[] = {
    // Large loops: every thread.
    {"LargeLoopsOnThePool", {300000, 500000, 400000}, {1000000, 1800000, 1500000}, 4000000, LoopTimes::Way::kPool},
    // Small loops that threads only slow: as at one thread, which cuts
    // them for one thread too.
    {"SmallLoopsAsAtOneThread", {30000, 20000, 40000}, {20000, 15000, 30000}, 60000, LoopTimes::Way::kOneThread},
    // Within the margin, one thread is kept: threads must pay for their CPUs.
    {"ThreadsThatDoNotPayAsAtOneThread", {50000, 50000}, {90000, 90000}, 105000, LoopTimes::Way::kOneThread},
    {"ThreadsThatPayOnThePool", {50000, 50000}, {90000, 90000}, 125000, LoopTimes::Way::kPool},
    // A large loop and small ones that are faster on the caller.
    {"SmallOnesOnTheCaller", {400000, 30000, 30000}, {1500000, 10000, 10000}, 1600000, LoopTimes::Way::kSmallOnCaller},
    // A small loop that the pool still speeds up: each where it is faster.
    {"EachWhereItIsFaster", {400000, 30000, 100000}, {1500000, 10000, 400000}, 2000000, LoopTimes::Way::kEachFaster},
};

class ChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, KeepsTheFastestWay) {
    const ChoiceCase& c = GetParam();
    LoopTimes times;
    Network network(c.pool_ns, c.caller_ns, c.one_thread_ns);
    network.runs(times, LoopTimes::kWarmUps + LoopTimes::kTimedRuns);
    ASSERT_TRUE(times.chosen());
    EXPECT_EQ(times.way(), c.way);
    // The chosen way runs from then on.
    int64_t now = 0;
    EXPECT_EQ(network.run(times, &now), c.way == LoopTimes::Way::kOneThread);
    if (c.way == LoopTimes::Way::kPool) {
        EXPECT_EQ(network.on_caller, std::vector<bool>(c.pool_ns.size(), false));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ChoiceTest, testing::ValuesIn(kChoices), lumora_test::caseName);

TEST(ChoiceTest, AWayFarSlowerThanTheFastestRunsOnce) {
    LoopTimes times;
    Network large({300000, 500000}, {1000000, 1800000}, 3000000);
    EXPECT_EQ(large.runs(times, LoopTimes::kWarmUps + LoopTimes::kTimedRuns - 1), 1);
    EXPECT_TRUE(times.chosen());  // one run early
}

TEST(ChoiceTest, TheWaysAreTimedAgainAsTheMachineChanges) {
    LoopTimes times;
    Network network({30000, 30000}, {20000, 20000}, 40000);
    network.runs(times, LoopTimes::kWarmUps + LoopTimes::kTimedRuns);
    ASSERT_EQ(times.way(), LoopTimes::Way::kOneThread);
    // The machine quietens: the pool would now be faster. The choice holds
    // for kFirstRetime inferences, then is made again.
    network.pool_ns = {5000, 5000};
    network.runs(times, static_cast<int>(LoopTimes::kFirstRetime) - 1);
    EXPECT_EQ(times.way(), LoopTimes::Way::kOneThread);
    network.runs(times, 1 + LoopTimes::kTimedRuns);
    EXPECT_TRUE(times.chosen());
    EXPECT_EQ(times.way(), LoopTimes::Way::kPool);
}

// timedAfter() is how many inferences of network run after times' choice
// before its ways are timed again; it returns once they are chosen again
// (in fewer than kTimedRuns where a way far slower runs once).
int timedAfter(LoopTimes& times, Network& network) {
    int inferences = 0;
    for (; times.chosen() && inferences < 10 * LoopTimes::kLongestRetime; ++inferences) network.runs(times, 1);
    for (int timed = 0; !times.chosen() && timed < LoopTimes::kTimedRuns; ++timed) network.runs(times, 1);
    return inferences;
}

TEST(ChoiceTest, AChoiceTwoTimingsMakeIsTimedAgainLaterEachTime) {
    LoopTimes times;
    Network network({30000, 30000}, {20000, 20000}, 40000);
    network.runs(times, LoopTimes::kWarmUps + LoopTimes::kTimedRuns);
    ASSERT_TRUE(times.chosen());
    EXPECT_EQ(timedAfter(times, network), LoopTimes::kFirstRetime);
    EXPECT_EQ(timedAfter(times, network), 10 * LoopTimes::kFirstRetime);
    EXPECT_EQ(timedAfter(times, network), 100 * LoopTimes::kFirstRetime);
    // Another choice is timed again soon.
    network.pool_ns = {5000, 5000};
    EXPECT_EQ(timedAfter(times, network), 1000 * LoopTimes::kFirstRetime);
    EXPECT_EQ(times.way(), LoopTimes::Way::kPool);
    EXPECT_EQ(timedAfter(times, network), LoopTimes::kFirstRetime);
}

TEST(ChoiceTest, ALoopWhoseCallChangesRunsOnThePool) {
    LoopTimes times;
    Network network({30000, 30000}, {1000, 1000}, 1000000);
    network.runs(times, LoopTimes::kWarmUps + 2);  // the pool's two runs
    network.loops[1].tasks += 1;                   // another loop at that place
    network.runs(times, LoopTimes::kTimedRuns);
    ASSERT_TRUE(times.chosen());
    int64_t now = 0;
    network.run(times, &now);
    EXPECT_EQ(network.on_caller, (std::vector<bool>{true, false}));
}

TEST(ChoiceTest, LoopsOutsideAnInferenceRunOnThePool) {
    LoopTimes times;
    Network network({30000}, {1000}, 1000);
    network.runs(times, LoopTimes::kWarmUps + LoopTimes::kTimedRuns);
    EXPECT_FALSE(times.onCaller(network.loops[0]));
    EXPECT_FALSE(times.timing());
}

// Machine is four CPUs, taken of which by other processes, and an
// inference of a team that splits every step evenly: a team with more
// threads than the CPUs left waits a time slice behind every step, and the
// scheduler takes its threads off their CPUs.
struct Machine {
    uint32_t taken = 0;
    int64_t work_ns = 12000000;

    bool contended(uint32_t threads) const { return threads + taken > 4; }
    int64_t ns(uint32_t threads) const {
        const int64_t even = work_ns / threads;
        return contended(threads) ? 10 * even : even;
    }
    // runs() runs count inferences on team and counts them by thread count.
    std::map<uint32_t, int> runs(TeamThreads& team, int count) const {
        std::map<uint32_t, int> on;
        for (int i = 0; i < count; ++i) {
            const uint32_t threads = team.next();
            ++on[threads];
            team.ran(threads, ns(threads), contended(threads) ? 40 : 0);
        }
        return on;
    }
};

struct TeamCase {
    const char* name;
    uint32_t taken;   // CPUs, from the first inference
    uint32_t chosen;  // the team's count after a while
};

void PrintTo(const TeamCase& c, std::ostream* out) { *out << c.name; }

const TeamCase kTeams[] = {
    {"AQuietMachine", 0, 4},
    {"ACpuTaken", 1, 3},
    {"TwoCpusTaken", 2, 2},
    {"ThreeCpusTaken", 3, 1},
};

class TeamTest : public testing::TestWithParam<TeamCase> {};

// The count the machine runs fastest on is found and kept: the tries cost
// a few inferences in a thousand, and none where every thread has a CPU.
TEST_P(TeamTest, RunsOnTheFastestCount) {
    const TeamCase& c = GetParam();
    TeamThreads team(4);
    Machine machine;
    machine.taken = c.taken;
    machine.runs(team, 100);
    EXPECT_EQ(team.chosen(), c.chosen);
    const std::map<uint32_t, int> on = machine.runs(team, 1000);
    EXPECT_GE(on.count(c.chosen) ? on.at(c.chosen) : 0, c.taken == 0 ? 1000 : 980);
    EXPECT_EQ(team.chosen(), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Machines, TeamTest, testing::ValuesIn(kTeams), lumora_test::caseName);

TEST(TeamTest, ACpuTakenIsLeftAtOnceAndTakenBackOnceFree) {
    TeamThreads team(4);
    Machine machine;
    machine.runs(team, 1000);
    ASSERT_EQ(team.chosen(), 4u);
    machine.taken = 1;
    machine.runs(team, 2);  // the first slow one, then the try
    EXPECT_EQ(team.chosen(), 3u);
    machine.runs(team, 1000);
    EXPECT_EQ(team.chosen(), 3u);
    machine.taken = 0;
    machine.runs(team, 2 * TeamThreads::kLongestTry + 2);
    EXPECT_EQ(team.chosen(), 4u);
}

TEST(TeamTest, OneThreadTriesNothing) {
    TeamThreads team(1);
    Machine machine;
    machine.taken = 3;
    EXPECT_EQ(machine.runs(team, 100), (std::map<uint32_t, int>{{1, 100}}));
}

TEST(TeamTest, FewerThreadsWinByTheirMarginAlone) {
    for (const double faster : {1.05, 1.2}) {
        SCOPED_TRACE(faster);
        TeamThreads team(2);
        // Every inference contended, one fewer thread faster by faster.
        const int64_t all_ns = 1000000;
        for (int i = 0; i < 100; ++i) {
            const uint32_t threads = team.next();
            team.ran(threads, threads == 2 ? all_ns : static_cast<int64_t>(static_cast<double>(all_ns) / faster),
                     TeamThreads::kContended);
        }
        EXPECT_EQ(team.chosen(), faster > TeamThreads::kFewerMargin ? 1u : 2u);
    }
}

TEST(TeamTest, ASlowInferenceTriesOneFewerAsAContendedOneDoes) {
    TeamThreads team(4);
    team.ran(4, 1000000, 0);
    team.ran(4, 2000000, 0);
    EXPECT_EQ(team.next(), 3u);
    team.ran(3, 1500000, 0);
    EXPECT_EQ(team.chosen(), 3u);
}

}  // namespace
