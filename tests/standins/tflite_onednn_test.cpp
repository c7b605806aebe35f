// The runtime module's oneDNN engine: the tests' float networks on it agree
// with their loops at one thread and at several, the automatic choice takes
// it by its rule and says why, it refuses what it does not run with the
// operators named, and it hands the caller's OpenMP thread count back.
// (The comparisons with TensorFlow Lite, tests/reference, hold it to the
// format operator by operator and on the camera networks.)
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tflite_loaded.h"

extern "C" int omp_get_max_threads(void);
extern "C" void omp_set_num_threads(int threads);

namespace lumora_tflite_tests {
namespace {

namespace tfl = lumora_tflite;
using models::Network;

const NetworkCase kNetworks[] = {
    {"ConvAddRelu", [] { return models::convAddRelu(17, 13, 3); }},
    {"DepthwiseRelu", [] { return models::depthwiseRelu(16, 12, 8); }},
    {"Pools", [] { return models::pooling(18, 14, 8); }},
    {"FullyConnectedSoftmax", [] { return models::fullyConnectedSoftmax(64, 10); }},
    {"TwoInputs", [] { return models::twoInputs(24); }},
    {"ConvChain", [] { return models::convChain(24, 20, 16); }},
    {"MobileNetShaped", [] { return models::mobileNetShaped(64, 16, 10, 5); }},
    {"UNetShaped", [] { return models::uNetShaped(32, 24, 3, 8, 2); }},
};

class OnednnTest : public testing::TestWithParam<NetworkCase> {
protected:
    void SetUp() override {
        if (!built(LUMORA_TFLITE_ENGINE_ONEDNN)) GTEST_SKIP() << "oneDNN is not in this build";
    }
};

TEST_P(OnednnTest, AgreesWithTheLoopsAtOneThreadAndAtThree) {
    const Network network = GetParam().make();
    std::vector<Tensor> inputs;
    for (size_t i = 0; i < network.inputs.size(); ++i) {
        inputs.push_back(models::pattern(models::elements(network.inputs[i]), static_cast<unsigned>(30 + i)));
    }
    const std::vector<Tensor> expected = network.reference(inputs);
    for (const uint32_t threads : {1u, 3u}) {
        Loaded loaded(network.model, LUMORA_TFLITE_ENGINE_ONEDNN, threads);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded.engine().rfind("oneDNN, ", 0), 0u) << loaded.engine();
        std::string failure;
        // Twice: the second run finds the layouts and weights the first left.
        for (int run = 0; run < 2; ++run) {
            const std::vector<Tensor> outputs = loaded.run(inputs, &failure);
            ASSERT_EQ(outputs.size(), expected.size()) << failure;
            EXPECT_LT(models::maxError(outputs, expected), 2e-4f) << threads << " threads, run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, OnednnTest, testing::ValuesIn(kNetworks),
                         [](const testing::TestParamInfo<NetworkCase>& info) { return info.param.name; });

class OnednnChoiceTest : public testing::Test {
protected:
    void SetUp() override {
        if (!built(LUMORA_TFLITE_ENGINE_ONEDNN)) GTEST_SKIP() << "oneDNN is not in this build";
    }
};

// The rule, case by case: large layers go to oneDNN; small ones, and a
// network with an operator the module would run itself, stay on XNNPACK;
// each says why.
TEST_F(OnednnChoiceTest, TheAutomaticChoiceTakesOnednnByItsRuleAndSaysWhy) {
    const struct {
        const char* name;
        Network network;
        const char* engine;
        const char* why;
    } cases[] = {
        {"large layers", models::convChain(64, 64, 16), "oneDNN, ",
         "(oneDNN chosen: 6.29 M multiply-adds per operator, at least 4 M)"},
        {"small layers", models::convAddRelu(16, 16, 3), "XNNPACK, 2 threads",
         "(oneDNN passed over: 0.01 M multiply-adds per operator, under 4 M)"},
        {"a resize of the module's", models::uNetShaped(64, 64, 3, 16, 2), "XNNPACK, 2 threads",
         "(oneDNN passed over: operator 7 (RESIZE_BILINEAR) runs in the module's code)"},
    };
    for (const auto& c : cases) {
        Loaded loaded(c.network.model, LUMORA_TFLITE_ENGINE_AUTO, 2);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
        const std::string engine = loaded.engine();
        EXPECT_EQ(engine.rfind(c.engine, 0), 0u) << c.name << ": " << engine;
        EXPECT_NE(engine.find(c.why), std::string::npos) << c.name << ": " << engine;
    }
}

// convolutionThen() is a CONV_2D of 9.4 M multiply-adds, [1,64,64,16] 3x3
// to 16 channels, then one operator of code on its output.
std::vector<uint8_t> convolutionThen(int code) {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 64, 64, 16}, {}, "in");
    const int filter = writer.tensor({16, 3, 3, 16}, models::pattern(16 * 9 * 16, 5, -0.2f, 0.2f), "filter");
    const int convolved = writer.tensor({1, 64, 64, 16});
    const int out = writer.tensor({1, 64, 64, 16}, {}, "out");
    writer.op(tfl::Op::CONV_2D, {in, filter}, {convolved}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
    writer.op(static_cast<tfl::Op>(code), {convolved}, {out});
    return writer.finish({in}, {out});
}

// The rule's reason is for the choice between oneDNN and XNNPACK: a network
// it sends to oneDNN that oneDNN refuses runs on XNNPACK, saying so in its
// description but not as a network passed over to a slower engine; one that
// neither takes names XNNPACK's refusal alone. A TANH is one of oneDNN's
// functions, not the module's.
TEST_F(OnednnChoiceTest, TheRulesReasonIsTheDescriptionsAndPassedOverIsXnnpacksAlone) {
    const Loaded tanh(convolutionThen(tfl::kTanh), LUMORA_TFLITE_ENGINE_AUTO, 2);
    ASSERT_TRUE(tanh) << tanh.error();
    // (Under the sanitizers oneDNN runs on one thread.)
    EXPECT_EQ(tanh.engine().rfind("oneDNN, ", 0), 0u) << tanh.engine();
    EXPECT_NE(tanh.engine().find(" 2 primitives (oneDNN chosen: 4.72 M multiply-adds per operator, at least 4 M)"),
              std::string::npos)
        << tanh.engine();
    EXPECT_EQ(tanh.passedOver(), "");

    const Loaded floor(convolutionThen(tfl::kFloor), LUMORA_TFLITE_ENGINE_AUTO, 2);
    ASSERT_TRUE(floor) << floor.error();
    EXPECT_EQ(floor.engine(), "XNNPACK, 2 threads (oneDNN refused: oneDNN does not run operator 1 (FLOOR))");
    EXPECT_EQ(floor.passedOver(), "");

    if (!armnnBuilt()) GTEST_SKIP() << "Arm NN is not in this build";
    const Loaded sixteen_bits(models::int16Dequantize(), LUMORA_TFLITE_ENGINE_AUTO);
    ASSERT_TRUE(sixteen_bits) << sixteen_bits.error();
    EXPECT_EQ(sixteen_bits.engine().rfind("Arm NN", 0), 0u) << sixteen_bits.engine();
    EXPECT_EQ(sixteen_bits.engine().find("oneDNN"), std::string::npos) << sixteen_bits.engine();
    EXPECT_EQ(sixteen_bits.passedOver(),
              "operator 0 (DEQUANTIZE): only conversions between float32 and 8 bits are run on XNNPACK");
}

// The format's fully connected layer takes no activation but a clamp: one
// with a fused TANH is refused on oneDNN as on XNNPACK, where a convolution's
// bounds nothing (the comparisons with TensorFlow Lite hold it so).
TEST_F(OnednnChoiceTest, AFullyConnectedLayerWithAFusedTanhIsRefused) {
    tfl::ModelWriter writer;
    const int in = writer.tensor({2, 6}, {}, "in");
    const int weights = writer.tensor({6, 6}, models::pattern(36, 32));
    const int out = writer.tensor({2, 6}, {}, "out");
    writer.op(tfl::Op::FULLY_CONNECTED, {in, weights}, {out}, tfl::BuiltinOptions_FullyConnectedOptions,
              writer.fullyConnected(tfl::ActivationFunctionType_TANH));
    const Loaded onednn(writer.finish({in}, {out}), LUMORA_TFLITE_ENGINE_ONEDNN);
    EXPECT_FALSE(onednn);
    EXPECT_EQ(onednn.error(),
              "oneDNN does not run operator 0 (FULLY_CONNECTED): its activation is none the "
              "format's fully connected layer takes");
}

// oneDNN runs float networks: an 8-bit one is refused on it with the
// operator named, and the automatic choice runs it on XNNPACK.
TEST_F(OnednnChoiceTest, AnEightBitNetworkIsRefusedOnOnednnAndRunsOnXnnpack) {
    std::vector<uint8_t> bytes(64 * 3 * 3 * 64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    tfl::ModelWriter writer;
    const int in = writer.tensorOfBytes({1, 32, 32, 64}, {}, "in", tfl::TensorType_UINT8, 0.05f, 128);
    const int filter = writer.tensorOfBytes({64, 3, 3, 64}, bytes, "w", tfl::TensorType_UINT8, 0.01f, 128);
    const int out = writer.tensorOfBytes({1, 32, 32, 64}, {}, "out", tfl::TensorType_UINT8, 0.5f, 128);
    writer.op(tfl::Op::CONV_2D, {in, filter}, {out}, tfl::BuiltinOptions_Conv2DOptions,
              writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
    const std::vector<uint8_t> model = writer.finish({in}, {out});
    const Loaded onednn(model, LUMORA_TFLITE_ENGINE_ONEDNN);
    EXPECT_FALSE(onednn);
    EXPECT_EQ(onednn.error(), "oneDNN does not run operator 0 (CONV_2D): oneDNN runs float32 tensors alone here");
    const Loaded automatic(model, LUMORA_TFLITE_ENGINE_AUTO);
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_EQ(automatic.engine().rfind("XNNPACK", 0), 0u) << automatic.engine();
}

// Every operator it has no way to run is named at once, before any
// primitive is made.
TEST_F(OnednnChoiceTest, ARefusalNamesEveryOperatorItDoesNotRun) {
    tfl::ModelWriter writer;
    const int in = writer.tensor({1, 4, 4, 2}, {}, "in");
    const int floored = writer.tensor({1, 4, 4, 2}), relu = writer.tensor({1, 4, 4, 2});
    const int out = writer.tensor({1, 4, 4, 2}, {}, "out");
    writer.op(tfl::Op::FLOOR, {in}, {floored});
    writer.op(tfl::Op::RELU, {floored}, {relu});
    writer.op(tfl::Op::CEIL, {relu}, {out});
    const Loaded onednn(writer.finish({in}, {out}), LUMORA_TFLITE_ENGINE_ONEDNN);
    EXPECT_FALSE(onednn);
    EXPECT_EQ(onednn.error(), "oneDNN does not run operator 0 (FLOOR); operator 2 (CEIL)");
}

// The engine sets the calling thread's OpenMP threads for its load and each
// run, and gives the caller's own count back: an algorithm's own OpenMP on
// that thread keeps what it asked for.
TEST_F(OnednnChoiceTest, TheCallersOpenMpThreadCountIsGivenBack) {
    omp_set_num_threads(2);
    const Network network = models::convChain(16, 16, 16);
    Loaded loaded(network.model, LUMORA_TFLITE_ENGINE_ONEDNN, 3);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(omp_get_max_threads(), 2);
    EXPECT_FALSE(loaded.run({models::pattern(16 * 16 * 16, 3)}).empty());
    EXPECT_EQ(omp_get_max_threads(), 2);
}

// Networks of their own on threads of their own run at once and each gets
// its own answer.
TEST_F(OnednnChoiceTest, NetworksOnThreadsOfTheirOwnRunAtOnce) {
    const Network network = models::convChain(20, 16, 16);
    constexpr int kThreads = 3;
    std::vector<Tensor> inputs, expected;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(models::pattern(20 * 16 * 16, static_cast<unsigned>(50 + t)));
        expected.push_back(network.reference({inputs.back()})[0]);
    }
    std::vector<float> errors(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Loaded loaded(network.model, LUMORA_TFLITE_ENGINE_ONEDNN, 2);
            if (!loaded) return;
            for (int run = 0; run < 3; ++run) {
                const std::vector<Tensor> outputs = loaded.run({inputs[static_cast<size_t>(t)]});
                if (outputs.empty()) return;
                errors[static_cast<size_t>(t)] = models::maxError(outputs, {expected[static_cast<size_t>(t)]});
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_GE(errors[static_cast<size_t>(t)], 0.0f) << "thread " << t << " did not run";
        EXPECT_LT(errors[static_cast<size_t>(t)], 2e-4f) << "thread " << t;
    }
}

// With one of its two CPUs taken by a thread that spins, a network of two
// threads tries one (on the network made again for it) and keeps its
// answers, whichever team each inference runs on.
TEST_F(OnednnChoiceTest, ATakenCpuKeepsTheAnswers) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    if (cpus.size() < 2) GTEST_SKIP() << "one CPU";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (const int cpu : cpus) CPU_SET(cpu, &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // The CPUs are given back however the test ends.
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> restore(
        &allowed, [](cpu_set_t* set) { sched_setaffinity(0, sizeof *set, set); });
    const Network network = models::convChain(32, 24, 16);
    const std::vector<Tensor> input{models::pattern(32 * 24 * 16, 7)};
    const std::vector<Tensor> expected = network.reference(input);
    {
        Loaded loaded(network.model, LUMORA_TFLITE_ENGINE_ONEDNN, 2);
        ASSERT_TRUE(loaded) << loaded.error();
        if (loaded.engine().find("2 threads") == std::string::npos) {
            GTEST_SKIP() << "oneDNN runs no team here: " << loaded.engine();
        }
        std::atomic<bool> stop{false};
        std::thread spinner([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[1], &one);
            sched_setaffinity(0, sizeof one, &one);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
        for (int run = 0; run < 200; ++run) {
            EXPECT_LE(models::maxError(loaded.run(input), expected), 1e-4f) << "inference " << run;
        }
        stop = true;
        spinner.join();
    }
}

}  // namespace
}  // namespace lumora_tflite_tests
