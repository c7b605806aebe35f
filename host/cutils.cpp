// Host libcutils.so: the enabled tags and the event calls of the Android
// trace. Events go to a sink that a test installs, or to a trace file in the
// Chrome JSON trace event format, which Perfetto (ui.perfetto.dev) and
// chrome://tracing open as a timeline. A person turns tracing on through the
// environment:
//   LUMORA_TRACE_TAGS  the enabled tags, decimal or 0x-hexadecimal (default:
//                      every tag when a file is named, else none)
//   LUMORA_TRACE_FILE  the trace file, rewritten at load (or, where another
//                      process writes it, the same name and ".<pid>")
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "environment.h"
#include "lumora_host/trace_control.h"
#include "platform/atrace.h"

namespace {

using lumora_host::TraceEvent;
using lumora_host::TraceSink;

// Viewers pair asynchronous events by category and id, so all of them share
// one category and the cookie is the id.
constexpr const char* kAsyncCategory = "atrace";

std::atomic<uint64_t> gTags{0};

// Whether this process keeps its events: set by the process that opens the
// file or installs the sink, cleared in a forked child, so that a child
// drops its events before it touches anything it shares with its parent.
std::atomic<bool> gOwner{false};

// What Android's trace keeps of a message; and, escaped, what leaves room in
// a block (below) for the rest of an event and its thread's name.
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

// Timestamps are CLOCK_MONOTONIC microseconds, to the nanosecond.
std::string timestamp() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[32];
    snprintf(text, sizeof text, "%" PRId64 ".%03ld", static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000,
             now.tv_nsec % 1000);
    return text;
}

std::string where(pid_t pid, pid_t tid, const std::string& ts) {
    return "\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) + ",\"ts\":" + ts;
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

// TraceFile keeps a JSON array that is complete after every write: each
// write lands over the closing bracket and ends with a new one, so a process
// that dies between events leaves a readable trace. Its caller holds
// Trace::lock.
//
// The kernel copies a write into the file page by page, and a kill (or the
// crash of another thread) can cut it only between pages. So no write
// crosses a boundary of the file's 4 KB blocks, the smallest page there is,
// but where it would: it starts with blanks up to the boundary, and a cut
// there leaves whitespace and no part of an event, at worst without the
// closing bracket.
//
// The file is the process's alone while it is open: an advisory lock on it
// sends a second process to a file of its own beside it.
class TraceFile {
public:
    // open() starts a trace at path, or at path.<pid> where another process
    // writes path, and says on stderr why not or where else.
    bool open(const char* path) {
        close();
        path_ = path;
        const char* why = claim(path);
        if (why == kBusy) {
            const std::string own = path_ + "." + std::to_string(getpid());
            why = claim(own.c_str());
            if (why) {
                fprintf(stderr, "libcutils: cannot write the trace file %s (%s), nor %s (%s)\n", path, kBusy,
                        own.c_str(), why);
                return false;
            }
            fprintf(stderr, "libcutils: another process writes the trace file %s; this process writes %s\n", path,
                    own.c_str());
            path_ = own;
        } else if (why) {
            fprintf(stderr, "libcutils: cannot write the trace file %s (%s)\n", path, why);
            return false;
        }
        owner_ = getpid();
        end_ = 0;
        threadNames_.clear();
        std::string records;
        add(records, metadataRecord("process_name", owner_, owner_, timestamp(), program_invocation_short_name));
        return write(records);
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void record(TraceEvent event, const char* name, int32_t cookie) {
        if (fd_ < 0) return;
        const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
        const std::string ts = timestamp();
        std::string records;
        char threadName[16] = {};
        prctl(PR_GET_NAME, threadName);
        auto known = threadNames_.find(tid);
        if (known == threadNames_.end() || known->second != threadName) {
            add(records, metadataRecord("thread_name", owner_, tid, ts, threadName));
            threadNames_[tid] = threadName;
        }
        add(records, eventRecord(event, name, cookie, owner_, tid, ts));
        write(records);
    }

private:
    static constexpr const char* kBusy = "another process writes it";
    static constexpr const char* kNotRegular = "not a regular file";
    static constexpr char kClose[] = "\n]\n";
    static constexpr size_t kCloseSize = sizeof kClose - 1;
    static constexpr off_t kBlock = 4096;

    // claim() opens path as this process's trace file, emptied, and returns
    // null, or why not (kBusy where another process holds it). The open does
    // not block, so a FIFO or a device is refused at once, and nothing is
    // emptied before it is known to be a regular file of this process alone.
    const char* claim(const char* path) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
        // A FIFO without a reader, or a socket, answers ENXIO.
        if (fd < 0) return errno == ENXIO ? kNotRegular : strerror(errno);
        struct stat status;
        const char* why = nullptr;
        if (fstat(fd, &status) != 0) {
            why = strerror(errno);
        } else if (!S_ISREG(status.st_mode)) {
            why = kNotRegular;
        } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            // The lock lasts while any descriptor of this open stays open; a
            // file system without locks still gets its trace.
            why = kBusy;
        } else if (ftruncate(fd, 0) != 0) {
            why = strerror(errno);
        }
        if (why) {
            ::close(fd);
            return why;
        }
        fd_ = fd;
        return nullptr;
    }

    void add(std::string& records, const std::string& record) const {
        records += end_ == 0 && records.empty() ? "[\n" : ",\n";
        records += record;
    }

    // write() puts records and a closing bracket where the last bracket was,
    // or at the next block where they would cross its boundary. Where the
    // file can take no more (its size limit, a full disk), tracing stops with
    // one line and the file is as it was before the write.
    bool write(const std::string& records) {
        const size_t used = static_cast<size_t>(end_ % kBlock);
        const size_t size = records.size() + kCloseSize;
        // Names are cut so that every event fits in a block.
        std::string text(used + size > kBlock && size <= kBlock ? kBlock - used : 0, ' ');
        const size_t blanks = text.size();
        text.append(records).append(kClose);
        // The kernel cuts a write that would cross the file-size limit, and
        // kills the process that writes at or past it (SIGXFSZ): such a
        // write is not begun.
        const off_t limit = fileSizeLimit();
        char reason[64] = "";
        if (end_ > limit - static_cast<off_t>(text.size())) {
            snprintf(reason, sizeof reason, "the file-size limit of %jd bytes", static_cast<intmax_t>(limit));
        }
        size_t done = 0;
        while (*reason == '\0' && done < text.size()) {
            const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, end_ + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                snprintf(reason, sizeof reason, "%s", n < 0 ? strerror(errno) : "nothing written");
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (done == text.size()) {
            end_ += static_cast<off_t>(blanks + records.size());
            return true;
        }
        if (done > 0) restore();
        fprintf(stderr, "libcutils: cannot write the trace file %s (%s); tracing to it stops\n", path_.c_str(), reason);
        close();
        return false;
    }

    // restore() takes back a write cut part-way, which lies over the closing
    // bracket: the file is cut first, so that a kill in between leaves the
    // events without their bracket, as any kill may; the bracket then goes
    // back where it was, into a block the cut keeps (unless the bracket
    // started it), which a full disk does not refuse.
    void restore() {
        if (ftruncate(fd_, end_) != 0 || end_ == 0) return;
        while (pwrite(fd_, kClose, kCloseSize, end_) < 0 && errno == EINTR) {
        }
    }

    static off_t fileSizeLimit() {
        constexpr off_t kMax = std::numeric_limits<off_t>::max();
        rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMax;
        return limit.rlim_cur < static_cast<rlim_t>(kMax) ? static_cast<off_t>(limit.rlim_cur) : kMax;
    }

    int fd_ = -1;
    std::string path_;  // as opened, for messages
    pid_t owner_ = 0;
    off_t end_ = 0;                             // where the closing bracket starts
    std::map<pid_t, std::string> threadNames_;  // as last written, to see renames
};

struct Trace {
    std::mutex lock;
    TraceSink sink = nullptr;
    void* context = nullptr;
    TraceFile file;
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

extern "C" __attribute__((visibility("default"))) uint64_t atrace_get_enabled_tags() {
    return gTags.load(std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) void atrace_begin_body(const char* name) {
    emit(TraceEvent::kBegin, name, 0);
}

extern "C" __attribute__((visibility("default"))) void atrace_end_body() { emit(TraceEvent::kEnd, nullptr, 0); }

extern "C" __attribute__((visibility("default"))) void atrace_async_begin_body(const char* name, int32_t cookie) {
    emit(TraceEvent::kAsyncBegin, name, cookie);
}

extern "C" __attribute__((visibility("default"))) void atrace_async_end_body(const char* name, int32_t cookie) {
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
