// Faults injected into one library's own code: a program that links
// fault_injection.cpp has its interposers of the allocator (malloc and its
// kin, operator new and delete) and of pthread_create. Only calls made from
// the watched library's code are counted and failed; the blocks it
// allocated and nothing has released yet are kept track of. The library
// itself keeps no switch. Plain builds only: a sanitizer's runtime owns the
// allocator and pthread_create.
#ifndef LUMORA_TESTS_FAULT_INJECTION_H
#define LUMORA_TESTS_FAULT_INJECTION_H

namespace lumora_test {
namespace faults {

// watch() watches the library of that file name (liblumora.platform.so);
// false where it is not loaded. Until then nothing is counted.
bool watch(const char* file_name);

// reset() counts allocations and thread starts from 0 again and fails the
// n-th of each from then on (1-based; 0: none). The blocks kept track of
// stay so.
void reset(int fail_allocation = 0, int fail_thread_start = 0);

// The library's allocations and thread starts since the last reset().
int allocations();
int threadStarts();

// liveBlocks() is how many blocks the library allocated and nothing has
// released since; forgetBlocks() stops keeping track of them.
int liveBlocks();
void forgetBlocks();

}  // namespace faults
}  // namespace lumora_test

#endif  // LUMORA_TESTS_FAULT_INJECTION_H
