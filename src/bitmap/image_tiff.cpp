// TIFF output through libtiff. The file is composed in memory (libtiff seeks back to patch its
// directory offsets, which a network stream cannot do) and then written to the stream in one go.
// libtiff's errors and warnings are kept per file, never printed.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bitmap/image_codecs.h"
#include "cext/cext_stream.h"

namespace {

// A growing byte buffer with a position: the "file" libtiff writes.
struct TiffMemory {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    char message[256] = {};
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t n) {
    TiffMemory& m = *static_cast<TiffMemory*>(h);
    if (n <= 0 || m.pos >= m.bytes.size()) return 0;
    uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), m.bytes.size() - m.pos);
    std::memcpy(out, m.bytes.data() + m.pos, count);
    m.pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiffWrite(thandle_t h, void* data, tmsize_t n) {
    TiffMemory& m = *static_cast<TiffMemory*>(h);
    if (n < 0) return -1;
    uint64_t const end = m.pos + static_cast<uint64_t>(n);
    if (end > m.bytes.size()) m.bytes.resize(end);
    if (n) std::memcpy(m.bytes.data() + m.pos, data, static_cast<size_t>(n));
    m.pos = end;
    return n;
}

toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    TiffMemory& m = *static_cast<TiffMemory*>(h);
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m.pos)
                   : whence == SEEK_END ? static_cast<int64_t>(m.bytes.size())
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
    return static_cast<TiffMemory*>(h)->bytes.size();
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

bool composeTiff(DecodedImage const& image, TiffMemory& memory) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &memory);
    TIFF* tif = TIFFClientOpenExt("image", "w", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                  tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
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

} // namespace

namespace image_codec {

bool encodeTiff(DecodedImage const& image, cext_stream* out, std::string& error) {
    TiffMemory memory;
    if (!composeTiff(image, memory)) {
        error = memory.message[0] ? memory.message : "the TIFF library failed";
        return false;
    }
    return writeAll(out, memory.bytes, error);
}

} // namespace image_codec
