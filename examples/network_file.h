// What the example programs and the tools check of a network file before
// the runtime sees it: the workstation's runtime runs a file that is no
// TensorFlow Lite model as its copy network, which is not what was asked.
#ifndef LUMORA_EXAMPLES_NETWORK_FILE_H
#define LUMORA_EXAMPLES_NETWORK_FILE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumora/tarsi.h"

namespace lumora_demo {

// checkNetworkFile() is empty for a file that opens and carries the
// TensorFlow Lite identifier, else why not: a model's JSON text is named
// as such.
inline std::string checkNetworkFile(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return std::string("cannot open: ") + strerror(errno);
    char head[64] = {};
    const size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    if (got >= 8 && memcmp(head + 4, "TFL3", 4) == 0) return "";
    std::string why = "not a TensorFlow Lite model (no \"TFL3\" identifier at bytes 4 to 7)";
    const char* first = head;
    while (first < head + got && strchr(" \t\r\n", *first)) ++first;
    if (first < head + got && *first == '{') {
        why +=
            "; it looks like a model's JSON text, which flatc -b compiles into one with the schema subset "
            "tflite_subset.fbs";
    }
    return why;
}

// readGeneration() reads a runtime generation, 4 to 7, into its selector;
// false, said by program, for anything else.
inline bool readGeneration(const char* program, const std::string& value, uint32_t* selector) {
    if (value.size() != 1 || value[0] < '4' || value[0] > '7') {
        fprintf(stderr, "%s: --generation takes 4, 5, 6 or 7, not \"%s\"\n", program, value.c_str());
        return false;
    }
    *selector = UTIL_TARSI_GENERATION_4_X + static_cast<uint32_t>(value[0] - '4');
    return true;
}

// readCount() reads a count from lowest to highest, digits alone (strtoul()
// would take a sign, spaces and a tail; a count too large for it comes back
// as ULONG_MAX, which is refused too); false for anything else, for the
// caller to say which option wanted what.
inline bool readCount(const std::string& value, unsigned long lowest, unsigned long highest, uint32_t* count) {
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long number = digits ? strtoul(value.c_str(), nullptr, 10) : 0;
    if (!digits || number < lowest || number > highest) return false;
    *count = static_cast<uint32_t>(number);
    return true;
}

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_NETWORK_FILE_H
