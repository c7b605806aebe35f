// pthreadpool's loops (pthreadpool_calls.def) and pthreadpool_get_threads_count,
// defined and exported by the module. Loaded as the extension stand-in loads
// it (RTLD_LOCAL), the module comes before pthreadpool's own library in
// XNNPACK's lookup, so that XNNPACK's loops run on the module's pools. A
// pool that is not the module's is handed to the next definition of the
// same call, pthreadpool's: a program that links both the module and
// pthreadpool, the module first, sends its own pools here too.
#include <dlfcn.h>
#include <pthreadpool.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "thread_pool.h"

#define LUMORA_POOL_EXPORT extern "C" __attribute__((visibility("default")))

namespace lumora_tflite {

namespace {

template <size_t>
using Size = size_t;

// callTask() calls loop's function for the tile at coordinates at.
template <size_t Dims, size_t Tiled, bool Uarch, size_t... I>
inline void callTask(const Loop& loop, const size_t* at, std::index_sequence<I...>) {
    size_t sizes[Dims + Tiled];
    for (size_t d = 0; d < Dims; ++d) sizes[d] = at[d] * loop.tile[d];
    if constexpr (Tiled > 0) {
        for (size_t t = 0; t < Tiled; ++t) {
            const size_t d = Dims - Tiled + t;
            sizes[Dims + t] = std::min(loop.tile[d], loop.range[d] - sizes[d]);
        }
    }
    if constexpr (Uarch) {
        reinterpret_cast<void (*)(void*, uint32_t, Size<I>...)>(loop.function)(loop.context, loop.uarch, sizes[I]...);
    } else {
        reinterpret_cast<void (*)(void*, Size<I>...)>(loop.function)(loop.context, sizes[I]...);
    }
}

// runTasks() runs tasks [first, end) of loop, the last dimension fastest,
// as pthreadpool's loops nest.
template <size_t Dims, size_t Tiled, bool Uarch>
void runTasks(const Loop& loop, size_t first, size_t end) {
    size_t at[Dims];
    size_t rest = first;
    for (size_t d = Dims; d-- > 0;) {
        at[d] = rest % loop.tiles[d];
        rest /= loop.tiles[d];
    }
    for (size_t task = first; task < end; ++task) {
        callTask<Dims, Tiled, Uarch>(loop, at, std::make_index_sequence<Dims + Tiled>());
        for (size_t d = Dims; d-- > 0;) {
            if (++at[d] < loop.tiles[d]) break;
            at[d] = 0;
        }
    }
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

// nextDefinition() is the definition of pthreadpool_parallelize_<suffix>
// that comes after ours, pthreadpool's own; null where there is none.
template <typename Entry>
Entry nextDefinition(const char* suffix) {
    return reinterpret_cast<Entry>(dlsym(RTLD_NEXT, ("pthreadpool_parallelize_" + std::string(suffix)).c_str()));
}

// parallelize() runs loop on the module's pool, or calls next, the next
// definition of its call, with arguments for another's; with none, on the
// caller.
template <typename Entry, typename... Arguments>
void parallelize(Entry next, const Loop& loop, pthreadpool_t pool, Arguments... arguments) {
    if (ThreadPool* own = ThreadPool::of(pool)) {
        own->parallelize(loop);
        return;
    }
    if (pool && next) {
        next(pool, arguments...);
    } else {
        loop.runOnCaller();
    }
}

#define LUMORA_LIST(...) __VA_ARGS__

}  // namespace

}  // namespace lumora_tflite

using lumora_tflite::Entry;
using lumora_tflite::loopOf;
using lumora_tflite::nextDefinition;
using lumora_tflite::parallelize;
using lumora_tflite::UarchEntry;

LUMORA_POOL_EXPORT size_t pthreadpool_get_threads_count(pthreadpool_t pool) {
    if (lumora_tflite::ThreadPool* own = lumora_tflite::ThreadPool::of(pool)) return own->reportedThreads();
    static const auto next = reinterpret_cast<size_t (*)(pthreadpool_t)>(dlsym(RTLD_NEXT, __func__));
    return pool && next ? next(pool) : 1;
}

// Each call: its loop, run on the module's pool or handed on.
#define POOL_LOOP(suffix, Task, dims, tiled, sizes, names)                                                      \
    LUMORA_POOL_EXPORT void pthreadpool_parallelize_##suffix(pthreadpool_t pool, Task task, void* context,      \
                                                             LUMORA_LIST sizes, uint32_t flags) {               \
        static const auto next = nextDefinition<Entry<Task, dims + tiled>>(#suffix);                            \
        parallelize(next, loopOf<dims, tiled, false>(task, context, flags, 0, {LUMORA_LIST names}), pool, task, \
                    context, LUMORA_LIST names, flags);                                                         \
    }
#define POOL_UARCH_LOOP(suffix, Task, dims, tiled, sizes, names)                                                     \
    LUMORA_POOL_EXPORT void pthreadpool_parallelize_##suffix(pthreadpool_t pool, Task task, void* context,           \
                                                             uint32_t default_uarch_index, uint32_t max_uarch_index, \
                                                             LUMORA_LIST sizes, uint32_t flags) {                    \
        static const auto next = nextDefinition<UarchEntry<Task, dims + tiled>>(#suffix);                            \
        parallelize(next, loopOf<dims, tiled, true>(task, context, flags, default_uarch_index, {LUMORA_LIST names}), \
                    pool, task, context, default_uarch_index, max_uarch_index, LUMORA_LIST names, flags);            \
    }
#include "pthreadpool_calls.def"

namespace lumora_tflite {

bool pthreadpoolIsOurs() {
    static const bool ours = [] {
        struct Call {
            const char* name;
            void (*ours)();
        };
        const Call calls[] = {
            {"pthreadpool_get_threads_count", reinterpret_cast<void (*)()>(&pthreadpool_get_threads_count)},
#define POOL_LOOP(suffix, Task, dims, tiled, sizes, names) \
    {"pthreadpool_parallelize_" #suffix,                   \
     reinterpret_cast<void (*)()>(static_cast<Entry<Task, dims + tiled>>(&pthreadpool_parallelize_##suffix))},
#define POOL_UARCH_LOOP(suffix, Task, dims, tiled, sizes, names) \
    {"pthreadpool_parallelize_" #suffix,                         \
     reinterpret_cast<void (*)()>(static_cast<UarchEntry<Task, dims + tiled>>(&pthreadpool_parallelize_##suffix))},
#include "pthreadpool_calls.def"
        };
        // What this library's own lookup finds is what XNNPACK's finds: it
        // sits in the same scope, or in the global one ahead of it.
        return std::all_of(std::begin(calls), std::end(calls), [](const Call& call) {
            return reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, call.name)) == call.ours;
        });
    }();
    return ours;
}

}  // namespace lumora_tflite
