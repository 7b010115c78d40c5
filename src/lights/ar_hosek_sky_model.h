// The Hosek-Wilkie analytic sky model with its solar-radiance extension, in single precision.
// The coefficient datasets are not built in: they come from four data files of the in-memory
// disk, read into an ArHosekSkyConstants object that the model functions take first.
//
// Channels: the eleven spectral channels are the bands 320 + 40 i nm (i = 0 .. 10); the XYZ
// model has the channels X, Y and Z.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class cext_stream;

class ArHosekSkyConstants {
public:
    enum {
        channels = 11,
        configCount = 1080,  // 2 albedos x 10 turbidities x 6 elevation points x 9 values
        radianceCount = 120, // 2 albedos x 10 turbidities x 6 elevation points
        solarCount = 1800,   // 10 turbidities x 45 pieces x 4 coefficients
        limbCount = 6,
    };

    ArHosekSkyConstants() = default;
    ArHosekSkyConstants(ArHosekSkyConstants const&) = delete;
    ArHosekSkyConstants& operator=(ArHosekSkyConstants const&) = delete;
    ~ArHosekSkyConstants();

    // Reads the XYZ, spectrum, solar and limb files in that order. False when one could not be
    // opened or held too few values; that file's datasets stay 0 and missingFile names it.
    bool init();
    // The XYZ datasets from the stream (reading) or to it (writing); false on a short stream.
    bool ioXyz();
    // The spectral, solar and limb datasets in the stream's layout (see init for the files).
    bool ioSpectrum();
    bool ioSolar();
    bool ioLimb();

    // The band's wavelength in nm.
    static float channelWavelength(int i) { return 320.0f + 40.0f * static_cast<float>(i); }

    cext_stream* stream = nullptr;
    bool reading = true;

    float* spectral = nullptr;         // channels x configCount
    float* spectralRadiance = nullptr; // channels x radianceCount
    float* solar = nullptr;            // channels x solarCount
    float* limb = nullptr;             // channels x limbCount
    float* xyz = nullptr;              // 3 x configCount
    float* xyzRadiance = nullptr;      // 3 x radianceCount

    // The first file that failed, empty when all were read.
    t_string missingFile;

private:
    bool ioBlocks(float*& a, int aCount, float*& b, int bCount, int blocks);
    bool openAndRun(char const* path, bool (ArHosekSkyConstants::*io)());
};

struct ArHosekSkyModelState {
    float configs[11][9];
    float radiances[11];
    float turbidity;
    float solar_radius;
    float emission_correction_factor_sky[11];
    float emission_correction_factor_sun[11];
    float albedo;
    float elevation;
};

// The nine configuration values for a turbidity (1 .. 10), an albedo (0 .. 1) and a solar
// elevation (radians) from one channel's 1080 coefficients.
void ArHosekSkyModel_CookConfiguration(float const* dataset, float* config, float turbidity, float albedo,
                                       float solarElevation);
// The channel's radiance scale from its 120 coefficients.
float ArHosekSkyModel_CookRadianceConfiguration(float const* dataset, float turbidity, float albedo,
                                                float solarElevation);
// The model value for the view's zenith angle theta and its angle gamma to the sun, without the
// radiance scale.
float ArHosekSkyModel_GetRadianceInternal(float const* config, float theta, float gamma);

// A spectral state for the eleven bands.
ArHosekSkyModelState* arhosekskymodelstate_alloc_init(ArHosekSkyConstants const& c, float solarElevation,
                                                      float turbidity, float albedo);
// An XYZ state (channels 0, 1, 2 are X, Y, Z).
ArHosekSkyModelState* arhosek_xyz_skymodelstate_alloc_init(ArHosekSkyConstants const& c, float turbidity,
                                                           float albedo, float elevation);
void arhosekskymodelstate_free(ArHosekSkyModelState* state);

float arhosek_tristim_skymodel_radiance(ArHosekSkyModelState const* state, float theta, float gamma,
                                        int channel);
// The sun's radiance (with limb darkening) at a wavelength of 320 .. 720 nm, for a point at angle
// gamma from the sun's centre seen at that elevation.
float arhosekskymodel_solar_radiance_internal2(ArHosekSkyConstants const& c,
                                               ArHosekSkyModelState const* state, float wavelength,
                                               float elevation, float gamma);
