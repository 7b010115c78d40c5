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

// The squared distance a path or photon edge from v (a vertex the light picked) runs from the
// light to v's next vertex: from the picked point itself for a point-like light (where the light
// stood at the vertex's own time), else from the light's position at the vertex's time, placed by
// the vertex's placement. Negative without a next vertex; the largest float toward one at
// infinity.
float lightEdgeDistance2(Light const* light, p_ver const* v);
// The squared length of v's edge from the point the light picked to v's next vertex: the
// distance over which the path engine thins the edge's light. Negative without a next vertex;
// the largest float toward one at infinity.
float pickedEdgeDistance2(p_ver const* v);

// The two laws below as path starts: the first edge of every photon and path takes the law, so
// that they carry the direct light the wrapper shows. Around a light that falls off by itself
// the law multiplies its response; around a point-like light without fall-off, whose response
// the path engine's 1/d^2 turns into an inverse-square light, the response is multiplied by d^2
// as well, so that the edge carries the inner light's colour times the law.
class l_fadelaw : public LightFilterTemplate<Light> {
public:
    // The inner light places the vertex, which then is the wrapper's: the law belongs to it.
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    void pathBrdf(p_ver* v) const override;
    // No power: a law that is no inverse square has no physical power, so the light is not
    // physical (under the LightWave option for lights without power it is given the photon
    // emitter of such lights), and a light group shares nothing out to it by power.
    void powerInfo(LightPowerInfo& info) const override;
    // The power by which photons and paths pick the light: around a light that falls off by
    // itself its own start power (beyond the range neither law brightens it), around one without
    // fall-off (whose power is that of the inverse-square light of its colour) that times the
    // most light the law lets through a sphere about it, d^2 times the law.
    void pathStartPowerInfo(LightPowerInfo& info) const override;
    // Wraps light and notes whether it falls off by itself (as l_fadedist does: by its start
    // power).
    void wrap(Light* light);
    // The law at distance d > 0: linear 1 - d/range (0 from the range on), inverse range / d.
    float law(float d) const {
        if (linear) return d < range ? 1.0f - d / range : 0.0f;
        return range / d;
    }
    float multiplier = 1.0f;
    float range;
    bool innerFallsOff = false;

protected:
    explicit l_fadelaw(bool isLinear) : linear(isLinear) {}
    bool linear;
};

// Linear: 1 - d/range, black from the range on (the inner light is not asked there).
class l_fadelinear : public l_fadelaw {
public:
    l_fadelinear() : l_fadelaw(true) {}
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};

// Inverse distance: range / d.
class l_fadereverse : public l_fadelaw {
public:
    l_fadereverse() : l_fadelaw(false) {}
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};
