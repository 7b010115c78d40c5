// OpenEXR output. The picture keeps its float values unclamped (this is the format for high dynamic
// range), stored as half floats, the usual pixel type of EXR pictures. The file is composed in
// memory and then written to the stream. OpenEXR reports failures by exceptions: they are caught
// here, at the library's edge, and become a false result with the library's message.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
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
            frame.insert(names[i], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data() + i), xStride, yStride));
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

} // namespace image_codec
