/*
 * Runs script statements that make displacement maps, displaced quads and triangles and fiber
 * shapes, then checks the objects they leave behind. Maps are looked up through the parser and
 * shapes in the scene's default group, and most shape checks shoot a ray and compare the hit
 * distance with one worked out by hand. Refused statements must end with status 1 and print their
 * reason. Statements within a test share one scene, so symbols defined by an early line serve the
 * later ones.
 */
#include "commands/shape_kinds.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "render/scene_registries.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "shapes/shape_displace.h"
#include "shapes/shape_fibers.h"
#include "shapes/test_support/shape_rays.h"
#include "surfaces/surface.h"

namespace {

class DisplacedShapeCommands : public SceneCommandsRun {
protected:
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    // The message only has to occur somewhere in the output, so a case may name just the telling
    // part of a report.
    void fails(const std::string& statement, const char* message) {
        int result = 0;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 1) << statement;
        EXPECT_NE(out.find(message), std::string::npos) << statement << "\n" << out;
    }
    // The displacement map the symbol names.
    DisplaceMap* map(const char* name) {
        ScriptSymbol* s = parser->findSymbol(name);
        if (!s) return nullptr;
        // The link ends with this call, so the returned pointer is good only while something else,
        // such as the symbol, keeps the map.
        SharedLinkAuto<DisplaceMap> link;
        if (!s->core->get(link)) return nullptr;
        return link.get();
    }
    // Null covers both a missing symbol and one that does not yield a shape; the refusal tests use
    // it to show that nothing was defined.
    Shape* shape(const char* name) {
        ScriptSymbol* s = group()->findSymbol(name);
        Shape* out = nullptr;
        return s && s->core->get(out, group()) ? out : nullptr;
    }
};

// Distance along the ray to the shaded hit, or FLT_MAX for a miss, which tests can compare
// exactly. The shape needs an object while it is shot; that object lives on this stack frame, so
// it is detached before returning.
float shoot(Shape& s, vec o, vec d) {
    ShapeObject obj{};
    s.setObject(&obj);
    OctTravers r = shapeTestRay(o, d);
    bool hit = shootAndShade(s, r);
    s.setObject(nullptr);
    return hit ? r.dist : FLT_MAX;
}

TEST_F(DisplacedShapeCommands, DisplaceMapsAreMadeAtTheirSizeOrRefused) {
    ok("displaceMap one;");
    ASSERT_NE(map("one"), nullptr);
    EXPECT_EQ(map("one")->width(), 1);
    EXPECT_EQ(map("one")->height(), 1);
    // Fractions are cut off, not rounded: 16.7 gives 16 pixels.
    ok("displaceMap dm, (16.7, 8);");
    ASSERT_NE(map("dm"), nullptr);
    EXPECT_EQ(map("dm")->width(), 16);
    EXPECT_EQ(map("dm")->height(), 8);
    EXPECT_EQ(map("dm")->getDisplaceMap(), map("dm"));
    // A map is a bitmap too: bitmap operations reach it.
    ok("bitmapOp dm, plot, (3, 2), 0.5;");
    EXPECT_FLOAT_EQ(map("dm")->heightAt(3, 2), 0.5f);

    // 0.5 is cut to 0 and so falls below the minimum. In the last pair each side is within the
    // limit alone, but together they ask for 2^32 pixels.
    for (const char* size : {"(0, 4)", "(4, 0.5)", "(-3, 4)", "(70000, 2)", "(65536, 65536)"})
        fails(std::string("displaceMap bad, ") + size + ";",
              "!!! Displace map size must be 1 to 65536 pixels");
    // Not a number: refused where the size is read.
    fails("displaceMap bad, (0/0, 4);", "!!! Vector (nan, 4) has a component that is not a finite number");
    // None of the refused statements may leave a symbol behind.
    EXPECT_EQ(map("bad"), nullptr);
}

TEST_F(DisplacedShapeCommands, KindsPickTheirFlagsAndHitTheMapsSurface) {
    // Every pixel gets the same height, so away from the map's far edges the displaced surface is
    // a flat plane.
    ok("displaceMap dm, (8, 8); bitmapOp dm, clear, (0.25, 0.25, 0.25);");
    struct Case {
        const char* statement;
        int id;
        // The number after dQuad is a bit set: 1 turns on smooth and 2 doubleSided, so 3 gives
        // both. For triangles the command name decides: "Int" means smooth and "Ss" one-sided.
        char smooth, doubleSided;
    } const cases[] = {
        {"shape s dQuad 3, dm;", 28, 1, 1},
        {"shape s dQuad 0, dm;", 28, 0, 0},
        {"shape s dQuad 2, dm;", 28, 0, 1},
        {"shape s dTriangle (-1,-1,0), (1,-1,0), (-1,1,0), (-1,-1,1), (1,-1,1), (-1,1,1), dm, (0,0), (1,0), "
         "(0,1);",
         29, 0, 1},
        {"shape s dTriangleSs (-1,-1,0), (1,-1,0), (-1,1,0), (-1,-1,1), (1,-1,1), (-1,1,1), dm, (0,0), "
         "(1,0), (0,1);",
         29, 0, 0},
        {"shape s dIntTriangle (-1,-1,0), (1,-1,0), (-1,1,0), (-1,-1,1), (1,-1,1), (-1,1,1), dm, (0,0), "
         "(1,0), (0,1);",
         29, 1, 1},
        {"shape s dIntTriangleSs (-1,-1,0), (1,-1,0), (-1,1,0), (-1,-1,1), (1,-1,1), (-1,1,1), dm, (0,0), "
         "(1,0), "
         "(0,1);",
         29, 1, 0},
    };
    for (Case const& c : cases) {
        ok(c.statement);
        // Each case defines s anew, so the shape has to be fetched again on every pass.
        Shape* s = shape("s");
        ASSERT_NE(s, nullptr) << c.statement;
        // Stops the test before the cast below if the shape is of another kind.
        ASSERT_EQ(s->id(), c.id) << c.statement;
        ShpDisplace* d = static_cast<ShpDisplace*>(s);
        EXPECT_EQ(d->smooth, c.smooth) << c.statement;
        EXPECT_EQ(d->doubleSided, c.doubleSided) << c.statement;
        EXPECT_EQ(d->map, map("dm"));
        // The surface lies a quarter of the way up the shell (z = 0.25); one-sided patches face
        // down (-z) and are seen from below only.
        vec o(-0.7f, -0.6f, 3);
        // The ray at (-0.7, -0.6) falls inside both the quad and the triangle. Starting at z = 3
        // it meets the plane at 0.25 after 2.75.
        float t = shoot(*s, o, vec(0, 0, -1));
        if (c.doubleSided) {
            EXPECT_NEAR(t, 2.75f, 1e-5f) << c.statement;
        } else {
            EXPECT_EQ(t, FLT_MAX) << c.statement;
            // From below the distance is 3 + 0.25 = 3.25.
            EXPECT_NEAR(shoot(*s, vec(-0.7f, -0.6f, -3), vec(0, 0, 1)), 3.25f, 1e-5f) << c.statement;
        }
    }
    // The default unit box of dQuad reaches from (-1, -1) to (1, 1) at z = 0 .. 1.
    ok("shape s dQuad 2, dm;");
    // x = 0.5 is 0.75 of the width, pixel 6, still on the flat part: 2 - 0.25 = 1.75.
    EXPECT_NEAR(shoot(*shape("s"), vec(0.5f, -0.5f, 2), vec(0, 0, -1)), 1.75f, 1e-5f);
    EXPECT_EQ(shoot(*shape("s"), vec(1.1f, 0, 2), vec(0, 0, -1)), FLT_MAX);
    // Pixel p lies at p / 8 of the quad: between the last pixel (7) and the edge (8, outside the
    // map, height 0) the surface falls to the lower corners.
    EXPECT_NEAR(shoot(*shape("s"), vec(0.9f, -0.5f, 2), vec(0, 0, -1)), 2.0f - 0.25f * 0.4f, 1e-5f);
}

TEST_F(DisplacedShapeCommands, BadMapsAndCornersAreRefusedWithTheirReasons) {
    // "thin" is too small in width only, and "plain" is a bitmap of adequate size but not a
    // displacement map.
    ok("displaceMap one; displaceMap thin, (1, 16); displaceMap dm, (4, 4); bitmap plain, floatGray, (4, "
       "4);");
    // Sound corners, so that only the map or the UV points can cause the refusal.
    const char* tri = "(0,0,0), (1,0,0), (0,1,0), (0,0,1), (1,0,1), (0,1,1)";
    struct Case {
        std::string statement;
        const char* message;
    } const cases[] = {
        {"shape s dQuad 3, one;", "!!! Displace map must have at least 2 x 2 pixels"},
        {"shape s dQuad 3, thin;", "!!! Displace map must have at least 2 x 2 pixels"},
        {std::string("shape s dTriangle ") + tri + ", one, (0,0), (1,0), (0,1);",
         "!!! Displace map must have at least 2 x 2 pixels"},
        {"shape s dQuad 3, plain;", "Displace map required"},
        {"shape s dQuad 3, dm, (0,0,0), (1,0,0), (1,1,0), (0,1,0), (0,0,0/0);",
         "!!! Vector (0, 0, nan) has a component that is not a finite number"},
        {"shape s dTriangle (0,0,0/0), (1,0,0), (0,1,0), (0,0,1), (1,0,1), (0,1,1), dm, (0,0), (1,0), (0,1);",
         "!!! Vector (0, 0, nan) has a component that is not a finite number"},
        {"shape s dTriangle (0,0,0), (1,0,0), (2,0,0), (0,0,1), (1,0,1), (0,1,1), dm, (0,0), (1,0), (0,1);",
         "!!! Triangle corners span no area"},
        {std::string("shape s dTriangle ") + tri + ", dm, (0,0), (1,1), (2,2);",
         "!!! Displaced triangle UV points must be finite and span an area"},
    };
    for (Case const& c : cases) {
        fails(c.statement, c.message);
        // Holds because no case here succeeds in defining s.
        EXPECT_EQ(shape("s"), nullptr) << c.statement;
    }
}

TEST_F(DisplacedShapeCommands, ObjectAddPutsADisplacedShapeIntoTheGroup) {
    Surface surface;
    alignas(8) char blendMemory[16] = {};
    // Binds a C++ object to a script name: the core gets the object and its group before the
    // symbol enters the parser's current table, where the statement below finds it.
    auto define = [&](const char* name, ScriptSymbolCore* core, void* object) {
        core->setdata(object);
        core->setHolder(group(), group()->handle);
        parser->replace_symbol(parser->getCurrentObjectHolderSymbols(), SymbolName(name),
                               new ScriptSymbol(core));
    };
    define("su", new sl_surface, &surface);
    define("bl", new sl_blend, blendMemory);
    // The corners are read while the statement goes on, so objectAdd names all eight.
    ok("displaceMap dm, (4, 4); objectAdd dQuad 1, dm, (0,0,0), (1,0,0), (1,1,0), (0,1,0), (0,0,1), (1,0,1), "
       "(1,1,1), (0,1,1), su, bl;");
    EXPECT_EQ(group()->objectCount(), 1u);
}

// Two strands of radius 0.1 grown up a 2 x 2 x 1 shell; the shape keeps seeing its pack after the
// script lets go of the pack's symbol.
TEST_F(DisplacedShapeCommands, FibersGrowAPacksStrandsBetweenTwoQuads) {
    // The second pair of numbers for each strand end is its radius and its height in the shell:
    // the first strand stays at 0.1, the second goes from 0.1 to 0.05.
    ok("fiberPack fp;"
       "fiberPackOp fp,addFiber,(0.25,0.25),(0.1,0),(0.25,0.25),(0.1,1);"
       "fiberPackOp fp,addFiber,(0.75,0.75),(0.1,0),(0.75,0.75),(0.05,1);"
       "shape s fibers fp, (-1,-1,0), (-1,1,0), (1,1,0), (1,-1,0), (-1,-1,1), (-1,1,1), (1,1,1), (1,-1,1);"
       "delete fp;");
    // Deleting the symbol takes only the name away; the pack is still registered, now unnamed.
    EXPECT_NE(w->scene()->fiberPacks().names.firstUnnamed(), nullptr) << "the group keeps the pack";
    Shape* s = shape("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id(), 27);
    // Parameter u runs along y, v along x: (0.25, 0.25) lies at (-0.5, -0.5).
    EXPECT_NEAR(shoot(*s, vec(-3, -0.5f, 0.5f), vec(1, 0, 0)), 2.4f, 1e-5f);
    // This ray passes 0.15 from the first strand's axis, outside its radius of 0.1.
    EXPECT_EQ(shoot(*s, vec(-3, -0.35f, 0.5f), vec(1, 0, 0)), FLT_MAX);
    // The second strand narrows upward: radius 0.075 half way up.
    EXPECT_NEAR(shoot(*s, vec(3, 0.5f, 0.5f), vec(-1, 0, 0)), 2.425f, 1e-4f);
    // Straight down the middle there is no strand, and the shell's own quads are not a surface to
    // hit.
    EXPECT_EQ(shoot(*s, vec(0, 0, 3), vec(0, 0, -1)), FLT_MAX);
}

TEST_F(DisplacedShapeCommands, BadPacksAndCornersAreRefused) {
    ok("fiberPack fp; var n = 1;");
    const char* corners = "(0,0,0), (0,1,0), (1,1,0), (1,0,0), (0,0,1), (0,1,1), (1,1,1), (1,0,1)";
    fails(std::string("shape s fibers n, ") + corners + ";", "Fiber pack required");
    // Only seven of the eight corners are given.
    fails("shape s fibers fp, (0,0,0), (0,1,0), (1,1,0), (1,0,0), (0,0,1), (0,1,1), (1,1,1);",
          "Unexpected end of expression");
    fails("shape s fibers fp, (0,0,0), (0,1,0), (1,1,0), (1,0,0), (0,0,1), (0,1,1), (1,1,1), (1,0,1/0);",
          "!!! Vector (1, 0, inf) has a component that is not a finite number");
    EXPECT_EQ(shape("s"), nullptr);
}

} // namespace
