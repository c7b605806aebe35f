// The logging snippet of the README.
#include "snippets.h"

#include "lumora/log.h"

// Messages end in a newline, as the library's own do.
void logFrame(int frame, float ms, const char* path) {
    utilLOGD(UTIL_MODULE_PLATFORM, "myAlgo", "frame %d took %.2f ms\n", frame, ms);
    utilLOGE(UTIL_MODULE_PLATFORM, "myAlgo", "cannot open %s\n", path);
}
