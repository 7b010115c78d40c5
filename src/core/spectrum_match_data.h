// The colour-matching table that the start-up places on the in-memory disk as
// "SpectrumMatch.dat": 81 records (380 nm to 780 nm, 5 nm apart) of three
// big-endian IEEE floats x, y, z.
#pragma once

#include <cstddef>

constexpr size_t spectrum_match_data_size = 972;
extern const unsigned char spectrum_match_data[spectrum_match_data_size];
