// The runtime module against TensorFlow Lite's own runtime: every case of
// reference_cases (one-operator models, float and 8-bit, and the camera
// networks as shipped) runs through the library's runtime calls on each
// engine, chosen with the runtime's engine= option, and its outputs agree
// with those LiteRT.js wrote for it (the reference.litert fixture) within
// the case's tolerance. Each run is a child process of its own, so that an
// engine that takes the process down or never finishes is a difference
// like any other. The cases that differ today are listed in
// known_failures.txt: each listed case must still differ, and every other
// must agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumora/tarsi.h"
#include "lumora_host/properties_control.h"
#include "nlohmann/json.hpp"
#include "platform/system_properties.h"
#include "reference_cases.h"
#include "support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// How long one run may take: Arm NN's reference backend under qemu is slow,
// but not this slow on the table's small tensors.
constexpr int kDeadlineSeconds = 90;

// Param is one test: a case on an engine at a number of threads.
struct Param {
    std::string name;  // the test's, and its key in known_failures.txt
    std::string case_name;
    std::string engine;  // the runtime's engine= word
    int threads;
};

void PrintTo(const Param& param, std::ostream* os) { *os << param.name; }

std::string capitalized(std::string word) {
    word[0] = static_cast<char>(toupper(word[0]));
    return word;
}

// The engines this build's module has, as the engine= option names them,
// and the automatic choice where it runs every case: with XNNPACK and Arm
// NN (oneDNN, beside XNNPACK, runs only what XNNPACK runs too).
std::vector<std::string> engines() {
    if (!LUMORA_REFERENCE_WITH_XNNPACK) return {"armnn"};
    std::vector<std::string> built{"xnnpack"};
    if (LUMORA_REFERENCE_WITH_ONEDNN) built.push_back("onednn");
    if (LUMORA_REFERENCE_WITH_ARMNN) {
        built.insert(built.begin(), "auto");
        built.push_back("armnn");
    }
    return built;
}

std::vector<Param> params(const std::vector<std::string>& cases, const std::vector<int>& threads) {
    std::vector<Param> all;
    for (const std::string& c : cases) {
        for (const std::string& engine : engines()) {
            for (const int count : threads) {
                std::string name = c + "_" + capitalized(engine);
                if (threads.size() > 1) name += "_" + std::to_string(count) + "Threads";
                all.push_back({name, c, engine, count});
            }
        }
    }
    return all;
}

std::vector<Param> operatorParams() {
    std::vector<std::string> names;
    for (const lumora_reference::Case& c : lumora_reference::operatorCases()) names.push_back(c.name);
    return params(names, {1});
}

// The failure of a run whose network the module refused.
constexpr char kRefused[] = "refused at load";

// Outcome is what one run of the module did.
struct Outcome {
    bool loaded = false;
    bool ran = false;
    std::string failure;  // why it did not load or run, or how the process ended
    std::string log;      // the stand-in's lines on stderr
    std::vector<Bytes> outputs;
};

// Shared is the memory a run's child writes its outputs into.
struct Shared {
    uint32_t loaded, ran, count;
    uint64_t sizes[64];
    char failure[1024];
};

std::string readText(int fd) {
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
    return text;
}

// runInChild() is the child's side: the library's calls, as a user makes
// them, with the stand-in's debug line saying which engine runs it.
void runInChild(const std::string& model, const std::vector<Bytes>& inputs, const std::string& options, Shared* shared,
                uint8_t* data, size_t room) {
    const auto fail = [&](const std::string& why) {
        snprintf(shared->failure, sizeof shared->failure, "%s", why.c_str());
        _exit(0);
    };
    setenv("LUMORA_RUNTIME_DEBUG", "1", 1);
    lumora_host::clear_properties();
    if (__system_property_set("ro.vendor.kpx_nn_support", "1") != 0) fail("the property cannot be set");
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    void* runtime = nullptr;
    if (utilTarsiInit(&info) != 0 || utilTarsiCreateWithOptions(options.c_str(), nullptr, &runtime, info) != 0) {
        fail("the runtime cannot be made");
    }
    if (utilTarsiLoadNetworkFromFile(runtime, model.c_str(), info) != 0) fail(kRefused);
    shared->loaded = 1;
    unsigned long count = 0, input_count = 0;
    if (utilTarsiGetOutputNumber(runtime, &count, info) != 0 ||
        utilTarsiGetInputNumber(runtime, &input_count, info) != 0 || count > 64) {
        fail("loaded, but its inputs and outputs cannot be counted");
    }
    if (input_count != inputs.size()) {
        fail("loaded with " + std::to_string(input_count) + " inputs, the reference with " +
             std::to_string(inputs.size()));
    }
    const utilBufferAttribute host{-1};
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (utilTarsiSetInput(runtime, i, inputs[i].data(), inputs[i].size(), host, info) != 0) {
            fail("input " + std::to_string(i) + " cannot be bound");
        }
    }
    size_t used = 0;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long size = 0;
        if (utilTarsiGetOutputSize(runtime, i, &size, info) != 0 || used + size > room) {
            fail("output " + std::to_string(i) + " has no size or one past the reference's");
        }
        shared->sizes[i] = size;
        // A byte the engine leaves unwritten shows.
        memset(data + used, 0xA5, size);
        if (utilTarsiSetOutput(runtime, i, data + used, size, host, info) != 0) {
            fail("output " + std::to_string(i) + " cannot be bound");
        }
        used += size;
    }
    shared->count = static_cast<uint32_t>(count);
    if (utilTarsiInference(runtime, info) != 0) fail("loaded, then the inference failed");
    shared->ran = 1;
    utilTarsiRelease(runtime, info);
    utilTarsiUnInit(&info);
    _exit(0);
}

// run() runs the model at path on the module in a child process, with
// room for outputs of at most room bytes in all.
Outcome run(const std::string& model, const std::vector<Bytes>& inputs, const std::string& engine, int threads,
            size_t room) {
    Outcome outcome;
    const size_t bytes = sizeof(Shared) + room;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        outcome.failure = "no shared memory";
        return outcome;
    }
    auto* shared = static_cast<Shared*>(memory);
    uint8_t* data = static_cast<uint8_t*>(memory) + sizeof(Shared);
    char log_path[] = "/tmp/lumora-reference-log-XXXXXX";
    const int log = mkstemp(log_path);
    unlink(log_path);
    const std::string options = "engine=" + engine + " cpu_thread_count=" + std::to_string(threads);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(log, STDERR_FILENO);
        runInChild(model, inputs, options, shared, data, room);
    }
    int status = 0;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
    while (child > 0 && !(finished = waitpid(child, &status, WNOHANG) == child) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (child > 0 && !finished) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    outcome.log = readText(log);
    close(log);
    outcome.loaded = shared->loaded;
    outcome.ran = shared->ran;
    if (child < 0) {
        outcome.failure = "no child process";
    } else if (!finished) {
        outcome.failure = "did not finish in " + std::to_string(kDeadlineSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        outcome.failure = std::string("the process died of ") + strsignal(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
        outcome.failure = "the process ended with " + std::to_string(WEXITSTATUS(status));
    } else if (!outcome.ran) {
        outcome.failure = shared->failure;
    }
    if (outcome.ran) {
        size_t at = 0;
        for (uint32_t i = 0; i < shared->count; ++i) {
            outcome.outputs.emplace_back(data + at, data + at + shared->sizes[i]);
            at += shared->sizes[i];
        }
    }
    munmap(memory, bytes);
    return outcome;
}

Bytes readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The reference's output: its type, shape and bytes.
struct Expected {
    std::string type;
    std::vector<int64_t> shape;
    Bytes bytes;
};

template <typename T>
T valueAt(const Bytes& bytes, size_t i) {
    T value;
    memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
    return value;
}

// difference() is empty where got agrees with expected within tolerance,
// else what differs: the largest error, where, and the two values.
std::string difference(const Bytes& got, const Expected& expected, const nlohmann::json& tolerance, double* error) {
    if (got.size() != expected.bytes.size()) {
        return std::to_string(got.size()) + " bytes, the reference's " + std::to_string(expected.bytes.size());
    }
    std::ostringstream text;
    if (expected.type == "float32") {
        const size_t count = got.size() / sizeof(float);
        double scale = 1;
        if (tolerance["scaled"].get<bool>()) {
            for (size_t i = 0; i < count; ++i)
                scale = std::max(scale, std::fabs(double{valueAt<float>(expected.bytes, i)}));
        }
        const double absolute = tolerance["absolute"].get<double>() * scale;
        const double relative = tolerance["relative"].get<double>();
        size_t worst = 0;
        double worst_ratio = 0;
        for (size_t i = 0; i < count; ++i) {
            const double a = valueAt<float>(got, i), b = valueAt<float>(expected.bytes, i);
            // Not a number, or an infinity where the reference has none, is off by infinitely much.
            const double off = a == b ? 0 : std::isnan(a - b) ? INFINITY : std::fabs(a - b);
            const double ratio = off / (absolute + relative * std::fabs(b));
            if (ratio > worst_ratio) {
                worst_ratio = ratio;
                worst = i;
            }
            *error = std::max(*error, off);
        }
        if (worst_ratio <= 1) return "";
        text << "max error " << *error << " (tolerance " << absolute << " + " << relative << " x |reference|); at "
             << worst << " got " << valueAt<float>(got, worst) << ", reference "
             << valueAt<float>(expected.bytes, worst);
        return text.str();
    }
    // 8-bit outputs are compared in steps of their quantization; int32 alike.
    if (expected.type != "uint8" && expected.type != "int8" && expected.type != "int32") {
        return "an output of type " + expected.type + ", which is not compared";
    }
    const auto valueOf = [&](const Bytes& bytes, size_t i) -> long {
        if (expected.type == "int32") return valueAt<int32_t>(bytes, i);
        return expected.type == "int8" ? long{static_cast<int8_t>(bytes[i])} : long{bytes[i]};
    };
    long worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < got.size() / (expected.type == "int32" ? 4 : 1); ++i) {
        const long off = std::labs(valueOf(got, i) - valueOf(expected.bytes, i));
        if (off > worst) {
            worst = off;
            at = i;
        }
    }
    *error = static_cast<double>(worst);
    if (worst <= tolerance["quanta"].get<long>()) return "";
    text << "max error " << worst << " quanta (tolerance " << tolerance["quanta"].get<long>() << ") at " << at;
    return text.str();
}

// knownFailures() is known_failures.txt: each test's name and what it
// said of it.
const std::map<std::string, std::string>& knownFailures() {
    static const std::map<std::string, std::string> known = [] {
        std::map<std::string, std::string> lines;
        std::ifstream file(LUMORA_REFERENCE_KNOWN_FAILURES);
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line[0] == '#') continue;
            const size_t space = line.find(' ');
            lines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return lines;
    }();
    return known;
}

nlohmann::json readJson(const std::string& path) {
    std::ifstream file(path);
    return nlohmann::json::parse(file, nullptr, false);
}

// Written is a case as the fixtures wrote it: its model and inputs, the
// reference's outputs, and its tolerance.
struct Written {
    std::string model;
    bool shipped = false;  // a camera network, loaded from its package
    std::vector<Bytes> inputs;
    std::vector<Expected> expected;
    nlohmann::json tolerance;
};

void readWritten(const std::string& name, Written* written) {
    const std::string dir = LUMORA_REFERENCE_CASES_DIR;
    const nlohmann::json manifest = readJson(dir + "/manifest.json");
    ASSERT_TRUE(manifest.is_object()) << dir << "/manifest.json is not there: the fixture reference.cases writes it";
    const auto entry = std::find_if(manifest["cases"].begin(), manifest["cases"].end(),
                                    [&](const nlohmann::json& c) { return c["name"] == name; });
    ASSERT_NE(entry, manifest["cases"].end()) << name << " is not in the manifest";
    const std::string output = dir + "/" + (*entry)["output"].get<std::string>();
    const nlohmann::json reference = readJson(output + ".json");
    ASSERT_TRUE(reference.is_object()) << output << ".json is not there: the fixture reference.litert writes it";
    ASSERT_FALSE(reference.contains("error")) << "LiteRT.js refuses the case: " << reference["error"];
    for (size_t i = 0; i < reference["outputs"].size(); ++i) {
        const nlohmann::json& described = reference["outputs"][i];
        written->expected.push_back(
            {described["type"], described["shape"], readBytes(output + "." + std::to_string(i) + ".bin")});
    }
    for (const nlohmann::json& file : (*entry)["inputs"]) {
        written->inputs.push_back(readBytes(dir + "/" + file.get<std::string>()));
    }
    written->model = (*entry)["model"].get<std::string>();
    if (written->model[0] != '/') written->model = dir + "/" + written->model;
    written->shipped = (*entry)["shipped"].get<bool>();
    written->tolerance = (*entry)["tolerance"];
}

// whatDiffers() is empty where the run agrees with the reference, else what
// differs: how the run failed, with the stand-in's reason, or the first
// output off by more than the tolerance. *error is the largest difference.
std::string whatDiffers(const Outcome& outcome, const Written& written, double* error) {
    std::string differs;
    if (!outcome.ran) {
        differs = outcome.failure;
        const std::string said = "refused: ";
        const size_t refusal = outcome.log.find(said);
        if (refusal != std::string::npos) {
            const size_t start = refusal + said.size();
            differs += ": " + outcome.log.substr(start, outcome.log.find('\n', start) - start);
        }
    } else if (outcome.outputs.size() != written.expected.size()) {
        differs = std::to_string(outcome.outputs.size()) + " outputs, the reference's " +
                  std::to_string(written.expected.size());
    } else {
        for (size_t i = 0; i < written.expected.size() && differs.empty(); ++i) {
            const std::string off = difference(outcome.outputs[i], written.expected[i], written.tolerance, error);
            if (!off.empty()) differs = "output " + std::to_string(i) + ": " + off;
        }
    }
    // A sanitizer's report in the child is a fault, whatever the outputs.
    for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
        if (differs.empty() && outcome.log.find(report) != std::string::npos) {
            differs = std::string("a sanitizer's report: ") + report;
        }
    }
    return differs;
}

// numberText() is value as a stream prints it: 1.5e-07, not 0.000000.
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

class ReferenceTest : public testing::TestWithParam<Param> {};

TEST_P(ReferenceTest, AgreesWithTensorFlowLite) {
    const Param& param = GetParam();
    Written written;
    ASSERT_NO_FATAL_FAILURE(readWritten(param.case_name, &written));
    size_t room = 0;
    for (const Expected& output : written.expected) room += output.bytes.size();
    const Outcome outcome = run(written.model, written.inputs, param.engine, param.threads, room);
    // An engine may refuse an operator, with its reason, and the automatic
    // choice then runs it on another; but the camera networks run on
    // XNNPACK and on oneDNN.
    const bool must_load =
        param.engine == "auto" || (written.shipped && (param.engine == "xnnpack" || param.engine == "onednn"));
    const bool refused = !outcome.loaded && outcome.failure == kRefused;
    double error = 0;
    const std::string differs = refused && !must_load ? "" : whatDiffers(outcome, written, &error);
    // The line the note of each network's largest error is read from.
    std::cout << param.name << ": "
              << (!differs.empty() ? differs
                  : refused        ? "refused on " + param.engine
                                   : "agrees, max error " + numberText(error))
              << "\n"
              << outcome.log;
    if (knownFailures().count(param.name)) {
        EXPECT_FALSE(differs.empty()) << param.name << (refused ? " is refused with its reason" : " agrees")
                                      << " now (max error " << error << "): take its line out of known_failures.txt";
    } else {
        EXPECT_TRUE(differs.empty()) << param.name << " differs from TensorFlow Lite: " << differs << "\n"
                                     << outcome.log;
    }
}

// Every line of known_failures.txt names a test of the table, on some
// build: a line mistyped would otherwise excuse nothing and stay.
TEST(KnownFailures, EachNamesACaseOnAnEngine) {
    std::vector<std::string> cases;
    for (const lumora_reference::Case& c : lumora_reference::operatorCases()) cases.push_back(c.name + "_");
    for (size_t i = 0; i < lumora_reference::kNetworkCount; ++i) {
        cases.push_back(std::string(lumora_reference::kNetworks[i].name) + "_");
    }
    ASSERT_TRUE(std::ifstream(LUMORA_REFERENCE_KNOWN_FAILURES).good())
        << LUMORA_REFERENCE_KNOWN_FAILURES << " cannot be read";
    for (const auto& [name, what] : knownFailures()) {
        bool named = false;
        for (const std::string& c : cases) {
            for (const char* engine : {"Auto", "Xnnpack", "Onednn", "Armnn"}) {
                const std::string test = c + engine;
                named |= name == test || name == test + "_1Threads" || name == test + "_4Threads";
            }
        }
        EXPECT_TRUE(named) << name << " (" << what << ") names no test";
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, ReferenceTest, testing::ValuesIn(operatorParams()), lumora_test::caseName);

#if LUMORA_REFERENCE_NETWORKS
std::vector<Param> networkParams() {
    std::vector<std::string> names;
    for (size_t i = 0; i < lumora_reference::kNetworkCount; ++i) names.push_back(lumora_reference::kNetworks[i].name);
    return params(names, {1, 4});
}

INSTANTIATE_TEST_SUITE_P(Networks, ReferenceTest, testing::ValuesIn(networkParams()), lumora_test::caseName);
#endif

}  // namespace
