// The caller's own work that the snippets of docs/using.md call: a trivial
// camera algorithm, so that every snippet compiles and runs as it is printed.
#ifndef LUMORA_EXAMPLES_ALGORITHM_H
#define LUMORA_EXAMPLES_ALGORITHM_H

#include <cstdint>
#include <cstring>
#include <vector>

// Strip is one band of rows that one job blurs.
struct Strip {
    std::vector<uint8_t> rows;
};

// blur() smooths a strip along its rows.
inline void blur(Strip* strip) {
    std::vector<uint8_t>& rows = strip->rows;
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
        rows[i] = static_cast<uint8_t>((rows[i - 1] + 2 * rows[i] + rows[i + 1]) / 4);
    }
}

inline void denoise() {}

inline void run() {}

// fill() writes a grey ramp into size bytes at address.
inline void fill(void* address, uint64_t size) {
    auto* bytes = static_cast<uint8_t*>(address);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
}

#endif  // LUMORA_EXAMPLES_ALGORITHM_H
