// Fakes for light tests: a texture that answers from the ray it is given, and a scene octree
// that records what it is asked.
#pragma once

#include <initializer_list>

#include "lights/light.h"
#include "shapes/light_rdf.h"
#include "lights/low_level_anim_info.h"
#include "shapes/ray_root.h"
#include "shading/texture.h"

// Colour (x, y, z) of the ray's hit point, alpha 1; a fixed mean value.
class HitPointTexture : public Texture {
public:
    explicit HitPointTexture(float mean = 0.25f) : mean(mean) {}
    void getcol(rgba* out, RayCore const& ray) const override {
        last = ray;
        calls++;
        *out = rgba(ray.hitPoint.x, ray.hitPoint.y, ray.hitPoint.z, 1.0f);
    }
    float power() const override { return mean; }
    float mean;
    mutable RayCore last{};
    mutable int calls = 0;
};

// Blocks every segment longer than blockBeyond; blending multiplies by filter.
class FakeOctree : public RootOctree {
public:
    void collide(RayCore& ray, float maxDistance) const override {
        if (hitAt < maxDistance) {
            ray.dist = hitAt;
            ray.hitPoint = ray.origin + ray.direction * hitAt;
            ray.obj = hitObject;
            ray.Ng = hitNormal;
            ray.N = hitNormal;
            ray.Ns = hitNormal;
        }
    }
    bool visible(RayCore& ray, float distance) const override {
        lastVisible = ray;
        lastDistance = distance;
        return distance <= blockBeyond;
    }
    void blending(RayCore& ray, rgb* colour) const override {
        lastBlend = ray;
        blends++;
        colour->r *= filter.r;
        colour->g *= filter.g;
        colour->b *= filter.b;
    }
    float hitAt = 3.4028235e38f;
    ShapeObject* hitObject = nullptr;
    vec hitNormal{0.0f, 0.0f, 1.0f};
    float blockBeyond = 3.4028235e38f;
    rgb filter{0.5f, 0.5f, 0.5f};
    mutable RayCore lastVisible{};
    mutable float lastDistance = -1.0f;
    mutable RayCore lastBlend{};
    mutable int blends = 0;
};

// Fills a motion row with the samples (an empty list leaves the row empty).
inline void setRow(LowLevelAnimInfo& info, int row, std::initializer_list<vec> samples) {
    info.rows[row].free();
    info.rows[row].count = static_cast<int>(samples.size());
    info.rows[row].samples = samples.size() ? new vec[samples.size()] : nullptr;
    int i = 0;
    for (vec const& v : samples)
        info.rows[row].samples[i++] = v;
}

// A shading point at `at` facing n (the shadow ray starts exactly there when at is the origin),
// traced in a root whose octree lets everything through; the root's generator is seeded.
struct Receiver {
    FakeOctree octree;
    RayRoot root;
    RayCore ray{};

    explicit Receiver(vec const& at = vec(0, 0, 0), vec const& n = vec(0, 0, 1)) {
        octree.filter = rgb(1, 1, 1);
        root.init(0, 1234);
        root.octree = &octree;
        ray.hitPoint = at;
        ray.Ng = ray.N = ray.Ns = n;
        ray.root = &root;
        ray.weight = 1.0f;
        ray.flags = RAYF_NEW_RAY;
    }
};

// Mean green channel of many evaluations at the receiver, each an independent estimate through a
// Lambertian response.
inline double meanIrradiance(Light const& l, Receiver& r, int n) {
    LightRDFDiffuseBase lambert;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        rgb c;
        l.irradiance(r.ray, lambert, c);
        sum += c.g;
    }
    return sum / n;
}
