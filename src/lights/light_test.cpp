/*
 * Exercises the light base class and its positioned, directional and ambient kinds together with
 * the receiver responses that weigh incoming light. Small derived lights, a callback sink, fake
 * textures and a fake octree record what they are handed, so the tests check both the answers and
 * the state passed along the way. The shadow cases follow one path: a shading ray is turned into a
 * shadow ray, then the light's flags, the ray's flags and the contribution decide whether the
 * octree is walked. Output arguments are often pre-filled with values the code would not produce,
 * so that a skipped write shows up.
 */
#include "lights/light.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "shapes/p_ver.h"
#include "lights/light_test_support.h"

namespace {

// Compares per component with a tolerance, for results that went through a normalisation or an
// offset; values that are merely copied are compared exactly elsewhere.
void expectVec(vec const& a, vec const& b, float tol = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

LightPos pointAt(vec const& p, rgb const& c) {
    LightPos l{};
    l.position = p;
    l.words.color = c;
    l.flags = LIGHTF_SHADOWS;
    return l;
}

// A light that gives a direction (as a light at infinity does).
class DirectionalLight : public LightPos {
public:
    // Answering true is what makes the cosine methods and the texture set-up use this direction; a
    // light that answers false is handled by its position or by the texture's mean.
    bool getDirection(vec const&, vec* out, float) const override {
        *out = dir;
        return true;
    }
    vec dir{0.0f, 0.0f, 1.0f};
};

// Records what irradiance saw and answers a fixed colour.
class RecordingLight : public LightPos {
public:
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        seenWeight = ray.weight;
        seenFlags = ray.flags;
        out = rgb(0.3f, 0.6f, 0.9f);
    }
    // Mutable because irradiance is const. The start value of -1 cannot be mistaken for the weight
    // 0 that the importance test expects to see.
    mutable float seenWeight = -1.0f;
    mutable uint32_t seenFlags = 0;
};

// Keeps only the latest post, so the counter is what reveals a second one.
class Collect : public IrradianceCallbackHandler {
public:
    void post(rgb const& c, vec const& d) const override {
        colour = c;
        direction = d;
        calls++;
    }
    mutable rgb colour{0, 0, 0};
    mutable vec direction{0, 0, 0};
    mutable int calls = 0;
};

TEST(Light, DefaultsOfTheInterface) {
    Light l{};
    // Starting from 7s proves that the position is zeroed even though the call answers false; the
    // axis scaled by 2 below does the same for the orientation.
    vec p(7, 7, 7);
    EXPECT_FALSE(l.getPosition(&p, 0.5f));
    EXPECT_EQ(p, vec(0, 0, 0));
    axis a(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2));
    EXPECT_FALSE(l.getOrientation(&a, 0.5f));
    EXPECT_EQ(a, axis::identity());
    EXPECT_EQ(l.pathFlags(), 13);
    EXPECT_TRUE(l.initExitRaytrace(nullptr));
    EXPECT_FALSE(l.isPhysicall());
    EXPECT_EQ(l.cripledPower(), 0.0f);
    EXPECT_EQ(l.cripledGetPhotons(10, nullptr), 0ul);
    LightPowerInfo info{nullptr, nullptr, 5.0f};
    l.powerInfo(info);
    EXPECT_EQ(info.power, 0.0f);

    // A point light writes its direction but still answers false; the cosines of the surfaces that
    // shade by a light's direction take the way to its position instead.
    LightPos pl = pointAt(vec(0, 0, 10), rgb(1, 1, 1));
    vec d;
    EXPECT_FALSE(pl.getDirection(vec(0, 0, 0), &d, 0.5f));
    expectVec(d, vec(0, 0, 1));
    EXPECT_FLOAT_EQ(pl.cosineDiffuse(vec(0, 0, 1), vec(0, 0, 0), 0.5f), 1.0f);
    // The way from (10, 0, 0) to the light is (-10, 0, 10), whose normalised z is 10 / sqrt(200) =
    // sqrt(0.5).
    EXPECT_FLOAT_EQ(pl.cosineDiffuse(vec(0, 0, 1), vec(10, 0, 0), 0.5f), std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(pl.cosineReflection(vec(0, 0, 5), vec(0, 0, 1), vec(0, 0, 0), 0.5f), 1.0f);
    EXPECT_EQ(pl.cosineDiffuse(vec(0, 0, 1), vec(0, 0, 10), 0.5f), 0.0f) << "at the light: no direction";
    EXPECT_EQ(l.cosineDiffuse(vec(0, 0, 1), vec(0, 0, 0), 0.5f), 0.0f) << "no position, no direction";
    EXPECT_TRUE(pl.getPosition(&p, 0.9f));
    EXPECT_EQ(p, vec(0, 0, 10));
}

TEST(Light, CosinesWithADirection) {
    DirectionalLight l{};
    l.dir = vec(0.6f, 0.0f, 0.8f);
    EXPECT_NEAR(l.cosineDiffuse(vec(0, 0, 1), vec(0, 0, 0), 0.5f), 0.8f, 1e-6f);
    // R = 2 (N.L) N - L = (-0.6, 0, 0.8); viewer along (-3, 0, 4) / 5 gives R . v = 1.
    EXPECT_NEAR(l.cosineReflection(vec(-3, 0, 4), vec(0, 0, 1), vec(0, 0, 0), 0.5f), 1.0f, 1e-5f);
    // The viewer vector has length 5 and is normalised by the method: (0.6, 0, 0.8) against R =
    // (-0.6, 0, 0.8) gives 0.28.
    EXPECT_NEAR(l.cosineReflection(vec(3, 0, 4), vec(0, 0, 1), vec(0, 0, 0), 0.5f), -0.36f + 0.64f, 1e-5f);
}

TEST(Light, TextureWordsAndColourPower) {
    Light l{};
    l.words.color = rgb(0.2f, 0.4f, 0.9f);
    // The power of an untextured light is the mean of its channels: (0.2 + 0.4 + 0.9) / 3 = 0.5.
    EXPECT_NEAR(l.colorPower(), 0.5f, 1e-6f);
    rgb c;
    l.getStaticColor(&c);
    EXPECT_EQ(c.b, 0.9f);
    // A null texture leaves the light untextured, and the call still returns the light itself.
    EXPECT_EQ(l.setTexture(nullptr, 3.0f), &l);
    EXPECT_EQ(l.flags & LIGHTF_TEXTURED, 0u);

    HitPointTexture t1, t2;
    l.setTexture(&t1, 3.0f);
    EXPECT_TRUE(l.flags & LIGHTF_TEXTURED);
    EXPECT_EQ(l.texture(), &t1);
    // The intensity, not the words that hold the texture pointer.
    EXPECT_EQ(l.colorPower(), 3.0f);
    l.getStaticColor(&c);
    EXPECT_EQ(c.r, 3.0f);
    EXPECT_EQ(c.g, 3.0f);
    // The plain form replaces the texture each time.
    l.setTexture(&t2, 1.5f);
    EXPECT_EQ(l.texture(), &t2);
    EXPECT_EQ(l.intensity(), 1.5f);
}

TEST(LightPos, SetTextureOnce) {
    // No direction: the intensity is the texture's mean.
    LightPos l = pointAt(vec(1, 2, 3), rgb(1, 1, 1));
    HitPointTexture t(0.75f), other(9.0f);
    l.setTexture(static_cast<Texture*>(nullptr));
    EXPECT_EQ(l.flags & LIGHTF_TEXTURED, 0u);
    l.setTexture(&t);
    EXPECT_EQ(l.texture(), &t);
    EXPECT_EQ(l.intensity(), 0.75f);
    // The mean is read without evaluating the texture at a point.
    EXPECT_EQ(t.calls, 0);
    l.setTexture(&other); // already textured: nothing changes
    EXPECT_EQ(l.texture(), &t);
    EXPECT_EQ(l.intensity(), 0.75f);

    // With a direction: the texture seen from the light along it, once.
    DirectionalLight d{};
    d.position = vec(0.3f, 0.6f, 1.5f);
    d.dir = vec(0, 1, 0);
    // The mean of 9 is a decoy: if the set-up fell back to it, the intensity below would be 9 and
    // not 0.8.
    HitPointTexture t3(9.0f);
    d.setTexture(&t3);
    EXPECT_EQ(t3.calls, 1);
    // The fake texture answers the hit point as its colour, so the light's position gives (0.3 +
    // 0.6 + 1.5) / 3 = 0.8.
    EXPECT_NEAR(d.intensity(), 0.8f, 1e-6f);
    EXPECT_EQ(t3.last.hitPoint, vec(0.3f, 0.6f, 1.5f));
    EXPECT_EQ(t3.last.origin, vec(0.3f, 0.6f, 1.5f));
    EXPECT_EQ(t3.last.direction, vec(0, 1, 0));
    EXPECT_EQ(t3.last.Ng, vec(0, 1, 0));
    EXPECT_EQ(t3.last.Ns, vec(0, 1, 0));
    EXPECT_EQ(t3.last.flags, 0x30000u);
}

TEST(Light, ModColor) {
    LightPos l = pointAt(vec(0, 0, 0), rgb(0.5f, 2.0f, 4.0f));
    RayCore ray{};
    ray.hitPoint = vec(0.1f, 0.2f, 0.3f);
    rgb c(1.0f, 1.0f, 0.5f);
    l.modColor(&ray, &c);
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.g, 2.0f);
    EXPECT_EQ(c.b, 2.0f);

    HitPointTexture t;
    // The qualified call takes the base form with an explicit intensity, not the set-once form of
    // the positioned light.
    l.Light::setTexture(&t, 1.0f);
    c = rgb(2, 2, 2);
    l.modColor(&ray, &c);
    // The texture's colour at the hit point, 0.1 in red and 0.3 in blue, multiplies the 2 already
    // held.
    EXPECT_NEAR(c.r, 0.2f, 1e-6f);
    EXPECT_NEAR(c.b, 0.6f, 1e-6f);

    // A vertex is textured at its position on the light; its hit point comes back unchanged.
    p_ver v{};
    v.ray.origin = vec(0.5f, 0.25f, 1.0f);
    v.ray.hitPoint = vec(9, 9, 9);
    v.brdf = rgb(1, 1, 1);
    l.modColor(&v);
    EXPECT_EQ(v.brdf.r, 0.5f);
    EXPECT_EQ(v.brdf.g, 0.25f);
    EXPECT_EQ(v.ray.hitPoint, vec(9, 9, 9));
}

TEST(Light, ImportanceRestoresTheRay) {
    RecordingLight l{};
    l.position = vec(0, 0, 1);
    RayCore ray{};
    ray.weight = 0.7f;
    ray.flags = 0x12345u | RAYF_SHADOW_TESTS;
    LightRDFOne one;
    // Importance is the mean of the irradiance answered, (0.3 + 0.6 + 0.9) / 3. It is asked at
    // weight 0 and without shadow tests, and both must be put back because the caller goes on
    // using the same ray.
    EXPECT_NEAR(l.importance(ray, one), 0.6f, 1e-6f);
    EXPECT_EQ(l.seenWeight, 0.0f);
    EXPECT_EQ(l.seenFlags, (0x12345u | RAYF_SHADOW_TESTS) & ~RAYF_SHADOW_TESTS);
    EXPECT_EQ(ray.weight, 0.7f);
    EXPECT_EQ(ray.flags, 0x12345u | RAYF_SHADOW_TESTS);

    // The callback form hands the irradiance and the direction toward the light.
    ray.hitPoint = vec(0, 0, -1);
    Collect sink;
    l.irradianceCallback(ray, one, sink);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_NEAR(sink.colour.b, 0.9f, 1e-6f);
    expectVec(sink.direction, vec(0, 0, 1));
}

TEST(LightAmbient, OnlyDiffuseReceiversSeeIt) {
    LightAmbient a{};
    a.words.color = rgb(0.1f, 0.2f, 0.3f);
    RayCore ray{};
    rgb out(5, 5, 5);
    LightRDFDiffuse diffuse(2.0f);
    a.irradiance(ray, diffuse, out);
    // The response's own weight of 2 does not scale the ambient colour.
    EXPECT_EQ(out.g, 0.2f);
    LightRDFOne one;
    a.irradiance(ray, one, out);
    // Black has to be written explicitly, since the colour still holds the result of the diffuse
    // call.
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_EQ(out.b, 0.0f);
}

TEST(LightRDF, Responses) {
    RayCore ray{};
    ray.Ns = vec(0, 0, 1);
    RayCore shadow{};
    shadow.direction = vec(0, 0.6f, 0.8f);
    vec toLight(0, 0.6f, 0.8f), below(0, 0.6f, -0.8f);
    struct Case {
        LightRDF const* rdf;
        float rdfAbove, rdfBelow, chance;
        bool diffuse;
    };
    // The surface normal is +z, so the direction above has cosine 0.8. The weight 0.5 halves only
    // the chance, 0.4 / pi against 0.8 / pi, and leaves the response at 0.8.
    LightRDFOne one;
    LightRDFDiffuseBase lambert;
    LightRDFDiffuse weighted(0.5f);
    LightWghtFakeHelper fake;
    Case cases[] = {
        {&one, 1.0f, 1.0f, 1.0f, false},
        {&lambert, 0.8f, 0.0f, 0.8f / 3.1415927f, true},
        {&weighted, 0.8f, 0.0f, 0.4f / 3.1415927f, true},
        {&fake, 3.1415927f, 3.1415927f, 1.0f, false},
    };
    for (auto const& c : cases) {
        rgb out;
        c.rdf->incomingRdf(ray, toLight, out);
        EXPECT_NEAR(out.r, c.rdfAbove, 1e-6f);
        EXPECT_EQ(out.r, out.b);
        c.rdf->incomingRdf(ray, below, out);
        EXPECT_NEAR(out.g, c.rdfBelow, 1e-6f);
        EXPECT_NEAR(c.rdf->incomingTraceChance(ray, shadow), c.chance, 1e-6f);
        EXPECT_EQ(c.rdf->isDiffuse(), c.diffuse);
    }
    // The chance was asked last, with the direction above the surface, so this also shows that
    // only the response call records a direction.
    EXPECT_EQ(fake.lastDirection, below);
}

TEST(Light, ShadowRaySetUp) {
    RayCore shading{};
    shading.hitPoint = vec(4, -8, 2);
    shading.Ng = vec(0, 0, 1);
    shading.flags = RAYF_DIFFERENTIALS | RAYF_SHADOW_TESTS | 0x4;
    shading.weight = 0.25f;
    RayRoot root;
    shading.root = &root;
    RayCore shadow{};
    // A stale minimum distance, which the set-up must reset because the record is reused between
    // rays.
    shadow.minDist = 5.0f;
    Light::shadowRayTo(shading, vec(4, -8, 12), &shadow);
    // The push along the geometric normal scales with the hit point's largest absolute coordinate,
    // here 8, and the distance to the light shrinks by the same amount.
    float eps = 8.0f / 16384.0f;
    expectVec(shadow.origin, vec(4, -8, 2 + eps));
    expectVec(shadow.direction, vec(0, 0, 1));
    EXPECT_NEAR(shadow.dist, 10.0f - eps, 1e-5f);
    // Only the differentials bit is dropped; the other bits carry over and the shadow bit is
    // added.
    EXPECT_EQ(shadow.flags, RAYF_SHADOW_TESTS | 0x4u | RAYF_SHADOW_RAY);
    EXPECT_EQ(shadow.weight, 0.25f);
    EXPECT_EQ(shadow.root, &root);
    EXPECT_EQ(shadow.minDist, 0.0f);

    // A light point on the pushed origin: length 0, zero direction.
    Light::shadowRayTo(shading, shadow.origin, &shadow);
    EXPECT_EQ(shadow.dist, 0.0f);
    EXPECT_EQ(shadow.direction, vec(0, 0, 0));

    Light::shadowRayAlong(shading, vec(0, 1, 0), &shadow);
    // A direction has no end point, so the ray reaches as far as a float allows.
    EXPECT_EQ(shadow.dist, FLT_MAX);
    EXPECT_EQ(shadow.direction, vec(0, 1, 0));
}

TEST(Light, ShadowsOnlyWhenAllAsk) {
    FakeOctree octree;
    RayRoot root;
    root.octree = &octree;
    struct Case {
        rgb contribution;
        uint32_t lightFlags, rayFlags;
        bool filtered;
    } cases[] = {
        {rgb(1, 1, 1), LIGHTF_SHADOWS, RAYF_SHADOW_TESTS, true},
        {rgb(0, 0, 0), LIGHTF_SHADOWS, RAYF_SHADOW_TESTS, false},
        {rgb(-1, 0.5f, 0.4f), LIGHTF_SHADOWS, RAYF_SHADOW_TESTS, false}, // mean not above 0
        {rgb(1, 1, 1), 0, RAYF_SHADOW_TESTS, false},
        {rgb(1, 1, 1), LIGHTF_SHADOWS, 0, false},
    };
    // Each through the three roads: a plain ray, a walk record of the light's own, and the
    // answers asked once for an evaluation's rays.
    for (auto const& c : cases) {
        for (int road = 0; road < 3; road++) {
            SCOPED_TRACE(road);
            Light l{};
            l.flags = c.lightFlags;
            OctTravers shadow{};
            shadow.root = &root;
            shadow.flags = c.rayFlags;
            rgb col = c.contribution;
            // The octree is shared by all cases and roads, so blends are counted as a difference.
            int before = octree.blends;
            if (road == 0)
                l.applyShadow(static_cast<RayCore&>(shadow), &col);
            else if (road == 1)
                l.applyShadow(shadow, &col);
            else
                Light::applyShadow(l.shadowTests(shadow), shadow, &col);
            EXPECT_EQ(octree.blends - before, c.filtered ? 1 : 0);
            // The fake octree's filter halves the green channel when it is walked; otherwise the
            // contribution must come back untouched.
            EXPECT_EQ(col.g, c.contribution.g * (c.filtered ? 0.5f : 1.0f));
        }
    }
    // A root without an octree tests nothing, on any road.
    RayRoot bare;
    Light l{};
    l.flags = LIGHTF_SHADOWS;
    OctTravers shadow{};
    shadow.root = &bare;
    shadow.flags = RAYF_SHADOW_TESTS;
    Light::ShadowTests tests = l.shadowTests(shadow);
    // Light and ray both ask for shadows here, so the missing octree alone decides; a null octree
    // in the answers means there is nothing to test.
    EXPECT_EQ(tests.octree, nullptr);
    rgb col(1, 1, 1);
    Light::applyShadow(tests, shadow, &col);
    l.applyShadow(shadow, &col);
    EXPECT_EQ(col.g, 1.0f);
}

} // namespace
