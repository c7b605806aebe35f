// The task pool snippet of docs/using.md.
#include "snippets.h"

#include "lumora/tpq.h"

void* blurStrip(void* arg, [[maybe_unused]] rtinfo* info) {
    // info->job_id, info->job_count, info->thread_id, info->thread_count
    blur(static_cast<Strip*>(arg));
    return nullptr;  // the pool ignores it
}

// blurOnPool() is 0 when every strip was blurred, -1 when the pool could not
// be had or a job not queued.
int blurOnPool(std::vector<Strip>& strips) {
    tpq_* pool = tpq_create(4, "myAlgo");  // 4 workers named "myAlgo"; 0 or less gives 4
    if (!pool) return -1;                  // no memory or no thread
    int status = 0;
    for (Strip& s : strips) {
        if (tpq_add_work(pool, blurStrip, &s) != 0) status = -1;  // 0, or -1 with nothing queued
    }
    tpq_exec(pool, 0);                     // returns when every queued job has run
    tpq_destroy(pool);                     // jobs still queued are released uncalled
    return status;
}
