// The lights of an instanced shape node: evaluated with the shading ray in the instance's frame,
// powered by the node's lights, and picked as path starts that come out in world space.
#include "lights/light_instance_group.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shapes/p_ver.h"
#include "lights/area_lights.h"
#include "lights/light_group.h"
#include "lights/point_lights.h"
#include "shapes/ray_root.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/shape_instance.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A point light that places itself by the frame the ray is in: power p cos / (4 pi d^2) at the
// ray's hit. It records the frame it saw.
class FramedPointLight : public Light {
public:
    FramedPointLight(vec const& at, float p) : at(at), power(p) {}
    void powerInfo(LightPowerInfo& info) const override { info.power = power; }
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        vec p = at;
        if ((ray.flags & RAYF_INSTANCE) && ray.lightInstance) {
            OsetRenderInfo const& f = *ray.lightInstance;
            p = vec(p.x * f.scale.x, p.y * f.scale.y, p.z * f.scale.z) * f.axes + f.position;
        }
        seen = ray.lightInstance ? *ray.lightInstance : OsetRenderInfo{};
        vec d = p - ray.hitPoint;
        float d2 = d.length2();
        float e = power * dot(d, ray.N) / std::sqrt(d2) / (4.0f * kPi * d2);
        out = rgb(e, e, e);
    }
    vec at;
    float power;
    mutable OsetRenderInfo seen{};
};

// A shape node standing alone (no scene) with one group, and a group the instances go into.
struct NodeFixture {
    ShapeNode node{1, nullptr, "node", 1, 4.0f};
    ObjectHolder inside;
    ObjectHolder scene;
    RayRoot root{0, 3};

    NodeFixture() {
        registerInstanceLights();
        node.octree.attach(&inside);
        inside.octree = &node.octree;
        inside.node = &node;
    }
    ~NodeFixture() {
        // The groups let go of their instances before the node goes.
        scene.removeGeometry(0);
        inside.removeGeometry(0);
    }

    // An instance whose lights are sampled (flags 0x1; 0x2 by importance).
    LightInstanceGroup* place(vec const& at, axis const& axes, int flags = 0x1, int samples = 4) {
        AdaptiveVarianceInfo s;
        s.set(samples, samples, 0.0f);
        sh_node* shape = scene.allocShNode(&node, at, axes, nullptr, flags, &s);
        if (!shape || !shape->node->light) return nullptr;
        return static_cast<LightInstanceGroup*>(shape->node->light->light);
    }
};

// A quarter turn about z (local x along world y), doubled.
axis turnedAndDoubled() {
    axis a(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1));
    a.dot_multiply(vec(2, 2, 2));
    return a;
}

} // namespace

// The light at (1, 0, 0) in the node, placed at (0, 0, 4) turned and doubled, shines from
// (0, 2, 4): at the origin facing +z, 8 x (4 / sqrt 20) / (4 pi 20).
TEST(LightInstanceGroup, LightsTheWorldFromWhereThePlacementPutsThem) {
    NodeFixture f;
    FramedPointLight light(vec(1, 0, 0), 8.0f);
    f.inside.addLight(&light);
    for (int flags : {0x1, 0x3}) {
        SCOPED_TRACE(flags);
        LightInstanceGroup* g = f.place(vec(0, 0, 4), turnedAndDoubled(), flags);
        ASSERT_NE(g, nullptr);
        ASSERT_NE(f.node.lightPicker, nullptr); // made with the group
        EXPECT_EQ(f.node.lightPicker->count, 1u);
        RayCore ray{};
        ray.root = &f.root;
        ray.weight = 1.0f;
        ray.flags = RAYF_NEW_RAY;
        ray.hitPoint = vec(0, 0, 0);
        ray.N = ray.Ng = ray.Ns = vec(0, 0, 1);
        rgb out(-1, -1, -1);
        g->irradiance(ray, LightRDFOne(), out);
        float expected = 8.0f * (4.0f / std::sqrt(20.0f)) / (4.0f * kPi * 20.0f);
        EXPECT_NEAR(out.r, expected, 1e-6f);
        EXPECT_EQ(light.seen.position, vec(0, 0, 4));
        // The ray leaves the frame.
        EXPECT_EQ(ray.flags & RAYF_INSTANCE, 0u);
        EXPECT_EQ(ray.lightInstance, nullptr);
        EXPECT_EQ(ray.weight, 1.0f);
    }
    // The second instance asked for importance sampling.
    EXPECT_EQ(f.scene.lightCount(), 2u);

    // A node without lights gives black.
    NodeFixture dark;
    LightInstanceGroup* g = dark.place(vec(0, 0, 0), axis::identity());
    ASSERT_NE(g, nullptr);
    RayCore ray{};
    ray.root = &dark.root;
    rgb out(5, 5, 5);
    g->irradiance(ray, LightRDFOne(), out);
    EXPECT_EQ(out.r, 0.0f);
}

// Power of the node's lights times the area scale, as the lights placed directly at that size
// would have: 8 x 4 for an instance doubled along all axes; 0 at the nesting limit, and an
// instance of the node inside itself adds nothing of its own.
TEST(LightInstanceGroup, PowerIsTheNodesPowerTimesTheAreaScale) {
    NodeFixture f;
    FramedPointLight a(vec(1, 0, 0), 5.0f), b(vec(0, 1, 0), 3.0f);
    f.inside.addLight(&a);
    f.inside.addLight(&b);
    LightInstanceGroup* g = f.place(vec(0, 0, 4), turnedAndDoubled());
    ASSERT_NE(g, nullptr);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    g->powerInfo(info);
    EXPECT_FLOAT_EQ(info.power, 8.0f * 4.0f);
    EXPECT_EQ(info.nesting, nullptr); // the counter it attached is gone

    int depth = f.node.nestingLimit;
    LightPowerInfo deep{nullptr, &depth, 0.0f};
    g->powerInfo(deep);
    EXPECT_EQ(deep.power, 0.0f);
    EXPECT_EQ(depth, f.node.nestingLimit);

    // (1, 2, 3): the area scale is (6 + 3 + 2) / 3.
    axis stretched = axis::identity();
    stretched.dot_multiply(vec(1, 2, 3));
    LightInstanceGroup* s = f.place(vec(0, 0, 0), stretched);
    ASSERT_NE(s, nullptr);
    LightPowerInfo p{nullptr, nullptr, 0.0f};
    s->powerInfo(p);
    EXPECT_NEAR(p.power, 8.0f * 11.0f / 3.0f, 1e-5f);

    // The node holds a sampled instance of itself: its picker keeps the two lights only, and the
    // outer instance's power does not change.
    ASSERT_NE(f.inside.allocShNode(&f.node, vec(5, 0, 0), axis::identity(), nullptr, 0x1, &g->settings),
              nullptr);
    ASSERT_NE(f.node.lightPicker, nullptr); // built again by the new instance's group
    EXPECT_EQ(f.node.lightPicker->count, 2u);
    LightPowerInfo again{nullptr, nullptr, 0.0f};
    g->powerInfo(again);
    EXPECT_FLOAT_EQ(again.power, 8.0f * 4.0f);
    // Dropped when the node's lights change, and built again when a power is asked for.
    f.node.lightsChange();
    EXPECT_EQ(f.node.lightPicker, nullptr);
    g->powerInfo(again);
    EXPECT_FLOAT_EQ(again.power, 8.0f * 4.0f);
    EXPECT_NE(f.node.lightPicker, nullptr);

    // Releasing the node's lights drops the picker that points at them.
    f.inside.removeGeometry(0);
    EXPECT_EQ(f.node.lightPicker, nullptr);
}

// A light that starts its paths at one point emits the same power wherever the placement puts it
// and however large it draws the node: only the emitting areas grow. A node with an inverse-square
// point light of power 3 and a sphere of power 4 pi 0.25^2 x 2, doubled.
TEST(LightInstanceGroup, APointLightKeepsItsPowerThroughAScaledPlacement) {
    NodeFixture f;
    l_fadepoint point{};
    point.init(vec(1, 0, 0), rgb(3, 3, 3));
    LightSphere ball{};
    AdaptiveVarianceInfo s;
    s.set(4, 4, 0.0f);
    ball.init(vec(0, 1, 0), 0.25f, rgb(2, 2, 2), s);
    f.inside.addLight(&point);
    f.inside.addLight(&ball);
    LightInstanceGroup* g = f.place(vec(0, 0, 4), turnedAndDoubled());
    ASSERT_NE(g, nullptr);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    g->powerInfo(info);
    float sphere = 4.0f * kPi * 0.0625f * 2.0f;
    EXPECT_NEAR(info.power, 3.0f + 4.0f * sphere, 1e-4f);
}

// A path start drawn from the node's lights comes out where the placement puts the light, with
// its density times the light's probability, the same as its chance; the ray's record takes the
// placement. A point light's start is a point however large the placement draws it: its density
// stays 1. A sphere's density per area is one per world area, a quarter of the local one for a
// doubled instance.
TEST(LightInstanceGroup, PathPicksComeOutInWorldSpace) {
    NodeFixture f;
    l_fadepoint a{}, b{}; // zeroed: no motion block
    a.init(vec(1, 0, 0), rgb(1, 1, 1));
    b.init(vec(0, 1, 0), rgb(3, 3, 3));
    LightSphere c{};
    AdaptiveVarianceInfo s;
    s.set(4, 4, 0.0f);
    // 4 pi r^2 x 1 / 4 pi: power 0.25 per unit of colour, against the points' colour power.
    c.init(vec(0, 0, 1), 0.5f, rgb(4 / kPi, 4 / kPi, 4 / kPi), s);
    f.inside.addLight(&a);
    f.inside.addLight(&b);
    f.inside.addLight(&c);
    LightInstanceGroup* g = f.place(vec(0, 0, 4), turnedAndDoubled());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(f.node.lightPicker->count, 3u);
    float total = 1.0f + 3.0f + 4.0f;
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 300; i++) {
        p_ver v{};
        v.ray.root = &f.root;
        v.pickWeight = 1.0f;
        v.ray.flags = RAYF_NEW_RAY;
        float density = g->pathPick(&v);
        ASSERT_TRUE(v.picked == &a || v.picked == &b || v.picked == &c);
        int which = v.picked == &a ? 0 : v.picked == &b ? 1 : 2;
        seen[which]++;
        float p = (which == 0 ? 1.0f : which == 1 ? 3.0f : 4.0f) / total;
        EXPECT_EQ(v.el, g);
        if (which < 2) {
            vec expected = which == 0 ? vec(0, 2, 4) : vec(-2, 0, 4);
            EXPECT_NEAR(v.ray.origin.x, expected.x, 1e-6f);
            EXPECT_NEAR(v.ray.origin.y, expected.y, 1e-6f);
            EXPECT_NEAR(v.ray.origin.z, expected.z, 1e-6f);
            EXPECT_NEAR(density, p, 1e-5f);
        } else {
            // On the sphere of radius 1 about (0, 0, 6).
            EXPECT_NEAR((v.ray.origin - vec(0, 0, 6)).length(), 1.0f, 1e-5f);
            EXPECT_NEAR(density, 0.25f * p / (4 * kPi * 0.25f), 1e-5f);
        }
        EXPECT_NEAR(v.ray.Ng.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(v.pickWeight, p, 1e-6f);
        EXPECT_NEAR(g->pathPickChance(&v), density, 1e-5f);
        EXPECT_TRUE(v.ray.flags & RAYF_INSTANCE);
        EXPECT_EQ(v.ray.instance.position, vec(0, 0, 4));
        EXPECT_NEAR(v.ray.instance.scale.x, 2.0f, 1e-6f);
        EXPECT_EQ(v.ray.instance.axes.r[0], vec(0, 1, 0));
    }
    EXPECT_GT(seen[0], 15);
    EXPECT_GT(seen[1], 70);
    EXPECT_GT(seen[2], 100);

    // A vertex already inside an instance frame: the record composes (t S) A + T, s S, M A.
    p_ver v{};
    v.ray.root = &f.root;
    v.pickWeight = 1.0f;
    v.ray.flags = RAYF_NEW_RAY | RAYF_INSTANCE;
    v.ray.instance = OsetRenderInfo{vec(1, 0, 0), vec(1, 1, 3), axis::identity()};
    g->pathPick(&v);
    EXPECT_NEAR(v.ray.instance.position.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.ray.instance.position.y, 2.0f, 1e-6f);
    EXPECT_NEAR(v.ray.instance.position.z, 4.0f, 1e-6f);
    EXPECT_NEAR(v.ray.instance.scale.z, 6.0f, 1e-6f);
    EXPECT_EQ(v.ray.instance.axes.r[1], vec(-1, 0, 0));
}

namespace {

// An emitting object met through instances asks the outermost instance's lights for its shape
// light's share of the picker of the node that holds it: in the node the instance places, or in
// a node that an instance among them places, as deep as rays go into those nodes.
TEST(LightInstanceGroup, FindsTheEntryOfALightAmongTheLightsItStandsFor) {
    NodeFixture f;
    FramedPointLight a(vec(1, 0, 0), 6.0f), b(vec(0, 1, 0), 2.0f), c(vec(0, 0, 1), 1.0f),
        stranger(vec(), 1.0f);
    f.inside.addLight(&a);
    f.inside.addLight(&b);
    // A second node: a light of its own and a sampled instance of the first node.
    ShapeNode holder{1, nullptr, "holder", 2, 4.0f};
    ObjectHolder held;
    holder.octree.attach(&held);
    held.octree = &holder.octree;
    held.node = &holder;
    held.addLight(&c);
    AdaptiveVarianceInfo s;
    s.set(4, 4, 0.0f);
    ASSERT_NE(held.allocShNode(&f.node, vec(0, 0, 0), axis::identity(), nullptr, 0x1, &s), nullptr);
    sh_node* outer = f.scene.allocShNode(&holder, vec(0, 0, 4), axis::identity(), nullptr, 0x1, &s);
    ASSERT_TRUE(outer && outer->node->light);
    Light const* g = outer->node->light->light;
    LightPowerInfo power{nullptr, nullptr, 0.0f};
    g->powerInfo(power); // builds the nodes' pickers

    LightInfo const* ec = g->instancedEntryOf(&c, 0);
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->light, &c);
    // The first node lies one instance deep, where its nesting limit of 1 lets no ray in.
    EXPECT_EQ(g->instancedEntryOf(&a, 0), nullptr);
    f.node.nestingLimit = 2;
    LightInfo const* ea = g->instancedEntryOf(&a, 0);
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(ea->light, &a);
    EXPECT_FLOAT_EQ(ea->power, 0.75f); // its share of its own node's picker
    EXPECT_EQ(g->instancedEntryOf(&stranger, 0), nullptr);
    // A plain light stands for no others.
    EXPECT_EQ(a.instancedEntryOf(&a, 0), nullptr);

    // The instances go before the nodes they place.
    f.scene.removeGeometry(0);
    held.removeGeometry(0);
}

} // namespace
