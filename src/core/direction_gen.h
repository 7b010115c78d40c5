// Random and deterministic directions on the unit sphere and hemisphere, the base-2 radical-inverse
// step, and interpolation between evenly spaced keys. Everything is single precision and runs per
// sample in the render threads: no allocation, no locks; each thread passes its own generator.
// A "draw" is one step of rand() on the given generator, and the order of draws is fixed.
#pragma once

#include <cstdint>

#include "core/prand.h"
#include "core/vec.h"

// Uniform direction from two numbers in [0, 1): phi = u1 * 2 pi, z = 2 u2 - 1.
void randomUnitSphereVec(float u1, float u2, vec* out);
// The numbers that give a unit direction back: u1 in [0, 1), u2 in [0, 1].
void unrandomUnitSphereVec(float& u1, float& u2, vec const* v);
// Uniform direction from two draws.
void randomUnitSphereVec(prand_ctx* ctx, vec* out);
// Uniform point in the ball of radius 0.5 around the origin (not normalised).
void randomSphereVecNormalizedOrNot(prand_ctx* ctx, vec* out);
// Random direction whose cosine to the unit axis a is c.
void randomVecCosineAngle(prand_ctx* ctx, vec const& a, float c, vec* out);

// An orthonormal frame whose row 2 is the main axis of the directions it launches.
struct DeterministicVecLauncher : axis {
    // Row 2 = a (a unit vector); row 0 along b x a, so b fixes the zero azimuth. When b is nearly
    // parallel to a the frame is completed from row 2 alone.
    void init(vec const& a, vec const& b);
    // The direction at azimuth phi whose cosine to row 2 is c.
    void launch(float phi, float c, vec* out) const;
};

void deterministicvec(vec const& a, vec const& b, float phi, float c, vec* out);
// The same with the frame given directly: z the main axis, x and y the zero and quarter azimuths.
void deterministicvec(vec const& z, vec const& x, vec const& y, float phi, float c, vec* out);

// Cosine-weighted direction about n, with t fixing the zero azimuth; returns its cosine to n.
float Wrandomhemivec(prand_ctx* ctx, vec const& n, vec const& t, vec* out);
// Cosine-weighted direction about n whose cosine never falls below sqrt(1e-5).
void Wrandomhemivec_001(prand_ctx* ctx, vec const& n, vec* out);

// The value after x of the radical-inverse sequence in base 1/inverse (0.5: 0.5, 0.25, 0.75,
// 0.125, ...; 1/3: 1/3, 2/3, 1/9, ...); none when x has no successor within 100 carries (x at or
// next to 0.99999).
float radicalInverseNext(float x, float inverse, float none);
// The base-2 sequence.
inline float feep2fulldet(float x, float none) {
    return radicalInverseNext(x, 0.5f, none);
}

// Random values drawn together for one quasi-random sampling step.
struct opvec {
    float u, v;
    int16_t n;

    // Three draws: n (0..32767) from the first, u from the second, v from the third.
    void frand(prand_ctx* ctx);
};

// Smooth interpolation between evenly spaced keys; the first and last keys only shape the
// tangents at the ends, and a key that is a local extremum gets a zero tangent (no overshoot).
template <class T> struct InterpolatorBase;

template <> struct InterpolatorBase<vec> {
    // The value at t in [0, 1] of n keys (t = 0 gives keys[1], t = 1 gives keys[n - 2]); with
    // n <= 3, keys[0]. step is the distance between neighbouring keys in the array.
    static void get(float t, vec const* keys, int n, vec* out, int step = 1);
};
