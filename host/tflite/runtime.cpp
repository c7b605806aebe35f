// liblumora_tflite.so: TensorFlow Lite networks behind the small C interface
// of lumora_tflite.h. A model is checked before any engine reads it, then
// runs on oneDNN where its rule chooses it (x86_64), else on XNNPACK, with
// the module's own data moves between XNNPACK's parts, where XNNPACK takes
// every operator, else on Arm NN. Nothing leaves this library as an
// exception.
#include "lumora_tflite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "model_check.h"
#include "model_reader.h"
#include "weights.h"

#define LUMORA_TFLITE_EXPORT extern "C" __attribute__((visibility("default")))

struct lumora_tflite_network {
    // Shared with the network's clones; declared first, so that the engine,
    // which reads it, goes first.
    std::shared_ptr<const lumora_tflite::CheckedModel> model;
    std::vector<lumora_tflite_tensor> inputs, outputs;
    std::unique_ptr<lumora_tflite::Engine> engine;
    std::string engine_description;
    std::string passed_over;  // why the automatic choice passed over an engine of the build
};

namespace {

using namespace lumora_tflite;

constexpr size_t kModelSlack = 64;

// setError() writes text into the caller's error buffer, ending in "..."
// where it is cut.
void setError(char* error, size_t error_size, const std::string& text) {
    if (!error || error_size == 0) return;
    snprintf(error, error_size, "%s", text.c_str());
    constexpr char kCut[] = "...";
    if (text.size() >= error_size && error_size > sizeof kCut)
        memcpy(error + error_size - sizeof kCut, kCut, sizeof kCut);
}

// describeTensors() fills the network's inputs and outputs from the model's
// first subgraph, the one every engine runs; false for a tensor no engine
// binds (a type of no fixed size, or more dimensions than a description
// holds).
bool describeTensors(lumora_tflite_network* network, std::string* error) {
    const ModelReader model(*GetModel(network->model->bytes.data()));
    for (const bool output : {false, true}) {
        auto& tensors = output ? network->outputs : network->inputs;
        for (const int32_t index : output ? model.outputs() : model.inputs()) {
            const Dims shape = model.dims(index);
            const size_t element = elementSize(model.type(index));
            if (element == 0 || shape.size() > LUMORA_TFLITE_MAX_RANK) {
                *error = std::string(output ? "output " : "input ") + std::to_string(tensors.size()) +
                         " has a type or rank not run here";
                return false;
            }
            lumora_tflite_tensor described{};
            described.bytes = element;
            described.rank = static_cast<uint32_t>(shape.size());
            for (size_t d = 0; d < shape.size(); ++d) {
                described.dimensions[d] = static_cast<uint32_t>(shape[d]);
                described.bytes *= static_cast<uint64_t>(shape[d]);
            }
            tensors.push_back(described);
        }
    }
    return true;
}

// guarded() is what body, an entry point's work, returns, or where it
// throws, failed, with failure and the exception's words in error: nothing
// leaves this library as an exception.
template <typename Result, typename Body>
Result guarded(Result failed, const char* failure, char* error, size_t error_size, Body body) {
    try {
        return body();
    } catch (const std::exception& exception) {
        setError(error, error_size, std::string(failure) + ": " + exception.what());
    } catch (...) {
        setError(error, error_size, failure);
    }
    return failed;
}

using Loader = bool (*)(const CheckedModel&, uint32_t, std::unique_ptr<Engine>*, std::string*);

// tryEngine() loads the model on one engine; an exception from it is its
// refusal.
bool tryEngine(Loader loader, const char* name, const CheckedModel& model, uint32_t threads,
               std::unique_ptr<Engine>* engine, std::string* error) {
    try {
        return loader(model, threads, engine, error);
    } catch (const std::exception& exception) {
        *error = std::string(name) + " refused the model: " + exception.what();
    } catch (...) {
        *error = std::string(name) + " refused the model";
    }
    return false;
}

struct EngineEntry {
    uint32_t engine;
    const char* name;
    Loader loader;  // null where this build has no such engine
};

const EngineEntry kEngines[] = {
#if LUMORA_TFLITE_WITH_XNNPACK
    {LUMORA_TFLITE_ENGINE_XNNPACK, "XNNPACK", &loadOnXnnpack},
#else
    {LUMORA_TFLITE_ENGINE_XNNPACK, "XNNPACK", nullptr},
#endif
#if LUMORA_TFLITE_WITH_ONEDNN
    {LUMORA_TFLITE_ENGINE_ONEDNN, "oneDNN", &loadOnOnednn},
#else
    {LUMORA_TFLITE_ENGINE_ONEDNN, "oneDNN", nullptr},
#endif
#if LUMORA_TFLITE_WITH_ARMNN
    {LUMORA_TFLITE_ENGINE_ARMNN, "Arm NN", &loadOnArmnn},
#else
    {LUMORA_TFLITE_ENGINE_ARMNN, "Arm NN", nullptr},
#endif
};

// chooseEngine() loads the network on the engine asked for, or on the first
// of them that takes it; the reasons of every refusal otherwise. The
// automatic choice tries oneDNN first where its rule chooses it, and passes
// it over otherwise: the description of a network on XNNPACK or oneDNN says
// why, and one that neither takes keeps XNNPACK's refusal as passed_over.
bool chooseEngine(lumora_tflite_network* network, const lumora_tflite_options& options, std::string* error) {
    const CheckedModel& model = *network->model;
    const uint32_t threads = std::min(std::max<uint32_t>(options.threads, 1), cpusAvailable());
    const bool automatic = options.engine == LUMORA_TFLITE_ENGINE_AUTO;
    std::vector<const EngineEntry*> order;
    std::string why;
    for (const EngineEntry& entry : kEngines) {
        if (automatic && entry.engine == LUMORA_TFLITE_ENGINE_ONEDNN) {
#if LUMORA_TFLITE_WITH_ONEDNN
            if (onednnChosen(model, &why)) order.insert(order.begin(), &entry);
#endif
            continue;
        }
        if (automatic || options.engine == entry.engine) order.push_back(&entry);
    }
    std::string reasons, refusals;
    for (const EngineEntry* entry : order) {
        std::string reason;
        if (!entry->loader) {
            reason = std::string("this build has no ") + entry->name + " engine";
        } else if (tryEngine(entry->loader, entry->name, model, threads, &network->engine, &reason)) {
            network->engine_description = network->engine->describe();
            // The rule's reason tells oneDNN from XNNPACK; a network on Arm
            // NN says why XNNPACK did not take it.
            if (!why.empty() && refusals.empty()) network->engine_description += " (oneDNN " + why + ")";
            network->passed_over = refusals;
            return true;
        }
        if (entry->engine == LUMORA_TFLITE_ENGINE_ONEDNN) {
            // oneDNN refused a network its rule chose it for: XNNPACK, next, runs it.
            why = "refused: " + reason;
        } else if (entry->loader) {
            refusals += (refusals.empty() ? "" : "; ") + reason;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    *error = reasons.empty() ? "no such engine" : reasons;
    return false;
}

}  // namespace

LUMORA_TFLITE_EXPORT lumora_tflite_network* lumora_tflite_load(const void* model, size_t size,
                                                               const lumora_tflite_options* options, char* error,
                                                               size_t error_size) {
    return guarded<lumora_tflite_network*>(
        nullptr, "the model cannot be loaded", error, error_size, [&]() -> lumora_tflite_network* {
            if (!model) {
                setError(error, error_size, "no model");
                return nullptr;
            }
            const auto* bytes = static_cast<const uint8_t*>(model);
            const lumora_tflite_options asked = options ? *options : lumora_tflite_options{};
            const uint64_t limit = asked.memory_limit ? asked.memory_limit : LUMORA_TFLITE_DEFAULT_MEMORY_LIMIT;
            std::string reason;
            uint64_t counted = 0;
            if (!checkModel(bytes, size, limit, &reason, &counted)) {
                setError(error, error_size, reason);
                return nullptr;
            }
            auto checked = std::make_shared<CheckedModel>();
            checked->weights.budget(counted, limit);
            // Engines may read a little past a constant they are handed.
            checked->bytes.reserve(size + kModelSlack);
            checked->bytes.assign(bytes, bytes + size);
            if (!makeWeights(ModelReader(*GetModel(checked->bytes.data()), 0, &checked->weights), &checked->weights,
                             &reason)) {
                setError(error, error_size, reason);
                return nullptr;
            }
            auto network = std::make_unique<lumora_tflite_network>();
            network->model = std::move(checked);
            if (!describeTensors(network.get(), &reason) || !chooseEngine(network.get(), asked, &reason)) {
                setError(error, error_size, reason);
                return nullptr;
            }
            return network.release();
        });
}

LUMORA_TFLITE_EXPORT lumora_tflite_network* lumora_tflite_clone(const lumora_tflite_network* original,
                                                                const lumora_tflite_options* options, char* error,
                                                                size_t error_size) {
    return guarded<lumora_tflite_network*>(
        nullptr, "the network cannot be cloned", error, error_size, [&]() -> lumora_tflite_network* {
            if (!original) {
                setError(error, error_size, "no network");
                return nullptr;
            }
            auto network = std::make_unique<lumora_tflite_network>();
            network->model = original->model;
            network->inputs = original->inputs;
            network->outputs = original->outputs;
            std::string reason;
            if (!chooseEngine(network.get(), options ? *options : lumora_tflite_options{}, &reason)) {
                setError(error, error_size, reason);
                return nullptr;
            }
            return network.release();
        });
}

LUMORA_TFLITE_EXPORT const char* lumora_tflite_engine(const lumora_tflite_network* network) {
    return network ? network->engine_description.c_str() : "";
}

LUMORA_TFLITE_EXPORT const char* lumora_tflite_passed_over(const lumora_tflite_network* network) {
    return network ? network->passed_over.c_str() : "";
}

LUMORA_TFLITE_EXPORT const void* lumora_tflite_model(const lumora_tflite_network* network, size_t* size) {
    if (size) *size = network ? network->model->bytes.size() : 0;
    return network ? network->model->bytes.data() : nullptr;
}

LUMORA_TFLITE_EXPORT size_t lumora_tflite_count(const lumora_tflite_network* network, int output) {
    if (!network) return 0;
    return output ? network->outputs.size() : network->inputs.size();
}

LUMORA_TFLITE_EXPORT int lumora_tflite_describe(const lumora_tflite_network* network, int output, size_t index,
                                                lumora_tflite_tensor* tensor) {
    if (!network || !tensor) return -1;
    const auto& tensors = output ? network->outputs : network->inputs;
    if (index >= tensors.size()) return -1;
    *tensor = tensors[index];
    return 0;
}

namespace {

// everyTensorBound() says whether each of tensors has a pointer of exactly its bytes,
// and which does not.
template <typename Pointer>
bool everyTensorBound(const std::vector<lumora_tflite_tensor>& tensors, Pointer* const* pointers, const size_t* lengths,
                      const char* what, char* error, size_t error_size) {
    for (size_t i = 0; i < tensors.size(); ++i) {
        if (!pointers || !lengths || !pointers[i] || lengths[i] != tensors[i].bytes) {
            setError(error, error_size,
                     std::string(what) + " " + std::to_string(i) + " is not bound to " +
                         std::to_string(tensors[i].bytes) + " bytes");
            return false;
        }
    }
    return true;
}

}  // namespace

LUMORA_TFLITE_EXPORT int lumora_tflite_run(lumora_tflite_network* network, const void* const* inputs,
                                           const size_t* input_lengths, void* const* outputs,
                                           const size_t* output_lengths, char* error, size_t error_size) {
    return guarded<int>(-1, "the network failed to run", error, error_size, [&]() -> int {
        if (!network) return -1;
        if (!everyTensorBound(network->inputs, inputs, input_lengths, "input", error, error_size) ||
            !everyTensorBound(network->outputs, outputs, output_lengths, "output", error, error_size)) {
            return -1;
        }
        std::string reason;
        if (!network->engine->run(inputs, outputs, &reason)) {
            setError(error, error_size, reason);
            return -1;
        }
        return 0;
    });
}

LUMORA_TFLITE_EXPORT void lumora_tflite_release(lumora_tflite_network* network) { delete network; }
