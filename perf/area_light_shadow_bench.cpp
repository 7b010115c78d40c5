// Shadow rays from a rectangle light: a 2 x 2 light 5 units above a floor of 100,352 triangles
// (a 224 x 224 grid of squares, two triangles each, over [-10, 10]^2) with 64 balls standing on
// it, evaluated at random floor points under the light on 1 and on 8 threads. The light's
// tolerance is 0 and its grid 8 x 8, so every evaluation traces exactly 64 shadow rays through
// the scene octree; the rate counts those. The tree is the renderer's default ray cache, built as
// rays (and shafts) reach it: shadowRays times that building too, shadowRaysWarm the rays over a
// tree that an untimed first pass of the same evaluations built. Built with the project, run by
// hand:
// ./build/perf/area_light_shadow_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/script_commands.h"
#include "core/threads.h"
#include "instance/modules.h"
#include "instance/winstance.h"
#include "lights/area_lights.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "shapes/ray_root.h"
#include "render/scene.h"
#include "scene/object_holder.h"

namespace {

const int gridSide = 224;
const int evaluationsPerThread = 4000;
const int raysPerEvaluation = 64;

std::string sceneScript() {
    std::ostringstream s;
    s << "texture white color (0.8, 0.8, 0.8);\nsurface floor shaded white;\nblend opaque total;\n";
    float step = 20.0f / gridSide;
    for (int i = 0; i < gridSide; i++)
        for (int j = 0; j < gridSide; j++) {
            float x0 = -10.0f + i * step, z0 = -10.0f + j * step, x1 = x0 + step, z1 = z0 + step;
            s << "objectAdd triangle (" << x0 << ", 0, " << z0 << "), (" << x1 << ", 0, " << z0 << "), ("
              << x0 << ", 0, " << z1 << "), floor, opaque;\n";
            s << "objectAdd triangle (" << x1 << ", 0, " << z0 << "), (" << x1 << ", 0, " << z1 << "), ("
              << x0 << ", 0, " << z1 << "), floor, opaque;\n";
        }
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            s << "objectAdd sphere (" << (-3.5f + i) << ", 1, " << (-3.5f + j) << "), 0.3, floor, opaque;\n";
    return s.str();
}

// With warm, one untimed pass of the same evaluations runs first: the lazily built tree is then
// built where the timed passes reach, and they time the shadow rays alone.
void shadowRaysRun(benchmark::State& state, bool warm) {
    int threads = static_cast<int>(state.range(0));
    EasyThreadsModule* module = new EasyThreadsModule;
    winstance::mods.slots[ModulesList::slotThreads] = module;
    module->initialize(&winstance::mods);
    registerScriptCommands();
    FILE* sink = std::fopen("/dev/null", "w");
    MultLinux root;
    PGStdioStream* stream = new PGStdioStream(nullptr, nullptr, sink);
    stream->increaseUseCount();
    {
        winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
        w.reset(threads);
        std::string text = sceneScript();
        if (w.parseScene(text.c_str(), "floor") != 0) state.SkipWithError("the scene script failed");
        Scene& scene = *w.scene();
        LightRectangle rectangle{};
        LightRectangle* light = &rectangle;
        light->init(scene.areaLightCache(), vec(0, 5, 0), axis(vec(1, 0, 0), vec(0, 0, 1), vec(0, -1, 0)),
                    2.0f, 2.0f, rgb(1, 1, 1), RectangleLightSettings{0, 3, 0.0f, 3}, 0);
        if (!scene.initRaytraceEarly(0x300)) state.SkipWithError("the octree was not built");
        double traced = 0;
        auto pass = [&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; t++)
                pool.emplace_back([&, t] {
                    RayRoot r(t, 99);
                    r.init(scene);
                    LightRDFDiffuseBase lambert;
                    RayCore ray{};
                    ray.Ng = ray.N = ray.Ns = vec(0, 1, 0);
                    ray.root = &r;
                    ray.weight = 1.0f;
                    ray.flags = RAYF_NEW_RAY | RAYF_SHADOW_TESTS;
                    rgb sum(0, 0, 0);
                    for (int i = 0; i < evaluationsPerThread; i++) {
                        ray.hitPoint = vec(16.0f * rand(&r) - 8.0f, 0.0f, 16.0f * rand(&r) - 8.0f);
                        ray.leaf = nullptr;
                        rgb c;
                        light->irradiance(ray, lambert, c);
                        sum.g += c.g;
                    }
                    benchmark::DoNotOptimize(sum);
                });
            for (auto& p : pool)
                p.join();
        };
        if (warm) pass();
        for (auto _ : state) {
            pass();
            traced += double(threads) * evaluationsPerThread * raysPerEvaluation;
        }
        state.counters["shadowRays/s"] = benchmark::Counter(traced, benchmark::Counter::kIsRate);
        state.counters["threads"] = threads;
        scene.exitRaytrace();
        LightRectangle::RectangleLightCache* entry = light->cacheEntry;
        if (entry) {
            entry->free();
            delete entry;
        }
    }
    stream->decreaseUseCount();
    std::fclose(sink);
    winstance::mods.slots[ModulesList::slotThreads] = nullptr;
    module->destroy();
}

void shadowRays(benchmark::State& state) {
    shadowRaysRun(state, false);
}
void shadowRaysWarm(benchmark::State& state) {
    shadowRaysRun(state, true);
}

BENCHMARK(shadowRays)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(shadowRaysWarm)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
