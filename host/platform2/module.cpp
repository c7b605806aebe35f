// The extension stand-in's TensorFlow Lite module: opened once, by file
// name beside the stand-in (or where a test names it), and the networks it
// loads with the settings of their runtime.
#include "module.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lumora_host/extension_control.h"

namespace lumora_platform2 {

namespace {

// anchor() is an address in this library, which dladdr() names the file of.
void anchor() {}

// The module a test named instead of the one beside this library.
std::mutex gModuleLock;
std::string gModulePath;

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

// Debug lines, when the person running the program asks for them; read at
// each load, which costs far more.
bool debugging() {
    const char* value = getenv("LUMORA_RUNTIME_DEBUG");
    return value && *value && strcmp(value, "0") != 0;
}

}  // namespace

void warn(const std::string& text) { fprintf(stderr, "liblumora.platform2: %s\n", text.c_str()); }

bool isTflite(const void* bytes, unsigned long size) {
    return bytes && size >= kTfliteHeadBytes &&
           memcmp(static_cast<const unsigned char*>(bytes) + kTfliteIdentifierOffset, kTfliteIdentifier,
                  kTfliteIdentifierBytes) == 0;
}

namespace {

// briefOpenMpSpin() keeps the OpenMP workers of the module's oneDNN engine
// from spinning long after an inference. libgomp's spin for some
// milliseconds after each parallel region (10 to 20 ms of CPU in 100 ms
// idle, on four threads), which a camera process's other threads lose
// between frames; 10000 turns bridge one primitive to the next and then
// sleep (about 1 ms). libgomp reads its settings once, when the module
// loads it: a process that has OpenMP already, or says how it waits,
// keeps its own.
void briefOpenMpSpin() {
    if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT")) return;
    if (void* loaded = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        return;
    }
    setenv("GOMP_SPINCOUNT", "10000", 0);
}

}  // namespace

const Module& module() {
    // Never closed: networks may outlive any owner of the handle.
    static const Module* opened = [] {
        auto* interface = new Module;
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
        briefOpenMpSpin();
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* reason = dlerror();
            interface->error = std::string("cannot open ") + path + " (" + (reason ? reason : "unknown") + ")";
            return interface;
        }
        interface->load = reinterpret_cast<decltype(interface->load)>(dlsym(library, "lumora_tflite_load"));
        interface->count = reinterpret_cast<decltype(interface->count)>(dlsym(library, "lumora_tflite_count"));
        interface->describe = reinterpret_cast<decltype(interface->describe)>(dlsym(library, "lumora_tflite_describe"));
        interface->run = reinterpret_cast<decltype(interface->run)>(dlsym(library, "lumora_tflite_run"));
        interface->release = reinterpret_cast<decltype(interface->release)>(dlsym(library, "lumora_tflite_release"));
        interface->engine = reinterpret_cast<decltype(interface->engine)>(dlsym(library, "lumora_tflite_engine"));
        interface->model = reinterpret_cast<decltype(interface->model)>(dlsym(library, "lumora_tflite_model"));
        interface->clone = reinterpret_cast<decltype(interface->clone)>(dlsym(library, "lumora_tflite_clone"));
        interface->passed_over =
            reinterpret_cast<decltype(interface->passed_over)>(dlsym(library, "lumora_tflite_passed_over"));
        if (!interface->load || !interface->count || !interface->describe || !interface->run || !interface->release ||
            !interface->engine || !interface->model || !interface->clone || !interface->passed_over) {
            interface->load = nullptr;
            interface->error = path + " lacks the runtime's entry points";
        }
        return interface;
    }();
    return *opened;
}

lumora_tflite_options Settings::options() const {
    const uint32_t cpus = cpusAvailable();
    uint32_t threads = cpu_thread_count;
    if (threads == 0) threads = multicore ? std::min(kMulticoreThreads, cpus) : 1;
    // More threads than CPUs only wait for each other.
    if (threads > cpus) {
        static std::once_flag said;
        std::call_once(said, [&] {
            warn("cpu_thread_count=" + std::to_string(threads) + " is more than the " + std::to_string(cpus) +
                 " CPUs this process may use: its networks run on " + std::to_string(cpus) + " threads");
        });
        threads = cpus;
    }
    return lumora_tflite_options{std::min(threads, kMaxThreads), engine, memory_limit_mb << 20};
}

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
        } else if (key == "engine" &&
                   (value == "auto" || value == "xnnpack" || value == "armnn" || value == "onednn")) {
            settings.engine = value == "xnnpack"  ? LUMORA_TFLITE_ENGINE_XNNPACK
                              : value == "armnn"  ? LUMORA_TFLITE_ENGINE_ARMNN
                              : value == "onednn" ? LUMORA_TFLITE_ENGINE_ONEDNN
                                                  : LUMORA_TFLITE_ENGINE_AUTO;
        } else {
            warn("runtime option '" + word + "' is not known here and is left out");
        }
    }
    return settings;
}

namespace {

// described() takes the module's network handle, or warns of error where
// there is none.
bool described(lumora_tflite_network* handle, const char* error, std::shared_ptr<Network>* network) {
    const Module& runtime = module();
    if (!handle) {
        warn(std::string("TensorFlow Lite network refused: ") + error);
        return false;
    }
    auto loaded = std::make_shared<Network>();
    loaded->handle = handle;
    size_t size = 0;
    runtime.model(handle, &size);
    // A network the automatic choice could not run on XNNPACK says so
    // unasked, with the operators that sent it elsewhere: a clone as its
    // original.
    const std::string passed_over = runtime.passed_over(handle);
    if (!passed_over.empty()) {
        warn("a TensorFlow Lite network of " + std::to_string(size) + " bytes runs on " + runtime.engine(handle) +
             ", not on XNNPACK: " + passed_over);
    } else if (debugging()) {
        fprintf(stderr, "liblumora.platform2: a TensorFlow Lite network of %zu bytes runs on %s\n", size,
                runtime.engine(handle));
    }
    for (const bool output : {false, true}) {
        auto& tensors = output ? loaded->outputs : loaded->inputs;
        tensors.resize(runtime.count(handle, output));
        for (size_t i = 0; i < tensors.size(); ++i) runtime.describe(handle, output, i, &tensors[i]);
    }
    *network = std::move(loaded);
    return true;
}

}  // namespace

bool loadNetwork(const unsigned char* model, size_t size, const Settings& settings, std::shared_ptr<Network>* network) {
    const Module& runtime = module();
    if (!runtime.load) {
        warn("a TensorFlow Lite network needs the runtime module: " + runtime.error +
             "; install " LUMORA_TFLITE_PACKAGES " and rebuild");
        return false;
    }
    // A refusal names every fault of the model.
    char error[8192] = "";
    const lumora_tflite_options options = settings.options();
    return described(runtime.load(model, size, &options, error, sizeof error), error, network);
}

bool cloneNetwork(const Network& original, const Settings& settings, std::shared_ptr<Network>* network) {
    char error[8192] = "";
    const lumora_tflite_options options = settings.options();
    return described(module().clone(original.handle, &options, error, sizeof error), error, network);
}

}  // namespace lumora_platform2

namespace lumora_host {

void set_tflite_module(const char* path) {
    std::lock_guard<std::mutex> guard(lumora_platform2::gModuleLock);
    lumora_platform2::gModulePath = path ? path : "";
}

}  // namespace lumora_host
