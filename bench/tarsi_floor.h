// The floor of any forwarder of utilTarsiInference, in a library of the
// benchmark's own.
#ifndef LUMORA_BENCH_TARSI_FLOOR_H
#define LUMORA_BENCH_TARSI_FLOOR_H

#include "lumora/tarsi.h"

// floorInference() takes what utilTarsiInference takes and calls the 7.x
// entry point through the PLT with the address of its descriptor: the least
// any forwarder can do.
LUMORA_API int floorInference(void* runtime, utilTarsiInfo info);

#endif  // LUMORA_BENCH_TARSI_FLOOR_H
