// Wrappers that change one aspect of a light: shadow caching, a range limit, photon starts at
// receivers, hiding from direct-light probes, photon multiplication and restricting photon power
// to the directions that meet the scene.
#pragma once

#include <atomic>

#include "core/cube.h"
#include "lights/light_filter.h"

class MultiAllocatorSmallBase;

// Remembers, per direction cell around the inner light, the farthest distance at which a point
// was found in shadow; points farther than every neighbouring cell's distance (times the factor)
// are taken as shadowed without asking the inner light. The grid of n x 3n cells (elevation by
// azimuth) follows the object in the same allocation.
class LightShadowCache : public LightFilterTemplate<Light> {
public:
    // A cache for inner with an n x 3n grid, from alloc (the heap when null); null without memory
    // or with n below 1.
    static LightShadowCache* make(MultiAllocatorSmallBase* alloc, Light* inner, int n, float margin);
    LightShadowCache* init(Light* inner, int n, float margin);
    // Clears the grid.
    bool initExitRaytrace(LightInitInfo* info) override;
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;

    // Render threads record shadowed distances while others read: each cell only grows, by an
    // atomic maximum, so a reader sees a recorded distance or an older, smaller one.
    std::atomic<float>* cells() const {
        return reinterpret_cast<std::atomic<float>*>(const_cast<LightShadowCache*>(this) + 1);
    }

    int32_t n;
    float factor; // 1 + margin
};

// Black from the range on; inside it the inner light less an offset, never below 0.
// As a path start the range cuts the first edge of every photon and path: nothing of the inner
// light reaches a point beyond it.
class LightRangeLimiter : public LightFilterTemplate<Light> {
public:
    LightRangeLimiter* init(Light* inner, float range, float offset);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The inner light places the vertex, which then is the wrapper's, so that its response is
    // the one the path engine asks for.
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    // The inner response, black toward a next vertex at or beyond the range.
    void pathBrdf(p_ver* v) const override;
    float range2;
    float offset;
};

// Lets any light start paths and photons at a receiving point: connecting asks the inner light
// what arrives at the point and places the vertex one unit back toward the light.
class LightFakePhotonEmitter : public LightFilterTemplate<Light> {
public:
    int pathFlags() const override;
    void powerInfo(LightPowerInfo& info) const override;
    float cripledPower() const override;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathIsVisible(p_ver* a, p_ver* b) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    float pathTrace(p_ver* v, float const* u) const override;
    void pathBrdf(p_ver* v) const override;
    float pathConnect(p_ver* v) const override;
    // Its start has no area whatever the inner light's is: its own stored power, density 1.
    PickSpread pickSpread() const override { return PickSpread::point; }
    float power;
};

// Hidden from a surface's flagged probe for direct light; seen by every other probe.
class LightUnseenByRays : public LightFilterTemplate<Light> {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};

// More (or fewer) photons of proportionally scaled power.
class LightPhotonMultiplier : public LightFilterTemplate<Light> {
public:
    void powerInfo(LightPowerInfo& info) const override;
    void pathStartPowerInfo(LightPowerInfo& info) const override;
    float cripledPower() const override;
    // The inner light's records with their power scaled by the power multiplier.
    unsigned long cripledGetPhotons(unsigned long count, PhotonCripled* out) const override;
    // The inner light places the vertex, which then is the wrapper's: the path engine asks the
    // vertex's element for its response, and the power factor belongs to it.
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    void pathBrdf(p_ver* v) const override;
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    float numberMultiplier = 1.0f;
    float powerMultiplier = 1.0f;
};

// Photon power restricted to the directions from the inner light that meet the scene.
class LightFarSpotCaster : public LightFilterTemplate<Light> {
public:
    // The covered fraction 1 - cos(a) for the cone of half angle a around the scene's bounding
    // sphere, as seen from the inner light at time 0.5.
    void coverScene(Cube const& sceneBox);
    // At the start of ray tracing (0x200 without 0x400) covers the box of the scene of the
    // light's group.
    bool initExitRaytrace(LightInitInfo* info) override;
    void powerInfo(LightPowerInfo& info) const override;
    void pathStartPowerInfo(LightPowerInfo& info) const override;
    float fraction;
};
