// The runtime module's engines, through its C interface: XNNPACK runs what
// it takes, with the module's own data moves between its parts, and Arm NN
// the rest. Every operator agrees with a plain loop or, where Arm NN also
// runs it, with Arm NN; at one thread and at several; and an operator whose
// output shape disagrees with its inputs is refused before XNNPACK sees it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "lumora_tflite.h"
#include "model_check.h"
#include "support.h"
#include "tflite_loaded.h"
#include "tflite_models.h"

namespace {

namespace models = lumora_tflite_models;
namespace tfl = lumora_tflite;
using lumora_tflite_tests::armnnBuilt;
using lumora_tflite_tests::inputsFor;
using lumora_tflite_tests::Loaded;
using lumora_tflite_tests::xnnpackBuilt;
using lumora_tflite_tests::XnnpackTest;
using models::floats;
using models::input;
using models::ints;
using models::maxError;
using models::oneOperator;
using models::Shape;
using models::Tensor;

// Float32 results agree within this much: the engines sum in float, in
// different orders.
constexpr float kTolerance = 1e-4f;

// Element-wise references.
template <float (*F)(float)>
std::vector<Tensor> each(const std::vector<Tensor>& inputs) {
    // F is a template argument rather than captured state, so each<absOf> is itself a plain
    // function and fits the pointer OperatorCase::reference.
    Tensor out(inputs[0].size());
    std::transform(inputs[0].begin(), inputs[0].end(), out.begin(), F);
    return {out};
}

float absOf(float x) { return std::fabs(x); }
float ceilOf(float x) { return std::ceil(x); }
float floorOf(float x) { return std::floor(x); }
float sqrtOf(float x) { return std::sqrt(x); }
float squareOf(float x) { return x * x; }
// nearbyint() follows the current rounding mode, which by default takes a half to the even
// neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2. std::round() would take the same halves away
// from zero.
float roundOf(float x) { return std::nearbyint(x); }  // to even, as the format rounds
// expm1() keeps the digits of results near zero, where exp(x) - 1 would lose them in the
// subtraction.
float eluOf(float x) { return x < 0 ? std::expm1(x) : x; }
float clampOne(float x) { return std::clamp(x, -1.0f, 1.0f); }

// There is no broadcasting here: element i of one input meets element i of the other, so both must
// have the same number of elements. Its case gives it two inputs of [2,3].
std::vector<Tensor> sum(const std::vector<Tensor>& inputs) {
    Tensor out(inputs[0].size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = inputs[0][i] + inputs[1][i];
    return {out};
}

std::vector<Tensor> squaredDifference(const std::vector<Tensor>& inputs) {
    Tensor out(inputs[0].size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = (inputs[0][i] - inputs[1][i]) * (inputs[0][i] - inputs[1][i]);
    return {out};
}

// PRELU over [1,3,4,5] with the slope pattern of seed 9 per channel.
std::vector<Tensor> prelu(const std::vector<Tensor>& inputs) {
    // The slopes are a constant of the model and not among the inputs, so they are made again from
    // the same count and seed. The size and seed must stay those of floats({1, 1, 5}, 9) in the
    // Prelu case. Channels come last, so i % 5 is the channel of element i.
    const Tensor slope = models::pattern(5, 9);
    Tensor out(inputs[0].size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = inputs[0][i] >= 0 ? inputs[0][i] : inputs[0][i] * slope[i % 5];
    return {out};
}

// DEPTH_TO_SPACE of [1,2,3,8], block 2: channel (i * 2 + j) * 2 + c of a
// pixel goes to row 2y + i, column 2x + j, channel c.
std::vector<Tensor> depthToSpace(const std::vector<Tensor>& inputs) {
    Tensor out(inputs[0].size());
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            for (size_t k = 0; k < 8; ++k) {
                // Channel 5 of a pixel, for example, has i = 1, j = 0 and c = 1: it becomes
                // channel 1 of row 2y + 1, column 2x. The output is 6 pixels wide with 2 channels,
                // hence the factors in the index below.
                const size_t i = k / 4, j = k / 2 % 2, c = k % 2;
                out[((2 * y + i) * 6 + 2 * x + j) * 2 + c] = inputs[0][(y * 3 + x) * 8 + k];
            }
        }
    }
    return {out};
}

// STRIDED_SLICE of [1,6,7,3] with begin {0,1,6,0}, end {1,5,0,3}, strides
// {1,2,-2,1} and axis 0 shrunk: rows 1 and 3, columns 6, 4 and 2.
std::vector<Tensor> stridedSlice(const std::vector<Tensor>& inputs) {
    // The ends are exclusive: rows run 1, 3 and stop before 5, and columns run 6, 4, 2 and stop
    // before 0. The first element taken is (1 * 7 + 6) * 3 = 39, and the result has 2 * 3 * 3 = 18
    // values.
    Tensor out;
    for (const size_t row : {1, 3}) {
        for (const size_t column : {6, 4, 2}) {
            for (size_t c = 0; c < 3; ++c) out.push_back(inputs[0][(row * 7 + column) * 3 + c]);
        }
    }
    return {out};
}

// SLICE of [1,4,5,3] from {0,1,0,1}, of {1,2,-1,2}: rows 1 and 2, every
// column, channels 1 and 2.
std::vector<Tensor> slice(const std::vector<Tensor>& inputs) {
    // A size of -1 reaches to the end of its axis, so all 5 columns are taken. The sizes of 2 give
    // rows 1 to 2 and channels 1 to 2, together 2 * 5 * 2 = 20 values.
    Tensor out;
    for (size_t row = 1; row <= 2; ++row) {
        for (size_t column = 0; column < 5; ++column) {
            for (size_t c = 1; c <= 2; ++c) out.push_back(inputs[0][(row * 5 + column) * 3 + c]);
        }
    }
    return {out};
}

// RESIZE_BILINEAR of [1,4,5,2] to out_h x out_w, as the format samples: a
// source coordinate per output pixel, its two neighbours clamped to the
// image, weighed by the fraction.
template <bool kAlignCorners, bool kHalfPixel, size_t kOutH, size_t kOutW>
std::vector<Tensor> resizeBilinear(const std::vector<Tensor>& inputs) {
    constexpr size_t kH = 4, kW = 5, kC = 2;
    // The coordinate of an output index in the input, in one of three ways. For 4 rows to 7 with
    // aligned corners the scale is 3 / 6, so row 6 reads row 3, the last onto the last. The legacy
    // way scales by 4 / 7 instead. Half-pixel centres shift by a half on both sides: for 4 rows to
    // 8, row 0 reads -0.25.
    const auto source = [](size_t out, size_t in, size_t size) {
        const float scale = kAlignCorners && size > 1 ? static_cast<float>(in - 1) / static_cast<float>(size - 1)
                                                      : static_cast<float>(in) / static_cast<float>(size);
        return kHalfPixel ? (static_cast<float>(out) + 0.5f) * scale - 0.5f : static_cast<float>(out) * scale;
    };
    Tensor out;
    for (size_t y = 0; y < kOutH; ++y) {
        const float sy = source(y, kH, kOutH);
        // The clamping to 0 comes before the cast because a negative float has no defined value as
        // a size_t. At sy = -0.25 both y0 and y1 are 0, so the fraction of 0.75 weighs a row
        // against itself and changes nothing. At sy = 3.25 of 4 rows, y1 would be 4 and is held at
        // 3, with the same effect.
        const auto y0 = static_cast<size_t>(std::max(std::floor(sy), 0.0f));
        const size_t y1 = std::min(static_cast<size_t>(std::ceil(std::max(sy, 0.0f))), kH - 1);
        const float fy = sy - std::floor(sy);
        for (size_t x = 0; x < kOutW; ++x) {
            const float sx = source(x, kW, kOutW);
            const auto x0 = static_cast<size_t>(std::max(std::floor(sx), 0.0f));
            const size_t x1 = std::min(static_cast<size_t>(std::ceil(std::max(sx, 0.0f))), kW - 1);
            const float fx = sx - std::floor(sx);
            for (size_t c = 0; c < kC; ++c) {
                const auto at = [&](size_t r, size_t q) { return inputs[0][(r * kW + q) * kC + c]; };
                // Two blends along the row come first, then one between the rows. Where a
                // coordinate is whole, floor and ceiling agree and the fraction is 0, so the
                // source pixel passes through unchanged.
                const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * fx;
                const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * fx;
                out.push_back(top + (bottom - top) * fy);
            }
        }
    }
    return {out};
}

// RESIZE_NEAREST_NEIGHBOR of [1,4,5,3] to 8 x 10 with half-pixel centres:
// the doubled image, each pixel repeated twice along both axes.
std::vector<Tensor> resizeNearestHalfPixel(const std::vector<Tensor>& inputs) {
    // At a scale of one half the centre of output row y lies at (y + 0.5) / 2, whose floor is y /
    // 2 in integers: row 3 lies at 1.75 and reads row 1.
    Tensor out;
    for (size_t y = 0; y < 8; ++y) {
        for (size_t x = 0; x < 10; ++x) {
            for (size_t c = 0; c < 3; ++c) out.push_back(inputs[0][((y / 2) * 5 + x / 2) * 3 + c]);
        }
    }
    return {out};
}

// The same of two [4,5,3] images to 7 x 9 with aligned corners: the source
// index is i * (in - 1) / (out - 1) = i / 2, rounded half away from zero.
std::vector<Tensor> resizeNearestAligned(const std::vector<Tensor>& inputs) {
    // Rounding i / 2 half away from zero is (i + 1) / 2 in integers: output row 3 lies at 1.5 and
    // reads row 2. Both axes have this scale, as 3 / 6 and 4 / 8 are each one half. image * 4
    // steps over the 4 rows of the first image.
    Tensor out;
    for (size_t image = 0; image < 2; ++image) {
        for (size_t y = 0; y < 7; ++y) {
            for (size_t x = 0; x < 9; ++x) {
                for (size_t c = 0; c < 3; ++c)
                    out.push_back(inputs[0][((image * 4 + (y + 1) / 2) * 5 + (x + 1) / 2) * 3 + c]);
            }
        }
    }
    return {out};
}

// L2_NORMALIZATION of rows of kLength: each divided by its length.
template <size_t kLength>
std::vector<Tensor> l2Rows(const std::vector<Tensor>& inputs) {
    Tensor out(inputs[0].size());
    for (size_t row = 0; row < out.size() / kLength; ++row) {
        // The squares are summed in double, so the reference adds next to no rounding of its own
        // to what the comparison allows. A row needs an element other than zero, since the
        // division would otherwise be 0 / 0.
        double squares = 0;
        for (size_t i = 0; i < kLength; ++i)
            squares += double{inputs[0][row * kLength + i]} * inputs[0][row * kLength + i];
        for (size_t i = 0; i < kLength; ++i) {
            out[row * kLength + i] = static_cast<float>(inputs[0][row * kLength + i] / std::sqrt(squares));
        }
    }
    return {out};
}

// MEAN of [a, b, c] over its first two axes or its last.
template <size_t kA, size_t kB, size_t kC, bool kLast>
std::vector<Tensor> meanOf(const std::vector<Tensor>& inputs) {
    // Elements lie with the last axis fastest, so i / kC tells which group along that axis i
    // belongs to and i % kC its place in the group. meanOf<64, 64, 32, true> has 4096 outputs,
    // each the mean of 32 values; meanOf<3, 4, 5, false> has 5 outputs, each the mean of 12.
    Tensor out(kLast ? kA * kB : kC, 0.0f);
    for (size_t i = 0; i < kA * kB * kC; ++i) out[kLast ? i / kC : i % kC] += inputs[0][i];
    for (float& value : out) value /= static_cast<float>(kLast ? kC : kA * kB);
    return {out};
}

// CONCATENATION of its inputs, in order, along the first axis.
std::vector<Tensor> joined(const std::vector<Tensor>& inputs) {
    // Appending whole inputs is right for the first axis alone, where an input's elements stay
    // together in the output. Along a later axis they would have to be interleaved.
    Tensor out;
    for (const Tensor& input : inputs) out.insert(out.end(), input.begin(), input.end());
    return {out};
}

// customOptions() is a custom operator's options of these int32 fields, as
// TensorFlow Lite lays its records out.
std::vector<uint8_t> customOptions(const std::vector<int32_t>& fields) {
    std::vector<uint8_t> bytes(fields.size() * sizeof(int32_t));
    // An empty vector's data() may be null, which memcpy() must not be given even for zero bytes.
    // The case TransposeOfNoOptions comes here with no fields.
    if (!fields.empty()) memcpy(bytes.data(), fields.data(), bytes.size());
    return bytes;
}

// TRANSPOSE_CONV of [1,4,4,3] by [2,3,3,3] (seed 15) and a bias (seed 18)
// to [1,8,8,2] or [1,9,9,2], of stride 2: the SAME convolution it
// transposes has 4 outputs of 8, which overreach by 1, so none are padded
// before; nor VALID ones.
template <int kOut>
std::vector<Tensor> transposeConvWithBias(const std::vector<Tensor>& in) {
    // The full reach of the strides is 2 * (4 - 1) + 3 = 9. With kOut = 9 the whole of it is kept;
    // with kOut = 8 and nothing taken off before, the last row and column are dropped. The
    // filter's 54 values are 2 * 3 * 3 * 3, and both seeds must match those in the two WithBias
    // cases.
    return {models::reference::transposeConv(in[0], 4, 4, 3, models::pattern(54, 15), 3, 3, models::pattern(2, 18), 2,
                                             kOut, kOut, 2, 0, 0)};
}

// MediaPipe's Convolution2DTransposeBias of [1,h,w,in] by [out,k,k,in]
// (seed 19) and a bias (seed 20), of a stride: SAME takes off what the last
// stride's window reaches beyond the input, the first half before.
template <int kH, int kW, int kIn, int kOut, int kK, int kStride, bool kSame>
std::vector<Tensor> transposeConvBias(const std::vector<Tensor>& in) {
    // For a window of 2 at stride 2, a height of 4 gives 2 - 3 % 2 - 1 = 0 and a width of 5 gives
    // 2 - 4 % 2 - 1 = 1. The output is then 2 * 3 + 2 = 8 rows by 2 * 4 + 2 - 1 = 9 columns, the
    // [1,8,9,2] of its case. Half of 1 rounds down to 0, so the odd column comes off after the
    // image.
    const auto padding = [](int size) { return kSame ? std::max(0, kK - (size - 1) % kStride - 1) : 0; };
    const int pad_y = padding(kH), pad_x = padding(kW);
    return {models::reference::transposeConv(in[0], kH, kW, kIn, models::pattern(kOut * kK * kK * kIn, 19), kK, kK,
                                             models::pattern(kOut, 20), kOut, kStride * (kH - 1) + kK - pad_y,
                                             kStride * (kW - 1) + kK - pad_x, kStride, pad_y / 2, pad_x / 2)};
}

// The options are the padding (1 for SAME, 2 for VALID) and then the two strides. The bias takes
// its length from the filter's first axis, the output channels. transposeConvBias() makes filter
// and bias again from seeds 19 and 20, so a seed changed here has to change there.
std::vector<uint8_t> transposeConvBiasModel(const models::Shape& in, const models::Shape& filter,
                                            const models::Shape& out, const std::vector<int32_t>& options) {
    return oneOperator(tfl::kConvolution2DTransposeBias, {input(in), floats(filter, 19), floats({filter[0]}, 20)},
                       {out}, tfl::BuiltinOptions_NONE, nullptr, customOptions(options));
}

// The format's padding before a window's first row or column, as its
// ComputePadding() has it.
int windowPadding(int stride, int in, int filter, int out) {
    // For 5 rows, a window of 3, stride 2 and 3 outputs this is (2 * 2 + 3 - 5) / 2 = 1. The
    // division rounds down, so an odd total leaves its extra row after the image, and the maximum
    // with 0 covers windows that do not fill the input.
    return std::max(((out - 1) * stride + filter - in) / 2, 0);
}

// MediaPipe's MaxPoolingWithArgmax2D of [n,h,w,c] by a window of k at a
// stride, clamped to [low, high]: each window's largest value (the first of
// equals) and its place in the window, row times k plus column, and 0.1.
template <int kN, int kH, int kW, int kC, int kK, int kStride, bool kSame, int kLow, int kHigh>
std::vector<Tensor> poolWithArgmax(const std::vector<Tensor>& in) {
    // SAME rounds the number of strides up and VALID counts the windows that fit: 5 rows at stride
    // 2 give (5 + 1) / 2 = 3 for SAME, and 4 rows with a window of 2 give (4 - 2 + 2) / 2 = 2 for
    // VALID.
    const int oh = kSame ? (kH + kStride - 1) / kStride : (kH - kK + kStride) / kStride;
    const int ow = kSame ? (kW + kStride - 1) / kStride : (kW - kK + kStride) / kStride;
    const int pad_y = windowPadding(kStride, kH, kK, oh), pad_x = windowPadding(kStride, kW, kK, ow);
    Tensor largest, places;
    for (int n = 0; n < kN; ++n) {
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                for (int c = 0; c < kC; ++c) {
                    // Starting from the lowest float rather than 0 lets a window of negative
                    // values report its true largest.
                    float top = std::numeric_limits<float>::lowest();
                    int place = 0;
                    for (int ky = 0; ky < kK; ++ky) {
                        for (int kx = 0; kx < kK; ++kx) {
                            const int sy = y * kStride - pad_y + ky, sx = x * kStride - pad_x + kx;
                            // Cells outside the image are left out of the search rather than read
                            // as zeros, but they still count in the place. In the top left window
                            // of the 3x3 SAME case, padded by 1, the first cell inside the image
                            // has ky = 1 and kx = 1, so its place is 4.
                            if (sy < 0 || sx < 0 || sy >= kH || sx >= kW) continue;
                            const float value = in[0][((static_cast<size_t>(n) * kH + sy) * kW + sx) * kC + c];
                            // The strict comparison keeps the first of equal values. With >= a tie
                            // would report the last one, and the places would differ.
                            if (value > top) top = value, place = ky * kK + kx;
                        }
                    }
                    // The clamp follows the search, so the place is that of the largest value
                    // before clamping. Clamping first would turn values above kHigh into ties and
                    // could move it.
                    largest.push_back(std::clamp(top, static_cast<float>(kLow), static_cast<float>(kHigh)));
                    // The added 0.1 is part of the expected output. It goes when an unpooling
                    // truncates the index to an integer, as unpooled() does: 3.1 becomes 3.
                    places.push_back(static_cast<float>(place) + 0.1f);
                }
            }
        }
    }
    return {largest, places};
}

// MediaPipe's MaxUnpooling2D of [1,2,3,2] by a window of 2 at stride 2,
// with the indices kUnpoolIndices: zeros, and each value put at its index's
// place in its window (its row the index truncated over 2, its column the
// remainder, as C++ divides), where that is in the output and the index a
// number.
const std::vector<float> kUnpoolIndices = {0, 3, 1.9f, 2, -1, 7, NAN, 3, 2.5f, -0.5f, 1, 5};

// The indices are given as the operand's bytes, so the values to be placed are the one input at
// run time, and unpooled() reads the same kUnpoolIndices directly. Their number must stay 1 * 2 *
// 3 * 2 = 12, the shape given here.
std::vector<uint8_t> unpoolModel() {
    models::Operand indices{
        {1, 2, 3, 2}, std::vector<uint8_t>(kUnpoolIndices.size() * sizeof(float)), tfl::TensorType_FLOAT32};
    memcpy(indices.bytes.data(), kUnpoolIndices.data(), indices.bytes.size());
    return oneOperator(tfl::kMaxUnpooling2D, {input({1, 2, 3, 2}), indices}, {{1, 4, 6, 2}}, tfl::BuiltinOptions_NONE,
                       nullptr, customOptions({2, 2, 2, 2, 2, 0}));
}

std::vector<Tensor> unpooled(const std::vector<Tensor>& in) {
    Tensor out(4 * 6 * 2, 0.0f);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 2; ++c) {
                const size_t at = (static_cast<size_t>(y) * 3 + x) * 2 + c;
                // This has to come before the cast, as converting a NaN to int is undefined in
                // C++.
                if (std::isnan(kUnpoolIndices[at])) continue;
                const int index = static_cast<int>(kUnpoolIndices[at]);
                // An index may point outside its own window. The 7 at pixel (0,2), channel 1 goes
                // to row 3, column 5, which is still in the output; the 5 at pixel (1,2) asks for
                // row 4 and is dropped. The -1 at pixel (0,2) divides into row 0 and remainder -1,
                // one column to the left.
                const int oy = y * 2 + index / 2, ox = x * 2 + index % 2;
                // Two values can meet: index 1.9 of pixel (0,1) and -1 of pixel (0,2) both land on
                // row 0, column 3, channel 0. The later one in the order of these loops stays, so
                // the loops must keep running by row, column and channel.
                if (oy >= 0 && ox >= 0 && oy < 4 && ox < 6) out[(static_cast<size_t>(oy) * 6 + ox) * 2 + c] = in[0][at];
            }
        }
    }
    return {out};
}

// PAD of [1,2,3,2] on every axis but the first: a row before, a column
// after, two channels before and one after, zeros around the input.
std::vector<Tensor> padOfEveryAxis(const std::vector<Tensor>& in) {
    // The sizes are 2 + 1 rows, 3 + 1 columns and 2 + 2 + 1 channels. What stands before the input
    // moves it by one row and two channels; the column added after it only widens the row to 4.
    Tensor out(3 * 4 * 5, 0.0f);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            for (size_t c = 0; c < 2; ++c) out[((y + 1) * 4 + x) * 5 + c + 2] = in[0][(y * 3 + x) * 2 + c];
        }
    }
    return {out};
}

// MEAN of [1,5,6,3] over height and width.
std::vector<Tensor> meanOverHeightAndWidth(const std::vector<Tensor>& in) {
    // Height and width hold 5 * 6 = 30 pixels, and each value is divided as it is added. The case
    // gives the axes as -2, -3 and 2, where -2 and 2 are the same axis of four: counting it twice
    // would divide by more than 30.
    Tensor out(3, 0.0f);
    for (size_t i = 0; i < in[0].size(); ++i) out[i % 3] += in[0][i] / 30.0f;
    return {out};
}

// One row of the table behind OperatorTest. Both members are plain function pointers, which
// captureless lambdas and instances such as resizeBilinear<true, false, 7, 9> convert to, so a
// model is built when its test runs and not when the table is set up.
struct OperatorCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    // The outputs a plain loop computes; null where Arm NN's are the reference.
    std::vector<Tensor> (*reference)(const std::vector<Tensor>&);
    float low = -1.0f, high = 1.0f;  // of the inputs
};

// GoogleTest finds this overload by the argument's type and prints a failing case by its name
// instead of by its bytes.
void PrintTo(const OperatorCase& c, std::ostream* os) { *os << c.name; }

// One stride and one dilation serve both axes, so a case that needs them to differ has to build
// its options itself.
flatbuffers::Offset<void> conv(flatbuffers::FlatBufferBuilder& b, tfl::Padding padding, int stride, int dilation,
                               tfl::ActivationFunctionType activation) {
    return tfl::CreateConv2DOptions(b, padding, stride, stride, activation, dilation, dilation).Union();
}

// An ADD with a fused TANH, which the format's kernels take as none and Arm
// NN applies.
std::vector<uint8_t> addFusedTanh() {
    // Three cases use this model. OperatorTest expects the plain sum of it, so an engine that
    // applied the TANH would fail there; EngineChoiceTest expects the automatic choice to take it
    // on XNNPACK and Arm NN to refuse it.
    return oneOperator(tfl::kAdd, {input({2, 3}), input({2, 3})}, {{2, 3}}, tfl::BuiltinOptions_AddOptions,
                       [](auto& b) { return tfl::CreateAddOptions(b, tfl::ActivationFunctionType_TANH).Union(); });
}

// clang-format off
const OperatorCase kOperators[] = {
    {"AddBroadcastRelu6",
     [] {
         // The constant of 3 values is broadcast over the channels. With inputs from -4 to 4 and
         // constants from -3 to 8 the sums can run from -7 to 12, past both ends of RELU6.
         return oneOperator(tfl::kAdd, {input({1, 4, 5, 3}), floats({3}, 1, -3, 8)}, {{1, 4, 5, 3}},
                            tfl::BuiltinOptions_AddOptions, [](auto& b) {
                                return tfl::CreateAddOptions(b, tfl::ActivationFunctionType_RELU6).Union();
                            });
     },
     nullptr, -4, 4},
    // The format's kernels bound an output by its fused activation's range,
    // which a TANH leaves whole.
    {"AddFusedTanhAddsAlone", addFusedTanh, sum},
    {"SubOfTwoInputs",
     [] {
         // The second input is broadcast along two axes at once, the rows and the channels, and
         // varies by column alone.
         return oneOperator(tfl::kSub, {input({1, 4, 5, 3}), input({1, 1, 5, 1})}, {{1, 4, 5, 3}},
                            tfl::BuiltinOptions_SubOptions,
                            [](auto& b) { return tfl::CreateSubOptions(b).Union(); });
     },
     nullptr},
    {"MulRelu",
     [] {
         return oneOperator(tfl::kMul, {input({2, 3, 4}), floats({2, 3, 4}, 2)}, {{2, 3, 4}},
                            tfl::BuiltinOptions_MulOptions, [](auto& b) {
                                return tfl::CreateMulOptions(b, tfl::ActivationFunctionType_RELU).Union();
                            });
     },
     nullptr},
    {"Div",
     [] {
         // The divisors lie between 0.5 and 1.5, away from zero, so the quotients stay finite and
         // small enough for the absolute tolerance.
         return oneOperator(tfl::kDiv, {input({1, 3, 3, 2}), floats({1, 3, 3, 2}, 3, 0.5f, 1.5f)}, {{1, 3, 3, 2}},
                            tfl::BuiltinOptions_DivOptions,
                            [](auto& b) { return tfl::CreateDivOptions(b).Union(); });
     },
     nullptr},
    {"Maximum", [] { return oneOperator(tfl::kMaximum, {input({4, 6}), floats({6}, 4)}, {{4, 6}}); }, nullptr},
    {"Minimum", [] { return oneOperator(tfl::kMinimum, {input({4, 6}), input({4, 6})}, {{4, 6}}); }, nullptr},
    {"ConvStride2ValidRelu",
     [] {
         // VALID leaves out what does not fill a window: 9 rows give (9 - 3) / 2 + 1 = 4, and 8
         // columns give 5 / 2 + 1 = 3, with the last column unread.
         return oneOperator(tfl::kConv2d, {input({1, 9, 8, 3}), floats({4, 3, 3, 3}, 5), floats({4}, 6)},
                            {{1, 4, 3, 4}}, tfl::BuiltinOptions_Conv2DOptions, [](auto& b) {
                                return conv(b, tfl::Padding_VALID, 2, 1, tfl::ActivationFunctionType_RELU);
                            });
     },
     nullptr},
    {"ConvDilatedSame",
     [] {
         // A dilation of 2 spreads the 3x3 filter over 5x5 pixels, so SAME needs two rows and
         // columns of padding on each side to keep 7 x 9.
         return oneOperator(tfl::kConv2d, {input({1, 7, 9, 2}), floats({3, 3, 3, 2}, 7), floats({3}, 8)},
                            {{1, 7, 9, 3}}, tfl::BuiltinOptions_Conv2DOptions, [](auto& b) {
                                return conv(b, tfl::Padding_SAME, 1, 2, tfl::ActivationFunctionType_NONE);
                            });
     },
     nullptr},
    {"DepthwiseStride2",
     [] {
         // A depthwise filter has its channels last and a first axis of 1. The depth multiplier of
         // 1 gives one output per input channel, and SAME at stride 2 gives ceil(9 / 2) = 5 rows
         // and columns.
         return oneOperator(tfl::kDepthwiseConv2d, {input({1, 9, 9, 4}), floats({1, 3, 3, 4}, 9), floats({4}, 10)},
                            {{1, 5, 5, 4}}, tfl::BuiltinOptions_DepthwiseConv2DOptions, [](auto& b) {
                                return tfl::CreateDepthwiseConv2DOptions(b, tfl::Padding_SAME, 2, 2, 1,
                                                                         tfl::ActivationFunctionType_RELU6)
                                    .Union();
                            });
     },
     nullptr},
    {"FullyConnectedOfABatch",
     [] {
         return oneOperator(tfl::kFullyConnected, {input({2, 6}), floats({4, 6}, 11), floats({4}, 12)}, {{2, 4}},
                            tfl::BuiltinOptions_FullyConnectedOptions,
                            [](auto& b) { return tfl::CreateFullyConnectedOptions(b).Union(); });
     },
     nullptr},
    {"FullyConnectedFlattening",
     [] {
         // The input has four axes, and its 2 * 3 * 4 = 24 elements are taken as one row to meet
         // weights of 24 columns.
         return oneOperator(tfl::kFullyConnected, {input({1, 2, 3, 4}), floats({5, 24}, 13), floats({5}, 14)},
                            {{1, 5}}, tfl::BuiltinOptions_FullyConnectedOptions,
                            [](auto& b) { return tfl::CreateFullyConnectedOptions(b).Union(); });
     },
     nullptr},
    {"MaxPoolSame3x3Stride2",
     [] {
         return oneOperator(tfl::kMaxPool2d, {input({1, 7, 8, 3})}, {{1, 4, 4, 3}}, tfl::BuiltinOptions_Pool2DOptions,
                            [](auto& b) { return tfl::CreatePool2DOptions(b, tfl::Padding_SAME, 2, 2, 3, 3).Union(); });
     },
     nullptr},
    {"AveragePoolValid2x2",
     [] {
         return oneOperator(tfl::kAveragePool2d, {input({1, 6, 7, 2})}, {{1, 5, 6, 2}},
                            tfl::BuiltinOptions_Pool2DOptions,
                            [](auto& b) { return tfl::CreatePool2DOptions(b, tfl::Padding_VALID, 1, 1, 2, 2).Union(); });
     },
     nullptr},
    {"Relu", [] { return oneOperator(tfl::kRelu, {input({3, 5})}, {{3, 5}}); }, nullptr},
    {"Relu6", [] { return oneOperator(tfl::kRelu6, {input({3, 5})}, {{3, 5}}); }, nullptr, -8, 8},
    {"Logistic", [] { return oneOperator(tfl::kLogistic, {input({2, 9})}, {{2, 9}}); }, nullptr, -6, 6},
    {"HardSwish", [] { return oneOperator(tfl::kHardSwish, {input({2, 9})}, {{2, 9}}); }, nullptr, -5, 5},
    {"LeakyRelu",
     [] {
         return oneOperator(tfl::kLeakyRelu, {input({2, 9})}, {{2, 9}}, tfl::BuiltinOptions_LeakyReluOptions,
                            [](auto& b) { return tfl::CreateLeakyReluOptions(b, 0.2f).Union(); });
     },
     nullptr},
    {"Neg", [] { return oneOperator(tfl::kNeg, {input({2, 9})}, {{2, 9}}); }, nullptr},
    {"Tanh", [] { return oneOperator(tfl::kTanh, {input({2, 9})}, {{2, 9}}); }, nullptr, -3, 3},
    {"Exp", [] { return oneOperator(tfl::kExp, {input({2, 9})}, {{2, 9}}); }, nullptr, -3, 3},
    {"SoftmaxOfBetaOneHalf",
     [] {
         return oneOperator(tfl::kSoftmax, {input({2, 7})}, {{2, 7}}, tfl::BuiltinOptions_SoftmaxOptions,
                            [](auto& b) { return tfl::CreateSoftmaxOptions(b, 0.5f).Union(); });
     },
     nullptr, -4, 4},
    {"Reshape",
     [] {
         return oneOperator(tfl::kReshape, {input({1, 4, 6})}, {{2, 12}}, tfl::BuiltinOptions_ReshapeOptions,
                            [](auto& b) { return tfl::CreateReshapeOptions(b, b.CreateVector(std::vector<int32_t>{2, 12})).Union(); });
     },
     nullptr},
    {"Squeeze",
     [] {
         // The options name no axes, so the axes of length 1 go: [1,4,1,6] becomes [4,6].
         return oneOperator(tfl::kSqueeze, {input({1, 4, 1, 6})}, {{4, 6}}, tfl::BuiltinOptions_SqueezeOptions,
                            [](auto& b) { return tfl::CreateSqueezeOptions(b).Union(); });
     },
     nullptr},
    {"Pad",
     [] {
         // The paddings are pairs of before and after, one pair per axis: 1 + 3 + 2 = 6 rows and 2
         // + 4 + 1 = 7 columns. They are uneven so that a swapped pair would move the image.
         return oneOperator(tfl::kPad, {input({1, 3, 4, 2}), ints({4, 2}, {0, 0, 1, 2, 2, 1, 0, 0})}, {{1, 6, 7, 2}});
     },
     nullptr},
    {"MeanKeepingDimensions",
     [] {
         return oneOperator(tfl::kMean, {input({1, 5, 6, 3}), ints({2}, {1, 2})}, {{1, 1, 1, 3}},
                            tfl::BuiltinOptions_ReducerOptions,
                            [](auto& b) { return tfl::CreateReducerOptions(b, true).Union(); });
     },
     nullptr},
    {"MeanDroppingDimensions",
     [] {
         // The axes are given out of order, as 2 and then 1, and the result keeps the batch and
         // the channels: [2,3].
         return oneOperator(tfl::kMean, {input({2, 5, 6, 3}), ints({2}, {2, 1})}, {{2, 3}},
                            tfl::BuiltinOptions_ReducerOptions,
                            [](auto& b) { return tfl::CreateReducerOptions(b, false).Union(); });
     },
     nullptr},
    {"ResizeBilinearLegacy",
     [] {
         // Both flags are left at false, the legacy sampling. The template arguments below repeat
         // the flags and the output size, since a reference function receives the inputs alone and
         // cannot read the model.
         return oneOperator(tfl::kResizeBilinear, {input({1, 4, 5, 2}), ints({2}, {7, 9})}, {{1, 7, 9, 2}},
                            tfl::BuiltinOptions_ResizeBilinearOptions,
                            [](auto& b) { return tfl::CreateResizeBilinearOptions(b).Union(); });
     },
     resizeBilinear<false, false, 7, 9>},
    {"ResizeBilinearAlignedCorners",
     [] {
         return oneOperator(tfl::kResizeBilinear, {input({1, 4, 5, 2}), ints({2}, {7, 9})}, {{1, 7, 9, 2}},
                            tfl::BuiltinOptions_ResizeBilinearOptions,
                            [](auto& b) { return tfl::CreateResizeBilinearOptions(b, true, false).Union(); });
     },
     resizeBilinear<true, false, 7, 9>},
    {"ResizeBilinearHalfPixel",
     [] {
         return oneOperator(tfl::kResizeBilinear, {input({1, 4, 5, 2}), ints({2}, {8, 10})}, {{1, 8, 10, 2}},
                            tfl::BuiltinOptions_ResizeBilinearOptions,
                            [](auto& b) { return tfl::CreateResizeBilinearOptions(b, false, true).Union(); });
     },
     resizeBilinear<false, true, 8, 10>},
    {"TransposeConvSameStride2",
     [] {
         // The operands of TRANSPOSE_CONV are the output's shape, then the filter, then the image,
         // so the one input at run time stands third.
         return oneOperator(tfl::kTransposeConv, {ints({4}, {1, 8, 8, 2}), floats({2, 3, 3, 3}, 15), input({1, 4, 4, 3})},
                            {{1, 8, 8, 2}}, tfl::BuiltinOptions_TransposeConvOptions,
                            [](auto& b) { return tfl::CreateTransposeConvOptions(b, tfl::Padding_SAME, 2, 2).Union(); });
     },
     nullptr},
    {"TransposeConvValidStride2",
     [] {
         return oneOperator(tfl::kTransposeConv, {ints({4}, {1, 9, 9, 2}), floats({2, 3, 3, 3}, 16), input({1, 4, 4, 3})},
                            {{1, 9, 9, 2}}, tfl::BuiltinOptions_TransposeConvOptions,
                            [](auto& b) { return tfl::CreateTransposeConvOptions(b, tfl::Padding_VALID, 2, 2).Union(); });
     },
     nullptr},
    // The data moves, run in the module.
    {"ConcatenationOfThreeOnChannels",
     [] {
         // Axis -1 is the channels, so the parts are interleaved pixel by pixel: 2 + 5 + 1 = 8
         // values for each. The third part is a constant of the model, to mix constants with
         // inputs in one copy.
         return oneOperator(tfl::kConcatenation, {input({1, 3, 4, 2}), input({1, 3, 4, 5}), floats({1, 3, 4, 1}, 17)},
                            {{1, 3, 4, 8}}, tfl::BuiltinOptions_ConcatenationOptions,
                            [](auto& b) { return tfl::CreateConcatenationOptions(b, -1).Union(); });
     },
     nullptr},
    // Large enough that the pool's threads share the copy.
    {"ConcatenationSpreadOverThreads",
     [] {
         return oneOperator(tfl::kConcatenation, {input({1, 64, 64, 16}), input({1, 64, 64, 8})}, {{1, 64, 64, 24}},
                            tfl::BuiltinOptions_ConcatenationOptions,
                            [](auto& b) { return tfl::CreateConcatenationOptions(b, 3).Union(); });
     },
     nullptr},
    {"ResizeNearestLegacy",
     [] {
         return oneOperator(tfl::kResizeNearestNeighbor, {input({1, 4, 5, 3}), ints({2}, {7, 11})}, {{1, 7, 11, 3}},
                            tfl::BuiltinOptions_ResizeNearestNeighborOptions,
                            [](auto& b) { return tfl::CreateResizeNearestNeighborOptions(b).Union(); });
     },
     nullptr},
    {"ResizeNearestAlignedCorners",
     [] {
         // Two images in the batch show whether the rows of the second are found after those of
         // the first.
         return oneOperator(tfl::kResizeNearestNeighbor, {input({2, 4, 5, 3}), ints({2}, {7, 9})}, {{2, 7, 9, 3}},
                            tfl::BuiltinOptions_ResizeNearestNeighborOptions,
                            [](auto& b) { return tfl::CreateResizeNearestNeighborOptions(b, true).Union(); });
     },
     resizeNearestAligned},
    {"ResizeNearestHalfPixel",
     [] {
         return oneOperator(tfl::kResizeNearestNeighbor, {input({1, 4, 5, 3}), ints({2}, {8, 10})}, {{1, 8, 10, 3}},
                            tfl::BuiltinOptions_ResizeNearestNeighborOptions,
                            [](auto& b) { return tfl::CreateResizeNearestNeighborOptions(b, false, true).Union(); });
     },
     resizeNearestHalfPixel},
    {"TanhSpreadOverThreads", [] { return oneOperator(tfl::kTanh, {input({64, 1024})}, {{64, 1024}}); }, nullptr, -3, 3},
    // As many inputs as an operator may have: more than the bits of a rule's
    // masks of operands.
    {"ConcatenationOfSixtyFourInputs",
     [] {
         return oneOperator(tfl::kConcatenation, std::vector<models::Operand>(64, input({1, 2})), {{64, 2}},
                            tfl::BuiltinOptions_ConcatenationOptions,
                            [](auto& b) { return tfl::CreateConcatenationOptions(b, 0).Union(); });
     },
     joined},
    {"ConcatenationOnRows",
     [] {
         return oneOperator(tfl::kConcatenation, {input({1, 2, 4, 3}), input({1, 5, 4, 3})}, {{1, 7, 4, 3}},
                            tfl::BuiltinOptions_ConcatenationOptions,
                            [](auto& b) { return tfl::CreateConcatenationOptions(b, 1).Union(); });
     },
     nullptr},
    {"Split",
     [] {
         // The axis comes as a scalar operand before the input, and the options hold the number of
         // parts: 8 columns in two parts of 4.
         return oneOperator(tfl::kSplit, {ints({}, {2}), input({1, 3, 8, 2})}, {{1, 3, 4, 2}, {1, 3, 4, 2}},
                            tfl::BuiltinOptions_SplitOptions,
                            [](auto& b) { return tfl::CreateSplitOptions(b, 2).Union(); });
     },
     nullptr},
    {"SplitVWithARest",
     [] {
         // The -1 stands for what the other sizes leave: 6 - 2 - 1 = 3 channels, the last axis of
         // the second output.
         return oneOperator(tfl::kSplitV, {input({1, 2, 3, 6}), ints({3}, {2, -1, 1}), ints({1}, {3})},
                            {{1, 2, 3, 2}, {1, 2, 3, 3}, {1, 2, 3, 1}}, tfl::BuiltinOptions_SplitVOptions,
                            [](auto& b) { return tfl::CreateSplitVOptions(b, 3).Union(); });
     },
     nullptr},
    {"Slice",
     [] {
         return oneOperator(tfl::kSlice, {input({1, 4, 5, 3}), ints({4}, {0, 1, 0, 1}), ints({4}, {1, 2, -1, 2})},
                            {{1, 2, 5, 2}});
     },
     slice},
    {"StridedSliceBackwardsAndShrunk",
     [] {
         // The last option is the mask of axes to shrink. Its bit 0 removes axis 0, so the result
         // is [2,3,3] and not [1,2,3,3].
         return oneOperator(tfl::kStridedSlice,
                            {input({1, 6, 7, 3}), ints({4}, {0, 1, 6, 0}), ints({4}, {1, 5, 0, 3}),
                             ints({4}, {1, 2, -2, 1})},
                            {{2, 3, 3}}, tfl::BuiltinOptions_StridedSliceOptions,
                            [](auto& b) { return tfl::CreateStridedSliceOptions(b, 0, 0, 0, 0, 1).Union(); });
     },
     stridedSlice},
    {"Transpose",
     [] { return oneOperator(tfl::kTranspose, {input({2, 3, 4, 5}), ints({4}, {0, 3, 1, 2})}, {{2, 5, 3, 4}}); },
     nullptr},
    {"Pack",
     [] {
         // The options are the number of inputs and the new axis. Axis 1 puts the two inputs side
         // by side within each row, giving [3,2,4], where axis 0 would just append them.
         return oneOperator(tfl::kPack, {input({3, 4}), input({3, 4})}, {{3, 2, 4}}, tfl::BuiltinOptions_PackOptions,
                            [](auto& b) { return tfl::CreatePackOptions(b, 2, 1).Union(); });
     },
     nullptr},
    {"Unpack",
     [] {
         return oneOperator(tfl::kUnpack, {input({3, 4})}, {{4}, {4}, {4}}, tfl::BuiltinOptions_UnpackOptions,
                            [](auto& b) { return tfl::CreateUnpackOptions(b, 3, 0).Union(); });
     },
     nullptr},
    // XNNPACK's alone, against loops.
    // As TensorFlow Lite defines them, against loops.
    {"TransposeConvSameStride2WithBias",
     [] {
         return oneOperator(tfl::kTransposeConv, {ints({4}, {1, 8, 8, 2}), floats({2, 3, 3, 3}, 15), input({1, 4, 4, 3}), floats({2}, 18)},
                            {{1, 8, 8, 2}}, tfl::BuiltinOptions_TransposeConvOptions,
                            [](auto& b) { return tfl::CreateTransposeConvOptions(b, tfl::Padding_SAME, 2, 2).Union(); });
     },
     transposeConvWithBias<8>},
    {"TransposeConvValidStride2WithBias",
     [] {
         return oneOperator(tfl::kTransposeConv, {ints({4}, {1, 9, 9, 2}), floats({2, 3, 3, 3}, 15), input({1, 4, 4, 3}), floats({2}, 18)},
                            {{1, 9, 9, 2}}, tfl::BuiltinOptions_TransposeConvOptions,
                            [](auto& b) { return tfl::CreateTransposeConvOptions(b, tfl::Padding_VALID, 2, 2).Union(); });
     },
     transposeConvWithBias<9>},
    {"Convolution2DTransposeBiasSame2x2Stride2",
     [] { return transposeConvBiasModel({1, 4, 5, 3}, {2, 2, 2, 3}, {1, 8, 9, 2}, {1, 2, 2}); },
     transposeConvBias<4, 5, 3, 2, 2, 2, true>},
    {"Convolution2DTransposeBiasSame3x3Stride1",
     [] { return transposeConvBiasModel({1, 5, 6, 2}, {3, 3, 3, 2}, {1, 5, 6, 3}, {1, 1, 1}); },
     transposeConvBias<5, 6, 2, 3, 3, 1, true>},
    {"Convolution2DTransposeBiasValid3x3Stride2",
     [] { return transposeConvBiasModel({1, 3, 4, 2}, {2, 3, 3, 2}, {1, 7, 9, 2}, {2, 2, 2}); },
     transposeConvBias<3, 4, 2, 2, 3, 2, false>},
    {"MaxPoolingWithArgmaxValid2x2",
     [] {
         // The options are the padding (2 for VALID), two strides, two window sizes and the
         // activation, here 0 for none. The inputs lie between -1 and 1, so the bounds of -1000
         // and 1000 leave the reference's values alone.
         return oneOperator(tfl::kMaxPoolingWithArgmax2D, {input({1, 4, 6, 3})}, {{1, 2, 3, 3}, {1, 2, 3, 3}},
                            tfl::BuiltinOptions_NONE, nullptr, customOptions({2, 2, 2, 2, 2, 0}));
     },
     poolWithArgmax<1, 4, 6, 3, 2, 2, false, -1000, 1000>},
    {"MaxPoolingWithArgmaxSame3x3Relu6",
     [] {
         // Activation 3 is RELU6, which the bounds 0 and 6 repeat in the reference. Inputs from -8
         // to 8 can pass both of them. Five rows at stride 2 need padding, so the windows at the
         // edge are cut.
         return oneOperator(tfl::kMaxPoolingWithArgmax2D, {input({2, 5, 5, 2})}, {{2, 3, 3, 2}, {2, 3, 3, 2}},
                            tfl::BuiltinOptions_NONE, nullptr, customOptions({1, 2, 2, 3, 3, 3}));
     },
     poolWithArgmax<2, 5, 5, 2, 3, 2, true, 0, 6>, -8, 8},
    {"MaxUnpoolingOfEveryKindOfIndex", unpoolModel, unpooled},
    {"PadOfEveryAxis",
     [] { return oneOperator(tfl::kPad, {input({1, 2, 3, 2}), ints({4, 2}, {0, 0, 1, 0, 0, 1, 2, 1})}, {{1, 3, 4, 5}}); },
     padOfEveryAxis},
    {"MeanOverAxesFromTheEnd",
     [] {
         // Counted from the end of four axes, -2 is axis 2 and -3 is axis 1, so axis 2 is named
         // twice and must be averaged once.
         return oneOperator(tfl::kMean, {input({1, 5, 6, 3}), ints({3}, {-2, -3, 2})}, {{1, 1, 1, 3}},
                            tfl::BuiltinOptions_ReducerOptions,
                            [](auto& b) { return tfl::CreateReducerOptions(b, true).Union(); });
     },
     meanOverHeightAndWidth},
    {"Abs", [] { return oneOperator(tfl::kAbs, {input({2, 9})}, {{2, 9}}); }, each<absOf>},
    {"Ceil", [] { return oneOperator(tfl::kCeil, {input({2, 9})}, {{2, 9}}); }, each<ceilOf>, -3, 3},
    {"Floor", [] { return oneOperator(tfl::kFloor, {input({2, 9})}, {{2, 9}}); }, each<floorOf>, -3, 3},
    {"Sqrt", [] { return oneOperator(tfl::kSqrt, {input({2, 9})}, {{2, 9}}); }, each<sqrtOf>, 0, 9},
    {"Square", [] { return oneOperator(tfl::kSquare, {input({2, 9})}, {{2, 9}}); }, each<squareOf>},
    {"RoundOfAScalar", [] { return oneOperator(tfl::kRound, {input({})}, {{}}); }, each<roundOf>, -3, 3},
    {"RoundToEven", [] { return oneOperator(tfl::kRound, {input({2, 9})}, {{2, 9}}); }, each<roundOf>, -3, 3},
    {"Elu", [] { return oneOperator(tfl::kElu, {input({2, 9})}, {{2, 9}}); }, each<eluOf>, -3, 3},
    {"ReluN1To1", [] { return oneOperator(tfl::kReluN1To1, {input({2, 9})}, {{2, 9}}); }, each<clampOne>, -3, 3},
    {"SquaredDifference",
     [] { return oneOperator(tfl::kSquaredDifference, {input({3, 4}), input({3, 4})}, {{3, 4}}); },
     squaredDifference},
    {"Prelu", [] { return oneOperator(tfl::kPrelu, {input({1, 3, 4, 5}), floats({1, 1, 5}, 9)}, {{1, 3, 4, 5}}); },
     prelu},
    {"DepthToSpace",
     [] {
         return oneOperator(tfl::kDepthToSpace, {input({1, 2, 3, 8})}, {{1, 4, 6, 2}},
                            tfl::BuiltinOptions_DepthToSpaceOptions,
                            [](auto& b) { return tfl::CreateDepthToSpaceOptions(b, 2).Union(); });
     },
     depthToSpace},
    // The module's own arithmetic, large enough that the pool's threads
    // share it, against loops.
    {"L2NormalizationSpreadOverThreads",
     [] { return oneOperator(tfl::kL2Normalization, {input({256, 128})}, {{256, 128}}); }, l2Rows<128>},
    {"MeanOfTheLastAxisSpreadOverThreads",
     [] {
         return oneOperator(tfl::kMean, {input({64, 64, 32}), ints({1}, {-1})}, {{64, 64}},
                            tfl::BuiltinOptions_ReducerOptions,
                            [](auto& b) { return tfl::CreateReducerOptions(b, false).Union(); });
     },
     meanOf<64, 64, 32, true>},
    {"MeanOfTheFirstTwoAxesKept",
     [] {
         return oneOperator(tfl::kMean, {input({3, 4, 5}), ints({2}, {1, 0})}, {{1, 1, 5}},
                            tfl::BuiltinOptions_ReducerOptions,
                            [](auto& b) { return tfl::CreateReducerOptions(b, true).Union(); });
     },
     meanOf<3, 4, 5, false>},
};
// clang-format on

class OperatorTest : public XnnpackTest, public testing::WithParamInterface<OperatorCase> {};

// The inputs and the expected outputs are made once, before the loop over threads, so both thread
// counts are held to the same values. A case without a loop takes both from Arm NN and is skipped
// where that is not built; a case with a loop needs XNNPACK alone.
TEST_P(OperatorTest, XnnpackAgreesWithItsReferenceAtOneThreadAndAtThree) {
    const OperatorCase& c = GetParam();
    const std::vector<uint8_t> model = c.make();
    std::vector<Tensor> expected;
    std::vector<Tensor> inputs;
    if (c.reference) {
        // Loaded here for its inputs' shapes, which inputsFor() needs; the expected values come
        // from the loop and not from this model.
        Loaded shapes(model, LUMORA_TFLITE_ENGINE_XNNPACK);
        ASSERT_TRUE(shapes) << shapes.error();
        inputs = inputsFor(shapes, c.low, c.high);
        expected = c.reference(inputs);
    } else {
        if (!armnnBuilt()) GTEST_SKIP() << "Arm NN, this operator's reference, is not in this build";
        Loaded armnn(model, LUMORA_TFLITE_ENGINE_ARMNN);
        ASSERT_TRUE(armnn) << armnn.error();
        inputs = inputsFor(armnn, c.low, c.high);
        expected = armnn.run(inputs);
        // Without this, a run of Arm NN that gave no outputs would leave nothing to compare with.
        ASSERT_FALSE(expected.empty());
    }
    for (const uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Loaded xnnpack(model, LUMORA_TFLITE_ENGINE_XNNPACK, threads);
        ASSERT_TRUE(xnnpack) << xnnpack.error();
        // rfind() from position 0 can match at the start alone, so this asks whether the
        // description begins with the text. Stopping at "thread" fits both "1 thread" and "3
        // threads".
        EXPECT_EQ(xnnpack.engine().rfind("XNNPACK, " + std::to_string(threads) + " thread", 0), 0u) << xnnpack.engine();
        std::string failure;
        EXPECT_LE(maxError(xnnpack.run(inputs, &failure), expected), kTolerance) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, OperatorTest, testing::ValuesIn(kOperators), lumora_test::caseName);

// convConcatConv: a convolution, its output beside the network's input,
// another convolution: two XNNPACK parts with the module's concatenation
// between them, against the same network on Arm NN and its loop.
TEST_F(XnnpackTest, AConcatenationBetweenConvolutionsRunsInTheModuleBetweenTwoParts) {
    tfl::ModelWriter writer;
    const int image = writer.tensor({1, 6, 7, 2}, {}, "image");
    // 54 is 3 * 3 * 3 * 2, the filter's element count. The seeds 20 to 23 come back below, where
    // the loops make the same weights and biases again.
    const int w1 = writer.tensor({3, 3, 3, 2}, models::pattern(54, 20), "w1");
    const int b1 = writer.tensor({3}, models::pattern(3, 21), "b1");
    const int first = writer.tensor({1, 6, 7, 3});
    const int joined = writer.tensor({1, 6, 7, 5});
    const int w2 = writer.tensor({4, 3, 3, 5}, models::pattern(180, 22), "w2");
    const int b2 = writer.tensor({4}, models::pattern(4, 23), "b2");
    const int out = writer.tensor({1, 6, 7, 4}, {}, "out");
    writer.op(tfl::Op::CONV_2D, {image, w1, b1}, {first}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_RELU));
    // Axis 3 is the channels: 3 of the convolution and then 2 of the image. The order matters to
    // the second filter, whose last axis of 5 reads them so.
    writer.op(tfl::Op::CONCATENATION, {first, image}, {joined}, tfl::BuiltinOptions_ConcatenationOptions,
              tfl::CreateConcatenationOptions(writer.builder(), 3).Union());
    writer.op(tfl::Op::CONV_2D, {joined, w2, b2}, {out}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
    const std::vector<uint8_t> model = writer.finish({image}, {out});
    Loaded loaded(model, LUMORA_TFLITE_ENGINE_AUTO, 2);
    ASSERT_TRUE(loaded) << loaded.error();
    // The automatic choice may add why it passed oneDNN over.
    EXPECT_EQ(loaded.engine().rfind("XNNPACK, 2 threads, 2 parts and 1 data move of the module", 0), 0u)
        << loaded.engine();

    const Tensor input = models::pattern(84, 24);
    const Tensor conv1 = models::reference::conv2d(input, 6, 7, 2, models::pattern(54, 20), models::pattern(3, 21), 3,
                                                   3, 1, true, tfl::ActivationFunctionType_RELU);
    Tensor both;
    // Channels lie together within a pixel, so the join goes over the 6 * 7 = 42 pixels, with 3
    // values of the convolution and then 2 of the image for each. Appending one whole tensor to
    // the other would join them along the rows.
    for (size_t pixel = 0; pixel < 42; ++pixel) {
        both.insert(both.end(), conv1.begin() + pixel * 3, conv1.begin() + pixel * 3 + 3);
        both.insert(both.end(), input.begin() + pixel * 2, input.begin() + pixel * 2 + 2);
    }
    const Tensor expected = models::reference::conv2d(both, 6, 7, 5, models::pattern(180, 22), models::pattern(4, 23),
                                                      4, 3, 1, true, tfl::ActivationFunctionType_NONE);
    EXPECT_LE(maxError(loaded.run({input}), {expected}), kTolerance);
}

// An output that is also an input, or given twice, is copied where it is
// asked for.
TEST_F(XnnpackTest, AnOutputGivenTwiceOrThatIsAnInputIsWrittenEachTime) {
    tfl::ModelWriter writer;
    const int a = writer.tensor({2, 3}, {}, "a");
    const int relu = writer.tensor({2, 3}, {}, "relu");
    writer.op(tfl::Op::RELU, {a}, {relu});
    // The outputs are the result, the input itself and the result again, so three buffers have to
    // be filled from two values.
    const std::vector<uint8_t> model = writer.finish({a}, {relu, a, relu});
    Loaded loaded(model, LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();
    const Tensor input = models::pattern(6, 25);
    Tensor rectified(6);
    std::transform(input.begin(), input.end(), rectified.begin(), [](float x) { return std::max(x, 0.0f); });
    // The error must be exactly 0: a RELU and a copy pass on values without rounding them.
    EXPECT_EQ(maxError(loaded.run({input}), {rectified, input, rectified}), 0.0f);
}

// An operator whose output nothing reads is left out: XNNPACK has nowhere
// to put its value.
TEST_F(XnnpackTest, AnOperatorNothingReadsIsLeftOut) {
    tfl::ModelWriter writer;
    const int a = writer.tensor({2, 3}, {}, "a");
    const int unread = writer.tensor({2, 3});
    const int out = writer.tensor({2, 3}, {}, "out");
    // This result is neither an output of the network nor read by another operator, yet the model
    // has to load and the RELU6 beside it has to run.
    writer.op(tfl::Op::RELU, {a}, {unread});
    writer.op(tfl::Op::RELU6, {a}, {out});
    Loaded loaded(writer.finish({a}, {out}), LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();
    const Tensor input = models::pattern(6, 27, -8, 8);
    Tensor clamped(6);
    std::transform(input.begin(), input.end(), clamped.begin(), [](float x) { return std::clamp(x, 0.0f, 6.0f); });
    EXPECT_EQ(maxError(loaded.run({input}), {clamped}), 0.0f);
}

// PageEnd is room for floats that end just before a page that is not
// mapped: XNNPACK reading past their end there faults.
class PageEnd {
public:
    // Takes two pages and closes the second, so floats * sizeof(float) must fit in one page; the
    // tests ask for 1024 and 588 bytes. A failed call returns early with floats_ still null, which
    // the tests check for. Anonymous pages start as zeros.
    explicit PageEnd(size_t floats) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return;
        // Set before mprotect() is tried, so the destructor gives the pages back even where that
        // call fails.
        pages_ = static_cast<uint8_t*>(pages);
        if (mprotect(pages_ + page_, page_, PROT_NONE) != 0) return;
        // The last float ends on the page's boundary. A page is a multiple of four bytes long, so
        // the first one is still aligned for a float.
        floats_ = reinterpret_cast<float*>(pages_ + page_ - floats * sizeof(float));
        count_ = floats;
    }
    ~PageEnd() {
        if (pages_) munmap(pages_, 2 * page_);
    }
    // The object owns its mapping; a copy would unmap the same pages a second time.
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;

    // floats() is the room, or null where the pages could not be had.
    float* floats() const { return floats_; }
    // A copy of the room, for maxError() to take. It is empty where the pages could not be had,
    // since count_ is set together with floats_.
    Tensor values() const { return Tensor(floats_, floats_ + count_); }

private:
    size_t page_;
    uint8_t* pages_ = nullptr;
    float* floats_ = nullptr;
    size_t count_ = 0;
};

// An input that ends just before a page that is not mapped: XNNPACK may
// read a few bytes past the end of its inputs, which there would fault.
TEST_F(XnnpackTest, AnInputEndingAtAnUnmappedPageIsRead) {
    const models::Network network = models::convAddRelu(8, 8, 4);
    Loaded loaded(network.model, LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();
    const Tensor input = models::pattern(8 * 8 * 4, 26);
    const PageEnd at_the_end(input.size());
    ASSERT_NE(at_the_end.floats(), nullptr);
    std::copy(input.begin(), input.end(), at_the_end.floats());
    Tensor output(input.size());
    // The C interface is called directly because the test has to choose where the input lies,
    // which a Tensor handed to loaded.run() would not let it do.
    const void* inputs[] = {at_the_end.floats()};
    // Lengths are in bytes. The network's output has the input's size, so the same array serves
    // for both.
    const size_t lengths[] = {input.size() * sizeof(float)};
    void* outputs[] = {output.data()};
    char error[256] = "";
    ASSERT_EQ(lumora_tflite_run(loaded.get(), inputs, lengths, outputs, lengths, error, sizeof error), 0);
    EXPECT_LE(maxError({output}, network.reference({input})), kTolerance);
}

// An output that a later operator reads again, ending just before a page
// that is not mapped: XNNPACK reads it as it reads an input, a few bytes
// past its end (an element count that is no multiple of a vector's).
TEST_F(XnnpackTest, AnOutputReadAgainEndingAtAnUnmappedPageIsRead) {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 7, 7, 3}, {}, "in");
    const int rectified = writer.tensor({1, 7, 7, 3}, {}, "rectified");
    const int clamped = writer.tensor({1, 7, 7, 3}, {}, "clamped");
    // This result is an output of the network and also the input of the next operator, so the
    // caller's own buffer may be what the second operator reads.
    writer.op(tfl::Op::RELU, {in}, {rectified});
    writer.op(tfl::Op::RELU_N1_TO_1, {rectified}, {clamped});
    Loaded loaded(writer.finish({in}, {rectified, clamped}), LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();
    // 7 * 7 * 3 = 147 elements are 36 vectors of four floats and 3 over, so a kernel that loads
    // whole vectors reaches past the last one.
    const Tensor input = models::pattern(7 * 7 * 3, 28, -3, 3);
    const PageEnd at_the_end(input.size());
    ASSERT_NE(at_the_end.floats(), nullptr);
    // A NaN cannot be taken for a clamped value, as a zero could, if an element were left
    // unwritten.
    Tensor second(input.size(), NAN);
    const void* inputs[] = {input.data()};
    const size_t lengths[] = {input.size() * sizeof(float)};
    void* outputs[] = {at_the_end.floats(), second.data()};
    const size_t output_lengths[] = {lengths[0], lengths[0]};
    char error[256] = "";
    ASSERT_EQ(lumora_tflite_run(loaded.get(), inputs, lengths, outputs, output_lengths, error, sizeof error), 0)
        << error;
    Tensor rectified_expected(input.size()), clamped_expected(input.size());
    std::transform(input.begin(), input.end(), rectified_expected.begin(), [](float x) { return std::max(x, 0.0f); });
    // The second operator reads the first one's result, so its expected values start from the
    // rectified ones and lie between 0 and 1.
    std::transform(rectified_expected.begin(), rectified_expected.end(), clamped_expected.begin(), clampOne);
    EXPECT_EQ(maxError({at_the_end.values(), second}, {rectified_expected, clamped_expected}), 0.0f);
}

// Grouped convolution: [1,5,5,4] in two groups of two channels, three
// outputs each, checked against a loop over each group.
TEST_F(XnnpackTest, AGroupedConvolutionConvolvesEachGroupAlone) {
    const Tensor filter = models::pattern(6 * 9 * 2, 40), bias = models::pattern(6, 41);
    const std::vector<uint8_t> model =
        oneOperator(tfl::kConv2d, {input({1, 5, 5, 4}), floats({6, 3, 3, 2}, 40), floats({6}, 41)}, {{1, 5, 5, 6}},
                    tfl::BuiltinOptions_Conv2DOptions,
                    [](auto& b) { return conv(b, tfl::Padding_SAME, 1, 1, tfl::ActivationFunctionType_NONE); });
    Loaded loaded(model, LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();
    const Tensor image = models::pattern(100, 42);
    Tensor expected(150);
    // Each group is cut out and convolved as an ordinary image of 2 channels. Its weights are 3 *
    // 9 * 2 = 54 values in a row, as the output channel is the filter's first axis, and its biases
    // are 3 in a row. The results go back between those of the other group: output 2 of group 1 is
    // channel 5 of its pixel.
    for (size_t group = 0; group < 2; ++group) {
        Tensor part, weights(filter.begin() + group * 54, filter.begin() + group * 54 + 54);
        for (size_t pixel = 0; pixel < 25; ++pixel) {
            part.insert(part.end(), image.begin() + pixel * 4 + group * 2, image.begin() + pixel * 4 + group * 2 + 2);
        }
        const Tensor convolved = models::reference::conv2d(
            part, 5, 5, 2, weights, Tensor(bias.begin() + group * 3, bias.begin() + group * 3 + 3), 3, 3, 1, true,
            tfl::ActivationFunctionType_NONE);
        for (size_t pixel = 0; pixel < 25; ++pixel) {
            for (size_t o = 0; o < 3; ++o) expected[pixel * 6 + group * 3 + o] = convolved[pixel * 3 + o];
        }
    }
    EXPECT_LE(maxError(loaded.run({image}), {expected}), kTolerance);
}

// Quantized convolutions run on XNNPACK's 8-bit kernels and match the
// format's arithmetic (real = scale * (q - zero point), summed in reals,
// rounded to the output's steps) to one step: uint8 with one scale, and
// int8 with a scale per output channel.
struct QuantizedConvCase {
    const char* name;
    tfl::TensorType type;
    std::vector<float> filter_scales;  // one, or one per output channel
    int zero_point;                    // of the input and output; the filter's is 0 for int8
};

void PrintTo(const QuantizedConvCase& c, std::ostream* os) { *os << c.name; }

class QuantizedConvTest : public XnnpackTest, public testing::WithParamInterface<QuantizedConvCase> {};

TEST_P(QuantizedConvTest, MatchesTheFormatsArithmeticToOneStep) {
    const QuantizedConvCase& c = GetParam();
    const bool is_signed = c.type == tfl::TensorType_INT8;
    const int low = is_signed ? -128 : 0, high = is_signed ? 127 : 255;
    // An int8 filter is symmetric, with zero point 0. The uint8 filter gets 131, neither 0 nor the
    // middle 128, so a kernel that left its zero point out would give other results.
    const int filter_zero = is_signed ? 0 : 131;
    constexpr float kInScale = 0.02f, kOutScale = 0.05f;
    constexpr int kIn = 3, kOut = 4, kSide = 6;
    // Bytes are stored as uint8_t for both types, and this gives the number one stands for: 200 is
    // 200 as uint8 and -56 as int8.
    const auto value = [&](uint8_t q) { return is_signed ? int{static_cast<int8_t>(q)} : int{q}; };
    std::vector<uint8_t> image(kSide * kSide * kIn), filter(kOut * 9 * kIn);
    // 37 and 255 have no common factor, so the 108 elements are all different, and so are the
    // filter's with 53. The sums run from low to high - 1; the cast keeps a negative one's two's
    // complement byte, which value() turns back.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(low + static_cast<int>(i * 37 % 255));
    for (size_t i = 0; i < filter.size(); ++i) filter[i] = static_cast<uint8_t>(low + static_cast<int>(i * 53 % 255));
    std::vector<float> scales = c.filter_scales;
    std::vector<int32_t> bias(kOut);
    std::vector<float> bias_scales;
    for (int o = 0; o < kOut; ++o) {
        bias[o] = (o - 2) * 700;
        // The format takes a bias in steps of the input's scale times the filter's, so that it
        // adds directly to the products. With a filter scale of 0.0004 a step is 0.000008, and the
        // first bias, -2 * 700 = -1400, stands for -0.0112.
        bias_scales.push_back(kInScale * scales[scales.size() == 1 ? 0 : o]);
    }
    std::vector<uint8_t> bias_bytes(bias.size() * sizeof(int32_t));
    memcpy(bias_bytes.data(), bias.data(), bias_bytes.size());

    tfl::ModelWriter writer;
    const int in = writer.tensorOfBytes({1, kSide, kSide, kIn}, {}, "in", c.type, kInScale, c.zero_point);
    // The final 0 is the axis the scales belong to, the filter's first one, its output channels.
    // There must be as many zero points as scales.
    const int weights = writer.tensorQuantized({kOut, 3, 3, kIn}, filter, "filter", c.type, scales,
                                               std::vector<int64_t>(scales.size(), filter_zero), 0);
    // bias_scales has four entries even when the filter has a single scale, which the loops below
    // rely on. The model then gets the first alone, so that filter and bias agree on being per
    // tensor or per channel.
    const int biases = writer.tensorQuantized({kOut}, bias_bytes, "bias", tfl::TensorType_INT32,
                                              scales.size() == 1 ? std::vector<float>{bias_scales[0]} : bias_scales,
                                              std::vector<int64_t>(scales.size(), 0), 0);
    const int out = writer.tensorOfBytes({1, kSide, kSide, kOut}, {}, "out", c.type, kOutScale, c.zero_point);
    writer.op(tfl::Op::CONV_2D, {in, weights, biases}, {out}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
    const std::vector<uint8_t> model = writer.finish({in}, {out});
    Loaded loaded(model, LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();

    std::vector<uint8_t> result(kSide * kSide * kOut, 0);
    // The C interface takes the raw bytes, with lengths that are also element counts because an
    // element is one byte.
    const void* inputs[] = {image.data()};
    const size_t in_lengths[] = {image.size()};
    void* outputs[] = {result.data()};
    const size_t out_lengths[] = {result.size()};
    char error[256] = "";
    ASSERT_EQ(lumora_tflite_run(loaded.get(), inputs, in_lengths, outputs, out_lengths, error, sizeof error), 0)
        << error;

    Tensor real_image(image.size()), real_filter(filter.size()), real_bias(kOut);
    // The reference works on the real values the bytes stand for. For uint8 with zero point 128,
    // byte 0 is 0.02 * (0 - 128) = -2.56.
    for (size_t i = 0; i < image.size(); ++i)
        real_image[i] = kInScale * static_cast<float>(value(image[i]) - c.zero_point);
    for (size_t i = 0; i < filter.size(); ++i) {
        // An output channel owns 9 * kIn = 27 weights in a row, so i / 27 tells which scale
        // applies to weight i.
        const size_t o = i / (9 * kIn);
        real_filter[i] = scales[scales.size() == 1 ? 0 : o] * static_cast<float>(value(filter[i]) - filter_zero);
    }
    for (int o = 0; o < kOut; ++o) real_bias[o] = bias_scales[o] * static_cast<float>(bias[o]);
    const Tensor real = models::reference::conv2d(real_image, kSide, kSide, kIn, real_filter, real_bias, kOut, 3, 1,
                                                  true, tfl::ActivationFunctionType_NONE);
    size_t inside = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        // Back to the output's steps: a real value of 1.02 is 20.4 steps of 0.05, which rounds to
        // 20, and with a zero point of 128 the byte is 148.
        const int unclamped = static_cast<int>(std::lround(real[i] / kOutScale)) + c.zero_point;
        const int expected = std::clamp(unclamped, low, high);
        // Counts the results that clamping left alone.
        inside += unclamped == expected;
        EXPECT_LE(std::abs(value(result[i]) - expected), 1) << "element " << i;
    }
    // The case means something only where most results are not clamped.
    EXPECT_GT(inside, result.size() * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Types, QuantizedConvTest,
    testing::Values(QuantizedConvCase{"Uint8", tfl::TensorType_UINT8, {0.0004f}, 128},
                    QuantizedConvCase{
                        "Int8PerChannel", tfl::TensorType_INT8, {0.0003f, 0.0005f, 0.0002f, 0.0004f}, -5}),
    lumora_test::caseName);

// MediaPipe's pooling with argmax and its unpooling, as its networks pair
// them: each 2x2 window's largest value back where it was, the first of
// equals, and zeros around it. The image is of ties and of negative values
// only, where a window's zeros or a wrong order would show.
TEST_F(XnnpackTest, AnUnpoolingPutsWhatItsPoolingTookBackInPlace) {
    // Both operators read the same record of six fields: VALID, strides of 2, a window of 2 by 2
    // and no activation. Pooling and unpooling have to share it, or a place would be taken apart
    // with another window than it was made with.
    const std::vector<uint8_t> options = customOptions({2, 2, 2, 2, 2, 0});
    tfl::ModelWriter writer;
    const int image = writer.tensor({1, 4, 4, 1}, {}, "image");
    const int largest = writer.tensor({1, 2, 2, 1}), places = writer.tensor({1, 2, 2, 1});
    const int out = writer.tensor({1, 4, 4, 1}, {}, "out");
    writer.op(tfl::Op::MaxPoolingWithArgmax2D, {image}, {largest, places}, tfl::BuiltinOptions_NONE, 0, options);
    writer.op(tfl::Op::MaxUnpooling2D, {largest, places}, {out}, tfl::BuiltinOptions_NONE, 0, options);
    Loaded loaded(writer.finish({image}, {out}), LUMORA_TFLITE_ENGINE_AUTO, 2);
    ASSERT_TRUE(loaded) << loaded.error();
    // Zero parts means that XNNPACK itself has nothing to run here; both custom operators are the
    // module's.
    EXPECT_EQ(loaded.engine().rfind("XNNPACK, 2 threads, 0 parts and 2 data moves of the module", 0), 0u)
        << loaded.engine();
    // The top left window is all ones, so place 0 wins. The top right holds -3, -2, -1, -5: its
    // largest is -1 at place 2, which is row 1, column 0 of the window. The bottom left has 3 at
    // place 3, and the bottom right has three 4s, of which the first counts.
    const Tensor input = {1,  1,  -3, -2,  //
                          1,  1,  -1, -5,  //
                          0,  -2, 4,  2,   //
                          -7, 3,  4,  4};
    const Tensor expected = {1, 0, 0,  0,  //
                             0, 0, -1, 0,  //
                             0, 0, 4,  0,  //
                             0, 3, 0,  0};
    EXPECT_EQ(maxError(loaded.run({input}), {expected}), 0.0f);
}

// MediaPipe's custom operators' options are read as TensorFlow Lite's
// records of them: a model whose options are shorter, or hold a padding,
// stride, filter or activation those records have no meaning for, is
// refused with what they lack.
struct OptionsCase {
    const char* name;
    int code;
    std::vector<int32_t> fields;
    // A part of the expected message, looked for anywhere in it, so a case may leave out the
    // operator's name and number.
    const char* reason;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// The transposed convolution reads three int32 fields, 12 bytes: padding and two strides. The
// pooling and unpooling read six, 24 bytes: padding, two strides, two window sizes and the
// activation. Each row breaks one rule and keeps the others, so the message can name one cause.
const OptionsCase kCustomOptions[] = {
    {"TransposeOfNoOptions",
     tfl::kConvolution2DTransposeBias,
     {},
     "operator 0 (Convolution2DTransposeBias): its options are 0 bytes, fewer than the 12 it reads"},
    {"TransposeOfTwoFields", tfl::kConvolution2DTransposeBias, {1, 2}, "its options are 8 bytes, fewer than the 12"},
    {"TransposeOfNoPadding",
     tfl::kConvolution2DTransposeBias,
     {0, 2, 2},
     "its options' padding 0 is neither SAME (1) nor VALID (2)"},
    {"TransposeOfStrideZero",
     tfl::kConvolution2DTransposeBias,
     {1, 2, 0},
     "a stride or filter of its options is below 1"},
    {"PoolingOfThreeFields", tfl::kMaxPoolingWithArgmax2D, {1, 2, 2}, "its options are 12 bytes, fewer than the 24"},
    {"PoolingOfATanh", tfl::kMaxPoolingWithArgmax2D, {1, 2, 2, 2, 2, 4}, "its options' activation 4 is not one it"},
    {"UnpoolingOfANegativeFilter", tfl::kMaxUnpooling2D, {2, 2, 2, -2, 2, 0}, "a stride or filter of its options"},
};

class CustomOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(CustomOptionsTest, ACustomOperatorIsRefusedForOptionsItCannotRead) {
    const OptionsCase& c = GetParam();
    // The operands suit the pooling at first and are replaced for the other two operators. They
    // have to fit the operator in number and kind, so that the refusal is about the options and
    // not about these.
    std::vector<models::Operand> inputs = {input({1, 4, 4, 2})};
    std::vector<Shape> outputs = {{1, 2, 2, 2}, {1, 2, 2, 2}};
    if (c.code == tfl::kConvolution2DTransposeBias) {
        inputs = {input({1, 4, 4, 2}), floats({2, 2, 2, 2}, 1), floats({2}, 2)};
        outputs = {{1, 8, 8, 2}};
    } else if (c.code == tfl::kMaxUnpooling2D) {
        inputs = {input({1, 4, 4, 2}), input({1, 4, 4, 2})};
        outputs = {{1, 8, 8, 2}};
    }
    const std::vector<uint8_t> model =
        oneOperator(c.code, inputs, outputs, tfl::BuiltinOptions_NONE, nullptr, customOptions(c.fields));
    const Loaded loaded(model, LUMORA_TFLITE_ENGINE_AUTO);
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
}

INSTANTIATE_TEST_SUITE_P(Options, CustomOptionsTest, testing::ValuesIn(kCustomOptions), lumora_test::caseName);

// Which engine runs a network: the one asked for, or XNNPACK where it takes
// every operator, else Arm NN; a refusal says why.
struct ChoiceCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    uint32_t engine;
    // How it is compared depends on loads: a description must start with it, while a refusal may
    // hold it anywhere.
    const char* result;  // the start of the engine's description, or a part of the refusal
    bool loads;
    // Decides which engine has to be built for the case to run at all; the engine asked for may be
    // the automatic choice, which does not tell.
    bool needs_armnn;  // else XNNPACK
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// A SPLIT whose axis counts from the end, which Arm NN's parser takes as an
// index as it stands.
std::vector<uint8_t> splitFromTheEnd() {
    // Axis -2 of four is axis 2, the one of 8 columns, so this is the Split case of kOperators
    // with its axis written the other way.
    return oneOperator(tfl::kSplit, {ints({}, {-2}), input({1, 3, 8, 2})}, {{1, 3, 4, 2}, {1, 3, 4, 2}},
                       tfl::BuiltinOptions_SplitOptions, [](auto& b) { return tfl::CreateSplitOptions(b, 2).Union(); });
}

std::vector<uint8_t> l2Normalization() { return oneOperator(tfl::kL2Normalization, {input({2, 6})}, {{2, 6}}); }

// An int8 SQUARED_DIFFERENCE, which XNNPACK has no 8-bit kernel of.
std::vector<uint8_t> int8SquaredDifference() {
    tfl::ModelWriter writer;
    const int a = writer.tensorOfBytes({3, 4}, {}, "a", tfl::TensorType_INT8, 0.02f, 0);
    const int b = writer.tensorOfBytes({3, 4}, {}, "b", tfl::TensorType_INT8, 0.03f, 2);
    // Squares are not negative, so the output's zero point is -128: a real 0 is the lowest int8
    // value and the whole range is left for what lies above it. The two inputs have different
    // scales and zero points, so their bytes cannot be subtracted as they are.
    const int out = writer.tensorOfBytes({3, 4}, {}, "out", tfl::TensorType_INT8, 0.002f, -128);
    writer.op(tfl::Op::SQUARED_DIFFERENCE, {a, b}, {out});
    return writer.finish({a, b}, {out});
}

// A MEAN over channels, which XNNPACK does not average.
std::vector<uint8_t> meanOfChannels() {
    return oneOperator(tfl::kMean, {input({1, 3, 4, 5}), ints({1}, {-1})}, {{1, 3, 4}},
                       tfl::BuiltinOptions_ReducerOptions,
                       [](auto& b) { return tfl::CreateReducerOptions(b, false).Union(); });
}

// twoOperators() is a network of a then b, each of one input and output of
// [2,6].
std::vector<uint8_t> twoOperators(int a, int b) {
    // The codes are cast straight to operators and no options are written, so a and b must be
    // builtin operators that need none, as FLOOR and SQRT are.
    tfl::ModelWriter writer;
    const int in = writer.tensor({2, 6}, {}, "in");
    const int middle = writer.tensor({2, 6});
    const int out = writer.tensor({2, 6}, {}, "out");
    writer.op(static_cast<tfl::Op>(a), {in}, {middle});
    writer.op(static_cast<tfl::Op>(b), {middle}, {out});
    return writer.finish({in}, {out});
}

std::vector<uint8_t> transposeConvBiasOnly() {
    return transposeConvBiasModel({1, 4, 5, 3}, {2, 2, 2, 3}, {1, 8, 9, 2}, {1, 2, 2});
}

// A PAD of the channels that a CONV_2D reads, which Arm NN folds into the
// convolution as padding of height and width: its convolution then reads
// past its memory.
std::vector<uint8_t> padOfChannelsIntoAConvolution() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 5, 6, 3}, {}, "in");
    // Pairs of before and after for each axis: just the last is not zero and adds a channel on
    // each side, 3 + 1 + 1 = 5. The filter reads all 5, and its 3x3 window with VALID padding
    // leaves 3 rows and 4 columns.
    const int paddings = writer.int32Tensor({4, 2}, {0, 0, 0, 0, 0, 0, 1, 1});
    const int padded = writer.tensor({1, 5, 6, 5});
    const int filter = writer.tensor({2, 3, 3, 5}, models::pattern(90, 31));
    const int out = writer.tensor({1, 3, 4, 2}, {}, "out");
    writer.op(tfl::Op::PAD, {in, paddings}, {padded});
    writer.op(tfl::Op::CONV_2D, {padded, filter}, {out}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_VALID, 1, tfl::ActivationFunctionType_NONE));
    return writer.finish({in}, {out});
}

// An 8-bit PACK on its last axis counted from the end, and a nearest resize
// of aligned corners: three faults of Arm NN's.
std::vector<uint8_t> threeArmnnFaults() {
    tfl::ModelWriter writer;
    const int a = writer.tensorOfBytes({1, 4, 5}, {}, "a", tfl::TensorType_UINT8, 0.02f, 128);
    const int packed = writer.tensorOfBytes({1, 4, 5, 2}, {}, "packed", tfl::TensorType_UINT8, 0.02f, 128);
    const int size = writer.int32Tensor({2}, {7, 9});
    const int out = writer.tensorOfBytes({1, 7, 9, 2}, {}, "out", tfl::TensorType_UINT8, 0.02f, 128);
    // The options are two inputs and axis -1, the last axis of the result: two [1,4,5] tensors
    // become [1,4,5,2]. The resize after it reads that as 4 rows and 5 columns of 2 channels and
    // has aligned corners set.
    writer.op(tfl::Op::PACK, {a, a}, {packed}, tfl::BuiltinOptions_PackOptions,
              tfl::CreatePackOptions(writer.builder(), 2, -1).Union());
    writer.op(tfl::Op::RESIZE_NEAREST_NEIGHBOR, {packed, size}, {out}, tfl::BuiltinOptions_ResizeNearestNeighborOptions,
              tfl::CreateResizeNearestNeighborOptions(writer.builder(), true, false).Union());
    return writer.finish({a}, {out});
}

// Two FULLY_CONNECTED layers with a fused TANH, which the format's refuses,
// and an L2_NORMALIZATION between.
std::vector<uint8_t> twoFusedTanhs() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({2, 6}, {}, "in");
    // Both layers read the same 6x6 weights and have no bias. The operators between and around are
    // numbered 0, 1 and 2, and the refusal is expected to name 0 and 2 together for their one
    // reason, without the normalization.
    const int weights = writer.tensor({6, 6}, models::pattern(36, 32));
    const int first = writer.tensor({2, 6}), normal = writer.tensor({2, 6});
    const int out = writer.tensor({2, 6}, {}, "out");
    writer.op(tfl::Op::FULLY_CONNECTED, {in, weights}, {first}, tfl::BuiltinOptions_FullyConnectedOptions,
              writer.fullyConnected(tfl::ActivationFunctionType_TANH));
    writer.op(tfl::Op::L2_NORMALIZATION, {first}, {normal});
    writer.op(tfl::Op::FULLY_CONNECTED, {normal, weights}, {out}, tfl::BuiltinOptions_FullyConnectedOptions,
              writer.fullyConnected(tfl::ActivationFunctionType_TANH));
    return writer.finish({in}, {out});
}

// Several models appear twice, once for the automatic choice, which must load them on XNNPACK, and
// once for Arm NN, which must refuse them with its reason. The expected texts are the module's own
// wording, so a message changed there has to be changed here as well.
const ChoiceCase kChoices[] = {
    {"ACustomTransposedConvolutionOnXnnpack", transposeConvBiasOnly, LUMORA_TFLITE_ENGINE_AUTO, "XNNPACK, 1 thread",
     true, false},
    {"ACustomTransposedConvolutionRefusedOnArmnn", transposeConvBiasOnly, LUMORA_TFLITE_ENGINE_ARMNN,
     "Arm NN does not run Convolution2DTransposeBias (operator 0)", false, true},
    {"ConvolutionsOnXnnpack", [] { return models::convAddRelu(6, 5, 3).model; }, LUMORA_TFLITE_ENGINE_AUTO,
     "XNNPACK, 1 thread", true, false},
    {"ConvolutionsOnArmnnWhenAsked", [] { return models::convAddRelu(6, 5, 3).model; }, LUMORA_TFLITE_ENGINE_ARMNN,
     "Arm NN", true, true},
    // What XNNPACK lacks the module runs, and XNNPACK runs in float32 what it
    // lacks on 8 bits: the automatic choice stays on XNNPACK.
    {"WhatXnnpackLacksInTheModule", l2Normalization, LUMORA_TFLITE_ENGINE_AUTO,
     "XNNPACK, 1 thread, 0 parts and 1 data move of the module", true, false},
    {"AMeanXnnpackDoesNotAverageInTheModule", meanOfChannels, LUMORA_TFLITE_ENGINE_AUTO,
     "XNNPACK, 1 thread, 0 parts and 1 data move of the module", true, false},
    {"AnOperatorXnnpackLacksOn8BitsInFloat", int8SquaredDifference, LUMORA_TFLITE_ENGINE_AUTO, "XNNPACK, 1 thread",
     true, false},
    {"WhatXnnpackLacksOnArmnn", models::int16Dequantize, LUMORA_TFLITE_ENGINE_AUTO, "Arm NN", true, true},
    {"ASplitFromTheEndOnXnnpack", splitFromTheEnd, LUMORA_TFLITE_ENGINE_AUTO, "XNNPACK, 1 thread", true, false},
    {"ASplitFromTheEndRefusedOnArmnn", splitFromTheEnd, LUMORA_TFLITE_ENGINE_ARMNN,
     "operator 0 (SPLIT): Arm NN does not take its axis counted from the end", false, true},
    {"EveryOperatorXnnpackRefusesNamed", twoFusedTanhs, LUMORA_TFLITE_ENGINE_XNNPACK,
     "operators 0 and 2 (FULLY_CONNECTED): its activation is none the format's fully connected layer takes", false,
     false},
    {"APadOfChannelsIntoAConvolutionRefusedOnArmnn", padOfChannelsIntoAConvolution, LUMORA_TFLITE_ENGINE_ARMNN,
     "operator 0 (PAD): Arm NN folds its padding of the batch or channels into the CONV_2D that reads it", false, true},
    {"APadOfChannelsIntoAConvolutionOnXnnpack", padOfChannelsIntoAConvolution, LUMORA_TFLITE_ENGINE_AUTO,
     "XNNPACK, 1 thread", true, false},
    {"EveryFaultOfArmnnNamed", threeArmnnFaults, LUMORA_TFLITE_ENGINE_ARMNN,
     "operator 0 (PACK): Arm NN writes past its output's memory for other than float32; operator 0 (PACK): Arm NN "
     "aborts on its axis counted from the end; operator 1 (RESIZE_NEAREST_NEIGHBOR): Arm NN rounds aligned corners "
     "down",
     false, true},
    {"EveryOperatorArmnnLacksNamed", [] { return twoOperators(tfl::kFloor, tfl::kSqrt); }, LUMORA_TFLITE_ENGINE_ARMNN,
     "Arm NN does not run FLOOR (operator 0) or SQRT (operator 1)", false, true},
    {"AFusedTanhOnXnnpack", addFusedTanh, LUMORA_TFLITE_ENGINE_AUTO, "XNNPACK, 1 thread", true, false},
    {"AFusedTanhRefusedOnArmnn", addFusedTanh, LUMORA_TFLITE_ENGINE_ARMNN,
     "operator 0 (ADD): Arm NN applies its fused TANH, which the format's kernels do not", false, true},
};

class EngineChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(EngineChoiceTest, TheEngineIsTheOneAskedForOrTheFirstThatTakesTheNetwork) {
    const ChoiceCase& c = GetParam();
    // Only the engine the case depends on is asked about. A case for Arm NN does not look whether
    // XNNPACK is built, nor the other way round.
    if (!(c.needs_armnn ? armnnBuilt() : xnnpackBuilt())) GTEST_SKIP() << "the engine is not in this build";
    Loaded loaded(c.make(), c.engine);
    // Asserted in both directions: a network that loads where a refusal is expected fails here,
    // before its missing error is searched.
    ASSERT_EQ(static_cast<bool>(loaded), c.loads) << loaded.error();
    if (c.loads) {
        EXPECT_EQ(loaded.engine().rfind(c.result, 0), 0u) << loaded.engine();
    } else {
        EXPECT_NE(loaded.error().find(c.result), std::string::npos) << loaded.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, EngineChoiceTest, testing::ValuesIn(kChoices), lumora_test::caseName);

}  // namespace
