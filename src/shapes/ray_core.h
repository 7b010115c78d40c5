// The ray record every traversal works on: what the octree, the shapes, the surfaces, the lights
// and the GI code read and write about one ray and its hit. Each ray points to the root of the
// thread that traces it (shapes/ray_root.h), so nothing here needs a lock.
#pragma once

#include "core/vec.h"
#include "shapes/oset_render_info.h"

#include <cstdint>

class Shape;
struct ShapeObject;
struct RayRoot;
struct OctElement;
struct wsettings;

// Ray differentials: direction and position derivatives for one pixel step in x and in y.
struct ray_diff {
    vec dDdx, dPdx, dDdy, dPdy;

    // Differentials of a ray through a film plane: d is the unit direction, xr and yr the film's
    // unit axes and L the length of the unnormalised direction (film point minus eye). The
    // direction changes by (xr L^2 - d (xr . d)) / L^3 per pixel step in x (likewise in y); the
    // origin does not move. A zero length gives zero differentials.
    void initPerspective(vec const& xr, vec const& yr, vec const& d, float L) {
        dPdx = dPdy = vec(0.0f, 0.0f, 0.0f);
        if (L == 0.0f) {
            dDdx = dDdy = vec(0.0f, 0.0f, 0.0f);
            return;
        }
        float L2 = L * L, rL3 = 1.0f / (L2 * L);
        dDdx = (xr * L2 - d * dot(xr, d)) * rL3;
        dDdy = (yr * L2 - d * dot(yr, d)) * rL3;
    }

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

// Ray flag bits.
enum : uint32_t {
    RAYF_NORMAL_KEEP = 0x104,     // cleared whenever a shading normal is recomputed
    RAYF_OWN_ROOT = 0x400,        // with RAYF_NEW_RAY: the ray carries its own root
    RAYF_INSTANCE = 0x4000,       // the ray is inside an instance frame
    RAYF_NEW_RAY = 0x30000,       // the flags a fresh ray starts with
    RAYF_SHADOW_INTERP = 0x20000, // cleared by shapes with interpolated normals
    // Ray differentials (and normal derivatives) are carried; also lets a surface approximate the
    // ray's weight away (setPmAproximateCondional).
    RAYF_DIFFERENTIALS = 0x8000,
    // The ray carries light out from a light (a photon, a light subpath of the path engine): a
    // one-sided shape stops it from behind as well. A ray from the eye passes a one-sided shape's
    // back, and nothing behind that back sees the light the shape stands in front of; light that
    // crossed the back would reach what no eye ray can show lit (the inside of an inside-out mesh
    // filling with photons that cannot leave). Shadow rays run towards the light and never carry it.
    RAYF_FROM_LIGHT = 0x1000000,
};

struct RayCore {
    float dist;              // before a trace the maximum, after it the hit (FLT_MAX none; -1 no camera ray)
    ShapeObject* obj;        // hit object; the root's background object when nothing was hit
    Shape* hitShape;         // traversal link: nearest shape so far, cleared before a visibility test
    OsetRenderInfo instance; // placement of the instance the hit lies in (world: the identity)
    OsetRenderInfo* lightInstance; // instance frame light evaluation uses, or null
    vec hitPoint;                  // origin + direction * dist, set before normal()
    vec Ng;                        // geometric normal
    vec N;                         // interpolated normal
    vec Ns;                        // shading normal (after bump)
    float bump;                    // bump value that follows the shading normal
    vec origin;
    vec direction;    // need not be unit length for shapes
    OctElement* leaf; // octree leaf of the origin, null when unknown
    RayRoot* root;
    float minDist; // start distance: hits at or before it are skipped
    float weight;  // the ray's importance
    uint32_t flags;
    // Per-hit values of shapes and surfaces. On a triangle hit u and v are the barycentric
    // weights of its corners 0 and 1 (corner 2 weighs 1 - u - v) and uvIndex is the triangle's
    // number in its mesh, by which the mesh's per-corner vertex maps and surface switch are read:
    // every reader of a triangle's weights or index takes these three.
    float u, v;       // surface coordinates
    uint64_t uvIndex; // texture-coordinate set: a mesh triangle's number
    ray_diff rd;      // valid with RAYF_DIFFERENTIALS; shapes carry it to each hit
    vec dNdx, dNdy;   // screen derivatives of the shading normal

    // Nearest hit up to maxDistance; the hit distance (maxDistance when nothing was hit).
    inline float tracez(float maxDistance);
    // True when nothing lies closer than distance along the ray.
    inline bool visible(float distance);
    // Looks up and keeps the octree leaf holding the origin at the root's sample time.
    inline void findLastLeaf();
    void setBlendLength(float length) { dist = length; }
    // A ray of negligible weight is dropped: below the root's threshold (and above 0) the weight
    // becomes 0 and the ray may no longer be approximated. The weight it had.
    inline float setPmAproximateCondional();
    // The render settings of the root's scene.
    wsettings const& sett() const;
    // Before a shape's normal: the hit lies in world space, until an instance's normal says where
    // the shape it met was placed (a texture that follows instances reads the placement).
    void placeInWorld() {
        instance.position = vec(0.0f, 0.0f, 0.0f);
        instance.scale = vec(1.0f, 1.0f, 1.0f);
        instance.axes = axis::identity();
    }
    // The instance frame a light evaluated for this ray lives in (its geometry is given in that
    // frame), or null when the light stands in the world.
    OsetRenderInfo const* lightFrame() const { return (flags & RAYF_INSTANCE) ? lightInstance : nullptr; }

    // Places the ray inside an instance frame for light evaluation until the scope ends. A frame
    // met inside another is composed with it in place, so that it maps its own space straight to
    // the world: its point goes through the inner placement first, then the outer one
    // (t = (t_in * s_out) A_out + t_out, A = A_in A_out, s = s_in * s_out; exact while the outer
    // scale is uniform, which is all the record can hold).
    class ModLightInstanceNode {
    public:
        ModLightInstanceNode(RayCore& r, OsetRenderInfo& info) : ray(r) {
            OsetRenderInfo* p = r.lightInstance;
            if ((r.flags & RAYF_INSTANCE) && p) {
                vec st(info.position.x * p->scale.x, info.position.y * p->scale.y,
                       info.position.z * p->scale.z);
                info.position = st * p->axes + p->position;
                info.axes = info.axes * p->axes;
                info.scale =
                    vec(info.scale.x * p->scale.x, info.scale.y * p->scale.y, info.scale.z * p->scale.z);
                replaced = p;
            } else {
                replaced = nullptr;
            }
            r.lightInstance = &info;
            r.flags |= RAYF_INSTANCE;
        }
        ~ModLightInstanceNode() {
            ray.lightInstance = replaced;
            if (!replaced) ray.flags &= ~RAYF_INSTANCE;
        }
        ModLightInstanceNode(ModLightInstanceNode const&) = delete;
        ModLightInstanceNode& operator=(ModLightInstanceNode const&) = delete;

    private:
        RayCore& ray;
        OsetRenderInfo* replaced;
    };
};
