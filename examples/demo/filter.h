// The demonstration's filter stage: the image's colour filtered in strips of
// rows on the task pool, one job a strip.
#ifndef LUMORA_EXAMPLES_DEMO_FILTER_H
#define LUMORA_EXAMPLES_DEMO_FILTER_H

#include <cstdint>
#include <vector>

#include "image_io.h"
#include "lumora/tpq.h"
#include "options.h"

namespace lumora_demo {

// filterOnPool() filters the source's colour into *colour and copies its
// alpha, if it has any, into *alpha: together no larger than the source.
// False, having said why, where a job cannot be queued.
bool filterOnPool(tpq_* pool, const Image& source, Filter filter, std::vector<uint8_t>* colour,
                  std::vector<uint8_t>* alpha);

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_DEMO_FILTER_H
