// The host extension library behaves as a workstation user expects, through
// the library's own calls: runtimes that copy their inputs to their outputs,
// sizes from what was loaded, and image buffers of real memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumora/buffer.h"
#include "lumora/tarsi.h"
#include "lumora_host/properties_control.h"
#include "platform/extension.h"
#include "platform/system_properties.h"

namespace {

// Puts the selector in the generation field unchanged and leaves every other field zero. The tests
// hand this same info to each call, so one selector decides which generation answers throughout a
// case.
utilTarsiInfo binding(uint32_t selector) {
    utilTarsiInfo info{};
    info.generation = selector;
    return info;
}

// gtest accepts only letters, digits and underscores in a parameter name, so the number gets a
// plain prefix: selector 2 is listed as Selector2.
std::string selectorName(const testing::TestParamInfo<uint32_t>& info) {
    return "Selector" + std::to_string(info.param);
}

// Runs each test body once per selector, between an init and an uninit made with the same info.
// The suites derived from it reuse this setup but need their own instantiation.
class StandinRuntimeTest : public testing::TestWithParam<uint32_t> {
protected:
    // Properties are process-wide, so they are cleared first to keep values set by another test
    // from leaking in. The support property is set before init is called. A failed ASSERT here
    // skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        lumora_host::clear_properties();
        ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
        ASSERT_EQ(utilTarsiInit(&info_), 0);
    }
    void TearDown() override {
        EXPECT_EQ(utilTarsiUnInit(&info_), 0);
        lumora_host::clear_properties();
    }

    // gtest sets the parameter before it constructs the fixture, so GetParam() can be used in a
    // member initializer.
    utilTarsiInfo info_ = binding(GetParam());
};

TEST_P(StandinRuntimeTest, InferenceCopiesTheInputIntoTheOutput) {
    void* runtime = nullptr;
    const utilEnvOptions options{};
    ASSERT_EQ(utilTarsiCreate(&options, &runtime, info_), 0);
    ASSERT_NE(runtime, nullptr);

    // Only the length of the network matters to the checks below: 48 bytes loaded make the input
    // and the output 48 bytes each.
    const std::vector<unsigned char> network(48, 0x5A);
    ASSERT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, network.data(), network.size(), info_), 0);
    unsigned long input_size = 0, output_size = 0;
    EXPECT_EQ(utilTarsiGetInputSize(runtime, 0, &input_size, info_), 0);
    EXPECT_EQ(utilTarsiGetSingleOutputSize(runtime, &output_size, info_), 0);
    EXPECT_EQ(input_size, 48u);
    EXPECT_EQ(output_size, 48u);
    // The byte size is expected in the last of the dimensions, index 3, and must agree with the
    // input size read above.
    utilRuntimeAPIDimensions dimensions{};
    EXPECT_EQ(utilTarsiGetInputPaddedDimensions(runtime, 0, &dimensions, info_), 0);
    EXPECT_EQ(dimensions.dimensions[3], 48u);
    // Index 0 is the one input available, so index 1 is refused.
    EXPECT_EQ(utilTarsiGetInputSize(runtime, 1, &input_size, info_), -1);

    std::vector<unsigned char> input(48), output(48, 0);
    // The pattern gives 48 different nonzero bytes (i = 0 gives 1, i = 47 gives 330, stored as
    // 74), so a missing, shifted or repeated copy cannot match the zeroed output.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_EQ(utilTarsiSetInput(runtime, 0, input.data(), input.size(), utilBufferAttribute{-1}, info_), 0);
    // Inference writes through this pointer later, so the vector must be neither resized nor
    // destroyed before then.
    ASSERT_EQ(utilTarsiSetSingleOutput(runtime, output.data(), output.size(), utilBufferAttribute{-1}, info_), 0);
    ASSERT_EQ(utilTarsiInference(runtime, info_), 0);
    EXPECT_EQ(output, input);

    utilTarsiRelease(runtime, info_);
    // The handle is gone.
    EXPECT_EQ(utilTarsiInference(runtime, info_), -1);
}

TEST_P(StandinRuntimeTest, SizesComeFromTheNetworkFile) {
    // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/lumora-network-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string bytes(300, 'n');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);

    void* runtime = nullptr;
    // Null options are accepted as well as the zeroed ones used in the copy test.
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    EXPECT_EQ(utilTarsiLoadNetworkFromFile(runtime, path, info_), 0);
    unsigned long size = 0;
    EXPECT_EQ(utilTarsiGetSingleInputPaddedSize(runtime, &size, info_), 0);
    EXPECT_EQ(size, 300u);
    // A failed load returns -1 even on a runtime that already holds a network, and the runtime is
    // still released normally afterwards.
    EXPECT_EQ(utilTarsiLoadNetworkFromFile(runtime, "/nonexistent/network", info_), -1);
    utilTarsiRelease(runtime, info_);
    unlink(path);
}

// A network file that cannot be loaded is refused with its reason on
// stderr, as every other refusal of the stand-in is.
TEST_P(StandinRuntimeTest, AnUnreadableNetworkFileIsRefusedWithItsReason) {
    // One path does not exist and the other opens but is a directory, so the two take different
    // refusals, each with its own message.
    const struct {
        const char* path;
        const char* reason;
    } kFiles[] = {
        {"/nonexistent/network", "network file /nonexistent/network cannot be read: No such file or directory"},
        {"/tmp", "network file /tmp is not a regular file"},
    };
    // Both files are tried on one runtime, so a refusal must leave the handle usable for the next
    // load.
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    for (const auto& file : kFiles) {
        testing::internal::CaptureStderr();
        // The check is an EXPECT, so a wrong result does not leave the loop before the capture is
        // ended; gtest allows only one stderr capture at a time.
        EXPECT_EQ(utilTarsiLoadNetworkFromFile(runtime, file.path, info_), -1) << file.path;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(file.reason));
    }
    utilTarsiRelease(runtime, info_);
}

TEST_P(StandinRuntimeTest, VersionIsTheAnsweringGenerations) {
    utilTarsiVersion version{};
    ASSERT_EQ(utilTarsiGetVersion(&version, info_), 0);
    // 7.x has none of its own and is answered by 6.x.
    const uint32_t expected[] = {4, 5, 6, 6};
    // The selector is the index into the table: 0 expects major version 4, and both 2 and 3 expect
    // 6. A new selector needs an entry here too.
    EXPECT_EQ(version.major, expected[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Selectors, StandinRuntimeTest, testing::Values(0u, 1u, 2u, 3u), selectorName);

// The offset calls of 5.x to 7.x bind the bytes at the offset, and refuse a
// null buffer whatever the offset, leaving the binding they had.
class StandinOffsetTest : public StandinRuntimeTest {};

TEST_P(StandinOffsetTest, BindsAtTheOffsetAndRefusesANullBuffer) {
    void* runtime = nullptr;
    ASSERT_EQ(utilTarsiCreate(nullptr, &runtime, info_), 0);
    const utilBufferAttribute host{-1};
    std::vector<unsigned char> input(48), output(32, 0xEE);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i + 1);
    // The window is 16 bytes at offset 32, which ends exactly at the input's 48 bytes. The output
    // window below covers bytes 8 to 23 of 32, leaving untouched bytes on both sides.
    ASSERT_EQ(utilTarsiSetOffsetedInput(runtime, 0, input.data(), 16, host, 32, info_), 0);
    ASSERT_EQ(utilTarsiSetOffsetedOutput(runtime, 0, output.data(), 16, host, 8, info_), 0);

    // Offset 32 matters because null plus 32 is no longer null: a check made after adding the
    // offset would let it through.
    for (const unsigned long offset : {0ul, 32ul}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(utilTarsiSetOffsetedInput(runtime, 0, nullptr, 16, host, offset, info_), -1);
        EXPECT_EQ(utilTarsiSetOffsetedOutput(runtime, 0, nullptr, 16, host, offset, info_), -1);
    }

    // Nothing is bound again after the refusals, so a correct copy here shows that the first
    // bindings survived them.
    ASSERT_EQ(utilTarsiInference(runtime, info_), 0);
    std::vector<unsigned char> expected(32, 0xEE);
    // Input bytes 32 to 47, holding 33 to 48, land at output 8 to 23. The rest must keep 0xEE,
    // which exposes a write outside the window.
    std::copy(input.begin() + 32, input.end(), expected.begin() + 8);
    EXPECT_EQ(output, expected);
    utilTarsiRelease(runtime, info_);
}

INSTANTIATE_TEST_SUITE_P(Selectors, StandinOffsetTest, testing::Values(1u, 2u, 3u), selectorName);

// A V2 run and an enqueued V2 request copy the input into the output as a
// classic inference does, and the request's finish callback hears 0.
struct V2Call {
    const char* name;
    // call() sets *finished to 1 when a finish callback hears 0.
    int (*call)(void* runtime, int* finished, utilTarsiInfo info);
    // Tells the test whether to check the callback's result; the plain run has no callback to
    // report one.
    bool finishes;
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in the
// struct.
const V2Call kV2Calls[] = {
    {"Run",
     [](void* runtime, int* finished, utilTarsiInfo info) {
         *finished = 0;
         return utilTarsiRuntimeV2Run(runtime, utilSyncInferenceRequest{}, info);
     },
     false},
    {"Enqueue",
     [](void* runtime, int* finished, utilTarsiInfo info) {
         utilAsyncInferenceRequest request{};
         // Success stores 1 and any other status 100, so a failed request differs from a callback
         // that never ran, which leaves the caller's -1.
         request.finish = [](void* data, int status) { *static_cast<int*>(data) = status == 0 ? 1 : 100; };
         request.user_data = finished;
         unsigned long job = 0;
         return utilTarsiRuntimeV2Enqueue(runtime, request, &job, info);
     },
     true},
};

class StandinV2CopyTest : public StandinRuntimeTest {};

TEST_P(StandinV2CopyTest, WritesTheOutputAsAClassicInferenceDoes) {
    for (const V2Call& c : kV2Calls) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> network(24, 0x33);
        // Each row gets a fresh runtime, because the row before it has released its own.
        void* runtime = nullptr;
        ASSERT_EQ(utilTarsiRuntimeV2CreateFromBuffer(network.data(), network.size(), 0, &runtime, 0, info_), 0);
        std::vector<unsigned char> input(24), output(24, 0);
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 11 + 3);
        ASSERT_EQ(utilTarsiSetInput(runtime, 0, input.data(), input.size(), utilBufferAttribute{-1}, info_), 0);
        ASSERT_EQ(utilTarsiSetOutput(runtime, 0, output.data(), output.size(), utilBufferAttribute{-1}, info_), 0);
        int finished = -1;
        EXPECT_EQ(c.call(runtime, &finished, info_), 0);
        EXPECT_EQ(output, input);
        if (c.finishes) {
            // Read straight after the call with no waiting, so the callback must have run before
            // enqueue returns.
            EXPECT_EQ(finished, 1);
        }
        utilTarsiRuntimeV2Release(runtime, info_);
        // The handle is gone.
        EXPECT_EQ(c.call(runtime, &finished, info_), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Selectors, StandinV2CopyTest, testing::Values(1u, 2u, 3u), selectorName);

// The V2 entry points, which the library does not forward yet, answer like
// the classic ones.
TEST(StandinRuntimeV2Test, CreatesFromABufferNumbersItsJobsAndFinishesThem) {
    // These calls go directly to the 6.x extension, which has its own info type and takes it by
    // pointer, so the fixture's info cannot be used.
    utilTarsiExt6_x::utilExtTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_6_X;
    const std::vector<unsigned char> network(20, 1);
    void* runtime = nullptr;
    ASSERT_EQ(
        utilTarsiExt6_x::TarsiRuntimeV2_createFromBuffer(network.data(), network.size(), 0, &runtime, 2048, &info), 0);
    unsigned long size = 0;
    EXPECT_EQ(utilTarsiExt6_x::TarsiRuntimeV2_getOutputPaddedSize(runtime, 0, &size, &info), 0);
    EXPECT_EQ(size, 20u);
    utilTarsiExt6_x::AsyncInferenceRequest request{};
    int finished = 0;
    // Adds instead of assigning, so the total counts both requests: two successes give 2, while
    // one success and one failure give 101.
    request.finish = [](void* data, int status) { *static_cast<int*>(data) += status == 0 ? 1 : 100; };
    request.user_data = &finished;
    unsigned long first = 0, second = 0;
    EXPECT_EQ(utilTarsiExt6_x::TarsiRuntimeV2_enqueue(runtime, request, &first, &info), 0);
    EXPECT_EQ(utilTarsiExt6_x::TarsiRuntimeV2_enqueue(runtime, request, &second, &info), 0);
    // Only the order of the job numbers is checked, not their values.
    EXPECT_GT(second, first);
    EXPECT_EQ(finished, 2);  // each request's callback, with success
    EXPECT_EQ(utilTarsiExt6_x::TarsiRuntimeV2_release(runtime, &info), 0);
    // A second release of the same handle is refused with -1.
    EXPECT_EQ(utilTarsiExt6_x::TarsiRuntimeV2_release(runtime, &info), -1);
}

TEST(StandinImageBufferTest, HandsOutRealMemoryAndTakesItBack) {
    utilImageBufferParam param{};
    ASSERT_TRUE(utilImageBufferInit(&param));
    // The size is set after init and before the buffer is requested; a size of zero would be
    // refused.
    param.size = 1000;
    ASSERT_TRUE(utilGetImageBuffer(&param));
    ASSERT_NE(param.virtual_address, nullptr);
    // The address must be a multiple of 64.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(param.virtual_address) % 64, 0u);
    // Every byte is the caller's to use (the sanitizer leg checks the bounds).
    memset(param.virtual_address, 0xA5, param.size);
    EXPECT_TRUE(utilCacheFlushByRange(param));
    EXPECT_TRUE(utilCacheInvalidByRange(param));
    EXPECT_TRUE(utilFreeImageBuffer(param));
    // Freed once only, and maintained no more.
    EXPECT_FALSE(utilFreeImageBuffer(param));
    EXPECT_FALSE(utilCacheFlushByRange(param));
    // Uninit comes last, once the buffer has been given back, and still succeeds after the refused
    // calls.
    EXPECT_TRUE(utilImageBufferUnInit(&param));
}

TEST(StandinImageBufferTest, AnEmptyBufferIsRefused) {
    // Value initialization leaves the size at zero, which is what makes the request fail; the
    // address must then stay null.
    utilImageBufferParam param{};
    EXPECT_FALSE(utilGetImageBuffer(&param));
    EXPECT_EQ(param.virtual_address, nullptr);
}

// With dumping reported as off, a dump request returns -1 instead of passing as done.
TEST(StandinNddTest, DumpsAreDisabled) {
    EXPECT_FALSE(utilIsNddEnable());
    utilNddInfo info{};
    EXPECT_EQ(utilNddDump(&info), -1);
}

}  // namespace
