// Calls into several families of the installed library and prints what it
// got back, for the install test to compare.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/tarsi.h"
#include "lumora/tpq.h"
#include "lumora/trace.h"

namespace {

std::atomic<int> job_sum{0};

void* addJob(void* arg, rtinfo*) {
    job_sum += *static_cast<int*>(arg);
    return nullptr;
}

// inferOnce() runs one inference of a small network and says whether its
// output is what the workstation's runtime makes of it: the input copied.
bool inferOnce() {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) {
        std::printf("no runtime: utilTarsiInit refused\n");
        return false;
    }
    // The workstation's runtime takes any bytes for a network: one input and
    // one output as large as the network.
    unsigned char network[16] = {};
    unsigned char input[sizeof network];
    unsigned char output[sizeof network] = {};
    for (size_t i = 0; i < sizeof input; ++i) input[i] = static_cast<unsigned char>(0xa0 + i);
    const utilBufferAttribute ordinary_memory{-1};  // no ION buffer behind it
    utilEnvOptions options{};
    void* runtime = nullptr;
    const char* failed = nullptr;
    if (utilTarsiCreate(&options, &runtime, info) != 0) {
        failed = "utilTarsiCreate";
    } else if (utilTarsiLoadNetworkFromBuffer(runtime, network, sizeof network, info) != 0) {
        failed = "utilTarsiLoadNetworkFromBuffer";
    } else if (utilTarsiSetInput(runtime, 0, input, sizeof input, ordinary_memory, info) != 0) {
        failed = "utilTarsiSetInput";
    } else if (utilTarsiSetOutput(runtime, 0, output, sizeof output, ordinary_memory, info) != 0) {
        failed = "utilTarsiSetOutput";
    } else if (utilTarsiInference(runtime, info) != 0) {
        failed = "utilTarsiInference";
    }
    if (runtime != nullptr) utilTarsiRelease(runtime, info);
    if (utilTarsiUnInit(&info) != 0 && failed == nullptr) failed = "utilTarsiUnInit";
    if (failed != nullptr) {
        std::printf("inference failed in %s\n", failed);
        return false;
    }
    const bool copied = std::memcmp(input, output, sizeof input) == 0;
    std::printf("inference %s\n", copied ? "copied its input" : "gave another output");
    return copied;
}

}  // namespace

int main() {
    utilTimeVal start{}, end{};
    utilGetTime(&start);

    utilTraceBegin("consumer:jobs");
    int values[16];
    tpq_* pool = tpq_create(4, "consumer");
    if (pool == nullptr) {
        std::printf("no pool\n");
        return 1;
    }
    for (int i = 0; i < 16; ++i) {
        values[i] = i + 1;
        if (tpq_add_work(pool, addJob, &values[i]) != 0) {
            std::printf("job %d refused\n", i);
            return 1;
        }
    }
    tpq_exec(pool, 0);
    tpq_destroy(pool);
    utilTraceEnd();
    std::printf("job sum %d\n", job_sum.load());

    if (!inferOnce()) return 1;

    char value[92] = {};
    int length = utilPropertyGet("ro.consumer.greeting", value);
    std::printf("property '%s' (%d)\n", value, length);

    utilGetTime(&end);
    float ms = -1;
    utilTimeDiffMsec(&ms, start, end);
    std::printf("elapsed %s\n", ms >= 0 ? "ok" : "negative");

    utilLOGD(UTIL_MODULE_PLATFORM, "consumer", "debug message %d\n", 5);
    utilLOGE(UTIL_MODULE_PLATFORM, "consumer", "error message %s\n", "seen");
    return 0;
}
