// An array of bits in 64-bit words: bit i is bit i mod 64 of word i / 64.
#pragma once

#include <cstdint>

class BitArray {
public:
    BitArray() : words(nullptr), size(0) {}
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;
    ~BitArray() { freeMem(); }

    // Frees, then makes n clear bits (n = 0 leaves the array empty).
    void alloc(unsigned long n);
    void freeMem();
    // Keeps the words common to both sizes (bits beyond the old size in its
    // last word keep their values); new words are clear.
    void resize(unsigned long n);
    // Sets every bit of every word, including those past the size.
    void set();
    // Number of set bits among the first size bits.
    unsigned long ones() const;
    // Index of the first bit in [from, to) whose state is value (0 or not 0),
    // or -1; to is cut to the size.
    long findFirst(int value, unsigned long from, unsigned long to) const;

    unsigned long getSize() const { return size; }
    unsigned long wordCount() const { return (size + 63) / 64; }
    uint64_t* getWords() const { return words; }

    bool get(unsigned long i) const { return (words[i >> 6] >> (i & 63)) & 1; }
    void setBit(unsigned long i) { words[i >> 6] |= uint64_t(1) << (i & 63); }
    void clearBit(unsigned long i) { words[i >> 6] &= ~(uint64_t(1) << (i & 63)); }
    void putBit(unsigned long i, bool v) { v ? setBit(i) : clearBit(i); }

private:
    uint64_t* words;
    unsigned long size;
};
