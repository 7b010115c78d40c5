// PCX files: 8-bit pictures with one plane (the 256-colour palette at the end of the file, or grey
// when the header says so), three planes (RGB) or four (RGBA), and 1-, 2- and 4-bit pictures of up
// to four planes with the header's 16-colour palette (one bit in one plane is black and white).
// Run-length encoded or stored.
#include "bitmap/image_codecs.h"

namespace {

constexpr size_t headerSize = 128;
constexpr size_t paletteSize = 769; // marker 12 and 256 RGB entries

uint16_t u16(uint8_t const* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

namespace image_codec {

bool decodePcx(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    if (size < headerSize) {
        error = "truncated file";
        return false;
    }
    int const encoding = data[2];
    int const bits = data[3];
    int64_t const width = int64_t(u16(data + 8)) - u16(data + 4) + 1;
    int64_t const height = int64_t(u16(data + 10)) - u16(data + 6) + 1;
    int const planes = data[65];
    int const lineBytes = u16(data + 66);
    int const paletteInfo = u16(data + 68);
    uint8_t const* const egaPalette = data + 16;

    bool const direct = bits == 8 && (planes == 3 || planes == 4);
    bool const indexed8 = bits == 8 && planes == 1;
    bool const indexedSmall = (bits == 1 || bits == 2 || bits == 4) && planes >= 1 && bits * planes <= 4;
    if (!direct && !indexed8 && !indexedSmall) {
        error = "unsupported bit depth";
        return false;
    }
    if (width < 1 || height < 1 || lineBytes < (width * bits + 7) / 8) {
        error = "invalid picture size";
        return false;
    }

    // The 256-colour palette follows the pixel data.
    size_t dataEnd = size;
    uint8_t const* palette = nullptr;
    if (indexed8) {
        if (size >= headerSize + paletteSize && data[size - paletteSize] == 12) {
            palette = data + size - paletteSize + 1;
            dataEnd = size - paletteSize;
        } else if (paletteInfo != 2) {
            error = "truncated file (no palette)";
            return false;
        }
    }

    size_t const remaining = dataEnd - headerSize;
    uint64_t const lineTotal = static_cast<uint64_t>(lineBytes) * static_cast<uint64_t>(planes);
    // A run of at most 63 bytes takes two bytes of the file.
    uint64_t const encodedLimit = encoding == 1 ? static_cast<uint64_t>(remaining) * 32 : remaining;
    uint64_t const rowLimit = encodedLimit / lineTotal;
    uint64_t const limit = rowLimit * static_cast<uint64_t>(width);
    if (!out.allocate(width, height,
                      planes == 4 && direct ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8(), limit,
                      error))
        return false;

    std::vector<uint8_t> line(static_cast<size_t>(lineTotal));
    uint8_t const* p = data + headerSize;
    uint8_t const* const end = data + dataEnd;
    int runLeft = 0;
    uint8_t runValue = 0;
    size_t const outBytes = out.layout.bytesPerPixel();
    for (int y = 0; y < out.height; ++y) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (encoding != 1) {
                if (p >= end) {
                    error = "truncated file";
                    return false;
                }
                line[i] = *p++;
                continue;
            }
            while (runLeft == 0) { // a run of length 0 is skipped
                if (p >= end) {
                    error = "truncated file";
                    return false;
                }
                uint8_t const c = *p++;
                if ((c & 0xC0) == 0xC0) {
                    if (p >= end) {
                        error = "truncated file";
                        return false;
                    }
                    runLeft = c & 0x3F;
                    runValue = *p++;
                } else {
                    runLeft = 1;
                    runValue = c;
                }
            }
            line[i] = runValue;
            --runLeft;
        }

        uint8_t* o = out.pixels.data() + static_cast<size_t>(y) * out.width * outBytes;
        for (int x = 0; x < out.width; ++x, o += outBytes) {
            if (direct) {
                for (int c = 0; c < planes; ++c)
                    o[c] = line[static_cast<size_t>(c) * lineBytes + x];
            } else if (indexed8) {
                uint8_t const index = line[static_cast<size_t>(x)];
                if (palette) {
                    o[0] = palette[index * 3], o[1] = palette[index * 3 + 1], o[2] = palette[index * 3 + 2];
                } else {
                    o[0] = o[1] = o[2] = index;
                }
            } else {
                int index = 0;
                for (int plane = 0; plane < planes; ++plane) {
                    int const bitPos = x * bits;
                    uint8_t const byte = line[static_cast<size_t>(plane) * lineBytes + bitPos / 8];
                    int const value = (byte >> (8 - bits - bitPos % 8)) & ((1 << bits) - 1);
                    index |= value << (plane * bits);
                }
                if (bits == 1 && planes == 1) {
                    o[0] = o[1] = o[2] = index ? 255 : 0;
                } else {
                    o[0] = egaPalette[index * 3], o[1] = egaPalette[index * 3 + 1],
                    o[2] = egaPalette[index * 3 + 2];
                }
            }
        }
    }
    // A damaged count or byte in the runs shifts every row after it: the data then ends with a
    // run spilling past the last row, or before the end of the file (or its palette).
    if (encoding == 1 && (runLeft != 0 || p != end)) {
        error = "damaged pixel data (the runs do not end with the last row)";
        return false;
    }
    return true;
}

} // namespace image_codec
