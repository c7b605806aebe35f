// TileProgress paces the lines that say how far a run of tiles (or of any
// steps: a benchmark's inferences) has got, so that a network stage of
// seconds or minutes is not silent: the first line comes once the run has
// taken a second, the next a second after it, and none for the last tile,
// whose end the run reports itself. A run of under a second shows none.
#ifndef LUMORA_EXAMPLES_TILE_PROGRESS_H
#define LUMORA_EXAMPLES_TILE_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumora_demo {

class TileProgress {
public:
    explicit TileProgress(uint32_t total, double interval_ms = 1000, const char* steps = "tiles")
        : total_(total), interval_ms_(interval_ms), next_ms_(interval_ms), steps_(steps) {}

    // setTotal() is for a run whose length grows as it goes.
    void setTotal(uint32_t total) { total_ = total; }

    // tileDone() counts a tile finished elapsed_ms after the run began: the
    // line to show then, or empty.
    std::string tileDone(double elapsed_ms) {
        ++done_;
        if (done_ >= total_ || elapsed_ms < next_ms_) return "";
        // A tile slower than the interval gets a line of its own, not a
        // burst of the ones it held back.
        next_ms_ = elapsed_ms + interval_ms_;
        const double left_ms = elapsed_ms * (total_ - done_) / done_;
        char line[128];
        snprintf(line, sizeof line, "%u of %u %s (%u%%) done in %.1f s, about %.1f s left", done_, total_, steps_,
                 static_cast<unsigned>(uint64_t{done_} * 100 / total_), elapsed_ms / 1000, left_ms / 1000);
        return line;
    }

private:
    uint32_t total_;
    double interval_ms_;
    double next_ms_;
    const char* steps_;
    uint32_t done_ = 0;
};

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_TILE_PROGRESS_H
