// The scrambled-data layer: bytes combined by exclusive or with one keystream
// (RandomizerCharStream); a key (seed) says how many keystream bytes are
// skipped first, so every key selects a place in the same stream.
#pragma once

#include <cstdint>

#include "cext/cext_pipe.h"
#include "cext/randomizer.h"

// A scrambling stream over an inner stream that its owner keeps alive.
class cext_scrypt : public cext_stream {
public:
    cext_scrypt(cext_stream* inner, uint32_t seed) : inner(inner), keys(seed) {}

    // Reads the inner stream a byte at a time and unscrambles; stops at the
    // first byte that does not arrive.
    uint64_t readBytes(void* p, unsigned long n) override;
    // Scrambles each byte and writes it with put(); returns n.
    uint64_t writeBytes(void const* p, unsigned long n) override;

    // Combines size bytes of buffer in place with the keystream started at
    // offset; applying it twice restores the data.
    static void decrypt(void* buffer, uint32_t offset, unsigned long size);
    // A new key from a scrambled pass text (read with the keystream started at
    // seed up to its plain NUL, and never past limit bytes: a damaged text
    // without one ends there) and the seed. A seed of 0 gives 0.
    static uint32_t repass(char const* passText, uint32_t seed, unsigned long limit = ~0UL);
    // Unscrambles a text stored with the keystream started at seed into plain
    // (NUL-terminated, room bytes at most including the NUL). Returns the
    // length of the plain text, or -1 when no plain NUL is found within limit
    // stored bytes.
    static long unscrambleText(char const* stored, unsigned long limit, uint32_t seed, char* plain,
                               unsigned long room);

    static uint64_t readScrambled(cext_stream* from, RandomizerCharStream& keys, void* p, unsigned long n);
    static uint64_t writeScrambled(cext_stream* to, RandomizerCharStream& keys, void const* p,
                                   unsigned long n);

    cext_stream* inner;
    RandomizerCharStream keys;
};

// The seekable scrambling layer of archive entries: the byte at position p of
// the inner stream is always combined with keystream byte seed + p, whatever
// the order of reads, writes and seeks.
class cext_ocrypt : public cext_opipe_n<cext_object> {
public:
    cext_ocrypt(cext_object* inner, uint32_t seed);

    // Brings the keystream to the inner stream's position.
    void check_cursor();
    uint64_t readBytes(void* p, unsigned long n) override;
    uint64_t writeBytes(void const* p, unsigned long n) override;

    RandomizerCharStream keys;
    uint64_t cursor = 0;
    uint32_t seed;
};
