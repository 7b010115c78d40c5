// A small software floating-point number: a signed 32-bit mantissa and a signed
// 32-bit exponent, value = mantissa * 2^exponent. Every result is normalised
// (the bit below the sign bit differs from the sign bit). It gives the same
// bits on every machine, which the scrambled-data keystream depends on.
#pragma once

#include <cstdint>

// Storage of a flint: exponent in the low 32 bits, mantissa in the high 32 bits.
template <class T> struct flintSimpleHold {
    T exponent;
    T mantissa;
};

template <class Hold, class M, class UM> class flint {
public:
    Hold h;

    static constexpr M zeroExponent = M(INT32_MIN);

    flint() {
        h.exponent = zeroExponent;
        h.mantissa = 0;
    }

    static flint fromInt(M value) { return make(int64_t(value), 0); }
    static flint fromParts(M mantissa, M exponent) { return make(int64_t(mantissa), int64_t(exponent)); }

    M mantissa() const { return h.mantissa; }
    M exponent() const { return h.exponent; }
    bool isZero() const { return h.mantissa == 0; }

    // The integer part: the mantissa shifted left by a non-negative exponent, or
    // shifted right arithmetically by the negated exponent; counts modulo 32.
    M toInt() const {
        M e = h.exponent;
        if (e >= 0) return M(UM(h.mantissa) << (UM(e) & 31u));
        return M(h.mantissa >> (UM(-int64_t(e)) & 31u));
    }

    // The upper 16 bits of the mantissa times the other's, exponents added plus 32.
    friend flint operator*(flint const& a, flint const& b) {
        if (a.isZero() || b.isZero()) return flint();
        int64_t p = int64_t(a.h.mantissa >> 16) * int64_t(b.h.mantissa >> 16);
        return make(p, int64_t(a.h.exponent) + int64_t(b.h.exponent) + 32);
    }

    // The dividend's mantissa over the upper 16 bits of the divisor's, shifted
    // left by 14; exponent difference minus 30. Dividing by zero gives zero.
    friend flint operator/(flint const& a, flint const& b) {
        M d = M(b.h.mantissa >> 16);
        if (a.isZero() || d == 0) return flint();
        int64_t q = (int64_t(a.h.mantissa) / int64_t(d)) * (int64_t(1) << 14);
        return make(q, int64_t(a.h.exponent) - int64_t(b.h.exponent) - 30);
    }

    friend flint operator+(flint const& a, flint const& b) { return addSub(a, b, false); }
    friend flint operator-(flint const& a, flint const& b) { return addSub(a, b, true); }
    friend bool operator<(flint const& a, flint const& b) { return addSub(a, b, true).h.mantissa < 0; }

private:
    // Brings a wide mantissa into the normalised 32-bit range.
    static flint make(int64_t m, int64_t e) {
        flint r;
        if (m == 0) return r;
        while (m >= (int64_t(1) << 31) || m < -(int64_t(1) << 31)) {
            m >>= 1;
            e++;
        }
        while (m < (int64_t(1) << 30) && m >= -(int64_t(1) << 30)) {
            m *= 2;
            e--;
        }
        r.h.mantissa = M(m);
        r.h.exponent = M(e);
        return r;
    }

    // Both mantissas halved and both exponents raised by one, the smaller one
    // aligned to the larger exponent; the larger exponent is kept.
    static flint addSub(flint const& a, flint const& b, bool subtract) {
        int64_t ma = a.h.mantissa >> 1, mb = b.h.mantissa >> 1;
        int64_t ea = int64_t(a.h.exponent) + 1, eb = int64_t(b.h.exponent) + 1;
        int64_t e = ea;
        if (ea >= eb) {
            int64_t d = ea - eb;
            mb >>= (d > 31 ? 31 : d);
        } else {
            int64_t d = eb - ea;
            ma >>= (d > 31 ? 31 : d);
            e = eb;
        }
        return make(subtract ? ma - mb : ma + mb, e);
    }
};

using flint32 = flint<flintSimpleHold<int>, int, unsigned int>;
