// Cross-group pairing of lights and portals, and the portal pickers the scene store builds from
// the pairs.
#include <gtest/gtest.h>

#include <deque>

#include "instance/test_support/script_run_fixture.h"
#include "lights/light.h"
#include "lights/light_cache.h"
#include "render/scene.h"
#include "scene/cross_group_matcher.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "scene/test_support/octree_scene.h"

namespace {

CrossLink* link(ObjectHolder* g, void* source, void* target, char const* name, int type, float weight = 0) {
    CrossLink* l = g->crossLinks.alloc();
    l->source = source;
    l->target = target;
    l->name.assign(name);
    l->type = type;
    l->weight = weight;
    return l;
}

TEST(CrossGroupMatcher, LightsPairWithTheFollowingPortalsOfTheirName) {
    ObjectHolder g;
    int la = 0, lb = 0, pa1 = 0, pa2 = 0, pc = 0, both = 0, both2 = 0;
    CrossGroupMatcher m;
    // Added out of order: sorting by name, then type, brings each light before its portals.
    CrossLink* portalA2 = link(&g, nullptr, &pa2, "a", crossLinkCausticsPortal);
    CrossLink* lightB = link(&g, &lb, nullptr, "b", crossLinkLight);
    CrossLink* portalC = link(&g, nullptr, &pc, "c", crossLinkGlobalPortal); // no light named c
    CrossLink* portalA1 = link(&g, nullptr, &pa1, "a", crossLinkGlobalPortal);
    CrossLink* lightA = link(&g, &la, nullptr, "a", crossLinkLight);
    CrossLink* complete = link(&g, &both, &both2, "a", crossLinkGlobalPortal);
    for (CrossLink* l : {portalA2, lightB, portalC, portalA1, lightA, complete})
        m.add(l);
    ASSERT_EQ(m.complete.size(), 1u);
    EXPECT_EQ(m.complete[0], complete);
    EXPECT_EQ(m.half.size(), 5u);
    m.match();
    EXPECT_TRUE(m.half.empty());
    ASSERT_EQ(m.pairs.size(), 2u) << "light b has no portal, portal c no light";
    EXPECT_EQ(m.pairs[0].source, lightA);
    EXPECT_EQ(m.pairs[0].target, portalA1);
    EXPECT_EQ(m.pairs[1].source, lightA);
    EXPECT_EQ(m.pairs[1].target, portalA2);
}

class NoLight : public Light {};

class PortalPickers : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    std::deque<NoLight> lights; // outlive the instance's groups
};

TEST_F(PortalPickers, EachLightGetsThePortalsOfItsNameAndKind) {
    // A light in one group, portals of its name in another: the global kind for mode 0, the
    // caustics kind for mode 1. An empty portal and one without weight are left out; the keys are
    // the running weights.
    ObjectHolder* lightGroup = sh().uh();
    ObjectHolder* portalGroup = sh().add_oh("portals", nullptr, 0);
    lights.emplace_back();
    LightInfo* light = lightGroup->addLight(&lights.back());
    ASSERT_NE(light, nullptr);
    SkyportalGeometry* window = portalGroup->allocShapeSelection();
    SkyportalGeometry* door = portalGroup->allocShapeSelection();
    SkyportalGeometry* empty = portalGroup->allocShapeSelection();
    SkyportalGeometry* skylight = portalGroup->allocShapeSelection();
    for (SkyportalGeometry* g : {window, door, skylight})
        ASSERT_NE(g->entries.alloc(), nullptr);
    link(lightGroup, light, nullptr, "sun", crossLinkLight);
    link(portalGroup, nullptr, window, "sun", crossLinkGlobalPortal, 2.0f);
    link(portalGroup, nullptr, empty, "sun", crossLinkGlobalPortal, 5.0f);
    link(portalGroup, nullptr, door, "sun", crossLinkGlobalPortal, 0.0f);
    link(portalGroup, nullptr, skylight, "sun", crossLinkCausticsPortal, 0.5f);
    link(portalGroup, nullptr, door, "moon", crossLinkGlobalPortal, 1.0f);

    sh().initPortalGeometryPickers(0);
    ASSERT_NE(light->portalPicker, nullptr);
    ASSERT_EQ(light->portalPicker->count, 1u);
    EXPECT_EQ(light->portalPicker->table[0].geometry, window);
    EXPECT_EQ(light->portalPicker->table[0].sort_float(), 2.0f);

    sh().initPortalGeometryPickers(1);
    ASSERT_NE(light->portalPicker, nullptr);
    ASSERT_EQ(light->portalPicker->count, 1u);
    EXPECT_EQ(light->portalPicker->table[0].geometry, skylight);
    EXPECT_EQ(light->portalPicker->table[0].sort_float(), 0.5f);

    sh().freeGeometryPickers();
    EXPECT_EQ(light->portalPicker, nullptr);
}

// The group listing with flag 0x10: one line per link name, each kind once with the length of
// its run; entries of one name and kind with a source come first; a nameless entry and an
// unknown kind are listed as such.
TEST(CrossGroupMatcher, TheGroupListingShowsOneLinePerLinkName) {
    ObjectHolder g;
    int light = 0, p1 = 0, p2 = 0, p3 = 0, c = 0, other = 0;
    link(&g, nullptr, &p1, "sky", crossLinkGlobalPortal);
    link(&g, nullptr, &c, "sky", crossLinkCausticsPortal);
    link(&g, &light, nullptr, "sky", crossLinkLight);
    link(&g, nullptr, &p2, "sky", crossLinkGlobalPortal);
    link(&g, nullptr, &p3, "sky", crossLinkGlobalPortal);
    link(&g, nullptr, &other, "", 7);
    link(&g, &light, nullptr, "lamp", crossLinkLight);
    link(&g, &light, nullptr, "lamp", crossLinkLight);
    octree_test::TextCatcher out;
    g.displayInfo(0x10, out);
    EXPECT_EQ(out.text_, "      Default group ''\n"
                         "       Links (8)\n"
                         "         id=<no id> unknown\n"
                         "         id=lamp lightInfo(2)\n"
                         "         id=sky lightInfo globalPortal(3) causticsPortal\n");
    octree_test::TextCatcher none;
    g.displayInfo(0x1, none);
    EXPECT_EQ(none.text_.find("Links"), std::string::npos);
}

} // namespace
