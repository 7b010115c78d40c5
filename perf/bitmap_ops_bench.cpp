// Image operations on a 4096 x 4096 float RGB picture: halving by 2 x 2 box averages, resampling
// into 3072 x 3072 over a thread group, and a 9 x 9 separable convolution (a 9-tap pass over
// the rows, then over the columns). Resampling shares its pixels over the thread group; halving
// and the convolutions run on the calling thread, as the image filters do.
// Built with the project, run by hand: ./build/perf/bitmap_ops_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bitmap/bitmap_types.h"
#include "core/threads.h"

namespace {

const int side = 4096;

BitmapFloatRGB& picture() {
    static std::unique_ptr<BitmapFloatRGB> b = [] {
        auto p = std::make_unique<BitmapFloatRGB>();
        p->alloc(side, side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                p->at(x, y) = rgb(std::sin(x * 0.01f) * 0.5f + 0.5f, std::cos(y * 0.013f) * 0.5f + 0.5f,
                                  float((x ^ y) & 255) / 255.0f);
        return p;
    }();
    return *b;
}

ez_group_implementation& group() {
    static ez_group_implementation g;
    return g;
}

void BM_Halve(benchmark::State& state) {
    BitmapFloatRGB& source = picture();
    BitmapFloatRGB half;
    for (auto _ : state) {
        half.copyHalve(source);
        benchmark::DoNotOptimize(half.at(0, 0));
    }
}
BENCHMARK(BM_Halve)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Resample(benchmark::State& state) {
    BitmapFloatRGB& source = picture();
    BitmapFloatRGB target;
    target.alloc(3072, 3072);
    int threads = int(state.range(0));
    for (auto _ : state) {
        target.sampleBitmap(source, &group(), threads);
        benchmark::DoNotOptimize(target.at(0, 0));
    }
}
BENCHMARK(BM_Resample)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Convolution9x9(benchmark::State& state) {
    BitmapFloatRGB work;
    float kernel[9] = {0.02f, 0.05f, 0.12f, 0.2f, 0.22f, 0.2f, 0.12f, 0.05f, 0.02f};
    for (auto _ : state) {
        state.PauseTiming();
        work.copy(picture());
        state.ResumeTiming();
        work.convolutionH(kernel, 9);
        work.convolutionV(kernel, 9);
        benchmark::DoNotOptimize(work.at(0, 0));
    }
}
BENCHMARK(BM_Convolution9x9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
