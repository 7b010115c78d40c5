// Conversions between single-precision floats and half-precision bits.
#include "core/fphalf.h"

#include <cstring>

uint32_t fphalf::fshortToFint(uint16_t bits) {
    uint32_t sign = static_cast<uint32_t>(bits & 0x8000) << 16;
    int exponent = (bits >> 10) & 0x1F;
    uint32_t mantissa = bits & 0x3FF;
    if (exponent == 31) return sign | 0x7F800000 | (mantissa << 13);
    if (exponent == 0) {
        if (mantissa == 0) return sign;
        // Subnormal: shift the leading one up to the implicit bit.
        exponent = 1;
        // The smallest half, 0x0001, is shifted ten times, so the exponent falls from 1 to -9; -9
        // + 112 = 103 is the float exponent of 2^-24.
        while (!(mantissa & 0x400)) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3FF;
    }
    return sign | (static_cast<uint32_t>(exponent + 112) << 23) | (mantissa << 13);
}

uint16_t fphalf::floatToFshort(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    int exponent = (bits >> 23) & 0xFF;
    uint32_t mantissa = bits & 0x7FFFFF;

    if (exponent == 255) {
        if (mantissa == 0) return sign | 0x7C00;
        // The top ten payload bits are kept. If they are all zero, 1 is stored instead, because an
        // empty mantissa would turn the NaN into infinity.
        uint32_t m = mantissa >> 13;
        return static_cast<uint16_t>(sign | 0x7C00 | (m ? m : 1));
    }
    // The cut comes before rounding, so 65505 gives infinity although the nearest finite half is
    // 65504.
    if (value > 65504.0f) return 0x7C00;
    if (value < -65504.0f) return 0xFC00;

    int halfExponent = exponent - 112;
    if (halfExponent <= 0) {
        // Exponent -25 must go on to the rounding below: 2^-25 itself ties to zero, but anything
        // above it rounds up to 0x0001. The shift is then 24, its largest.
        if (exponent - 127 < -25) return sign;
        uint32_t m = mantissa | 0x800000;
        int shift = 14 - halfExponent;
        uint32_t result = m >> shift;
        uint32_t rest = m & ((1u << shift) - 1);
        uint32_t half = 1u << (shift - 1);
        if (rest > half || (rest == half && (result & 1))) ++result;
        return static_cast<uint16_t>(sign | result);
    }
    uint32_t result = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    uint32_t rest = mantissa & 0x1FFF;
    // A carry out of the mantissa runs into the exponent bits, which is the next half up.
    if (rest > 0x1000 || (rest == 0x1000 && (result & 1))) ++result;
    if (result >= 0x7C00) return sign | 0x7C00;
    return static_cast<uint16_t>(sign | result);
}
