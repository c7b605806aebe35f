// A first program on the platform library: every family once, each result
// checked and everything taken given back. Copy it to start your own.
//
//   lumora_first_program NETWORK.tflite
//   build/gcc/examples/lumora_first_program examples/networks/negative.tflite
//
// It logs under a module id of its own, marks a trace section, blurs a
// picture in strips on a task pool, runs it through the network on the
// runtime and checks that the network made its negative (1 - x, what
// examples/networks/negative.tflite computes), puts the negative into an
// image buffer, times the whole with the system clock and holds a
// performance hint while it works. It says on stdout what it did. Exit
// status 0 when every step succeeded, 1 (with a line on stderr) when one
// failed, 2 for a command line without a network.
#include <cmath>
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

// The program's own module id, beside the library's 0x10006001: a details
// mask of 0x10010001 shows its debug lines alone (see lumora/log.h).
constexpr auto kFirstProgramModule = static_cast<UTILModuleIdEnum>(0x10010001);
constexpr const char* kTag = "firstProgram";
// The picture is what negative.tflite takes: 64x64 RGB.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kChannels = 3;
constexpr size_t kSamples = size_t{kWidth} * kHeight * kChannels;
constexpr uint32_t kStrips = 4;

// fail() says which step failed; main() returns its result.
int fail(const char* step) {
    utilLOGE(kFirstProgramModule, kTag, "%s failed\n", step);
    fprintf(stderr, "first_program: %s failed\n", step);
    return 1;
}

// A job's argument: the picture, shared by all jobs, each of which finds its
// rows from its place in the batch.
struct Image {
    std::vector<uint8_t> samples = std::vector<uint8_t>(kSamples);
};

void* blurRows(void* arg, rtinfo* info) {
    auto* image = static_cast<Image*>(arg);
    // Every job is queued before tpq_exec, so job ids run 0 to job_count - 1.
    const auto job = static_cast<uint32_t>(info->job_id);
    const auto jobs = static_cast<uint32_t>(info->job_count);
    const uint32_t first = kHeight * job / jobs;
    const uint32_t last = kHeight * (job + 1) / jobs;
    for (uint32_t y = first; y < last; ++y) {
        uint8_t* row = &image->samples[size_t{y} * kWidth * kChannels];
        for (uint32_t i = kChannels; i + kChannels < kWidth * kChannels; ++i) {
            row[i] = static_cast<uint8_t>((row[i - kChannels] + 2 * row[i] + row[i + kChannels]) / 4);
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

// isNegative() is whether each output sample is 1 - its input, as far as
// float rounding goes; it says which is not.
bool isNegative(const std::vector<float>& input, const std::vector<float>& output, const char* network) {
    for (size_t i = 0; i < input.size(); ++i) {
        if (std::fabs(output[i] - (1.0f - input[i])) > 1e-6f) {
            fprintf(stderr, "first_program: %s did not compute the negative: sample %zu is %g, not 1 - %g\n", network,
                    i, static_cast<double>(output[i]), static_cast<double>(input[i]));
            return false;
        }
    }
    return true;
}

// runNetwork() runs the picture, as samples from 0 to 1, through the network
// file into negative, and checks that it is the picture's negative.
int runNetwork(const Image& image, const char* network, std::vector<float>* negative) {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) return fail("utilTarsiInit (is ro.vendor.kpx_nn_support 1?)");

    std::vector<float> input(kSamples);
    for (size_t i = 0; i < kSamples; ++i) input[i] = static_cast<float>(image.samples[i]) / 255.0f;
    negative->resize(kSamples);
    const unsigned long bytes = kSamples * sizeof(float);
    const utilEnvOptions options{};        // the runtime's defaults
    const utilBufferAttribute memory{-1};  // ordinary memory, not an image buffer
    void* runtime = nullptr;
    unsigned long input_size = 0;
    unsigned long output_size = 0;
    int status = 0;
    if (utilTarsiCreate(&options, &runtime, info) != 0) {
        status = fail("utilTarsiCreate");
    } else {
        // The runtime says why it refuses a network, on the line before.
        if (utilTarsiLoadNetworkFromFile(runtime, network, info) != 0) {
            status = fail("utilTarsiLoadNetworkFromFile");
        } else if (utilTarsiGetInputSize(runtime, 0, &input_size, info) != 0 ||
                   utilTarsiGetOutputSize(runtime, 0, &output_size, info) != 0) {
            status = fail("utilTarsiGetInputSize and utilTarsiGetOutputSize");
        } else if (input_size != bytes || output_size != bytes) {
            status = fail("a network of 64x64 RGB floats in and out (negative.tflite's)");
        } else if (utilTarsiSetInput(runtime, 0, input.data(), bytes, memory, info) != 0) {
            status = fail("utilTarsiSetInput");
        } else if (utilTarsiSetOutput(runtime, 0, negative->data(), bytes, memory, info) != 0) {
            status = fail("utilTarsiSetOutput");
        } else if (utilTarsiInference(runtime, info) != 0) {
            status = fail("utilTarsiInference");
        } else if (!isNegative(input, *negative, network)) {
            status = 1;
        }
        utilTarsiRelease(runtime, info);
    }
    if (utilTarsiUnInit(&info) != 0 && status == 0) status = fail("utilTarsiUnInit");
    return status;
}

// copyToImageBuffer() puts samples from 0 to 1 into an image buffer as
// bytes, as for a camera device to read, and gives the buffer back.
int copyToImageBuffer(const std::vector<float>& samples) {
    utilImageBufferParam buffer{};
    if (!utilImageBufferInit(&buffer)) return fail("utilImageBufferInit");
    int status = 0;
    buffer.size = samples.size();
    if (!utilGetImageBuffer(&buffer)) {
        status = fail("utilGetImageBuffer");
    } else {
        auto* address = static_cast<uint8_t*>(buffer.virtual_address);
        for (size_t i = 0; i < samples.size(); ++i) address[i] = static_cast<uint8_t>(std::lround(samples[i] * 255));
        if (!utilCacheFlushByRange(buffer)) status = fail("utilCacheFlushByRange");
        if (!utilFreeImageBuffer(buffer) && status == 0) status = fail("utilFreeImageBuffer");
    }
    if (!utilImageBufferUnInit(&buffer) && status == 0) status = fail("utilImageBufferUnInit");
    return status;
}

int work(const char* network) {
    Image image;
    for (size_t i = 0; i < kSamples; ++i) image.samples[i] = static_cast<uint8_t>(i % 2 ? 255 : 0);

    utilTraceBegin("firstProgram:blur");
    const bool blurred = blurOnPool(&image);
    utilTraceEnd();
    if (!blurred) return fail("the blur on the task pool");
    printf("first_program: blurred a 64x64 RGB picture in %u strips on a task pool\n", kStrips);

    std::vector<float> negative;
    if (int status = runNetwork(image, network, &negative); status != 0) return status;
    printf("first_program: %s made its negative, 1 - x, on the 7.x runtime\n", network);
    if (int status = copyToImageBuffer(negative); status != 0) return status;
    printf("first_program: the negative went into an image buffer of %zu bytes\n", negative.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr,
                "usage: lumora_first_program NETWORK.tflite\n"
                "  e.g. build/gcc/examples/lumora_first_program examples/networks/negative.tflite\n");
        return 2;
    }
    utilTimeVal start;
    utilGetTime(&start);

    // A performance hint for the run. Without the device's client library
    // (on a workstation) Init gives -1 and stubs that refuse every lock: the
    // program runs on without the hint.
    utilPowerperfAPI perf;
    const bool have_client = utilPowerperfInit(&perf) == 0;
    int boost[2] = {1, 1};  // the service's own encoding of a CPU frequency floor
    const int lock = perf.perf_lock_acq(0, 2000, boost, 2);

    const int status = work(argv[1]);

    if (lock >= 0) perf.perf_lock_rel(lock);
    utilPowerperfUnInit(&perf);

    utilTimeVal end;
    utilGetTime(&end);
    float msec = 0;
    utilTimeDiffMsec(&msec, start, end);
    // A debug message: shown at details level 5 (LUMORA_ULOG_DETAILS_LEVEL=5).
    utilLOGD(kFirstProgramModule, kTag, "run %s in %.3f ms, performance client %s\n", status == 0 ? "done" : "failed",
             msec, have_client ? "present" : "absent");
    if (status == 0) printf("first_program: every family answered, in %.3f ms\n", msec);
    return status;
}
