// The format's facts of a model, read one way by every part of the runtime
// module: a tensor's shape, type, bytes, constant values and quantization,
// an operator's code and operands. The checks (model_check.cpp) hold a model
// to what these read (every index in range, every constant as large as its
// shape) before any of them reads it.
//
// A step that may refuse returns false (or null) and puts its reason, one
// sentence without a capital or a full stop, in the reason it was handed:
// an operator's steps through their OperatorView's refuse(), the others
// through their last parameter.
#ifndef LUMORA_TFLITE_MODEL_READER_H
#define LUMORA_TFLITE_MODEL_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "operators.h"
#include "tflite_subset_generated.h"

namespace lumora_tflite {

// A tensor's dimensions, outermost first; none for a scalar.
using Dims = std::vector<int64_t>;

// elements() is the count of elements of dims.
int64_t elements(const Dims& dims);

// Bytes of one element of type, 0 for a type not run here.
size_t elementSize(TensorType type);

// zeroPointOf() is zero point i of q. The verifier holds a vector's length
// to four bytes' alignment only, so the eight-byte values are copied out.
int64_t zeroPointOf(const QuantizationParameters& q, size_t i);

// sameQuantization() is whether a and b (either may be null: none) have the
// same scales and zero points.
bool sameQuantization(const QuantizationParameters* a, const QuantizationParameters* b);

// operatorsText() names operators by index, as the module's messages do:
// "operator 3", "operators 3 and 7", "operators 2, 6 and 10".
std::string operatorsText(const std::vector<size_t>& indices);

// NamedOperators lists operators by name for a message, each name with the
// indices of its operators: "L2_NORMALIZATION (operators 0 and 4) or EXP
// (operator 2)".
class NamedOperators {
public:
    void add(const std::string& name, size_t index);
    bool empty() const { return names_.empty(); }
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::vector<size_t>>> names_;
};

// Findings gathers what a model breaks, or what an engine refuses in it, so
// that one refusal says all of it: each finding of an operator by its
// index, those of one name and reason together, in the order they are first
// found ("operators 0 and 3 (CONV_2D): its input 1 is not a constant").
class Findings {
public:
    // add() is a finding of the model or of a tensor alone.
    void add(std::string text);
    // add() is operator o's, of name, breaking reason; an empty reason says
    // it is not run here.
    void add(size_t o, const std::string& name, const std::string& reason);

    bool empty() const { return groups_.empty(); }
    // size() is how many findings were added.
    size_t size() const { return added_; }
    std::string text() const;

private:
    struct Group {
        std::vector<size_t> operators;  // none for a finding of the model or a tensor
        std::string name, reason;
    };
    std::vector<Group> groups_;
    size_t added_ = 0;
};

// A constant's bytes, or none.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;

    explicit operator bool() const { return data != nullptr; }
};

class Weights;

// ModelReader reads one subgraph of a model and the model around it, and
// the weights a load made of it, where it is given them.
class ModelReader {
public:
    explicit ModelReader(const Model& model, size_t subgraph = 0, const Weights* weights = nullptr);

    const Model& model() const { return model_; }
    const SubGraph& subgraph() const { return subgraph_; }
    // weights() is what the load made of the model, or null where the
    // reader was given none.
    const Weights* weights() const { return weights_; }

    size_t tensorCount() const;
    const Tensor& tensor(int32_t t) const;
    TensorType type(int32_t t) const { return tensor(t).type(); }
    Dims dims(int32_t t) const;
    // bytes() is what the tensor's values take, densely.
    uint64_t bytes(int32_t t) const;
    const QuantizationParameters* quantization(int32_t t) const { return tensor(t).quantization(); }

    // constant() is the tensor's bytes where it has values before any run:
    // its buffer's, or those the load made for it.
    Bytes constant(int32_t t) const;
    // int32s() is the values of a constant of int32, where the checks hold
    // it to be one; none for a tensor without values.
    std::vector<int32_t> int32s(int32_t t) const;

    // The subgraph's inputs and outputs, in order.
    std::vector<int32_t> inputs() const;
    std::vector<int32_t> outputs() const;

    size_t operatorCount() const;
    const Operator& op(size_t o) const;
    // code() is op's operator code, from the field older readers take, or
    // the module's code of the custom operator it names (kCustom for one
    // the module does not know).
    int code(const Operator& op) const;
    // customOptions() is the bytes of op's custom options, or none.
    Bytes customOptions(const Operator& op) const;
    // label() names op's operator in a message: the format's name, and its
    // code or the name of a custom one where the module does not run it
    // ("GATHER, code 36", "code 200", "custom Fancy").
    std::string label(const Operator& op) const;

private:
    const Model& model_;
    const SubGraph& subgraph_;
    const Weights* weights_;
};

// OperatorView reads one operator's operands, for its rules, its moves and
// its translations, and carries the reason any of them refuses it for.
class OperatorView {
public:
    OperatorView(const ModelReader& model, const Operator& op, std::string* reason)
        : model_(model), op_(op), code_(model.code(op)), reason_(reason) {}

    const ModelReader& model() const { return model_; }
    const Operator& op() const { return op_; }
    int code() const { return code_; }

    size_t inputs() const { return op_.inputs()->size(); }
    size_t outputs() const { return op_.outputs()->size(); }
    int32_t input(size_t i) const { return op_.inputs()->Get(static_cast<flatbuffers::uoffset_t>(i)); }
    int32_t output(size_t i) const { return op_.outputs()->Get(static_cast<flatbuffers::uoffset_t>(i)); }

    Dims inputDims(size_t i) const { return model_.dims(input(i)); }
    Dims outputDims(size_t i) const { return model_.dims(output(i)); }
    TensorType inputType(size_t i) const { return model_.type(input(i)); }
    TensorType outputType(size_t i) const { return model_.type(output(i)); }
    // int32s() is the values of constant int32 input i.
    std::vector<int32_t> int32s(size_t i) const { return model_.int32s(input(i)); }
    bool isConstant(size_t i) const { return static_cast<bool>(model_.constant(input(i))); }
    Bytes customOptions() const { return model_.customOptions(op_); }

    // fusedActivation() is the activation the operator's options fuse into
    // it, NONE for one whose options fuse none.
    ActivationFunctionType fusedActivation() const;

    // refuse() gives reason as the operator's and is false.
    bool refuse(const std::string& reason) const;

private:
    const ModelReader& model_;
    const Operator& op_;
    int code_;
    std::string* reason_;
};

// operatorsRun() is the operators of model's subgraph that an inference
// runs, in order: those the outputs need, less those whose outputs the load
// made. An engine has nowhere to put a value that nothing reads.
std::vector<size_t> operatorsRun(const ModelReader& model);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_MODEL_READER_H
