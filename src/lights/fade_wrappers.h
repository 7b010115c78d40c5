// Fall-off wrappers: a distance law added to another light, measured from the inner light's
// position at the ray's time.
#pragma once

#include "lights/light_filter.h"

// Inverse square: multiplier / d^2; as a path start, the inner response times the multiplier.
// Around a point-like light without fall-off (a point, a directional point, a spot) it is an
// inverse-square light of that light's emission, which the inner light's path operations give.
class l_fadedist : public LightFilterTemplate<Light> {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    // The inner light places the vertex, which then is the wrapper's: the path engine asks the
    // vertex's element for its response, and the multiplier belongs to it.
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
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
