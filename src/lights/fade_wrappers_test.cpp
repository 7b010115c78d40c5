#include "lights/fade_wrappers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lights/light_test_support.h"
#include "lights/point_lights.h"
#include "shapes/p_ver.h"

namespace {

// A white light at (0, 0, d) that answers 1, counts its calls and spoils the ray it is given.
class MeddlingLight : public LightPos {
public:
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        calls++;
        RayCore& r = const_cast<RayCore&>(ray);
        r.weight = 123.0f;
        r.flags = 0xdead;
        out = rgb(1, 1, 1);
    }
    void powerInfo(LightPowerInfo& info) const override { info.power = -2.0f; }
    mutable int calls = 0;
};

RayCore rayAt(RayRoot* root) {
    RayCore r{};
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    r.root = root;
    r.weight = 0.5f;
    r.flags = RAYF_NEW_RAY;
    return r;
}

TEST(FadeWrappers, DistanceLawsOverTheInnerLight) {
    RayRoot root;
    RayCore ray = rayAt(&root);
    MeddlingLight inner{};
    l_fadedist dist{};
    dist.wrap(&inner);
    dist.multiplier = 3.0f;
    l_fadelinear linear{};
    linear.wrap(&inner);
    linear.range = 4.0f;
    l_fadereverse reverse{};
    reverse.wrap(&inner);
    reverse.range = 3.0f;

    struct Case {
        Light const* light;
        float d, expected;
        bool asked;
    } cases[] = {
        {&dist, 0.5f, 12.0f, true},
        {&dist, 2, 0.75f, true},
        {&dist, 6, 3.0f / 36, true},
        {&linear, 1, 0.75f, true},
        {&linear, 3, 0.25f, true},
        {&linear, 4, 0, false},
        {&linear, 9, 0, false},
        {&reverse, 2, 1.5f, true},
        {&reverse, 6, 0.5f, true},
        // At the light itself the inverse laws have no finite value: nothing arrives.
        {&dist, 0, 0, false},
        {&reverse, 0, 0, false},
        {&linear, 0, 1, true},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "d " << k.d << " expected " << k.expected);
        inner.position = vec(0, 0, k.d);
        inner.calls = 0;
        rgb c;
        k.light->irradiance(ray, LightRDFDiffuseBase(), c);
        EXPECT_TRUE(std::isfinite(c.r));
        EXPECT_NEAR(c.g, k.expected, 1e-6f);
        EXPECT_EQ(inner.calls, k.asked ? 1 : 0);
        // The inner light's changes to the ray do not outlive the call.
        EXPECT_EQ(ray.weight, 0.5f);
        EXPECT_EQ(ray.flags, uint32_t(RAYF_NEW_RAY));
    }
}

TEST(FadeWrappers, PowerAndForwarding) {
    MeddlingLight inner{};
    inner.flags = LIGHTF_SHADOWS | LIGHTF_TWO_SIDED;
    inner.position = vec(1, 2, 3);
    l_fadedist dist{};
    dist.wrap(&inner);
    dist.multiplier = 5.0f;
    EXPECT_EQ(dist.flags, inner.flags);
    EXPECT_EQ(dist.words.color.r, 1.0f);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    dist.powerInfo(info);
    EXPECT_EQ(info.power, 10.0f); // |-2| x 5
    // The inner light gives direct light only (its power negated): photons and paths start on
    // the laws by the most light they let through a sphere, d^2 (1 - d/range) at two thirds of
    // the range for the linear one, range x d at the range for the inverse one, times the
    // inverse-square power of the inner light's colour. Their power itself is none (the laws
    // are no physical fall-off), so that the light counts as one without power.
    l_fadelinear linear{};
    linear.wrap(&inner);
    linear.range = 3.0f;
    info.power = 7.0f;
    linear.pathStartPowerInfo(info);
    EXPECT_FLOAT_EQ(info.power, 2.0f * 9.0f * 4.0f / 27.0f);
    info.power = 7.0f;
    linear.powerInfo(info);
    EXPECT_EQ(info.power, 0.0f);
    EXPECT_FALSE(linear.isPhysicall());
    EXPECT_TRUE(linear.startsPaths());
    l_fadereverse reverse{};
    reverse.wrap(&inner);
    reverse.range = 3.0f;
    reverse.pathStartPowerInfo(info);
    EXPECT_FLOAT_EQ(info.power, 18.0f);
    reverse.powerInfo(info);
    EXPECT_EQ(info.power, 0.0f);
    EXPECT_FALSE(reverse.isPhysicall());
    vec p;
    EXPECT_TRUE(dist.getPosition(&p, 0.5f));
    EXPECT_EQ(p, vec(1, 2, 3));
}

// A light at a position whose path response is white and whose reported power is set.
class EmittingLight : public LightPos {
public:
    void pathBrdf(p_ver* v) const override { v->brdf = rgb(1, 1, 1); }
    void powerInfo(LightPowerInfo& info) const override { info.power = power; }
    float power = 1.0f;
};

// A path's first edge from the wrapper takes the fall-off its direct light has: around a light
// that reports its strength negated (no fall-off of its own; its paths thin out with distance
// already) the multiplier alone, around any other the multiplier over the squared distance from
// the inner light's position (placed as the instance that started the path places it) to the
// point the edge reaches.
TEST(FadeWrappers, FirstEdgeOfAPathFallsOffAsTheDirectLight) {
    RayRoot root;
    OsetRenderInfo placed{vec(0, 0, 2), vec(2, 2, 2), axis::identity()};
    struct Case {
        const char* what;
        float innerPower;
        bool hasNext, atInfinity, instanced;
        vec next;
        float multiplier, expected;
    } cases[] = {
        {"no fall-off of its own", -2, true, false, false, vec(0, 0, 3), 3, 3},
        {"falls off", 2, true, false, false, vec(0, 0, 3), 3, 0.75f},
        {"falls off, farther", 2, true, false, false, vec(0, 0, 7), 3, 3.0f / 36},
        {"power not known", 0, true, false, false, vec(0, 0, 3), 3, 0.75f},
        {"placed by an instance", 2, true, false, true, vec(0, 0, 7), 3, 1.0f / 3},
        {"toward the background", 2, true, true, false, vec(0, 0, 3), 3, 0},
        {"at the light", 2, true, false, false, vec(0, 0, 1), 3, 0},
        {"beside the light, past the largest float", 2, true, false, false, vec(1e-14f, 0, 1), 1e12f, 0},
        {"no edge", 2, false, false, false, vec(0, 0, 0), 3, 3},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        EmittingLight inner{};
        inner.position = vec(0, 0, 1);
        inner.power = k.innerPower;
        l_fadedist dist{};
        dist.wrap(&inner);
        dist.multiplier = k.multiplier;
        p_ver next{};
        next.ray.origin = k.next;
        next.atInfinity = k.atInfinity;
        p_ver v{};
        v.ray.root = &root;
        v.next = k.hasNext ? &next : nullptr;
        if (k.instanced) {
            v.ray.instance = placed;
            v.ray.flags |= RAYF_INSTANCE;
        }
        dist.pathBrdf(&v);
        EXPECT_TRUE(std::isfinite(v.brdf.r));
        EXPECT_NEAR(v.brdf.g, k.expected, 1e-6f);
    }
}

} // namespace
