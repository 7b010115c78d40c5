/*
 * Checks the tone mappers by running small colours and depths through them and comparing with
 * values worked out by hand. Most tests build a product from a kind and two parameters through the
 * fixture; the others construct a mapper directly or fill a chain or mix with mappers from the
 * stack. Map and unmap work in place, so the tests copy an input before using it again. The rest
 * covers extreme and not-a-number input, refused parameters, a context without an allocator,
 * bytes, bitmaps and the depth mapper.
 */
#include "shading/tone_mapper.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "bitmap/bitmap_pixels.h"
#include "bitmap/bitmap_types.h"
#include "shading/shader_compile_context.h"

namespace {

// alloc stands before ctx because ctx is built from its address; members are built in this order
// and destroyed in reverse, so the allocator outlives the context. Mappers made by a test live in
// that context and are not deleted by the test.
struct ToneMapperTest : ::testing::Test {
    MultiByteAllocator alloc{1 << 16, 1 << 10, 8};
    MShaderCompileContext ctx{&alloc};

    ToneMapper* make(int kind, float a, float b) {
        MToneMapDescription d;
        d.kind = kind;
        d.a = a;
        d.b = b;
        ToneMapper* t = d.getToneMapper(ctx);
        // Records a failure but does not stop the test, so the callers would go on with the null
        // pointer.
        EXPECT_NE(t, nullptr);
        return t;
    }
};

// The default tolerance leaves room for float rounding and for expected values written with five
// or six digits.
void expectRgba(rgba const& c, float r, float g, float b, float a, float tol = 1e-5f) {
    EXPECT_NEAR(c.r, r, tol);
    EXPECT_NEAR(c.g, g, tol);
    EXPECT_NEAR(c.b, b, tol);
    EXPECT_NEAR(c.a, a, tol);
}

// Each row is one kind with its parameters, an input and the expected output. Kind 2 with a = 2
// and b = 0.5 has p = 2, so 0.25 gives (0.25 * 2)^2 = 0.25 and 1 gives 4. Kind 11 with a = 3 and b
// = 2 squares the colour and cubes alpha: 0.5 gives 0.25 in red and 0.125 in alpha.
TEST_F(ToneMapperTest, EachKindMapsAsItsCurveSays) {
    struct Case {
        int kind;
        float a, b;
        rgba in, out;
        // What linear() of the built product returns. This can differ from isLinear() of the
        // description: kind 8 is true here and false in the next test.
        bool linear;
    };
    // Expected values from the curves by hand (p = 1 / b for the gamma kinds, s = -b for the
    // exponential ones).
    Case cases[] = {
        {1, 3.0f, 7.0f, {0.5f, 2.0f, -1.0f, 0.3f}, {0.5f, 2.0f, -1.0f, 0.3f}, true},
        {2, 1.0f, 2.2f, {0.5f, 0.0f, 1.0f, 0.3f}, {0.72974f, 0.0f, 1.0f, 0.3f}, false},
        {2, 2.0f, 0.5f, {0.25f, -1.0f, 1.0f, 1.0f}, {0.25f, 0.0f, 4.0f, 1.0f}, false},
        // Unit parameters are linear for the exponential kinds too.
        {3, 1.0f, 1.0f, {0.5f, 2.0f, 3.0f, 1.0f}, {0.5f, 2.0f, 3.0f, 1.0f}, true},
        {3, 1.0f, 2.0f, {0.5f, 0.0f, -2.0f, 1.0f}, {0.63212f, 0.0f, 0.0f, 1.0f}, false},
        {3, 2.0f, 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}, {1.26424f, 0.0f, 0.0f, 1.0f}, false},
        // Mean 0.4, p = 0.5, e = 2: factor 2 sqrt(0.4) / 0.4 = 3.162278.
        {4, 2.0f, 2.0f, {0.2f, 0.4f, 0.6f, 0.7f}, {0.632456f, 1.264911f, 1.897367f, 0.7f}, false},
        // Mean 0.4, k = 1, s = -2: factor (1 - exp(-0.8)) / 0.4 = 1.376678.
        {5, 1.0f, 2.0f, {0.2f, 0.4f, 0.6f, 0.7f}, {0.275336f, 0.550671f, 0.826007f, 0.7f}, false},
        {6, 0.5f, 1.0f, {0.2f, 0.7f, 1.5f, 2.0f}, {0.2f, 0.5f, 0.5f, 2.0f}, false},
        {6, 1.0f, 1.0f, {2.0f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.5f, 1.0f, 1.0f}, false},
        {7, 1.0f, 1.0f, {0.5f, 1.5f, 1.0f, 1.0f}, {0.5f, 1.5f, 1.0f, 1.0f}, false},
        {7, 1.0f, 1.0f, {3.0f, 3.0f, 3.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, false},
        {8, 2.0f, 2.0f, {0.5f, 2.0f, 3.0f, 1.0f}, {0.5f, 2.0f, 3.0f, 1.0f}, true},
        {9, 2.0f, 2.0f, {0.5f, 2.0f, 3.0f, 1.0f}, {0.5f, 2.0f, 3.0f, 1.0f}, true},
        // Mean 0.4; halfway towards it.
        {10, 1.0f, 0.5f, {0.0f, 0.3f, 0.9f, 0.5f}, {0.2f, 0.35f, 0.65f, 0.5f}, false},
        {11, 3.0f, 2.0f, {0.5f, 0.25f, 2.0f, 0.5f}, {0.25f, 0.0625f, 4.0f, 0.125f}, false},
        // Mean 0.4, factor 0.4^2 / 0.4 = 0.4; alpha power 1.
        {12, 1.0f, 2.0f, {0.2f, 0.4f, 0.6f, 0.5f}, {0.08f, 0.16f, 0.24f, 0.5f}, false},
        {0, 5.0f, 5.0f, {0.5f, 2.0f, 3.0f, 1.0f}, {0.5f, 2.0f, 3.0f, 1.0f}, true},
        {13, 5.0f, 5.0f, {0.5f, 2.0f, 3.0f, 1.0f}, {0.5f, 2.0f, 3.0f, 1.0f}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " a " << c.a << " b " << c.b);
        ToneMapper* t = make(c.kind, c.a, c.b);
        EXPECT_EQ(t->linear(), c.linear);
        rgba x = c.in;
        t->map(&x);
        expectRgba(x, c.out.r, c.out.g, c.out.b, c.out.a);
        // The rgb form agrees with the rgba form on r, g and b whenever alpha is 1.
        if (c.in.a == 1.0f) {
            // Takes r, g and b of the input and drops alpha. The rgb form works as if alpha were
            // 1, hence the condition on the row.
            rgb y = c.in;
            t->map(&y);
            EXPECT_NEAR(y.r, c.out.r, 1e-5f);
            EXPECT_NEAR(y.g, c.out.g, 1e-5f);
            EXPECT_NEAR(y.b, c.out.b, 1e-5f);
        }
    }
}

// Tests the answer given by the description alone, with no mapper built. Kind 1 is linear whatever
// its parameters, the curve kinds need both parameters at 1, and the limiting, desaturating and
// unknown kinds are reported as not linear even then.
TEST_F(ToneMapperTest, LinearityAsCompilingSeesIt) {
    struct Case {
        int kind;
        float a, b;
        bool linear;
    };
    Case cases[] = {
        {1, 2.0f, 3.0f, true},  {2, 1.0f, 1.0f, true},   {3, 1.0f, 1.0f, true},  {4, 1.0f, 1.0f, true},
        {5, 1.0f, 1.0f, true},  {6, 1.0f, 1.0f, false},  {7, 1.0f, 1.0f, false}, {8, 1.0f, 1.0f, false},
        {9, 1.0f, 1.0f, false}, {10, 1.0f, 1.0f, false}, {11, 1.0f, 1.0f, true}, {12, 1.0f, 1.0f, true},
        {2, 1.0f, 2.2f, false}, {11, 2.0f, 1.0f, false}, {0, 1.0f, 1.0f, false}, {13, 1.0f, 1.0f, false},
    };
    for (Case const& c : cases) {
        MToneMapDescription d;
        d.kind = c.kind;
        d.a = c.a;
        d.b = c.b;
        EXPECT_EQ(d.isLinear(), c.linear) << "kind " << c.kind << " a " << c.a << " b " << c.b;
    }
}

// Only invertible kinds appear, so the limits and full desaturation are left out. The colours are
// positive because map clamps negative components in most of these kinds, and a clamped value
// cannot come back.
TEST_F(ToneMapperTest, UnmapRestoresWhatMapMade) {
    struct Case {
        int kind;
        float a, b;
    };
    // The row with amount -0.5 pushes colours away from their mean: with mean 0.5, a component of
    // 0.25 goes to 0.25 * 1.5 - 0.25 = 0.125, and unmap returns (0.125 + 0.25) / 1.5 = 0.25.
    Case cases[] = {{2, 1.0f, 2.2f}, {2, 3.0f, 0.7f},  {3, 1.0f, 2.0f},   {3, 2.5f, 0.5f},  {4, 1.5f, 2.2f},
                    {5, 2.0f, 1.5f}, {10, 1.0f, 0.5f}, {10, 1.0f, -0.5f}, {11, 0.5f, 2.2f}, {12, 2.0f, 0.6f}};
    rgba colours[] = {{0.5f, 0.25f, 0.75f, 1.0f}, {0.05f, 0.9f, 0.3f, 0.5f}, {0.2f, 0.2f, 0.2f, 0.25f}};
    for (Case const& c : cases) {
        ToneMapper* t = make(c.kind, c.a, c.b);
        for (rgba const& in : colours) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " colour " << in.r << "," << in.g << ","
                                            << in.b << "," << in.a);
            rgba x = in;
            t->map(&x);
            t->unmap(&x);
            // Twice the usual tolerance, since the rounding of two curves adds up.
            expectRgba(x, in.r, in.g, in.b, in.a, 2e-5f);
            // The rgb overloads are separate functions, so they get a round trip of their own.
            rgb y = in;
            t->map(&y);
            t->unmap(&y);
            EXPECT_NEAR(y.r, in.r, 2e-5f);
            EXPECT_NEAR(y.g, in.g, 2e-5f);
            EXPECT_NEAR(y.b, in.b, 2e-5f);
        }
    }
}

TEST_F(ToneMapperTest, ExtremeInputsStayFinite) {
    // Black and the negative colour have no positive mean to divide by, 1e30 and 1e37 overflow in
    // the steeper powers, and 1e-30 gives very small means. Opposite signs of 1e37 cancel in the
    // mean while the components stay large.
    rgba inputs[] = {{0.0f, 0.0f, 0.0f, 0.0f},    {1.0f, 1.0f, 1.0f, 1.0f},     {1e30f, 1e30f, 1e30f, 1.0f},
                     {1e37f, 2e37f, 0.0f, 1e37f}, {-1.0f, -5.0f, -0.0f, -1.0f}, {1e-30f, 0.0f, 0.0f, 1.0f},
                     {1e37f, -1e37f, 0.0f, 1.0f}};
    struct Case {
        int kind;
        float a, b;
    };
    // Exponents above and below 1 are both present, so either map or unmap has a power that can
    // overflow. Amount 1 for kind 10 takes the early return in unmap, where the division would be
    // by 0.
    Case kinds[] = {{2, 1.0f, 2.2f},  {2, 4.0f, 0.25f}, {3, 1.0f, 2.0f}, {4, 8.0f, 0.3f},
                    {5, 2.0f, 1.5f},  {6, 0.5f, 1.0f},  {7, 0.5f, 1.0f}, {10, 1.0f, 0.5f},
                    {10, 1.0f, 1.0f}, {11, 0.5f, 0.3f}, {12, 3.0f, 0.3f}};
    for (Case const& k : kinds) {
        ToneMapper* t = make(k.kind, k.a, k.b);
        for (rgba const& in : inputs) {
            // The second pass unmaps the raw input, not a mapped one. The inverses thus meet
            // values that map cannot produce, such as 1e30 for an exponential curve with scale 1.
            for (int dir = 0; dir < 2; dir++) {
                SCOPED_TRACE(testing::Message()
                             << "kind " << k.kind << " b " << k.b << (dir ? " unmap " : " map ") << in.r
                             << "," << in.g << "," << in.b << "," << in.a);
                rgba x = in;
                if (dir)
                    t->unmap(&x);
                else
                    t->map(&x);
                EXPECT_TRUE(std::isfinite(x.r) && std::isfinite(x.g) && std::isfinite(x.b) &&
                            std::isfinite(x.a));
            }
        }
    }
    // Components that are not numbers become 0 where a curve clamps at 0.
    float nan = std::numeric_limits<float>::quiet_NaN();
    // These three kinds clamp each component by itself, so NaN turns into 0 before the curve, and
    // each of the curves takes 0 to 0.
    for (Case const& k : {Case{2, 1.0f, 2.2f}, Case{3, 1.0f, 2.0f}, Case{11, 0.5f, 0.3f}}) {
        ToneMapper* t = make(k.kind, k.a, k.b);
        rgba x(nan, nan, nan, nan);
        t->map(&x);
        EXPECT_EQ(x.r, 0.0f) << "kind " << k.kind;
    }
}

TEST_F(ToneMapperTest, ParametersWithoutAFiniteCurveGiveTheLinearMapper) {
    float inf = std::numeric_limits<float>::infinity();
    float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int kind;
        float a, b;
    };
    // No row has both parameters at 1, so the linear result comes from the parameter checks and
    // not from the shortcut for unit parameters. In the row with b = 1e-40 the parameter itself is
    // positive and finite, but 1 / b overflows to infinity; an infinite b gives the exponent 0.
    Case cases[] = {{2, 1.0f, 0.0f},  {2, 0.0f, 2.2f},   {2, -1.0f, 2.2f}, {2, 1.0f, -2.0f}, {2, nan, 2.0f},
                    {2, 1.0f, inf},   {2, 1.0f, 1e-40f}, {3, 0.0f, 2.0f},  {3, 1.0f, 0.0f},  {3, 1.0f, -1.0f},
                    {4, 1.0f, 0.0f},  {5, 1.0f, nan},    {6, nan, 1.0f},   {7, nan, 1.0f},   {10, 1.0f, inf},
                    {11, 0.0f, 2.0f}, {11, 2.0f, 0.0f},  {12, 2.0f, -1.0f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " a " << c.a << " b " << c.b);
        ToneMapper* t = make(c.kind, c.a, c.b);
        EXPECT_TRUE(t->linear());
        rgba x(0.5f, 2.0f, 0.0f, 1.0f);
        t->unmap(&x);
        // The tolerance is 0 because the linear mapper must leave the components exactly as they
        // were.
        expectRgba(x, 0.5f, 2.0f, 0.0f, 1.0f, 0.0f);
    }
}

// The linear and unknown kinds are in the loop as well, because the allocator is checked before
// the kind: not even the fallback product can be made without one.
TEST_F(ToneMapperTest, WithoutAnAllocatorThereIsNoProduct) {
    MShaderCompileContext none;
    MToneMapDescription d;
    for (int kind : {1, 2, 6, 13}) {
        d.kind = kind;
        EXPECT_EQ(d.getToneMapper(none), nullptr);
    }
    EXPECT_EQ(tm_table::create(none, 2), nullptr);
    EXPECT_EQ(tm_mix::create(none, 2), nullptr);
    // This context has an allocator, so the null comes from the negative count.
    EXPECT_EQ(tm_table::create(ctx, -1), nullptr);
}

TEST_F(ToneMapperTest, ExponentialInverseAtOrAboveItsScaleIsTheCeiling) {
    // Scale 2 and rate -1: map approaches 2 but does not pass it, so a mapped value of 2 or more
    // has no finite origin.
    tm_exp_exposure e(2.0f, -1.0f);
    for (float y : {2.0f, 3.0f, 1e30f}) {
        rgb c(y, y, y);
        e.unmap(&c);
        // Compared exactly, since the clamp returns the constant itself and not a computed value.
        EXPECT_EQ(c.r, 3.4028233e32f);
    }
    // Below the scale: ln(1 - 1 / 2) / -1 = ln 2.
    rgb c(1.0f, 0.0f, -1.0f);
    // For the third component t = 1 + 1 / 2 = 1.5, and ln(1.5) / -1 is about -0.405, which the
    // clamp raises to 0.
    e.unmap(&c);
    EXPECT_NEAR(c.r, 0.693147f, 1e-6f);
    EXPECT_EQ(c.g, 0.0f);
    // A negative mapped value has no preimage at or above 0: clamped to 0.
    EXPECT_EQ(c.b, 0.0f);

    // Here the ceiling applies to the mean and not to each component. The factor is the ceiling
    // divided by the mean 2, so blue ends at 1.5 times the ceiling; scale would step in only
    // beyond FLT_MAX.
    tm_v_exp_exposure v(1.0f, -1.0f);
    rgb w(1.0f, 2.0f, 3.0f); // mean 2, at or above the scale
    v.unmap(&w);
    // The tolerance is absolute and looks large, but it is less than a millionth of the expected
    // 1.7e32.
    EXPECT_NEAR(w.r, 3.4028233e32f / 2.0f, 1e26f);
    EXPECT_NEAR(w.b, 3.0f * 3.4028233e32f / 2.0f, 1e27f);
}

TEST_F(ToneMapperTest, FullDesaturationCannotBeUndoneAndLeavesTheColour) {
    tm_desaturate d(1.0f);
    rgb c(0.0f, 0.3f, 0.9f);
    // The mean of 0, 0.3 and 0.9 is 0.4, and with d = 1 nothing of the original components is left
    // beside it.
    d.map(&c);
    EXPECT_NEAR(c.r, 0.4f, 1e-6f);
    EXPECT_NEAR(c.b, 0.4f, 1e-6f);
    // 1 - d is 0, so unmap returns before it divides.
    d.unmap(&c);
    EXPECT_NEAR(c.r, 0.4f, 1e-6f);
    EXPECT_NEAR(c.g, 0.4f, 1e-6f);
}

TEST_F(ToneMapperTest, ChainsMapInOrderAndUnmapInReverse) {
    // The table stores plain pointers to these two, so they have to stay alive as long as the
    // table is used.
    tm_limitdr limit(0.5f);               // A
    tm_gamma_exposure square(2.0f, 1.0f); // B
    tm_table* t = tm_table::create(ctx, 2);
    ASSERT_NE(t, nullptr);
    t->entries()[0] = &limit;
    t->entries()[1] = &square;
    rgba c(0.8f, 0.4f, 0.2f, 0.6f);
    t->map(&c);
    // A first (0.8 -> 0.5), then B squares; alpha is kept by both.
    expectRgba(c, 0.25f, 0.16f, 0.04f, 0.6f);
    // Starts from the mapped colour. Red comes back as 0.5 and not as 0.8, because the limit
    // discarded the difference and its unmap does nothing.
    rgb d(0.25f, 0.16f, 0.04f);
    t->unmap(&d);
    // B's inverse (square root), then A's (nothing).
    EXPECT_NEAR(d.r, 0.5f, 1e-6f);
    EXPECT_NEAR(d.g, 0.4f, 1e-6f);
    // The other order limits after squaring.
    t->entries()[0] = &square;
    // Entries are read at each call, so the same table can be refilled. Now 0.8 is squared to 0.64
    // and then limited to 0.5, while 0.4 becomes 0.16, below the limit.
    t->entries()[1] = &limit;
    rgb e(0.8f, 0.4f, 0.2f);
    t->map(&e);
    EXPECT_NEAR(e.r, 0.5f, 1e-6f);
    EXPECT_NEAR(e.g, 0.16f, 1e-6f);
}

// Both entries receive the same input, unlike in a chain, and their results are added.
TEST_F(ToneMapperTest, MixesWeighColoursButSumAlphas) {
    ToneMapperLinear lin;
    tm_gamma_exposure square(2.0f, 1.0f);
    tm_mix* m = tm_mix::create(ctx, 2);
    ASSERT_NE(m, nullptr);
    m->entries()[0] = tm_mix::Entry{rgb(0.5f, 0.5f, 0.5f), &lin};
    // Weights are per component and need not add up to 1: blue has 0.5 + 1 = 1.5 in total.
    m->entries()[1] = tm_mix::Entry{rgb(0.5f, 0.5f, 1.0f), &square};
    rgba c(0.6f, 0.2f, 0.5f, 1.0f);
    m->map(&c);
    // r: 0.5 * 0.6 + 0.5 * 0.36; b: 0.5 * 0.5 + 1 * 0.25; alpha 1 + 1, unweighted.
    expectRgba(c, 0.48f, 0.12f, 0.5f, 2.0f);
    rgb d(0.36f, 0.04f, 0.25f);
    // Each entry unmaps the input by itself before weighting, so this is a mix of inverses. Blue
    // gives 0.5 * 0.25 + 1 * 0.5 = 0.625, not the 0.5 that went into map above.
    m->unmap(&d);
    // r: 0.5 * 0.36 + 0.5 * 0.6.
    EXPECT_NEAR(d.r, 0.48f, 1e-6f);
    EXPECT_NEAR(d.b, 0.5f * 0.25f + 1.0f * 0.5f, 1e-6f);
}

// Mapping through the reversed square takes roots, 0.25 to 0.5, and unmapping squares again. Alpha
// stays at 0.5 because the inner mapper keeps it in both directions.
TEST_F(ToneMapperTest, ReverseSwapsTheDirections) {
    tm_gamma_exposure square(2.0f, 1.0f);
    tm_reverse r(&square);
    rgba c(0.25f, 0.04f, 1.0f, 0.5f);
    r.map(&c);
    expectRgba(c, 0.5f, 0.2f, 1.0f, 0.5f);
    r.unmap(&c);
    expectRgba(c, 0.25f, 0.04f, 1.0f, 0.5f);
    rgb d(0.5f, 0.2f, 0.0f);
    r.unmap(&d);
    EXPECT_NEAR(d.r, 0.25f, 1e-6f);
}

TEST_F(ToneMapperTest, DisplayBytesAreClampedAndTruncated) {
    ToneMapperLinear lin;
    CharRGBA out;
    // The overload that writes bytes belongs to the base class and would be hidden by the
    // overrides; the using declaration in each mapper class keeps it callable here.
    lin.map(rgba(1.2f, 0.5f, -0.1f, 1.0f), &out);
    EXPECT_EQ(out.r, 255);
    EXPECT_EQ(out.g, 127);
    EXPECT_EQ(out.b, 0);
    EXPECT_EQ(out.a, 255);
    // The colour is mapped before the bytes are made; not-a-number gives 0.
    tm_limitdr limit(0.5f);
    // Red is limited from 0.9 to 0.5 and gives 127. NaN fails the comparison with L and so becomes
    // 0.5 before the byte conversion could turn it into 0. Alpha is not limited: 0.999 * 255 =
    // 254.7 is cut to 254.
    limit.map(rgba(0.9f, std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.999f), &out);
    EXPECT_EQ(out.r, 127);
    EXPECT_EQ(out.g, 127); // NaN is limited to L as well
    EXPECT_EQ(out.b, 51);
    EXPECT_EQ(out.a, 254);
}

TEST_F(ToneMapperTest, BitmapsAreMappedPixelByPixel) {
    BitmapFloatRGBA b;
    // Width and height differ, and red depends on x while green depends on y, so mixed-up axes
    // would show in the comparison.
    b.alloc(3, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            b.putcol(x, y, rgba(0.25f * x, 0.5f * y, 1.0f, 0.5f));
    // Squaring keeps the blue of 1 as it is, and alpha 0.5 stays because this kind maps r, g and b
    // alone.
    tm_gamma_exposure square(2.0f, 1.0f);
    square.map(&b);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            rgba c;
            b.getcol(x, y, &c);
            float r = 0.25f * x, g = 0.5f * y;
            expectRgba(c, r * r, g * g, 1.0f, 0.5f);
        }
}

// Each row gives the limits, the values at those limits, a depth and the expected result. With the
// limits 11 and 1 and the values 1 and 0, set stores near 1 with value 0 and far 11 with value 1,
// so 3.5 gives 2.5 / 10 = 0.25.
TEST(DepthToneMapper, MapsDepthsByMode) {
    struct Case {
        int mode;
        float nearZ, farZ, vn, vf;
        float z, expected;
    };
    // Equal to FLT_MAX, from which on the mapper treats a limit as unbounded.
    float big = 3.40282347e38f;
    Case cases[] = {
        {0, 1.0f, 11.0f, 0.0f, 1.0f, 6.0f, 0.5f},
        {0, 1.0f, 11.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {0, 1.0f, 11.0f, 0.0f, 1.0f, 20.0f, 1.0f},
        // An unbounded far end gives the distance above near.
        {0, 1.0f, big, 0.0f, 1.0f, 6.0f, 5.0f},
        // Limits given the other way round keep their values.
        {0, 11.0f, 1.0f, 1.0f, 0.0f, 3.5f, 0.25f},
        // Inverse: near 1 -> 1, far 4 -> 0.25; z = 2 -> 0.5, a third of the way from 0.25 to 1,
        // counted from the stored near end (0.25, value at far 4 = 10) to the far end (1, value 0).
        {1, 1.0f, 4.0f, 0.0f, 10.0f, 2.0f, 10.0f - 10.0f * (0.5f - 0.25f) / 0.75f},
        {1, 1.0f, 4.0f, 0.0f, 10.0f, 0.0f, 0.0f}, // z <= 0 is the largest inverse: clamped to 1
        {1, 1.0f, 4.0f, 0.0f, 10.0f, big, 10.0f}, // infinitely far: 0, clamped to 0.25
        // Logarithmic: ln(1 + z); near e - 1 -> 1, far e^3 - 1 -> 3; z = e^2 - 1 halfway.
        {2, 1.7182818f, 19.085537f, 0.0f, 2.0f, 6.389056f, 1.0f},
        {2, 1.7182818f, 19.085537f, 0.0f, 2.0f, -5.0f, 0.0f},
    };
    for (Case const& c : cases) {
        // A new mapper for each row, so no limits carry over from the row before.
        z_tone_mapper z;
        z.set(c.mode, c.nearZ, c.farZ, c.vn, c.vf);
        EXPECT_NEAR(z.map(c.z), c.expected, 1e-5f)
            << "mode " << c.mode << " near " << c.nearZ << " far " << c.farZ << " z " << c.z;
    }
}

TEST(DepthToneMapper, AnEmptyRangeBecomesTheUnitRangeWithOneValue) {
    z_tone_mapper z;
    z.set(0, 5.0f, 5.0f, 0.25f, 0.75f);
    EXPECT_EQ(z.nearZ, 0.0f);
    EXPECT_EQ(z.farZ, 1.0f);
    EXPECT_EQ(z.valueNear, 0.25f);
    EXPECT_EQ(z.valueFar, 0.25f);
    // The depth 7 is clamped to the new far end 1, and as both values are equal the slope is 0,
    // which leaves 0.25.
    EXPECT_EQ(z.map(7.0f), 0.25f);
    // At 0 the value at far is taken.
    z.set(0, 0.0f, 0.0f, 0.25f, 0.75f);
    // With both limits at 0 the value for far, 0.75, goes to both ends; any other equal limits
    // take the value for near, as above.
    EXPECT_EQ(z.valueNear, 0.75f);
    EXPECT_EQ(z.valueFar, 0.75f);
}

TEST(DepthToneMapper, NothingIsNonFinite) {
    float inf = std::numeric_limits<float>::infinity();
    float nan = std::numeric_limits<float>::quiet_NaN();
    for (int mode = 0; mode < 3; mode++) {
        z_tone_mapper z;
        // Near 0 and far FLT_MAX reach different branches. In the linear and inverse modes the
        // stored far end is FLT_MAX, so the plain distance is returned; in the logarithmic mode it
        // is ln(FLT_MAX), about 88.7, and the values are interpolated.
        z.set(mode, 0.0f, 3.40282347e38f, 0.0f, 1.0f);
        for (float d : {0.0f, -1.0f, -2.0f, 1e30f, 3.40282347e38f, inf, nan}) {
            float r = z.map(d);
            EXPECT_TRUE(std::isfinite(r)) << "mode " << mode << " z " << d;
            // In the linear mode a depth of FLT_MAX or infinity gives a distance of FLT_MAX, which
            // the final limit brings down to this ceiling.
            EXPECT_LE(r, 3.4028233e32f);
        }
    }
}

} // namespace
