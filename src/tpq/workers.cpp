// The task pool's threads. Between batches a worker first watches for the
// next release for a while and only then sleeps; the caller of tpq_exec
// watches for the batch's end before it sleeps. Watching pays only when the
// next batch comes soon, so the workers watch only while batches come within
// kWatchNs of each other, and no more threads stay awake than the CPUs the
// process may run on.
#include "tpq/workers.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>

#include "lumora/log.h"
#include "lumora/system.h"
#include "tpq/clock.h"
#include "tpq/job_queue.h"
#include "tpq/pool.h"

namespace lumora_tpq {
namespace {

// The shutdown wait: 40000 sleeps of 250 us, 10 seconds in all.
constexpr int kShutdownSleepUS = 250;
constexpr int kShutdownSleeps = 40000;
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

// watch() spins until holds() or for ns, and tells which. Each time it reads
// the clock it hands tick() how long it has watched.
template <typename Condition, typename Tick>
bool watch(Condition holds, int64_t ns, Tick tick) {
    const int64_t start = nowNs();
    int64_t watched;
    do {
        for (int i = 0; i < 32; ++i) {
            if (holds()) return true;
            relax();
        }
        watched = nowNs() - start;
        tick(watched);
    } while (watched < ns);
    return holds();
}

template <typename Condition>
bool watch(Condition holds, int64_t ns) {
    return watch(holds, ns, [](int64_t) {});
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
        uint32_t phase = worker->phase.load_relaxed();
        if (phase != kSleeping && phase != kStarting) continue;
        if (!worker->phase.compare_exchange_acq_rel(phase, to)) continue;
        if (phase == kSleeping) wake(&worker->sleep_lock, &worker->work_cond);
        return true;
    }
    return false;
}

// wakeAnother() wakes one sleeping worker, moving it to `to` (by default to
// join the running batch), as long as fewer than limit workers are awake,
// and tells whether it did.
bool wakeAnother(tpq_* pool, int32_t limit, Phase to = kWoken) {
    limit = std::min(limit, pool->thread_count);
    if (pool->awake.load_relaxed() >= limit) return false;
    if (pool->awake.fetch_add_relaxed(1) >= limit || !wakeWorker(pool, to)) {
        pool->awake.fetch_sub_relaxed(1);
        return false;
    }
    return true;
}

// releaseOne() releases one worker into a batch that has none, counting it
// first: a watching one if any, else a sleeping one, which it wakes, and
// tells whether it woke one. Workers that have just reported move on to
// watching or sleeping at once, so one is found (one falling asleep as soon
// as it is no longer counted awake).
bool releaseOne(tpq_* pool) {
    pool->batch.fetch_add_relaxed(1);
    for (;;) {
        for (int i = 0; i < pool->thread_count; ++i) {
            uint32_t phase = kWatching;
            if (pool->threads[i]->phase.compare_exchange_acq_rel(phase, kReleased)) return false;
        }
        if (wakeAnother(pool, pool->thread_count, kReleased)) return true;
        relax();
    }
}

// releaseWorkers() starts a batch of `jobs` jobs and tells whether it had to
// wake a sleeping worker. Watching workers, as many as there are jobs, cost
// no system call; when none watches, sleeping ones are woken, one per
// kJobsPerWakeUp jobs, and the watching caller wakes more while jobs wait.
// The batch counts the watchers before they are released, and the caller
// too, so that it stays open until every release is counted.
bool releaseWorkers(tpq_* pool, uint32_t jobs, bool soon) {
    const int want = static_cast<int>(std::min<uint32_t>(jobs, static_cast<uint32_t>(pool->thread_count)));
    tpq_thread* watching[kMostHanded];
    int watchers = 0;
    for (int i = 0; i < pool->thread_count && watchers < std::min(want, kMostHanded); ++i) {
        if (pool->threads[i]->phase.load_relaxed() == kWatching) watching[watchers++] = pool->threads[i];
    }
    pool->caller_waking.store_relaxed(false);
    // No worker claims before the batch is counted: the caller hands each
    // watcher an equal share of the jobs, on the line the watcher reads, so
    // that the first jobs cost no claim. Every share is handed before any
    // release, so that no worker leaves the batch while one is left; a
    // share whose release fails is taken by the others, as any range is.
    handShares(pool->job_queue, watching, watchers, jobs);
    pool->batch.store_release(static_cast<uint64_t>(watchers) + 1);
    int released = 0;
    for (int i = 0; i < watchers; ++i) {
        uint32_t phase = kWatching;
        released += watching[i]->phase.compare_exchange_acq_rel(phase, kReleased);
    }
    const bool woke = released == 0 && releaseOne(pool);
    // While batches come back to back, workers found asleep are woken to
    // watch for the next ones; an isolated batch wakes one per
    // kJobsPerWakeUp jobs at once, rather than one after the other.
    int more = soon ? want - std::max(released, 1) : woke ? static_cast<int>((jobs - 1) / kJobsPerWakeUp) : 0;
    for (; more > 0; --more) wakeAnother(pool, pool->awake_limit.load_relaxed());
    pool->batch.fetch_sub_acq_rel(static_cast<uint64_t>(watchers - released) + 1);
    return woke;
}

// join() counts a woken worker into the running batch; false when the
// batch is over.
bool join(tpq_* pool) {
    uint64_t batch = pool->batch.load_relaxed();
    while (running(batch) != 0) {
        if (pool->batch.compare_exchange_weak_acquire(batch, batch + 1)) return true;
    }
    return false;
}

// reportDone() counts the worker's part of the batch done; the last report
// wakes a sleeping caller.
void reportDone(tpq_* pool) {
    const uint64_t batch = pool->batch.fetch_sub_acq_rel(1);
    if (running(batch) == 1 && (batch & kCallerSleeping)) {
        pool->caller_waking.store_relaxed(true);
        wake(&pool->done_lock, &pool->done_cond);
    }
}

// batchOver() tells whether no worker runs the batch any more.
bool batchOver(const tpq_* pool) { return running(pool->batch.load_acquire()) == 0; }

// watchBatch() watches for the batch's end for ns, and tells whether it
// came. While it watches, it wakes one more worker whenever jobs have waited
// kStalledNs while one ran: woken at once, a worker would cost a short batch
// its wake-up and the CPU to make it, and a long one finds the caller
// watching.
bool watchBatch(tpq_* pool, uint32_t jobs, int64_t ns) {
    int64_t look = kStalledNs;
    uint32_t waiting = jobs;
    auto wakeForStalled = [&](int64_t watched) {
        if (watched < look) return;
        const uint32_t left = unstarted(pool);
        if (left > 0 && left < jobs && left >= waiting) wakeAnother(pool, pool->awake_limit.load_relaxed());
        waiting = left;
        look = watched + kStalledNs;
    };
    return watch([pool] { return batchOver(pool); }, ns, wakeForStalled);
}

// awaitWorkers() returns when the batch is over. The caller watches first,
// longer when the release had to wake a worker, so that the batch pays that
// one wake-up and not the caller's as well; then it leaves its CPU to a
// worker and sleeps until the last report wakes it, or the last job's
// start, after which it watches the batch's end again.
void awaitWorkers(tpq_* pool, uint32_t jobs, bool woke) {
    int64_t window = kWatchNs + (woke ? kWakeNs : 0);
    bool gave_cpu = false;
    for (;;) {
        // A caller that gave its CPU to a worker watches no more.
        if (pool->may_watch && !gave_cpu ? watchBatch(pool, jobs, window) : batchOver(pool)) return;
        // Woken early, the caller watches the last jobs run, as a worker
        // that has finished its part does.
        window = kBatchWatchNs;
        if (!gave_cpu && unstarted(pool) > 0) gave_cpu = wakeAnother(pool, pool->awake_limit.load_relaxed() + 1);
        uint64_t batch = pool->batch.load_acquire();
        do {
            if (running(batch) == 0) return;
        } while (!pool->batch.compare_exchange_weak_acq_rel(batch, batch | kCallerSleeping));
        pthread_mutex_lock(&pool->done_lock);
        uint32_t waiting = unstarted(pool);
        auto asleep = [pool] {
            const uint64_t now = pool->batch.load_acquire();
            return running(now) != 0 && (now & kCallerSleeping);
        };
        while (asleep()) {
            if (pool->awake.load_relaxed() >= pool->thread_count || waiting == 0) {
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
    uint64_t batch = pool->batch.load_relaxed();
    while (batch & kCallerSleeping) {
        if (pool->batch.compare_exchange_weak_acq_rel(batch, batch & ~kCallerSleeping)) {
            wake(&pool->done_lock, &pool->done_cond);
            return;
        }
    }
}

// awaitRelease() returns the phase that ends the worker's wait: kReleased,
// kWoken or kStopped. A watching worker sees its release at once; one that
// sleeps is woken by whoever moved its phase on. The watch lasts watch_ns
// from the worker's report, on while the batch still runs (at most
// kBatchWatchNs), and then watch_ns again, or kWakeNs when the caller is
// being woken: the next release comes only after those.
uint32_t awaitRelease(tpq_thread* self) {
    tpq_* pool = self->pool;
    uint32_t phase = self->phase.load_acquire();
    if (phase == kStarting && self->phase.compare_exchange_acq_rel(phase, kSleeping)) phase = kSleeping;
    if (phase == kWatching) {
        auto released = [&] { return (phase = self->phase.load_acquire()) != kWatching; };
        auto batchRuns = [pool] { return running(pool->batch.load_relaxed()) != 0; };
        const int64_t window = pool->watch_ns.load_relaxed();
        if (!watch(released, window)) {
            if (batchRuns()) watch([&] { return released() || !batchRuns(); }, kBatchWatchNs);
            if (phase == kWatching) watch(released, pool->caller_waking.load_relaxed() ? kWakeNs : window);
        }
        if (phase == kWatching && self->phase.compare_exchange_acq_rel(phase, kSleeping)) {
            pool->awake.fetch_sub_relaxed(1);
            phase = kSleeping;
        }
    }
    if (phase == kSleeping) {
        pthread_mutex_lock(&self->sleep_lock);
        while ((phase = self->phase.load_acquire()) == kSleeping) {
            pthread_cond_wait(&self->work_cond, &self->sleep_lock);
        }
        pthread_mutex_unlock(&self->sleep_lock);
    }
    return phase;
}

// runJobs() drains the queue for one batch; the caller holds work_lock.
void runJobs(tpq_thread* self) {
    tpq_* pool = self->pool;
    const tpq_jobqueue* queue = pool->job_queue;
    rtinfo& info = self->info;
    info.job_count = pool->job_count.load_relaxed();
    prefetchHanded(self);
    while (keepAlive(pool)) {
        uint32_t place;
        bool last;
        if (!takeJob(self, &place, &last)) break;
        // The first worker to start the last job of its share or of the
        // queue wakes a sleeping caller, which then watches the rest.
        if (last) wakeCallerEarly(pool);
        // The record stays as it is until the batch is over.
        const tpq_job& job = jobAt(queue, place);
        info.job_id = job.id;
        if (pool->group_count > 0) {
            info.group_id = job.group_id;
            info.group_job_id = job.group_job_id;
            if (job.group_id >= 0) info.group_job_count = pool->group_counters[job.group_id].load_relaxed();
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
        pool->watching.load_relaxed() && pool->awake.load_relaxed() <= pool->awake_limit.load_relaxed();
    if (self->phase.compare_exchange_acq_rel(from, watching ? kWatching : kSleeping) && !watching) {
        pool->awake.fetch_sub_relaxed(1);
    }
}

// threadDo() is a worker's thread. startWorker() hands it its record, which
// creation allocated and pointed at the pool before, so neither is null.
void* threadDo(void* arg) {
    auto* self = static_cast<tpq_thread*>(arg);
    tpq_* pool = self->pool;
    // The system's own fixed texts, word for word: thread_do, thread_p and
    // tpq_p are their names for this function, the record and the pool.
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_do thread_p : %p\n", static_cast<void*>(self));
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
        self->phase.store_relaxed(kRunning);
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

}  // namespace

int startWorker(tpq_thread* worker) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, TPQ_WORKER_STACK_BYTES);
    const int started = pthread_create(&worker->thread, &attributes, threadDo, worker);
    pthread_attr_destroy(&attributes);
    return started;
}

void runBatch(tpq_* pool, uint32_t jobs, bool soon) { awaitWorkers(pool, jobs, releaseWorkers(pool, jobs, soon)); }

bool stopWorkers(tpq_* pool) {
    pool->keep_alive.store_release(0);
    for (int i = 0; i < pool->thread_count; ++i) {
        tpq_thread* worker = pool->threads[i];
        if (!worker) continue;
        // A worker in the middle of a job holds work_lock: this waits for it.
        pthread_mutex_lock(&worker->work_lock);
        const uint32_t phase = worker->phase.exchange_acq_rel(kStopped);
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
    // The system's own fixed text, word for word.
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy timeout(10sec), some threads not return successfully\n");
    return false;
}

}  // namespace lumora_tpq
