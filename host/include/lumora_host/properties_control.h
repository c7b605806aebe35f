// Control interface of the host libsystemproperties.so, for tests.
//
// The store is seeded once, at its first use, from the key=value file named
// by LUMORA_PROPERTIES, then with ro.vendor.kpx_nn_support=1 unless the file
// gave that property a value.
#ifndef LUMORA_HOST_PROPERTIES_CONTROL_H
#define LUMORA_HOST_PROPERTIES_CONTROL_H

#include "lumora_host/export.h"

namespace lumora_host {

// clear_properties() empties the store (read-only properties included); the
// file is not read again.
LUMORA_HOST_API void clear_properties();

// load_properties() adds the key=value lines of a file, as at seeding; false
// when the file cannot be read.
LUMORA_HOST_API bool load_properties(const char* path);

}  // namespace lumora_host

#endif  // LUMORA_HOST_PROPERTIES_CONTROL_H
