// Final gathering on a closed box of six diffuse walls (one red) lit from under the ceiling, at
// 640 x 400 on 1 and 8 threads: gathering at every pixel (diffuse model 40100) against the
// irradiance cache with gradients (model 41100). Counters: gathers and gathers per second, the
// cache's samples and their reuse (pixels served per gather). Built with the project, run by hand:
// ./build/perf/fg_gather_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "core/multi_allocator.h"
#include "core/threads.h"
#include "gi/diffuse_creator.h"
#include "gi/fg_cells.h"
#include "gi/irradiance_octree.h"
#include "instance/modules.h"
#include "instance/settings_snapshots.h"
#include "instance/winstance.h"
#include "lights/light.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/ray.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "surfaces/surface.h"

namespace {

int const width = 640, height = 400;

class Box : public RootOctree {
public:
    struct Wall {
        vec p, n;
        ShapeObject obj;
    };
    void wall(vec p, vec n, Surface* s) { walls.push_back(Wall{p, n, ShapeObject{nullptr, 0.0f, s, nullptr, nullptr}}); }
    void collide(RayCore& r, float maxDistance) const override {
        float best = maxDistance;
        Wall const* hit = nullptr;
        for (Wall const& w : walls) {
            float dn = dot(r.direction, w.n);
            if (!(dn < 0.0f)) continue;
            float t = dot(w.p - r.origin, w.n) / dn;
            if (t > r.minDist && t < best) {
                best = t;
                hit = &w;
            }
        }
        if (!hit) return;
        r.dist = best;
        r.obj = const_cast<ShapeObject*>(&hit->obj);
        r.hitPoint = r.origin + r.direction * best;
        r.Ng = r.N = r.Ns = hit->n;
    }
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore&, rgb*) const override {}
    std::deque<Wall> walls;
};

class Constant : public Texture {
public:
    explicit Constant(rgb c) : value(c.r, c.g, c.b, 1.0f) {}
    void getcol(rgba* out, vec const&) const override { *out = value; }
    void getcol(rgba* out, RayCore const&) const override { *out = value; }
    rgba value;
};

// An unshadowed point light that reaches only what lies below it.
class DownLight : public Light {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        out = rgb(0, 0, 0);
        vec d = vec(0, 0.9f, 0.2f) - ray.hitPoint;
        if (!(d.y > 0.05f)) return;
        float r2 = dot(d, d);
        rgb resp;
        rdf.incomingRdf(ray, d / std::sqrt(r2), resp);
        out = rgb(2.0f * resp.r / r2, 2.0f * resp.g / r2, 2.0f * resp.b / r2);
    }
};

void gather(benchmark::State& state, int model) {
    int threads = static_cast<int>(state.range(0));
    EasyThreadsModule* module = new EasyThreadsModule;
    winstance::mods.slots[ModulesList::slotThreads] = module;
    module->initialize(&winstance::mods);
    FILE* sink = std::fopen("/dev/null", "w");
    MultLinux root;
    PGStdioStream* stream = new PGStdioStream(nullptr, nullptr, sink);
    stream->increaseUseCount();
    {
        winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
        w.reset(threads);
        Scene& scene = *w.scene();
        MultiAllocator<char> allocator(65536, 32, 8);
        OsMeshConfig config(*w.settings());
        MShaderCompileContext context(&allocator);
        context.config = &config;
        DiffuseCreator creator(&context);
        Constant white(rgb(0.75f, 0.75f, 0.75f)), red(rgb(0.75f, 0.1f, 0.1f));
        ShadedModelInfo info;
        info.model = model;
        Surface* ws = creator.newShaded(&white, info);
        Surface* rs = creator.newShaded(&red, info);
        Box box;
        box.wall(vec(0, -1, 0), vec(0, 1, 0), ws);
        box.wall(vec(0, 1, 0), vec(0, -1, 0), ws);
        box.wall(vec(0, 0, 1), vec(0, 0, -1), ws);
        box.wall(vec(-1, 0, 0), vec(1, 0, 0), rs);
        box.wall(vec(1, 0, 0), vec(-1, 0, 0), ws);
        box.wall(vec(0, 0, -1), vec(0, 0, 1), ws);
        scene.setRootOctree(&box);
        DownLight light;
        LightInfo entry{&light, nullptr, 0.0f};
        LightInfo* entries[1] = {&entry};
        light_cache lights;
        lights.entries = entries;
        lights.length = 1;
        Cube cube;
        cube.lower = vec(-1, -1, -1);
        cube.upper = vec(1, 1, 1);
        uint64_t gathers = 0, samples = 0;
        for (auto _ : state) {
            state.PauseTiming();
            scene.fgCells().free();
            scene.fgCells().update(w.settings()->misc.fgRays.minSamples, w.settings()->misc.raysNMultiplier, threads);
            IrradianceOctree& cache = scene.irradianceTree();
            cache.free();
            cache.initSceneCube(cube, threads);
            cache.resetTree();
            cache.renderInit(*scene.getDefaultView());
            std::atomic<int> nextRow{0};
            auto work = [&](int thread) {
                RayRoot rr(thread, 977 + thread * 31);
                rr.init(scene);
                rr.lights = &lights;
                for (int y = nextRow++; y < height; y = nextRow++)
                    for (int x = 0; x < width; x++) {
                        rr.init();
                        float u = ((x + 0.5f) / width * 2.0f - 1.0f) * 1.2f;
                        float v = (1.0f - (y + 0.5f) / height * 2.0f) * 1.2f * height / width;
                        Ray r{};
                        r.root = &rr;
                        r.origin = vec(0, 0, -0.95f);
                        r.direction = normalized(vec(u, v, 1.0f));
                        r.dist = FLT_MAX;
                        r.weight = 1.0f;
                        r.flags = RAYF_NEW_RAY;
                        rgb c;
                        r.tracecol(c);
                        benchmark::DoNotOptimize(c);
                    }
            };
            state.ResumeTiming();
            std::vector<std::thread> pool;
            for (int t = 1; t < threads; t++)
                pool.emplace_back(work, t);
            work(0);
            for (std::thread& t : pool)
                t.join();
            state.PauseTiming();
            gathers = scene.fgCells().gathers();
            samples = cache.sampleCount();
            state.ResumeTiming();
        }
        state.counters["threads"] = threads;
        state.counters["gathers"] = static_cast<double>(gathers);
        state.counters["gathers/s"] = benchmark::Counter(static_cast<double>(gathers), benchmark::Counter::kIsRate);
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["pixels/gather"] = gathers ? static_cast<double>(width * height) / gathers : 0.0;
        scene.setRootOctree(nullptr);
        scene.irradianceTree().free();
        // The entries are this function's.
        lights.entries = nullptr;
        lights.length = 0;
    }
    stream->decreaseUseCount();
    std::fclose(sink);
    winstance::mods.slots[ModulesList::slotThreads] = nullptr;
    module->destroy();
}

void everyPixel(benchmark::State& state) { gather(state, 40100); }
void irradianceCache(benchmark::State& state) { gather(state, 41100); }

BENCHMARK(everyPixel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(irradianceCache)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
