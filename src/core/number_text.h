// Conversions between numbers and text in the system's own formats.
//
// Writers take a buffer and a room: the number of bytes still available,
// terminator included. A room of 0 writes nothing at all; otherwise one unit
// is kept for the terminator, each character written takes one unit, writing
// stops when the room is used up (the leading characters survive) and the text
// always ends with a NUL. On return the room holds what is left.
// A fill character of 0 means no padding; otherwise the field is padded on the
// left up to the full room: fill characters, then the sign, then the digits.
// Digits of bases up to 62: 0-9, A-Z, a-z. The writers never allocate.
#pragma once

#include <cstdint>

// Digits of value in base (2..62); a "-" before them when negative is set.
void size_t_2_modulo(uint64_t value, char* buffer, unsigned int& room, char fill = 0, int base = 10,
                     bool negative = false);
// A negative value is written as "-" and its magnitude.
void int_2_modulo(int value, char* buffer, unsigned int& room, char fill = 0, int base = 10);
// Fixed point with exactly the given decimals; digits are truncated, not rounded.
// Not-a-number and infinities are written as "NaN", "inf" and "-inf".
void double_2_decimal(double value, char* buffer, unsigned int& room, int decimals, char fill = 0);
// As double_2_decimal, but a room of 1 or less only writes the terminator.
void double_2_sdecimal(double value, char* buffer, unsigned int& room, int decimals, char fill = 0);
// Fixed point with the fewest decimals, up to maxDecimals, that show the value;
// trailing zeros are dropped and rounding is used only when it shortens the text.
// Magnitudes from 10^15 on are written as double_2_sci writes them (1e39); a value below
// every allowed decimal reads 0, so that rounding noise such as cos 90 degrees shows as 0.
void double_2_natural(double value, char* buffer, unsigned int& room, int maxDecimals, char fill = 0);
// double_2_natural without fill; the form mantissa "e" exponent when the
// magnitude of the decimal exponent exceeds exponentLimit.
void double_2_sci(double value, char* buffer, unsigned int& room, int maxDecimals, int exponentLimit);

// Appends to a NUL-terminated text:
// the int in decimal (room 30);
void s2n_numcat(int value, char* text);
// the value in decimal padded on the left with "0" to width, never longer than
// width characters; a width of -1 appends nothing;
void s2n_numcat(unsigned int value, char* text, int width);
// the value with 5 decimals (room 12);
void s2n_numcat(float value, char* text);
// the value with the given decimals within the given room.
void s2n_numcat(double value, char* text, unsigned int room, int decimals);

// Readers: the text pointer is left on the first character not consumed.
// Digits of the base (letters of either case are 10..35); 0 and the pointer
// unchanged when the first character is no digit of the base. No overflow check.
uint64_t modulo_2_size_t(const char*& text, int base = 10);
// An optional "-" (always consumed), then as modulo_2_size_t; negated after "-".
int modulo_2_int(const char*& text, int base = 10);
// Digits, an optional "." with optional fraction digits, an optional exponent
// ("e" or "E", optional "+", optional "-", digits).
double udecimal_2_double(const char*& text);
// An optional "-", then udecimal_2_double.
double sdecimal_2_double(const char*& text);

// The same readers on writable texts.
inline uint64_t modulo_2_size_t(char*& text, int base = 10) {
    return modulo_2_size_t(const_cast<const char*&>(text), base);
}
inline int modulo_2_int(char*& text, int base = 10) {
    return modulo_2_int(const_cast<const char*&>(text), base);
}
inline double udecimal_2_double(char*& text) {
    return udecimal_2_double(const_cast<const char*&>(text));
}
inline double sdecimal_2_double(char*& text) {
    return sdecimal_2_double(const_cast<const char*&>(text));
}
