// Thread starts of the runtime module that fail, injected by interposing
// pthread_create and the allocator in this program (fault_injection.h):
// only calls made from the module's own code are counted and failed, and
// every block the module allocates for a refused load must be released
// (under a sanitizer, whose runtime owns the allocator, thread starts alone
// are failed, and AddressSanitizer's leak check keeps the blocks).
// Built twice: with the module ahead of pthreadpool, whose networks run on
// the module's own pools, and with pthreadpool's library ahead of it
// (LUMORA_TEST_PTHREADPOOL_FIRST), whose networks run on real pthreadpools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "cpus.h"
#include "fault_injection.h"
#include "lumora/tarsi.h"
#include "lumora_host/properties_control.h"
#include "platform/system_properties.h"
#include "tflite_loaded.h"
#include "tpq_fixtures.h"

namespace {

namespace faults = lumora_test::faults;
using lumora_test::taskCount;
using lumora_test::threadBaseline;
using lumora_test::waitUntil;
using lumora_tflite_tests::Loaded;
using lumora_tflite_tests::models::Tensor;
namespace models = lumora_tflite_tests::models;

#if LUMORA_TEST_PTHREADPOOL_FIRST
constexpr bool kPthreadpoolFirst = true;
#else
constexpr bool kPthreadpoolFirst = false;
#endif

// The threads a load asks for: a phone's big cores, or the CPUs there are.
uint32_t threadsAsked() { return std::min<uint32_t>(4, lumora_tflite::cpusAvailable()); }

// refusedFor() is the reason of a load on engine whose thread failing + 1
// of threads does not start.
std::string refusedFor(uint32_t failing, uint32_t threads, const char* engine = "XNNPACK") {
    return std::string("no threads for ") + engine + ": thread " + std::to_string(failing + 1) + " of " +
           std::to_string(threads) + " cannot be started (" + strerror(EAGAIN) + ")";
}

class FaultTest : public lumora_tflite_tests::XnnpackTest {
protected:
    void SetUp() override {
        XnnpackTest::SetUp();
        if (IsSkipped()) return;
        if (threadsAsked() < 2) GTEST_SKIP() << "one CPU: no network here starts a thread";
        // A first load makes what the module keeps for the process; it
        // stays loaded, so that its threads are not idle for the next.
        kept_ = std::make_unique<Loaded>(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, 2);
        ASSERT_TRUE(*kept_) << kept_->error();
        ASSERT_TRUE(faults::watch("liblumora_tflite.so")) << "liblumora_tflite.so is not loaded";
    }
    void TearDown() override { faults::reset(); }

    const models::Network network_ = models::convAddRelu(32, 32, 8);
    std::unique_ptr<Loaded> kept_;
};

TEST_F(FaultTest, AThreadThatCannotStartFailsTheLoadWithItsReasonAndLeavesNothing) {
    const uint32_t threads = threadsAsked();
    for (uint32_t failing = 1; failing < threads; ++failing) {
        SCOPED_TRACE("thread start " + std::to_string(failing) + " of " + std::to_string(threads - 1));
        const int before = threadBaseline();
        faults::forgetBlocks();
        faults::reset(0, static_cast<int>(failing));
        {
            const Loaded refused(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threads);
            EXPECT_FALSE(refused);
            EXPECT_NE(refused.error().find(refusedFor(failing, threads)), std::string::npos) << refused.error();
        }
        EXPECT_EQ(faults::threadStarts(), static_cast<int>(failing));  // none after the failure
        faults::reset();
        EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; })) << "started threads were left running";
        EXPECT_EQ(faults::liveBlocks(), 0) << "the refused load left blocks allocated";
    }
    // With every thread started, the network loads and runs right (and
    // keeps its threads idle when released).
    Loaded loaded(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threads);
    ASSERT_TRUE(loaded) << loaded.error();
    const std::vector<Tensor> inputs{models::pattern(models::elements(network_.inputs[0]), 9)};
    EXPECT_LE(models::maxError(loaded.run(inputs), network_.reference(inputs)), 1e-4f);
}

// oneDNN's threads are libgomp's, which ends the process where one does not
// start: the load tries them first and is refused instead.
TEST_F(FaultTest, OnOnednnAThreadThatCannotStartFailsTheLoad) {
    const uint32_t threads = threadsAsked();
    {
        const Loaded probe(network_.model, LUMORA_TFLITE_ENGINE_ONEDNN, threads);
        if (!probe || probe.engine().find(std::to_string(threads) + " threads") == std::string::npos) {
            GTEST_SKIP() << "oneDNN runs no network on " << threads
                         << " threads here: " << (probe ? probe.engine() : probe.error());
        }
    }
    const int before = threadBaseline();
    faults::forgetBlocks();
    faults::reset(0, 2);
    {
        const Loaded refused(network_.model, LUMORA_TFLITE_ENGINE_ONEDNN, threads);
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.error().find(refusedFor(2, threads, "oneDNN")), std::string::npos) << refused.error();
    }
    faults::reset();
    EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; })) << "started threads were left running";
    EXPECT_EQ(faults::liveBlocks(), 0) << "the refused load left blocks allocated";
}

// Through the library's runtime calls, as an algorithm loads a network: the
// load call fails, the extension stand-in's line gives the module's reason,
// and the runtime loads the network once its threads start.
TEST_F(FaultTest, ThroughTheRuntimeCallsAThreadThatCannotStartFailsTheLoad) {
    const uint32_t threads = threadsAsked();
    // A released pool of this count, kept idle, would serve the load without
    // a thread started: a network holds it.
    const Loaded holding(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threads);
    ASSERT_TRUE(holding) << holding.error();
    lumora_host::clear_properties();
    ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
    utilTarsiInfo info{};
    info.generation = UTIL_TARSI_GENERATION_7_X;
    ASSERT_EQ(utilTarsiInit(&info), 0);
    void* runtime = nullptr;
    const std::string options = "cpu_thread_count=" + std::to_string(threads) + " engine=xnnpack";
    ASSERT_EQ(utilTarsiCreateWithOptions(options.c_str(), nullptr, &runtime, info), 0);
    const int before = threadBaseline();
    faults::forgetBlocks();
    faults::reset(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_NE(utilTarsiLoadNetworkFromBuffer(runtime, network_.model.data(), network_.model.size(), info), 0);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(faults::threadStarts(), 1);
    faults::reset();
    EXPECT_NE(lines.find("TensorFlow Lite network refused: " + refusedFor(1, threads)), std::string::npos) << lines;
    EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; })) << "started threads were left running";
    EXPECT_EQ(faults::liveBlocks(), 0) << "the refused load left blocks allocated";
    EXPECT_EQ(utilTarsiLoadNetworkFromBuffer(runtime, network_.model.data(), network_.model.size(), info), 0);
    utilTarsiRelease(runtime, info);
    EXPECT_EQ(utilTarsiUnInit(&info), 0);
    lumora_host::clear_properties();
}

TEST_F(FaultTest, NetworksRunOnTheModulesPoolsOrOnPthreadpoolsWherePthreadpoolComesFirst) {
    Loaded loaded(network_.model, LUMORA_TFLITE_ENGINE_XNNPACK, threadsAsked());
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string engine = loaded.engine();
    EXPECT_NE(engine.find("XNNPACK, " + std::to_string(threadsAsked()) + " threads"), std::string::npos) << engine;
    EXPECT_EQ(engine.find(" of pthreadpool") != std::string::npos, kPthreadpoolFirst) << engine;
    if (!kPthreadpoolFirst) {
        EXPECT_TRUE(waitUntil([] { return lumora_test::tasksNamed("lumora_tflite") > 0; }));
    } else {
        EXPECT_EQ(lumora_test::tasksNamed("lumora_tflite"), 0);
    }
    const std::vector<Tensor> inputs{models::pattern(models::elements(network_.inputs[0]), 11)};
    for (int run = 0; run < 12; ++run) {
        EXPECT_LE(models::maxError(loaded.run(inputs), network_.reference(inputs)), 1e-4f) << "inference " << run;
    }
}

}  // namespace
