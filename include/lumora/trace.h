// Markers in the Android system trace: synchronous and asynchronous sections
// under the camera tag, and "METINDEX_" events under the always-on tag.
#ifndef LUMORA_TRACE_H
#define LUMORA_TRACE_H

#include "lumora/export.h"

#endif  // LUMORA_TRACE_H
