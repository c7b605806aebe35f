// A tour of the library as an algorithm library would use it: log at every
// level, read a property and time a sleep, marked in the system trace, run a
// network and use an image buffer.
#include <cstdio>
#include <cstring>

#include "lumora/buffer.h"
#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/tarsi.h"
#include "lumora/trace.h"

namespace {

constexpr const char* kTag = "lumoraDemo";

// runNetwork() runs a network on the 7.x runtime; on a workstation the
// stand-in's network copies its input to its output.
void runNetwork() {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) {
        utilLOGW(UTIL_MODULE_PLATFORM, kTag, "no neural-network runtime on this device\n");
        return;
    }
    const utilEnvOptions options{};
    void* runtime = nullptr;
    char input[32] = "frame 1, strip 3";
    char output[32] = {};
    const unsigned char network[sizeof input] = {};
    if (utilTarsiCreate(&options, &runtime, info) == 0 &&
        utilTarsiLoadNetworkFromBuffer(runtime, network, sizeof network, info) == 0) {
        unsigned long size = 0;
        utilTarsiGetSingleInputSize(runtime, &size, info);
        utilTarsiSetSingleInput(runtime, input, sizeof input, utilBufferAttribute{-1}, info);
        utilTarsiSetSingleOutput(runtime, output, sizeof output, utilBufferAttribute{-1}, info);
        const int result = utilTarsiInference(runtime, info);
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "inference over %lu bytes returned %d, output \"%s\"\n", size, result,
                 output);
        utilTarsiRelease(runtime, info);
    }
    utilTarsiUnInit(&info);
}

// useImageBuffer() obtains a 1080p NV21 image buffer, writes it, flushes it
// and frees it.
void useImageBuffer() {
    utilImageBufferParam buffer{};
    if (!utilImageBufferInit(&buffer)) return;
    buffer.size = 1920 * 1080 * 3 / 2;
    if (utilGetImageBuffer(&buffer)) {
        memset(buffer.virtual_address, 0x80, buffer.size);
        const bool flushed = utilCacheFlushByRange(buffer);
        utilLOGD(UTIL_MODULE_PLATFORM, kTag, "image buffer of %llu bytes at %p, flushed %d, freed %d\n",
                 static_cast<unsigned long long>(buffer.size), buffer.virtual_address, flushed,
                 utilFreeImageBuffer(buffer));
    }
    utilImageBufferUnInit(&buffer);
}

}  // namespace

int main() {
    utilMetBegin("lumoraDemo");
    utilLOGV(UTIL_MODULE_PLATFORM, kTag, "verbose messages are never emitted");
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "debug: shown from details level 5\n");
    utilLOGW(UTIL_MODULE_PLATFORM, kTag, "warning: shown from details level 2\n");
    utilLOGE(UTIL_MODULE_PLATFORM, kTag, "error: always shown when a sink is selected\n");

    char value[92] = {};
    const int length = utilPropertyGet("ro.vendor.kpx_nn_support", value);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "ro.vendor.kpx_nn_support = \"%s\" (%d characters)\n", value, length);

    utilTimeVal start;
    utilTimeVal end;
    utilGetTime(&start);
    utilTraceBegin("utilSleepMS(20)");
    utilSleepMS(20);
    utilTraceEnd();
    utilGetTime(&end);
    float msec = 0;
    utilTimeDiffMsec(&msec, start, end);
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "utilSleepMS(20) took %.3f ms\n", msec);
    utilMetEnd("lumoraDemo");

    runNetwork();
    useImageBuffer();
    return 0;
}
