#include "threadtime.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace lumora_host {

void writeThreadtime(char priority, const char* tag, const char* text) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);

    char prefix[96];
    snprintf(prefix, sizeof prefix, "%s.%03ld %5d %5d %c ", stamp, now.tv_nsec / 1000000L, static_cast<int>(getpid()),
             static_cast<int>(syscall(SYS_gettid)), priority);

    // One write for the whole record, so that records of threads that log at
    // once do not interleave; a trailing newline ends the last line.
    std::string out;
    const char* line = text;
    do {
        const char* end = strchr(line, '\n');
        const size_t length = end ? static_cast<size_t>(end - line) : strlen(line);
        out.append(prefix).append(tag).append(": ").append(line, length).push_back('\n');
        line = end ? end + 1 : nullptr;
    } while (line && *line != '\0');
    fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace lumora_host
