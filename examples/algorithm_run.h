// AlgorithmRun is an example algorithm's whole run, marked as a device
// algorithm marks it: the METINDEX event of its name, a performance hint
// held while it works, a task pool of workers named after it, and at its
// end one debug line of how long it took and its peak resident memory.
// printWritten() then names what it wrote, from the root.
#ifndef LUMORA_EXAMPLES_ALGORITHM_RUN_H
#define LUMORA_EXAMPLES_ALGORITHM_RUN_H

#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumora/log.h"
#include "lumora/powerperf.h"
#include "lumora/system.h"
#include "lumora/tpq.h"
#include "lumora/trace.h"

namespace lumora_demo {

class AlgorithmRun {
public:
    // The hint asks for hint_ms; name is the event's, the log tag and the
    // workers' thread name, and must outlive the run.
    AlgorithmRun(UTILModuleIdEnum module, const char* name, int hint_ms, int workers) : module_(module), name_(name) {
        utilMetBegin(name_);
        utilGetTime(&start_);
        // On a workstation the client library is absent and the table holds
        // stubs, which refuse the lock.
        const bool have_client = utilPowerperfInit(&perf_) == 0;
        int boost[2] = {1, 1};  // the service's own encoding of a CPU frequency floor
        lock_ = perf_.perf_lock_acq(0, hint_ms, boost, 2);
        utilLOGD(module_, name_, "power/performance client %s, lock %d\n", have_client ? "present" : "absent", lock_);
        pool_ = tpq_create(workers, name_);
    }
    ~AlgorithmRun() {
        if (pool_) tpq_destroy(pool_);
        if (lock_ >= 0) perf_.perf_lock_rel(lock_);
        utilPowerperfUnInit(&perf_);
        utilTimeVal end;
        utilGetTime(&end);
        float msec = 0;
        utilTimeDiffMsec(&msec, start_, end);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        utilLOGD(module_, name_, "the whole run took %.3f ms, its peak resident memory %.1f MiB\n", msec,
                 static_cast<double>(usage.ru_maxrss) / 1024);
        utilMetEnd(name_);
    }
    AlgorithmRun(const AlgorithmRun&) = delete;
    AlgorithmRun& operator=(const AlgorithmRun&) = delete;

    // pool() is the run's task pool, or null where it could not start.
    tpq_* pool() const { return pool_; }

private:
    UTILModuleIdEnum module_;
    const char* name_;
    utilTimeVal start_{};
    utilPowerperfAPI perf_{};
    int lock_ = -1;
    tpq_* pool_ = nullptr;
};

// runAlgorithm() runs work(pool), an algorithm's own, within an
// AlgorithmRun, and is its exit status: 1, said by program, where the pool
// cannot start.
template <typename Work>
int runAlgorithm(UTILModuleIdEnum module, const char* name, int hint_ms, int workers, const char* program, Work work) {
    const AlgorithmRun algorithm(module, name, hint_ms, workers);
    if (!algorithm.pool()) {
        fprintf(stderr, "%s: cannot start the task pool\n", program);
        return 1;
    }
    return work(algorithm.pool());
}

// printWritten() prints label and path from the root, so that it opens
// from any folder.
inline void printWritten(const char* label, const std::string& path) {
    char resolved[PATH_MAX];
    printf("%s%s\n", label, realpath(path.c_str(), resolved) ? resolved : path.c_str());
}

// printTrace() says where the trace went, or why there is none.
inline void printTrace() {
    const char* trace = getenv("LUMORA_TRACE_FILE");
    char resolved[PATH_MAX];
    if (!trace || !*trace) {
        printf("trace:  not recorded (set LUMORA_TRACE_FILE to a file name)\n");
    } else if (realpath(trace, resolved)) {
        printf("trace:  %s\n", resolved);
    } else {
        printf("trace:  not recorded (LUMORA_TRACE_FILE=%s cannot be written)\n", trace);
    }
}

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_ALGORITHM_RUN_H
