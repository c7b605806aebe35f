// The demonstration on the largest image it accepts and on the hostile files
// it refuses: the peak resident memory and the time of each run, the demo
// started as a program of its own and measured by wait4(). The goal is a
// peak of at most 2.2 times the decoded image, alpha or not.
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

#include "image_encoders.h"
#include "image_io.h"
#include "summary.h"

namespace {

using lumora_test::Bytes;

struct Run {
    bool refused = false;  // exited with status 1
    bool succeeded = false;
    double seconds = 0;
    double peak_mib = 0;
};

Run runDemo(const std::string& input, const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        setenv("LUMORA_PROPERTIES", LUMORA_DEMO_PROPERTIES, 1);
        execl(LUMORA_DEMO_PROGRAM, LUMORA_DEMO_PROGRAM, "--output", output.c_str(), input.c_str(),
              static_cast<char*>(nullptr));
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

struct Case {
    const char* label;
    bool accepted;  // what the demo should do with it
    uint64_t decoded_bytes;  // of an accepted image
    const char* summary;     // its row in the run's summary
    std::function<Bytes()> contents;
};

}  // namespace

int main() {
    constexpr uint32_t kSide = lumora_demo::kMaxImageSide;
    const std::vector<Case> cases = {
        {"16384x16384 RGB PNG, the largest accepted", true, uint64_t{kSide} * kSide * 3,
         "peak resident memory, 16384x16384 RGB PNG",
         [] { return lumora_test::encodePng({kSide, kSide, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE,
                                             lumora_test::gradient(kSide, kSide, 3), {}}); }},
        // Its alpha waits beside the filter and the network as a plane of
        // its own.
        {"16384x16384 RGBA PNG, alpha carried through", true, uint64_t{kSide} * kSide * 4,
         "peak resident memory, 16384x16384 RGBA PNG",
         [] { return lumora_test::encodePng({kSide, kSide, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE,
                                             lumora_test::gradient(kSide, kSide, 4), {}}); }},
        {"41-byte PNG cut in a chunk of 2^31-1 bytes", false, 0, nullptr,
         [] { return lumora_test::pngCutAtChunk("tEXt", 0x7FFFFFFF); }},
        {"19-byte PPM header claiming 16384x16384", false, 0, nullptr,
         [] { return lumora_test::ppmHeaderAlone(16384, 16384); }},
        {"16384x16384 gray JPEG of 101 progressive scans", false, 0, nullptr,
         [] {
             return lumora_test::encodeJpeg(kSide, kSide, 1, lumora_test::gradient(kSide, kSide, 1),
                                            lumora_demo::kMaxJpegScans + 1);
         }},
    };

    char pattern[] = "/tmp/lumora_demo_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("demo_bench: mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string output = dir + "/out.png";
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
        const Run run = runDemo(input, output);
        unlink(input.c_str());
        const bool expected = c.accepted ? run.succeeded : run.refused;
        failures += expected ? 0 : 1;
        const char* result = run.succeeded ? "written" : run.refused ? "refused" : "FAILED";
        char ratio[16] = "";
        if (c.decoded_bytes != 0) {
            const double times = run.peak_mib * 1024 * 1024 / static_cast<double>(c.decoded_bytes);
            snprintf(ratio, sizeof ratio, "%.2fx", times);
            summaryRow("demo", c.summary, "the decoded image", times, "<= 2.20");
        }
        printf("%-50s %10zu  %-8s %9.1f %10s %8.2f\n", c.label, file_bytes, result, run.peak_mib, ratio, run.seconds);
        fflush(stdout);
    }
    unlink(output.c_str());
    rmdir(dir.c_str());
    return failures == 0 ? 0 : 1;
}
