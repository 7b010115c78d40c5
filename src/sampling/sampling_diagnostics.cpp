// Numbered diagnostics of the sampling machinery started from the settings command: bit counts,
// the variance tester's estimate and quasi-random against random convergence.
#include "sampling/sampling_diagnostics.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/text_stream.h"
#include "shapes/sampler.h"

float feep2(prand_ctx* generator, float x) {
    return qmcRadicalStep(x, 0.5f, 2.0f, 1.5f) ? x : rand(generator);
}

AdaptiveVarianceInfo fixedCount(int n) {
    AdaptiveVarianceInfo info;
    info.set(n, n, 0.0f);
    return info;
}

VisualNoiseHandler noiseDefaults() {
    VisualNoiseHandler noise;
    noise.defaults();
    return noise;
}

float mean(SamplerVarianceTester const& t) {
    rgb m;
    t.result(&m);
    return m.r;
}

namespace {

// The RANMAR seeds from the time of day, so that each run draws anew.
void seedFromTime(prand_ctx* g) {
    uint32_t t = static_cast<uint32_t>(std::time(nullptr)) % 953118088u;
    int i = static_cast<int>(t / 5324514u % 177u + 2u);
    int j = static_cast<int>(t / 30082u % 177u + 2u);
    int k = static_cast<int>(t % 30082u / 169u + 1u);
    int l = static_cast<int>(t % 30082u % 169u);
    g->init(i, j, k, l);
}

} // namespace

void varianceTest(PGTextStream& out, int count) {
    prand_ctx g;
    g.init(35, 155, 24, 80);
    AdaptiveVarianceInfo info = fixedCount(100);
    VisualNoiseHandler noise = noiseDefaults();
    SamplerVarianceTester coin, sequence, doubled;
    coin.init(info, noise, 0.5f, 0.0f);
    sequence.init(info, noise, 0.25f, 0.0f);
    doubled.init(info, noise, 0.33f, 0.0f);
    float q = 0.0f;
    for (int i = 0; i < count; i++) {
        float a = rand(&g) < 0.5f ? 1.0f : 0.0f;
        coin.step(rgb(a, a, a));
        q = feep2(&g, q);
        float b = q < 0.5f ? 1.0f : 0.0f;
        sequence.step(rgb(b, b, b));
        float c = rand(&g) < 0.5f ? 2.0f : 0.0f;
        doubled.step(rgb(c, c, c));
        // One sample has no variance (the tester answers FLT_MAX): the line says so instead of
        // printing the square root of FLT_MAX.
        if (doubled.samples() < 2)
            out << "undefined (one sample)" << pgtsEndLine;
        else
            out << std::sqrt(static_cast<double>(doubled.samples()) * doubled.currentVariance())
                << pgtsEndLine;
    }
}

void quasiTest(PGTextStream& out, bool quasi, prand_ctx* generator, int maxCount) {
    AdaptiveVarianceInfo outerInfo = fixedCount(100);
    VisualNoiseHandler noise = noiseDefaults();
    for (int N = 1; N < maxCount; N *= 2) {
        SamplerVarianceTester outer;
        outer.init(outerInfo, noise, 1.0f, 0.0f);
        AdaptiveVarianceInfo blockInfo = fixedCount(N);
        for (int rep = 0; rep < 256; rep++) {
            SamplerVarianceTester inner;
            inner.init(outerInfo, noise, 1.0f, 0.0f);
            for (int start = 0; start < 32768; start += N) {
                Sampler2dQmc block(blockInfo, noise, 1.0f, generator, quasi);
                for (int s = 0; s < N; s++) {
                    float dx = block.u - 0.5f, dy = block.v - 0.5f;
                    float v = 100.0f * (dx * dx + dy * dy);
                    rgb c(v, v, v);
                    block.step(c);
                    inner.step(c);
                }
            }
            float m = mean(inner);
            outer.step(rgb(m, m, m));
        }
        char line[96];
        std::snprintf(line, sizeof line, "%s %d, %14.8f,%10.6f", quasi ? "q" : "R", N,
                      std::sqrt(static_cast<double>(outer.currentVariance()) * 256.0),
                      static_cast<double>(mean(outer)));
        out << line << pgtsEndLine;
    }
}

int samplingDiagnostics(PGTextStream& out, int test, char const* text, double value, char const* text2,
                        double value2) {
    (void)text;
    (void)text2;
    (void)value2;
    switch (test) {
    case 1433: {
        // The value's bits as an unsigned 64-bit integer; values outside that range hold no
        // defined bit pattern and count as their nearest end.
        uint64_t bits =
            !(value > 0.0) ? 0 : (value >= 18446744073709551616.0 ? ~uint64_t(0) : uint64_t(value));
        int n = 0;
        for (; bits; bits &= bits - 1)
            n++;
        out << n << pgtsEndLine;
        return 1;
    }
    case 1536:
        varianceTest(out);
        return 1;
    case 1537: {
        prand_ctx g;
        seedFromTime(&g);
        for (int i = 0; i < 6; i++)
            quasiTest(out, true, &g);
        quasiTest(out, false, &g);
        return 1;
    }
    default:
        return 1;
    }
}
