#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "core/threads.h"
#include "shapes/ray_core.h"
#include "shading/bitmap_presampled_texture.h"
#include "shading/mapping.h"
#include "shading/texture.h"

namespace {

// Hands the texture coordinate to the texture through the ray's direction.
class UvMapping : public Mapping {
public:
    void unPosition(vec2d const& uv, RayCore& r) const override { r.direction = vec(uv.x, uv.y, 0.0f); }
    int usesMapping() const override { return 0; }
};

// Colour (u, v, u * v, 0.5) from the direction; counts evaluations and checks the fresh ray.
class UvTexture : public Texture {
public:
    void getcol(rgba* out, RayCore const& r) const override {
        ++evaluations;
        if (r.flags != RAYF_NEW_RAY) ++badRays;
        float u = r.direction.x, v = r.direction.y;
        *out = rgba(u, v, u * v, 0.5f);
    }
    mutable std::atomic<int> evaluations{0};
    mutable std::atomic<int> badRays{0};
};

struct Presampled {
    Presampled(int w, int h) {
        bitmap.texture = &texture;
        bitmap.mapping = &mapping;
        bitmap.alloc(w, h);
    }
    UvTexture texture;
    UvMapping mapping;
    BitmapPresampledTexture bitmap;
};

TEST(PresampledTexture, LevelsAndTextureLookups) {
    Presampled p(1024, 512);
    ASSERT_TRUE(p.bitmap.ok());
    EXPECT_EQ(p.bitmap.pixelFormat(), vpf_none);
    EXPECT_EQ(p.bitmap.pixels(), nullptr);
    EXPECT_EQ(p.bitmap.initMipMap(), 1);
    ASSERT_EQ(p.bitmap.mipLevelCount(), 11);
    // 1024 x 512 (the texture), then 512 x 256 sampled, 256 x 128 ... 2 x 1, 1 x 1.
    int w = 512, h = 256;
    for (int k = 1; k < 11; ++k) {
        ASSERT_NE(p.bitmap.mipLevel(k), nullptr);
        EXPECT_EQ(p.bitmap.mipLevel(k)->width(), w) << k;
        EXPECT_EQ(p.bitmap.mipLevel(k)->height(), h) << k;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    EXPECT_EQ(p.texture.evaluations.load(), 512 * 256);
    EXPECT_EQ(p.texture.badRays.load(), 0);
    // A second build samples nothing.
    p.bitmap.initMipMap();
    EXPECT_EQ(p.texture.evaluations.load(), 512 * 256);

    // Level 1 pixel (x, y) holds the texture at its own centre.
    rgba c;
    p.bitmap.mipLevel(1)->getcol(3, 5, &c);
    EXPECT_FLOAT_EQ(c.r, 3.5f / 512);
    EXPECT_FLOAT_EQ(c.g, 5.5f / 256);

    // By pixel: the texture at the pixel centre of the full size.
    p.bitmap.getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 0.5f / 1024);
    EXPECT_FLOAT_EQ(c.g, 0.5f / 512);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
    rgb plain;
    p.bitmap.getcol(vec2d(0.25f, 0.5f), &plain);
    EXPECT_FLOAT_EQ(plain.b, 0.125f);
    EXPECT_FLOAT_EQ(p.bitmap.getgray(vec2d(0.25f, 0.5f)), 0.875f * 0.33333334f);

    // Writes change nothing.
    p.bitmap.putcol(0, 0, rgba(9, 9, 9, 9));
    p.bitmap.getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 0.5f / 1024);
}

TEST(PresampledTexture, FilteredLookupsByFootprint) {
    Presampled p(1024, 512);
    p.bitmap.initMipMap();
    AnisotropicBitmapFilterOptions opt{0.0f, 8};
    // A footprint larger than the texture: the 1 x 1 level, the mean of the sampled level: u and v
    // average 0.5 and u * v (a product of independent means over the grid) 0.25.
    MappingDifferentialPosition huge{0.3f, 0.7f, 4.0f, 0.0f, 0.0f, 4.0f};
    rgba c;
    p.bitmap.getcol(huge, &c, opt);
    EXPECT_NEAR(c.r, 0.5f, 1e-5f);
    EXPECT_NEAR(c.g, 0.5f, 1e-5f);
    EXPECT_NEAR(c.b, 0.25f, 1e-5f);
    EXPECT_NEAR(c.a, 0.5f, 1e-6f);
    int const sampled = p.texture.evaluations.load();
    // A footprint of a quarter pixel reads level 0: the texture itself at the hit.
    MappingDifferentialPosition fine{0.3f, 0.7f, 0.25f / 1024, 0.0f, 0.0f, 0.25f / 512};
    p.bitmap.getcol(fine, &c, opt);
    EXPECT_GT(p.texture.evaluations.load(), sampled);
    EXPECT_NEAR(c.r, 0.3f, 1e-6f);
    EXPECT_NEAR(c.g, 0.7f, 1e-6f);
    rgb plain;
    p.bitmap.getcol(huge, &plain, opt);
    EXPECT_NEAR(plain.g, 0.5f, 1e-5f);
    EXPECT_NEAR(p.bitmap.getgray(huge, opt), 1.25f * 0.33333334f, 1e-5f);
}

TEST(PresampledTexture, SameLevelsOnAnyThreadCountAndRebuiltAfterAFlush) {
    ez_group_implementation group;
    Presampled one(300, 200), eight(300, 200);
    one.bitmap.initMipMap(&group, 1);
    eight.bitmap.initMipMap(&group, 8);
    ASSERT_EQ(one.bitmap.mipLevelCount(), eight.bitmap.mipLevelCount());
    for (int k = 1; k < one.bitmap.mipLevelCount(); ++k) {
        BitmapFloatRGBA const* a = one.bitmap.mipLevel(k);
        BitmapFloatRGBA const* b = eight.bitmap.mipLevel(k);
        for (int y = 0; y < a->height(); ++y)
            for (int x = 0; x < a->width(); ++x) {
                ASSERT_EQ(a->at(x, y).r, b->at(x, y).r);
                ASSERT_EQ(a->at(x, y).b, b->at(x, y).b);
            }
    }
    EXPECT_EQ(eight.texture.evaluations.load(), 150 * 100);
    eight.bitmap.flushCaches();
    EXPECT_EQ(eight.bitmap.mipLevelCount(), 0);
    eight.bitmap.initMipMap(&group, 8);
    EXPECT_EQ(eight.texture.evaluations.load(), 2 * 150 * 100);
    eight.bitmap.free();
    EXPECT_EQ(eight.bitmap.mipLevelCount(), 0);
    EXPECT_FALSE(eight.bitmap.ok());

    // A 1 x 1 texture has only itself; without a texture nothing is ok and lookups are black.
    Presampled single(1, 1);
    single.bitmap.initMipMap();
    EXPECT_EQ(single.bitmap.mipLevelCount(), 1);
    EXPECT_EQ(single.texture.evaluations.load(), 0);
    BitmapPresampledTexture bare;
    bare.alloc(4, 4);
    EXPECT_FALSE(bare.ok());
    rgba c;
    bare.getcol(vec2d(0.5f, 0.5f), &c);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.a, 1.0f);
}

} // namespace
