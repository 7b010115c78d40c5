// The `lw` command: the scene options it sets, the object settings, a failed scene load, the
// host-only sub-commands standalone, and a LightWave scene loaded by a script whose mesh item
// renders its object with its surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "cext/file_path_holder.h"
#include "instance/test_support/lw_command_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "render/render_view.h"

namespace {

class LwCommand : public LwCommandRun {};

TEST_F(LwCommand, SetsTheSceneOptionsAndObjectSettings) {
    struct Case {
        const char* script;
        int32_t set, clear;
    };
    const Case cases[] = {
        {"lw areaLights 2, 1, 0;", 0x4 | 0x2000 | 0x400, 0x200},
        {"lw areaLights 1, 0, 1;", 0x4 | 0x200, 0x2000 | 0x400},
        {"lw areaLights 0, 0, 0;", 0, 0x4 | 0x2000 | 0x400 | 0x200},
        {"lw coneToArea 1;", 0x8, 0},
        {"lw coneToArea 0;", 0, 0x8},
        {"lw directLoader 0;", 0, 0x2},
        {"lw nonPhyLightsCastsPhotons 0;", 0, 0x4000},
        {"lw nonPhyLightsCastsPhotons 1;", 0x4000, 0},
    };
    for (const Case& c : cases) {
        ok(c.script);
        EXPECT_EQ(lw().options & c.set, c.set) << c.script;
        EXPECT_EQ(lw().options & c.clear, 0) << c.script;
    }
    oslwo_config* config = lw().osLwoConfig();
    ASSERT_NE(config, nullptr);
    ok("lw raySamples 7.9;\nlw environmentFlags 3;\nlw selfInstance 5;\nlw pathMode 1;");
    EXPECT_EQ(config->raySamples, 7);
    EXPECT_EQ(config->environmentFlags, 3);
    EXPECT_EQ(config->changed, 1);
    EXPECT_EQ(lw().selfInstanceMask, 5);
    EXPECT_NE(w->paths()->flags & FilePathHolder::flagLightWave, 0);
    ok("lw pathMode 0;");
    EXPECT_EQ(w->paths()->flags & FilePathHolder::flagLightWave, 0);
}

TEST_F(LwCommand, FailuresAndTheHostOnlyCommands) {
    int result = 0;
    std::string printed = run("lw sceneLoad \"" + tmp.path("missing.lws") + "\";", &result);
    EXPECT_NE(result, 0);
    EXPECT_NE(printed.find("!!! Scene load error"), std::string::npos) << printed;
    EXPECT_NE(printed.find("I/O error"), std::string::npos) << printed;

    printed = ok("lw commRingEvent 1, 2, 3.5, \"x\";\nlw itemReload 5;\nlw outputTo 1;\nlw ignoreItemId 12345;");
    EXPECT_NE(printed.find("**! Not connected with LW"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
}

// The object: a red unit square at x, z in [0.5, 1.5] and a blue one at [-1.5, -0.5], in the
// y = 0 plane. The scene: the object, and a camera 6 above looking down with a focal length of 24
// pixels on a 24 x 24 frame (+z up in the picture), so that the red square covers columns 14 to
// 18 and rows 6 to 10, the blue one columns 6 to 10 and rows 14 to 18.
TEST_F(LwCommand, AScriptLoadsASceneAndRendersItsObject) {
    const std::string object = writeFile("squares.lwo", lwoGlowSquares({{"Red", 1, 0, 0}, {"Blue", 0, 0, 1}}));

    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, object);
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 6, 0, 0, pitch, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    const std::string scene = writeFile("squares.lws", s.text);

    auto render = [&](const std::string& script) {
        std::string printed = ok(script + "sett outputTo '';\nanim renderFrame 0;");
        EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
        std::vector<rgb> p(24 * 24, rgb(0, 0, 0));
        Bitmap* b = parser->view()->screen();
        if (!b || b->width() != 24 || b->height() != 24) {
            ADD_FAILURE() << "no picture";
            return p;
        }
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 24; x++)
                b->getcol(x, y, &p[size_t(y * 24 + x)]);
        return p;
    };
    auto near = [](rgb a, rgb b) {
        return std::fabs(a.r - b.r) < 0.02f && std::fabs(a.g - b.g) < 0.02f && std::fabs(a.b - b.b) < 0.02f;
    };
    std::vector<rgb> p = render("lw sceneLoad \"" + scene + "\", 0;\n");
    auto at = [&](int x, int y) { return p[size_t(y * 24 + x)]; };
    EXPECT_TRUE(near(at(16, 8), rgb(1, 0, 0))) << at(16, 8).r << " " << at(16, 8).b;
    EXPECT_TRUE(near(at(8, 16), rgb(0, 0, 1))) << at(8, 16).r << " " << at(8, 16).b;
    EXPECT_TRUE(near(at(16, 16), rgb(0, 0, 0)));
    EXPECT_TRUE(near(at(8, 8), rgb(0, 0, 0)));

    // Reloaded from its file, the scene shows the same.
    p = render("lw sceneReLoad 1;\n");
    EXPECT_TRUE(near(at(16, 8), rgb(1, 0, 0)));
    EXPECT_TRUE(near(at(8, 16), rgb(0, 0, 1)));
}

} // namespace
