// The checks a model passes before any engine reads it. The engines trust
// what they read, Arm NN's parser most of all, so every index, count,
// options table and constant they dereference is held here first.
#include "model_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "operator_shapes.h"
#include "weights.h"

namespace lumora_tflite {

namespace {

// What an operator needs before an engine may look at it, from its row of
// operators.def: its options table (0 for none), whether it must have it,
// its operand counts, the inputs that must be constants (bit i for input i),
// of those the ones read as int32 values, and the inputs that may have a
// scale per channel. Its shapes are held to their rules (operator_shapes.cpp)
// after these.
struct Rule {
    int code;
    const char* name;
    int options;
    bool options_required;
    int min_inputs, max_inputs;
    int min_outputs, max_outputs;
    unsigned constant;
    unsigned int32_values;
    unsigned per_channel;
    bool armnn;
};

// The most inputs or outputs an operator may have: Arm NN's shape inference
// of a concatenation grows with the cube of its inputs.
constexpr int kMany = 64;

// The engines count a tensor's bytes in 32 bits.
constexpr uint64_t kMaxTensorBytes = uint64_t{1} << 32;

constexpr Rule kRules[] = {
#define OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, per_channel, \
                 shape, working, armnn)                                                                               \
    {code,        #NAME, BuiltinOptions_##Options, required, min_in, max_in, min_out, max_out, constants, int32s,     \
     per_channel, armnn},
#include "operators.def"
};

// The names of the operators the format has and no engine here runs.
struct FormatName {
    int code;
    const char* name;
};

constexpr FormatName kFormatNames[] = {
#define FORMAT_OPERATOR(NAME, code) {code, #NAME},
#include "operators.def"
};

// Option tables an operator may carry besides its own: those without fields
// in the format, which a reader of the whole format finds nothing in. Any
// other would be read past what the verifier bounded.
constexpr int kEmptyOptions[] = {
    BuiltinOptions_PadOptions,        BuiltinOptions_TransposeOptions,      BuiltinOptions_ExpOptions,
    BuiltinOptions_DequantizeOptions, BuiltinOptions_MaximumMinimumOptions, BuiltinOptions_NegOptions,
    BuiltinOptions_SliceOptions,      BuiltinOptions_SquareOptions,         BuiltinOptions_SquaredDifferenceOptions,
    BuiltinOptions_AbsOptions,        BuiltinOptions_QuantizeOptions,       BuiltinOptions_HardSwishOptions,
    BuiltinOptions_DensifyOptions,
};

const Rule* ruleFor(int code) { return rowOf(kRules, code); }

// optionsAllowed() is whether op's options are its own or none it reads.
bool optionsAllowed(const Operator& op, const Rule& rule) {
    const int type = op.builtin_options_type();
    if (type == BuiltinOptions_NONE || type == rule.options) return true;
    return std::find(std::begin(kEmptyOptions), std::end(kEmptyOptions), type) != std::end(kEmptyOptions);
}

// The scales within which an engine's sums of products stay finite.
constexpr float kSmallestScale = 1e-12f;
constexpr float kLargestScale = 1e12f;

// A quantized tensor carries a scale and zero point per value or per
// channel, each scale a positive number within what an engine's sums of
// products stay finite for.
bool quantizationSound(const Tensor& tensor) {
    const QuantizationParameters* q = tensor.quantization();
    if (!q || !q->scale() || q->scale()->size() == 0 || !q->zero_point() ||
        q->zero_point()->size() != q->scale()->size()) {
        return false;
    }
    for (const float scale : *q->scale()) {
        if (!(scale >= kSmallestScale && scale <= kLargestScale)) return false;
    }
    return true;
}

// bit() is bit i of mask: operand i is one the mask names.
bool bit(unsigned mask, int i) { return i < 32 && (mask >> i & 1); }

// perChannel() is whether operand i of an operator may have a scale per
// channel: one its rule allows it for (a filter, or its bias), along its
// dimension of output channels.
bool perChannel(const Rule& rule, int i, int inputs, const Tensor& tensor) {
    if (i >= inputs || !bit(rule.per_channel, i)) return false;
    const QuantizationParameters& q = *tensor.quantization();
    const auto dimension = static_cast<flatbuffers::uoffset_t>(q.quantized_dimension());
    return tensor.shape() && q.quantized_dimension() >= 0 && dimension < tensor.shape()->size() &&
           static_cast<size_t>(tensor.shape()->Get(dimension)) == q.scale()->size();
}

// tensorProblem() is what makes tensor t of a model unreadable, as a clause
// of which it is the subject, or empty; its bytes, dense, go to *bytes, and
// whether it has values, readable or not, to *valued.
std::string tensorProblem(const Model& model, const Tensor& tensor, uint64_t* bytes, bool* valued) {
    const size_t buffers = model.buffers() ? model.buffers()->size() : 0;
    if (tensor.buffer() >= buffers) {
        return "names buffer " + std::to_string(tensor.buffer()) + " of " + std::to_string(buffers);
    }
    uint64_t count = 1;
    if (tensor.shape()) {
        for (const int32_t dimension : *tensor.shape()) {
            if (dimension < 0) return "has a negative dimension";
            // A tensor of no elements passes every size check and trips the
            // engines' kernels.
            if (dimension == 0) return "has a dimension of 0";
            count *= static_cast<uint64_t>(dimension);
            if (count >= kMaxTensorBytes) return "is too large";
        }
    }
    const size_t element = elementSize(tensor.type());
    if (count * element >= kMaxTensorBytes) {
        return "is too large: " + std::to_string(count * element) + " bytes, and an engine counts fewer than " +
               std::to_string(kMaxTensorBytes);
    }
    *bytes = count * element;
    const bool scaled =
        tensor.quantization() && tensor.quantization()->scale() && tensor.quantization()->scale()->size() > 0;
    if ((scaled || tensor.type() == TensorType_INT8 || tensor.type() == TensorType_UINT8 ||
         tensor.type() == TensorType_INT16) &&
        !quantizationSound(tensor)) {
        return "is quantized without a sound scale and zero point";
    }
    const Buffer* buffer = model.buffers()->Get(tensor.buffer());
    const size_t data = buffer && buffer->data() ? buffer->data()->size() : 0;
    *valued = data > 0;
    if (data == 0) return tensor.sparsity() ? "is sparse without values" : "";
    if (element == 0) return "has a constant of a type not run here";
    // A sparse constant holds the values its layout stores, not its shape's.
    uint64_t stored = count;
    if (tensor.sparsity()) {
        std::string problem;
        if (!sparseValues(tensor, &stored, &problem)) return problem;
    }
    if (data != stored * element) {
        return "has a constant of " + std::to_string(data) + " bytes, its " +
               (tensor.sparsity() ? "sparse layout " : "shape ") + std::to_string(stored * element);
    }
    return "";
}

// What the checks know of a subgraph's tensors as its operators are read
// in order.
struct TensorFacts {
    std::vector<std::string> problem;  // what makes it unreadable, or empty
    std::vector<bool> read;            // by an operator the checks read
    std::vector<bool> constant;        // holds values before any run
    std::vector<bool> valued;          // holds values before the operator read now
};

// checkOperator() adds what operator o of the subgraph breaks to findings,
// and what it needs of the engines beyond its tensors to *working.
void checkOperator(const ModelReader& reader, size_t o, TensorFacts* facts, Findings* findings, uint64_t* working) {
    const Model& model = reader.model();
    const Operator& op = reader.op(o);
    const size_t tensors = reader.tensorCount();
    const size_t codes = model.operator_codes() ? model.operator_codes()->size() : 0;
    const auto inRange = [&](const flatbuffers::Vector<int32_t>* indices) {
        if (!indices) return true;
        for (const int32_t index : *indices) {
            if (index < 0 || static_cast<size_t>(index) >= tensors) return false;
        }
        return true;
    };
    // Whatever becomes of the operator, what it writes has values from
    // here on: one refusal need not follow from another.
    const auto written = [&] {
        if (!op.outputs() || !inRange(op.outputs())) return;
        for (const int32_t t : *op.outputs()) facts->valued[static_cast<size_t>(t)] = true;
    };
    if (op.opcode_index() >= codes) {
        findings->add("operator " + std::to_string(o) + " names operator code " + std::to_string(op.opcode_index()) +
                      " of " + std::to_string(codes));
        return written();
    }
    const int code = reader.code(op);
    const Rule* rule = ruleFor(code);
    if (!rule) {
        findings->add(o, reader.label(op), "");
        return written();
    }
    const size_t before = findings->size();
    const auto refuse = [&](const std::string& broken) { findings->add(o, rule->name, broken); };
    if (!inRange(op.inputs()) || !inRange(op.outputs())) return refuse("it names a tensor the subgraph lacks");
    const int inputs = op.inputs() ? static_cast<int>(op.inputs()->size()) : 0;
    const int outputs = op.outputs() ? static_cast<int>(op.outputs()->size()) : 0;
    for (int i = 0; i < inputs + outputs; ++i) {
        const auto* list = i < inputs ? op.inputs() : op.outputs();
        const auto t = static_cast<size_t>(list->Get(static_cast<flatbuffers::uoffset_t>(i < inputs ? i : i - inputs)));
        facts->read[t] = true;
    }
    if (inputs < rule->min_inputs || inputs > rule->max_inputs || outputs < rule->min_outputs ||
        outputs > rule->max_outputs) {
        refuse("it has " + std::to_string(inputs) + " inputs and " + std::to_string(outputs) + " outputs");
        return written();
    }
    if (rule->options_required && (op.builtin_options_type() != rule->options || !op.builtin_options())) {
        refuse("it lacks its options");
    } else if (!optionsAllowed(op, *rule)) {
        refuse("it carries the options of another operator");
    }
    for (int i = 0; i < inputs + outputs; ++i) {
        const bool input = i < inputs;
        const size_t place = static_cast<size_t>(input ? i : i - inputs);
        const auto t = static_cast<size_t>((input ? op.inputs() : op.outputs())->Get(place));
        const std::string operand = std::string(input ? "its input " : "its output ") + std::to_string(place);
        const std::string tensor = operand + ", tensor " + std::to_string(t) + ",";
        if (!facts->problem[t].empty()) {
            refuse(tensor + " " + facts->problem[t]);
            continue;
        }
        const Tensor& described = reader.tensor(static_cast<int32_t>(t));
        // Only DENSIFY reads a sparse constant as it is stored.
        if (described.sparsity() && !(code == kDensify && i == 0)) refuse(tensor + " is sparse, which DENSIFY reads");
        if (elementSize(described.type()) == 0) refuse("an operand is of a type not run here");
        const QuantizationParameters* q = described.quantization();
        if (q && q->scale() && q->scale()->size() > 1 && !perChannel(*rule, i, inputs, described)) {
            refuse("an operand other than a filter or its bias has a scale per channel");
        }
        if (!input) continue;
        if (bit(rule->constant, i) && !facts->constant[t]) refuse(operand + " is not a constant");
        if (bit(rule->int32_values, i) && described.type() != TensorType_INT32) refuse(operand + " is not int32");
    }
    for (const int32_t t : *op.inputs()) {
        if (!facts->valued[static_cast<size_t>(t)]) {
            refuse("it reads a tensor no operator before it writes");
            break;
        }
    }
    bool rewritten = false;
    for (const int32_t t : *op.outputs()) {
        rewritten = rewritten || facts->valued[static_cast<size_t>(t)];
        facts->valued[static_cast<size_t>(t)] = true;
    }
    if (rewritten) refuse("it writes a tensor that has its values already");
    // The shape rules read what the checks above hold.
    if (findings->size() != before) return;
    std::string broken;
    const OperatorView view(reader, op, &broken);
    if (!checkOperatorShapes(view)) return refuse(broken);
    *working = workingBytes(view);
    // What the load makes of constants is a constant to the operators after.
    const bool constants =
        std::all_of(op.inputs()->begin(), op.inputs()->end(), [&](int32_t t) { return facts->constant[t]; });
    if (madeAtLoad(code) && constants) {
        for (const int32_t t : *op.outputs()) facts->constant[static_cast<size_t>(t)] = true;
    }
}

std::string checkedModel(const uint8_t* bytes, size_t size, uint64_t memory_limit, uint64_t* counted) {
    if (size < 8 || !ModelBufferHasIdentifier(bytes)) return "not a TensorFlow Lite model (no TFL3 identifier)";
    flatbuffers::Verifier verifier(bytes, size);
    if (!VerifyModelBuffer(verifier)) return "the model's flatbuffer does not verify";
    const Model* model = GetModel(bytes);
    if (!model->subgraphs() || model->subgraphs()->size() == 0) return "the model has no subgraph";
    Findings findings;
    uint64_t needed = 0;  // bytes of every tensor, and what the engines make of them
    const auto add = [&](uint64_t bytes) { needed = bytes > UINT64_MAX - needed ? UINT64_MAX : needed + bytes; };
    for (size_t g = 0; g < model->subgraphs()->size(); ++g) {
        const ModelReader reader(*model, g);
        const SubGraph& subgraph = reader.subgraph();
        const size_t tensors = reader.tensorCount();
        TensorFacts facts{std::vector<std::string>(tensors), std::vector<bool>(tensors, false),
                          std::vector<bool>(tensors, false), std::vector<bool>(tensors, false)};
        for (size_t t = 0; t < tensors; ++t) {
            uint64_t bytes = 0;
            bool valued = false;
            facts.problem[t] = tensorProblem(*model, reader.tensor(static_cast<int32_t>(t)), &bytes, &valued);
            add(bytes);
            facts.constant[t] = facts.problem[t].empty() && valued;
            facts.valued[t] = valued;
        }
        const auto inRange = [&](const flatbuffers::Vector<int32_t>* indices) {
            if (!indices) return true;
            for (const int32_t index : *indices) {
                if (index < 0 || static_cast<size_t>(index) >= tensors) return false;
            }
            return true;
        };
        if (!inRange(subgraph.inputs()) || !inRange(subgraph.outputs())) {
            findings.add("the subgraph's inputs or outputs name a tensor it lacks");
            continue;
        }
        if (reader.operatorCount() == 0) findings.add("a subgraph has no operator");
        if (reader.outputs().empty()) findings.add("a subgraph has no output");
        // Operators run in their order: each reads what is there before it
        // and writes each tensor that has no values yet, once.
        for (const int32_t t : reader.inputs()) facts.valued[static_cast<size_t>(t)] = true;
        for (size_t o = 0; o < reader.operatorCount(); ++o) {
            uint64_t working = 0;
            checkOperator(reader, o, &facts, &findings, &working);
            add(working);
        }
        // A tensor no operator reads breaks no operator, but is no sound
        // part of a model either.
        for (size_t t = 0; t < tensors; ++t) {
            if (!facts.problem[t].empty() && !facts.read[t]) {
                findings.add("tensor " + std::to_string(t) + " " + facts.problem[t]);
            }
        }
    }
    if (needed > memory_limit) {
        findings.add("the network's tensors and the engines' tables of them need " +
                     aboveMemoryLimit(needed, memory_limit));
    }
    *counted = needed;
    return findings.text();
}

}  // namespace

int customCode(const char* name) {
    for (const Rule& rule : kRules) {
        if (rule.code >= kFirstCustomCode && strcmp(rule.name, name) == 0) return rule.code;
    }
    return kCustom;
}

const char* operatorName(int code) {
    if (const Rule* rule = ruleFor(code)) return rule->name;
    for (const FormatName& entry : kFormatNames) {
        if (entry.code == code) return entry.name;
    }
    return "";
}

bool armnnParses(int code) {
    const Rule* rule = ruleFor(code);
    return rule && rule->armnn;
}

bool checkModel(const uint8_t* bytes, size_t size, uint64_t memory_limit, std::string* reason, uint64_t* counted) {
    uint64_t needed = 0;
    *reason = checkedModel(bytes, size, memory_limit, &needed);
    if (counted) *counted = needed;
    return reason->empty();
}

std::string aboveMemoryLimit(uint64_t needed, uint64_t memory_limit) {
    return std::to_string(needed >> 20) + " MiB, above its memory limit of " + std::to_string(memory_limit >> 20) +
           " MiB";
}

}  // namespace lumora_tflite
