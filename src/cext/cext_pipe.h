// Layers over another stream: the plain pipe, and the seeking rules of streams
// that can only be read forwards but can restart their source (rewinding).
#pragma once

#include <cstdint>

#include "cext/cext_stream.h"

// A stream over an inner stream, of which it holds one use.
template <class T> class cext_opipe_n : public T {
public:
    explicit cext_opipe_n(cext_object* innerStream) : inner(innerStream) {
        if (inner) inner->addUse();
    }
    ~cext_opipe_n() override {
        if (inner) inner->releaseUse();
    }

    bool ok() override { return inner && inner->ok() && this->okFlag; }
    void flush() override {
        if (inner) inner->flush();
    }
    using T::seek;
    int seek(long long offset, int whence) override { return inner ? inner->seek(offset, whence) : 0; }
    uint64_t tell() override { return inner ? inner->tell() : 0; }
    uint64_t readBytes(void* p, unsigned long n) override { return inner ? inner->readBytes(p, n) : 0; }
    uint64_t writeBytes(void const* p, unsigned long n) override {
        return inner ? inner->writeBytes(p, n) : 0;
    }

    cext_object* inner;
};

// Restarts a source from its beginning.
class cextRewind {
public:
    virtual void rewind() = 0;

protected:
    ~cextRewind() = default;
};

// Seeking by reading: forwards skips what lies between, backwards (or to the
// same place) restarts the source and skips from the beginning. The stream's
// readBytes advances position.
template <class Base> class cext_rewind_seek : public Base, public cextRewind {
public:
    using Base::Base;

    static constexpr uint64_t unknownLength = ~uint64_t(0);

    int seek(unsigned long target) override {
        if (target > position) {
            this->skipBytesRaw(target - position);
        } else {
            position = 0;
            rewind();
            this->skipBytesRaw(target);
        }
        return 1;
    }
    int seek(long long offset, int whence) override {
        unsigned long target = 0;
        switch (whence) {
        case 0:
            target = (unsigned long)offset;
            break;
        case 1:
            target = (unsigned long)(position + (unsigned long long)offset);
            break;
        case 2: {
            long long t = (long long)length() - offset;
            target = t > 0 ? (unsigned long)t : 0;
            break;
        }
        default:
            break;
        }
        return seek(target);
    }
    uint64_t tell() override { return position; }
    uint64_t length() override {
        if (cachedLength == unknownLength) {
            uint64_t at = position;
            uint64_t skipped = this->skipBytesRaw(~0ul);
            cachedLength = at + skipped;
            position = 0;
            rewind();
            this->skipBytesRaw(at);
        }
        return cachedLength;
    }

    uint64_t position = 0;
    uint64_t cachedLength = unknownLength;
};

// A forward-only source made seekable; the concrete stream reads, advances
// position and restarts its source in rewind().
using cext_rewindable = cext_rewind_seek<cext_object>;
