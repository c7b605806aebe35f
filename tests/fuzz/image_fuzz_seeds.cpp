// image_fuzz_seed_writer FOLDER writes the image fuzzer's seeds into FOLDER, made by the
// tests' own encoders: a small file of every layout the reader accepts, and
// the hostile ones it must refuse.
#include <vector>

#include "fuzz_seeds.h"
#include "image_encoders.h"
#include "image_io.h"

using lumora_test::Bytes;

// Every seed is encoded before writeSeeds() looks at the command line, so a wrong one costs the
// encoding but writes nothing. Seed names become file names in one folder and must differ, since a
// later file would overwrite an earlier one.
int main(int argc, char** argv) {
    // Neither side is a multiple of 8, so JPEG blocks and 1-bit rows end partly filled.
    constexpr uint32_t w = 9;
    constexpr uint32_t h = 7;
    const Bytes gray = lumora_test::gradient(w, h, 1);
    const Bytes rgb = lumora_test::gradient(w, h, 3);
    const Bytes rgba = lumora_test::gradient(w, h, 4);
    // Each 8-bit value is doubled into a 16-bit sample, 0x12 becoming 0x1212, so the sample reads
    // the same in either byte order.
    Bytes gray16;
    for (uint8_t value : gray) gray16.insert(gray16.end(), {value, value});
    // The indices run 0, 1, 2 and repeat, so each one names an entry of the three-colour palette
    // below.
    Bytes indices;
    for (uint32_t i = 0; i < w * h; ++i) indices.push_back(static_cast<uint8_t>(i % 3));
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 128}};
    // Nine 1-bit pixels take two bytes a row, hence h * 2 = 14 bytes; the last seven bits of each
    // row are padding.
    const Bytes bits(h * 2, 0x5A);
    const std::vector<lumora_fuzz::Seed> seeds = {
        {"rgb8.png", lumora_test::encodePng({w, h, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, rgb, {}})},
        {"gray8.png", lumora_test::encodePng({w, h, PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, gray, {}})},
        {"rgb8_interlaced.png", lumora_test::encodePng({w, h, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, rgb, {}})},
        {"rgba8.png", lumora_test::encodePng({w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, rgba, {}})},
        {"gray16.png", lumora_test::encodePng({w, h, PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, gray16, {}})},
        {"palette8.png",
         lumora_test::encodePng({w, h, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, indices, palette})},
        {"gray1.png", lumora_test::encodePng({w, h, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, bits, {}})},
        {"claims_100000x100000.png", lumora_test::pngClaiming(100000, 100000)},
        {"cut_in_a_2gb_chunk.png", lumora_test::pngCutAtChunk("tEXt", 0x7FFFFFFF)},
        {"gray.jpg", lumora_test::encodeJpeg(w, h, 1, gray)},
        {"rgb.jpg", lumora_test::encodeJpeg(w, h, 3, rgb)},
        {"progressive.jpg", lumora_test::encodeJpeg(w, h, 3, rgb, 12)},
        {"too_many_scans.jpg", lumora_test::encodeJpeg(w, h, 1, gray, lumora_demo::kMaxJpegScans + 1)},
        {"gray8.pgm", lumora_test::pnm(w, h, 1, 255, gray)},
        {"gray16.pgm", lumora_test::pnm(w, h, 1, 65535, gray16)},
        {"rgb8.ppm", lumora_test::pnm(w, h, 3, 255, rgb)},
        {"header_alone.ppm", lumora_test::ppmHeaderAlone(16384, 16384)},
    };
    return lumora_fuzz::writeSeeds(argc, argv, seeds);
}
