// Where a network's time goes, through the library's calls: the profiled
// QoS data of each step of an inference (a part of XNNPACK's, one of the
// module's own operators, or with profiling each operator), the metadata
// that names the steps and their engines, and the trace slices of a traced
// inference within the caller's own sections.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lumora/tarsi.h"
#include "lumora/trace.h"
#include "lumora_host/properties_control.h"
#include "platform/system_properties.h"
#include "tflite_loaded.h"
#include "trace_fixtures.h"

namespace {

namespace models = lumora_tflite_models;
using lumora_tflite_tests::xnnpackBuilt;
using models::Tensor;

// A U-Net's skips are CONCATENATIONs, which the module runs between
// XNNPACK's parts: 16 operators in five steps of XNNPACK and the module.
models::Network uNet() { return models::uNetShaped(8, 8, 3, 4, 2); }

// A step as the metadata entry "lumora.steps" names it.
struct Step {
    unsigned part;
    std::string engine, why;
    std::vector<std::string> operators;  // "index:NAME"
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, separator);) pieces.push_back(piece);
    return pieces;
}

// Runtime is a 5.x to 7.x runtime made with an options text and a network
// loaded into it, classic or V2, with its inputs and outputs bound.
class Runtime {
public:
    Runtime(uint32_t generation, bool v2, const char* options, const models::Network& network) : v2_(v2) {
        info_.generation = generation;
        EXPECT_EQ(utilTarsiInit(&info_), 0);
        const std::vector<uint8_t>& model = network.model;
        if (v2_) {
            EXPECT_EQ(utilTarsiRuntimeV2CreateFromBuffer_with_options(model.data(), model.size(), 0, &runtime_, 0,
                                                                      options, info_),
                      0);
        } else {
            EXPECT_EQ(utilTarsiCreateWithOptions(options, nullptr, &runtime_, info_), 0);
            EXPECT_EQ(utilTarsiLoadNetworkFromBuffer(runtime_, model.data(), model.size(), info_), 0);
        }
        for (size_t i = 0; i < network.inputs.size(); ++i) {
            inputs_.push_back(models::pattern(models::elements(network.inputs[i]), 30 + static_cast<unsigned>(i)));
            EXPECT_EQ(utilTarsiSetInput(runtime_, i, inputs_.back().data(), inputs_.back().size() * sizeof(float),
                                        utilBufferAttribute{-1}, info_),
                      0);
        }
        outputs_.reserve(network.outputs.size());
        for (size_t i = 0; i < network.outputs.size(); ++i) {
            outputs_.emplace_back(models::elements(network.outputs[i]));
            EXPECT_EQ(utilTarsiSetOutput(runtime_, i, outputs_.back().data(), outputs_.back().size() * sizeof(float),
                                         utilBufferAttribute{-1}, info_),
                      0);
        }
    }
    ~Runtime() {
        if (v2_) {
            utilTarsiRuntimeV2Release(runtime_, info_);
        } else {
            utilTarsiRelease(runtime_, info_);
        }
        utilTarsiUnInit(&info_);
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // infer() runs one inference and is its nanoseconds, or -1.
    int64_t infer() {
        const auto start = std::chrono::steady_clock::now();
        const int result = v2_ ? utilTarsiRuntimeV2Run(runtime_, utilSyncInferenceRequest{}, info_)
                               : utilTarsiInference(runtime_, info_);
        const auto took = std::chrono::steady_clock::now() - start;
        return result == 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() : -1;
    }

    int setBoost(uint8_t boost) {
        utilQoSOptions options{};
        options.boost_value = boost;
        return v2_ ? utilTarsiRuntimeV2SetQoSOption(runtime_, &options, info_)
                   : utilTarsiSetQoSOption(runtime_, &options, info_);
    }

    // records() is the profiled data, each record copied.
    std::vector<utilProfiledQoSData> records(int* result = nullptr) {
        utilProfiledQoSData sentinel{};
        utilProfiledQoSData* data = &sentinel;
        unsigned char count = 200;
        const int got = v2_ ? utilTarsiRuntimeV2GetProfiledQoSData(runtime_, &data, &count, info_)
                            : utilTarsiGetProfiledQoSData(runtime_, &data, &count, info_);
        if (result) *result = got;
        EXPECT_EQ(got, 0);
        EXPECT_EQ(data == nullptr, count == 0);
        return data ? std::vector<utilProfiledQoSData>(data, data + count) : std::vector<utilProfiledQoSData>{};
    }

    // metadata() is the entry name, or "-1" where the runtime has none.
    std::string metadata(const char* name) {
        unsigned long size = 0;
        const int info = v2_ ? utilTarsiRuntimeV2GetMetadataInfo(runtime_, name, &size, info_)
                             : utilTarsiGetMetadataInfo(runtime_, name, &size, info_);
        if (info != 0) return "-1";
        std::vector<char> text(size + 1, 'x');
        const auto get = [&](unsigned long length) {
            return v2_ ? utilTarsiRuntimeV2GetMetadata(runtime_, name, text.data(), length, info_)
                       : utilTarsiGetMetadata(runtime_, name, text.data(), length, info_);
        };
        // A buffer one short of the size is refused and left alone.
        EXPECT_EQ(get(size - 1), -1);
        EXPECT_EQ(text[0], 'x');
        EXPECT_EQ(get(size), 0);
        EXPECT_EQ(strlen(text.data()) + 1, size);
        return text.data();
    }

    std::vector<Step> steps() {
        std::vector<Step> steps;
        for (const std::string& line : split(metadata("lumora.steps"), '\n')) {
            const std::vector<std::string> fields = split(line, '\t');
            EXPECT_EQ(fields.size(), 4u) << line;
            if (fields.size() != 4) continue;
            steps.push_back(
                Step{static_cast<unsigned>(std::stoul(fields[0])), fields[1], fields[2], split(fields[3], ' ')});
        }
        return steps;
    }

    const std::vector<Tensor>& outputs() const { return outputs_; }

private:
    bool v2_;
    utilTarsiInfo info_{};
    void* runtime_ = nullptr;
    std::vector<Tensor> inputs_, outputs_;
};

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        if (!xnnpackBuilt()) GTEST_SKIP() << "XNNPACK is not in this build";
        lumora_host::clear_properties();
        ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
    }
    void TearDown() override { lumora_host::clear_properties(); }
    // No trace tag is on unless a test sets it.
    lumora_test::TraceTags tags_{0};
};

// The network's every operator lies in exactly one step, in order.
void expectEveryOperatorOnce(const std::vector<Step>& steps, size_t operators) {
    std::vector<std::string> seen;
    for (const Step& step : steps) seen.insert(seen.end(), step.operators.begin(), step.operators.end());
    ASSERT_EQ(seen.size(), operators);
    for (size_t o = 0; o < operators; ++o) EXPECT_EQ(seen[o].substr(0, seen[o].find(':')), std::to_string(o));
}

struct Interface {
    const char* name;
    uint32_t generation;
    bool v2;
};

class ProfiledDataTest : public ProfileTest, public testing::WithParamInterface<Interface> {};

// Each inference is measured step by step: a record per step of the last
// one, each of its nanoseconds (together within the inference's own time)
// and the boost value it ran under, and the metadata names each step's
// engine and why, the module's CONCATENATIONs among them.
TEST_P(ProfiledDataTest, AreTheStepsOfTheLastInferenceAsTheMetadataNamesThem) {
    Runtime runtime(GetParam().generation, GetParam().v2, "cpu_thread_count=2", uNet());
    EXPECT_TRUE(runtime.records().empty()) << "before any inference";
    ASSERT_EQ(runtime.setBoost(42), 0);
    const int64_t took = runtime.infer();
    ASSERT_GT(took, 0);
    const std::vector<utilProfiledQoSData> records = runtime.records();
    const std::vector<Step> steps = runtime.steps();
    ASSERT_EQ(records.size(), steps.size());
    ASSERT_EQ(steps.size(), 5u);
    uint64_t sum = 0;
    for (size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        EXPECT_GT(records[s].execution_time, 0u);
        EXPECT_EQ(records[s].boost_value, 42u);
        EXPECT_EQ(records[s].reserved, 0u);
        sum += records[s].execution_time;
        EXPECT_EQ(steps[s].part, s);
        const bool moved = s % 2 == 1;
        EXPECT_EQ(steps[s].engine, moved ? "the module" : "XNNPACK");
        if (moved) {
            EXPECT_EQ(steps[s].why, "XNNPACK lacks CONCATENATION");
            EXPECT_EQ(steps[s].operators.size(), 1u);
            EXPECT_NE(steps[s].operators[0].find(":CONCATENATION"), std::string::npos);
        } else {
            // Where oneDNN is built, why its rule passed it over follows.
            EXPECT_EQ(steps[s].why.rfind("the automatic choice: the first engine here that takes the network", 0), 0u)
                << steps[s].why;
        }
    }
    EXPECT_LE(sum, static_cast<uint64_t>(took));
    expectEveryOperatorOnce(steps, 16);
    EXPECT_EQ(runtime.metadata("lumora.engine").rfind("XNNPACK, 2 threads, 3 parts and 2 data moves of the module", 0),
              0u);
    EXPECT_EQ(runtime.metadata("lumora.weather"), "-1");
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ProfiledDataTest,
                         testing::Values(Interface{"Classic7", UTIL_TARSI_GENERATION_7_X, false},
                                         Interface{"Classic5", UTIL_TARSI_GENERATION_5_X, false},
                                         Interface{"V2Of6", UTIL_TARSI_GENERATION_6_X, true}),
                         lumora_test::caseName);

// With profiling=1 every operator is a step of its own, measured alone, and
// the network's outputs are those of its own plan.
TEST_F(ProfileTest, ProfilingMakesEachOperatorAStepOfItsOwn) {
    Runtime plain(UTIL_TARSI_GENERATION_7_X, false, "", uNet());
    Runtime profiled(UTIL_TARSI_GENERATION_7_X, false, "profiling=1", uNet());
    ASSERT_GT(plain.infer(), 0);
    ASSERT_GT(profiled.infer(), 0);
    const std::vector<Step> steps = profiled.steps();
    ASSERT_EQ(steps.size(), 16u);
    ASSERT_EQ(profiled.records().size(), 16u);
    expectEveryOperatorOnce(steps, 16);
    std::set<unsigned> parts;
    for (const Step& step : steps) parts.insert(step.part);
    EXPECT_EQ(parts, (std::set<unsigned>{0, 1, 2, 3, 4})) << "the network's own parts";
    EXPECT_EQ(plain.records().size(), 5u);
    EXPECT_LE(models::maxError(profiled.outputs(), plain.outputs()), 1e-5f);
}

std::vector<std::string> names(const std::vector<lumora_test::TraceRecord>& events) {
    std::vector<std::string> list;
    for (const auto& event : events) list.push_back(event.name.value_or(")"));
    return list;
}

// While the runtime's tag is on, an inference writes its slices on the
// caller's thread, within the caller's section: the inference, each part,
// and within a part each operator by its index, name and engine. With the
// camera's tag alone it writes none, and runs its own plan.
TEST_F(ProfileTest, ATracedInferenceHasASliceForEachPartAndOperatorWithinTheCallers) {
    Runtime runtime(UTIL_TARSI_GENERATION_7_X, false, "", uNet());
    lumora_test::TraceJournal journal;
    tags_.set(lumora_test::kCameraTag | lumora_test::kRuntimeTag);
    utilTraceBegin("caller:network");
    ASSERT_GT(runtime.infer(), 0);
    utilTraceEnd();
    const std::vector<std::string> traced = names(journal.events());
    const std::vector<Step> steps = runtime.steps();
    ASSERT_EQ(steps.size(), 16u);
    std::vector<std::string> expected = {"caller:network", "tflite: planning by operator", ")",
                                         "tflite inference: XNNPACK, 1 thread, 3 parts and 2 data moves of the module"};
    for (size_t s = 0; s < steps.size(); ++s) {
        const bool first_of_part = s == 0 || steps[s - 1].part != steps[s].part;
        const bool alone = steps[s].engine == "the module";
        if (first_of_part && s > 0) expected.push_back(")");
        std::string operators = steps[s].operators[0];
        operators[operators.find(':')] = ' ';
        if (first_of_part) {
            expected.push_back("tflite part " + std::to_string(steps[s].part) + ": " + steps[s].engine + ", " +
                               (alone ? "operator " + operators : ""));
        }
        if (!alone) {
            expected.push_back("tflite op " + operators + ": XNNPACK");
            expected.push_back(")");
        }
    }
    expected.insert(expected.end(), {")", ")", ")"});
    ASSERT_EQ(traced.size(), expected.size()) << testing::PrintToString(traced);
    for (size_t i = 0; i < expected.size(); ++i) {
        // A part of XNNPACK's names how many operators it runs.
        if (expected[i].size() > 2 && expected[i].back() == ' ') {
            EXPECT_EQ(traced[i].rfind(expected[i], 0), 0u) << traced[i];
            EXPECT_NE(traced[i].find(" operators"), std::string::npos) << traced[i];
        } else if (expected[i].rfind("tflite inference: ", 0) == 0) {
            // The engine's line, with why oneDNN was passed over where it is built.
            EXPECT_EQ(traced[i].rfind(expected[i], 0), 0u) << traced[i];
        } else {
            EXPECT_EQ(traced[i], expected[i]);
        }
    }

    journal.clear();
    tags_.set(lumora_test::kCameraTag);
    ASSERT_GT(runtime.infer(), 0);
    EXPECT_EQ(names(journal.events()), std::vector<std::string>{});
    EXPECT_EQ(runtime.records().size(), 5u);
    EXPECT_EQ(runtime.steps().size(), 5u);
}

// The copy network measures nothing and has no metadata.
TEST_F(ProfileTest, TheCopyNetworkHasNoProfileOrMetadata) {
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    ASSERT_EQ(utilTarsiInit(&info), 0);
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info), 0);
    unsigned char network[16] = {};
    testing::internal::CaptureStderr();
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, network, sizeof network, info), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(utilTarsiInference(runtime, info), 0);
    utilProfiledQoSData* data = nullptr;
    unsigned char count = 9;
    EXPECT_EQ(utilTarsiGetProfiledQoSData(runtime, &data, &count, info), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(count, 0);
    unsigned long size = 0;
    EXPECT_EQ(utilTarsiGetMetadataInfo(runtime, "lumora.steps", &size, info), -1);
    utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiGetProfiledQoSData(runtime, &data, &count, info), -1) << "a released runtime";
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}

}  // namespace
