// The plug-in data records of surfaces and lights, each with its parameters in list order and
// their defaults. The light-portal record has its own header (skyportal.h).
#pragma once

#include "gi/shaded_model_info.h"
#include "lightwave/object/surface_ext.h"
#include "shapes/adaptive_variance.h"

// Desaturation and scaling of the indirect light a surface receives.
class GIDesaturateData : public XPanelGUI {
public:
    explicit GIDesaturateData(SurfaceExtHolder* holder = nullptr);
    const char* name() override { return "Vorn3VORNGIDESATURATE"; }
    // "Vorn3IndirectRays D:<percent>% M:<multiplier>", with " DR:<level>%" when the limit is on.
    const char* descLn() override;

    XPGdouble desaturate{0}; // tag 1, a fraction shown as percent
    XPGdouble multiply{1};   // tag 2
    XPGint limitRange{0};    // tag 3
    XPGdouble level{1};      // tag 3, a fraction shown as percent

private:
    t_string text;
};

// Photon number and power multipliers of a light.
class XPhotonMultiplier : public XPanelGUI {
public:
    explicit XPhotonMultiplier(SurfaceExtHolder* holder = nullptr);
    // "Vorn3LightPhotonN" and the multipliers that are not 1 (" n:", " p:").
    const char* name() override;

    XPGdouble number{1}; // tag 1
    XPGdouble power{1};  // tag 2

private:
    t_string text;
};

// Photon number and power multipliers of a surface's luminous and diffuse photons.
class XSurfacePhotonMultiplier : public XPanelGUI {
public:
    explicit XSurfacePhotonMultiplier(SurfaceExtHolder* holder = nullptr);
    // "Vorn3SurfacePhotonN" and the multipliers that are not 1 (" ln:", " lp:", " dn:", " dp:").
    const char* name() override;

    XPGdouble luminosityNumber{1}; // tag 1
    XPGdouble luminosityPower{1};  // tag 1
    XPGdouble diffuseNumber{1};    // tag 2
    XPGdouble diffusePower{1};     // tag 2

private:
    t_string text;
};

// Per-surface control of the diffuse model, final-gather rays, reflection blur, caustics and
// visibility.
class SurfaceOptionsData : public XPanelGUI {
public:
    explicit SurfaceOptionsData(SurfaceExtHolder* holder = nullptr);
    const char* name() override { return "Vorn3SurfaceOptions"; }

    // With "Control diffuse model" on, replaces the model's diffuse-model code by the chosen one;
    // with "Control FG rays" on, sets the sampling record from the FG values.
    void modifyDiffuseModel(AdaptiveVarianceInfo* sampling, ShadedModelInfo* model);
    // With "Control reflection blur" on, sets the sampling record from the blur values and answers
    // the squared threshold; otherwise 0.
    float modify_blur(AdaptiveVarianceInfo* sampling);

    // Model codes of the "Diffuse model" choices 0 to 4.
    static const int codes[5];

    // tag 1
    XPGint controlDiffuse{0};
    XPGint diffuseModel{0};
    XPGint cacheIrradiance{1};
    XPGint receiveCaustics{0};
    // tag 2
    XPGint controlFgRays{0};
    XPGint fgMin{50};
    XPGint fgMax{200};
    XPGdouble fgThreshold{0};
    // tag 3
    XPGint controlBlur{0};
    XPGint blurMin{50};
    XPGint blurMax{100};
    XPGdouble blurThreshold{0};
    XPGint traceDirect{0};
    // tags 4 to 7
    XPGint forceIndirectLuminosity{0};
    XPGint reflectRefractCaustics{1};
    XPGint visible{1};
    XPGint edgeDetector{0};
};
