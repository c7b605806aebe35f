// The Arm NN engine: the model through Arm NN's TensorFlow Lite parser, on
// its NEON backend where there is one and its reference backend. It runs
// what XNNPACK does not take; its parser trusts what it reads, which the
// module's checks make safe.
#include <dlfcn.h>
#include <sys/stat.h>

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "model_reader.h"
#include "operator_shapes.h"

namespace lumora_tflite {

namespace {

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

// Context is the process's one Arm NN runtime and the backends its networks
// run on. Never destroyed: destroying a runtime unregisters the backends it
// loaded (the reference one among them) from Arm NN's registry, which every
// runtime of the process shares, and networks may be released while the
// process exits.
struct Context {
    armnn::IRuntime* runtime = nullptr;
    std::vector<armnn::BackendId> backends;  // in the order asked for
    // Loads and unloads take turns: Arm NN numbers the networks it loads
    // without a lock of its own. Inferences of different networks need none.
    std::mutex lock;
};

// context() makes the context on first use; an exception leaves it to the
// next.
Context& context() {
    static Context* const made = [] {
        armnn::IRuntime::CreationOptions options;
        options.m_DynamicBackendsPath = backendFolder();
        auto context = std::make_unique<Context>();
        context->runtime = armnn::IRuntime::CreateRaw(options);
        const armnn::BackendIdSet& available = context->runtime->GetDeviceSpec().GetSupportedBackends();
#if defined(__aarch64__)
        if (available.count(armnn::Compute::CpuAcc)) context->backends.emplace_back(armnn::Compute::CpuAcc);
#endif
        if (available.count(armnn::Compute::CpuRef)) context->backends.emplace_back(armnn::Compute::CpuRef);
        return context.release();
    }();
    return *made;
}

// readByAnOperator() is whether an operator of the subgraph reads tensor.
bool readByAnOperator(const ModelReader& reader, int32_t tensor) {
    for (size_t o = 0; o < reader.operatorCount(); ++o) {
        const auto* inputs = reader.op(o).inputs();
        if (std::find(inputs->begin(), inputs->end(), tensor) != inputs->end()) return true;
    }
    return false;
}

class ArmnnEngine final : public Engine {
public:
    ~ArmnnEngine() override {
        if (!loaded_) return;
        Context& shared = context();
        std::lock_guard<std::mutex> guard(shared.lock);
        try {
            shared.runtime->UnloadNetwork(id_);
        } catch (...) {
            // Unloading is the runtime's own cleanup; the memory goes either way.
        }
    }

    bool load(const CheckedModel& model, std::string* error) {
        auto parser = armnnTfLiteParser::ITfLiteParser::Create();
        armnn::INetworkPtr parsed = parser->CreateNetworkFromBinary(model.bytes);
        // Arm NN leaves out an input no operator reads, and takes no value
        // for it.
        const ModelReader reader(*GetModel(model.bytes.data()));
        const std::vector<int32_t> tensors = reader.inputs();
        const std::vector<std::string> names = parser->GetSubgraphInputTensorNames(0);
        for (size_t i = 0; i < names.size(); ++i) {
            if (!readByAnOperator(reader, tensors[i])) continue;
            inputs_.push_back(parser->GetNetworkInputBindingInfo(0, names[i]));
            input_indices_.push_back(i);
        }
        for (const std::string& name : parser->GetSubgraphOutputTensorNames(0)) {
            outputs_.push_back(parser->GetNetworkOutputBindingInfo(0, name));
        }

        Context& shared = context();
        if (shared.backends.empty()) {
            *error = "no Arm NN backend is installed (libarmnn-cpuref-backend22)";
            return false;
        }
        backend_ = shared.backends.front().Get();
        std::lock_guard<std::mutex> guard(shared.lock);
        std::vector<std::string> messages;
        armnn::IOptimizedNetworkPtr optimised =
            armnn::Optimize(*parsed, shared.backends, shared.runtime->GetDeviceSpec(), armnn::OptimizerOptions(),
                            armnn::Optional<std::vector<std::string>&>(messages));
        if (!optimised) {
            *error = "Arm NN cannot run the network" + (messages.empty() ? std::string() : ": " + messages.front());
            return false;
        }
        std::string message;
        if (shared.runtime->LoadNetwork(id_, std::move(optimised), message, armnn::INetworkProperties()) !=
            armnn::Status::Success) {
            *error = "Arm NN cannot load the network: " + message;
            return false;
        }
        loaded_ = true;
        return true;
    }

    bool run(const void* const* inputs, void* const* outputs, std::string* error) override {
        armnn::InputTensors bound_inputs;
        armnn::OutputTensors bound_outputs;
        for (size_t i = 0; i < inputs_.size(); ++i) {
            bound_inputs.emplace_back(inputs_[i].first,
                                      armnn::ConstTensor(inputs_[i].second, inputs[input_indices_[i]]));
        }
        for (size_t i = 0; i < outputs_.size(); ++i) {
            bound_outputs.emplace_back(outputs_[i].first, armnn::Tensor(outputs_[i].second, outputs[i]));
        }
        std::lock_guard<std::mutex> guard(running_);
        if (context().runtime->EnqueueWorkload(id_, bound_inputs, bound_outputs) != armnn::Status::Success) {
            *error = "Arm NN failed to run the network";
            return false;
        }
        return true;
    }

    std::string describe() const override { return "Arm NN (" + backend_ + " backend)"; }

private:
    armnn::NetworkId id_ = 0;
    bool loaded_ = false;
    std::vector<armnn::BindingPointInfo> inputs_, outputs_;
    std::vector<size_t> input_indices_;  // the network's input each of inputs_ binds
    std::string backend_;
    // One inference at a time on a loaded network.
    std::mutex running_;
};

// What Arm NN 20.08 does not compute as TensorFlow Lite does, found by
// holding it to TensorFlow Lite's own runtime: each rule an operator and
// option it takes the process down on, or answers wrongly for, or loads and
// then fails every inference of. A rule gives the reason Arm NN is not run
// on the operator, or null where it computes it right.
using ArmnnRule = const char* (*)(const OperatorView&);

bool eightBits(TensorType type) { return type == TensorType_UINT8 || type == TensorType_INT8; }

const char* packOfOtherThanFloat(const OperatorView& v) {
    return v.inputType(0) != TensorType_FLOAT32 ? "Arm NN writes past its output's memory for other than float32"
                                                : nullptr;
}

const char* packAxisFromTheEnd(const OperatorView& v) {
    return v.op().builtin_options_as_PackOptions()->axis() < 0 ? "Arm NN aborts on its axis counted from the end"
                                                               : nullptr;
}

// Its parser takes a SPLIT's axis as an index as it stands.
const char* splitAxisFromTheEnd(const OperatorView& v) {
    return v.int32s(0)[0] < 0 ? "Arm NN does not take its axis counted from the end" : nullptr;
}

const char* meanAxisFromTheEnd(const OperatorView& v) {
    for (const int32_t axis : v.int32s(1)) {
        if (axis < 0) return "Arm NN loads its axis counted from the end, then fails every inference";
    }
    return nullptr;
}

// readBy() is whether an operator of the subgraph reads tensor, or it is
// one of the subgraph's outputs.
bool readBy(const ModelReader& model, int32_t tensor) {
    const std::vector<int32_t> outputs = model.outputs();
    return readByAnOperator(model, tensor) || std::find(outputs.begin(), outputs.end(), tensor) != outputs.end();
}

const char* splitVOfUnequalPartsNotAllRead(const OperatorView& v) {
    bool equal = true, all_read = true;
    for (size_t o = 0; o < v.outputs(); ++o) {
        equal = equal && v.outputDims(o) == v.outputDims(0);
        all_read = all_read && readBy(v.model(), v.output(o));
    }
    return !equal && !all_read ? "Arm NN gives wrong parts where they are unequal and one is not read" : nullptr;
}

const char* padOfMoreThanFourDimensions(const OperatorView& v) {
    return v.inputDims(0).size() > 4 ? "Arm NN fills it with zeros where it has more than four dimensions" : nullptr;
}

const char* padOfAZeroPoint(const OperatorView& v) {
    if (!eightBits(v.inputType(0))) return nullptr;
    const QuantizationParameters* q = v.model().quantization(v.input(0));
    return zeroPointOf(*q, 0) != 0 ? "Arm NN pads 8-bit values with 0, not with their zero point" : nullptr;
}

// Arm NN folds a PAD into the CONV_2D that reads it, as padding of height
// and width alone.
const char* padOfChannelsIntoAConvolution(const OperatorView& v) {
    const std::vector<int32_t> paddings = v.int32s(1);
    bool other_axes = false;
    for (size_t d = 0; d < paddings.size() / 2; ++d) {
        other_axes =
            other_axes || ((d == 0 || d + 1 == paddings.size() / 2) && (paddings[2 * d] || paddings[2 * d + 1]));
    }
    if (!other_axes || v.inputDims(0).size() != 4) return nullptr;
    const ModelReader& model = v.model();
    for (size_t o = 0; o < model.operatorCount(); ++o) {
        const Operator& reader = model.op(o);
        if (model.code(reader) == kConv2d && reader.inputs()->Get(0) == v.output(0)) {
            return "Arm NN folds its padding of the batch or channels into the CONV_2D that reads it, which then reads "
                   "past its memory";
        }
    }
    return nullptr;
}

const char* resizeOfHalfPixelCentres(const OperatorView& v) {
    const bool half = v.code() == kResizeBilinear
                          ? v.op().builtin_options_as_ResizeBilinearOptions()->half_pixel_centers()
                          : v.op().builtin_options_as_ResizeNearestNeighborOptions()->half_pixel_centers();
    return half ? "Arm NN ignores its half_pixel_centers" : nullptr;
}

const char* nearestOfAlignedCorners(const OperatorView& v) {
    return v.op().builtin_options_as_ResizeNearestNeighborOptions()->align_corners()
               ? "Arm NN rounds aligned corners down"
               : nullptr;
}

// Arm NN pads a TRANSPOSE_CONV as SAME padding pads its input; the format
// pads it as the convolution it transposes pads its output.
const char* transposeConvPaddedFromItsInput(const OperatorView& v) {
    const auto* options = v.op().builtin_options_as_TransposeConvOptions();
    const Dims x = v.inputDims(2), w = v.inputDims(1), y = v.outputDims(0);
    const int64_t strides[2] = {options->stride_h(), options->stride_w()};
    for (size_t axis = 1; axis <= 2; ++axis) {
        const int64_t s = strides[axis - 1];
        const int64_t armnn = windowPadding(x[axis], windowOutput(x[axis], w[axis], s, 1, options->padding()), w[axis],
                                            s, 1, options->padding())
                                  .before;
        if (armnn != transposedPadding(y[axis], w[axis], s, options->padding()).before) {
            return "Arm NN pads it as SAME padding pads its input, not as the format pads its output";
        }
    }
    return nullptr;
}

const char* transposeConvActivated(const OperatorView& v) {
    return v.op().builtin_options_as_TransposeConvOptions()->fused_activation_function() != ActivationFunctionType_NONE
               ? "Arm NN ignores its fused activation"
               : nullptr;
}

const char* fullyConnectedPerChannel(const OperatorView& v) {
    const QuantizationParameters* q = v.model().quantization(v.input(1));
    return q && q->scale() && q->scale()->size() > 1 ? "Arm NN aborts on weights with a scale per channel" : nullptr;
}

const char* groupedConvolution(const OperatorView& v) {
    return v.inputDims(1)[3] != v.inputDims(0)[3] ? "Arm NN does not convolve its groups apart" : nullptr;
}

// The format's kernels bound an output by its fused activation's range,
// which a TANH leaves whole (a fully connected layer refuses one); Arm NN
// applies it.
const char* fusedTanh(const OperatorView& v) {
    return v.fusedActivation() == ActivationFunctionType_TANH
               ? "Arm NN applies its fused TANH, which the format's kernels do not"
               : nullptr;
}

struct ArmnnRuleOf {
    int code;
    ArmnnRule broken;
};

const ArmnnRuleOf kArmnnRules[] = {
    {kPack, packOfOtherThanFloat},
    {kPack, packAxisFromTheEnd},
    {kSplit, splitAxisFromTheEnd},
    {kSplitV, splitVOfUnequalPartsNotAllRead},
    {kMean, meanAxisFromTheEnd},
    {kPad, padOfMoreThanFourDimensions},
    {kPad, padOfAZeroPoint},
    {kPad, padOfChannelsIntoAConvolution},
    {kResizeBilinear, resizeOfHalfPixelCentres},
    {kResizeNearestNeighbor, resizeOfHalfPixelCentres},
    {kResizeNearestNeighbor, nearestOfAlignedCorners},
    {kTransposeConv, transposeConvPaddedFromItsInput},
    {kTransposeConv, transposeConvActivated},
    {kFullyConnected, fullyConnectedPerChannel},
    {kConv2d, groupedConvolution},
    {kAdd, fusedTanh},
    {kSub, fusedTanh},
    {kMul, fusedTanh},
    {kDiv, fusedTanh},
    {kConv2d, fusedTanh},
    {kDepthwiseConv2d, fusedTanh},
    {kAveragePool2d, fusedTanh},
    {kMaxPool2d, fusedTanh},
    {kFullyConnected, fusedTanh},
    {kConcatenation, fusedTanh},
};

}  // namespace

bool loadOnArmnn(const CheckedModel& model, uint32_t, std::unique_ptr<Engine>* engine, std::string* error) {
    // Arm NN's parser reads the first subgraph and the old operator field.
    // Its parser reads the model's own constants alone.
    if (!model.weights.empty()) {
        *error = "Arm NN does not run the weights the module makes (a DEQUANTIZE or DENSIFY of constants)";
        return false;
    }
    const ModelReader reader(*GetModel(model.bytes.data()));
    NamedOperators not_run;
    Findings wrong;
    for (size_t o = 0; o < reader.operatorCount(); ++o) {
        const Operator& op = reader.op(o);
        const int code = reader.code(op);
        if (!armnnParses(code)) {
            not_run.add(operatorName(code), o);
            continue;
        }
        std::string unused;
        const OperatorView view(reader, op, &unused);
        for (const ArmnnRuleOf& rule : kArmnnRules) {
            const char* reason = rule.code == code ? rule.broken(view) : nullptr;
            if (reason) wrong.add(o, operatorName(code), reason);
        }
    }
    if (!not_run.empty() || !wrong.empty()) {
        *error = not_run.empty() ? "" : "Arm NN does not run " + not_run.text();
        *error += (not_run.empty() || wrong.empty() ? "" : "; ") + wrong.text();
        return false;
    }
    auto loaded = std::make_unique<ArmnnEngine>();
    if (!loaded->load(model, error)) return false;
    *engine = std::move(loaded);
    return true;
}

}  // namespace lumora_tflite
