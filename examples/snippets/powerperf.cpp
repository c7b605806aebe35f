// The power/performance snippet of docs/using.md.
#include "snippets.h"

#include "lumora/powerperf.h"

void boostedRun() {
    utilPowerperfAPI perf;
    if (utilPowerperfInit(&perf) != 0) {
        // libkpxperf_client_vendor.so is missing or lacks an entry point: the
        // table holds stubs that do nothing and return -1.
    }
    int params[2] = {/* the power/performance service's own lock parameters */};
    int lock = perf.perf_lock_acq(0, 2000, params, 2);  // 2000 ms; -1 when refused, and from the stubs
    run();
    if (lock >= 0) perf.perf_lock_rel(lock);
    utilPowerperfUnInit(&perf);  // closes the client library, clears the table
}
