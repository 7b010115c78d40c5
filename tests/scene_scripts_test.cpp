// The lit scene scripts under scenes/ run through an interpreter to their end, and the scene store
// then holds the objects and lights each script describes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/light.h"
#include "lights/light_group.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/vertex_map_base.h"

namespace {

// Each test runs one scene script through runScene, then reads the scene's default holder through
// the other helpers, so the expected counts and numbers mirror what the script file says. A change
// to a script needs the matching change in its test.
class SceneScripts : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so the failure is
        // checked here before the commands are registered.
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so this also runs when
        // the registration was skipped.
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    // Runs the script file, which must end without an error.
    void runScene(const char* name) {
        std::ifstream file(std::string(VORN_SCENES_DIR) + "/" + name);
        ASSERT_TRUE(file) << name;
        std::stringstream text;
        text << file.rdbuf();
        // Starts as a failure, so a run that never sets the result cannot pass for a success.
        int result = 1;
        std::string out = run(text.str(), &result);
        ASSERT_EQ(result, 0) << name << "\n" << out;
    }
    // Gives null both when the name is unknown and when its symbol does not yield a T.
    template <class T> T* held(const char* name) {
        ScriptSymbol* s = group()->findSymbol(name);
        T* object = nullptr;
        return s && s->core->get(object, group()) ? object : nullptr;
    }
    // The objects of the group whose surface is the symbol's, and the shape kinds among them.
    int objectsWith(const char* surface, int shapeKind = -1) {
        // Objects are matched by surface pointer, not by name. A negative shapeKind counts every
        // shape.
        Surface* s = held<Surface>(surface);
        EXPECT_NE(s, nullptr) << surface;
        int n = 0;
        MultiAllocatorSmallBase::Pointer p;
        if (!group()->objects.init_firstl(&p)) return 0;
        for (ShapeObject* o = group()->objects.current(&p); o; o = group()->objects.next(&p))
            if (o->surface == s && (shapeKind < 0 || o->shape->id() == shapeKind)) ++n;
        return n;
    }
    // Keeps the holder's iteration order, which the tests rely on when they index the result.
    std::vector<Light*> lights() {
        std::vector<Light*> out;
        MultiAllocatorSmallBase::Pointer p;
        if (!group()->lights.init_firstl(&p)) return out;
        for (LightInfo* e = group()->lights.current(&p); e; e = group()->lights.next(&p))
            out.push_back(e->light);
        return out;
    }
    static vec positionOf(Light const* l) {
        vec at(0, 0, 0);
        EXPECT_TRUE(l->getPosition(&at, 0.5f));
        return at;
    }
};

TEST_F(SceneScripts, SpheresOnAFloor) {
    runScene("spheres_on_a_floor.vs");
    // The counts below add up to this total, 2 + 1 + 1 + 1, so no object goes unchecked.
    EXPECT_EQ(group()->objectCount(), 5u);
    EXPECT_EQ(objectsWith("floor", SHAPE_ID_INFINITE_PLANE), 2);
    EXPECT_EQ(objectsWith("matte", SHAPE_ID_SPHERE), 1);
    EXPECT_EQ(objectsWith("mirror", SHAPE_ID_SPHERE), 1);
    EXPECT_EQ(objectsWith("glass", SHAPE_ID_SPHERE), 1);
    std::vector<Light*> all = lights();
    // Fatal, because the lines below index the vector.
    ASSERT_EQ(all.size(), 2u);
    vec bulb = positionOf(all[0]);
    // Exact comparison works here because 6, 400, -2.5 and 5 all have exact float representations.
    EXPECT_EQ(bulb.y, 6.0f);
    EXPECT_EQ(all[0]->words.color.r, 400.0f);
    vec spot = positionOf(all[1]);
    EXPECT_EQ(spot.x, -2.5f);
    EXPECT_EQ(spot.y, 5.0f);
}

TEST_F(SceneScripts, PolygonsUnderTheSun) {
    runScene("polygons_under_the_sun.vs");
    EXPECT_EQ(group()->objectCount(), 5u);
    EXPECT_EQ(objectsWith("floor", SHAPE_ID_RECTANGLE), 1);
    EXPECT_EQ(objectsWith("leaf", SHAPE_ID_TRIANGLE), 1);
    EXPECT_EQ(objectsWith("sky", SHAPE_ID_POLYGON), 1);
    EXPECT_EQ(objectsWith("mirror", SHAPE_ID_RECTANGLE), 1);
    EXPECT_EQ(objectsWith("pane", SHAPE_ID_RECTANGLE), 1);
    std::vector<Light*> all = lights();
    ASSERT_EQ(all.size(), 3u);
    // The sun shines from (0, 4, 3): unit direction (0, 0.8, 0.6) toward it.
    vec toSun;
    EXPECT_TRUE(all[0]->getDirection(vec(0, 0, 0), &toSun, 0.5f));
    // A tolerance is needed, as 4/5 and 3/5 are not exact in binary.
    EXPECT_NEAR(toSun.y, 0.8f, 1e-6f);
    EXPECT_NEAR(toSun.z, 0.6f, 1e-6f);
    EXPECT_EQ(positionOf(all[1]).x, -4.5f);
    // The fill lights of powers 100 and 50 are picked two to one.
    auto* fill = static_cast<LightGroup*>(all[2]);
    ASSERT_EQ(fill->size(), 2u);
    // 100 / (100 + 50) = 2/3 for the first light, which leaves 1/3 for the second.
    EXPECT_FLOAT_EQ(fill->chance(0), 2.0f / 3.0f);
}

} // namespace
