// The extension stand-in's runtimes: the registry of handles, loading a
// network from a buffer or a file, binding buffers, inference and the
// queries on inputs and outputs.
#include "runtimes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lumora_platform2 {

namespace {

// InferenceBuffers is what a network's inference runs on: one pointer and
// length per tensor, in order, every one bound and as large as its tensor.
struct InferenceBuffers {
    // Entry i of these vectors belongs to tensor i, because collectBuffers() appends in tensor
    // order; module().run() takes them as parallel arrays.
    std::vector<const void*> inputs;
    std::vector<void*> outputs;
    std::vector<size_t> input_lengths, output_lengths;
};

// collectBuffers() fills buffers from runtime's bindings, or warns and
// returns false where a tensor is not bound to its bytes.
bool collectBuffers(const Runtime& runtime, InferenceBuffers* buffers) {
    for (const bool output : {false, true}) {
        const auto& tensors = runtime.network->tensors(output);
        const auto& bindings = output ? runtime.outputs : runtime.inputs;
        // bind() can check an index only once a network is loaded, so a binding made earlier may
        // lie past the tensors. Index 3 bound first and a network of two inputs loaded afterwards
        // ends here, since 3 >= 2.
        for (const auto& [index, binding] : bindings) {
            if (index >= tensors.size()) return false;
        }
        for (size_t i = 0; i < tensors.size(); ++i) {
            auto found = bindings.find(i);
            // The length must match exactly: for a tensor of 16 bytes, a binding of 20 is refused
            // just as one of 12 is.
            if (found == bindings.end() || !found->second.data || found->second.length != tensors[i].bytes) {
                warn(std::string("inference refused: ") + (output ? "output " : "input ") + std::to_string(i) +
                     " is not bound to its " + std::to_string(tensors[i].bytes) + " bytes");
                return false;
            }
            if (output) {
                buffers->outputs.push_back(found->second.data);
                buffers->output_lengths.push_back(found->second.length);
            } else {
                buffers->inputs.push_back(found->second.data);
                buffers->input_lengths.push_back(found->second.length);
            }
        }
    }
    return true;
}

// How much of a network's first bytes tell a model's text from other bytes.
constexpr size_t kHeadBytes = 4096;

// modelText() is whether bytes begin like the JSON text of a TensorFlow Lite
// model, the form flatc compiles into one.
bool modelText(const unsigned char* bytes, size_t size) {
    const std::string head(reinterpret_cast<const char*>(bytes), std::min(size, kHeadBytes));
    const size_t first = head.find_first_not_of(" \t\r\n");
    return first != std::string::npos && head[first] == '{' &&
           (head.find("subgraphs") != std::string::npos || head.find("operator_codes") != std::string::npos);
}

// notTflite() is whether bytes that lack the TensorFlow Lite identifier,
// of a file at path or in memory (null path), are taken: refused, with the
// reason, where they were meant for a model (the JSON text of one, or a
// file named .tflite); otherwise they are the copy network, which says so.
bool notTflite(const unsigned char* head, size_t head_size, unsigned long size, const char* path) {
    const std::string what =
        path ? std::string("network file ") + path : "a network of " + std::to_string(size) + " bytes";
    const std::string name = path ? path : "";
    const bool named = name.size() > 7 && name.compare(name.size() - 7, 7, ".tflite") == 0;
    if (modelText(head, head_size) || named) {
        warn(what + " refused: it is not a TensorFlow Lite model (no \"TFL3\" at bytes 4 to 7)" +
             (modelText(head, head_size)
                  ? "; it is a model's JSON text, which flatc -b compiles with the schema subset tflite_subset.fbs"
                  : ""));
        return false;
    }
    if (!quiet()) {
        warn(what +
             " is not a TensorFlow Lite model (no \"TFL3\" at bytes 4 to 7): it runs as the workstation's "
             "copy network, each inference copying its input into its output");
    }
    return true;
}

}  // namespace

// Allocated once and never destroyed, so that handles still resolve in calls that arrive while the
// process exits.
Runtimes& runtimes() {
    static Runtimes* runtimes = new Runtimes;
    return *runtimes;
}

// The lambda returns 0, so -1 can only mean that the handle is not registered. The answer holds
// for the moment of the lookup; another thread may release the handle right after.
bool isKnown(void* handle) {
    return runtimes().with(handle, [](Runtime&) { return 0; }) == 0;
}

int created(void** handle, unsigned long network_size, const Settings& settings, std::shared_ptr<Network> network) {
    // Checked before add(), which would otherwise register a runtime whose address nobody
    // receives.
    if (!handle) return -1;
    *handle = runtimes().add(network_size, settings, std::move(network));
    return 0;
}

bool loadBuffer(const void* buffer, unsigned long size, const Settings& settings, Loaded* loaded) {
    if (!buffer && size != 0) return false;
    loaded->size = size;
    if (!isTflite(buffer, size)) return notTflite(static_cast<const unsigned char*>(buffer), size, size, nullptr);
    return loadNetwork(static_cast<const unsigned char*>(buffer), size, settings, &loaded->network);
}

bool loadFile(const char* path, const Settings& settings, Loaded* loaded) {
    if (!path) {
        warn("network file refused: no path");
        return false;
    }
    struct stat status;
    if (stat(path, &status) != 0) {
        warn(std::string("network file ") + path + " cannot be read: " + strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        warn(std::string("network file ") + path + " is not a regular file");
        return false;
    }
    loaded->size = static_cast<unsigned long>(status.st_size);
    FILE* file = fopen(path, "rb");
    if (!file) {
        warn(std::string("network file ") + path + " cannot be read: " + strerror(errno));
        return false;
    }
    unsigned char head[kHeadBytes];
    const size_t head_size = fread(head, 1, sizeof head, file);
    if (!isTflite(head, head_size)) {
        fclose(file);
        return notTflite(head, head_size, loaded->size, path);
    }
    // The size stat() found saves regrowing the bytes; they are read to the
    // file's end all the same, which may have moved since.
    std::vector<unsigned char> model(head, head + head_size);
    model.reserve(loaded->size);
    unsigned char chunk[65536];
    size_t read = 0;
    while ((read = fread(chunk, 1, sizeof chunk, file)) > 0) model.insert(model.end(), chunk, chunk + read);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        warn(std::string("network file ") + path + " cannot be read to its end");
        return false;
    }
    loaded->size = model.size();
    return loadNetwork(model.data(), model.size(), settings, &loaded->network);
}

namespace {

// loadedInto() loads a network with load(settings, &loaded) into handle's
// runtime, found once: the load runs outside the runtime's lock, which a
// query on it waits for only while the network is put in.
template <typename Load>
int loadedInto(void* handle, Load load) {
    const std::shared_ptr<Runtime> runtime = runtimes().find(handle);
    Loaded loaded;
    if (!runtime || !load(runtime->settings, &loaded)) return -1;
    std::lock_guard<std::mutex> guard(runtime->lock);
    runtime->network_size = loaded.size;
    runtime->network = std::move(loaded.network);
    runtime->measured = StepTimes{};
    return 0;
}

}  // namespace

int loadBufferInto(void* handle, const void* buffer, unsigned long size) {
    return loadedInto(
        handle, [&](const Settings& settings, Loaded* loaded) { return loadBuffer(buffer, size, settings, loaded); });
}

int loadFileInto(void* handle, const char* path) {
    return loadedInto(handle,
                      [&](const Settings& settings, Loaded* loaded) { return loadFile(path, settings, loaded); });
}

int createdFromFile(const char* path, const Settings& settings, void** handle) {
    Loaded loaded;
    // The handle is tested first, so that a null one costs no load; on failure *handle is not
    // written.
    if (!handle || !loadFile(path, settings, &loaded)) return -1;
    return created(handle, loaded.size, settings, std::move(loaded.network));
}

int createdFromBuffer(const void* buffer, unsigned long size, const Settings& settings, void** handle) {
    Loaded loaded;
    if (!handle || !loadBuffer(buffer, size, settings, &loaded)) return -1;
    return created(handle, loaded.size, settings, std::move(loaded.network));
}

int cloned(void* handle, void** clone) {
    const std::shared_ptr<Runtime> runtime = runtimes().find(handle);
    if (!runtime) return -1;
    Loaded loaded;
    std::shared_ptr<Network> original;
    {
        std::lock_guard<std::mutex> guard(runtime->lock);
        loaded.size = runtime->network_size;
        original = runtime->network;
    }
    if (original && !cloneNetwork(*original, runtime->settings, &loaded.network)) return -1;
    return created(clone, loaded.size, runtime->settings, std::move(loaded.network));
}

int bind(void* handle, bool input, unsigned long index, const void* data, unsigned long length) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        // tensors() takes an output flag, hence the negation. Length and null data are not judged
        // here but at inference, and binding an index again replaces its earlier buffer.
        if (runtime.network && index >= runtime.network->tensors(!input).size()) return -1;
        (input ? runtime.inputs : runtime.outputs)[index] = {static_cast<unsigned char*>(const_cast<void*>(data)),
                                                             length};
        return 0;
    });
}

int bindAt(void* handle, bool input, unsigned long index, const void* buffer, unsigned long offset,
           unsigned long length) {
    if (!buffer) return -1;
    return bind(handle, input, index, static_cast<const unsigned char*>(buffer) + offset, length);
}

int inference(void* handle) {
    const std::shared_ptr<Runtime> runtime = runtimes().find(handle);
    if (!runtime) return -1;
    std::shared_ptr<Network> network;
    InferenceBuffers buffers;
    StepTimes measured;
    {
        std::lock_guard<std::mutex> guard(runtime->lock);
        if (!runtime->network) {
            for (const auto& [index, output] : runtime->outputs) {
                auto input = runtime->inputs.find(index);
                if (input == runtime->inputs.end() || !input->second.data || !output.data) continue;
                memmove(output.data, input->second.data, std::min(input->second.length, output.length));
            }
            return 0;
        }
        if (!collectBuffers(*runtime, &buffers)) return -1;
        network = runtime->network;
        measured.boost_value = runtime->boost_value;
    }
    // The network runs outside the runtime's lock, so that its queries go on.
    std::string error;
    if (!runMeasured(*network, runtime->settings.profiling, buffers.inputs.data(), buffers.input_lengths.data(),
                     buffers.outputs.data(), buffers.output_lengths.data(), &measured, &error)) {
        warn("inference failed: " + error);
        return -1;
    }
    // A runtime loaded again meanwhile keeps what it has.
    std::lock_guard<std::mutex> guard(runtime->lock);
    if (runtime->network == network) runtime->measured = std::move(measured);
    return 0;
}

int setBoost(void* handle, uint32_t boost_value) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        runtime.boost_value = boost_value;
        return 0;
    });
}

int metadataOf(void* handle, const char* name, std::string* text) {
    std::shared_ptr<Network> network;
    int plan = LUMORA_TFLITE_PLAN_NETWORK;
    if (!name || runtimes().with(handle, [&](Runtime& runtime) {
            network = runtime.network;
            plan = runtime.measured.plan;
            return 0;
        }) != 0) {
        return -1;
    }
    // Outside the lock: a plan being made holds the network's own.
    return network && metadataOf(*network, plan, name, text) ? 0 : -1;
}

int tensorOf(void* handle, bool output, unsigned long index, lumora_tflite_tensor* tensor) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        if (runtime.network) {
            const auto& tensors = runtime.network->tensors(output);
            if (index >= tensors.size()) return -1;
            *tensor = tensors[index];
            return 0;
        }
        if (index != 0) return -1;
        *tensor = lumora_tflite_tensor{};
        tensor->bytes = runtime.network_size;
        tensor->rank = 4;
        tensor->dimensions[0] = tensor->dimensions[1] = tensor->dimensions[2] = 1;
        // Clamped because a plain cast would wrap: 5000000000 bytes would read as 705032704, where
        // this gives 4294967295. The bytes field is set from the unclamped size.
        tensor->dimensions[3] = static_cast<uint32_t>(std::min<unsigned long>(runtime.network_size, UINT32_MAX));
        return 0;
    });
}

int sizeOf(void* handle, bool output, unsigned long index, unsigned long* size) {
    lumora_tflite_tensor tensor;
    // tensor is filled only when tensorOf() returns 0, so it is not read before that test.
    if (!size || tensorOf(handle, output, index, &tensor) != 0) return -1;
    *size = static_cast<unsigned long>(tensor.bytes);
    return 0;
}

int rankOf(void* handle, bool output, unsigned long index, unsigned int* rank) {
    lumora_tflite_tensor tensor;
    if (!rank || tensorOf(handle, output, index, &tensor) != 0) return -1;
    *rank = tensor.rank;
    return 0;
}

int numberOf(void* handle, bool output, unsigned long* number) {
    if (!number) return -1;
    // A runtime without a network reports 1 even before anything is loaded, matching tensorOf(),
    // which then accepts index 0 alone.
    return runtimes().with(handle, [&](Runtime& runtime) {
        *number = runtime.network ? runtime.network->tensors(output).size() : 1;
        return 0;
    });
}

}  // namespace lumora_platform2
