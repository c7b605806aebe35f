/*
 * Gives the module its view of one subgraph of a flatbuffers model, read in place, and words what
 * is found wrong with its operators. An absent vector reads as empty, but indices are followed
 * unchecked, so a caller first holds tensor, buffer and operator-code indices in range, as the
 * model's checks do. Values the load made stand before the model's own buffers in constant(), and
 * operatorsRun() rests on that to leave out operators whose results are already there. Findings
 * are grouped as they arrive and become one text at the end.
 */
#include "model_reader.h"

#include <cstring>

#include "weights.h"

namespace lumora_tflite {

namespace {

// The most of a custom operator's name a message prints.
constexpr size_t kLongestName = 64;

// A null vector equals an empty one. Values compare exactly, so scales that differ in the last bit
// are different.
template <typename T>
bool sameVector(const flatbuffers::Vector<T>* a, const flatbuffers::Vector<T>* b) {
    const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb) return false;
    for (size_t i = 0; i < na; ++i) {
        if (a->Get(static_cast<flatbuffers::uoffset_t>(i)) != b->Get(static_cast<flatbuffers::uoffset_t>(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The product starts at 1, so a scalar, which has no dimensions, counts one element; {2, 3, 4}
// counts 24.
int64_t elements(const Dims& dims) {
    int64_t count = 1;
    for (const int64_t d : dims) count *= d;
    return count;
}

// 0 marks a type not run here: the model's checks refuse an operand by it, and bytes() comes to 0
// for such a tensor.
size_t elementSize(TensorType type) {
    switch (type) {
    case TensorType_FLOAT32:
    case TensorType_INT32: return 4;
    case TensorType_FLOAT16:
    case TensorType_INT16: return 2;
    case TensorType_UINT8:
    case TensorType_INT8:
    case TensorType_BOOL: return 1;
    case TensorType_INT64: return 8;
    default: return 0;
    }
}

// The caller holds that q has zero points and that i is below their count. memcpy reads the eight
// bytes wherever they lie, with no need of alignment.
int64_t zeroPointOf(const QuantizationParameters& q, size_t i) {
    int64_t zero = 0;
    memcpy(&zero, q.zero_point()->Data() + i * sizeof(int64_t), sizeof zero);
    return zero;
}

bool sameQuantization(const QuantizationParameters* a, const QuantizationParameters* b) {
    if (!sameVector(a ? a->scale() : nullptr, b ? b->scale() : nullptr)) return false;
    const size_t zeros = a && a->zero_point() ? a->zero_point()->size() : 0;
    // Once the counts agree, a count above 0 means neither a nor b is null, so the loop may
    // dereference both.
    if (zeros != (b && b->zero_point() ? b->zero_point()->size() : 0)) return false;
    for (size_t i = 0; i < zeros; ++i) {
        if (zeroPointOf(*a, i) != zeroPointOf(*b, i)) return false;
    }
    return true;
}

// The model's bytes must outlive the reader, which refers into them, and subgraph must be below
// the model's count. weights may be null: constant() then looks in the model's buffers alone.
ModelReader::ModelReader(const Model& model, size_t subgraph, const Weights* weights)
    : model_(model),
      subgraph_(*model.subgraphs()->Get(static_cast<flatbuffers::uoffset_t>(subgraph))),
      weights_(weights) {}

size_t ModelReader::tensorCount() const { return subgraph_.tensors() ? subgraph_.tensors()->size() : 0; }

const Tensor& ModelReader::tensor(int32_t t) const {
    return *subgraph_.tensors()->Get(static_cast<flatbuffers::uoffset_t>(t));
}

Dims ModelReader::dims(int32_t t) const {
    const auto* shape = tensor(t).shape();
    return shape ? Dims(shape->begin(), shape->end()) : Dims{};
}

// This is the dense size, from the shape: a sparse constant stores a different number of bytes. A
// float32 tensor of {1, 224, 224, 3} takes 150528 * 4 = 602112.
uint64_t ModelReader::bytes(int32_t t) const { return static_cast<uint64_t>(elements(dims(t))) * elementSize(type(t)); }

Bytes ModelReader::constant(int32_t t) const {
    if (weights_) {
        if (const Bytes made = weights_->of(t)) return made;
    }
    const Buffer* buffer = model_.buffers()->Get(tensor(t).buffer());
    // A tensor without stored bytes is no constant; callers tell by the empty result.
    if (!buffer || !buffer->data() || buffer->data()->size() == 0) return {};
    return {buffer->data()->data(), buffer->data()->size()};
}

// The tensor's type is not looked at, so the caller must know it is int32. Bytes short of a whole
// value are dropped (10 bytes give 2 values), and a tensor that is no constant gives an empty
// list.
std::vector<int32_t> ModelReader::int32s(int32_t t) const {
    const Bytes data = constant(t);
    std::vector<int32_t> values(data.size / sizeof(int32_t));
    if (data) memcpy(values.data(), data.data, values.size() * sizeof(int32_t));
    return values;
}

std::vector<int32_t> ModelReader::inputs() const {
    const auto* list = subgraph_.inputs();
    return list ? std::vector<int32_t>(list->begin(), list->end()) : std::vector<int32_t>{};
}

std::vector<int32_t> ModelReader::outputs() const {
    const auto* list = subgraph_.outputs();
    return list ? std::vector<int32_t>(list->begin(), list->end()) : std::vector<int32_t>{};
}

size_t ModelReader::operatorCount() const { return subgraph_.operators() ? subgraph_.operators()->size() : 0; }

const Operator& ModelReader::op(size_t o) const {
    return *subgraph_.operators()->Get(static_cast<flatbuffers::uoffset_t>(o));
}

int ModelReader::code(const Operator& op) const {
    const OperatorCode& code = *model_.operator_codes()->Get(op.opcode_index());
    const int builtin = code.deprecated_builtin_code();
    // A custom operator is known by its name: customCode() gives the code of its rule, or kCustom
    // again where no rule has that name.
    return builtin == kCustom && code.custom_code() ? customCode(code.custom_code()->c_str()) : builtin;
}

Bytes ModelReader::customOptions(const Operator& op) const {
    const auto* options = op.custom_options();
    if (!options || options->size() == 0) return {};
    return {options->data(), options->size()};
}

std::string ModelReader::label(const Operator& op) const {
    const int operator_code = code(op);
    if (operator_code == kCustom) {
        const flatbuffers::String* name = model_.operator_codes()->Get(op.opcode_index())->custom_code();
        if (!name || name->size() == 0) return "custom, unnamed";
        // The name is the model's: what a message prints of it is kept short
        // and printable.
        std::string printable;
        for (const char c : name->str().substr(0, kLongestName)) printable += c >= ' ' && c <= '~' ? c : '?';
        return "custom " + printable;
    }
    const std::string name = operatorName(operator_code);
    const std::string number = "code " + std::to_string(operator_code);
    return name.empty() ? number : name + ", " + number;
}

// {3} gives "operator 3", and {1, 4, 7} gives "operators 1, 4 and 7".
std::string operatorsText(const std::vector<size_t>& indices) {
    std::string text = indices.size() == 1 ? "operator " : "operators ";
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
        text += std::to_string(indices[i]);
    }
    return text;
}

// The search is linear and new names go at the end, so text() lists names in the order they were
// first added.
void NamedOperators::add(const std::string& name, size_t index) {
    for (auto& [known, indices] : names_) {
        if (known == name) {
            indices.push_back(index);
            return;
        }
    }
    names_.emplace_back(name, std::vector<size_t>{index});
}

std::string NamedOperators::text() const {
    std::string text;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (i > 0) text += i + 1 == names_.size() ? " or " : ", ";
        text += names_[i].first + " (" + operatorsText(names_[i].second) + ")";
    }
    return text;
}

void Findings::add(std::string text) {
    ++added_;
    // The empty operator list marks a finding about the model as a whole; the other add() never
    // joins such a group.
    groups_.push_back(Group{{}, "", std::move(text)});
}

void Findings::add(size_t o, const std::string& name, const std::string& reason) {
    // Counted even where the finding joins a group, since the number of groups alone would not
    // show that something was added.
    ++added_;
    for (Group& group : groups_) {
        if (!group.operators.empty() && group.name == name && group.reason == reason) {
            group.operators.push_back(o);
            return;
        }
    }
    groups_.push_back(Group{{o}, name, reason});
}

// No findings give an empty text, which checkModel() takes as a pass. A group without a reason is
// an operator no rule covers, worded "operators 2 and 5 (...) are not run here".
std::string Findings::text() const {
    std::string text;
    for (const Group& group : groups_) {
        if (!text.empty()) text += "; ";
        if (group.operators.empty()) {
            text += group.reason;
        } else if (group.reason.empty()) {
            text += operatorsText(group.operators) + " (" + group.name + ")" +
                    (group.operators.size() == 1 ? " is" : " are") + " not run here";
        } else {
            text += operatorsText(group.operators) + " (" + group.name + "): " + group.reason;
        }
    }
    return text;
}

// Each accessor is null unless the operator carries that very options table, so at most one line
// answers. A table with a fused activation that is not listed here would read as NONE.
ActivationFunctionType OperatorView::fusedActivation() const {
    if (const auto* o = op_.builtin_options_as_Conv2DOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_DepthwiseConv2DOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_TransposeConvOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_Pool2DOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_FullyConnectedOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_ConcatenationOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_AddOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_MulOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_SubOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_DivOptions()) return o->fused_activation_function();
    if (const auto* o = op_.builtin_options_as_L2NormOptions()) return o->fused_activation_function();
    return ActivationFunctionType_NONE;
}

// Returning false lets a check end with "return refuse(...)"; a later call replaces the reason.
bool OperatorView::refuse(const std::string& reason) const {
    *reason_ = reason;
    return false;
}

// Walks back from the subgraph's outputs, which works because the checks hold that an operator
// reads only what is there before it. With 0: a to b, 1: b to c, 2: a to d, and c the only output,
// operator 2 is left out and the result is {0, 1}.
std::vector<size_t> operatorsRun(const ModelReader& model) {
    std::vector<bool> needed(model.tensorCount(), false);
    for (const int32_t t : model.outputs()) needed[static_cast<size_t>(t)] = true;
    std::vector<bool> runs(model.operatorCount(), false);
    for (size_t o = runs.size(); o-- > 0;) {
        const Operator& op = model.op(o);
        for (const int32_t t : *op.outputs()) {
            // An output that is already a constant asks for no run, even where a later operator
            // needs it.
            runs[o] = runs[o] || (needed[static_cast<size_t>(t)] && !model.constant(t));
        }
        // The inputs of an operator left out are not marked, so those that feed it alone drop out
        // in turn.
        if (!runs[o]) continue;
        for (const int32_t t : *op.inputs()) needed[static_cast<size_t>(t)] = true;
    }
    std::vector<size_t> run;
    // Collected forwards, so the indices come out in the order the operators must run.
    for (size_t o = 0; o < runs.size(); ++o) {
        if (runs[o]) run.push_back(o);
    }
    return run;
}

}  // namespace lumora_tflite
