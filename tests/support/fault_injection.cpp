// The interposers of fault_injection.h.
#include "fault_injection.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if LUMORA_TEST_SANITIZED
// The sanitizer's own pthread_create, which its runtime defines beside a
// weak one of the plain name that this program's overrides.
extern "C" int __interceptor_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                            void* arg);
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
#endif

namespace {

// The watched library's code, as [gLow, gHigh); empty until watched.
std::atomic<uintptr_t> gLow{0};
std::atomic<uintptr_t> gHigh{0};
std::atomic<int> gAllocations{0};     // since the last reset
std::atomic<int> gFailAllocation{0};  // the one of those to fail, 1-based; 0: none
std::atomic<int> gThreadStarts{0};
std::atomic<int> gFailThreadStart{0};

bool fromLibrary(const void* caller) {
    const auto address = reinterpret_cast<uintptr_t>(caller);
    return address >= gLow.load(std::memory_order_relaxed) && address < gHigh.load(std::memory_order_relaxed);
}

#if !LUMORA_TEST_SANITIZED
// The blocks the library allocated and nothing has released, as an
// open-addressed table (the allocator cannot allocate for its own books):
// a released block's slot holds kReleased, which a probe passes over.
constexpr size_t kSlots = size_t{1} << 16;
constexpr uintptr_t kReleased = 1;
std::atomic<uintptr_t> gLive[kSlots];
std::atomic<int> gOverflow{0};

size_t slotOf(uintptr_t p) { return static_cast<size_t>(((p >> 4) * 0x9E3779B97F4A7C15u) >> 48); }

void track(void* p) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    for (size_t i = 0, slot = slotOf(address); i < kSlots; ++i, slot = (slot + 1) % kSlots) {
        uintptr_t empty = 0;
        if (gLive[slot].compare_exchange_strong(empty, address)) return;
    }
    ++gOverflow;
}

void untrack(void* p) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    for (size_t i = 0, slot = slotOf(address); i < kSlots; ++i, slot = (slot + 1) % kSlots) {
        uintptr_t found = address;
        if (gLive[slot].compare_exchange_strong(found, kReleased) || found == 0) return;
    }
}

// allocate() serves one allocation made from caller.
template <typename Allocate>
void* allocate(const void* caller, Allocate&& allocate) {
    if (!fromLibrary(caller)) return allocate();
    if (gAllocations.fetch_add(1) + 1 == gFailAllocation.load()) return nullptr;
    void* p = allocate();
    if (p) track(p);
    return p;
}

void release(void* p) {
    if (p && gHigh.load(std::memory_order_relaxed) != 0) untrack(p);
    __libc_free(p);
}

void* allocateOrThrow(const void* caller, size_t size) {
    void* p = allocate(caller, [=] { return __libc_malloc(size); });
    if (!p) throw std::bad_alloc();
    return p;
}
#endif

const char* gWatched = nullptr;

int findLibraryCode(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    const char* base = strrchr(name, '/');
    if (strcmp(base ? base + 1 : name, gWatched) != 0) return 0;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        low = std::min<uintptr_t>(low, info->dlpi_addr + segment.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    gLow = low;
    gHigh = high;
    return 1;
}

}  // namespace

#if !LUMORA_TEST_SANITIZED
extern "C" void* malloc(size_t size) noexcept {
    return allocate(__builtin_return_address(0), [=] { return __libc_malloc(size); });
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
    return allocate(__builtin_return_address(0), [=] { return __libc_calloc(count, size); });
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return allocate(__builtin_return_address(0), [=] { return __libc_memalign(alignment, size); });
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    void* p = allocate(__builtin_return_address(0), [=] { return __libc_memalign(alignment, size); });
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
extern "C" void free(void* p) noexcept { release(p); }

void* operator new(size_t size) { return allocateOrThrow(__builtin_return_address(0), size); }
void* operator new[](size_t size) { return allocateOrThrow(__builtin_return_address(0), size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(__builtin_return_address(0), [=] { return __libc_malloc(size); });
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(__builtin_return_address(0), [=] { return __libc_malloc(size); });
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
#endif

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
#if LUMORA_TEST_SANITIZED
    static const auto real = &__interceptor_pthread_create;
#else
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
#endif
    if (fromLibrary(__builtin_return_address(0)) && gThreadStarts.fetch_add(1) + 1 == gFailThreadStart.load()) {
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

namespace lumora_test {
namespace faults {

bool watch(const char* file_name) {
    if (gHigh.load() == 0) {
        gWatched = file_name;
        dl_iterate_phdr(findLibraryCode, nullptr);
    }
    return gHigh.load() != 0;
}

void reset(int fail_allocation, int fail_thread_start) {
    gFailAllocation = 0;
    gFailThreadStart = 0;
    gAllocations = 0;
    gThreadStarts = 0;
    gFailAllocation = fail_allocation;
    gFailThreadStart = fail_thread_start;
}

int allocations() { return gAllocations.load(); }
int threadStarts() { return gThreadStarts.load(); }

#if LUMORA_TEST_SANITIZED
int liveBlocks() { return 0; }
void forgetBlocks() {}
#else
int liveBlocks() {
    int live = 0;
    for (const auto& slot : gLive) live += slot.load() > kReleased ? 1 : 0;
    return live + gOverflow.load();
}

void forgetBlocks() {
    for (auto& slot : gLive) slot = 0;
    gOverflow = 0;
}
#endif

}  // namespace faults
}  // namespace lumora_test
