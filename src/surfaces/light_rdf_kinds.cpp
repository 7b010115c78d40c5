// The receiver responses of glossy and highlight receivers.
#include "surfaces/light_rdf_kinds.h"

#include <cmath>

#include "core/direction_gen.h"
#include "gi/photon_data.h"
#include "shapes/ray_root.h"
#include "scene/scene_core.h"
#include "core/math_constants.h"

namespace {

// The lobe's value at x = 1 - cos against the axis: cos(x pi / (2w)) / w inside the lobe.
float lobe(float x, float w) {
    // Peaks at 1 / w on the axis and falls to 0 at x = w, so the cut-off leaves no step. w must
    // not be 0.
    return x <= w ? std::cos(x * math::halfPi / w) / w : 0.0f;
}

// Directions behind the axis are clamped to x = 1, the same as perpendicular ones.
float oneMinusPositiveCos(vec const& a, vec const& b) {
    float c = dot(a, b);
    return 1.0f - (c > 0.0f ? c : 0.0f);
}

} // namespace

void LightRDFSpecularCosine::incomingRdf(RayCore const& ray, vec const& L, rgb& out) const {
    float v = lobe(oneMinusPositiveCos(axis, L), w) * math::quarterPi;
    // Written as a negated test so that a NaN cosine also gives black.
    if (!(dot(ray.Ns, L) > 0.0f)) v = 0.0f;
    out = rgb(v, v, v);
}

float LightRDFSpecularCosine::incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const {
    (void)ray;
    // Follows the same lobe as launchQuick draws from, without a test against the normal:
    // directions below the surface are still drawn, only with weight 0.
    return lobe(oneMinusPositiveCos(axis, shadowRay.direction), w) * k;
}

void LightRDFSpecularCosine::launchQuick(RayCore const& ray, vec* dir, rgb* weight) const {
    float u = rand(ray.root);
    // Inverts the lobe's running integral sin(x pi / (2w)): u = 0 gives the axis itself, u = 0.5
    // gives x = w / 3 and u = 1 the rim x = w.
    float c = 1.0f - std::asin(u) * w * math::twoOverPi;
    randomVecCosineAngle(ray.root, axis, c, dir);
    float v = dot(*dir, *normal) > 0.0f ? 1.0f : 0.0f;
    *weight = rgb(v, v, v);
}

void LightRDFSpecular::incomingRdf(RayCore const& ray, vec const& L, rgb& out) const {
    float rl = dot(R, L);
    float nl = dot(ray.Ns, L);
    // Clamping before pow avoids NaN from a negative base with a fractional exponent.
    float v = std::pow(rl > 0.0f ? rl : 0.0f, e) * (nl > 0.0f ? nl : 0.0f);
    out = rgb(v, v, v);
}

void LightRDFLwSpecular::incomingRdf(RayCore const& ray, vec const& L, rgb& out) const {
    vec h = L - *V;
    float l2 = dot(h, h);
    float v = 0.0f;
    // When L equals *V the vector has no length; the response stays black instead of dividing by
    // zero.
    if (l2 > 0.0f) {
        float c = dot(ray.Ns, h) / std::sqrt(l2);
        v = std::pow(c > 0.0f ? c : 0.0f, e);
    }
    out = rgb(v, v, v);
}

float photonPickDensity(RayCore const& receiver, RayCore const& shadowRay, float n) {
    RayRoot const* root = receiver.root ? receiver.root : shadowRay.root;
    if (!root || !root->scene) return 0.0f;
    float p = root->scene->photonData().picker.pickProbability(shadowRay);
    float c = std::fabs(dot(shadowRay.direction, shadowRay.Ng));
    // Squared distance over the cosine at the far end turns a density per area into one per solid
    // angle, times n samples. With dist 2, p 0.1, n 10 and cosine 0.5 this gives 4 / 0.5 = 8. An
    // edge-on hit skips the division.
    float d2 = shadowRay.dist * shadowRay.dist * p * n;
    return c > 0.0f ? d2 / c : d2;
}

float LightRDFDiffusePhotonmapPresampled::incomingTraceChance(RayCore const& ray,
                                                              RayCore const& shadowRay) const {
    return photonPickDensity(ray, shadowRay, n);
}

float LightRDFDiffusePhotonmapMix::incomingTraceChance(RayCore const& ray, RayCore const& shadowRay) const {
    float c = dot(ray.Ns, shadowRay.direction);
    // Adds the densities of both ways to reach this direction: cosine-weighted bounces scaled by
    // g, and photon picks, which already include n.
    return g * math::invPi * (c > 0.0f ? c : 0.0f) + photonPickDensity(ray, shadowRay, n);
}
