// What every part of the demonstration names itself by: its program name
// in messages, its log tag and module, and its task pool.
#ifndef LUMORA_EXAMPLES_DEMO_DEMO_H
#define LUMORA_EXAMPLES_DEMO_DEMO_H

#include "lumora/log.h"

namespace lumora_demo {

constexpr const char* kDemoProgram = "lumora_demo";
// The log tag, the workers' thread name and the prefix of every trace section.
constexpr const char* kDemoName = "lumoraDemo";
// A module id of the demonstration's own beside the library's
// UTIL_MODULE_PLATFORM (0x10006001): a details mask of this id lets the
// demonstration's debug messages through and holds the library's back.
constexpr auto kDemoModule = static_cast<UTILModuleIdEnum>(0x10008001);
constexpr int kDemoWorkers = 4;

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_DEMO_DEMO_H
