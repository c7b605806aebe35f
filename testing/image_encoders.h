// Image files for tests, benchmarks and the fuzzer's seeds: PNG and JPEG
// encoded with libpng and libjpeg, PGM/PPM written by hand, PNG headers
// crafted chunk by chunk. An encoder that fails gives no bytes.
#ifndef LUMORA_TESTS_IMAGE_ENCODERS_H
#define LUMORA_TESTS_IMAGE_ENCODERS_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace lumora_test {

using Bytes = std::vector<uint8_t>;

// TestPng is what encodePng() writes: rows of samples packed as PNG stores
// them at the bit depth (16-bit samples big-endian).
struct TestPng {
    uint32_t width;
    uint32_t height;
    int color_type;
    int bit_depth;
    int interlace;
    Bytes samples;
    std::vector<png_color> palette;
};

struct PngEncoding {
    png_structp png;
    png_infop info;
    const TestPng* image;
    png_bytep* rows;
    Bytes* out;
};

inline void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void flushNothing(png_structp) {}

// Plain data only between the setjmp and libpng's longjmp.
inline bool encodePngRows(PngEncoding* encoding) {
    if (setjmp(png_jmpbuf(encoding->png))) return false;
    const TestPng& image = *encoding->image;
    png_set_write_fn(encoding->png, encoding->out, appendPngBytes, flushNothing);
    png_set_IHDR(encoding->png, encoding->info, image.width, image.height, image.bit_depth, image.color_type,
                 image.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty()) {
        png_set_PLTE(encoding->png, encoding->info, image.palette.data(), static_cast<int>(image.palette.size()));
    }
    png_write_info(encoding->png, encoding->info);
    png_write_image(encoding->png, encoding->rows);
    png_write_end(encoding->png, nullptr);
    return true;
}

inline Bytes encodePng(const TestPng& image) {
    Bytes out;
    const size_t stride = image.samples.size() / image.height;
    std::vector<png_bytep> rows(image.height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(image.samples.data() + y * stride);
    PngEncoding encoding{};
    encoding.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    encoding.info = png_create_info_struct(encoding.png);
    encoding.image = &image;
    encoding.rows = rows.data();
    encoding.out = &out;
    const bool encoded = encodePngRows(&encoding);
    png_destroy_write_struct(&encoding.png, &encoding.info);
    return encoded ? out : Bytes{};
}

// progressiveScript() is a valid progressive scan script of the given
// number of scans, as long as the rules allow (694 for gray, 2080 for colour):
// every component's DC in one scan, then each AC coefficient of each
// component in a scan of its own, its top bits first (Al 10), then one bit
// per scan. libjpeg reads each scan of the file whole.
inline std::vector<jpeg_scan_info> progressiveScript(int components, int scans) {
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) dc.component_index[c] = c;
    script.push_back(dc);
    for (int c = 0; c < components; ++c) {
        for (int k = 1; k < 64; ++k) {
            for (int high = 0, low = 10; low >= 0; high = low, --low) {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = ac.Se = k;
                ac.Ah = high;
                ac.Al = low;
                script.push_back(ac);
            }
        }
    }
    if (static_cast<size_t>(scans) < script.size()) script.resize(static_cast<size_t>(scans));
    return script;
}

// encodeJpeg() compresses 8-bit gray (components 1) or RGB rows at quality
// 95: baseline, or with progressive_scans > 0 that many scans of
// progressiveScript().
inline Bytes encodeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels,
                        int progressive_scans = 0) {
    jpeg_compress_struct compress;
    jpeg_error_mgr error;
    compress.err = jpeg_std_error(&error);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = width;
    compress.image_height = height;
    compress.input_components = components;
    compress.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 95, TRUE);
    const std::vector<jpeg_scan_info> script = progressiveScript(components, progressive_scans);
    if (progressive_scans > 0) {
        compress.scan_info = script.data();
        compress.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&compress, TRUE);
    const size_t stride = size_t{width} * static_cast<size_t>(components);
    while (compress.next_scanline < compress.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + compress.next_scanline * stride);
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

// pnm() is a binary PGM (channels 1) or PPM with a comment in its header.
inline Bytes pnm(uint32_t width, uint32_t height, int channels, unsigned maxval, const Bytes& samples) {
    const std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n# made by a test\n" +
                               std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) +
                               "\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// ppmHeaderAlone() is the bare header of a binary PPM of the given size
// (19 bytes for 16384x16384), without one sample after it.
inline Bytes ppmHeaderAlone(uint32_t width, uint32_t height) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    return Bytes(header.begin(), header.end());
}

inline void appendBigEndian(Bytes* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// pngChunk() is one chunk with its length and a correct CRC.
inline Bytes pngChunk(const char type[5], const Bytes& data) {
    Bytes chunk;
    appendBigEndian(&chunk, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    // PNG's chunk CRC is zlib's.
    appendBigEndian(&chunk, static_cast<uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
    return chunk;
}

// pngHeader() is the signature and the IHDR of an 8-bit RGB image.
inline Bytes pngHeader(uint32_t width, uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    appendBigEndian(&ihdr, width);
    appendBigEndian(&ihdr, height);
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB, 0, 0, 0});
    const Bytes chunk = pngChunk("IHDR", ihdr);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// pngClaiming() is a well-formed PNG header for an 8-bit RGB image of the
// given size, followed by a token IDAT and IEND: a decoder learns the size
// before it meets the (far too short) image data.
inline Bytes pngClaiming(uint32_t width, uint32_t height) {
    Bytes out = pngHeader(width, height);
    for (const Bytes& chunk : {pngChunk("IDAT", {0x78, 0x9C, 0x03, 0x00}), pngChunk("IEND", {})}) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// pngCutAtChunk() is the header of a 16x16 PNG and then nothing but the
// start of a chunk that claims length bytes: 41 bytes in all.
inline Bytes pngCutAtChunk(const char type[5], uint32_t length) {
    Bytes out = pngHeader(16, 16);
    appendBigEndian(&out, length);
    out.insert(out.end(), type, type + 4);
    return out;
}

// withChunkBeforeImage() is an encoded PNG with one more chunk just before
// its first IDAT, where tRNS belongs (a PNG without IDAT comes back unchanged).
inline Bytes withChunkBeforeImage(const Bytes& png, const char type[5], const Bytes& data) {
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length =
            uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (memcmp(&png[at + 4], "IDAT", 4) == 0) {
            Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
            const Bytes chunk = pngChunk(type, data);
            out.insert(out.end(), chunk.begin(), chunk.end());
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
            return out;
        }
        at += 12 + size_t{length};
    }
    return png;
}

// withJpegSize() rewrites the baseline frame header of an encoded JPEG to
// claim another size (a JPEG without one comes back unchanged).
inline Bytes withJpegSize(Bytes jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    return jpeg;
}

// gradient() is a smooth width x height image, so a JPEG of it stays close.
inline Bytes gradient(uint32_t width, uint32_t height, int channels) {
    Bytes pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                pixels.push_back(static_cast<uint8_t>(x * 150 / width + y * 60 / height + 20 * c));
            }
        }
    }
    return pixels;
}

}  // namespace lumora_test

#endif  // LUMORA_TESTS_IMAGE_ENCODERS_H
