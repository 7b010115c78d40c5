// QuickSorter against std::sort, and the frame allocator against new/delete.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/multi_allocator.h"
#include "core/quick_sorter.h"

namespace {

// Times two sorts and three ways of allocating records. Both sorts start from one shared array of
// 1,048,576 floats, generated once from a fixed seed, so they order identical data. The allocation
// benchmarks each create 100,000 records per pass and release them inside the timed loop, so their
// item rates cover allocation, one write and release together.
const std::vector<float>& randomFloats() {
    static std::vector<float> v = [] {
        std::vector<float> r(1 << 20);
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
        for (float& x : r)
            x = d(rng);
        return r;
    }();
    return v;
}

void BM_QuickSorter_1M_floats(benchmark::State& state) {
    const std::vector<float>& src = randomFloats();
    std::vector<float> v(src.size());
    for (auto _ : state) {
        // Sorting happens in place, so each pass needs a fresh unsorted copy; otherwise every pass
        // after the first would time input that is already sorted. The copy is made off the clock.
        state.PauseTiming();
        std::memcpy(v.data(), src.data(), src.size() * sizeof(float));
        state.ResumeTiming();
        // The call gets a typed null pointer instead of a sorter object, and a length counted in
        // floats, not bytes.
        QuickSorter::doQuickSort(static_cast<const QuickSorter*>(nullptr), v.data(), v.size());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(src.size()));
}
BENCHMARK(BM_QuickSorter_1M_floats)->Unit(benchmark::kMillisecond);

void BM_StdSort_1M_floats(benchmark::State& state) {
    const std::vector<float>& src = randomFloats();
    std::vector<float> v(src.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(v.data(), src.data(), src.size() * sizeof(float));
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(src.size()));
}
BENCHMARK(BM_StdSort_1M_floats)->Unit(benchmark::kMillisecond);

// 32-byte records, allocated one at a time and released all at once.
struct Record {
    double a, b, c;
    long d;
};
const int kRecords = 100000;

void BM_ByteArena_alloc_free(benchmark::State& state) {
    MultiAllocator<char> arena(65536, 32, 8);
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            // This arena is typed as char, so the record's size and alignment are passed by hand:
            // 100,000 records of 32 bytes come to 3,200,000 bytes per pass.
            Record* r = static_cast<Record*>(arena.allocAligned(sizeof(Record), 8));
            r->d = i;
            benchmark::DoNotOptimize(r);
        }
        arena.free();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ByteArena_alloc_free);

void BM_TypedArena_alloc_free(benchmark::State& state) {
    MultiAllocator<Record> arena(8192, 32, 0);
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            Record* r = arena.alloc();
            r->d = i;
            benchmark::DoNotOptimize(r);
        }
        arena.free();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TypedArena_alloc_free);

void BM_NewDelete(benchmark::State& state) {
    // The heap has no bulk release, so every pointer is kept for its own delete. The table is
    // allocated before the loop and stays out of the timing.
    std::vector<Record*> all(kRecords);
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            Record* r = new Record;
            r->d = i;
            all[i] = r;
            benchmark::DoNotOptimize(r);
        }
        for (Record* r : all)
            delete r;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NewDelete);

} // namespace

BENCHMARK_MAIN();
