// TensorFlow Lite networks on the workstation: the extension library's
// stand-in runs them with the runtime module, through the library's own
// calls, and matches a plain C++ loop; bad networks are refused with -1 and
// never take the process down. Where the build has no module (Arm NN not
// installed) a network gets -1 and a line naming the packages, and the tests
// that need the module are skipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "lumora/tarsi.h"
#include "lumora_host/extension_control.h"
#include "lumora_host/properties_control.h"
#include "platform/system_properties.h"
#include "support.h"

#if LUMORA_TFLITE_SCHEMA
#include "lumora_tflite.h"
#include "model_check.h"
#include "tflite_loaded.h"
#include "tflite_models.h"
#endif

namespace {

// Everything but the generation is zero-filled. The tests hand the record by pointer to
// utilTarsiInit() first and then by value to each later call, so a copy taken before that call
// would miss whatever it fills in.
utilTarsiInfo binding(uint32_t selector) {
    utilTarsiInfo info{};
    info.generation = selector;
    return info;
}

// Tests on this fixture call utilTarsiInit() and utilTarsiUnInit() themselves. The fixture handles
// just the system properties, which belong to the whole process: they are cleared on both sides of
// a test, so that a value set by one test is not there for the next.
class Binding : public testing::Test {
protected:
    void SetUp() override {
        lumora_host::clear_properties();
        // A failed ASSERT in SetUp() keeps the test's body from running, while TearDown() still
        // runs, so the properties are cleared on that path too.
        ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
    }
    void TearDown() override { lumora_host::clear_properties(); }
};

// No module: a TensorFlow Lite network is refused with one line that says
// what to install, and any other network is still copied. In a forked child,
// since the stand-in opens the module once; death tests run before the
// others, so no network has opened it yet.
int loadWithoutTheModule() {
    // The path has to be set before the first load below, since the module is opened once. The
    // change stays in the forked child and does not reach the parent's tests.
    lumora_host::set_tflite_module("/nonexistent/liblumora_tflite.so");
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    // Each step that can fail has an exit code of its own, 2 to 6, because the parent sees nothing
    // but the code and stderr. 0 says that every step went as expected.
    if (utilTarsiInit(&info) != 0) return 2;
    void* runtime = nullptr;
    if (utilTarsiCreate(nullptr, &runtime, info) != 0) return 3;
    std::vector<unsigned char> model(64, 0);
    // A FlatBuffers file carries its four-byte identifier after the four-byte root offset. These
    // 64 bytes are otherwise zero, so bytes 4 to 7 are all that marks them as a TensorFlow Lite
    // network.
    memcpy(model.data() + 4, "TFL3", 4);
    if (utilTarsiLoadNetworkFromBuffer(runtime, model.data(), model.size(), info) != -1) return 4;
    // One changed byte makes the identifier "XFL3". The same 64 bytes are then no TensorFlow Lite
    // network, and the same runtime takes them with 0 after it has just refused a load.
    model[4] = 'X';
    if (utilTarsiLoadNetworkFromBuffer(runtime, model.data(), model.size(), info) != 0) return 5;
    utilTarsiRelease(runtime, info);
    return utilTarsiUnInit(&info) == 0 ? 0 : 6;
}

// The suite's name has to end in "DeathTest", which is what makes googletest run it ahead of the
// others. _exit() ends the child without running its static destructors. The pattern is anchored
// at both ends and admits no control character before its final newline, so the child's whole
// stderr has to be this one line: the copied network and the release may add nothing.
TEST(TfliteModuleDeathTest, WithoutTheModuleANetworkIsRefusedWithThePackagesToInstall) {
    EXPECT_EXIT(_exit(loadWithoutTheModule()), testing::ExitedWithCode(0),
                "^liblumora\\.platform2: a TensorFlow Lite network needs the runtime module: cannot open "
                "/nonexistent/liblumora_tflite\\.so [^[:cntrl:]]*libarmnn-dev[^[:cntrl:]]*libarmnn-cpuref-backend22"
                "[^[:cntrl:]]*\n$");
}

#if !LUMORA_TFLITE_SCHEMA

// A placeholder, so that a build without the schema reports a skipped test with its reason instead
// of showing no network tests.
TEST(TfliteNetworks, Skipped) {
    GTEST_SKIP() << "flatbuffers (flatc and its headers) not found for this target: no model can be written "
                    "(Debian: flatbuffers-compiler libflatbuffers-dev)";
}

#else

namespace models = lumora_tflite_models;
using models::maxError;
using models::Network;
using models::Tensor;

// The float32 networks agree with the loops within this much: Arm NN sums
// in float, the loops in double.
constexpr float kTolerance = 1e-5f;

// LUMORA_SKIP_WITHOUT_MODULE() ends the test or the fixture's SetUp() it is
// in: GTEST_SKIP() in a helper would end the helper alone.
#if LUMORA_TFLITE_MODULE_BUILT
#define LUMORA_SKIP_WITHOUT_MODULE() static_cast<void>(0)
#else
// GTEST_SKIP() expands to a return statement, so this can be used only in functions that return
// void, and a test has to place it ahead of the work it guards.
#define LUMORA_SKIP_WITHOUT_MODULE()                                                                    \
    GTEST_SKIP() << "the runtime module is not built here: it needs flatbuffers and XNNPACK or Arm NN " \
                    "(LUMORA_WITH_TFLITE, LUMORA_WITH_XNNPACK, LUMORA_WITH_ARMNN)"
#endif

// Input i is made with the argument 50 + i, so the two inputs of TwoInputs are asked for with 50
// and 51, not with the same number twice.
std::vector<Tensor> inputsFor(const Network& network) {
    std::vector<Tensor> inputs;
    for (size_t i = 0; i < network.inputs.size(); ++i) {
        inputs.push_back(models::pattern(models::elements(network.inputs[i]), 50 + static_cast<unsigned>(i)));
    }
    return inputs;
}

// Finished counts the calls of an asynchronous request's finish callback.
struct Finished {
    // A plain counter without a lock or a wait: the tests read it as soon as the enqueue call
    // returns, so they require the callback to have run by then, exactly once.
    int calls = 0;
    // It starts at 1, which is neither the 0 of success nor the -1 of a refusal, so a callback
    // that never ran cannot pass for either result.
    int status = 1;
    // The request carries this object's address as its user data. The object therefore has to stay
    // where it is, and alive, until the callback has run.
    utilAsyncInferenceRequest request() {
        utilAsyncInferenceRequest request{};
        // The lambda captures nothing, because only then does it convert to the plain function
        // pointer the request holds. The object is reached through data instead.
        request.finish = [](void* data, int status) {
            auto* finished = static_cast<Finished*>(data);
            ++finished->calls;
            finished->status = status;
        };
        request.user_data = this;
        return request;
    }
};

// ModelFile is a model written to a temporary file, removed with it.
struct ModelFile {
    // The members' initializers run before this body although they stand below it, so path already
    // holds the template that mkstemp() overwrites with the real name. A short write leaves
    // written false just as a failed open does, and tests check it before they use the path.
    explicit ModelFile(const std::vector<uint8_t>& model) {
        const int fd = mkstemp(path);
        written = fd >= 0 && write(fd, model.data(), model.size()) == static_cast<ssize_t>(model.size());
        if (fd >= 0) close(fd);
    }
    // The file lasts as long as the object, so a test keeps the object in scope across the calls
    // that read the path.
    ~ModelFile() { unlink(path); }
    // A copy would hold the same path and remove the file while the other object still names it.
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    // mkstemp() writes into this array, so it cannot be a pointer to a literal, and the name has
    // to end in the six X's. The template takes 26 bytes with its terminator.
    char path[32] = "/tmp/lumora-tflite-XXXXXX";
    bool written = false;
};

using lumora_tflite_tests::NetworkCase;

// Each entry holds a function, not a network, so a model is built only when its test's SetUp()
// asks for it. The first entry has a second use: SingleNetworkTest runs on kNetworks[0] and needs
// a network of one input and one output there.
const NetworkCase kNetworks[] = {
    {"ConvAddRelu", [] { return models::convAddRelu(17, 13, 3); }},
    {"Depthwise", [] { return models::depthwiseRelu(9, 11, 3); }},
    {"FullyConnectedSoftmax", [] { return models::fullyConnectedSoftmax(40, 10); }},
    {"Pooling", [] { return models::pooling(8, 10, 3); }},
    {"TwoInputs", [] { return models::twoInputs(7); }},
    {"ConvChain", [] { return models::convChain(13, 11, 5); }},
    {"MobileNetShaped", [] { return models::mobileNetShaped(28, 4, 10, 6); }},
    {"UNetShaped", [] { return models::uNetShaped(16, 12, 3, 6, 2); }},
};

// The names have to be unique within a suite and made of letters, digits and underscores. The
// case's name alone would appear once per selector, so the selector's number is appended, as in
// "ConvAddReluSelector" and the number.
std::string caseAndSelectorName(const testing::TestParamInfo<std::tuple<NetworkCase, uint32_t> >& info) {
    return std::string(std::get<0>(info.param).name) + "Selector" + std::to_string(std::get<1>(info.param));
}

// The fixture holds what the classic, V2 and single-network suites share: an initialized info_,
// the network of the case, and helpers that check a runtime's answers and run it. The tests create
// and release the runtimes themselves, and do so before TearDown() ends the binding.
class NetworkTest : public testing::TestWithParam<std::tuple<NetworkCase, uint32_t> > {
protected:
    void SetUp() override {
        // The skip comes before anything is set up, so a skipped test leaves nothing behind that
        // TearDown() would have to undo.
        LUMORA_SKIP_WITHOUT_MODULE();
        lumora_host::clear_properties();
        ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
        // This stands before any use of info_ in the tests, whose calls take it by value.
        ASSERT_EQ(utilTarsiInit(&info_), 0);
        network_ = std::get<0>(GetParam()).make();
    }
    void TearDown() override {
        // googletest runs TearDown() even when SetUp() skipped the test. Without this return
        // utilTarsiUnInit() would be called with no utilTarsiInit() before it.
        if (IsSkipped()) return;
        EXPECT_EQ(utilTarsiUnInit(&info_), 0);
        lumora_host::clear_properties();
    }

    uint32_t selector() const { return std::get<1>(GetParam()); }

    // The sizes, dimensions and ranks that a selector serves, as the network
    // has them.
    void expectShapes(void* runtime) {
        for (size_t i = 0; i < network_.inputs.size(); ++i) expectShape(runtime, false, i, network_.inputs[i]);
        for (size_t i = 0; i < network_.outputs.size(); ++i) expectShape(runtime, true, i, network_.outputs[i]);
        // The counts are asked for by these classic calls under the 7.x selector alone. The V2
        // suite asks for them through its own calls.
        if (selector() == UTIL_TARSI_GENERATION_7_X) {
            unsigned long inputs = 0, outputs = 0;
            EXPECT_EQ(utilTarsiGetInputNumber(runtime, &inputs, info_), 0);
            EXPECT_EQ(utilTarsiGetOutputNumber(runtime, &outputs, info_), 0);
            EXPECT_EQ(inputs, network_.inputs.size());
            EXPECT_EQ(outputs, network_.outputs.size());
        }
        // The first index past the end has to be refused. For a network of two inputs that is
        // index 2, which a check written with "greater than" would let through.
        unsigned long size = 0;
        EXPECT_EQ(utilTarsiGetInputSize(runtime, network_.inputs.size(), &size, info_), -1);
        EXPECT_EQ(utilTarsiGetOutputSize(runtime, network_.outputs.size(), &size, info_), -1);
    }

    // One body serves inputs and outputs: each query picks the input's or the output's function,
    // which have the same signature. A failure is labelled with the side and index by
    // SCOPED_TRACE, since the assertion's line alone would not tell them apart.
    void expectShape(void* runtime, bool output, size_t index, const models::Shape& shape) {
        SCOPED_TRACE((output ? "output " : "input ") + std::to_string(index));
        const unsigned long bytes = models::elements(shape) * sizeof(float);
        unsigned long size = 0, padded = 0;
        utilRuntimeAPIDimensions dimensions{};
        EXPECT_EQ((output ? utilTarsiGetOutputSize : utilTarsiGetInputSize)(runtime, index, &size, info_), 0);
        EXPECT_EQ((output ? utilTarsiGetOutputPaddedSize : utilTarsiGetInputPaddedSize)(runtime, index, &padded, info_),
                  0);
        EXPECT_EQ(size, bytes);
        // The padded size has to equal the plain one, so a caller may allocate by either.
        EXPECT_EQ(padded, bytes);
        ASSERT_EQ((output ? utilTarsiGetOutputPaddedDimensions : utilTarsiGetInputPaddedDimensions)(runtime, index,
                                                                                                    &dimensions, info_),
                  0);
        // Dimensions are right-aligned and filled with ones in front, so {1, 10} has to come back
        // as {1, 1, 1, 10}. The shape may have four dimensions at most: with five, the count 4 -
        // size() would wrap.
        std::vector<uint32_t> expected(4 - shape.size(), 1);
        expected.insert(expected.end(), shape.begin(), shape.end());
        EXPECT_EQ(std::vector<uint32_t>(dimensions.dimensions, dimensions.dimensions + 4), expected);
        unsigned int rank = 0;
        // The rank, unlike the four dimensions, leaves out the ones put in front. An input's is
        // asked for under any selector but 4.x, an output's under 7.x alone.
        if (!output && selector() != UTIL_TARSI_GENERATION_4_X) {
            EXPECT_EQ(utilTarsiGetInputRank(runtime, index, &rank, info_), 0);
            EXPECT_EQ(rank, shape.size());
        }
        if (output && selector() == UTIL_TARSI_GENERATION_7_X) {
            EXPECT_EQ(utilTarsiGetOutputRank(runtime, index, &rank, info_), 0);
            EXPECT_EQ(rank, shape.size());
        }
    }

    // run() binds inputs and fresh outputs and runs one inference.
    std::vector<Tensor> run(void* runtime, const std::vector<Tensor>& inputs, int* result) {
        // The attribute's descriptor is -1 in every binding of these tests, whose buffers are
        // ordinary vectors and arrays of the process.
        const utilBufferAttribute host{-1};
        std::vector<Tensor> outputs;
        // The outputs start at -7, so an inference that returns 0 without writing them differs
        // from the loop's result. All of them are made before the first is bound, because the
        // runtime is given their addresses.
        for (const auto& shape : network_.outputs) outputs.emplace_back(models::elements(shape), -7.0f);
        for (size_t i = 0; i < inputs.size(); ++i) {
            // These are EXPECTs since an ASSERT returns without a value, which a function
            // returning a vector does not allow. A failed binding is reported here, and the
            // inference still runs and gives its own result.
            EXPECT_EQ(utilTarsiSetInput(runtime, i, inputs[i].data(), inputs[i].size() * sizeof(float), host, info_),
                      0);
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            EXPECT_EQ(utilTarsiSetOutput(runtime, i, outputs[i].data(), outputs[i].size() * sizeof(float), host, info_),
                      0);
        }
        *result = utilTarsiInference(runtime, info_);
        // Returning the vector moves it at most, which keeps each tensor's storage where it is.
        // The runtime therefore stays bound to the very buffers the caller receives, and the V2
        // test relies on that when it runs again without binding anew.
        return outputs;
    }

    // googletest sets the parameter before it constructs the fixture, so GetParam() can be used in
    // a member's initializer.
    utilTarsiInfo info_ = binding(std::get<1>(GetParam()));
    Network network_;
};

// The route through the classic calls: create, load, query, bind, run, compare, release. The
// shapes are checked before anything is bound, so the queries have to be answered from the loaded
// network and not from the buffers.
TEST_P(NetworkTest, LoadedFromABufferItAnswersFromTheNetworkAndMatchesTheLoop) {
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, network_.model.data(), network_.model.size(), info_), 0);
    expectShapes(runtime);
    const std::vector<Tensor> inputs = inputsFor(network_);
    int result = -1;
    const std::vector<Tensor> outputs = run(runtime, inputs, &result);
    ASSERT_EQ(result, 0);
    // The loop computes its reference from the same input vectors the runtime was bound to, so a
    // network that wrote into its inputs would also show here.
    EXPECT_LE(maxError(outputs, network_.reference(inputs)), kTolerance);
    utilTarsiRelease(runtime, info_);
    // A released handle has to be refused with -1. info_ is still initialized at this point, so
    // the refusal is about the runtime and not the binding.
    EXPECT_EQ(utilTarsiInference(runtime, info_), -1);
}

// This differs from the buffer's test in the load call alone: the bytes, inputs and tolerance are
// the same, so a failure here without one there points at the reading of the file.
TEST_P(NetworkTest, LoadedFromAFileItRunsAlike) {
    const ModelFile file(network_.model);
    ASSERT_TRUE(file.written) << file.path;
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    EXPECT_EQ(utilTarsiLoadNetworkFromFile(runtime, file.path, info_), 0);
    const std::vector<Tensor> inputs = inputsFor(network_);
    int result = -1;
    const std::vector<Tensor> outputs = run(runtime, inputs, &result);
    ASSERT_EQ(result, 0);
    EXPECT_LE(maxError(outputs, network_.reference(inputs)), kTolerance);
    utilTarsiRelease(runtime, info_);
}

// Combine() pairs each of the eight networks with both selectors, so each test of the suite runs
// 16 times. A network added to kNetworks is picked up here and in the V2 suite without further
// change.
INSTANTIATE_TEST_SUITE_P(Networks, NetworkTest,
                         testing::Combine(testing::ValuesIn(kNetworks),
                                          testing::Values(UTIL_TARSI_GENERATION_4_X, UTIL_TARSI_GENERATION_7_X)),
                         caseAndSelectorName);

// The V2 calls create from a buffer or a file, answer the same queries and
// run the network on the buffers the set-input and set-output calls bound.
class NetworkV2Test : public NetworkTest {};

// Two runtimes are made from the same model, one from memory and one from a file, and have to give
// the same answers. The buffers are bound through the classic calls that run() makes, so the test
// also shows that a V2 runtime accepts those.
TEST_P(NetworkV2Test, CreatedByTheV2CallsItAnswersAndRuns) {
    const ModelFile file(network_.model);
    ASSERT_TRUE(file.written) << file.path;
    void* from_buffer = nullptr;
    void* from_file = nullptr;
    ASSERT_EQ(
        utilTarsiRuntimeV2CreateFromBuffer(network_.model.data(), network_.model.size(), 0, &from_buffer, 0, info_), 0);
    ASSERT_EQ(utilTarsiRuntimeV2Create(file.path, 0, &from_file, 0, info_), 0);
    const std::vector<Tensor> inputs = inputsFor(network_);
    // The reference is computed once and used for both runtimes and for all three ways of running
    // each.
    const std::vector<Tensor> expected = network_.reference(inputs);
    {
        // Nothing bound yet: the request is refused, and its callback says so.
        Finished finished;
        unsigned long job = 0;
        // The enqueue call itself returns 0 although the inference cannot run. The refusal reaches
        // the caller through the callback's status, so a caller that looks at the return value
        // alone would miss it.
        EXPECT_EQ(utilTarsiRuntimeV2Enqueue(from_buffer, finished.request(), &job, info_), 0);
        EXPECT_EQ(finished.calls, 1);
        EXPECT_EQ(finished.status, -1);
    }
    for (void* runtime : {from_buffer, from_file}) {
        unsigned long count = 0, size = 0;
        EXPECT_EQ(utilTarsiRuntimeV2GetInputNumber(runtime, &count, info_), 0);
        EXPECT_EQ(count, network_.inputs.size());
        EXPECT_EQ(utilTarsiRuntimeV2GetOutputNumber(runtime, &count, info_), 0);
        EXPECT_EQ(count, network_.outputs.size());
        EXPECT_EQ(utilTarsiRuntimeV2GetOutputPaddedSize(runtime, 0, &size, info_), 0);
        EXPECT_EQ(size, models::elements(network_.outputs[0]) * sizeof(float));
        unsigned int rank = 0;
        EXPECT_EQ(utilTarsiRuntimeV2GetInputRank(runtime, 0, &rank, info_), 0);
        EXPECT_EQ(rank, network_.inputs[0].size());
        utilRuntimeAPIDimensions dimensions{};
        EXPECT_EQ(utilTarsiRuntimeV2GetOutputPaddedDimensions(runtime, 0, &dimensions, info_), 0);
        // The network's last dimension always lands in the last of the four places, because
        // shorter shapes are filled with ones in front. The check thus holds for an output of two
        // dimensions as for one of four.
        EXPECT_EQ(dimensions.dimensions[3], static_cast<uint32_t>(network_.outputs[0].back()));

        int result = -1;
        // Unlike in the classic tests this is not const: the later runs write to the same bound
        // buffers, and the lambda below resets them in between.
        std::vector<Tensor> outputs = run(runtime, inputs, &result);
        ASSERT_EQ(result, 0);
        EXPECT_LE(maxError(outputs, expected), kTolerance);
        // A V2 run and an enqueued request each write the outputs afresh.
        const auto runsAgain = [&](auto call) {
            // std::fill() resets the values in place. Assigning new vectors could move the storage
            // and leave the runtime bound to freed memory. Without the reset, a call that did
            // nothing would pass on the values of the run before.
            for (Tensor& output : outputs) std::fill(output.begin(), output.end(), -7.0f);
            EXPECT_EQ(call(), 0);
            EXPECT_LE(maxError(outputs, expected), kTolerance);
        };
        // Nothing is bound again here: the bindings made in run() have to outlast an inference and
        // serve the V2 run too.
        runsAgain([&] { return utilTarsiRuntimeV2Run(runtime, utilSyncInferenceRequest{}, info_); });
        // The enqueued request's finish callback hears how it went.
        Finished finished;
        unsigned long job = 0;
        runsAgain([&] { return utilTarsiRuntimeV2Enqueue(runtime, finished.request(), &job, info_); });
        // The count is read right after the call and without waiting, so the request has to be
        // finished by the time the enqueue call returns.
        EXPECT_EQ(finished.calls, 1);
        EXPECT_EQ(finished.status, 0);
        utilTarsiRuntimeV2Release(runtime, info_);
    }
}

// The V2 suite runs under the 5.x and 6.x selectors, the classic one under 4.x and 7.x. The tests
// written for NetworkTest are not repeated here, since a TEST_P belongs to the suite it names and
// not to the classes derived from it.
INSTANTIATE_TEST_SUITE_P(Networks, NetworkV2Test,
                         testing::Combine(testing::ValuesIn(kNetworks),
                                          testing::Values(UTIL_TARSI_GENERATION_5_X, UTIL_TARSI_GENERATION_6_X)),
                         caseAndSelectorName);

// A suite of its own, so that its tests can be instantiated with one network alone. They use
// inputs[0], outputs[0] and the single-tensor calls, and would not fit a network of two inputs.
class SingleNetworkTest : public NetworkTest {};

// Inference runs only on bindings that match the network: every input and
// output bound, each exactly as large as its tensor; the offset calls bind
// the bytes at the offset.
TEST_P(SingleNetworkTest, InferenceRefusesBindingsThatDoNotMatch) {
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, network_.model.data(), network_.model.size(), info_), 0);
    const utilBufferAttribute host{-1};
    const std::vector<Tensor> inputs = inputsFor(network_);
    // Both sizes are in bytes, as the binding calls take them, while the tensors count floats.
    const unsigned long in_bytes = inputs[0].size() * sizeof(float);
    Tensor output(models::elements(network_.outputs[0]));
    const unsigned long out_bytes = output.size() * sizeof(float);
    testing::internal::CaptureStderr();
    // Nothing bound, then the output alone.
    EXPECT_EQ(utilTarsiInference(runtime, info_), -1);
    // This binding is not repeated further down: the inference that succeeds at the end writes to
    // it, so the refused inferences must not drop it.
    ASSERT_EQ(utilTarsiSetSingleOutput(runtime, output.data(), out_bytes, host, info_), 0);
    EXPECT_EQ(utilTarsiInference(runtime, info_), -1);
    // An input short by one byte, or one beyond the network's.
    ASSERT_EQ(utilTarsiSetSingleInput(runtime, inputs[0].data(), in_bytes - 1, host, info_), 0);
    // The set call took the short buffer and returned 0, so the size is held against the network
    // only when the inference runs. One byte too few is enough to be refused.
    EXPECT_EQ(utilTarsiInference(runtime, info_), -1);
    // An index beyond the network's inputs is refused by the set call itself, unlike a wrong size,
    // which waits for the inference.
    EXPECT_EQ(utilTarsiSetInput(runtime, 1, inputs[0].data(), in_bytes, host, info_), -1);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("input 0 is not bound"), std::string::npos) << warnings;

    // Bound at an offset into a larger buffer, it runs.
    std::vector<float> padded(inputs[0].size() + 3, 99.0f);
    // The three floats in front stay at 99, so an inference that ignored the offset would read
    // those, drop the last three values and miss the loop's result.
    std::copy(inputs[0].begin(), inputs[0].end(), padded.begin() + 3);
    // The offset is in bytes, 3 * 4 = 12, and the size is that of the tensor, not of the larger
    // buffer. The call replaces the short binding of input 0 made above.
    ASSERT_EQ(utilTarsiSetOffsetedInput(runtime, 0, padded.data(), in_bytes, host, 3 * sizeof(float), info_), 0);
    ASSERT_EQ(utilTarsiInference(runtime, info_), 0);
    EXPECT_LE(maxError({output}, network_.reference(inputs)), kTolerance);
    utilTarsiRelease(runtime, info_);
}

// A clone is loaded afresh from the model's bytes: it runs after the
// original is released, on its own bindings.
TEST_P(SingleNetworkTest, ACloneRunsOnItsOwn) {
    void* runtime = nullptr;
    void* clone = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, network_.model.data(), network_.model.size(), info_), 0);
    // The clone is taken before anything is bound to the original, and run() then binds its own
    // buffers to the clone.
    ASSERT_EQ(utilTarsiClone(runtime, &clone, info_), 0);
    ASSERT_NE(clone, runtime);
    // The original goes before the clone's first use, so whatever the clone still shared with it
    // would show in the calls below.
    utilTarsiRelease(runtime, info_);
    unsigned long size = 0;
    EXPECT_EQ(utilTarsiGetSingleOutputSize(clone, &size, info_), 0);
    EXPECT_EQ(size, models::elements(network_.outputs[0]) * sizeof(float));
    const std::vector<Tensor> inputs = inputsFor(network_);
    int result = -1;
    const std::vector<Tensor> outputs = run(clone, inputs, &result);
    ASSERT_EQ(result, 0);
    EXPECT_LE(maxError(outputs, network_.reference(inputs)), kTolerance);
    utilTarsiRelease(clone, info_);
}

// One network and one selector make a single run of each test. They are about bindings and
// lifetimes, not about the operators, which NetworkTest covers.
INSTANTIATE_TEST_SUITE_P(Networks, SingleNetworkTest,
                         testing::Combine(testing::Values(kNetworks[0]), testing::Values(UTIL_TARSI_GENERATION_7_X)),
                         caseAndSelectorName);

// A tensor of more than four dimensions has a rank but no four-dimensional
// form.
TEST_F(Binding, ATensorOfRankFiveHasNoPaddedDimensions) {
    LUMORA_SKIP_WITHOUT_MODULE();
    models::ModelWriter writer;
    const int input = writer.tensor({1, 2, 3, 2, 2}, {}, "input");
    const int output = writer.tensor({1, 2, 3, 2, 2}, {}, "output");
    // RELU keeps its input's shape, so the output has the same five dimensions and the network is
    // valid. The rank alone is unusual.
    writer.op(models::Op::RELU, {input}, {output});
    const std::vector<uint8_t> model = writer.finish({input}, {output});
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info), 0);
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, model.data(), model.size(), info), 0);
    unsigned int rank = 0;
    EXPECT_EQ(utilTarsiGetInputRank(runtime, 0, &rank, info), 0);
    EXPECT_EQ(rank, 5u);
    utilRuntimeAPIDimensions dimensions{};
    // The record holds four dimensions, so the call has to fail and not return a shortened shape,
    // while the rank and the size of the same input are still answered.
    EXPECT_EQ(utilTarsiGetInputPaddedDimensions(runtime, 0, &dimensions, info), -1);
    unsigned long size = 0;
    EXPECT_EQ(utilTarsiGetInputSize(runtime, 0, &size, info), 0);
    // 1 * 2 * 3 * 2 * 2 makes 24 elements, 96 bytes as float32.
    EXPECT_EQ(size, 24u * sizeof(float));
    utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}

// Quantized networks: an ADD of two 8-bit tensors, each with its own scale
// and zero point, runs on 8-bit buffers and matches the arithmetic of the
// format (real = scale * (q - zero point)), to the rounding of one step.
struct QuantizedCase {
    // It names the test and is also what a failed element's message starts with.
    const char* name;
    lumora_tflite::TensorType type;
    int zero_point;  // of the inputs; the output's is zero_point / 2
};

// Without this googletest would print the parameter as raw bytes, pointer included, in listings
// and failures.
void PrintTo(const QuantizedCase& c, std::ostream* os) { *os << c.name; }

class QuantizedNetworkTest : public Binding, public testing::WithParamInterface<QuantizedCase> {};

// The engine's sum is compared with one computed here from the format's formula, element by
// element. Since each step of the output is worth 1.0 and the inputs' are worth 0.5, an engine
// that added the stored bytes without rescaling would be far off.
TEST_P(QuantizedNetworkTest, AnAddOfEightBitTensorsMatchesTheFormatsArithmetic) {
    LUMORA_SKIP_WITHOUT_MODULE();
    const QuantizedCase& c = GetParam();
    constexpr float kInScale = 0.5f, kOutScale = 1.0f;
    // The output's zero point differs from the inputs', 5 against 10 for Uint8 and -3 against -6
    // for Int8, so mixing up the two changes the result.
    const int out_zero = c.zero_point / 2;
    models::ModelWriter writer;
    const std::vector<int32_t> shape{1, 4, 4, 2};
    const int a = writer.tensorOfBytes(shape, {}, "a", c.type, kInScale, c.zero_point);
    const int b = writer.tensorOfBytes(shape, {}, "b", c.type, kInScale, c.zero_point);
    const int out = writer.tensorOfBytes(shape, {}, "out", c.type, kOutScale, out_zero);
    writer.op(models::Op::ADD, {a, b}, {out}, lumora_tflite::BuiltinOptions_AddOptions,
              writer.add(lumora_tflite::ActivationFunctionType_NONE));
    const std::vector<uint8_t> model = writer.finish({a, b}, {out});

    const bool is_signed = c.type == lumora_tflite::TensorType_INT8;
    // The range is that of the stored values, and high - low is 255 for either type, so the
    // remainders below keep each value within it.
    const int low = is_signed ? -128 : 0, high = is_signed ? 127 : 255;
    std::vector<uint8_t> x(32), y(32), z(32, 0);
    for (size_t i = 0; i < x.size(); ++i) {
        // x climbs from the low end in steps of 7 while y falls from the high end in steps of 5.
        // For Uint8, x runs from 0 to 217 and y from 255 to 100 over the 32 elements, so large and
        // small values meet in the sums.
        x[i] = static_cast<uint8_t>(low + static_cast<int>(i * 7) % (high - low));
        y[i] = static_cast<uint8_t>(high - static_cast<int>(i * 5) % (high - low));
    }
    // The buffers hold bytes for both types. For Int8 the byte has to pass through int8_t first,
    // so that 128 reads as -128; a direct conversion to int would leave it at 128.
    const auto value = [&](uint8_t q) { return is_signed ? static_cast<int>(static_cast<int8_t>(q)) : int{q}; };

    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info), 0);
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, model.data(), model.size(), info), 0);
    unsigned long size = 0;
    EXPECT_EQ(utilTarsiGetOutputSize(runtime, 0, &size, info), 0);
    // One byte per element makes 32. Four times that would mean the network is treated as one of
    // floats.
    EXPECT_EQ(size, z.size());
    const utilBufferAttribute host{-1};
    ASSERT_EQ(utilTarsiSetInput(runtime, 0, x.data(), x.size(), host, info), 0);
    ASSERT_EQ(utilTarsiSetInput(runtime, 1, y.data(), y.size(), host, info), 0);
    ASSERT_EQ(utilTarsiSetOutput(runtime, 0, z.data(), z.size(), host, info), 0);
    ASSERT_EQ(utilTarsiInference(runtime, info), 0);
    for (size_t i = 0; i < z.size(); ++i) {
        // For Uint8 element 0, x is 0 and y is 255: 0.5 * (0 - 10) + 0.5 * (255 - 10) = 117.5. It
        // rounds to 118, and with the output's zero point of 5 the expected value is 123.
        const float real = kInScale * static_cast<float>(value(x[i]) - c.zero_point) +
                           kInScale * static_cast<float>(value(y[i]) - c.zero_point);
        const int expected = std::clamp(static_cast<int>(std::lround(real / kOutScale)) + out_zero, low, high);
        // lround() takes a half away from zero, and here every sum is a whole number or a half. An
        // engine that rounds halves another way is one step off, hence the allowance of 1.
        EXPECT_LE(std::abs(value(z[i]) - expected), 1) << c.name << " element " << i;
    }
    utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, QuantizedNetworkTest,
                         testing::Values(QuantizedCase{"Uint8", lumora_tflite::TensorType_UINT8, 10},
                                         QuantizedCase{"Int8", lumora_tflite::TensorType_INT8, -6}),
                         lumora_test::caseName);

// Bad networks. Each is built from the convolution network or written here
// with one fault; each is refused with -1 and a reason, by the module and by
// the stand-in behind the library's calls.

// Crafted: a one-operator ADD model written by hand, so that its indices
// can point anywhere.
struct Crafted {
    // The operator's first input. The subgraph has tensors 0 to 2, so 7 lies above them and -1
    // below. The cases fill these fields by position, so their order cannot change without
    // changing the cases.
    int32_t input_index = 0;
    // The model lists a single operator code, so 0 is the one index that exists.
    uint32_t opcode_index = 0;
    // The size of tensor 1's data. Its shape {1, 4} of float32 needs 16 bytes, so 12 leaves it one
    // float short.
    uint32_t constant_bytes = 16;
    // With false the model still has its list of subgraphs, but the list is empty.
    bool subgraph = true;
};

// The tables are written straight with the builder, so that an index can be any number.
// FlatBuffers needs the vectors and strings of a table finished before the table is started, which
// the nested calls ensure: arguments are evaluated before the Create function they are passed to
// runs.
std::vector<uint8_t> crafted(const Crafted& fault) {
    using namespace lumora_tflite;
    flatbuffers::FlatBufferBuilder builder;
    const std::vector<uint8_t> data(fault.constant_bytes, 0);
    // Buffer 0 is left empty and stands for "no data", by the format's convention. The input and
    // the output refer to it, and the constant refers to buffer 1.
    std::vector<flatbuffers::Offset<Buffer> > buffers{CreateBuffer(builder),
                                                      CreateBuffer(builder, builder.CreateVector(data))};
    // Tensor is qualified although the namespace is opened above, because the using-declaration
    // near the top makes the bare name mean models::Tensor here.
    std::vector<flatbuffers::Offset<lumora_tflite::Tensor> > tensors{
        CreateTensor(builder, builder.CreateVector(std::vector<int32_t>{1, 4}), TensorType_FLOAT32, 0,
                     builder.CreateString("input")),
        CreateTensor(builder, builder.CreateVector(std::vector<int32_t>{1, 4}), TensorType_FLOAT32, 1,
                     builder.CreateString("constant")),
        CreateTensor(builder, builder.CreateVector(std::vector<int32_t>{1, 4}), TensorType_FLOAT32, 0,
                     builder.CreateString("output"))};
    std::vector<flatbuffers::Offset<Operator> > operators{CreateOperator(
        builder, fault.opcode_index, builder.CreateVector(std::vector<int32_t>{fault.input_index, 1}),
        builder.CreateVector(std::vector<int32_t>{2}), BuiltinOptions_AddOptions, CreateAddOptions(builder).Union())};
    std::vector<flatbuffers::Offset<SubGraph> > subgraphs;
    if (fault.subgraph) {
        subgraphs.push_back(
            CreateSubGraph(builder, builder.CreateVector(tensors), builder.CreateVector(std::vector<int32_t>{0}),
                           builder.CreateVector(std::vector<int32_t>{2}), builder.CreateVector(operators)));
    }
    // A single entry, for builtin code 0, which is ADD, at version 1. An opcode_index other than 0
    // therefore points past the end of this list.
    std::vector<flatbuffers::Offset<OperatorCode> > codes{CreateOperatorCode(builder, 0, 0, 1, 0)};
    builder.Finish(CreateModel(builder, 3, builder.CreateVector(codes), builder.CreateVector(subgraphs), 0,
                               builder.CreateVector(buffers)),
                   ModelIdentifier());
    // The bytes are copied out because the builder owns its buffer and frees it on return.
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// oneOperator() is a model of one operator over [1,4,4,4] tensors, with
// options or none.
std::vector<uint8_t> oneOperator(models::Op code, int inputs, bool options_table) {
    models::ModelWriter writer;
    std::vector<int32_t> tensors;
    for (int i = 0; i < inputs; ++i) tensors.push_back(writer.tensor({1, 4, 4, 4}));
    // The output stacks the inputs along a new first dimension, as PACK on axis 0 does: two inputs
    // of [1,4,4,4] make [2,1,4,4,4].
    const int output = writer.tensor({inputs, 1, 4, 4, 4});
    if (code == models::Op::PACK && options_table) {
        writer.op(code, tensors, {output}, lumora_tflite::BuiltinOptions_PackOptions,
                  lumora_tflite::CreatePackOptions(writer.builder(), inputs, 0).Union());
    } else {
        writer.op(code, tensors, {output});
    }
    return writer.finish(tensors, {output});
}

// batchToSpaceOfABadBlock() is a BATCH_TO_SPACE_ND whose block does not
// divide the batch, which Arm NN's own assertions would end the process on.
std::vector<uint8_t> batchToSpaceOfABadBlock() {
    models::ModelWriter writer;
    const int input = writer.tensor({1, 4, 4, 1});
    // A block of 3 by 3 needs a batch that is a multiple of 9, and the batch here is 1. The
    // output's 12 by 12 is the input's 4 by 4 times the block.
    const int block = writer.int32Tensor({2}, {3, 3}, "block");
    const int crops = writer.int32Tensor({2, 2}, {0, 0, 0, 0}, "crops");
    const int output = writer.tensor({1, 12, 12, 1});
    writer.op(models::Op::BATCH_TO_SPACE_ND, {input, block, crops}, {output});
    return writer.finish({input}, {output});
}

// Filter, bias and output all fit the input, so the stride of 0 passed to conv2d() is the one
// thing wrong. Used as a divisor for the output's size it would be a division by zero.
std::vector<uint8_t> zeroStrideConvolution() {
    models::ModelWriter writer;
    const int input = writer.tensor({1, 4, 4, 1});
    const int filter = writer.tensor({1, 3, 3, 1}, std::vector<float>(9, 1.0f));
    const int bias = writer.tensor({1}, {0.0f});
    const int output = writer.tensor({1, 4, 4, 1});
    writer.op(models::Op::CONV_2D, {input, filter, bias}, {output}, lumora_tflite::BuiltinOptions_Conv2DOptions,
              writer.conv2d(lumora_tflite::Padding_SAME, 0, lumora_tflite::ActivationFunctionType_NONE));
    return writer.finish({input}, {output});
}

struct BadCase {
    const char* name;
    // A plain function pointer, so the model is built when its test runs. The table's lambdas must
    // capture nothing to convert to it.
    std::vector<uint8_t> (*make)();
    // It is looked for both in the module's error text and in the library's output on stderr, so
    // it has to be a piece that appears unchanged in both.
    const char* reason;  // a part of the warning
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// A model of one operator that breaks one rule: each operand a network
// input, constant floats or constant int32 values, of any type.
struct Operand {
    models::Shape shape;
    std::vector<int32_t> ints;  // the values of an int32 constant
    bool constant = false;      // constant floats (ints empty) or ints
    // single() reads the type only for an operand that is not constant: a constant without ints is
    // written as floats, one with ints as int32.
    lumora_tflite::TensorType type = lumora_tflite::TensorType_FLOAT32;
};

// A variable operand becomes an input of the network and has no values in the model.
Operand variable(models::Shape shape) { return {std::move(shape), {}, false}; }
// A constant of floats. single() fills it with 0.5 throughout, since the faults lie in shapes and
// options and not in values.
Operand weights(models::Shape shape) { return {std::move(shape), {}, true}; }
// At least one value is needed: single() recognizes an int32 constant by its values, and with an
// empty list would write a constant of floats.
Operand ints(models::Shape shape, std::vector<int32_t> values) {
    return {std::move(shape), std::move(values), true, lumora_tflite::TensorType_INT32};
}

using OptionsOf = flatbuffers::Offset<void> (*)(flatbuffers::FlatBufferBuilder&);

// The operator gets its operands in the order given, while the network's inputs are the variable
// ones alone. For a TRANSPOSE_CONV of shape, weights and image, the operator has three inputs and
// the network has one. A caller that gives no options gets an operator without an options table.
std::vector<uint8_t> single(int code, const std::vector<Operand>& operands, const std::vector<models::Shape>& outputs,
                            lumora_tflite::BuiltinOptions type = lumora_tflite::BuiltinOptions_NONE,
                            OptionsOf options = nullptr) {
    models::ModelWriter writer;
    std::vector<int32_t> in, variables, out;
    for (const Operand& operand : operands) {
        int tensor;
        if (!operand.ints.empty()) {
            tensor = writer.int32Tensor(operand.shape, operand.ints);
        } else if (operand.constant) {
            tensor = writer.tensor(operand.shape, std::vector<float>(models::elements(operand.shape), 0.5f));
        } else {
            // The tensor has no data and a scale of 0. A float needs no scale, but an 8-bit
            // operand made this way lacks its quantization, which is the fault
            // Int8WithoutQuantization is about.
            tensor = writer.tensorOfBytes(operand.shape, {}, "", operand.type, 0);
            variables.push_back(tensor);
        }
        in.push_back(tensor);
    }
    for (const models::Shape& shape : outputs) out.push_back(writer.tensor(shape));
    // The options are built with the writer's own builder, because offsets are valid only within
    // one buffer, and as an argument they are finished before the operator's table begins.
    writer.op(static_cast<models::Op>(code), in, out, type, options ? options(writer.builder()) : 0);
    return writer.finish(variables, out);
}

namespace tfl = lumora_tflite;

// The network that the damaged cases start from, so that what they are refused for is the damage
// done to it.
std::vector<uint8_t> sound() { return models::convAddRelu(6, 5, 3).model; }

// clang-format off
const BadCase kBadNetworks[] = {
    {"Truncated", [] { auto m = sound(); m.resize(m.size() / 2); return m; }, "does not verify"},
    {"ZeroFilled",
     [] {
         std::vector<uint8_t> m(sound().size(), 0);
         memcpy(m.data() + 4, "TFL3", 4);
         return m;
     },
     "does not verify"},
    {"Random",
     [] {
         std::vector<uint8_t> m(4096);
         uint32_t state = 12345;
         // A generator with a fixed start, so each run tests the same 4096 bytes. The arithmetic
         // wraps in uint32_t, which is well defined, and the top eight bits of each state are
         // taken.
         for (auto& byte : m) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
         memcpy(m.data() + 4, "TFL3", 4);
         return m;
     },
     "does not verify"},
    {"HeaderOnly", [] { auto m = sound(); m.resize(8); return m; }, "does not verify"},
    {"PackWithoutOptions", [] { return oneOperator(models::Op::PACK, 2, false); }, "(PACK): it lacks its options"},
    {"TensorIndexOutOfRange", [] { return crafted(Crafted{7}); }, "names a tensor the subgraph lacks"},
    {"NegativeTensorIndex", [] { return crafted(Crafted{-1}); }, "names a tensor the subgraph lacks"},
    {"BufferTooSmall", [] { return crafted(Crafted{0, 0, 12}); }, "its input 1, tensor 1, has a constant of 12 bytes, its shape 16"},
    {"OperatorCodeOutOfRange", [] { return crafted(Crafted{0, 3}); }, "names operator code 3 of 1"},
    {"NoSubgraph", [] { return crafted(Crafted{0, 0, 16, false}); }, "no subgraph"},
    {"UnsupportedGather", [] { return oneOperator(models::Op::GATHER, 2, false); }, "operator 0 (GATHER, code 36) is not run here"},
    {"BatchToSpaceOfABadBlock", batchToSpaceOfABadBlock, "operator 0 (BATCH_TO_SPACE_ND, code 37) is not run here"},
    {"ZeroStride", zeroStrideConvolution, "stride"},
    // Each operator's rules, which an engine would otherwise trip on.
    {"ReshapeOfAMinusOneBesideAZero",
     [] { return single(tfl::kReshape, {variable({2, 3}), ints({2}, {-1, 0})}, {{6}}); },
     "(RESHAPE): its new shape's -1 stands for no whole dimension"},
    {"ReshapeBelowMinusOne", [] { return single(tfl::kReshape, {variable({2, 3}), ints({2}, {-2, -2})}, {{6}}); },
     "(RESHAPE): its new shape has a dimension below -1"},
    {"ReshapeOfAComputedShapeWithoutOptions",
     [] { return single(tfl::kReshape, {variable({2, 3}), {{2}, {}, false, tfl::TensorType_INT32}}, {{3, 2}}); },
     "(RESHAPE): its new shape is neither a constant nor in its options"},
    {"StridedSliceOfStrideZero",
     [] {
         // The operands are the input, begin, end and strides, and the 0 stands in the second
         // dimension. Begin and end alone would select the whole 4 by 4 input.
         return single(tfl::kStridedSlice, {variable({4, 4}), ints({2}, {0, 0}), ints({2}, {4, 4}), ints({2}, {1, 0})},
                       {{4, 4}}, tfl::BuiltinOptions_StridedSliceOptions,
                       [](auto& b) { return tfl::CreateStridedSliceOptions(b).Union(); });
     },
     "(STRIDED_SLICE): a stride is 0"},
    {"DepthwiseOfChannelsThatDisagree",
     [] {
         // A depthwise filter's last dimension is the input's channels times a whole multiplier.
         // Two channels over an input of three give none.
         return single(tfl::kDepthwiseConv2d, {variable({1, 4, 4, 3}), weights({1, 3, 3, 2}), weights({2})},
                       {{1, 4, 4, 2}}, tfl::BuiltinOptions_DepthwiseConv2DOptions, [](auto& b) {
                           return tfl::CreateDepthwiseConv2DOptions(b, tfl::Padding_SAME, 1, 1, 0).Union();
                       });
     },
     "(DEPTHWISE_CONV_2D): its filter's channels are not a multiple of its input's"},
    {"ATensorOfNoElements",
     [] {
         return single(tfl::kDepthwiseConv2d, {variable({1, 4, 4, 0}), weights({1, 3, 3, 2}), weights({2})},
                       {{1, 4, 4, 2}}, tfl::BuiltinOptions_DepthwiseConv2DOptions, [](auto& b) {
                           return tfl::CreateDepthwiseConv2DOptions(b, tfl::Padding_SAME, 1, 1, 0).Union();
                       });
     },
     "its input 0, tensor 0, has a dimension of 0"},
    {"AScalePerChannelOffAFilter",
     [] {
         models::ModelWriter writer;
         // Three scales along axis 1, one for each of the three channels. The counts agree, so
         // what is refused is that an ADD's operand has them at all.
         const int a = writer.tensorQuantized({1, 3}, {}, "a", tfl::TensorType_UINT8, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 1);
         const int b = writer.tensorOfBytes({1, 3}, {}, "b", tfl::TensorType_UINT8, 0.5f, 0);
         const int out = writer.tensorOfBytes({1, 3}, {}, "out", tfl::TensorType_UINT8, 1.0f, 0);
         writer.op(models::Op::ADD, {a, b}, {out}, tfl::BuiltinOptions_AddOptions,
                   writer.add(tfl::ActivationFunctionType_NONE));
         return writer.finish({a, b}, {out});
     },
     "(ADD): an operand other than a filter or its bias has a scale per channel"},
    {"APoolingWindowOfAHundredMillionRows",
     [] {
         // The strides are 1 and the padding is SAME, so the output's shape equals the input's and
         // is right. The window is the one thing out of proportion.
         return single(tfl::kAveragePool2d, {variable({1, 7, 8, 3})}, {{1, 7, 8, 3}}, tfl::BuiltinOptions_Pool2DOptions,
                       [](auto& b) {
                           return tfl::CreatePool2DOptions(b, tfl::Padding_SAME, 1, 1, 1, 100663299).Union();
                       });
     },
     "above its memory limit"},
    {"ATransposedConvolutionOfAStrideBeyondItsOutput",
     [] {
         // The filter and the image agree on three channels and the output has the filter's two,
         // which leaves the strides, far beyond the 8 by 8 output, to be refused.
         return single(tfl::kTransposeConv, {ints({4}, {1, 8, 8, 2}), weights({2, 3, 3, 3}), variable({1, 1, 1, 3})},
                       {{1, 8, 8, 2}}, tfl::BuiltinOptions_TransposeConvOptions, [](auto& b) {
                           return tfl::CreateTransposeConvOptions(b, tfl::Padding_VALID, 989855744, 131586).Union();
                       });
     },
     "(TRANSPOSE_CONV): a stride is larger than its output"},
    {"APaddingBeyondInt32",
     [] {
         // The padded dimension is 2 + 2147483647 + 2147483647 = 4294967296, which is 2 to the
         // power of 32. Added up in 32 bits it would wrap to 0, so the expected text shows that
         // the sum is made in a wider type.
         return single(tfl::kPad, {variable({1, 2, 2, 1}), ints({4, 2}, {0, 0, 2147483647, 2147483647, 0, 0, 0, 0})},
                       {{1, 2, 2, 1}});
     },
     "(PAD): its output 0 is [1,2,2,1], its inputs make [1,4294967296,2,1]"},
    {"ANewShapeOfMoreElementsThanAnyTensor",
     [] { return single(tfl::kReshape, {variable({2, 3}), ints({3}, {65536, 65536, 2})}, {{6}}); },
     "(RESHAPE): its new shape holds more elements than any tensor"},
    {"ABiasScaleThatIsNotANumber",
     [] {
         models::ModelWriter writer;
         const int in = writer.tensorOfBytes({1, 3, 3, 1}, {}, "in", tfl::TensorType_INT8, 0.5f, 0);
         const int filter = writer.tensorOfBytes({1, 1, 1, 1}, {1}, "filter", tfl::TensorType_INT8, 0.1f, 0);
         // The bias has its 4 bytes for one int32, and only its scale is wrong. Every ordered
         // comparison with NAN is false, so a test such as "scale <= 0" would not catch it.
         const int bias = writer.tensorQuantized({1}, {0, 0, 0, 0}, "bias", tfl::TensorType_INT32, {NAN}, {0}, 0);
         const int out = writer.tensorOfBytes({1, 3, 3, 1}, {}, "out", tfl::TensorType_INT8, 1.0f, 0);
         writer.op(models::Op::CONV_2D, {in, filter, bias}, {out}, tfl::BuiltinOptions_Conv2DOptions,
                   writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
         return writer.finish({in}, {out});
     },
     "its input 2, tensor 2, is quantized without a sound scale and zero point"},
    {"APoolingWindowOfAQuintillionCells",
     [] {
         return single(tfl::kAveragePool2d, {variable({1, 6, 8, 2})}, {{1, 6, 8, 2}}, tfl::BuiltinOptions_Pool2DOptions,
                       [](auto& b) {
                           // The window has about 2.48e18 cells. That still fits a signed 64-bit
                           // count, but four bytes for each would not, so a size computed without
                           // care would wrap and could pass the limit.
                           return tfl::CreatePool2DOptions(b, tfl::Padding_SAME, 1, 1, 1610809855, 1539863553).Union();
                       });
     },
     "above its memory limit"},
    {"AnOperatorWritingOneTensorTwice",
     [] {
         models::ModelWriter writer;
         const int axis = writer.int32Tensor({}, {2});
         const int in = writer.tensor({1, 3, 8, 2});
         const int half = writer.tensor({1, 3, 4, 2});
         // Splitting the 8 along axis 2 into two halves of 4 is right in itself. The fault is that
         // the same tensor is listed as both outputs.
         writer.op(static_cast<models::Op>(tfl::kSplit), {axis, in}, {half, half}, tfl::BuiltinOptions_SplitOptions,
                   tfl::CreateSplitOptions(writer.builder(), 2).Union());
         return writer.finish({in}, {half});
     },
     "(SPLIT): it writes a tensor that has its values already"},
    {"AnOperatorReadingWhatNoneWrote",
     [] {
         models::ModelWriter writer;
         const int in = writer.tensor({2, 3});
         // This tensor has no data, is not among the network's inputs and is no operator's output,
         // so its values would be undefined when the ADD reads it.
         const int never = writer.tensor({2, 3});
         const int out = writer.tensor({2, 3});
         writer.op(models::Op::ADD, {in, never}, {out}, tfl::BuiltinOptions_AddOptions,
                   writer.add(tfl::ActivationFunctionType_NONE));
         return writer.finish({in}, {out});
     },
     "(ADD): it reads a tensor no operator before it writes"},
    {"ASubgraphOfNoOperator",
     [] {
         models::ModelWriter writer;
         const int a = writer.tensor({2, 3});
         // The one tensor is both input and output, so the lists are filled and each index exists.
         // Just the operators are absent.
         return writer.finish({a}, {a});
     },
     "a subgraph has no operator"},
    {"Int8WithoutQuantization",
     [] { return single(tfl::kRelu, {{{1, 4}, {}, false, tfl::TensorType_INT8}}, {{1, 4}}); },
     "is quantized without a sound scale and zero point"},
    {"SplitOfAShapelessInput",
     [] {
         // SPLIT takes its axis first and its input second. A scalar has rank 0, so not even axis
         // 0 exists.
         return single(tfl::kSplit, {ints({1}, {0}), variable({})}, {{}, {}}, tfl::BuiltinOptions_SplitOptions,
                       [](auto& b) { return tfl::CreateSplitOptions(b, 2).Union(); });
     },
     "(SPLIT): its axis is outside its input's rank"},
    {"SplitVOnAnAxisBeyondTheRank",
     [] {
         // The input has rank 2, so its axes are 0 and 1, and an axis of 2 is the first one
         // outside.
         return single(tfl::kSplitV, {variable({2, 4}), ints({2}, {2, 2}), ints({1}, {2})}, {{2, 2}, {2, 2}},
                       tfl::BuiltinOptions_SplitVOptions,
                       [](auto& b) { return tfl::CreateSplitVOptions(b, 2).Union(); });
     },
     "(SPLIT_V): its axis is outside its input's rank"},
    {"MaxPoolOfRankThree",
     [] {
         return single(tfl::kMaxPool2d, {variable({4, 4, 2})}, {{2, 2, 2}}, tfl::BuiltinOptions_Pool2DOptions,
                       [](auto& b) { return tfl::CreatePool2DOptions(b, tfl::Padding_VALID, 2, 2, 2, 2).Union(); });
     },
     "(MAX_POOL_2D): its input is not of four dimensions"},
    {"TransposeOfAShortPermutation",
     [] { return single(tfl::kTranspose, {variable({2, 3, 4}), ints({2}, {1, 0})}, {{3, 2, 4}}); },
     "(TRANSPOSE): its permutation is not one per dimension"},
    {"FullyConnectedOfWeightsThatDisagree",
     [] {
         // The weights have 4 rows of 3, and 10 input values do not divide into groups of 3.
         return single(tfl::kFullyConnected, {variable({1, 10}), weights({4, 3}), weights({4})}, {{1, 4}},
                       tfl::BuiltinOptions_FullyConnectedOptions,
                       [](auto& b) { return tfl::CreateFullyConnectedOptions(b).Union(); });
     },
     "(FULLY_CONNECTED): its input does not divide into its weights' rows"},
    {"ConvolutionOfWeightsThatDisagree",
     [] {
         // An input of more channels than the filter can be a grouped convolution, but only where
         // the filter's count divides it. 2 does not divide 3.
         return single(tfl::kConv2d, {variable({1, 4, 4, 3}), weights({2, 3, 3, 2}), weights({2})}, {{1, 4, 4, 2}},
                       tfl::BuiltinOptions_Conv2DOptions, [](auto& b) {
                           return tfl::CreateConv2DOptions(b, tfl::Padding_SAME, 1, 1).Union();
                       });
     },
     "(CONV_2D): its filter's channels do not divide its input's"},
    {"AnOutputOfAnotherShape",
     [] {
         // {3} is broadcast over the rows of {2, 3}, so the inputs make [2,3], and the declared
         // [2,4] would have an engine write past what the operands supply.
         return single(tfl::kAdd, {variable({2, 3}), variable({3})}, {{2, 4}}, tfl::BuiltinOptions_AddOptions,
                       [](auto& b) { return tfl::CreateAddOptions(b).Union(); });
     },
     "(ADD): its output 0 is [2,4], its inputs make [2,3]"},
    {"OptionsOfAnotherOperator",
     [] {
         return single(tfl::kRelu, {variable({2, 3})}, {{2, 3}}, tfl::BuiltinOptions_Pool2DOptions,
                       [](auto& b) { return tfl::CreatePool2DOptions(b).Union(); });
     },
     "(RELU): it carries the options of another operator"},
    {"ConcatenationOfTooManyInputs",
     [] {
         // The shapes add up: 65 inputs of one row make the 65 rows of the output. The number of
         // inputs is therefore all there is to refuse.
         std::vector<Operand> inputs(65, variable({1, 2}));
         return single(tfl::kConcatenation, inputs, {{65, 2}}, tfl::BuiltinOptions_ConcatenationOptions,
                       [](auto& b) { return tfl::CreateConcatenationOptions(b, 0).Union(); });
     },
     "(CONCATENATION): it has 65 inputs"},
    // Sizes an engine would count wrapped, and tensors beyond the memory
    // limit, refused before anything is allocated.
    {"ATensorOfFourGibibytes",
     [] { return single(tfl::kRelu, {variable({1, 32768, 32768, 1})}, {{1, 32768, 32768, 1}}); },
     "is too large: 4294967296 bytes"},
    {"TensorsAboveTheMemoryLimit",
     [] { return single(tfl::kRelu, {variable({1, 16384, 16384, 1})}, {{1, 16384, 16384, 1}}); },
     "need 2048 MiB, above its memory limit of 1024 MiB"},
};
// clang-format on

class BadNetworkTest : public testing::TestWithParam<BadCase> {
protected:
    void SetUp() override {
        LUMORA_SKIP_WITHOUT_MODULE();
        lumora_host::clear_properties();
        ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
    }
};

#if LUMORA_TFLITE_MODULE_BUILT
// The module is called directly here, which is why this test exists only where it is built. A
// refusal is a null network with the reason in the caller's buffer.
TEST_P(BadNetworkTest, TheModuleRefusesItWithAReason) {
    const std::vector<uint8_t> model = GetParam().make();
    char error[512] = "";
    EXPECT_EQ(lumora_tflite_load(model.data(), model.size(), nullptr, error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find(GetParam().reason), std::string::npos) << error;
}
#endif

// The model goes through the classic load and through the V2 creation under one selector, and both
// have to return -1. The process has to go on after that, so the runtime whose load failed is
// still released and the binding closed.
TEST_P(BadNetworkTest, TheLibraryCallsRefuseIt) {
    const std::vector<uint8_t> model = GetParam().make();
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_6_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, model.data(), model.size(), info), -1);
    void* created = nullptr;
    EXPECT_EQ(utilTarsiRuntimeV2CreateFromBuffer(model.data(), model.size(), 0, &created, 0, info), -1);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find(GetParam().reason), std::string::npos) << warnings;
    utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
    // This fixture has no TearDown(), so the test clears the properties itself. Where an ASSERT
    // ends it earlier, the next SetUp() does.
    lumora_host::clear_properties();
}

INSTANTIATE_TEST_SUITE_P(Faults, BadNetworkTest, testing::ValuesIn(kBadNetworks), lumora_test::caseName);

// A create call's options text sets the memory limit of its networks'
// tensors: a chain of 64x64x16 tensors (1.5 MiB, and 1.2 MiB of its
// convolutions' tables) is refused at 1 MiB and loads at 4.
TEST_F(Binding, TheMemoryLimitIsTheOneTheCreateCallAsksFor) {
    LUMORA_SKIP_WITHOUT_MODULE();
    // One tensor of 64 * 64 * 16 floats takes 262144 bytes, a quarter of a MiB, so 1.5 MiB are six
    // of them. With the 1.2 MiB of tables the need is 2.7 MiB, between the two limits tried.
    const std::vector<uint8_t> model = models::convChain(64, 64, 16).model;
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    for (const auto& [text, loads] : {std::pair<const char*, bool>{"memory_limit_mb=1", false},
                                      std::pair<const char*, bool>{"memory_limit_mb=4", true}}) {
        SCOPED_TRACE(text);
        void* runtime = nullptr;
        // The limit is given to the create call, before there is any network. Creation succeeds
        // with either text, and it is the later load that is refused.
        ASSERT_EQ(utilTarsiCreateWithOptions(text, nullptr, &runtime, info), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, model.data(), model.size(), info), loads ? 0 : -1);
        const std::string warnings = testing::internal::GetCapturedStderr();
        if (!loads) {
            EXPECT_NE(warnings.find("above its memory limit of 1 MiB"), std::string::npos) << warnings;
        }
        utilTarsiRelease(runtime, info);
    }
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}

#if LUMORA_TFLITE_MODULE_BUILT
// A model of many faults is refused for all of them at once: each operator
// not run (a custom one by its name), each unreadable weight and each rule
// broken, with the index of its operator, those of one reason together.
TEST(TfliteModuleTest, ARefusalListsEveryFaultWithItsOperator) {
    namespace tfl = lumora_tflite;
    models::ModelWriter writer;
    const int image = writer.tensor({1, 4, 4, 2}, {}, "image");
    // The filter has no data and is also listed among the network's inputs in finish(), so it is
    // written by someone, but is not the constant that a CONV_2D needs here.
    const int filter = writer.tensor({2, 3, 3, 2}, {}, "filter");
    const int bias = writer.tensor({2}, {0.0f, 0.0f}, "bias");
    // The expected text calls this tensor 3, so it has to remain the fourth one made. It holds 12
    // bytes where 1 * 4 * 4 * 2 floats need 128.
    const int short_constant =
        writer.tensorOfBytes({1, 4, 4, 2}, std::vector<uint8_t>(12, 0), "short", tfl::TensorType_FLOAT32, 0);
    std::vector<int> outputs;
    // Each operator gets a new output tensor, which is also collected for finish(). A shared one
    // would add the fault of a tensor written twice to the list.
    const auto output = [&](const models::Shape& shape) {
        outputs.push_back(writer.tensor(shape));
        return outputs.back();
    };
    // Called twice, as operators 0 and 3, with the same fault. The two have to appear as one entry
    // even though others lie between them.
    const auto conv = [&] {
        writer.op(models::Op::CONV_2D, {image, filter, bias}, {output({1, 4, 4, 2})}, tfl::BuiltinOptions_Conv2DOptions,
                  writer.conv2d(tfl::Padding_SAME, 1, tfl::ActivationFunctionType_NONE));
    };
    conv();
    writer.custom("FancyUpsampling", {image}, {output({1, 8, 8, 2})});
    writer.op(models::Op::GATHER, {image, writer.int32Tensor({1}, {0})}, {output({1, 4, 4, 2})});
    conv();
    writer.op(models::Op::ADD, {image, short_constant}, {output({1, 4, 4, 2})}, tfl::BuiltinOptions_AddOptions,
              writer.add(tfl::ActivationFunctionType_NONE));
    // RELU keeps its input's shape, so an output of 3 channels from an input of 2 is a broken rule
    // and not an operator that is not run.
    writer.op(models::Op::RELU, {image}, {output({1, 4, 4, 3})});
    const std::vector<uint8_t> model = writer.finish({image, filter}, {outputs.begin(), outputs.end()});
    char error[1024] = "";
    EXPECT_EQ(lumora_tflite_load(model.data(), model.size(), nullptr, error, sizeof error), nullptr);
    // The whole text is compared, not a part of it, so the order counts too: entries follow the
    // first operator they name, which puts 3 ahead of 1 and 2.
    EXPECT_EQ(std::string(error),
              "operators 0 and 3 (CONV_2D): its input 1 is not a constant; "
              "operator 1 (custom FancyUpsampling) is not run here; "
              "operator 2 (GATHER, code 36) is not run here; "
              "operator 4 (ADD): its input 1, tensor 3, has a constant of 12 bytes, its shape 128; "
              "operator 5 (RELU): its output 0 is [1,4,4,3], its inputs make [1,4,4,2]");
    // A buffer too short for it shows where the refusal is cut.
    char short_error[32] = "";
    EXPECT_EQ(lumora_tflite_load(model.data(), model.size(), nullptr, short_error, sizeof short_error), nullptr);
    // The cut text has 28 characters and three dots, 31 in all, so with the terminator it fills
    // the 32 bytes exactly. The dots count towards the buffer and are not written past it.
    EXPECT_EQ(std::string(short_error), "operators 0 and 3 (CONV_2D):...");
}
#endif

#if LUMORA_TFLITE_MODULE_BUILT
// The identifier is the module's to check too; the stand-in never hands it
// a network without one, which it copies as before.
TEST(TfliteModuleTest, AWrongIdentifierIsRefused) {
    LUMORA_SKIP_WITHOUT_MODULE();
    std::vector<uint8_t> model = models::convAddRelu(6, 5, 3).model;
    // The model is sound but for its identifier, so the text has to name the one that was
    // expected.
    memcpy(model.data() + 4, "TFL2", 4);
    char error[512] = "";
    EXPECT_EQ(lumora_tflite_load(model.data(), model.size(), nullptr, error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("TFL3"), std::string::npos) << error;
    // No bytes at all are refused in the same way, with a null network.
    EXPECT_EQ(lumora_tflite_load(nullptr, 0, nullptr, error, sizeof error), nullptr);
}
#endif

#if LUMORA_TFLITE_MODULE_BUILT
// A create call's options say how many threads its networks use and which
// engine runs them: the count asked for, no more than the CPUs the process
// may use, else one, or with multicore as many as a phone's big cores (4)
// where the process may use as many CPUs; the options text over
// utilEnvOptions. The engine's debug line shows it.
struct SettingsCase {
    // It names the test; the fields below say how the runtime is made and what its output has to
    // contain.
    const char* name;
    int (*create)(const std::vector<uint8_t>& model, void** runtime, utilTarsiInfo info);
    // A string and not a pointer, because the thread counts in it are worked out from this
    // machine's CPUs when the table is initialized.
    std::string engine;   // the start of the engine's description
    const char* warning;  // a part of a warning, or null for none
    // True for a case that cannot run without Arm NN. The other cases run even in a build that
    // lacks it.
    bool needs_armnn;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// loadedWith() creates a runtime with the classic calls and loads model.
int loadedWith(const utilEnvOptions* env, const char* text, const std::vector<uint8_t>& model, void** runtime,
               utilTarsiInfo info) {
    // The plain create call takes no text, so the options call is used only where there is one.
    // The record goes along in both, which lets a case give the two at once and see which wins.
    const int created =
        text ? utilTarsiCreateWithOptions(text, env, runtime, info) : utilTarsiCreate(env, runtime, info);
    if (created != 0) return created;
    // If the load fails the runtime exists all the same, and *runtime is the caller's to release.
    return utilTarsiLoadNetworkFromBuffer(*runtime, model.data(), model.size(), info);
}

utilEnvOptions threads(uint32_t count, uint8_t multicore) {
    // Fields other than the two set here remain zero, so a case changes nothing but the count and
    // multicore.
    utilEnvOptions env{};
    env.cpu_thread_count = count;
    env.multicore = multicore;
    return env;
}

int cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the CPUs this process may use, which under taskset or in a
    // container can be fewer than the machine has. If it cannot be read, 1 is assumed.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// onXnnpack() is the engine's description for a count asked for.
std::string onXnnpack(int asked) {
    // The expected count is capped as the library is required to cap it: 4 asked for on a machine
    // of 2 CPUs gives "XNNPACK, 2 threads", and on one CPU the word is singular.
    const int count = std::min(cpus(), asked);
    return "XNNPACK, " + std::to_string(count) + (count == 1 ? " thread" : " threads");
}

// tooMany() is the warning of a count above the CPUs.
std::string tooMany() {
    // The 3 has to match the count that ThreadCountTest asks for. With 8 CPUs the text starts
    // "cpu_thread_count=11 is more than the 8 CPUs".
    return "cpu_thread_count=" + std::to_string(cpus() + 3) + " is more than the " + std::to_string(cpus()) +
           " CPUs this process may use: its networks run on " + std::to_string(cpus()) + " threads";
}

const SettingsCase kSettings[] = {
    {"NoOptions", [](const auto& m, void** r, utilTarsiInfo i) { return loadedWith(nullptr, nullptr, m, r, i); },
     "XNNPACK, 1 thread", nullptr, false},
    {"ZeroFilledOptions",
     [](const auto& m, void** r, utilTarsiInfo i) {
         // A record of zeros has to mean the same as no record: a count of 0 is "not given", not a
         // request for no threads.
         const utilEnvOptions env{};
         return loadedWith(&env, nullptr, m, r, i);
     },
     "XNNPACK, 1 thread", nullptr, false},
    {"ACountOfThree",
     [](const auto& m, void** r, utilTarsiInfo i) {
         const utilEnvOptions env = threads(3, 0);
         return loadedWith(&env, nullptr, m, r, i);
     },
     onXnnpack(3), nullptr, false},
    {"ACountAboveTheCpusIsLowered",
     [](const auto& m, void** r, utilTarsiInfo i) {
         // Three more than the CPUs is too many on any machine, where a fixed number would not be.
         const utilEnvOptions env = threads(static_cast<uint32_t>(cpus() + 3), 0);
         return loadedWith(&env, nullptr, m, r, i);
     },
     onXnnpack(cpus()), nullptr, false},
    {"Multicore",
     [](const auto& m, void** r, utilTarsiInfo i) {
         // The count is left at 0, so multicore alone decides, and at most 4 threads are expected.
         const utilEnvOptions env = threads(0, 1);
         return loadedWith(&env, nullptr, m, r, i);
     },
     onXnnpack(4), nullptr, false},
    {"TheTextOverTheRecord",
     [](const auto& m, void** r, utilTarsiInfo i) {
         // The record asks for 5 and the text for 2. The text's count has to win, and a machine
         // with more than two CPUs can tell the two apart.
         const utilEnvOptions env = threads(5, 0);
         return loadedWith(&env, "cpu_thread_count=2", m, r, i);
     },
     onXnnpack(2), nullptr, false},
    {"ArmnnAskedFor",
     [](const auto& m, void** r, utilTarsiInfo i) { return loadedWith(nullptr, "engine=armnn", m, r, i); }, "Arm NN",
     nullptr, true},
    {"V2TextWithCommas",
     [](const auto& m, void** r, utilTarsiInfo i) {
         // The V2 call creates and loads in one step and takes its text separated by commas. An
         // explicit count of 2 also has to win over multicore.
         return utilTarsiRuntimeV2CreateFromBuffer_with_options(m.data(), m.size(), 0, r, 0,
                                                                "multicore=1,cpu_thread_count=2", i);
     },
     onXnnpack(2), nullptr, false},
    {"AnUnknownWordIsWarnedOfAndLeftOut",
     [](const auto& m, void** r, utilTarsiInfo i) { return loadedWith(nullptr, "threads=4 multicore=2", m, r, i); },
     "XNNPACK, 1 thread", "runtime option 'threads=4' is not known here and is left out", false},
};

class SettingsTest : public Binding, public testing::WithParamInterface<SettingsCase> {
protected:
    void TearDown() override {
        // The variable belongs to the process, so left set it would have later tests' loads print
        // the debug line.
        unsetenv("LUMORA_RUNTIME_DEBUG");
        // An override replaces the base's TearDown(), so it has to be called here for the
        // properties to be cleared.
        Binding::TearDown();
    }
};

TEST_P(SettingsTest, TheLoadsDebugLineShowsTheThreadsAndEngineAskedFor) {
    const SettingsCase& c = GetParam();
    const std::vector<uint8_t> model = models::convAddRelu(6, 5, 3).model;
    // Both engines are tried by loading the network with one thread. Without XNNPACK every case is
    // skipped, without Arm NN only a case that needs it. The probe's pointer is afterwards
    // compared with null and not used again.
    for (const uint32_t engine : {LUMORA_TFLITE_ENGINE_XNNPACK, LUMORA_TFLITE_ENGINE_ARMNN}) {
        const lumora_tflite_options options{1, engine, 0};
        char error[256] = "";
        lumora_tflite_network* probe = lumora_tflite_load(model.data(), model.size(), &options, error, sizeof error);
        lumora_tflite_release(probe);
        if (!probe && (engine == LUMORA_TFLITE_ENGINE_XNNPACK || c.needs_armnn)) {
            GTEST_SKIP() << "this build runs no such network: " << error;
        }
    }
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    // The variable is set ahead of the create call, since the line looked for is printed while the
    // network loads.
    setenv("LUMORA_RUNTIME_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    void* runtime = nullptr;
    const int result = c.create(model, &runtime, info);
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << lines;
    EXPECT_NE(lines.find(" runs on " + c.engine), std::string::npos) << lines;
    // The search above is for the start of the description, and "XNNPACK, 1 thread" is also the
    // start of "XNNPACK, 1 threads". This line rules out that plural.
    EXPECT_EQ(lines.find(c.engine + "s"), std::string::npos) << lines;  // 1 thread, not 1 threads
    // A case without a warning does not require silence here. The count above the CPUs, for one,
    // is warned of once per process, and ThreadCountTest checks that line.
    if (c.warning) {
        EXPECT_NE(lines.find(c.warning), std::string::npos) << lines;
    }
    // A clone's network runs as the original's does.
    testing::internal::CaptureStderr();
    // The clone is given no options, so the threads and engine in its line have to come from the
    // original.
    void* clone = nullptr;
    EXPECT_EQ(utilTarsiClone(runtime, &clone, info), 0);
    const std::string cloned = testing::internal::GetCapturedStderr();
    EXPECT_NE(cloned.find(" runs on " + c.engine), std::string::npos) << cloned;
    utilTarsiRelease(clone, info);
    utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, SettingsTest, testing::ValuesIn(kSettings), lumora_test::caseName);

// More threads than CPUs only wait for each other: a count above them is
// lowered, with one line the first time a process asks for one.
class ThreadCountTest : public Binding {};

// This test has to be the first in its process to ask for too many threads, or the line has been
// printed already. A SettingsTest case asks for the same count, but googletest by default runs
// plain tests like this one ahead of the parameterized ones.
TEST_F(ThreadCountTest, ACountAboveTheCpusIsWarnedOfTheFirstTimeAlone) {
    const std::vector<uint8_t> model = models::convAddRelu(6, 5, 3).model;
    // The probe asks for one thread, so it cannot use up the one warning the test waits for.
    const lumora_tflite_options options{1, LUMORA_TFLITE_ENGINE_AUTO, 0};
    char error[256] = "";
    lumora_tflite_network* probe = lumora_tflite_load(model.data(), model.size(), &options, error, sizeof error);
    lumora_tflite_release(probe);
    if (!probe) GTEST_SKIP() << "this build runs no such network: " << error;
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    const utilEnvOptions env = threads(static_cast<uint32_t>(cpus() + 3), 0);
    testing::internal::CaptureStderr();
    void* runtimes[3] = {};
    // Three runtimes ask for the same excessive count. Each has to load, since the count is
    // lowered and not refused, and only the first may print the line.
    for (void*& runtime : runtimes) EXPECT_EQ(loadedWith(&env, nullptr, model, &runtime, info), 0);
    const std::string lines = testing::internal::GetCapturedStderr();
    const size_t first = lines.find(tooMany());
    EXPECT_NE(first, std::string::npos) << lines;
    // The second search begins behind the first warning and looks for its fixed words alone, so a
    // repeat with other numbers would be found as well.
    EXPECT_EQ(lines.find("is more than the", first + tooMany().size()), std::string::npos) << lines;
    for (void* runtime : runtimes) utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}

// A network the automatic choice runs on Arm NN, hundreds of times slower,
// says so unasked, naming the operator XNNPACK does not run (an int16
// DEQUANTIZE), and so does its clone; one on XNNPACK, or on Arm NN asked
// for, says nothing unasked.
class AutomaticChoiceLineTest : public Binding {};

TEST_F(AutomaticChoiceLineTest, ArmnnChosenForAnOperatorIsOneLineNamingIt) {
    // With a single engine built there is nothing to choose between, and the line about the engine
    // passed over would not be due.
    if (!lumora_tflite_tests::xnnpackBuilt() || !lumora_tflite_tests::armnnBuilt()) {
        GTEST_SKIP() << "the automatic choice has one engine in this build";
    }
    const std::vector<uint8_t> sixteen_bits = models::int16Dequantize();
    const std::vector<uint8_t> convolutions = models::convAddRelu(6, 5, 3).model;

    // The test is about what is printed unasked, so a variable inherited from the caller's
    // environment must not add the debug line.
    unsetenv("LUMORA_RUNTIME_DEBUG");
    utilTarsiInfo info = binding(UTIL_TARSI_GENERATION_7_X);
    ASSERT_EQ(utilTarsiInit(&info), 0);
    // linesOfLoad() is what a load of model prints, then what a clone of it
    // prints.
    const auto linesOfLoad = [&](const std::vector<uint8_t>& model, const char* options) {
        void* runtime = nullptr;
        void* clone = nullptr;
        // The load and the clone are captured apart, so that a line printed twice by one and not
        // at all by the other cannot pass.
        testing::internal::CaptureStderr();
        const int result = loadedWith(nullptr, options, model, &runtime, info);
        const std::string loaded = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0) << loaded;
        testing::internal::CaptureStderr();
        EXPECT_EQ(utilTarsiClone(runtime, &clone, info), 0);
        const std::string cloned = testing::internal::GetCapturedStderr();
        utilTarsiRelease(clone, info);
        utilTarsiRelease(runtime, info);
        return std::make_pair(loaded, cloned);
    };
    const auto [chosen, cloned] = linesOfLoad(sixteen_bits, "engine=auto");
    for (const std::string& lines : {chosen, cloned}) {
        // Exactly one newline, so the message is one whole line with nothing before or after it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
        // rfind() with position 0 finds the text at the very start or not at all, so this checks
        // how the line begins.
        EXPECT_EQ(lines.rfind("liblumora.platform2: a TensorFlow Lite network of " +
                                  std::to_string(sixteen_bits.size()) + " bytes runs on Arm NN",
                              0),
                  0u)
            << lines;
        // The expected piece ends in the newline, so the reason, with the operator's index and
        // name, has to close the line.
        EXPECT_NE(lines.find(", not on XNNPACK: operator 0 (DEQUANTIZE): only conversions between float32 and 8 bits "
                             "are run on XNNPACK\n"),
                  std::string::npos)
            << lines;
    }
    const std::pair<std::string, std::string> silent{"", ""};
    // The same network on the same engine prints nothing when Arm NN was asked for, so the line
    // depends on the choice having been automatic and not on the engine.
    EXPECT_EQ(linesOfLoad(sixteen_bits, "engine=armnn"), silent);
    // Here the choice is automatic but falls on XNNPACK, so neither the load nor the clone has
    // anything to report.
    EXPECT_EQ(linesOfLoad(convolutions, "engine=auto"), silent);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
}
#endif

#endif

}  // namespace
