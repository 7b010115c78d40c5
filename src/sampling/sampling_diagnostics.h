// Numbered diagnostics of the sampling machinery, started from the settings command: the bit
// count of a number, the variance estimate of the variance tester, and the convergence of
// quasi-random against random sampling. They print on the given text stream and change no scene
// state.
#pragma once

#include <cstdint>

#include "core/prand.h"

class PGTextStream;
class SamplerVarianceTester;
struct AdaptiveVarianceInfo;
struct VisualNoiseHandler;

// What the diagnostics share: adaptive settings of exactly n samples (threshold 0), the noise
// handler's defaults, and a tester's mean (of its red channel; the tests feed grey values).
AdaptiveVarianceInfo fixedCount(int n);
VisualNoiseHandler noiseDefaults();
float mean(SamplerVarianceTester const& t);

// The next base-2 quasi-random value after x; a fresh uniform number of the generator when the
// sequence runs out.
float feep2(prand_ctx* generator, float x);

// The variance tester fed with 0/1 draws of a uniform and of the quasi-random sequence and with
// 0/2 draws; prints sqrt(count x variance) of the last after each of count steps (about 1).
void varianceTest(PGTextStream& out, int count = 100000);

// One line per sample count N = 1, 2, 4, ... below maxCount: the spread of 256 estimates of the
// mean of 100 ((x - 0.5)^2 + (y - 0.5)^2) over the unit square (exactly 50 / 3), each the mean of
// blocks of N quasi-random or random samples, and the mean of those estimates.
void quasiTest(PGTextStream& out, bool quasi, prand_ctx* generator, int maxCount = 32767);

// Runs diagnostic test number test (the tests that draw run from the instance, which has the
// frames); numbers that name no test here do nothing. Answers 1.
int samplingDiagnostics(PGTextStream& out, int test, char const* text, double value, char const* text2,
                        double value2);
