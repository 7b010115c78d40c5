// The zlib module: whole-block and streaming compression and decompression through the library.
#include "cext/zlib_module.h"

#include <new>

#include <zlib.h>

namespace {

// zlib refuses levels outside its range, so they are mapped first: -7 becomes the default, 12
// becomes 9, and 0 (no compression) stays 0.
int clampLevel(int level) {
    return level < 0 ? Z_DEFAULT_COMPRESSION : (level > 9 ? 9 : level);
}

// The handle given out for a stream: zlib's record and whether it has ended.
struct ZHandle {
    // zlib's internal state points back to this record, so a handle must stay at its address and
    // not be copied.
    z_stream z;
    bool ended;
};

} // namespace

void zlibm::destroy() {
    // The object must come from new, and nothing may touch it after this call.
    delete this;
}

char const* zlibm::name() {
    return "zlib";
}

char const* zlibm::description(char*) {
    return "zlib " ZLIB_VERSION " general purpose compression library, (C) Jean-loup Gailly and Mark Adler";
}

int zlibm::uncompress(unsigned char* dest, unsigned long* destLength, unsigned char const* source,
                      unsigned long sourceLength) {
    // The length goes in as the room in dest and comes out as the bytes written; the local has
    // zlib's own type.
    uLongf d = *destLength;
    int r = ::uncompress(dest, &d, source, sourceLength);
    *destLength = d;
    return r;
}

int zlibm::compress(unsigned char* dest, unsigned long* destLength, unsigned char const* source,
                    unsigned long sourceLength, int level) {
    uLongf d = *destLength;
    int r = ::compress2(dest, &d, source, sourceLength, clampLevel(level));
    *destLength = d;
    return r;
}

void* zlibm::createStream(int deflate, int level) {
    ZHandle* h = new (std::nothrow) ZHandle();
    if (!h) return nullptr;
    h->ended = false;
    z_stream* s = &h->z;
    // zlib reads the allocator fields during init, and inflateInit the input fields too, so they
    // are set before either call. Null allocators select zlib's own.
    s->zalloc = Z_NULL;
    s->zfree = Z_NULL;
    s->opaque = Z_NULL;
    s->next_in = Z_NULL;
    s->avail_in = 0;
    int r = deflate ? deflateInit(s, clampLevel(level)) : inflateInit(s);
    if (r != Z_OK) {
        delete h;
        return nullptr;
    }
    return h;
}

void zlibm::releaseStream(void* stream, int deflate) {
    ZHandle* h = static_cast<ZHandle*>(stream);
    if (!h) return;
    // The flag must be the one given to createStream, since each kind of state has its own end
    // function.
    if (deflate)
        deflateEnd(&h->z);
    else
        inflateEnd(&h->z);
    delete h;
}

void zlibm::streamLoadInput(void* stream, void const* data, unsigned long size) {
    z_stream* s = &static_cast<ZHandle*>(stream)->z;
    // Only the pointer is kept, so the data must stay in place until availIn reports 0. Input
    // still unread from an earlier load is dropped.
    s->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    s->avail_in = size > 0xFFFFFFFFul ? 0xFFFFFFFFu : uInt(size);
}

unsigned long zlibm::streamFlate(void* stream, int deflate, void* out, unsigned long outSize, int finish) {
    ZHandle* h = static_cast<ZHandle*>(stream);
    z_stream* s = &h->z;
    uInt room = outSize > 0xFFFFFFFFul ? 0xFFFFFFFFu : uInt(outSize);
    s->next_out = static_cast<Bytef*>(out);
    s->avail_out = room;
    int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    int r = deflate ? ::deflate(s, flush) : ::inflate(s, flush);
    if (r == Z_STREAM_END) h->ended = true;
    // Room that is no longer free was filled: 4096 offered with 1000 left gives 3096.
    return room - s->avail_out;
}

unsigned long zlibm::availIn(void* stream) {
    return static_cast<ZHandle*>(stream)->z.avail_in;
}

int zlibm::streamEnded(void* stream) {
    return static_cast<ZHandle*>(stream)->ended ? 1 : 0;
}
