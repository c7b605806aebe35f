// The task pool: a fixed set of named worker threads that drain one shared
// job queue batch by batch. Every record is taken zero-filled and released by
// the pool itself.
#include "lumora/tpq.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lumora/log.h"
#include "lumora/system.h"

namespace {

constexpr const char* kTag = "utilTPQ";
constexpr int kDefaultThreadCount = 4;
// The shutdown wait: 40000 sleeps of 250 us, 10 seconds in all.
constexpr int kShutdownSleepUS = 250;
constexpr int kShutdownSleeps = 40000;
constexpr size_t kCacheLine = 64;

}  // namespace

struct tpq_job {
    tpq_job* next;
    tpq_job_func function;
    void* arg;
    int32_t id;            // the queue's len when the job was added
    int32_t group_id;      // negative for no group; 0 in a pool without groups
    int32_t group_job_id;  // the group's counter before this job was counted
    int32_t group_job_count;  // the group's counter when the job was taken
};

// The queue's records form one chain: those taken in this batch, from
// taken_first to taken_last, then the `len` queued ones from front to rear.
// When a batch is over its taken records go on top of the spare stack, and an
// added job reuses the top spare, so that a steady flow of jobs costs no
// allocation and reuses the records of the last batch, in their order, while
// they are still in the caches; tpq_destroy releases them all. Emptiness is
// decided by len alone: taking the last job leaves rear on it.
//
// The queue has cache lines to itself, with what taking a job touches at
// their start.
struct alignas(kCacheLine) tpq_jobqueue {
    pthread_mutex_t lock;  // guards everything here and the pool's group counters
    tpq_job* front;
    tpq_job* rear;
    int32_t len;  // written under lock, also read without it as a hint
    tpq_job* taken_first;  // null while no job of this batch was taken
    tpq_job* taken_last;
    tpq_job* spare;
};

// Each worker's record takes cache lines of its own.
struct alignas(kCacheLine) tpq_thread {
    pthread_t thread;
    tpq_* pool;
    rtinfo info;                // handed to every job this worker runs
    pthread_mutex_t work_lock;  // guards start; held while the worker drains the queue
    pthread_mutex_t done_lock;  // guards done
    pthread_cond_t work_cond;
    pthread_cond_t done_cond;
    uint8_t start;  // a batch or a shutdown has been released to this worker
    uint8_t done;   // this worker has finished its part of the batch
};

struct tpq_ {
    int32_t thread_count;
    tpq_thread** threads;
    int32_t keep_alive;  // atomic: written by tpq_destroy, read by every worker
    int32_t alive_count;  // under count_lock
    pthread_mutex_t count_lock;
    tpq_jobqueue* job_queue;
    int32_t group_count;
    int32_t* group_counters;  // under the queue's lock
    const char* name;         // the caller's text, not copied
    // Under count_lock: the shutdown wait ended with workers still running,
    // so the last of them releases the pool.
    bool abandoned;
};

namespace {

// allocateLines() returns size zero-filled bytes on cache lines of their
// own, or null.
void* allocateLines(size_t size) {
    void* memory = nullptr;
    if (posix_memalign(&memory, kCacheLine, (size + kCacheLine - 1) / kCacheLine * kCacheLine) != 0) return nullptr;
    return memset(memory, 0, size);
}

bool keepAlive(const tpq_* pool) { return __atomic_load_n(&pool->keep_alive, __ATOMIC_ACQUIRE) != 0; }

void setKeepAlive(tpq_* pool, int32_t value) { __atomic_store_n(&pool->keep_alive, value, __ATOMIC_RELEASE); }

int32_t queueLength(const tpq_jobqueue* queue) { return __atomic_load_n(&queue->len, __ATOMIC_RELAXED); }

void setQueueLength(tpq_jobqueue* queue, int32_t len) { __atomic_store_n(&queue->len, len, __ATOMIC_RELAXED); }

// takeJob() takes the front job under the queue's lock, or returns null
// when the queue is empty. Its record stays linked until the batch is over.
// One job per turn keeps the order of the queue: a job may wait for one
// queued after it, which another worker then takes.
tpq_job* takeJob(tpq_* pool) {
    tpq_jobqueue* queue = pool->job_queue;
    pthread_mutex_lock(&queue->lock);
    tpq_job* job = nullptr;
    if (queue->len != 0) {
        job = queue->front;
        // The counter is read under the lock that guards it.
        if (pool->group_count > 0 && job->group_id >= 0) {
            job->group_job_count = pool->group_counters[job->group_id];
        }
        queue->front = job->next;
        if (!queue->taken_first) queue->taken_first = job;
        queue->taken_last = job;
        // Most often the next taker is this worker again.
        if (queue->len != 1) __builtin_prefetch(queue->front);
        setQueueLength(queue, queue->len - 1);
    }
    pthread_mutex_unlock(&queue->lock);
    return job;
}

// releaseChain() releases count records from job on, or all up to null for
// a negative count.
void releaseChain(tpq_job* job, int64_t count) {
    for (; job && count != 0; --count) free(std::exchange(job, job->next));
}

// clearQueue() releases every record, queued jobs uncalled, and destroys
// the lock.
void clearQueue(tpq_jobqueue* queue) {
    if (queue->taken_first) queue->taken_last->next = nullptr;
    releaseChain(queue->taken_first, -1);
    releaseChain(queue->front, queue->len);
    releaseChain(queue->spare, -1);
    queue->taken_first = queue->taken_last = queue->spare = nullptr;
    queue->front = nullptr;
    queue->rear = nullptr;
    setQueueLength(queue, 0);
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
            pthread_mutex_destroy(&worker->done_lock);
            pthread_cond_destroy(&worker->work_cond);
            pthread_cond_destroy(&worker->done_cond);
            free(worker);
            pool->threads[i] = nullptr;
        }
        free(pool->threads);
        pthread_mutex_destroy(&pool->count_lock);
    }
    if (pool->job_queue) {
        clearQueue(pool->job_queue);
        free(pool->job_queue);
    }
    free(pool->group_counters);
    free(pool);
}

// releaseWorker() wakes a worker for a batch or a shutdown. The wake-up
// follows the unlock, so the woken worker finds work_lock free instead of
// waking only to wait for it.
void releaseWorker(tpq_thread* worker) {
    pthread_mutex_lock(&worker->work_lock);
    worker->start = 1;
    pthread_mutex_unlock(&worker->work_lock);
    pthread_cond_broadcast(&worker->work_cond);
}

// stopWorkers() ends every started worker and waits up to 10 seconds for
// them to leave. It returns false when some are still running; the pool is
// then marked abandoned and the last of them releases it.
bool stopWorkers(tpq_* pool) {
    setKeepAlive(pool, 0);
    for (int i = 0; i < pool->thread_count; ++i) {
        if (pool->threads[i]) releaseWorker(pool->threads[i]);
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

// runJobs() drains the queue for one batch; the caller holds work_lock.
void runJobs(tpq_thread* self) {
    tpq_* pool = self->pool;
    rtinfo& info = self->info;
    while (keepAlive(pool) && queueLength(pool->job_queue) != 0) {
        tpq_job* job = takeJob(pool);
        if (!job) break;
        info.job_id = job->id;
        if (pool->group_count > 0) {
            info.group_id = job->group_id;
            info.group_job_id = job->group_job_id;
            if (job->group_id >= 0) info.group_job_count = job->group_job_count;
        }
        job->function(job->arg, &info);
        // A spent record keeps no pointer of the caller's. The write also
        // leaves its line writable in this worker's cache, from where the
        // next adder takes it over in one transfer instead of first
        // invalidating shared copies.
        job->function = nullptr;
        job->arg = nullptr;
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

    while (keepAlive(pool)) {
        pthread_mutex_lock(&self->work_lock);
        while (!self->start) pthread_cond_wait(&self->work_cond, &self->work_lock);
        runJobs(self);
        self->start = 0;
        pthread_mutex_unlock(&self->work_lock);

        pthread_mutex_lock(&self->done_lock);
        self->done = 1;
        pthread_mutex_unlock(&self->done_lock);
        pthread_cond_broadcast(&self->done_cond);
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

}  // namespace

tpq_* tpq_group_create(int threads, int groups, const char* name) {
    const int32_t thread_count = threads > 0 ? threads : kDefaultThreadCount;
    auto* pool = static_cast<tpq_*>(calloc(1, sizeof(tpq_)));
    if (!pool) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for thread pool\n");
        return nullptr;
    }
    pool->thread_count = thread_count;
    setKeepAlive(pool, 1);

    if (groups > 0) {
        pool->group_count = groups;
        pool->group_counters = static_cast<int32_t*>(calloc(static_cast<size_t>(groups), sizeof(int32_t)));
        if (!pool->group_counters) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for tpq_p->groups\n");
            releasePool(pool);
            return nullptr;
        }
    }

    pool->job_queue = static_cast<tpq_jobqueue*>(allocateLines(sizeof(tpq_jobqueue)));
    if (!pool->job_queue) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for job queue\n");
        releasePool(pool);
        return nullptr;
    }
    pthread_mutex_init(&pool->job_queue->lock, nullptr);

    pool->threads = static_cast<tpq_thread**>(calloc(static_cast<size_t>(thread_count), sizeof(tpq_thread*)));
    if (!pool->threads) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for threads\n");
        releasePool(pool);
        return nullptr;
    }
    pool->name = name;
    pthread_mutex_init(&pool->count_lock, nullptr);

    for (int i = 0; i < thread_count; ++i) {
        auto* worker = static_cast<tpq_thread*>(allocateLines(sizeof(tpq_thread)));
        if (!worker) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for thread\n");
            return failCreation(pool);
        }
        pool->threads[i] = worker;
        worker->pool = pool;
        worker->info.thread_count = thread_count;
        worker->info.thread_id = i;
        pthread_mutex_init(&worker->work_lock, nullptr);
        pthread_cond_init(&worker->work_cond, nullptr);
        pthread_mutex_init(&worker->done_lock, nullptr);
        pthread_cond_init(&worker->done_cond, nullptr);
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "thread_create tpq_p : %p, thread : %p\n", static_cast<void*>(pool),
                 static_cast<void*>(worker));
        if (pthread_create(&worker->thread, nullptr, threadDo, worker) != 0) {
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

int tpq_add_group_work(int group, tpq_* pool, tpq_job_func function, void* arg) {
    if (!pool) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): tpq_p is null\n");
        return -1;
    }
    if (pool->group_count > 0 && group >= pool->group_count) {
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): group %d out of range\n", group);
        return -1;
    }
    tpq_jobqueue* queue = pool->job_queue;
    pthread_mutex_lock(&queue->lock);
    tpq_job* job = queue->spare;
    if (job) {
        queue->spare = job->next;
    } else {
        pthread_mutex_unlock(&queue->lock);
        job = static_cast<tpq_job*>(calloc(1, sizeof(tpq_job)));
        if (!job) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): Could not allocate memory for new job\n");
            return -1;
        }
        pthread_mutex_lock(&queue->lock);
    }
    job->function = function;
    job->arg = arg;
    job->group_id = 0;
    job->group_job_id = 0;
    if (pool->group_count > 0) {
        job->group_id = group;
        if (group >= 0) job->group_job_id = pool->group_counters[group]++;
    }
    job->next = nullptr;
    job->id = queue->len;
    // Behind the chain's last record: the rear, or the last taken one while
    // nothing is queued.
    if (queue->len != 0 || queue->taken_first) queue->rear->next = job;
    if (queue->len == 0) queue->front = job;
    queue->rear = job;
    setQueueLength(queue, queue->len + 1);
    pthread_mutex_unlock(&queue->lock);
    return 0;
}

int tpq_add_work(tpq_* pool, tpq_job_func function, void* arg) { return tpq_add_group_work(-1, pool, function, arg); }

void tpq_exec(tpq_* pool, unsigned int) {
    if (!pool) return;
    pthread_mutex_lock(&pool->job_queue->lock);
    const int32_t job_count = pool->job_queue->len;
    pthread_mutex_unlock(&pool->job_queue->lock);
    for (int i = 0; i < pool->thread_count; ++i) pool->threads[i]->info.job_count = job_count;
    for (int i = 0; i < pool->thread_count; ++i) releaseWorker(pool->threads[i]);
    // The last worker released tends to finish last; waiting for the workers
    // from there back, the caller mostly sleeps once, where in release order
    // it would sleep again for each worker still finishing when it got there.
    for (int i = pool->thread_count - 1; i >= 0; --i) {
        tpq_thread* worker = pool->threads[i];
        pthread_mutex_lock(&worker->done_lock);
        while (!worker->done) pthread_cond_wait(&worker->done_cond, &worker->done_lock);
        worker->done = 0;
        pthread_mutex_unlock(&worker->done_lock);
    }
    // Every job taken in this batch has run: its record can be reused.
    tpq_jobqueue* queue = pool->job_queue;
    pthread_mutex_lock(&queue->lock);
    for (int i = 0; i < pool->group_count; ++i) pool->group_counters[i] = 0;
    if (queue->taken_first) {
        queue->taken_last->next = queue->spare;
        queue->spare = std::exchange(queue->taken_first, nullptr);
        queue->taken_last = nullptr;
    }
    pthread_mutex_unlock(&queue->lock);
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
