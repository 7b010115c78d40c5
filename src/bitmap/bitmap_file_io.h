// Small helpers of the image readers and writers: a file opened through the file system for the
// length of one read or write, and a buffered byte reader over a stream.
#pragma once

#include <cstdint>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"

// Opens the path with the open description "ImageIO"; closes the stream when it goes.
class ImageFile {
public:
    ImageFile(char const* path, char const* mode)
        : stream(path ? cext_fopen(path, mode, cextFileOpMetaDataDescription("ImageIO")) : nullptr) {}
    // A stream the caller opened and closes (the bytes of a file already read, say).
    explicit ImageFile(cext_object* borrowed) : stream(borrowed), owned(false) {}
    ~ImageFile() {
        if (stream && owned) fclose(stream);
    }
    ImageFile(ImageFile const&) = delete;
    ImageFile& operator=(ImageFile const&) = delete;

    explicit operator bool() const { return stream != nullptr; }

    // Closes the file; false when its last bytes could not be written (a saver reports success
    // only after this). The destructor's own close does not look.
    bool close() {
        cext_object* s = stream;
        stream = nullptr;
        return fcloseChecked(s) == 0;
    }

    // Moves to an absolute position; true when the stream is there afterwards (streams report the
    // result of a seek in different ways, the position does not lie).
    bool seekTo(uint64_t position) {
        fseek(stream, static_cast<long long>(position), 0);
        return ftell(stream) == position;
    }

    cext_object* stream;

private:
    bool owned = true;
};

// Reads a stream through a block buffer; get() answers -1 at the end.
class ByteReader {
public:
    explicit ByteReader(cext_stream* s) : stream(s), buffer(65536) {}

    int get() {
        if (pos == len && !fill()) return -1;
        return buffer[pos++];
    }

    // n bytes into out; false when the stream ends first.
    bool read(uint8_t* out, int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            int c = get();
            if (c < 0) return false;
            out[i] = static_cast<uint8_t>(c);
        }
        return true;
    }

    // Skips up to n bytes; false when the stream ends first.
    bool skip(int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            if (get() < 0) return false;
        return true;
    }

private:
    bool fill() {
        if (ended) return false;
        len = static_cast<size_t>(fread(buffer.data(), 1, buffer.size(), stream));
        pos = 0;
        if (len == 0) ended = true;
        return len > 0;
    }

    cext_stream* stream;
    std::vector<uint8_t> buffer;
    size_t pos = 0;
    size_t len = 0;
    bool ended = false;
};
