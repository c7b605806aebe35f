// The module's own thread pool, behind the pthreadpool calls that XNNPACK
// and the data moves make (pthreadpool_calls.def). pthreadpool's caller
// waits for every worker to check in, so one worker that the scheduler has
// put behind another process holds up every parallel loop for a time slice.
// Here the caller takes part, the loop's tasks are claimed in chunks from one
// counter, and the caller waits only for chunks already claimed: a worker
// that is late, or not running at all, leaves its share to those that are.
#ifndef LUMORA_TFLITE_THREAD_POOL_H
#define LUMORA_TFLITE_THREAD_POOL_H

#include <pthread.h>
#include <pthreadpool.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora_tflite {

// kMaxLoopDims is the most dimensions a pthreadpool loop has.
constexpr size_t kMaxLoopDims = 6;

// Loop is one call of pthreadpool's parallelize family, as tasks: a grid
// of tiles, each tile one task, numbered with the last dimension fastest.
struct Loop {
    // run() calls the loop's function for tasks [first, end).
    void (*run)(const Loop& loop, size_t first, size_t end) = nullptr;
    void (*function)() = nullptr;  // the caller's, of the type that run() casts it to
    void* context = nullptr;
    uint32_t flags = 0;  // PTHREADPOOL_FLAG_…
    uint32_t uarch = 0;  // the microarchitecture index the _with_uarch calls pass on
    size_t dims = 0;
    size_t range[kMaxLoopDims] = {};
    size_t tile[kMaxLoopDims] = {};   // 1 for a dimension that is not tiled
    size_t tiles[kMaxLoopDims] = {};  // tiles along each dimension
    size_t tasks = 0;                 // their product; 0 where a range is 0

    // runOnCaller() runs every task on the calling thread, denormals off
    // where flags asks, as pthreadpool does without threads.
    void runOnCaller() const;
};

// LoopTimes chooses how a network's parallel loops run, each known by its
// place in the inference. The ways: all on the pool; the network as at one
// thread (XNNPACK told of one thread, so that it cuts its loops for one,
// and every loop on the caller's thread alone); the small loops (under
// kSmallLoopNs on the pool) on the caller alone; or each loop where it ran
// faster. After a first inference that warms up, the next ones run each
// way twice in a row (the second finds the caches as the way leaves them),
// timing each inference and each loop; a way's second run is left out where
// its first took more than kDropRatio times the fastest yet. The fastest
// way is kept, and the one-thread way wherever it is within
// kOneThreadMargin of it: threads must pay for the CPUs they take. So a
// network of small loops, which threads only slow, runs as at one thread,
// and one of large loops on every thread. The ways are timed again
// kFirstRetime inferences after a choice, and again as long after each
// choice the one before differed from; a choice two timings in a row made
// is timed again after ten times as many inferences as the last, up to
// kLongestRetime: a timing that met a busy moment is soon mended. A loop
// whose call changes (another function or task count at its place) runs on
// the pool.
class LoopTimes {
public:
    enum class Way : uint8_t { kPool, kOneThread, kSmallOnCaller, kEachFaster };
    static constexpr int64_t kSmallLoopNs = 200000;
    static constexpr int kWarmUps = 1;
    // The timed inferences' ways, in turn.
    static constexpr Way kTimed[] = {Way::kPool,          Way::kPool,          Way::kOneThread,  Way::kOneThread,
                                     Way::kSmallOnCaller, Way::kSmallOnCaller, Way::kEachFaster, Way::kEachFaster};
    static constexpr int kTimedRuns = sizeof kTimed / sizeof kTimed[0];
    static constexpr double kDropRatio = 2;
    static constexpr double kOneThreadMargin = 1.1;
    static constexpr int64_t kFirstRetime = 10;
    static constexpr int64_t kLongestRetime = 100000;

    // startRun() and endRun() bracket one inference, at those times.
    void startRun(int64_t now_ns);
    void endRun(int64_t now_ns);
    // onCaller() is whether loop, the next of the inference, runs on the
    // caller's thread alone; where timing(), taken() then gives its time.
    bool onCaller(const Loop& loop);
    bool timing() const { return in_run_ && timed_ >= 0 && timed_ < kTimedRuns; }
    void taken(int64_t ns);
    // untimed() takes ns out of the inference's time: XNNPACK's setup for
    // another thread count, which a way pays once.
    void untimed(int64_t ns) { run_start_ns_ += ns; }
    void reset() { *this = LoopTimes(); }

    // oneThread() is whether the next inference runs as at one thread.
    bool oneThread() const { return runWay() == Way::kOneThread; }

    // chosen() is whether the way is chosen, way() which.
    bool chosen() const { return timed_ == kTimedRuns; }
    Way way() const { return way_; }

private:
    struct Call {
        void (*function)();
        size_t tasks;
        int64_t pool_ns;    // the fastest on the pool
        int64_t caller_ns;  // the fastest on the caller alone
        bool changed;       // its call differed from one inference to another
    };
    // onCallerIn() is whether call runs on the caller alone in way.
    static bool onCallerIn(const Call& call, Way way);
    Way runWay() const;
    int64_t& fastest(Way way) { return fastest_ns_[static_cast<size_t>(way)]; }
    void choose();

    std::vector<Call> calls_;
    Call* current_ = nullptr;  // the loop that taken() times
    bool current_on_caller_ = false;
    size_t next_ = 0;
    int warm_ups_ = 0;
    int timed_ = -1;  // the next timed inference's place in kTimed; kTimedRuns once chosen
    bool in_run_ = false;
    int64_t run_start_ns_ = 0;
    int64_t fastest_ns_[4] = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};  // by way
    Way way_ = Way::kPool;
    int64_t since_chosen_ = 0;  // inferences
    int64_t retime_ = kFirstRetime;
    int choices_ = 0;
};

// TeamThreads chooses the threads of each inference of a network whose
// every step is split evenly among a team that waits for its slowest
// member (oneDNN's, whose OpenMP team is fixed when its primitives are
// made): a member whose CPU another process takes holds each step back a
// time slice, where fewer threads leave the scheduler a free CPU for each.
// The team runs on the count chosen, all the threads at first. An inference
// on it that the scheduler took threads off their CPUs for (kContended
// involuntary switches or more) or that is slower than kSlowRatio times the
// fastest there makes the next try another count: one fewer, one further
// down each time (back to one fewer after one); below all the threads, one
// more is tried in turn too, whatever the inferences. The count tried is
// chosen where its inference was faster than the fastest on the count
// chosen since the try before (or since the first contended or slow one
// after others), kFewerMargin times faster for fewer threads;
// the first inference after a try, which may find a thread the try woke
// still waiting behind another process, is left out. After a try that loses the
// next comes twice as many inferences later, from kFirstTry up to
// kLongestTry; after one that wins, kFirstTry later; the first contended or
// slow inference after others tries one fewer at once. A quiet machine so
// runs every thread and tries nothing.
class TeamThreads {
public:
    static constexpr int kContended = 3;
    static constexpr double kSlowRatio = 1.5;
    static constexpr double kFewerMargin = 1.1;
    static constexpr int kFirstTry = 8;
    static constexpr int kLongestTry = 256;

    explicit TeamThreads(uint32_t threads = 1);
    // next() is the thread count of the next inference; ran() tells that an
    // inference at threads took ns, in which the process's threads were
    // taken off their CPUs switches times.
    uint32_t next() const { return trying_ ? tried_ : chosen_; }
    uint32_t chosen() const { return chosen_; }
    void ran(uint32_t threads, int64_t ns, int64_t switches);

private:
    uint32_t threads_;
    uint32_t chosen_;
    uint32_t tried_ = 0;  // where trying_, the next inference's count
    bool trying_ = false;
    uint32_t fewer_;                    // the count of the next try below the chosen one
    bool fewer_next_ = true;            // which way the next try goes where both may
    bool troubled_ = false;             // whether the last inference on the count chosen was contended or slow
    bool after_try_ = false;            // whether the next inference on the count chosen is the first after a try
    int64_t since_try_ns_ = INT64_MAX;  // the fastest inference on the count chosen since the last try
    std::vector<int64_t> fastest_ns_;   // by thread count
    int until_try_ = kFirstTry;         // inferences on the count chosen
    int between_tries_ = kFirstTry;
};

// ThreadPool is a pool of threads - 1 workers and the calling thread. Its
// handle is what XNNPACK is given as a pthreadpool_t; the module's
// pthreadpool calls know their own pools by it (of()).
class ThreadPool {
public:
    // create() starts the workers, or is null with the reason: a thread
    // that does not start ends the others, and nothing is left behind.
    static std::unique_ptr<ThreadPool> create(uint32_t threads, std::string* error);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // of() is the pool whose handle pool is, null for another's (a real
    // pthreadpool's) or null.
    static ThreadPool* of(pthreadpool_t pool);
    pthreadpool_t handle() { return reinterpret_cast<pthreadpool_t>(this); }
    uint32_t threads() const { return threads_; }
    // reportedThreads() is the count XNNPACK is told (pthreadpool_get_threads_count),
    // by which it cuts its loops at setup: one in an inference as at one
    // thread.
    uint32_t reportedThreads() const { return reported_.load(std::memory_order_relaxed); }

    // parallelize() runs loop's tasks on the caller and the workers that
    // come, and returns when every task has run.
    void parallelize(const Loop& loop);

    // The inference's bracket, for its loops' choice (LoopTimes); untimed()
    // takes ns of it out of its time.
    void startRun();
    void endRun();
    void untimed(int64_t ns);
    // forget() forgets the loops' times, for another network.
    void forget();

private:
    struct Worker;
    // A loop's description, as the caller publishes it: written while no
    // worker may claim its tasks, read by workers that may come late, so
    // each word is an atomic.
    struct Slot {
        std::atomic<uint64_t> words[(sizeof(Loop) + 7) / 8];
    };

    explicit ThreadPool(uint32_t threads);
    bool start(std::string* error);
    void stop();
    static void* workerMain(void* worker);
    void serve(Worker& self);
    void publish(const Loop& loop, uint32_t generation);
    bool read(uint32_t generation, Loop* loop) const;
    // takePart() claims and runs chunks of generation's loop until none is
    // left; self is null for the caller.
    void takePart(uint32_t generation, const Loop& loop, Worker* self);
    void awaitDone(size_t tasks);
    // runsALoop() is whether thread is inside a loop of this pool: its
    // caller or a worker.
    bool runsALoop(pthread_t thread) const;

    // The first word, by which of() knows the pool; cleared at its end.
    std::atomic<uint64_t> magic_;
    const uint32_t threads_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex calling_;               // one caller's loop at a time, as pthreadpool has
    LoopTimes times_;                  // the caller's alone
    uint32_t generation_ = 0;          // of the last loop published; the caller's
    std::atomic<pthread_t> caller_{};  // the thread inside parallelize(), none outside
    std::atomic<uint32_t> reported_;

    // The shared words, each on a line of its own. claim_ holds the
    // generation of the loop being run (high half) and the next task not
    // claimed (low half), so that a worker that comes late claims nothing
    // of a later loop; the caller writes it to publish a loop, the workers
    // and the caller claim from it.
    alignas(64) std::atomic<uint64_t> claim_{0};
    // done_: tasks of the current loop that have run; written by whoever
    // ran them, read by the caller, reset by the caller before it publishes.
    alignas(64) std::atomic<uint64_t> done_{0};
    // posted_: the generation published last, which sleeping workers wait
    // on; sleepers_, how many may be asleep on it; stop_, set once.
    alignas(64) std::atomic<uint32_t> posted_{0};
    std::atomic<uint32_t> sleepers_{0};
    std::atomic<uint32_t> stop_{0};
    // finished_: counted up by whoever finishes a loop's last task, which a
    // sleeping caller waits on; caller_asleep_, whether it may be.
    alignas(64) std::atomic<uint32_t> finished_{0};
    std::atomic<uint32_t> caller_asleep_{0};
    Slot slots_[2];  // by generation, alternately
};

// Pool is one network's threads: the module's own pool, or where XNNPACK
// does not call the module's pthreadpool functions (pthreadpoolIsOurs()),
// a real pthreadpool. Both are kept idle for reuse when released.
class Pool {
public:
    Pool() = default;
    ~Pool();
    Pool(Pool&&) = delete;

    // take() gives the pool threads, made or idle, or is false with the
    // reason.
    bool take(uint32_t threads, std::string* error);
    pthreadpool_t handle() const;
    // real() is whether the threads are a real pthreadpool's.
    bool real() const { return real_ != nullptr; }
    // reportedThreads() is the thread count XNNPACK is told at setup.
    uint32_t reportedThreads() const;
    void startRun();
    void endRun();
    void untimed(int64_t ns);

private:
    std::unique_ptr<ThreadPool> own_;
    pthreadpool_t real_ = nullptr;
};

// parallelize1dTile1d() is pthreadpool_parallelize_1d_tile_1d as the
// module's own code calls it: on the module's pool or pthreadpool's,
// whichever definition of the name comes first in the process.
void parallelize1dTile1d(pthreadpool_t pool, pthreadpool_task_1d_tile_1d_t task, void* context, size_t range,
                         size_t tile, uint32_t flags);

// pthreadpoolIsOurs() is whether the pthreadpool functions that XNNPACK
// calls are the module's: not where the process holds pthreadpool's own
// library in its global scope ahead of the module (a program that links it),
// where the module's pools would reach pthreadpool's code.
bool pthreadpoolIsOurs();

// idleThreadsKept() is how many threads idle pools may hold in all.
uint32_t idleThreadsKept();

// startsThreads() is whether count threads can be started and run at once,
// or false with the reason; asked before threads are left to a library that
// does not fail as a load should where one does not start
// (pthreadpool_create waits for ever for it, libgomp ends the process).
bool startsThreads(uint32_t count, std::string* error);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_THREAD_POOL_H
