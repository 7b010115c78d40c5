/*
 * Checks the number writers and readers mostly through tables of cases. Calls to the writers that
 * take a buffer and a room go through run, which verifies bounds, terminator and remaining room,
 * so those tables need to state just the expected text. The appending functions work on an
 * ordinary buffer whose text grows from call to call. The readers are checked for their value and
 * for how far they moved the text pointer, since callers continue parsing from there.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Runs a writer on a buffer guarded by sentinels; checks it stays inside its
// room and returns the text and the room left.
struct Written {
    std::string text;
    unsigned int roomLeft;
};

// The room must not exceed the 128 bytes of the buffer, as the terminator is searched over the
// whole room. fn receives r by reference and leaves in it what the writer did not use.
template <typename Fn> Written run(unsigned int room, Fn fn) {
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    unsigned int r = room;
    fn(buf, r);
    for (size_t i = room; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past the room at " << i;
    // With a room of 0 no terminator is written, so buf must not be read as a string; the loop
    // above has already checked it from its first byte.
    if (room == 0) return {"<nothing>", r};
    EXPECT_NE(std::memchr(buf, 0, room), nullptr) << "not terminated";
    // Characters, terminator and remaining room add up to the original room: "123." in a room of 5
    // is 4 + 1 + 0.
    EXPECT_EQ(strlen(buf) + 1 + r, room) << "room not accounted";
    return {buf, r};
}

struct IntCase {
    int64_t value; // int cases use the low 32 bits through int_2_modulo
    bool asInt;
    unsigned int room;
    char fill;
    int base;
    const char* expected;
};

TEST(NumberText, IntegersToText) {
    // The room includes the terminator. For -5 in a room of 5 with fill '0', 4 characters remain
    // and "-5" takes 2, so two zeros come first and the sign follows them: "00-5". When the room
    // is too small the leading characters survive, as in "12" for 12345 in a room of 3.
    const IntCase cases[] = {
        {0, true, 21, 0, 10, "0"},
        {-5, true, 5, '0', 10, "00-5"},
        {12345, true, 3, 0, 10, "12"},
        {12345, true, 6, 0, 10, "12345"},
        {42, true, 6, ' ', 10, "   42"},
        {42, true, 3, '0', 10, "42"}, // exactly fits: no fill
        {-42, true, 3, 0, 10, "-4"},
        {-5, true, 1, '0', 10, ""},
        {INT_MIN, true, 21, 0, 10, "-2147483648"},
        {INT_MAX, true, 21, 0, 10, "2147483647"},
        {-255, true, 21, 0, 16, "-FF"},
        {255, false, 21, 0, 16, "FF"},
        {61, false, 21, 0, 62, "z"},
        {62, false, 21, 0, 62, "10"},
        {35, false, 21, 0, 36, "Z"},
        {36, false, 21, 0, 62, "a"},
        {5, false, 21, 0, 2, "101"},
        {7, false, 4, '0', 10, "007"},
    };
    for (const IntCase& c : cases) {
        Written w = run(c.room, [&](char* b, unsigned int& r) {
            if (c.asInt)
                int_2_modulo(static_cast<int>(c.value), b, r, c.fill, c.base);
            else
                size_t_2_modulo(static_cast<uint64_t>(c.value), b, r, c.fill, c.base, false);
        });
        EXPECT_EQ(w.text, c.expected) << c.value << " base " << c.base << " room " << c.room;
    }
}

TEST(NumberText, LargestUnsignedValuesDoNotOverflow) {
    // A room of 21 fits the 20 digits and the terminator exactly. The writer's search for the
    // highest power ends at 10^19; one more multiplication by ten would overflow 64 bits, which
    // its division test avoids.
    Written w = run(21, [](char* b, unsigned int& r) { size_t_2_modulo(UINT64_MAX, b, r, 0, 10, false); });
    EXPECT_EQ(w.text, "18446744073709551615");
    w = run(70, [](char* b, unsigned int& r) { size_t_2_modulo(UINT64_MAX, b, r, 0, 2, false); });
    EXPECT_EQ(w.text, std::string(64, '1'));
    w = run(21, [](char* b, unsigned int& r) { size_t_2_modulo(UINT64_MAX, b, r, 0, 16, true); });
    EXPECT_EQ(w.text, "-FFFFFFFFFFFFFFFF");
}

TEST(NumberText, RoomZeroWritesNothing) {
    // A fill is passed where the integer and fixed-point writers take one, because padding would
    // be written first if a room of 0 were not caught. Taking the terminator's unit from 0 would
    // also wrap the unsigned room to a huge number.
    for (int kind = 0; kind < 5; ++kind) {
        Written w = run(0, [&](char* b, unsigned int& r) {
            switch (kind) {
            case 0:
                int_2_modulo(-7, b, r, '0', 10);
                break;
            case 1:
                size_t_2_modulo(7, b, r, '0', 10, false);
                break;
            case 2:
                double_2_decimal(1.5, b, r, 2, '0');
                break;
            case 3:
                double_2_natural(1.5, b, r, 5, 0);
                break;
            default:
                // Takes the exponent form, so neither the mantissa nor the "e" part may write
                // anything.
                double_2_sci(1.5e9, b, r, 3, 3);
                break;
            }
        });
        EXPECT_EQ(w.roomLeft, 0u) << kind;
    }
}

// decimals is the exact number of places for double_2_decimal, but an upper limit for
// double_2_natural and double_2_sci.
struct RealCase {
    double value;
    unsigned int room;
    int decimals;
    char fill;
    const char* expected;
};

TEST(NumberText, FixedPointTruncatesDigits) {
    // Digits are cut, so 2.679 with two places gives 2.67. The sign depends on x < 0: -0.0 prints
    // without one, while -0.001 keeps it although its visible digits are all 0. Padding goes
    // before the sign: -5.5 in a room of 8 has 7 characters to use, 4 of them for the number,
    // leaving 3 blanks.
    const RealCase cases[] = {
        {3.14159, 12, 5, 0, "3.14159"},
        {2.679, 12, 2, 0, "2.67"},
        {0.0, 12, 3, 0, "0.000"},
        {-0.0, 12, 1, 0, "0.0"},
        {-1.25, 12, 2, 0, "-1.25"},
        {-0.001, 12, 2, 0, "-0.00"},
        {1000.0, 12, 0, 0, "1000"},
        {99999.0, 12, 0, 0, "99999"},
        {123.456, 5, 2, 0, "123."},
        {123.456, 3, 2, 0, "12"},
        {-5.5, 8, 1, ' ', "   -5.5"},
        {5.5, 8, 1, '0', "00005.5"},
        {1e20, 31, 0, 0, "100000000000000000000"},
        {999999999999999.0, 31, 0, 0, "999999999999999"}, // its log10 rounds up to 15
        {1e-300, 12, 3, 0, "0.000"},
    };
    for (const RealCase& c : cases) {
        Written w = run(
            c.room, [&](char* b, unsigned int& r) { double_2_decimal(c.value, b, r, c.decimals, c.fill); });
        EXPECT_EQ(w.text, c.expected) << c.value << " decimals " << c.decimals << " room " << c.room;
    }
    Written w = run(12, [](char* b, unsigned int& r) { double_2_decimal(3.14159, b, r, 5, 0); });
    // The 7 characters of "3.14159" and the terminator take 8 of the 12 units.
    EXPECT_EQ(w.roomLeft, 4u);
}

TEST(NumberText, NaturalUsesFewestDecimals) {
    // Rounding is chosen only if it shortens the text. 0.999999 would be cut to 0.99999, but
    // adding 0.000005 gives 1.000004, which needs no decimals, so "1" is written. For 0.123456 the
    // rounded value still needs five places, so the cut 0.12345 stays. Likewise 2.75 with one
    // place remains 2.7, because 2.8 is no shorter.
    const RealCase cases[] = {
        {0.1, 31, 5, 0, "0.1"},
        {1.0, 31, 5, 0, "1"},
        {-2.5, 31, 5, 0, "-2.5"},
        {0.999999, 31, 5, 0, "1"},
        {0.000001, 31, 5, 0, "0"}, // below every allowed decimal: rounding noise reads 0
        {0.000004, 31, 0, 0, "0"}, // whole numbers only: truncated
        {999999999999999.0, 31, 5, 0, "999999999999999"}, // its log10 rounds up to 15
        {1e15, 31, 5, 0, "1e15"},
        {1e39, 31, 5, 0, "1e39"},
        {-1.5e300, 31, 5, 0, "-1.5e300"},
        {123456789012345678.0, 31, 5, 0, "1.23456e17"},
        {1.2299999999999, 31, 5, 0, "1.23"},
        {4.35, 31, 5, 0, "4.35"}, // stored as 4.34999...
        {0.123456, 31, 5, 0, "0.12345"},
        {-0.0, 31, 5, 0, "0"},
        {-0.05, 31, 5, 0, "-0.05"},
        {100.0, 31, 5, 0, "100"},
        {2.75, 31, 0, 0, "2"},
        {2.75, 31, -3, 0, "2"},
        {2.75, 31, 1, 0, "2.7"},
        {123456789.123, 31, 5, 0, "123456789.123"},
        {1.5, 7, 5, ' ', "   1.5"},
        {1.5, 1, 5, ' ', ""},
        {0.5, 31, INT_MAX, 0, "0.5"}, // a huge maximum ends quickly
        {1.0 / 3.0, 12, 400, 0, "0.333333333"},
    };
    for (const RealCase& c : cases) {
        Written w = run(
            c.room, [&](char* b, unsigned int& r) { double_2_natural(c.value, b, r, c.decimals, c.fill); });
        EXPECT_EQ(w.text, c.expected) << c.value << " max decimals " << c.decimals;
    }
}

TEST(NumberText, ScientificFormBeyondExponentLimit) {
    // With a limit of 3, 1234.5 (exponent 3) stays in fixed point and 12345.678 (exponent 4) does
    // not. For -99999.999 the logarithm gives exponent 4, but the mantissa 9.9999999 would round
    // to 10 at five places, so the exponent becomes 5 and the text "-1e5". In a room of 5, "1.5"
    // leaves 1 unit, too little for "e" and a digit; a room of 6 leaves the 2 that are needed.
    const RealCase cases[] = {
        // decimals = maximum decimals, fill field unused (exponent limit 3)
        {150000.0, 31, 3, 0, "1.5e5"},
        {0.00025, 31, 3, 0, "2.5e-4"},
        {12345.678, 31, 3, 0, "1.234e4"},
        {1234.5, 31, 3, 0, "1234.5"},
        {0.0, 31, 3, 0, "0"},
        {-3e-9, 31, 3, 0, "-3e-9"},
        {1e300, 31, 3, 0, "1e300"},
        {1e-310, 31, 3, 0, "1e-310"}, // subnormal: no overflow of 10^310
        {150000.0, 5, 3, 0, "1.5"},   // no room for an exponent digit
        {150000.0, 6, 3, 0, "1.5e5"},
        // A mantissa that rounds up to 10 moves to the next exponent (0.0001 as a float is below
        // 1e-4): never "10e-5".
        {double(0.0001f), 31, 5, 0, "1e-4"},
        {-99999.999, 31, 5, 0, "-1e5"},
        {double(1e-5f), 31, 5, 0, "1e-5"},
    };
    for (const RealCase& c : cases) {
        // The room check in run also covers the join of mantissa and exponent: the "e" overwrites
        // the mantissa's terminator, so that unit must not be counted twice.
        Written w =
            run(c.room, [&](char* b, unsigned int& r) { double_2_sci(c.value, b, r, c.decimals, 3); });
        EXPECT_EQ(w.text, c.expected) << c.value << " room " << c.room;
    }
}

TEST(NumberText, NonFiniteValuesAreWords) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Words are cut and padded like digits: "-inf" in a room of 3 becomes "-i", and "inf" in a
    // room of 6 gets two blanks. Not-a-number is tested before the sign, so -nan has no "-". The
    // fill does not reach double_2_sci, which takes none.
    struct Case {
        int writer; // 0 decimal, 1 natural, 2 sci, 3 sdecimal
        double value;
        unsigned int room;
        char fill;
        const char* expected;
    } cases[] = {
        {0, nan, 12, 0, "NaN"},  {0, inf, 12, 0, "inf"},    {0, -inf, 12, 0, "-inf"},
        {0, -inf, 3, 0, "-i"},   {0, inf, 6, ' ', "  inf"}, {1, nan, 31, 0, "NaN"},
        {1, -nan, 31, 0, "NaN"}, {1, -inf, 31, 0, "-inf"},  {1, inf, 7, '0', "000inf"},
        {2, nan, 31, 0, "NaN"},  {2, inf, 31, 0, "inf"},    {2, -inf, 31, 0, "-inf"},
        {3, nan, 1, 0, ""},      {3, inf, 12, 0, "inf"},
    };
    for (const Case& c : cases) {
        Written w = run(c.room, [&](char* b, unsigned int& r) {
            switch (c.writer) {
            case 0:
                double_2_decimal(c.value, b, r, 5, c.fill);
                break;
            case 1:
                double_2_natural(c.value, b, r, 5, c.fill);
                break;
            case 2:
                double_2_sci(c.value, b, r, 3, 3);
                break;
            default:
                double_2_sdecimal(c.value, b, r, 5, c.fill);
                break;
            }
        });
        EXPECT_EQ(w.text, c.expected) << "writer " << c.writer << " value " << c.value << " room " << c.room;
    }
}

TEST(NumberText, NumcatAppends) {
    // Each call appends to what the previous ones left, so the expected texts build on one another
    // and the order of calls matters.
    char buf[64] = "n=";
    s2n_numcat(-12, buf);
    EXPECT_STREQ(buf, "n=-12");
    s2n_numcat(7u, buf, 3);
    EXPECT_STREQ(buf, "n=-12007");
    // The width is a limit as well as a minimum: 12345 is cut to its first three digits.
    s2n_numcat(12345u, buf, 3);
    EXPECT_STREQ(buf, "n=-12007123");
    s2n_numcat(9u, buf, -1);
    EXPECT_STREQ(buf, "n=-12007123");

    char f[64] = "";
    s2n_numcat(1.5f, f);
    EXPECT_STREQ(f, "1.50000");
    char d[64] = "x";
    s2n_numcat(2.25, d, 10, 1);
    EXPECT_STREQ(d, "x2.2");
    // A room of 1 rewrites just the terminator, so the text stays as it was.
    s2n_numcat(2.25, d, 1, 1);
    EXPECT_STREQ(d, "x2.2");
    // Two characters fit in a room of 3, so "12" is added behind "x2.2".
    s2n_numcat(123.25, d, 3, 1);
    EXPECT_STREQ(d, "x2.212");
}

TEST(NumberText, IntegerReaders) {
    // consumed is how many characters the pointer moves. It is 0 when the first character is no
    // digit of the base, but 1 for "-x", where the sign is taken even without digits. 4294967297
    // is 2^32 + 1 and wraps to 1 when read as an int.
    struct Case {
        const char* text;
        int base;
        bool asInt;
        int64_t value;
        int consumed;
    } cases[] = {
        {"123abc", 10, false, 123, 3},   {"ff", 16, false, 255, 2},
        {"FFg", 16, false, 255, 2},      {"zz", 10, false, 0, 0},
        {"", 10, false, 0, 0},           {"Zz", 36, false, 35 * 36 + 35, 2},
        {"-x", 10, true, 0, 1},          {"-42;", 10, true, -42, 3},
        {"17", 8, true, 15, 2},          {"-2147483648", 10, true, INT_MIN, 11},
        {"4294967297", 10, true, 1, 10},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        const int64_t v =
            c.asInt ? modulo_2_int(p, c.base) : static_cast<int64_t>(modulo_2_size_t(p, c.base));
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.consumed) << c.text;
    }
    // A char* selects the overloads for writable text, which must advance the caller's own
    // pointer: 7 * 16 + 15 = 127, stopping at the point.
    char writable[] = "7f.";
    char* w = writable;
    EXPECT_EQ(modulo_2_size_t(w, 16), 127u);
    EXPECT_EQ(*w, '.');
}

TEST(NumberText, RealReaders) {
    // "1e+-2" is accepted because an optional "+" and an optional "-" are read one after the
    // other. In "0e999" the power is infinite, and zero times infinity would be not-a-number, so a
    // zero value is left unscaled. Fraction digits after the nineteenth add nothing but are still
    // consumed, hence 25 characters for the long fraction.
    struct Case {
        const char* text;
        bool sign;
        double value;
        int consumed;
    } cases[] = {
        {"5.", false, 5.0, 2},         {"1e+-2", false, 0.01, 5},
        {"12.5e2x", false, 1250.0, 6}, {"0.125", false, 0.125, 5},
        {"3E3", false, 3000.0, 3},     {"x", false, 0.0, 0},
        {"-3.5", true, -3.5, 4},       {"-", true, -0.0, 1},
        {"2.5", true, 2.5, 3},         {"0e999", false, 0.0, 5},
        {"1e999", false, HUGE_VAL, 5}, {"0.12345678901234567890123", false, 0.12345678901234568, 25},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        const double v = c.sign ? sdecimal_2_double(p) : udecimal_2_double(p);
        // The comparison allows a few units in the last place, since fraction digits are added one
        // at a time and each addition can round. It also treats -0.0 and 0.0 as equal.
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.consumed) << c.text;
    }
}

} // namespace
