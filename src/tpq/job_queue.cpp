// The task pool's job queue: adding to the ring, handing and claiming runs
// of places, stealing them (the invariants are in job_queue.h).
#include "tpq/job_queue.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "lumora/log.h"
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
    tpq_ring* old = queue->ring.load_relaxed();
    const uint32_t reserved = queue->reserved.load_relaxed();
    const uint32_t retired = queue->retired.load_acquire();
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
    while (queue->tail.load_acquire() != reserved) relax();
    if (old) {
        for (uint32_t place = retired; place != reserved; ++place) {
            ring->jobs[place & ring->mask] = old->jobs[place & old->mask];
        }
    }
    ring->replaced = old;
    queue->ring.store_release(ring);
    pthread_mutex_unlock(&queue->lock);
    return true;
}

}  // namespace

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
    uint32_t place;
    for (;;) {
        ring = queue->ring.load_acquire();
        place = queue->reserved.load_relaxed();
        if (ring && place - queue->retired.load_acquire() <= ring->mask) {
            if (queue->reserved.compare_exchange_weak_relaxed(place, place + 1)) break;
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
        if (group >= 0) job.group_job_id = pool->group_counters[group].fetch_add_relaxed(1);
    }
    job.id = queueLength(pool, place);
    // Places are published in order: an adder that reserved an earlier one
    // is still writing it.
    for (int spins = 0; queue->tail.load_acquire() != place; ++spins) {
        if (spins < 1000)
            relax();
        else
            sched_yield();
    }
    queue->tail.store_release(place + 1);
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
        // Seeing the tail beyond a place makes its job visible.
        const uint32_t left = queue->tail.load_acquire() - head;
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
