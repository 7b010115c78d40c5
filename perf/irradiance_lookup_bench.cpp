// Lookups of the irradiance cache as the final render makes them: the nearest-sample fallback
// (the nearest search and the widened weighting walk) and the plain weighting walk, on caches of
// the benchmark's small and full sizes filled the way a render fills them, each through the tree
// itself and through the lookup copy a render that only reads the cache makes (four samples at a
// time, and eight where the processor has AVX2). Counters: samples
// in the cache and samples looked at per lookup (by the nearest search and the walk together).
// Built with the project, run by hand: ./build/perf/irradiance_lookup_bench
#include <benchmark/benchmark.h>

#include <type_traits>
#include <vector>

#include "gi/irradiance_octree.h"
#include "gi/irradiance_search.h"
#include "gi/test_support/irradiance_cache_fill.h"
#include "shapes/ray_core.h"
#include "render/wsettings.h"

namespace {

struct Lookups {
    explicit Lookups(int count) {
        settings.defaults();
        settings.gradientsFlags = 1;
        tree.initSceneCube(Cube(vec(-10, -10, -10), vec(10, 10, 10)), 1);
        tree.resetTree();
        prand_ctx rnd;
        rnd.init(5, 3, 2, 1);
        cachetest::fillLikeARender(tree, rnd, count);
        std::vector<illumdata const*> all;
        collect(tree.root(), all);
        for (int i = 0; i < 4096; i++) {
            RayCore hit{};
            // Mostly near samples, as a render's hits are.
            cachetest::queryNear(*all[static_cast<size_t>(rand(&rnd) * (all.size() - 1))], 1 + i % 3 % 2, rnd,
                                 hit.hitPoint, hit.Ns);
            hit.Ng = hit.N = hit.Ns;
            hits.push_back(hit);
        }
    }
    static void collect(ioctreenode const* n, std::vector<illumdata const*>& out) {
        for (illumdata const* s = n->samples.load(); s; s = s->next.load())
            out.push_back(s);
        for (auto const& c : n->children)
            if (ioctreenode const* k = c.load()) collect(k, out);
    }
    ilum_tree_settings settings;
    IrradianceOctree tree{nullptr, &settings, nullptr};
    std::vector<RayCore> hits;
};

template <class Search> void lookups(benchmark::State& state, bool fallback) {
    Lookups l(static_cast<int>(state.range(0)));
    if (state.range(1)) {
        bool const wide = state.range(1) == 2;
        if (wide && !ioCpuHasAvx2()) {
            state.SkipWithError("the processor has no AVX2");
            return;
        }
        l.tree.preparePacked(wide);
        if (!l.tree.packedView()) state.SkipWithError("no lookup copy");
    }
    uint64_t seen = 0, done = 0;
    size_t i = 0;
    float sink = 0.0f;
    for (auto _ : state) {
        RayCore const& hit = l.hits[i++ % l.hits.size()];
        Search s;
        s.query = &hit.hitPoint;
        s.hit = &hit;
        s.cache = &l.tree;
        s.accuracy = 1.0f;
        s.clear();
        if constexpr (std::is_same_v<Search, ioctree_search_nearest>) {
            if (fallback)
                s.find_nearest_and_search(-1);
            else
                s.search(-1);
        } else {
            s.search(-1);
        }
        sink += s.weightSum;
        seen += s.samplesSeen;
        done++;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["samples"] = static_cast<double>(l.tree.sampleCount());
    state.counters["seen/lookup"] = done ? static_cast<double>(seen) / static_cast<double>(done) : 0.0;
}

void nearestFallback(benchmark::State& state) {
    lookups<ioctree_search_nearest>(state, true);
}
void weightingWalk(benchmark::State& state) {
    lookups<ioctree_search<ioctree_gradint>>(state, false);
}

// Arguments: the cache's samples, and 1 to look up through the lookup copy four samples at a time,
// 2 eight at a time (AVX2).
BENCHMARK(nearestFallback)->ArgsProduct({{400, 6000, 50000}, {0, 1, 2}});
BENCHMARK(weightingWalk)->ArgsProduct({{400, 6000, 50000}, {0, 1, 2}});

} // namespace

BENCHMARK_MAIN();
