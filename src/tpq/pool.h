// The task pool's records: the pool and one record per worker, each field
// with who writes it and who reads it. "The caller" is the thread that drives
// the pool (tpq_exec, tpq_destroy); "adders" are the threads in
// tpq_add_group_work, jobs of the pool among them. Every record is taken
// zero-filled, running no constructor, and released by the pool itself.
#ifndef LUMORA_TPQ_POOL_H
#define LUMORA_TPQ_POOL_H

#include <pthread.h>

#include <cstdint>
#include <type_traits>

#include "lumora/tpq.h"
#include "tpq/atomics.h"

struct tpq_jobqueue;  // job_queue.h

namespace lumora_tpq {

// kTag tags every message of the pool. Their texts are the system's own,
// fixed word for word, with names and grammar that read oddly (thread_do,
// tpq_p, "threads not return"): they are not to be reworded.
constexpr const char* kTag = "utilTPQ";

// The longest watch, about what one sleep and wake-up of a thread costs: to
// watch longer than that costs more than sleeping would.
constexpr int64_t kWatchNs = 50000;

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

inline uint32_t running(uint64_t batch) { return static_cast<uint32_t>(batch & kRunningMask); }

}  // namespace lumora_tpq

// tpq_thread is one worker; each takes cache lines of its own.
struct alignas(lumora_tpq::kCacheLine) tpq_thread {
    pthread_t thread;  // written by tpq_group_create, which detaches it
    tpq_* pool;        // written before the thread starts; read by the worker
    int32_t index;     // written before the thread starts; read by the worker when it steals
    // Handed to every job this worker runs and written by the worker alone:
    // thread_id and thread_count before its thread starts, job_count as it
    // joins a batch, the job's fields before each job.
    rtinfo info;
    // Held by the worker while it drains the queue, so tpq_destroy, which
    // takes it, waits for a running job.
    pthread_mutex_t work_lock;
    // Held by the worker from its last look at its phase until it sleeps,
    // and taken by whoever wakes it, so that no wake-up falls between.
    pthread_mutex_t sleep_lock;
    pthread_cond_t work_cond;  // paired with sleep_lock: the worker sleeps on it
    // phase and range share a line, since the release writes both. phase (a
    // Phase) is moved on by the worker itself (to watching, sleeping,
    // running) and by whoever releases it: the caller moves a watching or
    // sleeping one to released or woken, tpq_destroy any one to stopped.
    alignas(lumora_tpq::kCacheLine) lumora_tpq::Atomic<uint32_t> phase;
    // The places this worker claimed and has not started, next << 32 | end
    // (job_queue.h): written by the caller when it hands a share, by the
    // worker as it claims and takes, by other workers as they steal the back
    // half; read by the caller to count what waits.
    lumora_tpq::Atomic<uint64_t> range;
};

// tpq_ is the pool.
struct tpq_ {
    int32_t thread_count;                    // written at creation; read by all
    tpq_thread** threads;                    // the workers in index order: written at creation; read by all
    lumora_tpq::Atomic<int32_t> keep_alive;  // 1 from creation; tpq_destroy writes 0; every worker reads
    int32_t alive_count;                     // under count_lock: workers that started and have not left their loop
    pthread_mutex_t count_lock;              // guards alive_count, abandoned, and the workers' use of name
    tpq_jobqueue* job_queue;                 // written at creation; read by all
    int32_t group_count;                     // written at creation; read by adders and workers
    // One per group, the jobs queued in it since the last batch ended:
    // counted up by adders, which number their jobs by it, read by workers,
    // set to 0 by tpq_exec at a batch's end. Null in a pool without groups.
    lumora_tpq::Atomic<int32_t>* group_counters;
    const char* name;  // the caller's text, not copied: written at creation; read by workers and tpq_destroy
    // Under count_lock: the shutdown wait ended with workers still running,
    // so the last of them releases the pool. Written by tpq_destroy.
    bool abandoned;

    // The caller's alone: whether the CPUs the process may use leave one to
    // a worker beside a watching caller, when they were read, and when the
    // caller left the last tpq_exec.
    bool may_watch;
    int64_t cpus_read_ns;
    int64_t last_end_ns;
    int64_t gap_ns;  // the longest recent gap between the caller's batches, decaying

    // Written by tpq_exec; read by workers as they finish: whether they
    // watch once this batch is done.
    lumora_tpq::Atomic<bool> watching;
    // This batch's job count: written by tpq_exec before the release, which
    // publishes it; read by each worker into its rtinfo.
    lumora_tpq::Atomic<int32_t> job_count;
    // Workers that may be awake while the caller watches: written by the
    // caller when it reads the CPUs; read by the caller and by workers as
    // they finish.
    lumora_tpq::Atomic<int32_t> awake_limit;
    // Workers not asleep: counted up by the caller as it wakes one, down by
    // a worker as it goes to sleep; read by both.
    lumora_tpq::Atomic<int32_t> awake;

    // The batch word (kRunningMask, kCallerSleeping): written by the
    // caller's release, which counts the workers it releases; counted up by
    // a woken worker that joins and down by each report. The caller sets its
    // sleeping bit and waits on done_cond, paired with done_lock, until no
    // worker runs; the worker that starts the last jobs clears the bit and
    // wakes it early, else the last report wakes it.
    alignas(lumora_tpq::kCacheLine) lumora_tpq::Atomic<uint64_t> batch;
    // The last report woke the caller: the workers watch for as long again
    // as its wake-up may take, so that they are awake for the next batch.
    // Cleared by the caller's release, set by the last reporter, read by
    // workers.
    lumora_tpq::Atomic<bool> caller_waking;
    // How long the workers watch after their report: written by tpq_exec,
    // read by workers.
    lumora_tpq::Atomic<int64_t> watch_ns;
    pthread_mutex_t done_lock;  // taken by the sleeping caller and by whoever wakes it
    pthread_cond_t done_cond;   // paired with done_lock: the caller sleeps on it
};

static_assert(std::is_trivially_default_constructible<tpq_>::value &&
                  std::is_trivially_default_constructible<tpq_thread>::value,
              "the pool's records are taken zero-filled, running no constructor");

namespace lumora_tpq {

inline bool keepAlive(const tpq_* pool) { return pool->keep_alive.load_acquire() != 0; }

// releasePool() releases what creation built, however far it got. No worker
// may be running.
void releasePool(tpq_* pool);

}  // namespace lumora_tpq

#endif  // LUMORA_TPQ_POOL_H
