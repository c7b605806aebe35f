// The checks a model passes before any engine reads it. The engines trust
// what they read, Arm NN's parser most of all, so every index, count,
// options table and constant they dereference is held here first.
#include "model_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "operator_shapes.h"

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
};

const Rule* ruleFor(int code) {
    for (const Rule& rule : kRules) {
        if (rule.code == code) return &rule;
    }
    return nullptr;
}

std::string format(const char* pattern, long a, long b = 0, long c = 0) {
    char text[256];
    snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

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

// perChannel() is whether operand i of an operator may have a scale per
// channel: one its rule allows it for (a filter, or its bias), along its
// dimension of output channels.
bool perChannel(const Rule& rule, int i, int inputs, const Tensor& tensor) {
    if (i >= inputs || !(rule.per_channel >> i & 1)) return false;
    const QuantizationParameters& q = *tensor.quantization();
    const auto dimension = static_cast<flatbuffers::uoffset_t>(q.quantized_dimension());
    return tensor.shape() && q.quantized_dimension() >= 0 && dimension < tensor.shape()->size() &&
           static_cast<size_t>(tensor.shape()->Get(dimension)) == q.scale()->size();
}

std::string operatorError(size_t index, const char* name, const std::string& rule) {
    return "operator " + std::to_string(index) + " (" + name + "): " + rule;
}

// checkedModel() is empty for a model the engines may read, else the reason.
std::string checkedModel(const uint8_t* bytes, size_t size, uint64_t memory_limit) {
    if (size < 8 || !ModelBufferHasIdentifier(bytes)) return "not a TensorFlow Lite model (no TFL3 identifier)";
    flatbuffers::Verifier verifier(bytes, size);
    if (!VerifyModelBuffer(verifier)) return "the model's flatbuffer does not verify";
    const Model* model = GetModel(bytes);
    const size_t buffers = model->buffers() ? model->buffers()->size() : 0;
    const size_t codes = model->operator_codes() ? model->operator_codes()->size() : 0;
    if (!model->subgraphs() || model->subgraphs()->size() == 0) return "the model has no subgraph";
    uint64_t needed = 0;  // bytes of every tensor
    for (size_t g = 0; g < model->subgraphs()->size(); ++g) {
        const SubGraph* subgraph = model->subgraphs()->Get(static_cast<flatbuffers::uoffset_t>(g));
        const ModelReader reader(*model, g);
        const size_t tensors = subgraph->tensors() ? subgraph->tensors()->size() : 0;
        std::vector<bool> constant(tensors, false), int32(tensors, false);
        for (size_t t = 0; t < tensors; ++t) {
            const Tensor* tensor = subgraph->tensors()->Get(static_cast<flatbuffers::uoffset_t>(t));
            if (tensor->buffer() >= buffers)
                return format("tensor %ld names buffer %ld of %ld", t, tensor->buffer(), buffers);
            uint64_t count = 1;
            if (tensor->shape()) {
                for (const int32_t dimension : *tensor->shape()) {
                    if (dimension < 0) return format("tensor %ld has a negative dimension", t);
                    // A tensor of no elements passes every size check and
                    // trips the engines' kernels.
                    if (dimension == 0) return format("tensor %ld has a dimension of 0", t);
                    count *= static_cast<uint64_t>(dimension);
                    if (count >= kMaxTensorBytes) return format("tensor %ld is too large", t);
                }
            }
            const size_t element = elementSize(tensor->type());
            // The engines count a tensor's bytes in 32 bits.
            if (count * element >= kMaxTensorBytes) {
                return "tensor " + std::to_string(t) + " is too large: " + std::to_string(count * element) +
                       " bytes, and an engine counts fewer than " + std::to_string(kMaxTensorBytes);
            }
            needed += count * element;
            const bool scaled = tensor->quantization() && tensor->quantization()->scale() &&
                                tensor->quantization()->scale()->size() > 0;
            if ((scaled || tensor->type() == TensorType_INT8 || tensor->type() == TensorType_UINT8 ||
                 tensor->type() == TensorType_INT16) &&
                !quantizationSound(*tensor)) {
                return format("tensor %ld is quantized without a sound scale and zero point", t);
            }
            const Buffer* buffer = model->buffers()->Get(tensor->buffer());
            const size_t data = buffer && buffer->data() ? buffer->data()->size() : 0;
            int32[t] = tensor->type() == TensorType_INT32;
            if (data == 0) continue;
            if (element == 0) return format("tensor %ld has a type not run here", t);
            if (data != count * element) {
                return format("tensor %ld's constant holds %ld bytes, its shape %ld", t, data, count * element);
            }
            constant[t] = true;
        }
        const auto inRange = [&](const flatbuffers::Vector<int32_t>* indices) {
            if (!indices) return true;
            for (const int32_t index : *indices) {
                if (index < 0 || static_cast<size_t>(index) >= tensors) return false;
            }
            return true;
        };
        if (!inRange(subgraph->inputs()) || !inRange(subgraph->outputs())) {
            return "the subgraph's inputs or outputs name a tensor it lacks";
        }
        if (!subgraph->operators() || subgraph->operators()->size() == 0) return "a subgraph has no operator";
        if (!subgraph->outputs() || subgraph->outputs()->size() == 0) return "a subgraph has no output";
        // Operators run in their order: each reads what is there before it
        // and writes each tensor that has no values yet, once.
        std::vector<bool> valued = constant;
        if (subgraph->inputs()) {
            for (const int32_t t : *subgraph->inputs()) valued[static_cast<size_t>(t)] = true;
        }
        for (size_t o = 0; o < subgraph->operators()->size(); ++o) {
            const Operator* op = subgraph->operators()->Get(static_cast<flatbuffers::uoffset_t>(o));
            if (op->opcode_index() >= codes) {
                return format("operator %ld names operator code %ld of %ld", o, op->opcode_index(), codes);
            }
            const int code = reader.code(*op);
            const Rule* rule = ruleFor(code);
            if (!rule) return format("operator %ld has code %ld, which is not run here", o, code);
            const auto refuse = [&](const std::string& broken) { return operatorError(o, rule->name, broken); };
            if (!inRange(op->inputs()) || !inRange(op->outputs()))
                return refuse("it names a tensor the subgraph lacks");
            const int inputs = op->inputs() ? static_cast<int>(op->inputs()->size()) : 0;
            const int outputs = op->outputs() ? static_cast<int>(op->outputs()->size()) : 0;
            if (inputs < rule->min_inputs || inputs > rule->max_inputs || outputs < rule->min_outputs ||
                outputs > rule->max_outputs) {
                return refuse("it has " + std::to_string(inputs) + " inputs and " + std::to_string(outputs) +
                              " outputs");
            }
            if (rule->options_required && (op->builtin_options_type() != rule->options || !op->builtin_options())) {
                return refuse("it lacks its options");
            }
            if (!optionsAllowed(*op, *rule)) return refuse("it carries the options of another operator");
            for (int i = 0; i < inputs + outputs; ++i) {
                const auto* list = i < inputs ? op->inputs() : op->outputs();
                const auto tensor =
                    static_cast<size_t>(list->Get(static_cast<flatbuffers::uoffset_t>(i < inputs ? i : i - inputs)));
                const Tensor* described = subgraph->tensors()->Get(static_cast<flatbuffers::uoffset_t>(tensor));
                if (elementSize(described->type()) == 0) return refuse("an operand is of a type not run here");
                const QuantizationParameters* q = described->quantization();
                if (q && q->scale() && q->scale()->size() > 1 && !perChannel(*rule, i, inputs, *described)) {
                    return refuse("an operand other than a filter or its bias has a scale per channel");
                }
                if (i >= inputs) continue;
                if ((rule->constant >> i & 1) && !constant[tensor]) {
                    return refuse("its input " + std::to_string(i) + " is not a constant");
                }
                if ((rule->int32_values >> i & 1) && !int32[tensor]) {
                    return refuse("its input " + std::to_string(i) + " is not int32");
                }
            }
            for (const int32_t t : *op->inputs()) {
                if (!valued[static_cast<size_t>(t)]) return refuse("it reads a tensor no operator before it writes");
            }
            for (const int32_t t : *op->outputs()) {
                if (valued[static_cast<size_t>(t)]) return refuse("it writes a tensor that has its values already");
                valued[static_cast<size_t>(t)] = true;
            }
            std::string broken;
            const OperatorView view(reader, *op, &broken);
            if (!checkOperatorShapes(view)) return refuse(broken);
            const uint64_t working = workingBytes(view);
            needed = working > UINT64_MAX - needed ? UINT64_MAX : needed + working;
        }
    }
    if (needed > memory_limit) {
        return "the network's tensors and the engines' tables of them need " + std::to_string(needed >> 20) +
               " MiB, above its memory limit of " + std::to_string(memory_limit >> 20) + " MiB";
    }
    return "";
}

}  // namespace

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

bool checkModel(const uint8_t* bytes, size_t size, uint64_t memory_limit, std::string* reason) {
    *reason = checkedModel(bytes, size, memory_limit);
    return reason->empty();
}

}  // namespace lumora_tflite
