// The neural-network runtime snippet of docs/using.md.
#include "snippets.h"

#include "lumora/tarsi.h"

// runNetwork() runs the network model on input into output: 0, or the
// result of the call that failed.
int runNetwork(const void* model, unsigned long model_size, const void* input, unsigned long input_size,
               void* output, unsigned long output_size) {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;  // 0 to 3: the 4.x to 7.x runtime
    int result = utilTarsiInit(&info);             // -1: no acceleration on this device
    if (result != 0) return result;

    utilEnvOptions options{};                      // all zero: the runtime's defaults
    const utilBufferAttribute memory{-1};          // ordinary memory (an image buffer passes its fd)
    void* runtime = nullptr;
    result = utilTarsiCreate(&options, &runtime, info);  // 0 is success, as for every call
    if (result == 0) {
        result = utilTarsiLoadNetworkFromBuffer(runtime, model, model_size, info);
        if (result == 0) result = utilTarsiSetInput(runtime, 0, input, input_size, memory, info);
        if (result == 0) result = utilTarsiSetOutput(runtime, 0, output, output_size, memory, info);
        if (result == 0) result = utilTarsiInference(runtime, info);
        utilTarsiRelease(runtime, info);
    }
    utilTarsiUnInit(&info);
    return result;
}
