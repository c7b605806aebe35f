// An example camera algorithm on the platform library: it asks for a
// performance hint, reads an image (or draws a test chart), filters its colour
// in strips on a task pool, runs it tile by tile through a TensorFlow Lite
// network (its own, or the model file given) into an image buffer and writes
// that buffer, with the image's alpha untouched, as a PNG, marking and timing
// every stage.
//
//   lumora_demo [--generation 4|5|6|7] [--filter blur|sharpen] [--threads N] [--network FILE.tflite]
//               [--write-network FILE.tflite] [--output FILE] [IMAGE]
//
// The output goes to lumora_demo.png in the current folder unless --output
// names another file. --threads gives the network that many threads, the
// runtime's choice unless named. --write-network saves the demonstration's
// own network, made for the image's colours, and the run goes on.
//
// This file holds the run, stage by stage; the command line is options.cpp,
// the test chart chart.cpp, the filter stage filter.cpp and the network
// stage network_stage.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm_run.h"
#include "chart.h"
#include "demo.h"
#include "demo_network.h"
#include "filter.h"
#include "image_io.h"
#include "lumora/buffer.h"
#include "lumora/log.h"
#include "lumora/tpq.h"
#include "network_file.h"
#include "network_stage.h"
#include "options.h"
#include "stage.h"

namespace {

using lumora_demo::Image;
using lumora_demo::kDemoModule;
using lumora_demo::kDemoName;
using lumora_demo::kDemoProgram;
using lumora_demo::Options;

// Stage marks a stage of the demonstration in the trace and the log.
class Stage : public lumora_demo::Stage {
public:
    Stage(const char* section, const char* label) : lumora_demo::Stage(kDemoModule, kDemoName, section, label) {}
};

// run() is the algorithm once the platform is set up; 0 or the exit status.
int run(const Options& options, tpq_* pool) {
    if (!options.network.empty()) {
        const std::string error = lumora_demo::checkNetworkFile(options.network);
        if (!error.empty()) {
            fprintf(stderr, "%s: %s: %s\n", kDemoProgram, options.network.c_str(), error.c_str());
            return 1;
        }
    }
    Image image;
    {
        Stage stage("lumoraDemo:load", options.input.empty() ? "drawing the test chart" : "reading the image");
        if (options.input.empty()) {
            image = lumora_demo::drawChart(640, 400);
        } else {
            const std::string error = lumora_demo::readImage(options.input, &image);
            if (!error.empty()) {
                fprintf(stderr, "%s: %s\n", kDemoProgram, error.c_str());
                return 1;
            }
        }
    }
    const bool has_alpha = lumora_demo::hasAlpha(image.channels);
    const uint32_t colours = image.channels - (has_alpha ? 1 : 0);
    utilLOGD(kDemoModule, kDemoName, "image of %ux%u, %u colour channels%s\n", image.width, image.height, colours,
             has_alpha ? " and alpha" : "");
    if (image.file_depth > 8) {
        utilLOGW(kDemoModule, kDemoName, "%s: its %u-bit samples are reduced to 8 bits\n", options.input.c_str(),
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
            fprintf(stderr, "%s: %s\n", kDemoProgram, error.c_str());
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
        if (!lumora_demo::filterOnPool(pool, image, options.filter, &filtered, &alpha)) return 1;
    }
    std::vector<uint8_t>().swap(image.pixels);

    utilImageBufferParam buffer{};
    if (!utilImageBufferInit(&buffer)) {
        fprintf(stderr, "%s: no image buffers here\n", kDemoProgram);
        return 1;
    }
    int status = 0;
    buffer.size = filtered.size();
    if (!utilGetImageBuffer(&buffer)) {
        fprintf(stderr, "%s: cannot obtain an image buffer of %zu bytes\n", kDemoProgram, filtered.size());
        status = 1;
    } else {
        {
            Stage stage("lumoraDemo:network", "running the network");
            const lumora_demo::NetworkImage filtered_image{filtered.data(), image.width, image.height, colours};
            if (!lumora_demo::runNetworkStage(options, own_network, filtered_image,
                                              static_cast<uint8_t*>(buffer.virtual_address))) {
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
                fprintf(stderr, "%s: %s\n", kDemoProgram, error.c_str());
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
    if (!lumora_demo::parseOptions(argc, argv, &options)) return 2;
    // A boost and the pool for the length of the run.
    const int status = lumora_demo::runAlgorithm(kDemoModule, kDemoName, 5000, lumora_demo::kDemoWorkers, kDemoProgram,
                                                 [&](tpq_* pool) { return run(options, pool); });
    if (status == 0) {
        lumora_demo::printWritten("output: ", options.output);
        if (!options.write_network.empty()) lumora_demo::printWritten("network: ", options.write_network);
        lumora_demo::printTrace();
    }
    return status;
}
