// Settings that a person gives the stand-ins through the environment.
#ifndef LUMORA_HOST_ENVIRONMENT_H
#define LUMORA_HOST_ENVIRONMENT_H

#include <cstdint>

namespace lumora_host {

// numberFromEnvironment() reads the variable name, a decimal or
// 0x-hexadecimal number of at most bits (32 or 64) bits, into *value and
// returns true. It returns false, leaving *value as it was, for an unset or
// empty variable, and for any other text, which it reports on stderr under
// library (the stand-in's file name).
bool numberFromEnvironment(const char* library, const char* name, unsigned bits, uint64_t* value);

}  // namespace lumora_host

#endif  // LUMORA_HOST_ENVIRONMENT_H
