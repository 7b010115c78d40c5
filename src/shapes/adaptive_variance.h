// Settings of an adaptive Monte Carlo loop and the exponents that tie sample counts to ray
// importance. Lights, surfaces, final gathering and the image sampler each keep their own copy
// of the loop record; the render settings and every thread's ray root keep the exponents.
#pragma once

struct AdaptiveVarianceInfo {
    // The most samples one loop may take; the readers of scripts refuse larger counts, which
    // would hold a render for hours on every shading point.
    enum : int { countLimit = 16384 };

    int minSamples; // samples always taken
    int maxSamples; // upper bound, never below minSamples
    float varianceThreshold;

    void defaults() {
        minSamples = 100;
        maxSamples = 100;
        varianceThreshold = 0.0f;
    }
    void set(int minimum, int maximum, float threshold) {
        minSamples = minimum;
        maxSamples = maximum;
        varianceThreshold = threshold;
    }

    // This record becomes source scaled by an importance (clamped to 1): the threshold divided
    // by it, the counts multiplied by it plus offset (truncated, at least 1; the maximum equals
    // the minimum unless source allows more). Low importance lowers the counts and raises the
    // threshold. Returns source.minSamples times the clamped importance.
    float importanceScale(AdaptiveVarianceInfo const& source, float importance, float offset) {
        float s = importance < 1.0f ? importance : 1.0f;
        varianceThreshold = source.varianceThreshold / s;
        minSamples = scaledCount(source.minSamples, s, offset);
        maxSamples = minSamples;
        if (source.maxSamples > source.minSamples) maxSamples = scaledCount(source.maxSamples, s, offset);
        return static_cast<float>(source.minSamples) * s;
    }

private:
    static int scaledCount(int count, float s, float offset) {
        int n = static_cast<int>(static_cast<float>(count) * s + offset);
        return n > 0 ? n : 1;
    }
};

// The two exponents of the adaptive loops, passed by value.
struct VisualNoiseHandler {
    float rcpGamma;          // importance exponent: applied to a ray's importance to scale counts
    float rcpSubSampleGamma; // noise exponent: of the noise weight a tester computes

    void defaults() {
        rcpGamma = 0.5f;
        rcpSubSampleGamma = 5.0f / 7.0f;
    }
};
