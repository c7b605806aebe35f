// libFuzzer's entry to the demonstration's image reader. Each input is
// written to a file of this process's own and read back: a refusal is the
// reader doing its work, while a sanitizer report, a crash, a leak or an
// allocation past libFuzzer's memory limit is a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_io.h"

namespace {

const std::string& inputPath() {
    static const std::string* path = [] {
        const char* folder = getenv("TMPDIR");
        auto* name = new std::string(std::string(folder && *folder ? folder : "/tmp") + "/lumora_image_fuzzer." +
                                     std::to_string(getpid()));
        atexit([] { unlink(inputPath().c_str()); });
        return name;
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(inputPath().c_str(), "wb");
    if (!file) abort();
    const bool written = fwrite(data, 1, size, file) == size;
    if (fclose(file) != 0 || !written) abort();
    lumora_demo::Image image;
    lumora_demo::readImage(inputPath(), &image);
    return 0;
}
