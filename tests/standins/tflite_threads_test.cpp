// TensorFlow Lite networks loaded, run, cloned, reloaded and released from
// many threads at once, through the library's own calls, on each engine the
// build has: every call succeeds and every result matches the loop. Some
// runtimes are shared, so that a network's last reference drops on a thread
// other than the one that loaded it, at the end of an inference or a clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cpus.h"
#include "lumora/tarsi.h"
#include "lumora_host/properties_control.h"
#include "lumora_tflite.h"
#include "platform/system_properties.h"
#include "support.h"
#include "tflite_loaded.h"
#include "tflite_models.h"
#include "tpq_fixtures.h"

namespace {

namespace models = lumora_tflite_models;
using models::Tensor;

constexpr float kTolerance = 1e-4f;
// Small enough for ThreadSanitizer and qemu-user, many enough that the
// threads' loads, runs and releases overlap.
constexpr int kThreads = 8;
constexpr int kRounds = 4;
constexpr int kShared = 4;

struct EngineCase {
    const char* name;
    uint32_t engine;
    const char* option;  // the options text's word for it
};

void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

const EngineCase kEngines[] = {
    {"Xnnpack", LUMORA_TFLITE_ENGINE_XNNPACK, "engine=xnnpack"},
    {"Armnn", LUMORA_TFLITE_ENGINE_ARMNN, "engine=armnn"},
};

// built() is whether this build's module has engine: one it lacks refuses
// every network with its own words.
bool built(uint32_t engine, const std::vector<uint8_t>& model) {
    const lumora_tflite_options options{1, engine, 0};
    char error[512] = "";
    lumora_tflite_network* network = lumora_tflite_load(model.data(), model.size(), &options, error, sizeof error);
    lumora_tflite_release(network);
    return network || std::string(error).find("this build has no") == std::string::npos;
}

// Shared is a runtime every thread uses: its bindings are those of the
// thread that holds lock, which runs it; reloads and clones need no lock.
struct Shared {
    std::mutex lock;
    void* runtime = nullptr;
};

class ThreadsTest : public testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override {
        if (!built(GetParam().engine, network_.model)) GTEST_SKIP() << GetParam().name << " is not in this build";
        lumora_host::clear_properties();
        ASSERT_EQ(__system_property_set("ro.vendor.kpx_nn_support", "1"), 0);
        ASSERT_EQ(utilTarsiInit(&info_), 0);
        inputs_ = {models::pattern(models::elements(network_.inputs[0]), 40)};
        expected_ = network_.reference(inputs_)[0];
    }
    void TearDown() override {
        if (IsSkipped()) return;
        EXPECT_EQ(utilTarsiUnInit(&info_), 0);
        lumora_host::clear_properties();
    }

    // created() is a runtime of the network, its options naming the engine
    // and one or two threads; null where a call failed.
    void* created(int threads) {
        const std::string options = std::string(GetParam().option) + " cpu_thread_count=" + std::to_string(threads);
        void* runtime = nullptr;
        if (utilTarsiCreateWithOptions(options.c_str(), nullptr, &runtime, info_) != 0) return nullptr;
        if (utilTarsiLoadNetworkFromBuffer(runtime, network_.model.data(), network_.model.size(), info_) != 0) {
            utilTarsiRelease(runtime, info_);
            return nullptr;
        }
        return runtime;
    }

    // ranRight() binds the input and a fresh output, runs one inference and
    // says whether it matched the loop.
    bool ranRight(void* runtime) {
        const utilBufferAttribute host{-1};
        Tensor output(expected_.size(), NAN);
        if (utilTarsiSetInput(runtime, 0, inputs_[0].data(), inputs_[0].size() * sizeof(float), host, info_) != 0 ||
            utilTarsiSetOutput(runtime, 0, output.data(), output.size() * sizeof(float), host, info_) != 0 ||
            utilTarsiInference(runtime, info_) != 0) {
            return false;
        }
        for (size_t i = 0; i < output.size(); ++i) {
            if (!(std::fabs(output[i] - expected_[i]) <= kTolerance)) return false;
        }
        return true;
    }

    // clonedRanRight() clones runtime, runs the clone and releases it.
    bool clonedRanRight(void* runtime) {
        void* clone = nullptr;
        if (utilTarsiClone(runtime, &clone, info_) != 0) return false;
        const bool right = ranRight(clone);
        utilTarsiRelease(clone, info_);
        return right;
    }

    // round() is one thread's round: a runtime of its own, loaded, run,
    // cloned and released before its clone runs; then one shared runtime
    // run, reloaded (its old network dropped while others may run it) or
    // cloned. Each failure is counted against its kind.
    void round(int thread, int round, std::vector<Shared>& shared) {
        void* own = created(1 + thread % 2);
        if (!own) {
            ++failures_.loads;
            return;
        }
        if (!ranRight(own)) ++failures_.runs;
        void* clone = nullptr;
        if (utilTarsiClone(own, &clone, info_) != 0) {
            ++failures_.clones;
        }
        utilTarsiRelease(own, info_);
        if (clone && !ranRight(clone)) ++failures_.runs;
        utilTarsiRelease(clone, info_);

        Shared& one = shared[static_cast<size_t>(thread + round) % shared.size()];
        switch ((thread + round) % 3) {
        case 0: {
            std::lock_guard<std::mutex> guard(one.lock);
            if (!ranRight(one.runtime)) ++failures_.runs;
            break;
        }
        case 1:
            if (utilTarsiLoadNetworkFromBuffer(one.runtime, network_.model.data(), network_.model.size(), info_) != 0) {
                ++failures_.loads;
            }
            break;
        default:
            if (!clonedRanRight(one.runtime)) ++failures_.clones;
        }
    }

    struct Failures {
        std::atomic<int> loads{0}, runs{0}, clones{0};
    };

    utilTarsiInfo info_ = [] {
        utilTarsiInfo info{};
        info.generation = UTIL_TARSI_GENERATION_7_X;
        return info;
    }();
    const models::Network network_ = models::convAddRelu(6, 5, 3);
    std::vector<Tensor> inputs_;
    Tensor expected_;
    Failures failures_;
};

TEST_P(ThreadsTest, LoadsRunsClonesAndReleasesFromManyThreadsAtOnceAllSucceed) {
    std::vector<Shared> shared(kShared);
    for (size_t i = 0; i < shared.size(); ++i) {
        shared[i].runtime = created(1 + static_cast<int>(i) % 2);
        ASSERT_NE(shared[i].runtime, nullptr);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) round(t, r, shared);
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures_.loads.load(), 0);
    EXPECT_EQ(failures_.runs.load(), 0);
    EXPECT_EQ(failures_.clones.load(), 0);
    for (Shared& one : shared) {
        EXPECT_TRUE(ranRight(one.runtime));
        utilTarsiRelease(one.runtime, info_);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ThreadsTest, testing::ValuesIn(kEngines), lumora_test::caseName);

// Released networks leave their threads idle for the next load, but no
// more of them in all than the CPUs the process may use; a count asked for
// above those is lowered.
class IdleThreadsTest : public lumora_tflite_tests::XnnpackTest {};

TEST_F(IdleThreadsTest, ReleasedNetworksKeepNoMoreIdleThreadsThanTheCpus) {
    const int cpus = static_cast<int>(lumora_tflite::cpusAvailable());
    if (cpus < 2) GTEST_SKIP() << "one CPU: no network here starts a thread";
    const std::vector<uint8_t> model = models::convAddRelu(6, 5, 3).model;
    constexpr int kNetworks = 12;
    // The workers are known by their name, which each gives itself once it
    // runs: a count of all threads would take in any other thread's start
    // or end.
    const auto workers = [] { return lumora_test::tasksNamed("lumora_tflite"); };
    const int before = workers();
    {
        std::vector<std::unique_ptr<lumora_tflite_tests::Loaded>> networks;
        for (int i = 0; i < kNetworks; ++i) {
            networks.push_back(std::make_unique<lumora_tflite_tests::Loaded>(model, LUMORA_TFLITE_ENGINE_XNNPACK, 64));
            ASSERT_TRUE(*networks.back()) << networks.back()->error();
        }
        EXPECT_NE(networks[0]->engine().find("XNNPACK, " + std::to_string(cpus) + " threads"), std::string::npos)
            << networks[0]->engine();
        // Each its own workers, one fewer than its threads: the caller runs too.
        EXPECT_TRUE(lumora_test::waitUntil([&] { return workers() == before + kNetworks * (cpus - 1); }))
            << workers() - before << " workers";
    }
    EXPECT_TRUE(lumora_test::waitUntil([&] { return workers() <= before + cpus; }))
        << workers() - before << " workers left";
    // The next load takes idle threads: it starts none.
    EXPECT_GT(workers(), before);
    const int threads = lumora_test::taskCount();
    const lumora_tflite_tests::Loaded again(model, LUMORA_TFLITE_ENGINE_XNNPACK, 64);
    ASSERT_TRUE(again) << again.error();
    EXPECT_LE(lumora_test::taskCount(), threads);
}

}  // namespace
