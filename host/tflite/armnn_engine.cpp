// The Arm NN engine: the model through Arm NN's TensorFlow Lite parser, on
// its NEON backend where there is one and its reference backend. It runs
// what XNNPACK does not take; its parser trusts what it reads, which the
// module's checks make safe.
#include <dlfcn.h>
#include <sys/stat.h>

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "model_reader.h"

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
        for (const std::string& name : parser->GetSubgraphInputTensorNames(0)) {
            inputs_.push_back(parser->GetNetworkInputBindingInfo(0, name));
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
            bound_inputs.emplace_back(inputs_[i].first, armnn::ConstTensor(inputs_[i].second, inputs[i]));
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
    std::string backend_;
    // One inference at a time on a loaded network.
    std::mutex running_;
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
    for (size_t o = 0; o < reader.operatorCount(); ++o) {
        const Operator& op = reader.op(o);
        const int code = reader.code(op);
        if (!armnnParses(code)) not_run.add(operatorName(code), o);
    }
    if (!not_run.empty()) {
        *error = "Arm NN does not run " + not_run.text();
        return false;
    }
    for (size_t o = 0; o < reader.operatorCount(); ++o) {
        const Operator& op = reader.op(o);
        // Its parser takes a SPLIT's axis as an index as it stands.
        if (reader.code(op) == kSplit && reader.int32s(op.inputs()->Get(0))[0] < 0) {
            *error = "Arm NN does not take a SPLIT's axis counted from the end";
            return false;
        }
    }
    auto loaded = std::make_unique<ArmnnEngine>();
    if (!loaded->load(model, error)) return false;
    *engine = std::move(loaded);
    return true;
}

}  // namespace lumora_tflite
