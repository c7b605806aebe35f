// What the runtime module knows of a model before any engine sees it: the
// checks that make a model safe to read, and the facts of the format that
// the engines share.
#ifndef LUMORA_TFLITE_MODEL_CHECK_H
#define LUMORA_TFLITE_MODEL_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tflite_subset_generated.h"

namespace lumora_tflite {

// The format's operator codes that the module names.
enum BuiltinCode : int {
    kAdd = 0,
    kAveragePool2d = 1,
    kConcatenation = 2,
    kConv2d = 3,
    kDepthwiseConv2d = 4,
    kDepthToSpace = 5,
    kDequantize = 6,
    kFloor = 8,
    kFullyConnected = 9,
    kL2Normalization = 11,
    kLogistic = 14,
    kMaxPool2d = 17,
    kMul = 18,
    kRelu = 19,
    kReluN1To1 = 20,
    kRelu6 = 21,
    kReshape = 22,
    kResizeBilinear = 23,
    kSoftmax = 25,
    kTanh = 28,
    kPad = 34,
    kTranspose = 39,
    kMean = 40,
    kSub = 41,
    kDiv = 42,
    kSqueeze = 43,
    kStridedSlice = 45,
    kExp = 47,
    kSplit = 49,
    kPrelu = 54,
    kMaximum = 55,
    kMinimum = 57,
    kNeg = 59,
    kSlice = 65,
    kTransposeConv = 67,
    kSqrt = 75,
    kPack = 83,
    kUnpack = 88,
    kSquare = 92,
    kResizeNearestNeighbor = 97,
    kLeakyRelu = 98,
    kSquaredDifference = 99,
    kAbs = 101,
    kSplitV = 102,
    kCeil = 104,
    kElu = 111,
    kQuantize = 114,
    kRound = 116,
    kHardSwish = 117,
};

// checkModel() is empty for a model the engines may read, else the reason
// it may not: the identifier, the flatbuffers verifier with the schema
// subset, what an engine dereferences for each operator (options tables,
// operand counts, tensor, buffer and operator-code indices, constant
// operands present and as large as their shapes), each operator's shape
// rules, and the bytes of all its tensors against memory_limit.
std::string checkModel(const uint8_t* bytes, size_t size, uint64_t memory_limit);

// operatorCode() is the code of op, from the field older readers take.
int operatorCode(const Model& model, const Operator& op);

// operatorName() is the format's name of code, or "" for one not run here.
const char* operatorName(int code);

// armnnParses() is whether Arm NN's parser takes operators of code.
bool armnnParses(int code);

// zeroPointOf() is zero point i of q. The verifier holds a vector's length
// to four bytes' alignment only, so the eight-byte values are copied out.
int64_t zeroPointOf(const QuantizationParameters& q, size_t i);

// Bytes of one element of type, 0 for a type not run here.
size_t elementSize(TensorType type);

// shapeOf() is the dimensions of tensor (none for a scalar).
std::vector<int32_t> shapeOf(const SubGraph& subgraph, int32_t tensor);

// constantOf() is tensor's constant bytes, or null for a tensor without.
const flatbuffers::Vector<uint8_t>* constantOf(const Model& model, const SubGraph& subgraph, int32_t tensor);

// int32Values() is the values of tensor, a constant of int32 where the
// checks hold it to be one; none for a tensor without a constant.
std::vector<int32_t> int32Values(const Model& model, const SubGraph& subgraph, int32_t tensor);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_MODEL_CHECK_H
