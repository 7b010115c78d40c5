// The ray record handed to shapes, surfaces, textures and lights.
// Stand-in: only the fields and operations that shapes use; the full ray records (instance
// transform, thread root, tracing) come with frame rendering.
#pragma once

#include "core/vec.h"

#include <cstdint>

class Shape;
struct ShapeObject;
struct RayRoot;
struct OctElement;
struct rgb;
struct RgbMulti;
class LightRDF;

// Ray differentials: direction and position derivatives for one pixel step in x and in y.
struct ray_diff {
    vec dDdx, dPdx, dDdy, dPdy;

    // Moves the differentials over distance t onto the plane with normal n, for a ray of
    // direction d.
    void transfer(float t, vec const& n, vec const& d) {
        float nd = dot(n, d);
        dPdx += dDdx * t;
        dPdx -= d * (dot(n, dPdx) / nd);
        dPdy += dDdy * t;
        dPdy -= d * (dot(n, dPdy) / nd);
    }

    // Takes the x and y derivatives of another ray.
    void copydx(ray_diff const& o) { *this = o; }
    // Direction derivatives of the mirror direction d - 2 (n.d) n, for a normal n whose screen
    // derivatives are dndx, dndy; the position derivatives stay.
    void reflect(vec const& n, vec const& d, vec const& dndx, vec const& dndy) {
        float dn = dot(d, n);
        dDdx -= (dndx * dn + n * (dot(dDdx, n) + dot(d, dndx))) * 2.0f;
        dDdy -= (dndy * dn + n * (dot(dDdy, n) + dot(d, dndy))) * 2.0f;
    }
    // Direction derivatives of the refracted direction eta d + m n, where m is the signed factor
    // of the normal (m = s sqrt(u) - eta (d.n), s = +1 or -1) and sq the square root of u.
    void refract(vec const& n, vec const& d, vec const& dndx, vec const& dndy, float m, float sq, float eta) {
        float dn = dot(d, n);
        float ssq = m + eta * dn; // s sqrt(u)
        // dm/d(d.n) = s eta^2 (d.n) / sqrt(u) - eta; at u = 0 the root has no slope to follow.
        float k = sq > 0.0f ? ssq * eta * eta * dn / (sq * sq) - eta : -eta;
        float ddx = dot(dDdx, n) + dot(d, dndx);
        float ddy = dot(dDdy, n) + dot(d, dndy);
        dDdx = dDdx * eta + dndx * m + n * (k * ddx);
        dDdy = dDdy * eta + dndy * m + n * (k * ddy);
    }
};

// Ray flag bits that shapes read or write.
enum : uint32_t {
    RAYF_NEW_RAY = 0x30000,       // the flags a fresh ray starts with
    RAYF_SHADOW_INTERP = 0x20000, // cleared by shapes with interpolated normals
    RAYF_DIFFERENTIALS = 0x8000,  // ray differentials (and normal derivatives) are carried
};

struct RayCore {
    vec origin;
    vec direction;    // need not be unit length for shapes
    float dist;       // current nearest hit (FLT_MAX for none)
    float minDist;    // hits at or before it are skipped
    ShapeObject* obj; // hit object, set by the hit shape's normal()
    Shape* hitShape;  // nearest shape so far, set by collide()
    vec hitPoint;     // origin + direction * dist, set before normal()
    vec Ng;           // geometric normal
    vec N;            // smooth normal
    vec Ns;           // shading normal (the hit preparation copies N here)
    float bump;       // bump value that follows the shading normal
    float u, v;       // surface coordinates
    uint64_t uvIndex; // texture-coordinate set
    float bary0, bary1;
    uint64_t triIndex;
    OctElement* leaf; // octree leaf of the origin
    RayRoot* root;
    float weight;
    uint32_t flags;
    ray_diff rd;    // valid with RAYF_DIFFERENTIALS
    vec dNdx, dNdy; // screen derivatives of the shading normal

    // Nearest hit in the root's octree up to maxDistance (hit distance, object, point and
    // normals); returns the hit distance, maxDistance when nothing is hit. Defined with the ray
    // root (render/ray_root.h).
    inline float tracez(float maxDistance);
    // True when nothing lies closer than distance along the ray.
    inline bool visible(float distance);
    // A weight strictly between 0 and the root's approximation threshold becomes 0 and the ray
    // drops its differentials; returns the weight from before.
    inline float setPmAproximateCondional();
};

// A ray that can be traced for its colour and that carries photons. Stand-in: the operations
// surfaces continue rays with; defined with the surfaces until frame rendering brings the real
// tracing (environment, lights of the render scene).
struct RaySmall : RayCore {
    // Below the root's recursion limit: the nearest hit and its surface's colour (the root's
    // background colour when nothing is hit); at the limit the background and no hit.
    void tracecol(rgb& c);
    // Below the recursion limit the photon's power goes to the hit surface's putRay.
    void ctracecol(rgb const& power);
    // Sum over the root's lights of their irradiance with a diffuse receiver (sample count 0).
    void probeLightDiffuse(rgb& c) const;
    // The same sum with the given receiver.
    void reflectLight(rgb& c, LightRDF const* rdf) const;
    // The wavelength held by the thread root, -1 for none.
    inline float rayWaveLength() const;
    inline void setWaveLength(float lambda) const;
};

// The ray surfaces are handed: RaySmall with the multi-channel trace. Every ray that is traced
// is made as a Ray.
struct Ray : RaySmall {
    using RaySmall::tracecol;
    // As the single-colour trace, into a multi-channel record.
    void tracecol(RgbMulti& c);
};
