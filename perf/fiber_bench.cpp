// A lawn of one million grass strands on a 10 x 10 patch, 0.3 high: the time to sort the strands
// into a pack, and rays per second through the fibre shape, for rays from above at random angles
// (camera-like) and for level rays through the blades (grazing, the costly case).
// Built with the project, run by hand: ./build/perf/fiber_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "shapes/shape_fibers.h"

namespace {

constexpr int strands = 1000000;

// Root points, tips and radii of the lawn, drawn once.
struct Lawn {
    std::vector<fiber> blades;
    Lawn() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f), lean(-0.004f, 0.004f), r(0.0008f, 0.0015f);
        blades.reserve(strands);
        for (int i = 0; i < strands; ++i) {
            const float x = u(rng), y = u(rng), radius = r(rng);
            // Radii are scene lengths (the patch is 10 wide); the footprint is in the unit square.
            blades.push_back(fiber{{x, y},
                                   radius,
                                   0.0f,
                                   {x + lean(rng), y + lean(rng)},
                                   radius * 0.2f,
                                   1.0f,
                                   {1.0f, 0.0f},
                                   1.0f,
                                   0.15f});
        }
    }
};

Lawn& lawn() {
    static Lawn l;
    return l;
}

std::unique_ptr<FiberPack> build() {
    auto pack = std::make_unique<FiberPack>();
    for (fiber const& b : lawn().blades) {
        fiber* f = pack->alloc_fiber();
        *f = b;
        pack->add_fiber(f);
    }
    return pack;
}

struct Setup {
    std::unique_ptr<FiberPack> pack = build();
    sh_fibers shape;
    ShapeObject object{};
    std::vector<OctTravers> fromAbove, level;

    Setup() {
        const vec lo[4] = {vec(0, 0, 0), vec(0, 10, 0), vec(10, 10, 0), vec(10, 0, 0)};
        vec q[2][4];
        for (int k = 0; k < 4; ++k) {
            q[0][k] = lo[k];
            q[1][k] = lo[k] + vec(0, 0, 0.3f);
        }
        shape.init(pack.get(), q);
        shape.setObject(&object);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0.5f, 9.5f), tilt(-0.6f, 0.6f), h(0.0f, 0.3f);
        auto ray = [](vec o, vec d) {
            OctTravers r;
            std::memset(static_cast<void*>(&r), 0, sizeof(r));
            r.origin = o;
            r.direction = d;
            return r;
        };
        for (int i = 0; i < 1 << 16; ++i) {
            vec target(u(rng), u(rng), 0.15f);
            vec d(tilt(rng), tilt(rng), -1.0f);
            fromAbove.push_back(ray(target - d * 3.0f, d));
            vec start(u(rng), u(rng), h(rng));
            level.push_back(ray(start, vec(tilt(rng), tilt(rng), -0.05f)));
        }
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_BuildMillionStrands(benchmark::State& state) {
    lawn();
    uint64_t entries = 0, bytes = 0;
    for (auto _ : state) {
        auto pack = build();
        entries = pack->entryCount();
        bytes = pack->memUsage();
        benchmark::DoNotOptimize(pack.get());
    }
    state.counters["strands/s"] =
        benchmark::Counter(double(state.iterations()) * strands, benchmark::Counter::kIsRate);
    state.counters["entries/strand"] = double(entries) / strands;
    state.counters["bytes/strand"] = double(bytes) / strands;
}
BENCHMARK(BM_BuildMillionStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void run(benchmark::State& state, std::vector<OctTravers> const& rays) {
    Setup& s = setup();
    int64_t hits = 0;
    for (auto _ : state) {
        for (OctTravers const& proto : rays) {
            OctTravers r = proto;
            r.dist = 3.4028235e38f;
            r.hitShape = nullptr;
            s.shape.collideCached(&r);
            hits += r.hitShape != nullptr;
        }
    }
    state.counters["rays/s"] =
        benchmark::Counter(double(state.iterations()) * double(rays.size()), benchmark::Counter::kIsRate);
    state.counters["hit share"] = double(hits) / (double(state.iterations()) * double(rays.size()));
}

void BM_RaysFromAbove(benchmark::State& state) {
    run(state, setup().fromAbove);
}
BENCHMARK(BM_RaysFromAbove)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelRaysThroughTheBlades(benchmark::State& state) {
    run(state, setup().level);
}
BENCHMARK(BM_LevelRaysThroughTheBlades)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
