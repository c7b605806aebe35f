// The task pool: a fixed set of named worker threads that drain one shared
// job queue batch by batch. Every record is taken zero-filled and released by
// the pool itself.
//
// Jobs live in a ring of records, numbered by place. Adders reserve a place
// with one compare-and-swap and publish it in place order, so a lone adder
// takes no lock. tpq_exec hands each watching worker an equal share of the
// places with its release; jobs added later are claimed from the queue's
// head in runs of a worker's share of what is left. A worker takes the
// places of its range one at a time, and one that finds nothing left steals
// the back half of another's range. Every job but the one running stays
// where another worker can take it, so a job may wait for one queued after
// it.
//
// Between batches a worker first watches for the next release for a while
// and only then sleeps; the caller of tpq_exec watches for the batch's end
// before it sleeps. Watching pays only when the next batch comes soon, so the
// workers watch only while batches come within kWatchNs of each other, and
// no more threads stay awake than the CPUs the process may run on.
#include "lumora/tpq.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumora/log.h"
#include "lumora/system.h"

namespace {

constexpr const char* kTag = "utilTPQ";
constexpr int kDefaultThreadCount = 4;
// The shutdown wait: 40000 sleeps of 250 us, 10 seconds in all.
constexpr int kShutdownSleepUS = 250;
constexpr int kShutdownSleeps = 40000;
constexpr size_t kCacheLine = 64;
// The longest watch, about what one sleep and wake-up of a thread costs: to
// watch longer than that costs more than sleeping would.
constexpr int64_t kWatchNs = 50000;
// Workers watch for kWatchGaps times the longest recent gap the caller left
// between batches, within [kShortestWatchNs, kWatchNs]: a pool whose caller
// comes back at once burns little once it stops coming.
constexpr int64_t kWatchGaps = 8;
constexpr int64_t kShortestWatchNs = 15000;
// How long a worker woken from its sleep may take to run (41-75 us were
// measured on a virtual machine): a caller that had to wake one watches that
// much longer, so that the batch pays one wake-up, not the caller's too.
constexpr int64_t kWakeNs = 100000;
// How often a sleeping caller looks whether jobs wait while every awake
// worker is held in a job, which the CPU limit alone would leave waiting.
constexpr int64_t kStuckNs = 1000000;
// The most watching workers a release hands shares of the jobs to.
constexpr int kMostHanded = 64;
// A release that has to wake workers wakes one per this many jobs.
constexpr uint32_t kJobsPerWakeUp = 8;
// How long a worker that has finished its part watches while the batch
// still runs: workers that finish early would otherwise sleep through the
// next release of batches that come back to back.
constexpr int64_t kBatchWatchNs = 500000;
// How long jobs may wait, while one runs, before a watching caller wakes
// another worker for them.
constexpr int64_t kStalledNs = 10000;
// How far ahead an adder asks for the cache line of the records it will write.
constexpr uint32_t kPrefetchJobs = 64;
// How often batches that come back to back read the CPUs the process may use.
constexpr int64_t kCpuReadNs = 10000000;

// A worker's phase. The releasing thread moves a watching or sleeping worker
// on with one compare-and-swap, so that exactly one side decides.
enum Phase : uint32_t {
    kStarting,  // its thread has not reached its loop
    kWatching,  // watching for a release
    kSleeping,  // sleeping on work_cond, or about to
    kReleased,  // released by tpq_exec and counted in the batch
    kWoken,     // woken uncounted; it joins the batch if that still runs
    kRunning,   // draining the queue
    kStopped,   // released by tpq_destroy
};

// The batch word: workers still draining in the low half, and the caller's
// request to be woken by the last of them.
constexpr uint64_t kRunningMask = 0xffffffffu;
constexpr uint64_t kCallerSleeping = uint64_t{1} << 32;

}  // namespace

struct tpq_job {
    tpq_job_func function;
    void* arg;
    int32_t id;            // the queue's length when the job was added
    int32_t group_id;      // negative for no group; 0 in a pool without groups
    int32_t group_job_id;  // the group's counter before this job was counted
};

// tpq_ring holds the record of place p at jobs[p & mask]. A full ring is
// replaced by one twice its size; the old one stays readable until the pool
// is destroyed, since a worker or an adder may still read it.
struct alignas(kCacheLine) tpq_ring {
    tpq_ring* replaced;  // the ring this one replaced, or null
    uint32_t mask;
    tpq_job* jobs;  // right behind this header
};

// Places are 32-bit numbers that wrap; at most 2^31 jobs are ever queued.
// Places below `retired` have run, those from `head` to `tail` are queued,
// and those from `tail` to `reserved` are being written by their adders.
// The fields are grouped by who writes them, so that an add between batches
// finds its lines where the last one left them.
struct alignas(kCacheLine) tpq_jobqueue {
    std::atomic<uint32_t> head;  // the release's and the workers' claims
    alignas(kCacheLine) std::atomic<uint32_t> tail;  // the adders', read by the workers
    // The adders' and the caller's; no worker reads this line.
    alignas(kCacheLine) std::atomic<uint32_t> reserved;
    std::atomic<uint32_t> retired;  // the head when the last batch was over
    std::atomic<bool> draining;     // a batch runs, so jobs wait in the workers' ranges too
    pthread_mutex_t lock;           // held while the ring is replaced
    alignas(kCacheLine) std::atomic<tpq_ring*> ring;  // null until the first job is added
};

// Each worker's record takes cache lines of its own.
struct alignas(kCacheLine) tpq_thread {
    pthread_t thread;
    tpq_* pool;
    int32_t index;
    rtinfo info;                 // handed to every job this worker runs
    pthread_mutex_t work_lock;   // held while the worker drains the queue
    pthread_mutex_t sleep_lock;  // held only around the check before a sleep
    pthread_cond_t work_cond;    // paired with sleep_lock
    // The release moves both, on one line: the places a worker is handed
    // and its phase.
    alignas(kCacheLine) std::atomic<uint32_t> phase;
    // The places this worker claimed and has not started: next << 32 | end.
    std::atomic<uint64_t> range;
};

struct tpq_ {
    int32_t thread_count;
    tpq_thread** threads;
    std::atomic<int32_t> keep_alive;  // written by tpq_destroy, read by every worker
    int32_t alive_count;              // under count_lock
    pthread_mutex_t count_lock;
    tpq_jobqueue* job_queue;
    int32_t group_count;
    std::atomic<int32_t>* group_counters;
    const char* name;  // the caller's text, not copied
    // Under count_lock: the shutdown wait ended with workers still running,
    // so the last of them releases the pool.
    bool abandoned;

    // The caller's: the CPUs the process may use, when they were read, and
    // when the caller left the last tpq_exec.
    int32_t cpus;
    bool may_watch;  // a watching caller leaves a CPU to a worker
    int64_t cpus_read_ns;
    int64_t last_end_ns;
    int64_t gap_ns;  // the longest recent gap between the caller's batches, decaying

    std::atomic<bool> watching;      // the workers watch once this batch is done
    std::atomic<int32_t> job_count;  // this batch's, copied into each worker's rtinfo
    std::atomic<int32_t> awake_limit;  // workers that may be awake while the caller watches
    std::atomic<int32_t> awake;      // workers not asleep

    // The batch's end. The caller waits on done_cond, paired with done_lock,
    // until no worker runs.
    alignas(kCacheLine) std::atomic<uint64_t> batch;
    // The last report woke the caller: the workers watch for as long again
    // as its wake-up may take, so that they are awake for the next batch.
    std::atomic<bool> caller_waking;
    std::atomic<int64_t> watch_ns;  // how long the workers watch after their report
    pthread_mutex_t done_lock;
    pthread_cond_t done_cond;
};

namespace {

// allocateLines() returns size zero-filled bytes on cache lines of their
// own, or null.
void* allocateLines(size_t size) {
    void* memory = nullptr;
    if (posix_memalign(&memory, kCacheLine, (size + kCacheLine - 1) / kCacheLine * kCacheLine) != 0) return nullptr;
    return memset(memory, 0, size);
}

int64_t nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// relax() tells the CPU that this thread is spinning, which saves power and
// leaves its core's resources to a sibling.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// prefetchForWrite() asks for a cache line this thread is about to write,
// taking it from the caches that hold it.
inline void prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

// watch() spins until holds() or for ns, and tells which.
template <typename Condition>
bool watch(Condition holds, int64_t ns) {
    const int64_t deadline = nowNs() + ns;
    do {
        for (int i = 0; i < 32; ++i) {
            if (holds()) return true;
            relax();
        }
    } while (nowNs() < deadline);
    return holds();
}

bool keepAlive(const tpq_* pool) { return pool->keep_alive.load(std::memory_order_acquire) != 0; }

uint64_t packRange(uint32_t next, uint32_t end) { return uint64_t{next} << 32 | end; }
uint32_t rangeNext(uint64_t range) { return static_cast<uint32_t>(range >> 32); }
uint32_t rangeEnd(uint64_t range) { return static_cast<uint32_t>(range); }

uint32_t running(uint64_t batch) { return static_cast<uint32_t>(batch & kRunningMask); }

// unstarted() is the number of queued jobs that no worker has started: those
// not claimed and those waiting in the workers' ranges. Racy by nature while
// workers drain; exact when no worker does, or for the worker that asks.
uint32_t unstarted(const tpq_* pool) {
    const tpq_jobqueue* queue = pool->job_queue;
    uint32_t count = queue->tail.load(std::memory_order_relaxed) - queue->head.load(std::memory_order_relaxed);
    if (running(pool->batch.load(std::memory_order_relaxed)) == 0) return count;
    for (int i = 0; i < pool->thread_count; ++i) {
        const uint64_t range = pool->threads[i]->range.load(std::memory_order_relaxed);
        count += rangeEnd(range) - rangeNext(range);
    }
    return static_cast<int32_t>(count) < 0 ? 0 : count;
}

// queueLength() is the number of queued jobs ahead of place, which the
// adder has reserved and not yet published. Between batches, the common
// case, that is every place from the head on.
int32_t queueLength(const tpq_* pool, uint32_t place) {
    const tpq_jobqueue* queue = pool->job_queue;
    if (__builtin_expect(!queue->draining.load(std::memory_order_relaxed), 1)) {
        return static_cast<int32_t>(place - queue->retired.load(std::memory_order_relaxed));
    }
    const uint32_t published = queue->tail.load(std::memory_order_relaxed);
    const auto length = static_cast<int32_t>(unstarted(pool) + (place - published));
    return length < 0 ? 0 : length;
}

tpq_ring* allocateRing(uint32_t capacity) {
    auto* ring = static_cast<tpq_ring*>(allocateLines(sizeof(tpq_ring) + size_t{capacity} * sizeof(tpq_job)));
    if (!ring) return nullptr;
    ring->mask = capacity - 1;
    ring->jobs = reinterpret_cast<tpq_job*>(ring + 1);
    return ring;
}

// growRing() makes room for the place reserved next, replacing the ring by
// one large enough for every place not yet retired; false when no ring can
// be allocated. Adders find the old ring full meanwhile and wait here.
bool growRing(tpq_jobqueue* queue) {
    pthread_mutex_lock(&queue->lock);
    tpq_ring* old = queue->ring.load(std::memory_order_relaxed);
    const uint32_t reserved = queue->reserved.load(std::memory_order_relaxed);
    const uint32_t retired = queue->retired.load(std::memory_order_acquire);
    const uint32_t live = reserved - retired;
    if (old && live <= old->mask) {  // another adder made room
        pthread_mutex_unlock(&queue->lock);
        return true;
    }
    uint32_t capacity = old ? (old->mask + 1) * 2 : 1;
    while (capacity <= live) capacity *= 2;
    tpq_ring* ring = allocateRing(capacity);
    if (!ring) {
        pthread_mutex_unlock(&queue->lock);
        return false;
    }
    // The records of places still being written are copied once published.
    while (queue->tail.load(std::memory_order_acquire) != reserved) relax();
    if (old) {
        for (uint32_t place = retired; place != reserved; ++place) {
            ring->jobs[place & ring->mask] = old->jobs[place & old->mask];
        }
    }
    ring->replaced = old;
    queue->ring.store(ring, std::memory_order_release);
    pthread_mutex_unlock(&queue->lock);
    return true;
}

// jobAt() is the record of a published place.
const tpq_job& jobAt(const tpq_jobqueue* queue, uint32_t place) {
    const tpq_ring* ring = queue->ring.load(std::memory_order_acquire);
    return ring->jobs[place & ring->mask];
}

// clearQueue() releases every ring, queued jobs uncalled, and destroys the
// lock. No worker is draining.
void clearQueue(tpq_jobqueue* queue) {
    tpq_ring* ring = queue->ring.load(std::memory_order_relaxed);
    while (ring) {
        tpq_ring* replaced = ring->replaced;
        free(ring);
        ring = replaced;
    }
    queue->ring.store(nullptr, std::memory_order_relaxed);
    pthread_mutex_destroy(&queue->lock);
}

// releasePool() releases what creation built, however far it got. No worker
// may be running.
void releasePool(tpq_* pool) {
    if (pool->threads) {
        for (int i = 0; i < pool->thread_count; ++i) {
            tpq_thread* worker = pool->threads[i];
            if (!worker) continue;
            pthread_mutex_destroy(&worker->work_lock);
            pthread_mutex_destroy(&worker->sleep_lock);
            pthread_cond_destroy(&worker->work_cond);
            free(worker);
            pool->threads[i] = nullptr;
        }
        free(pool->threads);
        pthread_mutex_destroy(&pool->count_lock);
        pthread_mutex_destroy(&pool->done_lock);
        pthread_cond_destroy(&pool->done_cond);
    }
    if (pool->job_queue) {
        clearQueue(pool->job_queue);
        free(pool->job_queue);
    }
    free(pool->group_counters);
    free(pool);
}

// wake() wakes a thread that waits on cond, or is about to: it holds lock
// from its last check until it waits. The wake-up follows the unlock, so the
// woken thread finds the lock free instead of waking only to wait for it.
void wake(pthread_mutex_t* lock, pthread_cond_t* cond) {
    pthread_mutex_lock(lock);
    pthread_mutex_unlock(lock);
    pthread_cond_broadcast(cond);
}

// wakeWorker() moves one worker that sleeps, or has not started, to `to`
// and wakes it; false when none does. The caller has counted it awake.
bool wakeWorker(tpq_* pool, Phase to) {
    for (int i = 0; i < pool->thread_count; ++i) {
        tpq_thread* worker = pool->threads[i];
        uint32_t phase = worker->phase.load(std::memory_order_relaxed);
        if (phase != kSleeping && phase != kStarting) continue;
        if (!worker->phase.compare_exchange_strong(phase, to, std::memory_order_acq_rel)) continue;
        if (phase == kSleeping) wake(&worker->sleep_lock, &worker->work_cond);
        return true;
    }
    return false;
}

// wakeAnother() wakes one sleeping worker to join the running batch, as long
// as fewer than limit workers are awake, and tells whether it did.
bool wakeAnother(tpq_* pool, int32_t limit) {
    limit = std::min(limit, pool->thread_count);
    if (pool->awake.load(std::memory_order_relaxed) >= limit) return false;
    if (pool->awake.fetch_add(1, std::memory_order_relaxed) >= limit || !wakeWorker(pool, kWoken)) {
        pool->awake.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// releaseOne() releases one worker into a batch that has none, counting it
// first: a watching one if any, else a sleeping one, which it wakes, and
// tells whether it woke one. Workers that have just reported move on to
// watching or sleeping at once, so one is found.
bool releaseOne(tpq_* pool) {
    pool->batch.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        for (int i = 0; i < pool->thread_count; ++i) {
            uint32_t phase = kWatching;
            if (pool->threads[i]->phase.compare_exchange_strong(phase, kReleased, std::memory_order_acq_rel)) {
                return false;
            }
        }
        pool->awake.fetch_add(1, std::memory_order_relaxed);
        if (wakeWorker(pool, kReleased)) return true;
        pool->awake.fetch_sub(1, std::memory_order_relaxed);
        relax();
    }
}

// releaseWorkers() starts a batch of `jobs` jobs and tells whether it had to
// wake a sleeping worker. Watching workers, as many as there are jobs, cost
// no system call; when none watches, sleeping ones are woken, one per
// kJobsPerWakeUp jobs, and the watching caller wakes more while jobs wait. The batch counts the watchers before
// they are released, and the caller too, so that it stays open until every
// release is counted.
bool releaseWorkers(tpq_* pool, uint32_t jobs, bool soon) {
    const int want = static_cast<int>(std::min<uint32_t>(jobs, static_cast<uint32_t>(pool->thread_count)));
    tpq_thread* watching[kMostHanded];
    int watchers = 0;
    for (int i = 0; i < pool->thread_count && watchers < std::min(want, kMostHanded); ++i) {
        if (pool->threads[i]->phase.load(std::memory_order_relaxed) == kWatching) watching[watchers++] = pool->threads[i];
    }
    pool->caller_waking.store(false, std::memory_order_relaxed);
    // No worker claims before the batch is counted: the caller hands each
    // watcher an equal share of the jobs, on the line the watcher reads, so
    // that the first jobs cost no claim. Every share is handed before any
    // release, so that no worker leaves the batch while one is left; a
    // share whose release fails is taken by the others, as any range is.
    tpq_jobqueue* queue = pool->job_queue;
    const uint32_t head = queue->head.load(std::memory_order_relaxed);
    if (watchers > 0) queue->head.store(head + jobs, std::memory_order_relaxed);
    for (int i = 0; i < watchers; ++i) {
        const auto share = [&](int n) {
            return head + static_cast<uint32_t>(uint64_t{jobs} * static_cast<uint32_t>(n) / static_cast<uint32_t>(watchers));
        };
        watching[i]->range.store(packRange(share(i), share(i + 1)), std::memory_order_release);
    }
    pool->batch.store(static_cast<uint64_t>(watchers) + 1, std::memory_order_release);
    int released = 0;
    for (int i = 0; i < watchers; ++i) {
        uint32_t phase = kWatching;
        released += watching[i]->phase.compare_exchange_strong(phase, kReleased, std::memory_order_acq_rel);
    }
    const bool woke = released == 0 && releaseOne(pool);
    // While batches come back to back, workers found asleep are woken to
    // watch for the next ones; an isolated batch wakes one per
    // kJobsPerWakeUp jobs at once, rather than one after the other.
    int more = soon ? want - std::max(released, 1) : woke ? static_cast<int>((jobs - 1) / kJobsPerWakeUp) : 0;
    for (; more > 0; --more) wakeAnother(pool, pool->awake_limit.load(std::memory_order_relaxed));
    pool->batch.fetch_sub(static_cast<uint64_t>(watchers - released) + 1, std::memory_order_acq_rel);
    return woke;
}

// join() counts a woken worker into the running batch; false when the
// batch is over.
bool join(tpq_* pool) {
    uint64_t batch = pool->batch.load(std::memory_order_relaxed);
    while (running(batch) != 0) {
        if (pool->batch.compare_exchange_weak(batch, batch + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

// reportDone() counts the worker's part of the batch done; the last report
// wakes a sleeping caller.
void reportDone(tpq_* pool) {
    const uint64_t batch = pool->batch.fetch_sub(1, std::memory_order_acq_rel);
    if (running(batch) == 1 && (batch & kCallerSleeping)) {
        pool->caller_waking.store(true, std::memory_order_relaxed);
        wake(&pool->done_lock, &pool->done_cond);
    }
}

// watchBatch() watches for the batch's end for ns, and tells whether it
// came. While it watches, it wakes one more worker whenever jobs have waited
// kStalledNs while one ran: woken at once, a worker would cost a short batch
// its wake-up and the CPU to make it, and a long one finds the caller
// watching.
bool watchBatch(tpq_* pool, uint32_t jobs, int64_t ns) {
    auto over = [pool] { return running(pool->batch.load(std::memory_order_acquire)) == 0; };
    int64_t now = nowNs();
    const int64_t deadline = now + ns;
    int64_t look = now + kStalledNs;
    uint32_t waiting = jobs;
    do {
        for (int i = 0; i < 32; ++i) {
            if (over()) return true;
            relax();
        }
        now = nowNs();
        if (now >= look) {
            const uint32_t left = unstarted(pool);
            if (left > 0 && left < jobs && left >= waiting) {
                wakeAnother(pool, pool->awake_limit.load(std::memory_order_relaxed));
            }
            waiting = left;
            look = now + kStalledNs;
        }
    } while (now < deadline);
    return over();
}

// awaitWorkers() returns when the batch is over. The caller watches first,
// longer when the release had to wake a worker, so that the batch pays that
// one wake-up and not the caller's as well; then it leaves its CPU to a
// worker and sleeps until the last report wakes it, or the last job's
// start, after which it watches the batch's end again.
void awaitWorkers(tpq_* pool, uint32_t jobs, bool woke) {
    auto over = [pool] { return running(pool->batch.load(std::memory_order_acquire)) == 0; };
    int64_t window = kWatchNs + (woke ? kWakeNs : 0);
    bool gave_cpu = false;
    for (;;) {
        // A caller that gave its CPU to a worker watches no more.
        if (pool->may_watch && !gave_cpu ? watchBatch(pool, jobs, window) : over()) return;
        // Woken early, the caller watches the last jobs run, as a worker
        // that has finished its part does.
        window = kBatchWatchNs;
        if (!gave_cpu && unstarted(pool) > 0) {
            gave_cpu = wakeAnother(pool, pool->awake_limit.load(std::memory_order_relaxed) + 1);
        }
        uint64_t batch = pool->batch.load(std::memory_order_acquire);
        do {
            if (running(batch) == 0) return;
        } while (!pool->batch.compare_exchange_weak(batch, batch | kCallerSleeping, std::memory_order_acq_rel,
                                                    std::memory_order_acquire));
        pthread_mutex_lock(&pool->done_lock);
        uint32_t waiting = unstarted(pool);
        auto asleep = [pool] {
            const uint64_t now = pool->batch.load(std::memory_order_acquire);
            return running(now) != 0 && (now & kCallerSleeping);
        };
        while (asleep()) {
            if (pool->awake.load(std::memory_order_relaxed) >= pool->thread_count || waiting == 0) {
                pthread_cond_wait(&pool->done_cond, &pool->done_lock);
                continue;
            }
            // Jobs wait while every awake worker runs one, which may itself
            // wait for them: past the limit, one more worker is woken.
            timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            const int64_t ns = until.tv_nsec + kStuckNs;
            until.tv_sec += ns / 1000000000;
            until.tv_nsec = ns % 1000000000;
            if (pthread_cond_timedwait(&pool->done_cond, &pool->done_lock, &until) == 0 || !asleep()) continue;
            const uint32_t now_waiting = unstarted(pool);
            if (now_waiting > 0 && now_waiting >= waiting) wakeAnother(pool, pool->thread_count);
            waiting = now_waiting;
        }
        pthread_mutex_unlock(&pool->done_lock);
    }
}

// wakeCallerEarly() wakes a sleeping caller once the batch's last jobs
// have started, so that it watches for the end instead of paying a wake-up
// after it.
void wakeCallerEarly(tpq_* pool) {
    uint64_t batch = pool->batch.load(std::memory_order_relaxed);
    while (batch & kCallerSleeping) {
        if (pool->batch.compare_exchange_weak(batch, batch & ~kCallerSleeping, std::memory_order_acq_rel,
                                              std::memory_order_relaxed)) {
            wake(&pool->done_lock, &pool->done_cond);
            return;
        }
    }
}

// stopWorkers() ends every started worker and waits up to 10 seconds for
// them to leave. It returns false when some are still running; the pool is
// then marked abandoned and the last of them releases it.
bool stopWorkers(tpq_* pool) {
    pool->keep_alive.store(0, std::memory_order_release);
    for (int i = 0; i < pool->thread_count; ++i) {
        tpq_thread* worker = pool->threads[i];
        if (!worker) continue;
        // A worker in the middle of a job holds work_lock: this waits for it.
        pthread_mutex_lock(&worker->work_lock);
        const uint32_t phase = worker->phase.exchange(kStopped, std::memory_order_acq_rel);
        pthread_mutex_unlock(&worker->work_lock);
        if (phase == kSleeping) wake(&worker->sleep_lock, &worker->work_cond);
    }

    pthread_mutex_lock(&pool->count_lock);
    int32_t alive = pool->alive_count;
    pthread_mutex_unlock(&pool->count_lock);
    for (int sleeps = 0; alive != 0 && sleeps < kShutdownSleeps; ++sleeps) {
        utilSleepUS(kShutdownSleepUS);
        pthread_mutex_lock(&pool->count_lock);
        alive = pool->alive_count;
        // The decision and the workers' last count share the lock, so exactly
        // one side releases the pool.
        if (alive != 0 && sleeps + 1 == kShutdownSleeps) pool->abandoned = true;
        pthread_mutex_unlock(&pool->count_lock);
    }
    if (alive == 0) return true;
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy timeout(10sec), some threads not return successfully\n");
    return false;
}

// awaitRelease() returns the phase that ends the worker's wait: kReleased,
// kWoken or kStopped. A watching worker sees its release at once; one that
// sleeps is woken by whoever moved its phase on. The watch lasts watch_ns
// from the worker's report, on while the batch still runs (at most
// kBatchWatchNs), and then watch_ns again, or kWakeNs when the caller is
// being woken: the next release comes only after those.
uint32_t awaitRelease(tpq_thread* self) {
    tpq_* pool = self->pool;
    uint32_t phase = self->phase.load(std::memory_order_acquire);
    if (phase == kStarting && self->phase.compare_exchange_strong(phase, kSleeping, std::memory_order_acq_rel)) {
        phase = kSleeping;
    }
    if (phase == kWatching) {
        auto released = [&] { return (phase = self->phase.load(std::memory_order_acquire)) != kWatching; };
        auto batchRuns = [pool] { return running(pool->batch.load(std::memory_order_relaxed)) != 0; };
        const int64_t window = pool->watch_ns.load(std::memory_order_relaxed);
        if (!watch(released, window)) {
            if (batchRuns()) watch([&] { return released() || !batchRuns(); }, kBatchWatchNs);
            if (phase == kWatching) {
                watch(released, pool->caller_waking.load(std::memory_order_relaxed) ? kWakeNs : window);
            }
        }
        if (phase == kWatching &&
            self->phase.compare_exchange_strong(phase, kSleeping, std::memory_order_acq_rel)) {
            pool->awake.fetch_sub(1, std::memory_order_relaxed);
            phase = kSleeping;
        }
    }
    if (phase == kSleeping) {
        pthread_mutex_lock(&self->sleep_lock);
        while ((phase = self->phase.load(std::memory_order_acquire)) == kSleeping) {
            pthread_cond_wait(&self->work_cond, &self->sleep_lock);
        }
        pthread_mutex_unlock(&self->sleep_lock);
    }
    return phase;
}

// takeOwn() takes the next place of the worker's own range; `emptied`
// tells whether it was the range's last.
bool takeOwn(tpq_thread* self, uint32_t* place, bool* emptied) {
    uint64_t range = self->range.load(std::memory_order_relaxed);
    while (rangeNext(range) != rangeEnd(range)) {
        if (self->range.compare_exchange_weak(range, packRange(rangeNext(range) + 1, rangeEnd(range)),
                                              std::memory_order_acquire, std::memory_order_relaxed)) {
            *place = rangeNext(range);
            *emptied = rangeNext(range) + 1 == rangeEnd(range);
            return true;
        }
    }
    return false;
}

// claim() takes the first of a run of places from the queue's head, its
// share of what is left, and keeps the rest in the worker's range; `last`
// tells whether the run ends at the tail.
bool claim(tpq_thread* self, uint32_t* place, bool* last) {
    tpq_jobqueue* queue = self->pool->job_queue;
    const auto shares = static_cast<uint32_t>(2 * self->pool->thread_count);
    uint32_t head = queue->head.load(std::memory_order_relaxed);
    for (;;) {
        // Seeing the tail beyond a place makes its job visible.
        const uint32_t left = queue->tail.load(std::memory_order_acquire) - head;
        if (left == 0 || static_cast<int32_t>(left) < 0) return false;
        const uint32_t run = std::max<uint32_t>(1, left / shares);
        if (queue->head.compare_exchange_weak(head, head + run, std::memory_order_relaxed)) {
            *place = head;
            self->range.store(packRange(head + 1, head + run), std::memory_order_release);
            *last = run == left;
            return true;
        }
    }
}

// steal() takes the back half of another worker's range.
bool steal(tpq_thread* self, uint32_t* place) {
    tpq_* pool = self->pool;
    for (int i = 1; i < pool->thread_count; ++i) {
        tpq_thread* victim = pool->threads[(self->index + i) % pool->thread_count];
        uint64_t range = victim->range.load(std::memory_order_acquire);
        while (rangeNext(range) != rangeEnd(range)) {
            const uint32_t end = rangeEnd(range);
            const uint32_t first = end - (end - rangeNext(range) + 1) / 2;
            if (victim->range.compare_exchange_weak(range, packRange(rangeNext(range), first),
                                                    std::memory_order_acquire, std::memory_order_acquire)) {
                *place = first;
                if (end - first > 1) self->range.store(packRange(first + 1, end), std::memory_order_release);
                return true;
            }
        }
    }
    return false;
}

// runJobs() drains the queue for one batch; the caller holds work_lock.
void runJobs(tpq_thread* self) {
    tpq_* pool = self->pool;
    const tpq_jobqueue* queue = pool->job_queue;
    rtinfo& info = self->info;
    info.job_count = pool->job_count.load(std::memory_order_relaxed);
    // The records of a handed share were just written by the caller: their
    // lines are asked for at once rather than one job after the other.
    const uint64_t handed = self->range.load(std::memory_order_acquire);
    if (const tpq_ring* ring = queue->ring.load(std::memory_order_acquire)) {
        const uint32_t count = std::min<uint32_t>(rangeEnd(handed) - rangeNext(handed), kPrefetchJobs);
        for (uint32_t i = 0; i < count; i += kCacheLine / sizeof(tpq_job)) {
            __builtin_prefetch(&ring->jobs[(rangeNext(handed) + i) & ring->mask]);
        }
    }
    while (keepAlive(pool)) {
        uint32_t place;
        // The first worker to start the last job of its share or of the
        // queue wakes a sleeping caller, which then watches the rest.
        bool last = false;
        if (takeOwn(self, &place, &last)) {
            if (last) wakeCallerEarly(pool);
        } else if (claim(self, &place, &last)) {
            if (last) wakeCallerEarly(pool);
        } else if (!steal(self, &place)) {
            break;
        }
        const tpq_job job = jobAt(queue, place);
        info.job_id = job.id;
        if (pool->group_count > 0) {
            info.group_id = job.group_id;
            info.group_job_id = job.group_job_id;
            if (job.group_id >= 0) {
                info.group_job_count = pool->group_counters[job.group_id].load(std::memory_order_relaxed);
            }
        }
        job.function(job.arg, &info);
    }
}

// waitForNext() moves the worker from `from` to watching for the next
// batch, while batches come back to back and a CPU is left for it, else to
// sleeping.
void waitForNext(tpq_thread* self, uint32_t from) {
    tpq_* pool = self->pool;
    const bool watching =
        pool->watching.load(std::memory_order_relaxed) &&
        pool->awake.load(std::memory_order_relaxed) <= pool->awake_limit.load(std::memory_order_relaxed);
    if (self->phase.compare_exchange_strong(from, watching ? kWatching : kSleeping, std::memory_order_acq_rel) &&
        !watching) {
        pool->awake.fetch_sub(1, std::memory_order_relaxed);
    }
}

void* threadDo(void* arg) {
    auto* self = static_cast<tpq_thread*>(arg);
    if (!self) {
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_do thread_p is NULL\n");
        return nullptr;
    }
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_do thread_p : %p\n", static_cast<void*>(self));
    tpq_* pool = self->pool;
    if (!pool) {
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_do tpq_p is NULL\n");
        return nullptr;
    }
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_do tpq_p : %p\n", static_cast<void*>(pool));

    // The name is the caller's and lives only as long as the pool; a worker
    // that starts after an abandoned shutdown leaves it alone.
    pthread_mutex_lock(&pool->count_lock);
    if (!pool->abandoned && pool->name && pool->name[0] != '\0') {
        utilPrctl(UTIL_PRCTL_SET_NAME, pool->name, 0, 0, 0);
    }
    pthread_mutex_unlock(&pool->count_lock);

    for (;;) {
        uint32_t phase = awaitRelease(self);
        if (phase == kStopped) break;
        if (phase == kWoken && !join(pool)) {
            // Woken too late: the batch is over.
            waitForNext(self, kWoken);
            continue;
        }
        self->phase.store(kRunning, std::memory_order_relaxed);
        pthread_mutex_lock(&self->work_lock);
        runJobs(self);
        pthread_mutex_unlock(&self->work_lock);
        // The next phase is set before the report, so that the caller that
        // sees the batch over finds this worker watching or asleep.
        waitForNext(self, kRunning);
        reportDone(pool);
    }

    pthread_mutex_lock(&pool->count_lock);
    const bool last = --pool->alive_count == 0 && pool->abandoned;
    pthread_mutex_unlock(&pool->count_lock);
    if (last) {
        releasePool(pool);
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy(): End destroy tpq\n");
    }
    return nullptr;
}

// failCreation() stops the workers already started and releases the pool
// (or leaves the release to the last late worker).
tpq_* failCreation(tpq_* pool) {
    if (stopWorkers(pool)) releasePool(pool);
    return nullptr;
}

// startWorker() starts worker's thread on the stack tpq.h states, whatever
// the C library's default.
int startWorker(tpq_thread* worker) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, TPQ_WORKER_STACK_BYTES);
    const int started = pthread_create(&worker->thread, &attributes, threadDo, worker);
    pthread_attr_destroy(&attributes);
    return started;
}

// readCpus() reads the CPUs this process may run on: the caller watches
// only when a worker has a CPU beside it, and no more workers stay awake
// than the CPUs left to them.
void readCpus(tpq_* pool, int64_t now) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    pool->cpus = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    pool->may_watch = pool->cpus >= 2;
    pool->awake_limit.store(std::max(1, pool->cpus - 1), std::memory_order_relaxed);
    pool->cpus_read_ns = now;
}

}  // namespace

tpq_* tpq_group_create(int threads, int groups, const char* name) {
    const int32_t thread_count = threads > 0 ? threads : kDefaultThreadCount;
    auto* pool = static_cast<tpq_*>(allocateLines(sizeof(tpq_)));
    if (!pool) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for thread pool\n");
        return nullptr;
    }
    pool->thread_count = thread_count;
    pool->keep_alive.store(1, std::memory_order_release);
    readCpus(pool, nowNs());
    // The first batch is taken for an isolated one.
    pool->last_end_ns = nowNs() - 2 * kWatchNs;
    pool->watch_ns.store(kWatchNs, std::memory_order_relaxed);

    if (groups > 0) {
        pool->group_count = groups;
        pool->group_counters =
            static_cast<std::atomic<int32_t>*>(calloc(static_cast<size_t>(groups), sizeof(std::atomic<int32_t>)));
        if (!pool->group_counters) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for tpq_p->groups\n");
            releasePool(pool);
            return nullptr;
        }
        for (int i = 0; i < groups; ++i) new (&pool->group_counters[i]) std::atomic<int32_t>(0);
    }

    tpq_jobqueue* queue = static_cast<tpq_jobqueue*>(allocateLines(sizeof(tpq_jobqueue)));
    pool->job_queue = queue;
    if (!queue) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for job queue\n");
        releasePool(pool);
        return nullptr;
    }
    pthread_mutex_init(&queue->lock, nullptr);

    pool->threads = static_cast<tpq_thread**>(calloc(static_cast<size_t>(thread_count), sizeof(tpq_thread*)));
    if (!pool->threads) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for threads\n");
        releasePool(pool);
        return nullptr;
    }
    pool->name = name;
    pthread_mutex_init(&pool->count_lock, nullptr);
    pthread_mutex_init(&pool->done_lock, nullptr);
    pthread_cond_init(&pool->done_cond, nullptr);

    for (int i = 0; i < thread_count; ++i) {
        auto* worker = static_cast<tpq_thread*>(allocateLines(sizeof(tpq_thread)));
        if (!worker) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for thread\n");
            return failCreation(pool);
        }
        pool->threads[i] = worker;
        worker->pool = pool;
        worker->index = i;
        worker->info.thread_count = thread_count;
        worker->info.thread_id = i;
        pthread_mutex_init(&worker->work_lock, nullptr);
        pthread_mutex_init(&worker->sleep_lock, nullptr);
        pthread_cond_init(&worker->work_cond, nullptr);
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_create tpq_p : %p, thread : %p\n", static_cast<void*>(pool),
                 static_cast<void*>(worker));
        if (startWorker(worker) != 0) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not create thread\n");
            return failCreation(pool);
        }
        pthread_mutex_lock(&pool->count_lock);
        ++pool->alive_count;
        pthread_mutex_unlock(&pool->count_lock);
        pthread_detach(worker->thread);
    }

    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): %p %s %d threads\n", static_cast<void*>(pool),
             name ? name : "", thread_count);
    return pool;
}

tpq_* tpq_create(int threads, const char* name) { return tpq_group_create(threads, 0, name); }

namespace {

// addJob() is tpq_add_group_work(), called directly by both adders rather
// than through the exported name.
int addJob(int group, tpq_* pool, tpq_job_func function, void* arg) {
    if (!pool) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): tpq_p is null\n");
        return -1;
    }
    if (pool->group_count > 0 && group >= pool->group_count) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): group %d out of range\n", group);
        return -1;
    }
    tpq_jobqueue* queue = pool->job_queue;
    // Reserve a place the ring has room for: one compare-and-swap, unless
    // the ring must grow first.
    tpq_ring* ring;
    uint32_t place;
    for (;;) {
        ring = queue->ring.load(std::memory_order_acquire);
        place = queue->reserved.load(std::memory_order_relaxed);
        if (ring && place - queue->retired.load(std::memory_order_acquire) <= ring->mask) {
            if (queue->reserved.compare_exchange_weak(place, place + 1, std::memory_order_relaxed)) break;
        } else if (!growRing(queue)) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): Could not allocate memory for new job\n");
            return -1;
        }
    }
    tpq_job& job = ring->jobs[place & ring->mask];
    // The records ahead were last read by the workers: asking for their
    // lines now overlaps the waits that each add would otherwise pay in turn.
    prefetchForWrite(&ring->jobs[(place + kPrefetchJobs) & ring->mask]);
    job.function = function;
    job.arg = arg;
    job.group_id = 0;
    job.group_job_id = 0;
    if (pool->group_count > 0) {
        job.group_id = group;
        if (group >= 0) job.group_job_id = pool->group_counters[group].fetch_add(1, std::memory_order_relaxed);
    }
    job.id = queueLength(pool, place);
    // Places are published in order: an adder that reserved an earlier one
    // is still writing it.
    for (int spins = 0; queue->tail.load(std::memory_order_acquire) != place; ++spins) {
        if (spins < 1000) relax();
        else sched_yield();
    }
    queue->tail.store(place + 1, std::memory_order_release);
    return 0;
}

}  // namespace

int tpq_add_group_work(int group, tpq_* pool, tpq_job_func function, void* arg) {
    return addJob(group, pool, function, arg);
}

int tpq_add_work(tpq_* pool, tpq_job_func function, void* arg) { return addJob(-1, pool, function, arg); }

void tpq_exec(tpq_* pool, unsigned int) {
    if (!pool) return;
    const int64_t start = nowNs();
    const int64_t gap = start - pool->last_end_ns;
    const bool soon = gap <= kWatchNs;
    if (soon) {
        pool->gap_ns = std::max(gap, pool->gap_ns - pool->gap_ns / 8);
        pool->watch_ns.store(std::clamp(kWatchGaps * pool->gap_ns, kShortestWatchNs, kWatchNs),
                             std::memory_order_relaxed);
    }
    if (!soon || start - pool->cpus_read_ns > kCpuReadNs) readCpus(pool, start);
    // Workers watch after a batch that came within the watch of the last.
    pool->watching.store(pool->may_watch && soon, std::memory_order_relaxed);

    tpq_jobqueue* queue = pool->job_queue;
    const uint32_t job_count =
        queue->tail.load(std::memory_order_acquire) - queue->head.load(std::memory_order_relaxed);
    pool->job_count.store(static_cast<int32_t>(job_count), std::memory_order_relaxed);
    if (job_count > 0) {
        queue->draining.store(true, std::memory_order_relaxed);
        awaitWorkers(pool, job_count, releaseWorkers(pool, job_count, soon));
    }

    // Every job taken in this batch has run: its place can be reused.
    queue->retired.store(queue->head.load(std::memory_order_relaxed), std::memory_order_release);
    queue->draining.store(false, std::memory_order_relaxed);
    for (int i = 0; i < pool->group_count; ++i) pool->group_counters[i].store(0, std::memory_order_relaxed);
    // The gap to the next batch is the caller's own work: a batch that took
    // long, or a caller that slept, makes no later batch isolated.
    pool->last_end_ns = nowNs();
}

void tpq_destroy(tpq_* pool) {
    if (!pool) return;
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy(): Start waiting %p %s threads\n", static_cast<void*>(pool),
             pool->name ? pool->name : "");
    // An abandoned pool may be gone as soon as the wait ends.
    void* const count_lock = &pool->count_lock;
    const bool stopped = stopWorkers(pool);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy(): all threads unlock mutex %p\n", count_lock);
    if (!stopped) return;
    releasePool(pool);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy(): End destroy tpq\n");
}
