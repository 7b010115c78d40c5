// Occlusion surfaces: the harmonic mean distance to the surrounding geometry as a colour.
#include "surfaces/surface_occlusion.h"

#include <cfloat>
#include <cmath>

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "shapes/ray.h"
#include "shapes/sampler.h"
#include "surfaces/ray_state_guard.h"
#include "core/math_constants.h"

// Measures how open the space above a hit is: probes are traced into the hemisphere, and the
// sample count is divided by the sum of their reciprocal distances, so near geometry dominates.
// One kind shows the result as grey, the other as a tint scaled by its share of a maximum
// distance. The gatherer entry goes through the virtual getcol, so final gathering receives the
// derived kind's colour too.
float SurfaceOcclusionMap::getiavgdist(Ray const& r, float maxDistance) const {
    RayWeightFlagsGuard g(r);
    RaySmall probe{};
    probe.root = r.root;
    probe.weight = r.weight;
    probe.flags = r.flags & ~(0x40u | 0x200u | 0x800u | 0x2000u | 0x200000u);
    if (r.flags & RAYF_DIFFERENTIALS) probe.rd = r.rd;
    probe.origin = r.hitPoint + r.N * surfaceOffset(r.hitPoint);
    probe.lightInstance = nullptr;
    Sampler2dQmc sampler(accuracy, r, true);
    DeterministicVecLauncher frame;
    frame.init(r.Ns, r.direction);
    float sum = 0.0f;
    while (sampler.condition()) {
        frame.launch(math::twoPi * sampler.u, std::sqrt(sampler.v), &probe.direction);
        // Directions are spread around Ns, so some can fall below the plane of Ng. They still step
        // the sampler, which keeps the loop advancing.
        if (!(dot(probe.direction, r.Ng) > 0.0f)) {
            sampler.step(rgb(0.0f, 0.0f, 0.0f));
            continue;
        }
        probe.leaf = r.leaf;
        probe.minDist = 0.0f;
        probe.hitShape = nullptr;
        // Distances 1 and 3 give 1 + 1/3, hence a mean of 2 / 1.333 = 1.5, not 2.
        float w = 1.0f / probe.tracez(maxDistance);
        sampler.step(rgb(w, w, w));
        sum += w;
    }
    return static_cast<float>(sampler.samples()) / sum;
}

void SurfaceOcclusionMap::getcol(Ray const& r, rgb& c) const {
    float h = getiavgdist(r, 3.4028235e38f);
    c = rgb(h, h, h);
}

int SurfaceOcclusionMap::usesMap(ShapeObject const*) const {
    return FG_USES_FINAL_GATHER | ((flags & SURFF_CAUSTICS) ? USES_CAUSTICS_MAP : 0);
}

void SurfaceOcclusionMap::getFg(Ray const& r, rgb& out, int) const {
    getcol(r, out);
}

void SurfaceOcclusionMap::probeLightWithSurfaceFlagsCore(Ray const& r, rgb& direct, rgb& caustics,
                                                         int surfaceFlags) const {
    FinalGathererAcc::probeLightWithSamples(accuracy, r, direct, caustics, surfaceFlags);
}

void SurfaceOcclusionMapNormalized::getcol(Ray const& r, rgb& c) const {
    // Nothing is farther than a distance that is not above 0: fully occluded (and no 0 / 0).
    if (!(maxDistance > 0.0f)) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    // A mean of 2.5 under a maximum of 10 leaves a quarter of the tint.
    float k = getiavgdist(r, maxDistance) / maxDistance;
    c = rgb(colour.r * k, colour.g * k, colour.b * k);
}
