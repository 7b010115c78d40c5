// The ray record every traversal works on: what the octree, the shapes, the surfaces, the lights
// and the GI code read and write about one ray and its hit. Each ray points to the root of the
// thread that traces it (render/ray_root.h), so nothing here needs a lock.
#pragma once

#include "core/vec.h"
#include "mesh/oset_render_info.h"

#include <cstdint>

class Shape;
struct ShapeObject;
struct RayRoot;
struct OctElement;
struct wsettings;

// Ray differentials: direction and position derivatives for one pixel step in x and in y.
struct ray_diff {
    vec dDdx, dPdx, dDdy, dPdy;

    void copydx(ray_diff const& o) { *this = o; }

    // Camera ray of unnormalised direction d (length len) with pixel step vectors dx, dy.
    void initPerspective(vec const& dx, vec const& dy, vec const& d, float len) {
        float dd = len * len;
        float len3 = dd * len;
        dPdx = dPdy = vec(0.0f, 0.0f, 0.0f);
        dDdx = (dx * dd - d * dot(d, dx)) / len3;
        dDdy = (dy * dd - d * dot(d, dy)) / len3;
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
    // Mirror reflection about n, whose derivatives over the pixel steps are dndx, dndy.
    void reflect(vec const& n, vec const& d, vec const& dndx, vec const& dndy) {
        float k = dot(d, n);
        float dkx = dot(dDdx, n) + dot(d, dndx);
        float dky = dot(dDdy, n) + dot(d, dndy);
        dDdx -= (n * dkx + dndx * k) * 2.0f;
        dDdy -= (n * dky + dndy * k) * 2.0f;
    }
    // Refraction with relative index eta; mu and kappa are the refraction's own terms.
    void refract(vec const& n, vec const& d, vec const& dndx, vec const& dndy, float mu, float kappa,
                 float eta) {
        float c = eta * eta * dot(n, d) / kappa + eta;
        float mx = -(dot(d, dndx) + dot(dDdx, dndx) + dot(dDdx, n)) * c;
        float my = -(dot(d, dndy) + dot(dDdy, dndy) + dot(dDdy, n)) * c;
        dDdx = dDdx * eta - (n * mx + dndx * mu);
        dDdy = dDdy * eta - (n * my + dndy * mu);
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
};

struct RayCore {
    float dist;              // before a trace the maximum, after it the hit (FLT_MAX none; -1 no camera ray)
    ShapeObject* obj;        // hit object; the root's background object when nothing was hit
    Shape* hitShape;         // traversal link: nearest shape so far, cleared before a visibility test
    OsetRenderInfo instance; // placement of the instance being traversed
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
    // Per-hit values of shapes and surfaces.
    float u, v;       // surface coordinates
    uint64_t uvIndex; // texture-coordinate set
    float bary0, bary1;
    uint64_t triIndex;
    ray_diff rd;    // valid with RAYF_DIFFERENTIALS; shapes carry it to each hit
    vec dNdx, dNdy; // screen derivatives of the shading normal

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

    // Places the ray inside an instance frame for light evaluation until the scope ends; a frame
    // met inside another is composed with the outer one.
    class ModLightInstanceNode {
    public:
        ModLightInstanceNode(RayCore& r, OsetRenderInfo& info) : ray(r) {
            OsetRenderInfo* p = r.lightInstance;
            if ((r.flags & RAYF_INSTANCE) && p) {
                vec sp(info.scale.x * p->position.x, info.scale.y * p->position.y,
                       info.scale.z * p->position.z);
                info.position = info.position + sp * info.axes;
                info.axes = p->axes * info.axes;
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
