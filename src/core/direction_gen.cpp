// Random and deterministic directions on the unit sphere and hemisphere, the radical-inverse
// step and interpolation between evenly spaced keys.
#include "core/direction_gen.h"

#include <cmath>
#include "core/math_constants.h"

// Equal slices of a sphere along an axis have equal area, so an even z gives an even spread. Sine
// goes to x and cosine to y: u1 = 0 points to +y and u1 = 0.25 to +x, and unrandomUnitSphereVec
// relies on that order.
void randomUnitSphereVec(float u1, float u2, vec* out) {
    float phi = u1 * math::twoPi;
    float z = 2.0f * u2 - 1.0f;
    float r = std::sqrt(1.0f - z * z);
    out->x = static_cast<float>(std::sin(static_cast<double>(phi)) * r);
    out->y = static_cast<float>(std::cos(static_cast<double>(phi)) * r);
    out->z = z;
}

void unrandomUnitSphereVec(float& u1, float& u2, vec const* v) {
    // The scaled angle lies in [-0.5, 0.5], so negative values move up by one turn: (-1, 0, 0)
    // gives -0.25, then 0.75.
    u1 = std::atan2(v->x, v->y) * math::invTwoPi;
    if (u1 < 0.0f) u1 += 1.0f;
    u2 = (1.0f + v->z) / 2.0f;
}

void randomUnitSphereVec(prand_ctx* ctx, vec* out) {
    // Separate statements fix the order of the draws; as arguments of one call they could be
    // evaluated either way round.
    float u1 = rand(ctx);
    float u2 = rand(ctx);
    randomUnitSphereVec(u1, u2, out);
}

void randomSphereVecNormalizedOrNot(prand_ctx* ctx, vec* out) {
    do {
        out->x = rand(ctx) - 0.5f;
        out->y = rand(ctx) - 0.5f;
        out->z = rand(ctx) - 0.5f;
    } while (out->x * out->x + out->y * out->y + out->z * out->z > 0.25f);
}

void randomVecCosineAngle(prand_ctx* ctx, vec const& a, float c, vec* out) {
    vec r;
    randomSphereVecNormalizedOrNot(ctx, &r);
    // Strips the part of r along the unit axis a. What remains is rescaled to the sine, so c = 0.8
    // joins parts of length 0.8 and 0.6.
    vec p = r - a * dot(r, a);
    *out = a * c + p * (std::sqrt(1.0f - c * c) / p.length());
}

void DeterministicVecLauncher::init(vec const& a, vec const& b) {
    // Row 2 has to be set before the early return, because fromvecz() completes the frame from it.
    r[2] = a;
    vec k = cross(b, a);
    if (k.length2() < 1e-5f) {
        fromvecz();
        return;
    }
    r[0] = k / k.length();
    r[1] = cross(a, r[0]);
}

void DeterministicVecLauncher::launch(float phi, float c, vec* out) const {
    *out = (r[0] * std::cos(phi) + r[1] * std::sin(phi)) * std::sqrt(1.0f - c * c) + r[2] * c;
}

void deterministicvec(vec const& a, vec const& b, float phi, float c, vec* out) {
    DeterministicVecLauncher frame;
    frame.init(a, b);
    frame.launch(phi, c, out);
}

void deterministicvec(vec const& z, vec const& x, vec const& y, float phi, float c, vec* out) {
    *out = (x * std::cos(phi) + y * std::sin(phi)) * std::sqrt(1.0f - c * c) + z * c;
}

float Wrandomhemivec(prand_ctx* ctx, vec const& n, vec const& t, vec* out) {
    // The square root makes the chance of a cosine below c equal to c * c, which is the cosine
    // weighting.
    float cosTheta = std::sqrt(rand(ctx));
    float phi = rand(ctx) * math::twoPi;
    deterministicvec(n, t, phi, cosTheta, out);
    return cosTheta;
}

void Wrandomhemivec_001(prand_ctx* ctx, vec const& n, vec* out) {
    // The squared cosine a + 1e-5 and the squared sine 0.99999 - a add up to 1, so the result
    // keeps unit length.
    float a = rand(ctx) * 0.99999f;
    float cosTheta = std::sqrt(a + 1e-5f);
    float phi = rand(ctx) * math::twoPi;
    axis frame;
    frame.r[2] = n;
    frame.fromvecz();
    *out = n * cosTheta + (frame.r[0] * std::cos(phi) + frame.r[1] * std::sin(phi)) * std::sqrt(0.99999f - a);
}

float radicalInverseNext(float x, float inverse, float none) {
    // In base 2, x = 0.75 leaves r = 0.24999; h drops once to 0.25 and the result is 0.75 - 1 +
    // 1.5 * 0.25 = 0.125.
    float r = 0.99999f - x;
    if (r > inverse) return x + inverse;
    // Carry: the largest power h of the base whose next smaller power no longer fits; the digits
    // up to it turn over.
    float h = inverse;
    // When r is zero or negative the test below holds on each pass, so only the limit ends the
    // loop.
    for (int i = 0; i < 100; i++) {
        if (r <= h * inverse) {
            h = h * inverse;
            continue;
        }
        return x - 1.0f + (1.0f + inverse) * h;
    }
    return none;
}

void opvec::frand(prand_ctx* ctx) {
    n = static_cast<int16_t>(static_cast<int>(rand(ctx) * 32768.0f));
    u = rand(ctx);
    v = rand(ctx);
}

void InterpolatorBase<vec>::get(float t, vec const* keys, int n, vec* out, int step) {
    if (n <= 3) {
        *out = keys[0];
        return;
    }
    float s = static_cast<float>(n - 3) * t + 1.0f;
    int i = static_cast<int>(s);
    // t outside [0, 1] extrapolates from the end segments instead of reading past the keys.
    if (i > n - 3) i = n - 3;
    if (i < 1) i = 1;
    float f = s - static_cast<float>(i);
    vec const& p0 = keys[i - step];
    vec const& p1 = keys[i];
    vec const& p2 = keys[i + step];
    vec const& p3 = keys[i + 2 * step];
    float h01 = (3.0f - 2.0f * f) * f * f;
    float h00 = 1.0f - h01;
    float h10 = f * f * f - 2.0f * f * f + f;
    float h11 = f * f * f - f * f;
    for (int k = 0; k < 3; k++) {
        // The product is negative only when p1 lies strictly between its neighbours in this
        // component: 0, 1, 3 gives the tangent 1.5, while 0, 1, 0 gives 0.
        float t1 = (p1[k] - p2[k]) * (p1[k] - p0[k]) < 0.0f ? (p2[k] - p0[k]) / 2.0f : 0.0f;
        float t2 = (p2[k] - p3[k]) * (p2[k] - p1[k]) < 0.0f ? (p3[k] - p1[k]) / 2.0f : 0.0f;
        (*out)[k] = h00 * p1[k] + h01 * p2[k] + h10 * t1 + h11 * t2;
    }
}
