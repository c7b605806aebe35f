// The portrait: a camera's portrait mode on the platform library. It runs
// the selfie segmentation network of MediaPipe's @mediapipe/selfie_segmentation
// on a photo of a person, resized to the network's input on a task pool,
// blurs the photo's background on the pool by the network's mask, and
// writes the picture and the mask, as a camera algorithm does it: the
// network's tensors lie in image buffers, kept coherent with the cache
// maintenance calls; a performance hint is held while it works; every stage
// is a trace section, timed and logged.
//
//   lumora_portrait [--generation 4|5|6|7] [--network FILE.tflite] [--blur PIXELS]
//                   [--output FILE] [--mask FILE] [PHOTO]
//
// The photo is astronaut.png of Debian's python3-skimage and the network
// the npm package's selfie_segmentation.tflite, both of which
// scripts/install-deps.sh fetches into build/, unless others are named. The
// picture goes to lumora_portrait.png and the mask to
// lumora_portrait_mask.png in the current folder unless --output and --mask
// name other files.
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
#include "image_io.h"
#include "image_resize.h"
#include "lumora/buffer.h"
#include "lumora/log.h"
#include "lumora/system.h"
#include "lumora/tarsi.h"
#include "lumora/tpq.h"
#include "lumora/trace.h"
#include "mask_figures.h"
#include "network_file.h"
#include "stage.h"

namespace {

using lumora_demo::Image;

constexpr const char* kProgram = "lumora_portrait";
// The log tag, the workers' thread name and the prefix of every section.
constexpr const char* kName = "lumoraPortrait";
// A module id of the portrait's own, beside the demonstration's 0x10008001:
// a details mask of either shows both.
constexpr auto kModule = static_cast<UTILModuleIdEnum>(0x10008002);
constexpr int kWorkers = 4;
// Rows a job takes at least, and the most jobs of a batch.
constexpr uint32_t kBandRows = 16;
constexpr uint32_t kMaxJobs = 256;
// The box blur's passes: three of a box are close to a Gaussian.
constexpr int kBlurPasses = 3;

struct Options {
    std::string photo = LUMORA_PORTRAIT_PHOTO;
    std::string network = LUMORA_PORTRAIT_NETWORK;
    std::string output = "lumora_portrait.png";
    std::string mask = "lumora_portrait_mask.png";
    uint32_t generation = UTIL_TARSI_GENERATION_7_X;
    uint32_t blur = 0;  // 0: a radius of the photo's longer side / 80
    bool photo_named = false, network_named = false;
};

void usage(FILE* to) {
    fprintf(to,
            "usage: %s [--generation 4|5|6|7] [--network FILE.tflite] [--blur PIXELS]\n"
            "       [--output FILE] [--mask FILE] [PHOTO]\n"
            "Blurs the background of a photo of a person by the mask of MediaPipe's selfie segmentation\n"
            "network. The defaults are the photo %s\n"
            "and the network %s,\n"
            "which scripts/install-deps.sh host fetches; lumora_portrait.png and lumora_portrait_mask.png.\n",
            kProgram, LUMORA_PORTRAIT_PHOTO, LUMORA_PORTRAIT_NETWORK);
}

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            exit(0);
        } else if (argument == "--generation" && has_value) {
            if (!lumora_demo::readGeneration(kProgram, argv[++i], &options->generation)) return false;
        } else if (argument == "--blur" && has_value) {
            const std::string value = argv[++i];
            if (!lumora_demo::readCount(value, 1, 256, &options->blur)) {
                fprintf(stderr, "%s: --blur takes a radius of 1 to 256 pixels, not \"%s\"\n", kProgram, value.c_str());
                return false;
            }
        } else if ((argument == "--network" || argument == "--output" || argument == "--mask") && has_value) {
            std::string& file = argument == "--network"  ? options->network
                                : argument == "--output" ? options->output
                                                         : options->mask;
            file = argv[++i];
            options->network_named = options->network_named || argument == "--network";
            if (file.empty()) {
                fprintf(stderr, "%s: %s needs a file name\n", kProgram, argument.c_str());
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            fprintf(stderr, "%s: unknown or incomplete option \"%s\"\n", kProgram, argument.c_str());
            usage(stderr);
            return false;
        } else if (!options->photo_named) {
            options->photo = argument;
            options->photo_named = true;
        } else {
            fprintf(stderr, "%s: one photo at most, not also \"%s\"\n", kProgram, argument.c_str());
            return false;
        }
    }
    return true;
}

// Stage marks a stage of the portrait in the trace and the log.
class Stage : public lumora_demo::Stage {
public:
    Stage(const char* section, const char* label) : lumora_demo::Stage(kModule, kName, section, label) {}
};

// RowJobs shares the rows of a picture among one batch of the pool's jobs,
// each finding its band from its place in the batch.
struct RowJobs {
    uint32_t rows;
    const char* section;  // each job's trace section
    void (*work)(void* context, uint32_t first, uint32_t last);
    void* context;
};

void* rowJob(void* arg, rtinfo* info) {
    const auto* jobs = static_cast<const RowJobs*>(arg);
    const uint64_t rows = jobs->rows;
    const auto first = static_cast<uint32_t>(rows * static_cast<uint64_t>(info->job_id) / info->job_count);
    const auto last = static_cast<uint32_t>(rows * static_cast<uint64_t>(info->job_id + 1) / info->job_count);
    utilTraceBegin(jobs->section);
    jobs->work(jobs->context, first, last);
    utilTraceEnd();
    return nullptr;
}

// onPool() runs work over rows on the pool, in bands of rows; false where
// a job cannot be queued (those queued run first).
template <typename Work>
bool onPool(tpq_* pool, uint32_t rows, const char* section, Work& work) {
    RowJobs jobs{rows, section,
                 [](void* context, uint32_t first, uint32_t last) { (*static_cast<Work*>(context))(first, last); },
                 &work};
    const uint32_t count = std::max(1u, std::min(kMaxJobs, rows / kBandRows));
    bool queued = true;
    for (uint32_t i = 0; i < count && queued; ++i) queued = tpq_add_work(pool, rowJob, &jobs) == 0;
    tpq_exec(pool, 0);
    if (!queued) fprintf(stderr, "%s: cannot queue a job on the task pool\n", kProgram);
    return queued;
}

// ImageBuffer is one of the extension library's image buffers, given back
// with it.
class ImageBuffer {
public:
    explicit ImageBuffer(size_t bytes) {
        initialised_ = utilImageBufferInit(&param_);
        param_.size = bytes;
        held_ = initialised_ && utilGetImageBuffer(&param_);
    }
    ~ImageBuffer() {
        if (held_) utilFreeImageBuffer(param_);
        if (initialised_) utilImageBufferUnInit(&param_);
    }
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    explicit operator bool() const { return held_; }
    template <typename T>
    T* as() const {
        return static_cast<T*>(param_.virtual_address);
    }
    const utilImageBufferParam& param() const { return param_; }
    utilBufferAttribute attribute() const { return utilBufferAttribute{param_.fd}; }

private:
    utilImageBufferParam param_{};
    bool initialised_ = false;
    bool held_ = false;
};

// Segmenter is the network on the chosen generation's runtime: an RGB
// input of floats from 0 to 1 and a mask of one float a pixel, each in an
// image buffer.
class Segmenter {
public:
    ~Segmenter() {
        if (runtime_) utilTarsiRelease(runtime_, info_);
        if (started_) utilTarsiUnInit(&info_);
    }

    // open() loads the network and takes its buffers; empty, or why not.
    std::string open(uint32_t generation, const std::string& network) {
        info_.generation = generation;
        const std::string runtime_name = "the " + std::to_string(generation + 4) + ".x runtime";
        if (utilTarsiInit(&info_) != 0) {
            return "no neural-network runtime here (it needs ro.vendor.kpx_nn_support=1; on a workstation, check "
                   "the file LUMORA_PROPERTIES names)";
        }
        started_ = true;
        // The pool's workers wait while the network runs: the runtime
        // chooses its threads for the machine.
        utilEnvOptions environment{};
        environment.multicore = 1;
        if (utilTarsiCreate(&environment, &runtime_, info_) != 0) return "cannot create " + runtime_name;
        if (utilTarsiLoadNetworkFromFile(runtime_, network.c_str(), info_) != 0) {
            return runtime_name + " refuses " + network + " (the runtime's line above says why)";
        }
        utilRuntimeAPIDimensions in{}, out{};
        unsigned long in_size = 0, out_size = 0;
        if (utilTarsiGetInputPaddedDimensions(runtime_, 0, &in, info_) != 0 ||
            utilTarsiGetOutputPaddedDimensions(runtime_, 0, &out, info_) != 0 ||
            utilTarsiGetInputSize(runtime_, 0, &in_size, info_) != 0 ||
            utilTarsiGetOutputSize(runtime_, 0, &out_size, info_) != 0) {
            return "the runtime cannot describe the network's input and output";
        }
        height_ = in.dimensions[1];
        width_ = in.dimensions[2];
        const size_t pixels = size_t{width_} * height_;
        if (in.dimensions[0] != 1 || in.dimensions[3] != 3 || out.dimensions[1] != height_ ||
            out.dimensions[2] != width_ || out.dimensions[3] != 1 || in_size != pixels * 3 * sizeof(float) ||
            out_size != pixels * sizeof(float) || pixels == 0) {
            return "it is not a segmentation network of an RGB picture (float32 1 x h x w x 3 in, 1 x h x w x 1 "
                   "out)";
        }
        input_ = std::make_unique<ImageBuffer>(in_size);
        output_ = std::make_unique<ImageBuffer>(out_size);
        if (!*input_ || !*output_) return "no image buffers for the network's tensors";
        if (utilTarsiSetInput(runtime_, 0, input_->as<void>(), in_size, input_->attribute(), info_) != 0 ||
            utilTarsiSetOutput(runtime_, 0, output_->as<void>(), out_size, output_->attribute(), info_) != 0) {
            return "the runtime does not take the network's buffers";
        }
        return "";
    }

    // segment() runs the network on what input() holds; false where the
    // inference fails. The input is flushed for the device that reads it,
    // the output invalidated before the CPU reads it.
    bool segment() {
        if (!utilCacheFlushByRange(input_->param())) return false;
        if (utilTarsiInference(runtime_, info_) != 0) return false;
        return utilCacheInvalidByRange(output_->param());
    }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    float* input() const { return input_->as<float>(); }
    const float* mask() const { return output_->as<float>(); }

private:
    utilTarsiInfo info_{};
    bool started_ = false;
    void* runtime_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    std::unique_ptr<ImageBuffer> input_, output_;
};

// boxRows() writes rows first to last of a box blur of radius r along one
// axis of an RGB picture: horizontal, or vertical.
void boxRows(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height, int r, bool vertical, uint32_t first,
             uint32_t last) {
    const int side = 2 * r + 1;
    const auto clampTo = [](int v, uint32_t size) { return std::clamp(v, 0, static_cast<int>(size) - 1); };
    for (uint32_t y = first; y < last; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                int sum = 0;
                for (int k = -r; k <= r; ++k) {
                    const int yy = vertical ? clampTo(static_cast<int>(y) + k, height) : static_cast<int>(y);
                    const int xx = vertical ? static_cast<int>(x) : clampTo(static_cast<int>(x) + k, width);
                    sum += in[(static_cast<size_t>(yy) * width + static_cast<size_t>(xx)) * 3 + c];
                }
                out[(size_t{y} * width + x) * 3 + c] = static_cast<uint8_t>((sum + side / 2) / side);
            }
        }
    }
}

// blurOnPool() blurs photo into *blurred: kBlurPasses boxes of radius,
// each along rows and then columns, every pass shared among the pool's jobs.
bool blurOnPool(tpq_* pool, const Image& photo, int radius, std::vector<uint8_t>* blurred) {
    *blurred = photo.pixels;
    std::vector<uint8_t> across(photo.pixels.size());
    for (int pass = 0; pass < kBlurPasses; ++pass) {
        for (const bool vertical : {false, true}) {
            const uint8_t* from = vertical ? across.data() : blurred->data();
            uint8_t* to = vertical ? blurred->data() : across.data();
            auto work = [&](uint32_t first, uint32_t last) {
                boxRows(from, to, photo.width, photo.height, radius, vertical, first, last);
            };
            if (!onPool(pool, photo.height, "lumoraPortrait:blur rows", work)) return false;
        }
    }
    return true;
}

// checkNetwork() is empty for a network file that is a TensorFlow Lite
// model, else why not, with where the default one comes from.
std::string checkNetwork(const Options& options) {
    const std::string why = lumora_demo::checkNetworkFile(options.network);
    if (why.empty()) return "";
    const bool missing = why.rfind("cannot open", 0) == 0;
    return options.network + ": " + why +
           (missing && !options.network_named ? " (scripts/install-deps.sh host, which make demo runs, fetches it)"
                                              : "");
}

// readPhoto() reads the photo as RGB: gray spread over the three, alpha
// left out.
std::string readPhoto(const Options& options, Image* photo) {
    Image read;
    std::string error = lumora_demo::readImage(options.photo, &read);
    if (!error.empty()) {
        if (!options.photo_named) error += " (scripts/install-deps.sh host, which make demo runs, fetches it)";
        return error;
    }
    photo->width = read.width;
    photo->height = read.height;
    photo->channels = 3;
    const size_t pixels = size_t{read.width} * read.height;
    photo->pixels.resize(pixels * 3);
    const uint32_t colours = read.channels - (lumora_demo::hasAlpha(read.channels) ? 1 : 0);
    for (size_t p = 0; p < pixels; ++p) {
        for (uint32_t c = 0; c < 3; ++c) {
            photo->pixels[p * 3 + c] = read.pixels[p * read.channels + (colours == 3 ? c : 0)];
        }
    }
    return "";
}

int run(const Options& options, tpq_* pool) {
    std::string error = checkNetwork(options);
    if (!error.empty()) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    Image photo;
    {
        Stage stage("lumoraPortrait:load", "reading the photo");
        error = readPhoto(options, &photo);
    }
    if (!error.empty()) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    const uint32_t width = photo.width, height = photo.height;
    Segmenter segmenter;
    {
        Stage stage("lumoraPortrait:network load", "loading the network");
        error = segmenter.open(options.generation, options.network);
    }
    if (!error.empty()) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    utilLOGD(kModule, kName, "photo of %ux%u, the network's input %ux%u on the %u.x runtime\n", width, height,
             segmenter.width(), segmenter.height(), options.generation + 4);

    {
        Stage stage("lumoraPortrait:resize", "resizing the photo on the pool");
        auto work = [&](uint32_t first, uint32_t last) {
            lumora_demo::bilinearRows(photo.pixels.data(), width, height, 3, segmenter.input(), segmenter.width(),
                                      segmenter.height(), first, last,
                                      [](double value) { return static_cast<float>(value / 255.0); });
        };
        if (!onPool(pool, segmenter.height(), "lumoraPortrait:resize rows", work)) return 1;
    }
    {
        Stage stage("lumoraPortrait:segment", "running the network");
        if (!segmenter.segment()) {
            fprintf(stderr, "%s: an inference on the %u.x runtime failed\n", kProgram, options.generation + 4);
            return 1;
        }
    }
    std::vector<uint8_t> mask(size_t{width} * height);
    {
        Stage stage("lumoraPortrait:mask", "resizing the mask on the pool");
        auto work = [&](uint32_t first, uint32_t last) {
            lumora_demo::bilinearRows(
                segmenter.mask(), segmenter.width(), segmenter.height(), 1, mask.data(), width, height, first, last,
                [](double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); });
        };
        if (!onPool(pool, height, "lumoraPortrait:mask rows", work)) return 1;
    }
    const lumora_demo::MaskFigures figures = lumora_demo::figuresOf(mask, width, height);
    utilLOGD(kModule, kName, "the mask covers %.1f%% of the photo, around (%.0f, %.0f)\n", figures.covered * 100,
             figures.centre_x, figures.centre_y);

    const int radius = static_cast<int>(options.blur ? options.blur : std::max(2u, std::max(width, height) / 80));
    std::vector<uint8_t> blurred;
    {
        Stage stage("lumoraPortrait:blur", "blurring the photo on the pool");
        if (!blurOnPool(pool, photo, radius, &blurred)) return 1;
    }
    ImageBuffer picture(photo.pixels.size());
    if (!picture) {
        fprintf(stderr, "%s: cannot obtain an image buffer of %zu bytes\n", kProgram, photo.pixels.size());
        return 1;
    }
    {
        Stage stage("lumoraPortrait:composite", "compositing on the pool");
        auto* out = picture.as<uint8_t>();
        auto work = [&](uint32_t first, uint32_t last) {
            for (size_t p = size_t{first} * width; p < size_t{last} * width; ++p) {
                const int m = mask[p];
                for (size_t c = 0; c < 3; ++c) {
                    const size_t i = p * 3 + c;
                    out[i] = static_cast<uint8_t>((photo.pixels[i] * m + blurred[i] * (255 - m) + 127) / 255);
                }
            }
        };
        if (!onPool(pool, height, "lumoraPortrait:composite rows", work)) return 1;
    }
    {
        Stage stage("lumoraPortrait:write", "writing the picture and the mask");
        error = lumora_demo::writePng(options.output, width, height, 3, picture.as<uint8_t>());
        if (error.empty()) error = lumora_demo::writePng(options.mask, width, height, 1, mask.data());
    }
    if (!error.empty()) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) return 2;
    // A boost while the portrait works, as a camera's capture asks for one.
    const int status = lumora_demo::runAlgorithm(kModule, kName, 10000, kWorkers, kProgram,
                                                 [&](tpq_* pool) { return run(options, pool); });
    if (status == 0) {
        lumora_demo::printWritten("output: ", options.output);
        lumora_demo::printWritten("mask:   ", options.mask);
        lumora_demo::printTrace();
    }
    return status;
}
