// A mesh built by the editing commands of a script, attached to object groups as object sets and
// rendered by the built vornbench: the triangle shows where its points and the placement put it,
// and the mesh options set before an attach colour that attach's triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// The camera at (0, 0, 10) looking down -z: 96 x 72 pixels, focal length 80 pixels, rows growing
// along -y and columns along +x.
constexpr int W = 96, H = 72;
constexpr double focal = 80.0, eyeZ = 10.0;

// The pixel the point (x, y, 0) projects into.
Pixel project(double x, double y) {
    return {static_cast<int>(std::floor(W / 2.0 + focal * x / eyeZ)),
            static_cast<int>(std::floor(H / 2.0 - focal * y / eyeZ))};
}

// A right triangle with corners (-3, 0.5), (-0.5, 0.5) and (-3, 3) in z = 0, facing the camera,
// green; group 'a' holds it where its points say, group 'b' a copy moved by (4, -3, 0) after the
// mesh options turned on the override colour blue.
const char* const script =
    "vertexMap pts,3; vertexData pts,0,{-3,0.5,0, -0.5,0.5,0, -3,3,0};\n"
    "mesh tri; meshOp tri,points,pts;\n"
    "meshAddPoly tri,0,{0,1,2};\n"
    "material green; materialSet green color (0, 1, 0); meshOp tri,tag,0,material,green;\n"
    "group select 'a'; group attachSet mesh tri;\n"
    "meshesOptions overrideColor (0, 0, 1); meshesOptions overrideSurface 4, 4;\n"
    "group select 'b'; group attachSet mesh tri, (4, -3, 0) @ <0, 0, 0> * (1, 1, 1), 0;\n"
    "group select;\n"
    "background color (0, 0, 0);\n"
    "lightAdd fadePoint (0, 0, 8), (400, 400, 400);\n"
    "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
    "sett outputTo \"mesh.png\";\n"
    "render;\n";

TEST(MeshSetE2e, TheEditedMeshShowsWhereItsPointsAndPlacementSay) {
    TempDir dir{"vornbench_mesh_set"};
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.path() + "/mesh.vs";
    std::ofstream(file) << script;
    ProgramRun run = runVornbench(dir.path(), file);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path() + "/mesh.png", picture));
    ASSERT_EQ(picture.width, W);
    ASSERT_EQ(picture.height, H);

    // Well inside the triangle (two pixels or more from each edge) and just outside each edge.
    struct Spot {
        double x, y;
        bool inside;
    };
    const Spot spots[] = {
        {-2.2, 1.3, true},  {-2.7, 0.8, true},  {-1.2, 0.8, true},  {-2.7, 2.2, true},
        {-2.0, 0.1, false}, {-3.4, 1.5, false}, {-1.3, 2.2, false}, {-0.1, 0.8, false},
    };
    for (const Spot& s : spots) {
        const Rgb a = picture.at(project(s.x, s.y));
        const Rgb b = picture.at(project(s.x + 4, s.y - 3));
        if (s.inside) {
            EXPECT_GT(a.g, 0.1) << "group a at " << s.x << ", " << s.y;
            EXPECT_LT(a.r + a.b, 0.02) << "green at " << s.x << ", " << s.y;
            EXPECT_GT(b.b, 0.1) << "group b at " << s.x + 4 << ", " << s.y - 3;
            EXPECT_LT(b.r + b.g, 0.02) << "the override colour at " << s.x + 4 << ", " << s.y - 3;
        } else {
            EXPECT_EQ(a.r + a.g + a.b, 0.0) << "background at " << s.x << ", " << s.y;
            EXPECT_EQ(b.r + b.g + b.b, 0.0) << "background at " << s.x + 4 << ", " << s.y - 3;
        }
    }
}

// A polygon given only the back-side flag goes to the mesh's back-side array, which the mesh then
// has: attaching and rendering the mesh works, the plain triangle shows, and the back-side
// record, whose front polygon has no corners, draws nothing.
TEST(MeshSetE2e, APolygonWithOnlyTheBackSideFlagIsKept) {
    TempDir dir{"vornbench_mesh_back"};
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.path() + "/back.vs";
    std::ofstream(file)
        << "vertexMap pts,3; vertexData pts,0,{-3,0.5,0, -0.5,0.5,0, -3,3,0, 0.5,-0.5,0, 3,-0.5,0, 3,-3,0};\n"
           "mesh tri; meshOp tri,points,pts;\n"
           "meshAddPoly tri,0,{0,1,2};\n"
           "meshAddPoly tri,0,{3,4,5},0,16;\n"
           "material green; materialSet green color (0, 1, 0); meshOp tri,tag,0,material,green;\n"
           "group select 'a'; group attachSet, mesh, tri;\n"
           "group select;\n"
           "background color (0, 0, 0);\n"
           "lightAdd fadePoint (0, 0, 8), (400, 400, 400);\n"
           "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "sett outputTo \"back.png\";\n"
           "render;\n";
    ProgramRun run = runVornbench(dir.path(), file);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path() + "/back.png", picture));
    ASSERT_EQ(picture.width, W);
    const Rgb front = picture.at(project(-2.2, 1.3));
    EXPECT_GT(front.g, 0.1) << "the plain triangle";
    const Rgb back = picture.at(project(2.2, -1.3));
    EXPECT_EQ(back.r + back.g + back.b, 0.0) << "a back-side record without a front polygon";
}

// The JSON export lists triangles only: a mesh with other polygons is exported with its triangles
// and the run says how many polygons the file lacks; a mesh of triangles exports without a word.
// Both files are valid JSON whose points and triangles are the mesh's.
TEST(MeshSetE2e, TheJsonExportSaysWhichPolygonsItLeavesOut) {
    TempDir dir{"vornbench_mesh_json"};
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.path() + "/json.vs";
    std::ofstream(file)
        << "vertexMap pts,3; vertexData pts,0,{0,0,0, 1,0,0, 1,1,0, 0,1,0, 3,0,0, 4,0,0, 3,0.01,0};\n"
           "mesh mixed; meshOp mixed,points,pts;\n"
           "meshAddPoly mixed,0,{0,1,2,3}; meshAddPoly mixed,0,{4,5,6}; meshAddPoly mixed,0,{0,1,5,4,6};\n"
           "meshOp mixed,export,'mixed.json',json;\n"
           "mesh tris; meshOp tris,points,pts;\n"
           "meshAddPoly tris,0,{0,1,2}; meshAddPoly tris,0,{4,5,6};\n"
           "meshOp tris,export,'tris.json',json,1;\n"
           "echo \"exported\";\n";
    ProgramRun run = runVornbench(dir.path(), file);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("exported"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("**! JSON export leaves out 2 polygons that are not a triangle\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(
        run.output.find("**! JSON export leaves out", run.output.find("**! JSON export leaves out") + 1),
        std::string::npos)
        << "the mesh of triangles exports without a word\n"
        << run.output;

    const struct {
        const char* file;
        std::vector<unsigned> triangles;
    } exports[] = {{"mixed.json", {4, 5, 6}}, {"tris.json", {0, 1, 2, 4, 5, 6}}};
    for (auto const& e : exports) {
        SCOPED_TRACE(e.file);
        nlohmann::json json = nlohmann::json::parse(readFile(dir.path(e.file)), nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << readFile(dir.path(e.file));
        EXPECT_EQ(json["triangles"].get<std::vector<unsigned>>(), e.triangles);
        std::vector<double> points = json["vertices"].get<std::vector<double>>();
        ASSERT_EQ(points.size(), 21u);
        EXPECT_NEAR(points[19], 0.01, 1e-6) << "the last point's y";
        EXPECT_EQ(points[12], 3.0);
    }
}

} // namespace
