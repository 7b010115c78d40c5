// Targa files. Read: colour-mapped, true-colour and grey pictures, uncompressed or run-length
// encoded, 8, 15, 16, 24 and 32 bits per pixel, in either row and column order. Written:
// uncompressed true colour, 24 bits, or 32 bits with alpha, top row first.
#include <cstring>

#include "bitmap/image_codecs.h"
#include "cext/cext_stream.h"

namespace {

constexpr size_t headerSize = 18;

// Two bytes, low byte first: 0x80 0x02 gives 640.
uint16_t u16(uint8_t const* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The fields of the 18-byte header as plain ints. The constructor checks nothing, so its caller
// must have made sure that 18 bytes are there. Bytes 8 to 11 are not read.
struct TgaHeader {
    int idLength, mapType, type;
    int mapFirst, mapLength, mapEntryBits;
    int width, height, bits, descriptor;

    explicit TgaHeader(uint8_t const* d)
        : idLength(d[0]), mapType(d[1]), type(d[2]), mapFirst(u16(d + 3)), mapLength(u16(d + 5)),
          mapEntryBits(d[7]), width(u16(d + 12)), height(u16(d + 14)), bits(d[16]), descriptor(d[17]) {}

    // The low three bits give the kind of picture and bit 3 the run-length encoding, so type 10 is
    // 8 + 2, encoded true colour.
    bool colourMapped() const { return (type & 7) == 1; }
    bool grey() const { return (type & 7) == 3; }
    bool rle() const { return (type & 8) != 0; }
    // Entries take whole bytes: 256 entries of 15 bits need 512. A true-colour or grey file may
    // carry a map too, and its size is needed to step over it.
    size_t mapBytes() const {
        return mapType == 1 ? static_cast<size_t>(mapLength) * ((mapEntryBits + 7) / 8) : 0;
    }
};

bool validEntryBits(int bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// One stored colour value (colour-map entry or true-colour pixel) as RGBA bytes.
void unpackColour(uint8_t const* p, int bits, uint8_t* out) {
    switch (bits) {
    case 15:
    case 16: {
        // Five bits each for red, green and blue from the top down, scaled to 0..255. 0x4210 holds
        // 16 three times, giving 131 each; its top bit is clear, so alpha is 0 when bits is 16,
        // while 15-bit values are opaque.
        unsigned v = u16(p);
        out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
        out[3] = bits == 16 && !(v & 0x8000) ? 0 : 255;
        break;
    }
    case 24:
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
        break;
    // Only 32 bits can arrive here, because isPlausibleTga has refused other sizes.
    default:
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
        break;
    }
}

} // namespace

namespace image_codec {

// Targa has no signature at its start, so the header is judged by whether its fields fit together.
// decodeTga relies on the result: pixels of one to four bytes, a non-empty picture, and a map
// wherever indices are used.
bool isPlausibleTga(uint8_t const* d, size_t n) {
    if (n < headerSize) return false;
    TgaHeader h(d);
    if (h.mapType > 1 || (h.descriptor & 0xC0) != 0 || h.width == 0 || h.height == 0) return false;
    switch (h.type & 7) {
    case 1:
        if (h.mapType != 1 || h.bits != 8 || !validEntryBits(h.mapEntryBits) || h.mapLength == 0)
            return false;
        break;
    case 2:
        if (!validEntryBits(h.bits)) return false;
        break;
    case 3:
        if (h.bits != 8 && h.bits != 16) return false;
        break;
    default:
        return false;
    }
    // The switch sees only the low three bits, so type 17 would pass there as type 1; its bit 4 is
    // caught here.
    if ((h.type & ~0xB) != 0) return false; // only types 1, 2, 3, 9, 10, 11
    if (h.mapType == 1 && !validEntryBits(h.mapEntryBits)) return false;
    return true;
}

bool decodeTga(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    if (!isPlausibleTga(data, size)) {
        error = "unsupported header";
        return false;
    }
    TgaHeader h(data);
    // The header is followed by the identification bytes, the colour map and the pixels, in that
    // order.
    size_t pos = headerSize + static_cast<size_t>(h.idLength);
    size_t const mapBytes = h.mapBytes();
    // Also catches an identification field that runs past the end, and so keeps the later size -
    // pos from wrapping.
    if (pos + mapBytes > size) {
        error = "truncated file";
        return false;
    }
    uint8_t const* map = data + pos;
    pos += mapBytes;

    int const pixelBytes = (h.bits + 7) / 8;
    int const alphaBits = h.descriptor & 15;
    bool alpha;
    // 32-bit colours always bring alpha, but the top bit of a 16-bit colour counts only if the
    // descriptor declares alpha bits. For 16-bit grey the second byte is the alpha.
    if (h.colourMapped())
        alpha = h.mapEntryBits == 32 || (h.mapEntryBits == 16 && alphaBits > 0);
    else if (h.grey())
        alpha = h.bits == 16;
    else
        alpha = h.bits == 32 || (h.bits == 16 && alphaBits > 0);

    size_t const remaining = size - pos;
    // A packet yields at most 128 pixels, so 128 per remaining byte is a generous bound. Unencoded
    // data is counted exactly: 300 bytes of 24-bit pixels allow 100.
    uint64_t const limit = h.rle() ? static_cast<uint64_t>(remaining) * 128 : remaining / pixelBytes;
    if (!out.allocate(h.width, h.height, alpha ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8(), limit,
                      error))
        return false;

    // One stored pixel into RGBA bytes; false for an index outside the colour map.
    auto convert = [&](uint8_t const* p, uint8_t* rgbaOut) {
        if (h.colourMapped()) {
            // The stored map starts at index mapFirst: with mapFirst 16, pixel value 20 selects
            // entry 4.
            int const index = p[0] - h.mapFirst;
            if (index < 0 || index >= h.mapLength) return false;
            unpackColour(map + static_cast<size_t>(index) * ((h.mapEntryBits + 7) / 8), h.mapEntryBits,
                         rgbaOut);
            if (!alpha) rgbaOut[3] = 255;
        } else if (h.grey()) {
            rgbaOut[0] = rgbaOut[1] = rgbaOut[2] = p[0];
            rgbaOut[3] = h.bits == 16 ? p[1] : 255;
        } else {
            unpackColour(p, h.bits, rgbaOut);
            if (h.bits == 16 && alphaBits == 0) rgbaOut[3] = 255;
        }
        return true;
    };

    bool const topDown = (h.descriptor & 0x20) != 0;
    bool const rightToLeft = (h.descriptor & 0x10) != 0;
    size_t const outBytes = out.layout.bytesPerPixel();
    uint64_t const total = static_cast<uint64_t>(out.width) * static_cast<uint64_t>(out.height);
    // Turns a pixel's place in file order into its place in the picture. For 4 by 3 pixels stored
    // bottom row first, i = 1 lands at x 1, y 2, or at x 2 if columns run right to left. Without
    // alpha only the first three bytes of the colour are copied.
    auto store = [&](uint64_t i, uint8_t const* c) {
        int const fileRow = static_cast<int>(i / static_cast<uint64_t>(out.width));
        int const fileColumn = static_cast<int>(i % static_cast<uint64_t>(out.width));
        int const y = topDown ? fileRow : out.height - 1 - fileRow;
        int const x = rightToLeft ? out.width - 1 - fileColumn : fileColumn;
        std::memcpy(out.pixels.data() + (static_cast<size_t>(y) * out.width + x) * outBytes, c, outBytes);
    };

    uint8_t const* p = data + pos;
    uint8_t const* const end = data + size;
    uint8_t colour[4];
    uint64_t i = 0;
    // Counts pixels over the whole picture, so a packet may cross the end of a row. Unencoded data
    // is handled as packets of one pixel without a header byte.
    while (i < total) {
        int count = 1;
        bool run = false;
        if (h.rle()) {
            if (p >= end) break;
            // 0x83 means four pixels repeating one stored value, 0x03 four values stored one after
            // another.
            count = (*p & 0x7F) + 1;
            run = (*p & 0x80) != 0;
            ++p;
        }
        // The test against total cuts off a last packet that claims more pixels than the picture
        // has.
        for (int k = 0; k < count && i < total; ++k, ++i) {
            // A run reads its value once; colour then keeps it for the remaining pixels.
            if (!run || k == 0) {
                if (end - p < pixelBytes) {
                    error = "truncated file";
                    return false;
                }
                if (!convert(p, colour)) {
                    error = "colour index outside the colour map";
                    return false;
                }
                p += pixelBytes;
            }
            store(i, colour);
        }
    }
    // Reached with pixels missing only when the data ended where a packet header was due.
    if (i < total) {
        error = "truncated file";
        return false;
    }
    return true;
}

bool encodeTga(DecodedImage const& image, cext_stream* out, std::string& error) {
    bool const alpha = image.layout.hasAlpha;
    uint8_t header[headerSize] = {};
    header[2] = 2; // uncompressed true colour
    header[12] = static_cast<uint8_t>(image.width);
    header[13] = static_cast<uint8_t>(image.width >> 8);
    header[14] = static_cast<uint8_t>(image.height);
    header[15] = static_cast<uint8_t>(image.height >> 8);
    header[16] = alpha ? 32 : 24;
    // 0x20 is the bit decodeTga tests for top row first; the low four bits give the alpha depth,
    // so the byte is 0x28 with alpha and 0x20 without.
    header[17] = static_cast<uint8_t>(0x20 | (alpha ? 8 : 0)); // top row first, alpha bits
    // Sizes have two bytes each in the header, and samples are written as single bytes. The test
    // comes before the first write, so a refused picture leaves the stream untouched.
    if (image.width > 65535 || image.height > 65535 || image.layout.bits != 8) {
        error = "picture too large for TGA";
        return false;
    }
    if (out->writeBytes(header, headerSize) != headerSize) {
        error = "write failed";
        return false;
    }
    size_t const bpp = image.layout.bytesPerPixel();
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * bpp);
    ImagePixelLayout const& l = image.layout;
    for (int y = 0; y < image.height; ++y) {
        uint8_t const* s = image.pixels.data() + static_cast<size_t>(y) * row.size();
        uint8_t* d = row.data();
        for (int x = 0; x < image.width; ++x, s += bpp, d += bpp) {
            // The file wants blue, green, red, the order unpackColour reads; the layout tells
            // where each sits in the source pixel.
            d[0] = s[l.blue];
            d[1] = s[l.green];
            d[2] = s[l.red];
            if (alpha) d[3] = s[l.alpha];
        }
        if (out->writeBytes(row.data(), static_cast<unsigned long>(row.size())) != row.size()) {
            error = "write failed";
            return false;
        }
    }
    return true;
}

} // namespace image_codec
