// Topology and normals of a mesh of about one million triangles: a 708 x 708
// grid of quads on a wavy height field, each quad split into two triangles.
// Built with the project, run by hand: ./build/perf/mesh_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "core/threads.h"
#include "scene/vmap_kinds.h"

namespace {

const uint64_t side = 708; // 2 * 708 * 708 = 1,002,528 triangles

MeshExt* makeGrid(float smoothingDegrees) {
    MeshExt* m = new MeshExt;
    meshtest::wavyGrid(*m, side, 3.0, 0.05, 0.07, 0);
    m->checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(smoothingDegrees * 3.14159265f / 180, 0);
    return m;
}

MeshExt& grid() {
    static std::unique_ptr<MeshExt> m(makeGrid(40));
    return *m;
}

void BM_EdgeTable(benchmark::State& state) {
    MeshExt& m = grid();
    for (auto _ : state) {
        MeshProcessor p(m);
        p.computeEdgeInfo();
        benchmark::DoNotOptimize(p.caches.edges->nEdges);
    }
    state.counters["triangles"] = double(m.polyCount);
}
BENCHMARK(BM_EdgeTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GroupByEdges(benchmark::State& state) {
    MeshExt& m = grid();
    for (auto _ : state) {
        MeshProcessor p(m);
        p.groupPolys(5, nullptr);
        benchmark::DoNotOptimize(m.polys[0].group);
    }
}
BENCHMARK(BM_GroupByEdges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PointInfo(benchmark::State& state) {
    MeshExt& m = grid();
    for (auto _ : state) {
        MeshProcessor p(m);
        p.computePointInfo();
        benchmark::DoNotOptimize(p.caches.sortedPointInfos[0]);
    }
}
BENCHMARK(BM_PointInfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TriangleWalk(benchmark::State& state) {
    MeshExt& m = grid();
    for (auto _ : state) {
        MeshProcessor p(m);
        int64_t sum = 0;
        MeshTriteratorBase* it = p.getCachedTriterator();
        for (; it->polyIndex < it->polyCountTotal(); it->next())
            sum += it->polyTriangle()[1];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TriangleWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The automatic normals: grouping, point lists and every corner's neighbour list.
void BM_SmoothingMap(benchmark::State& state) {
    MeshExt& m = grid();
    for (auto _ : state) {
        MeshProcessor p(m);
        VmapLink n = p.createNormalMap();
        benchmark::DoNotOptimize(vmapOf(n)->size);
    }
}
BENCHMARK(BM_SmoothingMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Smoothing map, per-corner normals and their compression; the argument is the number of
// threads sharing the per-corner normal loop.
void BM_SmoothedCompressedNormals(benchmark::State& state) {
    MeshExt& m = grid();
    ez_group_implementation group;
    for (auto _ : state) {
        MeshProcessor p(m);
        p.threads = &group;
        p.threadCount = static_cast<int>(state.range(0));
        std::unique_ptr<CompressedNormals> n(p.createCompressedNormals(1));
        benchmark::DoNotOptimize(n->count);
        state.counters["rows"] = double(vmapOf(n->normals)->size);
    }
}
BENCHMARK(BM_SmoothedCompressedNormals)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
