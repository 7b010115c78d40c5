// Conversions between single-precision floats and IEEE 754 half-precision (binary16) bits.
#pragma once

#include <cstdint>

class fphalf {
public:
    // The 32 bits of the float for 16 half bits, exactly (subnormal halves are normalised).
    static uint32_t fshortToFint(uint16_t bits);
    // The half bits of a float: beyond +-65504 infinity; rounded to nearest even; values below
    // a float exponent of -25 become zero.
    static uint16_t floatToFshort(float value);
};
