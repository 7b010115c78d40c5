#include "lights/light_probe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gi/photon_map.h"
#include "gi/photon_search_info.h"
#include "lights/light_cache.h"
#include "lights/light_test_support.h"
#include "lights/point_lights.h"
#include "shapes/p_ver.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Records the ray flags it was asked with and answers a fixed colour.
class FlagsLight : public Light {
public:
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        seen = ray.flags;
        out = rgb(0.5f, 1.0f, 1.5f);
    }
    mutable uint32_t seen = 0;
};

// A light list over caller-owned entries (the list does not own them here).
struct List {
    LightInfo infos[4]{};
    LightInfo* ptrs[4]{};
    light_cache cache;

    explicit List(std::initializer_list<Light*> lights) {
        int i = 0;
        for (Light* l : lights) {
            infos[i].light = l;
            ptrs[i] = l ? &infos[i] : nullptr;
            i++;
        }
        cache.entries = ptrs;
        cache.length = static_cast<uint64_t>(i);
    }
    ~List() {
        cache.entries = nullptr;
        cache.length = 0;
    }
};

RayCore shadingRay(RayRoot* root) {
    RayCore r{};
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    r.root = root;
    r.weight = 1.0f;
    r.flags = RAYF_NEW_RAY;
    return r;
}

TEST(LightProbe, SumsEveryLightUpToTheEndOrTheFirstGap) {
    FakeOctree octree;
    octree.filter = rgb(1, 1, 1);
    RayRoot root;
    root.octree = &octree;
    RayCore ray = shadingRay(&root);

    // Two unshadowed point lights: one overhead (cosine 1), one at 60 degrees (cosine 1/2).
    LightFarPoint overhead{}, slanted{}, unreached{};
    overhead.init(vec(0, 0, 2), rgb(1, 1, 1));
    slanted.init(vec(std::sin(kPi / 3), 0, std::cos(kPi / 3)), rgb(2, 2, 2));
    unreached.init(vec(0, 0, 1), rgb(100, 100, 100));
    LightRDFDiffuseBase lambert;

    List both{&overhead, &slanted}, gap{&overhead, nullptr, &unreached}, none{};
    rgb c(9, 9, 9);
    sumLightIrradiance(both.cache, ray, lambert, c, false);
    EXPECT_NEAR(c.g, 1.0f + 2.0f * 0.5f, 1e-5f);
    sumLightIrradiance(gap.cache, ray, lambert, c, false);
    EXPECT_NEAR(c.g, 1.0f, 1e-5f);
    sumLightIrradiance(none.cache, ray, lambert, c, false);
    EXPECT_EQ(c.g, 0.0f);
    light_cache empty;
    sumLightIrradiance(empty, ray, lambert, c, false);
    EXPECT_EQ(c.r, 0.0f);
}

TEST(LightProbe, FlaggedProbePutsTheSurfaceBitsOnTheRayOnlyWhileLightsAreAsked) {
    RayRoot root;
    RayCore ray = shadingRay(&root);
    FlagsLight light;
    List list{&light};
    LightRDFDiffuse rdf(1.0f);
    CausticsLookup noCaustics{nullptr, nullptr};

    rgb direct(7, 7, 7), caustics(0, 0, 0);
    int surface = SURFF_DIRECT_LIGHT | 0x100000 | 0x400000 | 0x1 | 0x800;
    probeLightWithSurfaceFlagsCore(list.cache, noCaustics, ray, rdf, direct, caustics, surface);
    EXPECT_EQ(light.seen, uint32_t(RAYF_NEW_RAY | 0x500200));
    EXPECT_EQ(ray.flags, uint32_t(RAYF_NEW_RAY));
    EXPECT_EQ(direct.b, 1.5f);

    // Without the direct bit the lights are not asked and direct stays as given.
    light.seen = 0;
    direct = rgb(7, 7, 7);
    probeLightWithSurfaceFlagsCore(list.cache, noCaustics, ray, rdf, direct, caustics, 0x100000);
    EXPECT_EQ(light.seen, 0u);
    EXPECT_EQ(direct.r, 7.0f);
    EXPECT_EQ(caustics.r, 0.0f);
}

// One photon of power 1 at the origin, searched within 0.1: the cone filter's estimate at the
// origin is 3 / (pi r^2).
struct OnePhotonMap {
    PhotonMap map;
    PhotonSearchInfo info;
    float estimate = 3.0f / (kPi * 0.01f);
    OnePhotonMap() {
        vec up(0, 0, 1);
        map.allocPackPhoton()->set(vec(0, 0, 0), rgb(1, 1, 1), &up);
        map.startCollecting();
        PhotonKdBuildContext ctx;
        map.kdize(ctx);
        info.defaults();
        info.radius = 0.1f;
    }
};

TEST(LightProbe, CausticsEstimateIsAddedEvenWithoutLights) {
    OnePhotonMap photons;
    RayRoot root;
    RayCore ray = shadingRay(&root);
    List none{};
    rgb direct(0, 0, 0), caustics(1, 1, 1);
    probeLightWithSurfaceFlagsCore(none.cache, CausticsLookup{&photons.map, &photons.info}, ray,
                                   LightRDFDiffuse(), direct, caustics, SURFF_DIRECT_LIGHT | SURFF_CAUSTICS);
    EXPECT_NEAR(caustics.g, 1.0f + photons.estimate, 1e-3f * photons.estimate);
    EXPECT_EQ(direct.g, 0.0f);
}

TEST(LightProbe, RaysProbeTheirRootsLightsAndCausticsMap) {
    OnePhotonMap photons;
    FlagsLight light;
    List list{&light};
    FakeOctree octree;
    RayRoot root;
    root.octree = &octree;
    root.lights = &list.cache;
    root.causticsMap = &photons.map;
    root.causticsSearch = &photons.info;
    RaySmall ray{};
    static_cast<RayCore&>(ray) = shadingRay(&root);
    float k = photons.estimate;

    // Direct light (0.5, 1, 1.5) and caustics in one colour, added to what it held.
    rgb c(1, 1, 1);
    ray.addLightWithSurfaceFlags(c, SURFF_DIRECT_LIGHT | SURFF_CAUSTICS | 0x400000, 0.5f);
    EXPECT_NEAR(c.r, 1.0f + 0.5f + k, 1e-3f * k);
    EXPECT_NEAR(c.b, 1.0f + 1.5f + k, 1e-3f * k);
    EXPECT_EQ(light.seen, uint32_t(RAYF_NEW_RAY | 0x600200)); // the surface's bits within 0x700200
    EXPECT_EQ(ray.flags, uint32_t(RAYF_NEW_RAY));

    // Into the direct and caustics channels of a sample.
    RgbMulti m;
    m.h.clear();
    m.h.addRgb(mbc_rgb);
    m.clearDiffuse();
    m.c[mbc_direct] = rgb(1, 1, 1);
    ray.addLightWithSurfaceFlags(m, SURFF_DIRECT_LIGHT | SURFF_CAUSTICS, 1.0f);
    EXPECT_EQ(m.c[mbc_direct].g, 2.0f);
    EXPECT_NEAR(m.c[mbc_caustics].g, k, 1e-3f * k);
    EXPECT_EQ(m.c[mbc_indirect].g, 0.0f);

    // Only caustics: nothing is asked of the lights.
    light.seen = 0;
    rgb d(0, 0, 0), caustics(0, 0, 0);
    ray.probeLightWithSurfaceFlagsCore(LightRDFDiffuse(), d, caustics, SURFF_CAUSTICS);
    EXPECT_EQ(light.seen, 0u);
    EXPECT_EQ(d.r, 0.0f);
    EXPECT_NEAR(caustics.r, k, 1e-3f * k);

    // The plain probes neither search the map nor touch the flags.
    rgb plain;
    LightRDFOne one;
    ray.reflectLight(plain, &one);
    EXPECT_EQ(plain.g, 1.0f);
    EXPECT_EQ(light.seen, uint32_t(RAYF_NEW_RAY));
}

// Vertex at p with geometric normal n.
p_ver vertexAt(RayRoot* root, vec const& p, vec const& n) {
    p_ver v{};
    v.ray.origin = p;
    v.ray.Ng = v.ray.N = v.ray.Ns = n;
    v.ray.root = root;
    v.ray.weight = 1.0f;
    v.ray.flags = p_ver::freshRayFlags | RAYF_DIFFERENTIALS;
    v.ray.dist = 5.0f;
    return v;
}

TEST(LightPaths, VisibilityBetweenVerticesIsAllOrNothing) {
    FakeOctree octree;
    RayRoot root;
    root.octree = &octree;
    Light light{};
    // A on a ceiling at height 4 facing down, b on the floor: both pushed off their surfaces.
    float eps = 4.0f / 16384.0f;
    struct Case {
        rgb filter;
        float expected;
    } cases[] = {{rgb(1, 1, 1), 4.0f - eps}, {rgb(1, 1, 0.999f), 0.0f}, {rgb(0, 0, 0), 0.0f}};
    for (Case const& k : cases) {
        octree.filter = k.filter;
        p_ver a = vertexAt(&root, vec(0, 0, 4), vec(0, 0, -1));
        p_ver b = vertexAt(&root, vec(0, 0, 0), vec(0, 0, 1));
        EXPECT_NEAR(light.pathIsVisible(&a, &b), k.expected, 1e-6f);
        EXPECT_NEAR(a.ray.origin.z, 4.0f - eps, 1e-7f);
        EXPECT_EQ(a.ray.dist, 0.0f);
        EXPECT_NEAR(octree.lastBlend.direction.z, 1.0f, 1e-6f);
        EXPECT_EQ(octree.lastBlend.flags, uint32_t(p_ver::freshRayFlags | RAYF_SHADOW_RAY));
    }
    // Two vertices at one point see nothing of each other.
    octree.filter = rgb(1, 1, 1);
    p_ver a = vertexAt(&root, vec(1, 1, 1), vec(0, 0, 1));
    p_ver b = a;
    EXPECT_EQ(light.pathIsVisible(&a, &b), 0.0f);
}

// A surface-like emitter whose own density is a marker value.
class PlaneEmitter : public Light {
public:
    float pathTraceChance(p_ver const*) const override { return 0.375f; }
};

TEST(LightPaths, EmissionDirectionsOfSurfaceLikeLights) {
    RayRoot root;
    root.init(0, 17);
    PlaneEmitter light{};
    vec n = normalized(vec(1, 2, 2));
    struct Case {
        uint32_t flags;
        float chance;
        float backShare; // expected share of directions behind the normal
    } cases[] = {{0, 0.375f, 0.0f}, {LIGHTF_TWO_SIDED, 0.375f, 0.5f}, {LIGHTF_SPHERICAL, 0.07957747f, 0.5f}};
    for (Case const& k : cases) {
        SCOPED_TRACE(k.flags);
        light.flags = k.flags;
        int const count = 10000;
        int back = 0;
        double meanCos = 0;
        for (int i = 0; i < count; i++) {
            p_ver v = vertexAt(&root, vec(0, 0, 0), n);
            EXPECT_EQ(light.lightPathTrace(&v), k.chance);
            EXPECT_NEAR(v.ray.direction.length(), 1.0f, 1e-4f);
            float c = dot(v.ray.direction, n);
            back += c < 0.0f;
            meanCos += std::fabs(c);
        }
        EXPECT_NEAR(double(back) / count, k.backShare, 0.02);
        // Cosine-weighted directions have mean |cos| 2/3, uniform ones 1/2.
        EXPECT_NEAR(meanCos / count, k.flags == LIGHTF_SPHERICAL ? 0.5 : 2.0 / 3.0, 0.02);
    }
}

} // namespace
