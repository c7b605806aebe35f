// How many CPUs the module's networks may use.
#ifndef LUMORA_TFLITE_CPUS_H
#define LUMORA_TFLITE_CPUS_H

#include <sched.h>

#include <algorithm>
#include <cstdint>

namespace lumora_tflite {

// cpusAvailable() is how many CPUs the process may run on (its affinity
// set), which no network's threads outnumber.
inline uint32_t cpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<uint32_t>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_CPUS_H
