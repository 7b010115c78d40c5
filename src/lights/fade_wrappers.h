// Fall-off wrappers: a distance law added to another light, measured from the inner light's
// position at the ray's time.
#pragma once

#include "lights/light_filter.h"

// Inverse square: multiplier / d^2. As a path start it sends what its direct light shows.
// Around a point-like light without fall-off (a point, a directional point, a spot) it is an
// inverse-square light of that light's emission, which the inner light's path operations give
// already (their light thins out with the square of the distance): the inner response times the
// multiplier. Around a light that falls off by itself (an area, a line, a sphere, a shape, an
// inverse-square point) the direct light falls off by the extra 1/d^2, so the first edge of
// every photon and path takes it too: multiplier / d^2, d from the inner light's position to the
// point the edge reaches.
class l_fadedist : public LightFilterTemplate<Light> {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    // The inner light places the vertex, which then is the wrapper's: the path engine asks the
    // vertex's element for its response, and the fall-off belongs to it.
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    // The inner response toward v's next vertex times the fall-off along that edge. Without a
    // next vertex there is no edge: the inner response times the multiplier.
    void pathBrdf(p_ver* v) const override;
    // Wraps light and notes whether it falls off by itself: every light but those that report
    // their strength negated (the kinds without fall-off). A light's kind, and so that answer,
    // stays as it was made.
    void wrap(Light* light);
    float multiplier;
    float range;
    bool innerFallsOff = false;

private:
    // The factor on the response of v's edge to its next vertex.
    float edgeFactor(p_ver const* v) const;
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
