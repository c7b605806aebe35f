// model_fuzz_seed_writer FOLDER writes the model fuzzer's seeds into FOLDER,
// made by the model writer: the tests' networks, small, and a model of one
// operator for every operator the runtime module runs, float32 and 8-bit
// quantized, each of which loads.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_seeds.h"
#include "operators.h"
#include "tflite_models.h"

namespace {

namespace models = lumora_tflite_models;
namespace tfl = lumora_tflite;
using models::floats;
using models::input;
using models::ints;
using models::oneOperator;

using Bytes = std::vector<uint8_t>;
using lumora_fuzz::Seed;

// quantized() is one operator of [1,4,4,2] inputs and output, each of the
// type and scale given (a scale of 0: float32).
Bytes quantized(int code, tfl::TensorType in_type, float in_scale, tfl::TensorType out_type, float out_scale,
                int operands = 1, tfl::BuiltinOptions options_type = tfl::BuiltinOptions_NONE,
                const models::OptionsMaker& options = nullptr) {
    tfl::ModelWriter writer;
    const std::vector<int32_t> shape{1, 4, 4, 2};
    std::vector<int32_t> in;
    // Each operand gets a tensor of its own with no stored data. The indices collected here are
    // used twice, as the operator's operands and as the network's inputs, so a two-operand seed
    // such as uint8_add has two network inputs of the same shape and scale.
    for (int i = 0; i < operands; ++i) in.push_back(writer.tensorOfBytes(shape, {}, "", in_type, in_scale, 3));
    const int out = writer.tensorOfBytes(shape, {}, "out", out_type, out_scale, 2);
    // Without an options maker the operator gets offset 0, which FlatBuffers reads as an absent
    // table. That matches the default BuiltinOptions_NONE, so a caller that passes one of the two
    // arguments has to pass the other as well.
    writer.op(static_cast<tfl::Op>(code), in, {out}, options_type, options ? options(writer.builder()) : 0);
    return writer.finish(in, {out});
}

// An int8 convolution with a scale per output channel, as converters write.
Bytes int8Convolution() {
    tfl::ModelWriter writer;
    const int in = writer.tensorOfBytes({1, 5, 5, 2}, {}, "in", tfl::TensorType_INT8, 0.5f, -1);
    // The filter holds 2 output channels of 3x3 over 2 input channels, 36 bytes of value 3. With
    // the per-channel scales below, that byte means 0.3 in the first channel and 0.6 in the
    // second.
    const Bytes weights(2 * 3 * 3 * 2, 3);
    const int filter =
        writer.tensorQuantized({2, 3, 3, 2}, weights, "filter", tfl::TensorType_INT8, {0.1f, 0.2f}, {0, 0}, 0);
    // The vector counts bytes, so two int32 biases take 8. Each byte is 1, which makes each bias
    // 0x01010101, or 16843009, before scaling.
    const Bytes biases(2 * sizeof(int32_t), 1);
    // A quantized bias has to use input scale times filter scale, channel by channel: 0.5 * 0.1 =
    // 0.05 and 0.5 * 0.2 = 0.1. A change to the input's or filter's scale therefore has to be
    // carried over to these numbers.
    const int bias = writer.tensorQuantized({2}, biases, "bias", tfl::TensorType_INT32, {0.05f, 0.1f}, {0, 0}, 0);
    const int out = writer.tensorOfBytes({1, 5, 5, 2}, {}, "out", tfl::TensorType_INT8, 1.0f, 0);
    writer.op(tfl::Op::CONV_2D, {in, filter, bias}, {out}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_RELU));
    return writer.finish({in}, {out});
}

// Weights as converters write them: a CONV_2D 1x1 whose float16 filter is
// stored sparse behind DENSIFY and DEQUANTIZE, its bias float16 behind
// DEQUANTIZE.
Bytes sparseHalfFloatWeights() {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 3, 3, 4}, {}, "in");
    // One level for each dimension of the 2x1x1x4 filter, in traversal order. In the last, the
    // segments {0, 2, 3} give row 0 entries 0 and 1 and row 1 entry 2, and the indices {0, 3, 1}
    // are their columns. The filter expands to [1 0 0 1] and [0 1 0 0]. The last segment bound,
    // the number of indices and the number of stored values all have to be 3.
    const std::vector<tfl::ModelWriter::SparseLevel> levels = {
        {tfl::DimensionType_DENSE, 2, {}, {}},
        {tfl::DimensionType_DENSE, 1, {}, {}},
        {tfl::DimensionType_DENSE, 1, {}, {}},
        {tfl::DimensionType_SPARSE_CSR, 0, {0, 2, 3}, {0, 3, 1}, tfl::SparseIndexVector_Uint8Vector}};
    const Bytes ones = {0x00, 0x3c, 0x00, 0x3c, 0x00, 0x3c};  // three halves of 1
    const int sparse = writer.sparseTensor({2, 1, 1, 4}, ones, tfl::TensorType_FLOAT16, {0, 1, 2, 3}, {}, levels);
    // This tensor and the float32 filter carry no data, because operators below produce their
    // contents.
    const int half = writer.tensorOfBytes({2, 1, 1, 4}, {}, "", tfl::TensorType_FLOAT16, 0);
    const int filter = writer.tensor({2, 1, 1, 4});
    // Little-endian halves: 0x3800 is 0.5 and 0xb800 is -0.5, one bias for each output channel.
    const int half_bias = writer.tensorOfBytes({2}, {0x00, 0x38, 0x00, 0xb8}, "", tfl::TensorType_FLOAT16, 0);
    const int bias = writer.tensor({2});
    const int out = writer.tensor({1, 3, 3, 2}, {}, "out");
    // Operators are listed in execution order, so each one that produces a tensor comes before the
    // one that reads it: sparse to half, half to filter, half_bias to bias, then the convolution.
    writer.op(tfl::Op::DENSIFY, {sparse}, {half});
    writer.op(tfl::Op::DEQUANTIZE, {half}, {filter});
    writer.op(tfl::Op::DEQUANTIZE, {half_bias}, {bias});
    writer.op(tfl::Op::CONV_2D, {in, filter, bias}, {out}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
    // Only the image input and the result are the network's own; the weight tensors stay internal
    // to it.
    return writer.finish({in}, {out});
}

using B = flatbuffers::FlatBufferBuilder;

// Builds the list in three steps: whole networks and quantized models first, then the one-input
// operators that share a shape, then operators that need operands, shapes or options of their own.
// The output shapes are written by hand, so they have to be changed together with the input
// shapes, strides or paddings they follow from.
std::vector<Seed> seeds() {
    std::vector<Seed> made = {
        {"conv_add_relu", models::convAddRelu(6, 5, 3).model},
        {"depthwise_relu", models::depthwiseRelu(5, 6, 2).model},
        {"fully_connected_softmax", models::fullyConnectedSoftmax(12, 5).model},
        {"pooling", models::pooling(6, 8, 2).model},
        {"two_inputs", models::twoInputs(5).model},
        {"conv_chain", models::convChain(6, 5, 3).model},
        {"mobilenet_shaped", models::mobileNetShaped(16, 2, 5, 3).model},
        {"unet_shaped", models::uNetShaped(8, 8, 2, 3, 2).model},
        {"quantize", quantized(tfl::kQuantize, tfl::TensorType_FLOAT32, 0, tfl::TensorType_INT8, 0.05f)},
        {"dequantize", quantized(tfl::kDequantize, tfl::TensorType_UINT8, 0.5f, tfl::TensorType_FLOAT32, 0)},
        {"uint8_add",
         quantized(tfl::kAdd, tfl::TensorType_UINT8, 0.5f, tfl::TensorType_UINT8, 1.0f, 2,
                   tfl::BuiltinOptions_AddOptions, [](auto& b) { return tfl::CreateAddOptions(b).Union(); })},
        {"int8_conv", int8Convolution()},
        {"sparse_half_float_weights", sparseHalfFloatWeights()},
    };
    // Captures the list by reference, so each call appends to the vector that is returned at the
    // end.
    const auto one = [&made](const char* name, Bytes bytes) { made.push_back({name, std::move(bytes)}); };
    // clang-format off
    for (const auto& [name, code] : {std::pair{"relu", tfl::kRelu}, {"relu6", tfl::kRelu6}, {"relu_n1_to_1", tfl::kReluN1To1},
                                     {"logistic", tfl::kLogistic}, {"tanh", tfl::kTanh}, {"exp", tfl::kExp},
                                     {"neg", tfl::kNeg}, {"floor", tfl::kFloor}, {"ceil", tfl::kCeil},
                                     {"round", tfl::kRound}, {"sqrt", tfl::kSqrt}, {"square", tfl::kSquare},
                                     {"abs", tfl::kAbs}, {"elu", tfl::kElu}, {"hard_swish", tfl::kHardSwish},
                                     {"l2_normalization", tfl::kL2Normalization}}) {
        // clang-format on
        one(name, oneOperator(code, {input({2, 9})}, {{2, 9}}));
    }
    // The second operand has only the channel dimension and is broadcast over the other three.
    one("add", oneOperator(tfl::kAdd, {input({1, 4, 5, 3}), floats({3}, 1)}, {{1, 4, 5, 3}},
                           tfl::BuiltinOptions_AddOptions, [](B& b) { return tfl::CreateAddOptions(b).Union(); }));
    // Here both operands are inputs, and the second is broadcast over dimensions 1 and 3 at once.
    one("sub", oneOperator(tfl::kSub, {input({1, 4, 5, 3}), input({1, 1, 5, 1})}, {{1, 4, 5, 3}},
                           tfl::BuiltinOptions_SubOptions, [](B& b) { return tfl::CreateSubOptions(b).Union(); }));
    one("mul", oneOperator(tfl::kMul, {input({2, 3, 4}), floats({2, 3, 4}, 2)}, {{2, 3, 4}},
                           tfl::BuiltinOptions_MulOptions, [](B& b) { return tfl::CreateMulOptions(b).Union(); }));
    one("div", oneOperator(tfl::kDiv, {input({1, 3, 3, 2}), floats({1, 3, 3, 2}, 3, 0.5f, 1.5f)}, {{1, 3, 3, 2}},
                           tfl::BuiltinOptions_DivOptions, [](B& b) { return tfl::CreateDivOptions(b).Union(); }));
    one("maximum", oneOperator(tfl::kMaximum, {input({4, 6}), floats({6}, 4)}, {{4, 6}}));
    one("minimum", oneOperator(tfl::kMinimum, {input({4, 6}), input({4, 6})}, {{4, 6}}));
    one("squared_difference", oneOperator(tfl::kSquaredDifference, {input({3, 4}), input({3, 4})}, {{3, 4}}));
    // One slope for each of the 5 channels, shared by all positions.
    one("prelu", oneOperator(tfl::kPrelu, {input({1, 3, 4, 5}), floats({1, 1, 5}, 9)}, {{1, 3, 4, 5}}));
    one("leaky_relu", oneOperator(tfl::kLeakyRelu, {input({2, 9})}, {{2, 9}}, tfl::BuiltinOptions_LeakyReluOptions,
                                  [](B& b) { return tfl::CreateLeakyReluOptions(b, 0.2f).Union(); }));
    one("softmax", oneOperator(tfl::kSoftmax, {input({2, 7})}, {{2, 7}}, tfl::BuiltinOptions_SoftmaxOptions,
                               [](B& b) { return tfl::CreateSoftmaxOptions(b, 0.5f).Union(); }));
    // VALID padding with a 3x3 filter and stride 2: (9 - 3) / 2 + 1 = 4 rows, and (8 - 3) / 2
    // rounded down, plus 1, = 3 columns.
    one("conv_2d", oneOperator(tfl::kConv2d, {input({1, 9, 8, 3}), floats({4, 3, 3, 3}, 5), floats({4}, 6)},
                               {{1, 4, 3, 4}}, tfl::BuiltinOptions_Conv2DOptions,
                               [](B& b) { return tfl::CreateConv2DOptions(b, tfl::Padding_VALID, 2, 2).Union(); }));
    // SAME padding with stride 2 rounds up, so 9 becomes 5. A depth multiplier of 1 keeps the 4
    // channels.
    one("depthwise_conv_2d",
        oneOperator(tfl::kDepthwiseConv2d, {input({1, 9, 9, 4}), floats({1, 3, 3, 4}, 9), floats({4}, 10)},
                    {{1, 5, 5, 4}}, tfl::BuiltinOptions_DepthwiseConv2DOptions,
                    [](B& b) { return tfl::CreateDepthwiseConv2DOptions(b, tfl::Padding_SAME, 2, 2, 1).Union(); }));
    // The operand order differs from a convolution's: output shape, filter, then the image. Stride
    // 2 with SAME padding takes 4x4 to 8x8, and the filter maps 3 channels to 2.
    one("transpose_conv",
        oneOperator(tfl::kTransposeConv, {ints({4}, {1, 8, 8, 2}), floats({2, 3, 3, 3}, 15), input({1, 4, 4, 3})},
                    {{1, 8, 8, 2}}, tfl::BuiltinOptions_TransposeConvOptions,
                    [](B& b) { return tfl::CreateTransposeConvOptions(b, tfl::Padding_SAME, 2, 2).Union(); }));
    // The input is flattened to 2 * 3 * 4 = 24 values, which the filter's second dimension has to
    // match.
    one("fully_connected",
        oneOperator(tfl::kFullyConnected, {input({1, 2, 3, 4}), floats({5, 24}, 13), floats({5}, 14)}, {{1, 5}},
                    tfl::BuiltinOptions_FullyConnectedOptions,
                    [](B& b) { return tfl::CreateFullyConnectedOptions(b).Union(); }));
    // Strides come before the window size in these options: stride 2, window 3x3. SAME padding
    // gives 7 / 2 rounded up = 4 rows and 8 / 2 = 4 columns.
    one("max_pool_2d",
        oneOperator(tfl::kMaxPool2d, {input({1, 7, 8, 3})}, {{1, 4, 4, 3}}, tfl::BuiltinOptions_Pool2DOptions,
                    [](B& b) { return tfl::CreatePool2DOptions(b, tfl::Padding_SAME, 2, 2, 3, 3).Union(); }));
    // Stride 1 and a 2x2 window without padding: 6 - 2 + 1 = 5 rows and 7 - 2 + 1 = 6 columns.
    one("average_pool_2d",
        oneOperator(tfl::kAveragePool2d, {input({1, 6, 7, 2})}, {{1, 5, 6, 2}}, tfl::BuiltinOptions_Pool2DOptions,
                    [](B& b) { return tfl::CreatePool2DOptions(b, tfl::Padding_VALID, 1, 1, 2, 2).Union(); }));
    // Averages over height and width; the true keeps the reduced dimensions as 1, so the output
    // still has four dimensions.
    one("mean", oneOperator(tfl::kMean, {input({1, 5, 6, 3}), ints({2}, {1, 2})}, {{1, 1, 1, 3}},
                            tfl::BuiltinOptions_ReducerOptions,
                            [](B& b) { return tfl::CreateReducerOptions(b, true).Union(); }));
    one("reshape",
        oneOperator(tfl::kReshape, {input({1, 4, 6})}, {{2, 12}}, tfl::BuiltinOptions_ReshapeOptions, [](B& b) {
            // FlatBuffers can't nest the building of a vector inside that of a table. As an
            // argument, the vector is complete before the options table is started.
            return tfl::CreateReshapeOptions(b, b.CreateVector(std::vector<int32_t>{2, 12})).Union();
        }));
    // The same reshape, with the new shape given by a second operand in place of the options.
    one("reshape_by_input", oneOperator(tfl::kReshape, {input({1, 4, 6}), ints({2}, {2, 12})}, {{2, 12}}));
    // With no dimensions listed, every dimension of size 1 is dropped.
    one("squeeze", oneOperator(tfl::kSqueeze, {input({1, 4, 1, 6})}, {{4, 6}}, tfl::BuiltinOptions_SqueezeOptions,
                               [](B& b) { return tfl::CreateSqueezeOptions(b).Union(); }));
    // One before-and-after pair for each dimension: 3 + 1 + 2 = 6 rows and 4 + 2 + 1 = 7 columns.
    one("pad", oneOperator(tfl::kPad, {input({1, 3, 4, 2}), ints({4, 2}, {0, 0, 1, 2, 2, 1, 0, 0})}, {{1, 6, 7, 2}}));
    // The flags are align_corners, then half_pixel_centers; the two can't be combined.
    one("resize_bilinear", oneOperator(tfl::kResizeBilinear, {input({1, 4, 5, 2}), ints({2}, {7, 9})}, {{1, 7, 9, 2}},
                                       tfl::BuiltinOptions_ResizeBilinearOptions,
                                       [](B& b) { return tfl::CreateResizeBilinearOptions(b, false, true).Union(); }));
    one("resize_nearest_neighbor",
        oneOperator(tfl::kResizeNearestNeighbor, {input({1, 4, 5, 3}), ints({2}, {7, 11})}, {{1, 7, 11, 3}},
                    tfl::BuiltinOptions_ResizeNearestNeighborOptions,
                    [](B& b) { return tfl::CreateResizeNearestNeighborOptions(b).Union(); }));
    // A block size of 2 moves 2 * 2 channels into space: 8 / 4 = 2 channels, with height and width
    // doubled.
    one("depth_to_space",
        oneOperator(tfl::kDepthToSpace, {input({1, 2, 3, 8})}, {{1, 4, 6, 2}}, tfl::BuiltinOptions_DepthToSpaceOptions,
                    [](B& b) { return tfl::CreateDepthToSpaceOptions(b, 2).Union(); }));
    // Axis -1 is the last dimension, the only one in which the inputs may differ: 2 + 5 = 7.
    one("concatenation", oneOperator(tfl::kConcatenation, {input({1, 3, 4, 2}), input({1, 3, 4, 5})}, {{1, 3, 4, 7}},
                                     tfl::BuiltinOptions_ConcatenationOptions,
                                     [](B& b) { return tfl::CreateConcatenationOptions(b, -1).Union(); }));
    // The axis comes first, as a scalar (an empty shape); the width of 8 is cut into two halves of
    // 4.
    one("split",
        oneOperator(tfl::kSplit, {ints({}, {2}), input({1, 3, 8, 2})}, {{1, 3, 4, 2}, {1, 3, 4, 2}},
                    tfl::BuiltinOptions_SplitOptions, [](B& b) { return tfl::CreateSplitOptions(b, 2).Union(); }));
    // The size -1 takes what the others leave: 6 - 2 - 1 = 3 channels.
    one("split_v", oneOperator(tfl::kSplitV, {input({1, 2, 3, 6}), ints({3}, {2, -1, 1}), ints({1}, {3})},
                               {{1, 2, 3, 2}, {1, 2, 3, 3}, {1, 2, 3, 1}}, tfl::BuiltinOptions_SplitVOptions,
                               [](B& b) { return tfl::CreateSplitVOptions(b, 3).Union(); }));
    // These are begins and sizes, not ends. The size -1 runs to the end of its dimension, here all
    // 5 columns.
    one("slice", oneOperator(tfl::kSlice, {input({1, 4, 5, 3}), ints({4}, {0, 1, 0, 1}), ints({4}, {1, 2, -1, 2})},
                             {{1, 2, 5, 2}}));
    // Ends are exclusive: rows 1 and 3 are taken, and columns 6, 4 and 2 in reverse. The final 1
    // is the shrink mask, whose lowest bit removes dimension 0 and leaves {2, 3, 3}.
    one("strided_slice",
        oneOperator(tfl::kStridedSlice,
                    {input({1, 6, 7, 3}), ints({4}, {0, 1, 6, 0}), ints({4}, {1, 5, 0, 3}), ints({4}, {1, 2, -2, 1})},
                    {{2, 3, 3}}, tfl::BuiltinOptions_StridedSliceOptions,
                    [](B& b) { return tfl::CreateStridedSliceOptions(b, 0, 0, 0, 0, 1).Union(); }));
    // Output dimension i is input dimension perm[i], so {0, 3, 1, 2} turns {2, 3, 4, 5} into {2,
    // 5, 3, 4}.
    one("transpose", oneOperator(tfl::kTranspose, {input({2, 3, 4, 5}), ints({4}, {0, 3, 1, 2})}, {{2, 5, 3, 4}}));
    // Two values stacked on a new axis 1, which puts the 2 between 3 and 4.
    one("pack", oneOperator(tfl::kPack, {input({3, 4}), input({3, 4})}, {{3, 2, 4}}, tfl::BuiltinOptions_PackOptions,
                            [](B& b) { return tfl::CreatePackOptions(b, 2, 1).Union(); }));
    one("unpack", oneOperator(tfl::kUnpack, {input({3, 4})}, {{4}, {4}, {4}}, tfl::BuiltinOptions_UnpackOptions,
                              [](B& b) { return tfl::CreateUnpackOptions(b, 3, 0).Union(); }));
    // Runs after the last append so that every seed gets the extension; the names above are
    // written without it.
    for (Seed& seed : made) seed.name += ".tflite";
    return made;
}

}  // namespace

// The whole list is built before writeSeeds() sees the arguments, and its result is the exit
// status.
int main(int argc, char** argv) { return lumora_fuzz::writeSeeds(argc, argv, seeds()); }
