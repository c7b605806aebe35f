// The task pool's threads: the workers' loop, their release for a batch,
// the caller's wait for its end, and the shutdown.
#ifndef LUMORA_TPQ_WORKERS_H
#define LUMORA_TPQ_WORKERS_H

#include <cstdint>

#include "tpq/pool.h"

namespace lumora_tpq {

// startWorker() starts worker's thread on the stack tpq.h states, whatever
// the C library's default: pthread_create's result.
int startWorker(tpq_thread* worker);

// runBatch() releases the workers for a batch of jobs queued jobs and
// returns once the batch is over: every job taken in it, and every job its
// jobs added, has run. soon: the batch comes within kWatchNs of the last.
void runBatch(tpq_* pool, uint32_t jobs, bool soon);

// stopWorkers() ends every started worker and waits up to 10 seconds for
// them to leave. It returns false when some are still running; the pool is
// then marked abandoned and the last of them releases it.
bool stopWorkers(tpq_* pool);

}  // namespace lumora_tpq

#endif  // LUMORA_TPQ_WORKERS_H
