// Host liblog.so: records go to stderr in logcat's threadtime shape, or to a
// sink that a test installs.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lumora_host/log_control.h"
#include "platform/android_log.h"
#include "platform/export.h"
#include "threadtime.h"

namespace {

// The device's limit on one record's text.
constexpr size_t kMaxPayload = 4068;

// The lock guards the three fields below; callbacks are copied out under it and called after its
// release.
struct SinkSlot {
    std::mutex lock;
    lumora_host::LogSink sink = nullptr;
    void* context = nullptr;
    lumora_host::LogAborter aborter = nullptr;
};

SinkSlot& slot() {
    // Never destroyed: other threads may still log while the process exits.
    static SinkSlot* slot = new SinkSlot;
    return *slot;
}

// priorityLetter() is logcat's letter for an Android log priority, by its
// value (ANDROID_LOG_VERBOSE is 2).
char priorityLetter(int priority) {
    static constexpr char kLetters[] = "??VDIWEFS";
    // The terminating null is not counted, so indexes 0 to 8 are valid: priority 4 gives 'I',
    // while -1 and 9 give '?'.
    return priority >= 0 && static_cast<size_t>(priority) < sizeof kLetters - 1 ? kLetters[priority] : '?';
}

void emit(int priority, const char* tag, const char* text) {
    SinkSlot& s = slot();
    lumora_host::LogSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        sink = s.sink;
        context = s.context;
    }
    if (sink) {
        sink(context, priority, tag, text);
        return;
    }
    lumora_host::writeThreadtime(priorityLetter(priority), tag ? tag : program_invocation_short_name, text);
}

}  // namespace

extern "C" LUMORA_PLATFORM_API int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char text[kMaxPayload];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    emit(prio, tag, text);
    return 1;
}

extern "C" LUMORA_PLATFORM_API void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    char text[kMaxPayload];
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
    } else if (cond) {
        snprintf(text, sizeof text, "Assertion failed: %s", cond);
    } else {
        snprintf(text, sizeof text, "Unspecified assertion failed");
    }
    emit(ANDROID_LOG_FATAL, tag, text);

    lumora_host::LogAborter aborter;
    {
        std::lock_guard<std::mutex> guard(slot().lock);
        aborter = slot().aborter;
    }
    if (!aborter) abort();
    aborter();
}

namespace lumora_host {

void set_log_sink(LogSink sink, void* context) {
    // One lock covers both stores, so emit() cannot pair a new sink with an old context.
    std::lock_guard<std::mutex> guard(slot().lock);
    slot().sink = sink;
    slot().context = context;
}

LogAborter set_log_aborter(LogAborter aborter) {
    std::lock_guard<std::mutex> guard(slot().lock);
    LogAborter previous = slot().aborter;
    slot().aborter = aborter;
    return previous;
}

}  // namespace lumora_host
