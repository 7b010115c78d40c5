// Precaching: a global map of one million photons spread over a 10 x 10 floor (about 100
// photons in each search disc) turned into a precomputed map of points 0.9 search radii apart,
// on 1 and on 8 render threads. Timed: choosing the points (serial), the irradiance search at
// each point (all threads) and the precomputed map's tree. Built with the project, run by hand:
// ./build/perf/photon_precache_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_instance.h"
#include "core/prand.h"
#include "core/threads.h"
#include "gi/photon_data.h"
#include "instance/modules.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

void precache(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    {
        BenchInstance bench(threads);
        Scene& scene = *bench.w->scene();
        PhotonData& data = scene.photonData();
        RenderView& view = *scene.getDefaultView();
        PhotonMap& source = data.global;
        source.startCollecting();
        prand_ctx rnd;
        rnd.init(1, 2, 3, 4);
        vec up(0, 0, 1);
        for (int i = 0; i < 1000000; i++) {
            Photon* p = source.allocPackPhoton();
            float x = rand(&rnd) * 10.0f, y = rand(&rnd) * 10.0f;
            p->set(vec(x, y, 0.0f), rgb(1e-6f, 2e-6f, 3e-6f * (1.0f + x)), &up);
        }
        data.buildTree(&source, view);
        PhotonSearchInfo search;
        search.defaults();
        search.radius = 0.056f;
        uint64_t points = 0;
        for (auto _ : state) {
            source.precache(view, 1, search, data.precomputed, 0.9f * search.radius, 0.25f, 0.0f, nullptr);
            points = data.precomputed.photonCount;
        }
        state.counters["points"] = static_cast<double>(points);
        state.counters["threads"] = threads;
    }
}

BENCHMARK(precache)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
