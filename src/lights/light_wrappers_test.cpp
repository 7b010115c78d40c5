#include "lights/light_wrappers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "shapes/p_ver.h"
#include "lights/light_cache.h"
#include "lights/light_probe.h"
#include "lights/light_test_support.h"
#include "lights/point_lights.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A light at the origin that answers black when dark (a shadowed point), else white, and counts
// its calls; it records the weight it saw.
class ProbeLight : public LightPos {
public:
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        calls++;
        seenWeight = ray.weight;
        seenFlags = ray.flags;
        out = dark ? rgb(0, 0, 0) : rgb(1, 1, 1);
    }
    void powerInfo(LightPowerInfo& info) const override { info.power = 4.0f; }
    bool dark = true;
    // Atomic: the concurrency test calls it from several threads.
    mutable std::atomic<int> calls{0};
    mutable std::atomic<float> seenWeight{0};
    mutable std::atomic<uint32_t> seenFlags{0};
};

RayCore rayAt(RayRoot* root, vec const& p) {
    RayCore r{};
    r.hitPoint = p;
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    r.root = root;
    r.weight = 0.5f;
    r.flags = RAYF_NEW_RAY;
    return r;
}

// A point at distance d in the light's xz plane at angle phi.
vec around(float d, float phiDeg) {
    float p = phiDeg * kPi / 180.0f;
    return vec(d * std::cos(p), 0.0f, d * std::sin(p));
}

TEST(LightShadowCache, KnownShadowsSpareTheInnerLight) {
    RayRoot root;
    ProbeLight inner{};
    inner.position = vec(0, 0, 0);
    // One elevation row of three azimuth cells: every neighbourhood spans at least two cells.
    LightShadowCache* cache = LightShadowCache::make(nullptr, &inner, 1, 0.5f);
    ASSERT_NE(cache, nullptr);
    cache->initExitRaytrace(nullptr);
    LightRDFOne one;
    rgb c;

    // A fresh cache knows nothing: even a very far point asks the inner light.
    RayCore far = rayAt(&root, around(100, 10));
    cache->irradiance(far, one, c);
    EXPECT_EQ(inner.calls, 1);

    // Shadowed points at distance 2 all around fill every cell.
    for (float phi = 0; phi < 360; phi += 30) {
        RayCore r = rayAt(&root, around(2, phi));
        cache->irradiance(r, one, c);
    }
    // The far point was filed at 100 in its cell; a new frame starts from a clear grid.
    cache->initExitRaytrace(nullptr);
    for (float phi = 0; phi < 360; phi += 30) {
        RayCore r = rayAt(&root, around(2, phi));
        cache->irradiance(r, one, c);
    }
    // Points asked in full are filed too (the inner light answers black), so the nearer cases
    // come last.
    struct Case {
        float d;
        bool asked;
    } cases[] = {{50, false}, {3.01f, false}, {2.99f, true}, {1, true}};
    for (Case const& k : cases) {
        SCOPED_TRACE(k.d);
        for (float phi : {15.0f, 135.0f, 255.0f}) {
            inner.calls = 0;
            RayCore r = rayAt(&root, around(k.d, phi));
            c = rgb(5, 5, 5);
            cache->irradiance(r, one, c);
            EXPECT_EQ(inner.calls, k.asked ? 1 : 0) << phi;
            EXPECT_EQ(c.r, 0.0f);
        }
    }
    // Lit points never enter the cache.
    cache->initExitRaytrace(nullptr);
    inner.dark = false;
    for (float phi = 0; phi < 360; phi += 30) {
        RayCore r = rayAt(&root, around(2, phi));
        cache->irradiance(r, one, c);
        EXPECT_EQ(c.r, 1.0f);
    }
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cache->cells()[i].load(), 0.0f);
    ::operator delete(cache);
}

TEST(LightShadowCache, ConcurrentRecordsKeepTheLargestDistance) {
    ProbeLight inner{};
    LightShadowCache* cache = LightShadowCache::make(nullptr, &inner, 1, 0.0f);
    ASSERT_NE(cache, nullptr);
    // Every thread files shadowed points in one direction at rising distances; the cell must end
    // at the largest of all.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([cache, t] {
            RayRoot root;
            LightRDFOne one;
            rgb c;
            for (int i = 1; i <= 2000; i++) {
                RayCore r = rayAt(&root, around(static_cast<float>(i * 4 + t), 60));
                cache->irradiance(r, one, c);
            }
        });
    for (std::thread& t : threads)
        t.join();
    float largest = 0;
    for (int i = 0; i < 3; i++)
        largest = std::max(largest, cache->cells()[i].load());
    EXPECT_EQ(largest, 8003.0f);
    ::operator delete(cache);
    EXPECT_EQ(LightShadowCache::make(nullptr, &inner, 0, 0.0f), nullptr);
}

TEST(LightWrappers, RangeLimiterCutsAndOffsetsWithoutGoingNegative) {
    RayRoot root;
    RayCore ray = rayAt(&root, vec(0, 0, 0));
    LightFarPoint inner{};
    inner.init(vec(0, 0, 2), rgb(1, 1, 1));
    LightRangeLimiter limiter{};
    struct Case {
        float range, offset, lightAt, expected;
    } cases[] = {{3, 0.25f, 2, 0.75f}, {2, 0.25f, 2, 0}, {1, 0, 2, 0}, {3, 2.0f, 2, 0}, {0, 0, 0, 0}};
    for (Case const& k : cases) {
        inner.position = vec(0, 0, k.lightAt);
        limiter.init(&inner, k.range, k.offset);
        rgb c;
        limiter.irradiance(ray, LightRDFOne(), c);
        EXPECT_EQ(c.g, k.expected) << k.range << " " << k.offset;
    }
}

TEST(LightWrappers, UnseenByRaysHidesOnlyFromTheDirectLightProbe) {
    RayRoot root;
    RayCore ray = rayAt(&root, vec(0, 0, 0));
    ProbeLight inner{};
    inner.dark = false;
    LightUnseenByRays unseen{};
    unseen.wrap(&inner);
    struct Case {
        uint32_t flags;
        float expected;
    } cases[] = {{0, 1}, {0x200, 0}, {0x200 | 0x400000, 1}, {0x400000, 1}, {0x200 | 0x100000, 0}};
    for (Case const& k : cases) {
        ray.flags = RAYF_NEW_RAY | k.flags;
        rgb c;
        unseen.irradiance(ray, LightRDFOne(), c);
        EXPECT_EQ(c.r, k.expected) << std::hex << k.flags;
    }
    // Through the light loop: the plain sum sees it, the flagged probe for direct light does not.
    ray.flags = RAYF_NEW_RAY;
    LightInfo info{&unseen, nullptr, 0.0f};
    LightInfo* entries[] = {&info};
    light_cache list;
    list.entries = entries;
    list.length = 1;
    rgb c, direct, caustics(0, 0, 0);
    sumLightIrradiance(list, ray, LightRDFOne(), c, false);
    EXPECT_EQ(c.r, 1.0f);
    probeLightWithSurfaceFlagsCore(list, CausticsLookup{nullptr, nullptr}, ray, LightRDFOne(), direct,
                                   caustics, SURFF_DIRECT_LIGHT);
    EXPECT_EQ(direct.r, 0.0f);
    list.entries = nullptr;
    list.length = 0;
}

TEST(LightWrappers, PhotonMultiplierScalesPowerAndPhotonRays) {
    RayRoot root;
    ProbeLight inner{};
    inner.dark = false;
    LightPhotonMultiplier mult{};
    mult.wrap(&inner);
    mult.numberMultiplier = 3.0f;
    mult.powerMultiplier = 0.25f;
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    mult.powerInfo(info);
    EXPECT_EQ(info.power, 12.0f);

    struct Case {
        uint32_t flags;
        float weight, seen, out;
    } cases[] = {{0, 0.2f, 0.2f, 1}, {0x80, 0.2f, 0.6f, 0.25f}, {0x80, 0.5f, 1.0f, 0.25f}};
    for (Case const& k : cases) {
        RayCore ray = rayAt(&root, vec(0, 0, 0));
        ray.flags = RAYF_NEW_RAY | k.flags;
        ray.weight = k.weight;
        rgb c;
        mult.irradiance(ray, LightRDFOne(), c);
        EXPECT_NEAR(inner.seenWeight, k.seen, 1e-6f);
        EXPECT_EQ(c.b, k.out);
        EXPECT_EQ(ray.weight, k.weight);
        EXPECT_EQ(ray.flags, RAYF_NEW_RAY | k.flags);
    }
}

TEST(LightWrappers, FarSpotCasterPowerIsTheShareOfDirectionsMeetingTheScene) {
    l_fadepoint inner{};
    inner.init(vec(0, 0, 0), rgb(8, 8, 8));
    LightFarSpotCaster far{};
    far.wrap(&inner);
    // Cube [-1, 1]^3: bounding sphere of radius sqrt 3 around the origin.
    Cube box(vec(-1, -1, -1), vec(1, 1, 1));
    struct Case {
        vec light;
        float share; // solid angle of the cone onto the sphere over 4 pi
    } cases[] = {
        // Seen from 2 sqrt 3 away the sphere subtends a half angle of 30 degrees.
        {vec(2 * std::sqrt(3.0f), 0, 0), 0.5f * (1.0f - std::cos(kPi / 6))},
        {vec(0, 0, 100), 0.5f * (1.0f - std::sqrt(1.0f - 3.0f / 10000.0f))},
        // From inside the sphere (and from its centre) every direction meets the scene.
        {vec(0.5f, 0, 0), 1.0f},
        {vec(0, 0, 0), 1.0f},
    };
    for (Case const& k : cases) {
        inner.position = k.light;
        far.coverScene(box);
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        far.powerInfo(info);
        EXPECT_TRUE(std::isfinite(info.power));
        EXPECT_NEAR(info.power, 8.0f * k.share, 1e-5f) << k.light.x << " " << k.light.z;
    }
}

TEST(LightWrappers, FakePhotonEmitterConnectsThroughWhatArrives) {
    RayRoot root;
    LightFarPoint inner{};
    inner.init(vec(0, 0, 5), rgb(0.5f, 1, 2));
    inner.flags = 0;
    LightFakePhotonEmitter fake{};
    fake.wrap(&inner);
    fake.power = 7.0f;
    EXPECT_EQ(fake.pathFlags(), 12);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    fake.powerInfo(info);
    EXPECT_EQ(info.power, 7.0f);

    p_ver v{}, next{};
    v.ray.root = next.ray.root = &root;
    v.next = &next;
    next.ray.origin = vec(0, 0, 0);
    next.ray.Ng = next.ray.N = next.ray.Ns = vec(0, 0, 1);
    EXPECT_EQ(fake.pathPick(&v), 1.0f);
    EXPECT_EQ(v.el, &fake);
    EXPECT_EQ(fake.pathConnect(&v), 1.0f);
    // pi times the light arriving at the connected point; placed one unit back toward the light.
    EXPECT_NEAR(v.brdf.r, 0.5f * kPi, 1e-5f);
    EXPECT_NEAR(v.brdf.b, 2.0f * kPi, 1e-5f);
    EXPECT_NEAR((v.ray.origin - vec(0, 0, 1)).length(), 0.0f, 1e-6f);
    EXPECT_NEAR((v.ray.direction - vec(0, 0, -1)).length(), 0.0f, 1e-6f);
    EXPECT_NEAR((v.ray.Ns - vec(0, 0, -1)).length(), 0.0f, 1e-6f);

    // A light that never asks the receiver gives no direction and no connection.
    LightAmbient ambient{};
    ambient.words.color = rgb(1, 1, 1);
    fake.wrap(&ambient);
    EXPECT_EQ(fake.pathConnect(&v), 0.0f);
}

} // namespace
