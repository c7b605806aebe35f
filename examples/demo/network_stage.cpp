#include "network_stage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"
#include "demo_network.h"
#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/tarsi.h"
#include "tile_progress.h"

namespace lumora_demo {

namespace {

// The largest network tile taken, with its border, on a side: its floats
// are allocated for what the model claims.
constexpr uint32_t kMaxTileSide = 4096;

// NetworkTiles is how a network covers the image: it takes a tile with a
// border and gives the tile without it.
struct NetworkTiles {
    uint32_t input_height, input_width;    // a tile with its border
    uint32_t output_height, output_width;  // what the network writes of it
    uint32_t border_y, border_x;           // on each side
};

std::string dimensionsText(const utilRuntimeAPIDimensions& dimensions) {
    return std::to_string(dimensions.dimensions[0]) + "x" + std::to_string(dimensions.dimensions[1]) + "x" +
           std::to_string(dimensions.dimensions[2]) + "x" + std::to_string(dimensions.dimensions[3]);
}

// networkTiles() reads the network's tile from the runtime; empty when the
// network takes and gives float32 tiles of the image's colours, else why not.
std::string networkTiles(void* runtime, const utilTarsiInfo& info, uint32_t colours, NetworkTiles* tiles) {
    utilRuntimeAPIDimensions in{};
    utilRuntimeAPIDimensions out{};
    unsigned long in_size = 0;
    unsigned long out_size = 0;
    if (utilTarsiGetInputPaddedDimensions(runtime, 0, &in, info) != 0 ||
        utilTarsiGetOutputPaddedDimensions(runtime, 0, &out, info) != 0 ||
        utilTarsiGetInputSize(runtime, 0, &in_size, info) != 0 ||
        utilTarsiGetOutputSize(runtime, 0, &out_size, info) != 0) {
        return "the runtime cannot describe its first input and output (a rank above 4?)";
    }
    const auto* i = in.dimensions;
    const auto* o = out.dimensions;
    const bool fits = i[0] == 1 && o[0] == 1 && i[3] == colours && o[3] == colours && o[1] > 0 && o[2] > 0 &&
                      i[1] >= o[1] && i[2] >= o[2] && (i[1] - o[1]) % 2 == 0 && (i[2] - o[2]) % 2 == 0;
    if (!fits) {
        return "its input " + dimensionsText(in) + " and output " + dimensionsText(out) + " are not tiles of " +
               std::to_string(colours) + " colour channels (1 x h x w x " + std::to_string(colours) +
               " in, 1 x (h - 2a) x (w - 2b) x " + std::to_string(colours) + " out)";
    }
    if (i[1] > kMaxTileSide || i[2] > kMaxTileSide) {
        return "its tile of " + std::to_string(i[1]) + "x" + std::to_string(i[2]) + " is larger than the " +
               std::to_string(kMaxTileSide) + "x" + std::to_string(kMaxTileSide) + " taken";
    }
    const uint64_t in_floats = uint64_t{i[1]} * i[2] * i[3];
    const uint64_t out_floats = uint64_t{o[1]} * o[2] * o[3];
    if (in_size != in_floats * sizeof(float) || out_size != out_floats * sizeof(float)) {
        return "its input or output is not float32 (" + std::to_string(in_size) + " and " + std::to_string(out_size) +
               " bytes)";
    }
    *tiles = {i[1], i[2], o[1], o[2], (i[1] - o[1]) / 2, (i[2] - o[2]) / 2};
    return "";
}

// tileCount() is how many tiles cover an image, the last ones cut at its
// edges.
uint32_t tileCount(const NetworkTiles& tiles, uint32_t width, uint32_t height) {
    return ((height + tiles.output_height - 1) / tiles.output_height) *
           ((width + tiles.output_width - 1) / tiles.output_width);
}

// runTiles() runs the network (called name in its progress lines) over the
// image tile by tile: each tile of the filtered image, with its border (the
// image's edge repeated beyond it), goes in as floats and its output comes
// back as bytes. The floats are a tile's alone, however large the image.
bool runTiles(void* runtime, const utilTarsiInfo& info, const char* name, const NetworkTiles& tiles,
              const NetworkImage& image, uint8_t* output, uint32_t* count) {
    const uint8_t* input = image.samples;
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    const uint32_t colours = image.colours;
    std::vector<float> in(size_t{tiles.input_height} * tiles.input_width * colours);
    std::vector<float> out(size_t{tiles.output_height} * tiles.output_width * colours);
    const utilBufferAttribute host_memory{-1};
    if (utilTarsiSetInput(runtime, 0, in.data(), in.size() * sizeof(float), host_memory, info) != 0 ||
        utilTarsiSetOutput(runtime, 0, out.data(), out.size() * sizeof(float), host_memory, info) != 0) {
        return false;
    }
    const size_t stride = size_t{width} * colours;
    TileProgress progress(tileCount(tiles, width, height));
    utilTimeVal start;
    utilGetTime(&start);
    for (uint32_t top = 0; top < height; top += tiles.output_height) {
        for (uint32_t left = 0; left < width; left += tiles.output_width) {
            float* sample = in.data();
            for (uint32_t y = 0; y < tiles.input_height; ++y) {
                const int64_t wanted_y = int64_t{top} + y - tiles.border_y;
                const auto source_y = static_cast<uint32_t>(std::clamp<int64_t>(wanted_y, 0, height - 1));
                const uint8_t* row = input + source_y * stride;
                for (uint32_t x = 0; x < tiles.input_width; ++x) {
                    const int64_t wanted_x = int64_t{left} + x - tiles.border_x;
                    const auto source_x = static_cast<uint32_t>(std::clamp<int64_t>(wanted_x, 0, width - 1));
                    for (uint32_t c = 0; c < colours; ++c) {
                        *sample++ = sampleToFloat(row[size_t{source_x} * colours + c]);
                    }
                }
            }
            if (utilTarsiInference(runtime, info) != 0) return false;
            ++*count;
            utilTimeVal now;
            utilGetTime(&now);
            float msec = 0;
            utilTimeDiffMsec(&msec, start, now);
            const std::string line = progress.tileDone(msec);
            if (!line.empty()) utilLOGD(kDemoModule, kDemoName, "%s: %s\n", name, line.c_str());
            const uint32_t rows = std::min(tiles.output_height, height - top);
            const uint32_t columns = std::min(tiles.output_width, width - left);
            for (uint32_t y = 0; y < rows; ++y) {
                const float* from = out.data() + size_t{y} * tiles.output_width * colours;
                uint8_t* to = output + (size_t{top} + y) * stride + size_t{left} * colours;
                for (size_t k = 0; k < size_t{columns} * colours; ++k) to[k] = floatToSample(from[k]);
            }
        }
    }
    return true;
}

}  // namespace

bool runNetworkStage(const Options& options, const std::vector<uint8_t>& own_model, const NetworkImage& image,
                     uint8_t* output) {
    const size_t bytes = size_t{image.width} * image.height * image.colours;
    const std::string& network = options.network;
    const char* name = network.empty() ? "the demonstration's network" : network.c_str();
    const uint32_t generation = options.generation;
    utilTarsiInfo info{};
    info.generation = generation;
    if (utilTarsiInit(&info) != 0) {
        if (!network.empty()) {
            fprintf(stderr, "%s: %s: no neural-network runtime here (it needs ro.vendor.kpx_nn_support=1)\n",
                    kDemoProgram, name);
            return false;
        }
        utilLOGW(kDemoModule, kDemoName,
                 "no neural-network runtime here: the network stage is skipped (the runtime needs "
                 "ro.vendor.kpx_nn_support=1; on a workstation, check the file LUMORA_PROPERTIES names)\n");
        memcpy(output, image.samples, bytes);
        return true;
    }
    // The pool's workers wait while the network runs: unless told how many
    // threads, its inferences may have the runtime's for a multicore
    // device, its choice for the CPUs at hand.
    utilEnvOptions environment{};
    environment.cpu_thread_count = options.threads;
    environment.multicore = options.threads != 1 ? 1 : 0;
    const std::string threads = options.threads == 0   ? std::string("multicore")
                                : options.threads == 1 ? std::string("1 thread")
                                                       : std::to_string(options.threads) + " threads";
    void* runtime = nullptr;
    bool ok = utilTarsiCreate(&environment, &runtime, info) == 0;
    bool skipped = false;
    std::string error;
    if (!ok) {
        error = "cannot create a runtime";
    } else if (!network.empty()) {
        ok = utilTarsiLoadNetworkFromFile(runtime, network.c_str(), info) == 0;
        if (!ok) error = "the runtime refuses the network";
    } else {
        // A build without the model writer has no network of its own.
        ok = !own_model.empty() &&
             utilTarsiLoadNetworkFromBuffer(runtime, own_model.data(), own_model.size(), info) == 0;
        skipped = !ok;
    }
    NetworkTiles tiles{};
    if (ok) {
        error = networkTiles(runtime, info, image.colours, &tiles);
        ok = error.empty();
    }
    uint32_t count = 0;
    if (ok) {
        utilLOGD(kDemoModule, kDemoName, "%s on the %u.x runtime, %s, tiles of %ux%u in and %ux%u out: %u to run\n",
                 name, generation + 4, threads.c_str(), tiles.input_width, tiles.input_height, tiles.output_width,
                 tiles.output_height, tileCount(tiles, image.width, image.height));
        ok = runTiles(runtime, info, name, tiles, image, output, &count);
        if (!ok) error = "an inference on the " + std::to_string(generation + 4) + ".x runtime failed";
    }
    utilLOGD(kDemoModule, kDemoName, "%s: %u tiles run, %s\n", name, count, ok ? "done" : "failed");
    if (runtime) utilTarsiRelease(runtime, info);
    utilTarsiUnInit(&info);
    if (skipped) {
        utilLOGW(kDemoModule, kDemoName,
                 "the %u.x runtime runs no TensorFlow Lite network here: the network stage is skipped\n",
                 generation + 4);
        memcpy(output, image.samples, bytes);
        return true;
    }
    if (!ok) fprintf(stderr, "%s: %s: %s\n", kDemoProgram, name, error.c_str());
    return ok;
}

}  // namespace lumora_demo
