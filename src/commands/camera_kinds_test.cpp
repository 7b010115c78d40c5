// Every camera kind the camera command accepts renders a lit floor, each showing the floor where
// its projection puts it; the UV baking camera's picture of a lit plane is the plane's irradiance
// as a camera looking straight down renders it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bitmap/bitmap.h"
#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"
#include "render/render_view.h"
#include "sampling/meta_camera.h"

namespace {

// A white floor y = 0 under a fall-off point light 2 units above the origin.
const char* const litFloor = "texture white color (0.8, 0.8, 0.8);\n"
                             "surface floor shaded white;\n"
                             "blend opaque total;\n"
                             "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
                             "lightAdd fadePoint (0, 2, 0), (20, 20, 20);\n";

// Looking straight down from (0, 5, 0): film x along +x, film y along +z.
const char* const downAxes = "(0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0))";

class CameraKinds : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        render(std::string(litFloor) + "sett outputTo '';\n");
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    // Runs the statements and renders; the output.
    std::string render(const std::string& script) {
        int result = -1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << script << "\n" << printed;
        return printed;
    }
    std::string renderFrame(const std::string& camera) {
        std::string printed = render(camera + "\nrender;");
        EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << camera << "\n" << printed;
        return printed;
    }
    Bitmap* screen() { return parser->view()->screen(); }
    float grey(int x, int y) {
        rgb c;
        screen()->getcol(x, y, &c);
        return (c.r + c.g + c.b) / 3.0f;
    }
};

// Where the brightest pixel of the picture is.
struct Brightest {
    int x = -1, y = -1;
    float value = -1.0f;
};
Brightest brightest(Bitmap* b) {
    Brightest best;
    for (int y = 0; y < b->height(); y++)
        for (int x = 0; x < b->width(); x++) {
            rgb c;
            b->getcol(x, y, &c);
            if (c.g > best.value) best = {x, y, c.g};
        }
    return best;
}

TEST_F(CameraKinds, EveryKindRendersTheFloorWhereItsProjectionPutsIt) {
    // parallel and parallelExt: straight down over 8 x 4 world units; the spot under the light is
    // the film's centre.
    for (std::string cam :
         {std::string("camera parallel (32, 16), 4, ") + downAxes + ";",
          std::string("camera parallelExt (32, 16), 4, (0, 5, 0), (2, 0, 0), (0, 0, 3), (0, -1, 0);")}) {
        renderFrame(cam);
        Brightest b = brightest(screen());
        EXPECT_NEAR(b.x, 15.5, 1.0) << cam;
        EXPECT_NEAR(b.y, 7.5, 1.0) << cam;
        EXPECT_GT(grey(0, 0), 0.0f) << "every ray meets the floor";
    }
    // sphere: from (0, 1, 0), rows run from minus the y row at the top to plus it at the bottom;
    // with the y row pointing down the floor fills the lower half, the empty sky the upper one.
    renderFrame("camera sphere (32, 16), (0, 1, 0) @ axes((1, 0, 0), (0, -1, 0), (0, 0, 1));");
    EXPECT_GT(grey(8, 13), 0.0f) << "looking down";
    EXPECT_LE(grey(8, 2), 0.0f) << "looking up";
    // fishEye looking down: the centre is the floor under the eye, the rim looks up at nothing.
    renderFrame("camera fishEye (32, 32), (0, 1, 0) @ axes((0, -1, 0), (0, 0, 1), (1, 0, 0));");
    EXPECT_GT(grey(16, 16), 0.0f);
    EXPECT_LE(grey(1, 16), 0.0f);
    EXPECT_LE(grey(0, 0), 0.0f) << "outside the disc";
    // castMaps: a 4 x 2 directions map, the left half straight down (colour-coded), the right
    // half straight up.
    renderFrame("bitmap d, floatRgb, (4, 2);\n"
                "bitmapData d, (0, 0), {(0.5,0,0.5), (0.5,0,0.5), (0.5,1,0.5), (0.5,1,0.5),"
                " (0.5,0,0.5), (0.5,0,0.5), (0.5,1,0.5), (0.5,1,0.5)};\n"
                "camera castMaps (0, 1, 0) @, d;");
    EXPECT_EQ(screen()->width(), 4);
    EXPECT_GT(grey(0, 1), 0.0f);
    EXPECT_LE(grey(3, 1), 0.0f);
    // lens2 with a bitmap aperture renders like a perspective camera.
    renderFrame("bitmap b, floatRgb, (4, 4);\n"
                "bitmapData b, (1, 1), {1,1,1, 1,1,1};\n"
                "camera lens2 (16, 16), 20, 4, 0.05, (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), b;");
    Brightest b = brightest(screen());
    EXPECT_NEAR(b.x, 7.5, 1.5);
    EXPECT_NEAR(b.y, 7.5, 1.5);
}

TEST_F(CameraKinds, MeshWithoutItsUvMapRendersAsTheSphere) {
    MeshExt* mesh = new MeshExt;
    typepointer<MeshExt> hold(mesh);
    mesh->attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 0, 1)}));
    meshtest::addPoly(*mesh, {0, 2, 1});
    MetaCamera& cd = parser->view()->cd;
    cd.kind = MetaCamera::kindMesh;
    cd.mesh.set(mesh);
    cd.uvName = StringId("uv");
    cd.pos = vec(0, 1, 0);
    cd.ori = axis(vec(1, 0, 0), vec(0, -1, 0), vec(0, 0, 1));
    parser->view()->setRenderSize(32, 16);
    renderFrame("");
    EXPECT_GT(grey(8, 13), 0.0f);
    EXPECT_LE(grey(8, 2), 0.0f);
}

// The lit plane baked through a UV map that lays the square [-2, 2] x [-2, 2] over the texture,
// against the same square rendered from above by a parallel camera whose pixels cover the same
// points: the two pictures agree pixel by pixel, and both fall off from the spot under the light
// as a point light's irradiance does, h / d^3.
TEST_F(CameraKinds, BakedTextureOfALitPlaneIsItsRenderedIrradiance) {
    const int N = 32;
    renderFrame(std::string("camera parallel (32, 32), 4, ") + downAxes + ";");
    float rendered[N][N];
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
            rendered[y][x] = grey(x, y);

    // The baked square lies a hair above the floor, so its rays land on the floor at once.
    MeshExt* mesh = new MeshExt;
    typepointer<MeshExt> hold(mesh);
    mesh->attachPointsVertexmap(meshtest::pointsMap(
        {vec(-2, 0.001f, -2), vec(2, 0.001f, -2), vec(2, 0.001f, 2), vec(-2, 0.001f, 2)}));
    meshtest::addPoly(*mesh, {0, 3, 2, 1});
    auto* uv = new VmapNDim;
    uv->resize(2, 4);
    const double uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++)
        uv->storeSample(i, 0, uvs[i]);
    uv->setIndexKind(VertexMap::indexPerPoint);
    VmapLink link;
    vmapLinkTo(link, uv);
    mesh->vmaps()->add(link, "uv");
    MetaCamera& cd = parser->view()->cd;
    cd.kind = MetaCamera::kindMesh;
    cd.mesh.set(mesh);
    cd.uvName = StringId("uv");
    cd.pos = vec(0, 0, 0);
    cd.ori = axis::identity();
    parser->view()->setRenderSize(N, N);
    renderFrame("");

    const float centre = rendered[N / 2][N / 2];
    ASSERT_GT(centre, 0.05f);
    ASSERT_LT(centre, 0.95f) << "no clipping, so values are proportional to irradiance";
    for (int y = 1; y < N - 1; y++)
        for (int x = 1; x < N - 1; x++) {
            // The UV diagonal's pixels take their rays from a neighbour; skip them.
            if (std::abs(x - y) <= 1) continue;
            EXPECT_NEAR(grey(x, y), rendered[y][x], 0.02f * centre + 0.01f * rendered[y][x]) << x << "," << y;
        }
    // Irradiance from a point light at height h over the point at distance r: I h / (h^2 + r^2)^1.5.
    for (int x : {20, 24, 28}) {
        double r = (x + 0.5 - N / 2) / 8.0, rc = 0.5 / 8.0, z = (18.5 - N / 2) / 8.0, h = 2.0;
        double expected = std::pow((h * h + rc * rc + z * z) / (h * h + r * r + z * z), 1.5);
        EXPECT_NEAR(grey(x, 18) / grey(16, 18), expected, 0.03 * expected) << x;
    }
}

} // namespace
