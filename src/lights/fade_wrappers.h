// Fall-off wrappers: a distance law added to another light, measured from the inner light's
// position at the ray's time.
#pragma once

#include "lights/light_filter.h"

// Inverse square: multiplier / d^2; as a path start, the inner response times the multiplier.
class l_fadedist : public LightFilterTemplate<Light> {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    void pathBrdf(p_ver* v) const override;
    float multiplier;
    float range;
};

// Linear: 1 - d/range, black from the range on (the inner light is not asked there).
class l_fadelinear : public LightFilterTemplate<Light> {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    float multiplier = 1.0f;
    float range;
};

// Inverse distance: range / d.
class l_fadereverse : public LightFilterTemplate<Light> {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    float multiplier = 1.0f;
    float range;
};
