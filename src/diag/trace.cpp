// Trace markers: each call queries the enabled tags afresh and hands its
// event to the Android trace when its tag is on. No state is kept.
#include "lumora/trace.h"

#include <cstring>

#include "platform/atrace.h"

namespace {

constexpr char kMetPrefix[] = "METINDEX_";
constexpr size_t kMetNameSize = 100;
constexpr size_t kMetCallerChars = 90;
static_assert(sizeof kMetPrefix + kMetCallerChars <= kMetNameSize, "the longest event name fits");

bool tagEnabled(uint64_t tag) { return (atrace_get_enabled_tags() & tag) != 0; }

// metName() builds "METINDEX_" + at most 90 characters of name; a null name
// is taken as empty rather than read.
void metName(char (&event)[kMetNameSize], const char* name) {
    memset(event, 0, sizeof event);
    memcpy(event, kMetPrefix, sizeof kMetPrefix);
    if (name) strncat(event, name, kMetCallerChars);
}

}  // namespace

void utilTraceBegin(const char* name) {
    if (tagEnabled(ATRACE_TAG_CAMERA)) atrace_begin_body(name);
}

void utilTraceEnd() {
    if (tagEnabled(ATRACE_TAG_CAMERA)) atrace_end_body();
}

void utilTraceAsyncBegin(const char* name, int cookie) {
    if (tagEnabled(ATRACE_TAG_CAMERA)) atrace_async_begin_body(name, cookie);
}

void utilTraceAsyncEnd(const char* name, int cookie) {
    if (tagEnabled(ATRACE_TAG_CAMERA)) atrace_async_end_body(name, cookie);
}

// The event name is built before the tag query, whether or not it is emitted.
void utilMetBegin(const char* name) {
    char event[kMetNameSize];
    metName(event, name);
    if (tagEnabled(ATRACE_TAG_ALWAYS)) atrace_async_begin_body(event, 0);
}

void utilMetEnd(const char* name) {
    char event[kMetNameSize];
    metName(event, name);
    if (tagEnabled(ATRACE_TAG_ALWAYS)) atrace_async_end_body(event, 0);
}
