// Conversions between numbers and text in the system's own formats.
#include "core/number_text.h"

#include <cmath>
#include <cstdlib>

#include "core/s2n.h"

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Powers of ten that a double holds exactly.
const double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Fixed point is used below this magnitude: up to 15 integer digits, each computed exactly.
constexpr int kLargestFixedPointExponent = 15;
constexpr double kLargestFixedPoint = 1e15;

inline double pow10Positive(int k) {
    return k < 23 ? kExactPow10[k] : std::pow(10.0, k);
}

// Writes one character while room is left.
inline void put(char*& out, unsigned int& room, char c) {
    if (room) {
        *out++ = c;
        --room;
    }
}

// The digit of a (>= 0) at p places after the point (p < 0: integer digits),
// computed on its own and truncated. Scaling by an exact power of ten keeps
// whole numbers whole.
int digitAt(double a, int p) {
    const double scaled = p >= 0 ? a * pow10Positive(p) : a / pow10Positive(-p);
    const double c = std::floor(scaled);
    double v = c + 0.5 - 10.0 * std::floor(c * 0.1);
    if (!(v >= 0.0)) v = 0.0; // not a number once the scale overflows
    if (v > 9.0) v = 9.0;
    return static_cast<int>(v);
}

// Largest position in 1..m whose digit is above 0, or 0.
int lastNonZeroDecimal(double a, int m) {
    for (int p = m; p > 0; --p)
        if (digitAt(a, p) > 0) return p;
    return 0;
}

// Not-a-number and infinities have no digits: they are written as a word,
// padded like a number. room excludes the terminator's unit.
void writeNonFinite(double x, char* out, unsigned int& room, char fill) {
    const char* word = std::isnan(x) ? "NaN" : (x < 0 ? "-inf" : "inf");
    const unsigned int len = static_cast<unsigned int>(s2n_strlen(word));
    if (fill && len < room)
        for (unsigned int n = room - len; n; --n)
            put(out, room, fill);
    for (; *word; ++word)
        put(out, room, *word);
    *out = 0;
}

} // namespace

void size_t_2_modulo(uint64_t value, char* buffer, unsigned int& room, char fill, int base, bool negative) {
    if (!room) return;
    --room;
    if (base < 2) base = 2;
    if (base > 62) base = 62;
    const uint64_t b = static_cast<uint64_t>(base);

    // Highest power of the base not above the value; value / g >= b means
    // g * b <= value, so the product never overflows.
    uint64_t g = 1;
    unsigned int digits = 1;
    while (value / g >= b) {
        g *= b;
        ++digits;
    }

    char* out = buffer;
    const unsigned int width = digits + (negative ? 1 : 0);
    if (fill && width < room)
        for (unsigned int n = room - width; n; --n)
            put(out, room, fill);
    if (negative) put(out, room, '-');
    uint64_t rest = value;
    while (room) {
        const uint64_t digit = rest / g;
        rest -= digit * g;
        put(out, room, kDigits[digit]);
        if (g == 1) break;
        g /= b;
    }
    *out = 0;
}

void int_2_modulo(int value, char* buffer, unsigned int& room, char fill, int base) {
    if (value >= 0) {
        size_t_2_modulo(static_cast<uint64_t>(value), buffer, room, fill, base, false);
        return;
    }
    // The most negative int has the magnitude 2147483648.
    const uint64_t magnitude = static_cast<uint64_t>(-static_cast<int64_t>(value));
    size_t_2_modulo(magnitude, buffer, room, fill, base, true);
}

void double_2_decimal(double x, char* buffer, unsigned int& room, int decimals, char fill) {
    if (!room) return;
    --room;
    if (!std::isfinite(x)) {
        writeNonFinite(x, buffer, room, fill);
        return;
    }
    if (decimals < 0) decimals = 0;
    const double a = std::fabs(x);

    // Integer digits; the digit above the logarithm's place corrects a
    // logarithm that falls just below a whole number.
    int n = 1;
    if (a != 0.0) {
        const int d = static_cast<int>(std::log10(a)); // truncated towards zero
        n = digitAt(a, -(d + 1)) > 0 ? d + 2 : d + 1;
        // A logarithm rounded up to a whole number (log10 of 999999999999999 is 15 in double
        // precision) would give a leading zero.
        while (n > 1 && digitAt(a, 1 - n) == 0)
            --n;
        if (n < 1) n = 1;
    }

    char* out = buffer;
    const bool negative = x < 0;
    const unsigned int width =
        static_cast<unsigned int>(n) + static_cast<unsigned int>(decimals) + (decimals > 0 ? 1u : 0u);
    if (fill && width < room)
        for (unsigned int k = room - width - (negative ? 1 : 0); k; --k)
            put(out, room, fill);
    if (negative) put(out, room, '-');
    for (int p = 1 - n; p <= 0 && room; ++p)
        put(out, room, static_cast<char>('0' + digitAt(a, p)));
    if (decimals > 0 && room) {
        put(out, room, '.');
        for (int p = 1; p <= decimals && room; ++p)
            put(out, room, static_cast<char>('0' + digitAt(a, p)));
    }
    *out = 0;
}

void double_2_sdecimal(double value, char* buffer, unsigned int& room, int decimals, char fill) {
    if (room <= 1) {
        if (room) {
            *buffer = 0;
            room = 0;
        }
        return;
    }
    double_2_decimal(value, buffer, room, decimals, fill);
}

void double_2_natural(double x, char* buffer, unsigned int& room, int maxDecimals, char fill) {
    if (room <= 1) {
        if (room) {
            *buffer = 0;
            room = 0;
        }
        return;
    }
    if (!std::isfinite(x)) {
        double_2_decimal(x, buffer, room, 0, fill);
        return;
    }
    const double sign = x < 0 ? -1.0 : 1.0;
    const double a = std::fabs(x);
    // From 10^15 on, a double's integer digits are no longer all shown faithfully by the digit
    // arithmetic (and soon no longer fit any room): the magnitude is written as mantissa and
    // exponent instead.
    if (a >= kLargestFixedPoint) {
        double_2_sci(x, buffer, room, maxDecimals, kLargestFixedPointExponent - 1);
        return;
    }
    double chosen = a;
    int decimals = 0;
    // Past 10^308 the scale is infinite and every digit reads 0, so a larger
    // maximum changes nothing; the cap bounds the digit search.
    if (maxDecimals > 309) maxDecimals = 309;
    if (maxDecimals > 0) {
        const int p1 = lastNonZeroDecimal(a, maxDecimals);
        // Rounding at the last allowed place is used only when it shortens the text.
        const double r = a + 5.0 / pow10Positive(maxDecimals + 1);
        const int p2 = lastNonZeroDecimal(r, maxDecimals);
        if (p2 < p1) {
            chosen = r;
            decimals = p2;
        } else {
            decimals = p1;
        }
    }
    double_2_decimal(sign * chosen, buffer, room, decimals, fill);
}

void double_2_sci(double x, char* buffer, unsigned int& room, int maxDecimals, int exponentLimit) {
    if (!std::isfinite(x) || x == 0.0) {
        double_2_natural(x, buffer, room, maxDecimals, 0);
        return;
    }
    int e = static_cast<int>(std::floor(std::log10(std::fabs(x))));
    // A value just below a power of ten whose mantissa rounds up to 10 (0.01 held as a float is
    // 0.0099999998) belongs to the next exponent: the text is then 1e-2 or 0.01, never 10e-3.
    if (maxDecimals >= 0 && maxDecimals < 300) {
        const double a = std::fabs(x);
        const double scaled = e >= 0      ? a / std::pow(10.0, e)
                              : e >= -300 ? a * std::pow(10.0, -e)
                                          : (a * 1e300) * std::pow(10.0, -e - 300);
        if (scaled >= 10.0 - 0.5 * std::pow(10.0, -maxDecimals)) ++e;
    }
    if (std::abs(e) <= exponentLimit) {
        double_2_natural(x, buffer, room, maxDecimals, 0);
        return;
    }
    double mantissa;
    if (e > 0)
        mantissa = x / pow10Positive(e);
    else if (e >= -300)
        mantissa = x * pow10Positive(-e);
    else // 10^-e would overflow: scale in two steps
        mantissa = (x * 1e300) * pow10Positive(-e - 300);

    const unsigned int before = room;
    double_2_natural(mantissa, buffer, room, maxDecimals, 0);
    if (room >= 2) {
        char* end = buffer + (before - room - 1); // the terminator's place
        *end++ = 'e';
        int_2_modulo(e, end, room, 0, 10);
    }
}

void s2n_numcat(int value, char* text) {
    unsigned int room = 30;
    int_2_modulo(value, text + s2n_strlen(text), room, 0, 10);
}

void s2n_numcat(unsigned int value, char* text, int width) {
    if (width < 0) return;
    unsigned int room = static_cast<unsigned int>(width) + 1;
    size_t_2_modulo(value, text + s2n_strlen(text), room, '0', 10, false);
}

void s2n_numcat(float value, char* text) {
    unsigned int room = 12;
    double_2_decimal(value, text + s2n_strlen(text), room, 5, 0);
}

void s2n_numcat(double value, char* text, unsigned int room, int decimals) {
    double_2_sdecimal(value, text + s2n_strlen(text), room, decimals, 0);
}

namespace {

// Value of an input digit: 0-9, then letters of either case as 10..35; 99 for
// anything else.
inline int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

inline bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

uint64_t modulo_2_size_t(const char*& text, int base) {
    uint64_t value = 0;
    const uint64_t b = static_cast<uint64_t>(base);
    for (int d; (d = digitValue(*text)) < base; ++text)
        value = value * b + static_cast<uint64_t>(d);
    return value;
}

int modulo_2_int(const char*& text, int base) {
    const bool negative = *text == '-';
    if (negative) ++text;
    // Wraps modulo 2^32 on overflow instead of invoking undefined behaviour.
    const uint32_t magnitude = static_cast<uint32_t>(modulo_2_size_t(text, base));
    return static_cast<int>(negative ? 0u - magnitude : magnitude);
}

double udecimal_2_double(const char*& text) {
    double value = 0.0;
    for (; isDecimal(*text); ++text)
        value = value * 10.0 + (*text - '0');
    if (*text == '.') {
        ++text;
        if (isDecimal(*text)) {
            value += (*text - '0') * 0.1;
            ++text;
            // Further digits add digit / 10^k; past 10^19 (the largest power a
            // 64-bit integer holds) they are read but cannot count any more.
            uint64_t scale = 10;
            int k = 1;
            for (; isDecimal(*text); ++text) {
                if (k < 19) {
                    scale *= 10;
                    ++k;
                    value += (*text - '0') / static_cast<double>(scale);
                }
            }
        }
    }
    if (*text == 'e' || *text == 'E') {
        ++text;
        if (*text == '+') ++text;
        bool negative = false;
        if (*text == '-') {
            negative = true;
            ++text;
        }
        int exponent = 0;
        for (; isDecimal(*text); ++text)
            if (exponent < 100000) exponent = exponent * 10 + (*text - '0');
        if (value != 0.0) value *= std::pow(10.0, negative ? -exponent : exponent);
    }
    return value;
}

double sdecimal_2_double(const char*& text) {
    if (*text == '-') {
        ++text;
        return -udecimal_2_double(text);
    }
    return udecimal_2_double(text);
}
