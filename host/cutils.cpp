// Host libcutils.so: the enabled tags and the event calls of the Android
// trace. Events go to a sink that a test installs, or to a trace file in the
// Chrome JSON trace event format, which Perfetto (ui.perfetto.dev) and
// chrome://tracing open as a timeline. A person turns tracing on through the
// environment:
//   LUMORA_TRACE_TAGS  the enabled tags, decimal or 0x-hexadecimal (default:
//                      every tag when a file is named, else none)
//   LUMORA_TRACE_FILE  the trace file, rewritten at load (or, where another
//                      process writes it, the same name and ".<pid>")
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "environment.h"
#include "lumora_host/trace_control.h"
#include "platform/atrace.h"
#include "platform/export.h"
#include "trace_file.h"

namespace {

using lumora_host::TraceEvent;
using lumora_host::TraceSink;

std::atomic<uint64_t> gTags{0};

// Whether this process keeps its events: set by the process that opens the
// file or installs the sink, cleared in a forked child, so that a child
// drops its events before it touches anything it shares with its parent.
std::atomic<bool> gOwner{false};

struct Trace {
    std::mutex lock;
    TraceSink sink = nullptr;
    void* context = nullptr;
    lumora_host::TraceFile file;
};

Trace& trace() {
    // Never destroyed: other threads may still trace while the process exits.
    static Trace* trace = new Trace;
    return *trace;
}

void emit(TraceEvent event, const char* name, int32_t cookie) {
    // Before the lock: another thread may have held it when this process
    // was forked.
    if (!gOwner.load(std::memory_order_acquire)) return;
    Trace& t = trace();
    TraceSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        sink = t.sink;
        context = t.context;
        if (!sink) {
            t.file.record(event, name, cookie);
            return;
        }
    }
    sink(context, event, name, cookie);
}

// The lock is held across fork(), so that the child gets it free and the
// trace's state whole, for a file or sink of its own.
void lockBeforeFork() { trace().lock.lock(); }
void unlockAfterFork() { trace().lock.unlock(); }
void unlockInChild() {
    gOwner.store(false, std::memory_order_release);
    // The parent's file is the parent's: its lock then ends when the parent
    // closes it, whatever its children still do.
    trace().file.close();
    trace().lock.unlock();
}

__attribute__((constructor)) void startFromEnvironment() {
    pthread_atfork(lockBeforeFork, unlockAfterFork, unlockInChild);
    const char* path = getenv("LUMORA_TRACE_FILE");
    const bool named = path && *path != '\0';
    uint64_t tags = named ? ~uint64_t{0} : 0;
    lumora_host::numberFromEnvironment("libcutils", "LUMORA_TRACE_TAGS", 64, &tags);
    gTags.store(tags, std::memory_order_relaxed);
    if (named) lumora_host::open_trace_file(path);
}

}  // namespace

extern "C" LUMORA_PLATFORM_API uint64_t atrace_get_enabled_tags() { return gTags.load(std::memory_order_relaxed); }

extern "C" LUMORA_PLATFORM_API void atrace_begin_body(const char* name) { emit(TraceEvent::kBegin, name, 0); }

extern "C" LUMORA_PLATFORM_API void atrace_end_body() { emit(TraceEvent::kEnd, nullptr, 0); }

extern "C" LUMORA_PLATFORM_API void atrace_async_begin_body(const char* name, int32_t cookie) {
    emit(TraceEvent::kAsyncBegin, name, cookie);
}

extern "C" LUMORA_PLATFORM_API void atrace_async_end_body(const char* name, int32_t cookie) {
    emit(TraceEvent::kAsyncEnd, name, cookie);
}

namespace lumora_host {

void set_trace_sink(TraceSink sink, void* context) {
    std::lock_guard<std::mutex> guard(trace().lock);
    trace().sink = sink;
    trace().context = context;
    gOwner.store(true, std::memory_order_release);
}

uint64_t set_trace_tags(uint64_t tags) { return gTags.exchange(tags, std::memory_order_relaxed); }

bool open_trace_file(const char* path) {
    std::lock_guard<std::mutex> guard(trace().lock);
    gOwner.store(true, std::memory_order_release);
    return trace().file.open(path);
}

void close_trace_file() {
    std::lock_guard<std::mutex> guard(trace().lock);
    trace().file.close();
}

}  // namespace lumora_host
