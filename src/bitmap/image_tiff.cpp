// TIFF through libtiff. Output is composed in memory (libtiff seeks back to patch its directory
// offsets, which a network stream cannot do) and then written to the stream in one go; input is
// read from the whole file in memory. libtiff's errors and warnings are kept per file, never
// printed.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bitmap/image_codecs.h"
#include "cext/cext_stream.h"

namespace {

// The "file" libtiff works on, with a position: a growing byte buffer it writes, or the bytes
// of a file it reads (input, which is never written).
struct TiffMemory {
    std::vector<uint8_t> bytes;
    uint8_t const* input = nullptr;
    uint64_t inputSize = 0;
    uint64_t pos = 0;
    char message[256] = {};

    uint8_t const* data() const { return input ? input : bytes.data(); }
    uint64_t size() const { return input ? inputSize : bytes.size(); }
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t n) {
    TiffMemory& m = *static_cast<TiffMemory*>(h);
    if (n <= 0 || m.pos >= m.size()) return 0;
    uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), m.size() - m.pos);
    std::memcpy(out, m.data() + m.pos, count);
    m.pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiffWrite(thandle_t h, void* data, tmsize_t n) {
    TiffMemory& m = *static_cast<TiffMemory*>(h);
    if (n < 0 || m.input) return -1;
    uint64_t const end = m.pos + static_cast<uint64_t>(n);
    if (end > m.bytes.size()) m.bytes.resize(end);
    if (n) std::memcpy(m.bytes.data() + m.pos, data, static_cast<size_t>(n));
    m.pos = end;
    return n;
}

toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    TiffMemory& m = *static_cast<TiffMemory*>(h);
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(m.pos)
                   : whence == SEEK_END ? static_cast<int64_t>(m.size())
                                        : 0;
    int64_t target = base + static_cast<int64_t>(offset);
    if (target < 0) return static_cast<toff_t>(-1);
    m.pos = static_cast<uint64_t>(target);
    return m.pos;
}

int tiffClose(thandle_t) {
    return 0;
}

toff_t tiffSize(thandle_t h) {
    return static_cast<TiffMemory*>(h)->size();
}

int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

// Keeps the first error message; a non-zero answer keeps libtiff's own handler (which prints)
// from being called.
int tiffError(TIFF*, void* user, char const*, char const* format, va_list args) {
    TiffMemory& m = *static_cast<TiffMemory*>(user);
    if (!m.message[0]) std::vsnprintf(m.message, sizeof m.message, format, args);
    return 1;
}

int tiffWarning(TIFF*, void*, char const*, char const*, va_list) {
    return 1;
}

// One row of the picture in the sample layout libtiff takes: red, green, blue (and alpha) per
// pixel, 16-bit samples in the machine's byte order.
void packRow(DecodedImage const& image, int y, std::vector<uint8_t>& row) {
    ImagePixelLayout const& l = image.layout;
    size_t const bpp = l.bytesPerPixel();
    int const bytes = l.bits / 8;
    int const channels = l.elements();
    uint8_t const order[4] = {l.red, l.green, l.blue, l.alpha};
    uint8_t const* s = image.pixels.data() + static_cast<size_t>(y) * image.width * bpp;
    if (bytes == 1) {
        uint8_t* d = row.data();
        for (int x = 0; x < image.width; ++x, s += bpp)
            for (int c = 0; c < channels; ++c)
                *d++ = s[order[c]];
    } else {
        uint16_t* d = reinterpret_cast<uint16_t*>(row.data());
        for (int x = 0; x < image.width; ++x, s += bpp)
            for (int c = 0; c < channels; ++c) {
                uint8_t const* e = s + order[c] * 2;
                *d++ = static_cast<uint16_t>((e[0] << 8) | e[1]);
            }
    }
}

// Opens the memory for libtiff in mode "w" or "r", its messages kept in the memory; null when
// libtiff refuses.
TIFF* openTiff(TiffMemory& memory, char const* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &memory);
    TIFF* tif = TIFFClientOpenExt("image", mode, &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                  tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

bool composeTiff(DecodedImage const& image, TiffMemory& memory) {
    TIFF* tif = openTiff(memory, "w");
    if (!tif) return false;

    ImagePixelLayout const& l = image.layout;
    uint16_t const channels = static_cast<uint16_t>(l.elements());
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(l.bits)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && l.hasAlpha) {
        // The alpha of a saved picture is not multiplied into its colours (as in PNG).
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (ok) ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * l.bytesPerPixel());
    for (int y = 0; ok && y < image.height; ++y) {
        packRow(image, y, row);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // The directory is written here; a failure shows in the flush.
    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok;
}

// Strips of contiguous RGB or RGBA samples of 8 or 16 bits, top row first, alpha (if any) not
// multiplied into the colours: the layout the writer above produces, read row by row at full
// precision. Everything else goes through libtiff's conversion to RGBA.
bool isDirectLayout(TIFF* tif) {
    uint16_t samples = 0, bits = 0, photometric = 0, planar = 0, format = 0, orientation = 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        return false;
    bool const alphaOk =
        samples == 3 ? extraCount == 0 : extraCount == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    return !TIFFIsTiled(tif) && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG &&
           format == SAMPLEFORMAT_UINT && orientation == ORIENTATION_TOPLEFT && (bits == 8 || bits == 16) &&
           (samples == 3 || samples == 4) && alphaOk;
}

bool readDirect(TIFF* tif, DecodedImage& out, std::string& error) {
    uint16_t samples = 0, bits = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    size_t const rowBytes = static_cast<size_t>(out.width) * out.layout.bytesPerPixel();
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != rowBytes) {
        error = "unexpected row layout";
        return false;
    }
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < out.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), 0) != 1) return false;
        uint8_t* d = out.pixels.data() + static_cast<size_t>(y) * rowBytes;
        if (bits == 8) {
            std::memcpy(d, row.data(), rowBytes);
            continue;
        }
        // libtiff hands 16-bit samples over in the machine's order; decoded pictures hold them
        // high byte first.
        for (size_t i = 0; i < rowBytes / 2; ++i) {
            uint16_t v;
            std::memcpy(&v, row.data() + 2 * i, 2);
            d[2 * i] = static_cast<uint8_t>(v >> 8);
            d[2 * i + 1] = static_cast<uint8_t>(v);
        }
    }
    return true;
}

// libtiff's conversion: 8-bit RGBA from the top left whatever the file's layout. It multiplies
// alpha into the colours, which a decoded picture keeps apart: that is undone here.
bool readConverted(TIFFRGBAImage& rgba, DecodedImage& out) {
    std::vector<uint32_t> raster(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    if (!TIFFRGBAImageGet(&rgba, raster.data(), static_cast<uint32_t>(out.width),
                          static_cast<uint32_t>(out.height)))
        return false;
    bool const alpha = out.layout.hasAlpha;
    uint8_t* d = out.pixels.data();
    for (uint32_t p : raster) {
        uint8_t const a = static_cast<uint8_t>(TIFFGetA(p));
        uint8_t c[3] = {static_cast<uint8_t>(TIFFGetR(p)), static_cast<uint8_t>(TIFFGetG(p)),
                        static_cast<uint8_t>(TIFFGetB(p))};
        for (uint8_t v : c)
            *d++ = !alpha || a == 255 ? v
                   : a == 0           ? 0
                                      : static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a));
        if (alpha) *d++ = a;
    }
    return true;
}

bool readTiff(TIFF* tif, DecodedImage& out, std::string& error) {
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
        error = "no picture size";
        return false;
    }
    // Compressed strips can describe large pictures in few bytes: only the general pixel limit
    // bounds the size.
    uint64_t const limit = image_codec::maxPixels();
    if (isDirectLayout(tif)) {
        uint16_t samples = 0, bits = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        ImagePixelLayout const layout =
            bits == 16 ? (samples == 4 ? ImagePixelLayout::rgba16() : ImagePixelLayout::rgb16())
                       : (samples == 4 ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8());
        return out.allocate(w, h, layout, limit, error) && readDirect(tif, out, error);
    }
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tif, reason)) {
        error = reason[0] ? reason : "a layout that cannot be shown as colour";
        return false;
    }
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 0, reason)) {
        error = reason[0] ? reason : "a layout that cannot be shown as colour";
        return false;
    }
    bool ok =
        out.allocate(w, h, rgba.alpha ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8(), limit, error) &&
        readConverted(rgba, out);
    TIFFRGBAImageEnd(&rgba);
    return ok;
}

} // namespace

namespace image_codec {

bool decodeTiff(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    TiffMemory memory;
    memory.input = data;
    memory.inputSize = size;
    TIFF* tif = openTiff(memory, "rm");
    bool ok = tif && readTiff(tif, out, error);
    if (tif) TIFFClose(tif);
    if (!ok && error.empty()) error = memory.message[0] ? memory.message : "the TIFF library failed";
    return ok;
}

bool encodeTiff(DecodedImage const& image, cext_stream* out, std::string& error) {
    TiffMemory memory;
    if (!composeTiff(image, memory)) {
        error = memory.message[0] ? memory.message : "the TIFF library failed";
        return false;
    }
    return writeAll(out, memory.bytes, error);
}

} // namespace image_codec
