// Export and attribute macros shared by the public headers.
#ifndef LUMORA_EXPORT_H
#define LUMORA_EXPORT_H

// LUMORA_API gives a declaration default visibility: it is the one spelling
// of the attribute, which every library of this project, built with hidden
// visibility, exports through its kind's macro (LUMORA_PLATFORM_API,
// LUMORA_HOST_API).
#if defined(__GNUC__)
#define LUMORA_API __attribute__((visibility("default")))
#else
#define LUMORA_API
#endif

// UTIL_API marks a function the library exports, and nothing else leaves it.
// It is the public headers' spelling, which callers' code may name too, so
// it stays; it is LUMORA_API.
#define UTIL_API LUMORA_API

// UTIL_PRINTF_FORMAT gives callers of a printf-style entry format warnings.
#if defined(__GNUC__)
#define UTIL_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define UTIL_PRINTF_FORMAT(fmt_index, first_arg)
#endif

#endif  // LUMORA_EXPORT_H
