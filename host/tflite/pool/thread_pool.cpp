#include "thread_pool.h"

#include "cpus.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace lumora_tflite {

namespace {

// What a pool's first word holds, by which the module's pthreadpool calls
// tell its handles from a real pthreadpool's.
constexpr uint64_t kMagic = 0x6c756d6f72612e70;  // "lumora.p"

// How long a worker watches for the next loop before it sleeps: longer than
// the gaps between the loops of an inference, so that they find it awake.
constexpr int64_t kWorkerWatchNs = 200000;
// How long the caller watches for the last chunks of its loop before it
// sleeps, so that a CPU it would only spin on is left to a thread that the
// scheduler has put behind another.
constexpr int64_t kCallerWatchNs = 50000;
// A worker the scheduler takes off its CPU kSharedCpuSwitches times within
// kSharedCpuNs shares its CPU with another thread that wants it all (a busy
// process, which a scheduler's slices put it behind every few
// milliseconds; a thread that passes by takes it off once): it sits the
// loops out for kFirstBenchNs, twice as long each time it is found so again
// within kBenchMemoryNs of its return, up to kLongestBenchNs.
constexpr int kSharedCpuSwitches = 3;
constexpr int64_t kSharedCpuNs = 30000000;
constexpr int64_t kFirstBenchNs = 20000000;
constexpr int64_t kBenchMemoryNs = 1000000000;
constexpr int64_t kLongestBenchNs = 1280000000;
// Tasks are counted in the low half of a pool's claim word.
constexpr uint64_t kTaskMask = 0xffffffffu;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");

void futexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* timeout = nullptr) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

// involuntarySwitches() is how often the scheduler has taken the calling
// thread off its CPU for another.
long involuntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

void futexWake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// FlushDenormals turns denormals off on the calling thread while it lives,
// where flags asks (PTHREADPOOL_FLAG_DISABLE_DENORMALS), as pthreadpool does
// for every thread that runs a loop's tasks: XNNPACK asks it of every loop.
class FlushDenormals {
public:
    explicit FlushDenormals(uint32_t flags) {
        if (!(flags & PTHREADPOOL_FLAG_DISABLE_DENORMALS)) return;
        active_ = true;
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        _mm_setcsr(static_cast<unsigned>(saved_) | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        const uint64_t flushed = saved_ | kFlushToZero | kFlushToZeroHalf;
        asm volatile("msr fpcr, %0" ::"r"(flushed));
#endif
    }
    ~FlushDenormals() {
        if (!active_) return;
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" ::"r"(saved_));
#endif
    }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;  // MXCSR's FTZ and DAZ
#elif defined(__aarch64__)
    static constexpr uint64_t kFlushToZero = uint64_t{1} << 24,
                              kFlushToZeroHalf = uint64_t{1} << 19;  // FPCR's FZ, FZ16
#endif
    bool active_ = false;
    uint64_t saved_ = 0;
};

}  // namespace

void Loop::runOnCaller() const {
    const FlushDenormals denormals(flags);
    if (tasks > 0) run(*this, 0, tasks);
}

constexpr LoopTimes::Way LoopTimes::kTimed[];

LoopTimes::Way LoopTimes::runWay() const {
    if (timed_ < 0) return Way::kPool;
    return chosen() ? way_ : kTimed[timed_];
}

void LoopTimes::startRun(int64_t now_ns) {
    next_ = 0;
    in_run_ = true;
    run_start_ns_ = now_ns;
}

void LoopTimes::endRun(int64_t now_ns) {
    if (!in_run_) return;
    const bool timed = timing();
    in_run_ = false;
    if (timed_ < 0) {
        if (++warm_ups_ >= kWarmUps) timed_ = 0;
        return;
    }
    if (chosen()) {
        if (++since_chosen_ < retime_) return;
        calls_.clear();
        std::fill(std::begin(fastest_ns_), std::end(fastest_ns_), INT64_MAX);
        timed_ = 0;
        return;
    }
    if (timed) fastest(kTimed[timed_]) = std::min(fastest(kTimed[timed_]), now_ns - run_start_ns_);
    const int64_t best = *std::min_element(std::begin(fastest_ns_), std::end(fastest_ns_));
    // The pool's second turn is never left out: a busy moment in its
    // first must not decide.
    do {
        ++timed_;
    } while (timed_ < kTimedRuns && kTimed[timed_] != Way::kPool && fastest(kTimed[timed_]) != INT64_MAX &&
             static_cast<double>(fastest(kTimed[timed_])) > kDropRatio * static_cast<double>(best));
    if (timed_ == kTimedRuns) choose();
}

void LoopTimes::choose() {
    const Way before = way_;
    way_ = Way::kPool;
    for (const Way way : {Way::kSmallOnCaller, Way::kEachFaster}) {
        if (fastest(way) < fastest(way_)) way_ = way;
    }
    if (static_cast<double>(fastest(Way::kOneThread)) <= kOneThreadMargin * static_cast<double>(fastest(way_))) {
        way_ = Way::kOneThread;
    }
    // A choice that the timing before made too is trusted for ten times as
    // long as the last; a first one, or one the machine changed, is timed
    // again soon.
    retime_ = choices_ > 0 && way_ == before ? std::min(retime_ * 10, kLongestRetime) : kFirstRetime;
    ++choices_;
    since_chosen_ = 0;
}

TeamThreads::TeamThreads(uint32_t threads)
    : threads_(std::max<uint32_t>(threads, 1)),
      chosen_(threads_),
      fewer_(threads_ - 1),
      fastest_ns_(threads_ + 1, INT64_MAX) {}

void TeamThreads::ran(uint32_t threads, int64_t ns, int64_t switches) {
    if (threads == 0 || threads > threads_) return;
    int64_t& fastest = fastest_ns_[threads];
    const bool slow = fastest != INT64_MAX && static_cast<double>(ns) > kSlowRatio * static_cast<double>(fastest);
    fastest = std::min(fastest, ns);
    if (trying_ && threads == tried_) {
        trying_ = false;
        after_try_ = true;
        const bool fewer = tried_ < chosen_;
        if ((fewer ? kFewerMargin : 1) * static_cast<double>(ns) < static_cast<double>(since_try_ns_)) {
            chosen_ = tried_;
            fewer_ = chosen_ - 1;
            troubled_ = false;
            between_tries_ = kFirstTry;
        } else {
            if (fewer) fewer_ = tried_ > 1 ? tried_ - 1 : chosen_ - 1;
            between_tries_ = std::min(between_tries_ * 2, kLongestTry);
        }
        since_try_ns_ = INT64_MAX;
        until_try_ = between_tries_;
        return;
    }
    if (threads != chosen_) return;
    // The first inference after a try may find a thread the try woke still
    // behind another process on its CPU: it neither troubles nor counts.
    if (after_try_) {
        after_try_ = false;
        if (--until_try_ <= 0) until_try_ = 1;
        return;
    }
    const bool troubled = switches >= kContended || slow;
    // The machine changed: the try is against this inference.
    since_try_ns_ = troubled && !troubled_ ? ns : std::min(since_try_ns_, ns);
    if (troubled && !troubled_ && chosen_ > 1) {
        until_try_ = 0;
        fewer_ = chosen_ - 1;
        fewer_next_ = true;
    }
    troubled_ = troubled;
    if (--until_try_ > 0) return;
    until_try_ = 0;
    const bool may_fewer = troubled_ && chosen_ > 1, may_more = chosen_ < threads_;
    if (!may_fewer && !may_more) return;
    const bool fewer = may_fewer && (!may_more || fewer_next_);
    if (may_fewer && may_more) fewer_next_ = !fewer_next_;
    tried_ = fewer ? fewer_ : chosen_ + 1;
    trying_ = true;
}

bool LoopTimes::onCallerIn(const Call& call, Way way) {
    if (call.changed) return false;
    switch (way) {
    case Way::kPool: return false;
    case Way::kOneThread: return true;
    case Way::kSmallOnCaller: return call.pool_ns < kSmallLoopNs;
    case Way::kEachFaster: return call.caller_ns < call.pool_ns;
    }
    return false;
}

bool LoopTimes::onCaller(const Loop& loop) {
    current_ = nullptr;
    if (!in_run_) return false;
    // Cut for one thread, the loops are not those of the other ways.
    if (runWay() == Way::kOneThread) return true;
    const size_t index = next_++;
    if (index == calls_.size() && !chosen()) {
        calls_.push_back(Call{loop.function, loop.tasks, INT64_MAX, INT64_MAX, false});
    }
    if (index >= calls_.size()) return false;
    Call& call = calls_[index];
    if (call.function != loop.function || call.tasks != loop.tasks) call.changed = true;
    const bool on_caller = onCallerIn(call, runWay());
    if (timing() && !call.changed) {
        current_ = &call;
        current_on_caller_ = on_caller;
    }
    return on_caller;
}

void LoopTimes::taken(int64_t ns) {
    if (!current_) return;
    int64_t& fastest = current_on_caller_ ? current_->caller_ns : current_->pool_ns;
    fastest = std::min(fastest, ns);
    current_ = nullptr;
}

struct ThreadPool::Worker {
    ThreadPool* pool;
    pthread_t thread;               // written by the starting thread
    std::atomic<pthread_t> self{};  // written by the worker itself, once it runs
};

ThreadPool::ThreadPool(uint32_t threads) : magic_(kMagic), threads_(threads), reported_(threads) {}

std::unique_ptr<ThreadPool> ThreadPool::create(uint32_t threads, std::string* error) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool(std::max<uint32_t>(threads, 1)));
    if (!pool->start(error)) return nullptr;
    return pool;
}

bool ThreadPool::start(std::string* error) {
    workers_.reserve(threads_ - 1);
    for (uint32_t i = 1; i < threads_; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->pool = this;
        const int started = pthread_create(&worker->thread, nullptr, &ThreadPool::workerMain, worker.get());
        if (started != 0) {
            *error = "thread " + std::to_string(i + 1) + " of " + std::to_string(threads_) + " cannot be started (" +
                     strerror(started) + ")";
            stop();
            return false;
        }
        workers_.push_back(std::move(worker));
    }
    return true;
}

ThreadPool::~ThreadPool() {
    stop();
    magic_.store(0, std::memory_order_relaxed);
}

void ThreadPool::stop() {
    stop_.store(1, std::memory_order_seq_cst);
    futexWake(&stop_, INT_MAX);
    posted_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(&posted_, INT_MAX);
    for (const auto& worker : workers_) pthread_join(worker->thread, nullptr);
    workers_.clear();
}

ThreadPool* ThreadPool::of(pthreadpool_t pool) {
    if (!pool) return nullptr;
    // A real pthreadpool's first word is a counter of its own: read as an
    // atomic, it never matches the magic.
    const auto* first = reinterpret_cast<const std::atomic<uint64_t>*>(pool);
    if (first->load(std::memory_order_relaxed) != kMagic) return nullptr;
    return reinterpret_cast<ThreadPool*>(pool);
}

void* ThreadPool::workerMain(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    worker->self.store(pthread_self(), std::memory_order_relaxed);
    pthread_setname_np(pthread_self(), "lumora_tflite");
    worker->pool->serve(*worker);
    return nullptr;
}

void ThreadPool::serve(Worker& self) {
    uint32_t seen = 0;
    long switches = involuntarySwitches();
    int64_t switched_ns[kSharedCpuSwitches] = {};  // the last times it was taken off, oldest first
    int64_t bench_ns = kFirstBenchNs;
    int64_t back_ns = 0;
    for (;;) {
        // stop() moves posted_ on after it sets stop_: a worker that has
        // seen that move sees stop_ too.
        if (stop_.load(std::memory_order_acquire)) return;
        uint32_t generation = posted_.load(std::memory_order_acquire);
        if (generation == seen) {
            const int64_t until = nowNs() + kWorkerWatchNs;
            for (int spins = 0; generation == seen; ++spins) {
                pause();
                generation = posted_.load(std::memory_order_acquire);
                if ((spins & 63) == 63 && nowNs() > until) break;
            }
        }
        if (generation == seen) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            while ((generation = posted_.load(std::memory_order_seq_cst)) == seen &&
                   !stop_.load(std::memory_order_seq_cst)) {
                futexWait(&posted_, seen);
            }
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        seen = generation;
        Loop loop;
        if (read(generation, &loop)) takePart(generation, loop, &self);
        const long now_switches = involuntarySwitches();
        if (now_switches == switches) continue;
        switches = now_switches;
        const int64_t now = nowNs();
        std::copy(std::begin(switched_ns) + 1, std::end(switched_ns), std::begin(switched_ns));
        switched_ns[kSharedCpuSwitches - 1] = now;
        if (now - switched_ns[0] > kSharedCpuNs) continue;
        // The worker's CPU is shared with a thread that wants it all: a
        // chunk the worker holds holds the loop up while the other runs, so
        // it leaves the loops to the others for a while, longer each time
        // it is found so soon after its return.
        std::fill(std::begin(switched_ns), std::end(switched_ns), 0);
        bench_ns = now - back_ns < kBenchMemoryNs ? std::min(2 * bench_ns, kLongestBenchNs) : kFirstBenchNs;
        const timespec timeout{static_cast<time_t>(bench_ns / 1000000000), static_cast<long>(bench_ns % 1000000000)};
        if (!stop_.load(std::memory_order_acquire)) futexWait(&stop_, 0, &timeout);
        back_ns = nowNs();
        switches = involuntarySwitches();
        seen = posted_.load(std::memory_order_acquire);
    }
}

void ThreadPool::publish(const Loop& loop, uint32_t generation) {
    uint64_t words[sizeof slots_[0].words / sizeof(uint64_t)] = {};
    memcpy(words, &loop, sizeof loop);
    Slot& slot = slots_[generation & 1];
    // Release stores: a worker that reads any of them, for a loop two
    // generations on, then reads the claim word of a later generation too.
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        slot.words[i].store(words[i], std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    claim_.store(uint64_t{generation} << 32, std::memory_order_release);
}

bool ThreadPool::read(uint32_t generation, Loop* loop) const {
    if (claim_.load(std::memory_order_acquire) >> 32 != generation) return false;
    uint64_t words[sizeof slots_[0].words / sizeof(uint64_t)];
    const Slot& slot = slots_[generation & 1];
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        words[i] = slot.words[i].load(std::memory_order_acquire);
    // Still this generation: the caller rewrites this slot only two loops on.
    if (claim_.load(std::memory_order_relaxed) >> 32 != generation) return false;
    memcpy(static_cast<void*>(loop), words, sizeof *loop);
    return true;
}

void ThreadPool::takePart(uint32_t generation, const Loop& loop, Worker* self) {
    (void)self;
    const FlushDenormals denormals(loop.flags);
    uint64_t claim = claim_.load(std::memory_order_relaxed);
    for (;;) {
        if (claim >> 32 != generation) return;
        const size_t next = static_cast<size_t>(claim & kTaskMask);
        if (next >= loop.tasks) return;
        // A share of what is left for each thread: the first chunks are
        // long runs of neighbouring tasks (fewer claims, caches that follow
        // them), and they shrink as the loop runs out, so that the last
        // ones, which the others wait for, are small.
        const size_t chunk = std::max<size_t>(1, (loop.tasks - next) / threads_);
        if (!claim_.compare_exchange_weak(claim, claim + chunk, std::memory_order_acquire, std::memory_order_relaxed)) {
            continue;
        }
        loop.run(loop, next, next + chunk);
        if (done_.fetch_add(chunk, std::memory_order_seq_cst) + chunk == loop.tasks) {
            finished_.fetch_add(1, std::memory_order_seq_cst);
            if (caller_asleep_.load(std::memory_order_seq_cst)) futexWake(&finished_, 1);
            return;
        }
        claim = claim_.load(std::memory_order_relaxed);
    }
}

void ThreadPool::awaitDone(size_t tasks) {
    if (done_.load(std::memory_order_acquire) == tasks) return;
    const int64_t until = nowNs() + kCallerWatchNs;
    for (int spins = 0; done_.load(std::memory_order_acquire) != tasks; ++spins) {
        pause();
        if ((spins & 63) == 63 && nowNs() > until) break;
    }
    uint32_t finished = finished_.load(std::memory_order_seq_cst);
    caller_asleep_.store(1, std::memory_order_seq_cst);
    while (done_.load(std::memory_order_seq_cst) != tasks) {
        futexWait(&finished_, finished);
        finished = finished_.load(std::memory_order_seq_cst);
    }
    caller_asleep_.store(0, std::memory_order_relaxed);
}

bool ThreadPool::runsALoop(pthread_t thread) const {
    if (pthread_equal(caller_.load(std::memory_order_relaxed), thread)) return true;
    return std::any_of(workers_.begin(), workers_.end(), [&](const std::unique_ptr<Worker>& worker) {
        return pthread_equal(worker->self.load(std::memory_order_relaxed), thread);
    });
}

void ThreadPool::parallelize(const Loop& loop) {
    // A task that starts a loop on its own pool runs it itself. (Thread-local
    // state would say so at less cost, but LeakSanitizer's runtime reads a
    // dlopen'ed library's as garbage in the threads that use it.)
    if (runsALoop(pthread_self())) {
        loop.runOnCaller();
        return;
    }
    const std::lock_guard<std::mutex> guard(calling_);
    caller_.store(pthread_self(), std::memory_order_relaxed);
    struct Leaving {
        std::atomic<pthread_t>& caller;
        ~Leaving() { caller.store(pthread_t{}, std::memory_order_relaxed); }
    } leaving{caller_};
    const bool on_caller = threads_ == 1 || loop.tasks <= 1 || loop.tasks > kTaskMask || times_.onCaller(loop);
    const int64_t start = times_.timing() ? nowNs() : 0;
    if (on_caller) {
        loop.runOnCaller();
    } else {
        const uint32_t generation = ++generation_;
        publish(loop, generation);
        posted_.store(generation, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            futexWake(&posted_, static_cast<int>(std::min<size_t>(loop.tasks - 1, threads_ - 1)));
        }
        takePart(generation, loop, nullptr);
        awaitDone(loop.tasks);
    }
    if (times_.timing()) times_.taken(nowNs() - start);
}

void ThreadPool::startRun() {
    const std::lock_guard<std::mutex> guard(calling_);
    times_.startRun(nowNs());
    reported_.store(times_.oneThread() ? 1 : threads_, std::memory_order_relaxed);
}

void ThreadPool::forget() {
    const std::lock_guard<std::mutex> guard(calling_);
    times_.reset();
    reported_.store(threads_, std::memory_order_relaxed);
}

void ThreadPool::untimed(int64_t ns) {
    const std::lock_guard<std::mutex> guard(calling_);
    times_.untimed(ns);
}

void ThreadPool::endRun() {
    const std::lock_guard<std::mutex> guard(calling_);
    times_.endRun(nowNs());
}

uint32_t idleThreadsKept() { return cpusAvailable(); }

bool startsThreads(uint32_t count, std::string* error) {
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::vector<pthread_t> started;
    struct Gate {
        std::mutex* lock;
        std::condition_variable* released;
        bool* release;
    } gate{&lock, &released, &release};
    auto body = [](void* argument) -> void* {
        auto* g = static_cast<Gate*>(argument);
        std::unique_lock<std::mutex> hold(*g->lock);
        g->released->wait(hold, [&] { return *g->release; });
        return nullptr;
    };
    int failed = 0;
    for (uint32_t i = 0; i < count && failed == 0; ++i) {
        pthread_t thread;
        failed = pthread_create(&thread, nullptr, body, &gate);
        if (failed == 0) started.push_back(thread);
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
    for (const pthread_t thread : started) pthread_join(thread, nullptr);
    if (failed != 0) {
        *error = "thread " + std::to_string(started.size() + 2) + " of " + std::to_string(count + 1) +
                 " cannot be started (" + strerror(failed) + ")";
    }
    return failed == 0;
}

namespace {

// IdlePools keeps the pools of released networks, by thread count, so that
// a load need not start threads that another network left idle; their
// threads sleep. They hold idleThreadsKept() worker threads at most: a
// pool that would take them past it is ended when its network is released.
class IdlePools {
public:
    std::unique_ptr<ThreadPool> takeOwn(uint32_t threads) {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = own_.find(threads);
        if (found == own_.end()) return nullptr;
        std::unique_ptr<ThreadPool> pool = std::move(found->second);
        own_.erase(found);
        kept_ -= threads - 1;
        return pool;
    }
    pthreadpool_t takeReal(uint32_t threads) {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = real_.find(threads);
        if (found == real_.end()) return nullptr;
        pthreadpool_t pool = found->second;
        real_.erase(found);
        kept_ -= threads - 1;
        return pool;
    }
    void give(std::unique_ptr<ThreadPool> pool) {
        pool->forget();
        const uint32_t threads = pool->threads();
        if (keeps(threads)) {
            const std::lock_guard<std::mutex> guard(lock_);
            own_.emplace(threads, std::move(pool));
        }
        // Otherwise ended here, outside the lock.
    }
    void give(pthreadpool_t pool) {
        const auto threads = static_cast<uint32_t>(pthreadpool_get_threads_count(pool));
        if (keeps(threads)) {
            const std::lock_guard<std::mutex> guard(lock_);
            real_.emplace(threads, pool);
            return;
        }
        pthreadpool_destroy(pool);
    }

private:
    // keeps() counts threads in where they stay within the bound.
    bool keeps(uint32_t threads) {
        const std::lock_guard<std::mutex> guard(lock_);
        if (kept_ + threads - 1 > idleThreadsKept()) return false;
        kept_ += threads - 1;
        return true;
    }

    std::mutex lock_;
    std::multimap<uint32_t, std::unique_ptr<ThreadPool>> own_;
    std::multimap<uint32_t, pthreadpool_t> real_;
    uint32_t kept_ = 0;  // worker threads in both
};

IdlePools& idlePools() {
    // Never destroyed: networks may be released while the process exits.
    static IdlePools* pools = new IdlePools;
    return *pools;
}

}  // namespace

Pool::~Pool() {
    if (own_) idlePools().give(std::move(own_));
    if (real_) idlePools().give(real_);
}

bool Pool::take(uint32_t threads, std::string* error) {
    if (threads <= 1) return true;
    if (pthreadpoolIsOurs()) {
        own_ = idlePools().takeOwn(threads);
        if (!own_) own_ = ThreadPool::create(threads, error);
        return own_ != nullptr;
    }
    real_ = idlePools().takeReal(threads);
    if (real_) return true;
    if (!startsThreads(threads - 1, error)) return false;
    real_ = pthreadpool_create(threads);
    if (!real_) *error = "pthreadpool_create failed";
    return real_ != nullptr;
}

pthreadpool_t Pool::handle() const { return own_ ? own_->handle() : real_; }

uint32_t Pool::reportedThreads() const {
    if (own_) return own_->reportedThreads();
    return real_ ? static_cast<uint32_t>(pthreadpool_get_threads_count(real_)) : 1;
}

void Pool::untimed(int64_t ns) {
    if (own_) own_->untimed(ns);
}

void Pool::startRun() {
    if (own_) own_->startRun();
}

void Pool::endRun() {
    if (own_) own_->endRun();
}

}  // namespace lumora_tflite
