// Thread starts of the runtime module that fail, injected by interposing
// pthread_create and the allocator in this program: only calls made from
// the module's own code are counted and failed, and every block the module
// allocates while a test runs must be released by its end. Built twice: with
// the module ahead of pthreadpool, whose networks run on the module's own
// pools, and with pthreadpool's library ahead of it
// (LUMORA_TEST_PTHREADPOOL_FIRST), whose networks run on real pthreadpools.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <pthreadpool.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cpus.h"
#include "tflite_loaded.h"
#include "tpq_fixtures.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// The module's code, as [gLow, gHigh); empty until a test looks it up.
std::atomic<uintptr_t> gLow{0};
std::atomic<uintptr_t> gHigh{0};
std::atomic<bool> gCounting{false};
std::atomic<int> gThreadStarts{0};
std::atomic<int> gFailThreadStart{0};

// The blocks the module allocated while counting and has not released, as
// an open-addressed table (the allocator cannot allocate for its own books):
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

int liveBlocks() {
    int live = 0;
    for (const auto& slot : gLive) live += slot.load() > kReleased ? 1 : 0;
    return live + gOverflow.load();
}

void forgetBlocks() {
    for (auto& slot : gLive) slot = 0;
    gOverflow = 0;
}

bool fromModule(const void* caller) {
    const auto address = reinterpret_cast<uintptr_t>(caller);
    return gCounting.load(std::memory_order_relaxed) && address >= gLow.load(std::memory_order_relaxed) &&
           address < gHigh.load(std::memory_order_relaxed);
}

template <typename Allocate>
void* allocate(const void* caller, Allocate&& allocate) {
    void* p = allocate();
    if (p && fromModule(caller)) track(p);
    return p;
}

void release(void* p) {
    if (p && gCounting.load(std::memory_order_relaxed)) untrack(p);
    __libc_free(p);
}

void* allocateOrThrow(const void* caller, size_t size) {
    void* p = allocate(caller, [=] { return __libc_malloc(size); });
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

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
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (fromModule(__builtin_return_address(0)) && gThreadStarts.fetch_add(1) + 1 == gFailThreadStart.load()) {
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

namespace {

using lumora_test::taskCount;
using lumora_test::threadBaseline;
using lumora_test::waitUntil;
using lumora_tflite_tests::Loaded;
using lumora_tflite_tests::models::Tensor;
namespace models = lumora_tflite_tests::models;

#if LUMORA_TEST_PTHREADPOOL_FIRST
constexpr bool kPthreadpoolFirst = true;
#else
constexpr bool kPthreadpoolFirst = false;
#endif

int findModuleCode(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    const char* base = strrchr(name, '/');
    if (strcmp(base ? base + 1 : name, "liblumora_tflite.so") != 0) return 0;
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

// The threads a load asks for: a phone's big cores, or the CPUs there are.
uint32_t threadsAsked() { return std::min<uint32_t>(4, lumora_tflite::cpusAvailable()); }

class FaultTest : public lumora_tflite_tests::XnnpackTest {
protected:
    void SetUp() override {
        XnnpackTest::SetUp();
        if (IsSkipped()) return;
        if (threadsAsked() < 2) GTEST_SKIP() << "one CPU: no network here starts a thread";
        // A first load makes what the module keeps for the process; it
        // stays loaded, so that its threads are not idle for the next.
        kept_ = std::make_unique<Loaded>(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, 2);
        ASSERT_TRUE(*kept_) << kept_->error();
        if (gHigh.load() == 0) dl_iterate_phdr(findModuleCode, nullptr);
        ASSERT_NE(gHigh.load(), 0u) << "liblumora_tflite.so is not loaded";
    }
    void TearDown() override {
        gFailThreadStart = 0;
        gCounting = false;
    }

    const models::Network network_ = models::convAddRelu(32, 32, 8);
    std::unique_ptr<Loaded> kept_;
};

TEST_F(FaultTest, AThreadThatCannotStartFailsTheLoadWithItsReasonAndLeavesNothing) {
    const uint32_t threads = threadsAsked();
    for (uint32_t failing = 1; failing < threads; ++failing) {
        SCOPED_TRACE("thread start " + std::to_string(failing) + " of " + std::to_string(threads - 1));
        const int before = threadBaseline();
        forgetBlocks();
        gThreadStarts = 0;
        gFailThreadStart = static_cast<int>(failing);
        gCounting = true;
        {
            const Loaded refused(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threads);
            EXPECT_FALSE(refused);
            EXPECT_NE(refused.error().find("no threads for XNNPACK: thread " + std::to_string(failing + 1) + " of " +
                                           std::to_string(threads) + " cannot be started (" + strerror(EAGAIN) + ")"),
                      std::string::npos)
                << refused.error();
        }
        gCounting = false;
        gFailThreadStart = 0;
        EXPECT_EQ(gThreadStarts.load(), static_cast<int>(failing));  // none after the failure
        EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; })) << "started threads were left running";
        EXPECT_EQ(liveBlocks(), 0) << "the refused load left blocks allocated";
    }
    // With every thread started, the network loads and runs right (and
    // keeps its threads idle when released).
    Loaded loaded(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threads);
    ASSERT_TRUE(loaded) << loaded.error();
    const std::vector<Tensor> inputs{models::pattern(models::elements(network_.inputs[0]), 9)};
    EXPECT_LE(models::maxError(loaded.run(inputs), network_.reference(inputs)), 1e-4f);
}

TEST_F(FaultTest, NetworksRunOnTheModulesPoolsOrOnPthreadpoolsWherePthreadpoolComesFirst) {
    Loaded loaded(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threadsAsked());
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string engine = loaded.engine();
    EXPECT_NE(engine.find("XNNPACK, " + std::to_string(threadsAsked()) + " threads"), std::string::npos) << engine;
    EXPECT_EQ(engine.find(" of pthreadpool") != std::string::npos, kPthreadpoolFirst) << engine;
    if (!kPthreadpoolFirst) {
        EXPECT_TRUE(waitUntil([] { return lumora_test::tasksNamed("lumora_tflite") > 0; }));
    } else {
        EXPECT_EQ(lumora_test::tasksNamed("lumora_tflite"), 0);
    }
    const std::vector<Tensor> inputs{models::pattern(models::elements(network_.inputs[0]), 11)};
    for (int run = 0; run < 12; ++run) {
        EXPECT_LE(models::maxError(loaded.run(inputs), network_.reference(inputs)), 1e-4f) << "inference " << run;
    }
}

}  // namespace
