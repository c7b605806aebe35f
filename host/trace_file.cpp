#include "trace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "trace_json.h"

namespace lumora_host {

bool TraceFile::open(const char* path) {
    close();
    path_ = path;
    const char* why = claim(path);
    if (why == kBusy) {
        const std::string own = path_ + "." + std::to_string(getpid());
        why = claim(own.c_str());
        if (why) {
            fprintf(stderr, "libcutils: cannot write the trace file %s (%s), nor %s (%s)\n", path, kBusy, own.c_str(),
                    why);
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

void TraceFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TraceFile::record(TraceEvent event, const char* name, int32_t cookie) {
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

const char* TraceFile::claim(const char* path) {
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

void TraceFile::add(std::string& records, const std::string& record) const {
    records += end_ == 0 && records.empty() ? "[\n" : ",\n";
    records += record;
}

bool TraceFile::write(const std::string& records) {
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

void TraceFile::restore() {
    if (ftruncate(fd_, end_) != 0 || end_ == 0) return;
    while (pwrite(fd_, kClose, kCloseSize, end_) < 0 && errno == EINTR) {
    }
}

off_t TraceFile::fileSizeLimit() {
    constexpr off_t kMax = std::numeric_limits<off_t>::max();
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMax;
    return limit.rlim_cur < static_cast<rlim_t>(kMax) ? static_cast<off_t>(limit.rlim_cur) : kMax;
}

}  // namespace lumora_host
