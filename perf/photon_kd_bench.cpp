// Photon-map kd tree: balancing one million photons on 8 builder threads (and on one, for
// comparison), the adaptive radius counted stepwise, in one pass as before and as today, then
// 100,000 fixed-radius cone-filter searches against a brute-force pass over the same queries. The
// brute force is too slow for all of them, so it runs on the first 1,000 queries; the counts it
// finds are checked against the tree's. Built with the project, run by hand:
// ./build/perf/photon_kd_bench
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/threads.h"
#include "gi/photon_map.h"
#include "gi/photon_search.h"

namespace {

const size_t photonTotal = 1000000;
const size_t queryTotal = 100000;
const size_t bruteQueries = 1000;
const float searchRadius = 0.02f; // about 300 photons per disc (250,000 photons per plane)

// Photons on a few planes of the unit cube (as on walls and floors), normals along z.
void fillMap(PhotonMap& m) {
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    vec n(0, 0, 1);
    for (size_t i = 0; i < photonTotal; i++) {
        Photon* p = m.allocPackPhoton();
        float z = float(i % 4) * 0.25f + u(g) * 0.001f;
        p->set(vec(u(g), u(g), z), rgb(u(g), u(g), u(g)), &n);
    }
    m.startCollecting();
}

std::vector<vec> const& queries() {
    static std::vector<vec> q = [] {
        std::mt19937 g(2);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<vec> v(queryTotal);
        for (size_t i = 0; i < queryTotal; i++)
            v[i] = vec(u(g), u(g), float(i % 4) * 0.25f);
        return v;
    }();
    return q;
}

PhotonMap& builtMap() {
    static std::unique_ptr<PhotonMap> m = [] {
        std::unique_ptr<PhotonMap> p(new PhotonMap);
        fillMap(*p);
        ez_group_implementation group;
        PhotonKdBuildContext c;
        c.group = &group;
        c.threads = 8;
        p->kdize(c);
        return p;
    }();
    return *m;
}

// The maps of the benchmark scene's size: its precomputed map (16,463 points) and its global map
// (98,353 photons), on one and on eight threads; the photons on the planes of fillMap.
void BM_KdBalanceSmall(benchmark::State& state) {
    size_t const n = size_t(state.range(0));
    ez_group_implementation group;
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    vec const up(0, 0, 1);
    for (auto _ : state) {
        state.PauseTiming();
        PhotonMap m;
        for (size_t i = 0; i < n; i++)
            m.allocPackPhoton()->set(vec(u(g), u(g), float(i % 4) * 0.25f + u(g) * 0.001f), rgb(1, 1, 1),
                                     &up);
        m.startCollecting();
        state.ResumeTiming();
        PhotonKdBuildContext c;
        c.group = &group;
        c.threads = int(state.range(1));
        benchmark::DoNotOptimize(m.kdize(c));
        state.PauseTiming();
        m.free();
        state.ResumeTiming();
    }
    state.counters["photons"] = double(n);
}

void BM_KdBalance(benchmark::State& state) {
    ez_group_implementation group;
    for (auto _ : state) {
        state.PauseTiming();
        PhotonMap m;
        fillMap(m);
        state.ResumeTiming();
        PhotonKdBuildContext c;
        c.group = &group;
        c.threads = int(state.range(0));
        benchmark::DoNotOptimize(m.kdize(c));
        state.PauseTiming();
        m.free();
        state.ResumeTiming();
    }
    state.counters["photons"] = double(photonTotal);
}

PhotonmapSearchConeSum query(PhotonMap const& m, vec const& q) {
    PhotonmapSearchConeSum s;
    s.q = q;
    s.map = &m;
    s.radius = searchRadius;
    s.visibility = nullptr;
    s.normal = vec(0, 0, 1);
    s.normalDist = m.normalDist;
    return s;
}

void BM_RadiusSearchTree(benchmark::State& state) {
    PhotonMap& m = builtMap();
    std::vector<vec> const& qs = queries();
    uint64_t found = 0;
    for (auto _ : state) {
        for (vec const& q : qs) {
            PhotonmapSearchConeSum s = query(m, q);
            s.sumRange();
            found += uint64_t(s.count);
            benchmark::DoNotOptimize(s.sum);
        }
    }
    state.counters["queries"] = double(qs.size());
    state.counters["photons/query"] = double(found) / double(qs.size()) / double(state.iterations());
    state.counters["time/query"] = benchmark::Counter(
        double(qs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every photon tested against every query (the same disc and normal tests as the tree search).
void BM_RadiusSearchBrute(benchmark::State& state) {
    PhotonMap& m = builtMap();
    std::vector<vec> const& qs = queries();
    std::vector<Photon const*> all;
    for (photonpack* p = m.firstPack; p; p = p->next)
        for (int i = 0; i < p->used; i++)
            all.push_back(&p->slots[i]);
    for (auto _ : state) {
        for (size_t k = 0; k < bruteQueries; k++) {
            PhotonmapSearchConeSum s = query(m, qs[k]);
            s.sum = rgb(0, 0, 0);
            s.edgeMin = s.radius * s.radius;
            for (Photon const* p : all)
                s.searchLeaf(p);
            s.finish();
            PhotonmapSearchConeSum t = query(m, qs[k]);
            t.sumRange();
            if (t.count != s.count || t.edges != s.edges) {
                state.SkipWithError("tree and brute force disagree");
                return;
            }
            benchmark::DoNotOptimize(s.sum);
        }
    }
    state.counters["queries"] = double(bruteQueries);
    state.counters["time/query"] = benchmark::Counter(
        double(bruteQueries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The one-pass choice as it was before the give-up question and the corner test: the step counts
// from one search with the plain descent, read as the stepwise choice reads them (no jitter).
bool onePassPlain(PhotonmapSearchCounting& s, PhotonSearchInfo const& info) {
    float const maximum = info.maxRadius;
    PhotonmapSearchStepCounts steps;
    int count = -1;
    for (float r = info.radius;;) {
        if (++count >= PhotonmapSearchStepCounts::maxSteps) return s.findFilterSizeStepwise(info, nullptr);
        steps.stepRadius[count] = r;
        steps.step2[count] = r * r;
        float next = r * info.stepFactor;
        r = info.stepFactor > 1.0f && next > r ? next : maximum;
        if (r >= maximum) break;
    }
    steps.q = s.q;
    steps.map = s.map;
    steps.visibility = nullptr;
    steps.normal = s.normal;
    steps.normalDist = s.normalDist;
    steps.last = count;
    steps.wanted = info.count > 1 ? info.count : 1;
    for (int i = 0; i <= count; i++)
        steps.counts[i] = 0;
    steps.held = 0;
    steps.heldBefore = 0;
    steps.radius = steps.stepRadius[count] * 1.0001f + FLT_MIN;
    photonKdSearchOrdered(steps, s.map->root());
    int n = 0;
    float r = 0.0f;
    for (int i = 0;; i++) {
        n += steps.counts[i];
        r = steps.stepRadius[i];
        s.radius = r;
        s.found = n;
        if (n == 0 && r >= info.giveUpRadius) return false;
        if (n >= info.count) break;
        if (i == count) {
            r = maximum;
            break;
        }
    }
    s.radius = r < maximum ? r : maximum;
    return n > 0;
}

// The adaptive radius of caustics-like settings (a start radius holding a few photons, 100 wanted,
// ten steps to a maximum 25 times the start, giving up at the start radius as the automatic
// filters do). First argument: 0 counts the tree at every step, 1 counts every step from one
// search with the plain descent (the form before the give-up question and the corner test), 2 is
// today's one-pass choice. Second argument: 0 queries on the photons' planes (few give up), 1
// queries lifted off them by up to twice the start radius, where nothing passes within the start
// radius but much does within the maximum (most give up, as in caustics lookups away from the
// caustics). All must choose the same radius.
void BM_AdaptiveRadius(benchmark::State& state) {
    PhotonMap& m = builtMap();
    std::vector<vec> const& qs = queries();
    size_t const n = 20000;
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.002f;
    info.maxRadius = 0.05f;
    info.setMaxSteps(10);
    info.count = 100;
    info.giveUpRadius = 0.002f;
    int const form = int(state.range(0));
    bool const lifted = state.range(1) != 0;
    double radii = 0;
    int gaveUp = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < n; k++) {
            PhotonmapSearchCounting s;
            s.q = qs[k];
            if (lifted) s.q.z += 0.001f + 0.003f * float(k % 7) / 6.0f;
            s.map = &m;
            s.visibility = nullptr;
            s.normal = vec(0, 0, 1);
            s.normalDist = m.normalDist;
            bool ok = form == 0   ? s.findFilterSizeStepwise(info, nullptr)
                      : form == 1 ? onePassPlain(s, info)
                                  : s.findFilterSize(info, nullptr);
            radii += ok ? s.radius : 0.0;
            gaveUp += !ok;
        }
    }
    state.counters["queries"] = double(n);
    state.counters["mean radius"] = radii / double(n) / double(state.iterations());
    state.counters["gave up"] = double(gaveUp) / double(n) / double(state.iterations());
    state.counters["time/query"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_AdaptiveRadius)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_KdBalance)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KdBalanceSmall)
    ->Args({16463, 1})
    ->Args({16463, 8})
    ->Args({98353, 1})
    ->Args({98353, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
BENCHMARK(BM_RadiusSearchTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RadiusSearchBrute)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
