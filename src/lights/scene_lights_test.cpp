// The lights as the render scene holds them: the scene store's light cache built at frame start
// and walked by the rays' light loop, the picker over all groups, wrappers prepared with the
// scene's box, the ambient-light group and the background light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "lights/light_cache.h"
#include "lights/light_instance_group.h"
#include "lights/light_test_support.h"
#include "lights/light_wrappers.h"
#include "lights/point_lights.h"
#include "scene/global_locality.h"
#include "render/scene.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/shape_instance.h"
#include "shapes/ray.h"
#include "shapes/shape_triangle.h"

namespace {

constexpr float kPi = 3.14159265358979f;

class SceneLightsTest : public ScriptRunTest {
protected:
    Scene& scene() { return *w->scene(); }
    SceneHolder& sh() { return scene().sh(); }

    // A physically based point light of power p (grey) in the group's content.
    l_fadepoint* pointLight(ObjectHolder* g, vec const& at, float p) {
        void* m = g->content.allocAligned(sizeof(l_fadepoint), g->content.getAlignment());
        l_fadepoint* l = new (m) l_fadepoint();
        l->init(at, rgb(p, p, p));
        EXPECT_NE(g->addLight(l), nullptr);
        return l;
    }

    // What a diffuse point at the origin facing +z receives through a root linked to the scene
    // (an octree that lets everything through).
    rgb diffuseAtOrigin() {
        FakeOctree open;
        open.filter = rgb(1, 1, 1);
        RayRoot root(0, 1);
        root.init(scene());
        root.octree = &open;
        RaySmall ray{};
        ray.hitPoint = vec(0, 0, 0);
        ray.Ng = ray.N = ray.Ns = vec(0, 0, 1);
        ray.root = &root;
        ray.weight = 1.0f;
        ray.flags = RAYF_NEW_RAY;
        rgb c(-1, -1, -1);
        ray.probeLightDiffuse(c);
        return c;
    }

    // The irradiance a point light of power p at distance d and angle theta from the normal
    // gives: p cos(theta) / (4 pi d^2).
    static float expected(float p, float d, float cosine) { return p * cosine / (4.0f * kPi * d * d); }
};

TEST_F(SceneLightsTest, DiffusePointSumsTheLightsOfEveryGroupThroughTheCache) {
    ObjectHolder* second = sh().add_oh("second", nullptr, 0);
    pointLight(sh().uh(), vec(0, 0, 2), 40.0f);                                            // overhead, d = 2
    pointLight(second, vec(3.0f * std::sin(kPi / 3), 0, 3.0f * std::cos(kPi / 3)), 90.0f); // 60 deg, d = 3
    EXPECT_EQ(scene().initLightCache(), 1);
    ASSERT_EQ(sh().lightCache.length, 2u);

    float e = expected(40.0f, 2.0f, 1.0f) + expected(90.0f, 3.0f, 0.5f);
    rgb c = diffuseAtOrigin();
    EXPECT_NEAR(c.r, e, 1e-5f);
    EXPECT_NEAR(c.g, e, 1e-5f);
    EXPECT_NEAR(c.b, e, 1e-5f);
}

TEST_F(SceneLightsTest, SceneWithoutLightsHasNoCacheAndLightsNothing) {
    EXPECT_EQ(scene().initLightCache(), 0);
    EXPECT_EQ(sh().lightCache.entries, nullptr);
    rgb c = diffuseAtOrigin();
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 0.0f);

    // A root never linked to a scene has no lights either.
    RayRoot lone(0, 1);
    RaySmall ray{};
    ray.root = &lone;
    rgb d(-1, -1, -1);
    ray.probeLightDiffuse(d);
    EXPECT_EQ(d.r, 0.0f);
}

TEST_F(SceneLightsTest, LightsAddedOrRemovedBetweenFramesReachTheNextFrame) {
    pointLight(sh().uh(), vec(0, 0, 1), 4.0f * kPi);
    ASSERT_EQ(scene().initLightCache(), 1);
    EXPECT_NEAR(diffuseAtOrigin().g, 1.0f, 1e-5f);
    LightInfo** first = sh().lightCache.entries;
    EXPECT_EQ(scene().initLightCache(), 1); // a second frame keeps the cache
    EXPECT_EQ(sh().lightCache.entries, first);

    // A light of a new group, added after the frame.
    ObjectHolder* more = sh().add_oh("more", nullptr, 0);
    pointLight(more, vec(0, 0, 2), 8.0f * kPi);
    EXPECT_EQ(sh().lightCache.entries, nullptr); // dropped with the change
    ASSERT_EQ(scene().initLightCache(), 1);
    EXPECT_EQ(sh().lightCache.length, 2u);
    EXPECT_NEAR(diffuseAtOrigin().g, 1.0f + 0.5f, 1e-5f);

    // Deleting the group takes its light out; the cache never points into a deleted group.
    EXPECT_EQ(sh().del_oh("more"), 1);
    EXPECT_EQ(sh().lightCache.entries, nullptr);
    ASSERT_EQ(scene().initLightCache(), 1);
    EXPECT_EQ(sh().lightCache.length, 1u);
    EXPECT_NEAR(diffuseAtOrigin().g, 1.0f, 1e-5f);

    // Emptying the default group leaves a scene without lights.
    sh().uh()->free();
    EXPECT_EQ(scene().initLightCache(), 0);
}

TEST_F(SceneLightsTest, DebugFlagAnnouncesTheCache) {
    w->debugFlags = 0x200;
    scene().initLightCache();
    EXPECT_NE(output().find("DBG init light cache\n"), std::string::npos);
}

TEST_F(SceneLightsTest, FarSpotCasterCoversTheScenesBoxAtRayTracingStart) {
    // A box of half-diagonal R = sqrt(3) around (0, 0, 0); the inner light at e = 10 on the x axis.
    sh().octree()->boundingBox = Cube(vec(-1, -1, -1), vec(1, 1, 1));
    ObjectHolder* g = sh().uh();
    l_fadepoint* inner = pointLight(g, vec(10, 0, 0), 100.0f);
    LightFarSpotCaster far{};
    far.wrap(inner);
    far.fraction = -1.0f;
    g->addLight(&far);

    // The exit phase leaves it alone.
    EXPECT_EQ(g->initExitRaytrace(0x600), 1);
    EXPECT_EQ(far.fraction, -1.0f);

    EXPECT_EQ(g->initExitRaytrace(0x200), 1);
    float R = std::sqrt(3.0f), e = 10.0f;
    float cosAlpha = std::sqrt(1.0f - (R / e) * (R / e)); // cone of half angle asin(R / e)
    EXPECT_NEAR(far.fraction, 1.0f - cosAlpha, 1e-6f);
    LightPowerInfo inPower{nullptr, nullptr, 0.0f}, outPower{nullptr, nullptr, 0.0f};
    inner->powerInfo(inPower);
    far.powerInfo(outPower);
    EXPECT_NEAR(outPower.power, inPower.power * (1.0f - cosAlpha) / 2.0f, 1e-4f);

    // A scene that grows around the light: every direction meets it.
    sh().octree()->boundingBox = Cube(vec(-20, -20, -20), vec(20, 20, 20));
    EXPECT_EQ(g->initExitRaytrace(0x200), 1);
    EXPECT_EQ(far.fraction, 2.0f);
    g->removeLightCache();
}

TEST_F(SceneLightsTest, GroupWalkFollowsTheStoresOrder) {
    // Objects in the default group and a third group, none in the second; a light in the second.
    ShapeTriangle t[4]{};
    for (ShapeTriangle& tri : t)
        tri.init(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    ObjectHolder* second = sh().add_oh("second", nullptr, 0);
    ObjectHolder* third = sh().add_oh("third", nullptr, 0);
    ShapeObject* o0 = sh().uh()->addObject(&t[0], nullptr, nullptr, 0);
    ShapeObject* o1 = third->addObject(&t[1], nullptr, nullptr, 0);
    ShapeObject* gone = third->addObject(&t[2], nullptr, nullptr, 0);
    ShapeObject* o2 = third->addObject(&t[3], nullptr, nullptr, 0);
    gone->shape = nullptr; // taken out of its group
    l_fadepoint* l = pointLight(second, vec(0, 0, 1), 1.0f);

    abstract_iterator all = abstract_iterator::from(sh().firstGroup());
    std::vector<ShapeObject*> seen;
    abstract_iterator::Cursor c;
    while (ShapeObject* o = all.next(c))
        seen.push_back(o);
    EXPECT_EQ(seen, (std::vector<ShapeObject*>{o0, o1, o2}));
    std::vector<ObjectHolder*> groups;
    all.forEachGroup([&](ObjectHolder& g) { groups.push_back(&g); });
    EXPECT_EQ(groups, (std::vector<ObjectHolder*>{sh().uh(), second, third}));
    std::vector<Light*> lights;
    forEachLight(all, [&](LightInfo& e) { lights.push_back(e.light); });
    EXPECT_EQ(lights, (std::vector<Light*>{l}));

    // From the third group on; and the third group alone.
    abstract_iterator tail = abstract_iterator::from(sh().firstGroup()->next->next);
    abstract_iterator::Cursor ct;
    EXPECT_EQ(tail.next(ct), o1);
    abstract_iterator alone = abstract_iterator::of(second);
    abstract_iterator::Cursor ca;
    EXPECT_EQ(alone.next(ca), nullptr);
    for (ObjectHolder* g : groups)
        g->objects.free(); // the shapes are the test's
}

TEST_F(SceneLightsTest, PortalPickersAreFreedForEveryGroupAndWithTheirGroup) {
    ObjectHolder* second = sh().add_oh("second", nullptr, 0);
    pointLight(sh().uh(), vec(0, 0, 1), 1.0f);
    pointLight(second, vec(0, 0, 1), 1.0f);
    scene().initLightCache();
    ASSERT_EQ(sh().lightCache.length, 2u);
    LightInfo* a = sh().lightCache.entries[0];
    LightInfo* b = sh().lightCache.entries[1];
    SkyportalGeometry* portal = second->allocShapeSelection();
    ASSERT_NE(portal->entries.alloc(), nullptr);
    Skyportal ra{a, portal, 1.0f}, rb{b, portal, 2.0f};
    Skyportal* la[1] = {&ra};
    Skyportal* lb[1] = {&rb};
    a->initPortalPicker(la, 1);
    b->initPortalPicker(lb, 1);
    ASSERT_NE(a->portalPicker, nullptr);
    ASSERT_NE(b->portalPicker, nullptr);
    sh().freePortalGeometryPickers();
    EXPECT_EQ(a->portalPicker, nullptr);
    EXPECT_EQ(b->portalPicker, nullptr);

    // A group deleted while its lights hold portal pickers takes them along (the leak check of
    // sanitizer builds sees any left).
    b->initPortalPicker(lb, 1);
    ASSERT_NE(b->portalPicker, nullptr);
    EXPECT_EQ(sh().del_oh("second"), 1);
}

TEST_F(SceneLightsTest, LocalityIsTheSphereAroundTheScenesBox) {
    sh().octree()->boundingBox = Cube(vec(1, 2, 3), vec(3, 6, 7));
    Cube b = scene().boundingBox();
    EXPECT_EQ(b.lower.y, 2.0f);
    EXPECT_EQ(b.upper.z, 7.0f);
    GlobalLocalityInfo info;
    info.clear();
    EXPECT_EQ(info.radius, FLT_MAX);
    scene().getGILocality(info);
    EXPECT_EQ(info.centre.x, 2.0f);
    EXPECT_EQ(info.centre.y, 4.0f);
    EXPECT_EQ(info.centre.z, 5.0f);
    EXPECT_NEAR(info.radius, 3.0f, 1e-6f); // sqrt(1 + 4 + 4)
}

TEST_F(SceneLightsTest, PickersAreBuiltOverAllGroupsAndDroppedWithChanges) {
    ObjectHolder* second = sh().add_oh("second", nullptr, 0);
    pointLight(sh().uh(), vec(0, 0, 1), 1.0f);
    pointLight(second, vec(0, 0, 1), 3.0f);
    EXPECT_EQ(sh().allocLightPickers(), 1);
    ASSERT_NE(sh().lightPicker, nullptr);
    ASSERT_EQ(sh().lightPicker->count, 2u);
    EXPECT_NEAR(sh().lightPicker->chance(0), 0.25f, 1e-7f);
    EXPECT_NEAR(sh().lightPicker->chance(1), 0.75f, 1e-7f);
    EXPECT_EQ(sh().lightCache.length, 2u); // the cache comes with the pickers

    LightPicker* first = sh().lightPicker;
    EXPECT_EQ(sh().allocLightPickers(), 1);
    EXPECT_EQ(sh().lightPicker, first); // built once

    pointLight(second, vec(0, 0, 1), 4.0f);
    EXPECT_EQ(sh().lightPicker, nullptr);
    sh().allocLightPickers();
    ASSERT_EQ(sh().lightPicker->count, 3u);
    EXPECT_NEAR(sh().lightPicker->chance(2), 0.5f, 1e-7f);
}

// The lights of a shape node exist only where instances place them: the scene's light cache and
// picker take the instances' light groups and leave the node's own lights to the node's picker,
// whose probabilities the scene's picker does not overwrite.
TEST_F(SceneLightsTest, NodeLightsReachTheWorldOnlyThroughTheirInstances) {
    ObjectHolder* nodeGroup = sh().add_oh("lamp", nullptr, 1);
    ASSERT_NE(nodeGroup, nullptr);
    ASSERT_NE(nodeGroup->node, nullptr);
    l_fadepoint* inNode = pointLight(nodeGroup, vec(0, 0, 1), 3.0f);
    l_fadepoint* inWorld = pointLight(sh().uh(), vec(5, 0, 1), 1.0f);
    AdaptiveVarianceInfo samples;
    samples.set(1, 1, 0.0f);
    sh_node* placed =
        sh().uh()->allocShNode(nodeGroup->node, vec(0, 0, 2), axis::identity(), nullptr, 0x1, &samples);
    ASSERT_NE(placed, nullptr);
    ASSERT_NE(placed->node->light, nullptr);

    EXPECT_EQ(sh().allocLightPickers(), 1);
    ASSERT_EQ(sh().lightCache.length, 2u);
    std::vector<Light const*> cached;
    for (uint64_t i = 0; i < sh().lightCache.length; i++)
        cached.push_back(sh().lightCache.entries[i]->light);
    EXPECT_NE(std::find(cached.begin(), cached.end(), inWorld), cached.end());
    EXPECT_NE(std::find(cached.begin(), cached.end(), placed->node->light->light), cached.end());
    EXPECT_EQ(std::find(cached.begin(), cached.end(), inNode), cached.end());

    // The node's picker holds its one light with probability 1, also after the scene's picker.
    ShapeNode* node = nodeGroup->node;
    ASSERT_NE(node->lightPicker, nullptr);
    ASSERT_EQ(node->lightPicker->count, 1u);
    EXPECT_EQ(node->lightPicker->table[0].info->light, inNode);
    EXPECT_FLOAT_EQ(node->lightPicker->table[0].info->power, 1.0f);
    ASSERT_NE(sh().lightPicker, nullptr);
    for (uint64_t i = 0; i < sh().lightPicker->count; i++)
        EXPECT_NE(sh().lightPicker->table[i].info->light, inNode);

    // At the origin: the world light from (5, 0, 1), and the node's light only from where the
    // instance puts it, (0, 0, 3), not also from its own (0, 0, 1).
    float e = expected(1.0f, std::sqrt(26.0f), 1.0f / std::sqrt(26.0f)) + expected(3.0f, 3.0f, 1.0f);
    rgb c = diffuseAtOrigin();
    EXPECT_NEAR(c.r, e, 1e-5f);
}

TEST_F(SceneLightsTest, AmbientLightGroupHoldsOneLightOrGoes) {
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(scene().setAmbientLight(rgb(0.3f, 0.0f, 0.0f), "ambient"), 1);
    ObjectHolder* g = sh().get_oh("ambient");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->lightCount(), 1u);

    // A diffuse receiver sees it (ambient light reaches it as colour x 1).
    scene().initLightCache();
    rgb c = diffuseAtOrigin();
    EXPECT_NEAR(c.r, 0.3f, 1e-6f);
    EXPECT_EQ(c.g, 0.0f);

    EXPECT_EQ(scene().setAmbientLight(rgb(0, 0, 0), "ambient"), 1);
    EXPECT_EQ(sh().get_oh("ambient"), nullptr);
    EXPECT_EQ(sh().lightCache.entries, nullptr);
    // A negative mean deletes too; an unknown name deletes nothing.
    EXPECT_EQ(scene().setAmbientLight(rgb(-1, 0.5f, 0), "ambient"), 0);
}

class LinkRecorder : public Light {
public:
    void linkBackground(char mode) override { modes += mode ? '1' : '0'; }
    std::string modes;
};

TEST_F(SceneLightsTest, BackgroundLightIsToldWhenItIsLinkedAndUnlinked) {
    LinkRecorder a, b;
    scene().setBackgroundLight(&a);
    scene().setBackgroundLight(&b);
    scene().setBackground(nullptr, nullptr);
    EXPECT_EQ(a.modes, "10");
    EXPECT_EQ(b.modes, "10");
    EXPECT_EQ(scene().backgroundLight(), nullptr);
}

} // namespace
