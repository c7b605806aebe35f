// Host liblumora.platform2.so: the extension library's 205 entry points, doing
// what a workstation user needs. A create hands out a runtime handle, the
// set-input and set-output calls remember their buffers, an inference (a V2
// run or request too) copies each input's bytes into the output of the same
// index, the size queries answer from what was loaded (a network of N bytes
// has one input and one output of N bytes, shaped 1x1x1xN), and the
// image-buffer calls hand out real memory. A TensorFlow Lite network
// ("TFL3" at bytes 4 to 7) is run instead, by the runtime module beside this
// library (liblumora_tflite.so, opened on the first such network), and the
// queries answer from it; a create's options say how many threads a network
// may use and which engine runs it. Fences, metadata and debug dumps are
// not available. Tests record the calls and answer them through
// lumora_host::.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lumora_host/extension_control.h"
#include "lumora_tflite.h"
#include "platform/extension.h"

namespace {

namespace op = lumora_ext::op;
using lumora_host::ExtensionArgument;
using lumora_host::ExtensionCall;
using lumora_host::ExtensionHook;

// The switches every entry point reads: constant-initialised, so that
// reading them costs a load, and trivially destroyed.
struct Switches {
    std::atomic<bool> recording{false};
    std::atomic<ExtensionHook> hook{nullptr};
    std::atomic<void*> context{nullptr};
};
Switches gSwitches;

struct Recorded {
    std::mutex lock;
    std::vector<ExtensionCall> calls;
};

Recorded& recorded() {
    // Never destroyed: calls may still arrive while the process exits.
    static Recorded* recorded = new Recorded;
    return *recorded;
}

template <typename T>
ExtensionArgument capture(const T& argument) {
    ExtensionArgument captured;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&argument);
    captured.bytes.assign(bytes, bytes + sizeof(T));
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_class_v<Pointee>) {
            if (argument) {
                const auto* record = reinterpret_cast<const unsigned char*>(argument);
                captured.record.assign(record, record + sizeof(Pointee));
            }
        }
    }
    return captured;
}

template <typename... Arguments>
__attribute__((noinline)) void record(int generation, const char* function, const Arguments&... arguments) {
    ExtensionCall call{generation, function, {capture(arguments)...}};
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.push_back(std::move(call));
}

// enter() is the body of every entry point: record the call if asked to,
// then let the test's hook or the workstation behaviour answer it.
template <typename Behaviour, typename... Arguments>
int enter(int generation, const char* function, Arguments&... arguments) {
    if (gSwitches.recording.load(std::memory_order_acquire)) record(generation, function, arguments...);
    if (ExtensionHook hook = gSwitches.hook.load(std::memory_order_acquire)) {
        void* const addresses[] = {static_cast<void*>(&arguments)..., nullptr};
        const lumora_host::ExtensionEntry entry{generation, function, static_cast<int>(sizeof...(Arguments)),
                                                addresses};
        return hook(gSwitches.context.load(std::memory_order_acquire), entry);
    }
    return Behaviour::run(generation, arguments...);
}

// The TensorFlow Lite module

void warn(const std::string& text) { fprintf(stderr, "liblumora.platform2: %s\n", text.c_str()); }

bool isTflite(const void* bytes, unsigned long size) {
    return bytes && size >= 8 && memcmp(static_cast<const unsigned char*>(bytes) + 4, "TFL3", 4) == 0;
}

// Module is the runtime module's interface, bound once; functions are null
// where it could not be opened, and error says why.
struct Module {
    decltype(&lumora_tflite_load) load = nullptr;
    decltype(&lumora_tflite_count) count = nullptr;
    decltype(&lumora_tflite_describe) describe = nullptr;
    decltype(&lumora_tflite_run) run = nullptr;
    decltype(&lumora_tflite_release) release = nullptr;
    decltype(&lumora_tflite_engine) engine = nullptr;
    decltype(&lumora_tflite_model) model = nullptr;
    std::string error;
};

void anchor() {}

// The module a test named instead of the one beside this library.
std::mutex gModuleLock;
std::string gModulePath;

const Module& module() {
    // Never closed: networks may outlive any owner of the handle.
    static const Module* opened = [] {
        auto* bound = new Module;
        Dl_info self{};
        std::string path = LUMORA_TFLITE_MODULE;
        {
            std::lock_guard<std::mutex> guard(gModuleLock);
            if (!gModulePath.empty()) path = gModulePath;
        }
        if (path.find('/') != std::string::npos) {
            // Named by a test: opened as it stands.
        } else if (dladdr(reinterpret_cast<void*>(&anchor), &self) != 0 && self.dli_fname) {
            const std::string file = self.dli_fname;
            const size_t slash = file.rfind('/');
            if (slash != std::string::npos) path = file.substr(0, slash + 1) + path;
        }
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* reason = dlerror();
            bound->error = std::string("cannot open ") + path + " (" + (reason ? reason : "unknown") + ")";
            return bound;
        }
        bound->load = reinterpret_cast<decltype(bound->load)>(dlsym(library, "lumora_tflite_load"));
        bound->count = reinterpret_cast<decltype(bound->count)>(dlsym(library, "lumora_tflite_count"));
        bound->describe = reinterpret_cast<decltype(bound->describe)>(dlsym(library, "lumora_tflite_describe"));
        bound->run = reinterpret_cast<decltype(bound->run)>(dlsym(library, "lumora_tflite_run"));
        bound->release = reinterpret_cast<decltype(bound->release)>(dlsym(library, "lumora_tflite_release"));
        bound->engine = reinterpret_cast<decltype(bound->engine)>(dlsym(library, "lumora_tflite_engine"));
        bound->model = reinterpret_cast<decltype(bound->model)>(dlsym(library, "lumora_tflite_model"));
        if (!bound->load || !bound->count || !bound->describe || !bound->run || !bound->release || !bound->engine ||
            !bound->model) {
            bound->load = nullptr;
            bound->error = path + " lacks the runtime's entry points";
        }
        return bound;
    }();
    return *opened;
}

// Network is a loaded TensorFlow Lite network and its inputs and outputs;
// the module keeps the model's bytes, from which a clone is loaded.
struct Network {
    lumora_tflite_network* handle = nullptr;
    std::vector<lumora_tflite_tensor> inputs, outputs;

    ~Network() { module().release(handle); }
    const std::vector<lumora_tflite_tensor>& tensors(bool output) const { return output ? outputs : inputs; }
};

// How a runtime runs its networks

// The threads a network uses when the create call leaves the count to the
// runtime and allows several cores: a phone's big cores, or fewer CPUs
// where the process may use fewer.
constexpr uint32_t kMulticoreThreads = 4;
// No count asked for is taken beyond this.
constexpr uint32_t kMaxThreads = 64;

uint32_t cpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<uint32_t>(std::max(CPU_COUNT(&set), 1));
}

// Settings are what a create call asks of its networks, from its
// utilEnvOptions and its options text.
struct Settings {
    uint32_t cpu_thread_count = 0;  // 0: the runtime's choice
    bool multicore = false;
    uint32_t engine = LUMORA_TFLITE_ENGINE_AUTO;
    uint64_t memory_limit_mb = 0;  // 0: the module's default

    // The runtime's choice is one thread, or with multicore as many as a
    // phone's big cores.
    lumora_tflite_options options() const {
        uint32_t threads = cpu_thread_count;
        if (threads == 0) threads = multicore ? std::min(kMulticoreThreads, cpusAvailable()) : 1;
        return lumora_tflite_options{std::min(threads, kMaxThreads), engine, memory_limit_mb << 20};
    }
};

template <typename Env>
Settings settingsOf(const Env* env) {
    Settings settings;
    if (env) {
        settings.cpu_thread_count = env->cpu_thread_count;
        settings.multicore = env->multicore != 0;
    }
    return settings;
}

// withOptionText() reads words "key=value", apart by spaces or commas, over
// settings: cpu_thread_count=N, multicore=0 or 1, engine=auto, xnnpack or
// armnn, memory_limit_mb=N. A word it does not know is warned about and
// left out.
Settings withOptionText(Settings settings, const char* text) {
    if (!text) return settings;
    const std::string all = text;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = std::min(all.find_first_of(" ,", start), all.size());
        const std::string word = all.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        char* rest = nullptr;
        const unsigned long number = strtoul(value.c_str(), &rest, 10);
        const bool numeric = !value.empty() && *rest == '\0' && value[0] != '-';
        if (key == "cpu_thread_count" && numeric) {
            settings.cpu_thread_count = static_cast<uint32_t>(std::min<unsigned long>(number, kMaxThreads));
        } else if (key == "memory_limit_mb" && numeric && number > 0 && number < (1ul << 40)) {
            settings.memory_limit_mb = number;
        } else if (key == "multicore" && numeric && number <= 1) {
            settings.multicore = number == 1;
        } else if (key == "engine" && (value == "auto" || value == "xnnpack" || value == "armnn")) {
            settings.engine = value == "xnnpack" ? LUMORA_TFLITE_ENGINE_XNNPACK
                              : value == "armnn" ? LUMORA_TFLITE_ENGINE_ARMNN
                                                 : LUMORA_TFLITE_ENGINE_AUTO;
        } else {
            warn("runtime option '" + word + "' is not known here and is left out");
        }
    }
    return settings;
}

// Debug lines, when the person running the program asks for them; read at
// each load, which costs far more.
bool debugging() {
    const char* value = getenv("LUMORA_RUNTIME_DEBUG");
    return value && *value && strcmp(value, "0") != 0;
}

// loadNetwork() loads the model of size bytes into *network as settings
// ask, or warns and returns false.
bool loadNetwork(const unsigned char* model, size_t size, const Settings& settings,
                 std::shared_ptr<Network>* network) {
    const Module& runtime = module();
    if (!runtime.load) {
        warn("a TensorFlow Lite network needs the runtime module: " + runtime.error +
             "; install " LUMORA_TFLITE_PACKAGES " and rebuild");
        return false;
    }
    char error[512] = "";
    auto loaded = std::make_shared<Network>();
    const lumora_tflite_options options = settings.options();
    loaded->handle = runtime.load(model, size, &options, error, sizeof error);
    if (!loaded->handle) {
        warn(std::string("TensorFlow Lite network refused: ") + error);
        return false;
    }
    if (debugging()) {
        fprintf(stderr, "liblumora.platform2: a TensorFlow Lite network of %zu bytes runs on %s\n", size,
                runtime.engine(loaded->handle));
    }
    for (const bool output : {false, true}) {
        auto& tensors = output ? loaded->outputs : loaded->inputs;
        tensors.resize(runtime.count(loaded->handle, output));
        for (size_t i = 0; i < tensors.size(); ++i) runtime.describe(loaded->handle, output, i, &tensors[i]);
    }
    *network = std::move(loaded);
    return true;
}

// Runtimes

struct Binding {
    unsigned char* data = nullptr;
    unsigned long length = 0;
};

struct Runtime {
    unsigned long network_size = 0;
    Settings settings;
    std::shared_ptr<Network> network;
    std::map<unsigned long, Binding> inputs;
    std::map<unsigned long, Binding> outputs;
};

// Runtimes holds every runtime handed out; a handle is its runtime's address.
class Runtimes {
public:
    void* add(unsigned long network_size, const Settings& settings, std::shared_ptr<Network> network = nullptr) {
        auto runtime = std::make_unique<Runtime>();
        runtime->network_size = network_size;
        runtime->settings = settings;
        runtime->network = std::move(network);
        void* handle = runtime.get();
        std::lock_guard<std::mutex> guard(lock_);
        runtimes_.emplace(handle, std::move(runtime));
        return handle;
    }

    bool remove(void* handle) {
        std::unique_ptr<Runtime> removed;
        std::lock_guard<std::mutex> guard(lock_);
        auto found = runtimes_.find(handle);
        if (found == runtimes_.end()) return false;
        removed = std::move(found->second);
        runtimes_.erase(found);
        return true;
    }

    // with() runs f on the runtime of handle and returns its result, or -1
    // for a handle that was not handed out here.
    template <typename F>
    int with(void* handle, F&& f) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = runtimes_.find(handle);
        return found == runtimes_.end() ? -1 : f(*found->second);
    }

private:
    std::mutex lock_;
    std::map<void*, std::unique_ptr<Runtime>> runtimes_;
};

Runtimes& runtimes() {
    static Runtimes* runtimes = new Runtimes;
    return *runtimes;
}

// known() is 0 for a handle handed out here, else -1.
int known(void* handle) {
    return runtimes().with(handle, [](Runtime&) { return 0; });
}

int created(void** handle, unsigned long network_size, const Settings& settings,
            std::shared_ptr<Network> network = nullptr) {
    if (!handle) return -1;
    *handle = runtimes().add(network_size, settings, std::move(network));
    return 0;
}

// A network as loaded: its size, and the network when it is one to run.
struct Loaded {
    unsigned long size = 0;
    std::shared_ptr<Network> network;
};

// loadBuffer() and loadFile() read a network; false (a TensorFlow Lite
// network refused, a file not read) is -1 for the caller.
bool loadBuffer(const void* buffer, unsigned long size, const Settings& settings, Loaded* loaded) {
    if (!buffer && size != 0) return false;
    loaded->size = size;
    if (!isTflite(buffer, size)) return true;
    return loadNetwork(static_cast<const unsigned char*>(buffer), size, settings, &loaded->network);
}

bool loadFile(const char* path, const Settings& settings, Loaded* loaded) {
    struct stat status;
    if (!path || stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    loaded->size = static_cast<unsigned long>(status.st_size);
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    unsigned char head[8];
    if (fread(head, 1, sizeof head, file) != sizeof head || !isTflite(head, sizeof head)) {
        fclose(file);
        return true;
    }
    std::vector<unsigned char> model(head, head + sizeof head);
    unsigned char chunk[65536];
    size_t read = 0;
    while ((read = fread(chunk, 1, sizeof chunk, file)) > 0) model.insert(model.end(), chunk, chunk + read);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return false;
    loaded->size = model.size();
    return loadNetwork(model.data(), model.size(), settings, &loaded->network);
}

int loadInto(void* handle, Loaded loaded) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        runtime.network_size = loaded.size;
        runtime.network = std::move(loaded.network);
        return 0;
    });
}

int createdFromFile(const char* path, const Settings& settings, void** handle) {
    Loaded loaded;
    if (!handle || !loadFile(path, settings, &loaded)) return -1;
    return created(handle, loaded.size, settings, std::move(loaded.network));
}

int createdFromBuffer(const void* buffer, unsigned long size, const Settings& settings, void** handle) {
    Loaded loaded;
    if (!handle || !loadBuffer(buffer, size, settings, &loaded)) return -1;
    return created(handle, loaded.size, settings, std::move(loaded.network));
}

// settingsOfRuntime() is what handle's create call asked for; false for a
// handle not handed out here.
bool settingsOfRuntime(void* handle, Settings* settings) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        *settings = runtime.settings;
        return 0;
    }) == 0;
}

// A network's input or output index must exist to be bound.
int bind(void* handle, bool input, unsigned long index, const void* data, unsigned long length) {
    return runtimes().with(handle, [&](Runtime& runtime) {
        if (runtime.network && index >= runtime.network->tensors(!input).size()) return -1;
        (input ? runtime.inputs : runtime.outputs)[index] = {static_cast<unsigned char*>(const_cast<void*>(data)),
                                                             length};
        return 0;
    });
}

// bindAt() binds the bytes at offset into buffer; a null buffer has no such
// bytes, and an offset from it would be no address at all.
int bindAt(void* handle, bool input, unsigned long index, const void* buffer, unsigned long offset,
           unsigned long length) {
    if (!buffer) return -1;
    return bind(handle, input, index, static_cast<const unsigned char*>(buffer) + offset, length);
}

// Bound is what a network's inference runs on: one pointer and length per
// tensor, in order, every one bound and as large as its tensor.
struct Bound {
    std::vector<const void*> inputs;
    std::vector<void*> outputs;
    std::vector<size_t> input_lengths, output_lengths;
};

bool bound(const Runtime& runtime, Bound* bound) {
    for (const bool output : {false, true}) {
        const auto& tensors = runtime.network->tensors(output);
        const auto& bindings = output ? runtime.outputs : runtime.inputs;
        for (const auto& [index, binding] : bindings) {
            if (index >= tensors.size()) return false;
        }
        for (size_t i = 0; i < tensors.size(); ++i) {
            auto found = bindings.find(i);
            if (found == bindings.end() || !found->second.data || found->second.length != tensors[i].bytes) {
                warn(std::string("inference refused: ") + (output ? "output " : "input ") + std::to_string(i) +
                     " is not bound to its " + std::to_string(tensors[i].bytes) + " bytes");
                return false;
            }
            if (output) {
                bound->outputs.push_back(found->second.data);
                bound->output_lengths.push_back(found->second.length);
            } else {
                bound->inputs.push_back(found->second.data);
                bound->input_lengths.push_back(found->second.length);
            }
        }
    }
    return true;
}

int inference(void* handle) {
    std::shared_ptr<Network> network;
    Bound buffers;
    const int result = runtimes().with(handle, [&](Runtime& runtime) {
        if (runtime.network) {
            if (!bound(runtime, &buffers)) return -1;
            network = runtime.network;
            return 0;
        }
        for (const auto& [index, output] : runtime.outputs) {
            auto input = runtime.inputs.find(index);
            if (input == runtime.inputs.end() || !input->second.data || !output.data) continue;
            memmove(output.data, input->second.data, std::min(input->second.length, output.length));
        }
        return 0;
    });
    // The network runs outside the lock, so that other runtimes go on.
    if (result != 0 || !network) return result;
    char error[512] = "";
    if (module().run(network->handle, buffers.inputs.data(), buffers.input_lengths.data(), buffers.outputs.data(),
                     buffers.output_lengths.data(), error, sizeof error) != 0) {
        warn(std::string("inference failed: ") + error);
        return -1;
    }
    return 0;
}

// tensorOf() answers a query on input or output index: a network's own
// tensor, or else the one input and the one output, index 0, as large as
// the network, shaped 1x1x1xN.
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
        tensor->dimensions[3] = static_cast<uint32_t>(std::min<unsigned long>(runtime.network_size, UINT32_MAX));
        return 0;
    });
}

int sizeOf(void* handle, bool output, unsigned long index, unsigned long* size) {
    lumora_tflite_tensor tensor;
    if (!size || tensorOf(handle, output, index, &tensor) != 0) return -1;
    *size = static_cast<unsigned long>(tensor.bytes);
    return 0;
}

// Dimensions are right-aligned into four, with leading 1s; a tensor of more
// than four dimensions has no such form.
template <typename Dimensions>
int dimensionsOf(void* handle, bool output, unsigned long index, Dimensions* dimensions) {
    lumora_tflite_tensor tensor;
    if (!dimensions || tensorOf(handle, output, index, &tensor) != 0 || tensor.rank > 4) return -1;
    const uint32_t lead = 4 - tensor.rank;
    for (uint32_t d = 0; d < 4; ++d) dimensions->dimensions[d] = d < lead ? 1 : tensor.dimensions[d - lead];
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
    return runtimes().with(handle, [&](Runtime& runtime) {
        *number = runtime.network ? runtime.network->tensors(output).size() : 1;
        return 0;
    });
}

// Unavailable refuses the call.
struct Unavailable {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return -1;
    }
};

// Workstation<Op> is what the stand-in does for Op: unless specialised it
// accepts the call and changes nothing. Every run() gets the generation
// (4 to 7), then the entry point's arguments, the descriptor pointer last.
template <typename Op>
struct Workstation {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return 0;
    }
};

template <>
struct Workstation<op::TarsiRuntime_create> {
    template <typename Env, typename Info>
    static int run(int, const Env* env, void** handle, Info*) {
        return created(handle, 0, settingsOf(env));
    }
};

template <>
struct Workstation<op::TarsiRuntime_create_with_options> {
    template <typename Env, typename Info>
    static int run(int, const char* options, const Env* env, void** handle, Info*) {
        return created(handle, 0, withOptionText(settingsOf(env), options));
    }
};

template <>
struct Workstation<op::TarsiRuntime_clone> {
    template <typename Info>
    static int run(int, void* handle, void** clone, Info*) {
        // A network is loaded afresh from its model's bytes, which the
        // original's network keeps while it is held here.
        Loaded loaded;
        Settings settings;
        std::shared_ptr<Network> original;
        if (runtimes().with(handle, [&](Runtime& runtime) {
                loaded.size = runtime.network_size;
                settings = runtime.settings;
                original = runtime.network;
                return 0;
            }) != 0) {
            return -1;
        }
        if (original) {
            size_t size = 0;
            const void* model = module().model(original->handle, &size);
            if (!loadNetwork(static_cast<const unsigned char*>(model), size, settings, &loaded.network)) return -1;
        }
        return created(clone, loaded.size, settings, std::move(loaded.network));
    }
};

template <>
struct Workstation<op::TarsiRuntime_loadNetworkFromFile> {
    template <typename Info>
    static int run(int, void* handle, const char* path, Info*) {
        Loaded loaded;
        Settings settings;
        if (!settingsOfRuntime(handle, &settings) || !loadFile(path, settings, &loaded)) return -1;
        return loadInto(handle, std::move(loaded));
    }
};

template <>
struct Workstation<op::TarsiRuntime_loadNetworkFromBuffer> {
    template <typename Info>
    static int run(int, void* handle, const void* buffer, unsigned long size, Info*) {
        Loaded loaded;
        Settings settings;
        if (!settingsOfRuntime(handle, &settings) || !loadBuffer(buffer, size, settings, &loaded)) return -1;
        return loadInto(handle, std::move(loaded));
    }
};

template <>
struct Workstation<op::TarsiRuntime_setInput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, const void* buffer, unsigned long length, Attribute,
                   Info*) {
        return bind(handle, true, index, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setSingleInput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, const void* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, true, 0, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setOffsetedInput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, const void* buffer, unsigned long length, Attribute,
                   unsigned long offset, Info*) {
        return bindAt(handle, true, index, buffer, offset, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setOutput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, void* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, false, index, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setSingleOutput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, void* buffer, unsigned long length, Attribute, Info*) {
        return bind(handle, false, 0, buffer, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_setOffsetedOutput> {
    template <typename Attribute, typename Info>
    static int run(int, void* handle, unsigned long index, void* buffer, unsigned long length, Attribute,
                   unsigned long offset, Info*) {
        return bindAt(handle, false, index, buffer, offset, length);
    }
};

template <>
struct Workstation<op::TarsiRuntime_inference> {
    template <typename Info>
    static int run(int, void* handle, Info*) {
        return inference(handle);
    }
};

// Fences are not available: isFenceSupported says so, and a fenced
// inference is refused.
template <>
struct Workstation<op::TarsiRuntime_isFenceSupported> {
    template <typename Info>
    static int run(int, void* handle, unsigned char* supported, Info*) {
        if (!supported) return -1;
        *supported = 0;
        return known(handle);
    }
};

template <> struct Workstation<op::TarsiRuntime_inferenceFenced> : Unavailable {};

// The size, dimension and rank queries of inputs and outputs, by index or of
// the single one. Nothing is padded: a padded size is the tensor's bytes.
template <bool kOutput>
struct SizeQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long index, unsigned long* size, Info*) {
        return sizeOf(handle, kOutput, index, size);
    }
};

template <bool kOutput>
struct SingleSizeQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long* size, Info*) {
        return sizeOf(handle, kOutput, 0, size);
    }
};

template <bool kOutput>
struct DimensionsQuery {
    template <typename Dimensions, typename Info>
    static int run(int, void* handle, unsigned long index, Dimensions* dimensions, Info*) {
        return dimensionsOf(handle, kOutput, index, dimensions);
    }
};

template <bool kOutput>
struct SingleDimensionsQuery {
    template <typename Dimensions, typename Info>
    static int run(int, void* handle, Dimensions* dimensions, Info*) {
        return dimensionsOf(handle, kOutput, 0, dimensions);
    }
};

template <bool kOutput>
struct RankQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long index, unsigned int* rank, Info*) {
        return rankOf(handle, kOutput, index, rank);
    }
};

template <bool kOutput>
struct NumberQuery {
    template <typename Info>
    static int run(int, void* handle, unsigned long* number, Info*) {
        return numberOf(handle, kOutput, number);
    }
};

template <> struct Workstation<op::TarsiRuntime_getInputSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getInputPaddedSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getOutputPaddedSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getSingleInputSize> : SingleSizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getSingleInputPaddedSize> : SingleSizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getSingleOutputSize> : SingleSizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getSingleOutputPaddedSize> : SingleSizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getInputPaddedDimensions> : DimensionsQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputPaddedDimensions> : DimensionsQuery<true> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleInputPaddedDimensions> : SingleDimensionsQuery<false> {};
template <>
struct Workstation<op::TarsiRuntime_getSingleOutputPaddedDimensions> : SingleDimensionsQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getInputRank> : RankQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputRank> : RankQuery<true> {};
template <> struct Workstation<op::TarsiRuntime_getInputNumber> : NumberQuery<false> {};
template <> struct Workstation<op::TarsiRuntime_getOutputNumber> : NumberQuery<true> {};

template <>
struct Workstation<op::TarsiRuntime_getProfiledQoSData> {
    template <typename Data, typename Info>
    static int run(int, void* handle, Data** data, unsigned char* count, Info*) {
        if (!data || !count) return -1;
        *data = nullptr;
        *count = 0;
        return known(handle);
    }
};

// Networks carry no metadata here.
template <> struct Workstation<op::TarsiRuntime_getMetadataInfo> : Unavailable {};
template <> struct Workstation<op::TarsiRuntime_getMetadata> : Unavailable {};

template <>
struct Workstation<op::TarsiRuntime_release> {
    template <typename Info>
    static int run(int, void* handle, Info*) {
        return runtimes().remove(handle) ? 0 : -1;
    }
};

// The version is the generation's own: 4.0.0, 5.0.0 or 6.0.0.
template <>
struct Workstation<op::TarsiRuntime_getVersion> {
    template <typename Version, typename Info>
    static int run(int generation, Version* version, Info*) {
        if (!version) return -1;
        version->major = static_cast<uint32_t>(generation);
        version->minor = 0;
        version->patch = 0;
        return 0;
    }
};

// The V2 interface creates from a file or a buffer; its count is accepted,
// and its options text read as the classic one's.
template <>
struct Workstation<op::TarsiRuntimeV2_create> {
    template <typename Info>
    static int run(int, const char* path, unsigned long, void** handle, unsigned long, Info*) {
        return createdFromFile(path, Settings{}, handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_create_with_options> {
    template <typename Info>
    static int run(int, const char* path, unsigned long, void** handle, unsigned long, const char* options, Info*) {
        return createdFromFile(path, withOptionText(Settings{}, options), handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_createFromBuffer> {
    template <typename Info>
    static int run(int, const void* buffer, unsigned long size, unsigned long, void** handle, unsigned long, Info*) {
        return createdFromBuffer(buffer, size, Settings{}, handle);
    }
};

template <>
struct Workstation<op::TarsiRuntimeV2_createFromBuffer_with_options> {
    template <typename Info>
    static int run(int, const void* buffer, unsigned long size, unsigned long, void** handle, unsigned long,
                   const char* options, Info*) {
        return createdFromBuffer(buffer, size, withOptionText(Settings{}, options), handle);
    }
};

// A request's buffers are the caller's business: run and enqueue accept a
// request for a known runtime and run it as a classic inference does, a
// network on the buffers bound with the set-input and set-output calls, any
// other network copying each input into its output.
template <>
struct Workstation<op::TarsiRuntimeV2_run> {
    template <typename Request, typename Info>
    static int run(int, void* handle, Request, Info*) {
        return inference(handle);
    }
};

// The workstation answers an enqueued request at once and numbers it; its
// finish callback hears how it went before enqueue returns, so that a caller
// waiting for it is never left waiting.
template <>
struct Workstation<op::TarsiRuntimeV2_enqueue> {
    template <typename Request, typename Info>
    static int run(int, void* handle, Request request, unsigned long* job, Info*) {
        static std::atomic<unsigned long> jobs{0};
        if (!job || known(handle) != 0) return -1;
        *job = ++jobs;
        const int status = inference(handle);
        if (request.finish) request.finish(request.user_data, status);
        return 0;
    }
};

template <> struct Workstation<op::TarsiRuntimeV2_release> : Workstation<op::TarsiRuntime_release> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputNumber> : NumberQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputNumber> : NumberQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputRank> : RankQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputRank> : RankQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputPaddedSize> : SizeQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputPaddedSize> : SizeQuery<true> {};
template <> struct Workstation<op::TarsiRuntimeV2_getInputPaddedDimensions> : DimensionsQuery<false> {};
template <> struct Workstation<op::TarsiRuntimeV2_getOutputPaddedDimensions> : DimensionsQuery<true> {};
template <>
struct Workstation<op::TarsiRuntimeV2_getProfiledQoSData> : Workstation<op::TarsiRuntime_getProfiledQoSData> {};
template <> struct Workstation<op::TarsiRuntimeV2_getMetadataInfo> : Unavailable {};
template <> struct Workstation<op::TarsiRuntimeV2_getMetadata> : Unavailable {};

// Image buffers

constexpr size_t kImageBufferAlignment = 64;

// ImageBuffers holds every buffer handed out, by address, with its size.
class ImageBuffers {
public:
    void* allocate(uint64_t size) {
        if (size == 0 || size > SIZE_MAX - kImageBufferAlignment) return nullptr;
        const size_t rounded = (size + kImageBufferAlignment - 1) / kImageBufferAlignment * kImageBufferAlignment;
        void* address = aligned_alloc(kImageBufferAlignment, rounded);
        if (!address) return nullptr;
        memset(address, 0, rounded);
        std::lock_guard<std::mutex> guard(lock_);
        buffers_.emplace(address, size);
        return address;
    }

    bool release(void* address) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = buffers_.find(address);
        if (found == buffers_.end()) return false;
        free(found->first);
        buffers_.erase(found);
        return true;
    }

    bool owns(void* address) {
        std::lock_guard<std::mutex> guard(lock_);
        return buffers_.count(address) == 1;
    }

private:
    std::mutex lock_;
    std::map<void*, uint64_t> buffers_;
};

ImageBuffers& imageBuffers() {
    static ImageBuffers* buffers = new ImageBuffers;
    return *buffers;
}

// Setting the facility up and taking it down need nothing on a workstation.
struct Accept {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return 1;
    }
};

// GetImageBuffer allocates param->size bytes, zero-filled and 64-byte
// aligned, and stores their address in the caller's record.
struct GetImageBuffer {
    static int run(int, utilImageBufferExtParam* param) {
        if (!param) return 0;
        void* address = imageBuffers().allocate(param->size);
        if (!address) return 0;
        param->virtual_address = address;
        param->handle = address;
        param->fd = -1;
        param->offset = 0;
        param->length = param->size;
        return 1;
    }
};

struct FreeImageBuffer {
    static int run(int, utilImageBufferExtParam& param) { return imageBuffers().release(param.virtual_address); }
};

// There is no cache to maintain: a range over a buffer handed out is done.
struct MaintainCache {
    static int run(int, utilImageBufferExtParam& param) { return imageBuffers().owns(param.virtual_address); }
};

// Debug dumps are disabled on a workstation.
struct NddDisabled {
    static int run(int) { return 0; }
};

}  // namespace

// The runtime entry points of each namespace, from the one list.
#define LUMORA_STANDIN_ENTRY(function, parameters)                                                     \
    int function(LUMORA_EXT_NAMED(parameters)) {                                                       \
        return enter<Workstation<op::function>>(TARSI_GENERATION, #function, LUMORA_EXT_NAMES(parameters)); \
    }

namespace utilTarsiExt4_x {
#define TARSI_GENERATION 4
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt4_x

namespace utilTarsiExt5_x {
#define TARSI_GENERATION 5
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt5_x

namespace utilTarsiExt6_x {
#define TARSI_GENERATION 6
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt6_x

namespace utilTarsiExt7_x {
#define TARSI_GENERATION 7
#define TARSI_ENTRY LUMORA_STANDIN_ENTRY
#include "platform/tarsi_runtime.def"
}  // namespace utilTarsiExt7_x

bool utilImageBufferExtInit(utilImageBufferExtParam* param) {
    return enter<Accept>(0, "utilImageBufferExtInit", param) != 0;
}

bool utilGetImageBufferExt(utilImageBufferExtParam* param) {
    return enter<GetImageBuffer>(0, "utilGetImageBufferExt", param) != 0;
}

bool utilFreeImageBufferExt(utilImageBufferExtParam param) {
    return enter<FreeImageBuffer>(0, "utilFreeImageBufferExt", param) != 0;
}

bool utilCacheFlushByRangeExt(utilImageBufferExtParam param) {
    return enter<MaintainCache>(0, "utilCacheFlushByRangeExt", param) != 0;
}

bool utilCacheInvalidByRangeExt(utilImageBufferExtParam param) {
    return enter<MaintainCache>(0, "utilCacheInvalidByRangeExt", param) != 0;
}

bool utilImageBufferUnInitExt(utilImageBufferExtParam* param) {
    return enter<Accept>(0, "utilImageBufferUnInitExt", param) != 0;
}

int utilExtNddDump(utilNddExtInfo* info) { return enter<Unavailable>(0, "utilExtNddDump", info); }

bool utilExtIsNddEnable() { return enter<NddDisabled>(0, "utilExtIsNddEnable") != 0; }

namespace lumora_host {

void set_extension_recording(bool on) {
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    if (on) r.calls.clear();
    gSwitches.recording.store(on, std::memory_order_release);
}

std::vector<ExtensionCall> extension_calls() {
    Recorded& r = recorded();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.calls;
}

void set_extension_hook(ExtensionHook hook, void* context) {
    gSwitches.context.store(context, std::memory_order_release);
    gSwitches.hook.store(hook, std::memory_order_release);
}

void set_tflite_module(const char* path) {
    std::lock_guard<std::mutex> guard(gModuleLock);
    gModulePath = path ? path : "";
}

}  // namespace lumora_host
