// Control interface of the host libcutils.so, for tests.
//
// At load the enabled tags come from LUMORA_TRACE_TAGS (decimal or 0x
// hexadecimal) and the trace file from LUMORA_TRACE_FILE; with a file named
// and no tags given, every tag is on.
#ifndef LUMORA_HOST_TRACE_CONTROL_H
#define LUMORA_HOST_TRACE_CONTROL_H

#include <cstdint>

#include "lumora_host/export.h"

namespace lumora_host {

// TraceEvent tells which body call made an event.
enum class TraceEvent { kBegin, kEnd, kAsyncBegin, kAsyncEnd };

// TraceSink receives each event instead of the trace file: the name as the
// caller gave it (null for kEnd) and the cookie (0 for the synchronous
// calls). It runs on the tracing thread, outside the stand-in's lock.
using TraceSink = void (*)(void* context, TraceEvent event, const char* name, int32_t cookie);

// set_trace_sink() routes events to sink; a null sink restores the file.
LUMORA_HOST_API void set_trace_sink(TraceSink sink, void* context);

// set_trace_tags() sets what atrace_get_enabled_tags() returns from now on
// and returns the previous set.
LUMORA_HOST_API uint64_t set_trace_tags(uint64_t tags);

// open_trace_file() starts a new trace at path, replacing the trace file in
// use; false (and no file in use) when it cannot be created or is not a
// regular file, with one line on stderr that says why. While one process
// writes a file, another that opens it writes path.<pid> instead and says so
// in one line. The file is a JSON array of trace events that stays valid
// after every event: where it can take no more (a file-size limit, a full
// disk), tracing stops with one line and the file keeps the events written
// before, whole, and its closing bracket; a process killed at any moment
// leaves every event it finished, whole, and nothing of the next but blanks,
// at worst without the closing bracket. Names are cut to their first 1024
// bytes (whole characters), and further where their escapes would fill more
// than 3072 bytes. Only the process that opened the file or installed the
// sink gets events: a forked child's are dropped until it opens a file or
// installs a sink of its own.
LUMORA_HOST_API bool open_trace_file(const char* path);

// close_trace_file() stops writing; events are dropped until a file is opened.
LUMORA_HOST_API void close_trace_file();

}  // namespace lumora_host

#endif  // LUMORA_HOST_TRACE_CONTROL_H
