/*
 * Checks what textures return for colour, bump, constant folding and mapping bits, first for the
 * constant kinds, then for vertex colours and the double-sided switch. Colours are read both at a
 * bare point and at a ray hit, because the two overloads may answer differently. The hits start
 * from blankRay, and each test then sets only the ray fields it depends on. Vertex colour tests
 * wrap the fixture's arrays in BorrowedVmap objects, while the double-sided test uses Marker
 * textures whose output shows which side and which overload was reached.
 */
#include "shading/texture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shading/test_support/borrowed_vmap.h"
#include "shading/shader_compile_context.h"
#include "shading/texture_corners.h"
#include "shading/tone_mapper.h"

namespace {

// The interface's own behaviour.
class PlainTexture : public Texture {};

// Every field not set below is zero, including u, v and uvIndex. The direction runs against Ng
// (their dot product is -1), so the hit is on the front.
RayCore blankRay() {
    RayCore r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.hitPoint = vec(1, 2, 3);
    r.direction = vec(0, 0, -1);
    r.Ng = vec(0, 0, 1);
    return r;
}

// The default tolerance of 0 demands equal values, though -0 still passes for 0.
void expectRgba(rgba const& c, rgba const& e, float tol = 0.0f) {
    EXPECT_NEAR(c.r, e.r, tol);
    EXPECT_NEAR(c.g, e.g, tol);
    EXPECT_NEAR(c.b, e.b, tol);
    EXPECT_NEAR(c.a, e.a, tol);
}

TEST(Textures, ConstantKinds) {
    PlainTexture plain;
    TextureWhite white;
    TextureBlack black;
    TextureError error;
    TexturePureAlpha alpha;
    TextureColor colour(rgba(0.3f, 0.6f, 0.9f, 0.5f));
    // The negative zero must still count as zero in allZeros(), which a comparison of bit patterns
    // would miss.
    TextureColor zero(rgba(0.0f, -0.0f, 0.0f, 1.0f));
    // value is compared only where constant is true. The two colour columns differ for pure alpha,
    // whose alpha is 1 at a point and 0 at a hit.
    struct Case {
        char const* name;
        Texture const* t;
        rgba atPoint, atHit;
        bool constant;
        rgb value;
        bool allZeros;
        float power;
        int uses;
    };
    Case cases[] = {
        {"base", &plain, {0, 0, 0, 1}, {0, 0, 0, 1}, false, {0, 0, 0}, false, 1.0f, 0},
        {"white", &white, {1, 1, 1, 1}, {1, 1, 1, 1}, true, {1, 1, 1}, false, 1.0f, 0},
        {"black", &black, {0, 0, 0, 0}, {0, 0, 0, 0}, true, {0, 0, 0}, true, 0.0f, 0},
        // Renders black but is no constant, so it is never folded away.
        {"error", &error, {0, 0, 0, 0}, {0, 0, 0, 0}, false, {0, 0, 0}, false, 1.0f, 125},
        {"pure alpha", &alpha, {0, 0, 0, 1}, {0, 0, 0, 0}, false, {0, 0, 0}, false, 1.0f, 0},
        {"colour",
         &colour,
         {0.3f, 0.6f, 0.9f, 0.5f},
         {0.3f, 0.6f, 0.9f, 0.5f},
         true,
         {0.3f, 0.6f, 0.9f},
         false,
         0.6f,
         0},
        {"zero colour", &zero, {0, 0, 0, 1}, {0, 0, 0, 1}, true, {0, 0, 0}, true, 0.0f, 0},
    };
    RayCore r = blankRay();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects a 9, so a getcol that leaves its output untouched fails.
        rgba got(9, 9, 9, 9);
        c.t->getcol(&got, vec(4, 5, 6));
        expectRgba(got, c.atPoint);
        got = rgba(9, 9, 9, 9);
        c.t->getcol(&got, r);
        expectRgba(got, c.atHit);
        rgb v(9, 9, 9);
        EXPECT_EQ(c.t->color(&v), c.constant);
        if (c.constant) {
            EXPECT_EQ(v.r, c.value.r);
            EXPECT_EQ(v.g, c.value.g);
            EXPECT_EQ(v.b, c.value.b);
        }
        EXPECT_EQ(c.t->allZeros(), c.allZeros);
        EXPECT_NEAR(c.t->power(), c.power, 1e-6f);
        EXPECT_EQ(c.t->usesMapping(), c.uses);
        // None of them bends the normal.
        vec_bump b{vec(9, 9, 9), 9};
        EXPECT_EQ(c.t->getBump(&b, r), 1.0f);
        EXPECT_TRUE(b.v.isZero());
        EXPECT_EQ(b.value, 0.0f);
    }
}

TEST(Textures, ToneMapAbsorbsTheInverseWhereItCan) {
    // The exponent is 1 / 2.2, so its inverse raises to 2.2: 0.5 is stored as about 0.2176, and
    // gamma.map brings it back to 0.5. The alpha stays out of both steps.
    tm_gamma_exposure gamma(1.0f / 2.2f, 1.0f);
    TextureColor colour(rgba(0.5f, 0.25f, 1.0f, 0.5f));
    // tone_map changes the texture in place, so the getcol below reads the converted colour.
    ASSERT_TRUE(colour.tone_map(&gamma));
    // The output stage maps it back to what was authored.
    rgba c;
    colour.getcol(&c, vec(0, 0, 0));
    EXPECT_NEAR(c.r, 0.21764f, 1e-5f); // 0.5^2.2
    gamma.map(&c);
    expectRgba(c, rgba(0.5f, 0.25f, 1.0f, 0.5f), 1e-6f);

    TextureBlack black;
    TextureError error;
    EXPECT_TRUE(black.tone_map(&gamma));
    EXPECT_TRUE(error.tone_map(&gamma));
    black.getcol(&c, vec(0, 0, 0));
    expectRgba(c, rgba(0, 0, 0, 0));
    TextureWhite white;
    PlainTexture plain;
    // False means that the texture did not take in the inverse.
    EXPECT_FALSE(white.tone_map(&gamma));
    EXPECT_FALSE(plain.tone_map(&gamma));
}

TEST(Textures, CloneMultiplierMakesANewConstant) {
    MultiByteAllocator alloc(1 << 12, 1 << 10, 8);
    MShaderCompileContext ctx(&alloc);
    TextureColor colour(rgba(0.5f, 0.5f, 0.5f, 0.25f));
    // A different factor per channel exposes swapped channels. The products 1, 2 and 0 show that
    // nothing clamps at 1, and the alpha of 0.25 is not multiplied.
    Texture* t = colour.cloneMultiplier(ctx, rgb(2, 4, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t, &colour);
    rgba c;
    t->getcol(&c, vec(0, 0, 0));
    expectRgba(c, rgba(1, 2, 0, 0.25f));
    // The source texture must keep its colour, since the clone is a separate object.
    colour.getcol(&c, vec(0, 0, 0));
    expectRgba(c, rgba(0.5f, 0.5f, 0.5f, 0.25f));
    // Black stays itself; kinds without the fold answer null.
    TextureBlack black;
    TextureError error;
    EXPECT_EQ(black.cloneMultiplier(ctx, rgb(2, 2, 2)), &black);
    EXPECT_EQ(error.cloneMultiplier(ctx, rgb(2, 2, 2)), &error);
    TextureWhite white;
    EXPECT_EQ(white.cloneMultiplier(ctx, rgb(2, 2, 2)), nullptr);
    // A context built without an allocator makes the clone fail with null.
    MShaderCompileContext none;
    EXPECT_EQ(colour.cloneMultiplier(none, rgb(2, 2, 2)), nullptr);
}

struct VertexColours : ::testing::Test {
    // Must stay declared before ctx, which is initialised with its address.
    MultiByteAllocator alloc{1 << 12, 1 << 10, 8};
    MShaderCompileContext ctx{&alloc};
    // Four entries of three floats: red, green, blue, white.
    float rgbData[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    // Three entries of four floats, two time samples each (the second sample is never read).
    float rgbaData[24] = {1, 0, 0, 0.2f, 9, 9, 9, 9, 0, 1, 0, 0.4f, 9, 9, 9, 9, 0, 0, 1, 0.8f, 9, 9, 9, 9};
    RayCore r = blankRay();

    void SetUp() override {
        // The first corner gets the weight 0.5; the other two get 0.25 each, as 1 - u - v is also
        // 0.25.
        r.u = 0.5f;
        r.v = 0.25f;
    }
};

TEST_F(VertexColours, BlendTheCornersByTheHitWeights) {
    BorrowedVmap three(4, 3, 1, rgbData);
    TextureColorVertexMap* t = TextureColorVertexMap::create(ctx, &three);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->usesMapping(), 0x20);
    rgba c;
    t->getcol(&c, r);
    // The corners are red, green and blue, so each channel shows one weight directly. A map of
    // three channels yields an alpha of 1.
    expectRgba(c, rgba(0.5f, 0.25f, 0.25f, 1.0f), 1e-6f);
    // Triangle 1 has corners 3, 4 and 5: entries 3, 0 and 1 of four.
    r.uvIndex = 1;
    t->getcol(&c, r);
    expectRgba(c, rgba(0.5f + 0.25f, 0.5f + 0.25f, 0.5f, 1.0f), 1e-6f);
    // A huge index wraps without overflowing: 3 (2^62 + 1) is 3 modulo 4 (entries 3, 0, 1 again).
    r.uvIndex = (uint64_t(1) << 62) + 1;
    t->getcol(&c, r);
    expectRgba(c, rgba(0.75f, 0.75f, 0.5f, 1.0f), 1e-6f);
    // Without a ray: the base's opaque black.
    t->getcol(&c, vec(0, 0, 0));
    expectRgba(c, rgba(0, 0, 0, 1));

    // Two samples of four floats make each entry eight floats long, so a wrong stride would pull
    // in the 9s. The expected alpha is 0.1 + 0.1 + 0.2 = 0.4.
    BorrowedVmap four(3, 4, 2, rgbaData);
    t = TextureColorVertexMap::create(ctx, &four);
    ASSERT_NE(t, nullptr);
    r.uvIndex = 0;
    t->getcol(&c, r);
    expectRgba(c, rgba(0.5f, 0.25f, 0.25f, 0.5f * 0.2f + 0.25f * 0.4f + 0.25f * 0.8f), 1e-6f);
}

TEST_F(VertexColours, OnlyThreeOrFourChannelMapsWithEntriesAreTaken) {
    // Six entries of two floats and two of five both fit in the twelve floats of rgbData, so the
    // channel count alone rules these maps out.
    BorrowedVmap two(6, 2, 1, rgbData);
    BorrowedVmap five(2, 5, 1, rgbData);
    BorrowedVmap empty(0, 3, 1, rgbData);
    BorrowedVmap noData(4, 3, 1, nullptr);
    BorrowedVmap noSamples(4, 3, 0, rgbData);
    // The cast gives the null the same type as the other pointers; a bare nullptr would keep the
    // list's element type from being deduced.
    for (VmapNDim const* m : {&two, &five, &empty, &noData, &noSamples, static_cast<BorrowedVmap*>(nullptr)})
        EXPECT_EQ(TextureColorVertexMap::create(ctx, m), nullptr);
    BorrowedVmap ok(4, 3, 1, rgbData);
    MShaderCompileContext none;
    // The map itself is valid here, so the null comes from the context without an allocator.
    EXPECT_EQ(TextureColorVertexMap::create(none, &ok), nullptr);
}

// Writes its own marker colour and bump.
class Marker : public Texture {
public:
    explicit Marker(float m, int uses = 0) : mark(m), bits(uses) {}
    // Red marks the point overload and green the hit overload, so a test can tell which one was
    // called.
    void getcol(rgba* out, vec const&) const override { *out = rgba(mark, 0, 0, 1); }
    void getcol(rgba* out, RayCore const&) const override { *out = rgba(0, mark, 0, 1); }
    float getBump(vec_bump* out, RayCore const&) const override {
        out->v = vec(mark, 0, 0);
        out->value = mark;
        // The mark doubles as the returned weight, which shows whether a wrapper passes it on.
        return mark;
    }
    int usesMapping() const override { return bits; }
    bool color(rgb* out) const override {
        *out = rgb(mark, mark, mark);
        return true;
    }
    float mark;
    int bits;
};

TEST(Textures, DoubleSidedPicksTheSideTheRayMeets) {
    // The two bit sets do not overlap, so 0x45 can come only from both sides combined.
    Marker f(0.25f, 0x40), b(0.75f, 0x05);
    TextureDoubleSided t(&f, &b);
    // The sign of the dot product of Ng and D decides: negative is the front, zero or positive the
    // back. The last row gives -2 times 3 = -6, hence the front.
    struct Case {
        vec Ng, D;
        float expected;
    };
    Case cases[] = {
        {vec(0, 0, 1), vec(0, 0, -1), 0.25f},    // head-on from the front
        {vec(0, 0, 1), vec(0, 0, 1), 0.75f},     // from behind
        {vec(0, 0, 1), vec(1, 0, 0), 0.75f},     // grazing counts as the back
        {vec(0, 0, -2), vec(0.1f, 0, 3), 0.25f}, // lengths do not matter
    };
    RayCore r = blankRay();
    for (Case const& c : cases) {
        r.Ng = c.Ng;
        r.direction = c.D;
        rgba col;
        t.getcol(&col, r);
        EXPECT_EQ(col.g, c.expected);
        vec_bump bump;
        EXPECT_EQ(t.getBump(&bump, r), c.expected);
        EXPECT_EQ(bump.v.x, c.expected);
    }
    rgba col;
    t.getcol(&col, vec(0, 0, 0)); // no ray: the front
    EXPECT_EQ(col.r, 0.25f);
    EXPECT_EQ(t.usesMapping(), 0x45);
    // The result equals the mean of the two marks, 0.25 and 0.75.
    EXPECT_EQ(t.power(), 0.5f);
}

} // namespace
