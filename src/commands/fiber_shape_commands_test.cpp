/*
 * Runs script statements that build a fiber shape from a pack of strands and eight corners, then
 * checks it by ray distances worked out by hand. Bad input must end with status 1, print its
 * reason and leave no shape symbol in the default group.
 */
#include "commands/shape_commands.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/symbol_objects.h"
#include "shapes/shape_fibers.h"
#include "shapes/test_support/shape_rays.h"

namespace {

class FiberShapeCommands : public SceneCommandsRun {
protected:
    ObjectHolder* group() { return w->scene()->defaultHolder(); }
    // Null when the symbol is missing or does not yield a shape.
    Shape* shape(const char* name) {
        ScriptSymbol* s = group()->findSymbol(name);
        Shape* out = nullptr;
        return s && s->core->get(out, group()) ? out : nullptr;
    }
    void fails(const std::string& statement, const char* message) {
        int result = 0;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 1) << statement;
        EXPECT_NE(out.find(message), std::string::npos) << statement << "\n" << out;
    }
};

// Returns the hit distance, or FLT_MAX for a miss. The temporary object must be detached before it
// goes out of scope.
float shoot(Shape& s, vec o, vec d) {
    ShapeObject obj{};
    s.setObject(&obj);
    OctTravers r = shapeTestRay(o, d);
    bool hit = shootAndShade(s, r);
    s.setObject(nullptr);
    return hit ? r.dist : FLT_MAX;
}

// Two strands of radius 0.1 grown up a 2 x 2 x 1 shell; the shape keeps seeing its pack after the
// script lets go of the pack's symbol.
TEST_F(FiberShapeCommands, FibersGrowAPacksStrandsBetweenTwoQuads) {
    ok("fiberPack fp;"
       "fiberPackOp fp,addFiber,(0.25,0.25),(0.1,0),(0.25,0.25),(0.1,1);"
       "fiberPackOp fp,addFiber,(0.75,0.75),(0.1,0),(0.75,0.75),(0.05,1);"
       "shape s fibers fp, (-1,-1,0), (-1,1,0), (1,1,0), (1,-1,0), (-1,-1,1), (-1,1,1), (1,1,1), (1,-1,1);"
       "delete fp;");
    // By now fp is deleted, so the hits below depend on the shape still reaching the strands.
    Shape* s = shape("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id(), 27);
    // Parameter u runs along y, v along x: (0.25, 0.25) lies at (-0.5, -0.5).
    EXPECT_NEAR(shoot(*s, vec(-3, -0.5f, 0.5f), vec(1, 0, 0)), 2.4f, 1e-5f);
    // 0.15 from the strand's axis is beyond its radius of 0.1.
    EXPECT_EQ(shoot(*s, vec(-3, -0.35f, 0.5f), vec(1, 0, 0)), FLT_MAX);
    // The second strand narrows upward: radius 0.075 half way up.
    EXPECT_NEAR(shoot(*s, vec(3, 0.5f, 0.5f), vec(-1, 0, 0)), 2.425f, 1e-4f);
    EXPECT_EQ(shoot(*s, vec(0, 0, 3), vec(0, 0, -1)), FLT_MAX);
}

TEST_F(FiberShapeCommands, BadPacksAndCornersAreRefused) {
    ok("fiberPack fp; var n = 1;");
    // Valid corners, leaving the wrong type of n as the only fault.
    const char* corners = "(0,0,0), (0,1,0), (1,1,0), (1,0,0), (0,0,1), (0,1,1), (1,1,1), (1,0,1)";
    fails(std::string("shape s fibers n, ") + corners + ";", "Fiber pack required");
    fails("shape s fibers fp, (0,0,0), (0,1,0), (1,1,0), (1,0,0), (0,0,1), (0,1,1), (1,1,1);",
          "Unexpected end of expression");
    // All eight corners are present, but 1/0 makes the last one infinite.
    fails("shape s fibers fp, (0,0,0), (0,1,0), (1,1,0), (1,0,0), (0,0,1), (0,1,1), (1,1,1), (1,0,1/0);",
          "!!! Fibers corner is not a finite vector");
    EXPECT_EQ(shape("s"), nullptr);
}

} // namespace
