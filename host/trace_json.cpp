#include "trace_json.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

namespace lumora_host {
namespace {

// Viewers pair asynchronous events by category and id, so all of them share
// one category and the cookie is the id.
constexpr const char* kAsyncCategory = "atrace";

// What Android's trace keeps of a message; and, escaped, what leaves room in
// a block of the trace file (trace_file.h) for the rest of an event and its
// thread's name.
constexpr size_t kNameBytes = 1024;
constexpr size_t kNameJsonBytes = 3072;

void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    }
    if (c < 0x20 || c == 0x7F) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
    } else {
        out.push_back(static_cast<char>(c));
    }
}

// wellFormedLength() is the length of the UTF-8 sequence at text when it is
// well formed; otherwise 0, with *consumed set to the length of its longest
// well-formed prefix (at least 1), which is replaced as one character.
size_t wellFormedLength(const unsigned char* text, size_t* consumed) {
    const unsigned char lead = text[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        *consumed = 1;
        return 0;
    }
    size_t i = 1;
    if (text[i] >= low && text[i] <= high) {
        for (++i; i < length && text[i] >= 0x80 && text[i] <= 0xBF; ++i) {
        }
    }
    if (i == length) return length;
    *consumed = i;
    return 0;
}

// appendJsonString() appends text as a JSON string: quotes, backslashes and
// control characters escaped, and every ill-formed UTF-8 sequence replaced by
// U+FFFD. It keeps the whole characters within the first kNameBytes bytes,
// and fewer where their escapes would pass kNameJsonBytes.
void appendJsonString(std::string& out, const char* text) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    out.push_back('"');
    const auto* const begin = reinterpret_cast<const unsigned char*>(text ? text : "");
    const auto* p = begin;
    size_t written = 0;
    std::string piece;
    while (*p != '\0') {
        piece.clear();
        size_t consumed = 1;
        if (*p < 0x80) {
            appendEscaped(piece, *p);
        } else if (const size_t length = wellFormedLength(p, &consumed)) {
            piece.assign(reinterpret_cast<const char*>(p), length);
            consumed = length;
        } else {
            piece = kReplacement;
        }
        if (static_cast<size_t>(p - begin) + consumed > kNameBytes || written + piece.size() > kNameJsonBytes) break;
        out += piece;
        written += piece.size();
        p += consumed;
    }
    out.push_back('"');
}

std::string where(pid_t pid, pid_t tid, const std::string& ts) {
    return "\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) + ",\"ts\":" + ts;
}

}  // namespace

// Timestamps are CLOCK_MONOTONIC microseconds, to the nanosecond.
std::string timestamp() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[32];
    snprintf(text, sizeof text, "%" PRId64 ".%03ld", static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000,
             now.tv_nsec % 1000);
    return text;
}

std::string metadataRecord(const char* kind, pid_t pid, pid_t tid, const std::string& ts, const char* name) {
    std::string record = "{\"name\":\"";
    record.append(kind).append("\",\"ph\":\"M\",").append(where(pid, tid, ts)).append(",\"args\":{\"name\":");
    appendJsonString(record, name);
    return record += "}}";
}

std::string eventRecord(TraceEvent event, const char* name, int32_t cookie, pid_t pid, pid_t tid,
                        const std::string& ts) {
    std::string record = "{";
    if (event != TraceEvent::kEnd) {
        record += "\"name\":";
        appendJsonString(record, name);
        record += ',';
    }
    switch (event) {
    case TraceEvent::kBegin: record += "\"ph\":\"B\","; break;
    case TraceEvent::kEnd: record += "\"ph\":\"E\","; break;
    case TraceEvent::kAsyncBegin:
    case TraceEvent::kAsyncEnd: {
        char id[16];
        snprintf(id, sizeof id, "0x%" PRIx32, static_cast<uint32_t>(cookie));
        record.append("\"cat\":\"").append(kAsyncCategory).append("\",\"ph\":\"");
        record.append(event == TraceEvent::kAsyncBegin ? "b" : "e").append("\",\"id\":\"").append(id).append("\",");
        break;
    }
    }
    return record.append(where(pid, tid, ts)) += '}';
}

}  // namespace lumora_host
