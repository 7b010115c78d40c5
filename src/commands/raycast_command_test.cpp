// The ray-cast command over a small scene: depths and hit positions against the geometry worked
// out by hand, the map-driven cast against the camera's own, and its refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "bitmap/bitmap_types.h"
#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "script/shared_link.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"

namespace {

class RayCastCommand : public SceneCommandsRun {
protected:
    Bitmap* bitmap(const char* name) {
        ScriptSymbol* s = parser->findSymbol(name);
        SharedLinkAuto<Bitmap> link;
        if (!s || !s->core || !s->core->get(link)) return nullptr;
        return link.get();
    }
    // A sphere of radius 1 at (0, 0, 5) before a wall at z = 10, seen from the origin along +z
    // by a 33 x 33 camera whose field holds the sphere and a margin of the wall.
    void scene() {
        ok("texture grey color (0.8, 0.8, 0.8); surface s shaded grey; blend b total;\n"
           "objectAdd sphere (0, 0, 5), 1, s, b;\n"
           "objectAdd wall (0, 0, 10), (0, 0, -1), s, b;\n"
           "camera perspective (33, 33), 90, (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n");
    }
};

TEST_F(RayCastCommand, DepthsAndHitsAreWhereTheGeometryIs) {
    scene();
    ok("bitmap z, floatGray, (1, 1); bitmap h, floatRgb, (1, 1); bitmap zc, charGray, (1, 1);\n"
       "rayCast cameraZ z; rayCast cameraHit h; rayCast cameraZ zc;");
    Bitmap* z = bitmap("z");
    Bitmap* h = bitmap("h");
    ASSERT_NE(z, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(z->width(), 33);
    ASSERT_EQ(z->height(), 33);
    rgb c;
    z->getcol(16, 16, &c);
    EXPECT_NEAR(c.r, 4.0f, 1e-2f) << "the centre ray meets the sphere near its pole";
    h->getcol(16, 16, &c);
    EXPECT_NEAR(c.r, 0.0f, 0.05f);
    EXPECT_NEAR(c.g, 0.0f, 0.05f);
    EXPECT_NEAR(c.b, 4.0f, 1e-2f);
    // Every hit lies on the sphere or on the wall, and its depth is its distance from the eye.
    int onSphere = 0, onWall = 0;
    for (int y = 0; y < 33; y++)
        for (int x = 0; x < 33; x++) {
            rgb p, d;
            h->getcol(x, y, &p);
            z->getcol(x, y, &d);
            float r = std::sqrt(p.r * p.r + p.g * p.g + (p.b - 5) * (p.b - 5));
            if (std::fabs(r - 1.0f) < 1e-3f)
                onSphere++;
            else if (std::fabs(p.b - 10.0f) < 1e-3f)
                onWall++;
            else
                ADD_FAILURE() << x << "," << y << ": " << p.r << " " << p.g << " " << p.b;
            EXPECT_NEAR(d.r, std::sqrt(p.r * p.r + p.g * p.g + p.b * p.b), 1e-3f * d.r) << x << "," << y;
        }
    EXPECT_GT(onSphere, 20);
    EXPECT_GT(onWall, 20);
    EXPECT_EQ(onSphere + onWall, 33 * 33);
    // A byte bitmap still receives the depths, through the copy.
    Bitmap* zc = bitmap("zc");
    ASSERT_NE(zc, nullptr);
    EXPECT_EQ(zc->width(), 33);
}

// The camera's rays written to maps and cast from the maps give the camera's own depths; the
// depths with the maps give the hit positions back.
TEST_F(RayCastCommand, MapsGiveWhatTheCameraGives) {
    scene();
    ok("bitmap d, floatRgb, (1, 1); bitmap o, floatRgb, (1, 1);\n"
       "bitmap z1, floatGray, (1, 1); bitmap z2, floatGray, (1, 1);\n"
       "bitmap h1, floatRgb, (1, 1); bitmap h2, floatRgb, (1, 1);\n"
       "rayCast camera 0, 0, d, o;\n"
       "rayCast z z2, d, o; rayCast cameraZ z1; rayCast cameraHit h1;\n"
       "rayCast zToHit h2, z2, d, o;");
    Bitmap *z1 = bitmap("z1"), *z2 = bitmap("z2"), *h1 = bitmap("h1"), *h2 = bitmap("h2");
    ASSERT_TRUE(z1 && z2 && h1 && h2);
    ASSERT_EQ(z2->width(), 33);
    for (int y = 0; y < 33; y += 4)
        for (int x = 0; x < 33; x += 4) {
            rgb a, b;
            z1->getcol(x, y, &a);
            z2->getcol(x, y, &b);
            EXPECT_NEAR(a.r, b.r, 1e-4f * a.r) << x << "," << y;
            h1->getcol(x, y, &a);
            h2->getcol(x, y, &b);
            EXPECT_NEAR(a.r, b.r, 1e-3f) << x << "," << y;
            EXPECT_NEAR(a.b, b.b, 1e-3f) << x << "," << y;
        }
}

TEST_F(RayCastCommand, RefusalsAndTheRayCacheInit) {
    scene();
    int result = 0;
    std::string out =
        run("bitmap d, floatRgb, (4, 4); bitmap o, floatRgb, (3, 4); bitmap z, floatGray, (1, 1);\n"
            "rayCast z z, d, o;",
            &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Direction and position maps size does not match"), std::string::npos) << out;
    ok("rayCast init;");
}

} // namespace
