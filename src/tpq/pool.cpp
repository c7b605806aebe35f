/*
 * Tears down a whole or partly built pool, taking null pointers for parts never made.
 */
#include "tpq/pool.h"

#include <pthread.h>

#include <cstdlib>

#include "tpq/job_queue.h"

namespace lumora_tpq {

void releasePool(tpq_* pool) {
    // The pool's locks and done_cond are initialized only after this array is allocated.
    if (pool->threads) {
        for (int i = 0; i < pool->thread_count; ++i) {
            tpq_thread* worker = pool->threads[i];
            // If allocating worker 2 of 4 failed, slots 2 and 3 are null.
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
    if (pool->job_queue) releaseQueue(pool->job_queue);
    free(pool->group_counters);
    free(pool);
}

}  // namespace lumora_tpq
