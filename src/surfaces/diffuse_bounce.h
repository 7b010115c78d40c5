// What the gathering diffuse kinds share when they send rays on from a hit: the sample-weight
// record linked into the ray's root for the duration of an evaluation, and the cosine-weighted
// bounce from the hit.
#pragma once

#include <cfloat>

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "surfaces/surface.h"

// Linked into the ray's root while the surface is evaluated, unlinked on every exit path.
struct SampleWeightLink {
    RayLinkSampleWeightBase link;
    explicit SampleWeightLink(RayCore const& r) { link.init(r); }
    ~SampleWeightLink() { link.root->sampleWeights = link.next; }
    SampleWeightLink(SampleWeightLink const&) = delete;
    SampleWeightLink& operator=(SampleWeightLink const&) = delete;
    // The record itself: the bounces mark themselves as its samples, and a light probe paired
    // with them names it (the receiver response's trace density must then be the bounces'
    // count-weighted density).
    RayLinkSampleWeightBase* record() { return &link; }
};

// A ray sent on from a diffuse hit: the hit's root and leaf, the given weight, the hit's flags
// without the bits that belong to the hit (0x40, 0x200, 0x800, 0x2000, 0x200000) nor the
// differentials (which it does not carry), plus any extra bits; its origin is the hit point moved
// off along the smooth normal.
inline void beginDiffuseBounce(Ray& out, Ray const& hit, float weight, uint32_t extraFlags = 0) {
    out.root = hit.root;
    out.weight = weight;
    out.leaf = hit.leaf;
    out.minDist = 0.0f;
    out.dist = FLT_MAX;
    out.obj = nullptr;
    out.hitShape = nullptr;
    out.lightInstance = nullptr;
    out.flags = (hit.flags & ~(0x40u | 0x200u | 0x800u | 0x2000u | 0x8000u | 0x200000u)) | extraFlags;
    out.origin = hit.hitPoint + hit.N * surfaceOffset(hit.hitPoint);
}

// A cosine-weighted direction about the shading normal for a ray begun as above; its cosine.
// The direction is usable only when it lies above the geometric normal.
inline float launchDiffuseBounce(Ray& out, Ray const& hit) {
    return Wrandomhemivec(hit.root, hit.Ns, hit.direction, &out.direction);
}
inline bool aboveSurface(Ray const& out, Ray const& hit) {
    return dot(out.direction, hit.Ng) > 0.0f;
}

// One traced bounce: black below the geometric surface; otherwise the link carries the cosine
// times sampleScale and the colour seen along the bounce is written.
inline void traceDiffuseBounce(Ray const& hit, float weight, uint32_t extraFlags, SampleWeightLink& link,
                               float sampleScale, rgb& out) {
    Ray next{};
    beginDiffuseBounce(next, hit, weight, extraFlags);
    float c = launchDiffuseBounce(next, hit);
    out = rgb(0.0f, 0.0f, 0.0f);
    if (!aboveSurface(next, hit)) return;
    TracedSample traced(link.record(), next, c * sampleScale);
    next.tracecol(out);
}
