// The host trace file, which a crash leaves readable.
#ifndef LUMORA_HOST_TRACE_FILE_H
#define LUMORA_HOST_TRACE_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "lumora_host/trace_control.h"

namespace lumora_host {

// TraceFile keeps a JSON array that is complete after every write: each
// write lands over the closing bracket and ends with a new one, so a process
// that dies between events leaves a readable trace. Its caller
// serialises the calls.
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
    bool open(const char* path);

    // close() ends the trace; the file keeps what was written.
    void close();

    // record() writes event, with a name record first for a thread not seen
    // before or renamed since, where a trace is open.
    void record(TraceEvent event, const char* name, int32_t cookie);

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
    const char* claim(const char* path);

    // add() appends record to records, after the array's opening or a comma.
    void add(std::string& records, const std::string& record) const;

    // write() puts records and a closing bracket where the last bracket was,
    // or at the next block where they would cross its boundary. Where the
    // file can take no more (its size limit, a full disk), tracing stops with
    // one line and the file is as it was before the write.
    bool write(const std::string& records);

    // restore() takes back a write cut part-way, which lies over the closing
    // bracket: the file is cut first, so that a kill in between leaves the
    // events without their bracket, as any kill may; the bracket then goes
    // back where it was, into a block the cut keeps (unless the bracket
    // started it), which a full disk does not refuse.
    void restore();

    // fileSizeLimit() is the process's limit on a file's size.
    static off_t fileSizeLimit();

    int fd_ = -1;
    std::string path_;  // as opened, for messages
    pid_t owner_ = 0;
    off_t end_ = 0;                             // where the closing bracket starts
    std::map<pid_t, std::string> threadNames_;  // as last written, to see renames
};

}  // namespace lumora_host

#endif  // LUMORA_HOST_TRACE_FILE_H
