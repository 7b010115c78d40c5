// OpenEXR. The picture keeps its float values unclamped (this is the format for high dynamic
// range): output stores them as half floats, the usual pixel type of EXR pictures, composed in
// memory and then written to the stream; input reads any RGB(A) or luminance picture from the
// whole file in memory. OpenEXR reports failures by exceptions: they are caught here, at the
// library's edge, and become a false result with the library's message.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <half.h>

#include <cstring>
#include <exception>

#include "bitmap/bitmap.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_stream.h"

namespace {

// The "file" OpenEXR writes: a growing byte buffer with a position.
class ExrMemory : public Imf::OStream {
public:
    ExrMemory() : Imf::OStream("image") {}

    void write(char const c[], int n) override {
        if (n <= 0) return;
        uint64_t const end = pos + static_cast<uint64_t>(n);
        if (end > bytes.size()) bytes.resize(end);
        std::memcpy(bytes.data() + pos, c, static_cast<size_t>(n));
        pos = end;
    }
    uint64_t tellp() override { return pos; }
    void seekp(uint64_t p) override { pos = p; }

    std::vector<uint8_t> bytes;

private:
    uint64_t pos = 0;
};

// The "file" OpenEXR reads: the bytes of the whole file. Reading past the end is the library's
// input error.
class ExrSource : public Imf::IStream {
public:
    ExrSource(uint8_t const* data, size_t size) : Imf::IStream("image"), data(data), size(size) {}

    bool read(char c[], int n) override {
        if (n < 0 || pos > size || static_cast<uint64_t>(n) > size - pos)
            throw Iex::InputExc("the file ends before its picture does");
        std::memcpy(c, data + pos, static_cast<size_t>(n));
        pos += static_cast<uint64_t>(n);
        return pos < size;
    }
    uint64_t tellg() override { return pos; }
    void seekg(uint64_t p) override { pos = p; }
    void clear() override {}

private:
    uint8_t const* data;
    uint64_t size;
    uint64_t pos = 0;
};

} // namespace

namespace image_codec {

bool encodeExr(Bitmap const& bitmap, bool alpha, cext_stream* out, std::string& error) {
    int const w = bitmap.width(), h = bitmap.height();
    if (w < 1 || h < 1) {
        error = "empty picture";
        return false;
    }
    int const channels = alpha ? 4 : 3;
    std::vector<half> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * channels);
    half* p = pixels.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float c[4];
            bitmap.getRgba(x, y, c);
            for (int i = 0; i < channels; ++i)
                *p++ = half(c[i]);
        }

    ExrMemory memory;
    try {
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        static char const* const names[4] = {"R", "G", "B", "A"};
        Imf::FrameBuffer frame;
        size_t const xStride = sizeof(half) * channels;
        size_t const yStride = xStride * static_cast<size_t>(w);
        for (int i = 0; i < channels; ++i) {
            header.channels().insert(names[i], Imf::Channel(Imf::HALF));
            frame.insert(names[i],
                         Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data() + i), xStride, yStride));
        }
        Imf::OutputFile file(memory, header);
        file.setFrameBuffer(frame);
        file.writePixels(h);
    } catch (std::exception const& e) {
        error = e.what();
        return false;
    } catch (...) {
        error = "the OpenEXR library failed";
        return false;
    }
    return writeAll(out, memory.bytes, error);
}

bool decodeExr(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    try {
        ExrSource source(data, size);
        Imf::RgbaInputFile file(source);
        Imath::Box2i const window = file.dataWindow();
        int64_t const w = static_cast<int64_t>(window.max.x) - window.min.x + 1;
        int64_t const h = static_cast<int64_t>(window.max.y) - window.min.y + 1;
        // Compressed scan lines can describe large pictures in few bytes: only the general pixel
        // limit bounds the size.
        if (!out.allocate(w, h, ImagePixelLayout::rgbaFloat(), maxPixels(), error)) return false;
        std::vector<Imf::Rgba> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
        // The frame buffer is addressed by the data window's own coordinates.
        Imf::Rgba* origin = pixels.data() - static_cast<ptrdiff_t>(window.min.x) -
                            static_cast<ptrdiff_t>(window.min.y) * static_cast<ptrdiff_t>(w);
        file.setFrameBuffer(origin, 1, static_cast<size_t>(w));
        file.readPixels(window.min.y, window.max.y);
        float* d = reinterpret_cast<float*>(out.pixels.data());
        for (Imf::Rgba const& p : pixels) {
            *d++ = p.r;
            *d++ = p.g;
            *d++ = p.b;
            *d++ = p.a;
        }
        return true;
    } catch (std::exception const& e) {
        error = e.what();
    } catch (...) {
        error = "the OpenEXR library failed";
    }
    return false;
}

} // namespace image_codec
