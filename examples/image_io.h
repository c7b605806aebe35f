// Reading PNG, JPEG and binary PGM/PPM images into 8-bit gray or RGB pixels,
// with or without alpha, and writing PNG and other files whole, for the
// demonstration and its tests.
#ifndef LUMORA_EXAMPLES_IMAGE_IO_H
#define LUMORA_EXAMPLES_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora_demo {

// The largest image accepted: a header that claims more is refused before
// anything is allocated for it.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;
// The most scans of a progressive JPEG accepted: encoders write about ten.
constexpr int kMaxJpegScans = 100;

// Image is tightly packed rows of width * channels bytes, top row first;
// channels is 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGB, alpha).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    // The bits of a sample in the file: 16 where the samples were reduced
    // to the 8 of pixels.
    uint32_t file_depth = 0;
    std::vector<uint8_t> pixels;
};

// hasAlpha() is whether an image of so many channels carries alpha, always
// its last channel.
inline bool hasAlpha(uint32_t channels) { return channels == 2 || channels == 4; }

// imageBytes() gives the size of a width x height x channels image in *bytes,
// or a one-line reason why such an image is refused (empty when accepted).
std::string imageBytes(uint64_t width, uint64_t height, uint64_t channels, size_t* bytes);

// readImage() decodes the PNG, JPEG, PGM (P5) or PPM (P6) file at path,
// told apart by its first bytes. Alpha is kept (a PNG's transparent colour
// or palette entries become an alpha channel), palettes and gray below 8
// bits are expanded, 16-bit samples are cut to 8. It returns an empty string
// on success, else a one-line message naming the file, and leaves *image
// empty.
std::string readImage(const std::string& path, Image* image);

// writePng() writes pixels (width * channels bytes a row) as an 8-bit PNG.
// With alpha (width bytes a row) the pixels are gray or RGB alone and the
// PNG takes its alpha channel from that plane. It writes a temporary file
// beside path and renames it over path once it is complete, so path never
// holds a partial image; on failure the temporary file is removed. Empty
// string on success, else a one-line message.
std::string writePng(const std::string& path, uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels,
                     const uint8_t* alpha = nullptr);

// writeFile() writes bytes to path as writePng() writes its image: whole,
// through a temporary file renamed over path, or not at all. Empty string on
// success, else a one-line message.
std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace lumora_demo

#endif  // LUMORA_EXAMPLES_IMAGE_IO_H
