// The Preetham physical sky: Perez sky luminance and chromaticity, and the attenuated sun colour.
#include "lights/phy_sky_preetham.h"

#include <cmath>
#include <new>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/spectral_curve.h"
#include "shapes/fast_normalize.h"
#include "core/math_constants.h"

namespace {

// The model's luminance (cd/m^2) to the sky's radiance scale, and the sun's.
const float preethamExposure = 2.4117648e-05f;
const float preethamSunFactor = 14827.333f;

// The sun's spectral radiance outside the atmosphere, 380 .. 750 nm in 10 nm steps, in the
// model's units (times 100 below).
const float solAmplitudes[38] = {
    165.5f, 162.3f, 211.2f, 258.8f, 258.2f, 242.3f, 267.6f, 296.6f, 305.4f, 300.6f, 306.6f, 288.3f, 287.1f,
    278.2f, 271.0f, 272.3f, 263.6f, 255.0f, 250.6f, 253.1f, 253.5f, 251.3f, 246.3f, 241.7f, 236.8f, 232.1f,
    228.2f, 223.4f, 219.7f, 215.3f, 211.0f, 207.3f, 202.4f, 198.7f, 194.3f, 190.7f, 186.3f, 182.6f};

// Ozone absorption coefficient (1/cm).
const float k_oWavelengths[64] = {300, 305, 310, 315, 320, 325, 330, 335, 340, 345, 350, 355, 445,
                                  450, 455, 460, 465, 470, 475, 480, 485, 490, 495, 500, 505, 510,
                                  515, 520, 525, 530, 535, 540, 545, 550, 555, 560, 565, 570, 575,
                                  580, 585, 590, 595, 600, 605, 610, 620, 630, 640, 650, 660, 670,
                                  680, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790};
// Values pair with the wavelengths above by index. The step from 355 to 445 nm is wide, and
// interpolation fills it with a slow rise from 0 to 0.003.
const float k_oAmplitudes[64] = {
    10.0f,  4.8f,   2.7f,   1.35f,  0.8f,   0.380f, 0.160f, 0.075f, 0.04f,  0.019f, 0.007f, 0.0f,   0.003f,
    0.003f, 0.004f, 0.006f, 0.008f, 0.009f, 0.012f, 0.014f, 0.017f, 0.021f, 0.025f, 0.03f,  0.035f, 0.04f,
    0.045f, 0.048f, 0.057f, 0.063f, 0.07f,  0.075f, 0.08f,  0.085f, 0.095f, 0.103f, 0.110f, 0.12f,  0.122f,
    0.12f,  0.118f, 0.115f, 0.12f,  0.125f, 0.130f, 0.12f,  0.105f, 0.09f,  0.079f, 0.067f, 0.057f, 0.048f,
    0.036f, 0.028f, 0.023f, 0.018f, 0.014f, 0.011f, 0.010f, 0.009f, 0.007f, 0.004f, 0.0f,   0.0f};
// Mixed-gas (oxygen band) absorption coefficient.
const float k_gWavelengths[4] = {759, 760, 770, 771};
const float k_gAmplitudes[4] = {0.0f, 3.0f, 0.210f, 0.0f};
// Water-vapour absorption coefficient.
const float k_waWavelengths[13] = {689, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790, 800};
const float k_waAmplitudes[13] = {0.0f,     0.0160f,    0.0240f,    0.0125f,   1.0f,    0.870f, 0.0610f,
                                  0.00100f, 0.0000100f, 0.0000100f, 0.000600f, 0.0175f, 0.0360f};

// Linear interpolation in an ascending table, 0 outside it (both ends included).
float tableValue(float const* wavelengths, float const* values, int n, float l) {
    // The search stops at n - 2 so that i + 1 stays in the table. In the oxygen table 765 nm gives
    // i = 1 and t = 0.5, halfway between 3.0 and 0.21, that is 1.605.
    if (l < wavelengths[0] || l > wavelengths[n - 1]) return 0.0f;
    int i = 0;
    while (i < n - 2 && wavelengths[i + 1] < l)
        i++;
    const float span = wavelengths[i + 1] - wavelengths[i];
    const float t = span > 0.0f ? (l - wavelengths[i]) / span : 0.0f;
    return values[i] + (values[i + 1] - values[i]) * t;
}

// 385 nm lies halfway between the first two entries and gives 163.9. At 750 nm the index is held
// at 36 with t = 1, which reads the last entry and nothing past it.
float solValue(float l) {
    if (l < 380.0f || l > 750.0f) return 0.0f;
    const float x = (l - 380.0f) / 10.0f;
    int i = static_cast<int>(x);
    if (i > 36) i = 36;
    const float t = x - static_cast<float>(i);
    return solAmplitudes[i] + (solAmplitudes[i + 1] - solAmplitudes[i]) * t;
}

// Dot products and sums of products can round to just outside -1..1, where std::acos would give
// NaN.
float clampedAcos(float c) {
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return math::pi;
    return std::acos(c);
}

// low and high are the wavelengths of the first and last value, so the spacing is (high - low) /
// (count - 1).
RiRgb spectrumToRgb(float const* values, float low, float high, int count) {
    sc_regular curve(values, low, high, count);
    rgb c;
    curve.convertTo(&c);
    return RiRgb{c.r, c.g, c.b};
}

} // namespace

// Callers must keep cosTheta above zero, because c[1] is divided by it. modelDirection and the
// dome grid of CalculateA0 both stop short of the horizon.
float RiSunSky::PerezFunction(float const* c, float cosTheta, float gamma) {
    const float cg = std::cos(gamma);
    return (1.0f + c[0] * std::exp(c[1] / cosTheta)) *
           (1.0f + c[2] * std::exp(c[3] * gamma) + c[4] * cg * cg);
}

RiRgb RiSunSky::ComputeAttenuatedSunlight(float thetaS, float T) {
    const float thetaDeg = thetaS * 180.0f / math::pi;
    // The relative optical mass is not defined once the sun is below the refraction limit.
    if (!(thetaDeg < 93.885f)) return RiRgb{0.0f, 0.0f, 0.0f};
    // The air mass is about 1 with the sun overhead and about 36.5 at 90 degrees, where the cosine
    // is zero and only the second term is left.
    const float m = 1.0f / (std::cos(thetaS) + 0.15f * std::pow(93.885f - thetaDeg, -1.253f));
    if (!(m > 0.0f)) return RiRgb{0.0f, 0.0f, 0.0f};
    // Haze grows linearly with turbidity: T = 2 gives beta of about 0.0463.
    const float beta = 0.04608365822050f * T - 0.04586025928522f;
    const float alpha = 1.3f, ozone = 0.35f, water = 2.0f;
    float samples[91];
    // 91 steps of 5 nm run from 350 to 800 nm, the range handed to spectrumToRgb below. The power
    // laws take the wavelength in micrometres.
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
        // solValue is zero outside 380 .. 750 nm, so the samples at both ends add nothing whatever
        // the transmittances are.
        samples[i] = 100.0f * solValue(l) * tauR * tauA * tauO * tauG * tauWA;
    }
    return spectrumToRgb(samples, 350.0f, 800.0f, 91);
}

// Prepares what GetSkySpectralRadiance reads and must run before it. It also sets turbidity and V
// for CreateConstants, but not sunSolidAngle, which initVolumetrics fills in.
void RiSunSky::InitSky(float thetaSun, float phiSun, float T) {
    turbidity = T;
    thetaS = thetaSun;
    phiS = phiSun;
    cosThetaS = std::cos(thetaS);
    sinThetaS = std::sin(thetaS);
    V = 4.0f;

    sunSpectralRad = ComputeAttenuatedSunlight(thetaS, T);
    sunSolidAngleRad = sunSpectralRad;

    // With the sun overhead and T = 2, chi is about 1.344 and its tangent 4.33, so zenithY comes
    // to about 15500 cd/m^2; the factor 1000 turns kcd into cd.
    const float chi = (4.0f / 9.0f - T / 120.0f) * (math::pi - 2.0f * thetaS);
    zenithY = ((4.0453f * T - 4.9710f) * std::tan(chi) - 0.2155f * T + 2.4192f) * 1000.0f;

    const float t2 = T * T, th = thetaS, th2 = th * th, th3 = th2 * th;
    // The zenith's chromaticity x, cubic in the sun angle and quadratic in turbidity. zenithYc
    // below is chromaticity y, not to be confused with the luminance zenithY.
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
    // At the zenith the angle to the sun is thetaS itself. Dividing by the distribution's value
    // there makes each product return its zenith value when theta is 0.
    scaleY = zenithY / PerezFunction(perezY, 1.0f, thetaS);
    scaleX = zenithX / PerezFunction(perezX, 1.0f, thetaS);
    scaleYc = zenithYc / PerezFunction(perezYc, 1.0f, thetaS);
}

RiRgb RiSunSky::GetSkySpectralRadiance(float theta, float phi) const {
    const float cosTheta = std::cos(theta);
    // Spherical law of cosines for the angle between the view and the sun.
    const float cosGamma = cosThetaS * cosTheta + sinThetaS * std::sin(theta) * std::cos(phi - phiS);
    const float gamma = clampedAcos(cosGamma);
    const float x = scaleX * PerezFunction(perezX, cosTheta, gamma);
    const float y = scaleYc * PerezFunction(perezYc, cosTheta, gamma);
    const float Y = scaleY * PerezFunction(perezY, cosTheta, gamma);
    cie_xyz xyz;
    // XYZ with a sum of 1 carries the hue only; the luminance Y comes back in at the end.
    xyz.X = x;
    xyz.Y = y;
    xyz.Z = 1.0f - x - y;
    rgb c;
    xyz.convertTo(&c);
    c.constrain();
    const float mean = (c.r + c.g + c.b) / 3.0f;
    // A sun far below the horizon drives the zenith luminance negative: no light, not negative light.
    if (!(mean > 0.0f) || !(Y > 0.0f)) return RiRgb{0.0f, 0.0f, 0.0f};
    // Scales the hue until the mean of the channels equals Y: (0.2, 0.3, 0.4) with Y = 6000 has
    // mean 0.3 and becomes (4000, 6000, 8000).
    const float k = Y / mean;
    return RiRgb{c.r * k, c.g * k, c.b * k};
}

PhySkyPreetham::PhySkyPreetham(vec const& dir, float turbidity, float exposureScale, axis const& axes,
                               float intensity, float solidAngle)
    : PhySky(dir, axes, exposureScale, intensity, solidAngle),
      radianceScale(exposureScale * preethamExposure) {
    // Has to precede the sun angles: the product with skyFrame turns a world direction into the
    // model's axes, where z points to the zenith.
    getPreethamOrientation(&skyFrame);
    const vec s = sunDir * skyFrame;
    const float phiS = std::atan2(s.y, s.x);
    const float thetaS = clampedAcos(s.z);
    model.InitSky(thetaS, phiS, turbidity);
    // sunIntensity enters the sun's colour only; getBackground scales by radianceScale alone.
    const float k = radianceScale * preethamSunFactor * 2.0f * math::pi * sunIntensity;
    sunColour = rgb(model.sunSolidAngleRad.r * k, model.sunSolidAngleRad.g * k, model.sunSolidAngleRad.b * k);
}

vec PhySkyPreetham::modelDirection(vec const& d) const {
    vec v = d * skyFrame;
    // The Perez formula fails at and below the horizon, so z is lifted to 0.001 and the vector
    // normalised again; 0.000001 is the square of that z. A view straight down has no x or y, so k
    // is about 1000 and it ends up at the zenith.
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
    // At the zenith the azimuth has no meaning and atan2 works on rounding noise, so it is pinned.
    if (theta < 0.00001f) phi = 0.0f;
    const RiRgb c = model.GetSkySpectralRadiance(theta, phi);
    *out = rgb(c.r * radianceScale, c.g * radianceScale, c.b * radianceScale);
}

// ---- Aerial perspective ----

namespace {

// Density fall-off of haze (aerosols) and of molecules, per metre: scale heights of 1200 m and
// 8803 m.
const float Alpha_1 = 0.83331810215394e-3f;
const float Alpha_2 = 0.11360016092149e-3f;
// The observer's height above the model's ground for a scene origin at height 0 (metres).
const float observerBaseHeight = 1000.0f;

RiRgb operator*(RiRgb const& a, RiRgb const& b) {
    return RiRgb{a.r * b.r, a.g * b.g, a.b * b.b};
}
RiRgb operator*(RiRgb const& a, float k) {
    return RiRgb{a.r * k, a.g * k, a.b * k};
}
RiRgb operator+(RiRgb const& a, RiRgb const& b) {
    return RiRgb{a.r + b.r, a.g + b.g, a.b + b.b};
}

// The integral of e^(-B x) over [0, x]: exact while B x is not small, its limit x below.
float EvalFunc(float B, float x) {
    // Also avoids dividing by a zero B on a level path. At B x = 0.01 the exact value is about
    // 0.995 x, so the jump at the switch is half a percent.
    if (std::fabs(B * x) < 0.01f) return x;
    return (1.0f - std::exp(-B * x)) / B;
}

// Linear interpolation of a regular table (low .. high inclusive), 0 outside.
float regularValue(float const* values, int count, float low, float high, float l) {
    if (l < low || l > high) return 0.0f;
    const float x = (l - low) / (high - low) * static_cast<float>(count - 1);
    int i = static_cast<int>(x);
    // At l = high the index would be the last entry; holding it one lower gives t = 1 and keeps i
    // + 1 in the table.
    if (i > count - 2) i = count - 2;
    const float t = x - static_cast<float>(i);
    return values[i] + (values[i + 1] - values[i]) * t;
}

} // namespace

// The object owns both arrays: ioAll allocates neta, and CreateConstants allocates netaRgb.
RiSunConstants::~RiSunConstants() {
    delete[] neta;
    delete[] netaRgb;
}

bool RiSunConstants::ioAll() {
    // Allocated before the block list below copies the pointer, kept on later calls, and zeroed by
    // the trailing parentheses.
    if (!neta) neta = new (std::nothrow) float[netaWavelengths * netaAngles]();
    if (!neta) return false;
    // The order of the blocks is the order of the values in the file, shared by reading and
    // writing, so changing it breaks existing files.
    struct Block {
        float* values;
        int count;
    } blocks[4] = {{n2_1, n2Count}, {K, kCount}, {K25, kCount}, {neta, netaWavelengths * netaAngles}};
    if (!stream) {
        if (reading)
            for (Block const& b : blocks)
                for (int i = 0; i < b.count; i++)
                    b.values[i] = 0.0f;
        return false;
    }
    for (Block const& b : blocks)
        for (int i = 0; i < b.count; i++) {
            if (reading)
                stream->read(b.values + i);
            else
                stream->write(b.values[i]);
        }
    // A short read leaves some blocks filled and others not; zeroing them all keeps half-read
    // tables from being used.
    if (stream->ok()) return true;
    if (reading)
        for (Block const& b : blocks)
            for (int i = 0; i < b.count; i++)
                b.values[i] = 0.0f;
    return false;
}

bool RiSunConstants::load() {
    reading = true;
    stream = cext_fopen(fileName, "rb");
    // Called even when the file did not open, because ioAll then zeroes the tables.
    const bool good = ioAll();
    if (stream) fclose(stream);
    stream = nullptr;
    return good;
}

// Compares the length only and reads no values, so load can still fail afterwards.
bool RiSunConstants::available() {
    cext_object* f = cext_fopen(fileName, "rb");
    if (!f) return false;
    const bool longEnough = flength(f) >= fileSize;
    fclose(f);
    return longEnough;
}

// Turns the loaded tables into rgb scattering coefficients for molecules (beta_m) and haze
// (beta_p), plus the prefixes for scattering by angle. Needs turbidity and V from InitSky, and
// must finish before CalculateA0 runs.
void RiSunSky::CreateConstants(RiSunConstants& c) {
    const float N = 2.545e25f, anisCor = 1.06f;
    const float cHaze = (0.06544204545455f * turbidity - 0.06509886363636f) * 1e-15f;
    // InitSky sets V to 4, which makes this factor 0.01, the wave term below (2 pi / l)^2, and K
    // the table in use.
    const float mie = std::pow(0.01f, V - 3.0f);
    float bm[101], bp[101], bmAng[101], bpAng[101];
    for (int i = 0; i < 101; i++) {
        const float nm = 300.0f + 5.0f * static_cast<float>(i);
        const double l = nm * 1e-9; // metres; lambda^4 needs double range
        const double l4 = l * l * l * l;
        const float n2 = regularValue(c.n2_1, RiSunConstants::n2Count, 300.0f, 800.0f, nm);
        const float k = regularValue(V > 3.9f ? c.K : c.K25, RiSunConstants::kCount, 300.0f, 800.0f, nm);
        const float waveTerm = std::pow(static_cast<float>(2.0 * math::pi / l), V - 2.0f);
        // Molecular scattering goes with the inverse fourth power of the wavelength: for equal n2,
        // 400 nm scatters 16 times as much as 800 nm.
        bm[i] = static_cast<float>(8.0 * math::pi * math::pi * math::pi * n2 * anisCor / (3.0 * N * l4));
        bp[i] = 0.434f * math::pi * cHaze * waveTerm * k * mie;
        bmAng[i] = static_cast<float>(2.0 * math::pi * math::pi * n2 * anisCor * 0.7629 / (3.0 * N * l4));
        bpAng[i] = 0.217f * cHaze * waveTerm * mie;
    }
    beta_m = spectrumToRgb(bm, 300.0f, 800.0f, 101);
    beta_p = spectrumToRgb(bp, 300.0f, 800.0f, 101);
    beta_m_ang_prefix = spectrumToRgb(bmAng, 300.0f, 800.0f, 101);
    beta_p_ang_prefix = spectrumToRgb(bpAng, 300.0f, 800.0f, 101);

    if (!c.netaRgb) c.netaRgb = new (std::nothrow) RiRgb[RiSunConstants::netaAngles];
    if (!c.netaRgb || !c.neta) return;
    float spectrum[RiSunConstants::netaWavelengths];
    for (int a = 0; a < RiSunConstants::netaAngles; a++) {
        // The table is stored wavelength by wavelength, so the spectrum of one angle is gathered
        // with a stride of netaAngles.
        for (int w = 0; w < RiSunConstants::netaWavelengths; w++)
            spectrum[w] = c.neta[w * RiSunConstants::netaAngles + a];
        c.netaRgb[a] = spectrumToRgb(spectrum, 300.0f, 790.0f, RiSunConstants::netaWavelengths);
    }
}

RiRgb RiSunSky::GetNeta(RiSunConstants const& c, float angle) {
    if (!c.netaRgb) return RiRgb{0, 0, 0};
    // The factor is 1800 / pi, so the index counts tenths of a degree: 0.5 rad gives 286.48, a
    // blend of entries 286 and 287.
    const float index = angle * 572.95776f;
    if (!(index >= 0.0f) || index > 1801.0f) return RiRgb{0, 0, 0};
    // A scattering angle of pi, or one rounded slightly past it, takes the last entry, since
    // interpolating would read entry 1801.
    if (index >= 1800.0f) return c.netaRgb[1800];
    const int i = static_cast<int>(index);
    const float t = index - static_cast<float>(i);
    return c.netaRgb[i] * (1.0f - t) + c.netaRgb[i + 1] * t;
}

// Gathers the light that reaches a point from the whole sky and the sun and is scattered into the
// view direction, haze in a1 and molecules in a2. The two stay apart because their densities fall
// off at different rates with height.
void RiSunSky::CalculateA0(RiSunConstants const& c, float theta, float phi, RiRgb* a1, RiRgb* a2) const {
    const vec view(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    RiRgb s1 = {0, 0, 0}, s2 = {0, 0, 0};
    // 20 x 40 directions cover the upper hemisphere. The last ring lies at 19 pi / 40, short of
    // the horizon, so the sky lookup never divides by a zero cosine.
    const float dTheta = math::pi / 40.0f, dPhi = math::pi / 20.0f;
    // The sky dome: light from each direction scattered toward the viewer (scattering angle psi
    // between that direction and the view).
    for (int i = 0; i < 20; i++) {
        const float t = static_cast<float>(i) * dTheta;
        // The solid angle of a cell. It is zero for the first ring, at the pole, which is skipped.
        const float weight = std::sin(t) * dTheta * dPhi;
        if (weight == 0.0f) continue;
        for (int j = 0; j < 40; j++) {
            const float p = static_cast<float>(j) * dPhi;
            const vec w(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
            const float psi = clampedAcos(dot(view, w));
            const RiRgb sky = GetSkySpectralRadiance(t, p) * weight;
            const float cp = std::cos(psi);
            // Haze takes its angular pattern from the neta table, while molecules use the formula
            // below, between 1 sideways and 1.9324 straight ahead or back.
            s1 = s1 + sky * (beta_p_ang_prefix * GetNeta(c, psi));
            s2 = s2 + sky * (beta_m_ang_prefix * (1.0f + 0.9324f * cp * cp));
        }
    }
    // The sun.
    const vec sun(sinThetaS * std::cos(phiS), sinThetaS * std::sin(phiS), cosThetaS);
    // The disc is small enough to count as one direction, so its light needs a single scattering
    // angle and no loop.
    const float psi = clampedAcos(dot(view, sun));
    const float cp = std::cos(psi);
    // The sun's spectral radiance in the sky's luminance units, over the disc.
    const RiRgb sunLight = sunSolidAngleRad * (preethamSunFactor * 2.0f * math::pi * sunSolidAngle);
    s1 = s1 + sunLight * (beta_p_ang_prefix * GetNeta(c, psi));
    s2 = s2 + sunLight * (beta_m_ang_prefix * (1.0f + 0.9324f * cp * cp));
    *a1 = s1;
    *a2 = s2;
}

// Bilinear lookup in the 21 x 21 grid, pi / 20 apart in theta and pi / 10 in phi.
void RiSunSky::GetA0fromTable(float theta, float phi, RiRgb* a1, RiRgb* a2) const {
    // The small shift keeps the upper end inside the last cell: theta = pi gives 19.9999, so i =
    // 19 and u = 0.9999.
    float fi = theta * 20.0f / math::pi - 0.0001f;
    // atan2 answers negative angles for half the circle: -pi / 2 becomes 3 pi / 2 and index
    // 14.9999.
    float fj = (phi < 0.0f ? phi + 2.0f * math::pi : phi) * 10.0f / math::pi - 0.0001f;
    // At angle zero the shift makes the index slightly negative; NaN ends up at 0 too, before the
    // cast to int.
    if (!(fi >= 0.0f)) fi = 0.0f;
    if (!(fj >= 0.0f)) fj = 0.0f;
    int i = static_cast<int>(fi), j = static_cast<int>(fj);
    if (i > 19) i = 19;
    if (j > 19) j = 19;
    const float u = fi - static_cast<float>(i), v = fj - static_cast<float>(j);
    const float w00 = (1 - u) * (1 - v), w10 = u * (1 - v), w01 = (1 - u) * v, w11 = u * v;
    *a1 = A0_1[i][j] * w00 + A0_1[i + 1][j] * w10 + A0_1[i][j + 1] * w01 + A0_1[i + 1][j + 1] * w11;
    *a2 = A0_2[i][j] * w00 + A0_2[i + 1][j] * w10 + A0_2[i][j + 1] * w01 + A0_2[i + 1][j + 1] * w11;
}

// Beer's law over both scatterers: density at the start height times the integral of its fall-off
// along the path. For a level path of 1000 m at h0 = 1000, k1 is about 435 and k2 about 893, so
// haze counts for less at that height.
RiRgb RiSunSky::AttenuationFactor(float h0, float theta, float s) const {
    const float cosTheta = std::cos(theta);
    const float k1 = std::exp(-Alpha_1 * h0) * EvalFunc(Alpha_1 * cosTheta, s);
    const float k2 = std::exp(-Alpha_2 * h0) * EvalFunc(Alpha_2 * cosTheta, s);
    return RiRgb{std::exp(-(beta_p.r * k1 + beta_m.r * k2)), std::exp(-(beta_p.g * k1 + beta_m.g * k2)),
                 std::exp(-(beta_p.b * k1 + beta_m.b * k2))};
}

namespace {

// The in-scattering integral of one channel along the segment: for each scatterer i,
// A_i e^(-Alpha_i h0) times the integral over [0, s] of e^(-B_i x) tau(x), where tau(x) =
// e^(-(C_1 E_1(x) + C_2 E_2(x))) is the transmittance back to the start and E_i(x) = (1 -
// e^(-B_i x)) / B_i.
float inscatterChannel(float a1, float a2, float c1, float c2, float k1, float k2, float B1, float B2,
                       float s) {
    // On a vertical path the limit of 0.3 is reached after about 360 m; flatter paths stay in this
    // branch for longer.
    if (std::fabs(B1 * s) < 0.3f) {
        // A short or level path: the densities barely change along it, so tau(x) ~ e^(-(C_1 + C_2) x)
        // and each integral has a closed form.
        const float c = c1 + c2;
        // Density fall-off and extinction are both exponentials in x, so their rates add and one
        // call integrates the product.
        const float i1 = EvalFunc(B1 + c, s), i2 = EvalFunc(B2 + c, s);
        return a1 * k1 * i1 + a2 * k2 * i2;
    }
    // Otherwise eight-point Gauss-Legendre quadrature of the exact integrand, piece by piece: the
    // first piece spans a few decay lengths of the light at the start, each next one twice as
    // long (the air thins along a rising path), until the path ends or what is left of it can
    // no longer add anything (a path to infinity ends there too).
    static const float nodes[8] = {-0.9602898565f, -0.7966664774f, -0.5255324099f, -0.1834346425f,
                                   0.1834346425f,  0.5255324099f,  0.7966664774f,  0.9602898565f};
    static const float weights[8] = {0.1012285363f, 0.2223810345f, 0.3137066459f, 0.3626837834f,
                                     0.3626837834f, 0.3137066459f, 0.2223810345f, 0.1012285363f};
    auto integrand = [&](float x) {
        const float tau = std::exp(-(c1 * EvalFunc(B1, x) + c2 * EvalFunc(B2, x)));
        return tau * (a1 * k1 * std::exp(-B1 * x) + a2 * k2 * std::exp(-B2 * x));
    };
    // The faster of extinction and molecular fall-off sets the step. In very clear air on a
    // vertical path Alpha_2 decides, and the first piece is about 35 km long.
    const float rate = std::fmax(c1 + c2, std::fabs(B2));
    float piece = rate > 0.0f ? 4.0f / rate : s;
    float start = 0.0f, sum = 0.0f;
    // Doubling lets few pieces cover a very long path, and the cap of 48 bounds the work when the
    // break below doesn't come.
    for (int n = 0; n < 48 && start < s; n++) {
        const float end = s - start <= piece ? s : start + piece;
        float part = 0.0f;
        // The nodes span -1 .. 1 and are mapped onto the piece; the weights sum to 2, which the
        // factor 0.5 below makes up for.
        for (int q = 0; q < 8; q++)
            part += weights[q] * integrand(start + 0.5f * (end - start) * (nodes[q] + 1.0f));
        sum += part * 0.5f * (end - start);
        // The rest, were the integrand to stay at its value at the end over the next piece.
        if (!(integrand(end) * 2.0f * piece > 1e-6f * std::fabs(sum))) break;
        start = end;
        piece *= 2.0f;
    }
    return sum;
}

} // namespace

// The extinction coefficients are scaled to the density at h0 first, so the integral starts from x
// = 0. Each channel is integrated on its own because its extinction differs. The A0 tables must
// have been filled before.
RiRgb RiSunSky::InscatteredRadiance(float h0, float theta, float phi, float s) const {
    const float cosTheta = std::cos(theta);
    const float B1 = Alpha_1 * cosTheta, B2 = Alpha_2 * cosTheta;
    const float k1 = std::exp(-Alpha_1 * h0), k2 = std::exp(-Alpha_2 * h0);
    RiRgb a1, a2;
    GetA0fromTable(theta, phi, &a1, &a2);
    return RiRgb{inscatterChannel(a1.r, a2.r, beta_p.r * k1, beta_m.r * k2, k1, k2, B1, B2, s),
                 inscatterChannel(a1.g, a2.g, beta_p.g * k1, beta_m.g * k2, k1, k2, B1, B2, s),
                 inscatterChannel(a1.b, a2.b, beta_p.b * k1, beta_m.b * k2, k1, k2, B1, B2, s)};
}

void PhySkyPreetham::Initer::run(int t) {
    // Integer division shares out the 21 rows without gap or overlap: four threads get 0-4, 5-9,
    // 10-14 and 15-20. Threads write separate rows, so no lock is needed.
    const int first = 21 * t / threads, last = 21 * (t + 1) / threads;
    // Column 20 is phi = 2 pi and repeats column 0, which spares the lookup a wrap-around.
    for (int i = first; i < last; i++)
        for (int j = 0; j < 21; j++)
            sky.model.CalculateA0(constants, static_cast<float>(i) * math::pi / 20.0f,
                                  static_cast<float>(j) * math::pi / 10.0f, &sky.model.A0_1[i][j],
                                  &sky.model.A0_2[i][j]);
}

void PhySkyPreetham::initVolumetrics(EasyThreadsGroup& group) {
    // The tables are built once. When the allocation below fails the flag stays false, so a later
    // call tries again.
    if (volumetricsReady) return;
    RiSunConstants* constants = new (std::nothrow) RiSunConstants;
    if (!constants) return;
    // The result is not tested: a missing or short file leaves zeroed tables, which carry no
    // scattering.
    constants->load();
    // CalculateA0 weighs the sun's light by this value, so it has to be set before the threads
    // start.
    model.sunSolidAngle = sunSolidAngle;
    model.CreateConstants(*constants);
    int n = c_thread_base::numberOfCPUs();
    if (n < 1) n = 1;
    // There are 21 rows to share, so further threads would have no work.
    if (n > 21) n = 21;
    Initer initer(group, *constants, *this, n);
    // The workers use initer and the constants through references, so start must return only when
    // all of them are done; the constants are deleted right after.
    group.start(initer, n);
    volumetricsReady = true;
    delete constants;
}

void PhySkyPreetham::modVolumetric(rgb* attenuation, rgb* inscatter, line const& ray, float length) const {
    const vec o = ray.origin * skyFrame;
    // A downward ray is treated as one just above the horizon, so it meets air of almost constant
    // density.
    const vec d = modelDirection(ray.direction);
    const float h0 = o.z + observerBaseHeight;
    // d.z is positive here, so this holds back only segments that end below the model's ground: an
    // origin at -1500 with d.z = 0.1 and length 1000 ends at -400. NaN takes this way out too.
    if (!(h0 + d.z * length > 0.0f)) {
        *attenuation = rgb(1.0f, 1.0f, 1.0f);
        *inscatter = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    const float theta = clampedAcos(d.z);
    const float phi = std::atan2(d.y, d.x);
    const RiRgb a = model.AttenuationFactor(h0, theta, length);
    // The same scale as in getBackground, so distant objects fade toward the sky's own brightness.
    const RiRgb l = model.InscatteredRadiance(h0, theta, phi, length) * radianceScale;
    *attenuation = rgb(a.r, a.g, a.b);
    *inscatter = rgb(l.r, l.g, l.b);
}

// Applies the loss of light only, without in-scattering, and multiplies in place, so calls for
// successive segments accumulate.
void PhySkyPreetham::modShadow(rgb* colour, line const& ray, float length) const {
    const vec o = ray.origin * skyFrame;
    const vec d = modelDirection(ray.direction);
    const float h0 = o.z + observerBaseHeight;
    if (!(h0 + d.z * length > 0.0f)) return;
    // Density depends on height alone, so the azimuth is not needed.
    const RiRgb a = model.AttenuationFactor(h0, clampedAcos(d.z), length);
    colour->r *= a.r;
    colour->g *= a.g;
    colour->b *= a.b;
}
