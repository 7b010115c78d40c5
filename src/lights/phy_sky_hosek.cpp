// The Hosek-Wilkie physical sky: sky radiance and the limb-darkened sun disc.
#include "lights/phy_sky_hosek.h"

#include <cmath>

#include "core/spectral_curve.h"
#include "core/math_constants.h"

namespace {

// Rounding can push the dot product of two unit vectors just past 1 or -1, where std::acos answers
// NaN, so both ends are answered without calling it.
float clampedAcos(float c) {
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return math::pi;
    return std::acos(c);
}

// The model's radiance scale, and the factor that brings its solar radiance to the sky's.
const float hosekExposure = 0.0047968053f;
const float hosekSunFactor = 375.85535f;

} // namespace

PhySkyHosek::PhySkyHosek(vec const& dir, float turbidity, float exposureScale, axis const& axes,
                         rgb const& albedo, float intensity, float solidAngle, float dawnDuskAbove,
                         float dawnDuskUnder)
    : PhySky(dir, axes, exposureScale * hosekExposure, intensity, solidAngle) {
    // The base constructor has already normalised the rows, so dot(v, up) is the cosine of the
    // zenith angle for a unit v.
    up = -orientation.r[1];
    ready = constants.init();

    float e = math::pi / 2.0f - clampedAcos(dot(sunDir, up));
    // With dawnDuskAbove 0.2 and dawnDuskUnder -0.1, an elevation of 0.05 becomes 0.15 * 0.19999 /
    // 0.3 + 0.00001, about 0.1.
    if (dawnDuskAbove > 0.00001f && e < dawnDuskAbove)
        e = (e - dawnDuskUnder) * (dawnDuskAbove - 0.00001f) / (dawnDuskAbove - dawnDuskUnder) + 0.00001f;
    // Catches elevations under the band, which the line above maps below zero; the negated test
    // catches NaN too.
    if (!(e >= 0.00001f)) e = 0.00001f;
    elevation = e;

    const float sunRadius = clampedAcos(sunCos);
    const float albedos[3] = {albedo.r, albedo.g, albedo.b};
    for (int c = 0; c < 3; c++) {
        xyzStates[c] = arhosek_xyz_skymodelstate_alloc_init(constants, turbidity, albedos[c], e);
        if (xyzStates[c]) xyzStates[c]->solar_radius = sunRadius;
    }
    // These states serve the solar function in getSun, not the sky lookup. Elevation comes before
    // turbidity here, the reverse of the XYZ call above.
    for (int w = 0; w < ArHosekSkyConstants::channels; w++) {
        spectralStates[w] = arhosekskymodelstate_alloc_init(constants, e, turbidity, 0.0f);
        if (spectralStates[w]) spectralStates[w]->solar_radius = sunRadius;
    }
    for (ArHosekSkyModelState* s : xyzStates)
        if (!s) ready = false;
    for (ArHosekSkyModelState* s : spectralStates)
        if (!s) ready = false;
    // Has to come last: it samples getSun, which is black until ready is set and reads the
    // spectral states and their solar radius.
    if (ready) getSolarRadiance(30, &sunColour);
}

PhySkyHosek::~PhySkyHosek() {
    for (ArHosekSkyModelState* s : xyzStates)
        arhosekskymodelstate_free(s);
    for (ArHosekSkyModelState* s : spectralStates)
        arhosekskymodelstate_free(s);
}

float PhySkyHosek::viewTheta(vec const& d) const {
    const float theta = clampedAcos(dot(d, up));
    return theta < maxViewTheta ? theta : maxViewTheta;
}

void PhySkyHosek::getBackground(vec const& d, rgb* out) const {
    if (!ready) {
        *out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    // The angle to the sun uses the true direction while theta is held at the horizon, so below it
    // the radiance still varies with the distance from the sun.
    const float gamma = clampedAcos(dot(d, sunDir));
    const float theta = viewTheta(d);
    cie_xyz xyz;
    xyz.X = arhosek_tristim_skymodel_radiance(xyzStates[0], theta, gamma, 0);
    xyz.Y = arhosek_tristim_skymodel_radiance(xyzStates[1], theta, gamma, 1);
    xyz.Z = arhosek_tristim_skymodel_radiance(xyzStates[2], theta, gamma, 2);
    rgb c;
    xyz.convertTo(&c);
    *out = rgb(c.r * exposure, c.g * exposure, c.b * exposure);
}

void PhySkyHosek::getSun(vec const& d, rgb* out) const {
    const float cosGamma = dot(d, sunDir);
    if (!ready || !(cosGamma > sunCos)) {
        *out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    const float gamma = clampedAcos(cosGamma);
    // The elevation is that of the viewed point, not of the sun's centre, so the radiance also
    // changes from the lower to the upper rim.
    const float e = math::pi / 2.0f - viewTheta(d);
    float spectrum[ArHosekSkyConstants::channels];
    for (int w = 0; w < ArHosekSkyConstants::channels; w++)
        spectrum[w] = arhosekskymodel_solar_radiance_internal2(
            constants, spectralStates[w], ArHosekSkyConstants::channelWavelength(w), e, gamma);
    sc_regular curve(spectrum, ArHosekSkyConstants::channelWavelength(0),
                     ArHosekSkyConstants::channelWavelength(ArHosekSkyConstants::channels - 1),
                     ArHosekSkyConstants::channels);
    rgb c;
    curve.convertTo(&c);
    // sunIntensity scales the disc alone; getBackground leaves it out.
    const float k = exposure * hosekSunFactor * sunIntensity;
    *out = rgb(c.r * k, c.g * k, c.b * k);
}

// Ring j lies at the fraction w = (j + 0.5) / n of the radius and stands for an area proportional
// to w, hence the weights. With n = 30 there are 2700 samples, at w from 1/60 to 59/60.
void PhySkyHosek::getSolarRadiance(int n, rgb* out) const {
    if (n <= 1) return;
    const vec column(orientation.r[0].y, orientation.r[1].y, orientation.r[2].y);
    vec u = cross(column, sunDir);
    // The cross product vanishes when the sun lies along the column, and normalising it would
    // divide by zero.
    if (u.length2() > 0.0f) {
        u.normalize();
    } else {
        // Any direction across the sun will do.
        u = std::fabs(sunDir.x) < 0.9f ? cross(vec(1, 0, 0), sunDir) : cross(vec(0, 1, 0), sunDir);
        u.normalize();
    }
    vec v = cross(sunDir, u);
    v.normalize();
    // A sample offset by r ends up atan(r) from the centre once normalised. As r stays below the
    // sine of the disc's angular radius, each sample falls inside the disc and passes getSun's
    // test.
    const float radius = sunCos >= 1.0f ? 0.0f : std::sin(clampedAcos(sunCos));
    const int angles = 3 * n;
    float sr = 0.0f, sg = 0.0f, sb = 0.0f, weights = 0.0f;
    for (int j = 0; j < n; j++) {
        const float w = (static_cast<float>(j) + 0.5f) / static_cast<float>(n);
        const float r = w * radius;
        for (int i = 0; i < angles; i++) {
            const float a = (static_cast<float>(i) + 0.5f) * 2.0f * math::pi / static_cast<float>(angles);
            const vec d = normalized(sunDir + u * (r * std::cos(a)) + v * (r * std::sin(a)));
            rgb c;
            getSun(d, &c);
            sr += c.r * w;
            sg += c.g * w;
            sb += c.b * w;
            weights += w;
        }
    }
    // Negative channels, which the conversion from a spectrum can give, are cut to zero, and NaN
    // fails the comparison and gives zero as well.
    out->r = sr / weights > 0.0f ? sr / weights : 0.0f;
    out->g = sg / weights > 0.0f ? sg / weights : 0.0f;
    out->b = sb / weights > 0.0f ? sb / weights : 0.0f;
}
