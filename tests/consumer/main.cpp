// Calls into several families of the installed library and prints what it
// got back, for the install test to compare.
#include <atomic>
#include <cstdio>

#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/tpq.h"
#include "lumora/trace.h"

namespace {

std::atomic<int> job_sum{0};

void* addJob(void* arg, rtinfo*) {
    job_sum += *static_cast<int*>(arg);
    return nullptr;
}

}  // namespace

int main() {
    utilTimeVal start{}, end{};
    utilGetTime(&start);

    utilTraceBegin("consumer:jobs");
    int values[16];
    tpq_* pool = tpq_create(4, "consumer");
    if (pool == nullptr) {
        std::printf("no pool\n");
        return 1;
    }
    for (int i = 0; i < 16; ++i) {
        values[i] = i + 1;
        if (tpq_add_work(pool, addJob, &values[i]) != 0) {
            std::printf("job %d refused\n", i);
            return 1;
        }
    }
    tpq_exec(pool, 0);
    tpq_destroy(pool);
    utilTraceEnd();
    std::printf("job sum %d\n", job_sum.load());

    char value[92] = {};
    int length = utilPropertyGet("ro.consumer.greeting", value);
    std::printf("property '%s' (%d)\n", value, length);

    utilGetTime(&end);
    float ms = -1;
    utilTimeDiffMsec(&ms, start, end);
    std::printf("elapsed %s\n", ms >= 0 ? "ok" : "negative");

    utilLOGD(UTIL_MODULE_PLATFORM, "consumer", "debug message %d\n", 5);
    utilLOGE(UTIL_MODULE_PLATFORM, "consumer", "error message %s\n", "seen");
    return 0;
}
