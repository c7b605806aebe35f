// The portrait run end to end as a program on the photo it is made for:
// its mask covers the person where TensorFlow Lite's own runtime puts it
// (LiteRT.js's mask of the same photo, from the reference tests), its
// picture keeps the person and blurs the rest, and its trace shows each
// stage with the network's slices within its own; and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "image_io.h"
#include "image_resize.h"
#include "mask_figures.h"
#include "program_run.h"
#include "support.h"
#include "trace_file.h"

namespace {

using lumora_demo::Image;
using lumora_test::ProgramRun;
using lumora_test::TempDir;

const char* const kProperties = "LUMORA_PROPERTIES=" LUMORA_TEST_PROPERTIES;

ProgramRun runPortrait(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& dir) {
    return lumora_test::runProgram(LUMORA_PORTRAIT_PROGRAM, args, env, dir);
}

bool present(const char* path) { return lumora_test::fileExists(path); }

// A run of the portrait on its photo and network, which the install script
// fetched, with its outputs in a folder of its own.
class PortraitRun : public testing::Test {
protected:
    void SetUp() override {
        if (!present(LUMORA_PORTRAIT_PHOTO) || !present(LUMORA_PORTRAIT_NETWORK)) {
            GTEST_SKIP() << "the photo and the network are fetched by scripts/install-deps.sh host";
        }
    }
    ProgramRun run(std::vector<std::string> env = {}) {
        env.push_back(kProperties);
        return runPortrait({"--output", dir_.file("portrait.png"), "--mask", dir_.file("mask.png")}, env, dir_);
    }
    TempDir dir_;
};

#if LUMORA_TEST_TFLITE_MODULE
Image readOrFail(const std::string& path) {
    Image image;
    EXPECT_EQ(lumora_demo::readImage(path, &image), "");
    return image;
}

// The mask covers as much of the photo as TensorFlow Lite's, in the same
// place: TensorFlow Lite's mask of the photo resized as the portrait
// resizes it (the reference tests' case), brought to the photo's size.
TEST_F(PortraitRun, ItsMaskIsTensorFlowLitesOnThePhoto) {
    const std::string reference_path = LUMORA_TEST_REFERENCE_MASK;
    if (!present(reference_path.c_str())) GTEST_SKIP() << "no reference mask: the reference tests write it";
    const ProgramRun result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    const Image mask = readOrFail(dir_.file("mask.png"));
    const Image photo = readOrFail(LUMORA_PORTRAIT_PHOTO);
    ASSERT_EQ(mask.channels, 1u);
    ASSERT_EQ(mask.width, photo.width);
    ASSERT_EQ(mask.height, photo.height);

    const lumora_test::Bytes bytes = lumora_test::readBytes(reference_path);
    constexpr uint32_t kSide = 256;
    ASSERT_EQ(bytes.size(), kSide * kSide * sizeof(float));
    std::vector<float> reference(kSide * kSide);
    memcpy(reference.data(), bytes.data(), bytes.size());
    std::vector<uint8_t> expected(mask.pixels.size());
    lumora_demo::bilinearRows(
        reference.data(), kSide, kSide, 1, expected.data(), mask.width, mask.height, 0, mask.height,
        [](double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); });
    const lumora_demo::MaskFigures got = lumora_demo::figuresOf(mask.pixels, mask.width, mask.height);
    const lumora_demo::MaskFigures want = lumora_demo::figuresOf(expected, mask.width, mask.height);
    // The astronaut covers about half the photo, in its lower middle.
    EXPECT_GT(want.covered, 0.4);
    EXPECT_NEAR(got.covered, want.covered, 0.005);
    EXPECT_NEAR(got.centre_x, want.centre_x, 0.005 * mask.width);
    EXPECT_NEAR(got.centre_y, want.centre_y, 0.005 * mask.height);
    size_t both = 0, either = 0;
    double difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const bool a = mask.pixels[i] >= 128, b = expected[i] >= 128;
        both += a && b ? 1 : 0;
        either += a || b ? 1 : 0;
        difference += std::abs(mask.pixels[i] - expected[i]);
    }
    EXPECT_GT(static_cast<double>(both) / static_cast<double>(either), 0.99);
    EXPECT_LT(difference / static_cast<double>(expected.size()), 1.0) << "levels of 255 a pixel";
}

// detail() is the picture's fine detail where keep says: how far each pixel
// lies from the mean of its neighbours on its row, per pixel counted.
double detail(const Image& image, const std::vector<uint8_t>& mask, bool (*keep)(uint8_t)) {
    double sum = 0;
    size_t count = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 1; x + 1 < image.width; ++x) {
            const size_t p = size_t{y} * image.width + x;
            if (!keep(mask[p - 1]) || !keep(mask[p]) || !keep(mask[p + 1])) continue;
            for (uint32_t c = 0; c < 3; ++c) {
                const auto at = [&](size_t q) { return static_cast<double>(image.pixels[q * 3 + c]); };
                sum += std::abs(2 * at(p) - at(p - 1) - at(p + 1));
            }
            ++count;
        }
    }
    return count ? sum / static_cast<double>(count) : 0;
}

// The picture is the photo where the mask is whole, and the photo blurred
// where the mask is empty: there its fine detail is a fifth of the photo's
// at most.
TEST_F(PortraitRun, ThePictureKeepsThePersonAndBlursTheRest) {
    const ProgramRun result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    const Image picture = readOrFail(dir_.file("portrait.png"));
    const Image mask = readOrFail(dir_.file("mask.png"));
    const Image photo = readOrFail(LUMORA_PORTRAIT_PHOTO);
    ASSERT_EQ(picture.channels, 3u);
    ASSERT_EQ(picture.pixels.size(), photo.pixels.size());
    size_t whole = 0;
    for (size_t p = 0; p < mask.pixels.size(); ++p) {
        if (mask.pixels[p] != 255) continue;
        ++whole;
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(picture.pixels[p * 3 + c], photo.pixels[p * 3 + c]) << p;
    }
    EXPECT_GT(whole, mask.pixels.size() / 4);
    const auto background = [](uint8_t m) { return m == 0; };
    const double kept = detail(picture, mask.pixels, background), had = detail(photo, mask.pixels, background);
    EXPECT_LT(kept, 0.2 * had) << kept << " of " << had;
    EXPECT_NE(result.out.find("output: " + dir_.file("portrait.png")), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("mask:   " + dir_.file("mask.png")), std::string::npos) << result.out;
}

// Each stage is a section of the main thread, the pool's jobs sections of
// its workers within their stages, the network's inference (its parts and
// operators) within the segment stage, and the whole run one METINDEX
// event; each stage's time is a debug line.
TEST_F(PortraitRun, EveryStageIsTracedAndTimedWithTheNetworkWithinItsOwn) {
    const std::string trace_path = dir_.file("trace.json");
    const ProgramRun result =
        run({"LUMORA_TRACE_FILE=" + trace_path, "LUMORA_ULOG_DETAILS_LEVEL=5", "LUMORA_ULOG_MODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line : {"reading the photo took ", "running the network took ",
                             "blurring the photo on the pool took ", "the mask covers ", "the whole run took "}) {
        EXPECT_NE(result.err.find(std::string("D lumoraPortrait: ") + line), std::string::npos) << line;
    }
    const lumora_test::json trace = lumora_test::readTrace(trace_path);
    const auto sections = lumora_test::sectionsByThread(trace);
    const auto names = lumora_test::threadNames(trace);
    int64_t main_thread = -1;
    for (const auto& record : trace) {
        if (record.value("name", "") == "process_name") main_thread = record.value("tid", int64_t{-1});
    }
    ASSERT_TRUE(sections.count(main_thread));
    std::map<std::string, lumora_test::Section> stages;
    std::vector<lumora_test::Section> network;
    for (const auto& section : sections.at(main_thread)) {
        if (section.name.rfind("tflite", 0) == 0) {
            network.push_back(section);
        } else {
            stages[section.name] = section;
        }
    }
    std::set<std::string> stage_names;
    for (const auto& [name, section] : stages) stage_names.insert(name);
    EXPECT_EQ(stage_names,
              (std::set<std::string>{"lumoraPortrait:load", "lumoraPortrait:network load", "lumoraPortrait:resize",
                                     "lumoraPortrait:segment", "lumoraPortrait:mask", "lumoraPortrait:blur",
                                     "lumoraPortrait:composite", "lumoraPortrait:write"}));
    const lumora_test::Section& segment = stages["lumoraPortrait:segment"];
    int operators = 0;
    for (const auto& slice : network) {
        EXPECT_GE(slice.begin, segment.begin) << slice.name;
        EXPECT_LE(slice.end, segment.end) << slice.name;
        operators += slice.name.rfind("tflite op ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(operators, 100) << "the selfie network's operators, each a slice";
    std::set<std::string> jobs;
    for (const auto& [tid, list] : sections) {
        for (const auto& section : list) {
            if (section.name.find(" rows") == std::string::npos) continue;
            EXPECT_NE(tid, main_thread);
            EXPECT_EQ(names.count(tid) ? names.at(tid) : "", "lumoraPortrait");
            const std::string stage = section.name.substr(0, section.name.find(' '));
            EXPECT_GE(section.begin, stages[stage].begin) << section.name;
            EXPECT_LE(section.end, stages[stage].end) << section.name;
            jobs.insert(section.name);
        }
    }
    EXPECT_EQ(jobs, (std::set<std::string>{"lumoraPortrait:resize rows", "lumoraPortrait:mask rows",
                                           "lumoraPortrait:blur rows", "lumoraPortrait:composite rows"}));
    int metindex = 0;
    for (const auto& event : lumora_test::timeline(trace))
        metindex += event.value("name", "") == "METINDEX_lumoraPortrait";
    EXPECT_EQ(metindex, 2);
}
#else
// Without the runtime module the network is refused, with the runtime's
// reason on the line before the portrait's, and nothing is written.
TEST_F(PortraitRun, WithoutTheRuntimeModuleItSaysWhyAndWritesNothing) {
    const ProgramRun result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("liblumora.platform2: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the 7.x runtime refuses "), std::string::npos) << result.err;
    EXPECT_FALSE(lumora_test::fileExists(dir_.file("portrait.png")));
    EXPECT_FALSE(lumora_test::fileExists(dir_.file("mask.png")));
}
#endif

// A photo or network that is not there, or a network that is no model, ends
// the run with status 1, a line that says which, and no picture.
TEST(PortraitTest, WhatItCannotReadEndsTheRunSayingWhat) {
    TempDir dir;
    lumora_test::writeBytes(dir.file("weights.tflite"), lumora_test::Bytes(64, 0));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    std::vector<Case> cases = {
        {{"--network", dir.file("missing.tflite")}, dir.file("missing.tflite") + ": cannot open: No such file"},
        {{"--network", dir.file("weights.tflite")}, "not a TensorFlow Lite model"},
        {{"--blur", "0"}, "--blur takes a radius of 1 to 256 pixels"}};
    if (present(LUMORA_PORTRAIT_NETWORK)) cases.push_back({{dir.file("missing.png")}, "missing.png"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", dir.file("out.png"), "--mask", dir.file("mask.png")});
        const ProgramRun result = runPortrait(args, {kProperties}, dir);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(lumora_test::fileExists(dir.file("out.png")));
    }
}

}  // namespace
