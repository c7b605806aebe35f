// Settings that a person gives the stand-ins through the environment.
#ifndef LUMORA_HOST_ENVIRONMENT_H
#define LUMORA_HOST_ENVIRONMENT_H

#include <cstdint>

namespace lumora_host {

// number_from_environment() reads the variable name as a decimal or
// 0x-hexadecimal number of at most bits (32 or 64) bits into *value and
// returns true. An
// unset or empty variable returns false; so does any other text, which
// library (the stand-in's file name) reports on stderr. *value is then left
// as it was.
bool number_from_environment(const char* library, const char* name, unsigned bits, uint64_t* value);

}  // namespace lumora_host

#endif  // LUMORA_HOST_ENVIRONMENT_H
