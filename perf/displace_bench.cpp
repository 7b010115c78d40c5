// Ray tests against a displaced patch over a 256 x 256 map of wavy heights: primary-like rays
// from above at random angles, aimed into the shell, through the pyramid descent of a displaced
// quad and of two displaced triangles covering the same square. Reports rays per second.
// Built with the project, run by hand: ./build/perf/displace_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "shapes/shape_displace.h"

namespace {

// Measures how fast displaced shapes answer rays. One Setup, built on first use, holds the maps,
// shapes and 65,536 prepared rays, and both benchmarks share it. The run template replays those
// rays in each iteration through the callable it is given, then derives the ray rate and the share
// of rays that hit. Since the rays and the height function are the same, the two benchmarks'
// figures can be compared.
constexpr int side = 256;

struct Setup {
    DisplaceMap map, triMap;
    ShpDisplaceQuad quad;
    ShpDisplaceTriangle lower, upper;
    ShapeObject object{};
    std::vector<OctTravers> rays;

    Setup() {
        // The two waves add at most 0.25 and 0.2 to the middle value 0.5, so heights stay between
        // 0.05 and 0.95.
        auto height = [](double x, double y) {
            return float(0.5 + 0.25 * std::sin(x * 0.11) * std::cos(y * 0.07) +
                         0.2 * std::sin((x + y) * 0.5));
        };
        map.alloc(side, side);
        triMap.alloc(side + 1, side + 1);
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x) {
                // The triangles' map has 257 samples per side against the quad's 256, so the loops
                // run through index 256 and this test keeps that extra row and column out of the
                // smaller map.
                if (x < side && y < side) map.putcol(x, y, height(x, y));
                triMap.putcol(x, y, height(x, y));
            }
        vec q[2][4];
        const vec lo[4] = {vec(-1, -1, 0), vec(-1, 1, 0), vec(1, 1, 0), vec(1, -1, 0)};
        for (int k = 0; k < 4; ++k) {
            q[0][k] = lo[k];
            // Layer 1 is layer 0 raised by 0.3, so the shell spans z = 0 to 0.3.
            q[1][k] = lo[k] + vec(0, 0, 0.3f);
        }
        quad.init(&map, q, 1, 1);
        // The triangles split the square along the diagonal from corner 0 to corner 2. Shared
        // corners carry the same map coordinates in both, so the halves meet on the same heights.
        vec a[2][3] = {{q[0][0], q[0][1], q[0][2]}, {q[1][0], q[1][1], q[1][2]}};
        vec b[2][3] = {{q[0][0], q[0][2], q[0][3]}, {q[1][0], q[1][2], q[1][3]}};
        vec2d uva[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(1, 1)},
              uvb[3] = {vec2d(0, 0), vec2d(1, 1), vec2d(0, 1)};
        lower.init(&triMap, a, uva, 1, 1);
        upper.init(&triMap, b, uvb, 1, 1);
        for (Shape* s :
             {static_cast<Shape*>(&quad), static_cast<Shape*>(&lower), static_cast<Shape*>(&upper)})
            s->setObject(&object);

        rays.reserve(1 << 16);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), tilt(-0.6f, 0.6f);
        for (int i = 0; i < 1 << 16; ++i) {
            OctTravers r;
            std::memset(static_cast<void*>(&r), 0, sizeof(r));
            vec target(u(rng), u(rng), 0.15f);
            r.direction = vec(tilt(rng), tilt(rng), -1.0f);
            // The target lies halfway up the shell and z falls by 1 per unit of distance, so each
            // ray starts at z = 3.15, enters the shell at distance 2.85 and leaves it at 3.15.
            r.origin = target - r.direction * 3.0f;
            r.minDist = 0.0f;
            rays.push_back(r);
        }
    }
};

Setup& setup() {
    // The shapes are given addresses of members of this same object, so it is built in place and
    // handed out by reference.
    static Setup s;
    return s;
}

template <class Cast> void run(benchmark::State& state, Cast cast) {
    Setup& s = setup();
    int64_t hits = 0;
    for (auto _ : state) {
        for (OctTravers const& proto : s.rays) {
            // The test writes its result into the ray, so it works on a copy, with the distance
            // reset to the largest float and no hit recorded.
            OctTravers r = proto;
            r.dist = 3.4028235e38f;
            r.hitShape = nullptr;
            cast(r);
            hits += r.hitShape != nullptr;
        }
    }
    state.counters["rays/s"] =
        benchmark::Counter(double(state.iterations()) * double(s.rays.size()), benchmark::Counter::kIsRate);
    state.counters["hit share"] = double(hits) / (double(state.iterations()) * double(s.rays.size()));
}

void BM_DisplacedQuad256(benchmark::State& state) {
    run(state, [](OctTravers& r) { setup().quad.collideCached(&r); });
}
BENCHMARK(BM_DisplacedQuad256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisplacedTrianglePair256(benchmark::State& state) {
    // Both halves test the same ray record, so a ray counts as one hit at most.
    run(state, [](OctTravers& r) {
        setup().lower.collideCached(&r);
        setup().upper.collideCached(&r);
    });
}
BENCHMARK(BM_DisplacedTrianglePair256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
