// The main of a fuzzer's seed writer: PROGRAM FOLDER writes each seed into
// FOLDER as a file of its name.
#ifndef LUMORA_TESTS_FUZZ_SEEDS_H
#define LUMORA_TESTS_FUZZ_SEEDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumora_fuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// writeSeeds() is the program's exit status: 2 for a wrong command line, 1
// where a seed could not be written (an empty one is a fault of its maker).
inline int writeSeeds(int argc, char** argv, const std::vector<Seed>& seeds) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    for (const Seed& seed : seeds) {
        const std::string path = folder + "/" + seed.name;
        FILE* file = seed.bytes.empty() ? nullptr : fopen(path.c_str(), "wb");
        const bool written = file && fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) == seed.bytes.size();
        if (!file || fclose(file) != 0 || !written) {
            fprintf(stderr, "%s: cannot make %s\n", argv[0], path.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace lumora_fuzz

#endif  // LUMORA_TESTS_FUZZ_SEEDS_H
