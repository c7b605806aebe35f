// LUMORA_THREAD_SANITIZER is 1 in a build under ThreadSanitizer, with g++
// or clang++, where the module tells it of hand-offs it cannot see or keeps
// uninstrumented threads out.
#ifndef LUMORA_TFLITE_SANITIZERS_H
#define LUMORA_TFLITE_SANITIZERS_H

#if defined(__SANITIZE_THREAD__)
#define LUMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_THREAD_SANITIZER 1
#endif
#endif
#ifndef LUMORA_THREAD_SANITIZER
#define LUMORA_THREAD_SANITIZER 0
#endif

// LUMORA_ADDRESS_SANITIZER is 1 in a build under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef LUMORA_ADDRESS_SANITIZER
#define LUMORA_ADDRESS_SANITIZER 0
#endif

#endif  // LUMORA_TFLITE_SANITIZERS_H
