// Export and attribute macros shared by the public headers.
#ifndef LUMORA_EXPORT_H
#define LUMORA_EXPORT_H

// UTIL_API marks a function the library exports; the library is built with
// hidden visibility, so nothing else leaves it.
#if defined(__GNUC__)
#define UTIL_API __attribute__((visibility("default")))
#else
#define UTIL_API
#endif

// UTIL_PRINTF_FORMAT gives callers of a printf-style entry format warnings.
#if defined(__GNUC__)
#define UTIL_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define UTIL_PRINTF_FORMAT(fmt_index, first_arg)
#endif

#endif  // LUMORA_EXPORT_H
