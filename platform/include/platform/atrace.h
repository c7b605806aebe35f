// The Android trace, as this library uses it (libcutils.so).
#ifndef LUMORA_PLATFORM_ATRACE_H
#define LUMORA_PLATFORM_ATRACE_H

#include <cstdint>

// Bits of the enabled tag set.
constexpr uint64_t ATRACE_TAG_ALWAYS = uint64_t{1} << 0;
constexpr uint64_t ATRACE_TAG_CAMERA = uint64_t{1} << 10;
// The neural-network runtime's own slices, which the library never writes.
constexpr uint64_t ATRACE_TAG_NNAPI = uint64_t{1} << 25;

extern "C" {
uint64_t atrace_get_enabled_tags();
// The body calls write unconditionally; the caller tests its tag first.
void atrace_begin_body(const char* name);
void atrace_end_body();
void atrace_async_begin_body(const char* name, int32_t cookie);
void atrace_async_end_body(const char* name, int32_t cookie);
}

#endif  // LUMORA_PLATFORM_ATRACE_H
