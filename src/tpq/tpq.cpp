// The task pool: a fixed set of named worker threads that drain one shared
// job queue batch by batch. Every record is taken zero-filled and released by
// the pool itself.
//
// Between batches a worker first watches its start flag for a while and only
// then sleeps on its condition variable; the caller of tpq_exec likewise
// watches the count of workers still running before it sleeps. Watching pays
// only when the next batch comes soon, so a pool watches only while its
// batches come within kWatchNs of each other, and never when its workers and
// the caller outnumber the CPUs the process may run on.
#include "lumora/tpq.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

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
// The longest watch, about what one sleep and wake-up of a thread costs: to
// watch longer than that costs more than sleeping would.
constexpr int64_t kWatchNs = 50000;

}  // namespace

struct tpq_job {
    tpq_job_func function;
    void* arg;
    int32_t id;            // the queue's length when the job was added
    int32_t group_id;      // negative for no group; 0 in a pool without groups
    int32_t group_job_id;  // the group's counter before this job was counted
};

// tpq_jobindex holds the job records of kIndexJobs places of the queue,
// from place `first` on.
constexpr int kIndexJobs = 510;  // a segment of 4096 bytes
struct tpq_jobindex {
    tpq_jobindex* next;  // the next kIndexJobs places
    uint64_t first;
    tpq_job* jobs[kIndexJobs];
};

// The queue numbers its jobs by place, from 0 for the pool's first job on:
// places below `head` have been taken, those from `head` to `tail` are
// queued. A worker takes the job at `head` with one compare-and-swap of
// `head` and reads nothing but that job, so that one take does not stall the
// next. The index segments form one chain, from the one that holds `head`;
// once a batch is over, those wholly below `head` move to the chain's end
// for later places, and a job added there reuses the record its place still
// holds, so that a steady flow of jobs costs no allocation and reuses the
// last batch's records in their order while they are still in the caches.
// Adders hold `lock`; workers never take it.
struct alignas(kCacheLine) tpq_jobqueue {
    uint64_t head;  // atomic
    alignas(kCacheLine) uint64_t tail;  // atomic; written under lock
    alignas(kCacheLine) pthread_mutex_t lock;  // guards what follows and the pool's group counters
    tpq_jobindex* first;  // the segment that holds head; null until a job is added
    tpq_jobindex* fill;   // the segment that holds tail
    tpq_jobindex* last;
};

// Each worker's record takes cache lines of its own.
struct alignas(kCacheLine) tpq_thread {
    pthread_t thread;
    tpq_* pool;
    rtinfo info;                // handed to every job this worker runs
    pthread_mutex_t work_lock;  // held while the worker drains the queue
    pthread_cond_t work_cond;
    uint8_t start;     // atomic: a batch or a shutdown has been released to this worker
    uint8_t sleeping;  // atomic, under work_lock: the worker waits on work_cond
    tpq_jobindex* segment;  // the index segment of the worker's last take this batch, or null
};

struct tpq_ {
    int32_t thread_count;
    tpq_thread** threads;
    int32_t keep_alive;  // atomic: written by tpq_destroy, read by every worker
    int32_t alive_count;  // under count_lock
    pthread_mutex_t count_lock;
    tpq_jobqueue* job_queue;
    int32_t group_count;
    int32_t* group_counters;  // atomic; written under the queue's lock
    const char* name;         // the caller's text, not copied
    // Under count_lock: the shutdown wait ended with workers still running,
    // so the last of them releases the pool.
    bool abandoned;

    // The CPUs the process may run on, read at creation, leave one for
    // each worker and the caller: watching then takes no CPU from a thread
    // that has work.
    bool may_watch;
    uint8_t watching;  // atomic: the workers watch once this batch is done
    int64_t last_end_ns;  // the caller's: when the last batch was over
    int64_t last_length_ns;  // the caller's: how long it took

    // The batch's end. The caller waits on done_cond, paired with done_lock,
    // until `running` is 0.
    alignas(kCacheLine) int32_t running;  // atomic: workers yet to report this batch done
    uint8_t caller_sleeping;  // atomic, under done_lock: a worker's report is to wake the caller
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

// watch() spins until holds() or for kWatchNs, and tells which.
template <typename Condition>
bool watch(Condition holds) {
    const int64_t deadline = nowNs() + kWatchNs;
    do {
        for (int i = 0; i < 32; ++i) {
            if (holds()) return true;
            relax();
        }
    } while (nowNs() < deadline);
    return holds();
}

bool keepAlive(const tpq_* pool) { return __atomic_load_n(&pool->keep_alive, __ATOMIC_ACQUIRE) != 0; }

void setKeepAlive(tpq_* pool, int32_t value) { __atomic_store_n(&pool->keep_alive, value, __ATOMIC_RELEASE); }

// queueLength() is the number of queued jobs; the caller holds the lock.
int32_t queueLength(const tpq_jobqueue* queue) {
    return static_cast<int32_t>(queue->tail - __atomic_load_n(&queue->head, __ATOMIC_RELAXED));
}

// takeJob() takes the front job, or returns null when the queue is empty.
// One job per take keeps the order of the queue: a job may wait for one
// queued after it, which another worker then takes.
tpq_job* takeJob(tpq_thread* self) {
    tpq_jobqueue* queue = self->pool->job_queue;
    uint64_t place = __atomic_load_n(&queue->head, __ATOMIC_RELAXED);
    do {
        // Seeing the tail beyond a place makes its job visible.
        if (place >= __atomic_load_n(&queue->tail, __ATOMIC_ACQUIRE)) return nullptr;
    } while (!__atomic_compare_exchange_n(&queue->head, &place, place + 1, true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    // Places only grow, so the segment is this worker's last one or later.
    tpq_jobindex* segment = self->segment ? self->segment : queue->first;
    while (place - segment->first >= kIndexJobs) segment = segment->next;
    self->segment = segment;
    return segment->jobs[place - segment->first];
}

// addSlot() is the index slot of the next place, extending the index when
// it is full; null when a segment cannot be allocated. The caller holds the
// lock.
tpq_job** addSlot(tpq_jobqueue* queue) {
    tpq_jobindex* fill = queue->fill;
    if (!fill || queue->tail - fill->first == kIndexJobs) {
        if (!fill || !fill->next) {
            auto* segment = static_cast<tpq_jobindex*>(calloc(1, sizeof(tpq_jobindex)));
            if (!segment) return nullptr;
            segment->first = queue->tail;
            if (queue->last) queue->last->next = segment;
            else queue->first = segment;
            queue->last = segment;
        }
        queue->fill = fill = fill ? fill->next : queue->first;
        // The records a segment still holds were last read by the workers.
        // Claiming them all here, in one run of stores, overlaps the waits
        // for their cache lines, which each add would otherwise wait for in
        // turn behind the lock.
        for (tpq_job* job : fill->jobs) {
            if (job) job->function = nullptr;
        }
    }
    return &fill->jobs[queue->tail - fill->first];
}

// recycleTaken() moves the index segments wholly below head, whose records
// have all run, to the chain's end; the caller holds the lock and no worker
// is draining.
void recycleTaken(tpq_jobqueue* queue) {
    const uint64_t head = __atomic_load_n(&queue->head, __ATOMIC_RELAXED);
    while (queue->first != queue->fill && head - queue->first->first >= kIndexJobs) {
        tpq_jobindex* segment = queue->first;
        queue->first = segment->next;
        segment->next = nullptr;
        segment->first = queue->last->first + kIndexJobs;
        queue->last->next = segment;
        queue->last = segment;
    }
}

// clearQueue() releases every record, queued jobs uncalled, and destroys
// the lock. No worker is draining.
void clearQueue(tpq_jobqueue* queue) {
    while (tpq_jobindex* segment = queue->first) {
        for (tpq_job* job : segment->jobs) free(job);
        queue->first = segment->next;
        free(segment);
    }
    queue->fill = queue->last = nullptr;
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
// until it waits. The wake-up follows the unlock, so the woken thread finds
// the lock free instead of waking only to wait for it.
void wake(pthread_mutex_t* lock, pthread_cond_t* cond) {
    pthread_mutex_lock(lock);
    pthread_mutex_unlock(lock);
    pthread_cond_broadcast(cond);
}

// releaseWorkers() releases every worker for a batch. A worker that
// watches sees its start flag at once; only one that sleeps, or is about to,
// is woken. Setting start and then reading sleeping, where the worker sets
// sleeping and then reads start, lets no wake-up be lost; one fence for all
// workers lets their flags' cache lines be fetched at once.
void releaseWorkers(tpq_* pool) {
    for (int i = 0; i < pool->thread_count; ++i) __atomic_store_n(&pool->threads[i]->start, 1, __ATOMIC_RELEASE);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    for (int i = 0; i < pool->thread_count; ++i) {
        tpq_thread* worker = pool->threads[i];
        if (__atomic_load_n(&worker->sleeping, __ATOMIC_RELAXED)) wake(&worker->work_lock, &worker->work_cond);
    }
}

// awaitRelease() returns holding work_lock once start is set: at once when
// the worker sees it within its watch, else after sleeping on work_cond.
void awaitRelease(tpq_thread* self) {
    auto started = [self] { return __atomic_load_n(&self->start, __ATOMIC_ACQUIRE) != 0; };
    if (__atomic_load_n(&self->pool->watching, __ATOMIC_RELAXED)) watch(started);
    pthread_mutex_lock(&self->work_lock);
    if (started()) return;
    // A full fence between the flag and the read of start, as in the
    // release: a sequentially consistent store and load alone are ordered on
    // arm64 itself, but not as qemu-user runs them on x86-64.
    __atomic_store_n(&self->sleeping, 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    while (!started()) pthread_cond_wait(&self->work_cond, &self->work_lock);
    __atomic_store_n(&self->sleeping, 0, __ATOMIC_RELAXED);
}

// reportDone() counts the worker's part of the batch done. The last one
// wakes a sleeping caller; while the pool watches, so does the first, so
// that the caller is awake for the rest.
void reportDone(tpq_* pool) {
    const int32_t running = __atomic_sub_fetch(&pool->running, 1, __ATOMIC_SEQ_CST);
    if (running != 0 && !pool->may_watch) return;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);  // the count before the flag, as in awaitRelease()
    if (__atomic_load_n(&pool->caller_sleeping, __ATOMIC_RELAXED) &&
        __atomic_exchange_n(&pool->caller_sleeping, 0, __ATOMIC_SEQ_CST)) {
        wake(&pool->done_lock, &pool->done_cond);
    }
}

// awaitWorkers() returns when every worker has reported the batch done. It
// watches the count first, unless the last batch was too long for that to
// pay, then sleeps until a worker's report wakes it, and so on.
void awaitWorkers(tpq_* pool) {
    auto over = [pool] { return __atomic_load_n(&pool->running, __ATOMIC_ACQUIRE) == 0; };
    bool watching = pool->may_watch && pool->last_length_ns <= kWatchNs;
    for (;;) {
        if (watching ? watch(over) : over()) return;
        pthread_mutex_lock(&pool->done_lock);
        // Fenced as a worker's sleep is (awaitRelease()).
        __atomic_store_n(&pool->caller_sleeping, 1, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        while (__atomic_load_n(&pool->caller_sleeping, __ATOMIC_RELAXED) && !over()) {
            pthread_cond_wait(&pool->done_cond, &pool->done_lock);
        }
        __atomic_store_n(&pool->caller_sleeping, 0, __ATOMIC_RELAXED);
        pthread_mutex_unlock(&pool->done_lock);
        watching = pool->may_watch;
    }
}

// stopWorkers() ends every started worker and waits up to 10 seconds for
// them to leave. It returns false when some are still running; the pool is
// then marked abandoned and the last of them releases it.
bool stopWorkers(tpq_* pool) {
    setKeepAlive(pool, 0);
    for (int i = 0; i < pool->thread_count; ++i) {
        tpq_thread* worker = pool->threads[i];
        if (!worker) continue;
        // A worker in the middle of a job holds work_lock: this waits for it.
        pthread_mutex_lock(&worker->work_lock);
        __atomic_store_n(&worker->start, 1, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&worker->work_lock);
        pthread_cond_broadcast(&worker->work_cond);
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
    self->segment = nullptr;
    while (keepAlive(pool)) {
        tpq_job* job = takeJob(self);
        if (!job) break;
        info.job_id = job->id;
        if (pool->group_count > 0) {
            info.group_id = job->group_id;
            info.group_job_id = job->group_job_id;
            if (job->group_id >= 0) {
                info.group_job_count = __atomic_load_n(&pool->group_counters[job->group_id], __ATOMIC_RELAXED);
            }
        }
        job->function(job->arg, &info);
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
        awaitRelease(self);
        runJobs(self);
        __atomic_store_n(&self->start, 0, __ATOMIC_RELAXED);
        pthread_mutex_unlock(&self->work_lock);
        // A shutdown is released like a batch, but nobody waits for its end.
        if (!keepAlive(pool)) break;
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

// usableCpus() is the number of CPUs this process may run on.
int usableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return CPU_COUNT(&cpus);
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
    setKeepAlive(pool, 1);
    pool->may_watch = usableCpus() > thread_count;
    // The first batch is taken for an isolated one.
    pool->last_end_ns = nowNs() - 2 * kWatchNs;

    if (groups > 0) {
        pool->group_count = groups;
        pool->group_counters = static_cast<int32_t*>(calloc(static_cast<size_t>(groups), sizeof(int32_t)));
        if (!pool->group_counters) {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_create(): Could not allocate memory for tpq_p->groups\n");
            releasePool(pool);
            return nullptr;
        }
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
        worker->info.thread_count = thread_count;
        worker->info.thread_id = i;
        pthread_mutex_init(&worker->work_lock, nullptr);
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
    tpq_job** slot = addSlot(queue);
    tpq_job* job = slot ? *slot : nullptr;
    if (!job && slot) *slot = job = static_cast<tpq_job*>(calloc(1, sizeof(tpq_job)));
    if (!job) {
        pthread_mutex_unlock(&queue->lock);
        utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): Could not allocate memory for new job\n");
        return -1;
    }
    job->function = function;
    job->arg = arg;
    job->group_id = 0;
    job->group_job_id = 0;
    if (pool->group_count > 0) {
        job->group_id = group;
        if (group >= 0) {
            int32_t* counter = &pool->group_counters[group];
            job->group_job_id = __atomic_load_n(counter, __ATOMIC_RELAXED);
            __atomic_store_n(counter, job->group_job_id + 1, __ATOMIC_RELAXED);
        }
    }
    job->id = queueLength(queue);
    __atomic_store_n(&queue->tail, queue->tail + 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&queue->lock);
    return 0;
}

int tpq_add_work(tpq_* pool, tpq_job_func function, void* arg) { return tpq_add_group_work(-1, pool, function, arg); }

void tpq_exec(tpq_* pool, unsigned int) {
    if (!pool) return;
    const int64_t start = nowNs();
    // Workers watch after a batch that came within the watch of the last.
    const bool watching = pool->may_watch && start - pool->last_end_ns <= kWatchNs;
    __atomic_store_n(&pool->watching, watching, __ATOMIC_RELAXED);

    tpq_jobqueue* queue = pool->job_queue;
    pthread_mutex_lock(&queue->lock);
    const int32_t job_count = queueLength(queue);
    pthread_mutex_unlock(&queue->lock);
    for (int i = 0; i < pool->thread_count; ++i) pool->threads[i]->info.job_count = job_count;
    __atomic_store_n(&pool->running, pool->thread_count, __ATOMIC_RELAXED);
    releaseWorkers(pool);
    awaitWorkers(pool);

    // Every job taken in this batch has run: its record can be reused.
    pthread_mutex_lock(&queue->lock);
    for (int i = 0; i < pool->group_count; ++i) __atomic_store_n(&pool->group_counters[i], 0, __ATOMIC_RELAXED);
    recycleTaken(queue);
    pthread_mutex_unlock(&queue->lock);
    pool->last_end_ns = nowNs();
    pool->last_length_ns = pool->last_end_ns - start;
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
