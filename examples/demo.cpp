// An example camera algorithm on the platform library: it asks for a
// performance hint, reads an image (or draws a test chart), filters its colour
// in strips on a task pool, runs it tile by tile through a TensorFlow Lite
// network (its own, or the model file given) into an image buffer and writes
// that buffer, with the image's alpha untouched, as a PNG, marking and timing
// every stage.
//
//   lumora_demo [--generation 4|5|6|7] [--filter blur|sharpen] [--network FILE.tflite]
//               [--write-network FILE.tflite] [--output FILE] [IMAGE]
//
// The output goes to lumora_demo.png in the current folder unless --output
// names another file. --write-network saves the demonstration's own network,
// made for the image's colours, and the run goes on.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithm_run.h"
#include "demo_network.h"
#include "image_io.h"
#include "lumora/buffer.h"
#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/tarsi.h"
#include "lumora/tpq.h"
#include "lumora/trace.h"
#include "network_file.h"
#include "stage.h"
#include "tile_progress.h"

namespace {

using lumora_demo::Image;

constexpr const char* kProgram = "lumora_demo";
// The log tag, the workers' thread name and the prefix of every trace section.
constexpr const char* kName = "lumoraDemo";
// A module id of the demonstration's own beside the library's
// UTIL_MODULE_PLATFORM (0x10006001): a details mask of this id lets the
// demonstration's debug messages through and holds the library's back.
constexpr auto kModule = static_cast<UTILModuleIdEnum>(0x10008001);
constexpr int kWorkers = 4;
constexpr uint32_t kStripRows = 32;
constexpr uint32_t kMaxStrips = 256;
// The largest network tile taken, with its border, on a side: its floats
// are allocated for what the model claims.
constexpr uint32_t kMaxTileSide = 4096;

enum class Filter { kBlur, kSharpen };

struct Options {
    std::string input;  // empty: draw the test chart
    std::string output = "lumora_demo.png";
    std::string network;        // empty: the demonstration's own
    std::string write_network;  // empty: the demonstration's own network is not saved
    uint32_t generation = UTIL_TARSI_GENERATION_7_X;
    Filter filter = Filter::kBlur;
};

void usage(FILE* to) {
    fprintf(to,
            "usage: %s [--generation 4|5|6|7] [--filter blur|sharpen] [--network FILE.tflite]\n"
            "       [--write-network FILE.tflite] [--output FILE] [IMAGE]\n",
            kProgram);
    fprintf(to,
            "The output goes to lumora_demo.png in the current folder unless --output names a file.\n"
            "--write-network also saves the demonstration's own network for the image's colours.\n");
}

// parseOptions() is false, having said why, for a command line it does not
// understand.
bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            exit(0);
        } else if (argument == "--generation" && has_value) {
            if (!lumora_demo::readGeneration(kProgram, argv[++i], &options->generation)) return false;
        } else if (argument == "--filter" && has_value) {
            const std::string value = argv[++i];
            if (value != "blur" && value != "sharpen") {
                fprintf(stderr, "%s: --filter takes blur or sharpen, not \"%s\"\n", kProgram, value.c_str());
                return false;
            }
            options->filter = value == "blur" ? Filter::kBlur : Filter::kSharpen;
        } else if (argument == "--output" && has_value) {
            options->output = argv[++i];
        } else if ((argument == "--network" || argument == "--write-network") && has_value) {
            std::string& file = argument == "--network" ? options->network : options->write_network;
            file = argv[++i];
            if (file.empty()) {
                fprintf(stderr, "%s: %s needs a file name\n", kProgram, argument.c_str());
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            fprintf(stderr, "%s: unknown or incomplete option \"%s\"\n", kProgram, argument.c_str());
            usage(stderr);
            return false;
        } else if (options->input.empty()) {
            options->input = argument;
        } else {
            fprintf(stderr, "%s: one image at most, not also \"%s\"\n", kProgram, argument.c_str());
            return false;
        }
    }
    if (options->output.empty()) {
        fprintf(stderr, "%s: --output needs a file name\n", kProgram);
        return false;
    }
    if (!options->network.empty() && !options->write_network.empty()) {
        fprintf(stderr, "%s: --write-network saves the demonstration's own network, which --network replaces\n",
                kProgram);
        return false;
    }
    return true;
}

// Stage marks a stage of the demonstration in the trace and the log.
class Stage : public lumora_demo::Stage {
public:
    Stage(const char* section, const char* label) : lumora_demo::Stage(kModule, kName, section, label) {}
};

// drawChart() is a test chart: colour bars, a grey ramp, a checkerboard and
// a zone plate, whose fine rings show what a filter does.
Image drawChart(uint32_t width, uint32_t height) {
    static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    Image chart;
    chart.width = width;
    chart.height = height;
    chart.channels = 3;
    chart.pixels.resize(size_t{width} * height * 3);
    const double cx = width * 0.75;
    const double cy = height * 0.625;
    const double radius = height * 0.35;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = &chart.pixels[(size_t{y} * width + x) * 3];
            uint8_t rgb[3];
            if (y < height / 4) {
                memcpy(rgb, kBars[x * 8 / width], 3);
            } else if (y < height * 3 / 8) {
                const auto grey = static_cast<uint8_t>(x * 255 / (width - 1));
                rgb[0] = rgb[1] = rgb[2] = grey;
            } else {
                const double dx = x - cx;
                const double dy = y - cy;
                const double r2 = dx * dx + dy * dy;
                if (r2 < radius * radius) {
                    // cos(k r^2) sampled exactly: rings grow finer outwards.
                    const double phase = r2 * 3.14159265358979 / (2.2 * radius);
                    const auto grey = static_cast<uint8_t>(127.5 + 127.5 * std::cos(phase));
                    rgb[0] = rgb[1] = rgb[2] = grey;
                } else {
                    const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
                    rgb[0] = dark ? 40 : 200;
                    rgb[1] = dark ? 60 : 190;
                    rgb[2] = dark ? 90 : 170;
                }
            }
            memcpy(pixel, rgb, 3);
        }
    }
    return chart;
}

// FilterJob is shared by every strip job of one batch; each job finds its
// strip from its place in the batch.
struct FilterJob {
    const Image* source;
    uint8_t* colour;  // the filtered colour channels, without alpha
    uint8_t* alpha;   // null, or the source's alpha as a plane of its own
    Filter filter;
    int strips_by_worker[kWorkers];  // each worker counts in its own slot
};

uint8_t clampByte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

void filterRows(const FilterJob& job, uint32_t first, uint32_t last) {
    const Image& image = *job.source;
    const uint32_t width = image.width;
    const uint32_t channels = image.channels;
    const uint32_t colours = channels - (lumora_demo::hasAlpha(channels) ? 1 : 0);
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
    if (info->thread_id >= 0 && info->thread_id < kWorkers) ++job->strips_by_worker[info->thread_id];
    return nullptr;
}

// filterOnPool() filters the source's colour into *colour and copies its
// alpha, if it has any, into *alpha: together no larger than the source.
bool filterOnPool(tpq_* pool, const Image& source, Filter filter, std::vector<uint8_t>* colour,
                  std::vector<uint8_t>* alpha) {
    const size_t pixels = size_t{source.width} * source.height;
    const bool has_alpha = lumora_demo::hasAlpha(source.channels);
    colour->resize(pixels * (source.channels - (has_alpha ? 1 : 0)));
    alpha->resize(has_alpha ? pixels : 0);
    FilterJob job{&source, colour->data(), has_alpha ? alpha->data() : nullptr, filter, {}};
    const uint32_t strips = std::min(kMaxStrips, (source.height + kStripRows - 1) / kStripRows);
    for (uint32_t i = 0; i < strips; ++i) {
        if (tpq_add_work(pool, filterStrip, &job) != 0) {
            fprintf(stderr, "%s: cannot queue a strip job\n", kProgram);
            // The queued ones run before job goes out of scope.
            tpq_exec(pool, 0);
            return false;
        }
    }
    tpq_exec(pool, 0);
    utilLOGD(kModule, kName, "%u strips of %ux%u: workers ran %d, %d, %d and %d\n", strips, source.width, source.height,
             job.strips_by_worker[0], job.strips_by_worker[1], job.strips_by_worker[2], job.strips_by_worker[3]);
    return true;
}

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
              const uint8_t* input, uint32_t width, uint32_t height, uint32_t colours, uint8_t* output,
              uint32_t* count) {
    std::vector<float> in(size_t{tiles.input_height} * tiles.input_width * colours);
    std::vector<float> out(size_t{tiles.output_height} * tiles.output_width * colours);
    const utilBufferAttribute host_memory{-1};
    if (utilTarsiSetInput(runtime, 0, in.data(), in.size() * sizeof(float), host_memory, info) != 0 ||
        utilTarsiSetOutput(runtime, 0, out.data(), out.size() * sizeof(float), host_memory, info) != 0) {
        return false;
    }
    const size_t stride = size_t{width} * colours;
    lumora_demo::TileProgress progress(tileCount(tiles, width, height));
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
                        *sample++ = lumora_demo::sampleToFloat(row[size_t{source_x} * colours + c]);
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
            if (!line.empty()) utilLOGD(kModule, kName, "%s: %s\n", name, line.c_str());
            const uint32_t rows = std::min(tiles.output_height, height - top);
            const uint32_t columns = std::min(tiles.output_width, width - left);
            for (uint32_t y = 0; y < rows; ++y) {
                const float* from = out.data() + size_t{y} * tiles.output_width * colours;
                uint8_t* to = output + (size_t{top} + y) * stride + size_t{left} * colours;
                for (size_t k = 0; k < size_t{columns} * colours; ++k) to[k] = lumora_demo::floatToSample(from[k]);
            }
        }
    }
    return true;
}

// runNetwork() runs the filtered image (colours channels, bytes long) through
// the network into output: the model file named by network, or else the
// demonstration's own, whose bytes are own_model. Without a runtime, or where
// the runtime runs no TensorFlow Lite network, the demonstration's own
// network is skipped with a warning and the filtered image goes on as it is;
// a network file asked for is an error there.
bool runNetwork(uint32_t generation, const std::string& network, const std::vector<uint8_t>& own_model,
                const uint8_t* input, uint32_t width, uint32_t height, uint32_t colours,
                const utilImageBufferParam& output, size_t bytes) {
    auto* out = static_cast<uint8_t*>(output.virtual_address);
    const char* name = network.empty() ? "the demonstration's network" : network.c_str();
    utilTarsiInfo info{};
    info.generation = generation;
    if (utilTarsiInit(&info) != 0) {
        if (!network.empty()) {
            fprintf(stderr, "%s: %s: no neural-network runtime here (it needs ro.vendor.kpx_nn_support=1)\n", kProgram,
                    name);
            return false;
        }
        utilLOGW(kModule, kName,
                 "no neural-network runtime here: the network stage is skipped (the runtime needs "
                 "ro.vendor.kpx_nn_support=1; on a workstation, check the file LUMORA_PROPERTIES names)\n");
        memcpy(out, input, bytes);
        return true;
    }
    // The pool's workers wait while the network runs: its inferences may
    // have the runtime's threads for a multicore device, its choice for
    // the CPUs at hand.
    utilEnvOptions environment{};
    environment.cpu_thread_count = 0;
    environment.multicore = 1;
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
        error = networkTiles(runtime, info, colours, &tiles);
        ok = error.empty();
    }
    uint32_t count = 0;
    if (ok) {
        utilLOGD(kModule, kName, "%s on the %u.x runtime, multicore, tiles of %ux%u in and %ux%u out: %u to run\n",
                 name, generation + 4, tiles.input_width, tiles.input_height, tiles.output_width, tiles.output_height,
                 tileCount(tiles, width, height));
        ok = runTiles(runtime, info, name, tiles, input, width, height, colours, out, &count);
        if (!ok) error = "an inference on the " + std::to_string(generation + 4) + ".x runtime failed";
    }
    utilLOGD(kModule, kName, "%s: %u tiles run, %s\n", name, count, ok ? "done" : "failed");
    if (runtime) utilTarsiRelease(runtime, info);
    utilTarsiUnInit(&info);
    if (skipped) {
        utilLOGW(kModule, kName,
                 "the %u.x runtime runs no TensorFlow Lite network here: the network stage is skipped\n",
                 generation + 4);
        memcpy(out, input, bytes);
        return true;
    }
    if (!ok) fprintf(stderr, "%s: %s: %s\n", kProgram, name, error.c_str());
    return ok;
}

// run() is the algorithm once the platform is set up; 0 or the exit status.
int run(const Options& options, tpq_* pool) {
    if (!options.network.empty()) {
        const std::string error = lumora_demo::checkNetworkFile(options.network);
        if (!error.empty()) {
            fprintf(stderr, "%s: %s: %s\n", kProgram, options.network.c_str(), error.c_str());
            return 1;
        }
    }
    Image image;
    {
        Stage stage("lumoraDemo:load", options.input.empty() ? "drawing the test chart" : "reading the image");
        if (options.input.empty()) {
            image = drawChart(640, 400);
        } else {
            const std::string error = lumora_demo::readImage(options.input, &image);
            if (!error.empty()) {
                fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
                return 1;
            }
        }
    }
    const bool has_alpha = lumora_demo::hasAlpha(image.channels);
    const uint32_t colours = image.channels - (has_alpha ? 1 : 0);
    utilLOGD(kModule, kName, "image of %ux%u, %u colour channels%s\n", image.width, image.height, colours,
             has_alpha ? " and alpha" : "");
    if (image.file_depth > 8) {
        utilLOGW(kModule, kName, "%s: its %u-bit samples are reduced to 8 bits\n", options.input.c_str(),
                 image.file_depth);
    }
    // The demonstration's own network is made for the image's colours, and
    // saved before any runtime is asked for, so that it is saved where none
    // runs it.
    std::vector<uint8_t> own_network;
#if LUMORA_DEMO_OWN_NETWORK
    if (options.network.empty()) own_network = lumora_demo::demoNetworkModel(colours);
#endif
    if (!options.write_network.empty()) {
        const std::string error = own_network.empty()
                                      ? "this build makes no network of its own to save (flatbuffers not found)"
                                      : lumora_demo::writeFile(options.write_network, own_network);
        if (!error.empty()) {
            fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            return 1;
        }
    }

    // At most two full-size images are held at once: each stage's input is
    // released as soon as its output is complete. The filter and the network
    // work on colour alone; alpha waits beside them, unchanged, for the PNG.
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> alpha;
    {
        Stage stage("lumoraDemo:filter", "filtering on the pool");
        if (!filterOnPool(pool, image, options.filter, &filtered, &alpha)) return 1;
    }
    std::vector<uint8_t>().swap(image.pixels);

    utilImageBufferParam buffer{};
    if (!utilImageBufferInit(&buffer)) {
        fprintf(stderr, "%s: no image buffers here\n", kProgram);
        return 1;
    }
    int status = 0;
    buffer.size = filtered.size();
    if (!utilGetImageBuffer(&buffer)) {
        fprintf(stderr, "%s: cannot obtain an image buffer of %zu bytes\n", kProgram, filtered.size());
        status = 1;
    } else {
        {
            Stage stage("lumoraDemo:network", "running the network");
            if (!runNetwork(options.generation, options.network, own_network, filtered.data(), image.width,
                            image.height, colours, buffer, filtered.size())) {
                status = 1;
            }
        }
        std::vector<uint8_t>().swap(filtered);
        if (status == 0) {
            Stage stage("lumoraDemo:write", "writing the PNG");
            const std::string error = lumora_demo::writePng(options.output, image.width, image.height, colours,
                                                            static_cast<const uint8_t*>(buffer.virtual_address),
                                                            has_alpha ? alpha.data() : nullptr);
            if (!error.empty()) {
                fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
                status = 1;
            }
        }
        utilFreeImageBuffer(buffer);
    }
    utilImageBufferUnInit(&buffer);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) return 2;
    // A boost and the pool for the length of the run.
    const int status = lumora_demo::runAlgorithm(kModule, kName, 5000, kWorkers, kProgram,
                                                 [&](tpq_* pool) { return run(options, pool); });
    if (status == 0) {
        lumora_demo::printWritten("output: ", options.output);
        if (!options.write_network.empty()) lumora_demo::printWritten("network: ", options.write_network);
        lumora_demo::printTrace();
    }
    return status;
}
