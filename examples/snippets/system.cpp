// The system utilities snippet of docs/using.md.
#include "snippets.h"

#include "lumora/system.h"

float timedRun() {
    char value[92];  // the longest property value, with its terminator
    if (utilPropertyGet("ro.vendor.kpx_nn_support", value) > 0) { /* set: value holds it */ }

    utilTimeVal start, end;
    utilGetTime(&start);  // always 0
    run();
    utilGetTime(&end);
    float ms;
    utilTimeDiffMsec(&ms, start, end);

    utilPrctl(UTIL_PRCTL_SET_NAME, "myAlgo-worker", 0, 0, 0);  // names this thread: 0, or -1
    return ms;
}
