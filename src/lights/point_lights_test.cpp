#include "lights/point_lights.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/multi_allocator.h"
#include "shapes/p_ver.h"
#include "lights/light_anim.h"
#include "lights/low_level_anim_info.h"
#include "lights/light_test_support.h"

namespace {

constexpr float kPi = 3.14159265358979f;

float rad(float degrees) {
    return degrees * kPi / 180.0f;
}

void expectGrey(rgb const& c, float v, float tol) {
    EXPECT_NEAR(c.r, v, tol);
    EXPECT_NEAR(c.g, v, tol);
    EXPECT_NEAR(c.b, v, tol);
}

bool finite(rgb const& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b);
}

// The light as seen from the origin at angle theta from the normal and distance d.
vec placed(float d, float thetaDeg) {
    return vec(d * std::sin(rad(thetaDeg)), 0.0f, d * std::cos(rad(thetaDeg)));
}

TEST(PointLights, IrradianceOfPointLightsFollowsTheInverseSquareAndCosineLaws) {
    struct Case {
        float d, theta;
    } cases[] = {{0.5f, 0}, {1, 0}, {3, 30}, {10, 60}, {2, 89}, {2, 100}, {40, 45}};
    Receiver r;
    LightRDFDiffuseBase lambert;
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "d " << k.d << " theta " << k.theta);
        float cosine = std::max(0.0f, std::cos(rad(k.theta)));
        // Irradiance E = I cos / d^2 with intensity I = power / (4 pi).
        float power = 12.0f;
        l_fadepoint fade{};
        fade.init(placed(k.d, k.theta), rgb(power, power, power));
        rgb c;
        fade.irradiance(r.ray, lambert, c);
        float expected = power / (4.0f * kPi * k.d * k.d) * cosine;
        expectGrey(c, expected, 1e-5f * power);

        // Without fall-off only the cosine remains.
        LightFarPoint far{};
        far.init(placed(k.d, k.theta), rgb(0.5f, 1.0f, 2.0f));
        far.irradiance(r.ray, lambert, c);
        EXPECT_NEAR(c.r, 0.5f * cosine, 1e-5f);
        EXPECT_NEAR(c.g, 1.0f * cosine, 1e-5f);
        EXPECT_NEAR(c.b, 2.0f * cosine, 1e-5f);
    }
}

TEST(PointLights, DirectionalPointsEmitWithTheCosineOfTheirPlane) {
    // Emitter at height h facing down, receiver offset x on the floor: both cosines are h/d.
    struct Case {
        float h, x;
    } cases[] = {{1, 0}, {2, 1}, {3, 4}, {0.5f, 5}};
    Receiver r;
    LightRDFDiffuseBase lambert;
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "h " << k.h << " x " << k.x);
        float d = std::sqrt(k.h * k.h + k.x * k.x);
        float cosine = k.h / d;
        float power = 5.0f;

        l_fadedpoint fade{};
        fade.flags = LIGHTF_SHADOWS;
        fade.words.color = rgb(power, power, power);
        fade.position = vec(k.x, 0, k.h);
        fade.normal = vec(0, 0, -1);
        rgb c;
        fade.irradiance(r.ray, lambert, c);
        // Radiant intensity (P / 4 pi) cos toward the receiver, times the receiver's cosine
        // over d^2.
        expectGrey(c, power * cosine * cosine / (4.0f * kPi * d * d), 1e-5f);

        LightFarPointOnPlane plane{};
        plane.flags = LIGHTF_SHADOWS;
        plane.words.color = rgb(1, 1, 1);
        plane.position = vec(k.x, 0, k.h);
        plane.normal = vec(0, 0, -1);
        plane.irradiance(r.ray, lambert, c);
        expectGrey(c, cosine * cosine, 1e-5f);

        // Turned away the one-sided emitter gives nothing; two-sided it gives the same.
        plane.normal = vec(0, 0, 1);
        plane.irradiance(r.ray, lambert, c);
        expectGrey(c, 0.0f, 0.0f);
        plane.flags |= LIGHTF_TWO_SIDED;
        plane.irradiance(r.ray, lambert, c);
        expectGrey(c, cosine * cosine, 1e-5f);
    }
}

TEST(PointLights, SpotEdgeIsFullInsideSoftBetweenAndDarkOutside) {
    Receiver r;
    LightRDFOne one;
    LightSpot spot{};
    // The spot hangs 4 above the receiver, its axis turned so that the receiver sits at a chosen
    // angle from it.
    struct Case {
        float angle;
    } cases[] = {{0}, {10}, {19.9f}, {21}, {25}, {29}, {31}, {60}};
    float cosIn = std::cos(rad(20)), cosOut = std::cos(rad(30));
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << k.angle);
        // Axis pointing from the spot to the receiver, rotated by angle about y.
        vec axisDir(std::sin(rad(k.angle)), 0, -std::cos(rad(k.angle)));
        spot.init(vec(0, 0, 4), axisDir, rgb(2, 2, 2), rad(20), rad(30));
        rgb c;
        spot.irradiance(r.ray, one, c);
        float cosT = std::cos(rad(k.angle));
        float t = (cosIn - cosT) / (cosIn - cosOut);
        float expected = k.angle < 20 ? 1.0f : k.angle > 30 ? 0.0f : 1.0f - t * t;
        expectGrey(c, 2.0f * expected, 2e-4f);
    }
}

TEST(PointLights, SpotWithEqualAnglesHasAHardFiniteEdge) {
    LightSpot spot{};
    spot.init(vec(0, 0, 4), vec(0, 0, -1), rgb(1, 1, 1), rad(25), rad(25));
    EXPECT_EQ(spot.edge(spot.cosOuter), 0.0f);
    EXPECT_EQ(spot.edge(std::nextafter(spot.cosOuter, 2.0f)), 1.0f);
    EXPECT_EQ(spot.edge(std::nextafter(spot.cosOuter, -2.0f)), 0.0f);

    Receiver inside(vec(std::tan(rad(24)) * 4, 0, 0)), outside(vec(std::tan(rad(26)) * 4, 0, 0));
    LightRDFOne one;
    rgb c;
    spot.irradiance(inside.ray, one, c);
    expectGrey(c, 1.0f, 0.0f);
    spot.irradiance(outside.ray, one, c);
    expectGrey(c, 0.0f, 0.0f);
}

TEST(PointLights, LightAtTheShadingPointGivesAFiniteResult) {
    // The receiver takes light from any direction, so only the distance law could blow up.
    Receiver r(vec(0, 0, 0));
    LightRDFOne one;
    rgb c;

    l_fadepoint fade{};
    fade.init(vec(0, 0, 0), rgb(1, 1, 1));
    fade.irradiance(r.ray, one, c);
    EXPECT_TRUE(finite(c));
    expectGrey(c, 0.0f, 0.0f);

    l_fadedpoint faded{};
    faded.flags = LIGHTF_SHADOWS | LIGHTF_TWO_SIDED;
    faded.words.color = rgb(1, 1, 1);
    faded.normal = vec(0, 0, 1);
    faded.irradiance(r.ray, one, c);
    EXPECT_TRUE(finite(c));

    LightSpot spot{};
    spot.init(vec(0, 0, 0), vec(0, 0, -1), rgb(1, 1, 1), rad(10), rad(10));
    spot.irradiance(r.ray, one, c);
    EXPECT_TRUE(finite(c));

    LightFarPoint far{};
    far.init(vec(0, 0, 0), rgb(1, 1, 1));
    far.irradiance(r.ray, LightRDFDiffuseBase(), c);
    EXPECT_TRUE(finite(c));
}

TEST(PointLights, PowerReports) {
    rgb colour(1, 2, 6); // mean 3
    LightFarPoint far{};
    far.init(vec(0, 0, 0), colour);
    l_fadepoint fade{};
    fade.init(vec(0, 0, 0), colour);
    LightFarPointOnPlane plane{};
    plane.words.color = colour;
    l_fadedpoint faded{};
    faded.words.color = colour;
    LightSpot spot{};
    spot.init(vec(0, 0, 0), vec(0, 0, -1), colour, rad(30), rad(60));
    LightParallel parallel{};
    parallel.words.color = colour;

    struct Case {
        Light const* light;
        float power;
    } cases[] = {
        {&far, -3.0f},
        {&fade, 3.0f},
        {&plane, -0.75f},
        {&faded, 0.75f},
        // The cone's solid angle over the sphere's: (1 - cos 60) / 2 = 1/4.
        {&spot, -0.75f},
        {&parallel, 0.0f},
    };
    for (Case const& k : cases) {
        LightPowerInfo info{nullptr, nullptr, 99.0f};
        k.light->powerInfo(info);
        EXPECT_NEAR(info.power, k.power, 1e-6f);
    }
    faded.flags |= LIGHTF_TWO_SIDED;
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    faded.powerInfo(info);
    EXPECT_NEAR(info.power, 1.5f, 1e-6f);
    EXPECT_TRUE(fade.isPhysicall());
    EXPECT_FALSE(far.isPhysicall());
}

// An opaque sphere: the transmission along a segment that crosses it is 0.
class SphereOctree : public RootOctree {
public:
    SphereOctree(vec const& c, float r) : centre(c), radius(r) {}
    void collide(RayCore&, float) const override {}
    bool visible(RayCore& ray, float distance) const override { return !crosses(ray, distance); }
    void blending(RayCore& ray, rgb* colour) const override {
        if (crosses(ray, ray.dist)) *colour = rgb(0, 0, 0);
    }
    bool crosses(RayCore const& ray, float length) const {
        vec oc = centre - ray.origin;
        float t = dot(oc, ray.direction);
        if (t < 0.0f || t > length) return (oc.length2() < radius * radius);
        float miss2 = oc.length2() - t * t;
        return miss2 < radius * radius;
    }
    vec centre;
    float radius;
};

TEST(PointLights, ParallelLightCastsASphereShadowOntoAPlane) {
    LightRDFDiffuseBase lambert;
    struct Case {
        vec toLight;
        vec centre;
        float radius;
        vec point;
        bool lit;
    } cases[] = {
        // Overhead sun, unit sphere 2 above the floor: its shadow is the unit disc.
        {vec(0, 0, 1), vec(0, 0, 2), 1, vec(0, 0, 0), false},
        {vec(0, 0, 1), vec(0, 0, 2), 1, vec(0.9f, 0, 0), false},
        {vec(0, 0, 1), vec(0, 0, 2), 1, vec(1.1f, 0, 0), true},
        {vec(0, 0, 1), vec(0, 0, 2), 1, vec(0, -3, 0), true},
        // Sun at 45 degrees: the shadow moves 2 away from the light and stretches along x by
        // sqrt 2 (ellipse of half axes sqrt 2 and 1 around (-2, 0)).
        {vec(1, 0, 1), vec(0, 0, 2), 1, vec(-2, 0, 0), false},
        {vec(1, 0, 1), vec(0, 0, 2), 1, vec(-2 + 1.3f, 0, 0), false},
        {vec(1, 0, 1), vec(0, 0, 2), 1, vec(-2 + 1.5f, 0, 0), true},
        {vec(1, 0, 1), vec(0, 0, 2), 1, vec(-2, 0.9f, 0), false},
        {vec(1, 0, 1), vec(0, 0, 2), 1, vec(-2, 1.1f, 0), true},
        {vec(1, 0, 1), vec(0, 0, 2), 1, vec(0, 0, 0), true},
        // A blocker very far along the direction still darkens the point.
        {vec(0, 0, 1), vec(0, 0, 1e6f), 10, vec(0, 0, 0), false},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "point " << k.point.x << " " << k.point.y << " light " << k.toLight.x);
        SphereOctree octree(k.centre, k.radius);
        Receiver r(k.point);
        r.root.octree = &octree;
        LightParallel sun{};
        sun.flags = LIGHTF_SHADOWS;
        sun.words.color = rgb(3, 3, 3);
        sun.position = normalized(k.toLight);
        rgb c;
        sun.irradiance(r.ray, lambert, c);
        float lit = 3.0f * normalized(k.toLight).z;
        expectGrey(c, k.lit ? lit : 0.0f, 1e-5f);

        // Without shadow tests on the ray the point is always lit.
        r.ray.flags &= ~RAYF_SHADOW_TESTS;
        sun.irradiance(r.ray, lambert, c);
        expectGrey(c, lit, 1e-5f);
    }
}

TEST(PointLights, ParallelLightHasADirectionButNoPosition) {
    LightParallel sun{};
    sun.position = vec(0, 0.6f, 0.8f);
    vec p(7, 7, 7), d;
    EXPECT_FALSE(sun.getPosition(&p, 0.5f));
    EXPECT_EQ(p, vec(7, 7, 7));
    EXPECT_TRUE(sun.getDirection(vec(100, -4, 3), &d, 0.5f));
    EXPECT_EQ(d, vec(0, 0.6f, 0.8f));
    // Facing away from the receiver nothing arrives and no shadow is asked for.
    FakeOctree octree;
    Receiver r;
    r.root.octree = &octree;
    sun.flags = LIGHTF_SHADOWS;
    sun.words.color = rgb(1, 1, 1);
    sun.position = vec(0, 0, -1);
    rgb c;
    sun.irradiance(r.ray, LightRDFDiffuseBase(), c);
    expectGrey(c, 0.0f, 0.0f);
    EXPECT_EQ(octree.blends, 0);
}

TEST(PointLights, PointLightsAreShadowedAlongTheSegmentToTheLight) {
    // The fake octree halves what crosses it; the segment ends at the light.
    Receiver r(vec(1, 2, 3));
    r.octree.filter = rgb(0.5f, 0.5f, 0.5f);
    LightFarPoint far{};
    far.init(vec(1, 2, 8), rgb(1, 1, 1));
    rgb c;
    far.irradiance(r.ray, LightRDFDiffuseBase(), c);
    expectGrey(c, 0.5f, 1e-6f);
    EXPECT_EQ(r.octree.blends, 1);
    float eps = 3.0f / 16384.0f;
    EXPECT_NEAR(r.octree.lastBlend.dist, 5.0f - eps, 1e-5f);
    EXPECT_TRUE(r.octree.lastBlend.flags & RAYF_SHADOW_RAY);

    // A light that casts no shadows is not tested.
    far.flags = 0;
    far.irradiance(r.ray, LightRDFDiffuseBase(), c);
    expectGrey(c, 1.0f, 1e-6f);
    EXPECT_EQ(r.octree.blends, 1);
}

TEST(PointLights, TexturedLightReadsItsTextureAtTheShadingPoint) {
    Receiver r(vec(0.25f, 0.5f, 0.0f));
    HitPointTexture tex;
    LightFarPoint far{};
    far.init(vec(0.25f, 0.5f, 2.0f), rgb(1, 1, 1));
    far.Light::setTexture(&tex, 1.0f);
    rgb c;
    far.irradiance(r.ray, LightRDFOne(), c);
    EXPECT_NEAR(c.r, 0.25f, 1e-6f);
    EXPECT_NEAR(c.g, 0.5f, 1e-6f);
    EXPECT_NEAR(c.b, 0.0f, 1e-6f);
    EXPECT_TRUE(tex.last.flags & RAYF_SHADOW_RAY);
}

// Emission sampling: every direction a light starts a path in lies where it emits, and the mean
// of 1/density over the samples is the solid angle of that region (the density integrates to 1
// over it).
TEST(PointLights, PathDirectionsMatchTheirDensities) {
    RayRoot root;
    root.init(0, 4711);
    l_fadepoint fade{};
    fade.init(vec(1, 2, 3), rgb(4, 4, 4));
    l_fadedpoint faded{};
    faded.flags = LIGHTF_SHADOWS;
    faded.words.color = rgb(4, 4, 4);
    faded.position = vec(1, 2, 3);
    faded.normal = vec(0, 0.6f, 0.8f);
    l_fadedpoint faded2 = faded;
    faded2.flags |= LIGHTF_TWO_SIDED;
    LightSpot spot{};
    spot.init(vec(1, 2, 3), vec(1, 1, 0), rgb(4, 4, 4), rad(10), rad(40));

    float cone = 2.0f * kPi * (1.0f - std::cos(rad(40)));
    struct Case {
        Light const* light;
        float solidAngle;
        vec axis;
        float minCos; // directions must keep at least this cosine to axis (in absolute value
                      // when two-sided)
    } cases[] = {
        {&fade, 4 * kPi, vec(0, 0, 1), -1.0f},
        {&faded, 2 * kPi, faded.normal, 0.0f},
        {&faded2, 4 * kPi, faded.normal, 0.0f},
        {&spot, cone, normalized(vec(1, 1, 0)), std::cos(rad(40)) - 1e-5f},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "solid angle " << k.solidAngle);
        double sumInv = 0;
        int behind = 0;
        int const n = 20000;
        for (int i = 0; i < n; i++) {
            p_ver v{};
            v.ray.root = &root;
            EXPECT_EQ(k.light->pathPick(&v), 1.0f);
            EXPECT_EQ(v.ray.origin, vec(1, 2, 3));
            EXPECT_EQ(v.el, k.light);
            float p = k.light->pathTrace(&v);
            ASSERT_GT(p, 0.0f);
            EXPECT_NEAR(v.ray.direction.length(), 1.0f, 1e-4f);
            EXPECT_EQ(p, k.light->pathTraceChance(&v));
            float c = dot(v.ray.direction, k.axis);
            if (k.light == &faded2) {
                EXPECT_GE(std::fabs(c), k.minCos);
                behind += c < 0.0f;
            } else {
                EXPECT_GE(c, k.minCos);
            }
            sumInv += 1.0 / p;
        }
        EXPECT_NEAR(sumInv / n, k.solidAngle, 0.03 * k.solidAngle);
        if (k.light == &faded2) {
            EXPECT_NEAR(behind, n / 2, n / 20);
        }
    }
}

TEST(PointLights, PathResponsesOfTheEmitters) {
    RayRoot root;
    root.init(0, 99);
    p_ver v{};
    v.ray.root = &root;

    l_fadepoint fade{};
    fade.init(vec(0, 0, 0), rgb(1, 2, 3));
    v.ray.direction = vec(0, 1, 0);
    fade.pathBrdf(&v);
    EXPECT_EQ(v.ray.Ns, vec(0, 1, 0));
    EXPECT_NEAR(v.brdf.r, 0.25f, 1e-7f);
    EXPECT_NEAR(v.brdf.b, 0.75f, 1e-7f);

    // The spot's response follows its edge: pi s times the colour.
    LightSpot spot{};
    spot.init(vec(0, 0, 0), vec(0, 0, 1), rgb(1, 1, 1), rad(20), rad(30));
    struct Case {
        float angle, s;
    } cases[] = {{5, 1}, {35, 0}};
    for (Case const& k : cases) {
        v.ray.direction = vec(std::sin(rad(k.angle)), 0, std::cos(rad(k.angle)));
        spot.pathBrdf(&v);
        EXPECT_NEAR(v.brdf.g, kPi * k.s, 1e-6f);
    }
    float cIn = std::cos(rad(20)), cOut = std::cos(rad(30)), cMid = std::cos(rad(25));
    v.ray.direction = vec(std::sin(rad(25)), 0, cMid);
    spot.pathBrdf(&v);
    float t = (cIn - cMid) / (cIn - cOut);
    EXPECT_NEAR(v.brdf.g, kPi * (1 - t * t), 1e-4f);

    // A cone without width: no density rather than infinity.
    LightSpot pin{};
    pin.init(vec(0, 0, 0), vec(0, 0, 1), rgb(1, 1, 1), 0.0f, 0.0f);
    EXPECT_EQ(pin.pathTraceChance(&v), 0.0f);
}

TEST(PointLights, MovingSpotAndParallelLightFollowTheirMotion) {
    MultiAllocator<char> arena{65536, 65536, 8};
    LowLevelAnimInfo info{vec(0, 0, 0), axis::identity()};
    // A narrow spot gliding along x from 1 to 3 over the frame; its axis stored unnormalised.
    setRow(info, 0, {vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(3, 0, 0), vec(4, 0, 0)});
    setRow(info, 2, {vec(0, 0, -2), vec(0, 0, -2), vec(0, 0, -2), vec(0, 0, -2)});
    LightSpot* spot = lowLevelAnimAlloc<LightSpot>(&arena, &info);
    ASSERT_NE(spot, nullptr);
    spot->init(vec(9, 9, 9), vec(0, 0, -1), rgb(1, 1, 1), rad(5), rad(10));
    EXPECT_TRUE(spot->flags & LIGHTF_ANIMATED);

    Receiver r(vec(2, 0, -4));
    struct Case {
        float time, expected;
    } cases[] = {{0.5f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}};
    for (Case const& k : cases) {
        r.root.time = k.time;
        rgb c;
        spot->irradiance(r.ray, LightRDFOne(), c);
        EXPECT_NEAR(c.r, k.expected, 1e-6f) << k.time;
    }

    // A sun turning from overhead (shutter open) to 45 degrees (shutter closed).
    LowLevelAnimInfo turning{vec(0, 0, 0), axis::identity()};
    setRow(turning, 0, {vec(0, 0, 3), vec(0, 0, 3), vec(0, 0, 3), vec(3, 0, 3), vec(3, 0, 3)});
    LightParallel* sun = lowLevelAnimAlloc<LightParallel>(&arena, &turning);
    ASSERT_NE(sun, nullptr);
    sun->flags |= LIGHTF_SHADOWS;
    sun->words.color = rgb(1, 1, 1);
    Receiver floor;
    struct SunCase {
        float time, expected;
    } sunCases[] = {{0.0f, 1.0f}, {1.0f, std::sqrt(0.5f)}};
    for (SunCase const& k : sunCases) {
        floor.root.time = k.time;
        rgb c;
        sun->irradiance(floor.ray, LightRDFDiffuseBase(), c);
        EXPECT_NEAR(c.r, k.expected, 1e-5f) << k.time;
    }
}

} // namespace

// A light kept in an instance frame (an instanced shape node, a moving wrapper) lights the
// receiver as the same light placed in the world by that frame. The frame: scale 2, a quarter
// turn about z ((x, y, z) -> (-y, x, z)), moved by (1, -2, 3).
TEST(PointLights, LightsInsideAnInstanceFrameLightFromWhereTheFramePutsThem) {
    axis turn(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1));
    OsetRenderInfo frame{vec(1, -2, 3), vec(2, 2, 2), turn};
    // Local (2, 0, 1): scaled (4, 0, 2), turned (0, 4, 2), moved: world (1, 2, 5).
    vec local(2, 0, 1), world(1, 2, 5);
    // Local directions turn only: local (0, -1, 0) is world (1, 0, 0).
    Receiver r;
    LightRDFDiffuseBase lambert;
    auto inFrame = [&](Light const& l) {
        OsetRenderInfo f = frame;
        RayCore::ModLightInstanceNode scope(r.ray, f);
        rgb c;
        l.irradiance(r.ray, lambert, c);
        return c;
    };
    auto direct = [&](Light const& l) {
        rgb c;
        l.irradiance(r.ray, lambert, c);
        return c;
    };
    auto same = [](rgb const& a, rgb const& b) {
        EXPECT_GT(b.r, 0.0f);
        EXPECT_NEAR(a.r, b.r, 1e-5f * b.r);
        EXPECT_NEAR(a.g, b.g, 1e-5f * b.g);
        EXPECT_NEAR(a.b, b.b, 1e-5f * b.b);
    };
    {
        SCOPED_TRACE("fall-off point");
        l_fadepoint a{}, b{};
        a.init(local, rgb(9, 9, 9));
        b.init(world, rgb(9, 9, 9));
        same(inFrame(a), direct(b));
    }
    {
        SCOPED_TRACE("spot: the receiver at 10 degrees from the turned axis");
        // World axis toward the origin, tilted: the local axis is its inverse turn
        // (x, y, z) -> (y, -x, z).
        vec w = normalized(vec(-1, -2, -5) + vec(0.3f, 0, 0));
        LightSpot a{}, b{};
        a.init(local, vec(w.y, -w.x, w.z), rgb(2, 2, 2), rad(20), rad(30));
        b.init(world, w, rgb(2, 2, 2), rad(20), rad(30));
        same(inFrame(a), direct(b));
    }
    {
        SCOPED_TRACE("directional point facing the receiver's side");
        l_fadedpoint a{}, b{};
        a.flags = b.flags = LIGHTF_SHADOWS;
        a.words.color = b.words.color = rgb(5, 5, 5);
        a.position = local;
        b.position = world;
        // Local (0.6, -0.3, -0.8) turned: (0.3, 0.6, -0.8), facing down toward the receiver.
        a.normal = normalized(vec(0.6f, -0.3f, -0.8f));
        b.normal = normalized(vec(0.3f, 0.6f, -0.8f));
        same(inFrame(a), direct(b));
    }
    {
        SCOPED_TRACE("parallel light");
        LightParallel a{}, b{};
        a.flags = b.flags = LIGHTF_SHADOWS;
        a.words.color = b.words.color = rgb(1, 1, 1);
        a.position = normalized(vec(0.6f, -0.3f, 0.8f)); // turned: (0.3, 0.6, 0.8)
        b.position = normalized(vec(0.3f, 0.6f, 0.8f));
        same(inFrame(a), direct(b));
    }
    // Outside the scope the ray carries no frame again.
    EXPECT_FALSE(r.ray.flags & RAYF_INSTANCE);
}
