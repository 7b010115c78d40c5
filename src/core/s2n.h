// C-string and raw-memory helpers of the core library, and the strict
// floating-point identities used by geometry comparisons.
#pragma once

#include <cstddef>

// Length of a NUL-terminated text (the text must not be null).
size_t s2n_strlen(const char* text);
// Copies src with its terminator into dst; returns dst.
char* s2n_strcpy(char* dst, const char* src);
// Appends src to the text in dst; returns dst.
char* s2n_strcat(char* dst, const char* src);
// Copies at most n bytes and stops after copying the terminator. It neither
// pads nor terminates when n is reached first. Returns dst.
char* s2n_strncpy(char* dst, const char* src, size_t n);
// Byte-by-byte comparison of the bytes as signed characters (so bytes of 128
// and above order before ASCII); the result is -1, 0 or 1. Inline: the script's
// keyword and symbol lookups compare names at every step of their searches.
inline int s2n_strcmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const signed char ca = static_cast<signed char>(*a);
        const signed char cb = static_cast<signed char>(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}
inline int s2n_strncmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const signed char ca = static_cast<signed char>(a[i]);
        const signed char cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
    return 0;
}
// First occurrence of pattern in text; the text itself for an empty pattern;
// null when there is none.
const char* s2n_strstr(const char* text, const char* pattern);
char* s2n_strstr(char* text, const char* pattern);

// Fill and forward copy; 64-bit words when both addresses and the length are
// multiples of 8, bytes otherwise. Return dst.
void* s2n_memset(void* dst, int value, size_t n);
void* s2n_memcpy(void* dst, const void* src, size_t n);
// Word-only versions for 8-byte aligned memory: only the whole 64-bit words of
// n are handled, a remainder below 8 bytes is left untouched.
void* s2n_amemset(void* dst, int value, size_t n);
void* s2n_amemcpy(void* dst, const void* src, size_t n);

// Identities that are never inlined: a freshly computed value passed through
// them is rounded to its storage precision before it is compared.
float strictfp(float value);
double strictfpd(double value);
