// A LightWave scene file rendered through an instance: its camera and its area light, lighting a
// floor that a script chunk of the file adds, give the same picture as the same scene written as
// a script with the renderer's own camera and rectangle light in the converted units.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/scene_holder.h"

namespace {

constexpr int W = 24, H = 24;
using Picture = std::vector<rgb>;

const char* const floorScript = "texture white color (0.8, 0.8, 0.8);\n"
                                "surface floor shaded white;\n"
                                "blend opaque total;\n"
                                "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n";

class LwscRender : public SceneCommandsRun {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        SceneCommandsRun::TearDown();
    }
    Picture picture() {
        Picture p(size_t(W * H), rgb(0, 0, 0));
        Bitmap* b = parser->view()->screen();
        if (!b || b->width() != W || b->height() != H) {
            ADD_FAILURE() << "no picture of " << W << " x " << H;
            return p;
        }
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                b->getcol(x, y, &p[size_t(y * W + x)]);
        return p;
    }
    // Mean brightness of the pixels within r of (cx, cy).
    static double around(Picture const& p, int cx, int cy, int r) {
        double sum = 0;
        int n = 0;
        for (int y = cy - r; y <= cy + r; y++)
            for (int x = cx - r; x <= cx + r; x++)
                if (x >= 0 && y >= 0 && x < W && y < H)
                    sum += (p[size_t(y * W + x)].r + p[size_t(y * W + x)].g + p[size_t(y * W + x)].b) / 3,
                        ++n;
        return n ? sum / n : 0;
    }
};

// The light: a 2 x 1.5 panel (the item's x and y scale) 3 above the floor, turned by pitch 90 to
// shine down, intensity 6 over its area of 3; off to +x and +z so that the picture has a bright
// and a dim side both ways. The camera: 6 above the floor looking down, zoom factor 2 on a 24 x 24 frame (a
// focal length of 24 pixels), image rows running down its y axis, which pitch 90 turns to +z.
TEST_F(LwscRender, AreaLightAndCameraRenderLikeTheScript) {
    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.line("FrameSize 24 24");
    s.light(0x20000000).line("LightName Panel").line("NumChannels 9");
    const double light[9] = {1.5, 3, 1, 0, pitch, 0, 2, 1.5, 1};
    for (int i = 0; i < 9; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{light[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("LightType 4").line("LightColor 1 1 1").line("LightIntensity 6").line("ShadowType 1");
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 6, 0, 0, pitch, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    s.chunk(1, floorScript);

    ASSERT_EQ(w->ascene()->parseLwsc(s.text.c_str(), "panel.lws", 1), 1) << output();
    std::string printed = ok("sett outputTo '';\nanim renderFrame 0;");
    EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
    Picture fromScene = picture();

    // The same scene as a script in a fresh instance (every render draws new random streams, the
    // first render of an instance the same ones): the panel's rows (its y and x axes, in that
    // order, spanning the rectangle) with its colour per unit of area, 6 / 3; the camera's size
    // mirrored in height.
    w->ascene()->defaults();
    stopInstance();
    ASSERT_TRUE(startInstance());
    printed =
        ok(std::string(floorScript) +
           "lightAdd rectangle (1.5, 3, 1) @ axes((0, 0, 1), (1, 0, 0), (0, -1, 0)), (1.5, 2), (2, 2, 2);\n"
           "camera perspective (24, -24), 24, (0, 6, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
           "sett outputTo '';\nrender;");
    EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    Picture fromScript = picture();

    int differing = 0;
    for (size_t i = 0; i < fromScene.size(); ++i) {
        rgb const& a = fromScene[i];
        rgb const& b = fromScript[i];
        if (std::fabs(a.r - b.r) > 1e-5f * (1 + std::fabs(b.r)) ||
            std::fabs(a.g - b.g) > 1e-5f * (1 + std::fabs(b.g)) ||
            std::fabs(a.b - b.b) > 1e-5f * (1 + std::fabs(b.b)))
            if (++differing <= 5)
                ADD_FAILURE() << "pixel " << i % W << ", " << i / W << ": scene " << a.g << ", script "
                              << b.g;
    }
    // What the picture must show: the floor below the panel is lit, far less so across the
    // picture. At a focal length of 24 and a distance of 6, x = 1.5 lies 6 pixels right of the
    // centre and z = 1 4 pixels up (the camera's y axis, +z, is up in the picture).
    const double under = around(fromScene, 12 + 6, 12 - 4, 1);
    EXPECT_GT(under, 0.05);
    EXPECT_GT(under, 2 * around(fromScene, 12 - 6, 12 - 4, 1)) << "lit on the panel's side in x";
    EXPECT_GT(under, 1.2 * around(fromScene, 12 + 6, 12 + 4, 1)) << "lit on the panel's side in z";
}

// A shown area light is an object the camera sees: looking up at the panel the picture shows its
// emission where the panel lies and nothing beside it; not shown, the panel is not in the picture.
TEST_F(LwscRender, AShownAreaLightIsSeen) {
    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.light(0x20000000).line("LightName Panel").line("NumChannels 9");
    const double light[9] = {0, 3, 0, 0, pitch, 0, 2, 1.5, 1};
    for (int i = 0; i < 9; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{light[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("LightType 4").line("LightFalloffType 3").line("LightIntensity 1");
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 0, 0, 0, -pitch, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    for (bool shown : {true, false}) {
        // The scene's options outlive a load; its defaults do not.
        w->ascene()->defaults();
        ASSERT_EQ(w->ascene()->parseLwsc(s.text.c_str(), "shown.lws", 0), 1) << output();
        if (shown) w->ascene()->options |= AnimSceneLW::optionShowAreaLights;
        std::string printed = ok("sett outputTo '';\nanim renderFrame 0;");

        EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
        Picture p = picture();
        // The panel spans 2 x 1.5 at a distance of 3: 16 x 12 pixels about the centre.
        const double centre = around(p, 12, 12, 2), beside = around(p, 1, 1, 0);
        if (shown) {
            EXPECT_GT(centre, 0.1) << "the panel is seen";
        } else {
            EXPECT_EQ(centre, 0.0) << "the panel is not an object";
        }
        EXPECT_EQ(beside, 0.0);
    }
}

} // namespace
