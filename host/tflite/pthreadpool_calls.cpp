// pthreadpool's loops (pthreadpool_calls.def) and pthreadpool_get_threads_count,
// defined and exported by the module. Loaded as the extension stand-in loads
// it (RTLD_LOCAL), the module comes before pthreadpool's own library in
// XNNPACK's lookup, so that XNNPACK's loops run on the module's pools. A
// pool that is not the module's is handed to pthreadpool's own definition
// of the same call: a program that links both the module and pthreadpool,
// the module first, sends its own pools here too.
#include <dlfcn.h>
#include <pthreadpool.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "sanitizers.h"
#include "thread_pool.h"

#if LUMORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

#define LUMORA_POOL_EXPORT extern "C" __attribute__((visibility("default")))

namespace lumora_tflite {

namespace {

template <size_t>
using Size = size_t;

// Arguments<Dims, Tiled> are a task's arguments, a tile's starts and then
// its sizes along the tiled dimensions (the last Tiled): the innermost
// loops of a network call tasks millions of times an inference, so runTasks()
// steps them in registers, each index a constant.
template <size_t Dims, size_t Tiled>
using Arguments = std::array<size_t, Dims + Tiled>;

// step() moves a to the next tile, dimension D first, carrying into the
// ones before it.
template <size_t Dims, size_t Tiled, size_t D>
inline void step(Arguments<Dims, Tiled>& a, const Loop& loop) {
    constexpr bool kTiled = D + Tiled >= Dims;
    std::get<D>(a) += loop.tile[D];
    if (std::get<D>(a) >= loop.range[D]) {
        std::get<D>(a) = 0;
        if constexpr (D > 0) step<Dims, Tiled, D - 1>(a, loop);
    }
    // The last dimension's size is worked out before each call.
    if constexpr (kTiled && D + 1 < Dims) {
        std::get<Dims + D + Tiled - Dims>(a) = std::min(loop.tile[D], loop.range[D] - std::get<D>(a));
    }
}

// runTasks() runs tasks [first, end) of loop, the last dimension fastest,
// as pthreadpool's loops nest.
template <size_t Dims, size_t Tiled, bool Uarch, size_t... I>
void runTasksOf(const Loop& loop, size_t first, size_t end, std::index_sequence<I...>) {
    constexpr size_t kLast = Dims - 1;
    size_t start[Dims + Tiled] = {};
    size_t rest = first;
    for (size_t d = Dims; d-- > 0;) {
        start[d] = rest % loop.tiles[d] * loop.tile[d];
        rest /= loop.tiles[d];
    }
    for (size_t t = 0; t < Tiled; ++t) {
        const size_t d = Dims - Tiled + t;
        start[Dims + t] = std::min(loop.tile[d], loop.range[d] - start[d]);
    }
    Arguments<Dims, Tiled> a{start[I]...};
    void* const context = loop.context;
    const uint32_t uarch = loop.uarch;
    const size_t last_tile = loop.tile[kLast], last_range = loop.range[kLast];
    for (size_t task = first; task < end; ++task) {
        if constexpr (Tiled > 0) {
            std::get<Dims + Tiled - 1>(a) = std::min(last_tile, last_range - std::get<kLast>(a));
        }
        if constexpr (Uarch) {
            reinterpret_cast<void (*)(void*, uint32_t, Size<I>...)>(loop.function)(context, uarch, std::get<I>(a)...);
        } else {
            reinterpret_cast<void (*)(void*, Size<I>...)>(loop.function)(context, std::get<I>(a)...);
        }
        step<Dims, Tiled, kLast>(a, loop);
    }
}

template <size_t Dims, size_t Tiled, bool Uarch>
void runTasks(const Loop& loop, size_t first, size_t end) {
    runTasksOf<Dims, Tiled, Uarch>(loop, first, end, std::make_index_sequence<Dims + Tiled>());
}

// loopOf() is the loop of a call: its sizes are the ranges of its Dims
// dimensions, then the tiles of the last Tiled of them.
template <size_t Dims, size_t Tiled, bool Uarch, typename Task>
Loop loopOf(Task task, void* context, uint32_t flags, uint32_t uarch, const std::array<size_t, Dims + Tiled>& sizes) {
    static_assert(Dims <= kMaxLoopDims && Tiled <= Dims, "a pthreadpool grid");
    Loop loop;
    loop.run = &runTasks<Dims, Tiled, Uarch>;
    loop.function = reinterpret_cast<void (*)()>(task);
    loop.context = context;
    loop.flags = flags;
    loop.uarch = uarch;
    loop.dims = Dims;
    loop.tasks = 1;
    for (size_t d = 0; d < Dims; ++d) {
        loop.range[d] = sizes[d];
        loop.tile[d] = d + Tiled >= Dims ? std::max<size_t>(sizes[d + Tiled], 1) : 1;
        loop.tiles[d] = (loop.range[d] + loop.tile[d] - 1) / loop.tile[d];
        loop.tasks *= loop.tiles[d];
    }
    return loop;
}

// Entry<Task, sizes> is the type of a call that takes tasks of Task and
// sizes sizes; UarchEntry<...> of one that takes the two uarch indices too.
// pthreadpool.h adds C++ overloads of the calls' names, so a call's C
// definition is named through its type.
template <typename Task, typename Sizes>
struct EntryOf;
template <typename Task, size_t... I>
struct EntryOf<Task, std::index_sequence<I...>> {
    using Type = void (*)(pthreadpool_t, Task, void*, Size<I>..., uint32_t);
    using Uarch = void (*)(pthreadpool_t, Task, void*, uint32_t, uint32_t, Size<I>..., uint32_t);
};
template <typename Task, size_t sizes>
using Entry = typename EntryOf<Task, std::make_index_sequence<sizes>>::Type;
template <typename Task, size_t sizes>
using UarchEntry = typename EntryOf<Task, std::make_index_sequence<sizes>>::Uarch;

// pthreadpoolsOwn() is pthreadpool's own definition of name, from the
// library that defines pthreadpool_create (which the module does not);
// null where there is none.
void* pthreadpoolsOwn(const char* name) {
    static void* const library = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&pthreadpool_create), &info) == 0 || !info.dli_fname) return RTLD_NEXT;
        void* opened = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        return opened ? opened : RTLD_NEXT;
    }();
    return dlsym(library, name);
}

// pthreadpoolsCall() is pthreadpool's own pthreadpool_parallelize_<suffix>.
template <typename Call>
Call pthreadpoolsCall(const char* suffix) {
    return reinterpret_cast<Call>(pthreadpoolsOwn(("pthreadpool_parallelize_" + std::string(suffix)).c_str()));
}

#if LUMORA_THREAD_SANITIZER
// A real pthreadpool hands work over with atomics that ThreadSanitizer
// does not see: its loops run as one-dimensional ones whose tasks tell it
// of the hand-off, the caller's writes before the loop and each task's
// before the loop returns.
void handedTask(void* context, size_t task) {
    __tsan_acquire(context);
    const Loop& loop = *static_cast<const Loop*>(context);
    loop.run(loop, task, task + 1);
    __tsan_release(context);
}
#endif

// parallelize() runs loop on the module's pool, or calls pthreadpools, the
// call's definition in pthreadpool, with arguments for another's; with no
// pool, on the caller.
template <typename Call, typename... Arguments>
void parallelize(Call pthreadpools, const Loop& loop, pthreadpool_t pool, Arguments... arguments) {
    if (ThreadPool* own = ThreadPool::of(pool)) {
        own->parallelize(loop);
        return;
    }
    if (!pool || !pthreadpools) {
        loop.runOnCaller();
        return;
    }
#if LUMORA_THREAD_SANITIZER
    static const auto one_dimension = pthreadpoolsCall<Entry<pthreadpool_task_1d_t, 1>>("1d");
    void* handed = const_cast<Loop*>(&loop);
    __tsan_release(handed);
    one_dimension(pool, &handedTask, handed, loop.tasks, loop.flags);
    __tsan_acquire(handed);
    ((void)arguments, ...);
#else
    pthreadpools(pool, arguments...);
#endif
}

#define LUMORA_LIST(...) __VA_ARGS__

}  // namespace

}  // namespace lumora_tflite

using lumora_tflite::Entry;
using lumora_tflite::loopOf;
using lumora_tflite::parallelize;
using lumora_tflite::pthreadpoolsCall;
using lumora_tflite::UarchEntry;

LUMORA_POOL_EXPORT size_t pthreadpool_get_threads_count(pthreadpool_t pool) {
    if (lumora_tflite::ThreadPool* own = lumora_tflite::ThreadPool::of(pool)) return own->reportedThreads();
    static const auto pthreadpools =
        reinterpret_cast<size_t (*)(pthreadpool_t)>(lumora_tflite::pthreadpoolsOwn(__func__));
    return pool && pthreadpools ? pthreadpools(pool) : 1;
}

// Each call: its loop, run on the module's pool or handed on.
#define POOL_LOOP(suffix, Task, dims, tiled, sizes, names)                                                        \
    LUMORA_POOL_EXPORT void pthreadpool_parallelize_##suffix(pthreadpool_t pool, Task task, void* context,        \
                                                             LUMORA_LIST sizes, uint32_t flags) {                 \
        static const auto pthreadpools = pthreadpoolsCall<Entry<Task, dims + tiled>>(#suffix);                    \
        parallelize(pthreadpools, loopOf<dims, tiled, false>(task, context, flags, 0, {LUMORA_LIST names}), pool, \
                    task, context, LUMORA_LIST names, flags);                                                     \
    }
#define POOL_UARCH_LOOP(suffix, Task, dims, tiled, sizes, names)                                                     \
    LUMORA_POOL_EXPORT void pthreadpool_parallelize_##suffix(pthreadpool_t pool, Task task, void* context,           \
                                                             uint32_t default_uarch_index, uint32_t max_uarch_index, \
                                                             LUMORA_LIST sizes, uint32_t flags) {                    \
        static const auto pthreadpools = pthreadpoolsCall<UarchEntry<Task, dims + tiled>>(#suffix);                  \
        parallelize(pthreadpools,                                                                                    \
                    loopOf<dims, tiled, true>(task, context, flags, default_uarch_index, {LUMORA_LIST names}), pool, \
                    task, context, default_uarch_index, max_uarch_index, LUMORA_LIST names, flags);                  \
    }
#include "pthreadpool_calls.def"

namespace lumora_tflite {

void parallelize1dTile1d(pthreadpool_t pool, pthreadpool_task_1d_tile_1d_t task, void* context, size_t range,
                         size_t tile, uint32_t flags) {
    static const auto pthreadpools = pthreadpoolsCall<Entry<pthreadpool_task_1d_tile_1d_t, 2>>("1d_tile_1d");
    parallelize(pthreadpools, loopOf<1, 1, false>(task, context, flags, 0, {range, tile}), pool, task, context, range,
                tile, flags);
}

bool pthreadpoolIsOurs() {
    static const bool ours = [] {
        const char* const names[] = {
            "pthreadpool_get_threads_count",
#define POOL_LOOP(suffix, ...) "pthreadpool_parallelize_" #suffix,
#include "pthreadpool_calls.def"
        };
        // What this library's own lookup finds is what XNNPACK's finds: it
        // sits in the same scope, or in the global one ahead of it. The
        // address of a call here would be the one the lookup found too, so
        // the library that holds it is what tells.
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&pthreadpoolIsOurs), &self) == 0) return false;
        return std::all_of(std::begin(names), std::end(names), [&](const char* name) {
            Dl_info found{};
            void* definition = dlsym(RTLD_DEFAULT, name);
            return definition && dladdr(definition, &found) != 0 && found.dli_fbase == self.dli_fbase;
        });
    }();
    return ours;
}

}  // namespace lumora_tflite
