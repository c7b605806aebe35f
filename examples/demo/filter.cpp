#include "filter.h"

#include <algorithm>
#include <cstdio>

#include "demo.h"
#include "lumora/log.h"
#include "lumora/trace.h"

namespace lumora_demo {

namespace {

constexpr uint32_t kStripRows = 32;
constexpr uint32_t kMaxStrips = 256;

// FilterJob is shared by every strip job of one batch; each job finds its
// strip from its place in the batch.
struct FilterJob {
    const Image* source;
    uint8_t* colour;  // the filtered colour channels, without alpha
    uint8_t* alpha;   // null, or the source's alpha as a plane of its own
    Filter filter;
    int strips_by_worker[kDemoWorkers];  // each worker counts in its own slot
};

uint8_t clampByte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

void filterRows(const FilterJob& job, uint32_t first, uint32_t last) {
    const Image& image = *job.source;
    const uint32_t width = image.width;
    const uint32_t channels = image.channels;
    const uint32_t colours = channels - (hasAlpha(channels) ? 1 : 0);
    const size_t stride = size_t{width} * channels;
    for (uint32_t y = first; y < last; ++y) {
        // Edge rows and columns repeat the image's border.
        const uint8_t* above = image.pixels.data() + (y == 0 ? 0 : y - 1) * stride;
        const uint8_t* row = image.pixels.data() + y * stride;
        const uint8_t* below = image.pixels.data() + (y + 1 == image.height ? y : y + 1) * stride;
        uint8_t* out = job.colour + size_t{y} * width * colours;
        uint8_t* alpha = job.alpha ? job.alpha + size_t{y} * width : nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t left = (x == 0 ? x : x - 1) * channels;
            const size_t middle = size_t{x} * channels;
            const size_t right = (x + 1 == width ? x : x + 1) * channels;
            uint8_t* pixel = out + size_t{x} * colours;
            if (alpha) alpha[x] = row[middle + colours];
            for (uint32_t c = 0; c < colours; ++c) {
                const int centre = row[middle + c];
                const int cross = above[middle + c] + below[middle + c] + row[left + c] + row[right + c];
                if (job.filter == Filter::kBlur) {
                    // 1 2 1 / 2 4 2 / 1 2 1, over 16.
                    const int corners = above[left + c] + above[right + c] + below[left + c] + below[right + c];
                    pixel[c] = static_cast<uint8_t>((4 * centre + 2 * cross + corners + 8) / 16);
                } else {
                    pixel[c] = clampByte(5 * centre - cross);
                }
            }
        }
    }
}

void* filterStrip(void* arg, rtinfo* info) {
    auto* job = static_cast<FilterJob*>(arg);
    // Every job is queued before the batch runs, so job ids number the
    // batch's jobs 0 to job_count - 1.
    const uint64_t height = job->source->height;
    const auto first = static_cast<uint32_t>(height * static_cast<uint64_t>(info->job_id) / info->job_count);
    const auto last = static_cast<uint32_t>(height * static_cast<uint64_t>(info->job_id + 1) / info->job_count);
    utilTraceBegin("lumoraDemo:strip");
    filterRows(*job, first, last);
    utilTraceEnd();
    if (info->thread_id >= 0 && info->thread_id < kDemoWorkers) ++job->strips_by_worker[info->thread_id];
    return nullptr;
}

}  // namespace

// filterOnPool() filters the source's colour into *colour and copies its
// alpha, if it has any, into *alpha: together no larger than the source.
bool filterOnPool(tpq_* pool, const Image& source, Filter filter, std::vector<uint8_t>* colour,
                  std::vector<uint8_t>* alpha) {
    const size_t pixels = size_t{source.width} * source.height;
    const bool has_alpha = hasAlpha(source.channels);
    colour->resize(pixels * (source.channels - (has_alpha ? 1 : 0)));
    alpha->resize(has_alpha ? pixels : 0);
    FilterJob job{&source, colour->data(), has_alpha ? alpha->data() : nullptr, filter, {}};
    const uint32_t strips = std::min(kMaxStrips, (source.height + kStripRows - 1) / kStripRows);
    for (uint32_t i = 0; i < strips; ++i) {
        if (tpq_add_work(pool, filterStrip, &job) != 0) {
            fprintf(stderr, "%s: cannot queue a strip job\n", kDemoProgram);
            // The queued ones run before job goes out of scope.
            tpq_exec(pool, 0);
            return false;
        }
    }
    tpq_exec(pool, 0);
    utilLOGD(kDemoModule, kDemoName, "%u strips of %ux%u: workers ran %d, %d, %d and %d\n", strips, source.width,
             source.height, job.strips_by_worker[0], job.strips_by_worker[1], job.strips_by_worker[2],
             job.strips_by_worker[3]);
    return true;
}

}  // namespace lumora_demo
