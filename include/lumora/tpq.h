// A fixed set of named worker threads that drain one shared job queue batch
// by batch, with optional job groups. A pool runs any number of batches, each
// made of adding jobs and one tpq_exec; docs/task-pool.md gives its design.
#ifndef LUMORA_TPQ_H
#define LUMORA_TPQ_H

#include <cstdint>

#include "lumora/export.h"

// rtinfo is the per-job record the pool hands to every job function: the
// worker's own record, rewritten before each of its jobs.
struct rtinfo {
    int32_t job_id;     // the queue's length when the job was added
    int32_t job_count;  // jobs queued when the batch was released
    int32_t thread_id;  // worker index, 0 to thread_count - 1
    int32_t thread_count;
    int32_t group_id;         // grouped pools only; negative for no group
    int32_t group_job_id;     // index of the job within its group
    int32_t group_job_count;  // jobs queued in that group this batch
};

// tpq_ is the pool; callers hold a pointer only.
struct tpq_;

// Every worker runs on a stack of TPQ_WORKER_STACK_BYTES on every platform:
// 992 KiB, what bionic gives a thread by default on 64-bit Android, so that a
// job too deep for a phone overflows on a workstation too, where the C
// library's default would follow RLIMIT_STACK (8 MiB on most). glibc keeps a
// thread's own record and static TLS at the top of that stack, so a job there
// has a few KiB less than on a phone.
enum : uint32_t { TPQ_WORKER_STACK_BYTES = 992 * 1024 };

// A job function's result is ignored by the pool.
typedef void* (*tpq_job_func)(void* arg, rtinfo* info);

// tpq_group_create() starts threads workers (4 for 0 or less) named name and
// numbers jobs within groups groups (none for 0 or less). The pool keeps the
// name pointer, so the text must outlive it. Null when a record or a thread
// cannot be had. The pool is the caller's, given back with tpq_destroy.
UTIL_API tpq_* tpq_group_create(int threads, int groups, const char* name);
UTIL_API tpq_* tpq_create(int threads, const char* name);  // a pool without groups

// tpq_add_group_work() queues function(arg) in group (negative: no group; in
// a grouped pool it must be below the group count, and one at or above it is
// refused; in a pool without groups it is ignored). 0, or -1 with nothing
// queued. Any thread may add, a job of the same pool included. arg stays the
// caller's and must stay valid until the tpq_exec that runs the job returns.
UTIL_API int tpq_add_group_work(int group, tpq_* pool, tpq_job_func function, void* arg);
UTIL_API int tpq_add_work(tpq_* pool, tpq_job_func function, void* arg);  // group -1

// tpq_exec() runs the queued jobs on the workers and returns when all have
// run, jobs they added included. Never call it from a job of the same pool,
// nor while another tpq_exec or tpq_destroy of it runs. The number is unused.
UTIL_API void tpq_exec(tpq_* pool, unsigned int unused);

// tpq_destroy() stops the workers, releases jobs still queued without
// calling them, and releases the pool. It waits for a job still running, and
// up to 10 seconds for workers held up outside a job; a worker later than that
// releases the pool itself when it ends. Never call it from a job of the same
// pool.
UTIL_API void tpq_destroy(tpq_* pool);

#endif  // LUMORA_TPQ_H
