// Final gathering on a closed box of six diffuse walls (one red) lit from under the ceiling, at
// 640 x 400 on 1 and 8 threads: gathering at every pixel (diffuse model 40100) against the
// irradiance cache with gradients (model 41100). Counters: gathers and gathers per second, the
// cache's samples and their reuse (pixels served per gather). Built with the project, run by hand:
// ./build/perf/fg_gather_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_instance.h"
#include "core/multi_allocator.h"
#include "gi/diffuse_creator.h"
#include "gi/fg_cells.h"
#include "gi/irradiance_octree.h"
#include "gi/test_support/gather_box.h"
#include "instance/winstance.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"

namespace {

using namespace gathertest;

int const width = 640, height = 400;

// Sets up one instance and box per benchmark run, then times only renderPixels. The model goes
// into both surfaces, so the two benchmarks differ in nothing but how the walls are shaded.
void gather(benchmark::State& state, int model) {
    int threads = static_cast<int>(state.range(0));
    {
        BenchInstance bench(threads);
        winstance& w = *bench.w;
        Scene& scene = *w.scene();
        MultiAllocator<char> allocator(65536, 32, 8);
        OsMeshConfig config(*w.settings());
        MShaderCompileContext context(&allocator);
        context.config = &config;
        DiffuseCreator creator(&context);
        ConstantTexture white(rgb(0.75f, 0.75f, 0.75f)), red(rgb(0.75f, 0.1f, 0.1f));
        ShadedModelInfo info;
        info.model = model;
        Surface* ws = creator.newShaded(&white, info);
        Surface* rs = creator.newShaded(&red, info);
        Geometry box;
        // The walls stand at -1 and 1 on each axis, and each second vector points from its wall
        // back to the centre, into the box.
        box.plane(vec(0, -1, 0), vec(0, 1, 0), ws, 1);
        box.plane(vec(0, 1, 0), vec(0, -1, 0), ws, 2);
        box.plane(vec(0, 0, 1), vec(0, 0, -1), ws, 3);
        box.plane(vec(-1, 0, 0), vec(1, 0, 0), rs, 4);
        box.plane(vec(1, 0, 0), vec(-1, 0, 0), ws, 5);
        box.plane(vec(0, 0, -1), vec(0, 0, 1), ws, 6);
        scene.setRootOctree(&box);
        DownLight light(vec(0, 0.9f, 0.2f), rgb(2.0f, 2.0f, 2.0f));
        LightInfo entry{&light, nullptr, 0.0f};
        // Entry, array and light live on this stack frame, so lights only borrows them.
        LightInfo* entries[1] = {&entry};
        light_cache lights;
        lights.entries = entries;
        lights.length = 1;
        // The cube has the same bounds as the six walls, so the cache's tree spans every surface
        // point of the box.
        Cube cube;
        cube.lower = vec(-1, -1, -1);
        cube.upper = vec(1, 1, 1);
        // Overwritten on each pass, so the counters below describe the last pass, not a total.
        uint64_t gathers = 0, samples = 0;
        for (auto _ : state) {
            state.PauseTiming();
            // Emptying the cells and the cache before each pass, with the clock stopped, makes
            // every pass start cold; samples left from an earlier pass would otherwise be reused
            // and lower the gather count.
            scene.fgCells().free();
            scene.fgCells().update(w.settings()->misc.fgRays.minSamples, w.settings()->misc.raysNMultiplier,
                                   threads);
            IrradianceOctree& cache = scene.irradianceTree();
            cache.free();
            cache.initSceneCube(cube, threads);
            cache.resetTree();
            cache.renderInit(*scene.getDefaultView());
            state.ResumeTiming();
            // The eye sits at z = -0.95, just inside the wall at z = -1.
            benchmark::DoNotOptimize(
                renderPixels(scene, box, &lights, threads, width, height, vec(0, 0, -0.95f), 1.2f));
            state.PauseTiming();
            gathers = scene.fgCells().gathers();
            samples = cache.sampleCount();
            state.ResumeTiming();
        }
        state.counters["threads"] = threads;
        state.counters["gathers"] = static_cast<double>(gathers);
        // The library divides a rate counter by the elapsed time, here wall-clock time. This fits
        // the count of a single pass because the registrations fix one iteration.
        state.counters["gathers/s"] =
            benchmark::Counter(static_cast<double>(gathers), benchmark::Counter::kIsRate);
        state.counters["samples"] = static_cast<double>(samples);
        // There are 640 x 400 = 256,000 pixels, so 64,000 gathers would give 4. A pass without
        // gathers reports 0 instead of dividing by zero.
        state.counters["pixels/gather"] = gathers ? static_cast<double>(width * height) / gathers : 0.0;
        // The box is declared after bench and so is destroyed before it; detaching it here keeps
        // the scene from holding a dangling pointer.
        scene.setRootOctree(nullptr);
        scene.irradianceTree().free();
        // The entries are this function's.
        lights.entries = nullptr;
        lights.length = 0;
    }
}

void everyPixel(benchmark::State& state) {
    gather(state, 40100);
}
void irradianceCache(benchmark::State& state) {
    gather(state, 41100);
}

// Arg is the thread count that gather reads through state.range(0). Real time is needed because
// the CPU time of the calling thread would leave out work done on other threads.
BENCHMARK(everyPixel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(irradianceCache)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
