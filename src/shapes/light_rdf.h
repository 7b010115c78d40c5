// Receiver responses: what a shading point tells a light about how it takes the light in.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/ray_core.h"
#include "core/math_constants.h"

class LightRDF {
public:
    // The response for light arriving from dirToLight (unit, toward the light) at the ray's hit.
    virtual void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const {
        (void)ray;
        (void)dirToLight;
        out = rgb(1.0f, 1.0f, 1.0f);
    }
    // Density with which the receiver would itself have chosen the shadow ray's direction.
    virtual float incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const {
        (void)ray;
        (void)shadowRay;
        return 0.0f;
    }
    virtual bool isDiffuse() const { return false; }

protected:
    ~LightRDF() = default;
};

// Takes every light in unweighted.
class LightRDFOne : public LightRDF {
public:
    float incomingTraceChance(RayCore const&, RayCore const&) const override { return 1.0f; }
};

// Lambert: the cosine against the shading normal (after bump); the cosine-weighted density.
class LightRDFDiffuseBase : public LightRDF {
public:
    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override {
        float c = dot(ray.Ns, dirToLight);
        if (c < 0.0f) c = 0.0f;
        out = rgb(c, c, c);
    }
    float incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const override {
        float c = dot(ray.Ns, shadowRay.direction);
        return c > 0.0f ? c * math::invPi : 0.0f;
    }
    bool isDiffuse() const override { return true; }
};

class LightRDFDiffuse : public LightRDFDiffuseBase {
public:
    explicit LightRDFDiffuse(float w = 1.0f) : weight(w) {}
    float incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const override {
        return weight * LightRDFDiffuseBase::incomingTraceChance(ray, shadowRay);
    }
    float weight;
};

// Records the direction toward the light it was last asked about and answers pi, so that a
// light's irradiance comes back as the plain radiance times the solid angle.
class LightWghtFakeHelper : public LightRDF {
public:
    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override {
        (void)ray;
        lastDirection = dirToLight;
        out = rgb(math::pi, math::pi, math::pi);
    }
    float incomingTraceChance(RayCore const&, RayCore const&) const override { return 1.0f; }
    mutable vec lastDirection{0.0f, 0.0f, 0.0f};
};
