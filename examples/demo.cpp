// A tour of the library as an algorithm library would use it: log at every
// level, read a property and time a sleep, marked in the system trace.
#include <cstdio>

#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/trace.h"

namespace {

constexpr const char* kTag = "lumoraDemo";

}  // namespace

int main() {
    utilMetBegin("lumoraDemo");
    utilLOGV(UTIL_MODULE_PLATFORM, kTag, "verbose messages are never emitted");
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "debug: shown from details level 5\n");
    utilLOGW(UTIL_MODULE_PLATFORM, kTag, "warning: shown from details level 2\n");
    utilLOGE(UTIL_MODULE_PLATFORM, kTag, "error: always shown when a sink is selected\n");

    char value[92] = {};
    const int length = utilPropertyGet("ro.vendor.kpx_nn_support", value);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "ro.vendor.kpx_nn_support = \"%s\" (%d characters)\n", value, length);

    utilTimeVal start;
    utilTimeVal end;
    utilGetTime(&start);
    utilTraceBegin("utilSleepMS(20)");
    utilSleepMS(20);
    utilTraceEnd();
    utilGetTime(&end);
    float msec = 0;
    utilTimeDiffMsec(&msec, start, end);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilSleepMS(20) took %.3f ms\n", msec);
    utilMetEnd("lumoraDemo");
    return 0;
}
