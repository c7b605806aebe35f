// The task pool's job queue: a ring of job records numbered by place, the
// adders that fill it, and the workers' ranges that drain it.
//
// Invariants:
// - Places are 32-bit numbers that wrap; they are compared by difference,
//   which stays below 2^31. In that order retired <= head <= reserved:
//   places below `retired` have run and their records may be reused; those
//   from `retired` to `head` were claimed in the running batch; those from
//   `head` to `reserved` are queued, each published by its adder or about to
//   be.
// - An adder reserves a place with one compare-and-swap on `reserved`, which
//   holds the place to reserve next and the generation of the ring it goes
//   in, and publishes it by storing the place in its record's `place` with
//   release once the rest is written. No adder waits for another: a worker
//   that takes a place reads its record once `place` names it, and until
//   then waits for the adder, which is between two of its own steps.
// - The ring holds the record of place p at jobs[p & mask], and has room for
//   every place from `retired` to `reserved`. Each record names the place it
//   holds, or the one a lap before, so that no record can be taken for an
//   unwritten one.
// - A full ring is replaced, under `lock`, by one twice its size. The
//   replacing adder first moves `reserved` to the next generation, which no
//   ring has yet, so that no adder reserves a place in the old ring after
//   it: adders that find their generation without a ring wait for the lock.
//   It then waits for the records of the places reserved in the old ring,
//   copies them and publishes the new ring. The old one stays readable until
//   the pool is destroyed.
// - A claimed place that has not started is in the range of exactly one
//   worker, [next, end) in one word. The range loses its front to its owner
//   and its back half to a thief, each with a compare-and-swap on that word,
//   so every job runs once. Every job but the running ones stays where
//   another worker can take it, so a job may wait for one queued after it.
// - Between batches `head` is `retired`. A batch's release moves `head` past
//   the shares it hands the watching workers; the workers claim the rest from
//   `head` in runs of their share of what is left; at the batch's end, when
//   no worker runs, `retired` moves up to `head`.
//
// job_queue.pml models this protocol for a few adders, workers and jobs.
#ifndef LUMORA_TPQ_JOB_QUEUE_H
#define LUMORA_TPQ_JOB_QUEUE_H

#include <pthread.h>

#include <cstdint>

#include "lumora/tpq.h"
#include "tpq/atomics.h"
#include "tpq/pool.h"

// tpq_job is written by its adder before it publishes the place, and read
// by the worker that takes it.
struct tpq_job {
    // The place this record holds, stored last: a reader that finds its own
    // place here (with acquire) finds the rest written.
    lumora_tpq::Atomic<uint32_t> place;
    int32_t id;  // the queue's length when the job was added
    tpq_job_func function;
    void* arg;
    int32_t group_id;      // negative for no group; 0 in a pool without groups
    int32_t group_job_id;  // the group's counter before this job was counted
};

// tpq_ring is written by the adder that allocates it, before it is
// published, and read by adders and workers.
struct alignas(lumora_tpq::kCacheLine) tpq_ring {
    tpq_ring* replaced;   // the ring this one replaced, or null
    uint32_t generation;  // the one `reserved` names for this ring
    uint32_t mask;        // the capacity, a power of two, less one
    tpq_job* jobs;        // right behind this header
};

// tpq_jobqueue's fields are grouped by who writes them, so that an add
// between batches finds its lines where the last one left them.
struct alignas(lumora_tpq::kCacheLine) tpq_jobqueue {
    // Moved by the caller's release and by the workers' claims; read by
    // adders and the caller.
    lumora_tpq::Atomic<uint32_t> head;
    // The generation of the ring in the high half, the place to reserve next
    // in the low half: moved by adders and by the adder that replaces the
    // ring; read by workers and the caller.
    alignas(lumora_tpq::kCacheLine) lumora_tpq::Atomic<uint64_t> reserved;
    // The head when the last batch was over: written by tpq_exec, read by adders.
    lumora_tpq::Atomic<uint32_t> retired;
    // A batch runs, so jobs wait in the workers' ranges too: written by
    // tpq_exec, read by adders.
    lumora_tpq::Atomic<bool> draining;
    pthread_mutex_t lock;  // held by the adder that replaces the ring
    // Null until the first job is added: written by adders under lock, read
    // by adders and workers.
    alignas(lumora_tpq::kCacheLine) lumora_tpq::Atomic<tpq_ring*> ring;
};

static_assert(std::is_trivially_default_constructible<tpq_jobqueue>::value,
              "the queue is taken zero-filled, running no constructor");

namespace lumora_tpq {

// createQueue() is an empty queue, or null.
tpq_jobqueue* createQueue();
// releaseQueue() releases the queue and every ring, queued jobs uncalled. No
// worker may be draining.
void releaseQueue(tpq_jobqueue* queue);

// addJob() queues function(arg) in group of pool, a group its caller has
// checked: 0, or -1 with nothing queued when no record can be had.
int addJob(tpq_* pool, int group, tpq_job_func function, void* arg);

// reservedPlace() is the place to reserve next: every place below it is
// published or about to be. Reading it with acquire makes the ring that
// holds those places visible.
inline uint32_t reservedPlace(const tpq_jobqueue* queue) {
    return static_cast<uint32_t>(queue->reserved.load_acquire());
}

// queuedJobs() is the number of reserved jobs no worker has claimed; the
// caller's, between batches.
inline uint32_t queuedJobs(const tpq_jobqueue* queue) { return reservedPlace(queue) - queue->head.load_relaxed(); }

// handShares() gives each of the count workers an equal share of the first
// jobs queued jobs, moving the head past them. The caller's, before the
// release; the ranges are published with it.
void handShares(tpq_jobqueue* queue, tpq_thread* const* workers, int count, uint32_t jobs);

// beginBatch() and endBatch() are the caller's, around a batch that has jobs.
// At the end no worker runs, so every place claimed has run.
inline void beginBatch(tpq_jobqueue* queue) { queue->draining.store_relaxed(true); }
inline void endBatch(tpq_jobqueue* queue) {
    queue->retired.store_release(queue->head.load_relaxed());
    queue->draining.store_relaxed(false);
}

// unstartedBelow() is the number of jobs below place end that no worker has
// started: those not claimed and those waiting in the workers' ranges. Racy
// by nature while workers drain; exact when no worker does, or for the
// worker that asks.
uint32_t unstartedBelow(const tpq_* pool, uint32_t end);

// unstarted() is the number of queued jobs that no worker has started.
inline uint32_t unstarted(const tpq_* pool) { return unstartedBelow(pool, reservedPlace(pool->job_queue)); }

inline uint64_t packRange(uint32_t next, uint32_t end) { return uint64_t{next} << 32 | end; }
inline uint32_t rangeNext(uint64_t range) { return static_cast<uint32_t>(range >> 32); }
inline uint32_t rangeEnd(uint64_t range) { return static_cast<uint32_t>(range); }

// prefetchHanded() asks for the lines of the records of the share the
// worker was just handed, which the caller wrote: at once rather than one
// job after the other.
void prefetchHanded(const tpq_thread* self);

// claim() takes the first of a run of places from the queue's head, its
// share of what is left, and keeps the rest in the worker's range; `last`
// tells whether the run ends at the last place reserved.
bool claim(tpq_thread* self, uint32_t* place, bool* last);

// steal() takes the back half of another worker's range.
bool steal(tpq_thread* self, uint32_t* place);

// takeOwn() takes the next place of the worker's own range; `emptied`
// tells whether it was the range's last.
inline bool takeOwn(tpq_thread* self, uint32_t* place, bool* emptied) {
    uint64_t range = self->range.load_relaxed();
    while (rangeNext(range) != rangeEnd(range)) {
        if (self->range.compare_exchange_weak_acquire(range, packRange(rangeNext(range) + 1, rangeEnd(range)))) {
            *place = rangeNext(range);
            *emptied = rangeNext(range) + 1 == rangeEnd(range);
            return true;
        }
    }
    return false;
}

// takeJob() takes the worker's next place: from its own range, else a new
// run from the head, else half of another's range; false when none is left.
// `last` tells whether it was the last of its range or of the queue.
inline bool takeJob(tpq_thread* self, uint32_t* place, bool* last) {
    *last = false;
    return takeOwn(self, place, last) || claim(self, place, last) || steal(self, place);
}

// awaitJob() is jobAt() for a place whose adder may still be writing it, or
// whose ring is being replaced.
const tpq_job& awaitJob(const tpq_jobqueue* queue, uint32_t place);

// jobAt() is the record of a taken place, once its adder has published it.
inline const tpq_job& jobAt(const tpq_jobqueue* queue, uint32_t place) {
    const tpq_ring* ring = queue->ring.load_acquire();
    const tpq_job& job = ring->jobs[place & ring->mask];
    if (__builtin_expect(job.place.load_acquire() == place, 1)) return job;
    return awaitJob(queue, place);
}

}  // namespace lumora_tpq

#endif  // LUMORA_TPQ_JOB_QUEUE_H
