#include "lights/shape_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shapes/p_ver.h"
#include "lights/area_lights.h"
#include "lights/light_test_support.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"

namespace {

constexpr double kPi = 3.14159265358979;

AdaptiveVarianceInfo samples(int n) {
    AdaptiveVarianceInfo s;
    s.set(n, n, 0.0f);
    return s;
}

// Makes g a group of the one entry, emitting the texture; n samples a lighting.
void oneMember(LightShapeGroup& g, LightShapeGroupEntryInfo& entry, Texture const* t, int n) {
    entry.texture = t;
    g.entries = &entry;
    g.earlyInit(1);
    g.lateInit(1, samples(n), 0, 0);
}

// A luminous sphere made of a sphere shape lights a receiver as the sphere light of the same
// radius and colour does, and both as the closed form: exitance x (R / D)^2 straight overhead.
TEST(ShapeLight, SphereShapeLightsLikeTheSphereLight) {
    struct Case {
        float radius, distance;
    } cases[] = {{0.5f, 20.0f}, {1.0f, 2.0f}, {1.0f, 1.3f}};
    for (Case const& k : cases) {
        ShapeSphere shape(vec(0, 0, k.distance), k.radius);
        LightShape shapeLight{};
        shapeLight.init(&shape, rgb(2, 2, 2), samples(64));
        LightSphere sphere{};
        sphere.init(vec(0, 0, k.distance), k.radius, rgb(2, 2, 2), samples(64));
        Receiver r1, r2;
        double got = meanIrradiance(shapeLight, r1, 600);
        double ref = meanIrradiance(sphere, r2, 200);
        double expect = 2.0 * k.radius * k.radius / (double(k.distance) * k.distance);
        EXPECT_NEAR(ref, expect, 0.01 * expect);
        EXPECT_NEAR(got, expect, 0.02 * expect) << k.radius << " at " << k.distance;
    }
    // Behind the receiver's horizon nothing arrives, and no sample is spent.
    ShapeSphere shape(vec(0, 0, -5), 1.0f);
    LightShape l{};
    l.init(&shape, rgb(1, 1, 1), samples(16));
    Receiver r;
    EXPECT_EQ(meanIrradiance(l, r, 4), 0.0);
    EXPECT_EQ(r.octree.blends, 0);
}

TEST(ShapeLight, ShadowsSidesAndPower) {
    ShapeSphere shape(vec(0, 0, 3), 1.0f);
    LightShape l{};
    l.init(&shape, rgb(3, 3, 3), samples(32));
    EXPECT_EQ(l.flags, 9u);
    vec c;
    l.getPosition(&c, 0.5f);
    EXPECT_EQ(c, vec(0, 0, 3));
    EXPECT_NEAR(l.r2, 3.0f, 1e-4f) << "the bounding sphere is the box's";
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    l.powerInfo(info);
    EXPECT_FLOAT_EQ(info.power, 3.0f) << "the mean colour, without the area";

    // Shadow tests go through the octree's blending: half the light passes.
    Receiver r;
    r.ray.flags |= RAYF_SHADOW_TESTS;
    r.octree.filter = rgb(0.5f, 0.5f, 0.5f);
    double open = 3.0 / 9.0;
    EXPECT_NEAR(meanIrradiance(l, r, 300), 0.5 * open, 0.03 * open);

    // Emitting in every direction: one-sided it gives nothing, two-sided the full cosine-free
    // emission.
    l.flags |= LIGHTF_SPHERICAL;
    Receiver r2;
    EXPECT_EQ(meanIrradiance(l, r2, 4), 0.0);
    l.flags |= LIGHTF_TWO_SIDED;
    EXPECT_GT(meanIrradiance(l, r2, 4), 0.0);
    p_ver v{};
    v.ray.Ng = vec(0, 0, 1);
    v.ray.direction = vec(0, 0, -1);
    EXPECT_NEAR(l.pathTraceChance(&v), 1.0f / (4 * kPi), 1e-6);
    l.flags &= ~uint32_t(LIGHTF_SPHERICAL);
    EXPECT_NEAR(l.pathTraceChance(&v), 1.0f / (2 * kPi), 1e-6);
    l.flags &= ~uint32_t(LIGHTF_TWO_SIDED);
    EXPECT_EQ(l.pathTraceChance(&v), 0.0f);
}

TEST(ShapeLight, TextureOnce) {
    ShapeSphere shape(vec(1, 2, 3), 0.5f);
    LightShape l{};
    l.init(&shape, rgb(1, 2, 3), samples(8));
    l.setTexture(nullptr);
    EXPECT_EQ(l.flags & LIGHTF_TEXTURED, 0u);
    HitPointTexture t; // colour (1, 2, 3) at the shape's position
    l.setTexture(&t);
    ASSERT_TRUE(l.flags & LIGHTF_TEXTURED);
    float area = float(4 * kPi * 0.25);
    EXPECT_NEAR(l.intensity(), area * 2.0f * 2.0f, 1e-4f);
    HitPointTexture other;
    l.setTexture(&other);
    EXPECT_EQ(l.texture(), &t) << "a second texture changes nothing";
}

// A vertex on an emitter answers for the way it leaves: out of the side a one-sided emitter faces
// it carries the emission, out of its back nothing, as direct light from there is nothing; a
// two-sided emitter sends both ways, a ball only outward.
TEST(ShapeLight, PathResponsesLeaveOnlyTheEmittingSides) {
    axis down(vec(1, 0, 0), vec(0, -1, 0), vec(0, 0, -1));
    RectangleLightSettings q{0, 4, 0.01f, 3};
    LightRectangle one{}, two{};
    one.init(nullptr, vec(0, 0, 1), down, 1, 1, rgb(2, 2, 2), q, 0);
    two.init(nullptr, vec(0, 0, 1), down, 1, 1, rgb(2, 2, 2), q, 1);
    LightSphere ball{};
    ball.init(vec(0, 0, 1), 0.5f, rgb(2, 2, 2), samples(8));
    ShapeSphere s(vec(0, 0, 1), 0.5f);
    LightShape shape{};
    shape.init(&s, rgb(2, 2, 2), samples(8));
    TextureColor white(rgba{2, 2, 2, 1});
    LightShapeGroupEntryInfo entry{0, &s};
    LightShapeGroup group{};
    oneMember(group, entry, &white, 8);
    struct Case {
        const char* name;
        Light const* light;
        bool back;
    } const cases[] = {{"one-sided rectangle", &one, false},
                       {"two-sided rectangle", &two, true},
                       {"sphere light", &ball, false},
                       {"shape light", &shape, false},
                       {"shape group", &group, false}};
    for (Case const& k : cases) {
        RayRoot root(0, 7);
        for (int i = 0; i < 20; i++) {
            p_ver v{};
            v.ray.root = &root;
            ASSERT_GT(k.light->pathPick(&v), 0.0f) << k.name;
            vec n = v.ray.Ng;
            vec along = normalized(n + vec(0.3f, -0.2f, 0.1f) * float(i % 3));
            v.ray.direction = along;
            k.light->pathBrdf(&v);
            EXPECT_NEAR(v.brdf.g, 2.0f, 1e-6f) << k.name << ": out of the front";
            v.ray.Ng = v.ray.N = v.ray.Ns = n;
            v.ray.direction = -along;
            k.light->pathBrdf(&v);
            EXPECT_EQ(v.brdf.g > 0.0f, k.back) << k.name << ": out of the back";
            // Without a direction (a presampler measuring the surface): the emission itself.
            v.ray.Ng = v.ray.N = v.ray.Ns = n;
            v.ray.direction = vec(0, 0, 0);
            k.light->pathBrdf(&v);
            EXPECT_NEAR(v.brdf.g, 2.0f, 1e-6f) << k.name << ": no direction";
        }
    }
}

// A directional emission texture (a photometric profile) is read along the same line by direct
// light and by a path that leaves the light for the same receiver: from the receiver back to the
// light. The vertex keeps its outgoing direction.
TEST(ShapeLightGroup, PathsReadTheEmissionTextureAsDirectLightDoes) {
    ShapeSphere small(vec(0, 0, 3), 0.01f);
    HitPointTexture t;
    LightShapeGroupEntryInfo entry{0, &small};
    LightShapeGroup g{};
    oneMember(g, entry, &t, 16);
    Receiver r;
    meanIrradiance(g, r, 1);
    ASSERT_GT(t.calls, 0);
    vec direct = t.last.direction;
    EXPECT_GT(direct.z, 0.999f) << "direct light looks toward the light";
    p_ver receiver{};
    receiver.ray.origin = vec(0, 0, 0);
    int looked = 0;
    for (int i = 0; i < 50; i++) {
        p_ver v{};
        v.ray.root = &r.root;
        g.pathPick(&v);
        v.next = &receiver;
        g.pathConnect(&v);
        vec out = v.ray.direction;
        int before = t.calls;
        g.pathBrdf(&v);
        if (t.calls == before) continue; // left through the back: nothing to look up
        looked++;
        EXPECT_GT(dot(t.last.direction, direct), 0.999f);
        EXPECT_EQ(v.ray.direction, out);
    }
    EXPECT_GT(looked, 0);
}

// A group: members picked by their power light the receiver as the members do one by one; the
// weights follow area x mean emission; members that emit nothing drop out.
TEST(ShapeLightGroup, LightsAsItsMembersTogether) {
    ShapeSphere a(vec(-1, 0, 3), 0.5f), b(vec(1.5f, 0, 4), 1.0f), dark(vec(0, 0, 2), 1.0f),
        point(vec(0, 0, 2), 0.0f);
    TextureColor ca(rgba{1, 1, 1, 1}), cb(rgba{4, 4, 4, 1}), black(rgba{0, 0, 0, 1});
    std::vector<LightShapeGroupEntryInfo> entries{{0, &a}, {0, &dark}, {0, &b}, {0, &point}};
    entries[0].texture = &ca;
    entries[1].texture = &black;
    entries[2].texture = &cb;
    entries[3].texture = &cb;
    LightShapeGroup g{};
    g.entries = entries.data();
    g.earlyInit(4);
    g.lateInit(4, samples(128), 0, 0);
    EXPECT_EQ(g.flags, 9u);
    ASSERT_EQ(g.count, 2u);
    EXPECT_EQ(g.entries[0].shape, &a);
    EXPECT_EQ(g.entries[1].shape, &b);
    double wa = 0.25 * 1, wb = 1.0 * 4;
    EXPECT_NEAR(g.entries[0].power, wa / (wa + wb), 1e-6);
    EXPECT_EQ(g.entries[1].cumulative, 1.000001f);
    // A draw at a member's bound is still that member.
    EXPECT_EQ(g.find(g.entries[0].cumulative), &g.entries[0]);
    EXPECT_EQ(g.find(0.9999999f), &g.entries[1]);

    LightShape la{}, lb{};
    la.init(&a, rgb(1, 1, 1), samples(128));
    lb.init(&b, rgb(4, 4, 4), samples(128));
    Receiver r, r1, r2;
    double expect = meanIrradiance(la, r1, 200) + meanIrradiance(lb, r2, 200);
    EXPECT_NEAR(meanIrradiance(g, r, 400), expect, 0.02 * expect);

    // Picked as a path start: the member's area density times its share.
    p_ver v{};
    v.ray.root = &r.root;
    float d = g.pathPick(&v);
    uint64_t i = v.groupEntry;
    ASSERT_LT(i, 2u);
    float share = g.entries[i].power;
    EXPECT_NEAR(d, g.entries[i].shape->pathPickChance(&v) * share, 1e-6f);
    EXPECT_NEAR(g.pathPickChance(&v), d, 1e-6f);
    // Picked in turn by a light group or an instance's lights, whose choice the vertex's pick
    // weight holds (they multiply it in): the member's share stays the group's own density's.
    p_ver w{};
    w.ray.root = &r.root;
    w.pickWeight = 0.5f;
    float dw = g.pathPick(&w);
    EXPECT_EQ(w.pickWeight, 0.5f);
    EXPECT_NEAR(g.pathPickChance(&w), dw, 1e-6f);
    // Its response out of the member's front: the member's emission.
    v.ray.direction = v.ray.Ng;
    g.pathBrdf(&v);
    EXPECT_FLOAT_EQ(v.brdf.g, i == 0 ? 1.0f : 4.0f);

    // Nothing that emits: an empty group that lights nothing.
    std::vector<LightShapeGroupEntryInfo> none{{0, &dark}, {0, &point}};
    none[0].texture = &black;
    none[1].texture = &cb;
    LightShapeGroup empty{};
    empty.entries = none.data();
    empty.earlyInit(2);
    empty.lateInit(2, samples(8), 1, 1);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.flags, 89u);
    Receiver r3;
    EXPECT_EQ(meanIrradiance(empty, r3, 2), 0.0);
}

} // namespace
