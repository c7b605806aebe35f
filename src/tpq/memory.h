// The task pool's memory: its records and rings take cache lines of their
// own, so that no two of them, nor anything of the caller's, share a line.
#ifndef LUMORA_TPQ_MEMORY_H
#define LUMORA_TPQ_MEMORY_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tpq/atomics.h"

namespace lumora_tpq {

// allocateLines() returns size zero-filled bytes on cache lines of their
// own, or null. free() releases them.
inline void* allocateLines(size_t size) {
    void* memory = nullptr;
    if (posix_memalign(&memory, kCacheLine, (size + kCacheLine - 1) / kCacheLine * kCacheLine) != 0) return nullptr;
    return memset(memory, 0, size);
}

}  // namespace lumora_tpq

#endif  // LUMORA_TPQ_MEMORY_H
