// The decoders and encoders behind the image module. Every decoder works on the whole file in
// memory and hands back its pixels in one of a few direct layouts (palettes already expanded);
// every failure is a false result with a short reason, never a crash, a message of the library on
// the terminal or an ended process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Bitmap;
class cext_object;
class cext_stream;
class PGTextStream;

// Where the elements of one pixel sit, how wide they are and whether alpha is present (pixels of
// four elements with alpha, three without). 16-bit elements are stored high byte first; 32-bit
// elements are floats in the machine's byte order, 1 standing for full intensity and not clamped.
struct ImagePixelLayout {
    uint8_t red, green, blue, alpha; // element positions within a pixel
    uint8_t bits;                    // 8, 16 or 32 (float)
    bool hasAlpha;

    int elements() const { return hasAlpha ? 4 : 3; }
    size_t bytesPerPixel() const { return static_cast<size_t>(elements()) * (bits / 8); }

    static ImagePixelLayout rgb8() { return {0, 1, 2, 3, 8, false}; }
    static ImagePixelLayout rgba8() { return {0, 1, 2, 3, 8, true}; }
    static ImagePixelLayout rgb16() { return {0, 1, 2, 3, 16, false}; }
    static ImagePixelLayout rgba16() { return {0, 1, 2, 3, 16, true}; }
    static ImagePixelLayout rgbaFloat() { return {0, 1, 2, 3, 32, true}; }
};

// A decoded picture: rows from the top, pixels from the left, no gaps between rows.
struct DecodedImage {
    int width = 0;
    int height = 0;
    ImagePixelLayout layout = ImagePixelLayout::rgb8();
    std::vector<uint8_t> pixels;

    // Sizes the picture; false (with a reason) when the size is not usable or the pixel count
    // exceeds limit, the most that the remaining input can describe.
    bool allocate(int64_t w, int64_t h, ImagePixelLayout l, uint64_t limit, std::string& error);
};

namespace image_codec {

// The most pixels any picture may have, whatever its file claims. A highly compressed file (a
// PNG of one colour) can legitimately describe a huge picture, so no bound from the input holds
// for every format: this setting does. The default, 2^26 pixels (8192 x 8192), takes 1 GB as
// float RGBA; a program that needs larger pictures raises it.
constexpr uint64_t defaultMaxPixels = uint64_t(1) << 26;
uint64_t maxPixels();
void setMaxPixels(uint64_t count);
// The longest image file read: 16 bytes for each pixel the bound allows (float RGBA, the widest
// layout a decoder keeps) and 16 MB for headers and metadata; 1040 MB by default. A longer file, or
// a device or stream that never ends, is refused before it fills the memory.
uint64_t maxFileBytes();
// Why the last image read on this thread stopped before the end of its file ("not found" when it
// could not be opened, the bound, a terminate request); empty when it did not.
std::string const& lastReadFailure();
void setLastReadFailure(std::string const& why);
// The failure of a file that could not be opened.
constexpr char const* notFound = "not found";
// What readFile made of a file.
enum ReadResult { readWhole, readNotOpened, readStopped, readUnknown };
// The whole file in memory, opened and read once (a pipe cannot be read twice). Its first block
// must show an image format (one the decoders below take or a Radiance picture), the rest is read
// up to maxFileBytes, and a terminate request stops the read between blocks: a device or an
// endless stream named as an image ends instead of filling the memory. readNotOpened and
// readStopped leave the reason in lastReadFailure; readUnknown is a file whose first bytes show
// no image format.
ReadResult readFile(char const* path, std::vector<uint8_t>& data);
// The same from a stream the caller opened (and closes); null reads as a file not found.
ReadResult readStream(cext_object* stream, std::vector<uint8_t>& data);
// Whether the first bytes show a format readFile takes.
bool showsImageFormat(uint8_t const* data, size_t size);
// Huffman-coded JPEG data needs at least one bit per 8 x 8 block of every scan: no file can
// describe more pixels than this many per byte.
constexpr uint64_t jpegPixelsPerByte = 512;

enum FileType { unknownType, bmpType, gifType, jpegType, pcxType, pngType, tgaType, tiffType, exrType };

// The file type by the first bytes (TGA, which has no signature, by a plausible header).
FileType detect(uint8_t const* data, size_t size);
char const* typeName(FileType type);

// Where a BMP file's pixels end before its picture does: such a file loads what it holds, the
// rest of the picture opaque black, and the user is warned. rowsRead counts the rows held whole,
// of rows; topDown files (first row the top one) miss their bottom rows instead of their top.
struct BmpCutOff {
    bool cut = false;
    int64_t rowsRead = 0;
    int64_t rows = 0;
    bool topDown = false;
};
// The warning for a cut-off BMP file: on out, or without one on the program's main stream (a
// reader has no caller's stream at hand); path null names a stream.
void reportBmpCutOff(PGTextStream* out, char const* path, BmpCutOff const& cut);

// A file cut off inside its pixels fills cutOff (when given) and loads; one that holds no pixel is
// refused.
bool decodeBmp(uint8_t const* data, size_t size, DecodedImage& out, std::string& error,
               BmpCutOff* cutOff = nullptr);
bool decodeGif(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
bool decodeJpeg(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
bool decodePcx(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
bool decodePng(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
bool decodeTga(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
// TIFF: RGB(A) strips of 8 or 16 bits keep their precision; every other layout libtiff can turn
// into colour (grey, palette, tiles, other orientations) arrives as 8-bit RGBA.
bool decodeTiff(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
// OpenEXR: the data window as float RGBA (alpha 1 when the file has none), values unclamped.
bool decodeExr(uint8_t const* data, size_t size, DecodedImage& out, std::string& error);
bool isPlausibleTga(uint8_t const* data, size_t size);

// Writers: the picture goes to the stream; false when the library or a write failed.
bool encodePng(DecodedImage const& image, cext_stream* out, std::string& error);
bool encodeTga(DecodedImage const& image, cext_stream* out, std::string& error);
bool encodeTiff(DecodedImage const& image, cext_stream* out, std::string& error);
// EXR keeps the bitmap's float values (half precision, not clamped); alpha adds the A channel.
bool encodeExr(Bitmap const& bitmap, bool alpha, cext_stream* out, std::string& error);

// Writes a picture composed in memory to the stream in blocks; false (with the reason) when one
// is short.
bool writeAll(cext_stream* out, std::vector<uint8_t> const& bytes, std::string& error);

// JPEG output straight from a bitmap; colour selects three RGB components, otherwise one grey
// component. false when the library or a write failed.
bool encodeJpeg(Bitmap const& bitmap, int quality, bool colour, cext_stream* out, std::string& error);

} // namespace image_codec
