// The demonstration on the largest image it accepts and on the hostile files
// it refuses: the peak resident memory and the time of each run, the demo
// started as a program of its own and measured by wait4(). The goal is a
// peak of at most 2.2 times the decoded image, alpha or not.
//
// The network stage runs tile by tile, so what it holds is a tile's floats
// whatever the image. Arm NN's reference backend takes about 3.5 us a pixel
// for the demonstration's own network, some sixteen minutes for the largest
// image: those runs take a network of one RELU on the same 64x64 tiles
// instead, and the demonstration's own runs on a 2048x2048 image for its
// time.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demo_network.h"
#include "image_encoders.h"
#include "image_io.h"
#include "model_writer.h"
#include "summary.h"

namespace {

using lumora_test::Bytes;

struct Run {
    bool refused = false;  // exited with status 1
    bool succeeded = false;
    double seconds = 0;
    double peak_mib = 0;
};

Run runDemo(const std::string& input, const std::string& output, const std::string& network) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        setenv("LUMORA_PROPERTIES", LUMORA_DEMO_PROPERTIES, 1);
        if (network.empty()) {
            execl(LUMORA_DEMO_PROGRAM, LUMORA_DEMO_PROGRAM, "--output", output.c_str(), input.c_str(),
                  static_cast<char*>(nullptr));
        } else {
            execl(LUMORA_DEMO_PROGRAM, LUMORA_DEMO_PROGRAM, "--network", network.c_str(), "--output", output.c_str(),
                  input.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    Run run;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.refused = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    return run;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && file.good();
}

// reluOnTiles() is a network of one RELU on the demonstration's tiles of
// RGB, the cheapest the reference backend runs.
Bytes reluOnTiles() {
    using namespace lumora_tflite;
    const auto side = static_cast<int32_t>(lumora_demo::kNetworkTile);
    ModelWriter writer;
    const int input = writer.tensor({1, side, side, 3}, {}, "in");
    const int output = writer.tensor({1, side, side, 3}, {}, "out");
    writer.op(Op::RELU, {input}, {output});
    return writer.finish({input}, {output});
}

struct Case {
    const char* label;
    bool accepted;           // what the demo should do with it
    bool relu;               // the network of one RELU, else the demonstration's own
    uint64_t decoded_bytes;  // of an accepted image
    const char* summary;     // its row in the run's summary
    std::function<Bytes()> contents;
};

}  // namespace

int main() {
    constexpr uint32_t kSide = lumora_demo::kMaxImageSide;
    // clang-format off
    const std::vector<Case> cases = {
        {"16384x16384 RGB PNG, the largest accepted", true, true, uint64_t{kSide} * kSide * 3,
         "peak resident memory, 16384x16384 RGB PNG",
         [] { return lumora_test::encodePng({kSide, kSide, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE,
                                             lumora_test::gradient(kSide, kSide, 3), {}}); }},
        // Its alpha waits beside the filter and the network as a plane of
        // its own.
        {"16384x16384 RGBA PNG, alpha carried through", true, true, uint64_t{kSide} * kSide * 4,
         "peak resident memory, 16384x16384 RGBA PNG",
         [] { return lumora_test::encodePng({kSide, kSide, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE,
                                             lumora_test::gradient(kSide, kSide, 4), {}}); }},
        // Its peak is mostly what any run holds besides the images.
        {"2048x2048 RGB PNG, the demonstration's network", true, false, uint64_t{2048} * 2048 * 3, nullptr,
         [] { return lumora_test::encodePng({2048, 2048, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE,
                                             lumora_test::gradient(2048, 2048, 3), {}}); }},
        {"41-byte PNG cut in a chunk of 2^31-1 bytes", false, false, 0, nullptr,
         [] { return lumora_test::pngCutAtChunk("tEXt", 0x7FFFFFFF); }},
        {"19-byte PPM header claiming 16384x16384", false, false, 0, nullptr,
         [] { return lumora_test::ppmHeaderAlone(16384, 16384); }},
        {"16384x16384 gray JPEG of 101 progressive scans", false, false, 0, nullptr,
         [] {
             return lumora_test::encodeJpeg(kSide, kSide, 1, lumora_test::gradient(kSide, kSide, 1),
                                            lumora_demo::kMaxJpegScans + 1);
         }},
    };
    // clang-format on

    char pattern[] = "/tmp/lumora_demo_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("demo_bench: mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string output = dir + "/out.png";
    const std::string relu = dir + "/relu.tflite";
    if (!writeFile(relu, reluOnTiles())) {
        fprintf(stderr, "demo_bench: cannot write %s\n", relu.c_str());
        return 1;
    }
    printf("The 16384x16384 runs take --network of one RELU on %ux%u tiles.\n", lumora_demo::kNetworkTile,
           lumora_demo::kNetworkTile);
    printf("%-50s %10s  %-8s %9s %10s %8s\n", "input", "file bytes", "result", "peak MiB", "x decoded", "seconds");
    int failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string input = dir + "/input" + std::to_string(i);
        size_t file_bytes = 0;
        {
            // Made and released before the demo starts, so that none of it is
            // counted in the child's peak.
            const Bytes bytes = c.contents();
            file_bytes = bytes.size();
            if (!writeFile(input, bytes)) {
                fprintf(stderr, "demo_bench: cannot make %s\n", c.label);
                ++failures;
                continue;
            }
        }
        // The child starts as a copy of this process: what malloc kept of
        // the file's making would count in its peak until it execs.
        malloc_trim(0);
        const Run run = runDemo(input, output, c.relu && LUMORA_BENCH_NETWORKS ? relu : "");
        unlink(input.c_str());
        const bool expected = c.accepted ? run.succeeded : run.refused;
        failures += expected ? 0 : 1;
        const char* result = run.succeeded ? "written" : run.refused ? "refused" : "FAILED";
        char ratio[16] = "";
        if (c.decoded_bytes != 0) {
            const double times = run.peak_mib * 1024 * 1024 / static_cast<double>(c.decoded_bytes);
            snprintf(ratio, sizeof ratio, "%.2fx", times);
            if (c.summary) summaryRow("demo", c.summary, "the decoded image", times, "<= 2.20");
        }
        printf("%-50s %10zu  %-8s %9.1f %10s %8.2f\n", c.label, file_bytes, result, run.peak_mib, ratio, run.seconds);
        fflush(stdout);
    }
    unlink(output.c_str());
    unlink(relu.c_str());
    rmdir(dir.c_str());
    return failures == 0 ? 0 : 1;
}
