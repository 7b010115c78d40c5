// UTF-8 in its six-byte form: code points up to 0x7FFFFFFF in sequences of 1 to 6 bytes.
#pragma once

#include <cstdint>

class UTF8Codec {
public:
    // Decodes the sequence at text: its length, 0 for a sequence cut short by a NUL or a
    // non-continuation byte, -1 for a byte that starts no sequence (codePoint then unchanged).
    // Overlong forms are not detected here.
    static int decodeUnsafe(char const* text, int& codePoint);
    // Writes the 1 to 6 bytes of the code point without a terminator; returns how many.
    static int encode(int codePoint, char* out);
    // The number of bytes of the shortest form of a code point.
    static int encodedLength(int codePoint);
};

template <class T> class UTF8DecoderBuffer;
template <class T> class UTF8EncoderBuffer;

// A reusable array of code points, 0-terminated after each decode.
template <> class UTF8DecoderBuffer<int> {
public:
    UTF8DecoderBuffer() = default;
    ~UTF8DecoderBuffer() { delete[] codes; }
    UTF8DecoderBuffer(UTF8DecoderBuffer const&) = delete;
    UTF8DecoderBuffer& operator=(UTF8DecoderBuffer const&) = delete;

    // Decodes up to count code points (the whole text for count ~0) of shortest-form UTF-8; the
    // text position after the last sequence, or null on a broken or overlong sequence.
    char const* decode(char const* text, int unused, unsigned long count);

    int* codes = nullptr;
    unsigned long capacity = 0;
};

// A reusable byte buffer, NUL-terminated after each encode.
template <> class UTF8EncoderBuffer<int> {
public:
    UTF8EncoderBuffer() = default;
    ~UTF8EncoderBuffer() { delete[] bytes; }
    UTF8EncoderBuffer(UTF8EncoderBuffer const&) = delete;
    UTF8EncoderBuffer& operator=(UTF8EncoderBuffer const&) = delete;

    // Encodes a 0-terminated array; 0 for a negative code point, else 1.
    int encode(int const* codePoints);

    char* bytes = nullptr;
    unsigned long capacity = 0;
};
