// The camera networks of MediaPipe's npm packages, loaded as shipped, on a
// photo resized to their input.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image_io.h"
#include "reference_cases.h"
#include "tflite_subset_generated.h"

namespace lumora_reference {

namespace tfl = lumora_tflite;
using Shape = std::vector<int32_t>;

namespace {

// rawBytes() is the bytes of values.
std::vector<uint8_t> rawBytes(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A network's outputs agree within this part of their largest magnitude: a
// hundred layers summed in float, in orders of each engine's own.
constexpr Tolerance kNetworkTolerance{2e-4, 0, 0, true};

// resized() is image (RGB) resized to width x height with bilinear
// sampling at pixel centres, each sample mapped from 0..255 onto [low, high].
std::vector<float> resized(const lumora_demo::Image& image, int width, int height, float low, float high) {
    std::vector<float> result(static_cast<size_t>(width) * height * 3);
    const auto source = [](int out, int size, uint32_t in) {
        const double at = (out + 0.5) * in / size - 0.5;
        return std::clamp(at, 0.0, static_cast<double>(in - 1));
    };
    for (int y = 0; y < height; ++y) {
        const double sy = source(y, height, image.height);
        const auto y0 = static_cast<uint32_t>(sy), y1 = std::min(y0 + 1, image.height - 1);
        for (int x = 0; x < width; ++x) {
            const double sx = source(x, width, image.width);
            const auto x0 = static_cast<uint32_t>(sx), x1 = std::min(x0 + 1, image.width - 1);
            for (uint32_t c = 0; c < 3; ++c) {
                const auto at = [&](uint32_t row, uint32_t column) {
                    return static_cast<double>(image.pixels[(static_cast<size_t>(row) * image.width + column) * 3 + c]);
                };
                const double top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * (sx - x0);
                const double bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * (sx - x0);
                const double value = top + (bottom - top) * (sy - y0);
                result[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<float>(low + (high - low) * value / 255.0);
            }
        }
    }
    return result;
}

}  // namespace

Case networkCase(const NetworkFile& network, const std::string& node_modules, const std::string& photo_path,
                 std::string* error) {
    Case made{network.name, {}, node_modules + "/" + network.file, {}, kNetworkTolerance};
    std::ifstream file(made.model_file, std::ios::binary);
    const std::vector<uint8_t> model((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (model.empty()) {
        *error = "cannot read " + made.model_file;
        return {};
    }
    flatbuffers::Verifier verifier(model.data(), model.size());
    if (!tfl::VerifyModelBuffer(verifier)) {
        *error = made.model_file + " is not a TensorFlow Lite model";
        return {};
    }
    const tfl::SubGraph& subgraph = *tfl::GetModel(model.data())->subgraphs()->Get(0);
    const auto* dimensions =
        subgraph.tensors()->Get(static_cast<flatbuffers::uoffset_t>(subgraph.inputs()->Get(0)))->shape();
    const Shape shape = dimensions ? Shape(dimensions->begin(), dimensions->end()) : Shape{};
    if (shape.size() != 4 || shape[3] != 3) {
        *error = made.model_file + "'s input is not an RGB image";
        return {};
    }
    lumora_demo::Image photo;
    *error = lumora_demo::readImage(photo_path, &photo);
    if (!error->empty()) return {};
    if (photo.channels != 3) {
        *error = photo_path + " is not an RGB photo";
        return {};
    }
    made.inputs.push_back(rawBytes(resized(photo, shape[2], shape[1], network.low, network.high)));
    return made;
}

}  // namespace lumora_reference
