// Reading the big-endian fields of LightWave object files from a memory buffer. Every read is
// bounded by an end pointer: a field that does not fit leaves the cursor where it was and marks the
// cursor as failed, so that a truncated or hostile file is noticed instead of read past.
#pragma once

#include <cstdint>
#include <cstring>

// Four characters as one big-endian number ('F','O','R','M' -> 0x464F524D).
constexpr int32_t lwoId(const char (&s)[5]) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(s[3])));
}

class LwoCursor {
public:
    LwoCursor(const unsigned char* begin, const unsigned char* endOfData) : p(begin), end(endOfData) {}

    bool failed() const { return bad; }
    bool atEnd() const { return p >= end; }
    uint64_t left() const { return p < end ? static_cast<uint64_t>(end - p) : 0; }

    uint32_t u1() { return has(1) ? *p++ : 0; }
    uint32_t u2() {
        if (!has(2)) return 0;
        uint32_t v = (static_cast<uint32_t>(p[0]) << 8) | p[1];
        p += 2;
        return v;
    }
    uint32_t u4() {
        if (!has(4)) return 0;
        uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | p[3];
        p += 4;
        return v;
    }
    int32_t id4() { return static_cast<int32_t>(u4()); }
    int32_t i2() { return static_cast<int16_t>(static_cast<uint16_t>(u2())); }
    float f4() {
        uint32_t bits = u4();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // An index: four bytes holding the low 24 bits when the first byte is 0xFF, else a U2.
    uint32_t vx() {
        if (!has(2)) return 0;
        if (p[0] != 0xFF) return u2();
        return u4() & 0xFFFFFF;
    }
    // A padded zero-terminated string: only the bytes at odd distances from its start are tested
    // for the terminator, and the cursor continues right after it. Returns the string's start, or
    // null (cursor marked failed) when no terminator lies within the data.
    const char* s0() {
        const unsigned char* start = p;
        for (const unsigned char* q = p + 1; q < end; q += 2)
            if (*q == 0) {
                p = q + 1;
                return reinterpret_cast<const char*>(start);
            }
        bad = true;
        return nullptr;
    }
    // Moves over n bytes; past the end the cursor fails and stays.
    bool skip(uint64_t n) {
        if (!has(n)) return false;
        p += n;
        return true;
    }

    const unsigned char* p;
    const unsigned char* end;

private:
    bool has(uint64_t n) {
        if (!bad && p <= end && static_cast<uint64_t>(end - p) >= n) return true;
        bad = true;
        return false;
    }
    bool bad = false;
};
