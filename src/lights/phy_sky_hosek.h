// The Hosek-Wilkie physical sky: sky radiance from the model's CIE XYZ form, the sun disc from
// its spectral solar-radiance function with limb darkening.
#pragma once

#include "lights/ar_hosek_sky_model.h"
#include "lights/phy_sky.h"

class PhySkyHosek : public PhySky {
public:
    // The sun elevation band from dawnDuskUnder to dawnDuskAbove (radians) is squeezed into
    // (0.00001, dawnDuskAbove], so the model never sees the sun at or below the horizon; with
    // dawnDuskAbove 0 the elevation is only kept above 0.00001.
    PhySkyHosek(vec const& sunDir, float turbidity, float exposure, axis const& orientation,
                rgb const& albedo, float sunIntensity, float sunSolidAngle, float dawnDuskAbove,
                float dawnDuskUnder);
    ~PhySkyHosek() override;
    PhySkyHosek(PhySkyHosek const&) = delete;
    PhySkyHosek& operator=(PhySkyHosek const&) = delete;

    void getBackground(vec const& d, rgb* out) const override;
    // The sun disc's radiance in the unit direction d, black outside the disc.
    void getSun(vec const& d, rgb* out) const;
    // The mean radiance over the sun disc from n rings of 3n samples; nothing for n <= 1.
    void getSolarRadiance(int n, rgb* out) const;

    // False when a data file was missing or short (the sky is then black); constants.missingFile
    // names the first such file.
    bool dataReady() const { return ready; }
    // The solar elevation the model was given (after the dawn and dusk remapping).
    float modelElevation() const { return elevation; }

    // Just under pi / 2: directions below the horizon take the horizon's value.
    static constexpr float maxViewTheta = 1.5706393f;

    ArHosekSkyModelState* xyzStates[3] = {};
    ArHosekSkyModelState* spectralStates[ArHosekSkyConstants::channels] = {};
    ArHosekSkyConstants constants;

private:
    // The view's zenith angle, clamped to the horizon.
    float viewTheta(vec const& d) const;

    vec up; // the orientation's second row, negated: the zenith
    float elevation = 0.0f;
    bool ready = false;
};
