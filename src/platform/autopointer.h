// A counted pointer to one byte stream: storing a stream takes a use of it,
// releasing gives the use back (the last one destroys the stream).
#pragma once

#include "cext/cext_stream.h"

class autopointer {
public:
    autopointer() = default;
    autopointer(const autopointer&) = delete;
    autopointer& operator=(const autopointer&) = delete;
    ~autopointer() { release(); }

    cext_stream* get() const { return stream_; }
    cext_stream* operator->() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    // Takes a use of the new stream, then gives back the old one.
    void set(cext_stream* stream) {
        if (stream) stream->addUse();
        cext_stream* old = stream_;
        stream_ = stream;
        if (old) old->releaseUse();
    }
    void release() { set(nullptr); }

private:
    cext_stream* stream_ = nullptr;
};
