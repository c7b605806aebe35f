// The task pool's exported calls: a fixed set of named worker threads that
// drain one shared job queue batch by batch. pool.h holds the records, each
// taken zero-filled and released by the pool itself (pool.cpp); job_queue.h
// the ring of jobs, its invariants and how workers share it; workers.cpp the
// threads and how they wait.
#include "lumora/tpq.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "lumora/log.h"
#include "tpq/clock.h"
#include "tpq/job_queue.h"
#include "tpq/memory.h"
#include "tpq/pool.h"
#include "tpq/workers.h"

using namespace lumora_tpq;

namespace {

constexpr int kDefaultThreadCount = 4;
// Workers watch for kWatchGaps times the longest recent gap the caller left
// between batches, within [kShortestWatchNs, kWatchNs]: a pool whose caller
// comes back at once burns little once it stops coming.
constexpr int64_t kWatchGaps = 8;
constexpr int64_t kShortestWatchNs = 15000;
// How often batches that come back to back read the CPUs the process may use.
constexpr int64_t kCpuReadNs = 10000000;

// failCreation() stops the workers already started and releases the pool
// (or leaves the release to the last late worker).
tpq_* failCreation(tpq_* pool) {
    if (stopWorkers(pool)) releasePool(pool);
    return nullptr;
}

// readCpus() reads the CPUs this process may run on: the caller watches
// only when a worker has a CPU beside it, and no more workers stay awake
// than the CPUs left to them.
void readCpus(tpq_* pool, int64_t now) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    pool->may_watch = cpus >= 2;
    pool->awake_limit.store_relaxed(std::max(1, cpus - 1));
    pool->cpus_read_ns = now;
}

// addWork() is tpq_add_group_work(), called directly by both adders rather
// than through the exported name.
int addWork(int group, tpq_* pool, tpq_job_func function, void* arg) {
    if (!pool) {
        // Both adders say tpq_add_work(), as the fixed text has it.
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): tpq_p is null\n");
        return -1;
    }
    if (pool->group_count > 0 && group >= pool->group_count) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): group %d out of range\n", group);
        return -1;
    }
    return addJob(pool, group, function, arg);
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
    pool->keep_alive.store_release(1);
    // The first batch is taken for an isolated one, which reads the CPUs.
    pool->last_end_ns = nowNs() - 2 * kWatchNs;
    pool->watch_ns.store_relaxed(kWatchNs);

    if (groups > 0) {
        pool->group_count = groups;
        // Zero-filled counters are counters at 0.
        pool->group_counters =
            static_cast<Atomic<int32_t>*>(calloc(static_cast<size_t>(groups), sizeof(Atomic<int32_t>)));
        if (!pool->group_counters) {
            // tpq_p->groups: the fixed text's name for the counters.
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for tpq_p->groups\n");
            releasePool(pool);
            return nullptr;
        }
    }

    pool->job_queue = createQueue();
    if (!pool->job_queue) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for job queue\n");
        releasePool(pool);
        return nullptr;
    }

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

    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): %p %s %d threads\n", static_cast<void*>(pool), name ? name : "",
             thread_count);
    return pool;
}

tpq_* tpq_create(int threads, const char* name) { return tpq_group_create(threads, 0, name); }

int tpq_add_group_work(int group, tpq_* pool, tpq_job_func function, void* arg) {
    return addWork(group, pool, function, arg);
}

int tpq_add_work(tpq_* pool, tpq_job_func function, void* arg) { return addWork(-1, pool, function, arg); }

void tpq_exec(tpq_* pool, unsigned int) {
    if (!pool) return;
    const int64_t start = nowNs();
    const int64_t gap = start - pool->last_end_ns;
    const bool soon = gap <= kWatchNs;
    if (soon) {
        pool->gap_ns = std::max(gap, pool->gap_ns - pool->gap_ns / 8);
        pool->watch_ns.store_relaxed(std::clamp(kWatchGaps * pool->gap_ns, kShortestWatchNs, kWatchNs));
    }
    if (!soon || start - pool->cpus_read_ns > kCpuReadNs) readCpus(pool, start);
    // Workers watch after a batch that came within the watch of the last.
    pool->watching.store_relaxed(pool->may_watch && soon);

    tpq_jobqueue* queue = pool->job_queue;
    const uint32_t job_count = queuedJobs(queue);
    pool->job_count.store_relaxed(static_cast<int32_t>(job_count));
    if (job_count > 0) {
        beginBatch(queue);
        runBatch(pool, job_count, soon);
        endBatch(queue);
    }
    for (int i = 0; i < pool->group_count; ++i) pool->group_counters[i].store_relaxed(0);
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
    // A fixed text; the mutex it names is count_lock.
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy(): all threads unlock mutex %p\n", count_lock);
    if (!stopped) return;
    releasePool(pool);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "tpq_destroy(): End destroy tpq\n");
}
