// A fixed set of named worker threads that drain one shared job queue batch
// by batch, with optional job groups.
#ifndef LUMORA_TPQ_H
#define LUMORA_TPQ_H

#include <cstdint>

#include "lumora/export.h"

// rtinfo is the per-job record the pool hands to every job function: the
// worker's own record, rewritten before each of its jobs.
struct rtinfo {
    int32_t job_id;           // the queue's length when the job was added
    int32_t job_count;        // jobs queued when the batch was released
    int32_t thread_id;        // worker index, 0 to thread_count - 1
    int32_t thread_count;
    int32_t group_id;         // grouped pools only; negative for no group
    int32_t group_job_id;     // index of the job within its group
    int32_t group_job_count;  // jobs queued in that group this batch
};

// tpq_ is the pool; callers hold a pointer only.
struct tpq_;

// A job function's result is ignored by the pool.
typedef void* (*tpq_job_func)(void* arg, rtinfo* info);

#endif  // LUMORA_TPQ_H
