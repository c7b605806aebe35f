// Export macro of the host stand-ins' control interfaces.
#ifndef LUMORA_HOST_EXPORT_H
#define LUMORA_HOST_EXPORT_H

#include "lumora/export.h"

// LUMORA_HOST_API exports a stand-in's control interface for tests.
#define LUMORA_HOST_API LUMORA_API

#endif  // LUMORA_HOST_EXPORT_H
