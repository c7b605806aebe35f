// liblumora_tflite.so: TensorFlow Lite networks run with Arm NN, behind the
// small C interface of lumora_tflite.h. The parser trusts what it reads, so a
// model is checked before it sees it: the identifier, the flatbuffers
// verifier with the schema subset, and what the parser dereferences for each
// operator it handles (options tables, operand counts, tensor, buffer and
// operator-code indices, constant operands present and as large as their
// shapes). Nothing leaves this library as an exception.
#include "lumora_tflite.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tflite_subset_generated.h"

#define LUMORA_TFLITE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace lumora_tflite;

// The format's numbers of the options tables the parser reads, past those the
// subset names.
constexpr int kUnpackOptions = 64;
constexpr int kResizeNearestNeighborOptions = 74;
constexpr int kLeakyReluOptions = 75;
constexpr int kSplitVOptions = 79;
constexpr int kReducerOptions = 27;
constexpr int kDivOptions = 29;
constexpr int kSqueezeOptions = 30;
constexpr int kStridedSliceOptions = 32;
constexpr int kSplitOptions = 35;
constexpr int kTransposeConvOptions = 49;
constexpr int kResizeBilinearOptions = 15;

// What an operator needs before the parser may look at it: its options
// table (0 for none read), its operand counts, the inputs that must be
// constants (bit i for input i) and, of those, the ones read as int32 values.
// Arm NN is built with its assertions, which abort where shapes disagree:
// those of an operator are checked too.
enum Checks : unsigned { kNone = 0, kWindow = 1, kBroadcast = 2, kPadList = 4, kScalarAxis = 8 };
struct Rule {
    const char* name;
    int options;
    int min_inputs, max_inputs;
    int min_outputs, max_outputs;
    unsigned constant;
    unsigned int32_values;
    unsigned checks;
};

constexpr int kMany = 1 << 20;

// The operators the 20.08 parser handles, by their code in the old byte
// field, which is the one it reads. BATCH_TO_SPACE_ND and SPACE_TO_BATCH_ND
// are left out: a block shape that does not divide the batch trips one of
// Arm NN's assertions, which no check here yet rules out.
const Rule* ruleFor(int code) {
    static const struct {
        int code;
        Rule rule;
    } rules[] = {
        {0, {"ADD", BuiltinOptions_AddOptions, 2, 2, 1, 1, 0, 0, kBroadcast}},
        {1, {"AVERAGE_POOL_2D", BuiltinOptions_Pool2DOptions, 1, 1, 1, 1, 0, 0, kWindow}},
        {2, {"CONCATENATION", BuiltinOptions_ConcatenationOptions, 1, kMany, 1, 1, 0, 0, kNone}},
        {3, {"CONV_2D", BuiltinOptions_Conv2DOptions, 2, 3, 1, 1, 0b110, 0, kWindow}},
        {4, {"DEPTHWISE_CONV_2D", BuiltinOptions_DepthwiseConv2DOptions, 2, 3, 1, 1, 0b110, 0, kWindow}},
        {6, {"DEQUANTIZE", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {9, {"FULLY_CONNECTED", BuiltinOptions_FullyConnectedOptions, 2, 3, 1, 1, 0b110, 0, kNone}},
        {11, {"L2_NORMALIZATION", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {14, {"LOGISTIC", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {17, {"MAX_POOL_2D", BuiltinOptions_Pool2DOptions, 1, 1, 1, 1, 0, 0, kWindow}},
        {18, {"MUL", BuiltinOptions_MulOptions, 2, 2, 1, 1, 0, 0, kBroadcast}},
        {19, {"RELU", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {21, {"RELU6", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {22, {"RESHAPE", 0, 1, 2, 1, 1, 0, 0b10, kNone}},
        {23, {"RESIZE_BILINEAR", kResizeBilinearOptions, 2, 2, 1, 1, 0b10, 0b10, kNone}},
        {25, {"SOFTMAX", BuiltinOptions_SoftmaxOptions, 1, 1, 1, 1, 0, 0, kNone}},
        {28, {"TANH", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {34, {"PAD", 0, 2, 2, 1, 1, 0b10, 0b10, kPadList}},
        {39, {"TRANSPOSE", 0, 2, 2, 1, 1, 0b10, 0b10, kNone}},
        {40, {"MEAN", kReducerOptions, 2, 2, 1, 1, 0b10, 0b10, kNone}},
        {41, {"SUB", BuiltinOptions_SubOptions, 2, 2, 1, 1, 0, 0, kBroadcast}},
        {42, {"DIV", kDivOptions, 2, 2, 1, 1, 0, 0, kBroadcast}},
        {43, {"SQUEEZE", kSqueezeOptions, 1, 1, 1, 1, 0, 0, kNone}},
        {45, {"STRIDED_SLICE", kStridedSliceOptions, 4, 4, 1, 1, 0b1110, 0b1110, kNone}},
        {47, {"EXP", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {49, {"SPLIT", kSplitOptions, 2, 2, 1, kMany, 0b1, 0b1, kScalarAxis}},
        {55, {"MAXIMUM", 0, 2, 2, 1, 1, 0, 0, kBroadcast}},
        {57, {"MINIMUM", 0, 2, 2, 1, 1, 0, 0, kBroadcast}},
        {59, {"NEG", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {65, {"SLICE", 0, 3, 3, 1, 1, 0b110, 0b110, kNone}},
        {67, {"TRANSPOSE_CONV", kTransposeConvOptions, 3, 3, 1, 1, 0b11, 0b1, kWindow}},
        {83, {"PACK", BuiltinOptions_PackOptions, 1, kMany, 1, 1, 0, 0, kNone}},
        {88, {"UNPACK", kUnpackOptions, 1, 1, 1, kMany, 0, 0, kNone}},
        {97, {"RESIZE_NEAREST_NEIGHBOR", kResizeNearestNeighborOptions, 2, 2, 1, 1, 0b10, 0b10, kNone}},
        {98, {"LEAKY_RELU", kLeakyReluOptions, 1, 1, 1, 1, 0, 0, kNone}},
        {102, {"SPLIT_V", kSplitVOptions, 3, 3, 1, kMany, 0b110, 0b110, kScalarAxis}},
        {114, {"QUANTIZE", 0, 1, 1, 1, 1, 0, 0, kNone}},
        {117, {"HARD_SWISH", 0, 1, 1, 1, 1, 0, 0, kNone}},
    };
    for (const auto& entry : rules) {
        if (entry.code == code) return &entry.rule;
    }
    return nullptr;
}

// Bytes of one element of type, 0 for a type not run here.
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

std::string format(const char* pattern, long a, long b = 0, long c = 0) {
    char text[256];
    snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The window of a pooling or convolution: strides, filter and dilation of
// zero divide by zero in the parser's shape arithmetic.
std::string checkWindow(const Operator& op, int code, size_t index) {
    bool sound = true;
    if (auto* conv = op.builtin_options_as_Conv2DOptions()) {
        sound = conv->stride_w() > 0 && conv->stride_h() > 0 && conv->dilation_w_factor() > 0 &&
                conv->dilation_h_factor() > 0;
    } else if (auto* depthwise = op.builtin_options_as_DepthwiseConv2DOptions()) {
        sound = depthwise->stride_w() > 0 && depthwise->stride_h() > 0 && depthwise->dilation_w_factor() > 0 &&
                depthwise->dilation_h_factor() > 0 && depthwise->depth_multiplier() >= 0;
    } else if (auto* pool = op.builtin_options_as_Pool2DOptions()) {
        sound = pool->stride_w() > 0 && pool->stride_h() > 0 && pool->filter_width() > 0 && pool->filter_height() > 0;
    } else if (code == 67) {
        // The transposed convolution's options (padding, stride_w, stride_h)
        // are outside the subset: read their two strides from the table.
        auto* table = reinterpret_cast<const flatbuffers::Table*>(op.builtin_options());
        sound = table->GetField<int32_t>(6, 0) > 0 && table->GetField<int32_t>(8, 0) > 0;
    }
    return sound ? "" : format("operator %ld has a stride, filter or dilation below 1", static_cast<long>(index));
}

std::vector<int32_t> shapeOf(const SubGraph& subgraph, int32_t tensor) {
    const auto* shape = subgraph.tensors()->Get(static_cast<flatbuffers::uoffset_t>(tensor))->shape();
    return shape ? std::vector<int32_t>(shape->begin(), shape->end()) : std::vector<int32_t>{};
}

// checkShapes() holds an operator's operand shapes to what Arm NN asserts.
std::string checkShapes(const SubGraph& subgraph, const Operator& op, const Rule& rule, size_t index) {
    const auto input = [&](flatbuffers::uoffset_t i) { return shapeOf(subgraph, op.inputs()->Get(i)); };
    bool sound = true;
    if (rule.checks & kBroadcast) {
        // Right-aligned, each pair of dimensions equal or one of them 1.
        const std::vector<int32_t> a = input(0), b = input(1);
        for (size_t d = 1; d <= std::min(a.size(), b.size()); ++d) {
            const int32_t x = a[a.size() - d], y = b[b.size() - d];
            sound = sound && (x == y || x == 1 || y == 1);
        }
    }
    if (rule.checks & kPadList) {
        const std::vector<int32_t> paddings = input(1);
        sound = paddings.size() == 2 && paddings[1] == 2 && static_cast<size_t>(paddings[0]) == input(0).size();
    }
    if (rule.checks & kScalarAxis) {
        std::vector<int32_t> axis = input(rule.name[5] == '_' ? 2 : 0);
        size_t count = 1;
        for (const int32_t dimension : axis) count *= static_cast<size_t>(dimension);
        sound = count == 1;
    }
    return sound ? "" : std::string("operator ") + std::to_string(index) + " (" + rule.name + ") has operands of shapes that disagree";
}

// check() is empty for a model the parser may read, else the reason it may
// not.
std::string check(const uint8_t* bytes, size_t size) {
    if (size < 8 || !ModelBufferHasIdentifier(bytes)) return "not a TensorFlow Lite model (no TFL3 identifier)";
    flatbuffers::Verifier verifier(bytes, size);
    if (!VerifyModelBuffer(verifier)) return "the model's flatbuffer does not verify";
    const Model* model = GetModel(bytes);
    const size_t buffers = model->buffers() ? model->buffers()->size() : 0;
    const size_t codes = model->operator_codes() ? model->operator_codes()->size() : 0;
    if (!model->subgraphs() || model->subgraphs()->size() == 0) return "the model has no subgraph";
    for (const SubGraph* subgraph : *model->subgraphs()) {
        const size_t tensors = subgraph->tensors() ? subgraph->tensors()->size() : 0;
        std::vector<bool> constant(tensors, false), int32(tensors, false);
        for (size_t t = 0; t < tensors; ++t) {
            const Tensor* tensor = subgraph->tensors()->Get(static_cast<flatbuffers::uoffset_t>(t));
            if (tensor->buffer() >= buffers) return format("tensor %ld names buffer %ld of %ld", t, tensor->buffer(), buffers);
            uint64_t count = 1;
            if (tensor->shape()) {
                for (const int32_t dimension : *tensor->shape()) {
                    if (dimension < 0) return format("tensor %ld has a negative dimension", t);
                    count *= static_cast<uint64_t>(dimension);
                    if (count > (uint64_t{1} << 32)) return format("tensor %ld is too large", t);
                }
            }
            const Buffer* buffer = model->buffers()->Get(tensor->buffer());
            const size_t data = buffer && buffer->data() ? buffer->data()->size() : 0;
            int32[t] = tensor->type() == TensorType_INT32;
            if (data == 0) continue;
            const size_t element = elementSize(tensor->type());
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
        if (!subgraph->operators()) continue;
        for (size_t o = 0; o < subgraph->operators()->size(); ++o) {
            const Operator* op = subgraph->operators()->Get(static_cast<flatbuffers::uoffset_t>(o));
            if (op->opcode_index() >= codes) {
                return format("operator %ld names operator code %ld of %ld", o, op->opcode_index(), codes);
            }
            const int code = model->operator_codes()->Get(op->opcode_index())->deprecated_builtin_code();
            const Rule* rule = ruleFor(code);
            if (!rule) return format("operator %ld has code %ld, which is not run here", o, code);
            if (!inRange(op->inputs()) || !inRange(op->outputs())) {
                return std::string("operator ") + std::to_string(o) + " (" + rule->name +
                       ") names a tensor the subgraph lacks";
            }
            const int inputs = op->inputs() ? static_cast<int>(op->inputs()->size()) : 0;
            const int outputs = op->outputs() ? static_cast<int>(op->outputs()->size()) : 0;
            if (inputs < rule->min_inputs || inputs > rule->max_inputs || outputs < rule->min_outputs ||
                outputs > rule->max_outputs) {
                return std::string("operator ") + std::to_string(o) + " (" + rule->name + ") has " +
                       std::to_string(inputs) + " inputs and " + std::to_string(outputs) + " outputs";
            }
            if (rule->options != 0 && (op->builtin_options_type() != rule->options || !op->builtin_options())) {
                return std::string("operator ") + std::to_string(o) + " (" + rule->name + ") lacks its options";
            }
            for (int i = 0; i < inputs; ++i) {
                const auto tensor = static_cast<size_t>(op->inputs()->Get(static_cast<flatbuffers::uoffset_t>(i)));
                if ((rule->constant >> i & 1) && !constant[tensor]) {
                    return std::string("operator ") + std::to_string(o) + " (" + rule->name + ")'s input " +
                           std::to_string(i) + " is not a constant";
                }
                if ((rule->int32_values >> i & 1) && !int32[tensor]) {
                    return std::string("operator ") + std::to_string(o) + " (" + rule->name + ")'s input " +
                           std::to_string(i) + " is not int32";
                }
            }
            const std::string shapes = checkShapes(*subgraph, *op, *rule, o);
            if (!shapes.empty()) return shapes;
            if (rule->checks & kWindow) {
                const std::string window = checkWindow(*op, code, o);
                if (!window.empty()) return window;
            }
        }
    }
    return "";
}

}  // namespace

struct lumora_tflite_network {
    std::vector<uint8_t> model;
    armnn::IRuntimePtr runtime{nullptr, &armnn::IRuntime::Destroy};
    armnn::NetworkId id = 0;
    std::vector<armnn::BindingPointInfo> inputs, outputs;
    // One inference at a time on a loaded network.
    std::mutex running;
};

namespace {

void setError(char* error, size_t error_size, const std::string& text) {
    if (!error || error_size == 0) return;
    snprintf(error, error_size, "%s", text.c_str());
}

// The folder of dynamic backends beside the Arm NN library this process
// loaded, so that a private root's backends serve; empty for the built-in.
std::string backendFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&armnn::IRuntime::Create), &info) == 0 || !info.dli_fname) return "";
    std::string folder = info.dli_fname;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return "";
    folder = folder.substr(0, slash) + "/armnn22";
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? folder : "";
}

std::unique_ptr<lumora_tflite_network> load(const uint8_t* bytes, size_t size, std::string* error) {
    auto network = std::make_unique<lumora_tflite_network>();
    network->model.assign(bytes, bytes + size);
    auto parser = armnnTfLiteParser::ITfLiteParser::Create();
    armnn::INetworkPtr parsed = parser->CreateNetworkFromBinary(network->model);
    for (const std::string& name : parser->GetSubgraphInputTensorNames(0)) {
        network->inputs.push_back(parser->GetNetworkInputBindingInfo(0, name));
    }
    for (const std::string& name : parser->GetSubgraphOutputTensorNames(0)) {
        network->outputs.push_back(parser->GetNetworkOutputBindingInfo(0, name));
    }

    armnn::IRuntime::CreationOptions options;
    options.m_DynamicBackendsPath = backendFolder();
    network->runtime = armnn::IRuntime::Create(options);
    const armnn::BackendIdSet& available = network->runtime->GetDeviceSpec().GetSupportedBackends();
    std::vector<armnn::BackendId> backends;
#if defined(__aarch64__)
    if (available.count(armnn::Compute::CpuAcc)) backends.emplace_back(armnn::Compute::CpuAcc);
#endif
    if (available.count(armnn::Compute::CpuRef)) backends.emplace_back(armnn::Compute::CpuRef);
    if (backends.empty()) {
        *error = "no Arm NN backend is installed (libarmnn-cpuref-backend22)";
        return nullptr;
    }
    std::vector<std::string> messages;
    armnn::IOptimizedNetworkPtr optimised = armnn::Optimize(*parsed, backends, network->runtime->GetDeviceSpec(),
                                                            armnn::OptimizerOptions(),
                                                            armnn::Optional<std::vector<std::string>&>(messages));
    if (!optimised) {
        *error = "Arm NN cannot run the network" + (messages.empty() ? std::string() : ": " + messages.front());
        return nullptr;
    }
    std::string message;
    if (network->runtime->LoadNetwork(network->id, std::move(optimised), message, armnn::INetworkProperties()) !=
        armnn::Status::Success) {
        *error = "Arm NN cannot load the network: " + message;
        return nullptr;
    }
    return network;
}

const armnn::BindingPointInfo* binding(const lumora_tflite_network* network, int output, size_t index) {
    const auto& list = output ? network->outputs : network->inputs;
    return index < list.size() ? &list[index] : nullptr;
}

}  // namespace

LUMORA_TFLITE_EXPORT lumora_tflite_network* lumora_tflite_load(const void* model, size_t size, char* error,
                                                               size_t error_size) {
    try {
        if (!model) {
            setError(error, error_size, "no model");
            return nullptr;
        }
        const auto* bytes = static_cast<const uint8_t*>(model);
        std::string reason = check(bytes, size);
        if (!reason.empty()) {
            setError(error, error_size, reason);
            return nullptr;
        }
        std::unique_ptr<lumora_tflite_network> network = load(bytes, size, &reason);
        if (!network) setError(error, error_size, reason);
        return network.release();
    } catch (const std::exception& exception) {
        setError(error, error_size, std::string("Arm NN refused the model: ") + exception.what());
    } catch (...) {
        setError(error, error_size, "Arm NN refused the model");
    }
    return nullptr;
}

LUMORA_TFLITE_EXPORT size_t lumora_tflite_count(const lumora_tflite_network* network, int output) {
    if (!network) return 0;
    return output ? network->outputs.size() : network->inputs.size();
}

LUMORA_TFLITE_EXPORT int lumora_tflite_describe(const lumora_tflite_network* network, int output, size_t index,
                                                lumora_tflite_tensor* tensor) {
    const armnn::BindingPointInfo* info = network && tensor ? binding(network, output, index) : nullptr;
    if (!info) return -1;
    const armnn::TensorShape& shape = info->second.GetShape();
    *tensor = lumora_tflite_tensor{};
    tensor->bytes = info->second.GetNumBytes();
    tensor->rank = std::min<uint32_t>(shape.GetNumDimensions(), LUMORA_TFLITE_MAX_RANK);
    for (uint32_t d = 0; d < tensor->rank; ++d) tensor->dimensions[d] = shape[d];
    return 0;
}

// bindAll() binds each tensor of tensors to the caller's memory, or says
// which one is not bound to exactly its tensor's bytes.
template <typename Tensor, typename Pointer, typename Bound>
bool bindAll(const std::vector<armnn::BindingPointInfo>& tensors, Pointer* const* pointers, const size_t* lengths,
             const std::string& what, Bound* bound, char* error, size_t error_size) {
    for (size_t i = 0; i < tensors.size(); ++i) {
        const auto& [id, info] = tensors[i];
        if (!pointers || !lengths || !pointers[i] || lengths[i] != info.GetNumBytes()) {
            setError(error, error_size,
                     what + format(" %ld is not bound to %ld bytes", static_cast<long>(i),
                                   static_cast<long>(info.GetNumBytes())));
            return false;
        }
        bound->emplace_back(id, Tensor(info, pointers[i]));
    }
    return true;
}

LUMORA_TFLITE_EXPORT int lumora_tflite_run(lumora_tflite_network* network, const void* const* inputs,
                                           const size_t* input_lengths, void* const* outputs,
                                           const size_t* output_lengths, char* error, size_t error_size) {
    try {
        if (!network) return -1;
        armnn::InputTensors bound_inputs;
        armnn::OutputTensors bound_outputs;
        if (!bindAll<armnn::ConstTensor>(network->inputs, inputs, input_lengths, "input", &bound_inputs, error,
                                         error_size) ||
            !bindAll<armnn::Tensor>(network->outputs, outputs, output_lengths, "output", &bound_outputs, error,
                                    error_size)) {
            return -1;
        }
        std::lock_guard<std::mutex> guard(network->running);
        if (network->runtime->EnqueueWorkload(network->id, bound_inputs, bound_outputs) != armnn::Status::Success) {
            setError(error, error_size, "Arm NN failed to run the network");
            return -1;
        }
        return 0;
    } catch (const std::exception& exception) {
        setError(error, error_size, std::string("Arm NN failed to run the network: ") + exception.what());
    } catch (...) {
        setError(error, error_size, "Arm NN failed to run the network");
    }
    return -1;
}

LUMORA_TFLITE_EXPORT void lumora_tflite_release(lumora_tflite_network* network) {
    if (!network) return;
    try {
        if (network->runtime) network->runtime->UnloadNetwork(network->id);
    } catch (...) {
        // Unloading is the runtime's own cleanup; the memory goes either way.
    }
    delete network;
}
