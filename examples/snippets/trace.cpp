// The trace snippet of docs/using.md.
#include "snippets.h"

#include "lumora/trace.h"

void denoiseTraced(int request) {
    utilTraceBegin("myAlgo:denoise");                // a section on this thread
    denoise();
    utilTraceEnd();

    utilTraceAsyncBegin("myAlgo:request", request);  // may end on another thread
    utilTraceAsyncEnd("myAlgo:request", request);

    utilMetBegin("capture");                         // the event "METINDEX_capture"
    utilMetEnd("capture");
}
