// Receiver responses of glossy, highlight and LightWave-style receivers. They are built on the
// stack by the surface that evaluates light and live only for that evaluation.
#pragma once

#include "shapes/light_rdf.h"

// A cosine-shaped lobe of width w (in 1 - cos) about the axis A; it integrates to pi over the
// sphere, as the diffuse response does.
class LightRDFSpecularCosine : public LightRDF {
public:
    LightRDFSpecularCosine(float width, vec const& lobeAxis, vec const* shadingNormal, float chanceScale)
        : w(width), axis(lobeAxis), normal(shadingNormal), k(chanceScale) {}

    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override;
    float incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const override;
    // A direction drawn with the lobe's shape into dir, and weight 1 when it lies above the
    // shading normal (else 0).
    void launchQuick(RayCore const& ray, vec* dir, rgb* weight) const;

    float w;
    vec axis;
    vec const* normal;
    float k;
};

// Phong lobe about the mirror direction, times the cosine at the receiver.
class LightRDFSpecular : public LightRDFOne {
public:
    LightRDFSpecular(vec const& mirror, float exponent) : R(mirror), e(exponent) {}
    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override;

    vec R;
    float e;
};

// Half-vector highlight against the viewing direction.
class LightRDFLwSpecular : public LightRDF {
public:
    LightRDFLwSpecular(vec const* viewDirection, float exponent) : V(viewDirection), e(exponent) {}
    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override;

    vec const* V;
    float e;
};

// Lets in light from in front of the geometric normal only, unweighted.
class l_w_lwnormal : public LightRDFOne {
public:
    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override {
        float c = dot(ray.Ng, dirToLight) > 0.0f ? 1.0f : 0.0f;
        out = rgb(c, c, c);
    }
};

// Diffuse receivers of photon-guided gathering: their trace chance is the density with which a
// gather that picks points on the emitters (by the scene's photon picker, n samples) would have
// chosen the light sample's direction, per unit solid angle.
class LightRDFDiffusePhotonmapPresampled : public LightRDFDiffuseBase {
public:
    explicit LightRDFDiffusePhotonmapPresampled(float samples) : n(samples) {}
    float incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const override;

    float n;
};

// Both techniques at once: g cosine-weighted gather samples plus n picked emitter points.
class LightRDFDiffusePhotonmapMix : public LightRDFDiffuseBase {
public:
    LightRDFDiffusePhotonmapMix(float photonSamples, float gatherSamples)
        : n(photonSamples), g(gatherSamples) {}
    float incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const override;

    float n;
    float g;
};

// The photon picker's chance of the light sample's point, turned from per area into per solid
// angle (d^2 / |cos| at the light, 1/|cos| taken as 1 for a grazing sample) and times n.
float photonPickDensity(RayCore const& receiver, RayCore const& shadowRay, float n);
