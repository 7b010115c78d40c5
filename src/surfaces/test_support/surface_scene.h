// A small scene for tests of surfaces: infinite planes and spheres behind the ray root's octree
// link, point lights in the light cache the root's rays walk, and recording surfaces and lights.
// Header-only so that it enters no library.
#pragma once

#include <cfloat>
#include <cmath>
#include <deque>
#include <vector>

#include "lights/light.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shapes/shape_object.h"
#include "shading/texture.h"
#include "surfaces/surface.h"

#include <gtest/gtest.h>

namespace surftest {

// Planes (point, unit normal) and spheres (centre, radius) with their render objects; the normal
// of a sphere points outwards.
class TestScene : public RootOctree {
public:
    struct Item {
        bool sphere;
        vec p, n;
        float radius;
        ShapeObject obj;
    };

    // A ray that hits nothing sees the black background surface.
    TestScene() {
        root.octree = this;
        root.background.surface = &black;
    }

    ShapeObject* plane(vec const& p, vec const& n, Surface* s) {
        items.push_back(Item{false, p, normalized(n), 0.0f, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}});
        return &items.back().obj;
    }
    ShapeObject* sphere(vec const& c, float r, Surface* s) {
        items.push_back(Item{true, c, vec(0, 0, 0), r, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}});
        return &items.back().obj;
    }
    void light(Light const* l) {
        lights.push_back(LightInfo{const_cast<Light*>(l), nullptr, 0.0f});
        entries.clear();
        for (LightInfo& e : lights)
            entries.push_back(&e);
        cache.entries = entries.data();
        cache.length = entries.size();
        root.lights = &cache;
    }
    ~TestScene() {
        // The entries belong to the vectors.
        cache.entries = nullptr;
        cache.length = 0;
    }

    void collide(RayCore& r, float maxDistance) const override {
        float best = maxDistance;
        Item const* hit = nullptr;
        for (Item const& it : items) {
            float t = distance(it, r);
            if (t > r.minDist && t < best) {
                best = t;
                hit = &it;
            }
        }
        if (!hit) return;
        r.dist = best;
        r.obj = const_cast<ShapeObject*>(&hit->obj);
        r.hitPoint = r.origin + r.direction * best;
        r.Ng = hit->sphere ? (r.hitPoint - hit->p) / hit->radius : hit->n;
        r.N = r.Ng;
        r.Ns = r.Ng;
    }
    bool visible(RayCore& r, float d) const override {
        for (Item const& it : items) {
            float t = distance(it, r);
            if (t > r.minDist && t < d) return false;
        }
        return true;
    }
    void blending(RayCore&, rgb*) const override {}

    // A ray of the root from origin along the unit direction.
    Ray ray(vec const& origin, vec const& direction, float weight = 1.0f, uint32_t flags = RAYF_NEW_RAY) {
        Ray r{};
        r.origin = origin;
        r.direction = normalized(direction);
        r.dist = FLT_MAX;
        r.root = &root;
        r.weight = weight;
        r.flags = flags;
        return r;
    }
    // Traces a ray for its colour.
    rgb trace(vec const& origin, vec const& direction, float weight = 1.0f, uint32_t flags = RAYF_NEW_RAY) {
        Ray r = ray(origin, direction, weight, flags);
        rgb c(0, 0, 0);
        r.tracecol(c);
        return c;
    }

    s_black black;
    RayRoot root{0, 12345};
    std::deque<Item> items; // objects keep their addresses as items are added
    std::deque<LightInfo> lights;
    std::vector<LightInfo*> entries;
    light_cache cache;

    TestScene(TestScene const&) = delete;
    TestScene& operator=(TestScene const&) = delete;

private:
    static float distance(Item const& it, RayCore const& r) {
        if (!it.sphere) {
            float dn = dot(r.direction, it.n);
            if (dn == 0.0f) return FLT_MAX;
            float t = dot(it.p - r.origin, it.n) / dn;
            return t > 0.0f ? t : FLT_MAX;
        }
        vec o = r.origin - it.p;
        float b = dot(o, r.direction);
        float c = dot(o, o) - it.radius * it.radius;
        float disc = b * b - c;
        if (disc < 0.0f) return FLT_MAX;
        float s = std::sqrt(disc);
        float t0 = -b - s, t1 = -b + s;
        if (t0 > r.minDist) return t0;
        return t1 > r.minDist ? t1 : FLT_MAX;
    }
};

// An isotropic point light of intensity I (per channel), unshadowed: I x response / r^2, the
// response asked for the unit direction to the light. Records the receiving ray's weight and
// flags of its last call.
class PointLight : public Light {
public:
    PointLight(vec const& p, rgb const& i) : position(p), intensity(i) {}
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        lastWeight = ray.weight;
        lastFlags = ray.flags;
        ++calls;
        vec d = position - ray.hitPoint;
        float r2 = dot(d, d);
        rgb resp;
        rdf.incomingRdf(ray, d / std::sqrt(r2), resp);
        out = rgb(intensity.r * resp.r / r2, intensity.g * resp.g / r2, intensity.b * resp.b / r2);
    }
    vec position;
    rgb intensity;
    mutable float lastWeight = -1.0f;
    mutable uint32_t lastFlags = 0;
    mutable int calls = 0;
};

// A surface that records what reaches it: the ray of each lookup and photon, the power, the
// root's wavelength; it answers a fixed colour.
class Recorder : public Surface {
public:
    explicit Recorder(rgb c = rgb(1, 1, 1)) : colour(c) {}
    void getcol(Ray const& r, rgb& c) const override {
        rays.push_back(r);
        waves.push_back(r.root->waveLength);
        c = colour;
    }
    void getcol(Ray const& r, RgbMulti& c) const override {
        rays.push_back(r);
        c.fillSingleChannel(r, colour, mbc_other, multiAlpha);
    }
    void putcol(Ray const& r, rgb const& power) const override {
        rays.push_back(r);
        powers.push_back(power);
    }
    int usesMap(ShapeObject const*) const override { return uses; }

    rgb colour;
    float multiAlpha = 1.0f;
    int uses = 0;
    mutable std::vector<Ray> rays;
    mutable std::vector<float> waves;
    mutable std::vector<rgb> powers;
};

// A constant texture with a bump perturbation.
class ConstTexture : public Texture {
public:
    explicit ConstTexture(rgba c, vec b = vec(0, 0, 0), float bv = 0.0f) : value(c), bump(b), bumpValue(bv) {}
    void getcol(rgba* out, vec const&) const override { *out = value; }
    void getcol(rgba* out, RayCore const&) const override { *out = value; }
    float getBump(vec_bump* out, RayCore const&) const override {
        out->v = bump;
        out->value = bumpValue;
        return bumpValue;
    }
    rgba value;
    vec bump;
    float bumpValue;
};

// A sample that carries the colour slot, alpha and distance: black, alpha 1, nothing hit.
inline RgbMulti colourSample() {
    RgbMulti m;
    m.h.clear();
    m.h.addRgb(mbc_rgb);
    m.h.addFloat(mbf_alpha);
    m.h.addFloat(mbf_distance);
    for (rgb& s : m.c)
        s = rgb(0.0f, 0.0f, 0.0f);
    m.alpha = 1.0f;
    m.distance = FLT_MAX;
    return m;
}

inline ::testing::AssertionResult near(rgb const& a, rgb const& b, float tol) {
    if (std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.r << ", " << a.g << ", " << a.b << ") vs (" << b.r
                                         << ", " << b.g << ", " << b.b << ")";
}

} // namespace surftest
