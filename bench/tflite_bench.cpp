// What a workstation inference costs. Four networks of the kinds camera
// algorithms run (a chain of convolutions, a MobileNet-shaped and a
// U-Net-shaped network, and MediaPipe's selfie segmentation network), one
// inference through the library's utilTarsi calls (the engine the module's
// own choice, and where oneDNN is built each engine asked for) against the
// same network on XNNPACK and on oneDNN built directly (tflite_xnnpack,
// tflite_onednn): at 1, 2 and 4 threads on four quiet CPUs, at 4 with
// another process busy on one of those CPUs, and at 4 asked on two of them
// against 2 there. Each side runs in processes of its own, started on those
// CPUs (contender_process.h), and they take turns. Then the Arm NN path and
// every output's error against its network's loops, the loads against the
// chosen engine's own creation, MediaPipe's camera networks through the
// module's calls on each engine, and the demonstration's network and a few
// small ones against plain C++ loops.
//
//   tflite_bench [--selfie FILE]   the tables; FILE is MediaPipe's
//                                  selfie_segmentation.tflite, by default
//                                  the one of the reference's downloads
//   tflite_bench --serve-runtime [--engine NAME] [--selfie FILE]
//                                  the runtime side's figures (with
//                                  engine=NAME), "run:NETWORK:THREADS" and
//                                  "load:NETWORK:THREADS", one a line
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contender_process.h"
#include "demo_network.h"
#include "lumora/tarsi.h"
#include "lumora_tflite.h"
#include "summary.h"
#include "tflite_networks.h"

extern char** environ;

namespace {

using namespace tflite_bench;

constexpr double kInferenceBudgetMs = 1000;
constexpr double kLoadBudgetMs = 500;
constexpr int kRounds = 3;
// The camera networks' rounds, in which the engines take turns.
constexpr int kCameraRounds = 12;
const unsigned kThreads[] = {1, 4};

constexpr bool kXnnpackBuilt = LUMORA_BENCH_XNNPACK;
constexpr bool kOnednnBuilt = LUMORA_BENCH_ONEDNN;

std::string threadsOption(unsigned threads) { return "cpu_thread_count=" + std::to_string(threads); }
std::string threadsText(unsigned threads) { return std::to_string(threads) + (threads == 1 ? " thread" : " threads"); }

// TarsiNetwork is a network loaded through the library's 7.x calls with an
// options text, bound to buffers of the caller's.
class TarsiNetwork {
public:
    TarsiNetwork() { info_.generation = UTIL_TARSI_GENERATION_7_X; }
    ~TarsiNetwork() { release(); }
    TarsiNetwork(const TarsiNetwork&) = delete;
    TarsiNetwork& operator=(const TarsiNetwork&) = delete;

    bool load(const Network& network, const std::string& options) {
        release();
        if (utilTarsiCreateWithOptions(options.c_str(), nullptr, &handle_, info_) != 0) {
            handle_ = nullptr;
            return false;
        }
        return utilTarsiLoadNetworkFromBuffer(handle_, network.model.data(), network.model.size(), info_) == 0;
    }
    bool bind(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs) {
        const utilBufferAttribute host_memory{-1};
        bool ok = true;
        for (size_t i = 0; i < inputs.size(); ++i) {
            ok = ok && utilTarsiSetInput(handle_, i, inputs[i].data(), inputs[i].size() * sizeof(float), host_memory,
                                         info_) == 0;
        }
        for (size_t i = 0; i < outputs->size(); ++i) {
            Tensor& output = (*outputs)[i];
            ok = ok &&
                 utilTarsiSetOutput(handle_, i, output.data(), output.size() * sizeof(float), host_memory, info_) == 0;
        }
        return ok;
    }
    bool run() { return utilTarsiInference(handle_, info_) == 0; }
    void release() {
        if (handle_) utilTarsiRelease(handle_, info_);
        handle_ = nullptr;
    }

private:
    utilTarsiInfo info_{};
    void* handle_ = nullptr;
};

// Buffers are a network's inputs, each a pattern, and room for its outputs,
// as its model describes them.
struct Buffers {
    std::vector<Tensor> inputs, outputs;
};

Buffers buffersFor(const Network& network) {
    Buffers buffers;
    const lumora_tflite_options options{1, LUMORA_TFLITE_ENGINE_AUTO, 0};
    lumora_tflite_network* described =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, nullptr, 0);
    for (const int output : {0, 1}) {
        for (size_t i = 0; described && i < lumora_tflite_count(described, output); ++i) {
            lumora_tflite_tensor tensor{};
            lumora_tflite_describe(described, output, i, &tensor);
            const size_t elements = tensor.bytes / sizeof(float);
            (output ? buffers.outputs : buffers.inputs)
                .push_back(output ? Tensor(elements, -7.0f) : inputPattern(elements, i));
        }
    }
    lumora_tflite_release(described);
    return buffers;
}

// refusal() is why the module refuses network at one thread, "" where it
// takes it.
std::string refusal(const Network& network) {
    const lumora_tflite_options options{1, LUMORA_TFLITE_ENGINE_AUTO, 0};
    char error[1024] = "";
    lumora_tflite_network* loaded =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, error, sizeof error);
    lumora_tflite_release(loaded);
    return loaded ? "" : (network.model.empty() ? "not found" : error);
}

// engineOf() is what the runtime module says a load with threads runs on.
std::string engineOf(const Network& network, unsigned threads) {
    const lumora_tflite_options options{threads, LUMORA_TFLITE_ENGINE_AUTO, 0};
    char error[512] = "";
    lumora_tflite_network* loaded =
        lumora_tflite_load(network.model.data(), network.model.size(), &options, error, sizeof error);
    if (!loaded) return std::string("refused: ") + error;
    const std::string engine = lumora_tflite_engine(loaded);
    lumora_tflite_release(loaded);
    return engine;
}

// Inference is one path's figure for a network: milliseconds per
// inference, NAN where it did not run, and its outputs' error.
struct Inference {
    double ms = NAN;
    Error error;
};

// throughTarsi() loads network with options, runs it within budget_ms and
// holds the outputs to expected.
Inference throughTarsi(const Network& network, const std::string& options, const std::vector<Tensor>& inputs,
                       const std::vector<Tensor>& expected, double budget_ms) {
    TarsiNetwork loaded;
    Buffers buffers = buffersFor(network);
    if (!loaded.load(network, options) || !loaded.bind(inputs, &buffers.outputs)) return {};
    Inference inference;
    inference.ms = measure([&] { return timed([&] { return loaded.run(); }); }, budget_ms);
    inference.error = errorOf(buffers.outputs, expected);
    return inference;
}

// tarsiLoadMs() is the time to create a runtime and load network from
// memory with options; its release is not timed.
double tarsiLoadMs(const Network& network, const std::string& options) {
    return measure(
        [&] {
            TarsiNetwork loaded;
            return timed([&] { return loaded.load(network, options); });
        },
        kLoadBudgetMs);
}

// RuntimeRun is one network loaded through the runtime calls at a thread
// count in the runtime's child, its outputs held to its loops once.
class RuntimeRun {
public:
    RuntimeRun(const Case& c, unsigned threads, const std::string& engine) : buffers_(buffersFor(c.network)) {
        const std::string options = threadsOption(threads) + (engine.empty() ? "" : " engine=" + engine);
        ok_ = loaded_.load(c.network, options) && loaded_.bind(buffers_.inputs, &buffers_.outputs) && loaded_.run();
        if (ok_ && c.generated && !errorOf(buffers_.outputs, c.network.reference(buffers_.inputs)).within) {
            fprintf(stderr, "tflite_bench: %s, %s: the outputs stray from the loops\n", c.label.c_str(),
                    threadsText(threads).c_str());
            ok_ = false;
        }
    }
    double run() {
        return ok_ ? runFigure([&] { return loaded_.run(); }, &warmed_) : -1;
    }

private:
    Buffers buffers_;
    TarsiNetwork loaded_;
    bool ok_ = false;
    bool warmed_ = false;
};

// serveRuntime() serves the runtime side's figures, with engine=engine
// where one is given.
int serveRuntime(const std::vector<Case>& all, const std::string& engine) {
    std::map<std::pair<std::string, unsigned>, std::unique_ptr<RuntimeRun>> runs;
    return serveFigures([&](const std::string& text) -> double {
        const Request request = requestOf(text);
        const Case* c = caseNamed(all, request.network);
        if (!c) return -1;
        if (request.what == "load") {
            const double ms = tarsiLoadMs(c->network, threadsOption(request.threads));
            return std::isnan(ms) ? -1 : ms;
        }
        if (request.what != "run") return -1;
        auto& run = runs[std::make_pair(request.network, request.threads)];
        if (!run) run = std::make_unique<RuntimeRun>(*c, request.threads, engine);
        return run->run();
    });
}

// The CPUs of the threads table: four quiet ones, the one of them that
// another process keeps busy, and two of them alone.
struct Cpus {
    std::vector<int> four, two;
    int busy = -1;
};

cpu_set_t setOf(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

std::string listOf(const std::vector<int>& cpus) {
    std::string text;
    for (const int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

// chooseCpus() takes the last four CPUs the process may use (all, where
// fewer), the last of them to be busy and the first two alone.
Cpus chooseCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> all;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) all.push_back(cpu);
        }
    }
    Cpus cpus;
    cpus.four.assign(all.end() - std::min<long>(4, static_cast<long>(all.size())), all.end());
    cpus.two.assign(cpus.four.begin(), cpus.four.begin() + std::min<long>(2, static_cast<long>(cpus.four.size())));
    if (!cpus.four.empty()) cpus.busy = cpus.four.back();
    return cpus;
}

// The table's columns: the threads and CPUs of each figure.
enum Column { kOne, kTwo, kFour, kFourBusy, kFourOnTwo, kTwoOnTwo, kColumns };
struct ColumnSpec {
    unsigned threads;
    bool on_two;  // on the two CPUs alone, else on the four
    bool busy;
};
constexpr ColumnSpec kColumnSpecs[kColumns] = {{1, false, false}, {2, false, false}, {4, false, false},
                                               {4, false, true},  {4, true, false},  {2, true, false}};

// The sides of the table, each in processes of its own: the runtime calls
// with the engine the module's own choice, or with one asked for (where
// oneDNN is built beside XNNPACK, so that there is a choice), and each
// engine built directly, where built.
enum Side { kRuntime, kRuntimeXnnpack, kRuntimeOnednn, kXnnpack, kOnednn, kSides };
struct SideSpec {
    const char* label;
    const char* engine;   // the runtime's engine=, "" for its own choice; null for a floor
    const char* program;  // a floor's
    bool built;
};
const SideSpec kSideSpecs[kSides] = {{"runtime", "", nullptr, true},
                                     {"rt XNNPACK", "xnnpack", nullptr, kOnednnBuilt},
                                     {"rt oneDNN", "onednn", nullptr, kOnednnBuilt},
                                     {"XNNPACK", nullptr, "tflite_xnnpack", kXnnpackBuilt},
                                     {"oneDNN", nullptr, "tflite_onednn", kOnednnBuilt}};

// Figures holds every round's figure of each side, network and column.
struct Figures {
    std::vector<double> rounds[kSides][kColumns];
    double at(Side side, Column column) const {
        std::vector<double> counted;
        for (const double figure : rounds[side][column]) {
            if (figure >= 0) counted.push_back(figure);
        }
        return counted.size() == rounds[side][column].size() && !counted.empty() ? median(counted) : NAN;
    }
    // floor() is the faster floor's side in column, kXnnpack where neither
    // ran.
    Side floor(Column column) const { return at(kOnednn, column) < at(kXnnpack, column) ? kOnednn : kXnnpack; }
};

std::string figureText(double value, const char* format, int width) {
    char text[32];
    if (std::isnan(value) || std::isinf(value)) {
        snprintf(text, sizeof text, "%*s", width, "-");
    } else {
        snprintf(text, sizeof text, format, width, value);
    }
    return text;
}
std::string msText(double ms) { return figureText(ms, "%*.3f", 9); }
std::string ratioText(double ratio) { return figureText(ratio, "%*.2fx", 8); }

// Children are the processes each side measures in: on the four CPUs and
// on the two.
struct Children {
    std::unique_ptr<ContenderProcess> on_four[kSides], on_two[kSides];
};

Children startChildren(const Cpus& cpus, const std::string& selfie) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    const cpu_set_t four = setOf(cpus.four), two = setOf(cpus.two);
    Children children;
    for (const bool on_two : {false, true}) {
        const cpu_set_t* set = on_two ? &two : &four;
        auto& sides = on_two ? children.on_two : children.on_four;
        for (int side = 0; side < kSides; ++side) {
            const SideSpec& spec = kSideSpecs[side];
            if (!spec.built) continue;
            if (spec.engine) {
                sides[side] = std::make_unique<ContenderProcess>(
                    spec.label,
                    std::vector<std::string>{"--serve-runtime", "--engine", spec.engine, "--selfie", selfie},
                    environment, set);
            } else {
                sides[side] = std::make_unique<ContenderProcess>(spec.label, std::vector<std::string>{selfie},
                                                                 environment, set, siblingProgram(spec.program));
            }
        }
    }
    return children;
}

// measureThreadsTable() measures every figure of the threads table in turn,
// each round the sides in another order, a network's figures of one
// condition beside each other.
std::vector<Figures> measureThreadsTable(const std::vector<Case>& all, const Cpus& cpus, Children& children) {
    std::vector<Figures> figures(all.size());
    const cpu_set_t busy_cpu = setOf({cpus.busy});
    auto measureColumn = [&](Column column, int round) {
        const ColumnSpec& spec = kColumnSpecs[column];
        for (size_t n = 0; n < all.size(); ++n) {
            for (int turn = 0; turn < kSides; ++turn) {
                const auto side = static_cast<Side>((turn + round) % kSides);
                if (!kSideSpecs[side].built) continue;
                ContenderProcess& child = *(spec.on_two ? children.on_two : children.on_four)[side];
                figures[n].rounds[side][column].push_back(child.measure(requestText("run", all[n], spec.threads)));
                // pthreadpool's workers spin on after a loop.
                child.settle();
            }
        }
    };
    for (int round = 0; round < kRounds; ++round) {
        for (const Column column : {kOne, kTwo, kFour, kFourOnTwo, kTwoOnTwo}) measureColumn(column, round);
        const BusyProcess busy(1, &busy_cpu);
        measureColumn(kFourBusy, round);
    }
    return figures;
}

// printThreadsTable() prints the table of figures, the runtime's ratios to
// the faster floor's and each side's ratios of a busy CPU to quiet ones and
// of four threads on two CPUs to two, and adds the summary rows with their
// goals.
void printThreadsTable(const std::vector<Case>& all, const std::vector<Figures>& figures, const Cpus& cpus) {
    printf(
        "threads and a busy machine: one inference, ms, the median of %d rounds, each the median of the runs of\n"
        "%.0f ms after %d not counted; on CPUs %s; \"busy\": another process spins on CPU %d; \"on 2 CPUs\": the\n"
        "process on CPUs %s alone; runtime: the library's calls with cpu_thread_count=N (rt XNNPACK, rt oneDNN:\n"
        "with engine=xnnpack, engine=onednn); XNNPACK: the same network on its subgraph API and pthreadpool (**:\n"
        "the runtime module's translation on pthreadpool); oneDNN: on its primitives and OpenMP's threads; x floor:\n"
        "the runtime against the faster of those two; each side in processes of its own\n",
        kRounds, kRunBudgetMs, kWarmUpRuns, listOf(cpus.four).c_str(), cpus.busy, listOf(cpus.two).c_str());
    if (!kXnnpackBuilt) printf("(this build found no XNNPACK: no floor of it)\n");
    if (!kOnednnBuilt) printf("(this build found no oneDNN: no floor of it, and no engine to choose)\n");
    printf("%-40s %-10s %9s %9s %9s %9s %8s %9s %9s %8s\n", "network", "", "1 thr", "2 thr", "4 thr", "4, busy",
           "x 4 thr", "4 on 2", "2 on 2", "x 2 on 2");
    for (size_t n = 0; n < all.size(); ++n) {
        const Case& c = all[n];
        const Figures& f = figures[n];
        const std::string why = refusal(c.network);
        if (!why.empty()) {
            printf("%-40s %s\n", c.label.c_str(), ("refused: " + why).substr(0, 100).c_str());
            continue;
        }
        bool first = true;
        for (int side = 0; side < kSides; ++side) {
            const auto s = static_cast<Side>(side);
            if (!kSideSpecs[s].built || (!c.generated && s == kOnednn)) continue;
            printf("%-40s %-10s", first ? c.label.c_str() : "",
                   s == kXnnpack && !c.generated ? "XNNPACK**" : kSideSpecs[s].label);
            first = false;
            for (const Column column : {kOne, kTwo, kFour, kFourBusy}) printf(" %s", msText(f.at(s, column)).c_str());
            printf(" %s", ratioText(f.at(s, kFourBusy) / f.at(s, kFour)).c_str());
            for (const Column column : {kFourOnTwo, kTwoOnTwo}) printf(" %s", msText(f.at(s, column)).c_str());
            printf(" %s\n", ratioText(f.at(s, kFourOnTwo) / f.at(s, kTwoOnTwo)).c_str());
        }
        printf("%-40s %-10s", "", "x floor");
        for (const Column column : {kOne, kTwo, kFour, kFourBusy}) {
            printf(" %s", ratioText(f.at(kRuntime, column) / f.at(f.floor(column), column)).c_str());
        }
        printf(" %8s", "");
        for (const Column column : {kFourOnTwo, kTwoOnTwo}) {
            printf(" %s", ratioText(f.at(kRuntime, column) / f.at(f.floor(column), column)).c_str());
        }
        printf("\n");
        fflush(stdout);

        const bool whole = c.kept == keepEvery;
        for (const Column column : {kOne, kFour}) {
            const unsigned threads = kColumnSpecs[column].threads;
            const std::string name = std::string(c.name) + ", " + threadsText(threads);
            const std::string floor = f.floor(column) == kOnednn ? "oneDNN" : "XNNPACK";
            summaryRow("tflite", name + ": inference",
                       whole ? floor + ", the same network"
                             : (c.generated ? floor + ", its convolutions alone" : "the module on pthreadpool"),
                       f.at(kRuntime, column) / f.at(f.floor(column), column), whole ? "<= 1.05" : "");
            if (kOnednnBuilt && c.generated) {
                summaryRow("tflite", name + ": oneDNN", "XNNPACK, the same network",
                           f.at(kOnednn, column) / f.at(kXnnpack, column));
            }
        }
        summaryRow("tflite", std::string(c.name) + ", 4 threads, a busy CPU", "4 threads on quiet CPUs",
                   f.at(kRuntime, kFourBusy) / f.at(kRuntime, kFour), "<= 1.5");
        summaryRow("tflite", std::string(c.name) + ", 4 threads asked, 2 CPUs", "2 threads there",
                   f.at(kRuntime, kFourOnTwo) / f.at(kRuntime, kTwoOnTwo), "<= 1.2");
        for (const Side floor : {kXnnpack, kOnednn}) {
            if (!kSideSpecs[floor].built || (!c.generated && floor == kOnednn)) continue;
            summaryRow("tflite", std::string(c.name) + ", 4 threads, a busy CPU",
                       std::string(kSideSpecs[floor].label) + "'s own figure",
                       f.at(floor, kFourBusy) / f.at(floor, kFour));
        }
        if (!c.generated) {
            summaryRow("tflite", std::string(c.name) + ", 4 threads: inference", "the runtime at 1 thread",
                       f.at(kRuntime, kFour) / f.at(kRuntime, kOne), "<= 1.0");
        }
    }
    printf(
        "(*) the floors' figures for the U-Net are its convolutions alone: this XNNPACK has no CONCATENATION, and\n"
        "the pools and resizes are left out with it\n");
}

// printLoads() prints each generated network's load through the runtime
// calls against the creation of the floor of the engine the runtime chose
// (XNNPACK's subgraph defined and its runtime created on a thread pool made
// before; oneDNN's primitives, weights reordered), both on the four CPUs,
// and adds the summary rows.
void printLoads(const std::vector<Case>& all, Children& children) {
    printf(
        "\nload, ms: create a runtime and load the model from memory, against the creation of the floor of the\n"
        "engine the runtime chose (XNNPACK's subgraph and runtime on a thread pool made before; oneDNN's\n"
        "primitives, weights reordered), on the four CPUs\n");
    printf("%-40s %3s %10s %10s %10s  %s\n", "network", "thr", "runtime", "floor", "x floor", "engine");
    for (const Case& c : all) {
        if (!c.generated) continue;
        for (const unsigned threads : kThreads) {
            const bool on_onednn = engineOf(c.network, threads).rfind("oneDNN", 0) == 0;
            const Side floor = on_onednn ? kOnednn : kXnnpack;
            const auto figureOf = [&](Side side, const char* what) {
                const double ms =
                    kSideSpecs[side].built ? children.on_four[side]->measure(requestText(what, c, threads)) : -1;
                return ms < 0 ? NAN : ms;
            };
            const double load = figureOf(kRuntime, "load"), create = figureOf(floor, "create");
            printf("%-40s %3u %s %s %s  %s\n", threads == 1 ? c.label.c_str() : "", threads,
                   figureText(load, "%*.3f", 10).c_str(), figureText(create, "%*.3f", 10).c_str(),
                   ratioText(load / create).c_str(), kSideSpecs[floor].label);
            summaryRow("tflite", std::string(c.name) + ", " + threadsText(threads) + ": load",
                       std::string(kSideSpecs[floor].label) + " creation", load / create, "<= 1.5");
        }
    }
}

// printErrors() prints each generated network on the Arm NN path (its
// reference backend runs on one thread, once where it takes longer than the
// budget) against the runtime at one thread, every output held to the
// network's loops, and the engines the runtime runs it on.
bool printErrors(const std::vector<Case>& all) {
    printf(
        "\nArm NN and every output's error: one inference, ms, through the runtime calls at one thread and with\n"
        "engine=armnn (run once where one run outlasts %.0f ms); the largest error against the network's loops\n",
        kInferenceBudgetMs);
    printf("%-40s %10s %10s %10s %9s  %s\n", "network", "runtime", "Arm NN", "x runtime", "max error",
           "runtime's engine at 1 and 4 threads");
    bool ok = true;
    for (const Case& c : all) {
        if (!c.generated) continue;
        std::vector<Tensor> inputs;
        for (size_t i = 0; i < c.network.inputs.size(); ++i) {
            inputs.push_back(inputPattern(models::elements(c.network.inputs[i]), i));
        }
        const std::vector<Tensor> expected = c.network.reference(inputs);
        const Inference runtime = throughTarsi(c.network, threadsOption(1), inputs, expected, kInferenceBudgetMs / 4);
        const Inference armnn = throughTarsi(c.network, threadsOption(1) + " engine=armnn", inputs, expected, 0);
        const double largest = std::max(runtime.error.largest, armnn.error.largest);
        printf("%-40s %s %s %s %9.1e  %s; %s\n", c.label.c_str(), msText(runtime.ms).c_str(), msText(armnn.ms).c_str(),
               ratioText(armnn.ms / runtime.ms).c_str(), largest, engineOf(c.network, 1).c_str(),
               engineOf(c.network, 4).c_str());
        fflush(stdout);
        summaryRow("tflite", std::string(c.name) + ", 1 thread: Arm NN", "the runtime calls", armnn.ms / runtime.ms);
        ok = ok && runtime.error.within && armnn.error.within;
    }
    return ok;
}

// ModuleNetwork is a network file loaded through the module's calls with
// an engine and threads, on buffers of its own tensors' sizes.
class ModuleNetwork {
public:
    ModuleNetwork(const std::vector<uint8_t>& model, uint32_t threads, uint32_t engine) {
        const lumora_tflite_options options{threads, engine, 0};
        char error[512] = "";
        network_ = lumora_tflite_load(model.data(), model.size(), &options, error, sizeof error);
        if (!network_) return;
        for (const int output : {0, 1}) {
            auto& buffers = output ? outputs_ : inputs_;
            for (size_t i = 0; i < lumora_tflite_count(network_, output); ++i) {
                lumora_tflite_tensor tensor{};
                lumora_tflite_describe(network_, output, i, &tensor);
                buffers.push_back(models::pattern(tensor.bytes / sizeof(float), static_cast<unsigned>(60 + i), -1, 1));
            }
        }
    }
    ~ModuleNetwork() { lumora_tflite_release(network_); }
    ModuleNetwork(const ModuleNetwork&) = delete;
    ModuleNetwork& operator=(const ModuleNetwork&) = delete;

    double run() {
        if (!network_) return NAN;
        std::vector<const void*> in;
        std::vector<void*> out;
        std::vector<size_t> in_bytes, out_bytes;
        for (const Tensor& t : inputs_) in.push_back(t.data()), in_bytes.push_back(t.size() * sizeof(float));
        for (Tensor& t : outputs_) out.push_back(t.data()), out_bytes.push_back(t.size() * sizeof(float));
        return timed([&] {
            return lumora_tflite_run(network_, in.data(), in_bytes.data(), out.data(), out_bytes.data(), nullptr, 0) ==
                   0;
        });
    }
    std::string engine() const { return network_ ? lumora_tflite_engine(network_) : "refused"; }
    const std::vector<Tensor>& outputs() const { return outputs_; }

private:
    lumora_tflite_network* network_ = nullptr;
    std::vector<Tensor> inputs_, outputs_;
};

// measureCameraNetworks() prints the camera networks of the reference tests
// (MediaPipe's, as the reference's downloads left them) through the
// module's calls: the engine its own choice, and each engine asked for, in
// turn; false where one strays from XNNPACK's outputs.
bool measureCameraNetworks() {
    const std::string dir = LUMORA_BENCH_NPM_DIR;
    const auto ms = [](double figure) { return figureText(figure, "%*.3f", 10); };
    const char* const files[] = {
        "selfie_segmentation/selfie_segmentation.tflite", "selfie_segmentation/selfie_segmentation_landscape.tflite",
        "face_detection/face_detection_short_range.tflite", "face_detection/face_detection_full_range.tflite",
        "face_detection/face_detection_full_range_sparse.tflite"};
    printf(
        "\ncamera networks, ms, through the module's calls: its own choice, engine=xnnpack and engine=onednn;\n"
        "%d rounds in turn, medians, and x best the median of the per-round ratios to the faster engine\n",
        kCameraRounds);
    printf("%-40s %3s %10s %10s %10s %9s %9s  %s\n", "network", "thr", "runtime", "XNNPACK", "oneDNN", "x best",
           "max diff", "runtime's engine");
    bool ok = true;
    for (const char* file : files) {
        const std::vector<uint8_t> model = fileBytes(dir + "/@mediapipe/" + file);
        const std::string name = std::string(file).substr(std::string(file).find('/') + 1);
        if (model.empty()) {
            printf("%-40s (not found in %s: scripts/reference-downloads.sh fetches it)\n", name.c_str(), dir.c_str());
            continue;
        }
        for (const unsigned threads : kThreads) {
            ModuleNetwork chosen(model, threads, LUMORA_TFLITE_ENGINE_AUTO);
            ModuleNetwork xnnpack(model, threads, LUMORA_TFLITE_ENGINE_XNNPACK);
            ModuleNetwork onednn(model, threads, LUMORA_TFLITE_ENGINE_ONEDNN);
            const Rounds rounds = measureRounds(
                {[&] { return chosen.run(); }, [&] { return xnnpack.run(); }, [&] { return onednn.run(); }},
                kInferenceBudgetMs, kCameraRounds);
            const std::vector<double>& figures = rounds.medians;
            const size_t best = std::isnan(figures[2]) || figures[1] <= figures[2] ? 1 : 2;
            double diff = 0;
            for (const ModuleNetwork* other : {&chosen, &onednn}) {
                if (std::isnan(other == &chosen ? figures[0] : figures[2])) continue;
                for (size_t o = 0; o < xnnpack.outputs().size(); ++o) {
                    for (size_t i = 0; i < xnnpack.outputs()[o].size(); ++i) {
                        diff = std::max(
                            diff, static_cast<double>(std::fabs(other->outputs()[o][i] - xnnpack.outputs()[o][i])));
                    }
                }
            }
            const bool first = threads == kThreads[0];
            printf("%-40s %3u %s %s %s %s %9.1e  %s\n", first ? name.c_str() : "", threads, ms(figures[0]).c_str(),
                   ms(figures[1]).c_str(), ms(figures[2]).c_str(), ratioText(rounds.ratio(0, best)).c_str(), diff,
                   chosen.engine().c_str());
            fflush(stdout);
            summaryRow("tflite", name + ", " + threadsText(threads) + ": inference",
                       std::string("the faster engine (") + (best == 1 ? "XNNPACK" : "oneDNN") + ")",
                       rounds.ratio(0, best), "<= 1.05");
            ok = ok && !std::isnan(figures[0]) && !std::isnan(figures[1]);
        }
    }
    return ok;
}

// The demonstration's network on one tile, as the other generated networks
// are given.
Network demoNetwork(uint32_t tile) {
    const auto side = static_cast<int32_t>(tile);
    Network network{
        lumora_demo::demoNetworkModel(3, tile, tile), {{1, side + 2, side + 2, 3}}, {{1, side, side, 3}}, {}, {}};
    network.reference = [tile](const std::vector<Tensor>& inputs) {
        Tensor out(size_t{tile} * tile * 3);
        lumora_demo::demoNetworkReference(inputs[0].data(), tile, tile, 3, out.data());
        return std::vector<Tensor>{out};
    };
    return network;
}

// measureSmall() prints one small network's row against its loops, one
// thread through the runtime calls; the demonstration's networks add
// summary rows.
bool measureSmall(const char* label, const Network& network, bool summary) {
    std::vector<Tensor> inputs;
    for (size_t i = 0; i < network.inputs.size(); ++i) {
        inputs.push_back(inputPattern(models::elements(network.inputs[i]), i));
    }
    std::vector<Tensor> expected = network.reference(inputs);
    const std::string options = threadsOption(1);
    const double load_ms = tarsiLoadMs(network, options);
    const Inference inference = throughTarsi(network, options, inputs, expected, kInferenceBudgetMs / 2);
    const double loop_ms = measure(
        [&] {
            return timed([&] {
                expected = network.reference(inputs);
                return true;
            });
        },
        kInferenceBudgetMs / 2);
    printf("%-40s %10.3f %12.3f %10.3f %9.2fx %10.1e\n", label, load_ms, inference.ms, loop_ms, inference.ms / loop_ms,
           inference.error.largest);
    fflush(stdout);
    if (summary) {
        summaryRow("tflite", std::string(label) + ": load", "create, load from memory", load_ms, "", "ms");
        summaryRow("tflite", std::string(label) + ": inference", "one utilTarsiInference", inference.ms, "", "ms");
        summaryRow("tflite", std::string(label) + ": inference", "plain C++ loop of the same network",
                   inference.ms / loop_ms);
    }
    return !std::isnan(inference.ms) && inference.error.within;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    bool serve = false;
    std::string selfie =
        std::string(LUMORA_BENCH_NPM_DIR) + "/@mediapipe/selfie_segmentation/selfie_segmentation.tflite";
    std::string engine;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--serve-runtime") == 0) {
            serve = true;
        } else if (strcmp(argv[i], "--selfie") == 0 && i + 1 < argc) {
            selfie = argv[++i];
        } else if (strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
            engine = argv[++i];
        }
    }
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    if (utilTarsiInit(&info) != 0) {
        fprintf(stderr, "tflite_bench: no neural-network runtime here (ro.vendor.kpx_nn_support)\n");
        return 1;
    }
    const std::vector<Case> all = cases(selfie);
    if (serve) return serveRuntime(all, engine);

    // The process's first load opens the runtime's module and its engines.
    const Network first_network = demoNetwork(lumora_demo::kNetworkTile);
    TarsiNetwork first;
    const double first_load = timed([&] { return first.load(first_network, threadsOption(1)); });
    first.release();
    if (std::isnan(first_load)) {
        fprintf(stderr, "tflite_bench: the runtime runs no TensorFlow Lite network here\n");
        utilTarsiUnInit(&info);
        return 1;
    }
    printf("first load of the process, which opens the runtime's module: %.3f ms\n\n", first_load);
    summaryRow("tflite", "first load of the process", "create, load from memory, release", first_load, "", "ms");

    const Cpus cpus = chooseCpus();
    int failures = 0;
    {
        Children children = startChildren(cpus, selfie);
        printThreadsTable(all, measureThreadsTable(all, cpus, children), cpus);
        printLoads(all, children);
    }
    failures += printErrors(all) ? 0 : 1;
    failures += measureCameraNetworks() ? 0 : 1;

    printf("\n%-40s %10s %12s %10s %10s %10s\n", "small networks (1 thread)", "load ms", "inference ms", "loop ms",
           "x loop", "max error");
    failures += measureSmall("demo net, 64x64 RGB tile", first_network, true) ? 0 : 1;
    failures += measureSmall("demo net, 256x256 RGB tile", demoNetwork(256), true) ? 0 : 1;
    failures += measureSmall("conv+add+relu, 64x64x3", models::convAddRelu(64, 64, 3), false) ? 0 : 1;
    failures += measureSmall("depthwise+relu, 64x64x8", models::depthwiseRelu(64, 64, 8), false) ? 0 : 1;
    failures += measureSmall("max+average pools, 64x64x8", models::pooling(64, 64, 8), false) ? 0 : 1;
    failures += measureSmall("fully connected+softmax, 256>10", models::fullyConnectedSoftmax(256, 10), false) ? 0 : 1;
    utilTarsiUnInit(&info);
    return failures == 0 ? 0 : 1;
}
