#include "lights/phy_sky_preetham.h"

#include <cmath>

#include "core/spectral_curve.h"
#include "shapes/fast_normalize.h"

namespace {

const float pi = 3.14159265358979323846f;

// The model's luminance (cd/m^2) to the sky's radiance scale, and the sun's.
const float preethamExposure = 2.4117648e-05f;
const float preethamSunFactor = 14827.333f;

// The sun's spectral radiance outside the atmosphere, 380 .. 750 nm in 10 nm steps, in the
// model's units (times 100 below).
const float solAmplitudes[38] = {165.5f, 162.3f, 211.2f, 258.8f, 258.2f, 242.3f, 267.6f, 296.6f,
                                 305.4f, 300.6f, 306.6f, 288.3f, 287.1f, 278.2f, 271.0f, 272.3f,
                                 263.6f, 255.0f, 250.6f, 253.1f, 253.5f, 251.3f, 246.3f, 241.7f,
                                 236.8f, 232.1f, 228.2f, 223.4f, 219.7f, 215.3f, 211.0f, 207.3f,
                                 202.4f, 198.7f, 194.3f, 190.7f, 186.3f, 182.6f};

// Ozone absorption coefficient (1/cm).
const float k_oWavelengths[64] = {300, 305, 310, 315, 320, 325, 330, 335, 340, 345, 350, 355, 445, 450, 455, 460,
                                  465, 470, 475, 480, 485, 490, 495, 500, 505, 510, 515, 520, 525, 530, 535, 540,
                                  545, 550, 555, 560, 565, 570, 575, 580, 585, 590, 595, 600, 605, 610, 620, 630,
                                  640, 650, 660, 670, 680, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790};
const float k_oAmplitudes[64] = {10.0f,  4.8f,   2.7f,  1.35f,  0.8f,   0.380f, 0.160f, 0.075f, 0.04f,  0.019f, 0.007f,
                                 0.0f,   0.003f, 0.003f, 0.004f, 0.006f, 0.008f, 0.009f, 0.012f, 0.014f, 0.017f, 0.021f,
                                 0.025f, 0.03f,  0.035f, 0.04f,  0.045f, 0.048f, 0.057f, 0.063f, 0.07f,  0.075f, 0.08f,
                                 0.085f, 0.095f, 0.103f, 0.110f, 0.12f,  0.122f, 0.12f,  0.118f, 0.115f, 0.12f,  0.125f,
                                 0.130f, 0.12f,  0.105f, 0.09f,  0.079f, 0.067f, 0.057f, 0.048f, 0.036f, 0.028f, 0.023f,
                                 0.018f, 0.014f, 0.011f, 0.010f, 0.009f, 0.007f, 0.004f, 0.0f,   0.0f};
// Mixed-gas (oxygen band) absorption coefficient.
const float k_gWavelengths[4] = {759, 760, 770, 771};
const float k_gAmplitudes[4] = {0.0f, 3.0f, 0.210f, 0.0f};
// Water-vapour absorption coefficient.
const float k_waWavelengths[13] = {689, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790, 800};
const float k_waAmplitudes[13] = {0.0f,   0.0160f,    0.0240f,    0.0125f, 1.0f,    0.870f, 0.0610f,
                                  0.00100f, 0.0000100f, 0.0000100f, 0.000600f, 0.0175f, 0.0360f};

// Linear interpolation in an ascending table, 0 outside it (both ends included).
float tableValue(float const* wavelengths, float const* values, int n, float l) {
    if (l < wavelengths[0] || l > wavelengths[n - 1]) return 0.0f;
    int i = 0;
    while (i < n - 2 && wavelengths[i + 1] < l)
        i++;
    const float span = wavelengths[i + 1] - wavelengths[i];
    const float t = span > 0.0f ? (l - wavelengths[i]) / span : 0.0f;
    return values[i] + (values[i + 1] - values[i]) * t;
}

float solValue(float l) {
    if (l < 380.0f || l > 750.0f) return 0.0f;
    const float x = (l - 380.0f) / 10.0f;
    int i = static_cast<int>(x);
    if (i > 36) i = 36;
    const float t = x - static_cast<float>(i);
    return solAmplitudes[i] + (solAmplitudes[i + 1] - solAmplitudes[i]) * t;
}

float clampedAcos(float c) {
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return pi;
    return std::acos(c);
}

RiRgb spectrumToRgb(float const* values, float low, float high, int count) {
    sc_regular curve(values, low, high, count);
    rgb c;
    curve.convertTo(&c);
    return RiRgb{c.r, c.g, c.b};
}

} // namespace

float RiSunSky::PerezFunction(float const* c, float cosTheta, float gamma) {
    const float cg = std::cos(gamma);
    return (1.0f + c[0] * std::exp(c[1] / cosTheta)) * (1.0f + c[2] * std::exp(c[3] * gamma) + c[4] * cg * cg);
}

RiRgb RiSunSky::ComputeAttenuatedSunlight(float thetaS, float T) {
    const float thetaDeg = thetaS * 180.0f / pi;
    // The relative optical mass is not defined once the sun is below the refraction limit.
    if (!(thetaDeg < 93.885f)) return RiRgb{0.0f, 0.0f, 0.0f};
    const float m = 1.0f / (std::cos(thetaS) + 0.15f * std::pow(93.885f - thetaDeg, -1.253f));
    if (!(m > 0.0f)) return RiRgb{0.0f, 0.0f, 0.0f};
    const float beta = 0.04608365822050f * T - 0.04586025928522f;
    const float alpha = 1.3f, ozone = 0.35f, water = 2.0f;
    float samples[91];
    for (int i = 0; i < 91; i++) {
        const float l = 350.0f + 5.0f * static_cast<float>(i);
        const float um = l / 1000.0f;
        const float tauR = std::exp(-m * 0.008735f * std::pow(um, -4.08f));
        const float tauA = std::exp(-m * beta * std::pow(um, -alpha));
        const float tauO = std::exp(-tableValue(k_oWavelengths, k_oAmplitudes, 64, l) * ozone * m);
        const float kg = tableValue(k_gWavelengths, k_gAmplitudes, 4, l);
        const float tauG = std::exp(-1.41f * kg * m / std::pow(1.0f + 118.93f * kg * m, 0.45f));
        const float kwa = tableValue(k_waWavelengths, k_waAmplitudes, 13, l);
        const float tauWA =
            std::exp(-0.2385f * kwa * water * m / std::pow(1.0f + 20.07f * kwa * water * m, 0.45f));
        samples[i] = 100.0f * solValue(l) * tauR * tauA * tauO * tauG * tauWA;
    }
    return spectrumToRgb(samples, 350.0f, 800.0f, 91);
}

void RiSunSky::InitSky(float thetaSun, float phiSun, float T) {
    turbidity = T;
    thetaS = thetaSun;
    phiS = phiSun;
    cosThetaS = std::cos(thetaS);
    sinThetaS = std::sin(thetaS);
    V = 4.0f;

    sunSpectralRad = ComputeAttenuatedSunlight(thetaS, T);
    sunSolidAngleRad = sunSpectralRad;

    const float chi = (4.0f / 9.0f - T / 120.0f) * (pi - 2.0f * thetaS);
    zenithY = ((4.0453f * T - 4.9710f) * std::tan(chi) - 0.2155f * T + 2.4192f) * 1000.0f;

    const float t2 = T * T, th = thetaS, th2 = th * th, th3 = th2 * th;
    zenithX = (0.00165f * th3 - 0.00374f * th2 + 0.00208f * th + 0.0f) * t2 +
              (-0.02902f * th3 + 0.06377f * th2 - 0.03202f * th + 0.00394f) * T +
              (0.11693f * th3 - 0.21196f * th2 + 0.06052f * th + 0.25885f);
    zenithYc = (0.00275f * th3 - 0.00610f * th2 + 0.00316f * th + 0.0f) * t2 +
               (-0.04214f * th3 + 0.08970f * th2 - 0.04153f * th + 0.00515f) * T +
               (0.15346f * th3 - 0.26756f * th2 + 0.06669f * th + 0.26688f);

    const float pY[5] = {0.17872f * T - 1.46303f, -0.3554f * T + 0.42749f, -0.02266f * T + 5.32505f,
                         0.12064f * T - 2.57705f, -0.06696f * T + 0.37027f};
    const float pX[5] = {-0.01925f * T - 0.25922f, -0.06651f * T + 0.00081f, -0.00041f * T + 0.21247f,
                         -0.06409f * T - 0.89887f, -0.00325f * T + 0.04517f};
    const float pYc[5] = {-0.01669f * T - 0.26078f, -0.09495f * T + 0.00921f, -0.00792f * T + 0.21023f,
                          -0.04405f * T - 1.65369f, -0.01092f * T + 0.05291f};
    for (int i = 0; i < 5; i++) {
        perezY[i] = pY[i];
        perezX[i] = pX[i];
        perezYc[i] = pYc[i];
    }
    scaleY = zenithY / PerezFunction(perezY, 1.0f, thetaS);
    scaleX = zenithX / PerezFunction(perezX, 1.0f, thetaS);
    scaleYc = zenithYc / PerezFunction(perezYc, 1.0f, thetaS);
}

RiRgb RiSunSky::GetSkySpectralRadiance(float theta, float phi) const {
    const float cosTheta = std::cos(theta);
    const float cosGamma = cosThetaS * cosTheta + sinThetaS * std::sin(theta) * std::cos(phi - phiS);
    const float gamma = clampedAcos(cosGamma);
    const float x = scaleX * PerezFunction(perezX, cosTheta, gamma);
    const float y = scaleYc * PerezFunction(perezYc, cosTheta, gamma);
    const float Y = scaleY * PerezFunction(perezY, cosTheta, gamma);
    cie_xyz xyz;
    xyz.X = x;
    xyz.Y = y;
    xyz.Z = 1.0f - x - y;
    rgb c;
    xyz.convertTo(&c);
    c.constrain();
    const float mean = (c.r + c.g + c.b) / 3.0f;
    // A sun far below the horizon drives the zenith luminance negative: no light, not negative light.
    if (!(mean > 0.0f) || !(Y > 0.0f)) return RiRgb{0.0f, 0.0f, 0.0f};
    const float k = Y / mean;
    return RiRgb{c.r * k, c.g * k, c.b * k};
}

PhySkyPreetham::PhySkyPreetham(vec const& dir, float turbidity, float exposureScale, axis const& axes,
                               float intensity, float solidAngle)
    : PhySky(dir, axes, exposureScale, intensity, solidAngle), radianceScale(exposureScale * preethamExposure) {
    getPreethamOrientation(&skyFrame);
    const vec s = sunDir * skyFrame;
    const float phiS = std::atan2(s.y, s.x);
    const float thetaS = clampedAcos(s.z);
    model.InitSky(thetaS, phiS, turbidity);
    const float k = radianceScale * preethamSunFactor * 2.0f * pi * sunIntensity;
    sunColour = rgb(model.sunSolidAngleRad.r * k, model.sunSolidAngleRad.g * k, model.sunSolidAngleRad.b * k);
}

vec PhySkyPreetham::modelDirection(vec const& d) const {
    vec v = d * skyFrame;
    if (v.z < 0.001f) {
        const float k = fastInvSqrt(v.x * v.x + v.y * v.y + 0.000001f);
        v = vec(v.x * k, v.y * k, 0.001f * k);
    }
    return v;
}

void PhySkyPreetham::getBackground(vec const& d, rgb* out) const {
    const vec v = modelDirection(d);
    float phi = std::atan2(v.y, v.x);
    const float theta = clampedAcos(v.z);
    if (theta < 0.00001f) phi = 0.0f;
    const RiRgb c = model.GetSkySpectralRadiance(theta, phi);
    *out = rgb(c.r * radianceScale, c.g * radianceScale, c.b * radianceScale);
}
