// Export macro of the platform contract: what a platform library exports, as
// the host stand-ins define it.
#ifndef LUMORA_PLATFORM_EXPORT_H
#define LUMORA_PLATFORM_EXPORT_H

#include "lumora/export.h"

// LUMORA_PLATFORM_API gives a platform library's symbol default visibility:
// the stand-ins, built with hidden visibility, export their definitions of
// it, and the library, which calls it, addresses it as another library's.
#define LUMORA_PLATFORM_API LUMORA_API

#endif  // LUMORA_PLATFORM_EXPORT_H
