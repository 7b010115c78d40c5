// The read buffer over a seekable stream: buffered reads, seeks and the position.
#include "cext/cext_buffered.h"

#include <cstdlib>
#include <cstring>

cextBuffered::cextBuffered(cext_object* innerStream, unsigned long bufferSize) : inner(innerStream) {
    if (!inner || bufferSize == 0) return;
    inner->addUse();
    buffer = static_cast<unsigned char*>(std::malloc(bufferSize));
    // The size is set only after the allocation succeeds, so 0 marks an unusable buffer for both
    // ok() and readBytes().
    if (buffer) size = bufferSize;
}

cextBuffered::~cextBuffered() {
    std::free(buffer);
    if (inner) inner->releaseUse();
}

bool cextBuffered::ok() {
    return size != 0 && okFlag;
}

uint64_t cextBuffered::readBytes(void* p, unsigned long n) {
    if (size == 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(p);
    unsigned long total = fill - readPos < n ? fill - readPos : n;
    std::memcpy(out, buffer + readPos, total);
    readPos += total;
    if (readPos == fill) readPos = fill = 0;
    if (total == n) return total;

    unsigned long rest = n - total;
    // A small remainder refills the whole buffer, while one of at least size bytes goes straight
    // into the caller's memory. With size 4096, 96 bytes waiting and n = 5000, the remaining 4904
    // bypass the buffer.
    if (rest < size) {
        fill = (unsigned long)inner->readBytes(buffer, size);
        unsigned long take = fill < rest ? fill : rest;
        std::memcpy(out + total, buffer, take);
        readPos = take;
        total += take;
        if (readPos == fill)
            readPos = fill = 0;
        else
            return total;
    } else {
        total += (unsigned long)inner->readBytes(out + total, rest);
    }
    // Reached only when nothing waits in the buffer, so an inner stream that ended during a refill
    // cannot close this one before its last bytes are handed out.
    if (!inner->ok()) close();
    return total;
}

uint64_t cextBuffered::writeBytes(void const*, unsigned long) {
    return 0;
}

int cextBuffered::seek(unsigned long position) {
    // The waiting bytes belong to the old place and must not be served after the move.
    fill = readPos = 0;
    return inner ? inner->seek(position) : 0;
}

uint64_t cextBuffered::tell() {
    if (!inner) return 0;
    const uint64_t at = inner->tell();
    const uint64_t waiting = fill - readPos;
    // With the inner stream at 4096, fill 4096 and readPos 100, 3996 bytes wait and the reader
    // stands at 100.
    return at > waiting ? at - waiting : 0;
}

uint64_t cextBuffered::length() {
    return inner ? inner->length() : 0;
}
