// The cases of the comparison with TensorFlow Lite: one row per model, its
// operands written as the format has them, its inputs made from a seed.
#include "reference_cases.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "model_writer.h"
#include "operators.h"
#include "tflite_models.h"

namespace lumora_reference {

namespace {

namespace tfl = lumora_tflite;
using Shape = std::vector<int32_t>;
using Builder = flatbuffers::FlatBufferBuilder;
using Options = std::function<flatbuffers::Offset<void>(Builder&)>;

// Float32 results of one operator agree within these: the engines sum and
// take exponentials in float, in orders and with approximations of their own.
constexpr Tolerance kFloat{1e-5, 1e-4, 0, false};
// An 8-bit result may round the other way: one step.
constexpr Tolerance kQuantized{0, 0, 1, false};

// Operand is one tensor of a case's operator: a network input (no bytes), a
// constant, or an output; quantized where it has scales.
struct Operand {
    // The dimensions, outermost first. An empty list is a scalar, as the axis operand of a Split
    // row is written: ints({}, {2}).
    Shape shape;
    tfl::TensorType type = tfl::TensorType_FLOAT32;
    // One scale covers the whole tensor, several go one to each index along quantized_dimension.
    // An empty list marks the tensor as not quantized.
    std::vector<float> scales;
    // Runs parallel to scales: entry i belongs to scale i. The lengths are not compared here, so
    // whoever fills one must fill the other.
    std::vector<int64_t> zero_points;
    // Matters once there is more than one scale. The int8 convolution filters of this table use 0
    // and the int8 depthwise filter uses 3, since their output channels lie in different places.
    int32_t quantized_dimension = 0;
    // Raw contents in the tensor's own element type. caseOf() tells a constant from a network
    // input by this field alone, so an input operand left without bytes becomes something the
    // caller of the network must feed.
    std::vector<uint8_t> bytes;
    bool read = true;  // for an output: whether the network gives it
};

// operand() is a tensor of shape and type, with a scale and zero point per
// element of its dimension quantized_dimension (none: not quantized).
Operand operand(Shape shape, tfl::TensorType type, std::vector<float> scales = {},
                std::vector<int64_t> zero_points = {}, int32_t quantized_dimension = 0) {
    Operand made;
    made.shape = std::move(shape);
    made.type = type;
    made.scales = std::move(scales);
    made.zero_points = std::move(zero_points);
    made.quantized_dimension = quantized_dimension;
    return made;
}

// Sets no bytes, so among a row's inputs this is fed at run time and among its outputs it merely
// describes the result. floats() starts from it and adds contents.
Operand f32(Shape shape) { return operand(std::move(shape), tfl::TensorType_FLOAT32); }

// One scale and one zero point for the whole tensor. A stored step q stands for scale * (q -
// zero_point): with scale 0.02 and zero point 128, the uint8 steps 0 to 255 cover -2.56 to 2.54.
Operand quantized(Shape shape, tfl::TensorType type, float scale, int64_t zero_point) {
    return operand(std::move(shape), type, {scale}, {zero_point});
}
Operand u8(Shape shape, float scale, int64_t zero_point) {
    return quantized(std::move(shape), tfl::TensorType_UINT8, scale, zero_point);
}
// The zero point is a signed step here, from -128 to 127. With scale 0.03 and zero point -128 the
// type covers 0 to 7.65, which suits outputs that cannot be negative.
Operand s8(Shape shape, float scale, int64_t zero_point) {
    return quantized(std::move(shape), tfl::TensorType_INT8, scale, zero_point);
}

// unread() is an output that no one reads: the network does not give it.
Operand unread(Operand made) {
    // The operator still lists this tensor among its results, so its count of outputs stays right;
    // caseOf() just leaves it out of the outputs of the network. The operand is taken by value, so
    // the caller's own is not changed.
    made.read = false;
    return made;
}

// Counts elements, not bytes. bytesOf() can take the result as it is because the tensors it fills
// have one byte per element; wider types go through rawBytes(), which multiplies by the element
// size.
size_t elements(const Shape& shape) { return lumora_tflite_models::elements(shape); }

// Deterministic bytes, different for each seed.
std::vector<uint8_t> bytesOf(size_t count, unsigned seed) {
    // A 32-bit xorshift generator written out here, so the data depend on nothing but count and
    // seed and are the same on each platform and standard library.
    std::vector<uint8_t> bytes(count);
    // The multiplier is odd, so multiplying modulo 2^32 maps different seeds to different starting
    // states, even neighbours such as 100 and 101. The start has to be nonzero, because xorshift
    // turns a state of zero into zero again; seed 0 starts from the first constant itself.
    uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (uint8_t& byte : bytes) {
        // The three shifts, 13 left, 17 right and 5 left, are one xorshift step. Changing an
        // amount or the order changes the contents of the 8-bit inputs, 8-bit filters and biases
        // made from bytesOf().
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Takes the top 8 of the 32 bits. The values 0 to 255 can all come up, so read as int8 a
        // byte may be -128, which perChannel() has to replace.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Copies the memory of the values as it stands, so T must be trivially copyable, as float and
// int32_t are. The bytes keep the byte order of the machine that runs this, while the format
// stores little-endian values.
template <typename T>
std::vector<uint8_t> rawBytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // a length of zero.
    if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A float32 constant of values in [low, high).
Operand floats(Shape shape, unsigned seed, float low = -1.0f, float high = 1.0f) {
    // The shape is copied and not moved into f32(), because the next line still counts its
    // elements. A moved-from vector would usually be empty and give the wrong count.
    Operand made = f32(shape);
    // Four bytes per element: a filter of shape {4, 3, 3, 3} has 108 values and so 432 bytes.
    // Filling bytes is what turns the operand into a constant of the model.
    made.bytes = rawBytes(lumora_tflite_models::pattern(elements(shape), seed, low, high));
    return made;
}

// Carries the operands that steer an operator: output shapes, axes, paddings, begins and sizes.
// The values must be as many as the shape has elements, which is not checked: the paddings of a
// rank 4 tensor have shape {4, 2} and need eight values, a before and after pair per dimension.
Operand ints(Shape shape, const std::vector<int32_t>& values) {
    Operand made = operand(std::move(shape), tfl::TensorType_INT32);
    made.bytes = rawBytes(values);
    return made;
}

// constant() gives a quantized operand bytes of its own: an 8-bit filter.
Operand constant(Operand made, unsigned seed) {
    // Writes one byte per element, so the operand must be of an 8-bit type; a float32 one would
    // get a quarter of the bytes it needs. Scales and zero points stay as the caller gave them.
    made.bytes = bytesOf(elements(made.shape), seed);
    return made;
}

// perChannel() is an int8 filter with a scale per output channel (its
// dimension axis) and zero points of 0, as the format asks of int8 filters.
Operand perChannel(Shape shape, int32_t axis, std::vector<float> scales, unsigned seed) {
    // There must be one scale per index along axis: a {4, 3, 3, 3} filter with axis 0 takes four,
    // a {1, 3, 3, 3} depthwise filter with axis 3 takes three. scales is passed by copy because
    // the same call also reads its size, and the order in which arguments are evaluated is not
    // fixed.
    Operand made =
        operand(std::move(shape), tfl::TensorType_INT8, scales, std::vector<int64_t>(scales.size(), 0), axis);
    // Seen as int8, the bytes 0x00 to 0x7f are 0 to 127 and 0x80 to 0xff are -128 to -1. The loop
    // below moves 0x80 to its neighbour 0x81, which is -127, so the weights end up in the
    // symmetric range -127 to 127.
    made.bytes = bytesOf(elements(made.shape), seed);
    // -128 is outside the range the format allows int8 filters.
    for (uint8_t& byte : made.bytes) byte = byte == 0x80 ? 0x81 : byte;
    return made;
}

// bias() is the int32 bias of a quantized convolution: its scales are the
// input's times the filter's, its zero points 0.
Operand bias(const Operand& input, const Operand& filter, int32_t count, unsigned seed) {
    // The quantized dimension stays at 0, the bias's one dimension, even when the filter's is 3.
    // Of the input and the filter only the scales are read, so a row that has no named input can
    // pass an operand of shape {1} with the right scale. The input must be quantized, since its
    // first scale is read without a check.
    Operand made = operand({count}, tfl::TensorType_INT32);
    // A convolution sums products of input steps and filter steps, and such a sum has the scale
    // input * filter; a bias in that scale can be added without rescaling. For an input scale of
    // 0.02 and filter scales 0.003, 0.005, 0.002 and 0.004 the bias gets 0.00006, 0.0001, 0.00004
    // and 0.00008. A filter with one scale gives a bias with one scale, whatever count is.
    for (const float scale : filter.scales) made.scales.push_back(input.scales[0] * scale);
    made.zero_points.assign(made.scales.size(), 0);
    std::vector<int32_t> values(static_cast<size_t>(count));
    const std::vector<uint8_t> noise = bytesOf(values.size(), seed);
    // Maps a byte of 0 to 255 onto multiples of 8 from -1024 to 1016. At a bias scale of 0.00008
    // that is about -0.082 to 0.081, enough to shift the result without pushing it to the ends of
    // the 8-bit range.
    for (size_t i = 0; i < values.size(); ++i) values[i] = (static_cast<int32_t>(noise[i]) - 128) * 8;
    made.bytes = rawBytes(values);
    return made;
}

// Row is a one-operator case: its operator, operands and outputs, its
// options, and the range of its float inputs.
struct Row {
    const char* name;
    // Held as a plain int and cast to the writer's operator type in caseOf().
    int code;
    // In the order the operator expects its operands, with constants and network inputs mixed.
    // Those without bytes become inputs of the network in this same order.
    std::vector<Operand> inputs;
    std::vector<Operand> outputs;
    // Names the table that options builds and must agree with it: a reader picks how to read the
    // union by this value. Rows without options keep NONE here and a null function below.
    tfl::BuiltinOptions options_type = tfl::BuiltinOptions_NONE;
    // A function and not a finished offset, because an offset has meaning only inside the buffer
    // it was made in, and that buffer does not exist until caseOf() creates the row's writer.
    Options options = nullptr;
    // Applies to the float32 network inputs alone. Constants carry their own range from floats(),
    // and 8-bit inputs take steps from the whole range of their type.
    float low = -1.0f, high = 1.0f;
    // Stands last and has a default, so the brace list in op() can stop at high. A row that needs
    // it adds to it afterwards.
    std::vector<Operand> unread_inputs = {};  // network inputs no operator reads
};

// The trailing defaults fit an operator without options whose float inputs lie in [-1, 1). A row
// that needs another range but no options has to spell out NONE and nullptr first, as Relu6 does
// to get -8 to 8.
Row op(const char* name, int code, std::vector<Operand> inputs, std::vector<Operand> outputs,
       tfl::BuiltinOptions options_type = tfl::BuiltinOptions_NONE, Options options = nullptr, float low = -1.0f,
       float high = 1.0f) {
    // Fills Row by position, so this list has to follow the order in which the fields are
    // declared. low and high are both float, and swapping them would still compile.
    return {name, code, std::move(inputs), std::move(outputs), options_type, std::move(options), low, high};
}

// Returns the tensor's index in the model, by which operators and the network's input and output
// lists refer to it. Empty bytes and empty scales are passed on as they are, which is how inputs
// and unquantized tensors reach the writer.
int addTensor(tfl::ModelWriter& writer, const Operand& tensor) {
    return writer.tensorQuantized(tensor.shape, tensor.bytes, "", tensor.type, tensor.scales, tensor.zero_points,
                                  tensor.quantized_dimension);
}

// caseOf() writes row's model and makes its inputs: floats in the row's
// range, 8-bit values over all their steps.
Case caseOf(const Row& row, unsigned seed) {
    // Each row gets a writer of its own, so each case is a complete model and no tensor is shared
    // between cases, even where rows() uses one operand in two rows.
    tfl::ModelWriter writer;
    // Four lists of tensor indexes: operands and results are what the operator reads and writes,
    // variables and given are what the network takes and gives. A concatenation of two inputs and
    // a constant has three operands but two variables; the SplitV row with an unread part has two
    // results but one given.
    std::vector<int32_t> operands, variables, results, given;
    // Kept in step with variables, so that the data made at the end follow the order of the
    // network's inputs. The pointers lead into row, which outlives them.
    std::vector<const Operand*> network_inputs;
    for (const Operand& tensor : row.inputs) {
        operands.push_back(addTensor(writer, tensor));
        // An operand with bytes is a constant already stored in the model, so nothing is made for
        // it at run time.
        if (tensor.bytes.empty()) {
            variables.push_back(operands.back());
            network_inputs.push_back(&tensor);
        }
    }
    // These follow the operator's own inputs and never enter operands: the network declares them
    // and wants data for them, yet the operator does not refer to them.
    for (const Operand& tensor : row.unread_inputs) {
        variables.push_back(addTensor(writer, tensor));
        network_inputs.push_back(&tensor);
    }
    for (const Operand& tensor : row.outputs) {
        results.push_back(addTensor(writer, tensor));
        // A result left out here is still written by the operator; it just is no output of the
        // network.
        if (tensor.read) given.push_back(results.back());
    }
    // The options are built as an argument and are therefore complete before op() starts. That
    // order matters, since FlatBuffers does not let one table be built while another is open. They
    // must go into this writer's own builder; a row without options passes the null offset 0.
    writer.op(static_cast<tfl::Op>(row.code), operands, results, row.options_type,
              row.options ? row.options(writer.builder()) : 0);
    // The model is finished once the tensors and the operator are in it. The inputs are still
    // empty at this point and the tolerance is the float one; both are settled below.
    Case made{row.name, writer.finish(variables, given), "", {}, kFloat};
    bool quantized_output = false;
    // The outputs decide the tolerance, not the inputs: DequantizeUint8 reads 8-bit steps but
    // gives float32 and keeps the float tolerance, while QuantizeToUint8 reads floats and is
    // compared by steps. One output that is not float32 is enough, also when nobody reads it.
    for (const Operand& tensor : row.outputs) quantized_output |= tensor.type != tfl::TensorType_FLOAT32;
    if (quantized_output) made.tolerance = kQuantized;
    for (const Operand* tensor : network_inputs) {
        // Elements, not bytes: the float branch turns them into four bytes each through
        // rawBytes(), the other uses one byte each.
        const size_t count = elements(tensor->shape);
        if (tensor->type == tfl::TensorType_FLOAT32) {
            // The seed moves on with each input, so two inputs of one shape get different data.
            // AddFusedTanh, the fourth row, starts from 130 and fills its inputs with 130 and 131;
            // with equal data an operator that read one operand twice would go unnoticed.
            made.inputs.push_back(rawBytes(lumora_tflite_models::pattern(count, seed++, row.low, row.high)));
        } else {
            // Covers whatever is not float32 and gives one byte per element, so a network input
            // has to be float32 or of an 8-bit type. The int32 operands of the table are constants
            // and do not come here.
            made.inputs.push_back(bytesOf(count, seed++));
        }
    }
    return made;
}

// The option tables of the rows.
Options conv(tfl::Padding padding, int stride,
             tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE, int dilation = 1) {
    // The values are captured by copy because the function runs later, in caseOf(), when the
    // arguments of conv() are gone. One stride and one dilation serve both height and width.
    // Union() drops the table's type from the offset, as a union field requires. With dilation 2 a
    // 3x3 kernel spans 5x5 elements.
    return [=](Builder& b) {
        return tfl::CreateConv2DOptions(b, padding, stride, stride, activation, dilation, dilation).Union();
    };
}
Options depthwise(tfl::Padding padding, int stride, int multiplier,
                  tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    // The output has the input's channels times the multiplier: 3 channels with multiplier 2 give
    // 6, and the last dimension of the filter must be 6 too. The dilation is not given here and
    // keeps the schema's default.
    return [=](Builder& b) {
        return tfl::CreateDepthwiseConv2DOptions(b, padding, stride, stride, multiplier, activation).Union();
    };
}
Options pool(tfl::Padding padding, int stride, int size,
             tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    // The stride comes before the window size in the parameters, and both serve height and width:
    // pool(kSame, 2, 3) is a 3x3 window moved by 2.
    return [=](Builder& b) {
        return tfl::CreatePool2DOptions(b, padding, stride, stride, size, size, activation).Union();
    };
}
// The format's TransposeConvOptions carry a fused activation as their
// fourth field, which the schema subset leaves out: written by hand.
Options transposeConv(tfl::Padding padding, int stride,
                      tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    return [=](Builder& b) {
        // Opens the table by hand; until EndTable() nothing else may be built in this builder. The
        // result returned below is used like that of Union().
        const auto start = b.StartTable();
        // The numbers 10, 8, 6 and 4 are places in the table's vtable: field n, counted from 0, is
        // found at 4 + 2 * n, so the fourth field is at 10. Readers look a field up by this
        // number, so the calls may come in another order but the numbers may not change. A value
        // equal to the default, the last argument, is normally not stored and reads back as that
        // default.
        b.AddElement<int8_t>(10, static_cast<int8_t>(activation), 0);
        b.AddElement<int32_t>(8, stride, 0);
        b.AddElement<int32_t>(6, stride, 0);
        // The width of each element has to match the schema: the padding and the activation are
        // one-byte enums, the strides are 32-bit integers. Another width would be read back as a
        // different value.
        b.AddElement<int8_t>(4, static_cast<int8_t>(padding), 0);
        return flatbuffers::Offset<void>(b.EndTable(start));
    };
}
Options add(tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    return [=](Builder& b) { return tfl::CreateAddOptions(b, activation).Union(); };
}
Options sub(tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    return [=](Builder& b) { return tfl::CreateSubOptions(b, activation).Union(); };
}
Options mul(tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    return [=](Builder& b) { return tfl::CreateMulOptions(b, activation).Union(); };
}
// Sets no field, so the activation keeps the schema's default.
Options div() {
    return [](Builder& b) { return tfl::CreateDivOptions(b).Union(); };
}
Options fullyConnected(tfl::ActivationFunctionType activation = tfl::ActivationFunctionType_NONE) {
    return [=](Builder& b) { return tfl::CreateFullyConnectedOptions(b, activation).Union(); };
}
// Softmax multiplies the inputs by beta before taking exponentials: with 0.5, two inputs that are
// 4 apart weigh against each other as if they were 2 apart.
Options softmax(float beta) {
    return [=](Builder& b) { return tfl::CreateSoftmaxOptions(b, beta).Union(); };
}
// A negative axis counts from the end: for rank 4, -1 is dimension 3 and -3 is dimension 1, which
// is why concatenation(1) and concatenation(-3) expect the same output shape in their rows.
Options concatenation(int axis) {
    return [=](Builder& b) { return tfl::CreateConcatenationOptions(b, axis).Union(); };
}
Options reshape(Shape shape) {
    // The vector of dimensions is created as an argument, before the options table is opened,
    // because FlatBuffers does not allow a vector to be written inside an open table. The function
    // keeps its own copy of shape.
    return [=](Builder& b) { return tfl::CreateReshapeOptions(b, b.CreateVector(shape)).Union(); };
}
Options squeeze(Shape axes) {
    // With no axes the field is left out, and the operator then drops each dimension of size 1:
    // {1, 4, 1, 6} becomes {4, 6}. With {-2} it drops dimension 2 alone and gives {1, 4, 6}.
    return [=](Builder& b) { return tfl::CreateSqueezeOptions(b, axes.empty() ? 0 : b.CreateVector(axes)).Union(); };
}
// Decides whether a reduced dimension stays as 1 or disappears: the mean over dimensions 1 and 2
// gives {1, 1, 1, 3} from {1, 5, 6, 3} when kept, and {2, 3} from {2, 5, 6, 3} when dropped. The
// axes themselves are an operand of the row.
Options reducer(bool keep_dims) {
    return [=](Builder& b) { return tfl::CreateReducerOptions(b, keep_dims).Union(); };
}
// The flags choose how an output position maps to the input. Going from 4 rows to 7, both false
// steps by 4/7, while aligned corners steps by 3/6, so the last output row falls exactly on the
// last input row. Half pixel centers compare the middles of pixels. The rows set at most one of
// the two.
Options resizeBilinear(bool align_corners, bool half_pixel_centers) {
    return [=](Builder& b) { return tfl::CreateResizeBilinearOptions(b, align_corners, half_pixel_centers).Union(); };
}
Options resizeNearest(bool align_corners, bool half_pixel_centers) {
    return [=](Builder& b) {
        return tfl::CreateResizeNearestNeighborOptions(b, align_corners, half_pixel_centers).Union();
    };
}
// count has to equal the number of inputs, and axis is a place in the output, which has one
// dimension more: two {3, 4} inputs on axis 1 give {3, 2, 4}, three on axis -1 give {3, 4, 3}.
Options pack(int count, int axis) {
    return [=](Builder& b) { return tfl::CreatePackOptions(b, count, axis).Union(); };
}
// The reverse of pack(): count is both the size of the input along axis and the number of outputs.
// {2, 3, 4} on axis 1 gives three tensors of {2, 4}.
Options unpack(int count, int axis) {
    return [=](Builder& b) { return tfl::CreateUnpackOptions(b, count, axis).Union(); };
}
// Only the number of equal parts goes into the options; the axis is the operator's first operand,
// an int32 scalar. A dimension of 6 in three parts gives parts of 2, so the dimension must divide
// by count.
Options split(int count) {
    return [=](Builder& b) { return tfl::CreateSplitOptions(b, count).Union(); };
}
// The sizes and the axis are the second and third operands, and count must match the number of
// sizes. A size of -1 takes what is left: 2, -1 and 1 out of 6 make the middle part 3.
Options splitV(int count) {
    return [=](Builder& b) { return tfl::CreateSplitVOptions(b, count).Union(); };
}
// Bit i of a mask speaks of dimension i: a begin or end bit makes the operator ignore that bound
// and go to the edge, a shrink bit drops the dimension. In StridedSliceMasked, begin bit 0 starts
// dimension 0 at 0 instead of 1, giving 2 elements, and end bit 2 lets the stride of -2 run from 5
// past the start over 5, 3 and 1. The two zeros passed below are the ellipsis and new axis masks.
Options stridedSlice(int begin_mask, int end_mask, int shrink_axis_mask) {
    return [=](Builder& b) {
        return tfl::CreateStridedSliceOptions(b, begin_mask, end_mask, 0, 0, shrink_axis_mask).Union();
    };
}
// alpha is the slope for negative inputs: with 0.2, -1 becomes -0.2, while positive inputs pass
// unchanged.
Options leakyRelu(float alpha) {
    return [=](Builder& b) { return tfl::CreateLeakyReluOptions(b, alpha).Union(); };
}
// Spreads channels over block x block squares: with block 2, {1, 2, 3, 8} becomes {1, 4, 6, 2}.
// The channels have to be a multiple of block * block.
Options depthToSpace(int block) {
    return [=](Builder& b) { return tfl::CreateDepthToSpaceOptions(b, block).Union(); };
}
Options l2Norm() {
    return [](Builder& b) { return tfl::CreateL2NormOptions(b).Union(); };
}

// With SAME padding the output size is the input size divided by the stride, rounded up, whatever
// the kernel: 7 with stride 2 gives 4. The output shapes in the rows rest on this.
constexpr auto kSame = tfl::Padding_SAME;
// With VALID padding the kernel stays inside the input, so the size is (in - kernel + stride) /
// stride rounded down: for kernel 3 and stride 2, 9 gives 4 and 8 gives 3.
constexpr auto kValid = tfl::Padding_VALID;
// On a quantized output the lower bound of 0 is the zero point. Where that is -128 for int8, the
// type's own lowest step already does the clamping.
constexpr auto kFusedRelu = tfl::ActivationFunctionType_RELU;
// The upper bound is also turned into a step of the output: with scale 0.03 and zero point -128, 6
// lies 200 steps up, at 72.
constexpr auto kFusedRelu6 = tfl::ActivationFunctionType_RELU6;

// Output shapes are written by hand and must be what the operator would compute. The constants
// take the seeds 1 to 47, each once, so a new constant should take one not yet used and below 100,
// where the seeds of the network inputs begin. The order of rows matters as well, since
// operatorCases() derives those seeds from it.
std::vector<Row> rows() {
    // Quantized operands the rows share: an image of uint8 or int8 steps.
    const Operand u8In = u8({1, 6, 7, 3}, 0.02f, 128);
    // A zero point away from the middle makes a forgotten offset visible: step 0 stands for 0.1
    // here and not for 0.
    const Operand s8In = s8({1, 6, 7, 3}, 0.02f, -5);
    // A filter is laid out as output channels, height, width, input channels: four filters of 3x3
    // over the 3 channels of u8In. With zero point 131 and scale 0.004 the weights run from -0.524
    // to 0.496.
    const Operand u8Filter = constant(u8({4, 3, 3, 3}, 0.004f, 131), 31);
    // The scales belong to axis 0, the four output channels. They differ on purpose of the
    // comparison: an engine that used the first scale throughout would give wrong values in the
    // other three channels.
    const Operand s8Filter = perChannel({4, 3, 3, 3}, 0, {0.003f, 0.005f, 0.002f, 0.004f}, 32);
    // A depthwise filter has 1 as its first dimension and its output channels last.
    const Operand u8Depthwise = constant(u8({1, 3, 3, 3}, 0.01f, 120), 33);
    // Axis 3 because the channels are last here; its bias still gets its three scales along
    // dimension 0.
    const Operand s8Depthwise = perChannel({1, 3, 3, 3}, 3, {0.01f, 0.02f, 0.015f}, 34);
    // Weights of a fully connected operator: 5 outputs by 12 inputs, so the rows feed batches of
    // shape {2, 12} and get {2, 5}.
    const Operand u8Weights = constant(u8({5, 12}, 0.006f, 125), 35);
    // One scale per output, that is per row of the weights, hence five.
    const Operand s8Weights = perChannel({5, 12}, 0, {0.004f, 0.006f, 0.005f, 0.003f, 0.007f}, 36);
    // For a transposed convolution the first dimension is again the output channels, 2, and the
    // last the channels of its input, 3. It therefore takes two scales on axis 0.
    const Operand s8Transposed = perChannel({2, 3, 3, 3}, 0, {0.01f, 0.02f}, 37);
    // clang-format off
    return {
        // Element by element, with broadcasting and fused activations.
        op("AddBroadcastRelu6", tfl::kAdd, {f32({1, 4, 5, 3}), floats({3}, 1, -3, 8)}, {f32({1, 4, 5, 3})},
           tfl::BuiltinOptions_AddOptions, add(kFusedRelu6), -4, 4),
        op("AddUint8OfThreeScales", tfl::kAdd, {u8({2, 3, 4}, 0.03f, 120), u8({2, 3, 4}, 0.05f, 100)},
           {u8({2, 3, 4}, 0.07f, 110)}, tfl::BuiltinOptions_AddOptions, add()),
        op("AddInt8BroadcastRelu", tfl::kAdd, {s8({1, 3, 4, 2}, 0.04f, 3), s8({2}, 0.02f, -7)}, {s8({1, 3, 4, 2}, 0.03f, -128)},
           tfl::BuiltinOptions_AddOptions, add(kFusedRelu)),
        // A fused TANH or SIGN_BIT bounds nothing: the format's kernels clamp
        // to an activation's range, which those leave whole.
        op("AddFusedTanh", tfl::kAdd, {f32({2, 3, 4}), f32({2, 3, 4})}, {f32({2, 3, 4})}, tfl::BuiltinOptions_AddOptions,
           add(tfl::ActivationFunctionType_TANH), -2, 2),
        op("SubOfTwoInputs", tfl::kSub, {f32({1, 4, 5, 3}), f32({1, 1, 5, 1})}, {f32({1, 4, 5, 3})},
           tfl::BuiltinOptions_SubOptions, sub()),
        op("SubUint8", tfl::kSub, {u8({3, 5}, 0.02f, 128), u8({3, 5}, 0.03f, 125)}, {u8({3, 5}, 0.04f, 128)},
           tfl::BuiltinOptions_SubOptions, sub()),
        op("MulRelu", tfl::kMul, {f32({2, 3, 4}), floats({2, 3, 4}, 2)}, {f32({2, 3, 4})}, tfl::BuiltinOptions_MulOptions,
           mul(kFusedRelu)),
        op("MulUint8", tfl::kMul, {u8({3, 5}, 0.02f, 128), u8({3, 5}, 0.03f, 125)}, {u8({3, 5}, 0.005f, 128)},
           tfl::BuiltinOptions_MulOptions, mul()),
        op("MulInt8BroadcastRelu6", tfl::kMul, {s8({2, 3, 4}, 0.05f, 0), s8({4}, 0.04f, -10)}, {s8({2, 3, 4}, 0.03f, -128)},
           tfl::BuiltinOptions_MulOptions, mul(kFusedRelu6)),
        op("Div", tfl::kDiv, {f32({1, 3, 3, 2}), floats({1, 3, 3, 2}, 3, 0.5f, 1.5f)}, {f32({1, 3, 3, 2})},
           tfl::BuiltinOptions_DivOptions, div()),
        op("Maximum", tfl::kMaximum, {f32({4, 6}), floats({6}, 4)}, {f32({4, 6})}),
        op("MaximumInt8", tfl::kMaximum, {s8({4, 6}, 0.02f, 1), s8({4, 6}, 0.02f, 1)}, {s8({4, 6}, 0.02f, 1)}),
        op("Minimum", tfl::kMinimum, {f32({4, 6}), f32({4, 6})}, {f32({4, 6})}),
        op("MinimumUint8Broadcast", tfl::kMinimum, {u8({4, 6}, 0.02f, 128), u8({6}, 0.02f, 128)}, {u8({4, 6}, 0.02f, 128)}),
        op("SquaredDifference", tfl::kSquaredDifference, {f32({3, 4}), f32({3, 4})}, {f32({3, 4})}),
        op("SquaredDifferenceInt8", tfl::kSquaredDifference, {s8({3, 4}, 0.02f, 0), s8({3, 4}, 0.03f, 2)},
           {s8({3, 4}, 0.002f, -128)}),

        // Convolutions. SAME padding whose total is negative ((out - 1) *
        // stride + kernel < in: height 3, kernel 2, stride 3) pads nothing.
        op("ConvStride2ValidRelu", tfl::kConv2d, {f32({1, 9, 8, 3}), floats({4, 3, 3, 3}, 5), floats({4}, 6)},
           {f32({1, 4, 3, 4})}, tfl::BuiltinOptions_Conv2DOptions, conv(kValid, 2, kFusedRelu)),
        op("ConvDilatedSame", tfl::kConv2d, {f32({1, 7, 9, 2}), floats({3, 3, 3, 2}, 7), floats({3}, 8)},
           {f32({1, 7, 9, 3})}, tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 1, tfl::ActivationFunctionType_NONE, 2)),
        op("ConvSameNegativeTotal", tfl::kConv2d, {f32({1, 3, 3, 2}), floats({2, 2, 2, 2}, 9), floats({2}, 10)},
           {f32({1, 1, 1, 2})}, tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 3)),
        op("ConvFusedSignBit", tfl::kConv2d, {f32({1, 5, 5, 2}), floats({2, 3, 3, 2}, 46), floats({2}, 47)},
           {f32({1, 5, 5, 2})}, tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 1, tfl::ActivationFunctionType_SIGN_BIT)),
        op("ConvGrouped", tfl::kConv2d, {f32({1, 5, 5, 4}), floats({6, 3, 3, 2}, 11), floats({6}, 12)},
           {f32({1, 5, 5, 6})}, tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 1)),
        op("ConvUint8Same", tfl::kConv2d, {u8In, u8Filter, bias(u8In, u8Filter, 4, 13)}, {u8({1, 6, 7, 4}, 0.05f, 128)},
           tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 1)),
        op("ConvUint8SameNegativeTotal", tfl::kConv2d,
           {u8({1, 3, 3, 3}, 0.02f, 128), constant(u8({2, 2, 2, 3}, 0.004f, 131), 14),
            bias(u8({1}, 0.02f, 128), u8({1}, 0.004f, 131), 2, 15)},
           {u8({1, 1, 1, 2}, 0.02f, 128)}, tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 3)),
        op("ConvInt8PerChannelStride2Relu6", tfl::kConv2d, {s8In, s8Filter, bias(s8In, s8Filter, 4, 16)},
           {s8({1, 3, 4, 4}, 0.03f, -128)}, tfl::BuiltinOptions_Conv2DOptions, conv(kSame, 2, kFusedRelu6)),
        op("DepthwiseStride2Relu6", tfl::kDepthwiseConv2d, {f32({1, 9, 9, 4}), floats({1, 3, 3, 4}, 17), floats({4}, 18)},
           {f32({1, 5, 5, 4})}, tfl::BuiltinOptions_DepthwiseConv2DOptions, depthwise(kSame, 2, 1, kFusedRelu6)),
        op("DepthwiseMultiplier2", tfl::kDepthwiseConv2d, {f32({1, 5, 6, 3}), floats({1, 3, 3, 6}, 19), floats({6}, 20)},
           {f32({1, 3, 4, 6})}, tfl::BuiltinOptions_DepthwiseConv2DOptions, depthwise(kValid, 1, 2)),
        op("DepthwiseSameNegativeTotal", tfl::kDepthwiseConv2d, {f32({1, 3, 3, 2}), floats({1, 2, 2, 2}, 21),
           floats({2}, 22)}, {f32({1, 1, 1, 2})}, tfl::BuiltinOptions_DepthwiseConv2DOptions, depthwise(kSame, 3, 1)),
        op("DepthwiseUint8", tfl::kDepthwiseConv2d, {u8In, u8Depthwise, bias(u8In, u8Depthwise, 3, 23)},
           {u8({1, 6, 7, 3}, 0.03f, 128)}, tfl::BuiltinOptions_DepthwiseConv2DOptions, depthwise(kSame, 1, 1)),
        op("DepthwiseInt8PerChannelRelu", tfl::kDepthwiseConv2d, {s8In, s8Depthwise, bias(s8In, s8Depthwise, 3, 24)},
           {s8({1, 6, 7, 3}, 0.03f, -128)}, tfl::BuiltinOptions_DepthwiseConv2DOptions, depthwise(kSame, 1, 1, kFusedRelu)),
        op("FullyConnectedOfABatch", tfl::kFullyConnected, {f32({2, 6}), floats({4, 6}, 25), floats({4}, 26)},
           {f32({2, 4})}, tfl::BuiltinOptions_FullyConnectedOptions, fullyConnected()),
        op("FullyConnectedFlatteningRelu", tfl::kFullyConnected, {f32({1, 2, 3, 4}), floats({5, 24}, 27), floats({5}, 28)},
           {f32({1, 5})}, tfl::BuiltinOptions_FullyConnectedOptions, fullyConnected(kFusedRelu)),
        op("FullyConnectedUint8", tfl::kFullyConnected,
           {u8({2, 12}, 0.02f, 128), u8Weights, bias(u8({1}, 0.02f, 128), u8Weights, 5, 29)},
           {u8({2, 5}, 0.03f, 128)}, tfl::BuiltinOptions_FullyConnectedOptions, fullyConnected()),
        op("FullyConnectedInt8PerChannel", tfl::kFullyConnected,
           {s8({2, 12}, 0.02f, -3), s8Weights, bias(s8({1}, 0.02f, -3), s8Weights, 5, 30)},
           {s8({2, 5}, 0.03f, 2)}, tfl::BuiltinOptions_FullyConnectedOptions, fullyConnected()),
        op("TransposeConvSameStride2", tfl::kTransposeConv,
           {ints({4}, {1, 8, 8, 2}), floats({2, 3, 3, 3}, 38), f32({1, 4, 4, 3})}, {f32({1, 8, 8, 2})},
           tfl::BuiltinOptions_TransposeConvOptions, transposeConv(kSame, 2)),
        op("TransposeConvSameStride2OddOutput", tfl::kTransposeConv,
           {ints({4}, {1, 7, 7, 2}), floats({2, 3, 3, 3}, 45), f32({1, 4, 4, 3})}, {f32({1, 7, 7, 2})},
           tfl::BuiltinOptions_TransposeConvOptions, transposeConv(kSame, 2)),
        op("TransposeConvValidStride2", tfl::kTransposeConv,
           {ints({4}, {1, 9, 9, 2}), floats({2, 3, 3, 3}, 39), f32({1, 4, 4, 3})}, {f32({1, 9, 9, 2})},
           tfl::BuiltinOptions_TransposeConvOptions, transposeConv(kValid, 2)),
        op("TransposeConvWithBias", tfl::kTransposeConv,
           {ints({4}, {1, 8, 8, 2}), floats({2, 3, 3, 3}, 40), f32({1, 4, 4, 3}), floats({2}, 41)},
           {f32({1, 8, 8, 2})}, tfl::BuiltinOptions_TransposeConvOptions, transposeConv(kSame, 2)),
        op("TransposeConvFusedRelu", tfl::kTransposeConv,
           {ints({4}, {1, 8, 8, 2}), floats({2, 3, 3, 3}, 42), f32({1, 4, 4, 3})}, {f32({1, 8, 8, 2})},
           tfl::BuiltinOptions_TransposeConvOptions, transposeConv(kSame, 2, kFusedRelu)),
        op("TransposeConvInt8PerChannel", tfl::kTransposeConv,
           {ints({4}, {1, 8, 8, 2}), s8Transposed, s8({1, 4, 4, 3}, 0.02f, -1)}, {s8({1, 8, 8, 2}, 0.01f, 0)},
           tfl::BuiltinOptions_TransposeConvOptions, transposeConv(kSame, 2)),

        // Pools.
        op("MaxPoolSame3x3Stride2", tfl::kMaxPool2d, {f32({1, 7, 8, 3})}, {f32({1, 4, 4, 3})},
           tfl::BuiltinOptions_Pool2DOptions, pool(kSame, 2, 3)),
        op("MaxPoolSameNegativeTotal", tfl::kMaxPool2d, {f32({1, 3, 3, 2})}, {f32({1, 1, 1, 2})},
           tfl::BuiltinOptions_Pool2DOptions, pool(kSame, 3, 2)),
        op("MaxPoolUint8Relu6", tfl::kMaxPool2d, {u8({1, 6, 6, 2}, 0.05f, 128)}, {u8({1, 3, 3, 2}, 0.05f, 128)},
           tfl::BuiltinOptions_Pool2DOptions, pool(kValid, 2, 2, kFusedRelu6)),
        op("AveragePoolValid2x2", tfl::kAveragePool2d, {f32({1, 6, 7, 2})}, {f32({1, 5, 6, 2})},
           tfl::BuiltinOptions_Pool2DOptions, pool(kValid, 1, 2)),
        op("AveragePoolSameRelu", tfl::kAveragePool2d, {f32({1, 5, 5, 2})}, {f32({1, 3, 3, 2})},
           tfl::BuiltinOptions_Pool2DOptions, pool(kSame, 2, 3, kFusedRelu)),
        op("AveragePoolSameNegativeTotal", tfl::kAveragePool2d, {f32({1, 3, 3, 2})}, {f32({1, 1, 1, 2})},
           tfl::BuiltinOptions_Pool2DOptions, pool(kSame, 3, 2)),
        op("AveragePoolInt8Same", tfl::kAveragePool2d, {s8({1, 5, 6, 2}, 0.03f, -4)}, {s8({1, 3, 3, 2}, 0.03f, -4)},
           tfl::BuiltinOptions_Pool2DOptions, pool(kSame, 2, 3)),
        op("L2Normalization", tfl::kL2Normalization, {f32({2, 6})}, {f32({2, 6})}, tfl::BuiltinOptions_L2NormOptions, l2Norm()),
        op("L2NormalizationUint8", tfl::kL2Normalization, {u8({2, 6}, 0.02f, 128)}, {u8({2, 6}, 1.0f / 128, 128)},
           tfl::BuiltinOptions_L2NormOptions, l2Norm()),
        op("MeanKeepingDimensions", tfl::kMean, {f32({1, 5, 6, 3}), ints({2}, {1, 2})}, {f32({1, 1, 1, 3})},
           tfl::BuiltinOptions_ReducerOptions, reducer(true)),
        op("MeanDroppingDimensions", tfl::kMean, {f32({2, 5, 6, 3}), ints({2}, {2, 1})}, {f32({2, 3})},
           tfl::BuiltinOptions_ReducerOptions, reducer(false)),
        op("MeanOfTheLastAxisCountedFromTheEnd", tfl::kMean, {f32({2, 3, 5}), ints({1}, {-1})}, {f32({2, 3})},
           tfl::BuiltinOptions_ReducerOptions, reducer(false)),
        op("MeanOfChannelsKept", tfl::kMean, {f32({1, 3, 4, 5}), ints({1}, {3})}, {f32({1, 3, 4, 1})},
           tfl::BuiltinOptions_ReducerOptions, reducer(true)),
        op("MeanUint8", tfl::kMean, {u8({1, 4, 5, 3}, 0.02f, 128), ints({2}, {1, 2})}, {u8({1, 1, 1, 3}, 0.01f, 128)},
           tfl::BuiltinOptions_ReducerOptions, reducer(true)),
        op("MeanInt8", tfl::kMean, {s8({1, 4, 5, 3}, 0.02f, -3), ints({2}, {1, 2})}, {s8({1, 1, 1, 3}, 0.02f, -3)},
           tfl::BuiltinOptions_ReducerOptions, reducer(true)),

        // Activations, float and 8-bit; the 8-bit clamps with an output
        // quantization of their own requantize.
        op("Relu", tfl::kRelu, {f32({3, 5})}, {f32({3, 5})}),
        op("Relu6", tfl::kRelu6, {f32({3, 5})}, {f32({3, 5})}, tfl::BuiltinOptions_NONE, nullptr, -8, 8),
        op("ReluN1To1", tfl::kReluN1To1, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("ReluUint8Requantized", tfl::kRelu, {u8({3, 5}, 0.05f, 100)}, {u8({3, 5}, 0.02f, 10)}),
        op("Relu6Uint8Requantized", tfl::kRelu6, {u8({3, 5}, 0.05f, 128)}, {u8({3, 5}, 0.03f, 5)}),
        op("ReluN1To1Uint8Requantized", tfl::kReluN1To1, {u8({3, 5}, 0.02f, 128)}, {u8({3, 5}, 0.01f, 120)}),
        op("ReluInt8", tfl::kRelu, {s8({3, 5}, 0.05f, 0)}, {s8({3, 5}, 0.05f, 0)}),
        op("Logistic", tfl::kLogistic, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -6, 6),
        op("LogisticUint8", tfl::kLogistic, {u8({2, 9}, 0.05f, 128)}, {u8({2, 9}, 1.0f / 256, 0)}),
        op("LogisticInt8", tfl::kLogistic, {s8({2, 9}, 0.05f, 0)}, {s8({2, 9}, 1.0f / 256, -128)}),
        op("Tanh", tfl::kTanh, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("TanhUint8", tfl::kTanh, {u8({2, 9}, 0.03f, 128)}, {u8({2, 9}, 1.0f / 128, 128)}),
        op("HardSwish", tfl::kHardSwish, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -5, 5),
        op("HardSwishUint8", tfl::kHardSwish, {u8({2, 9}, 0.04f, 128)}, {u8({2, 9}, 0.03f, 30)}),
        op("LeakyRelu", tfl::kLeakyRelu, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_LeakyReluOptions, leakyRelu(0.2f)),
        op("LeakyReluInt8", tfl::kLeakyRelu, {s8({2, 9}, 0.03f, 0)}, {s8({2, 9}, 0.02f, -20)},
           tfl::BuiltinOptions_LeakyReluOptions, leakyRelu(0.2f)),
        op("Prelu", tfl::kPrelu, {f32({1, 3, 4, 5}), floats({1, 1, 5}, 43)}, {f32({1, 3, 4, 5})}),
        op("Elu", tfl::kElu, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("Exp", tfl::kExp, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("Neg", tfl::kNeg, {f32({2, 9})}, {f32({2, 9})}),
        op("Abs", tfl::kAbs, {f32({2, 9})}, {f32({2, 9})}),
        op("Ceil", tfl::kCeil, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("Floor", tfl::kFloor, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("RoundToEven", tfl::kRound, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, -3, 3),
        op("Sqrt", tfl::kSqrt, {f32({2, 9})}, {f32({2, 9})}, tfl::BuiltinOptions_NONE, nullptr, 0, 9),
        op("Square", tfl::kSquare, {f32({2, 9})}, {f32({2, 9})}),
        op("SoftmaxOfBetaOneHalf", tfl::kSoftmax, {f32({2, 7})}, {f32({2, 7})}, tfl::BuiltinOptions_SoftmaxOptions,
           softmax(0.5f), -4, 4),
        op("SoftmaxUint8", tfl::kSoftmax, {u8({2, 7}, 0.05f, 128)}, {u8({2, 7}, 1.0f / 256, 0)},
           tfl::BuiltinOptions_SoftmaxOptions, softmax(1.0f)),
        op("SoftmaxInt8", tfl::kSoftmax, {s8({2, 7}, 0.05f, 0)}, {s8({2, 7}, 1.0f / 256, -128)},
           tfl::BuiltinOptions_SoftmaxOptions, softmax(1.0f)),
        op("DequantizeUint8", tfl::kDequantize, {u8({2, 9}, 0.05f, 128)}, {f32({2, 9})}),
        op("DequantizeInt8", tfl::kDequantize, {s8({2, 9}, 0.05f, -3)}, {f32({2, 9})}),
        op("QuantizeToUint8", tfl::kQuantize, {f32({2, 9})}, {u8({2, 9}, 0.01f, 128)}),
        op("QuantizeToInt8", tfl::kQuantize, {f32({2, 9})}, {s8({2, 9}, 0.01f, 3)}),
        op("QuantizeUint8Requantized", tfl::kQuantize, {u8({2, 9}, 0.02f, 128)}, {u8({2, 9}, 0.03f, 100)}),

        // Shapes and data moves.
        op("Reshape", tfl::kReshape, {f32({1, 4, 6})}, {f32({2, 12})}, tfl::BuiltinOptions_ReshapeOptions, reshape({2, 12})),
        op("ReshapeUint8", tfl::kReshape, {u8({1, 4, 6}, 0.02f, 128), ints({2}, {3, 8})}, {u8({3, 8}, 0.02f, 128)}),
        op("Squeeze", tfl::kSqueeze, {f32({1, 4, 1, 6})}, {f32({4, 6})}, tfl::BuiltinOptions_SqueezeOptions, squeeze({})),
        op("SqueezeAxisCountedFromTheEnd", tfl::kSqueeze, {f32({1, 4, 1, 6})}, {f32({1, 4, 6})},
           tfl::BuiltinOptions_SqueezeOptions, squeeze({-2})),
        op("PadHeightAndWidth", tfl::kPad, {f32({1, 3, 4, 2}), ints({4, 2}, {0, 0, 1, 2, 2, 1, 0, 0})}, {f32({1, 6, 7, 2})}),
        op("PadChannels", tfl::kPad, {f32({1, 3, 4, 2}), ints({4, 2}, {0, 0, 0, 0, 0, 0, 1, 3})}, {f32({1, 3, 4, 6})}),
        op("PadBatch", tfl::kPad, {f32({1, 3, 4, 2}), ints({4, 2}, {1, 1, 0, 0, 0, 0, 0, 0})}, {f32({3, 3, 4, 2})}),
        op("PadRank5", tfl::kPad, {f32({1, 2, 3, 2, 2}), ints({5, 2}, {0, 0, 1, 0, 0, 1, 1, 1, 0, 1})},
           {f32({1, 3, 4, 4, 3})}),
        op("PadUint8FillsTheZeroPoint", tfl::kPad, {u8({1, 3, 4, 2}, 0.02f, 100), ints({4, 2}, {0, 0, 1, 1, 1, 1, 0, 0})},
           {u8({1, 5, 6, 2}, 0.02f, 100)}),
        op("PadInt8Channels", tfl::kPad, {s8({1, 3, 4, 2}, 0.02f, -9), ints({4, 2}, {0, 0, 0, 0, 0, 0, 2, 1})},
           {s8({1, 3, 4, 5}, 0.02f, -9)}),
        op("ResizeBilinearLegacy", tfl::kResizeBilinear, {f32({1, 4, 5, 2}), ints({2}, {7, 9})}, {f32({1, 7, 9, 2})},
           tfl::BuiltinOptions_ResizeBilinearOptions, resizeBilinear(false, false)),
        op("ResizeBilinearAlignedCorners", tfl::kResizeBilinear, {f32({1, 4, 5, 2}), ints({2}, {7, 9})}, {f32({1, 7, 9, 2})},
           tfl::BuiltinOptions_ResizeBilinearOptions, resizeBilinear(true, false)),
        op("ResizeBilinearHalfPixel", tfl::kResizeBilinear, {f32({1, 4, 5, 2}), ints({2}, {8, 10})}, {f32({1, 8, 10, 2})},
           tfl::BuiltinOptions_ResizeBilinearOptions, resizeBilinear(false, true)),
        op("ResizeBilinearHalfPixelDoubled", tfl::kResizeBilinear, {f32({1, 16, 16, 1}), ints({2}, {32, 32})},
           {f32({1, 32, 32, 1})}, tfl::BuiltinOptions_ResizeBilinearOptions, resizeBilinear(false, true)),
        op("ResizeBilinearUint8HalfPixel", tfl::kResizeBilinear, {u8({1, 4, 5, 2}, 0.02f, 128), ints({2}, {8, 10})},
           {u8({1, 8, 10, 2}, 0.02f, 128)}, tfl::BuiltinOptions_ResizeBilinearOptions, resizeBilinear(false, true)),
        op("ResizeBilinearInt8AlignedCorners", tfl::kResizeBilinear, {s8({1, 4, 5, 2}, 0.02f, 0), ints({2}, {7, 9})},
           {s8({1, 7, 9, 2}, 0.02f, 0)}, tfl::BuiltinOptions_ResizeBilinearOptions, resizeBilinear(true, false)),
        op("ResizeNearestLegacy", tfl::kResizeNearestNeighbor, {f32({1, 4, 5, 3}), ints({2}, {7, 11})}, {f32({1, 7, 11, 3})},
           tfl::BuiltinOptions_ResizeNearestNeighborOptions, resizeNearest(false, false)),
        op("ResizeNearestAlignedCorners", tfl::kResizeNearestNeighbor, {f32({2, 4, 5, 3}), ints({2}, {7, 9})},
           {f32({2, 7, 9, 3})}, tfl::BuiltinOptions_ResizeNearestNeighborOptions, resizeNearest(true, false)),
        op("ResizeNearestHalfPixel", tfl::kResizeNearestNeighbor, {f32({1, 4, 5, 3}), ints({2}, {8, 10})},
           {f32({1, 8, 10, 3})}, tfl::BuiltinOptions_ResizeNearestNeighborOptions, resizeNearest(false, true)),
        op("ResizeNearestUint8HalfPixel", tfl::kResizeNearestNeighbor, {u8({1, 4, 5, 3}, 0.02f, 128), ints({2}, {7, 9})},
           {u8({1, 7, 9, 3}, 0.02f, 128)}, tfl::BuiltinOptions_ResizeNearestNeighborOptions, resizeNearest(false, true)),
        op("DepthToSpace", tfl::kDepthToSpace, {f32({1, 2, 3, 8})}, {f32({1, 4, 6, 2})},
           tfl::BuiltinOptions_DepthToSpaceOptions, depthToSpace(2)),
        op("DepthToSpaceUint8", tfl::kDepthToSpace, {u8({1, 2, 3, 8}, 0.02f, 128)}, {u8({1, 4, 6, 2}, 0.02f, 128)},
           tfl::BuiltinOptions_DepthToSpaceOptions, depthToSpace(2)),
        op("ConcatenationOfThreeOnTheLastAxisCountedFromTheEnd", tfl::kConcatenation,
           {f32({1, 3, 4, 2}), f32({1, 3, 4, 5}), floats({1, 3, 4, 1}, 44)}, {f32({1, 3, 4, 8})},
           tfl::BuiltinOptions_ConcatenationOptions, concatenation(-1)),
        op("ConcatenationOnRows", tfl::kConcatenation, {f32({1, 2, 4, 3}), f32({1, 5, 4, 3})}, {f32({1, 7, 4, 3})},
           tfl::BuiltinOptions_ConcatenationOptions, concatenation(1)),
        op("ConcatenationOnRowsCountedFromTheEnd", tfl::kConcatenation, {f32({1, 2, 4, 3}), f32({1, 5, 4, 3})},
           {f32({1, 7, 4, 3})}, tfl::BuiltinOptions_ConcatenationOptions, concatenation(-3)),
        op("ConcatenationUint8", tfl::kConcatenation, {u8({1, 3, 4, 2}, 0.02f, 128), u8({1, 3, 4, 3}, 0.02f, 128)},
           {u8({1, 3, 4, 5}, 0.02f, 128)}, tfl::BuiltinOptions_ConcatenationOptions, concatenation(3)),
        op("ConcatenationUint8Requantized", tfl::kConcatenation, {u8({1, 3, 4, 2}, 0.02f, 128), u8({1, 3, 4, 3}, 0.03f, 100)},
           {u8({1, 3, 4, 5}, 0.04f, 120)}, tfl::BuiltinOptions_ConcatenationOptions, concatenation(3)),
        op("Split", tfl::kSplit, {ints({}, {2}), f32({1, 3, 8, 2})}, {f32({1, 3, 4, 2}), f32({1, 3, 4, 2})},
           tfl::BuiltinOptions_SplitOptions, split(2)),
        op("SplitOfTheLastAxisCountedFromTheEnd", tfl::kSplit, {ints({}, {-1}), f32({2, 3, 6})},
           {f32({2, 3, 2}), f32({2, 3, 2}), f32({2, 3, 2})}, tfl::BuiltinOptions_SplitOptions, split(3)),
        op("SplitUint8", tfl::kSplit, {ints({}, {1}), u8({2, 6, 3}, 0.02f, 128)}, {u8({2, 3, 3}, 0.02f, 128),
           u8({2, 3, 3}, 0.02f, 128)}, tfl::BuiltinOptions_SplitOptions, split(2)),
        op("SplitVWithARest", tfl::kSplitV, {f32({1, 2, 3, 6}), ints({3}, {2, -1, 1}), ints({1}, {3})},
           {f32({1, 2, 3, 2}), f32({1, 2, 3, 3}), f32({1, 2, 3, 1})}, tfl::BuiltinOptions_SplitVOptions, splitV(3)),
        op("SplitVWhoseFirstPartNobodyReads", tfl::kSplitV, {f32({1, 2, 3, 6}), ints({2}, {2, 4}), ints({1}, {3})},
           {unread(f32({1, 2, 3, 2})), f32({1, 2, 3, 4})}, tfl::BuiltinOptions_SplitVOptions, splitV(2)),
        op("SplitVUint8", tfl::kSplitV, {u8({4, 5}, 0.02f, 128), ints({2}, {1, 3}), ints({1}, {0})},
           {u8({1, 5}, 0.02f, 128), u8({3, 5}, 0.02f, 128)}, tfl::BuiltinOptions_SplitVOptions, splitV(2)),
        op("Slice", tfl::kSlice, {f32({1, 4, 5, 3}), ints({4}, {0, 1, 0, 1}), ints({4}, {1, 2, -1, 2})}, {f32({1, 2, 5, 2})}),
        op("SliceUint8", tfl::kSlice, {u8({3, 4, 5}, 0.02f, 128), ints({3}, {1, 0, 2}), ints({3}, {2, 3, -1})},
           {u8({2, 3, 3}, 0.02f, 128)}),
        op("StridedSliceBackwardsAndShrunk", tfl::kStridedSlice,
           {f32({1, 6, 7, 3}), ints({4}, {0, 1, 6, 0}), ints({4}, {1, 5, 0, 3}), ints({4}, {1, 2, -2, 1})},
           {f32({2, 3, 3})}, tfl::BuiltinOptions_StridedSliceOptions, stridedSlice(0, 0, 1)),
        op("StridedSliceMasked", tfl::kStridedSlice,
           {f32({2, 5, 6}), ints({3}, {1, 1, 5}), ints({3}, {2, 4, 0}), ints({3}, {1, 1, -2})},
           {f32({2, 3, 3})}, tfl::BuiltinOptions_StridedSliceOptions, stridedSlice(0b001, 0b100, 0)),
        op("StridedSliceUint8", tfl::kStridedSlice,
           {u8({4, 6}, 0.02f, 128), ints({2}, {0, 1}), ints({2}, {4, 6}), ints({2}, {2, 2})},
           {u8({2, 3}, 0.02f, 128)}, tfl::BuiltinOptions_StridedSliceOptions, stridedSlice(0, 0, 0)),
        op("Transpose", tfl::kTranspose, {f32({2, 3, 4, 5}), ints({4}, {0, 3, 1, 2})}, {f32({2, 5, 3, 4})}),
        op("TransposeOfThreeAxes", tfl::kTranspose, {f32({3, 4, 5}), ints({3}, {2, 0, 1})}, {f32({5, 3, 4})}),
        op("TransposeUint8", tfl::kTranspose, {u8({2, 3, 4}, 0.02f, 128), ints({3}, {1, 2, 0})}, {u8({3, 4, 2}, 0.02f, 128)}),
        op("Pack", tfl::kPack, {f32({3, 4}), f32({3, 4})}, {f32({3, 2, 4})}, tfl::BuiltinOptions_PackOptions, pack(2, 1)),
        op("PackOnTheLastAxisCountedFromTheEnd", tfl::kPack, {f32({3, 4}), f32({3, 4}), f32({3, 4})}, {f32({3, 4, 3})},
           tfl::BuiltinOptions_PackOptions, pack(3, -1)),
        op("PackUint8", tfl::kPack, {u8({3, 4}, 0.02f, 128), u8({3, 4}, 0.02f, 128)}, {u8({2, 3, 4}, 0.02f, 128)},
           tfl::BuiltinOptions_PackOptions, pack(2, 0)),
        op("Unpack", tfl::kUnpack, {f32({3, 4})}, {f32({4}), f32({4}), f32({4})}, tfl::BuiltinOptions_UnpackOptions,
           unpack(3, 0)),
        op("UnpackOfTheLastAxisCountedFromTheEnd", tfl::kUnpack, {f32({2, 3})}, {f32({2}), f32({2}), f32({2})},
           tfl::BuiltinOptions_UnpackOptions, unpack(3, -1)),
        op("UnpackUint8", tfl::kUnpack, {u8({2, 3, 4}, 0.02f, 128)}, {u8({2, 4}, 0.02f, 128), u8({2, 4}, 0.02f, 128),
           u8({2, 4}, 0.02f, 128)}, tfl::BuiltinOptions_UnpackOptions, unpack(3, 1)),
    };
    // clang-format on
}

// A network input that no operator reads still has to be bound and run.
Row withAnInputNobodyReads() {
    // The operator itself has one operand and one result like the other Relu rows, so a difference
    // can only come from the additional input.
    Row row = op("AnInputNoOperatorReads", tfl::kRelu, {f32({2, 3})}, {f32({2, 3})});
    // Becomes the second input of the network, after the one Relu reads. Its shape differs from
    // {2, 3}, 16 bytes against 24, so the two buffers cannot be exchanged without their sizes
    // disagreeing.
    row.unread_inputs.push_back(f32({4}));
    return row;
}

}  // namespace

// Builds the models and their inputs anew on each call, with the same result, since nothing but
// the table and the fixed seeds goes in.
std::vector<Case> operatorCases() {
    std::vector<Row> table = rows();
    // Appended at the end, so the rows of the table keep their positions and with them their input
    // data.
    table.push_back(withAnInputNobodyReads());
    std::vector<Case> cases;
    // Starts above the seeds of the constants in rows(), so that an 8-bit input does not repeat
    // the bytes of an 8-bit filter.
    unsigned seed = 100;
    for (const Row& row : table) {
        // caseOf() takes the seed by value, so its own counting does not move the seed here.
        cases.push_back(caseOf(row, seed));
        // Leaves ten seeds to a row, one per network input; a row with more than ten would share
        // data with the next. As a seed depends on the position alone, putting a row in the middle
        // changes the inputs of the rows after it.
        seed += 10;
    }
    return cases;
}

// The networks of MediaPipe's two npm packages: selfie segmentation reads
// RGB in [0, 1], face detection in [-1, 1].
const NetworkFile kNetworks[] = {
    {"SelfieSegmentation", "@mediapipe/selfie_segmentation/selfie_segmentation.tflite", 0.0f, 1.0f},
    {"SelfieSegmentationLandscape", "@mediapipe/selfie_segmentation/selfie_segmentation_landscape.tflite", 0.0f, 1.0f},
    {"FaceDetectionShortRange", "@mediapipe/face_detection/face_detection_short_range.tflite", -1.0f, 1.0f},
    {"FaceDetectionFullRange", "@mediapipe/face_detection/face_detection_full_range.tflite", -1.0f, 1.0f},
    {"FaceDetectionFullRangeSparse", "@mediapipe/face_detection/face_detection_full_range_sparse.tflite", -1.0f, 1.0f},
};
// Taken from the array itself, so a network added above is counted without a second edit.
const size_t kNetworkCount = std::size(kNetworks);

}  // namespace lumora_reference
