// Weights as converters write them, through the module's C interface:
// float16 and 8-bit constants behind DEQUANTIZE and sparse constants behind
// DENSIFY run as TensorFlow Lite computes them (its DEQUANTIZE: a half
// widened, a quantum less its zero point times its scale; its DENSIFY: each
// stored value where the layout puts it, zeros elsewhere), made once at
// load and shared by a network's clones, within the memory limit, as are
// the float32 forms of the constants of an 8-bit operator XNNPACK runs in
// float32; a sparse layout that breaks the format's rules is refused with
// the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lumora_tflite.h"
#include "operators.h"
#include "support.h"
#include "tflite_loaded.h"
#include "tflite_models.h"

namespace {

namespace models = lumora_tflite_models;
namespace tfl = lumora_tflite;
using lumora_tflite_tests::armnnBuilt;
using lumora_tflite_tests::inputsFor;
using lumora_tflite_tests::Loaded;
using lumora_tflite_tests::XnnpackTest;
using models::maxError;
using models::Tensor;
using Level = tfl::ModelWriter::SparseLevel;

constexpr float kTolerance = 1e-4f;

// exact() is count values in [-1, 1], each a multiple of 1/64, which a
// half float holds exactly.
Tensor exact(size_t count, unsigned seed) {
    Tensor values = models::pattern(count, seed);
    for (float& value : values) value = std::round(value * 64) / 64;
    return values;
}

// halfOf() is the IEEE half of value, one that a half holds exactly and of
// its normal range, or 0.
uint16_t halfOf(float value) {
    if (value == 0) return 0;
    int exponent;
    const float fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
    const auto mantissa = static_cast<uint16_t>(fraction * 2048 - 1024);
    return static_cast<uint16_t>((value < 0 ? 0x8000 : 0) | (exponent + 14) << 10 | mantissa);
}

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> halves(const Tensor& values) {
    std::vector<uint16_t> bits;
    for (const float value : values) bits.push_back(halfOf(value));
    return bytesOf(bits);
}

// dequantized() writes a float16 constant behind a DEQUANTIZE, the float32
// tensor it makes.
int dequantized(tfl::ModelWriter& writer, const models::Shape& shape, const std::vector<uint8_t>& bits) {
    const int half = writer.tensorOfBytes(shape, bits, "", tfl::TensorType_FLOAT16, 0);
    const int widened = writer.tensor(shape);
    writer.op(tfl::Op::DEQUANTIZE, {half}, {widened});
    return widened;
}

flatbuffers::Offset<void> sameConv(tfl::ModelWriter& writer) {
    return writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE);
}

// A CONV_2D 3x3 of [1,5,5,3] to 4 channels, its filter and bias float16.
const Tensor kHalfFilter = exact(4 * 9 * 3, 1), kHalfBias = exact(4, 2);

std::vector<uint8_t> halfFloatConvolution() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 5, 5, 3}, {}, "in");
    const int filter = dequantized(writer, {4, 3, 3, 3}, halves(kHalfFilter));
    const int bias = dequantized(writer, {4}, halves(kHalfBias));
    const int out = writer.tensor({1, 5, 5, 4}, {}, "out");
    writer.op(tfl::Op::CONV_2D, {in, filter, bias}, {out}, tfl::BuiltinOptions_Conv2DOptions, sameConv(writer));
    return writer.finish({in}, {out});
}

std::vector<Tensor> halfFloatConvolutionReference(const std::vector<Tensor>& in) {
    return {models::reference::conv2d(in[0], 5, 5, 3, kHalfFilter, kHalfBias, 4, 3, 1, true,
                                      tfl::ActivationFunctionType_NONE)};
}

// A FULLY_CONNECTED of [2,6] to 4 whose int8 weights have a scale and zero
// point per output.
const std::vector<int8_t> kInt8Weights = {12, -7, 100, -128, 0,  5,   33, 1,  -1,  127,  -50, 9,
                                          -3, 4,  -90, 60,   17, -17, 8,  -8, 110, -100, 2,   70};
const std::vector<float> kInt8Scales = {0.02f, 0.005f, 0.01f, 0.03f};
const std::vector<int64_t> kInt8Zeros = {0, -3, 5, 1};
const Tensor kFullyConnectedBias = {0.1f, -0.2f, 0.3f, 0.0f};

std::vector<uint8_t> int8PerChannelFullyConnected() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({2, 6}, {}, "in");
    const int quanta = writer.tensorQuantized({4, 6}, bytesOf(kInt8Weights), "weights", tfl::TensorType_INT8,
                                              kInt8Scales, kInt8Zeros, 0);
    const int weights = writer.tensor({4, 6});
    writer.op(tfl::Op::DEQUANTIZE, {quanta}, {weights});
    const int bias = writer.tensor({4}, kFullyConnectedBias);
    const int out = writer.tensor({2, 4}, {}, "out");
    writer.op(tfl::Op::FULLY_CONNECTED, {in, weights, bias}, {out}, tfl::BuiltinOptions_FullyConnectedOptions,
              writer.fullyConnected(tfl::ActivationFunctionType_NONE));
    return writer.finish({in}, {out});
}

std::vector<Tensor> int8PerChannelFullyConnectedReference(const std::vector<Tensor>& in) {
    // The format's per-channel dequantization, in float.
    Tensor weights;
    for (size_t i = 0; i < kInt8Weights.size(); ++i) {
        const size_t o = i / 6;
        weights.push_back(kInt8Scales[o] * static_cast<float>(kInt8Weights[i] - kInt8Zeros[o]));
    }
    Tensor out;
    for (size_t row = 0; row < 2; ++row) {
        const Tensor x(in[0].begin() + static_cast<ptrdiff_t>(row * 6),
                       in[0].begin() + static_cast<ptrdiff_t>(row * 6 + 6));
        const Tensor y = models::reference::fullyConnected(x, weights, kFullyConnectedBias, 6, 4);
        out.insert(out.end(), y.begin(), y.end());
    }
    return {out};
}

// A DEPTHWISE_CONV_2D 3x3 of [1,4,5,4] whose uint8 filter has one scale.
constexpr float kUint8Scale = 0.01f;
constexpr int kUint8Zero = 128;

std::vector<uint8_t> uint8Filter() {
    std::vector<uint8_t> quanta(9 * 4);
    for (size_t i = 0; i < quanta.size(); ++i) quanta[i] = static_cast<uint8_t>(i * 37 % 256);
    return quanta;
}

std::vector<uint8_t> uint8Depthwise() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 4, 5, 4}, {}, "in");
    const int quanta =
        writer.tensorOfBytes({1, 3, 3, 4}, uint8Filter(), "filter", tfl::TensorType_UINT8, kUint8Scale, kUint8Zero);
    const int filter = writer.tensor({1, 3, 3, 4});
    writer.op(tfl::Op::DEQUANTIZE, {quanta}, {filter});
    const int bias = writer.tensor({4}, {0.5f, 0.0f, -0.5f, 1.0f});
    const int out = writer.tensor({1, 4, 5, 4}, {}, "out");
    writer.op(tfl::Op::DEPTHWISE_CONV_2D, {in, filter, bias}, {out}, tfl::BuiltinOptions_DepthwiseConv2DOptions,
              writer.depthwise(tfl::Padding_SAME, 1, 1, tfl::ActivationFunctionType_NONE));
    return writer.finish({in}, {out});
}

std::vector<Tensor> uint8DepthwiseReference(const std::vector<Tensor>& in) {
    // The format's dequantization of one scale, in double.
    Tensor filter;
    for (const uint8_t q : uint8Filter()) filter.push_back(static_cast<float>(double{kUint8Scale} * (q - kUint8Zero)));
    return {models::reference::depthwise(in[0], 4, 5, 4, filter, {0.5f, 0.0f, -0.5f, 1.0f}, 3, 1, 1, true,
                                         tfl::ActivationFunctionType_NONE)};
}

// A CONV_2D 1x1 of [1,3,3,8] to 4 whose float16 filter [4,1,1,8] is stored
// sparse, compressed along its last axis (as converters store 1x1 filters),
// its indices bytes: rows 0 and 2 to 3 hold values, row 1 none.
const Tensor kSparseRowValues = {0.5f, -0.25f, 1.0f, 0.75f, -1.0f, 0.125f};

Tensor sparseRowFilter() {
    Tensor dense(4 * 8, 0.0f);
    dense[0 * 8 + 1] = 0.5f, dense[0 * 8 + 6] = -0.25f;
    dense[2 * 8 + 0] = 1.0f, dense[2 * 8 + 3] = 0.75f, dense[2 * 8 + 7] = -1.0f;
    dense[3 * 8 + 4] = 0.125f;
    return dense;
}

std::vector<uint8_t> sparseRowsOfAFilter() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 3, 3, 8}, {}, "in");
    const std::vector<Level> levels = {
        {tfl::DimensionType_DENSE, 4, {}, {}},
        {tfl::DimensionType_DENSE, 1, {}, {}},
        {tfl::DimensionType_DENSE, 1, {}, {}},
        {tfl::DimensionType_SPARSE_CSR, 0, {0, 2, 2, 5, 6}, {1, 6, 0, 3, 7, 4}, tfl::SparseIndexVector_Uint8Vector}};
    const int sparse =
        writer.sparseTensor({4, 1, 1, 8}, halves(kSparseRowValues), tfl::TensorType_FLOAT16, {0, 1, 2, 3}, {}, levels);
    const int half = writer.tensorOfBytes({4, 1, 1, 8}, {}, "", tfl::TensorType_FLOAT16, 0);
    writer.op(tfl::Op::DENSIFY, {sparse}, {half});
    const int filter = writer.tensor({4, 1, 1, 8});
    writer.op(tfl::Op::DEQUANTIZE, {half}, {filter});
    const int bias = writer.tensor({4}, {0.0f, 0.1f, 0.2f, 0.3f});
    const int out = writer.tensor({1, 3, 3, 4}, {}, "out");
    writer.op(tfl::Op::CONV_2D, {in, filter, bias}, {out}, tfl::BuiltinOptions_Conv2DOptions, sameConv(writer));
    return writer.finish({in}, {out});
}

std::vector<Tensor> sparseRowsOfAFilterReference(const std::vector<Tensor>& in) {
    return {models::reference::conv2d(in[0], 3, 3, 8, sparseRowFilter(), {0.0f, 0.1f, 0.2f, 0.3f}, 4, 1, 1, true,
                                      tfl::ActivationFunctionType_NONE)};
}

// A FULLY_CONNECTED of [1,8] to 4 whose float32 weights [4,8] are stored in
// blocks of 1x4, compressed over the blocks of each row, its indices two
// bytes each: row 0 holds its second block, row 1 both, row 2 none, row 3
// its first.
Tensor blockValues() {
    Tensor values(16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.1f * static_cast<float>(i) - 0.7f;
    return values;
}

Tensor blockDense() {
    const Tensor values = blockValues();
    Tensor dense(4 * 8, 0.0f);
    const auto place = [&](size_t row, size_t block, size_t first) {
        for (size_t j = 0; j < 4; ++j) dense[row * 8 + block * 4 + j] = values[first + j];
    };
    place(0, 1, 0), place(1, 0, 4), place(1, 1, 8), place(3, 0, 12);
    return dense;
}

std::vector<uint8_t> blockSparseWeights() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 8}, {}, "in");
    const std::vector<Level> levels = {
        {tfl::DimensionType_DENSE, 4, {}, {}},
        {tfl::DimensionType_SPARSE_CSR, 0, {0, 1, 3, 3, 4}, {1, 0, 1, 0}, tfl::SparseIndexVector_Uint16Vector},
        {tfl::DimensionType_DENSE, 4, {}, {}}};
    const int sparse =
        writer.sparseTensor({4, 8}, bytesOf(blockValues()), tfl::TensorType_FLOAT32, {0, 1, 2}, {1}, levels);
    const int weights = writer.tensor({4, 8});
    writer.op(tfl::Op::DENSIFY, {sparse}, {weights});
    const int bias = writer.tensor({4}, {1.0f, 2.0f, 3.0f, 4.0f});
    const int out = writer.tensor({1, 4}, {}, "out");
    writer.op(tfl::Op::FULLY_CONNECTED, {in, weights, bias}, {out}, tfl::BuiltinOptions_FullyConnectedOptions,
              writer.fullyConnected(tfl::ActivationFunctionType_NONE));
    return writer.finish({in}, {out});
}

std::vector<Tensor> blockSparseWeightsReference(const std::vector<Tensor>& in) {
    return {models::reference::fullyConnected(in[0], blockDense(), {1.0f, 2.0f, 3.0f, 4.0f}, 8, 4)};
}

// An int8 [3,4] stored by columns, compressed over the rows of each, its
// indices int32, then dequantized (scale 0.5, zero point 1) as the network's
// output: column 0 holds rows 0 and 2, column 1 none, column 2 row 1,
// column 3 all three. What is not stored is a quantum of 0, not a value of
// 0.
const std::vector<int8_t> kColumnValues = {10, -4, 7, 3, 2, -9};

std::vector<uint8_t> sparseByColumns() {
    tfl::ModelWriter writer;
    const std::vector<Level> levels = {
        {tfl::DimensionType_DENSE, 4, {}, {}},
        {tfl::DimensionType_SPARSE_CSR, 0, {0, 2, 2, 3, 6}, {0, 2, 1, 0, 1, 2}, tfl::SparseIndexVector_Int32Vector}};
    const int sparse =
        writer.sparseTensor({3, 4}, bytesOf(kColumnValues), tfl::TensorType_INT8, {1, 0}, {}, levels, 0.5f);
    const int dense = writer.tensorOfBytes({3, 4}, {}, "", tfl::TensorType_INT8, 0.5f, 1);
    writer.op(tfl::Op::DENSIFY, {sparse}, {dense});
    const int out = writer.tensor({3, 4}, {}, "out");
    writer.op(tfl::Op::DEQUANTIZE, {dense}, {out});
    return writer.finish({}, {out});
}

std::vector<Tensor> sparseByColumnsReference(const std::vector<Tensor>&) {
    const int quanta[3][4] = {{10, 0, 0, 3}, {0, 0, 7, 2}, {-4, 0, 0, -9}};
    Tensor out;
    for (const auto& row : quanta) {
        for (const int q : row) out.push_back(static_cast<float>(0.5 * (q - 1)));
    }
    return {out};
}

// An int8 MAXIMUM, which XNNPACK runs in float32, of the network's input
// quantized and an int8 [4,8] constant stored sparse behind a DENSIFY,
// compressed along its rows: rows 0 and 2 to 3 hold values, row 1 none. Its
// float32 form is made of the quanta the load densified, each one not
// stored a quantum of 0: a value of 2/64, not 0.
constexpr float kMaximumScale = 1.0f / 64;
constexpr int kMaximumZero = -2;
const std::vector<int8_t> kMaximumValues = {40, -70, 3, 127, -128, 12};

std::vector<uint8_t> sparseConstantOfAnOperatorInFloat() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({4, 8}, {}, "in");
    const auto quantized = [&] {
        return writer.tensorOfBytes({4, 8}, {}, "", tfl::TensorType_INT8, kMaximumScale, kMaximumZero);
    };
    const int quanta = quantized();
    writer.op(tfl::Op::QUANTIZE, {in}, {quanta});
    const std::vector<Level> levels = {
        {tfl::DimensionType_DENSE, 4, {}, {}},
        {tfl::DimensionType_SPARSE_CSR, 0, {0, 2, 2, 5, 6}, {1, 6, 0, 3, 7, 4}, tfl::SparseIndexVector_Uint8Vector}};
    const int sparse =
        writer.sparseTensor({4, 8}, bytesOf(kMaximumValues), tfl::TensorType_INT8, {0, 1}, {}, levels, kMaximumScale);
    const int constant = quantized(), largest = quantized();
    writer.op(tfl::Op::DENSIFY, {sparse}, {constant});
    writer.op(tfl::Op::MAXIMUM, {quanta, constant}, {largest});
    const int out = writer.tensor({4, 8}, {}, "out");
    writer.op(tfl::Op::DEQUANTIZE, {largest}, {out});
    return writer.finish({in}, {out});
}

std::vector<Tensor> sparseConstantOfAnOperatorInFloatReference(const std::vector<Tensor>& in) {
    std::vector<int> constant(4 * 8, 0);
    constant[0 * 8 + 1] = 40, constant[0 * 8 + 6] = -70;
    constant[2 * 8 + 0] = 3, constant[2 * 8 + 3] = 127, constant[2 * 8 + 7] = -128;
    constant[3 * 8 + 4] = 12;
    Tensor out;
    for (size_t i = 0; i < in[0].size(); ++i) {
        const long q = std::clamp(std::lround(in[0][i] / kMaximumScale) + kMaximumZero, -128l, 127l);
        out.push_back(kMaximumScale * static_cast<float>(std::max<long>(q, constant[i]) - kMaximumZero));
    }
    return {out};
}

struct WeightCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    std::vector<Tensor> (*reference)(const std::vector<Tensor>&);
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

const WeightCase kWeights[] = {
    {"HalfFloatConvolution", halfFloatConvolution, halfFloatConvolutionReference},
    {"Int8PerChannelFullyConnected", int8PerChannelFullyConnected, int8PerChannelFullyConnectedReference},
    {"Uint8Depthwise", uint8Depthwise, uint8DepthwiseReference},
    {"SparseRowsOfAHalfFloatFilter", sparseRowsOfAFilter, sparseRowsOfAFilterReference},
    {"BlockSparseWeights", blockSparseWeights, blockSparseWeightsReference},
    {"SparseByColumnsDequantized", sparseByColumns, sparseByColumnsReference},
    {"ASparseConstantOfAnOperatorRunInFloat32", sparseConstantOfAnOperatorInFloat,
     sparseConstantOfAnOperatorInFloatReference},
};

class WeightTest : public XnnpackTest, public testing::WithParamInterface<WeightCase> {};

TEST_P(WeightTest, RunsAsTheFormatDefinesItOnXnnpackAtOneThreadAndAtThree) {
    const std::vector<uint8_t> model = GetParam().make();
    for (const uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Loaded loaded(model, LUMORA_TFLITE_ENGINE_AUTO, threads);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded.engine().rfind("XNNPACK", 0), 0u) << loaded.engine();
        const std::vector<Tensor> inputs = inputsFor(loaded, -1, 1);
        std::string failure;
        EXPECT_LE(maxError(loaded.run(inputs, &failure), GetParam().reference(inputs)), kTolerance) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, WeightTest, testing::ValuesIn(kWeights), lumora_test::caseName);

// Every kind of half: a normal one, the largest, the smallest normal and
// subnormal ones, a negative zero, the infinities and a NaN.
TEST_F(XnnpackTest, AHalfFloatIsWidenedToTheFloatOfItsValue) {
    const std::vector<uint16_t> bits = {0x3c00, 0xc100, 0x7bff, 0x0400, 0x0001, 0x03ff, 0x8000, 0x7c00, 0xfc00, 0x7e00};
    const Tensor expected = {1.0f, -2.5f, 65504.0f, 0x1p-14f, 0x1p-24f, 0x3ffp-24f, -0.0f, INFINITY, -INFINITY, NAN};
    tfl::ModelWriter writer;
    const int out = dequantized(writer, {static_cast<int32_t>(bits.size())}, bytesOf(bits));
    Loaded loaded(writer.finish({}, {out}), LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(loaded) << loaded.error();
    const std::vector<Tensor> got = loaded.run({});
    ASSERT_EQ(got.size(), 1u);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(got[0][i])) << i;
        } else {
            EXPECT_EQ(memcmp(&got[0][i], &expected[i], sizeof(float)), 0) << i << ": " << got[0][i];
        }
    }
}

// A clone runs on the weights its original's load made: the same model,
// there after the original is released.
TEST_F(XnnpackTest, AClonesNetworkSharesTheWeightsItsOriginalMade) {
    auto original = std::make_unique<Loaded>(halfFloatConvolution(), LUMORA_TFLITE_ENGINE_XNNPACK);
    ASSERT_TRUE(*original) << original->error();
    Loaded clone(*original, LUMORA_TFLITE_ENGINE_XNNPACK, 2);
    ASSERT_TRUE(clone) << clone.error();
    EXPECT_EQ(clone.engine(), "XNNPACK, 2 threads");
    size_t original_size = 0, clone_size = 0;
    EXPECT_EQ(lumora_tflite_model(clone.get(), &clone_size), lumora_tflite_model(original->get(), &original_size));
    EXPECT_EQ(clone_size, original_size);
    const std::vector<Tensor> inputs = inputsFor(clone, -1, 1);
    original.reset();
    EXPECT_LE(maxError(clone.run(inputs), halfFloatConvolutionReference(inputs)), kTolerance);
}

// The weights a load makes are tensors of the model: 1 MiB of halves
// widened to 2 MiB of floats need 3 MiB.
TEST_F(XnnpackTest, TheWeightsALoadMakesCountAgainstItsMemoryLimit) {
    constexpr int32_t kRows = 512, kColumns = 1024;
    tfl::ModelWriter writer;
    const int out = dequantized(writer, {kRows, kColumns}, std::vector<uint8_t>(size_t{kRows} * kColumns * 2, 0));
    const std::vector<uint8_t> model = writer.finish({}, {out});
    const Loaded refused(model, LUMORA_TFLITE_ENGINE_XNNPACK, 1, uint64_t{2} << 20);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find("need 3 MiB, above its memory limit of 2 MiB"), std::string::npos)
        << refused.error();
    const Loaded loaded(model, LUMORA_TFLITE_ENGINE_XNNPACK, 1, uint64_t{4} << 20);
    EXPECT_TRUE(loaded) << loaded.error();
}

// XNNPACK runs an int8 MAXIMUM in float32, on its constant's float32 form,
// which counts against the memory limit as the weights a load makes do and
// is made once for a network and its clones: an int8 input, constant and
// output of 1 MiB each, and the constant's 4 MiB in float32, need 7 MiB.
TEST_F(XnnpackTest, TheFloat32FormOfAConstantCountsOnceAgainstTheMemoryLimit) {
    constexpr int32_t kRows = 1024, kColumns = 1024;
    tfl::ModelWriter writer;
    const auto int8 = [&](const char* name, std::vector<uint8_t> bytes) {
        return writer.tensorOfBytes({kRows, kColumns}, bytes, name, tfl::TensorType_INT8, 0.5f, 0);
    };
    const int in = int8("in", {}), constant = int8("", std::vector<uint8_t>(size_t{kRows} * kColumns, 3));
    const int out = int8("out", {});
    writer.op(tfl::Op::MAXIMUM, {in, constant}, {out});
    const std::vector<uint8_t> model = writer.finish({in}, {out});
    const Loaded refused(model, LUMORA_TFLITE_ENGINE_XNNPACK, 1, uint64_t{6} << 20);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "operator 0 (MAXIMUM): its constants in float32 would take the network to 7 MiB, above its memory limit "
              "of 6 MiB");
    const Loaded loaded(model, LUMORA_TFLITE_ENGINE_XNNPACK, 1, uint64_t{8} << 20);
    ASSERT_TRUE(loaded) << loaded.error();
    // Counted again, the clone's would need 11 MiB.
    const Loaded clone(loaded, LUMORA_TFLITE_ENGINE_XNNPACK, 2);
    EXPECT_TRUE(clone) << clone.error();
}

// Arm NN's parser reads the model's own constants alone.
TEST(TfliteWeightsTest, ArmnnRefusesTheWeightsTheModuleMakes) {
    if (!armnnBuilt()) GTEST_SKIP() << "Arm NN is not in this build";
    const Loaded loaded(halfFloatConvolution(), LUMORA_TFLITE_ENGINE_ARMNN);
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("Arm NN does not run the weights the module makes"), std::string::npos)
        << loaded.error();
}

// Sparse layouts that break the format's rules, each in a DENSIFY of a
// float32 [4,8] stored by rows, compressed along them.
struct LayoutCase {
    const char* name;
    std::vector<int32_t> order, block_map;
    std::vector<Level> levels;
    size_t values;
    const char* reason;  // a part of the refusal
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

Level dense(int32_t size) { return {tfl::DimensionType_DENSE, size, {}, {}}; }
Level compressed(std::vector<int32_t> segments, std::vector<int32_t> indices) {
    return {tfl::DimensionType_SPARSE_CSR, 0, std::move(segments), std::move(indices)};
}

const LayoutCase kLayouts[] = {
    {"AnIndexBeyondItsDimension",
     {0, 1},
     {},
     {dense(4), compressed({0, 1, 2, 2, 3}, {0, 8, 3})},
     3,
     "operator 0 (DENSIFY): its input 0, tensor 0, has a sparse index 8 beyond its dimension of 8"},
    {"SegmentsThatFallBack",
     {0, 1},
     {},
     {dense(4), compressed({0, 2, 1, 2, 3}, {0, 1, 3})},
     3,
     "has sparse segments that do not divide its indices among the entries before them"},
    {"SegmentsNotOnePerRow",
     {0, 1},
     {},
     {dense(4), compressed({0, 1, 3}, {0, 1, 3})},
     3,
     "has sparse segments that do not divide its indices among the entries before them"},
    {"FewerValuesThanTheLayoutStores",
     {0, 1},
     {},
     {dense(4), compressed({0, 1, 2, 2, 3}, {0, 1, 3})},
     2,
     "has a constant of 8 bytes, its sparse layout 12"},
    {"ATraversalOrderOfADimensionTwice",
     {0, 0},
     {},
     {dense(4), compressed({0, 1, 2, 2, 3}, {0, 1, 3})},
     3,
     "has a sparse traversal order that is not one of its dimensions, then its block's"},
    {"ABlockThatDoesNotDivideItsDimension",
     {0, 1, 2},
     {1},
     {dense(4), compressed({0, 1, 1, 1, 1}, {0}), dense(3)},
     3,
     "has a sparse block that is not dense or does not divide its dimension"},
    {"ADenseLevelOfAnotherSize",
     {0, 1},
     {},
     {dense(5), compressed({0, 1, 2, 2, 3}, {0, 1, 3})},
     3,
     "has a dense sparse level not of its dimension's size"},
    {"MetadataForOneLevel", {0, 1}, {}, {dense(4)}, 4, "has sparse metadata not one per level it traverses"},
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, TheModuleRefusesItWithTheRuleItBreaks) {
    const LayoutCase& c = GetParam();
    tfl::ModelWriter writer;
    const int sparse = writer.sparseTensor({4, 8}, bytesOf(Tensor(c.values, 1.0f)), tfl::TensorType_FLOAT32, c.order,
                                           c.block_map, c.levels);
    const int out = writer.tensor({4, 8}, {}, "out");
    writer.op(tfl::Op::DENSIFY, {sparse}, {out});
    const Loaded loaded(writer.finish({}, {out}), LUMORA_TFLITE_ENGINE_AUTO);
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, testing::ValuesIn(kLayouts), lumora_test::caseName);

// A sparse constant is DENSIFY's to read, and DENSIFY reads sparse
// constants alone.
TEST(TfliteWeightsTest, ASparseConstantIsReadByDensifyAlone) {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 2}, {}, "in");
    const int sparse = writer.sparseTensor({2, 2}, bytesOf(Tensor{1.0f, 2.0f}), tfl::TensorType_FLOAT32, {0, 1}, {},
                                           {dense(2), compressed({0, 1, 2}, {0, 1})});
    const int weights = writer.tensor({2, 2}, {1.0f, 0.0f, 0.0f, 1.0f});
    const int product = writer.tensor({1, 2});
    const int densified = writer.tensor({2, 2});
    writer.op(tfl::Op::FULLY_CONNECTED, {in, sparse}, {product}, tfl::BuiltinOptions_FullyConnectedOptions,
              writer.fullyConnected(tfl::ActivationFunctionType_NONE));
    writer.op(tfl::Op::DENSIFY, {weights}, {densified});
    const Loaded loaded(writer.finish({in}, {product, densified}), LUMORA_TFLITE_ENGINE_AUTO);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "operator 0 (FULLY_CONNECTED): its input 1, tensor 1, is sparse, which DENSIFY reads; "
              "operator 1 (DENSIFY): its input is not sparse");
}

}  // namespace
