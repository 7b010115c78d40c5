/*
 * Checks the direction, sequence and interpolation functions against hand-worked values, geometric
 * properties and each other. Generators start from fixed seeds, so a failing run can be repeated.
 * Where the order of draws matters, generators with equal seeds run side by side, one through the
 * function and one through plain rand() calls, and the results must match exactly. Those exact
 * comparisons also pin the arithmetic, so reordering a formula can fail them; elsewhere a
 * tolerance absorbs rounding. The tests share no state and can run in any order.
 */
#include "core/direction_gen.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The tolerance is absolute and applies to each component. A failure is reported at these lines
// rather than at the caller's, and the test carries on.
void expectVec(vec const& v, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

prand_ctx seeded(uint32_t seed) {
    prand_ctx ctx;
    ctx.initSplit(seed);
    return ctx;
}

TEST(Directions, UnitSphereMappingAndInverse) {
    vec v;
    randomUnitSphereVec(0.0f, 1.0f, &v);
    expectVec(v, 0, 0, 1);
    randomUnitSphereVec(0.25f, 0.5f, &v);
    expectVec(v, 1, 0, 0);
    randomUnitSphereVec(0.5f, 0.5f, &v);
    expectVec(v, 0, -1, 0);
    // Values of u2 at 0 and 1 are left out because the azimuth is lost at the poles. Values of u1
    // above 0.5 come out of atan2 negative and exercise the wrap by one turn.
    for (float u1 : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 0.999f})
        for (float u2 : {0.05f, 0.5f, 0.9f}) {
            randomUnitSphereVec(u1, u2, &v);
            EXPECT_NEAR(v.length(), 1.0f, 1e-6f);
            float b1, b2;
            unrandomUnitSphereVec(b1, b2, &v);
            EXPECT_NEAR(b1, u1, 2e-6f) << u1 << " " << u2;
            EXPECT_NEAR(b2, u2, 2e-6f);
        }
}

TEST(Directions, DrawsComeInTheirOrder) {
    prand_ctx a = seeded(4242), b = seeded(4242);
    vec v, w;
    randomUnitSphereVec(&a, &v);
    // Declarators are initialised from left to right, so u1 is certain to take the first draw.
    float u1 = rand(&b), u2 = rand(&b);
    randomUnitSphereVec(u1, u2, &w);
    EXPECT_EQ(v, w);

    opvec o;
    o.frand(&a);
    float n = rand(&b), f1 = rand(&b), f2 = rand(&b);
    EXPECT_EQ(o.n, static_cast<int16_t>(static_cast<int>(n * 32768.0f)));
    EXPECT_GE(o.n, 0);
    EXPECT_EQ(o.u, f1);
    EXPECT_EQ(o.v, f2);
    EXPECT_EQ(rand(&a), rand(&b)); // both generators advanced by the same number of draws
}

TEST(Directions, BallAndConeSamples) {
    prand_ctx ctx = seeded(99);
    // randomVecCosineAngle projects onto this axis without normalising it, so it needs unit length
    // here.
    vec axisDir = normalized(vec(1, 2, 3));
    for (int i = 0; i < 2000; i++) {
        vec p;
        randomSphereVecNormalizedOrNot(&ctx, &p);
        ASSERT_LE(p.length2(), 0.25f);
        vec d;
        randomVecCosineAngle(&ctx, axisDir, 0.8f, &d);
        ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
        ASSERT_NEAR(dot(d, axisDir), 0.8f, 1e-5f);
    }
}

TEST(Directions, LauncherFrame) {
    DeterministicVecLauncher l;
    l.init(vec(0, 0, 1), vec(0, 1, 0));
    // row 0 along b x a = (1, 0, 0), row 1 = a x row 0 = (0, 1, 0)
    expectVec(l.r[0], 1, 0, 0);
    expectVec(l.r[1], 0, 1, 0);
    vec out;
    // A cosine of 1 makes the sine factor exactly 0, so the azimuth drops out and row 2 comes back
    // unchanged.
    l.launch(0.7f, 1.0f, &out);
    EXPECT_EQ(out, l.r[2]);
    l.launch(0.0f, 0.0f, &out);
    EXPECT_EQ(out, l.r[0]);
    l.launch(1.5707964f, 0.0f, &out);
    expectVec(out, 0, 1, 0);

    // b parallel to a: the frame comes from row 2 alone and is still orthonormal.
    l.init(vec(0, 0, 1), vec(0, 0, 2));
    // Which direction row 0 takes is left to fromvecz(), so only right angles and unit length are
    // checked, not particular values.
    EXPECT_NEAR(dot(l.r[0], l.r[1]), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(l.r[0], l.r[2]), 0.0f, 1e-6f);
    EXPECT_NEAR(l.r[0].length(), 1.0f, 1e-6f);

    vec z = normalized(vec(1, 1, 0)), b(0, 0, 1), viaFrame, direct;
    DeterministicVecLauncher f;
    f.init(z, b);
    deterministicvec(z, b, 0.4f, 0.3f, &viaFrame);
    // Both overloads evaluate the same expression on the same axes, which is why exact equality
    // can be asked for.
    deterministicvec(f.r[2], f.r[0], f.r[1], 0.4f, 0.3f, &direct);
    EXPECT_EQ(viaFrame, direct);
    EXPECT_NEAR(dot(viaFrame, z), 0.3f, 1e-6f);
}

TEST(Directions, CosineWeightedHemisphere) {
    prand_ctx ctx = seeded(7), copy = seeded(7);
    vec n = normalized(vec(0.2f, -1, 0.4f)), t(1, 0, 0);
    double sum = 0;
    const int count = 4000;
    for (int i = 0; i < count; i++) {
        vec d;
        float c = Wrandomhemivec(&ctx, n, t, &d);
        ASSERT_NEAR(dot(d, n), c, 1e-5f);
        ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
        ASSERT_GE(c, 0.0f);
        sum += c;
    }
    // The density of the cosine c is 2c, so its mean is the integral of 2c * c from 0 to 1, or
    // 2/3. With 4000 samples the standard error is about 0.004, well inside the tolerance.
    EXPECT_NEAR(sum / count, 2.0 / 3.0, 0.02); // mean cosine of a cosine-weighted hemisphere
    // The first draw sets the cosine, the second the azimuth about n with t x n as zero.
    float u1 = rand(&copy), u2 = rand(&copy);
    // The loop above advanced only ctx, so this generator and copy both start from the first draw
    // of seed 7.
    prand_ctx again = seeded(7);
    vec d, e;
    Wrandomhemivec(&again, n, t, &d);
    deterministicvec(n, t, u2 * 6.2831855f, std::sqrt(u1), &e);
    EXPECT_EQ(d, e);

    for (int i = 0; i < 4000; i++) {
        Wrandomhemivec_001(&ctx, n, &d);
        // The factor 0.999 leaves room for rounding in the dot product when the cosine is close to
        // its lower bound.
        ASSERT_GE(dot(d, n), std::sqrt(1e-5f) * 0.999f);
        ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
    }
}

TEST(Directions, RadicalInverseSteps) {
    float expect[] = {0.5f, 0.25f, 0.75f, 0.125f, 0.625f, 0.375f, 0.875f, 0.0625f};
    float x = 0.0f;
    for (float e : expect) {
        // The starting 0 is not an expected value itself; its successor is 0.5. The -1 lies
        // outside the sequence, so it can't be mistaken for a real step.
        x = feep2fulldet(x, -1.0f);
        EXPECT_FLOAT_EQ(x, e);
    }
    EXPECT_FLOAT_EQ(feep2fulldet(0.75f, -1.0f), 0.125f);
    EXPECT_EQ(feep2fulldet(0.99999f, -1.0f), -1.0f);
}

TEST(Directions, KeyInterpolation) {
    auto keys = [](std::initializer_list<float> xs) {
        std::vector<vec> k;
        for (float x : xs)
            k.push_back(vec(x, -x, 2));
        return k;
    };
    vec out;
    auto ramp = keys({0, 1, 2, 3});
    InterpolatorBase<vec>::get(0.5f, ramp.data(), 4, &out, 1);
    expectVec(out, 1.5f, -1.5f, 2);
    InterpolatorBase<vec>::get(0.0f, ramp.data(), 4, &out, 1);
    expectVec(out, 1, -1, 2);
    InterpolatorBase<vec>::get(1.0f, ramp.data(), 4, &out, 1);
    expectVec(out, 2, -2, 2);

    // Keys 0, 1, 0, 1: both inner keys are extrema, so their tangents are 0 and the curve is
    // flat at the keys.
    auto zig = keys({0, 1, 0, 1});
    InterpolatorBase<vec>::get(0.5f, zig.data(), 4, &out, 1);
    expectVec(out, 0.5f, -0.5f, 2);
    vec near0, near1;
    InterpolatorBase<vec>::get(0.001f, zig.data(), 4, &near0, 1);
    InterpolatorBase<vec>::get(0.999f, zig.data(), 4, &near1, 1);
    // At t = 0.001 a flat start moves x by only about 3e-6, whereas a straight line would move it
    // by 0.001 and miss the tolerance.
    EXPECT_NEAR(near0.x, 1.0f, 1e-4f);
    EXPECT_NEAR(near1.x, 0.0f, 1e-4f);
    for (float t = 0; t <= 1.0f; t += 0.05f) {
        InterpolatorBase<vec>::get(t, zig.data(), 4, &out, 1);
        EXPECT_GE(out.x, 0.0f); // no overshoot
        EXPECT_LE(out.x, 1.0f);
    }

    // Several segments: t selects the segment; 6 keys give 3 segments from keys[1] to keys[4].
    auto six = keys({0, 10, 20, 30, 40, 50});
    // Here s is 3 * 1/3 + 1 = 2, right on a key. Should rounding leave it just below, the previous
    // segment ends at the same 20.
    InterpolatorBase<vec>::get(1.0f / 3.0f, six.data(), 6, &out, 1);
    EXPECT_NEAR(out.x, 20.0f, 1e-4f);

    auto three = keys({5, 6, 7});
    // Three keys are too few for a segment, so the first key is returned whatever t is.
    InterpolatorBase<vec>::get(0.7f, three.data(), 3, &out, 1);
    expectVec(out, 5, -5, 2);
}

} // namespace
