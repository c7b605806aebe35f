// lumora_benchmark_model run as a user runs it, on a small network written
// with the model writer: its report (the load, the phases and their
// statistics, the peak memory, the parts and why, and with profiling the
// operators and their kinds), its flags, and its errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "program_run.h"
#include "support.h"
#if LUMORA_TEST_TFLITE_SCHEMA
#include "tflite_models.h"
#endif

namespace {

using lumora_test::ProgramRun;
using lumora_test::TempDir;

const char* const kProperties = "LUMORA_PROPERTIES=" LUMORA_TEST_PROPERTIES;

ProgramRun runTool(const std::vector<std::string>& args, const TempDir& logs) {
    return lumora_test::runProgram(LUMORA_BENCHMARK_MODEL, args, {kProperties}, logs);
}

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// A flag the tool does not take ends it with status 2 and why.
struct BadFlags {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class BadFlagsTest : public testing::TestWithParam<BadFlags> {};

TEST_P(BadFlagsTest, EndWithStatusTwoSayingWhy) {
    TempDir logs;
    const ProgramRun run = runTool(GetParam().args, logs);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Flags, BadFlagsTest, testing::Values(
    BadFlags{"NoGraph",          {"--num_runs=3"},                           "no network: --graph=FILE names it"},
    BadFlags{"UnknownFlag",      {"--graph=m.tflite", "--use_gpu=true"},     "unknown flag --use_gpu"},
    BadFlags{"NotAFlag",         {"m.tflite"},                               "\"m.tflite\" is not a flag"},
    BadFlags{"ThreadsNotANumber", {"--graph=m.tflite", "--num_threads=four"}, "--num_threads takes a whole number from -1 to 64, not \"four\""},
    BadFlags{"NoRuns",           {"--graph=m.tflite", "--num_runs=0"},       "--num_runs takes a whole number from 1"},
    BadFlags{"NegativeSeconds",  {"--graph=m.tflite", "--min_secs=-1"},      "--min_secs takes seconds, 0 or more"},
    BadFlags{"ProfilingNotABool", {"--graph=m.tflite", "--enable_op_profiling=yes"}, "takes true or false, not \"yes\""},
    BadFlags{"UnknownEngine",    {"--graph=m.tflite", "--engine=gpu"},       "--engine takes auto, xnnpack, onednn or armnn"},
    BadFlags{"GenerationThree",  {"--graph=m.tflite", "--generation=3"},     "--generation takes a whole number from 4 to 7"},
    BadFlags{"ProfilingOn4x",    {"--graph", "m.tflite", "--generation", "4", "--enable_op_profiling"}, "use --generation 5, 6 or 7"},
    BadFlags{"ValueMissing",     {"--graph=m.tflite", "--num_runs"},         "--num_runs needs a value"}),
    lumora_test::caseName);
// clang-format on

// A file that is no model ends the run with status 1 and what it is.
TEST(BenchmarkModelTest, AFileThatIsNoModelIsACleanError) {
    TempDir dir;
    writeFile(dir.file("m.json"), "{\n  \"version\": 3,\n  \"subgraphs\": []\n}\n");
    for (const auto& [file, says] :
         std::map<std::string, std::string>{{"m.json", "it looks like a model's JSON text, which flatc -b compiles"},
                                            {"missing.tflite", "cannot open: No such file or directory"}}) {
        SCOPED_TRACE(file);
        const ProgramRun run = runTool({"--graph=" + dir.file(file)}, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(dir.file(file) + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The page's script writes a Gaussian blur whose weights add up to one in
// each channel and mirror about the middle; flatc compiles it into a model
// named .tflite, which the tool times as one DEPTHWISE_CONV_2D of 68x68x3
// in and 64x64x3 out.
TEST(WritingANetworkTest, TheScriptsNetworkCompilesAndRuns) {
    const std::string python = LUMORA_TEST_PYTHON3, flatc = LUMORA_TEST_FLATC, source = LUMORA_SOURCE_DIR;
    if (python.empty() || flatc.empty()) GTEST_SKIP() << "python3 or flatc not found";
    TempDir dir;
    const ProgramRun wrote =
        lumora_test::runProgram(python, {source + "/examples/networks/write_blur.py", dir.file("blur.json")}, {}, dir);
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    const nlohmann::json model = nlohmann::json::parse(lumora_test::fileText(dir.file("blur.json")));
    const std::vector<uint8_t> bytes = model["buffers"][1]["data"].get<std::vector<uint8_t>>();
    ASSERT_EQ(bytes.size(), 5u * 5 * 3 * sizeof(float));
    std::vector<float> weights(bytes.size() / sizeof(float));
    memcpy(weights.data(), bytes.data(), bytes.size());
    for (size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (size_t tap = 0; tap < 25; ++tap) {
            sum += weights[tap * 3 + c];
            EXPECT_FLOAT_EQ(weights[tap * 3 + c], weights[(24 - tap) * 3 + c]);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    const ProgramRun compiled = lumora_test::runProgram(
        flatc, {"-b", "-o", dir.path(), source + "/host/tflite/schema/tflite_subset.fbs", dir.file("blur.json")}, {},
        dir);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    ASSERT_TRUE(lumora_test::fileExists(dir.file("blur.tflite"))) << "flatc names the model .tflite";
#if LUMORA_TEST_TFLITE_MODULE
    const ProgramRun timed = runTool({"--graph=" + dir.file("blur.tflite"), "--enable_op_profiling=true",
                                      "--num_runs=3", "--min_secs=0", "--warmup_min_secs=0"},
                                     dir);
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_NE(timed.out.find("Input 0: 1x68x68x3, 55488 bytes\n"), std::string::npos) << timed.out;
    EXPECT_NE(timed.out.find("Output 0: 1x64x64x3, 49152 bytes\n"), std::string::npos) << timed.out;
    EXPECT_TRUE(std::regex_search(timed.out, std::regex("\n  0 +DEPTHWISE_CONV_2D +(XNNPACK|Arm NN) +[0-9.]+ +100.0%")))
        << timed.out;
#endif
}

#if !LUMORA_TEST_TFLITE_MODULE
// Where the runtime runs no TensorFlow Lite network, a model is refused
// with the runtime's reason, the packages it needs, on the line before the
// tool's own.
TEST(BenchmarkModelTest, WithoutTheRuntimeModuleAModelIsRefusedSayingWhy) {
    TempDir dir;
    writeFile(dir.file("m.tflite"), std::string("\x1c\0\0\0TFL3", 8) + std::string(56, '\0'));
    const ProgramRun run = runTool({"--graph=" + dir.file("m.tflite")}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a TensorFlow Lite network needs the runtime module"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("runtime refuses " + dir.file("m.tflite")), std::string::npos) << run.err;
}
#else

namespace models = lumora_tflite_models;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A U-Net of 16 operators: 10 CONV_2D, 2 MAX_POOL_2D and 2 RESIZE_BILINEAR
// on XNNPACK in three parts, between them 2 CONCATENATIONs of the module;
// where XNNPACK is not built, all 16 at once on Arm NN.
constexpr bool kXnnpack = LUMORA_TEST_XNNPACK;
class SmallNetwork : public testing::Test {
protected:
    void SetUp() override {
        const std::vector<uint8_t> model = models::uNetShaped(8, 8, 3, 4, 2).model;
        writeFile(graph(), std::string(model.begin(), model.end()));
    }
    std::string graph() const { return dir_.file("unet.tflite"); }

    ProgramRun run(std::vector<std::string> args) {
        args.insert(args.begin(), "--graph=" + graph());
        return runTool(args, dir_);
    }

    TempDir dir_;
};

std::string line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines) {
        if (l.rfind(start, 0) == 0) return l;
    }
    return "";
}

// The report: the load and the engine's line, the tensors, the first
// inference, the warm-up and timed runs as many as asked, each with its
// statistics in order (min <= median <= p90 <= max), the peak memory, and
// each part with its engine and why.
TEST_F(SmallNetwork, TheReportHasEveryPhaseAndPart) {
    const ProgramRun result =
        run({"--num_threads=2", "--num_runs=7", "--min_secs=0", "--warmup_runs=3", "--warmup_min_secs=0"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = linesOf(result.out);
    EXPECT_EQ(line(lines, "Runtime: "), "Runtime: 7.x, 2 threads asked, engine auto");
    EXPECT_TRUE(std::regex_match(line(lines, "Loaded in "),
                                 std::regex(kXnnpack ? "Loaded in [0-9.]+ ms: XNNPACK, 2 threads, 3 parts and 2 data "
                                                       "moves of the module( \\(.*\\))?"
                                                     : "Loaded in [0-9.]+ ms: Arm NN .*")))
        << result.out;
    EXPECT_EQ(line(lines, "Input 0: "), "Input 0: 1x8x8x3, 768 bytes");
    EXPECT_EQ(line(lines, "Output 0: "), "Output 0: 1x8x8x2, 512 bytes");
    EXPECT_EQ(line(lines, "Input 1"), "");
    EXPECT_TRUE(std::regex_match(line(lines, "First inference: "), std::regex("First inference: [0-9.]+ ms")));
    const std::regex phase(
        "(Warm-up|Inference): ([0-9]+) runs? in [0-9.]+ s: median ([0-9.]+) ms, mean [0-9.]+ ms, "
        "p90 ([0-9.]+) ms, min ([0-9.]+) ms, max ([0-9.]+) ms, std [0-9.]+ ms");
    for (const auto& [name, runs] : std::map<std::string, int>{{"Warm-up", 3}, {"Inference", 7}}) {
        std::smatch match;
        const std::string text = line(lines, name + ": ");
        ASSERT_TRUE(std::regex_match(text, match, phase)) << text;
        EXPECT_EQ(std::stoi(match[2]), runs);
        const double median = std::stod(match[3]), p90 = std::stod(match[4]), least = std::stod(match[5]),
                     most = std::stod(match[6]);
        EXPECT_LE(least, median);
        EXPECT_LE(median, p90);
        EXPECT_LE(p90, most);
    }
    std::smatch memory;
    const std::string memory_line = line(lines, "Memory: ");
    ASSERT_TRUE(std::regex_match(memory_line, memory,
                                 std::regex("Memory: ([0-9.]+) MiB resident at its peak; ([0-9.]+) MiB before the "
                                            "load, ([0-9.]+) MiB after it")))
        << result.out;
    EXPECT_GT(std::stod(memory[2]), 0);
    EXPECT_LE(std::stod(memory[2]), std::stod(memory[1]));
    EXPECT_LE(std::stod(memory[3]), std::stod(memory[1]));
    const int expected_parts = kXnnpack ? 5 : 1;
    EXPECT_EQ(line(lines, "Parts: "), "Parts: " + std::to_string(expected_parts));
    const std::regex part("  ([0-4]) +(XNNPACK|the module|Arm NN) +([0-9]+) +[0-9.]+  (.*)");
    int parts = 0, operators = 0;
    for (const std::string& l : lines) {
        std::smatch match;
        if (!std::regex_match(l, match, part)) continue;
        const std::string engine = match[2], why = match[4];
        const bool moved = engine == "the module";
        EXPECT_EQ(std::stoi(match[1]) % 2 == 1, moved) << l;
        if (moved) {
            EXPECT_EQ(why, "XNNPACK lacks CONCATENATION");
        } else if (kXnnpack) {
            EXPECT_EQ(engine, "XNNPACK");
            EXPECT_EQ(why.rfind("the automatic choice: the first engine here that takes the network", 0), 0u) << why;
        } else {
            EXPECT_EQ(engine, "Arm NN");
            EXPECT_EQ(why, "the automatic choice, since this build has no XNNPACK engine");
        }
        operators += std::stoi(match[3]);
        ++parts;
    }
    EXPECT_EQ(parts, expected_parts) << result.out;
    EXPECT_EQ(operators, 16);
    EXPECT_EQ(line(lines, "Operators by time"), "") << "profiled only when asked";
}

// With profiling, a row for each operator by time, most first, whose
// shares add up as the cumulative column says, and a row for each kind
// with its count; Arm NN, which measures no finer than its whole network,
// has one row of all.
TEST_F(SmallNetwork, ProfilingGivesEachOperatorAndEachKind) {
    const ProgramRun result =
        run({"--enable_op_profiling=true", "--num_runs=5", "--min_secs=0", "--warmup_runs=1", "--warmup_min_secs=0"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Runtime: 7.x, its own choice of threads, engine auto, each operator profiled\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("Operators by time, mean of 5 runs, each operator run alone:\n"), std::string::npos);
    if (!kXnnpack) {
        EXPECT_TRUE(std::regex_search(result.out, std::regex("\n  0- +\\(16 operators at once\\) +Arm NN +[0-9.]+ +"
                                                             "100.0% +100.0%\n")))
            << result.out;
        return;
    }
    const std::regex operator_row("  ([0-9]+) +([A-Z_0-9]+) +(XNNPACK|the module) +([0-9.]+) +([0-9.]+)% +([0-9.]+)%");
    const std::regex kind_row("  ([A-Z_0-9]+) +(XNNPACK|the module) +([0-9]+) +([0-9.]+) +([0-9.]+)% +([0-9.]+)%");
    std::set<int> indices;
    std::map<std::string, int> kinds;
    double previous_ms = 1e9, shares = 0, cumulative = 0;
    for (const std::string& l : linesOf(result.out)) {
        std::smatch match;
        if (std::regex_match(l, match, operator_row)) {
            indices.insert(std::stoi(match[1]));
            const double ms = std::stod(match[4]);
            EXPECT_LE(ms, previous_ms) << l;
            previous_ms = ms;
            shares += std::stod(match[5]);
            cumulative = std::stod(match[6]);
            EXPECT_NEAR(cumulative, shares, 0.5) << l;
            EXPECT_EQ(match[3] == "the module", match[2] == "CONCATENATION") << l;
        } else if (std::regex_match(l, match, kind_row)) {
            kinds[match[1]] = std::stoi(match[3]);
        }
    }
    ASSERT_EQ(indices.size(), 16u) << result.out;
    EXPECT_EQ(*indices.rbegin(), 15);
    EXPECT_NEAR(cumulative, 100.0, 0.1);
    EXPECT_EQ(kinds, (std::map<std::string, int>{
                         {"CONV_2D", 10}, {"MAX_POOL_2D", 2}, {"RESIZE_BILINEAR", 2}, {"CONCATENATION", 2}}))
        << result.out;
}

// An input's raw bytes come from its file, which must hold them all and
// no more; an index beyond the inputs is refused.
TEST_F(SmallNetwork, InputFilesAreHeldToTheirInputsBytes) {
    writeFile(dir_.file("right.bin"), std::string(768, '\0'));
    writeFile(dir_.file("short.bin"), std::string(767, '\0'));
    const std::vector<std::string> quick = {"--num_runs=1", "--min_secs=0", "--warmup_runs=0", "--warmup_min_secs=0"};
    const auto with = [&](const std::string& files) {
        std::vector<std::string> args = quick;
        args.push_back("--input_layer_value_files=" + files);
        return run(args);
    };
    const ProgramRun right = with("0:" + dir_.file("right.bin"));
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_NE(right.out.find("Inference: 1 run in "), std::string::npos) << right.out;
    const ProgramRun shorter = with("0:" + dir_.file("short.bin"));
    EXPECT_EQ(shorter.status, 1);
    EXPECT_NE(shorter.err.find("does not hold input 0's 768 bytes"), std::string::npos) << shorter.err;
    const ProgramRun beyond = with("1:" + dir_.file("right.bin"));
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("takes INDEX:FILE items"), std::string::npos) << beyond.err;
}

// The engine asked for runs every part it takes, saying so, where this
// build has it; where it has not, the runtime refuses the network saying
// that, on the line before the tool's own.
struct EngineAsked {
    const char* name;
    const char* flag;
    const char* engine;  // as the report names it
    bool built;
};

class EngineAskedTest : public SmallNetwork, public testing::WithParamInterface<EngineAsked> {};

TEST_P(EngineAskedTest, RunsItsPartsOrIsRefusedSayingTheBuildLacksIt) {
    const EngineAsked& asked = GetParam();
    const ProgramRun result =
        run({std::string("--engine=") + asked.flag, "--num_runs=1", "--min_secs=0", "--warmup_min_secs=0"});
    const std::vector<std::string> lines = linesOf(result.out);
    EXPECT_EQ(line(lines, "Runtime: "), std::string("Runtime: 7.x, its own choice of threads, engine ") + asked.flag);
    if (!asked.built) {
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(std::string("this build has no ") + asked.engine + " engine"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("lumora_benchmark_model: the 7.x runtime refuses " + graph()), std::string::npos)
            << result.err;
        return;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    const std::regex loaded(std::string("Loaded in [0-9.]+ ms: ") + asked.engine + "[ ,].*");
    EXPECT_TRUE(std::regex_match(line(lines, "Loaded in "), loaded)) << result.out;
    const std::regex part("  ([0-9]+) +(.+?) +([0-9]+) +[0-9.]+  (.*)");
    int parts = 0, operators = 0;
    for (const std::string& l : lines) {
        std::smatch match;
        if (!std::regex_match(l, match, part)) continue;
        ++parts;
        operators += std::stoi(match[3]);
        const std::string engine = match[2], why = match[4];
        if (engine == "the module") {
            EXPECT_EQ(why.rfind(std::string(asked.engine) + " lacks ", 0), 0u) << l;
        } else {
            EXPECT_EQ(engine, asked.engine) << l;
            EXPECT_EQ(why, "the engine asked for") << l;
        }
    }
    EXPECT_GE(parts, 1) << result.out;
    EXPECT_EQ(operators, 16) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineAskedTest,
                         testing::Values(EngineAsked{"Xnnpack", "xnnpack", "XNNPACK", LUMORA_TEST_XNNPACK},
                                         EngineAsked{"Onednn", "onednn", "oneDNN", LUMORA_TEST_ONEDNN},
                                         EngineAsked{"Armnn", "armnn", "Arm NN", LUMORA_TEST_ARMNN}),
                         lumora_test::caseName);

// --memory_limit_mb holds the network's tensors to the limit: a U-Net of
// 128x128 pictures, which needs more than a MiB, is refused under one with
// the runtime's reason, and runs under 64.
TEST_F(SmallNetwork, TheMemoryLimitRefusesANetworkAboveIt) {
    const std::vector<uint8_t> model = models::uNetShaped(128, 128, 3, 4, 2).model;
    writeFile(graph(), std::string(model.begin(), model.end()));
    const std::vector<std::string> quick = {"--num_runs=1", "--min_secs=0", "--warmup_runs=0", "--warmup_min_secs=0"};
    const auto limited = [&](const char* limit) {
        std::vector<std::string> args = quick;
        args.push_back(std::string("--memory_limit_mb=") + limit);
        return run(args);
    };
    const ProgramRun refused = limited("1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(std::regex_search(refused.err, std::regex("need [0-9]+ MiB, above its memory limit of 1 MiB\n")))
        << refused.err;
    EXPECT_NE(refused.err.find("the 7.x runtime refuses " + graph()), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("Loaded in "), std::string::npos) << refused.out;
    const ProgramRun runs = limited("64");
    EXPECT_EQ(runs.status, 0) << runs.err;
    EXPECT_NE(runs.out.find("Input 0: 1x128x128x3, 196608 bytes\n"), std::string::npos) << runs.out;
}

// A run of many seconds says how far it has got on stderr, counting the
// runs that --max_secs leaves, and --max_secs ends it before the runs
// asked for.
TEST_F(SmallNetwork, ALongRunSaysHowFarItHasGotAndMaxSecsEndsIt) {
    const ProgramRun result =
        run({"--num_runs=100000000", "--min_secs=0", "--max_secs=2.5", "--warmup_runs=0", "--warmup_min_secs=0"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::smatch progress;
    ASSERT_TRUE(
        std::regex_search(result.err, progress,
                          std::regex("lumora_benchmark_model: inference: ([0-9]+) of ([0-9]+) runs \\([0-9]+%\\) "
                                     "done in ([0-9.]+) s, about ([0-9.]+) s left\n")))
        << result.err;
    EXPECT_LT(std::stol(progress[2]), 100000000);
    EXPECT_GE(std::stod(progress[3]), 2.0);
    EXPECT_LE(std::stod(progress[4]), 2.5);
    std::smatch timed;
    const std::string inference = line(linesOf(result.out), "Inference: ");
    ASSERT_TRUE(std::regex_match(inference, timed, std::regex("Inference: ([0-9]+) runs in ([0-9.]+) s: .*")))
        << inference;
    EXPECT_GT(std::stol(timed[1]), std::stol(progress[1]));
    EXPECT_LT(std::stol(timed[1]), 100000000);
    EXPECT_GE(std::stod(timed[2]), 2.5);
}

// The generation is the runtime's: the 4.x one runs the network without an
// options text, and has no metadata to name its parts by.
TEST_F(SmallNetwork, TheFourthGenerationRunsWithoutParts) {
    const ProgramRun result = run({"--generation=4", "--num_runs=2", "--min_secs=0", "--warmup_min_secs=0"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Runtime: 4.x, its own choice of threads, engine auto\n"), std::string::npos);
    EXPECT_NE(result.out.find("Inference: 2 runs"), std::string::npos);
    EXPECT_NE(result.out.find("Parts: not shown (the 4.x runtime has no metadata of them)"), std::string::npos);
}
#endif

}  // namespace
