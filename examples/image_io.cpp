// libpng and libjpeg report errors by longjmp. Every function here that
// calls setjmp holds plain data only (its state lives in a struct the caller
// owns), so a jump skips no destructor, and each decoder works in two
// steps: the header first, then, once the caller has checked the size and
// allocated the pixels, the image.
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace lumora_demo {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string failure(const std::string& path, const std::string& reason) { return path + ": " + reason; }

std::string errnoText(int error) { return strerror(error); }

// Both libraries' messages are short; anything longer is cut.
constexpr size_t kMessageSize = 200;

// ---- PNG ----

// libpng's error_ptr is the message buffer of the PngRead or PngWrite.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    snprintf(text, kMessageSize, "%s", message);
    png_longjmp(png, 1);
}

// Ancillary-chunk trouble is not worth refusing an image for, nor printing;
// but libpng only warns of a chunk beyond its limits, and some of its
// handlers then allocate the chunk all the same, so those warnings end the
// read.
void pngWarning(png_structp png, png_const_charp message) {
    if (strstr(message, "too large") || strstr(message, "exceeds")) pngError(png, message);
}

// One chunk may hold as much as libpng's own default allows, far more than
// any text or colour profile needs; of the chunks libpng stores (text,
// suggested palettes) it keeps this many.
constexpr png_alloc_size_t kPngChunkBytes = 8000000;
constexpr png_uint_32 kPngStoredChunks = 32;

struct PngRead {
    png_structp png;
    png_infop info;
    FILE* file;
    png_uint_32 width;
    png_uint_32 height;
    int depth;
    int color_type;
    bool transparency;  // a tRNS chunk: a transparent colour or palette alphas
    png_bytep* rows;    // the caller's row pointers into its pixels
    char message[kMessageSize];
};

bool pngReadHeader(PngRead* read) {
    if (setjmp(png_jmpbuf(read->png))) return false;
    png_init_io(read->png, read->file);
    png_set_user_limits(read->png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(read->png, kPngChunkBytes);
    png_set_chunk_cache_max(read->png, kPngStoredChunks);
    png_read_info(read->png, read->info);
    png_get_IHDR(read->png, read->info, &read->width, &read->height, &read->depth, &read->color_type, nullptr, nullptr,
                 nullptr);
    read->transparency = png_get_valid(read->png, read->info, PNG_INFO_tRNS) != 0;
    return true;
}

bool pngReadPixels(PngRead* read, png_size_t expected_row_bytes) {
    if (setjmp(png_jmpbuf(read->png))) return false;
    png_structp png = read->png;
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, read->info);
    if (png_get_rowbytes(png, read->info) != expected_row_bytes) png_error(png, "unexpected row layout");
    png_read_image(png, read->rows);
    // A file cut after its image data is still truncated.
    png_read_end(png, nullptr);
    return true;
}

std::string readPng(const std::string& path, FILE* file, Image* image) {
    PngRead read{};
    read.file = file;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, read.message, pngError, pngWarning);
    if (read.png) read.info = png_create_info_struct(read.png);
    if (!read.info) {
        png_destroy_read_struct(&read.png, nullptr, nullptr);
        return failure(path, "out of memory for the PNG decoder");
    }
    std::string error;
    if (!pngReadHeader(&read)) {
        // libpng refuses a side beyond the limit itself, the size it read
        // stored, so the message is the one every format gives.
        size_t bytes = 0;
        const png_uint_32 width = png_get_image_width(read.png, read.info);
        const png_uint_32 height = png_get_image_height(read.png, read.info);
        const std::string refused = imageBytes(width, height, 1, &bytes);
        error = failure(path, width != 0 && height != 0 && !refused.empty()
                                  ? refused
                                  : std::string("truncated or corrupt PNG (") + read.message + ")");
    } else {
        const bool gray = (read.color_type & PNG_COLOR_MASK_COLOR) == 0;
        const bool alpha = (read.color_type & PNG_COLOR_MASK_ALPHA) != 0 || read.transparency;
        const uint32_t channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
        size_t bytes = 0;
        error = imageBytes(read.width, read.height, channels, &bytes);
        if (!error.empty()) {
            error = failure(path, error);
        } else {
            image->pixels.resize(bytes);
            std::vector<png_bytep> rows(read.height);
            const size_t stride = size_t{read.width} * channels;
            for (size_t y = 0; y < rows.size(); ++y) rows[y] = image->pixels.data() + y * stride;
            read.rows = rows.data();
            if (pngReadPixels(&read, stride)) {
                image->width = read.width;
                image->height = read.height;
                image->channels = channels;
                image->file_depth = static_cast<uint32_t>(read.depth);
            } else {
                error = failure(path, std::string("truncated or corrupt PNG (") + read.message + ")");
            }
        }
    }
    png_destroy_read_struct(&read.png, &read.info, nullptr);
    return error;
}

struct PngWrite {
    png_structp png;
    png_infop info;
    FILE* file;
    png_uint_32 width;
    png_uint_32 height;
    uint32_t channels;  // of pixels, alpha not counted
    const uint8_t* pixels;
    const uint8_t* alpha;  // null, or a plane of width bytes a row
    uint8_t* row;          // where a row and its alpha are put together
    char message[kMessageSize];
};

bool pngWriteImage(PngWrite* write) {
    if (setjmp(png_jmpbuf(write->png))) return false;
    png_structp png = write->png;
    png_init_io(png, write->file);
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    const uint32_t channels = write->channels + (write->alpha ? 1 : 0);
    png_set_IHDR(png, write->info, write->width, write->height, 8, kColorTypes[channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, write->info);
    const size_t width = write->width;
    const size_t stride = width * write->channels;
    for (png_uint_32 y = 0; y < write->height; ++y) {
        const uint8_t* pixels = write->pixels + y * stride;
        if (!write->alpha) {
            png_write_row(png, pixels);
            continue;
        }
        const uint8_t* alpha = write->alpha + y * width;
        uint8_t* out = write->row;
        for (size_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < write->channels; ++c) *out++ = *pixels++;
            *out++ = alpha[x];
        }
        png_write_row(png, write->row);
    }
    png_write_end(png, nullptr);
    return true;
}

// ---- JPEG ----

struct JpegError {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is ours too
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr common) {
    auto* error = reinterpret_cast<JpegError*>(common->err);
    common->err->format_message(common, error->message);
    longjmp(error->jump, 1);
}

// libjpeg only warns about corrupt or missing data and decodes on with made
// up pixels; an image with holes in it is refused like a broken one.
void jpegEmitMessage(j_common_ptr common, int level) {
    if (level < 0) jpegErrorExit(common);
}

struct JpegRead {
    jpeg_decompress_struct decompress;  // first, so libjpeg's pointer to it is ours too
    JpegError error;
    jpeg_progress_mgr progress;
    FILE* file;
    bool created;
    bool too_many_scans;
    uint8_t* pixels;  // the caller's, output_width * output_components a row
};

// libjpeg goes through every scan of a progressive JPEG whole before the
// first row comes out, and a crafted scan of a large image costs a few bytes
// of file and tens of milliseconds; so, as djpeg -maxscans does, a file of
// more scans than any encoder writes is refused as soon as one starts.
void jpegProgress(j_common_ptr common) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(common);
    if (decompress->input_scan_number <= kMaxJpegScans) return;
    auto* read = reinterpret_cast<JpegRead*>(decompress);
    read->too_many_scans = true;
    longjmp(read->error.jump, 1);
}

bool jpegReadHeader(JpegRead* read) {
    jpeg_decompress_struct* decompress = &read->decompress;
    decompress->err = jpeg_std_error(&read->error.manager);
    read->error.manager.error_exit = jpegErrorExit;
    read->error.manager.emit_message = jpegEmitMessage;
    if (setjmp(read->error.jump)) return false;
    jpeg_create_decompress(decompress);
    read->created = true;
    read->progress.progress_monitor = jpegProgress;
    decompress->progress = &read->progress;
    jpeg_stdio_src(decompress, read->file);
    jpeg_read_header(decompress, TRUE);
    decompress->out_color_space = decompress->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(decompress);
    return true;
}

bool jpegReadPixels(JpegRead* read) {
    if (setjmp(read->error.jump)) return false;
    jpeg_decompress_struct* decompress = &read->decompress;
    jpeg_start_decompress(decompress);
    const size_t stride = size_t{decompress->output_width} * decompress->output_components;
    while (decompress->output_scanline < decompress->output_height) {
        JSAMPROW row = read->pixels + size_t{decompress->output_scanline} * stride;
        jpeg_read_scanlines(decompress, &row, 1);
    }
    // Reads on to the end marker, so a cut file is noticed here.
    jpeg_finish_decompress(decompress);
    return true;
}

std::string readJpeg(const std::string& path, FILE* file, Image* image) {
    auto read = std::make_unique<JpegRead>();
    read->file = file;
    std::string error;
    if (!jpegReadHeader(read.get())) {
        error = failure(path, std::string("truncated or corrupt JPEG (") + read->error.message + ")");
    } else {
        const jpeg_decompress_struct& decompress = read->decompress;
        const uint32_t channels = static_cast<uint32_t>(decompress.out_color_components);
        size_t bytes = 0;
        error = imageBytes(decompress.output_width, decompress.output_height, channels, &bytes);
        if (!error.empty()) {
            error = failure(path, error);
        } else {
            image->pixels.resize(bytes);
            read->pixels = image->pixels.data();
            if (jpegReadPixels(read.get())) {
                image->width = decompress.output_width;
                image->height = decompress.output_height;
                image->channels = channels;
                image->file_depth = static_cast<uint32_t>(decompress.data_precision);
            } else if (read->too_many_scans) {
                error = failure(path,
                                "progressive JPEG of more than " + std::to_string(kMaxJpegScans) + " scans is refused");
            } else {
                error = failure(path, std::string("truncated or corrupt JPEG (") + read->error.message + ")");
            }
        }
    }
    if (read->created) jpeg_destroy_decompress(&read->decompress);
    return error;
}

// ---- PGM / PPM ----

// pnmNumber() reads one header field: whitespace and # comments, then
// decimal digits. Values beyond any accepted size saturate, so they are
// refused as too large rather than wrapping.
bool pnmNumber(FILE* file, uint64_t* value) {
    int c = getc(file);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = getc(file);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = getc(file);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9') return false;
    uint64_t number = 0;
    for (; c >= '0' && c <= '9'; c = getc(file)) {
        number = number > UINT32_MAX ? number : number * 10 + static_cast<uint64_t>(c - '0');
    }
    // The one whitespace byte after the last field belongs to the header.
    if (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    *value = number;
    return true;
}

std::string readPnm(const std::string& path, FILE* file, off_t file_size, Image* image) {
    char magic[2];
    if (fread(magic, 1, 2, file) != 2) return failure(path, "truncated PGM/PPM header");
    const uint32_t channels = magic[1] == '5' ? 1 : 3;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t maxval = 0;
    if (!pnmNumber(file, &width) || !pnmNumber(file, &height) || !pnmNumber(file, &maxval)) {
        return failure(path, "truncated or corrupt PGM/PPM header");
    }
    if (maxval == 0 || maxval > 65535) return failure(path, "PGM/PPM maximum value out of range");
    size_t bytes = 0;
    const std::string refused = imageBytes(width, height, channels, &bytes);
    if (!refused.empty()) return failure(path, refused);

    const size_t sample_bytes = maxval > 255 ? 2 : 1;
    const size_t stride = static_cast<size_t>(width) * channels;
    // The samples follow the header uncompressed, so the file's size shows
    // whether they are all there before anything is allocated for them.
    const long header = ftell(file);
    if (header < 0 || static_cast<uint64_t>(file_size - header) < uint64_t{bytes} * sample_bytes) {
        return failure(path, "truncated PGM/PPM data");
    }
    std::vector<uint8_t> pixels(bytes);
    std::vector<uint8_t> row(stride * sample_bytes);
    for (size_t y = 0; y < height; ++y) {
        if (fread(row.data(), 1, row.size(), file) != row.size()) {
            return failure(path, "truncated PGM/PPM data");
        }
        uint8_t* out = pixels.data() + y * stride;
        for (size_t x = 0; x < stride; ++x) {
            const uint64_t sample = sample_bytes == 2 ? (uint64_t{row[2 * x]} << 8 | row[2 * x + 1]) : row[x];
            out[x] = static_cast<uint8_t>(sample >= maxval ? 255 : (sample * 255 + maxval / 2) / maxval);
        }
    }
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    image->channels = channels;
    image->file_depth = static_cast<uint32_t>(sample_bytes * 8);
    image->pixels = std::move(pixels);
    return "";
}

}  // namespace

std::string imageBytes(uint64_t width, uint64_t height, uint64_t channels, size_t* bytes) {
    if (width == 0 || height == 0) return "image has no pixels";
    // The sides are bounded first, so the products below cannot overflow.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
        return std::to_string(width) + "x" + std::to_string(height) + " image is too large (at most " +
               std::to_string(kMaxImageSide) + " pixels a side and " + std::to_string(kMaxImagePixels) + " pixels)";
    }
    if (channels < 1 || channels > 4) return std::to_string(channels) + " channels are not supported";
    const uint64_t total = width * height * channels;
    if (total > SIZE_MAX) return "image does not fit in memory";
    *bytes = static_cast<size_t>(total);
    return "";
}

std::string readImage(const std::string& path, Image* image) {
    *image = Image{};
    File file(fopen(path.c_str(), "rb"));
    if (!file) return failure(path, "cannot open: " + errnoText(errno));
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0) return failure(path, "cannot read: " + errnoText(errno));
    if (!S_ISREG(status.st_mode)) return failure(path, "not a regular file");

    unsigned char signature[8] = {};
    const size_t length = fread(signature, 1, sizeof signature, file.get());
    if (ferror(file.get())) return failure(path, "cannot read: " + errnoText(errno));
    if (fseek(file.get(), 0, SEEK_SET) != 0) return failure(path, "cannot read: " + errnoText(errno));

    std::string error;
    if (length == sizeof signature && png_sig_cmp(signature, 0, sizeof signature) == 0) {
        error = readPng(path, file.get(), image);
    } else if (length >= 3 && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF) {
        error = readJpeg(path, file.get(), image);
    } else if (length >= 2 && signature[0] == 'P' && (signature[1] == '5' || signature[1] == '6')) {
        error = readPnm(path, file.get(), status.st_size, image);
    } else {
        return failure(path, "not a PNG, JPEG, PGM or PPM image");
    }
    if (!error.empty()) *image = Image{};
    return error;
}

namespace {

// replaceFile() has write() fill a temporary file beside path, and renames
// it over path once it is complete and flushed: path never holds a partial
// file, and a link at path is replaced rather than followed. On failure the
// temporary file is removed. write() is empty, or why it failed.
std::string replaceFile(const std::string& path, const std::function<std::string(FILE*)>& write) {
    // The temporary file lies in the same folder, so the rename is atomic; a
    // name of its own per process and call keeps concurrent writers apart.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial++);
        descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) return failure(path, "cannot create the output: " + errnoText(errno));
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        const int error = errno;
        close(descriptor);
        unlink(temporary.c_str());
        return failure(path, "cannot create the output: " + errnoText(error));
    }
    std::string error = write(file);
    // Only now do buffered bytes reach the file, so a full disk shows here.
    const bool flushed = fflush(file) == 0;
    const int flush_error = errno;
    if (fclose(file) != 0 && error.empty()) {
        error = failure(path, "cannot write the output: " + errnoText(errno));
    }
    if (!flushed && error.empty()) error = failure(path, "cannot write the output: " + errnoText(flush_error));
    if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) {
        error = failure(path, "cannot rename the output into place: " + errnoText(errno));
    }
    if (!error.empty()) unlink(temporary.c_str());
    return error;
}

}  // namespace

std::string writePng(const std::string& path, uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels,
                     const uint8_t* alpha) {
    if (alpha && hasAlpha(channels)) return failure(path, "an alpha plane for pixels with alpha of their own");
    size_t bytes = 0;
    const std::string refused = imageBytes(width, height, channels + (alpha ? 1 : 0), &bytes);
    if (!refused.empty()) return failure(path, refused);
    std::vector<uint8_t> row(alpha ? bytes / height : 0);
    return replaceFile(path, [&](FILE* file) {
        PngWrite write{};
        write.file = file;
        write.width = width;
        write.height = height;
        write.channels = channels;
        write.pixels = pixels;
        write.alpha = alpha;
        write.row = row.data();
        write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, write.message, pngError, pngWarning);
        if (write.png) write.info = png_create_info_struct(write.png);
        std::string error;
        if (!write.info) {
            error = failure(path, "out of memory for the PNG encoder");
        } else if (!pngWriteImage(&write)) {
            error = failure(path, std::string("cannot write PNG (") + write.message + ")");
        }
        png_destroy_write_struct(&write.png, &write.info);
        return error;
    });
}

std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return replaceFile(path, [&](FILE* file) {
        const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        return written ? "" : failure(path, "cannot write the output: " + errnoText(errno));
    });
}

}  // namespace lumora_demo
