// The task pool's clock, which times its watches and the caller's gaps.
#ifndef LUMORA_TPQ_CLOCK_H
#define LUMORA_TPQ_CLOCK_H

#include <time.h>

#include <cstdint>

namespace lumora_tpq {

// nowNs() is CLOCK_MONOTONIC in nanoseconds, which no change of the wall
// clock moves.
inline int64_t nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace lumora_tpq

#endif  // LUMORA_TPQ_CLOCK_H
