// The mesh conversion options reach the next mesh a script attaches to a group: the override
// colour replaces the material's colour in the picture, and duplicate polygons go when the
// preprocess flags ask for it. A mesh attached before keeps what it was made with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

constexpr int W = 32, H = 32;

// A square of side 2 around the origin in z = 0, made of two triangles facing -z, with a red
// material; the camera at (0, 0, -5) looks at it over a black background, lit from beside the
// camera.
const char* const square = "vertexMap pts,3; vertexData pts,0,{-1,-1,0, 1,-1,0, 1,1,0, -1,1,0};"
                           "mesh sq; meshOp sq,points,pts;"
                           "meshAddPoly sq,0,{0,2,1}; meshAddPoly sq,0,{0,3,2};"
                           "material red; materialSet red color (1, 0, 0); meshOp sq,tag,0,material,red;";
const char* const setting = "group select;\n"
                            "background color (0, 0, 0);\n"
                            "camera perspective (32, 32), 32, (0, 0, -5) @ <0, 0, 0>;\n"
                            "lightAdd fadePoint (0, 0, -4), (100, 100, 100);\n"
                            "sett outputTo '';\n";

class MeshOptionsConversion : public SceneCommandsRun {
protected:
    void TearDown() override {
        w->scene()->sh().initHolder();
        SceneCommandsRun::TearDown();
    }
    rgb centre(const std::string& statements) {
        std::vector<rgb> p =
            renderPicture("group removeAll;\n" + statements + "\n" + setting + "render;", W, H);
        return p[size_t(H / 2 * W + W / 2)];
    }
};

TEST_F(MeshOptionsConversion, TheOverrideColourReplacesTheMaterialsColour) {
    const rgb plain = centre(std::string(square) + "group select 'm'; group attachSet mesh sq;");
    EXPECT_GT(plain.r, 0.05f) << "the red material shows";
    EXPECT_LT(plain.g, 1e-4f);
    const rgb overridden = centre(std::string(square) +
                                  "meshesOptions overrideColor (0, 1, 0); meshesOptions overrideSurface 4, 4;"
                                  "group select 'm'; group attachSet mesh sq;");
    EXPECT_LT(overridden.r, 1e-4f) << "the override colour replaces red";
    EXPECT_NEAR(overridden.g, plain.r, 1e-3f) << "lit the same, in green";
    EXPECT_LT(overridden.b, 1e-4f);
}

TEST_F(MeshOptionsConversion, PreprocessFlagsRemoveDuplicatePolygonsOfTheNextMesh) {
    const std::string twice = std::string(square) + "meshAddPoly sq,0,{0,2,1};";
    ok("group removeAll;" + twice + "group select 'before'; group attachSet mesh sq;");
    ok("meshesOptions preprocessFlags 16;" + twice + "group select 'after'; group attachSet mesh sq;");
    ObjectHolder* before = w->scene()->sh().get_oh("before");
    ObjectHolder* after = w->scene()->sh().get_oh("after");
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(before->objectCount(), 3u) << "every polygon became a triangle";
    EXPECT_EQ(after->objectCount(), 2u) << "the repeated triangle was removed";
}

} // namespace
