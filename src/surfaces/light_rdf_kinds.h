// Receiver responses of glossy, highlight and LightWave-style receivers. They are built on the
// stack by the surface that evaluates light and live only for that evaluation.
#pragma once

#include "lights/light_rdf.h"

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
