// The subsurface scattering sample cache over a mesh of 100,352 triangles (a bumpy 224 x 224
// grid, two triangles a cell), one sample a triangle (its centre, normal and area) as the mesh's
// sub-faces give at a spacing of the cell size:
// - build: sorting the samples into the octree, merging close neighbours and removing the merged;
// - irradiance: the pass that gives every sample its light, on 1 and 8 threads (the light of
//   two point lights with a soft fall-off, computed, not traced);
// - lookup: the dipole light at 100,000 surface points, the work of the render threads, on 1
//   and 8 threads.
// The counters give the samples kept, the cells and the tree's size in bytes. Built with the
// project, run by hand: ./build/perf/sss_cache_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/threads.h"
#include "surfaces/sss_data.h"

namespace {

constexpr int cells = 224; // 2 x 224 x 224 = 100,352 triangles
constexpr float side = 10.0f;

float height(float x, float z) {
    return 0.4f * std::sin(x * 1.3f) * std::cos(z * 0.9f) + 0.15f * std::sin(x * 4.1f + z * 3.7f);
}

vec gridPoint(int i, int j) {
    float x = -side / 2 + side * i / cells, z = -side / 2 + side * j / cells;
    return vec(x, height(x, z), z);
}

// One sample per triangle of the grid.
sss_sample* meshSamples(size_t* n) {
    *n = static_cast<size_t>(cells) * cells * 2;
    auto* s = new sss_sample[*n];
    size_t k = 0;
    float spacing = side / cells;
    for (int i = 0; i < cells; i++)
        for (int j = 0; j < cells; j++) {
            vec a = gridPoint(i, j), b = gridPoint(i + 1, j), c = gridPoint(i, j + 1),
                d = gridPoint(i + 1, j + 1);
            vec tri[2][3] = {{a, c, b}, {b, c, d}};
            for (auto& t : tri) {
                vec n = cross(t[1] - t[0], t[2] - t[0]);
                float len = n.length();
                sss_sample& x = s[k++];
                x = sss_sample{};
                x.position = (t[0] + t[1] + t[2]) * (1.0f / 3.0f);
                x.normal = n * (1.0f / len);
                x.area = len * 0.5f;
                x.spacing = spacing;
            }
        }
    return s;
}

class TwoLights : public sss_irradiance_source {
public:
    void irradiance(sss_sample const& s, int, size_t, rgb& out) override {
        const vec lights[2] = {vec(-3, 6, 2), vec(4, 3, -1)};
        float e = 0.0f;
        for (vec const& l : lights) {
            vec d = l - s.position;
            float r2 = d.length2();
            float c = dot(d, s.normal) / std::sqrt(r2);
            if (c > 0.0f) e += 40.0f * c / (r2 + 1.0f);
        }
        out = rgb(e, 0.8f * e, 0.6f * e);
    }
};

// A cache with the mesh's samples sorted into its tree.
void sortedMesh(sss_data& d) {
    size_t n = 0;
    sss_sample* s = meshSamples(&n);
    d.adoptSamples(s, n);
    d.octrize(sss_settings{}, nullptr);
}

size_t treeBytes(size_t cellCount, size_t sampleCount) {
    // Nodes and leaves differ little; count every cell as a node.
    return cellCount * sizeof(sss_octnode) + sampleCount * sizeof(sss_sample);
}

void build(benchmark::State& state) {
    size_t kept = 0, cellCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sss_data d;
        size_t n = 0;
        sss_sample* s = meshSamples(&n);
        d.adoptSamples(s, n);
        state.ResumeTiming();
        d.octrize(sss_settings{}, nullptr);
        state.PauseTiming();
        d.treeSize(&cellCount, &kept);
        d.free();
        state.ResumeTiming();
    }
    state.counters["samples"] = static_cast<double>(kept);
    state.counters["cells"] = static_cast<double>(cellCount);
    state.counters["bytes"] = static_cast<double>(treeBytes(cellCount, kept));
}

void irradiance(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    ez_group_implementation group;
    TwoLights light;
    for (auto _ : state) {
        state.PauseTiming();
        sss_data d;
        sortedMesh(d);
        state.ResumeTiming();
        d.sample(light, &group, threads, nullptr);
        state.PauseTiming();
        d.free();
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
}

void lookup(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    sss_data d;
    sortedMesh(d);
    TwoLights light;
    d.sample(light, nullptr, 1, nullptr);
    // A medium of mean free paths about a tenth of the grid's cell.
    sss_evldata e(rgb(20, 25, 30), rgb(1, 2, 4), 1.3f, 0.1f, sss_dipole_set{});
    const int points = 100000;
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        std::vector<float> sums(static_cast<size_t>(threads), 0.0f);
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&, t] {
                float local = 0.0f;
                for (int i = next.fetch_add(1); i < points; i = next.fetch_add(1)) {
                    int a = i % 997, b = i / 997;
                    float x = -side / 2 + side * (a + 0.37f) / 997, z = -side / 2 + side * (b + 0.61f) / 101;
                    rgb c;
                    d.getcol3(vec(x, height(x, z), z), e, c);
                    local += c.g;
                }
                sums[static_cast<size_t>(t)] = local;
            });
        for (std::thread& t : pool)
            t.join();
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["threads"] = threads;
    state.counters["lookups/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(build)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(irradiance)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(lookup)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
