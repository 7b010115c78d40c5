// C-string and raw-memory helpers, and the strict floating-point identities of geometry.
#include "core/s2n.h"

#include <cstdint>
#include <cstring>

size_t s2n_strlen(const char* text) {
    const char* p = text;
    while (*p)
        ++p;
    return static_cast<size_t>(p - text);
}

// The assignment is the loop condition, so the terminator is copied before the loop ends. dst
// needs room for the text plus one byte.
char* s2n_strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

char* s2n_strcat(char* dst, const char* src) {
    s2n_strcpy(dst + s2n_strlen(dst), src);
    return dst;
}

char* s2n_strncpy(char* dst, const char* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (!src[i]) break;
    }
    return dst;
}

// A failed partial match moves the start by a single character, so overlapping candidates are
// found: "ab" in "aab" at index 1. The inner loop cannot run past the end of text, because there
// the terminator differs from a non-zero pattern character.
const char* s2n_strstr(const char* text, const char* pattern) {
    if (!*pattern) return text;
    for (; *text; ++text) {
        if (*text != *pattern) continue;
        size_t i = 1;
        while (pattern[i] && text[i] == pattern[i])
            ++i;
        if (!pattern[i]) return text;
    }
    return nullptr;
}

char* s2n_strstr(char* text, const char* pattern) {
    return const_cast<char*>(s2n_strstr(static_cast<const char*>(text), pattern));
}

namespace {

// OR-ing address and length tests both at once: the low three bits are clear only if both are
// multiples of 8. Length 13 has low bits 5 and fails at any address.
inline bool wordAligned(const void* a, size_t n) {
    return ((reinterpret_cast<uintptr_t>(a) | n) & 7) == 0;
}

// The multiplication repeats the low byte in all eight positions, 0xAB giving 0xABABABABABABABAB.
// The cast drops the higher bits of value first, which would otherwise spill into the other bytes.
inline uint64_t wordPattern(int value) {
    return 0x0101010101010101ull * static_cast<unsigned char>(value);
}

} // namespace

// The word loops go through memcpy so that they stay free of aliasing
// assumptions; the compiler turns each into a single 64-bit move. Loop
// pattern replacement is off so that the copies really run forwards, also
// over overlapping memory.
#define S2N_FORWARD __attribute__((optimize("no-tree-loop-distribute-patterns")))

S2N_FORWARD void* s2n_amemset(void* dst, int value, size_t n) {
    const uint64_t w = wordPattern(value);
    char* d = static_cast<char*>(dst);
    for (size_t i = 0, words = n / 8; i < words; ++i)
        std::memcpy(d + 8 * i, &w, 8);
    return dst;
}

S2N_FORWARD void* s2n_amemcpy(void* dst, const void* src, size_t n) {
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    for (size_t i = 0, words = n / 8; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, s + 8 * i, 8);
        std::memcpy(d + 8 * i, &w, 8);
    }
    return dst;
}

S2N_FORWARD void* s2n_memset(void* dst, int value, size_t n) {
    if (wordAligned(dst, n)) return s2n_amemset(dst, value, n);
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char c = static_cast<unsigned char>(value);
    for (size_t i = 0; i < n; ++i)
        d[i] = c;
    return dst;
}

S2N_FORWARD void* s2n_memcpy(void* dst, const void* src, size_t n) {
    // The length was covered by the first test, so src is checked with 0.
    if (wordAligned(dst, n) && wordAligned(src, 0)) return s2n_amemcpy(dst, src, n);
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dst;
}

// noipa keeps callers from learning that the argument comes back unchanged, so the call and its
// conversion to float stay.
__attribute__((noinline, noipa)) float strictfp(float value) {
    return value;
}

__attribute__((noinline, noipa)) double strictfpd(double value) {
    return value;
}
