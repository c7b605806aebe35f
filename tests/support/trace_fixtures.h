// Trace test fixtures: the host trace's events recorded in the order they
// arrive, and its enabled tags set for a test and restored after it.
#ifndef LUMORA_TESTS_TRACE_FIXTURES_H
#define LUMORA_TESTS_TRACE_FIXTURES_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lumora_host/trace_control.h"
#include "support.h"

namespace lumora_test {

using lumora_host::TraceEvent;

// The tag bits as the Android trace defines them, spelled out here so that
// a wrong constant in the library shows.
constexpr uint64_t kAlwaysTag = 0x1;
constexpr uint64_t kCameraTag = 0x400;
// The neural-network runtime's (ATRACE_TAG_NNAPI), whose slices the
// workstation's runtime writes.
constexpr uint64_t kRuntimeTag = 0x2000000;

// TraceRecord is one event as the sink received it.
struct TraceRecord {
    TraceEvent event;
    std::optional<std::string> name;  // nullopt: a null name
    int32_t cookie;

    bool operator==(const TraceRecord& other) const {
        return event == other.event && name == other.name && cookie == other.cookie;
    }
};

inline TraceRecord traceBegin(std::string name) { return {TraceEvent::kBegin, std::move(name), 0}; }
inline TraceRecord traceEnd() { return {TraceEvent::kEnd, std::nullopt, 0}; }
inline TraceRecord asyncBegin(std::string name, int32_t cookie) {
    return {TraceEvent::kAsyncBegin, std::move(name), cookie};
}
inline TraceRecord asyncEnd(std::string name, int32_t cookie) {
    return {TraceEvent::kAsyncEnd, std::move(name), cookie};
}

inline void PrintTo(const TraceRecord& r, std::ostream* os) {
    static const char* const kEvents[] = {"begin", "end", "asyncBegin", "asyncEnd"};
    *os << kEvents[static_cast<int>(r.event)] << "("
        << (r.name ? "\"" + *r.name + "\" (" + std::to_string(r.name->size()) + " chars)" : std::string("null"))
        << ", cookie " << r.cookie << ")";
}

// TraceJournal records the host trace's events while it lives; nothing
// reaches the trace file meanwhile.
class TraceJournal {
public:
    TraceJournal() { lumora_host::set_trace_sink(&TraceJournal::receive, this); }
    ~TraceJournal() { lumora_host::set_trace_sink(nullptr, nullptr); }
    TraceJournal(const TraceJournal&) = delete;
    TraceJournal& operator=(const TraceJournal&) = delete;

    std::vector<TraceRecord> events() const { return events_.items(); }
    void clear() { events_.clear(); }

    // afterEvent runs inside the body call, after recording it.
    void (*afterEvent)() = nullptr;

private:
    static void receive(void* context, TraceEvent event, const char* name, int32_t cookie) {
        auto* journal = static_cast<TraceJournal*>(context);
        journal->events_.add({event, name ? std::optional<std::string>(name) : std::nullopt, cookie});
        if (journal->afterEvent) journal->afterEvent();
    }

    Collected<TraceRecord> events_;
};

// TraceTags sets the enabled tags for a scope and restores them.
class TraceTags {
public:
    explicit TraceTags(uint64_t tags) : previous_(lumora_host::set_trace_tags(tags)) {}
    ~TraceTags() { lumora_host::set_trace_tags(previous_); }
    TraceTags(const TraceTags&) = delete;
    TraceTags& operator=(const TraceTags&) = delete;

    void set(uint64_t tags) { lumora_host::set_trace_tags(tags); }

private:
    uint64_t previous_;
};

}  // namespace lumora_test

#endif  // LUMORA_TESTS_TRACE_FIXTURES_H
