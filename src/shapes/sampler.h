// The adaptive sampling loop shared by area lights, glossy surfaces, final gathering and the
// image sampler: construct from a settings record and the current ray; while condition() asks
// for more, take the coordinate, trace, step(colour); result() gives the mean. Plain values on
// the caller's stack; nothing allocates, random numbers come from the thread's own generator.
#pragma once

#include <cfloat>
#include <cmath>

#include "core/prand.h"
#include "core/rgb.h"
#include "shapes/ray_root.h"
#include "shapes/adaptive_variance.h"

// Running mean and variance test over colour samples.
class SamplerVarianceTester {
public:
    SamplerVarianceTester() = default;

    // Scales info by the importance (with offset dithering the counts), computes the noise weight
    // and clears the sums.
    void init(AdaptiveVarianceInfo const& info, VisualNoiseHandler const& noise, float importance,
              float offset) {
        AdaptiveVarianceInfo scaled;
        scaled.importanceScale(info, importance, offset);
        minCount = scaled.minSamples;
        maxCount = scaled.maxSamples;
        threshold = scaled.varianceThreshold;
        double w = 1.0 / minCount;
        if (w > 1.0) w = 1.0;
        noiseWeight = static_cast<float>(std::pow(w * 0.5, static_cast<double>(noise.rcpSubSampleGamma)));
        sum = rgb(0.0f, 0.0f, 0.0f);
        sum2 = rgb(0.0f, 0.0f, 0.0f);
        count = 0;
    }

    void step(rgb const& c) {
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        sum2.r += c.r * c.r;
        sum2.g += c.g * c.g;
        sum2.b += c.b * c.b;
        count++;
    }

    // True while another sample is needed: always below the minimum, never at the maximum, in
    // between while the variance of the channel mean exceeds the threshold.
    bool condition() const {
        if (count < minCount) return true;
        if (count >= maxCount) return false;
        return currentVariance() > threshold;
    }

    // Variance estimate of the mean over the three channels together; FLT_MAX below two samples.
    float currentVariance() const {
        if (count <= 1) return FLT_MAX;
        float n = static_cast<float>(count);
        float m1 = (sum.r + sum.g + sum.b) / 3.0f / n;
        float m2 = (sum2.r + sum2.g + sum2.b) / 3.0f / n;
        return std::fabs(m2 - m1 * m1) / (n - 1.0f);
    }

    void result(rgb* out) const {
        float n = static_cast<float>(count);
        *out = rgb(sum.r / n, sum.g / n, sum.b / n);
    }

    int minimum() const { return minCount; }
    int maximum() const { return maxCount; }
    float varianceThreshold() const { return threshold; }
    int samples() const { return count; }
    // pow(min(1 / minimum, 1) / 2, noise exponent): for callers that weigh the estimate.
    float getNoiseWeight() const { return noiseWeight; }

protected:
    int minCount;
    int maxCount;
    float threshold;
    rgb sum;
    rgb sum2;
    float noiseWeight;
    int count;
};

// The next point of the radical-inverse sequence of base 1 / h after x, stepped without
// division on the common path; false when no digit can carry (x at or next to 0.99999) or the
// result is negative, and the caller then draws afresh.
inline bool qmcRadicalStep(float& x, float h, float base, float carry) {
    float r = 0.99999f - x;
    if (r > h) {
        x = x + h;
        return true;
    }
    for (int i = 0; i < 100; i++) {
        float next = h / base;
        if (next >= r) {
            h = next;
            continue;
        }
        float y = x - 1.0f + carry * h;
        if (!(y >= 0.0f)) return false;
        x = y;
        return true;
    }
    return false;
}

// The loop with a two-dimensional coordinate (u, v) for the next sample: random, quasi-random
// (radical inverses of base 2 and 3), or, quasi with a fixed count, u quasi-random and v a
// shifted regular stratification.
class Sampler2dQmc : public SamplerVarianceTester {
public:
    Sampler2dQmc(AdaptiveVarianceInfo const& info, VisualNoiseHandler const& noise, float scale,
                 prand_ctx* context, bool quasiRandom)
        : rnd(context), quasi(quasiRandom) {
        float d = rand(rnd);
        SamplerVarianceTester::init(info, noise, scale, d);
        init();
    }
    // The ray's thread root gives the generator and the exponents; the scale is the ray's
    // importance raised to the importance exponent.
    Sampler2dQmc(AdaptiveVarianceInfo const& info, RayCore const& ray, bool quasiRandom)
        : Sampler2dQmc(info, ray.root->vnh, std::pow(ray.weight, ray.root->vnh.rcpGamma), ray.root,
                       quasiRandom) {}

    // Draws the first coordinate.
    void init() {
        u = rand(rnd);
        v = rand(rnd);
        if (quasi && maxCount <= minCount) {
            vOffset = v;
            v = v / static_cast<float>(minCount);
        }
    }

    void step(rgb const& c) {
        SamplerVarianceTester::step(c);
        if (!quasi) {
            u = rand(rnd);
            v = rand(rnd);
            return;
        }
        if (!qmcRadicalStep(u, 0.5f, 2.0f, 1.5f)) u = rand(rnd);
        if (maxCount <= minCount) {
            v = (static_cast<float>(count) + vOffset) / static_cast<float>(maxCount);
        } else if (!qmcRadicalStep(v, 1.0f / 3.0f, 3.0f, 1.3333334f)) {
            v = rand(rnd);
        }
    }

    prand_ctx* rnd;
    float u;
    float v;
    float vOffset = 0.0f; // first v draw, for the stratified mode
    bool quasi;
};

// The loop with one random coordinate u, drawn afresh after each step.
class Sampler1dMc : public SamplerVarianceTester {
public:
    Sampler1dMc(AdaptiveVarianceInfo const& info, RayCore const& ray) : rnd(ray.root) {
        float d = rand(rnd);
        SamplerVarianceTester::init(info, ray.root->vnh, std::pow(ray.weight, ray.root->vnh.rcpGamma), d);
        u = rand(rnd);
    }

    void step(rgb const& c) {
        SamplerVarianceTester::step(c);
        u = rand(rnd);
    }

    prand_ctx* rnd;
    float u;
};

// Russian roulette for partial samples: contributions whose importance falls below the
// threshold are kept with a probability and reweighted.
class SamplerImportancePartial {
public:
    SamplerImportancePartial(RayCore const& ray, float value)
        : rnd(ray.root), threshold(value + ray.weight) {}

    // 1 above the threshold; below it w = importance / threshold with probability w, else 0.
    float getColSample(float importance) {
        if (importance > threshold) return 1.0f;
        float w = importance / threshold;
        float r = rand(rnd);
        return r < w ? w : 0.0f;
    }

    // out = colour x weight above the threshold; below it the sample survives with probability
    // importance / threshold and is scaled up by its inverse. False when it is dropped (out is
    // left untouched).
    bool putColSample(float weight, float importance, rgb const& colour, rgb* out) {
        if (threshold < importance) {
            *out = rgb(colour.r * weight, colour.g * weight, colour.b * weight);
            return true;
        }
        float r = rand(rnd);
        if (importance <= r * threshold) return false;
        float f = threshold / importance;
        *out = rgb(colour.r * weight * f, colour.g * weight * f, colour.b * weight * f);
        return true;
    }

    prand_ctx* rnd;
    float threshold;
};
