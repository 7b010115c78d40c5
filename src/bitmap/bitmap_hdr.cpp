// Radiance RGBE pictures: read into float RGB bitmaps from flat or new-style run-length
// scanlines; written as flat scanlines under a standard header.
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_file_io.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/number_text.h"
#include "core/terminate_request.h"
#include "core/rgb.h"
#include "core/s2n.h"

namespace {

constexpr char hdrFormatLine[] = "FORMAT=32-bit_rle_rgbe";

// The decimal integer after the marker; -1 when it has more digits than an int can hold, so that
// the size is refused instead of wrapping.
int sizeAfter(char const* marker) {
    char const* p = marker + 3;
    char const* digits = *p == '-' ? p + 1 : p;
    // Leading zeros add nothing to the value.
    while (digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9')
        ++digits;
    int n = 0;
    while (digits[n] >= '0' && digits[n] <= '9')
        ++n;
    if (n > 9) return -1;
    return modulo_2_int(p, 10);
}

// Reads flat records from (x, y) on to the end of the image; false when the file ends first (a
// picture cut off is not the picture the file claims, and is refused).
bool readFlat(ByteReader& in, BitmapFloatRGB& bitmap, rgb* pixels, int64_t from) {
    int64_t count = int64_t(bitmap.width()) * bitmap.height();
    uint8_t r[4];
    for (int64_t i = from; i < count; ++i) {
        if (!in.read(r, 4)) return false;
        CharRGBE{r[0], r[1], r[2], r[3]}.torgb(&pixels[i]);
    }
    return true;
}

// RGBE holds finite values only: not-a-number becomes 0 and infinities the largest finite float of
// their sign, so that the packing stays defined.
float finiteChannel(float c) {
    if (c != c) return 0.0f;
    if (c > FLT_MAX) return FLT_MAX;
    if (c < -FLT_MAX) return -FLT_MAX;
    return c;
}

} // namespace

int BitmapFloatRGB::loadhdrhead(cext_object* stream) {
    char line[256];
    if (!fgets(line, sizeof line, stream) || line[0] != '#' || line[1] != '?') return 0;
    bool format = false, haveHeight = false, haveWidth = false;
    int w = 0, h = 0;
    // A header is a few lines; a file that names no size within this many is no picture (an
    // endless stream after "#?" would otherwise be read for ever).
    int linesLeft = 4096;
    while (!(format && haveHeight && haveWidth)) {
        if (--linesLeft < 0 || terminate_request::pending() || !fgets(line, sizeof line, stream)) return 0;
        if (s2n_strncmp(line, hdrFormatLine, sizeof hdrFormatLine - 1) == 0) format = true;
        if (char const* y = s2n_strstr(line, "-Y ")) {
            h = sizeAfter(y);
            haveHeight = true;
        }
        if (char const* x = s2n_strstr(line, "+X ")) {
            w = sizeAfter(x);
            haveWidth = true;
        }
    }
    width_ = w;
    height_ = h;
    return 1;
}

int BitmapFloatRGB::loadpixels_rle(cext_object* stream) {
    int w = width(), h = height();
    rgb* pixels = bits_;
    if (!pixels) return 0;
    ByteReader in(stream);
    if (w < 8 || w > 32767) return readFlat(in, *this, pixels, 0) ? 1 : 0;
    std::vector<uint8_t> scan(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t m[4];
        if (!in.read(m, 4)) return 0;
        if (!(m[0] == 2 && m[1] == 2 && m[2] < 128)) {
            rgb* at = pixels + size_t(y) * size_t(w);
            CharRGBE{m[0], m[1], m[2], m[3]}.torgb(at);
            return readFlat(in, *this, pixels, int64_t(y) * w + 1) ? 1 : 0;
        }
        if (m[2] * 256 + m[3] != w) return 0;
        for (int c = 0; c < 4; ++c) {
            uint8_t* component = scan.data() + size_t(c) * size_t(w);
            int n = 0;
            while (n < w) {
                int code = in.get();
                int value = in.get();
                if (code < 0 || value < 0) return 0;
                if (code > 128) {
                    int count = code - 128;
                    if (count > w - n) return 0;
                    std::memset(component + n, value, size_t(count));
                    n += count;
                } else if (code > 0) {
                    if (code > w - n) return 0;
                    component[n++] = uint8_t(value);
                    if (!in.read(component + n, code - 1)) return 0;
                    n += code - 1;
                } else {
                    return 0;
                }
            }
        }
        rgb* row = pixels + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            CharRGBE{scan[size_t(x)], scan[size_t(w) + x], scan[size_t(2 * w) + x], scan[size_t(3 * w) + x]}
                .torgb(&row[x]);
    }
    return 1;
}

void BitmapFloatRGB::loadhdr(char const* path) {
    ImageFile file(path, "rb");
    loadhdr(file.stream);
}

void BitmapFloatRGB::loadhdr(cext_object* stream) {
    free();
    ImageFile file(stream);
    if (!file) return;
    char start[10];
    uint64_t got = fread(start, 1, sizeof start, file.stream);
    if (!file.seekTo(0) || got < 2 || start[0] != '#' || start[1] != '?') return;
    if (!loadhdrhead(file.stream)) {
        width_ = height_ = 0;
        return;
    }
    int64_t w = width_, h = height_;
    width_ = height_ = 0;
    if (w < 1 || h < 1) return;

    // The pixel limit of the image readers bounds the allocation; pixels cut off are refused
    // once the file runs out. Run-length rows must be complete: when the data begins with one, a
    // resolution whose smallest encoding the rest of the file cannot hold is refused before
    // allocating.
    if (uint64_t(w) * uint64_t(h) > image_codec::maxPixels()) return;
    uint64_t length = flength(file.stream);
    uint64_t here = ftell(file.stream);
    uint8_t first[4] = {0, 0, 0, 0};
    bool runLength = w >= 8 && w <= 32767 && fread(first, 1, 4, file.stream) == 4 && first[0] == 2 &&
                     first[1] == 2 && first[2] < 128;
    if (!file.seekTo(here)) return;
    if (runLength && length > 0) {
        uint64_t remaining = length > here ? length - here : 0;
        if (uint64_t(h) * uint64_t(4 + 8 * ((w + 126) / 127)) > remaining) return;
    }

    alloc(int(w), int(h));
    if (!ok()) return;
    if (!loadpixels_rle(file.stream)) free();
}

int Bitmap::saveHDR(char const* path) const {
    ImageFile file(path, "wb");
    if (!file) return 0;
    // Typed storage without a pixel array (one borrowing a null array) has nothing to read.
    bool readable = ok() || pixelFormat() == vpf_none;
    int w = readable ? width() : 0, h = readable ? height() : 0;
    if (w < 1 || h < 1) w = h = 0;

    char head[160] = "#?RADIANCE\nGAMMA=";
    s2n_numcat(2.2f, head);
    std::strcat(head, "\nEXPOSURE=");
    s2n_numcat(1.0f, head);
    std::strcat(head, "\n");
    std::strcat(head, hdrFormatLine);
    std::strcat(head, "\n\n-Y ");
    s2n_numcat(h, head);
    std::strcat(head, " +X ");
    s2n_numcat(w, head);
    std::strcat(head, "\n");
    size_t headLength = std::strlen(head);
    if (fwrite(head, 1, headLength, file.stream) != headLength) return 0;

    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rgb c;
            getcol(x, y, &c);
            c = rgb(finiteChannel(c.r), finiteChannel(c.g), finiteChannel(c.b));
            CharRGBE e;
            c.torgbe(&e);
            uint8_t* p = row.data() + size_t(x) * 4;
            p[0] = e.r;
            p[1] = e.g;
            p[2] = e.b;
            p[3] = e.e;
        }
        if (fwrite(row.data(), 1, row.size(), file.stream) != row.size()) return 0;
    }
    return file.close() ? 1 : 0;
}
