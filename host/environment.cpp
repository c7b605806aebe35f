#include "environment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumora_host {

bool numberFromEnvironment(const char* library, const char* name, unsigned bits, uint64_t* value) {
    const char* text = getenv(name);
    if (!text || *text == '\0') return false;
    const uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = strtoull(text, &end, 0);
    // strtoull takes "-1" for the largest number; a sign is refused instead.
    if (*end != '\0' || errno == ERANGE || strchr(text, '-') || number > max) {
        fprintf(stderr, "%s: ignoring %s=%s (not a %u-bit number)\n", library, name, text, bits);
        return false;
    }
    *value = number;
    return true;
}

}  // namespace lumora_host
