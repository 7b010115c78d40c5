// Scenes for final gathering, shared by the tests and the benchmark: enclosures of planes and
// spheres behind a scene's octree link, constant textures, a light that reaches only what lies
// below it, and a pinhole render of every pixel on any number of threads, each with its own ray
// root. Header-only.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <deque>
#include <thread>
#include <vector>

#include "gi/final_gatherer.h"
#include "lights/light.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/texture.h"
#include "shapes/ray.h"
#include "surfaces/surface.h"
#include "surfaces/surface_final_gathered.h"

namespace gathertest {

// Planes (a point and the normal of the side rays come from) and spheres seen from inside (the
// normal points to the centre).
class Geometry : public RootOctree {
public:
    struct Item {
        bool sphere;
        vec p, n;
        float radius;
        int id;
        ShapeObject obj;
        bool outside = false; // a sphere seen from outside
    };

    void plane(vec const& p, vec const& n, Surface* s, int id) {
        items.push_back(
            Item{false, p, normalized(n), 0.0f, id, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}});
    }
    void insideSphere(vec const& c, float r, Surface* s, int id) {
        items.push_back(Item{true, c, vec(0, 0, 0), r, id, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}});
    }
    void sphere(vec const& c, float r, Surface* s, int id) {
        items.push_back(
            Item{true, c, vec(0, 0, 0), r, id, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}, true});
    }
    int idOf(ShapeObject const* o) const {
        for (Item const& it : items)
            if (&it.obj == o) return it.id;
        return -1;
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
        r.Ng = hit->sphere ? (hit->p - r.hitPoint) / (hit->outside ? -hit->radius : hit->radius) : hit->n;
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

    std::deque<Item> items;

private:
    static float distance(Item const& it, RayCore const& r) {
        if (!it.sphere) {
            float dn = dot(r.direction, it.n);
            if (!(dn < 0.0f)) return FLT_MAX; // planes are seen from their front side only
            float t = dot(it.p - r.origin, it.n) / dn;
            return t > 0.0f ? t : FLT_MAX;
        }
        vec o = r.origin - it.p;
        float b = dot(o, r.direction);
        float c = dot(o, o) - it.radius * it.radius;
        float disc = b * b - c;
        if (disc < 0.0f) return FLT_MAX;
        float t = it.outside ? -b - std::sqrt(disc) : -b + std::sqrt(disc);
        return t > 0.0f ? t : FLT_MAX;
    }
};

class ConstantTexture : public Texture {
public:
    explicit ConstantTexture(rgb c) : value(c.r, c.g, c.b, 1.0f) {}
    void getcol(rgba* out, vec const&) const override { *out = value; }
    void getcol(rgba* out, RayCore const&) const override { *out = value; }
    rgba value;
};

// A final-gathered path surface that also emits a uniform radiance.
class GlowingPathFg : public SurfacePathFg {
public:
    GlowingPathFg(Texture const* t, FinalGatherer const* g, int f, rgb e)
        : SurfacePathFg(t, g, f), emission(e) {}
    void getcol(Ray const& r, rgb& c) const override {
        SurfacePathFg::getcol(r, c);
        if (r.flags & RAYF_INDIRECT_ONLY) return;
        c = rgb(c.r + emission.r, c.g + emission.g, c.b + emission.b);
    }
    rgb emission;
};

// A point light that lights only what lies below it (so the ceiling gets indirect light alone),
// unshadowed: I x cosine / r^2.
class DownLight : public Light {
public:
    DownLight(vec const& p, rgb const& i) : position(p), intensity(i) {}
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        out = rgb(0, 0, 0);
        vec d = position - ray.hitPoint;
        if (!(d.y > 0.05f)) return;
        float r2 = dot(d, d);
        rgb resp;
        rdf.incomingRdf(ray, d / std::sqrt(r2), resp);
        out = rgb(intensity.r * resp.r / r2, intensity.g * resp.g / r2, intensity.b * resp.b / r2);
    }
    vec position;
    rgb intensity;
};

struct Pixel {
    rgb colour;
    vec hit;
    int id;
};

// A full-weight camera ray of the root.
inline Ray primaryRay(RayRoot& root, vec const& origin, vec const& direction) {
    Ray r{};
    r.root = &root;
    r.origin = origin;
    r.direction = direction;
    r.dist = FLT_MAX;
    r.weight = 1.0f;
    r.flags = RAYF_NEW_RAY;
    return r;
}

// Every pixel of a w x h image through a pinhole at eye looking along +z (field of view given by
// the half-extent of the image plane at distance 1), shared out by rows among the threads; the
// rays' roots walk the given lights.
inline std::vector<Pixel> renderPixels(Scene& scene, Geometry const& geometry, light_cache const* lights,
                                       int threads, int w, int h, vec const& eye, float halfWidth) {
    std::vector<Pixel> image(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::atomic<int> nextRow{0};
    auto work = [&](int thread) {
        RayRoot root(thread, 977 + thread * 31);
        root.init(scene);
        root.lights = lights;
        for (int y = nextRow++; y < h; y = nextRow++)
            for (int x = 0; x < w; x++) {
                root.init();
                float u = ((static_cast<float>(x) + 0.5f) / static_cast<float>(w) * 2.0f - 1.0f) * halfWidth;
                float v = (1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(h) * 2.0f) * halfWidth *
                          static_cast<float>(h) / static_cast<float>(w);
                Ray r = primaryRay(root, eye, normalized(vec(u, v, 1.0f)));
                Pixel& p = image[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
                p.colour = rgb(0, 0, 0);
                r.tracecol(p.colour);
                p.hit = r.origin + r.direction * r.dist;
                p.id = geometry.idOf(r.obj);
            }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool)
        t.join();
    return image;
}

} // namespace gathertest
