// Test and benchmark helpers for final gathering: enclosures of planes and an inside-out sphere
// behind the scene's octree link, surfaces made by the diffuse factory, and a pinhole render of
// every pixel on any number of threads, each with its own ray root. Header-only.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <deque>
#include <thread>
#include <vector>

#include "core/multi_allocator.h"
#include "gi/diffuse_creator.h"
#include "gi/fg_cells.h"
#include "gi/final_gatherer.h"
#include "gi/irradiance_octree.h"
#include "instance/settings_snapshots.h"
#include "instance/wsettings.h"
#include "lights/light.h"
#include "render/ray.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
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
        items.push_back(Item{false, p, normalized(n), 0.0f, id, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}});
    }
    void insideSphere(vec const& c, float r, Surface* s, int id) {
        items.push_back(Item{true, c, vec(0, 0, 0), r, id, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}});
    }
    void sphere(vec const& c, float r, Surface* s, int id) {
        items.push_back(Item{true, c, vec(0, 0, 0), r, id, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}, true});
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
    GlowingPathFg(Texture const* t, FinalGatherer const* g, int f, rgb e) : SurfacePathFg(t, g, f), emission(e) {}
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

// A scene over an instance whose octree link is the geometry, with the irradiance cache fitted to
// the given cube and the gather grids made for the thread count.
struct GatherScene {
    explicit GatherScene(int threadCount) : run(nullptr, threadCount), threads(threadCount) {
        scene().setRootOctree(&geometry);
    }
    ~GatherScene() {
        scene().setRootOctree(nullptr);
        lightCache.entries = nullptr;
        lightCache.length = 0;
    }
    GatherScene(GatherScene const&) = delete;
    GatherScene& operator=(GatherScene const&) = delete;

    Scene& scene() { return run.scene(); }
    wsettings& settings() { return *run.w->settings(); }
    IrradianceOctree& cache() { return scene().irradianceTree(); }

    // The surface the factory makes for the model with a constant reflectance; fails the test
    // when it makes none.
    Surface* diffuse(rgb reflectance, int model) {
        textures.emplace_back(reflectance);
        OsMeshConfig config(settings());
        MShaderCompileContext context(&allocator);
        context.config = &config;
        DiffuseCreator creator(&context);
        ShadedModelInfo info;
        info.model = model;
        Surface* s = creator.newShaded(&textures.back(), info);
        EXPECT_NE(s, nullptr) << "model " << model;
        return s;
    }
    FinalGatherer const* gatherer(Surface* s) { return static_cast<SurfaceFinalGathered*>(s)->gatherer; }

    void light(Light* l) {
        lights.push_back(LightInfo{l, nullptr, 0.0f});
        entries.clear();
        for (LightInfo& e : lights)
            entries.push_back(&e);
        lightCache.entries = entries.data();
        lightCache.length = entries.size();
    }

    // Frame set-up of what gathering needs: the grids and an empty cache over the cube.
    void prepare(Cube const& cube) {
        scene().fgCells().free();
        misc_settings const& m = settings().misc;
        ASSERT_TRUE(scene().fgCells().update(m.fgRays.minSamples, m.raysNMultiplier, threads));
        cache().free();
        cache().initSceneCube(cube, threads);
        cache().resetTree();
        ASSERT_EQ(cache().renderInit(*scene().getDefaultView()), 1);
    }

    // Every pixel of a w x h image through a pinhole at eye looking along +z (field of view
    // given by the half-extent of the image plane at distance 1), shared out by rows.
    std::vector<Pixel> render(int w, int h, vec const& eye, float halfWidth) {
        std::vector<Pixel> image(static_cast<size_t>(w) * static_cast<size_t>(h));
        std::atomic<int> nextRow{0};
        auto work = [&](int thread) {
            RayRoot root(thread, 977 + thread * 31);
            root.init(scene());
            root.lights = &lightCache;
            for (int y = nextRow++; y < h; y = nextRow++)
                for (int x = 0; x < w; x++) {
                    root.init();
                    float u = ((static_cast<float>(x) + 0.5f) / static_cast<float>(w) * 2.0f - 1.0f) * halfWidth;
                    float v = (1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(h) * 2.0f) * halfWidth *
                              static_cast<float>(h) / static_cast<float>(w);
                    Ray r{};
                    r.root = &root;
                    r.origin = eye;
                    r.direction = normalized(vec(u, v, 1.0f));
                    r.dist = FLT_MAX;
                    r.weight = 1.0f;
                    r.flags = RAYF_NEW_RAY;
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

    RenderInstance run;
    int threads;
    Geometry geometry;
    MultiAllocator<char> allocator{65536, 32, 8};
    std::deque<ConstantTexture> textures;
    std::deque<LightInfo> lights;
    std::vector<LightInfo*> entries;
    light_cache lightCache;
};

// Ids of the walls of the box scene.
enum BoxWall { wallFloor = 1, wallCeiling, wallBack, wallLeftRed, wallRight, wallFront };

// A closed box [-1, 1]^3 of white walls with a red left wall (x = -1), lit by a light under the
// ceiling that reaches only what lies below it; every wall gathers with the model.
inline void buildBox(GatherScene& g, int model, DownLight& light) {
    rgb const white(0.75f, 0.75f, 0.75f), red(0.75f, 0.1f, 0.1f);
    Surface* w = g.diffuse(white, model);
    Surface* r = g.diffuse(red, model);
    g.geometry.plane(vec(0, -1, 0), vec(0, 1, 0), w, wallFloor);
    g.geometry.plane(vec(0, 1, 0), vec(0, -1, 0), w, wallCeiling);
    g.geometry.plane(vec(0, 0, 1), vec(0, 0, -1), w, wallBack);
    g.geometry.plane(vec(-1, 0, 0), vec(1, 0, 0), r, wallLeftRed);
    g.geometry.plane(vec(1, 0, 0), vec(-1, 0, 0), w, wallRight);
    g.geometry.plane(vec(0, 0, -1), vec(0, 0, 1), w, wallFront);
    g.light(&light);
    Cube cube;
    cube.lower = vec(-1, -1, -1);
    cube.upper = vec(1, 1, 1);
    g.prepare(cube);
}

// Mean colour of the pixels that pass the test.
template <class F> rgb regionMean(std::vector<Pixel> const& image, F in, int* count = nullptr) {
    double r = 0, gr = 0, b = 0;
    int n = 0;
    for (Pixel const& p : image)
        if (in(p)) {
            r += p.colour.r;
            gr += p.colour.g;
            b += p.colour.b;
            n++;
        }
    if (count) *count = n;
    if (n == 0) return rgb(0, 0, 0);
    return rgb(static_cast<float>(r / n), static_cast<float>(gr / n), static_cast<float>(b / n));
}

} // namespace gathertest
