// The demonstration run as a program: what it writes (the image, through the
// pool's strips, the network and the image buffer, and its network when
// asked), the trace it leaves, the networks it runs, the README's own
// network, and how it refuses bad input without leaving anything behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "demo_network.h"
#include "image_fixtures.h"
#include "image_io.h"
#include "model_writer.h"
#include "support.h"
#include "tile_progress.h"
#include "trace_file.h"

namespace {

using lumora_demo::Image;
using lumora_test::Bytes;
using lumora_test::json;
using lumora_test::Section;
using lumora_test::sectionsByThread;
using lumora_test::TempDir;
using lumora_test::threadNames;

using DemoRun = lumora_test::ProgramRun;
using lumora_test::runProgram;

DemoRun runDemo(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& logs,
                const std::string& cwd = "") {
    return runProgram(LUMORA_DEMO_PROGRAM, args, env, logs, cwd);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

bool isEmptyDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    closedir(dir);
    return count == 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

const std::string kProperties = std::string("LUMORA_PROPERTIES=") + LUMORA_DEMO_PROPERTIES;

// ---- what the network stage makes of the filtered image ----

// This build's runtime runs TensorFlow Lite networks where it has built the
// module that holds Arm NN; without it the demonstration writes the filtered
// image, with a warning.
constexpr bool kNetworkRuns = LUMORA_TEST_TFLITE_MODULE != 0;
constexpr const char* kNoNetworks =
    "this build has no TensorFlow Lite module (Arm NN or flatbuffers not found), so the runtime runs no network";

// withoutSkipWarnings() is err without the lines that say the network stage
// was skipped for want of the module (the runtime's and the demonstration's),
// where this build has none.
std::string withoutSkipWarnings(const std::string& err) {
    if (kNetworkRuns) return err;
    std::string kept;
    for (const std::string& line : lines(err)) {
        if (line.find("TensorFlow Lite") == std::string::npos && line.find("Arm NN") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

// bordered() is an image of colours channels as floats from 0 to 1, with a
// border of rows above and below and columns left and right that repeats its
// edge, as the demonstration feeds a network.
std::vector<float> bordered(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t colours, uint32_t rows,
                            uint32_t columns) {
    std::vector<float> out;
    for (int64_t y = -int64_t{rows}; y < int64_t{height} + rows; ++y) {
        const auto source_y = static_cast<size_t>(std::clamp<int64_t>(y, 0, height - 1));
        for (int64_t x = -int64_t{columns}; x < int64_t{width} + columns; ++x) {
            const auto source_x = static_cast<size_t>(std::clamp<int64_t>(x, 0, width - 1));
            for (uint32_t c = 0; c < colours; ++c) {
                out.push_back(pixels[(source_y * width + source_x) * colours + c] / 255.0f);
            }
        }
    }
    return out;
}

// demoNetworkOf() is the demonstration's network on a whole image, by the
// plain loop.
std::vector<float> demoNetworkOf(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t colours) {
    std::vector<float> out(size_t{width} * height * colours);
    lumora_demo::demoNetworkReference(bordered(pixels, width, height, colours, 1, 1).data(), height, width, colours,
                                      out.data());
    return out;
}

// expectNear() holds every byte to the reference (floats from 0 to 1) clamped
// and scaled to bytes: within 0.51 of it, so that float rounding may fall
// either side of a half and a byte off by one elsewhere fails.
void expectNear(const Bytes& actual, const std::vector<float>& reference) {
    ASSERT_EQ(actual.size(), reference.size());
    size_t wrong = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const double expected = std::clamp(reference[i] * 255.0, 0.0, 255.0);
        if (std::fabs(actual[i] - expected) > 0.51) {
            if (wrong++ == 0) first = i;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first at sample " << first << ": " << int{actual[first]} << " for "
                         << reference[first] * 255.0;
}

// expectDemoOutput() checks colour (without alpha) against the filtered image
// put through the demonstration's network, or against the filtered image
// itself where the runtime runs no network.
void expectDemoOutput(const Bytes& colour, const Bytes& filtered, uint32_t width, uint32_t height, uint32_t colours) {
    if (kNetworkRuns) {
        expectNear(colour, demoNetworkOf(filtered, width, height, colours));
    } else {
        EXPECT_EQ(colour, filtered);
    }
}

TEST(DemoTest, ChartRunWritesThePngAndATraceOfEveryStage) {
    TempDir dir;
    TempDir logs;
    const std::string output = dir.file("chart.png");
    const std::string trace_path = dir.file("trace.json");
    const DemoRun run = runDemo(
        {"--output", output},
        {kProperties, "LUMORA_TRACE_FILE=" + trace_path, "LUMORA_ULOG_DETAILS_LEVEL=5", "LUMORA_ULOG_MODE=3"}, logs);
    ASSERT_EQ(run.status, 0) << run.err;

    Image image;
    ASSERT_EQ(lumora_demo::readImage(output, &image), "");
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 400u);
    EXPECT_EQ(image.channels, 3u);
    EXPECT_NE(run.out.find("output: " + realPath(output) + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("trace:  " + realPath(trace_path) + "\n"), std::string::npos) << run.out;
    for (const char* stage : {"drawing the test chart took ", "filtering on the pool took ",
                              "running the network took ", "writing the PNG took ", "the whole run took "}) {
        EXPECT_NE(run.err.find(std::string("D lumoraDemo: ") + stage), std::string::npos) << stage << "\n" << run.err;
    }

    const json trace = lumora_test::readTrace(trace_path);
    const auto sections = sectionsByThread(trace);
    const auto names = threadNames(trace);
    int64_t main_thread = -1;
    for (const json& record : trace) {
        if (record.value("name", "") == "process_name") main_thread = record.value("tid", int64_t{-1});
    }
    ASSERT_TRUE(sections.count(main_thread)) << trace.dump(1);
    // The runtime's slices ("tflite ...") lie within the network stage, one
    // inference a tile, among the demonstration's own.
    std::vector<std::string> stages;
    std::vector<Section> runtime_slices;
    Section filter{}, network{};
    for (const Section& section : sections.at(main_thread)) {
        if (section.name.rfind("tflite", 0) == 0) {
            runtime_slices.push_back(section);
            continue;
        }
        stages.push_back(section.name);
        if (section.name == "lumoraDemo:filter") filter = section;
        if (section.name == "lumoraDemo:network") network = section;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"lumoraDemo:load", "lumoraDemo:filter", "lumoraDemo:network",
                                                "lumoraDemo:write"}));
#if LUMORA_TEST_TFLITE_MODULE
    int inferences = 0;
    for (const Section& slice : runtime_slices) {
        inferences += slice.name.rfind("tflite inference: ", 0) == 0 ? 1 : 0;
        EXPECT_GE(slice.begin, network.begin) << slice.name;
        EXPECT_LE(slice.end, network.end) << slice.name;
    }
    EXPECT_EQ(inferences, 70);
#endif

    // 400 rows in strips of 32: 13 jobs, each a section on a worker, all
    // within the filter stage.
    int strips = 0;
    for (const auto& [tid, list] : sections) {
        for (const Section& section : list) {
            if (section.name != "lumoraDemo:strip") continue;
            ++strips;
            EXPECT_NE(tid, main_thread);
            EXPECT_EQ(names.count(tid) ? names.at(tid) : "", "lumoraDemo");
            EXPECT_GE(section.begin, filter.begin);
            EXPECT_LE(section.end, filter.end);
        }
    }
    EXPECT_EQ(strips, 13);

    std::multiset<std::string> metindex;
    for (const json& event : lumora_test::timeline(trace)) {
        if (event.value("name", "") == "METINDEX_lumoraDemo") metindex.insert(event.value("ph", ""));
    }
    EXPECT_EQ(metindex, (std::multiset<std::string>{"b", "e"}));
}

// An impulse on a flat PGM: the filter's kernel, spread across a boundary
// between strips (70 rows make three strips, the second starting at row 23),
// comes out exact on every runtime generation, and then through the network.
struct ImpulseCase {
    const char* generation;
    const char* filter;
    uint8_t background;
    uint8_t impulse;
    uint8_t centre;  // what the filter makes of the impulse
    uint8_t edge;    // of its four side neighbours
    uint8_t corner;  // of its four diagonal ones
};

void PrintTo(const ImpulseCase& c, std::ostream* os) { *os << c.filter << " on " << c.generation << ".x"; }

class DemoImpulseTest : public testing::TestWithParam<ImpulseCase> {};

TEST_P(DemoImpulseTest, FiltersEveryStripAndCarriesItThroughTheNetwork) {
    const ImpulseCase& c = GetParam();
    constexpr uint32_t kWidth = 50;
    constexpr uint32_t kHeight = 70;
    constexpr uint32_t kX = 10;
    constexpr uint32_t kY = 23;
    Bytes input(kWidth * kHeight, c.background);
    input[kY * kWidth + kX] = c.impulse;
    TempDir dir;
    TempDir logs;
    const std::string input_path = dir.file("impulse.pgm");
    lumora_test::writeBytes(input_path, lumora_test::pnm(kWidth, kHeight, 1, 255, input));
    const std::string output = dir.file("out.png");
    const DemoRun run = runDemo({"--generation", c.generation, "--filter", c.filter, "--output", output, input_path},
                                {kProperties}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutSkipWarnings(run.err), "");  // nothing to warn about, and debug messages are off

    Bytes expected(input.size(), c.background);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const uint8_t value = dx == 0 && dy == 0 ? c.centre : dx == 0 || dy == 0 ? c.edge : c.corner;
            expected[(kY + dy) * kWidth + kX + dx] = value;
        }
    }
    Image image;
    ASSERT_EQ(lumora_demo::readImage(output, &image), "");
    EXPECT_EQ(image.width, kWidth);
    EXPECT_EQ(image.height, kHeight);
    EXPECT_EQ(image.channels, 1u);
    expectDemoOutput(image.pixels, expected, kWidth, kHeight, 1);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, DemoImpulseTest,
                         testing::Values(
                             // 1 2 1 / 2 4 2 / 1 2 1 over 16, rounded: 160 gives 40, 20 and 10.
                             ImpulseCase{"4", "blur", 0, 160, 40, 20, 10}, ImpulseCase{"5", "blur", 0, 160, 40, 20, 10},
                             ImpulseCase{"6", "blur", 0, 160, 40, 20, 10}, ImpulseCase{"7", "blur", 0, 160, 40, 20, 10},
                             // 5 times the centre less its four sides: 5 * 120 - 4 * 100, and
                             // 5 * 100 - 3 * 100 - 120; the corners do not take part.
                             ImpulseCase{"7", "sharpen", 100, 120, 200, 80, 100}),
                         [](const testing::TestParamInfo<ImpulseCase>& info) {
                             return std::string(info.param.filter) + "_on_" + info.param.generation + "_x";
                         });

// gateProperty is how a run's environment sets the runtime's gate: not at
// all (the workstation's default opens it), or to a value from a file.
struct GateCase {
    const char* name;
    const char* property_line;  // null: no LUMORA_PROPERTIES
    bool runtime_answers;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class DemoGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(DemoGateTest, TheNetworkStageRunsOrTheWarningNamesTheGateAndStillTheFilteredImageIsWritten) {
    TempDir dir;
    TempDir logs;
    Bytes input(16 * 16, 0);
    input[8 * 16 + 8] = 160;
    const std::string input_path = dir.file("impulse.pgm");
    lumora_test::writeBytes(input_path, lumora_test::pnm(16, 16, 1, 255, input));
    const std::string output = dir.file("out.png");
    std::vector<std::string> env;
    if (GetParam().property_line) {
        const std::string properties = dir.file("gate.properties");
        const std::string line = std::string(GetParam().property_line) + "\n";
        lumora_test::writeBytes(properties, Bytes(line.begin(), line.end()));
        env.push_back("LUMORA_PROPERTIES=" + properties);
    }
    const DemoRun run = runDemo({"--output", output, input_path}, env, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    const bool warned = run.err.find("W lumoraDemo: no neural-network runtime here") != std::string::npos;
    EXPECT_EQ(warned, !GetParam().runtime_answers) << run.err;
    if (warned) {
        EXPECT_NE(run.err.find("ro.vendor.kpx_nn_support=1"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("LUMORA_PROPERTIES"), std::string::npos) << run.err;
    }
    // The blur of the impulse: 40, 20 beside it and 10 at the corners;
    // through the network where the gate is open.
    Bytes filtered(input.size(), 0);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
            filtered[(8 + dy) * 16 + 8 + dx] = dx == 0 && dy == 0 ? 40 : dx * dy == 0 ? 20 : 10;
    }
    Image image;
    ASSERT_EQ(lumora_demo::readImage(output, &image), "");
    if (warned) {
        EXPECT_EQ(image.pixels, filtered);
    } else {
        expectDemoOutput(image.pixels, filtered, 16, 16, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Gate, DemoGateTest,
                         testing::Values(GateCase{"no_environment", nullptr, true},
                                         GateCase{"gate_closed_by_file", "ro.vendor.kpx_nn_support=0", false},
                                         GateCase{"file_without_the_gate", "persist.vendor.other=1", true}),
                         lumora_test::caseName);

// ---- the networks it runs ----

// closedGate() writes a properties file that closes the runtime's gate: the
// run writes the filtered image, the reference's input.
std::string closedGate(const TempDir& dir) {
    const std::string path = dir.file("closed.properties");
    const std::string line = "ro.vendor.kpx_nn_support=0\n";
    lumora_test::writeBytes(path, Bytes(line.begin(), line.end()));
    return "LUMORA_PROPERTIES=" + path;
}

Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

TEST(DemoNetworkTest, TheDefaultRunIsTheGeneratedNetworkOnTheFilteredChartTileByTile) {
    if (!kNetworkRuns) GTEST_SKIP() << kNoNetworks;
    TempDir dir;
    TempDir logs;
    const DemoRun plain = runDemo({"--output", dir.file("filtered.png")}, {closedGate(dir)}, logs);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const DemoRun run = runDemo({"--output", dir.file("network.png")},
                                {kProperties, "LUMORA_ULOG_DETAILS_LEVEL=5", "LUMORA_ULOG_MODE=1"}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    // 640x400 in tiles of 64: ten across, seven down (the last ones cut).
    // Between the first line and the last, any lines of progress count up.
    const std::string name = "D lumoraDemo: the demonstration's network";
    std::vector<std::string> network_lines;
    for (const std::string& line : lines(run.err)) {
        const size_t at = line.find(name);
        if (at != std::string::npos) network_lines.push_back(line.substr(at + name.size()));
    }
    ASSERT_GE(network_lines.size(), 2u) << run.err;
    EXPECT_EQ(network_lines.front(), " on the 7.x runtime, multicore, tiles of 66x66 in and 64x64 out: 70 to run");
    EXPECT_EQ(network_lines.back(), ": 70 tiles run, done");
    unsigned last_done = 0;
    for (size_t i = 1; i + 1 < network_lines.size(); ++i) {
        unsigned done = 0;
        unsigned total = 0;
        ASSERT_EQ(sscanf(network_lines[i].c_str(), ": %u of %u tiles", &done, &total), 2) << network_lines[i];
        EXPECT_EQ(total, 70u);
        EXPECT_GT(done, last_done);
        EXPECT_LT(done, 70u);
        last_done = done;
    }
    EXPECT_EQ(run.err.find(" W "), std::string::npos) << run.err;

    Image filtered;
    Image image;
    ASSERT_EQ(lumora_demo::readImage(dir.file("filtered.png"), &filtered), "");
    ASSERT_EQ(lumora_demo::readImage(dir.file("network.png"), &image), "");
    ASSERT_EQ(image.channels, 3u);
    expectNear(image.pixels, demoNetworkOf(filtered.pixels, 640, 400, 3));
}

// ---- how it shows progress ----

// The lines of progress a run of tiles shows, each finished at a time of
// its own: a line a second at most, the first after a second, none for the
// last tile.
struct ProgressCase {
    const char* name;
    uint32_t total;
    std::vector<double> finished_ms;                     // when each tile finished
    std::vector<std::pair<uint32_t, std::string>> said;  // the tiles that said something
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class TileProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(TileProgressTest, SaysHowFarAtMostOnceASecondAndNotAtTheEnd) {
    const ProgressCase& c = GetParam();
    lumora_demo::TileProgress progress(c.total);
    std::vector<std::pair<uint32_t, std::string>> said;
    for (size_t i = 0; i < c.finished_ms.size(); ++i) {
        const std::string line = progress.tileDone(c.finished_ms[i]);
        if (!line.empty()) said.emplace_back(static_cast<uint32_t>(i + 1), line);
    }
    EXPECT_EQ(said, c.said);
}

INSTANTIATE_TEST_SUITE_P(Runs, TileProgressTest,
                         testing::Values(ProgressCase{"under_a_second", 4, {100, 200, 300, 999}, {}},
                                         ProgressCase{"a_line_a_second",
                                                      5,
                                                      {400, 1000, 1500, 2100, 2900},
                                                      {{2, "2 of 5 tiles (40%) done in 1.0 s, about 1.5 s left"},
                                                       {4, "4 of 5 tiles (80%) done in 2.1 s, about 0.5 s left"}}},
                                         // A slow tile gets one line, not one for each second it took.
                                         ProgressCase{"slow_tiles",
                                                      4,
                                                      {3500, 3600, 9000, 12000},
                                                      {{1, "1 of 4 tiles (25%) done in 3.5 s, about 10.5 s left"},
                                                       {3, "3 of 4 tiles (75%) done in 9.0 s, about 3.0 s left"}}},
                                         ProgressCase{"the_last_tile_late", 2, {10, 5000}, {}}),
                         lumora_test::caseName);

// A model of the user's: one CONV_2D of kernel_h x kernel_w over colours
// channels, writing tiles of tile_h x tile_w, of weights no other case has.
struct UserModelCase {
    const char* name;
    uint32_t colours;  // of the image and the model
    int kernel_h;
    int kernel_w;
    int tile_h;
    int tile_w;
    bool same;  // SAME padding, with a 1x1 kernel: no border at all
};

void PrintTo(const UserModelCase& c, std::ostream* os) { *os << c.name; }

struct UserModel {
    Bytes model;
    std::vector<float> filter;  // [out][row][column][in]
    std::vector<float> bias;
};

UserModel userModel(const UserModelCase& c) {
    using namespace lumora_tflite;
    const auto channels = static_cast<int32_t>(c.colours);
    UserModel user;
    std::mt19937 random(static_cast<unsigned>(c.kernel_h * 31 + c.kernel_w * 7 + c.tile_h));
    std::uniform_real_distribution<float> weight(-0.4f, 0.6f);
    user.filter.resize(size_t{c.colours} * c.kernel_h * c.kernel_w * c.colours);
    for (float& value : user.filter) value = weight(random);
    for (uint32_t k = 0; k < c.colours; ++k) user.bias.push_back(0.05f * static_cast<float>(k + 1));
    ModelWriter writer;
    const int border_h = c.same ? 0 : c.kernel_h - 1;
    const int border_w = c.same ? 0 : c.kernel_w - 1;
    const int input = writer.tensor({1, c.tile_h + border_h, c.tile_w + border_w, channels}, {}, "in");
    const int filter = writer.tensor({channels, c.kernel_h, c.kernel_w, channels}, user.filter, "filter");
    const int bias = writer.tensor({channels}, user.bias, "bias");
    const int output = writer.tensor({1, c.tile_h, c.tile_w, channels}, {}, "out");
    writer.op(Op::CONV_2D, {input, filter, bias}, {output}, BuiltinOptions_Conv2DOptions,
              writer.conv2d(c.same ? Padding_SAME : Padding_VALID, 1, ActivationFunctionType_NONE));
    user.model = writer.finish({input}, {output});
    return user;
}

// userReference() is the user's convolution over the whole image, its edge
// repeated beyond it, by a plain loop.
std::vector<float> userReference(const UserModelCase& c, const UserModel& user, const Bytes& pixels, uint32_t width,
                                 uint32_t height) {
    const uint32_t above = static_cast<uint32_t>(c.kernel_h - 1) / 2;
    const uint32_t left = static_cast<uint32_t>(c.kernel_w - 1) / 2;
    const std::vector<float> in = bordered(pixels, width, height, c.colours, above, left);
    const size_t row = (size_t{width} + 2 * left) * c.colours;
    std::vector<float> out;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t o = 0; o < c.colours; ++o) {
                double sum = user.bias[o];
                for (int ky = 0; ky < c.kernel_h; ++ky) {
                    for (int kx = 0; kx < c.kernel_w; ++kx) {
                        for (uint32_t i = 0; i < c.colours; ++i) {
                            sum += user.filter[((o * c.kernel_h + ky) * c.kernel_w + kx) * c.colours + i] *
                                   in[(y + ky) * row + (x + kx) * c.colours + i];
                        }
                    }
                }
                out.push_back(static_cast<float>(sum));
            }
        }
    }
    return out;
}

class DemoUserModelTest : public testing::TestWithParam<UserModelCase> {};

TEST_P(DemoUserModelTest, RunsTheModelFileOverTheFilteredImageTileByTile) {
    if (!kNetworkRuns) GTEST_SKIP() << kNoNetworks;
    const UserModelCase& c = GetParam();
    constexpr uint32_t kWidth = 41;
    constexpr uint32_t kHeight = 29;
    TempDir dir;
    TempDir logs;
    const std::string input = dir.file("noise.pnm");
    lumora_test::writeBytes(input, lumora_test::pnm(kWidth, kHeight, static_cast<int>(c.colours), 255,
                                                    randomBytes(size_t{kWidth} * kHeight * c.colours, 5)));
    const UserModel user = userModel(c);
    const std::string model = dir.file("user.tflite");
    lumora_test::writeBytes(model, user.model);
    const DemoRun plain =
        runDemo({"--filter", "sharpen", "--output", dir.file("filtered.png"), input}, {closedGate(dir)}, logs);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const DemoRun run = runDemo({"--filter", "sharpen", "--network", model, "--output", dir.file("out.png"), input},
                                {kProperties}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    Image filtered;
    Image image;
    ASSERT_EQ(lumora_demo::readImage(dir.file("filtered.png"), &filtered), "");
    ASSERT_EQ(lumora_demo::readImage(dir.file("out.png"), &image), "");
    ASSERT_EQ(image.channels, c.colours);
    expectNear(image.pixels, userReference(c, user, filtered.pixels, kWidth, kHeight));
}

INSTANTIATE_TEST_SUITE_P(Models, DemoUserModelTest,
                         testing::Values(
                             // Borders of two rows and one column; tiles cut at the right and the
                             // bottom.
                             UserModelCase{"conv_5x3_rgb_tiles_of_13x9", 3, 5, 3, 13, 9, false},
                             UserModelCase{"conv_1x1_same_gray_tiles_of_16x32", 1, 1, 1, 16, 32, true},
                             // One tile, most of it beyond the image.
                             UserModelCase{"conv_3x5_rgb_one_tile_of_64x64", 3, 3, 5, 64, 64, false}),
                         lumora_test::caseName);

// A network file refused: one line of the demonstration's own (after any
// warning of the runtime's saying why), exit status 1 and no output file.
struct NetworkRefusalCase {
    const char* name;
    Bytes (*contents)();  // null: no file
    bool needs_runtime;   // refused by the runtime rather than the demonstration
    bool gate_closed;
    const char* reason;
};

Bytes halfADemoModel() {
    Bytes model = lumora_demo::demoNetworkModel(3);
    model.resize(model.size() / 2);
    return model;
}

// clang-format off
const NetworkRefusalCase kNetworkRefusals[] = {
    {"missing_file", nullptr, false, false, "cannot open: No such file or directory"},
    {"png_image",
     [] { return lumora_test::encodePng({8, 8, PNG_COLOR_TYPE_GRAY, 8, 0, lumora_test::gradient(8, 8, 1), {}}); }, false,
     false, "not a TensorFlow Lite model (no \"TFL3\" identifier at bytes 4 to 7)"},
    {"five_bytes", [] { return Bytes{0, 0, 0, 0, 'T'}; }, false, false, "not a TensorFlow Lite model"},
    {"identifier_then_random_bytes",
     [] {
         Bytes bytes = randomBytes(300, 9);
         memcpy(&bytes[4], "TFL3", 4);
         return bytes;
     },
     true, false, "the runtime refuses the network"},
    {"truncated_model", halfADemoModel, true, false, "the runtime refuses the network"},
    // The test image is gray.
    {"rgb_model_on_a_gray_image", [] { return lumora_demo::demoNetworkModel(3); }, true, false,
     "its input 1x66x66x3 and output 1x64x64x3 are not tiles of 1 colour channels"},
    {"tile_larger_than_taken", [] { return lumora_demo::demoNetworkModel(1, 4095, 8); }, true, false,
     "its tile of 4097x10 is larger than the 4096x4096 taken"},
    {"gate_closed", [] { return lumora_demo::demoNetworkModel(1); }, false, true,
     "no neural-network runtime here (it needs ro.vendor.kpx_nn_support=1)"},
};
// clang-format on

void PrintTo(const NetworkRefusalCase& c, std::ostream* os) { *os << c.name; }

class DemoNetworkRefusalTest : public testing::TestWithParam<NetworkRefusalCase> {};

TEST_P(DemoNetworkRefusalTest, ExitsWithOneLineAndLeavesNoOutput) {
    const NetworkRefusalCase& c = GetParam();
    if (c.needs_runtime && !kNetworkRuns) GTEST_SKIP() << kNoNetworks;
    TempDir inputs;
    TempDir outputs;
    TempDir logs;
    const std::string image = inputs.file("impulse.pgm");
    lumora_test::writeBytes(image, lumora_test::pnm(16, 16, 1, 255, Bytes(256, 100)));
    const std::string model = inputs.file("model.tflite");
    if (c.contents) lumora_test::writeBytes(model, c.contents());
    const DemoRun run = runDemo({"--network", model, "--output", outputs.file("out.png"), image},
                                {c.gate_closed ? closedGate(inputs) : kProperties}, logs);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> err = lines(run.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("lumora_demo: " + model + ": ", 0), 0u) << run.err;
    EXPECT_NE(err.back().find(c.reason), std::string::npos) << run.err;
    // Before it, only what the runtime says of the file.
    for (size_t i = 0; i + 1 < err.size(); ++i) {
        EXPECT_TRUE(c.needs_runtime && err[i].rfind("lumora_demo", 0) != 0) << err[i];
    }
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(isEmptyDirectory(outputs.path())) << "output left behind";
}

INSTANTIATE_TEST_SUITE_P(Files, DemoNetworkRefusalTest, testing::ValuesIn(kNetworkRefusals), lumora_test::caseName);

// ---- the network it saves ----

Image readOrFail(const std::string& path) {
    Image image;
    EXPECT_EQ(lumora_demo::readImage(path, &image), "");
    return image;
}

// --write-network saves the network the run makes for its image's colours,
// whether or not a runtime runs it, and that file run with --network writes
// the same picture.
class DemoWriteNetworkTest : public testing::TestWithParam<uint32_t> {};

TEST_P(DemoWriteNetworkTest, SavesTheNetworkItRunsWhichGivesTheSamePictureFromTheFile) {
    const uint32_t colours = GetParam();
    constexpr uint32_t kWidth = 37;
    constexpr uint32_t kHeight = 23;
    TempDir dir;
    TempDir logs;
    const std::string input = dir.file("noise.pnm");
    lumora_test::writeBytes(input, lumora_test::pnm(kWidth, kHeight, static_cast<int>(colours), 255,
                                                    randomBytes(size_t{kWidth} * kHeight * colours, 11)));
    const std::string saved = dir.file("saved.tflite");
    const DemoRun run =
        runDemo({"--write-network", saved, "--output", dir.file("own.png"), input}, {kProperties}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutSkipWarnings(run.err), "");
    EXPECT_NE(run.out.find("\nnetwork: " + realPath(saved) + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(lumora_test::readBytes(saved), lumora_demo::demoNetworkModel(colours));
    if (!kNetworkRuns) GTEST_SKIP() << kNoNetworks;

    const DemoRun again =
        runDemo({"--network", saved, "--output", dir.file("from_file.png"), input}, {kProperties}, logs);
    ASSERT_EQ(again.status, 0) << again.err;
    const Image own = readOrFail(dir.file("own.png"));
    const Image from_file = readOrFail(dir.file("from_file.png"));
    EXPECT_EQ(from_file.channels, colours);
    EXPECT_EQ(from_file.pixels, own.pixels);
}

INSTANTIATE_TEST_SUITE_P(Colours, DemoWriteNetworkTest, testing::Values(1u, 3u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 1 ? std::string("gray") : std::string("rgb");
                         });

// A file at the path is replaced whole, and a link there is replaced rather
// than written through, as with the picture.
TEST(DemoWriteNetworkTest, ReplacesALinkAtThePathRatherThanWritingThroughIt) {
    TempDir dir;
    TempDir logs;
    const Bytes kept = {'k', 'e', 'p', 't'};
    lumora_test::writeBytes(dir.file("elsewhere"), kept);
    const std::string saved = dir.file("saved.tflite");
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), saved.c_str()), 0);
    const DemoRun run = runDemo({"--write-network", saved, "--output", dir.file("out.png")}, {closedGate(dir)}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(lstat(saved.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(lumora_test::readBytes(saved), lumora_demo::demoNetworkModel(3));
    EXPECT_EQ(lumora_test::readBytes(dir.file("elsewhere")), kept);
}

// A network it cannot save, or a command line that asks for two networks,
// ends the run before anything is written.
struct WriteNetworkRefusalCase {
    const char* name;
    std::vector<std::string> args;  // "@" is the outputs' folder
    int status;
    const char* message;  // the whole of stderr, "@" the outputs' folder
};

void PrintTo(const WriteNetworkRefusalCase& c, std::ostream* os) { *os << c.name; }

std::string withFolder(std::string text, const std::string& folder) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size())) {
        text.replace(at, 1, folder);
    }
    return text;
}

class DemoWriteNetworkRefusalTest : public testing::TestWithParam<WriteNetworkRefusalCase> {};

TEST_P(DemoWriteNetworkRefusalTest, ExitsWithOneLineAndWritesNothing) {
    const WriteNetworkRefusalCase& c = GetParam();
    TempDir outputs;
    TempDir logs;
    std::vector<std::string> args = {"--output", outputs.file("out.png")};
    for (const std::string& arg : c.args) args.push_back(withFolder(arg, outputs.path()));
    const DemoRun run = runDemo(args, {kProperties}, logs);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, withFolder(c.message, outputs.path()) + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(isEmptyDirectory(outputs.path())) << "output left behind";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, DemoWriteNetworkRefusalTest,
    testing::Values(
        WriteNetworkRefusalCase{"folder_missing",
                                {"--write-network", "@/missing/net.tflite"},
                                1,
                                "lumora_demo: @/missing/net.tflite: cannot create the output: No such file or "
                                "directory"},
        WriteNetworkRefusalCase{
            "no_file_name", {"--write-network", ""}, 2, "lumora_demo: --write-network needs a file name"},
        WriteNetworkRefusalCase{"with_a_network_of_ones_own",
                                {"--network", "@/mine.tflite", "--write-network", "@/net.tflite"},
                                2,
                                "lumora_demo: --write-network saves the demonstration's own network, which --network "
                                "replaces"}),
    lumora_test::caseName);

// ---- the network's threads ----

// cpusAvailable() is how many CPUs this process may use, to which the
// runtime lowers a count of threads.
uint32_t cpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<uint32_t>(CPU_COUNT(&set));
}

// The runtime's choice for a multicore device: up to four threads.
constexpr uint32_t kMulticoreThreads = 4;

struct ThreadsCase {
    const char* name;
    std::vector<std::string> args;  // --threads and its count, or nothing
    uint32_t threads;               // asked for; 0: the runtime's choice
    const char* said;               // how the stage's first line names them
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class DemoThreadsTest : public testing::TestWithParam<ThreadsCase> {};

// The runtime names the threads it runs a network on where XNNPACK runs it:
// those asked for, or its choice, never more than the CPUs at hand. The
// picture is the same on any count.
TEST_P(DemoThreadsTest, TheRuntimeRunsTheNetworkOnTheThreadsAskedForAndThePictureIsTheSame) {
    if (!kNetworkRuns) GTEST_SKIP() << kNoNetworks;
    if (!LUMORA_TEST_XNNPACK) GTEST_SKIP() << "the runtime names its threads on XNNPACK, which this build lacks";
    const ThreadsCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", dir.file("threads.png")});
    const DemoRun run = runDemo(
        args, {kProperties, "LUMORA_RUNTIME_DEBUG=1", "LUMORA_ULOG_DETAILS_LEVEL=5", "LUMORA_ULOG_MODE=1"}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    const uint32_t threads = std::min(c.threads == 0 ? kMulticoreThreads : c.threads, cpusAvailable());
    // The engine's description may go on in brackets: how the automatic
    // choice went.
    const std::string engine = "liblumora.platform2: a TensorFlow Lite network of " +
                               std::to_string(lumora_demo::demoNetworkModel(3).size()) + " bytes runs on XNNPACK, " +
                               std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    EXPECT_TRUE(run.err.find(engine + "\n") != std::string::npos || run.err.find(engine + " (") != std::string::npos)
        << engine << "\n"
        << run.err;
    const std::string stage = std::string("D lumoraDemo: the demonstration's network on the 7.x runtime, ") + c.said +
                              ", tiles of 66x66 in and 64x64 out: 70 to run\n";
    EXPECT_NE(run.err.find(stage), std::string::npos) << stage << run.err;

    const DemoRun plain = runDemo({"--output", dir.file("default.png")}, {kProperties}, logs);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readOrFail(dir.file("threads.png")).pixels, readOrFail(dir.file("default.png")).pixels);
}

INSTANTIATE_TEST_SUITE_P(Counts, DemoThreadsTest,
                         testing::Values(ThreadsCase{"the_runtimes_choice", {}, 0, "multicore"},
                                         ThreadsCase{"one", {"--threads", "1"}, 1, "1 thread"},
                                         ThreadsCase{"two", {"--threads", "2"}, 2, "2 threads"},
                                         ThreadsCase{"the_most", {"--threads", "64"}, 64, "64 threads"}),
                         lumora_test::caseName);

// A count of threads the demonstration does not take ends the run before it
// starts, with one line and exit status 2.
struct ThreadsRefusalCase {
    const char* name;
    const char* count;
};

void PrintTo(const ThreadsRefusalCase& c, std::ostream* os) { *os << c.name; }

class DemoThreadsRefusalTest : public testing::TestWithParam<ThreadsRefusalCase> {};

TEST_P(DemoThreadsRefusalTest, ExitsWithOneLineBeforeDoingAnything) {
    TempDir outputs;
    TempDir logs;
    const DemoRun run =
        runDemo({"--threads", GetParam().count, "--output", outputs.file("out.png")}, {kProperties}, logs);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("lumora_demo: --threads takes 1 to 64 threads, not \"") + GetParam().count + "\"\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(isEmptyDirectory(outputs.path()));
}

INSTANTIATE_TEST_SUITE_P(Counts, DemoThreadsRefusalTest,
                         testing::Values(ThreadsRefusalCase{"zero", "0"}, ThreadsRefusalCase{"one_too_many", "65"},
                                         ThreadsRefusalCase{"negative", "-1"}, ThreadsRefusalCase{"signed", "+2"},
                                         ThreadsRefusalCase{"a_word", "two"}, ThreadsRefusalCase{"a_tail", "2x"},
                                         ThreadsRefusalCase{"empty", ""},
                                         ThreadsRefusalCase{"beyond_a_long", "99999999999999999999999"}),
                         lumora_test::caseName);

// ---- the README's network ----

// The README's network of one's own, compiled from its JSON by flatc against
// the schema subset as the README shows, runs as --network: the picture's
// negative, 1 - x, in tiles of 64x64 cut at the image's edges.
TEST(DemoReadmeNetworkTest, FlatcMakesANetworkFromTheJsonThatGivesTheNegative) {
    const std::string flatc = LUMORA_TEST_FLATC;
    if (flatc.empty()) GTEST_SKIP() << "flatc not found";
    const std::string source = LUMORA_SOURCE_DIR;
    TempDir dir;
    TempDir logs;
    const DemoRun compiled = runProgram(flatc,
                                        {"-b", "-o", dir.path(), source + "/host/tflite/schema/tflite_subset.fbs",
                                         source + "/examples/networks/negative.json"},
                                        {}, logs);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const std::string model = dir.file("negative.tflite");
    ASSERT_TRUE(lumora_test::fileExists(model)) << compiled.out;
    if (!kNetworkRuns) GTEST_SKIP() << kNoNetworks;

    constexpr uint32_t kWidth = 70;
    constexpr uint32_t kHeight = 50;
    const std::string input = dir.file("noise.ppm");
    lumora_test::writeBytes(input,
                            lumora_test::pnm(kWidth, kHeight, 3, 255, randomBytes(size_t{kWidth} * kHeight * 3, 3)));
    const DemoRun plain = runDemo({"--output", dir.file("filtered.png"), input}, {closedGate(dir)}, logs);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const DemoRun run = runDemo({"--network", model, "--output", dir.file("negative.png"), input}, {kProperties}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<float> negative;
    for (uint8_t sample : readOrFail(dir.file("filtered.png")).pixels) negative.push_back(1.0f - sample / 255.0f);
    expectNear(readOrFail(dir.file("negative.png")).pixels, negative);
}

// ---- where it writes ----

// The paths it prints are from the root, the output's and the trace's alike,
// whatever the run was given.
struct PathCase {
    const char* name;
    std::vector<std::string> args;  // run in a fresh folder with a nested/ in it
    const char* trace;              // LUMORA_TRACE_FILE
    const char* output_in_folder;   // where the picture must land
    const char* trace_in_folder;    // where the trace must land; null: it cannot be written
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DemoPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DemoPathTest, WritesWhereToldOrInTheCurrentFolderAndPrintsBothPathsFromTheRoot) {
    const PathCase& c = GetParam();
    TempDir cwd;
    TempDir logs;
    ASSERT_EQ(mkdir(cwd.file("nested").c_str(), 0755), 0);
    const DemoRun run = runDemo(c.args, {kProperties, std::string("LUMORA_TRACE_FILE=") + c.trace}, logs, cwd.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string folder = realPath(cwd.path());
    Image image;
    ASSERT_EQ(lumora_demo::readImage(cwd.file(c.output_in_folder), &image), "");
    EXPECT_EQ(image.width, 640u);
    const std::string trace_line =
        c.trace_in_folder ? "trace:  " + folder + "/" + c.trace_in_folder
                          : std::string("trace:  not recorded (LUMORA_TRACE_FILE=") + c.trace + " cannot be written)";
    EXPECT_EQ(lines(run.out), (std::vector<std::string>{"output: " + folder + "/" + c.output_in_folder, trace_line}));
    if (c.trace_in_folder) {
        EXPECT_TRUE(lumora_test::fileExists(cwd.file(c.trace_in_folder)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DemoPathTest,
    testing::Values(PathCase{"by_default", {}, "trace.json", "lumora_demo.png", "trace.json"},
                    PathCase{"relative",
                             {"--output", "./nested/out.png"},
                             "nested/../nested/trace.json",
                             "nested/out.png",
                             "nested/trace.json"},
                    PathCase{"trace_in_a_missing_folder", {}, "missing/trace.json", "lumora_demo.png", nullptr}),
    lumora_test::caseName);

// ---- alpha and depth ----

// An impulse in every colour channel over an alpha ramp, 16x16: the colour
// comes out filtered, the alpha byte for byte as it went in, and 16-bit
// samples as 8 with one note.
struct DepthCase {
    const char* name;
    uint32_t colours;  // 1 gray, 3 RGB
    bool alpha;
    int depth;  // 8 or 16
    bool pgm;   // else PNG
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class DemoAlphaAndDepthTest : public testing::TestWithParam<DepthCase> {};

TEST_P(DemoAlphaAndDepthTest, FiltersTheColourAloneAndWritesEightBits) {
    const DepthCase& c = GetParam();
    constexpr uint32_t kSide = 16;
    const uint32_t channels = c.colours + (c.alpha ? 1 : 0);
    Bytes pixels;
    Bytes alpha;
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            for (uint32_t k = 0; k < c.colours; ++k) pixels.push_back(x == 8 && y == 8 ? 160 : 0);
            // Every step of the ramp differs from its neighbours, so a blur
            // of alpha would show.
            const auto a = static_cast<uint8_t>((x * 37 + y * 101) % 256);
            if (c.alpha) {
                pixels.push_back(a);
                alpha.push_back(a);
            }
        }
    }
    Bytes samples = pixels;
    if (c.depth == 16) {
        // v * 257 is v at 16 bits, however the reader reduces it.
        samples.clear();
        for (uint8_t value : pixels) samples.insert(samples.end(), {value, value});
    }
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    TempDir dir;
    TempDir logs;
    const std::string input = dir.file(c.pgm ? "input.pgm" : "input.png");
    lumora_test::writeBytes(
        input, c.pgm ? lumora_test::pnm(kSide, kSide, 1, c.depth == 16 ? 65535 : 255, samples)
                     : lumora_test::encodePng(
                           {kSide, kSide, kColorTypes[channels - 1], c.depth, PNG_INTERLACE_NONE, samples, {}}));
    const std::string output = dir.file("out.png");
    const DemoRun run = runDemo({"--output", output, input}, {kProperties}, logs);
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.depth == 16) {
        const std::vector<std::string> err = lines(withoutSkipWarnings(run.err));
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_NE(err[0].find(" W lumoraDemo: " + input + ": its 16-bit samples are reduced to 8 bits"),
                  std::string::npos)
            << err[0];
    } else {
        EXPECT_EQ(withoutSkipWarnings(run.err), "");
    }

    Image image;
    ASSERT_EQ(lumora_demo::readImage(output, &image), "");
    EXPECT_EQ(image.file_depth, 8u);
    ASSERT_EQ(image.channels, channels);
    ASSERT_EQ(image.pixels.size(), size_t{kSide} * kSide * channels);
    Bytes filtered;
    Bytes out_colour;
    Bytes out_alpha;
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint8_t* pixel = &image.pixels[(size_t{y} * kSide + x) * channels];
            // The blur's 1 2 1 / 2 4 2 / 1 2 1 over 16 of 160.
            const int dx = std::abs(static_cast<int>(x) - 8);
            const int dy = std::abs(static_cast<int>(y) - 8);
            const int expected = dx > 1 || dy > 1 ? 0 : dx + dy == 0 ? 40 : dx + dy == 1 ? 20 : 10;
            filtered.insert(filtered.end(), c.colours, static_cast<uint8_t>(expected));
            out_colour.insert(out_colour.end(), pixel, pixel + c.colours);
            if (c.alpha) out_alpha.push_back(pixel[c.colours]);
        }
    }
    expectDemoOutput(out_colour, filtered, kSide, kSide, c.colours);
    EXPECT_EQ(out_alpha, alpha);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DemoAlphaAndDepthTest,
                         testing::Values(DepthCase{"rgba8_png", 3, true, 8, false},
                                         DepthCase{"gray_alpha8_png", 1, true, 8, false},
                                         DepthCase{"rgba16_png", 3, true, 16, false},
                                         DepthCase{"gray16_png", 1, false, 16, false},
                                         DepthCase{"gray16_pgm", 1, false, 16, true}),
                         lumora_test::caseName);

// ---- what it logs ----

// The camera logger's settings: make demo's (the demonstration's module
// alone, the Android log alone), with every module, and with both sinks.
struct LogCase {
    const char* name;
    const char* mask;
    const char* mode;
    int copies;       // of each of the demonstration's lines
    bool pool_lines;  // the task pool's own debug lines
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class DemoLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(DemoLogTest, ShowsItsLinesOnceAndTheLibrarysWhenItsModuleIsLetThrough) {
    const LogCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    const DemoRun run =
        runDemo({"--output", dir.file("out.png")},
                {kProperties, "LUMORA_ULOG_DETAILS_LEVEL=5", std::string("LUMORA_ULOG_DETAILS_MASK=") + c.mask,
                 std::string("LUMORA_ULOG_MODE=") + c.mode},
                logs);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* message : {"drawing the test chart took ", "filtering on the pool took ", "the whole run took "}) {
        int copies = 0;
        for (const std::string& line : lines(run.err)) copies += line.find(message) != std::string::npos ? 1 : 0;
        EXPECT_EQ(copies, c.copies) << message << "\n" << run.err;
    }
    EXPECT_EQ(run.err.find(" utilTPQ: ") != std::string::npos, c.pool_lines) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Settings, DemoLogTest,
                         testing::Values(LogCase{"make_demo", "0x10008001", "1", 1, false},
                                         LogCase{"library_debug", "0xFFFFFFFF", "1", 1, true},
                                         LogCase{"both_sinks", "0x10008001", "3", 2, false}),
                         lumora_test::caseName);

// ---- refusals ----

struct RefusalCase {
    const char* name;
    Bytes (*contents)();  // null: no input file
    const char* reason;
};

const RefusalCase kRefusals[] = {
    {"missing_file", nullptr, "cannot open: No such file or directory"},
    {"truncated_png",
     [] {
         Bytes png = lumora_test::encodePng({64, 64, PNG_COLOR_TYPE_RGB, 8, 0, lumora_test::gradient(64, 64, 3), {}});
         png.resize(png.size() / 2);
         return png;
     },
     "truncated or corrupt PNG"},
    {"truncated_jpeg",
     [] {
         Bytes jpeg = lumora_test::encodeJpeg(256, 256, 3, lumora_test::gradient(256, 256, 3));
         jpeg.resize(jpeg.size() / 2);
         return jpeg;
     },
     "truncated or corrupt JPEG"},
    {"random_bytes",
     [] {
         std::mt19937 random(21);
         Bytes bytes(1000);
         for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
         bytes[0] = 0x42;
         return bytes;
     },
     "not a PNG, JPEG, PGM or PPM image"},
    {"oversized_png", [] { return lumora_test::pngClaiming(100000, 100000); }, "100000x100000 image is too large"},
    {"png_cut_in_a_chunk_of_2gb", [] { return lumora_test::pngCutAtChunk("tEXt", 0x7FFFFFFF); },
     "chunk data is too large"},
    {"ppm_header_alone_claiming_16384x16384", [] { return lumora_test::ppmHeaderAlone(16384, 16384); },
     "truncated PGM/PPM data"},
    {"jpeg_of_2000_scans", [] { return lumora_test::encodeJpeg(64, 64, 3, lumora_test::gradient(64, 64, 3), 2000); },
     "progressive JPEG of more than 100 scans is refused"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DemoRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(DemoRefusalTest, ExitsWithOneLineAndLeavesNoOutput) {
    TempDir inputs;
    TempDir outputs;
    TempDir logs;
    const std::string input = inputs.file("input");
    if (GetParam().contents) lumora_test::writeBytes(input, GetParam().contents());
    const DemoRun run = runDemo({"--output", outputs.file("out.png"), input}, {kProperties}, logs);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0].rfind("lumora_demo: " + input + ": ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(GetParam().reason), std::string::npos) << err[0];
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(isEmptyDirectory(outputs.path())) << "output left behind";
    // Nothing is allocated for what the file merely claims.
    EXPECT_LT(run.peak_kib, 100 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DemoRefusalTest, testing::ValuesIn(kRefusals), lumora_test::caseName);

TEST(DemoTest, RefusesAnUnknownGenerationBeforeDoingAnything) {
    TempDir outputs;
    TempDir logs;
    const std::string trace_path = outputs.file("trace.json");
    const DemoRun run = runDemo({"--generation", "9", "--output", outputs.file("out.png")},
                                {kProperties, "LUMORA_TRACE_FILE=" + trace_path}, logs);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--generation takes 4, 5, 6 or 7, not \"9\""), std::string::npos) << run.err;
    EXPECT_FALSE(lumora_test::fileExists(outputs.file("out.png")));
}

}  // namespace
