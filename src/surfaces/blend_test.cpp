#include "shading/blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shapes/shape_object.h"
#include "surfaces/surface_filter.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

constexpr float deg = 3.14159265f / 180.0f;

// Upwards at theta from the normal +z.
vec dirAt(float theta) {
    return vec(std::sin(theta * deg), 0, std::cos(theta * deg));
}

// A shadow ray crossing an object at distance 2 of a segment ending at 5, with a white filter.
struct Crossing {
    Crossing(vec const& d, vec const& ng, uint32_t flags = 0x30000 | RAYF_BLENDING) {
        ray.direction = normalized(d);
        ray.Ng = ray.N = ray.Ns = ng;
        ray.dist = 5.0f;
        ray.minDist = 2.0f;
        ray.flags = flags;
        ray.obj = &obj;
    }
    bool run(Blend const& b, float s = 2.0f) { return b.smodifycol(rec, s); }

    RayCore ray{};
    rgb filter{1, 1, 1};
    ShapeObject obj{nullptr, 0.0f, nullptr, nullptr, nullptr};
    OctTraversBlend rec{&ray, &filter};
};

// Counts its calls and passes the light.
class CountingBlend : public Blend {
public:
    bool smodifycol(OctTraversBlend& b, float) const override {
        ++calls;
        seenNg = b.ray->Ng;
        return true;
    }
    mutable int calls = 0;
    mutable vec seenNg;
};

TEST(Blends, OpaqueAndOneSided) {
    Blend none;
    b_total total;
    Crossing a(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_TRUE(a.run(none));
    EXPECT_TRUE(near(a.filter, rgb(1, 1, 1), 0.0f));
    EXPECT_FALSE(a.run(total));
    EXPECT_TRUE(near(a.filter, rgb(0, 0, 0), 0.0f));

    struct Case {
        signed char side;
        float dz; // direction's z against Ng = +z
        bool passes;
    } cases[] = {{1, 0, true}, {1, 1, true}, {1, -1, false}, {-1, 0, true}, {-1, -1, true}, {-1, 1, false}};
    for (Case const& c : cases) {
        b_sstotal b(c.side);
        Crossing x(vec(1, 0, c.dz), vec(0, 0, 1));
        EXPECT_EQ(x.run(b), c.passes) << int(c.side) << " " << c.dz;
        EXPECT_EQ(x.filter.r, c.passes ? 1.0f : 0.0f);
    }
}

TEST(Blends, PartialAbsorbsAlongTheStretch) {
    b_partial p(0x1000, rgb(-2, -1, 4));
    Crossing x(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_TRUE(x.run(p, 3.0f)); // stretch 5 - 3 = 2
    EXPECT_NEAR(x.filter.r, std::exp(-1.0f), 1e-6f);
    EXPECT_NEAR(x.filter.g, std::exp(-2.0f), 1e-6f);
    EXPECT_NEAR(x.filter.b, std::exp(0.5f), 1e-6f);
    // A channel of length 0 lets nothing through instead of infinite light.
    b_partial opaque(0x1000, rgb(0, -1, 0));
    Crossing y(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_TRUE(y.run(opaque, 3.0f));
    EXPECT_EQ(y.filter.r, 0.0f);
    EXPECT_NEAR(y.filter.g, std::exp(-2.0f), 1e-6f);
    EXPECT_EQ(y.filter.b, 0.0f);
}

TEST(Blends, TheGateBlocksCausticsReceiversBehindRefractors) {
    ConstTexture half(rgba(0.5f, 0.5f, 0.5f, 1));
    struct Case {
        uint32_t rayFlags;
        int blendFlags;
        bool superficial; // else Fresnel
        bool passes;
    } cases[] = {
        {0x200000, 0x400, false, false}, // a caustics receiver behind refracting glass
        {0x200000, 0x1000, true, true},  // straight transparency: the texture filters
        {0x200000, 0x800, true, true},
        {0x800, 0, true, false}, // 0x800 rays pass only straight transparency
        {0x800, 0x1000, true, true},
        {0, 0x400, false, true},
    };
    for (Case const& c : cases) {
        b_superficial sup(c.blendFlags, &half);
        b_fresnel fr(c.blendFlags, -1.0f, 1.0f, 1.5f);
        Crossing x(vec(0, 0, -1), vec(0, 0, 1), 0x30000 | RAYF_BLENDING | c.rayFlags);
        bool got = c.superficial ? x.run(sup) : x.run(fr);
        EXPECT_EQ(got, c.passes) << std::hex << c.rayFlags << " " << c.blendFlags;
        if (!c.passes) {
            EXPECT_TRUE(near(x.filter, rgb(0, 0, 0), 0.0f));
        }
        if (c.passes && c.superficial) {
            EXPECT_TRUE(near(x.filter, rgb(0.5f, 0.5f, 0.5f), 0.0f));
        }
    }
}

TEST(Blends, SuperficialFiltersAndStopsAtBlack) {
    ConstTexture tint(rgba(0.5f, 0.25f, 0, 1)), black(rgba(0, 0, 0, 1));
    ConstTexture nan(rgba(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1));
    Crossing x(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_TRUE(x.run(b_superficial(0x1000, &tint)));
    EXPECT_TRUE(x.run(b_superficial(0x1000, &tint)));
    EXPECT_TRUE(near(x.filter, rgb(0.25f, 0.0625f, 0), 0.0f));
    EXPECT_FALSE(Crossing(vec(0, 0, -1), vec(0, 0, 1)).run(b_superficial(0x1000, &black)));
    EXPECT_FALSE(Crossing(vec(0, 0, -1), vec(0, 0, 1)).run(b_superficial(0x1000, &nan)));
    // One-sided: filters where (D.Ng) x side < 0; a side of 0 never filters.
    Crossing front(vec(0, 0, -1), vec(0, 0, 1)), back(vec(0, 0, 1), vec(0, 0, 1));
    EXPECT_TRUE(front.run(b_sssuperficial(0x1000, &black, 0)));
    EXPECT_TRUE(back.run(b_sssuperficial(0x1000, &black, 0)));
    EXPECT_TRUE(near(front.filter, rgb(1, 1, 1), 0.0f));
    EXPECT_TRUE(near(back.filter, rgb(1, 1, 1), 0.0f));
    EXPECT_FALSE(front.run(b_sssuperficial(0x1000, &black, 1)));
}

// Unpolarised Fresnel reflectance from the angles: Snell gives the transmission angle, then
// Rs = ((n1 cos i - n2 cos t) / (n1 cos i + n2 cos t))^2, Rp = ((n1 cos t - n2 cos i) / (...))^2.
float fresnelByAngles(float n1, float n2, float incidence) {
    float st = n1 / n2 * std::sin(incidence);
    if (st >= 1.0f) return 1.0f;
    float ci = std::cos(incidence), ct = std::sqrt(1 - st * st);
    float rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct);
    float rp = (n1 * ct - n2 * ci) / (n1 * ct + n2 * ci);
    return (rs * rs + rp * rp) / 2;
}

TEST(Blends, FresnelTransmission) {
    // At normal incidence glass of index 1.5 reflects ((n - 1) / (n + 1))^2 = 0.04: a blend set
    // to pass the transmitted fraction (scale -1, offset 1) passes 0.96.
    b_fresnel glass(0x400, -1.0f, 1.0f, 1.5f);
    Crossing head(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_TRUE(head.run(glass));
    EXPECT_NEAR(head.filter.r, 0.96f, 1e-6f);
    EXPECT_NEAR(b_fresnel::reflectance(-1.0f, 1.5f), 0.04f, 1e-7f);
    EXPECT_NEAR(b_fresnel::reflectance(1.0f, 1.5f), 0.04f, 1e-7f); // the same from inside

    for (float a : {10.0f, 30.0f, 45.0f, 60.0f, 80.0f}) {
        // Entering: n1 = 1, n2 = 1.5; leaving: n1 = 1.5, n2 = 1.
        EXPECT_NEAR(b_fresnel::reflectance(-std::cos(a * deg), 1.5f), fresnelByAngles(1, 1.5f, a * deg),
                    2e-6f)
            << a;
        EXPECT_NEAR(b_fresnel::reflectance(std::cos(a * deg), 1.5f), fresnelByAngles(1.5f, 1, a * deg), 2e-6f)
            << a;
    }
    // Beyond the critical angle nothing is transmitted: the shadow ray is blocked.
    Crossing inside(dirAt(60), vec(0, 0, 1));
    EXPECT_FALSE(inside.run(glass));
    EXPECT_TRUE(near(inside.filter, rgb(0, 0, 0), 0.0f));
    // Index 1 reflects nothing: the factor is the offset.
    Crossing any(vec(1, 0, -0.3f), vec(0, 0, 1));
    EXPECT_TRUE(any.run(b_fresnel(0x400, -1.0f, 0.7f, 1.0f)));
    EXPECT_NEAR(any.filter.g, 0.7f, 1e-7f);
}

TEST(Blends, FresnelUsesTheCrossedSurfacesBump) {
    // A bump that tilts the shading normal by 60 degrees changes the angle the blend sees.
    ConstTexture flat(rgba(1, 1, 1, 1), vec(std::tan(60 * deg), 0, 0));
    Surface plain;
    SurfaceBumpMap bumped(&plain, &flat, 1.0f);
    Crossing x(vec(0, 0, -1), vec(0, 0, 1));
    x.obj.surface = &bumped;
    x.ray.Ns = vec(0, 1, 0); // stale: the blend prepares the hit again
    EXPECT_TRUE(x.run(b_fresnel(0x400, -1.0f, 1.0f, 1.5f)));
    EXPECT_NEAR(x.filter.r, 1.0f - fresnelByAngles(1, 1.5f, 60 * deg), 2e-6f);
}

TEST(Blends, TwoSidedAndChained) {
    CountingBlend front, back;
    b_dside two(&front, &back);
    Crossing fromFront(vec(0, 0, 1), vec(0, 0, 1)); // D.Ng > 0
    EXPECT_TRUE(fromFront.run(two));
    EXPECT_EQ(front.calls, 1);
    EXPECT_EQ(front.seenNg, vec(0, 0, 1));
    Crossing fromBack(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_TRUE(fromBack.run(two));
    EXPECT_EQ(back.calls, 1);
    EXPECT_EQ(back.seenNg, vec(0, 0, -1));    // turned round for the back blend
    EXPECT_EQ(fromBack.ray.Ng, vec(0, 0, 1)); // and back again
    EXPECT_EQ(fromBack.ray.N, vec(0, 0, 1));

    b_total total;
    CountingBlend second;
    Crossing x(vec(0, 0, -1), vec(0, 0, 1));
    EXPECT_FALSE(x.run(b_hybrid(&total, &second)));
    EXPECT_EQ(second.calls, 0);
    EXPECT_TRUE(x.run(b_hybrid(&front, &second)));
    EXPECT_EQ(second.calls, 1);
}

} // namespace
