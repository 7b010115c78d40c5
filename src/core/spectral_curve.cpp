// Spectral curves: the colour-matching tables, power, and conversion to CIE XYZ and linear sRGB.
#include "core/spectral_curve.h"

#include <cmath>

float spectral_curve::cie_colour_match[81][3];
float spectral_curve::cie_spectrum_synthesis[81][3];
float sc_samples::quickToXYZConversionTable[sc_samples::count][3];
float sc_samples::quickFromXYZConversionTable[sc_samples::count][3];
cie_colour_system cie_sRGBsystem;

namespace {

vec row(float const (&t)[3]) {
    return vec(t[0], t[1], t[2]);
}

void store(float (&t)[3], vec const& v) {
    t[0] = v.x;
    t[1] = v.y;
    t[2] = v.z;
}

} // namespace

// Derives every other table from cie_colour_match, which must be filled first. The synthesis basis
// is the matching table times the inverse of its Gram matrix (the mean products of the three
// functions). The quick tables are cleared before they are summed, so the function can run again.
void spectral_curve::buildTables() {
    axis gram(vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0));
    for (int k = 0; k < 81; k++) {
        vec c = row(cie_colour_match[k]);
        for (int a = 0; a < 3; a++)
            gram[a] += c * c[a];
    }
    gram *= 1.0f / 81.0f;
    axis inv;
    gram.reverse(&inv);
    // Only the proportions of the inverse matter here; this scales its last diagonal element to 1.
    inv /= inv[2][2];
    for (int k = 0; k < 81; k++)
        store(cie_spectrum_synthesis[k], row(cie_colour_match[k]) * inv);

    float weight[sc_samples::count] = {};
    for (int b = 0; b < sc_samples::count; b++)
        for (int a = 0; a < 3; a++)
            sc_samples::quickToXYZConversionTable[b][a] = sc_samples::quickFromXYZConversionTable[b][a] =
                0.0f;
    for (int k = 0; k < 81; k++) {
        // Sample 0 collects 380, 385 and 390 nm; 395 nm gives 0.525 + 0.5 and starts sample 1.
        // Every sample gets at least one wavelength, so no weight stays 0.
        int b = sc_samples::sampleIndex(380.0f + 5.0f * k);
        for (int a = 0; a < 3; a++) {
            sc_samples::quickToXYZConversionTable[b][a] += cie_colour_match[k][a];
            sc_samples::quickFromXYZConversionTable[b][a] += cie_spectrum_synthesis[k][a];
        }
        // Counting 2 per wavelength makes each quick entry half the mean of its group.
        weight[b] += 2.0f;
    }
    for (int b = 0; b < sc_samples::count; b++)
        for (int a = 0; a < 3; a++) {
            sc_samples::quickToXYZConversionTable[b][a] /= weight[b];
            sc_samples::quickFromXYZConversionTable[b][a] /= weight[b];
        }

    cie_colour_system& s = cie_sRGBsystem;
    s.xRed = 0.64f;
    s.yRed = 0.33f;
    s.xGreen = 0.30f;
    s.yGreen = 0.60f;
    s.xBlue = 0.15f;
    s.yBlue = 0.06f;
    s.xWhite = 0.3127f;
    s.yWhite = 0.3291f;
    // Vectors multiply as rows, so each vec holds what one unit of X, Y or Z adds to r, g and b.
    s.xyz2rgb = axis(vec(3.2429795f, -0.96899807f, 0.055668287f), vec(-1.5383365f, 1.8754921f, -0.20411712f),
                     vec(-0.49891993f, 0.041544545f, 1.0576982f));
    s.xyz2rgb.reverse(&s.rgb2xyz);
}

void cie_xyz::convertTo(rgb* out) const {
    float sum = X + Y + Z;
    // Written as a negation so that a NaN sum also ends in black.
    if (!(sum > 0.0f)) {
        *out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    vec c = vec(X, Y, Z) * cie_sRGBsystem.xyz2rgb;
    // The factor makes r + g + b equal 3 * sum. XYZ of 0.3, 0.2, 0.1 gives channels adding up to
    // 1.8, a mean of 0.6. Single channels are not clamped and can be negative.
    float f = sum * 3.0f / (c.x + c.y + c.z);
    *out = rgb(c.x * f, c.y * f, c.z * f);
}

float spectral_curve::power() const {
    float low, high;
    range(low, high);
    float sumW = 0.0f, sum = 0.0f;
    // The half step added to high keeps the last wavelength in the loop.
    for (float l = low; l < high + 2.5f; l += 5.0f) {
        // At 385 nm q is 1.5125, so i = 1 and t = 0.5125 blend table entries 0 and 1. At 380 nm i
        // is 0 and at 780 nm it is 81, so neither end is counted.
        float q = (l - 380.0f) * 0.2025f + 0.5f;
        // Wavelengths below the table give no weight (the floor keeps them negative).
        int i = int(std::floor(q));
        float t = q - float(i);
        // Both entries i - 1 and i are read, so i must stay within 1..80.
        if (i < 1 || i > 80) continue;
        float w = 0.0f;
        for (int a = 0; a < 3; a++)
            w += (1.0f - t) * cie_colour_match[i - 1][a] + t * cie_colour_match[i][a];
        sumW += w;
        sum += w * get_value(l);
    }
    // A curve wholly outside the visible range has no power (not a division by zero).
    return sumW != 0.0f ? sum / sumW : 0.0f;
}

void spectral_curve::convertTo(sc_samples* out) const {
    float n[sc_samples::count] = {};
    for (int b = 0; b < sc_samples::count; b++)
        out->value[b] = 0.0f;
    for (int k = 0; k < 81; k++) {
        float l = 380.0f + 5.0f * k;
        int b = sc_samples::sampleIndex(l);
        out->value[b] += get_value(l);
        n[b] += 1.0f;
    }
    for (int b = 0; b < sc_samples::count; b++)
        out->value[b] /= n[b];
}

void spectral_curve::convertTo(cie_xyz* out, char normalise) const {
    out->X = out->Y = out->Z = 0.0f;
    // power() is virtual: sc_samples answers with its own weighted mean over the quick table.
    float p = power();
    if (normalise && p <= 0.0f) return;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    for (int k = 0; k < 81; k++) {
        float v = get_value(380.0f + 5.0f * k);
        x += cie_colour_match[k][0] * v;
        y += cie_colour_match[k][1] * v;
        z += cie_colour_match[k][2] * v;
    }
    float s = x + y + z;
    // With no response at all there is nothing to scale, and p / s would divide by zero.
    if (s == 0.0f) return;
    float f = p / s;
    out->X = x * f;
    out->Y = y * f;
    out->Z = z * f;
}

void spectral_curve::convertTo(rgb* out) const {
    cie_xyz xyz;
    convertTo(&xyz, 1);
    xyz.convertTo(out);
}

float sc_samples::get_value(float wavelength) const {
    // The range test also protects the array: 815 nm would give index 15, one past the last
    // sample.
    if (wavelength < 380.0f || wavelength > 780.0f) return 0.0f;
    return value[sampleIndex(wavelength)];
}

// The weights come from the quick table, so buildTables must have run; with the table still zero
// the result is 0. The factor of one half in its entries cancels in the division.
float sc_samples::power() const {
    float sum = 0.0f, sumW = 0.0f;
    for (int b = 0; b < count; b++) {
        float w = quickToXYZConversionTable[b][0] + quickToXYZConversionTable[b][1] +
                  quickToXYZConversionTable[b][2];
        sum += value[b] * w;
        sumW += w;
    }
    return sumW != 0.0f ? sum / sumW : 0.0f;
}

float sc_regular::get_value(float wavelength) const {
    if (count < 2 || !(high != low)) return 0.0f;
    float x = float(count - 1) * (wavelength - low) / (high - low);
    float fi = std::floor(x);
    // values[i + 1] must exist, so x = count - 1, the exact upper end, already reads as 0. The
    // negated test also sends NaN to 0.
    if (!(fi >= 0.0f) || fi >= float(count - 1)) return 0.0f;
    int i = int(fi);
    float t = x - fi;
    return values[i] * (1.0f - t) + values[i + 1] * t;
}

void sc_irregular::range(float& lo, float& hi) const {
    if (count < 1) {
        lo = hi = 0.0f;
        return;
    }
    lo = wavelengths[0];
    hi = wavelengths[count - 1];
}

float sc_irregular::get_value(float wavelength) const {
    if (count < 2 || wavelength < wavelengths[0] || wavelength > wavelengths[count - 1]) return 0.0f;
    int lo = 0, hi = count - 1;
    // First index whose wavelength is not below the argument.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (wavelengths[mid] < wavelength)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The first wavelength itself has no left neighbour and reads as 0. Beyond this point w0 <
    // wavelength <= w1 holds, so the division below has a positive divisor even if wavelengths
    // repeat.
    if (lo == 0) return 0.0f;
    float w0 = wavelengths[lo - 1], w1 = wavelengths[lo];
    float t = (wavelength - w0) / (w1 - w0);
    return values[lo - 1] * (1.0f - t) + values[lo] * t;
}
