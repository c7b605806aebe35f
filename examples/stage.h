// Stage marks a stage of an example algorithm as a section in the system
// trace, from its start to its end, and logs how long it took.
#ifndef LUMORA_EXAMPLES_STAGE_H
#define LUMORA_EXAMPLES_STAGE_H

#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/trace.h"

namespace lumora_demo {

class Stage {
public:
    // section names the trace section, label the log line ("label took
    // 1.234 ms"), which goes out under module and tag.
    Stage(UTILModuleIdEnum module, const char* tag, const char* section, const char* label)
        : module_(module), tag_(tag), label_(label) {
        utilTraceBegin(section);
        utilGetTime(&start_);
    }
    ~Stage() {
        utilTimeVal end;
        utilGetTime(&end);
        utilTraceEnd();
        float msec = 0;
        utilTimeDiffMsec(&msec, start_, end);
        utilLOGD(module_, tag_, "%s took %.3f ms\n", label_, msec);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

private:
    UTILModuleIdEnum module_;
    const char* tag_;
    const char* label_;
    utilTimeVal start_;
};

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_STAGE_H
