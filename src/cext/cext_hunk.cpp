// Writing and skipping hunks: length-prefixed, optionally tagged blocks in a seekable stream.
#include "cext/cext_hunk.h"

namespace {

int normalWidth(int width) {
    return width <= 0 || width > 8 ? 8 : width;
}

} // namespace

cextHunkWriter::cextHunkWriter(cext_object* s, int tag, int w) : stream(s), width(normalWidth(w)) {
    if (!stream) return;
    if (tag != 0) stream->write(tag);
    lengthPosition = stream->tell();
    unsigned char zeros[8] = {};
    if (stream->writeBytes(zeros, width) != static_cast<uint64_t>(width)) stream->close();
}

cextHunkWriter::~cextHunkWriter() {
    // A failed stream has no meaningful positions left to patch.
    if (!stream || !stream->ok()) return;
    uint64_t end = stream->tell();
    uint64_t length = end >= lengthPosition + width ? end - lengthPosition - width : 0;
    unsigned char bytes[8];
    for (int i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(length >> (8 * (width - 1 - i)));
    stream->seek(static_cast<unsigned long>(lengthPosition));
    if (stream->writeBytes(bytes, width) != static_cast<uint64_t>(width)) stream->close();
    stream->seek(static_cast<unsigned long>(end));
}

cextHunkSkipper::cextHunkSkipper(cext_object* s, bool readTag, int w) : stream(s), width(normalWidth(w)) {
    if (!stream) return;
    if (readTag) stream->read(&tag);
    unsigned char bytes[8];
    if (stream->readBytes(bytes, width) != static_cast<uint64_t>(width)) {
        stream->close();
        return;
    }
    for (int i = 0; i < width; ++i)
        bodyLength = (bodyLength << 8) | bytes[i];
    if (!stream->ok()) return;
    // A body longer than what remains is a truncated hunk: fail rather than let readers run on.
    uint64_t here = stream->tell();
    uint64_t end = stream->length();
    if (bodyLength > (end > here ? end - here : 0)) {
        stream->close();
        return;
    }
    bodyStart = here;
}

bool cextHunkSkipper::checkHunk() {
    return !stream || stream->tell() != bodyStart + bodyLength;
}

void cextHunkSkipper::skipHunk() {
    if (stream) stream->seek(static_cast<unsigned long>(bodyStart + bodyLength));
}
