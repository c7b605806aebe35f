// Log lines in the shape of logcat's "threadtime" format, shared by the
// stand-ins that print records.
#ifndef LUMORA_HOST_THREADTIME_H
#define LUMORA_HOST_THREADTIME_H

namespace lumora_host {

// writeThreadtime() writes text to stderr as
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: line", one line per line of text.
void writeThreadtime(char priority, const char* tag, const char* text);

}  // namespace lumora_host

#endif  // LUMORA_HOST_THREADTIME_H
