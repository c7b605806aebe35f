// Markers in the Android system trace: synchronous and asynchronous sections
// under the camera tag (0x400), and "METINDEX_" events under the always-on
// tag (0x1).
//
// Every call asks the trace for its enabled tags afresh and emits only when
// its tag is on, so a marker whose tag is off costs one query and tracing
// turned on applies from the next call. Pairing begins with ends, and keeping
// cookies apart, is the caller's affair. Names are read during the call only.
#ifndef LUMORA_TRACE_H
#define LUMORA_TRACE_H

#include "lumora/export.h"

// A section begun on a thread is ended on the same thread; utilTraceEnd ends
// the innermost section open there. name must not be null.
UTIL_API void utilTraceBegin(const char* name);
UTIL_API void utilTraceEnd();

// An asynchronous section may end on any thread; name and cookie identify it.
// name must not be null.
UTIL_API void utilTraceAsyncBegin(const char* name, int cookie);
UTIL_API void utilTraceAsyncEnd(const char* name, int cookie);

// An asynchronous event named "METINDEX_" and the first 90 characters of
// name, with cookie 0; a null name counts as empty.
UTIL_API void utilMetBegin(const char* name);
UTIL_API void utilMetEnd(const char* name);

#endif  // LUMORA_TRACE_H
