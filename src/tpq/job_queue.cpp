// The task pool's job queue: adding to the ring, handing and claiming runs
// of places, stealing them (the invariants are in job_queue.h).
#include "tpq/job_queue.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>

#include "lumora/log.h"
#include "tpq/memory.h"
#include "tpq/pool.h"

namespace lumora_tpq {
namespace {

// How far ahead an adder asks for the cache line of the records it will write.
constexpr uint32_t kPrefetchJobs = 64;

// prefetchForWrite() asks for a cache line this thread is about to write,
// taking it from the caches that hold it.
inline void prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

// queueLength() is the number of queued jobs ahead of place, which the
// adder has reserved and not yet published. Between batches, the common
// case, that is every place from the head on.
int32_t queueLength(const tpq_* pool, uint32_t place) {
    const tpq_jobqueue* queue = pool->job_queue;
    if (__builtin_expect(!queue->draining.load_relaxed(), 1)) {
        return static_cast<int32_t>(place - queue->retired.load_relaxed());
    }
    return static_cast<int32_t>(unstartedBelow(pool, place));
}

uint32_t generationOf(uint64_t reserved) { return static_cast<uint32_t>(reserved >> 32); }
uint64_t reservation(uint32_t generation, uint32_t place) { return uint64_t{generation} << 32 | place; }

// hasRoom() tells whether the ring is the one of the reservation's
// generation and has room for its place.
bool hasRoom(const tpq_jobqueue* queue, const tpq_ring* ring, uint64_t reserved) {
    return ring && ring->generation == generationOf(reserved) &&
           static_cast<uint32_t>(reserved) - queue->retired.load_acquire() <= ring->mask;
}

tpq_ring* allocateRing(uint32_t capacity, uint32_t generation) {
    auto* ring = static_cast<tpq_ring*>(allocateLines(sizeof(tpq_ring) + size_t{capacity} * sizeof(tpq_job)));
    if (!ring) return nullptr;
    ring->generation = generation;
    ring->mask = capacity - 1;
    ring->jobs = reinterpret_cast<tpq_job*>(ring + 1);
    return ring;
}

// awaitRecord() returns once the record holds place: its adder has reserved
// it and is between two of its own steps, so that comes without any call.
const tpq_job& awaitRecord(const tpq_job& job, uint32_t place) {
    for (int spins = 0; job.place.load_acquire() != place; ++spins) backOff(spins);
    return job;
}

void copyRecord(const tpq_job& from, tpq_job& to) {
    to.id = from.id;
    to.function = from.function;
    to.arg = from.arg;
    to.group_id = from.group_id;
    to.group_job_id = from.group_job_id;
}

// growRing() makes room for the place reserved next, replacing the ring by
// one twice its size; false when no ring can be allocated. Adders that find
// no room, or no ring of their generation, wait here meanwhile.
bool growRing(tpq_jobqueue* queue) {
    pthread_mutex_lock(&queue->lock);
    tpq_ring* old = queue->ring.load_relaxed();
    uint64_t reserved = queue->reserved.load_acquire();
    // Another adder made room, or a batch's end did.
    if (hasRoom(queue, old, reserved)) {
        pthread_mutex_unlock(&queue->lock);
        return true;
    }
    const uint32_t old_capacity = old ? old->mask + 1 : 0;
    tpq_ring* ring =
        old_capacity <= UINT32_MAX / 4 ? allocateRing(old ? old_capacity * 2 : 1, generationOf(reserved) + 1) : nullptr;
    if (!ring) {
        pthread_mutex_unlock(&queue->lock);
        return false;
    }
    // From here on no adder reserves a place in the old ring.
    while (!queue->reserved.compare_exchange_weak_acq_rel(
        reserved, reservation(ring->generation, static_cast<uint32_t>(reserved)))) {
    }
    const uint32_t next = static_cast<uint32_t>(reserved);
    // The new ring's records hold the places of the capacity before next,
    // those of the old ring copied once their adders have written them.
    for (uint32_t before = ring->mask + 1; before > 0; --before) {
        const uint32_t place = next - before;
        tpq_job& to = ring->jobs[place & ring->mask];
        if (before <= old_capacity) copyRecord(awaitRecord(old->jobs[place & old->mask], place), to);
        to.place.store_relaxed(place);
    }
    ring->replaced = old;
    queue->ring.store_release(ring);
    pthread_mutex_unlock(&queue->lock);
    return true;
}

}  // namespace

const tpq_job& awaitJob(const tpq_jobqueue* queue, uint32_t place) {
    for (int spins = 0;; backOff(spins++)) {
        const tpq_ring* ring = queue->ring.load_acquire();
        const tpq_job& job = ring->jobs[place & ring->mask];
        if (job.place.load_acquire() == place) return job;
    }
}

tpq_jobqueue* createQueue() {
    auto* queue = static_cast<tpq_jobqueue*>(allocateLines(sizeof(tpq_jobqueue)));
    if (queue) pthread_mutex_init(&queue->lock, nullptr);
    return queue;
}

void releaseQueue(tpq_jobqueue* queue) {
    tpq_ring* ring = queue->ring.load_relaxed();
    while (ring) {
        tpq_ring* replaced = ring->replaced;
        free(ring);
        ring = replaced;
    }
    queue->ring.store_relaxed(nullptr);
    pthread_mutex_destroy(&queue->lock);
    free(queue);
}

int addJob(tpq_* pool, int group, tpq_job_func function, void* arg) {
    tpq_jobqueue* queue = pool->job_queue;
    // Reserve a place the ring has room for: one compare-and-swap, unless
    // the ring must grow first.
    tpq_ring* ring;
    uint64_t reserved = queue->reserved.load_acquire();
    for (;;) {
        ring = queue->ring.load_acquire();
        if (hasRoom(queue, ring, reserved)) {
            const uint64_t next = reservation(generationOf(reserved), static_cast<uint32_t>(reserved) + 1);
            if (queue->reserved.compare_exchange_weak_acquire(reserved, next)) break;
        } else if (growRing(queue)) {
            reserved = queue->reserved.load_acquire();
        } else {
            utilLOGE(UTIL_MODULE_PLATFORM, kTag, "tpq_add_work(): Could not allocate memory for new job\n");
            return -1;
        }
    }
    const auto place = static_cast<uint32_t>(reserved);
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
        if (group >= 0) job.group_job_id = pool->group_counters[group].fetch_add_relaxed(1);
    }
    job.id = queueLength(pool, place);
    job.place.store_release(place);
    return 0;
}

void handShares(tpq_jobqueue* queue, tpq_thread* const* workers, int count, uint32_t jobs) {
    const uint32_t head = queue->head.load_relaxed();
    if (count > 0) queue->head.store_relaxed(head + jobs);
    const auto share = [&](int n) {
        return head + static_cast<uint32_t>(uint64_t{jobs} * static_cast<uint32_t>(n) / static_cast<uint32_t>(count));
    };
    for (int i = 0; i < count; ++i) {
        workers[i]->range.store_release(packRange(share(i), share(i + 1)));
    }
}

uint32_t unstartedBelow(const tpq_* pool, uint32_t end) {
    uint32_t count = end - pool->job_queue->head.load_relaxed();
    if (running(pool->batch.load_relaxed()) == 0) return count;
    for (int i = 0; i < pool->thread_count; ++i) {
        const uint64_t range = pool->threads[i]->range.load_relaxed();
        count += rangeEnd(range) - rangeNext(range);
    }
    return static_cast<int32_t>(count) < 0 ? 0 : count;
}

void prefetchHanded(const tpq_thread* self) {
    const tpq_jobqueue* queue = self->pool->job_queue;
    const uint64_t handed = self->range.load_acquire();
    if (const tpq_ring* ring = queue->ring.load_acquire()) {
        const uint32_t count = std::min<uint32_t>(rangeEnd(handed) - rangeNext(handed), kPrefetchJobs);
        for (uint32_t i = 0; i < count; i += kCacheLine / sizeof(tpq_job)) {
            __builtin_prefetch(&ring->jobs[(rangeNext(handed) + i) & ring->mask]);
        }
    }
}

bool claim(tpq_thread* self, uint32_t* place, bool* last) {
    tpq_jobqueue* queue = self->pool->job_queue;
    const auto shares = static_cast<uint32_t>(2 * self->pool->thread_count);
    uint32_t head = queue->head.load_relaxed();
    for (;;) {
        const uint32_t left = reservedPlace(queue) - head;
        if (left == 0 || static_cast<int32_t>(left) < 0) return false;
        const uint32_t run = std::max<uint32_t>(1, left / shares);
        if (queue->head.compare_exchange_weak_relaxed(head, head + run)) {
            *place = head;
            self->range.store_release(packRange(head + 1, head + run));
            *last = run == left;
            return true;
        }
    }
}

bool steal(tpq_thread* self, uint32_t* place) {
    tpq_* pool = self->pool;
    for (int i = 1; i < pool->thread_count; ++i) {
        tpq_thread* victim = pool->threads[(self->index + i) % pool->thread_count];
        uint64_t range = victim->range.load_acquire();
        while (rangeNext(range) != rangeEnd(range)) {
            const uint32_t end = rangeEnd(range);
            const uint32_t first = end - (end - rangeNext(range) + 1) / 2;
            if (victim->range.compare_exchange_weak_acquire(range, packRange(rangeNext(range), first))) {
                *place = first;
                if (end - first > 1) self->range.store_release(packRange(first + 1, end));
                return true;
            }
        }
    }
    return false;
}

}  // namespace lumora_tpq
