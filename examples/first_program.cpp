// A first program on the platform library: every family once, each result
// checked and everything taken given back. Copy it to start your own.
//
// It logs, marks a trace section, blurs an image in strips on a task pool,
// runs the image through a network on the runtime, fills an image buffer,
// times the whole with the system clock and holds a performance hint while it
// works. Exit status 0 when every step succeeded, 1 (with a line on stderr)
// when one failed.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lumora/buffer.h"
#include "lumora/log.h"
#include "lumora/powerperf.h"
#include "lumora/system.h"
#include "lumora/tarsi.h"
#include "lumora/tpq.h"
#include "lumora/trace.h"

namespace {

constexpr const char* kTag = "firstProgram";
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kStrips = 4;

// fail() says which step failed; main() returns its result.
int fail(const char* step) {
    utilLOGE(UTIL_MODULE_PLATFORM, kTag, "%s failed\n", step);
    fprintf(stderr, "first_program: %s failed\n", step);
    return 1;
}

// A job's argument: the image, shared by all jobs, each of which finds its
// rows from its place in the batch.
struct Image {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kWidth} * kHeight);
};

void* blurRows(void* arg, rtinfo* info) {
    auto* image = static_cast<Image*>(arg);
    // Every job is queued before tpq_exec, so job ids run 0 to job_count - 1.
    const auto job = static_cast<uint32_t>(info->job_id);
    const auto jobs = static_cast<uint32_t>(info->job_count);
    const uint32_t first = kHeight * job / jobs;
    const uint32_t last = kHeight * (job + 1) / jobs;
    for (uint32_t y = first; y < last; ++y) {
        uint8_t* row = &image->pixels[size_t{y} * kWidth];
        for (uint32_t x = 1; x + 1 < kWidth; ++x) {
            row[x] = static_cast<uint8_t>((row[x - 1] + 2 * row[x] + row[x + 1]) / 4);
        }
    }
    return nullptr;
}

// blurOnPool() runs one batch of kStrips jobs on a pool of its own.
bool blurOnPool(Image* image) {
    tpq_* pool = tpq_create(kStrips, kTag);  // null when a thread or memory cannot be had
    if (!pool) return false;
    bool queued = true;
    for (uint32_t i = 0; i < kStrips && queued; ++i) queued = tpq_add_work(pool, blurRows, image) == 0;
    tpq_exec(pool, 0);  // runs what was queued, even after a refusal, before image may go
    tpq_destroy(pool);
    return queued;
}

// runNetwork() runs the image through a network into output. The network is
// kept in memory; on a workstation the runtime copies each input into its
// output, so any bytes will do.
int runNetwork(const Image& image, std::vector<uint8_t>* output) {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) return fail("utilTarsiInit (is ro.vendor.kpx_nn_support 1?)");

    const std::vector<uint8_t> network(image.pixels.size());
    output->resize(image.pixels.size());
    const utilEnvOptions options{};        // the runtime's defaults
    const utilBufferAttribute memory{-1};  // ordinary memory, not an image buffer
    void* runtime = nullptr;
    int status = 0;
    if (utilTarsiCreate(&options, &runtime, info) != 0) {
        status = fail("utilTarsiCreate");
    } else {
        if (utilTarsiLoadNetworkFromBuffer(runtime, network.data(), network.size(), info) != 0) {
            status = fail("utilTarsiLoadNetworkFromBuffer");
        } else if (utilTarsiSetInput(runtime, 0, image.pixels.data(), image.pixels.size(), memory, info) != 0) {
            status = fail("utilTarsiSetInput");
        } else if (utilTarsiSetOutput(runtime, 0, output->data(), output->size(), memory, info) != 0) {
            status = fail("utilTarsiSetOutput");
        } else if (utilTarsiInference(runtime, info) != 0) {
            status = fail("utilTarsiInference");
        }
        utilTarsiRelease(runtime, info);
    }
    if (utilTarsiUnInit(&info) != 0 && status == 0) status = fail("utilTarsiUnInit");
    return status;
}

// copyToImageBuffer() puts bytes into an image buffer, as for a camera
// device to read, and gives the buffer back.
int copyToImageBuffer(const std::vector<uint8_t>& bytes) {
    utilImageBufferParam buffer{};
    if (!utilImageBufferInit(&buffer)) return fail("utilImageBufferInit");
    int status = 0;
    buffer.size = bytes.size();
    if (!utilGetImageBuffer(&buffer)) {
        status = fail("utilGetImageBuffer");
    } else {
        auto* address = static_cast<uint8_t*>(buffer.virtual_address);
        for (size_t i = 0; i < bytes.size(); ++i) address[i] = bytes[i];
        if (!utilCacheFlushByRange(buffer)) status = fail("utilCacheFlushByRange");
        if (!utilFreeImageBuffer(buffer) && status == 0) status = fail("utilFreeImageBuffer");
    }
    if (!utilImageBufferUnInit(&buffer) && status == 0) status = fail("utilImageBufferUnInit");
    return status;
}

int work() {
    Image image;
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i % 2 ? 255 : 0);

    utilTraceBegin("firstProgram:blur");
    const bool blurred = blurOnPool(&image);
    utilTraceEnd();
    if (!blurred) return fail("the blur on the task pool");

    std::vector<uint8_t> output;
    if (int status = runNetwork(image, &output); status != 0) return status;
    return copyToImageBuffer(output);
}

}  // namespace

int main() {
    utilTimeVal start;
    utilGetTime(&start);

    // A performance hint for the run. Without the device's client library
    // (on a workstation) Init gives -1 and stubs that refuse every lock: the
    // program runs on without the hint.
    utilPowerperfAPI perf;
    const bool have_client = utilPowerperfInit(&perf) == 0;
    int boost[2] = {1, 1};  // the service's own encoding of a CPU frequency floor
    const int lock = perf.perf_lock_acq(0, 2000, boost, 2);

    const int status = work();

    if (lock >= 0) perf.perf_lock_rel(lock);
    utilPowerperfUnInit(&perf);

    utilTimeVal end;
    utilGetTime(&end);
    float msec = 0;
    utilTimeDiffMsec(&msec, start, end);
    // A debug message: shown at details level 5 (LUMORA_ULOG_DETAILS_LEVEL=5).
    utilLOGD(UTIL_MODULE_PLATFORM, kTag, "run %s in %.3f ms, performance client %s\n", status == 0 ? "done" : "failed",
             msec, have_client ? "present" : "absent");
    if (status == 0) printf("first_program: every family answered\n");
    return status;
}
