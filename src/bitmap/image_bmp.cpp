// Windows and OS/2 bitmaps beyond what the program's own BMP reader takes: 1, 4, 8, 16, 24 and 32
// bits per pixel, stored, run-length encoded (8 and 4 bits) or with bit-field masks (an alpha mask
// gives an alpha channel), rows from the bottom or from the top.
#include <algorithm>
#include <cstring>

#include "bitmap/image_codecs.h"

namespace {

uint32_t u32(uint8_t const* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t u16(uint8_t const* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A colour channel under a bit-field mask, scaled to 0..255.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t maximum = 0;

    explicit MaskChannel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!(m & 1))
            m >>= 1, ++shift;
        maximum = m;
    }
    uint8_t get(uint32_t v) const {
        if (!maximum) return 0;
        return static_cast<uint8_t>(uint64_t((v & mask) >> shift) * 255 / maximum);
    }
};

enum { biRgb = 0, biRle8 = 1, biRle4 = 2, biBitfields = 3, biAlphaBitfields = 6 };

} // namespace

namespace image_codec {

bool decodeBmp(uint8_t const* data, size_t size, DecodedImage& out, std::string& error, BmpCutOff* cutOff) {
    if (size < 26) {
        error = "truncated file";
        return false;
    }
    uint32_t const dataOffset = u32(data + 10);
    uint32_t const infoSize = u32(data + 14);
    if (infoSize < 12 || 14 + uint64_t(infoSize) > size) {
        error = "truncated file";
        return false;
    }
    uint8_t const* info = data + 14;
    int64_t width, height;
    int bits;
    uint32_t compression = biRgb, colours = 0;
    size_t paletteEntry = 4;
    if (infoSize == 12) {
        width = u16(info + 4);
        height = u16(info + 6);
        bits = u16(info + 10);
        paletteEntry = 3;
    } else if (infoSize >= 40) {
        width = static_cast<int32_t>(u32(info + 4));
        height = static_cast<int32_t>(u32(info + 8));
        bits = u16(info + 14);
        compression = u32(info + 16);
        colours = u32(info + 32);
    } else {
        error = "unsupported header";
        return false;
    }
    bool const topDown = height < 0;
    if (topDown) height = -height;

    // Bit fields: inside the larger headers, or right after the 40-byte one.
    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == biBitfields || compression == biAlphaBitfields) {
        int const count = compression == biAlphaBitfields ? 4 : 3;
        if (14 + 40 + uint64_t(count) * 4 > size) {
            error = "truncated file";
            return false;
        }
        for (int i = 0; i < count; ++i)
            masks[i] = u32(info + 40 + i * 4);
        if (infoSize >= 56) masks[3] = u32(info + 52);
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }

    bool const indexed = bits == 1 || bits == 4 || bits == 8;
    bool const masked = bits == 16 || bits == 32;
    bool okCombination = false;
    switch (compression) {
    case biRgb:
        okCombination = indexed || masked || bits == 24;
        break;
    case biRle8:
        okCombination = bits == 8;
        break;
    case biRle4:
        okCombination = bits == 4;
        break;
    case biBitfields:
    case biAlphaBitfields:
        okCombination = masked;
        break;
    default:
        break;
    }
    if (!okCombination) {
        error = "unsupported compression or bit depth";
        return false;
    }

    // The palette sits between the header (and its masks) and the pixels.
    uint8_t palette[256][3] = {};
    if (indexed) {
        uint64_t const maxColours = uint64_t(1) << bits;
        uint64_t const count = colours == 0 || colours > maxColours ? maxColours : colours;
        uint64_t paletteStart = 14 + uint64_t(infoSize);
        if (infoSize == 40 && compression == biBitfields) paletteStart += 12;
        if (paletteStart + count * paletteEntry > size) {
            error = "truncated file";
            return false;
        }
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t const* e = data + paletteStart + i * paletteEntry;
            palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0];
        }
    }
    if (dataOffset >= size) {
        error = "truncated file";
        return false;
    }
    uint8_t const* const pixels = data + dataOffset;
    size_t const remaining = size - dataOffset;

    MaskChannel const red(masks[0]), green(masks[1]), blue(masks[2]), alphaChannel(masks[3]);
    bool const alpha = masked && masks[3] != 0;
    ImagePixelLayout const layout = alpha ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8();
    bool const rle = compression == biRle8 || compression == biRle4;
    // A file cut off inside its pixels loads what it holds, so only the pixel bound limits what an
    // uncompressed file may claim; it must hold one pixel at least.
    uint64_t limit = UINT64_MAX;
    if (rle) {
        limit = static_cast<uint64_t>(remaining) * 1024; // runs and skips cover many pixels per byte
    } else if (remaining < static_cast<uint64_t>(bits + 7) / 8) {
        error = "truncated file";
        return false;
    }
    if (!out.allocate(width, height, layout, limit, error)) return false;

    size_t const outBytes = layout.bytesPerPixel();
    auto target = [&](int64_t fileRow, int64_t x) {
        int64_t const y = topDown ? fileRow : out.height - 1 - fileRow;
        return out.pixels.data() + (static_cast<size_t>(y) * out.width + static_cast<size_t>(x)) * outBytes;
    };
    auto putIndex = [&](int64_t fileRow, int64_t x, unsigned index) {
        std::memcpy(target(fileRow, x), palette[index & 255], 3);
    };
    auto cutAfter = [&](int64_t rowsRead) {
        if (cutOff) *cutOff = BmpCutOff{true, rowsRead, out.height, topDown};
        return true;
    };

    if (!rle) {
        // Rows of stride bytes, of which the first rowBytes hold pixels (the last row's padding
        // may be missing); the row the file ends in keeps the pixels whose bits are all there.
        uint64_t const stride = ((static_cast<uint64_t>(out.width) * bits + 31) / 32) * 4;
        uint64_t const rowBytes = (static_cast<uint64_t>(out.width) * bits + 7) / 8;
        uint64_t const wholeRows = remaining >= rowBytes ? (remaining - rowBytes) / stride + 1 : 0;
        int64_t const rows = static_cast<int64_t>(std::min<uint64_t>(wholeRows, uint64_t(out.height)));
        bool const cut = rows < out.height;
        uint64_t const rest =
            cut && remaining > uint64_t(rows) * stride ? remaining - uint64_t(rows) * stride : 0;
        int64_t const lastPixels =
            static_cast<int64_t>(std::min<uint64_t>(rest * 8 / bits, uint64_t(out.width)));
        // The pixels the file does not reach are opaque black.
        if (cut && alpha)
            for (size_t i = 3; i < out.pixels.size(); i += outBytes)
                out.pixels[i] = 255;
        for (int64_t row = 0; row < rows + (cut ? 1 : 0); ++row) {
            uint8_t const* s = pixels + row * stride;
            int64_t const n = row < rows ? out.width : lastPixels;
            for (int64_t x = 0; x < n; ++x) {
                if (indexed) {
                    int64_t const bitPos = x * bits;
                    unsigned const index = (s[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
                    putIndex(row, x, index);
                } else if (bits == 24) {
                    uint8_t* o = target(row, x);
                    uint8_t const* e = s + x * 3;
                    o[0] = e[2], o[1] = e[1], o[2] = e[0];
                } else {
                    uint32_t const v = bits == 16 ? u16(s + x * 2) : u32(s + x * 4);
                    uint8_t* o = target(row, x);
                    o[0] = red.get(v), o[1] = green.get(v), o[2] = blue.get(v);
                    if (alpha) o[3] = alphaChannel.get(v);
                }
            }
        }
        return cut ? cutAfter(rows) : true;
    }

    // Run-length encoding: count and value pairs; a zero count introduces end of line (0), end of
    // picture (1), a skip (2, dx, dy) or a literal stretch (n >= 3, padded to two bytes). Data that
    // ends before the end of the picture keeps what it drew, the rows it finished counting as read;
    // data that drew no pixel is no picture.
    uint8_t const* p = pixels;
    uint8_t const* const end = pixels + remaining;
    int64_t x = 0, row = 0;
    bool drawn = false;
    bool const four = compression == biRle4;
    auto put = [&](unsigned index) {
        if (x < out.width && row < out.height) {
            putIndex(row, x, index);
            drawn = true;
        }
        ++x;
    };
    auto cutShort = [&]() {
        int64_t const rows = std::min<int64_t>(row + (x >= out.width ? 1 : 0), out.height);
        if (rows >= out.height) return true; // only the end mark is missing
        if (!drawn) {
            error = "truncated file";
            return false;
        }
        return cutAfter(rows);
    };
    for (;;) {
        if (end - p < 2) return cutShort();
        unsigned const count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(four ? (i & 1 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (end - p < 2) return cutShort();
            x += p[0];
            row += p[1];
            p += 2;
        } else {
            size_t const bytes = four ? (value + 1) / 2 : value;
            size_t const padded = (bytes + 1) & ~size_t(1);
            size_t const there = static_cast<size_t>(end - p);
            // Cut off inside the stretch: the pixels whose byte is there.
            unsigned const n = there >= bytes ? value : static_cast<unsigned>(four ? there * 2 : there);
            for (unsigned i = 0; i < n; ++i)
                put(four ? (i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            if (there < padded) {
                p = end;
                if (n < value) return cutShort();
                continue;
            }
            p += padded;
        }
        if (row >= out.height) return true;
    }
}

} // namespace image_codec
