// Spectral curves and their conversion to CIE XYZ and linear sRGB, with the
// colour-matching tables they rely on.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"

struct cie_xyz {
    float X, Y, Z;

    // Linear sRGB, scaled so that the mean of r, g, b equals X + Y + Z; black
    // when X + Y + Z is not positive.
    void convertTo(rgb* out) const;
};

class sc_samples;

// A value per wavelength in nanometres.
class spectral_curve {
public:
    virtual ~spectral_curve() = default;

    virtual float get_value(float wavelength) const = 0;
    virtual void range(float& low, float& high) const = 0;
    // Mean of the curve weighted by the sum of the colour-matching functions.
    virtual float power() const;
    virtual void convertTo(sc_samples* out) const;
    // XYZ scaled so that X + Y + Z is power(); with normalise set, a curve of no
    // power stays black.
    virtual void convertTo(cie_xyz* out, char normalise) const;
    virtual void convertTo(rgb* out) const;

    // x, y, z colour matching at 380, 385, ..., 780 nm.
    static float cie_colour_match[81][3];
    // The basis that turns an XYZ value into a spectrum, at the same wavelengths.
    static float cie_spectrum_synthesis[81][3];

    // Fills the synthesis table, the quick tables and cie_sRGBsystem from
    // cie_colour_match (after it has been read).
    static void buildTables();
};

// Values evenly spaced from low to high inclusive; the values belong to the owner.
class sc_regular : public spectral_curve {
public:
    sc_regular(float const* values, float low, float high, int count)
        : values(values), low(low), high(high), count(count) {}

    float get_value(float wavelength) const override;
    void range(float& lo, float& hi) const override {
        lo = low;
        hi = high;
    }

    float const* values;
    float low, high;
    int32_t count;
};

// Values at ascending wavelengths; both arrays belong to the owner.
class sc_irregular : public spectral_curve {
public:
    sc_irregular(float const* values, float const* wavelengths, int count)
        : values(values), wavelengths(wavelengths), count(count) {}

    float get_value(float wavelength) const override;
    void range(float& lo, float& hi) const override;

    float const* values;
    float const* wavelengths;
    int32_t count;
};

// 15 values at evenly spaced wavelengths from 380 nm to 780 nm.
class sc_samples : public spectral_curve {
public:
    enum { count = 15 };

    float get_value(float wavelength) const override;
    void range(float& lo, float& hi) const override {
        lo = 380.0f;
        hi = 780.0f;
    }
    float power() const override;

    // The sample (0..14) that a wavelength of 380..780 nm falls into.
    static int sampleIndex(float wavelength) { return int((wavelength - 380.0f) * 0.035f + 0.5f); }

    float value[count] = {};

    static float quickToXYZConversionTable[count][3];
    static float quickFromXYZConversionTable[count][3];
};

// Chromaticities of the primaries and the white point, and the matrices
// between XYZ and linear RGB (a vector multiplies as a row).
struct cie_colour_system {
    float xRed, yRed, xGreen, yGreen, xBlue, yBlue, xWhite, yWhite;
    axis xyz2rgb;
    axis rgb2xyz;
};

extern cie_colour_system cie_sRGBsystem;

// Reads "dizavo:wRomDisk/SpectrumMatch.dat" and builds the spectral tables;
// 1 on success, 0 when the file cannot be opened or read. Defined with the file
// system, which this library sits below.
int spectrum_init();
