// The image module: reads the whole file through the file system, picks the decoder by the file's
// first bytes and copies the decoded pixels into a float RGBA bitmap; writes bitmaps as PNG, TGA,
// TIFF, JPEG or OpenEXR through the same file system, and reads each of these back.
#include "bitmap/image_module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_file_io.h"
#include "bitmap/bitmap_interrupt.h"
#include "bitmap/bitmap_maker_module.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/bmp_create_options.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_fsm.h"
#include "core/terminate_request.h"
#include "platform/text_stream.h"

namespace {

thread_local std::string readFailure;

using image_codec::readNotOpened;
using image_codec::ReadResult;
using image_codec::readStopped;
using image_codec::readUnknown;
using image_codec::readWhole;

// Every format shows itself in this many first bytes (TGA's header, the longest looked at, has 18).
constexpr size_t signatureBytes = 64;

void report(PGTextStream* out, char const* path, std::string const& reason) {
    if (!out) return;
    *out << "!!! Cannot read image '" << path << "': " << reason.c_str() << pgtsEndLine;
}

// Decoded elements into the bitmap's float channels by the layout; maximum is the element value
// that stands for 1. Each value is divided by the maximum (correctly rounded, so the maximum itself
// is exactly 1); a picture without alpha is opaque. Float elements (4 bytes) pass unchanged. False
// when a request to end the program stopped a large picture part way.
template <int Bytes> bool copyImageToBitmap(DecodedImage const& image, Bitmap& bitmap, float maximum) {
    if (bitmap.height() < 1) return true;
    ImagePixelLayout const& l = image.layout;
    size_t const step = static_cast<size_t>(l.elements()) * Bytes;
    uint8_t const* p = image.pixels.data();
    auto element = [](uint8_t const* e) -> float {
        if (Bytes == 4) {
            float v;
            std::memcpy(&v, e, sizeof v);
            return v;
        }
        if (Bytes == 2) return static_cast<float>((e[0] << 8) | e[1]);
        return static_cast<float>(e[0]);
    };
    const RowInterruptPoll poll(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        if (poll.stop()) return false;
        for (int x = 0; x < image.width; ++x, p += step) {
            float c[4];
            c[0] = element(p + l.red * Bytes) / maximum;
            c[1] = element(p + l.green * Bytes) / maximum;
            c[2] = element(p + l.blue * Bytes) / maximum;
            c[3] = l.hasAlpha ? element(p + l.alpha * Bytes) / maximum : 1.0f;
            bitmap.putRgba(x, y, c);
        }
    }
    return true;
}

// The bitmap's pixels as 8- or 16-bit elements, red, green, blue and (with alpha) alpha; each
// channel clamped to 0..1 and truncated. False when a request to end the program stopped a large
// picture part way.
bool copyBitmapToImage(Bitmap const& bitmap, DecodedImage& image) {
    bool const wide = image.layout.bits == 16;
    float const maximum = wide ? 65535.0f : 255.0f;
    int const channels = image.layout.elements();
    uint8_t* p = image.pixels.data();
    const RowInterruptPoll poll(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        if (poll.stop()) return false;
        for (int x = 0; x < image.width; ++x) {
            float c[4];
            bitmap.getRgba(x, y, c);
            for (int i = 0; i < channels; ++i) {
                float v = std::min(std::max(c[i], 0.0f), 1.0f);
                if (!(v >= 0.0f)) v = 0.0f; // not a number
                unsigned n = static_cast<unsigned>(v * maximum);
                if (wide) {
                    *p++ = static_cast<uint8_t>(n >> 8);
                    *p++ = static_cast<uint8_t>(n);
                } else {
                    *p++ = static_cast<uint8_t>(n);
                }
            }
        }
    }
    return true;
}

} // namespace

char const* imageio::description(char*) {
    return "libPNG libJPEG giflib libtiff OpenEXR ";
}

Bitmap* imageio::load(char const* path, PGTextStream* out) {
    return loadImage(path, out);
}

int imageio::save(char const* path, Bitmap const* bitmap, bmp_save_options const& options) {
    switch (options.format.type) {
    case image_format_png:
    case image_format_tga:
    case image_format_tif:
        return saveImage(path, bitmap, options);
    case image_format_jpg:
        return saveJPEG(path, bitmap, options);
    case image_format_exr:
        return saveEXR(path, bitmap, options);
    default:
        return -1;
    }
}

int imageio::save(char const*, BitmapMultiChannel const*, bmp_save_options const&) {
    return -1;
}

image_format imageio::available_format(image_format f) {
    // The codes written by the program itself (bmp, hdr) and by this module stay: a file is
    // written in the format its name and settings ask for. "none" and unknown codes have no
    // writer, and saving them would fail without a word, so they become PNG.
    switch (f) {
    case image_format_bmp:
    case image_format_hdr:
    case image_format_png:
    case image_format_jpg:
    case image_format_tga:
    case image_format_tif:
    case image_format_exr:
        return f;
    default:
        return image_format_png;
    }
}

Bitmap* imageio::loadImage(char const* path, PGTextStream* out) {
    if (!path) return nullptr;
    std::vector<uint8_t> data;
    switch (image_codec::readFile(path, data)) {
    case readNotOpened:
        report(out, path, "the file cannot be opened");
        return nullptr;
    case readStopped:
        report(out, path, readFailure);
        return nullptr;
    case readUnknown:
        report(out, path, "unknown image format");
        return nullptr;
    case readWhole:
        break;
    }
    return decodeImage(data.data(), data.size(), path, out);
}

Bitmap* imageio::loadBytes(uint8_t const* data, size_t size, char const* path, PGTextStream* out) {
    return decodeImage(data, size, path ? path : "", out);
}

Bitmap* imageio::decodeImage(uint8_t const* data, size_t size, char const* path, PGTextStream* out) {
    using namespace image_codec;
    FileType type = detect(data, size);
    DecodedImage image;
    std::string error;
    BmpCutOff cutOff;
    bool ok = false;
    switch (type) {
    case bmpType:
        ok = decodeBmp(data, size, image, error, &cutOff);
        break;
    case gifType:
        ok = decodeGif(data, size, image, error);
        break;
    case jpegType:
        ok = decodeJpeg(data, size, image, error);
        break;
    case pcxType:
        ok = decodePcx(data, size, image, error);
        break;
    case pngType:
        ok = decodePng(data, size, image, error);
        break;
    case tgaType:
        ok = decodeTga(data, size, image, error);
        break;
    case tiffType:
        ok = decodeTiff(data, size, image, error);
        break;
    case exrType:
        ok = decodeExr(data, size, image, error);
        break;
    case unknownType:
        error = "unknown image format";
        break;
    }
    if (!ok) {
        report(out, path, type == unknownType ? error : std::string(typeName(type)) + ": " + error);
        return nullptr;
    }

    // The core module makes the program's bitmaps: float colour with alpha.
    BitmapMakerModule* maker = BitmapMakerModule::current();
    bmp_create_options options;
    options.flags = bmp_create_options::color | bmp_create_options::floating | bmp_create_options::alpha;
    Bitmap* bitmap = maker ? maker->createBitmap(options) : nullptr;
    if (!bitmap) {
        report(out, path, "no bitmap from the core module");
        return nullptr;
    }
    bitmap->alloc(image.width, image.height);
    if (!bitmap->ok()) {
        delete bitmap;
        report(out, path, terminate_request::pending() ? "reading interrupted" : "no memory for the pixels");
        return nullptr;
    }
    bool const copied = image.layout.bits == 32   ? copyImageToBitmap<4>(image, *bitmap, 1.0f)
                        : image.layout.bits == 16 ? copyImageToBitmap<2>(image, *bitmap, 65535.0f)
                                                  : copyImageToBitmap<1>(image, *bitmap, 255.0f);
    if (!copied) {
        delete bitmap;
        report(out, path, "reading interrupted");
        return nullptr;
    }
    if (cutOff.cut) reportBmpCutOff(out, *path ? path : nullptr, cutOff);
    return bitmap;
}

int imageio::saveImage(char const* path, Bitmap const* bitmap, bmp_save_options const& options) {
    image_format const type = options.format.type;
    if (!path || !bitmap ||
        (type != image_format_png && type != image_format_tga && type != image_format_tif))
        return 0;
    int const w = bitmap->width(), h = bitmap->height();
    if (w < 1 || h < 1) return 0;

    bool const alpha = (options.format.flags & image_format_info::flagAlpha) != 0;
    // TGA has no 16-bit channels: its pixels are always written with 8 bits per channel.
    bool const wide = type != image_format_tga && (options.format.flags & image_format_info::flag16Bit) != 0;
    DecodedImage image;
    image.width = w;
    image.height = h;
    image.layout = wide ? (alpha ? ImagePixelLayout::rgba16() : ImagePixelLayout::rgb16())
                        : (alpha ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8());
    image.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * image.layout.bytesPerPixel());
    // Stopped by a request to end the program: no file is begun.
    if (!copyBitmapToImage(*bitmap, image)) return 0;

    ImageFile file(path, "wb");
    if (!file) return 0;
    std::string error;
    bool const written = type == image_format_png   ? image_codec::encodePng(image, file.stream, error)
                         : type == image_format_tga ? image_codec::encodeTga(image, file.stream, error)
                                                    : image_codec::encodeTiff(image, file.stream, error);
    return written && file.close() ? 1 : 0;
}

int imageio::saveEXR(char const* path, Bitmap const* bitmap, bmp_save_options const& options) {
    if (!path || !bitmap) return 0;
    if (bitmap->width() < 1 || bitmap->height() < 1) return 0;
    ImageFile file(path, "wb");
    if (!file) return 0;
    std::string error;
    bool const alpha = (options.format.flags & image_format_info::flagAlpha) != 0;
    bool const written = image_codec::encodeExr(*bitmap, alpha, file.stream, error);
    return written && file.close() ? 1 : 0;
}

int imageio::saveJPEG(char const* path, Bitmap const* bitmap, bmp_save_options const& options) {
    if (!path || !bitmap) return 0;
    if (bitmap->width() < 1 || bitmap->height() < 1) return 0;
    cext_object* stream = cext_fopen(path, "wb");
    if (!stream) return 0;
    std::string error;
    bool const colour = (options.format.flags & image_format_info::flagColor) != 0;
    bool const written = image_codec::encodeJpeg(*bitmap, options.quality, colour, stream, error);
    bool const closed = fcloseChecked(stream) == 0;
    return written && closed ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------

bool DecodedImage::allocate(int64_t w, int64_t h, ImagePixelLayout l, uint64_t limit, std::string& error) {
    if (w < 1 || h < 1) {
        error = "empty picture";
        return false;
    }
    uint64_t const count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (w > 1000000 || h > 1000000 || count > image_codec::maxPixels()) {
        error = "picture too large";
        return false;
    }
    if (count > limit) {
        error = "truncated file (the size does not fit the data)";
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    layout = l;
    pixels.assign(static_cast<size_t>(count) * l.bytesPerPixel(), 0);
    return true;
}

namespace image_codec {

namespace {
std::atomic<uint64_t> pixelLimit{defaultMaxPixels};
} // namespace

uint64_t maxPixels() {
    return pixelLimit.load(std::memory_order_relaxed);
}

void setMaxPixels(uint64_t count) {
    pixelLimit.store(count, std::memory_order_relaxed);
}

uint64_t maxFileBytes() {
    uint64_t const pixels = maxPixels();
    uint64_t const headers = uint64_t(16) << 20;
    return pixels > (UINT64_MAX - headers) / 16 ? UINT64_MAX : pixels * 16 + headers;
}

std::string const& lastReadFailure() {
    return readFailure;
}

void setLastReadFailure(std::string const& why) {
    readFailure = why;
}

bool showsImageFormat(uint8_t const* data, size_t size) {
    return detect(data, size) != unknownType || (size >= 2 && data[0] == '#' && data[1] == '?');
}

ReadResult readFile(char const* path, std::vector<uint8_t>& data) {
    ImageFile file(path, "rb");
    return readStream(file.stream, data);
}

ReadResult readStream(cext_object* stream, std::vector<uint8_t>& data) {
    readFailure.clear();
    ImageFile file(stream);
    if (!file) {
        readFailure = notFound;
        return readNotOpened;
    }
    uint64_t const bound = maxFileBytes();
    auto tooLong = [&] {
        readFailure = "the file is longer than " + std::to_string(bound) + " bytes, the bound of image files";
        return readStopped;
    };
    // A file that tells its length is refused before it is read, or held without regrowing;
    // devices and streams tell none and grow the buffer, never past the bound.
    uint64_t const length = flength(file.stream);
    if (length > bound) return tooLong();
    if (length > 0) data.reserve(static_cast<size_t>(length));
    std::vector<uint8_t> block(65536);
    for (;;) {
        if (terminate_request::pending()) {
            readFailure = "reading interrupted";
            return readStopped;
        }
        uint64_t n = fread(block.data(), 1, block.size(), file.stream);
        if (n == 0) break;
        if (data.size() + n > bound) return tooLong();
        if (data.size() + n > data.capacity())
            data.reserve(static_cast<size_t>(
                std::min<uint64_t>(std::max<uint64_t>(2 * data.capacity(), data.size() + n), bound)));
        bool const undetected = data.size() < signatureBytes;
        data.insert(data.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
        // The signature lies in the first bytes: a file that shows none is not read to its end.
        if (undetected && data.size() >= signatureBytes && !showsImageFormat(data.data(), data.size())) {
            // Not the file's length: the usual answer for what is not an image.
            return readUnknown;
        }
    }
    return readWhole;
}

FileType detect(uint8_t const* d, size_t n) {
    if (n >= 8 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G' && d[4] == 0x0D && d[5] == 0x0A &&
        d[6] == 0x1A && d[7] == 0x0A)
        return pngType;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return jpegType;
    if (n >= 4 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F' && d[3] == '8') return gifType;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return bmpType;
    // TIFF in either byte order, classic or large-file form.
    if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                   (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43))))
        return tiffType;
    if (n >= 4 && d[0] == 0x76 && d[1] == 0x2F && d[2] == 0x31 && d[3] == 0x01) return exrType;
    // PCX: manufacturer 10, a known version, run-length encoding 0 or 1.
    if (n >= 4 && d[0] == 0x0A && (d[1] <= 5 && d[1] != 1) && d[2] <= 1 &&
        (d[3] == 1 || d[3] == 2 || d[3] == 4 || d[3] == 8))
        return pcxType;
    if (isPlausibleTga(d, n)) return tgaType;
    return unknownType;
}

bool writeAll(cext_stream* out, std::vector<uint8_t> const& bytes, std::string& error) {
    constexpr size_t block = size_t(1) << 20;
    for (size_t done = 0; done < bytes.size();) {
        unsigned long n = static_cast<unsigned long>(std::min(block, bytes.size() - done));
        if (out->writeBytes(bytes.data() + done, n) != n) {
            error = "write failed";
            return false;
        }
        done += n;
    }
    return true;
}

char const* typeName(FileType type) {
    switch (type) {
    case bmpType:
        return "BMP";
    case gifType:
        return "GIF";
    case jpegType:
        return "JPEG";
    case pcxType:
        return "PCX";
    case pngType:
        return "PNG";
    case tgaType:
        return "TGA";
    case tiffType:
        return "TIFF";
    case exrType:
        return "OpenEXR";
    default:
        return "";
    }
}

} // namespace image_codec
