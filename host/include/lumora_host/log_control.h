// Control interface of the host liblog.so, for tests.
#ifndef LUMORA_HOST_LOG_CONTROL_H
#define LUMORA_HOST_LOG_CONTROL_H

#include "lumora_host/export.h"

namespace lumora_host {

// LogSink receives each record instead of stderr: the priority, the tag as
// the caller gave it (null included) and the formatted text. It runs on the
// logging thread, outside the stand-in's lock.
using LogSink = void (*)(void* context, int priority, const char* tag, const char* text);

// set_log_sink() routes records to sink; a null sink restores stderr.
LUMORA_HOST_API void set_log_sink(LogSink sink, void* context);

// LogAborter replaces abort() after a fatal assertion. It is meant to end the
// process; one that returns lets __android_log_assert return.
using LogAborter = void (*)();

// set_log_aborter() installs aborter (null restores abort()) and returns the
// previous one.
LUMORA_HOST_API LogAborter set_log_aborter(LogAborter aborter);

}  // namespace lumora_host

#endif  // LUMORA_HOST_LOG_CONTROL_H
