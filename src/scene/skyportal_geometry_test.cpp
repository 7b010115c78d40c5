// Sky portals: the shapes of a selection picked by area, and the portal pickers a light gets from
// the cross-link entries of its name.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "instance/test_support/script_run_fixture.h"
#include "lights/light.h"
#include "lights/light_cache.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "scene/shape_picker.h"
#include "shapes/shape_rectangle.h"

namespace {

class NoLight : public Light {};

class SkyPortals : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    // A rectangle of the given edge lengths as a new entry of the selection; a render object of
    // the group unless drawn is false.
    SkyportalEntry* add(ObjectHolder* group, SkyportalGeometry* g, float width, float height,
                        bool drawn = true) {
        rects.emplace_back();
        rects.back().init(vec(0, 0, 0), vec(width, 0, 0), vec(0, height, 0), 0);
        if (drawn && !group->addObject(&rects.back(), nullptr, nullptr, 0)) return nullptr;
        SkyportalEntry* e = g->alloc();
        if (e) e->shape = &rects.back();
        return e;
    }
    // Outlive the instance's groups.
    std::deque<NoLight> lights;
    std::deque<ShapeRectangle> rects;
};

TEST_F(SkyPortals, ALightPicksItsPortalsByWeightAndEachPortalItsShapesByArea) {
    // A light in the default group; under its link name, in another group, a window of two
    // rectangles (areas 1 and 3, weight 1.5), a door (area 2, weight 2.5), an empty portal and one
    // without weight. The light's picker holds the window and the door with the running weights
    // 1.5 and 4 as keys; the window picks its rectangles a quarter and three quarters of the time
    // (a third shape of it is no render object and is left out).
    ObjectHolder* lightGroup = sh().uh();
    ObjectHolder* portalGroup = sh().add_oh("portals", nullptr, 0);
    lights.emplace_back();
    LightInfo* light = lightGroup->addLight(&lights.back());
    ASSERT_NE(light, nullptr);
    CrossLink* lightLink = lightGroup->allocCrossMatchLight(light, "sky");
    ASSERT_NE(lightLink, nullptr);
    EXPECT_EQ(lightLink->type, crossLinkLight);
    EXPECT_EQ(lightLink->target, nullptr);

    SkyportalGeometry* window = portalGroup->allocShapeSelection();
    SkyportalGeometry* door = portalGroup->allocShapeSelection();
    SkyportalGeometry* empty = portalGroup->allocShapeSelection();
    SkyportalGeometry* unweighted = portalGroup->allocShapeSelection();
    SkyportalEntry* small = add(portalGroup, window, 1, 1);
    ASSERT_NE(small, nullptr);
    // A shape that is no render object has no surface for the light to reach: not picked.
    ASSERT_NE(add(portalGroup, window, 8, 8, false), nullptr);
    SkyportalEntry* large = add(portalGroup, window, 1, 3);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(add(portalGroup, door, 2, 1), nullptr);
    ASSERT_NE(add(portalGroup, unweighted, 5, 5), nullptr);
    // The large rectangle's share of the scene's pickers is its own.
    large->shape->object->pickProbability = 0.125f;

    struct {
        SkyportalGeometry* portal;
        float weight;
    } const portals[] = {{window, 1.5f}, {door, 2.5f}, {empty, 4.0f}, {unweighted, 0.0f}};
    for (auto const& p : portals) {
        CrossLink* l = portalGroup->allocCrossMatchPortal(p.portal, "sky", crossLinkGlobalPortal);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->source, nullptr);
        l->weight = p.weight;
    }

    sh().initPortalGeometryPickers(0);
    LightPortalPicker const* picker = light->portalPicker;
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->count, 2u);
    SkyportalDistribution const& first = picker->table[0];
    SkyportalDistribution const& second = picker->table[1];
    EXPECT_EQ(first.info, light);
    EXPECT_TRUE((first.geometry == window && second.geometry == door) ||
                (first.geometry == door && second.geometry == window));
    EXPECT_EQ(first.sort_float(), first.geometry == window ? 1.5f : 2.5f);
    EXPECT_EQ(second.sort_float(), 4.0f) << "keys are running weights, not normalised";

    EXPECT_EQ(empty->picker, nullptr);
    EXPECT_EQ(unweighted->picker, nullptr) << "a portal left out builds no picker";
    ASSERT_NE(door->picker, nullptr);
    EXPECT_EQ(door->picker->count, 1u);
    ShapePicker const* shapes = window->picker;
    ASSERT_NE(shapes, nullptr);
    ASSERT_EQ(shapes->count, 2u);
    EXPECT_EQ(shapes->table[0].object, small->shape->object);
    EXPECT_EQ(shapes->table[1].object, large->shape->object);
    EXPECT_FLOAT_EQ(shapes->table[0].sort_float(), 0.25f);
    EXPECT_FLOAT_EQ(shapes->table[1].sort_float(), 1.0f);
    EXPECT_EQ(large->shape->object->pickProbability, 0.125f);

    const int n = 100000;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    int smallPicks = 0;
    for (int k = 0; k < n; k++)
        if (shapes->pick(uniform(gen)) == 0) smallPicks++;
    double sigma = std::sqrt(n * 0.25 * 0.75);
    EXPECT_NEAR(smallPicks, n * 0.25, 5 * sigma);

    // A new shape drops the picker; the next build covers it.
    ASSERT_NE(add(portalGroup, window, 4, 1), nullptr);
    EXPECT_EQ(window->picker, nullptr);
    window->initPicker();
    ASSERT_NE(window->picker, nullptr);
    EXPECT_EQ(window->picker->count, 3u);
    EXPECT_FLOAT_EQ(window->picker->table[1].sort_float(), 0.5f);

    // Emptying the group drops its selections with their pickers and entries.
    portalGroup->free();
    EXPECT_EQ(portalGroup->selectionCount(), 0u);
    EXPECT_EQ(portalGroup->crossLinkCount(), 0u);
}

} // namespace
