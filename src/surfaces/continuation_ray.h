// The ray a specular or transparent hit continues along: the rules every mirror, glass and
// transparent kind shares for its flags, its origin off the surface and its direction's side.
#pragma once

#include <cfloat>
#include <cmath>

#include "shapes/p_ver.h"
#include "shapes/ray_core.h"
#include "surfaces/surface.h"

// Flags of a continuation that shades: bits 0x40, 0x800, 0x2000 and 0x200000 dropped, and a
// final-gather ray's mark becomes the specular-after-diffuse mark.
inline uint32_t shadingContinuationFlags(uint32_t hit) {
    return (hit & 0xFFDFD5BFu) | ((hit >> 4) & RAYF_SPECULAR_PATH);
}
// Flags of a photon continuation: bits 0x200, 0x800, 0x2000 and 0x200000 dropped, and always marked as
// having passed a specular surface. A global photon's not-yet-bounced bit (0x40) stays: light
// that a mirror or glass sends on has still not been diffusely reflected, so the global indirect
// map must not take it as bounced light. Were it dropped here, the caustic under a glass ball
// would land in the indirect map of the models that also add the caustics map, and count twice.
inline uint32_t photonContinuationFlags(uint32_t hit) {
    return (hit & 0xFFDBD5FFu) | RAYF_SPECULAR_PATH;
}

// Root, weight, leaf, minimum distance 0, no hit yet, and the differentials when the hit ray
// carries them (flag 0x8000 then set on the new ray).
inline void beginContinuation(Ray& out, Ray const& hit, uint32_t flags) {
    out.root = hit.root;
    out.weight = hit.weight;
    out.leaf = hit.leaf;
    out.minDist = 0.0f;
    out.dist = FLT_MAX;
    out.obj = nullptr;
    out.hitShape = nullptr;
    out.flags = flags;
    if (hit.flags & RAYF_DIFFERENTIALS) {
        out.rd.copydx(hit.rd);
        out.flags |= RAYF_DIFFERENTIALS;
    }
}

// Origin moved off the hit point along the smooth normal, to the side s (+1 or -1), by 2^-14 of
// the hit point's largest coordinate.
inline void offsetOrigin(Ray& out, Ray const& hit, float s) {
    out.origin = hit.hitPoint + hit.N * (surfaceOffset(hit.hitPoint) * s);
}

// Differentials that grew beyond 2^32 in squared length are dropped rather than carried.
inline void dropGrownDifferentials(Ray& out) {
    if (!(out.flags & RAYF_DIFFERENTIALS)) return;
    constexpr float limit = 4294967296.0f;
    ray_diff const& d = out.rd;
    if (d.dPdx.length2() > limit || d.dDdx.length2() > limit || d.dPdy.length2() > limit ||
        d.dDdy.length2() > limit)
        out.flags &= ~static_cast<uint32_t>(RAYF_DIFFERENTIALS);
}

// Keeps a new direction from crossing the geometric surface the wrong way: a refracted one
// (farSide) must end beyond it, a reflected one on the incoming side, each by at least 0.05 in
// cosine; otherwise the direction is pushed along Ng to exactly that margin and normalised.
inline void sideCorrect(vec& dir, vec const& D, vec const& Ng, bool farSide) {
    float dn = dot(D, Ng);
    bool positive = farSide ? dn > 0.0f : !(dn >= 0.0f);
    float g = dot(dir, Ng);
    if (positive) {
        if (g >= 0.05f) return;
        dir -= Ng * (g - 0.05f);
    } else {
        if (g <= -0.05f) return;
        dir -= Ng * (g + 0.05f);
    }
    dir = normalized(dir);
}

// Bends a glass continuation at the hit: refracted whenever refraction is possible, reflected
// (total internal reflection) otherwise. A ray arriving from outside (D.Ns < 0) uses the entering
// ratio, one from inside the leaving ratio. Sets the direction and, with diffs, the
// differentials; sideCorrection keeps a bumped normal from sending the ray across the geometric
// surface the wrong way. Returns the side the origin must move to: -1 when the continuation runs
// inside the body, +1 outside.
inline float bendAtInterface(RayCore& out, RayCore const& hit, float entering, float leaving, bool diffs,
                             bool sideCorrection) {
    vec const& D = hit.direction;
    vec const& Ns = hit.Ns;
    float d = dot(D, Ns);
    float eta = d >= 0.0f ? leaving : entering;
    float u = 1.0f + eta * eta * (d * d - 1.0f);
    if (u >= 0.0f) {
        float sq = u == 0.0f ? 0.0f : std::sqrt(u);
        // Leaving the body bends towards +Ns, entering towards -Ns.
        float m = d >= 0.0f ? sq - d * eta : -(d * eta + sq);
        out.direction = D * eta + Ns * m;
        if (diffs) out.rd.refract(Ns, D, hit.dNdx, hit.dNdy, m, sq, eta);
        if (sideCorrection) sideCorrect(out.direction, D, hit.Ng, true);
        return d >= 0.0f ? 1.0f : -1.0f;
    }
    out.direction = D - Ns * (2.0f * d);
    if (diffs) {
        if (d >= 0.0f)
            out.rd.reflect(-Ns, D, -hit.dNdx, -hit.dNdy);
        else
            out.rd.reflect(Ns, D, hit.dNdx, hit.dNdy);
    }
    if (sideCorrection) sideCorrect(out.direction, D, hit.Ng, false);
    return d >= 0.0f ? -1.0f : 1.0f;
}

// Files a single colour as the reflection or refraction channel of a record: all active channels
// cleared with alpha 1, the kind's rgb lookup into the main colour, copied into the channel.
template <class S> void intoChannel(S const& s, Ray const& r, RgbMulti& c, MultiBufferRgbChannels channel) {
    c.clearAlpha(1.0f);
    s.S::getcol(r, c.c[mbc_rgb]);
    c.c[channel] = c.c[mbc_rgb];
    c.fillRay(r);
}

// The ray that goes on through a hit unchanged: same origin and direction, searching on from
// behind the hit (minimum distance at the hit distance).
inline void passThroughRay(Ray& out, Ray const& hit, uint32_t flags) {
    out.origin = hit.origin;
    out.direction = hit.direction;
    out.root = hit.root;
    out.leaf = hit.leaf;
    out.weight = hit.weight;
    out.minDist = hit.dist;
    out.dist = FLT_MAX;
    out.obj = nullptr;
    out.hitShape = nullptr;
    out.flags = flags;
    if (hit.flags & RAYF_DIFFERENTIALS) out.rd.copydx(hit.rd);
}

// Flags of a ray passed on through a surface that is not there for it.
inline uint32_t passThroughFlags(uint32_t hit) {
    return hit & ~(0x40u | 0x800u | 0x2000u | 0x200000u);
}
