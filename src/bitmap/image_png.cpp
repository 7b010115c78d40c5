// PNG through libpng. libpng reports errors by a jump back to the set-up point; the functions that
// set it up hold no object with a destructor between the set-up and the jump, and every buffer they
// fill belongs to their caller.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "bitmap/bitmap_interrupt.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_stream.h"

namespace {

// Carries one read or write through libpng's C callbacks. Its address goes to libpng twice, as the
// error pointer and as the I/O pointer, so the callbacks can reach the bytes, the stream and the
// message buffer. Whatever it points to belongs to the callers of readPng and writePng and must
// outlive those calls.
struct PngState {
    uint8_t const* data = nullptr; // reading: the file
    size_t size = 0;
    size_t pos = 0;
    cext_stream* stream = nullptr; // writing
    DecodedImage* image = nullptr;
    std::vector<png_bytep>* rows = nullptr;
    std::string* error = nullptr;
    char message[256] = {};
};

PngState* stateOf(png_structp png) {
    return static_cast<PngState*>(png_get_error_ptr(png));
}

// libpng requires that an error handler does not return. This one saves the text and jumps to the
// setjmp in readPng or writePng, which frees the libpng structures and returns false.
void pngError(png_structp png, png_const_charp text) {
    PngState* s = stateOf(png);
    // At most 255 of the 256 bytes are filled, so the last one keeps its initial zero and a long
    // text is cut, yet still terminated.
    std::strncpy(s->message, text ? text : "error", sizeof s->message - 1);
    png_longjmp(png, 1);
}

// With a null handler libpng would print its warnings to stderr; this one drops them.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t n) {
    PngState* s = static_cast<PngState*>(png_get_io_ptr(png));
    // pos never passes size, so the subtraction cannot wrap. png_error does not return: with size
    // 100 and pos 96, a request for 8 bytes ends the read before the memcpy.
    if (n > s->size - s->pos) png_error(png, "truncated file");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

void pngWrite(png_structp png, png_bytep data, size_t n) {
    PngState* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (s->stream->writeBytes(data, static_cast<unsigned long>(n)) != n) png_error(png, "write failed");
}

// Needed although empty: given a null flush function, libpng falls back to its own, which treats
// the I/O pointer as a FILE.
void pngFlush(png_structp) {}

// One deflated byte gives at most about 1032 bytes, that is 8256 pixels of one bit.
constexpr uint64_t pixelsPerByte = 8300;

bool readPng(PngState& s) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, pngError, pngWarning);
    if (!png) {
        std::strcpy(s.message, "no memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::strcpy(s.message, "no memory");
        return false;
    }
    // Each png_error after this point lands here with a non-zero value. png and info were set
    // before and are not changed later, so both are still valid to free.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &s, pngRead);
    png_read_info(png, info);

    int const colourType = png_get_color_type(png, info);
    int const depth = png_get_bit_depth(png, info);
    // These requests reduce the file's colour types to RGB or RGBA with 8 or 16 bits per sample,
    // the four layouts chosen from below. A 2-bit grey sample of 2, for example, becomes 170 and
    // then 170, 170, 170.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Gives 7 for an interlaced file and 1 otherwise. It has to come before png_read_update_info,
    // which fixes the row format.
    int const passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // From here on the png_get calls describe the converted rows, not the file. 16-bit samples are
    // left in PNG's order, high byte first, which is how decoded pictures hold them.
    int const outDepth = png_get_bit_depth(png, info);
    bool const alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    ImagePixelLayout layout = outDepth == 16
                                  ? (alpha ? ImagePixelLayout::rgba16() : ImagePixelLayout::rgb16())
                                  : (alpha ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8());
    // Ties the picture size to the file size: a 100-byte file may claim at most 830000 pixels.
    uint64_t const limit = static_cast<uint64_t>(s.size) * pixelsPerByte;
    if (!s.image->allocate(png_get_image_width(png, info), png_get_image_height(png, info), layout, limit,
                           *s.error)) {
        // A failed allocate returns normally instead of jumping, so the structures are freed here.
        // Its reason goes straight to the caller's error string.
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // png_read_row writes this many bytes through a bare pointer, so a mismatch with the buffer's
    // stride would overrun a row. For 100 pixels of 16-bit RGBA both must be 800.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(s.image->width) * layout.bytesPerPixel())
        png_error(png, "unexpected row layout");
    s.rows->resize(static_cast<size_t>(s.image->height));
    size_t const stride = static_cast<size_t>(s.image->width) * layout.bytesPerPixel();
    for (int y = 0; y < s.image->height; ++y)
        (*s.rows)[static_cast<size_t>(y)] = s.image->pixels.data() + static_cast<size_t>(y) * stride;
    // Row by row, as png_read_image would, listening for a request to end the program between
    // the rows of a large picture.
    const RowInterruptPoll poll(s.image->width, s.image->height);
    // An interlaced picture goes through its rows once per pass, each pass filling in more pixels,
    // so the same row buffers must be kept between passes.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < s.image->height; ++y) {
            if (poll.stop()) png_error(png, "reading interrupted");
            png_read_row(png, (*s.rows)[static_cast<size_t>(y)], nullptr);
        }
    png_read_end(png, nullptr); // a file cut anywhere before its end is refused
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Same pattern as readPng: failures after the setjmp, including a short write in pngWrite, come
// back through it with the text in message.
bool writePng(PngState& s) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, pngError, pngWarning);
    if (!png) {
        std::strcpy(s.message, "no memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::strcpy(s.message, "no memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    DecodedImage const& image = *s.image;
    png_set_write_fn(png, &s, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.layout.bits, image.layout.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    size_t const stride = static_cast<size_t>(image.width) * image.layout.bytesPerPixel();
    // Rows go out just as they lie in memory, with no reordering of channels or bytes.
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

namespace image_codec {

bool decodePng(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    std::vector<png_bytep> rows;
    PngState s;
    s.data = data;
    s.size = size;
    s.image = &out;
    s.rows = &rows;
    s.error = &error;
    if (readPng(s)) return true;
    // A reason already given by allocate is kept. The string must therefore be empty on entry for
    // libpng's text to be reported.
    if (error.empty()) error = s.message;
    return false;
}

bool encodePng(DecodedImage const& image, cext_stream* out, std::string& error) {
    PngState s;
    s.stream = out;
    // The cast only fits the shared struct; writePng reads the picture through a const reference.
    s.image = const_cast<DecodedImage*>(&image);
    s.error = &error;
    if (writePng(s)) return true;
    error = s.message;
    return false;
}

} // namespace image_codec
