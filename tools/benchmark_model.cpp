// lumora_benchmark_model times a TensorFlow Lite network on the platform's
// runtime, through the library's own runtime calls, as TensorFlow Lite's
// benchmark_model times one on TensorFlow Lite: the load, the first
// inference, the warm-up and the steady state (median, mean, 90th
// percentile, least and most), the peak memory, which engine runs each part
// of the network and why, and with --enable_op_profiling each operator's
// time and each kind of operator's.
//
//   lumora_benchmark_model --graph=FILE [--num_threads=N] [--num_runs=N] [--min_secs=S] [--max_secs=S]
//                          [--warmup_runs=N] [--warmup_min_secs=S] [--enable_op_profiling=true|false]
//                          [--input_layer_value_files=INDEX:FILE,...] [--engine=auto|xnnpack|onednn|armnn]
//                          [--memory_limit_mb=N] [--generation=4|5|6|7]
//
// The flags of TensorFlow Lite's tool mean what they mean there; an input is
// named by its index, since the runtime's calls number them. The report
// goes to stdout; progress lines of long runs and errors to stderr.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lumora/tarsi.h"
#include "network_file.h"
#include "tile_progress.h"

namespace {

constexpr const char* kProgram = "lumora_benchmark_model";
// The most inputs or outputs a network of the runtime has.
constexpr unsigned long kMaxTensors = 64;
// The most operators of a profiled step that are one operator and the
// activations fused into it.
constexpr size_t kFusedOperators = 3;

struct Flags {
    std::string graph;
    int num_threads = -1;  // -1: the runtime's choice
    int num_runs = 50;
    double min_secs = 1.0;
    double max_secs = 150.0;
    int warmup_runs = 1;
    double warmup_min_secs = 0.5;
    bool enable_op_profiling = false;
    std::string input_layer_value_files;
    std::string engine = "auto";
    long memory_limit_mb = 0;  // 0: the runtime's default
    int generation = 7;
};

void usage(FILE* to) {
    fprintf(to,
            "usage: %s --graph=FILE [--num_threads=N] [--num_runs=N] [--min_secs=S] [--max_secs=S]\n"
            "       [--warmup_runs=N] [--warmup_min_secs=S] [--enable_op_profiling=true|false]\n"
            "       [--input_layer_value_files=INDEX:FILE,...] [--engine=auto|xnnpack|onednn|armnn]\n"
            "       [--memory_limit_mb=N] [--generation=4|5|6|7]\n"
            "Times the TensorFlow Lite network FILE on the platform's runtime. The runs go on until\n"
            "there are num_runs of them and min_secs have passed, or max_secs have; the warm-up\n"
            "alike. An input file holds its tensor's raw bytes; inputs without one get random\n"
            "values (from 0 to 1 for elements of 4 bytes, taken for float32).\n",
            kProgram);
}

bool fail(const std::string& message) {
    fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return false;
}

// The value readers are false, having said why, for a value that is not
// one of their kind.
bool readInt(const std::string& flag, const std::string& text, long low, long high, long* value) {
    char* end = nullptr;
    errno = 0;
    const long number = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || number < low || number > high) {
        return fail("--" + flag + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", not \"" + text + "\"");
    }
    *value = number;
    return true;
}

bool readSeconds(const std::string& flag, const std::string& text, double* value) {
    char* end = nullptr;
    const double number = strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(number >= 0) || number > 1e6) {
        return fail("--" + flag + " takes seconds, 0 or more, not \"" + text + "\"");
    }
    *value = number;
    return true;
}

bool readBool(const std::string& flag, const std::string& text, bool* value) {
    if (text == "true" || text == "1") {
        *value = true;
    } else if (text == "false" || text == "0") {
        *value = false;
    } else {
        return fail("--" + flag + " takes true or false, not \"" + text + "\"");
    }
    return true;
}

// parseFlags() reads --name=value (or --name value) flags; false, having
// said why, for a command line it does not take.
bool parseFlags(int argc, char** argv, Flags* flags) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            exit(0);
        }
        if (argument.rfind("--", 0) != 0) {
            usage(stderr);
            return fail("\"" + argument + "\" is not a flag (the network is --graph=FILE)");
        }
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (name == "enable_op_profiling") {
            value = "true";
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return fail("--" + name + " needs a value");
        }
        long number = 0;
        bool ok = true;
        if (name == "graph") {
            flags->graph = value;
            ok = !value.empty() || fail("--graph needs a file name");
        } else if (name == "num_threads") {
            ok = readInt(name, value, -1, 64, &number);
            flags->num_threads = static_cast<int>(number);
        } else if (name == "num_runs") {
            ok = readInt(name, value, 1, 100000000, &number);
            flags->num_runs = static_cast<int>(number);
        } else if (name == "warmup_runs") {
            ok = readInt(name, value, 0, 100000000, &number);
            flags->warmup_runs = static_cast<int>(number);
        } else if (name == "min_secs") {
            ok = readSeconds(name, value, &flags->min_secs);
        } else if (name == "max_secs") {
            ok = readSeconds(name, value, &flags->max_secs);
        } else if (name == "warmup_min_secs") {
            ok = readSeconds(name, value, &flags->warmup_min_secs);
        } else if (name == "enable_op_profiling") {
            ok = readBool(name, value, &flags->enable_op_profiling);
        } else if (name == "input_layer_value_files") {
            flags->input_layer_value_files = value;
        } else if (name == "engine") {
            flags->engine = value;
            ok = value == "auto" || value == "xnnpack" || value == "onednn" || value == "armnn" ||
                 fail("--engine takes auto, xnnpack, onednn or armnn, not \"" + value + "\"");
        } else if (name == "memory_limit_mb") {
            ok = readInt(name, value, 1, 1L << 20, &flags->memory_limit_mb);
        } else if (name == "generation") {
            ok = readInt(name, value, 4, 7, &number);
            flags->generation = static_cast<int>(number);
        } else {
            usage(stderr);
            return fail("unknown flag --" + name);
        }
        if (!ok) return false;
    }
    if (flags->graph.empty()) {
        usage(stderr);
        return fail("no network: --graph=FILE names it");
    }
    if (flags->generation == 4 &&
        (flags->enable_op_profiling || flags->engine != "auto" || flags->memory_limit_mb != 0)) {
        return fail(
            "--enable_op_profiling, --engine and --memory_limit_mb are runtime options, which the 4.x runtime's "
            "create call does not take: use --generation 5, 6 or 7");
    }
    return true;
}

double seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// residentMiB() is the process's resident memory, now or at its peak, from
// /proc (whose peak, unlike getrusage()'s, starts afresh with the program
// rather than with the process that started it); 0 where it cannot be read.
double residentMiB(bool peak) {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return 0;
    const char* field = peak ? "VmHWM:" : "VmRSS:";
    char line[256];
    double kib = 0;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, field, strlen(field)) == 0) kib = strtod(line + strlen(field), nullptr);
    }
    fclose(status);
    return kib / 1024;
}

// A tensor of the network, as the runtime describes it, and its bytes.
struct Tensor {
    unsigned long size = 0;
    std::string shape;  // "1x256x256x3", or "" where the runtime gives none
    std::vector<unsigned char> bytes;
};

// One step of the network's plan, from the runtime's metadata entry
// "lumora.steps": the part it belongs to, its engine and why, and its
// operators' indices and names.
struct Step {
    unsigned part = 0;
    std::string engine, why;
    std::vector<std::pair<unsigned, std::string>> operators;
};

// Runtime is one runtime of the chosen generation with the network loaded,
// through the classic calls.
class Runtime {
public:
    explicit Runtime(const Flags& flags) : flags_(flags) {
        info_.generation = static_cast<uint32_t>(flags.generation - 4);
    }
    ~Runtime() {
        if (runtime_) utilTarsiRelease(runtime_, info_);
        if (started_) utilTarsiUnInit(&info_);
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    bool load() {
        if (utilTarsiInit(&info_) != 0) {
            return fail(
                "no neural-network runtime here (it needs ro.vendor.kpx_nn_support=1; on a workstation, "
                "check the file LUMORA_PROPERTIES names)");
        }
        started_ = true;
        utilEnvOptions environment{};
        if (flags_.num_threads > 0) environment.cpu_thread_count = static_cast<uint32_t>(flags_.num_threads);
        int created = 0;
        if (flags_.generation == 4) {
            created = utilTarsiCreate(&environment, &runtime_, info_);
        } else {
            std::string options = "engine=" + flags_.engine;
            if (flags_.num_threads > 0) options += " cpu_thread_count=" + std::to_string(flags_.num_threads);
            if (flags_.memory_limit_mb > 0) options += " memory_limit_mb=" + std::to_string(flags_.memory_limit_mb);
            if (flags_.enable_op_profiling) options += " profiling=1";
            created = utilTarsiCreateWithOptions(options.c_str(), &environment, &runtime_, info_);
        }
        if (created != 0) return fail("the " + generationName() + " runtime cannot be created");
        if (utilTarsiLoadNetworkFromFile(runtime_, flags_.graph.c_str(), info_) != 0) {
            return fail("the " + generationName() + " runtime refuses " + flags_.graph +
                        " (the runtime's line above says why)");
        }
        return true;
    }

    bool describe(std::vector<Tensor>* inputs, std::vector<Tensor>* outputs) {
        for (const bool output : {false, true}) {
            auto& tensors = output ? *outputs : *inputs;
            for (unsigned long i = 0; i < kMaxTensors; ++i) {
                Tensor tensor;
                const int sized = output ? utilTarsiGetOutputSize(runtime_, i, &tensor.size, info_)
                                         : utilTarsiGetInputSize(runtime_, i, &tensor.size, info_);
                if (sized != 0) break;
                utilRuntimeAPIDimensions dimensions{};
                const int shaped = output ? utilTarsiGetOutputPaddedDimensions(runtime_, i, &dimensions, info_)
                                          : utilTarsiGetInputPaddedDimensions(runtime_, i, &dimensions, info_);
                if (shaped == 0) {
                    for (uint32_t d : dimensions.dimensions) {
                        tensor.shape += (tensor.shape.empty() ? "" : "x") + std::to_string(d);
                    }
                }
                tensor.bytes.resize(tensor.size);
                tensors.push_back(std::move(tensor));
            }
        }
        return !inputs->empty() || fail("the runtime describes no input of the network");
    }

    bool bind(std::vector<Tensor>& inputs, std::vector<Tensor>& outputs) {
        const utilBufferAttribute memory{-1};
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (utilTarsiSetInput(runtime_, i, inputs[i].bytes.data(), inputs[i].size, memory, info_) != 0) {
                return fail("input " + std::to_string(i) + " cannot be bound");
            }
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (utilTarsiSetOutput(runtime_, i, outputs[i].bytes.data(), outputs[i].size, memory, info_) != 0) {
                return fail("output " + std::to_string(i) + " cannot be bound");
            }
        }
        return true;
    }

    bool infer() { return utilTarsiInference(runtime_, info_) == 0 || fail("an inference failed"); }

    // profile() is the nanoseconds of each step of the last inference.
    std::vector<uint64_t> profile() {
        utilProfiledQoSData* data = nullptr;
        unsigned char count = 0;
        std::vector<uint64_t> steps;
        if (utilTarsiGetProfiledQoSData(runtime_, &data, &count, info_) != 0 || !data) return steps;
        for (unsigned i = 0; i < count; ++i) steps.push_back(data[i].execution_time);
        return steps;
    }

    // metadata() is the runtime's entry name, or empty where it has none
    // (the 4.x runtime has no metadata query).
    std::string metadata(const char* name) {
        unsigned long size = 0;
        if (flags_.generation == 4 || utilTarsiGetMetadataInfo(runtime_, name, &size, info_) != 0 || size == 0) {
            return "";
        }
        std::vector<char> text(size);
        if (utilTarsiGetMetadata(runtime_, name, text.data(), size, info_) != 0) return "";
        return std::string(text.data());
    }

    std::string generationName() const { return std::to_string(flags_.generation) + ".x"; }

private:
    const Flags& flags_;
    utilTarsiInfo info_{};
    bool started_ = false;
    void* runtime_ = nullptr;
};

// split() is text's pieces between separators, empty ones left out.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// readSteps() reads the "lumora.steps" entry: a line a step, its part,
// engine, reason and operators ("index:NAME" apart by spaces) apart by
// tabs.
std::vector<Step> readSteps(const std::string& text) {
    std::vector<Step> steps;
    for (const std::string& line : split(text, '\n')) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != 4) continue;
        Step step;
        step.part = static_cast<unsigned>(strtoul(fields[0].c_str(), nullptr, 10));
        step.engine = fields[1];
        step.why = fields[2];
        for (const std::string& item : split(fields[3], ' ')) {
            const size_t colon = item.find(':');
            if (colon == std::string::npos) continue;
            step.operators.emplace_back(static_cast<unsigned>(strtoul(item.c_str(), nullptr, 10)),
                                        item.substr(colon + 1));
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// fillInputs() fills each input from its file, or with random values.
bool fillInputs(const std::string& files, std::vector<Tensor>* inputs) {
    std::set<size_t> given;
    for (const std::string& item : split(files, ',')) {
        const size_t colon = item.find(':');
        long index = 0;
        if (colon == std::string::npos || !readInt("input_layer_value_files' input", item.substr(0, colon), 0,
                                                   static_cast<long>(inputs->size()) - 1, &index)) {
            return fail("--input_layer_value_files takes INDEX:FILE items apart by commas, not \"" + item + "\"");
        }
        const std::string path = item.substr(colon + 1);
        Tensor& tensor = (*inputs)[static_cast<size_t>(index)];
        FILE* file = fopen(path.c_str(), "rb");
        if (!file) return fail("input file " + path + " cannot be read: " + strerror(errno));
        const size_t got = fread(tensor.bytes.data(), 1, tensor.bytes.size(), file);
        const bool longer = fgetc(file) != EOF;
        fclose(file);
        if (got != tensor.bytes.size() || longer) {
            return fail("input file " + path + " does not hold input " + std::to_string(index) + "'s " +
                        std::to_string(tensor.bytes.size()) + " bytes");
        }
        given.insert(static_cast<size_t>(index));
    }
    uint32_t state = 12345;
    for (size_t i = 0; i < inputs->size(); ++i) {
        if (given.count(i)) continue;
        Tensor& tensor = (*inputs)[i];
        const bool floats = tensor.size % 4 == 0;
        for (size_t b = 0; b < tensor.bytes.size(); b += floats ? 4 : 1) {
            state = state * 1664525u + 1013904223u;
            if (floats) {
                const float value = static_cast<float>(state >> 8) / 16777216.0f;
                memcpy(&tensor.bytes[b], &value, sizeof value);
            } else {
                tensor.bytes[b] = static_cast<unsigned char>(state >> 24);
            }
        }
    }
    return true;
}

// Statistics of a phase's inference times, in milliseconds.
struct Statistics {
    size_t count = 0;
    double median = 0, mean = 0, p90 = 0, min = 0, max = 0, stddev = 0;
};

Statistics statisticsOf(std::vector<double> times) {
    Statistics s;
    s.count = times.size();
    if (times.empty()) return s;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    s.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    // The nearest rank: the least time that 90% of the runs do not pass.
    s.p90 = times[static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n))) - 1];
    s.min = times.front();
    s.max = times.back();
    double sum = 0;
    for (double t : times) sum += t;
    s.mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double t : times) squares += (t - s.mean) * (t - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(n));
    return s;
}

// Timings runs inferences until there are at least runs of them and
// min_secs have passed, or max_secs have, saying how far it has got on a
// long run; each inference's milliseconds, and with a profile each step's
// nanoseconds summed.
struct Timings {
    std::vector<double> ms;
    std::vector<uint64_t> step_sums;
    size_t profiled_runs = 0;
    double seconds = 0;
};

bool timeRuns(Runtime& runtime, const char* phase, int runs, double min_secs, double max_secs, Timings* timings) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t expected = static_cast<uint32_t>(runs);
    // A line every two seconds: a run of the default second says nothing.
    lumora_demo::TileProgress progress(expected, 2000, "runs");
    while (true) {
        const auto elapsed = seconds(std::chrono::steady_clock::now() - start);
        const bool enough = static_cast<int>(timings->ms.size()) >= runs && elapsed >= min_secs;
        if (enough || (elapsed >= max_secs && !timings->ms.empty())) break;
        const auto before = std::chrono::steady_clock::now();
        if (!runtime.infer()) return false;
        timings->ms.push_back(seconds(std::chrono::steady_clock::now() - before) * 1000);
        const std::vector<uint64_t> steps = runtime.profile();
        if (!steps.empty() && (timings->step_sums.empty() || steps.size() == timings->step_sums.size())) {
            timings->step_sums.resize(steps.size());
            for (size_t s = 0; s < steps.size(); ++s) timings->step_sums[s] += steps[s];
            ++timings->profiled_runs;
        }
        // The count expected follows the time a run takes: more where
        // min_secs asks for more runs than runs, fewer where max_secs ends
        // the phase first.
        const double done = seconds(std::chrono::steady_clock::now() - start);
        const double per_run = done / static_cast<double>(timings->ms.size());
        if (per_run > 0) {
            const double wanted = std::min(std::max(static_cast<double>(runs), min_secs / per_run), max_secs / per_run);
            const auto total = static_cast<uint32_t>(std::clamp(std::ceil(wanted), 1.0, 4e9));
            if (total != expected) {
                expected = total;
                progress.setTotal(expected);
            }
        }
        const std::string line = progress.tileDone(done * 1000);
        if (!line.empty()) fprintf(stderr, "%s: %s: %s\n", kProgram, phase, line.c_str());
    }
    timings->seconds = seconds(std::chrono::steady_clock::now() - start);
    return true;
}

void printStatistics(const char* phase, const Timings& timings) {
    const Statistics s = statisticsOf(timings.ms);
    printf("%s: %zu %s in %.3f s: median %.3f ms, mean %.3f ms, p90 %.3f ms, min %.3f ms, max %.3f ms, std %.3f ms\n",
           phase, s.count, s.count == 1 ? "run" : "runs", timings.seconds, s.median, s.mean, s.p90, s.min, s.max,
           s.stddev);
}

// A row of a profile table: what it names, its engines, how many it stands
// for and its mean milliseconds a run.
struct Row {
    std::string index, name, engine;
    size_t count = 0;
    double ms = 0;
};

// printRows() prints rows by time, most first, each with its share of the
// whole and the share of it and those before it: with an index column for
// operators, with a count column for kinds.
void printRows(std::vector<Row> rows, bool kinds) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ms > b.ms; });
    double total = 0;
    for (const Row& row : rows) total += row.ms;
    if (kinds) {
        printf("  %-28s %-12s %6s %10s %7s %10s\n", "operator", "engine", "count", "ms", "share", "cumulative");
    } else {
        printf("  %-8s %-28s %-12s %10s %7s %10s\n", "index", "operator", "engine", "ms", "share", "cumulative");
    }
    double cumulative = 0;
    for (const Row& row : rows) {
        cumulative += row.ms;
        const double share = total > 0 ? 100 * row.ms / total : 0;
        const double sum = total > 0 ? 100 * cumulative / total : 0;
        if (kinds) {
            printf("  %-28s %-12s %6zu %10.4f %6.1f%% %9.1f%%\n", row.name.c_str(), row.engine.c_str(), row.count,
                   row.ms, share, sum);
        } else {
            printf("  %-8s %-28s %-12s %10.4f %6.1f%% %9.1f%%\n", row.index.c_str(), row.name.c_str(),
                   row.engine.c_str(), row.ms, share, sum);
        }
    }
    if (kinds) {
        printf("  %-28s %-12s %6s %10.4f\n", "all", "", "", total);
    } else {
        printf("  %-8s %-28s %-12s %10.4f\n", "", "all", "", total);
    }
}

// printParts() says which engine runs each part of the network and why,
// with each part's share of a run where the runtime measured its steps.
void printParts(const std::vector<Step>& steps, const Timings& timings) {
    struct Part {
        std::string engine, why;
        size_t operators = 0;
        double ms = 0;
    };
    std::map<unsigned, Part> parts;
    const bool timed = timings.profiled_runs > 0 && timings.step_sums.size() == steps.size();
    for (size_t s = 0; s < steps.size(); ++s) {
        Part& part = parts[steps[s].part];
        part.engine = steps[s].engine;
        part.why = steps[s].why;
        part.operators += steps[s].operators.size();
        if (timed) part.ms += static_cast<double>(timings.step_sums[s]) / 1e6 / timings.profiled_runs;
    }
    printf("Parts: %zu\n", parts.size());
    printf("  %-5s %-12s %9s %10s  %s\n", "part", "engine", "operators", timed ? "ms" : "", "why");
    for (const auto& [index, part] : parts) {
        char ms[32] = "";
        if (timed) snprintf(ms, sizeof ms, "%.3f", part.ms);
        printf("  %-5u %-12s %9zu %10s  %s\n", index, part.engine.c_str(), part.operators, ms, part.why.c_str());
    }
}

// printOperators() gives the operator table and the table of operator
// kinds from the steps of a profiled run, each one operator where the
// engine measures operators.
void printOperators(const std::vector<Step>& steps, const Timings& timings) {
    if (timings.profiled_runs == 0 || timings.step_sums.size() != steps.size()) {
        printf("Operator profile: the runtime measured no steps of this network\n");
        return;
    }
    std::vector<Row> operators;
    std::map<std::string, Row> kinds;
    std::map<std::string, std::set<std::string>> kind_engines;
    for (size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        const double ms = static_cast<double>(timings.step_sums[s]) / 1e6 / timings.profiled_runs;
        Row row;
        row.engine = step.engine;
        row.ms = ms;
        row.count = step.operators.size();
        // A step of a few operators is one with the activation fused into
        // it; one of many is a part its engine measures no finer.
        if (!step.operators.empty()) row.index = std::to_string(step.operators.front().first);
        if (step.operators.size() <= kFusedOperators) {
            for (const auto& [index, name] : step.operators) row.name += (row.name.empty() ? "" : "+") + name;
        } else {
            row.index += "-";
            row.name = "(" + std::to_string(step.operators.size()) + " operators at once)";
        }
        operators.push_back(row);
        Row& kind = kinds[row.name];
        kind.name = row.name;
        kind.count += step.operators.size() <= kFusedOperators ? 1 : 0;
        kind.ms += ms;
        kind_engines[row.name].insert(step.engine);
    }
    printf("Operators by time, mean of %zu runs, each operator run alone:\n", timings.profiled_runs);
    printRows(operators, false);
    std::vector<Row> kind_rows;
    for (auto& [name, kind] : kinds) {
        for (const std::string& engine : kind_engines[name]) kind.engine += (kind.engine.empty() ? "" : ", ") + engine;
        kind_rows.push_back(kind);
    }
    printf("Operator kinds by time:\n");
    printRows(kind_rows, true);
}

int benchmark(const Flags& flags) {
    const std::string why = lumora_demo::checkNetworkFile(flags.graph);
    if (!why.empty()) {
        fail(flags.graph + ": " + why);
        return 1;
    }
    const double start_mib = residentMiB(false);
    Runtime runtime(flags);
    printf("Graph: %s\n", flags.graph.c_str());
    printf(
        "Runtime: %s, %s, engine %s%s\n", runtime.generationName().c_str(),
        flags.num_threads > 0
            ? (std::to_string(flags.num_threads) + (flags.num_threads == 1 ? " thread" : " threads") + " asked").c_str()
            : "its own choice of threads",
        flags.engine.c_str(), flags.enable_op_profiling ? ", each operator profiled" : "");
    const auto load_start = std::chrono::steady_clock::now();
    if (!runtime.load()) return 1;
    const double load_ms = seconds(std::chrono::steady_clock::now() - load_start) * 1000;
    const double load_mib = residentMiB(false);
    const std::string engine = runtime.metadata("lumora.engine");
    printf("Loaded in %.3f ms%s%s\n", load_ms, engine.empty() ? "" : ": ", engine.c_str());

    std::vector<Tensor> inputs, outputs;
    if (!runtime.describe(&inputs, &outputs) || !fillInputs(flags.input_layer_value_files, &inputs) ||
        !runtime.bind(inputs, outputs)) {
        return 1;
    }
    for (const bool output : {false, true}) {
        const auto& tensors = output ? outputs : inputs;
        for (size_t i = 0; i < tensors.size(); ++i) {
            printf("%s %zu: %s%s%lu bytes\n", output ? "Output" : "Input", i, tensors[i].shape.c_str(),
                   tensors[i].shape.empty() ? "" : ", ", tensors[i].size);
        }
    }

    Timings first;
    if (!timeRuns(runtime, "first inference", 1, 0, 0, &first)) return 1;
    printf("First inference: %.3f ms\n", first.ms[0]);
    Timings warmup;
    if (!timeRuns(runtime, "warm-up", flags.warmup_runs, flags.warmup_min_secs, flags.max_secs, &warmup)) return 1;
    if (!warmup.ms.empty()) printStatistics("Warm-up", warmup);
    Timings steady;
    if (!timeRuns(runtime, "inference", flags.num_runs, flags.min_secs, flags.max_secs, &steady)) return 1;
    printStatistics("Inference", steady);
    printf("Memory: %.1f MiB resident at its peak; %.1f MiB before the load, %.1f MiB after it\n", residentMiB(true),
           start_mib, load_mib);

    const std::vector<Step> steps = readSteps(runtime.metadata("lumora.steps"));
    if (steps.empty()) {
        printf("Parts: not shown (the %s runtime has no metadata of them)\n", runtime.generationName().c_str());
        return 0;
    }
    printParts(steps, steady);
    if (flags.enable_op_profiling) printOperators(steps, steady);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Flags flags;
    if (!parseFlags(argc, argv, &flags)) return 2;
    return benchmark(flags);
}
