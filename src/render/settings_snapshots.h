// Value records copied out of the render settings by consumers that need a stable snapshot:
// the final-gather and photon values handed to surfaces, and the configuration of a mesh update.
#pragma once

#include "platform/pg_object.h"
#include "render/wsettings.h"

struct SettingsFinalGather {
    AdaptiveVarianceInfo rays;
    AdaptiveVarianceInfo raysPresampled;
    float gradientBackgroundHitDistance;
    float gradSidethreshold;
    int raysNMultiplier;

    explicit SettingsFinalGather(const wsettings& settings);
};

struct SettingsPhotonSurface {
    float causticsRrValue;
    float photonThreshold;
    int cornerSamples; // -1 while corner samples are shown

    explicit SettingsPhotonSurface(const wsettings& settings);
};

// The settings a mesh update is made with; compared with the previous update's configuration to
// find out which lights must be rebuilt.
class OsMeshConfig : public PGObject {
public:
    explicit OsMeshConfig(const wsettings& settings);
    ~OsMeshConfig() override = default;

    // The background light's quality or presampling changed.
    bool backgroundLightUpdateChange(const OsMeshConfig& other) const;
    // The illumination model, the override-surface bits 0x42a, or the luminous-mesh light's
    // quality or presampling changed.
    bool lemLightUpdateChange(const OsMeshConfig& other) const;
    // Every value equals the other's (two NaN values count as equal).
    bool sameValues(const OsMeshConfig& other) const;

    SettingsOsMesh mesh;
    SettingsFinalGather finalGather;
    SettingsPhotonSurface photonSurface;
    float mipMapShift;
    int mipMapMaxSamples;
    AdaptiveVarianceInfo lemQuality;
    PresampleLightInfo lemPresample;
    AdaptiveVarianceInfo backgroundQuality;
    PresampleLightInfo backgroundPresample;
};

// Every value of the light-quality records is equal (two NaN values count as equal).
bool sameLightsSettings(const LightsSettings& a, const LightsSettings& b);
