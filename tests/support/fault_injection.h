// Faults injected into one library's own code: a program that links
// fault_injection.cpp has its interposers of the allocator (malloc and its
// kin, operator new and delete) and of pthread_create. Only calls made from
// the watched library's code are counted and failed; the blocks it
// allocated and nothing has released yet are kept track of. The library
// itself keeps no switch. Under a sanitizer, whose runtime owns the
// allocator, pthread_create alone is interposed, handing on to the
// sanitizer's own; the sanitizer keeps track of blocks (AddressSanitizer's
// leak check at exit).
#ifndef LUMORA_TESTS_FAULT_INJECTION_H
#define LUMORA_TESTS_FAULT_INJECTION_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMORA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMORA_TEST_SANITIZED 1
#endif
#endif
#ifndef LUMORA_TEST_SANITIZED
#define LUMORA_TEST_SANITIZED 0
#endif

namespace lumora_test {
namespace faults {

// kAllocations is whether allocations are interposed: counted, failed and
// their blocks kept track of.
constexpr bool kAllocations = !LUMORA_TEST_SANITIZED;

// watch() watches the library of that file name (liblumora.platform.so);
// false where it is not loaded. Until then nothing is counted.
bool watch(const char* file_name);

// reset() counts allocations and thread starts from 0 again and fails the
// n-th of each from then on (1-based; 0: none). The blocks kept track of
// stay so. Without kAllocations, allocations are neither counted nor
// failed.
void reset(int fail_allocation = 0, int fail_thread_start = 0);

// The library's allocations and thread starts since the last reset().
int allocations();
int threadStarts();

// liveBlocks() is how many blocks the library allocated and nothing has
// released since (0 without kAllocations); forgetBlocks() stops keeping
// track of them.
int liveBlocks();
void forgetBlocks();

}  // namespace faults
}  // namespace lumora_test

#endif  // LUMORA_TESTS_FAULT_INJECTION_H
