// The records of the host trace file, in the Chrome JSON trace event format
// that Perfetto (ui.perfetto.dev) and chrome://tracing open as a timeline.
#ifndef LUMORA_HOST_TRACE_JSON_H
#define LUMORA_HOST_TRACE_JSON_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "lumora_host/trace_control.h"

namespace lumora_host {

// timestamp() is now on CLOCK_MONOTONIC, in microseconds to the nanosecond,
// as a record's "ts".
std::string timestamp();

// metadataRecord() names a process or thread (kind "process_name" or
// "thread_name"); eventRecord() is one trace event. Names are JSON strings
// of at most the first 1024 bytes' whole characters, ill-formed UTF-8
// replaced by U+FFFD.
std::string metadataRecord(const char* kind, pid_t pid, pid_t tid, const std::string& ts, const char* name);
std::string eventRecord(TraceEvent event, const char* name, int32_t cookie, pid_t pid, pid_t tid,
                        const std::string& ts);

}  // namespace lumora_host

#endif  // LUMORA_HOST_TRACE_JSON_H
