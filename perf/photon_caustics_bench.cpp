// The caustics lookup (radius choice, then the cone filter) over a caustics-like map: 60,000
// photons, most of them in a few bright patches on a 20 x 20 floor, the rest sparse over the
// floor, on two walls and in the air; the search settings are those the automatic filter gives
// the benchmark scene's caustics (start and give-up radius 0.23, maximum 1.29 in 8 steps, 100
// photons). The lookups are spread over the floor and the walls, 98 in 100 of them from weak rays
// (the reduced, displaced disc), as in a render. Each lookup is made on the tree alone and with
// the map's cells (built as the photon data builds them); the two must give the same sums.
// Built with the project, run by hand: ./build/perf/photon_caustics_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gi/photon_map.h"
#include "gi/photon_search.h"
#include "shapes/ray_root.h"

namespace {

const int photonTotal = 60000;
const int lookupTotal = 100000;

PhotonSearchInfo settings() {
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.2282f;
    info.maxRadius = 1.2875f;
    info.setMaxSteps(8);
    info.giveUpRadius = info.radius;
    info.count = 100;
    info.jitter = (info.stepFactor - 1.0f) * 0.75f;
    return info;
}

// cells: build the cells as the photon data does (sized to the largest radius), or leave the tree.
std::unique_ptr<PhotonMap> makeMap(bool cells) {
    std::unique_ptr<PhotonMap> m(new PhotonMap);
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> blob(0.0f, 0.4f);
    vec const up(0, 1, 0), east(1, 0, 0), north(0, 0, -1);
    vec const patches[] = {vec(2, 0, 3), vec(-4, 0, -1), vec(5, 0, -6)};
    for (int i = 0; i < photonTotal; i++) {
        int kind = i % 20;
        vec at, n = up;
        if (kind < 14) { // a bright patch on the floor
            vec c = patches[i % 3];
            at = vec(c.x + blob(g), 0.0f, c.z + blob(g));
        } else if (kind < 18) { // sparse over the floor
            at = vec(u(g) * 20.0f - 10.0f, 0.0f, u(g) * 20.0f - 10.0f);
        } else if (kind == 18) { // on the walls
            bool west = u(g) < 0.5f;
            at = west ? vec(-10.0f, u(g) * 6.0f, u(g) * 20.0f - 10.0f)
                      : vec(u(g) * 20.0f - 10.0f, u(g) * 6.0f, 10.0f);
            n = west ? east : north;
        } else { // in the air (on small things standing about)
            at = vec(u(g) * 20.0f - 10.0f, u(g) * 3.0f, u(g) * 20.0f - 10.0f);
            n = normalized(vec(u(g) - 0.5f, u(g), u(g) - 0.5f));
        }
        m->allocPackPhoton()->set(at, rgb(0.01f + 0.01f * u(g), 0.01f, 0.005f), &n);
    }
    m->startCollecting();
    PhotonKdBuildContext ctx;
    m->kdize(ctx);
    if (cells) {
        PhotonSearchInfo info = settings();
        m->buildCells(PhotonCells::sizeFor(info.maxRadius));
    }
    return m;
}

struct Lookup {
    vec at, n;
    float weight;
};

std::vector<Lookup> const& lookups() {
    static std::vector<Lookup> v = [] {
        std::mt19937 g(4);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<Lookup> out(lookupTotal);
        for (int i = 0; i < lookupTotal; i++) {
            Lookup& l = out[i];
            if (i % 10 < 8) {
                l.at = vec(u(g) * 20.0f - 10.0f, 0.0f, u(g) * 20.0f - 10.0f);
                l.n = vec(0, 1, 0);
            } else if (i % 10 == 8) {
                l.at = vec(-10.0f, u(g) * 6.0f, u(g) * 20.0f - 10.0f);
                l.n = vec(1, 0, 0);
            } else {
                l.at = vec(u(g) * 20.0f - 10.0f, u(g) * 6.0f, 10.0f);
                l.n = vec(0, 0, -1);
            }
            l.weight = i % 50 == 0 ? 1.0f : 0.01f + 0.02f * u(g);
        }
        return out;
    }();
    return v;
}

PhotonMap& mapOf(bool cells) {
    static std::unique_ptr<PhotonMap> tree = makeMap(false), withCells = makeMap(true);
    return cells ? *withCells : *tree;
}

// The sum of every lookup's estimate, for the comparison of the two forms.
double runLookups(PhotonMap const& m, int& found) {
    PhotonSearchInfo const info = settings();
    RayRoot root(0, 5);
    double total = 0.0;
    found = 0;
    for (Lookup const& l : lookups()) {
        RayCore ray{};
        ray.hitPoint = l.at;
        ray.N = ray.Ng = l.n;
        ray.weight = l.weight;
        ray.root = &root;
        rgb c(0, 0, 0);
        m.causticsSearch(&c, ray, info);
        total += double(c.r) + double(c.g) + double(c.b);
        found += c.r > 0.0f;
    }
    return total;
}

void BM_CausticsLookup(benchmark::State& state) {
    bool const cells = state.range(0) != 0;
    PhotonMap& m = mapOf(cells);
    int foundTree = 0;
    double const expected = runLookups(mapOf(false), foundTree);
    double total = 0.0;
    int found = 0;
    for (auto _ : state) {
        total = runLookups(m, found);
        benchmark::DoNotOptimize(total);
    }
    if (std::memcmp(&total, &expected, sizeof total) != 0 || found != foundTree)
        state.SkipWithError("the cells' lookups differ from the tree's");
    state.SetLabel(cells ? "tree and cells" : "tree alone");
    state.counters["lookups"] = double(lookupTotal);
    state.counters["found"] = double(found) / double(lookupTotal);
    state.counters["time/lookup"] = benchmark::Counter(
        double(lookupTotal), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_CausticsLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
