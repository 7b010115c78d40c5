// Photon emission: one million photons emitted from a point light and stored in the global map
// of a scene that is one closed sphere around the light (every emission stores exactly one
// photon), on 1 and on 8 render threads. Only the emission stage is timed: light picking, path
// sampling, the ray to the sphere, storing through the per-thread queues into the map's packs;
// the kd tree that follows is timed by photon_kd_bench. Built with the project, run by hand:
// ./build/perf/photon_build_bench
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "bench_instance.h"
#include "core/threads.h"
#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "instance/modules.h"
#include "instance/winstance.h"
#include "lights/point_lights.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "surfaces/surface.h"

namespace {

const double photonTotal = 1000000.0;

// Stores every photon on its front side into the global map and absorbs it.
class StoringSurface : public Surface {
public:
    void storePhoton(Ray const& r, rgb const& power) const override { r.storePhotonSSided(power, 0x1); }
};

// The inside of a sphere, normals pointing inwards.
class Enclosure : public RootOctree {
public:
    Enclosure(vec c, float r, Surface* s) : centre(c), radius(r), obj{nullptr, 0.0f, s, nullptr, nullptr} {}
    void collide(RayCore& ray, float maxDistance) const override {
        vec o = ray.origin - centre;
        float b = dot(o, ray.direction);
        float c = dot(o, o) - radius * radius;
        float disc = b * b - c;
        if (disc < 0.0f) return;
        float t = -b + std::sqrt(disc);
        if (!(t > ray.minDist && t < maxDistance)) return;
        ray.dist = t;
        ray.obj = const_cast<ShapeObject*>(&obj);
        ray.hitPoint = ray.origin + ray.direction * t;
        ray.Ng = ray.N = ray.Ns = (centre - ray.hitPoint) / radius;
    }
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore&, rgb*) const override {}

    vec centre;
    float radius;
    ShapeObject obj;
};

void emit(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    l_fadepoint light{};
    light.init(vec(0.25f, -0.5f, 0.125f), rgb(1.0f, 2.0f, 3.0f));
    StoringSurface surface;
    Enclosure sphere(vec(0, 0, 0), 10.0f, &surface);
    {
        BenchInstance bench(threads);
        winstance& w = *bench.w;
        Scene& scene = *w.scene();
        scene.setRootOctree(&sphere);
        scene.defaultHolder()->addLight(&light);
        w.settings()->photons.global.photons = photonTotal;
        PhotonData& data = scene.photonData();
        RenderView& view = *scene.getDefaultView();
        uint64_t stored = 0;
        for (auto _ : state) {
            state.PauseTiming();
            data.photonExit();
            PhotonMapBuilder builder(data, view);
            builder.mode = MapBuilder::modeGlobal;
            builder.initLights(scene.sh());
            for (int i = 0; i < builder.mapCount; i++)
                builder.maps[i]->startCollecting();
            data.photonBuffer = &builder.buffer;
            state.ResumeTiming();
            builder.buildPhotonMapStage("global");
            state.PauseTiming();
            stored = data.global.photonCount;
            data.photonBuffer = nullptr;
            state.ResumeTiming();
        }
        state.counters["photons"] = static_cast<double>(stored);
        state.counters["threads"] = threads;
        scene.setRootOctree(nullptr);
    }
}

BENCHMARK(emit)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
