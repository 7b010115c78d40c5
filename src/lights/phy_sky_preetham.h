// The Preetham physical sky: luminance and chromaticity from Perez distribution functions whose
// coefficients depend on the turbidity, and the sun's colour from its spectral radiance
// attenuated on its way through the atmosphere.
#pragma once

#include "lights/phy_sky.h"

// Spectral quantities carried as linear RGB.
struct RiRgb {
    float r, g, b;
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
    PhySkyPreetham(vec const& sunDir, float turbidity, float exposure, axis const& orientation, float sunIntensity,
                   float sunSolidAngle);

    const char* getTypeName() const override { return "physky1"; }
    void getBackground(vec const& d, rgb* out) const override;

    // A world direction in the model frame, lifted to just above the horizon when below it.
    vec modelDirection(vec const& d) const;

    RiSunSky model;
    bool volumetricsReady = false;
    axis skyFrame;
    float radianceScale;
};
