// The logging snippet of docs/using.md.
#include "snippets.h"

#include "lumora/log.h"

// kMyAlgoModule is the caller's own module id: a details mask of 0x10010001
// shows its debug lines alone.
constexpr auto kMyAlgoModule = static_cast<UTILModuleIdEnum>(0x10010001);

// Messages end in a newline, as the library's own do.
void logFrame(int frame, float ms, const char* path) {
    utilLOGD(kMyAlgoModule, "myAlgo", "frame %d took %.2f ms\n", frame, ms);
    utilLOGE(kMyAlgoModule, "myAlgo", "cannot open %s\n", path);
}
