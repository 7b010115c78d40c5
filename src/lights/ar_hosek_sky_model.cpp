// The analytic sky model's coefficient tables read from data files, and the model functions for
// sky radiance and solar radiance that take them.
#include "lights/ar_hosek_sky_model.h"

#include <cmath>
#include <new>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/math_constants.h"

namespace {

// A zeroed array of n floats the first time, the same array afterwards.
float* dataset(float*& a, int n) {
    // The length is not kept with the array, so every call for one member must pass the same n. A
    // failed allocation leaves the member null, and the next call tries again.
    if (!a) a = new (std::nothrow) float[n]();
    return a;
}

// The quintic Bernstein blend of six control values, stride apart.
float blendElevation(float const* m, int stride, float x) {
    // The weights sum to 1: x = 0 gives the first control value, x = 1 the sixth, and x = 0.5
    // weighs them 1, 5, 10, 10, 5 and 1 thirty-seconds.
    const float y = 1.0f - x;
    return y * y * y * y * y * m[0] + 5.0f * y * y * y * y * x * m[stride] +
           10.0f * y * y * y * x * x * m[2 * stride] + 10.0f * y * y * x * x * x * m[3 * stride] +
           5.0f * y * x * x * x * x * m[4 * stride] + x * x * x * x * x * m[5 * stride];
}

// The turbidity's integer part (1 .. 10) and remainder; the model's tables cover 1 to 10.
void splitTurbidity(float turbidity, int& whole, float& rest) {
    // Written as a negated test so that a NaN also becomes 1; a NaN would pass through a plain
    // "less than 1" and then reach the cast to int.
    if (!(turbidity >= 1.0f)) turbidity = 1.0f;
    if (turbidity > 10.0f) turbidity = 10.0f;
    // 3.25 gives 3 and 0.25. 10 gives 10 and 0, a case with no next table row, which callers have
    // to handle themselves.
    whole = static_cast<int>(turbidity);
    rest = turbidity - static_cast<float>(whole);
}

// The cube root spaces the control points closer together near the horizon: an elevation of pi/16
// is 1/8 of the way to the zenith but gives 0.5. At or below the horizon the result is 0.
float solarElevationControl(float solarElevation) {
    const float e = solarElevation / (math::pi / 2.0f);
    return e > 0.0f ? std::pow(e, 1.0f / 3.0f) : 0.0f;
}

} // namespace

// The object owns its arrays. Those that were never allocated are null, which delete[] accepts.
ArHosekSkyConstants::~ArHosekSkyConstants() {
    delete[] spectral;
    delete[] spectralRadiance;
    delete[] solar;
    delete[] limb;
    delete[] xyz;
    delete[] xyzRadiance;
}

// One layout serves both directions: each block holds aCount values of a, then bCount values of b.
// The spectrum stream is thus 1080 configuration values and 120 radiances for the first channel,
// then the same for the next, eleven times over.
bool ArHosekSkyConstants::ioBlocks(float*& a, int aCount, float*& b, int bCount, int blocks) {
    float* da = dataset(a, aCount * blocks);
    // With a bCount of 0, b is never allocated, so the single-dataset callers can pass a throwaway
    // pointer without leaking.
    float* db = bCount ? dataset(b, bCount * blocks) : nullptr;
    if (!da || (bCount && !db)) return false;
    // Tested after the allocations, so a file that would not open on the first load still leaves
    // zeroed arrays behind rather than null ones.
    if (!stream) return false;
    for (int k = 0; k < blocks; k++) {
        for (int i = 0; i < aCount; i++) {
            float* v = da + k * aCount + i;
            if (reading)
                stream->read(v);
            else
                stream->write(*v);
        }
        for (int i = 0; i < bCount; i++) {
            float* v = db + k * bCount + i;
            if (reading)
                stream->read(v);
            else
                stream->write(*v);
        }
    }
    if (stream->ok()) return true;
    // A short file leaves its datasets all 0 rather than half read.
    if (reading) {
        for (int i = 0; i < aCount * blocks; i++)
            da[i] = 0.0f;
        for (int i = 0; i < bCount * blocks; i++)
            db[i] = 0.0f;
    }
    // A failed write leaves the datasets as they were.
    return false;
}

bool ArHosekSkyConstants::ioXyz() {
    return ioBlocks(xyz, configCount, xyzRadiance, radianceCount, 3);
}
bool ArHosekSkyConstants::ioSpectrum() {
    return ioBlocks(spectral, configCount, spectralRadiance, radianceCount, channels);
}
bool ArHosekSkyConstants::ioSolar() {
    float* none = nullptr;
    return ioBlocks(solar, solarCount, none, 0, channels);
}
bool ArHosekSkyConstants::ioLimb() {
    float* none = nullptr;
    return ioBlocks(limb, limbCount, none, 0, channels);
}

// Sets the stream and direction that the io methods rely on; code that calls those methods
// directly has to set both members first.
bool ArHosekSkyConstants::openAndRun(char const* path, bool (ArHosekSkyConstants::*io)()) {
    reading = true;
    stream = cext_fopen(path, "rb");
    const bool good = (this->*io)();
    if (stream) fclose(stream);
    // With the pointer cleared, a later direct io call returns false at the null test instead of
    // using a closed stream.
    stream = nullptr;
    // Only the first failure is recorded; later ones leave the name alone.
    if (!good && missingFile.isEmpty()) missingFile = path;
    return good;
}

bool ArHosekSkyConstants::init() {
    bool good = openAndRun("dizavo:wRomDisk/ArHosekXYZ.dat", &ArHosekSkyConstants::ioXyz);
    // The call stands left of && so that each remaining file is still read after an earlier one
    // has failed.
    good = openAndRun("dizavo:wRomDisk/ArHosekSpectrum.dat", &ArHosekSkyConstants::ioSpectrum) && good;
    good = openAndRun("dizavo:wRomDisk/ArHosekSolar.dat", &ArHosekSkyConstants::ioSolar) && good;
    good = openAndRun("dizavo:wRomDisk/ArHosekLimb.dat", &ArHosekSkyConstants::ioLimb) && good;
    return good;
}

// Interpolates linearly in albedo and turbidity between four table rows, each blended over
// elevation. Values run fastest, then elevation points (9 apart), turbidities (54 apart) and
// albedos (540 apart). Turbidity 3.25 and albedo 0.2 weigh the rows at 108, 648, 162 and 702 by
// 0.6, 0.15, 0.2 and 0.05.
void ArHosekSkyModel_CookConfiguration(float const* data, float* config, float turbidity, float albedo,
                                       float solarElevation) {
    int whole;
    float rest;
    splitTurbidity(turbidity, whole, rest);
    const float x = solarElevationControl(solarElevation);
    const int perTurbidity = 9 * 6, perAlbedo = 9 * 6 * 10;
    for (int i = 0; i < 9; i++) {
        float v =
            (1.0f - albedo) * (1.0f - rest) * blendElevation(data + perTurbidity * (whole - 1) + i, 9, x);
        v += albedo * (1.0f - rest) * blendElevation(data + perAlbedo + perTurbidity * (whole - 1) + i, 9, x);
        // At turbidity 10 there is no next row: offset 540 would already be the second albedo's
        // first row, and 1080 lies past the channel's data. The remainder is 0 there, so nothing
        // is lost.
        if (whole < 10) {
            v += (1.0f - albedo) * rest * blendElevation(data + perTurbidity * whole + i, 9, x);
            v += albedo * rest * blendElevation(data + perAlbedo + perTurbidity * whole + i, 9, x);
        }
        config[i] = v;
    }
}

// The same interpolation as for the configuration, with one value per elevation point: the control
// points are adjacent, turbidities lie 6 apart and albedos 60 apart.
float ArHosekSkyModel_CookRadianceConfiguration(float const* data, float turbidity, float albedo,
                                                float solarElevation) {
    int whole;
    float rest;
    splitTurbidity(turbidity, whole, rest);
    const float x = solarElevationControl(solarElevation);
    float v = (1.0f - albedo) * (1.0f - rest) * blendElevation(data + 6 * (whole - 1), 1, x);
    v += albedo * (1.0f - rest) * blendElevation(data + 60 + 6 * (whole - 1), 1, x);
    // As above, turbidity 10 has no next row to read.
    if (whole < 10) {
        v += (1.0f - albedo) * rest * blendElevation(data + 6 * whole, 1, x);
        v += albedo * rest * blendElevation(data + 60 + 6 * whole, 1, x);
    }
    return v;
}

float ArHosekSkyModel_GetRadianceInternal(float const* c, float theta, float gamma) {
    const float cosGamma = std::cos(gamma);
    const float cosTheta = std::cos(theta);
    const float expM = std::exp(c[4] * gamma);
    const float rayM = cosGamma * cosGamma;
    const float mieM = (1.0f + rayM) / std::pow(1.0f + c[8] * c[8] - 2.0f * c[8] * cosGamma, 1.5f);
    // The cosine is held at 0 because the root of a negative one, for a view below the horizon,
    // would be NaN.
    const float zenith = std::sqrt(cosTheta > 0.0f ? cosTheta : 0.0f);
    // The 0.01 keeps the quotient finite for a view exactly at the horizon, where the cosine is 0.
    return (1.0f + c[0] * std::exp(c[1] / (cosTheta + 0.01f))) *
           (c[2] + c[3] * expM + c[5] * rayM + c[6] * mieM + c[7] * zenith);
}

namespace {

ArHosekSkyModelState* newState(float turbidity, float albedo, float elevation) {
    // The parentheses zero the whole state, so channels that are never filled in evaluate to a
    // radiance of 0.
    ArHosekSkyModelState* s = new (std::nothrow) ArHosekSkyModelState();
    if (!s) return nullptr;
    s->turbidity = turbidity;
    s->albedo = albedo;
    s->elevation = elevation;
    // Half of the sun's mean apparent diameter of 0.51 degrees.
    s->solar_radius = 0.51f * math::pi / 180.0f / 2.0f;
    for (int i = 0; i < 11; i++) {
        s->emission_correction_factor_sky[i] = 1.0f;
        s->emission_correction_factor_sun[i] = 1.0f;
    }
    return s;
}

} // namespace

// Null only when the allocation fails; without the spectral datasets the state comes back with
// zero configurations and radiances. The caller releases it with arhosekskymodelstate_free. The
// elevation comes first here but last in the XYZ variant, and as all three are floats the compiler
// will not notice a swap.
ArHosekSkyModelState* arhosekskymodelstate_alloc_init(ArHosekSkyConstants const& c, float solarElevation,
                                                      float turbidity, float albedo) {
    ArHosekSkyModelState* s = newState(turbidity, albedo, solarElevation);
    if (!s || !c.spectral || !c.spectralRadiance) return s;
    for (int w = 0; w < ArHosekSkyConstants::channels; w++) {
        ArHosekSkyModel_CookConfiguration(c.spectral + w * ArHosekSkyConstants::configCount, s->configs[w],
                                          turbidity, albedo, solarElevation);
        s->radiances[w] = ArHosekSkyModel_CookRadianceConfiguration(
            c.spectralRadiance + w * ArHosekSkyConstants::radianceCount, turbidity, albedo, solarElevation);
    }
    return s;
}

ArHosekSkyModelState* arhosek_xyz_skymodelstate_alloc_init(ArHosekSkyConstants const& c, float turbidity,
                                                           float albedo, float elevation) {
    ArHosekSkyModelState* s = newState(turbidity, albedo, elevation);
    if (!s || !c.xyz || !c.xyzRadiance) return s;
    // Only the first three channels are filled; the other eight stay 0.
    for (int ch = 0; ch < 3; ch++) {
        ArHosekSkyModel_CookConfiguration(c.xyz + ch * ArHosekSkyConstants::configCount, s->configs[ch],
                                          turbidity, albedo, elevation);
        s->radiances[ch] = ArHosekSkyModel_CookRadianceConfiguration(
            c.xyzRadiance + ch * ArHosekSkyConstants::radianceCount, turbidity, albedo, elevation);
    }
    return s;
}

void arhosekskymodelstate_free(ArHosekSkyModelState* state) {
    delete state;
}

// The channel is not range-checked: 0 to 10 index the arrays, and an XYZ state has values in 0 to
// 2 only. The state must not be null.
float arhosek_tristim_skymodel_radiance(ArHosekSkyModelState const* state, float theta, float gamma,
                                        int channel) {
    return ArHosekSkyModel_GetRadianceInternal(state->configs[channel], theta, gamma) *
           state->radiances[channel];
}

namespace {

// The solar radiance polynomial of one band and turbidity row (0 .. 9) at an elevation.
float solarRadiance(ArHosekSkyConstants const& c, ArHosekSkyModelState const* state, int band,
                    int turbidityRow, float elevation) {
    const int pieces = 45, order = 4;
    const float e = elevation > 0.0f ? elevation : 0.0f;
    // Pieces are spaced by the same cube root as the sky's control points. An elevation of pi/16
    // gives 0.5 * 45 = 22.5, so piece 22.
    int pos = static_cast<int>(std::pow(2.0f * e / math::pi, 1.0f / 3.0f) * static_cast<float>(pieces));
    // The sun at the zenith gives exactly 45, one past the last piece.
    if (pos > pieces - 1) pos = pieces - 1;
    const float q = static_cast<float>(pos) / static_cast<float>(pieces);
    // Inverts the cube-root spacing to get the elevation where the piece starts; the polynomial's
    // variable is the distance from there. Piece 22 starts at about 0.1836 radians, so pi/16 gives
    // an x of about 0.0128.
    const float breakX = q * q * q * (math::pi * 0.5f);
    // Highest power first: the piece's last coefficient is the constant.
    float const* coefs = c.solar + band * ArHosekSkyConstants::solarCount + order * pieces * turbidityRow +
                         order * (pos + 1) - 1;
    const float x = elevation - breakX;
    float result = 0.0f, xExp = 1.0f;
    for (int i = 0; i < order; i++) {
        // Walks backwards from the constant: piece 22 of the first row reads coefficients 91, 90,
        // 89 and 88, for rising powers of x.
        result += xExp * *coefs--;
        xExp *= x;
    }
    return result * state->emission_correction_factor_sun[band];
}

} // namespace

float arhosekskymodel_solar_radiance_internal2(ArHosekSkyConstants const& c,
                                               ArHosekSkyModelState const* state, float wavelength,
                                               float elevation, float gamma) {
    if (!c.solar || !c.limb) return 0.0f;
    int whole;
    float turbFrac;
    splitTurbidity(state->turbidity, whole, turbFrac);
    int turbLow = whole - 1;
    // Turbidity 10 is the last row and has no upper neighbour, so it is taken as the far end of
    // the pair 8 and 9, which keeps turbLow + 1 within the table.
    if (turbLow == 9) {
        turbLow = 8;
        turbFrac = 1.0f;
    }
    float wl = wavelength;
    // The negated test also turns a NaN into 320 before the cast to int.
    if (!(wl >= 320.0f)) wl = 320.0f;
    if (wl > 720.0f) wl = 720.0f;
    // 550 nm gives 5.75, so band 5 (520 nm) with a fraction of 0.75 toward band 6 (560 nm).
    int wlLow = static_cast<int>((wl - 320.0f) / 40.0f);
    float wlFrac = (wl - 320.0f - 40.0f * static_cast<float>(wlLow)) / 40.0f;
    // 720 nm falls exactly on the last band, so it becomes the far end of the pair 9 and 10.
    if (wlLow == 10) {
        wlLow = 9;
        wlFrac = 1.0f;
    }
    const float direct =
        (1.0f - turbFrac) * ((1.0f - wlFrac) * solarRadiance(c, state, wlLow, turbLow, elevation) +
                             wlFrac * solarRadiance(c, state, wlLow + 1, turbLow, elevation)) +
        turbFrac * ((1.0f - wlFrac) * solarRadiance(c, state, wlLow, turbLow + 1, elevation) +
                    wlFrac * solarRadiance(c, state, wlLow + 1, turbLow + 1, elevation));

    float ld[ArHosekSkyConstants::limbCount];
    for (int i = 0; i < ArHosekSkyConstants::limbCount; i++)
        ld[i] = (1.0f - wlFrac) * c.limb[wlLow * 6 + i] + wlFrac * c.limb[(wlLow + 1) * 6 + i];

    // Where the point at gamma lies on the disc: mu = sqrt(1 - sin^2 gamma / sin^2 radius).
    const float sinRadius = std::sin(state->solar_radius);
    const float sinGamma = std::sin(gamma);
    float sc2 = sinRadius > 0.0f ? 1.0f - sinGamma * sinGamma / (sinRadius * sinRadius) : 0.0f;
    // Beyond the disc's edge mu stays 0, so the result there is the edge value, direct times
    // ld[0], and not 0: this function does not cut out the disc. At the centre mu is 1 and the
    // darkening is the sum of the six coefficients.
    if (sc2 < 0.0f) sc2 = 0.0f;
    const float mu = std::sqrt(sc2);
    const float darkening = ld[0] + ld[1] * mu + ld[2] * mu * mu + ld[3] * mu * mu * mu +
                            ld[4] * mu * mu * mu * mu + ld[5] * mu * mu * mu * mu * mu;
    return direct * darkening;
}
