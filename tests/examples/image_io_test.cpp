// The demonstration's image reader and writer: every layout it accepts reads
// back as the pixels that were written, and every broken, oversized or absent
// file is refused with a one-line message, nothing allocated for what a
// header merely claims.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "image_io.h"
#include "support.h"

namespace {

using lumora_demo::Image;
using lumora_demo::readImage;
using lumora_demo::writePng;
using lumora_test::Bytes;
using lumora_test::TempDir;
using lumora_test::TestPng;

// The sum is taken in uint32_t and cut to its low eight bits, so values wrap: x = 6, y = 4, c = 2
// gives 222 + 364 + 106 = 692, stored as 180. Each coordinate has its own odd factor, so a step of
// one along a row, a column or a channel changes the byte, and swapped axes or channels show up as
// wrong pixels.
uint8_t sample(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(x * 37 + y * 91 + c * 53); }

// Pixels are appended row by row, left to right, with the channels of a pixel side by side, which
// is the order the reader's result is compared in. The same arguments give the same bytes, so a
// test can build its input and its expectation from one call. file_depth is 8 here; cases stored
// at another depth override it.
Image patterned(uint32_t width, uint32_t height, uint32_t channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.file_depth = 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) image.pixels.push_back(sample(x, y, c));
        }
    }
    return image;
}

// A directory that cannot be opened gives an empty list, the same as an empty one. readdir()
// promises no order, so callers may rely on the count or the emptiness of the list but not on
// positions in it.
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// EXPECT rather than ASSERT lets one run report every field that differs, so a wrong channel count
// is seen beside the pixel mismatch it causes.
void expectSameImage(const Image& actual, const Image& expected) {
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.file_depth, expected.file_depth);
    EXPECT_EQ(actual.pixels, expected.pixels);
}

// ---- PNG layouts ----

struct PngCase {
    const char* name;
    // What encodePng() is given: width, height, colour type, bit depth, interlacing, samples as
    // the file stores them, and a palette that is empty for the other colour types.
    TestPng png;
    Image expected;
};

// wide() is 16-bit samples whose high bytes are samples and whose low bytes
// must be dropped.
Bytes wide(const Bytes& samples) {
    Bytes out;
    // PNG stores 16-bit samples high byte first, so 200 becomes the pair 200, 55. The two bytes
    // can never be equal, since they sum to the odd number 255, so taking the wrong one is
    // noticed. Rounding is noticed too: 0 becomes 0x00FF, which would round up to 1 at full scale
    // but must read back as 0.
    for (uint8_t value : samples) out.insert(out.end(), {value, static_cast<uint8_t>(255 - value)});
    return out;
}

// The image is taken by value, so the gray and RGBA images shared by several cases keep their
// depth of 8. Only file_depth changes: it tells how the file stored its samples, while the pixels
// stay 8-bit.
Image withDepth(Image image, uint32_t file_depth) {
    image.file_depth = file_depth;
    return image;
}

// Each layout is encoded from the samples of patterned() and must read back
// as the 8-bit gray or RGB, with its alpha where it has any, the reader
// promises.
std::vector<PngCase> pngCases() {
    // Seven columns by five rows is small but still puts pixels in all seven Adam7 passes, which
    // needs at least five of each. It also leaves a 1-bit row one bit short of a full byte, and
    // unequal sides expose a swapped width and height.
    constexpr uint32_t w = 7;
    constexpr uint32_t h = 5;
    std::vector<PngCase> cases;
    const Image rgb = patterned(w, h, 3);
    const Image gray = patterned(w, h, 1);
    cases.push_back({"rgb8", {w, h, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, rgb.pixels, {}}, rgb});
    cases.push_back({"gray8", {w, h, PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, gray.pixels, {}}, gray});
    // The samples are the same plain rows as in rgb8, and so is the expected image: interlacing
    // changes the order inside the file and must not show in the result.
    cases.push_back({"rgb8_interlaced", {w, h, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, rgb.pixels, {}}, rgb});

    // Alpha comes through as the last channel, every byte of it.
    const Image rgba = patterned(w, h, 4);
    const Image gray_alpha = patterned(w, h, 2);
    cases.push_back({"rgba8", {w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, rgba.pixels, {}}, rgba});
    cases.push_back(
        {"rgba8_interlaced", {w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7, rgba.pixels, {}}, rgba});
    cases.push_back(
        {"gray_alpha8", {w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE, gray_alpha.pixels, {}}, gray_alpha});

    cases.push_back(
        {"gray16", {w, h, PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, wide(gray.pixels), {}}, withDepth(gray, 16)});
    cases.push_back({"rgba16",
                     {w, h, PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE, wide(rgba.pixels), {}},
                     withDepth(rgba, 16)});

    // A palette of four colours, indexed by (x + y) % 4.
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 128}, {77, 77, 77}};
    Bytes indices;
    // Three channels at depth 8: the reader must replace the indices by their colours, not hand
    // the indices out as gray.
    Image from_palette{w, h, 3, 8, {}};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const png_color& colour = palette[(x + y) % 4];
            // At bit depth 8 each index takes a whole byte, so the indices need no packing, unlike
            // the 1-bit case below.
            indices.push_back(static_cast<uint8_t>((x + y) % 4));
            from_palette.pixels.insert(from_palette.pixels.end(), {colour.red, colour.green, colour.blue});
        }
    }
    cases.push_back(
        {"palette8", {w, h, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, indices, palette}, from_palette});

    // 1-bit gray, eight pixels a byte from the most significant bit: white
    // where x + y is odd.
    Bytes bits;
    // One channel, with a file depth of 1. The expected pixels are 0 and 255, not 0 and 1, so the
    // reader must stretch the single bit to the full 8-bit range.
    Image from_bits{w, h, 1, 1, {}};
    for (uint32_t y = 0; y < h; ++y) {
        // Every PNG row starts on a fresh byte, so the packing starts again for each row. Row 0
        // has white at x = 1, 3, 5 and packs to 0x54; row 1 has it at x = 0, 2, 4, 6 and packs to
        // 0xAA. The lowest bit is padding. One byte a row is enough only while w is at most 8.
        uint8_t packed = 0;
        for (uint32_t x = 0; x < w; ++x) {
            const bool white = (x + y) % 2 == 1;
            packed = static_cast<uint8_t>(packed | (white ? 0x80 >> x : 0));
            from_bits.pixels.push_back(white ? 255 : 0);
        }
        bits.push_back(packed);
    }
    cases.push_back({"gray1", {w, h, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, bits, {}}, from_bits});
    return cases;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of a dump of the struct's bytes. It has to stay in the namespace of PngCase to
// be found.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngLayoutTest : public testing::TestWithParam<PngCase> {};

TEST_P(PngLayoutTest, ReadsBackAsEightBitGrayOrRgbWithItsAlpha) {
    TempDir dir;
    const std::string path = dir.file("image.png");
    lumora_test::writeBytes(path, lumora_test::encodePng(GetParam().png));
    Image image;
    // An empty string means success. ASSERT ends the test on a failed read, so the message is
    // reported alone, without a row of pixel mismatches after it.
    ASSERT_EQ(readImage(path, &image), "");
    expectSameImage(image, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngLayoutTest, testing::ValuesIn(pngCases()), lumora_test::caseName);

// A tRNS chunk makes alpha of a palette or a colour key, as an icon on a
// transparent ground has it; the reader gives that alpha as a channel.
struct TransparencyCase {
    const char* name;
    int color_type;
    // The chunk's data as the file holds it: for a palette one alpha byte per entry, starting at
    // entry 0; for gray a single two-byte level, high byte first.
    Bytes trns;
};

void PrintTo(const TransparencyCase& c, std::ostream* os) { *os << c.name; }

class PngTransparencyTest : public testing::TestWithParam<TransparencyCase> {};

TEST_P(PngTransparencyTest, BecomesAnAlphaChannel) {
    constexpr uint32_t w = 7;
    constexpr uint32_t h = 5;
    const TransparencyCase& c = GetParam();
    const std::vector<png_color> palette = {{255, 255, 255}, {200, 100, 0}, {0, 255, 128}};
    // One test body serves both kinds of chunk; this flag chooses between index samples with a
    // palette and gray levels without one.
    const bool indexed = c.color_type == PNG_COLOR_TYPE_PALETTE;
    // Index (or gray level) 0 fully transparent: palette entry 1 half, the
    // entries the chunk leaves out opaque; gray levels other than 0 opaque.
    Bytes samples;
    // A palette grows to RGB plus alpha, four channels, and gray to gray plus alpha, two.
    Image expected{w, h, indexed ? 4u : 2u, 8, {}};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t index = static_cast<uint8_t>((x + y) % 3);
            // For the palette the chunk {0, 128} gives indices 0, 1, 2 the alphas 0, 128, 255, the
            // last because the chunk stops before entry 2. For gray only the level equal to the
            // key is transparent, so they become 0, 255, 255.
            const uint8_t alpha = index == 0 ? 0 : indexed && index == 1 ? 128 : 255;
            if (indexed) {
                samples.push_back(index);
                expected.pixels.insert(expected.pixels.end(),
                                       {palette[index].red, palette[index].green, palette[index].blue, alpha});
            } else {
                // Indices 0, 1, 2 become levels 0, 100, 200, of which only 0 matches the key {0,
                // 0}.
                const uint8_t level = static_cast<uint8_t>(index * 100);
                samples.push_back(level);
                expected.pixels.insert(expected.pixels.end(), {level, alpha});
            }
        }
    }
    const Bytes png = lumora_test::encodePng(
        {w, h, c.color_type, 8, PNG_INTERLACE_NONE, samples, indexed ? palette : std::vector<png_color>{}});
    TempDir dir;
    const std::string path = dir.file("image.png");
    // PNG wants tRNS after the palette and before the image data, so the chunk is slipped into the
    // finished file just there instead of being added at its end.
    lumora_test::writeBytes(path, lumora_test::withChunkBeforeImage(png, "tRNS", c.trns));
    Image image;
    ASSERT_EQ(readImage(path, &image), "");
    expectSameImage(image, expected);
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngTransparencyTest,
                         testing::Values(TransparencyCase{"palette", PNG_COLOR_TYPE_PALETTE, {0, 128}},
                                         // gray's key is a 16-bit level
                                         TransparencyCase{"gray_key", PNG_COLOR_TYPE_GRAY, {0, 0}}),
                         lumora_test::caseName);

// ---- writing ----

TEST(PngWriteTest, RoundTripsGrayAndRgbWithAndWithoutAlphaAndLeavesOnlyTheFile) {
    TempDir dir;
    // All four files go into one directory under different names, so the count at the end covers
    // every write.
    for (const uint32_t channels : {1u, 2u, 3u, 4u}) {
        const Image original = patterned(33, 19, channels);
        const std::string path = dir.file("out" + std::to_string(channels) + ".png");
        ASSERT_EQ(writePng(path, original.width, original.height, original.channels, original.pixels.data()), "");
        Image image;
        ASSERT_EQ(readImage(path, &image), "");
        // The comparison includes file_depth, which patterned() sets to 8, so this also requires
        // the writer to store 8-bit samples.
        expectSameImage(image, original);
    }
    // One entry for each channel count; anything extra is something the writer left beside its
    // output.
    EXPECT_EQ(entries(dir.path()).size(), 4u) << "a temporary file was left behind";
}

// An alpha plane beside gray or RGB pixels is written as their last channel.
TEST(PngWriteTest, WritesAnAlphaPlaneAsTheLastChannel) {
    TempDir dir;
    // The values count the channels without alpha; the image read back has one more, 2 or 4.
    for (const uint32_t colours : {1u, 3u}) {
        const Image combined = patterned(33, 19, colours + 1);
        Bytes pixels;
        Bytes alpha;
        // Takes the interleaved image apart into the two inputs of writePng(). With three colours,
        // bytes 0, 1, 2 of each group of four go to pixels and byte 3 to alpha, so i = 7 lands in
        // alpha since 7 % 4 is 3. Both keep their pixel order, so joining them must give back the
        // combined image.
        for (size_t i = 0; i < combined.pixels.size(); ++i) {
            (i % (colours + 1) == colours ? alpha : pixels).push_back(combined.pixels[i]);
        }
        const std::string path = dir.file("out" + std::to_string(colours) + ".png");
        // The channel count passed here is that of pixels alone; the alpha plane holds one byte
        // per pixel and is not counted.
        ASSERT_EQ(writePng(path, combined.width, combined.height, colours, pixels.data(), alpha.data()), "");
        Image image;
        ASSERT_EQ(readImage(path, &image), "");
        expectSameImage(image, combined);
    }
}

TEST(PngWriteTest, RefusesAnAlphaPlaneForPixelsWithAlpha) {
    TempDir dir;
    const Image rgba = patterned(5, 4, 4);
    // The plane has the right size, 20 bytes for 5 by 4 pixels, so the only thing to refuse is a
    // second alpha beside the one that four-channel pixels already carry.
    const Bytes alpha(5 * 4, 255);
    const std::string error = writePng(dir.file("out.png"), 5, 4, 4, rgba.pixels.data(), alpha.data());
    EXPECT_NE(error.find("alpha"), std::string::npos) << error;
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(PngWriteTest, ReplacesAnExistingFileWhole) {
    TempDir dir;
    const std::string path = dir.file("out.png");
    // The old content is no image and far longer than a 5 by 4 PNG, so the read below can succeed
    // only if the new file took its place.
    lumora_test::writeBytes(path, Bytes(100000, 'x'));
    const Image original = patterned(5, 4, 3);
    ASSERT_EQ(writePng(path, original.width, original.height, original.channels, original.pixels.data()), "");
    Image image;
    ASSERT_EQ(readImage(path, &image), "");
    expectSameImage(image, original);
}

TEST(PngWriteTest, FailsWithAMessageAndNoFileWhereTheFolderIsMissing) {
    TempDir dir;
    // The temporary directory exists but its subfolder does not, so opening the output must fail.
    const std::string path = dir.file("missing/out.png");
    const Image original = patterned(5, 4, 3);
    const std::string error =
        writePng(path, original.width, original.height, original.channels, original.pixels.data());
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // The failed write must not create the missing folder either, nor leave anything in the
    // parent.
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(PngWriteTest, RefusesSizesBeyondTheLimit) {
    TempDir dir;
    // A single pixel stands behind a claimed row of kMaxImageSide + 1, so the size has to be
    // refused before any pixel is read; otherwise the writer would run past this array.
    const uint8_t pixel[3] = {};
    const std::string error = writePng(dir.file("out.png"), lumora_demo::kMaxImageSide + 1, 1, 3, pixel);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_TRUE(entries(dir.path()).empty());
}

// ---- JPEG ----

TEST(JpegReadTest, DecodesGrayAndRgbCloseToWhatWasEncoded) {
    TempDir dir;
    for (const int channels : {1, 3}) {
        const uint32_t width = 64;
        const uint32_t height = 48;
        const Bytes pixels = lumora_test::gradient(width, height, channels);
        // Both rounds use the same path, so the colour image overwrites the gray one.
        const std::string path = dir.file("image.jpg");
        lumora_test::writeBytes(path, lumora_test::encodeJpeg(width, height, channels, pixels));
        Image image;
        ASSERT_EQ(readImage(path, &image), "");
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        ASSERT_EQ(image.channels, static_cast<uint32_t>(channels));
        // ASSERT, because the loop below indexes both vectors by the size of one of them.
        ASSERT_EQ(image.pixels.size(), pixels.size());
        int worst = 0;
        // The bytes are promoted to int before the subtraction, so a difference may be negative
        // and abs() gives its true size.
        for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(image.pixels[i] - pixels[i]));
        // JPEG is lossy, so the largest error of any single sample is bounded instead of asking
        // for equal bytes. A bound on the average would let a few badly wrong pixels through.
        EXPECT_LE(worst, 12) << channels << " channels";
    }
}

TEST(JpegReadTest, AProgressiveJpegOfTheMostScansAcceptedDecodes) {
    TempDir dir;
    const Bytes pixels = lumora_test::gradient(64, 48, 1);
    const std::string path = dir.file("progressive.jpg");
    // The last argument asks for exactly kMaxJpegScans scans, the accepted side of the limit;
    // jpeg_one_scan_too_many in kBadCases holds the other side with one more.
    lumora_test::writeBytes(path, lumora_test::encodeJpeg(64, 48, 1, pixels, lumora_demo::kMaxJpegScans));
    Image image;
    ASSERT_EQ(readImage(path, &image), "");
    ASSERT_EQ(image.pixels.size(), pixels.size());
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(image.pixels[i] - pixels[i]));
    EXPECT_LE(worst, 12);
}

// ---- PGM / PPM ----

struct PnmCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int channels;
    // The sample value that means full brightness. A maxval above 255 makes each stored sample two
    // bytes, high byte first.
    unsigned maxval;
    Bytes samples;   // as stored in the file
    Bytes expected;  // the 8-bit pixels read back
};

std::vector<PnmCase> pnmCases() {
    const Image rgb = patterned(6, 4, 3);
    const Image gray = patterned(6, 4, 1);
    // v * 257 is v at full 16-bit scale, since 65535 is 255 * 257.
    Bytes wide;
    // Inside this function wide is the vector, which hides the function of that name. Repeating
    // the byte gives v * 256 + v: 200 is stored as 51400, and 51400 * 255 / 65535 is 200 again, so
    // the 8-bit pixels must come back exactly.
    for (uint8_t value : gray.pixels) wide.insert(wide.end(), {value, value});
    return {
        {"ppm8", 6, 4, 3, 255, rgb.pixels, rgb.pixels},
        {"pgm8", 6, 4, 1, 255, gray.pixels, gray.pixels},
        {"pgm16", 6, 4, 1, 65535, wide, gray.pixels},
        // 0 stays 0, 15 is full scale, 7 / 15 of 255 rounds to 119, and a
        // sample above maxval saturates.
        {"pgm_maxval15", 3, 2, 1, 15, {0, 15, 7, 15, 0, 200}, {0, 255, 119, 255, 0, 255}},
    };
}

void PrintTo(const PnmCase& c, std::ostream* os) { *os << c.name; }

class PnmReadTest : public testing::TestWithParam<PnmCase> {};

TEST_P(PnmReadTest, ReadsBackScaledToEightBits) {
    const PnmCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("image.pnm");
    lumora_test::writeBytes(path, lumora_test::pnm(c.width, c.height, c.channels, c.maxval, c.samples));
    Image image;
    ASSERT_EQ(readImage(path, &image), "");
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(image.pixels, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PnmReadTest, testing::ValuesIn(pnmCases()), lumora_test::caseName);

// ---- the size limit ----

TEST(ImageLimitTest, AcceptsAFullSideAndRefusesOneMore) {
    TempDir dir;
    const uint32_t side = lumora_demo::kMaxImageSide;
    const std::string path = dir.file("wide.png");
    const Bytes row(side, 200);
    // The image is a full side wide but one row high, which reaches the limit with few pixels. The
    // 0 is PNG_INTERLACE_NONE.
    lumora_test::writeBytes(path, lumora_test::encodePng({side, 1, PNG_COLOR_TYPE_GRAY, 8, 0, row, {}}));
    Image image;
    ASSERT_EQ(readImage(path, &image), "");
    EXPECT_EQ(image.width, side);
    EXPECT_EQ(image.pixels, row);

    size_t bytes = 0;
    EXPECT_EQ(lumora_demo::imageBytes(side, side, 3, &bytes), "");
    // Widening the first factor makes the whole product a size_t, as the reported byte count is.
    EXPECT_EQ(bytes, size_t{side} * side * 3);
    // Each side is tried alone past the limit, with the other at 1, so the check must look at the
    // sides and not just at their product.
    EXPECT_NE(lumora_demo::imageBytes(side + 1, 1, 1, &bytes), "");
    EXPECT_NE(lumora_demo::imageBytes(1, side + 1, 1, &bytes), "");
    // Sides whose product wraps 64 bits are refused, not multiplied.
    EXPECT_NE(lumora_demo::imageBytes(uint64_t{1} << 32, uint64_t{1} << 32, 3, &bytes), "");
    // Zero is refused as well, so a side must lie between 1 and kMaxImageSide.
    EXPECT_NE(lumora_demo::imageBytes(0, 10, 3, &bytes), "");
}

// ---- bad input ----

struct BadCase {
    const char* name;
    // A plain function pointer, to which lambdas without captures convert. The bytes are built
    // only when the case's own test runs, so the table itself holds no file contents.
    Bytes (*contents)();  // null: no file at all
    // Looked for anywhere in the message, so it may be just the part that matters, such as the
    // size without the words around it.
    const char* reason;   // what the message must say
};

Bytes goodPng() { return lumora_test::encodePng({40, 30, PNG_COLOR_TYPE_RGB, 8, 0, patterned(40, 30, 3).pixels, {}}); }
// Large enough that half of it ends inside the image data, not its headers.
Bytes goodJpeg() { return lumora_test::encodeJpeg(256, 256, 3, lumora_test::gradient(256, 256, 3)); }
// Works on its own copy and rounds an odd length down.
Bytes half(Bytes bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// clang-format off
const BadCase kBadCases[] = {
    {"missing", nullptr, "cannot open: No such file or directory"},
    {"empty", [] { return Bytes{}; }, "not a PNG, JPEG, PGM or PPM image"},
    {"random_bytes",
     [] {
         // The fixed seed yields the same 4096 bytes on each run, so a failure can be repeated.
         std::mt19937 random(8);
         Bytes bytes(4096);
         for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
         bytes[0] = 0x42;  // no signature by chance
         return bytes;
     },
     "not a PNG, JPEG, PGM or PPM image"},
    {"png_truncated", [] { return half(goodPng()); }, "truncated or corrupt PNG"},
    {"png_without_end",
     [] {
         Bytes png = goodPng();
         // IEND carries no data, so it is a length, a type and a checksum of four bytes each. All
         // chunks before it stay whole, so the file must be refused for its missing end alone.
         png.resize(png.size() - 12);  // IEND is the last twelve bytes
         return png;
     },
     "truncated or corrupt PNG"},
    {"png_bad_crc",
     [] {
         Bytes png = goodPng();
         // XOR with a value other than zero is certain to change the byte, whatever it was, while
         // the file keeps its length.
         png[png.size() / 2] ^= 0x55;
         return png;
     },
     "truncated or corrupt PNG"},
    {"png_signature_only", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }, "truncated or corrupt PNG"},
    {"png_claims_100000x100000", [] { return lumora_test::pngClaiming(100000, 100000); }, "100000x100000 image is too large"},
    {"png_claims_16385x1", [] { return lumora_test::pngClaiming(16385, 1); }, "16385x1 image is too large"},
    {"png_claims_2pow31", [] { return lumora_test::pngClaiming(0x7FFFFFFF, 0x7FFFFFFF); }, "image is too large"},
    // A chunk claiming 2^31 - 1 bytes, each type read by a handler of its own.
    {"png_cut_in_a_text_chunk_of_2gb", [] { return lumora_test::pngCutAtChunk("tEXt", 0x7FFFFFFF); },
     "tEXt: chunk data is too large"},
    {"png_cut_in_a_compressed_text_chunk_of_2gb", [] { return lumora_test::pngCutAtChunk("zTXt", 0x7FFFFFFF); },
     "zTXt: chunk data is too large"},
    {"png_cut_in_an_international_text_chunk_of_2gb",
     [] { return lumora_test::pngCutAtChunk("iTXt", 0x7FFFFFFF); }, "iTXt: chunk data is too large"},
    {"png_cut_in_a_palette_suggestion_of_2gb", [] { return lumora_test::pngCutAtChunk("sPLT", 0x7FFFFFFF); },
     "sPLT: chunk data is too large"},
    {"jpeg_truncated", [] { return half(goodJpeg()); }, "truncated or corrupt JPEG (Premature end of JPEG file)"},
    {"jpeg_without_end",
     [] {
         Bytes jpeg = goodJpeg();
         // Only the two-byte marker goes and the compressed data stays, so a decoder that fills in
         // a missing end with a mere warning would accept this file; the reader must treat that as
         // an error.
         jpeg.resize(jpeg.size() - 2);  // the end-of-image marker
         return jpeg;
     },
     "truncated or corrupt JPEG (Premature end of JPEG file)"},
    {"jpeg_header_only", [] { return Bytes{0xFF, 0xD8, 0xFF}; }, "truncated or corrupt JPEG"},
    {"jpeg_claims_20000x20000", [] { return lumora_test::withJpegSize(goodJpeg(), 20000, 20000); },
     "20000x20000 image is too large"},
    {"jpeg_claims_16385x10", [] { return lumora_test::withJpegSize(goodJpeg(), 16385, 10); }, "16385x10 image is too large"},
    {"ppm_claims_100000x100000", [] { return lumora_test::pnm(100000, 100000, 3, 255, {}); },
     "100000x100000 image is too large"},
    {"pgm_claims_a_side_beyond_64_bits",
     [] {
         // The width has thirty digits, while 64 bits hold at most twenty. A parser that let the
         // number wrap could arrive at a small, acceptable width.
         const std::string text = "P5 123456789012345678901234567890 1 255\n";
         return Bytes(text.begin(), text.end());
     },
     "image is too large"},
    {"jpeg_one_scan_too_many",
     [] {
         // One above the limit that AProgressiveJpegOfTheMostScansAcceptedDecodes reads
         // successfully; together they fix the limit to the exact scan.
         return lumora_test::encodeJpeg(64, 64, 1, lumora_test::gradient(64, 64, 1), lumora_demo::kMaxJpegScans + 1);
     },
     "progressive JPEG of more than 100 scans is refused"},
    {"jpeg_of_2000_scans",
     [] { return lumora_test::encodeJpeg(64, 64, 3, lumora_test::gradient(64, 64, 3), 2000); },
     "progressive JPEG of more than 100 scans is refused"},
    {"ppm_truncated", [] { return lumora_test::pnm(10, 10, 3, 255, Bytes(299, 7)); }, "truncated PGM/PPM data"},
    {"ppm_header_alone_claiming_16384x16384",
     [] { return lumora_test::ppmHeaderAlone(16384, 16384); },
     "truncated PGM/PPM data"},
    {"pgm16_one_byte_short", [] { return lumora_test::pnm(3, 2, 1, 65535, Bytes(11, 7)); }, "truncated PGM/PPM data"},
    {"pgm_header_cut", [] { return Bytes{'P', '5', ' ', '1', '0'}; }, "truncated or corrupt PGM/PPM header"},
    {"pgm_maxval_zero", [] { return lumora_test::pnm(2, 2, 1, 0, Bytes(4, 0)); }, "maximum value out of range"},
    {"pgm_no_pixels", [] { return lumora_test::pnm(0, 5, 1, 255, {}); }, "image has no pixels"},
};
// clang-format on

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, IsRefusedWithOneLineNamingTheFile) {
    TempDir dir;
    const std::string path = dir.file("input");
    // With null contents nothing is written, and the path leads to no file in a fresh directory.
    if (GetParam().contents) lumora_test::writeBytes(path, GetParam().contents());
    Image image;
    // The image starts with leftovers of an earlier read, so the checks at the end show that a
    // failed read clears them and does not merely leave the image untouched.
    image.width = 3;
    image.pixels.assign(9, 1);
    const std::string error = readImage(path, &image);
    ASSERT_FALSE(error.empty());
    // rfind() with position 0 can match only at the start of the string, so this asks that the
    // message begin with the path and a colon.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A caller that ignores the message must find an empty image, not old pixels or a size taken
    // from the refused header.
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, testing::ValuesIn(kBadCases), lumora_test::caseName);

// A plain TEST may share its suite name with the parameterized fixture, because those cases are
// registered under the prefix Files/. It stands apart from kBadCases because the table can
// describe only file contents or no file.
TEST(BadInputTest, ADirectoryIsNotAnImage) {
    TempDir dir;
    Image image;
    const std::string error = readImage(dir.path(), &image);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
