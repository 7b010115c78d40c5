// Windows bitmap files: uncompressed 4, 8, 24 and 32 bits per pixel are read into byte RGBA
// bitmaps; any bitmap is written as 24 bits, or 32 bits with alpha in the fourth byte.
#include <cstdint>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_file_io.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/module.h"
#include "platform/mult_base.h"
#include "platform/pg_module.h"
#include "platform/pt_base.h"
#include "platform/text_stream.h"

namespace {

constexpr int bmpHeaderSize = 54;
constexpr int32_t bmpPixelsPerMetre = 76200;

uint32_t u32le(uint8_t const* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t u16le(uint8_t const* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace

void image_codec::reportBmpCutOff(PGTextStream* out, char const* path, BmpCutOff const& cut) {
    if (!out) {
        ModulesList* list = ModulesList::base();
        auto* windowing = list ? static_cast<PGModule*>(list->get(ModulesList::slotWindowing)) : nullptr;
        MultBase* root = windowing ? windowing->getNativeBase() : nullptr;
        PTBase* text = root ? root->getPTBase() : nullptr;
        out = text ? text->getMainStream() : nullptr;
    }
    if (!out) return;
    *out << "**! BMP file '" << (path ? path : "(stream)") << "' is cut off after " << long(cut.rowsRead)
         << " of " << long(cut.rows) << " pixel rows; the missing rows at the "
         << (cut.topDown ? "bottom" : "top") << " are black" << pgtsEndLine;
}

void BitmapCharRGBA::loadbmp(char const* path) {
    ImageFile file(path, "rb");
    loadbmp(file.stream, path);
}

void BitmapCharRGBA::loadbmp(cext_object* stream, char const* name) {
    free();
    ImageFile file(stream);
    if (!file) return;

    uint8_t h[31];
    if (fread(h, 1, sizeof h, file.stream) != sizeof h || h[0] != 'B' || h[1] != 'M') return;

    uint32_t dataOffset = u32le(h + 10);
    uint32_t infoSize = u32le(h + 14);
    int64_t w, ht;
    int bits;
    if (infoSize == 12) {
        w = u16le(h + 18);
        ht = u16le(h + 20);
        bits = h[24];
    } else {
        w = int32_t(u32le(h + 18));
        ht = int32_t(u32le(h + 22));
        bits = u16le(h + 28);
        if (infoSize > 29 && h[30] != 0) return; // run-length or bit-field compression
    }
    if (bits != 4 && bits != 8 && bits != 24 && bits != 32) return;
    if (w < 1 || ht < 1) return;

    // Bytes of one row in the file, padding included (32-bit rows never need any).
    int64_t pixelBytes = bits == 4 ? (w + 1) / 2 : w * (bits / 8);
    int64_t rowBytes = (pixelBytes + 3) & ~int64_t(3);

    // The pixel limit of the image readers bounds what is allocated.
    if (uint64_t(w) * uint64_t(ht) > image_codec::maxPixels()) return;

    // The palette follows the information header, whatever its size.
    CharRGBA palette[256];
    for (CharRGBA& p : palette)
        p = CharRGBA{0, 0, 0, 255};
    if (bits <= 8) {
        int entries = bits == 4 ? 16 : 256;
        int64_t paletteAt = 14 + int64_t(infoSize);
        // The core header's palette entries are blue, green, red; the others add a fourth byte.
        const size_t entryBytes = infoSize == 12 ? 3 : 4;
        if (file.seekTo(uint64_t(paletteAt))) {
            uint8_t raw[256 * 4];
            uint64_t got = fread(raw, entryBytes, size_t(entries), file.stream);
            for (uint64_t i = 0; i < got; ++i) {
                uint8_t const* e = raw + i * entryBytes;
                palette[i] = CharRGBA{e[2], e[1], e[0], 255};
            }
        }
    }

    if (!file.seekTo(dataOffset)) return;
    alloc(int(w), int(ht));
    if (!ok()) return;

    // A file cut off inside its pixels keeps what it holds: the rows read stay, the rest of the
    // picture (its top) stays opaque black, and the log says so. A file that holds no pixel at
    // all (or whose pixel offset lies past its end) is no picture: refused.
    ByteReader in(file.stream);
    int64_t row = 0, x = 0;
    bool cut = false;
    for (; row < ht && !cut; ++row) {
        CharRGBA* out = bits_ + size_t(ht - 1 - row) * size_t(w);
        x = 0;
        switch (bits) {
        case 4:
            for (int64_t i = 0; i < pixelBytes; ++i) {
                int b = in.get();
                if (b < 0) {
                    cut = true;
                    break;
                }
                out[x++] = palette[b >> 4];
                if (x < w) out[x++] = palette[b & 15];
            }
            break;
        case 8:
            for (; x < w; ++x) {
                int b = in.get();
                if (b < 0) {
                    cut = true;
                    break;
                }
                out[x] = palette[b];
            }
            break;
        default: {
            int n = bits / 8;
            uint8_t p[4] = {0, 0, 0, 255};
            for (; x < w; ++x) {
                if (!in.read(p, n)) {
                    cut = true;
                    break;
                }
                out[x] = CharRGBA{p[2], p[1], p[0], p[3]};
            }
            break;
        }
        }
        if (!cut) in.skip(rowBytes - pixelBytes);
    }
    if (!cut) return;
    // The row the file ended in counts only for the pixels it delivered.
    const int64_t whole = row - 1;
    if (whole == 0 && x == 0) return free();
    image_codec::reportBmpCutOff(nullptr, name, image_codec::BmpCutOff{true, whole, ht, false});
}

int Bitmap::saveBMP(char const* path, char alpha) const {
    if (!ok()) return 0;
    int w = width(), h = height();
    int bits = alpha ? 32 : 24;
    int64_t pixelBytes = int64_t(w) * (bits / 8);
    int64_t rowBytes = alpha ? pixelBytes : (pixelBytes + 3) & ~int64_t(3);
    uint64_t imageBytes = uint64_t(rowBytes) * uint64_t(h);
    // The header's size fields are 32 bits wide.
    if (imageBytes > UINT32_MAX - bmpHeaderSize) return 0;
    ImageFile file(path, "wb");
    if (!file) return 0;

    uint8_t head[bmpHeaderSize] = {};
    head[0] = 'B';
    head[1] = 'M';
    put32(head + 2, uint32_t(bmpHeaderSize + imageBytes));
    put32(head + 10, bmpHeaderSize);
    put32(head + 14, 40);
    put32(head + 18, uint32_t(w));
    put32(head + 22, uint32_t(h));
    put16(head + 26, 1);
    put16(head + 28, uint16_t(bits));
    put32(head + 34, uint32_t(imageBytes));
    put32(head + 38, bmpPixelsPerMetre);
    put32(head + 42, bmpPixelsPerMetre);
    if (fwrite(head, 1, sizeof head, file.stream) != sizeof head) return 0;

    std::vector<uint8_t> row(size_t(rowBytes), 0);
    for (int y = h - 1; y >= 0; --y) {
        uint8_t* p = row.data();
        for (int x = 0; x < w; ++x) {
            rgba c;
            getcol(x, y, &c);
            *p++ = bitmap_pixels::floatToByte(c.b);
            *p++ = bitmap_pixels::floatToByte(c.g);
            *p++ = bitmap_pixels::floatToByte(c.r);
            if (alpha) *p++ = bitmap_pixels::floatToByte(c.a);
        }
        if (fwrite(row.data(), 1, row.size(), file.stream) != row.size()) return 0;
    }
    return file.close() ? 1 : 0;
}
