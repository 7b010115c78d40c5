// Streams over memory: a growable block of bytes, and a text whose numbers are read and written
// as text.
#pragma once

#include "cext/cext_stream.h"

class cext_ram : public cext_object {
public:
    // A stream over caller memory: position 0, length and capacity size, not owned.
    cext_ram(void* data, unsigned long size);
    ~cext_ram() override;

    bool ok() override;
    // Copies what is there from the position; does not close the stream at the end.
    uint64_t readBytes(void* p, unsigned long n) override;
    // Grows the buffer (capacity 2 * capacity + 2, repeatedly) when the bytes do not fit.
    uint64_t writeBytes(void const* p, unsigned long n) override;
    // Positions are kept within the data: a seek past the end stops at the end.
    int seek(long long offset, int whence) override;
    int seek(unsigned long position) override;
    uint64_t tell() override;
    uint64_t length() override;

    unsigned char* data;
    uint64_t position = 0;
    uint64_t dataLength;
    uint64_t capacity;
    uint8_t owned = 0;
};

// Replaces the typed int and float operations of a stream by their text forms.
template <class Base> class cext_text_filter : public Base {
public:
    using Base::Base;
    using Base::read;
    using Base::write;

    int write(int v) override { return this->writeText(v); }
    int write(float v) override { return this->writeText(v, 1, 5); }
    int read(float* v) override { return this->readText(v); }
    int read(int* v) override { return this->readText(v); }
};

using cext_string = cext_ram;

// A memory stream over a NUL-terminated text (not owned), numbers as text.
class cext_text_string : public cext_text_filter<cext_string> {
public:
    explicit cext_text_string(char const* text);
    uint64_t writeBytes(void const* p, unsigned long n) override;
};
