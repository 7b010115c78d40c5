// Settings of an adaptive Monte Carlo loop and the exponents that tie sample counts to ray
// importance. Minimal form: the records as the render settings keep them; the samplers that
// read them come with the sampling code.
#pragma once

struct AdaptiveVarianceInfo {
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
};

struct VisualNoiseHandler {
    float rcpGamma;          // 1 / importance gamma
    float rcpSubSampleGamma; // 1 / sub-sample gamma

    void defaults() {
        rcpGamma = 0.5f;
        rcpSubSampleGamma = 5.0f / 7.0f;
    }
};
