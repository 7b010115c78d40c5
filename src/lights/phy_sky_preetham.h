// The Preetham physical sky: luminance and chromaticity from Perez distribution functions whose
// coefficients depend on the turbidity, and the sun's colour from its spectral radiance
// attenuated on its way through the atmosphere.
#pragma once

#include "core/threads.h"
#include "lights/phy_sky.h"

class cext_stream;

// Spectral quantities carried as linear RGB.
struct RiRgb {
    float r, g, b;
};

// The spectral constants of the aerial perspective, read from "dizavo:wRomDisk/RiSun.dat"
// (big-endian floats), and the per-angle aerosol scattering table derived from them.
class RiSunConstants {
public:
    enum {
        n2Count = 51,         // (n^2 - 1)^2 of air, 300 .. 800 nm in 10 nm steps
        kCount = 501,         // the Mie factor K, 300 .. 800 nm in 1 nm steps
        netaWavelengths = 50, // 300 .. 790 nm in 10 nm steps
        netaAngles = 1801,    // 0 .. 180 degrees in 0.1 degree steps
    };
    static constexpr char const* fileName = "dizavo:wRomDisk/RiSun.dat";
    static constexpr unsigned long fileSize = 4ul * (n2Count + 2 * kCount + netaWavelengths * netaAngles);

    RiSunConstants() = default;
    RiSunConstants(RiSunConstants const&) = delete;
    RiSunConstants& operator=(RiSunConstants const&) = delete;
    ~RiSunConstants();

    // Reads (or, with reading clear, writes) the four blocks in order; with no stream every value
    // reads as 0. False on a short stream or without memory.
    bool ioAll();
    // Opens the data file and reads it; false when it is missing or short (the values stay 0).
    bool load();
    // Whether the data file is there and long enough.
    static bool available();

    cext_stream* stream = nullptr;
    bool reading = true;
    float n2_1[n2Count] = {};
    float K[kCount] = {};
    float K25[kCount] = {};
    float* neta = nullptr;    // netaWavelengths x netaAngles, wavelength-major
    RiRgb* netaRgb = nullptr; // netaAngles, made by CreateConstants
};

// The model state, in the model's frame (zenith on +z).
class RiSunSky {
public:
    // Sets up the model for the sun at zenith angle thetaS and azimuth phiS and turbidity T.
    void InitSky(float thetaS, float phiS, float T);
    // The attenuated sun radiance (RGB of the spectrum 350 .. 800 nm) for the sun at zenith angle
    // thetaS; black once the sun is below the horizon's refraction limit (93.885 degrees).
    static RiRgb ComputeAttenuatedSunlight(float thetaS, float T);
    // The sky radiance (RGB whose mean is the luminance in cd/m^2) at zenith angle theta and
    // azimuth phi.
    RiRgb GetSkySpectralRadiance(float theta, float phi) const;
    // The Perez distribution F(theta, gamma) = (1 + A e^(B / cos theta))(1 + C e^(D gamma) + E cos^2 gamma).
    static float PerezFunction(float const* c, float cosTheta, float gamma);

    // Aerial perspective. The RGB forms of the scattering coefficients (per metre) and the
    // per-angle aerosol table, from the constants.
    void CreateConstants(RiSunConstants& c);
    // Sky and sun light that scatters toward the viewer looking at (theta, phi), per unit density
    // of aerosols (A0_1) and molecules (A0_2).
    void CalculateA0(RiSunConstants const& c, float theta, float phi, RiRgb* a1, RiRgb* a2) const;
    void GetA0fromTable(float theta, float phi, RiRgb* a1, RiRgb* a2) const;
    static RiRgb GetNeta(RiSunConstants const& c, float angle);
    // The transmittance of a segment of length s from height h0 (metres) at zenith angle theta.
    RiRgb AttenuationFactor(float h0, float theta, float s) const;
    // The light scattered into the segment toward its start (model units, before the sky's scale).
    RiRgb InscatteredRadiance(float h0, float theta, float phi, float s) const;

    // The sun's solid angle (steradians) used for its share of the scattered light.
    float sunSolidAngle = 0.0f;
    RiRgb beta_m = {0, 0, 0}, beta_p = {0, 0, 0}; // total scattering: molecules, aerosols
    RiRgb beta_m_ang_prefix = {0, 0, 0}, beta_p_ang_prefix = {0, 0, 0};
    RiRgb A0_1[21][21] = {}, A0_2[21][21] = {};

    float turbidity = 0.0f;
    float thetaS = 0.0f, phiS = 0.0f;
    float cosThetaS = 1.0f, sinThetaS = 0.0f;
    RiRgb sunSpectralRad = {0.0f, 0.0f, 0.0f};
    RiRgb sunSolidAngleRad = {0.0f, 0.0f, 0.0f};
    float zenithY = 0.0f, zenithX = 0.0f, zenithYc = 0.0f; // Yz, xz, yz
    float perezY[5] = {}, perezX[5] = {}, perezYc[5] = {};
    // Zenith value over the Perez function at the zenith, per channel (hoisted out of every lookup).
    float scaleY = 0.0f, scaleX = 0.0f, scaleYc = 0.0f;
    float V = 4.0f;
};

class PhySkyPreetham : public PhySky {
public:
    PhySkyPreetham(vec const& sunDir, float turbidity, float exposure, axis const& orientation,
                   float sunIntensity, float sunSolidAngle);

    const char* getTypeName() const override { return "physky1"; }
    void getBackground(vec const& d, rgb* out) const override;
    void initVolumetrics(EasyThreadsGroup& group) override;
    void modVolumetric(rgb* attenuation, rgb* inscatter, line const& ray, float length) const override;
    void modShadow(rgb* colour, line const& ray, float length) const override;

    // Fills rows of the aerial-perspective tables, spread over a thread group.
    class Initer : public ez_runable {
    public:
        Initer(EasyThreadsGroup& g, RiSunConstants const& c, PhySkyPreetham& s, int n)
            : group(g), constants(c), sky(s), threads(n) {}
        void run(int t) override;
        EasyThreadsGroup& group;
        RiSunConstants const& constants;
        PhySkyPreetham& sky;
        int threads;
    };

    // A world direction in the model frame, lifted to just above the horizon when below it.
    vec modelDirection(vec const& d) const;

    RiSunSky model;
    bool volumetricsReady = false;
    axis skyFrame;
    float radianceScale;
};
