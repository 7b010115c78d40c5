#include "shading/texture_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shading/mapping_kinds.h"

namespace {

// Answers every lookup with the position it was asked for: (u, v, 0, 1).
class PositionBitmap : public Bitmap {
public:
    using Bitmap::getcol;
    void getcol(vec2d const& uv, rgba* out) const override { *out = rgba(uv.x, uv.y, 0.0f, 1.0f); }
};

// One colour everywhere.
class FlatBitmap : public Bitmap {
public:
    explicit FlatBitmap(rgba const& c) : colour(c) {}
    using Bitmap::getcol;
    void getcol(vec2d const&, rgba* out) const override { *out = colour; }
    rgba colour;
};

// Records the filtered lookups; plain lookups answer red.
class FootprintBitmap : public Bitmap {
public:
    using Bitmap::getcol;
    void getcol(vec2d const&, rgba* out) const override { *out = rgba(1, 0, 0, 1); }
    void getcol(MappingDifferentialPosition const& p, rgba* out,
                AnisotropicBitmapFilterOptions const& o) const override {
        last = p;
        lastOptions = o;
        *out = rgba(0, 1, 0, 0.5f);
    }
    mutable MappingDifferentialPosition last{};
    mutable AnisotropicBitmapFilterOptions lastOptions{};
};

// u = x, v = y; u grows along +x, v along +y.
m_rect planar() {
    return m_rect(0.0f, 0.0f, vec(1, 0, 0), vec(0, 1, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 0));
}

RayCore hitAt(float u, float v) {
    RayCore r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.hitPoint = vec(u, v, 0);
    r.direction = vec(0, 0, -1);
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    return r;
}

TEST(BitmapTextures, LookUpWhereTheMappingPoints) {
    m_rect m = planar();
    PositionBitmap b;
    TextureBitmap t(&m, &b);
    rgba c;
    t.getcol(&c, vec(0.3f, 0.7f, 5.0f));
    EXPECT_EQ(c.r, 0.3f);
    EXPECT_EQ(c.g, 0.7f);
    t.getcol(&c, hitAt(-2.5f, 0.25f));
    EXPECT_EQ(c.r, -2.5f); // the bitmap repeats; the texture does not wrap by itself
    EXPECT_EQ(c.g, 0.25f);
    EXPECT_EQ(t.usesMapping(), 0x41);
}

TEST(BitmapTextures, WrapModesMoveTheCoordinateOrGiveTheBorder) {
    struct Case {
        uint8_t wrapU, wrapV;
        float u, v;
        bool border;
        float lu, lv; // the position looked up
    };
    Case cases[] = {
        {TEXTURE_WRAP_RESET, TEXTURE_WRAP_REPEAT, -0.01f, 0.5f, true, 0, 0},
        {TEXTURE_WRAP_RESET, TEXTURE_WRAP_REPEAT, 1.0f, 0.5f, false, 1.0f, 0.5f},
        {TEXTURE_WRAP_RESET, TEXTURE_WRAP_REPEAT, 0.0f, 7.0f, false, 0.0f, 7.0f},
        {TEXTURE_WRAP_RESET, TEXTURE_WRAP_RESET, 0.5f, 1.5f, true, 0, 0},
        {TEXTURE_WRAP_RESET, TEXTURE_WRAP_RESET, 0.5f, 1.0f, false, 0.5f, 1.0f},
        {TEXTURE_WRAP_MIRROR, TEXTURE_WRAP_REPEAT, 1.25f, 0.5f, false, -0.25f, 0.5f},
        {TEXTURE_WRAP_MIRROR, TEXTURE_WRAP_REPEAT, -1.25f, 0.5f, false, -0.25f, 0.5f},
        {TEXTURE_WRAP_MIRROR, TEXTURE_WRAP_REPEAT, 2.25f, 0.5f, false, 2.25f, 0.5f},
        {TEXTURE_WRAP_MIRROR, TEXTURE_WRAP_REPEAT, 1.0f, 0.5f, false, 0.0f, 0.5f},
        {TEXTURE_WRAP_MIRROR, TEXTURE_WRAP_MIRROR, 0.5f, 3.5f, false, 0.5f, -0.5f},
        {TEXTURE_WRAP_EDGE, TEXTURE_WRAP_REPEAT, 7.0f, 0.5f, false, 1.0f, 0.5f},
        {TEXTURE_WRAP_EDGE, TEXTURE_WRAP_EDGE, -3.0f, 1.5f, false, 0.0f, 1.0f},
        {TEXTURE_WRAP_EDGE, TEXTURE_WRAP_EDGE, 0.25f, 0.75f, false, 0.25f, 0.75f},
        // Unknown modes repeat.
        {9, 200, 7.0f, -3.0f, false, 7.0f, -3.0f},
    };
    m_rect m = planar();
    PositionBitmap b;
    rgba border(0.1f, 0.2f, 0.3f, 0.4f);
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.wrapU) << "/" << int(c.wrapV) << " at " << c.u << "," << c.v);
        TextureBitmapWrapped<TextureBitmap> t(border, c.wrapU, c.wrapV, &m, &b);
        rgba got;
        for (int form = 0; form < 2; form++) {
            if (form)
                t.getcol(&got, hitAt(c.u, c.v));
            else
                t.getcol(&got, vec(c.u, c.v, 0));
            if (c.border) {
                EXPECT_EQ(got.r, border.r);
                EXPECT_EQ(got.a, border.a);
            } else {
                EXPECT_EQ(got.r, c.lu);
                EXPECT_EQ(got.g, c.lv);
                EXPECT_EQ(got.a, 1.0f);
            }
        }
    }
    EXPECT_FALSE(textureWrapNeeded(TEXTURE_WRAP_REPEAT, TEXTURE_WRAP_REPEAT));
    EXPECT_FALSE(textureWrapNeeded(TEXTURE_WRAP_REPEAT, 17));
    EXPECT_TRUE(textureWrapNeeded(TEXTURE_WRAP_REPEAT, TEXTURE_WRAP_RESET));
    EXPECT_TRUE(textureWrapNeeded(TEXTURE_WRAP_EDGE, TEXTURE_WRAP_REPEAT));
}

TEST(BitmapTextures, FilteredLookupsTakeTheFootprint) {
    m_rect m = planar();
    FootprintBitmap b;
    AnisotropicBitmapFilterOptions opt{0.5f, 8};
    TextureBitmapLod t(&m, &b, opt);
    RayCore r = hitAt(0.25f, 0.75f);
    r.flags = RAYF_DIFFERENTIALS;
    r.rd.dPdx = vec(0.01f, 0.02f, 0);
    r.rd.dPdy = vec(0.03f, 0.04f, 0);
    rgba c;
    t.getcol(&c, r);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(b.last.u, 0.25f);
    EXPECT_EQ(b.last.v, 0.75f);
    EXPECT_EQ(b.last.du1, 0.01f);
    EXPECT_EQ(b.last.dv1, 0.02f);
    EXPECT_EQ(b.last.du2, 0.03f);
    EXPECT_EQ(b.last.dv2, 0.04f);
    EXPECT_EQ(b.lastOptions.levelShift, 0.5f);
    EXPECT_EQ(b.lastOptions.maxSamples, 8);
    // Without a ray: the plain lookup.
    t.getcol(&c, vec(0.25f, 0.75f, 0));
    EXPECT_EQ(c.r, 1.0f);
    // Bumping filters too.
    vec_bump bump;
    EXPECT_EQ(t.getBump(&bump, r), 0.5f);
    EXPECT_EQ(bump.v, vec(0, 1, 0));
    EXPECT_EQ(t.usesMapping(), 0x41);

    // Wrapped: an edge-clamped u looks up at 1 with a footprint one image wide along u.
    TextureBitmapWrapped<TextureBitmapLod> w(rgba(0, 0, 0, 0), TEXTURE_WRAP_EDGE, TEXTURE_WRAP_EDGE, &m, &b,
                                             opt);
    r.hitPoint = vec(7.0f, 0.75f, 0);
    w.getcol(&c, r);
    EXPECT_EQ(b.last.u, 1.0f);
    EXPECT_EQ(b.last.du1, 1.0f);
    EXPECT_EQ(b.last.dv1, 0.0f);
    EXPECT_EQ(b.last.du2, 0.03f); // the y step is v's, and v was inside
    EXPECT_EQ(b.last.dv2, 0.04f);
    r.hitPoint = vec(0.5f, -2.0f, 0);
    w.getcol(&c, r);
    EXPECT_EQ(b.last.v, 0.0f);
    EXPECT_EQ(b.last.du2, 0.0f);
    EXPECT_EQ(b.last.dv2, 1.0f);
    // Wrapped points filter as well, with zero derivatives.
    w.getcol(&c, vec(0.5f, 0.5f, 0));
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(b.last.du1, 0.0f);
    EXPECT_EQ(b.last.dv2, 0.0f);
}

TEST(BitmapTextures, EdgeModeWidensTheFootprintOfAClampedAxis) {
    // u: the x step becomes one image wide along u.
    float u = 7.0f, dudx = 0.01f, dvdx = 0.02f;
    EXPECT_TRUE(applyTextureWrap(TEXTURE_WRAP_EDGE, u, dudx, dvdx));
    EXPECT_EQ(u, 1.0f);
    EXPECT_EQ(dudx, 1.0f);
    EXPECT_EQ(dvdx, 0.0f);
    // Inside, nothing changes.
    float v = 0.5f, dvdy = 0.01f, dudy = 0.02f;
    EXPECT_TRUE(applyTextureWrap(TEXTURE_WRAP_EDGE, v, dvdy, dudy));
    EXPECT_EQ(dvdy, 0.01f);
    EXPECT_EQ(dudy, 0.02f);
    // Reset reports a miss and leaves the position alone.
    float w = -0.5f, a = 0.3f, b = 0.4f;
    EXPECT_FALSE(applyTextureWrap(TEXTURE_WRAP_RESET, w, a, b));
    EXPECT_EQ(a, 0.3f);
}

TEST(BitmapTextures, ImageBumpReadsSlopesAlongTheSurfaceDirections) {
    m_rect m = planar();
    FlatBitmap slopes(rgba(0.5f, 0.25f, 0.8f, 0.6f));
    TextureBitmap t(&m, &slopes);
    vec_bump bump;
    EXPECT_EQ(t.getBump(&bump, hitAt(0.3f, 0.3f)), 0.6f);
    EXPECT_EQ(bump.v, vec(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(bump.value, 0.8f);
    // The wrapped form bumps without its wrap modes: a reset miss still reads the image.
    PositionBitmap pos;
    TextureBitmapWrapped<TextureBitmap> w(rgba(0, 0, 0, 0), TEXTURE_WRAP_RESET, TEXTURE_WRAP_RESET, &m, &pos);
    EXPECT_EQ(w.getBump(&bump, hitAt(-0.5f, 2.0f)), 1.0f);
    EXPECT_EQ(bump.v, vec(-0.5f, 2.0f, 0.0f));
}

TEST(BitmapTextures, NormalMapsTiltTheNormal) {
    m_rect m = planar();
    struct Case {
        rgba texel;
        vec perturbation;
    };
    Case cases[] = {
        {{0.5f, 0.5f, 1.0f, 0.7f}, vec(0, 0, 0)},  // flat
        {{1.0f, 0.5f, 1.0f, 0.7f}, vec(1, 0, 0)},  // towards u
        {{0.5f, 0.0f, 1.0f, 0.7f}, vec(0, -1, 0)}, // away from v
        {{0.5f, 0.5f, 0.5f, 0.7f}, vec(0, 0, -1)}, // cancels the normal
        {{0.75f, 0.5f, 0.75f, 0.7f}, vec(0.5f, 0, -0.5f)},
    };
    for (Case const& c : cases) {
        FlatBitmap b(c.texel);
        TextureBitmapNormalMap<TextureBitmap> t(&m, &b);
        vec_bump bump;
        EXPECT_EQ(t.getBump(&bump, hitAt(0.2f, 0.2f)), 0.7f);
        EXPECT_EQ(bump.v, c.perturbation);
        EXPECT_EQ(bump.value, 1.0f);
        // The colour is the image's.
        rgba col;
        t.getcol(&col, hitAt(0.2f, 0.2f));
        EXPECT_EQ(col.r, c.texel.r);
    }
    // Over the wrapped form a reset miss reads the border as the texel.
    FlatBitmap b(rgba(0.5f, 0.5f, 1.0f, 1.0f));
    TextureBitmapNormalMap<TextureBitmapWrapped<TextureBitmap>> w(
        rgba(0.5f, 1.0f, 1.0f, 0.3f), TEXTURE_WRAP_RESET, TEXTURE_WRAP_REPEAT, &m, &b);
    vec_bump bump;
    EXPECT_EQ(w.getBump(&bump, hitAt(-1.0f, 0.5f)), 0.3f);
    EXPECT_EQ(bump.v, vec(0, 1, 0));
    EXPECT_EQ(w.getBump(&bump, hitAt(0.5f, 0.5f)), 1.0f);
    EXPECT_EQ(bump.v, vec(0, 0, 0));
    // A mapping without surface directions tilts only along the normal.
    m_circle circle(1.0f, 1.0f, axis::identity(), vec(0, 0, 0));
    FlatBitmap tilted(rgba(1.0f, 1.0f, 0.5f, 1.0f));
    TextureBitmapNormalMap<TextureBitmap> c(&circle, &tilted);
    c.getBump(&bump, hitAt(0.5f, 0.5f));
    EXPECT_EQ(bump.v, vec(0, 0, -1));
}

} // namespace
