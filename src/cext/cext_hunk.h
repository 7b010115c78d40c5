// Hunks: length-prefixed blocks in a seekable stream, optionally preceded by a 32-bit tag. The
// length field (1 to 8 bytes, high byte first) is filled in when the writer is destroyed, so a
// body's size need not be known in advance. Hunks nest.
#pragma once

#include <cstdint>

#include "cext/cext_stream.h"

class cextHunkWriter {
public:
    // A tag of 0 writes no tag; a width of 0 means 8. The stream must outlive the writer.
    cextHunkWriter(cext_object* stream, int tag, int width = 0);
    // Writes the body's length into the length field and leaves the stream at the body's end.
    ~cextHunkWriter();

    cextHunkWriter(cextHunkWriter const&) = delete;
    cextHunkWriter& operator=(cextHunkWriter const&) = delete;

    uint64_t lengthPosition = 0;
    cext_object* stream;
    int width;
};

class cextHunkSkipper {
public:
    // Reads the tag (when readTag is set) and the length; callers test the stream's ok() after.
    cextHunkSkipper(cext_object* stream, bool readTag, int width = 0);

    // True when the stream is not at the end of the body (the body was read misaligned).
    bool checkHunk();
    // Moves to the end of the body.
    void skipHunk();

    uint64_t bodyStart = 0;
    cext_object* stream;
    uint64_t bodyLength = 0;
    int tag = 0;
    int width;
};
