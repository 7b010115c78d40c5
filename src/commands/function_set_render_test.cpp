// Function plots attached to object groups ("group attachSet function") and rendered: the solid
// stands where its expression, placement and grid put it, drawn with the group's own surface and
// blend, which the attach keeps although it empties the group.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

constexpr int W = 64, H = 48;
// The parallel cameras below show 6 x 4.5 world units (the picture's height is given): 0.09375
// a pixel.
constexpr float pixel = 6.0f / W;
using Picture = std::vector<rgb>;

// A blue background; the plot is lit from the camera's side.
const char* const setting = "group select;\n"
                            "background color (0, 0, 1);\n"
                            "lightAdd fadePoint (0, -8, 6), (400, 400, 400);\n"
                            "sett outputTo '';\n";
// Looking along +y from y = -10: film x along +x, picture rows downwards along -z, the picture's
// centre at (0.5, -10, 1).
const char* const sideCamera =
    "camera parallel (64, 48), 4.5, (0.5, -10, 1) @ axes((1, 0, 0), (0, 0, -1), (0, 1, 0));\n";
// Looking down from z = 10: film x along +x, picture rows downwards along -y.
const char* const topCamera =
    "camera parallel (64, 48), 4.5, (0.5, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

// A paraboloid over x in [-1.5, 2.5] (half size 2 about x = 0.5) and y in [-1, 1], its height
// halved by the placement's scale: z = 0.5 (1.5 + u^2 + v^2) with u = (x - 0.5) / 2 and v = y.
const char* const plot =
    "group select 'plot';\n"
    "texture red color (0.9, 0.1, 0.1);\n"
    "surface s shaded red;\n"
    "blend b total;\n"
    "group attachSet function '1.5 + u*u + v*v', (0.5, 0, 0) @ <0, 0, 0> * (1, 1, 0.5), 2, 1, "
    "32, 16, s, b;\n";

class FunctionSetRenders : public SceneCommandsRun {
protected:
    void TearDown() override {
        w->scene()->sh().initHolder();
        SceneCommandsRun::TearDown();
    }
    Picture render(const std::string& content, const char* camera) {
        return renderPicture("group removeAll;\n" + content + setting + camera + "render;", W, H);
    }
    // The solid covers a pixel where the blue background does not show.
    static bool solid(const Picture& p, int x, int y) { return p[size_t(y * W + x)].b < 0.5f; }
    // World coordinates of a pixel's centre along the picture's two directions, from the
    // camera's centre.
    static float across(int x) { return (float(x) + 0.5f - W / 2.0f) * pixel; }
    static float down(int y) { return (float(y) + 0.5f - H / 2.0f) * pixel; }
};

// From the side the outline's top edge is the highest point of each column, at the plot's far
// row (v = 1): z = 0.5 (2.5 + u^2); below it the solid reaches down to its base at z = 0.
TEST_F(FunctionSetRenders, TheSolidStandsWhereItsExpressionPutsIt) {
    const Picture side = render(plot, sideCamera);
    int checked = 0;
    for (int x = 0; x < W; ++x) {
        const float wx = 0.5f + across(x);
        for (int y = 0; y < H; ++y) {
            const float z = 1.0f - down(y);
            bool inside, outside;
            if (std::fabs(wx - 0.5f) > 2.0f + pixel) {
                inside = false;
                outside = true;
            } else if (std::fabs(wx - 0.5f) > 2.0f - pixel) {
                continue; // the side walls' own pixels
            } else {
                const float u = (wx - 0.5f) / 2.0f;
                const float top = 0.5f * (2.5f + u * u);
                inside = z < top - pixel && z > pixel;
                outside = z > top + pixel || z < -pixel;
            }
            if (!inside && !outside) continue;
            EXPECT_EQ(solid(side, x, y), inside)
                << "pixel (" << x << ", " << y << ") at x = " << wx << ", z = " << z;
            ++checked;
        }
    }
    EXPECT_GT(checked, W * H / 2);
    // The wall facing the light and the camera is lit in the surface's colour.
    const rgb wall = side[size_t((H / 2 + 5) * W + W / 2)];
    EXPECT_GT(wall.r, 0.05f);
    EXPECT_LT(wall.g, wall.r * 0.3f);

    // From above: the footprint is the rectangle x in [-1.5, 2.5], y in [-1, 1].
    const Picture top = render(plot, topCamera);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const float wx = 0.5f + across(x), wy = -down(y);
            const float dx = std::fabs(wx - 0.5f) - 2.0f, dy = std::fabs(wy) - 1.0f;
            if (std::fabs(dx) < pixel || std::fabs(dy) < pixel) continue;
            EXPECT_EQ(solid(top, x, y), dx < 0 && dy < 0) << "pixel (" << x << ", " << y << ")";
        }
}

// The group's surface, blend and texture live on after the attach emptied the group, for as long
// as the plot is attached: attaching again, clearing or deleting the group lets them go only with
// the objects drawn with them.
TEST_F(FunctionSetRenders, TheGroupsMaterialsLastAsLongAsTheObjectsDrawnWithThem) {
    ok(plot);
    ObjectHolder* group = w->scene()->sh().get_oh("plot");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->attached());
    // 2 x 32 x 16 top triangles, 2 x (32 + 16) on each pair of walls, 2 base triangles.
    EXPECT_EQ(group->objectCount(), 2u * 32 * 16 + 4u * (32 + 16) + 2);
    EXPECT_EQ(group->findSymbol("s"), nullptr) << "attaching empties the group's symbols";
    // Fresh content for the group: arena memory the plot keeps is not handed out again.
    ok("group select 'plot'; texture grey color (0.5, 0.5, 0.5); surface t shaded grey; blend c total;"
       "group attachSet function '0.25', (0.5, 0, 0) @ <0, 0, 0> * (1, 1, 1), 2, 1, 4, 4, t, c;");
    EXPECT_EQ(group->objectCount(), 2u * 16 + 4u * 8 + 2);
    const Picture flat = renderPicture(
        std::string(
            "group select 'plot'; texture green color (0.1, 0.9, 0.1); surface g shaded green; blend o total;"
            "group attachSet function '0.25', (0.5, 0, 0) @ <0, 0, 0> * (1, 1, 1), 2, 1, 4, 4, g, o;") +
            setting + sideCamera + "render;",
        W, H);
    EXPECT_EQ(w->scene()->sh().get_oh("plot"), group);
    // A slab 0.25 high over x in [-1.5, 2.5], green.
    const int row = int(std::floor(H / 2.0f + (1.0f - 0.125f) / pixel));
    const rgb c = flat[size_t(row * W + W / 2)];
    EXPECT_GT(c.g, 0.05f);
    EXPECT_LT(c.r, c.g * 0.3f);
    EXPECT_FALSE(solid(flat, W / 2, int(std::floor(H / 2.0f + (1.0f - 0.5f) / pixel))));
    ok("group select 'plot'; group clear;");
    EXPECT_FALSE(group->attached());
    EXPECT_EQ(group->objectCount(), 0u);
    ok(plot);
    ok("group remove 'plot';");
    EXPECT_EQ(w->scene()->sh().get_oh("plot"), nullptr);
}

TEST_F(FunctionSetRenders, AttachingRefusesTheDefaultGroupWrongSymbolsAndBadPlots) {
    ok("group select 'x'; texture red color (0.9, 0.1, 0.1); surface s shaded red; blend b total;"
       "objectAdd sphere (0, 0, 0), 1, s, b; var n = 2;");
    ok("group select; texture red color (0.9, 0.1, 0.1); surface s shaded red; blend b total;");
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"group select; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, s, b;",
         "Cannot attach object set to default holder"},
        {"group select 'x'; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, b, b;",
         "Surface required"},
        {"group select 'x'; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, s, s;",
         "Blend required"},
        {"group select 'x'; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, n, b;",
         "Surface required"},
        {"group select 'x'; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, nothing, b;",
         "Unknown symbol"},
        {"group select 'x'; group attachSet function 'u +* 2', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, s, b;",
         "Function plot: "},
        {"group select 'x'; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 0, 2, s, b;",
         "grid counts"},
        {"group select 'x'; group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 70000, s, b;",
         "grid counts"},
    };
    ObjectHolder* x = w->scene()->sh().get_oh("x");
    ASSERT_NE(x, nullptr);
    for (const auto& c : cases) {
        int result = 0;
        std::string out = run(c.script, &result);
        EXPECT_NE(result, 0) << c.script;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.script << "\n" << out;
        // Nothing attached, nothing removed.
        EXPECT_EQ(x->objectSet, nullptr) << c.script;
        EXPECT_EQ(x->objectCount(), 1u) << c.script;
        EXPECT_NE(x->findSymbol("s"), nullptr) << c.script;
    }
    EXPECT_EQ(w->scene()->sh().uh()->objectSet, nullptr);
    EXPECT_EQ(w->scene()->sh().uh()->objectCount(), 0u);
}

} // namespace
