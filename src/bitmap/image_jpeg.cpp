// JPEG through libjpeg. The library's standard error handling ends the process; ours keeps the
// library's message and jumps back to the function that set up the compressor or decompressor,
// which then releases it and fails. Those functions hold no object with a destructor between the
// set-up and the jump: the library's buffers come from its own pools, ours belong to the caller.
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_interrupt.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_stream.h"

namespace {

constexpr size_t jpegBlockSize = 8192;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    JpegErrorManager* e = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings are ignored, except the end of the data in the middle of the picture (the file ends,
// or a marker stands where compressed data should go on): a truncated or corrupt file fails
// instead of being padded with grey.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)
            jpegErrorExit(cinfo);
        cinfo->err->num_warnings++;
    }
}

void jpegOutputMessage(j_common_ptr) {} // nothing ever reaches the terminal

void installErrorManager(JpegErrorManager& e) {
    jpeg_std_error(&e.pub);
    e.pub.error_exit = jpegErrorExit;
    e.pub.emit_message = jpegEmitMessage;
    e.pub.output_message = jpegOutputMessage;
    e.message[0] = 0;
}

// ---- reading: the whole file is in memory; asking for more data means it ended too soon

void sourceInit(j_decompress_ptr) {}

boolean sourceFill(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}

void sourceSkip(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<unsigned long>(n) > src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EOF);
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
}

void sourceTerm(j_decompress_ptr) {}

struct JpegReadState {
    uint8_t const* data;
    size_t size;
    DecodedImage* image;
    JpegErrorManager err;
};

void appendRow(DecodedImage& image, JSAMPROW row, int components, bool adobeInverted) {
    size_t const at = image.pixels.size();
    image.pixels.resize(at + static_cast<size_t>(image.width) * 3);
    uint8_t* p = image.pixels.data() + at;
    for (int x = 0; x < image.width; ++x, p += 3) {
        JSAMPLE const* s = row + static_cast<size_t>(x) * components;
        if (components == 1) {
            p[0] = p[1] = p[2] = s[0];
        } else if (components == 3) {
            p[0] = s[0], p[1] = s[1], p[2] = s[2];
        } else {
            // CMYK: Adobe writes the channels inverted.
            int c = s[0], m = s[1], yv = s[2], k = s[3];
            if (!adobeInverted) c = 255 - c, m = 255 - m, yv = 255 - yv, k = 255 - k;
            p[0] = static_cast<uint8_t>(c * k / 255);
            p[1] = static_cast<uint8_t>(m * k / 255);
            p[2] = static_cast<uint8_t>(yv * k / 255);
        }
    }
}

bool readJpeg(JpegReadState& s) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    installErrorManager(s.err);
    cinfo.err = &s.err.pub;
    if (setjmp(s.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 1L << 30;

    jpeg_source_mgr* src = static_cast<jpeg_source_mgr*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    src->init_source = sourceInit;
    src->fill_input_buffer = sourceFill;
    src->skip_input_data = sourceSkip;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = sourceTerm;
    src->next_input_byte = s.data;
    src->bytes_in_buffer = s.size;
    cinfo.src = src;

    jpeg_read_header(&cinfo, TRUE);
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        cinfo.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&cinfo);

    int const components = cinfo.output_components;
    if (components != 1 && components != 3 && components != 4) {
        std::strcpy(s.err.message, "unsupported colour space");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    uint64_t const count = uint64_t(cinfo.output_width) * cinfo.output_height;
    if (count == 0 || count > image_codec::maxPixels()) {
        std::strcpy(s.err.message, "picture too large");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Arithmetic coding can spend less than a bit on a block, so only Huffman data is bounded.
    if (!cinfo.arith_code && count / image_codec::jpegPixelsPerByte > s.size) {
        std::strcpy(s.err.message, "truncated file (the size does not fit the data)");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    DecodedImage& image = *s.image;
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.layout = ImagePixelLayout::rgb8();
    image.pixels.clear();
    // Rows are added as they are decoded, so a file that claims a huge picture and ends early
    // fails before the memory for the whole picture is taken.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * static_cast<JDIMENSION>(components), 1);
    // Listening for a request to end the program between the rows of a large picture.
    const RowInterruptPoll poll(image.width, image.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        if (poll.stop()) {
            std::strcpy(s.err.message, "reading interrupted");
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
        appendRow(image, row[0], components, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- writing: the program's own destination manager, 8192-byte blocks to a file-system stream

struct JpegDestination {
    jpeg_destination_mgr pub;
    cext_stream* stream;
    JOCTET* buffer;
};

void jpeg_mem_dest_init(j_compress_ptr cinfo) {
    JpegDestination* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, jpegBlockSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = jpegBlockSize;
}

boolean jpeg_mem_dest_empty_output_buffer(j_compress_ptr cinfo) {
    JpegDestination* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    if (dest->stream->writeBytes(dest->buffer, jpegBlockSize) != jpegBlockSize)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = jpegBlockSize;
    return TRUE;
}

void jpeg_mem_dest_term(j_compress_ptr cinfo) {
    JpegDestination* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    size_t const n = jpegBlockSize - dest->pub.free_in_buffer;
    if (n > 0 && dest->stream->writeBytes(dest->buffer, static_cast<unsigned long>(n)) != n)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JpegWriteState {
    Bitmap const* bitmap;
    int quality;
    bool colour;
    cext_stream* stream;
    JpegErrorManager err;
};

// Each pixel's colour clamped to 0..1, times 255, truncated: red, green and blue, or the grey of
// the colour when the picture is written in grey.
void encodeJpegRGB(j_compress_ptr cinfo, Bitmap const& bitmap, bool colour) {
    int const w = bitmap.width();
    int const components = colour ? 3 : 1;
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(w * components), 1);
    auto byteOf = [](float v) -> JSAMPLE {
        if (!(v > 0.0f)) return 0;
        if (v > 1.0f) v = 1.0f;
        return static_cast<JSAMPLE>(v * 255.0f);
    };
    for (int y = 0; y < bitmap.height(); ++y) {
        JSAMPLE* p = row[0];
        for (int x = 0; x < w; ++x) {
            rgba c;
            bitmap.getcol(x, y, &c);
            if (colour) {
                *p++ = byteOf(c.r);
                *p++ = byteOf(c.g);
                *p++ = byteOf(c.b);
            } else {
                *p++ = byteOf(bitmapGrey(c));
            }
        }
        jpeg_write_scanlines(cinfo, row, 1);
    }
}

bool writeJpeg(JpegWriteState& s) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    installErrorManager(s.err);
    cinfo.err = &s.err.pub;
    if (setjmp(s.err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);

    JpegDestination* dest = static_cast<JpegDestination*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(JpegDestination)));
    dest->pub.init_destination = jpeg_mem_dest_init;
    dest->pub.empty_output_buffer = jpeg_mem_dest_empty_output_buffer;
    dest->pub.term_destination = jpeg_mem_dest_term;
    dest->stream = s.stream;
    dest->buffer = nullptr;
    cinfo.dest = &dest->pub;

    cinfo.image_width = static_cast<JDIMENSION>(s.bitmap->width());
    cinfo.image_height = static_cast<JDIMENSION>(s.bitmap->height());
    // A grey picture is one component: the library accepts no other combination with grey input.
    cinfo.input_components = s.colour ? 3 : 1;
    cinfo.in_color_space = s.colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    encodeJpegRGB(&cinfo, *s.bitmap, s.colour);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

namespace image_codec {

bool decodeJpeg(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    JpegReadState s;
    s.data = data;
    s.size = size;
    s.image = &out;
    if (readJpeg(s)) return true;
    error = s.err.message;
    return false;
}

bool encodeJpeg(Bitmap const& bitmap, int quality, bool colour, cext_stream* out, std::string& error) {
    JpegWriteState s;
    s.bitmap = &bitmap;
    s.quality = quality;
    s.colour = colour;
    s.stream = out;
    if (writeJpeg(s)) return true;
    error = s.err.message;
    return false;
}

} // namespace image_codec
