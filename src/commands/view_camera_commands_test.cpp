// The view and camera commands run through scripts: which view is current and active, what the
// camera description holds afterwards, the notices and errors, and a render saved and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_compression_settings.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/render_view.h"
#include "sampling/meta_camera.h"

namespace {

class ViewCommands : public ScriptFilesTest {
protected:
    std::string ok(const std::string& script) {
        int result = -1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << printed;
        return printed;
    }
    std::string failing(const std::string& script) {
        int result = -1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 1) << script;
        return printed;
    }
    RenderView* current() { return parser->view(); }
    RenderView* defaultView() { return w->scene()->getDefaultView(); }
    MetaCamera& cam() { return current()->cd; }
};

TEST_F(ViewCommands, SelectCreatesViewsWithTheDefaultCamera) {
    ok("camera perspective (320, 200), 123, (0, 0, -5) @;");
    ASSERT_EQ(current(), defaultView());
    ok("view select \"side\";");
    RenderView* side = current();
    ASSERT_NE(side, defaultView());
    EXPECT_STREQ(side->getName(), "side");
    EXPECT_FLOAT_EQ(side->cd.focalDistance, 123.0f);
    EXPECT_EQ(side->cd.cameraWidth, 320);
    EXPECT_EQ(side->cd.cameraHeight, 200);
    EXPECT_FLOAT_EQ(side->cd.pos.z, -5.0f);
    // Editing the new view leaves the default one alone, and no name selects the default again.
    ok("camera perspective (64, 40), 50, @;");
    EXPECT_FLOAT_EQ(defaultView()->cd.focalDistance, 123.0f);
    ok("view select;");
    EXPECT_EQ(current(), defaultView());
    ok("view select \"side\";");
    EXPECT_EQ(current(), side);
    EXPECT_FLOAT_EQ(current()->cd.focalDistance, 50.0f);
}

TEST_F(ViewCommands, RemoveAndActiveViews) {
    Scene& scene = *w->scene();
    // No name while the default view is current: nothing removed, nothing printed.
    ok("view remove;");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(run("view remove \"nope\";"), "**! There is no 'nope' view\n");

    ok("camera perspective (50, 40), 77, @; view setActive \"a\";");
    RenderView* a = scene.findView("a", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(scene.getActiveView(), a);
    EXPECT_FLOAT_EQ(a->cd.focalDistance, 77.0f); // made with the default view's camera
    EXPECT_EQ(current(), defaultView());         // setActive does not select
    ok("view selectActive;");
    EXPECT_EQ(current(), a);
    // Removing the current (and active) view: the default view becomes both.
    ok("view remove;");
    EXPECT_EQ(scene.findView("a", false), nullptr);
    EXPECT_EQ(current(), defaultView());
    EXPECT_EQ(scene.getActiveView(), defaultView());

    ok("view selectActive \"b\"; view select \"c\";");
    EXPECT_EQ(scene.getActiveView(), scene.findView("b", false));
    ok("view removeAll;");
    EXPECT_EQ(scene.findView("b", false), nullptr);
    EXPECT_EQ(scene.findView("c", false), nullptr);
    EXPECT_EQ(current(), scene.getDefaultView());
    EXPECT_EQ(scene.getActiveView(), scene.getDefaultView());
}

TEST_F(ViewCommands, SizeKeepsTheFieldOfView) {
    struct Case {
        const char* script;
        int width, height;
        float focal;
        int mirrorX;
    } cases[] = {
        {"view size (320, 200);", 320, 200, 100.0f, 1},
        {"view size (-320, 200);", 320, 200, 100.0f, -1},
        {"view size (1280.9, 800.2);", 1280, 800, 200.0f / 640.0f * 1280.9f, 1},
    };
    for (const Case& c : cases) {
        ok("camera perspective (640, 400), 200, @;");
        ok(c.script);
        EXPECT_EQ(cam().cameraWidth, c.width) << c.script;
        EXPECT_EQ(cam().cameraHeight, c.height) << c.script;
        EXPECT_NEAR(cam().focalDistance, c.focal, 1e-3f) << c.script;
        EXPECT_EQ(cam().mirrorX, c.mirrorX) << c.script;
        EXPECT_EQ(current()->screen(), nullptr) << c.script;
    }
}

TEST_F(ViewCommands, WindowOffsetAndRayDifferentials) {
    ok("camera perspective (100, 50), 100, @;");
    ok("view window (10, 5), (40, 30);");
    EXPECT_EQ(cam().xStart, 10);
    EXPECT_EQ(cam().xEnd, 40);
    EXPECT_EQ(cam().yStart, 5);
    EXPECT_EQ(cam().yEnd, 30);
    // A right edge not past the left one leaves one pixel; no arguments select the whole image.
    ok("view window (20, 10), (5, 60);");
    EXPECT_EQ(cam().xEnd, 21);
    EXPECT_EQ(cam().yEnd, 50);
    ok("view window;");
    EXPECT_EQ(cam().xStart, 0);
    EXPECT_EQ(cam().yStart, 0);
    EXPECT_EQ(cam().xEnd, 100);
    EXPECT_EQ(cam().yEnd, 50);

    ok("view offset (1, 2);");
    EXPECT_FLOAT_EQ(cam().shiftX, 1.0031415927f);
    EXPECT_FLOAT_EQ(cam().shiftY, 2.00031415926f);
    ok("view offset;");
    EXPECT_FLOAT_EQ(cam().shiftX, 0.0031415927f);
    EXPECT_FLOAT_EQ(cam().shiftY, 0.00031415926f);

    ok("view rayDiff 0;");
    EXPECT_EQ(cam().rdfFlags & MetaCamera::rdfDifferentials, 0u);
    ok("view rayDiff 3;");
    EXPECT_NE(cam().rdfFlags & MetaCamera::rdfDifferentials, 0u);

    ok("view flags 1;");
    EXPECT_EQ(current()->viewFlags, 1u);
    ok("view camAspect 2;");
    EXPECT_FLOAT_EQ(cam().pixelAspect, 2.0f);
}

TEST_F(ViewCommands, CameraKinds) {
    ok("camera perspective (200, 100), 150, (1, 2, 3) @;");
    EXPECT_EQ(cam().kind, MetaCamera::kindPerspective);
    EXPECT_FLOAT_EQ(cam().focalDistance, 150.0f);
    EXPECT_FLOAT_EQ(cam().pos.y, 2.0f);
    // move keeps kind, focal distance and size; only the placement changes.
    ok("camera move (7, 8, 9) @;");
    EXPECT_EQ(cam().kind, MetaCamera::kindPerspective);
    EXPECT_FLOAT_EQ(cam().focalDistance, 150.0f);
    EXPECT_EQ(cam().cameraWidth, 200);
    EXPECT_FLOAT_EQ(cam().pos.x, 7.0f);
    ok("camera shift (0, 0, 1);");
    EXPECT_FLOAT_EQ(cam().pos.x, 0.0f);
    EXPECT_FLOAT_EQ(cam().pos.z, 1.0f);
    EXPECT_FLOAT_EQ(cam().focalDistance, 150.0f);

    // The projection kinds set their kind and size.
    const struct {
        const char* command;
        int kind;
        int width;
    } kinds[] = {{"camera parallel (64, 32), 10, @;", MetaCamera::kindParallel, 64},
                 {"camera parallelExt (64, 32), 10, (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1);",
                  MetaCamera::kindParallel, 64},
                 {"camera sphere (30, 20), @;", MetaCamera::kindSphere, 30},
                 {"camera fishEye (30, 20), @;", MetaCamera::kindFishEye, 30}};
    for (auto const& k : kinds) {
        ok(k.command);
        EXPECT_EQ(cam().kind, k.kind) << k.command;
        EXPECT_EQ(cam().cameraWidth, k.width) << k.command;
    }
    // A parallel camera needs a film size.
    std::string refused = failing("camera parallel (64, 32), 0, @;");
    EXPECT_NE(refused.find("!!! Camera plane size must be a positive finite number"), std::string::npos)
        << refused;
    EXPECT_EQ(cam().cameraWidth, 30);
    ok("camera perspective (200, 100), 150, @;");
    ok("camera lens1 (30, 20), 40, 100, 2, @;");
    EXPECT_FLOAT_EQ(cam().dofDistance, 100.0f);
    EXPECT_FLOAT_EQ(cam().dofStrength, 2.0f);
    ok("camera stereo (30, 20), 40, @, 0.5, 0;");
    EXPECT_EQ(cam().stripes, 1);
    EXPECT_FLOAT_EQ(cam().eyeSeparation, 0.5f);

    EXPECT_EQ(run("camera picture (30, 20), 40, @;"),
              "**! Please rename 'picture' camera to 'perspective'\n");
    EXPECT_EQ(cam().kind, MetaCamera::kindPerspective);

    // A bad argument changes nothing.
    std::string printed = failing("camera perspective (99, 98), \"x\", @;");
    EXPECT_EQ(cam().cameraWidth, 30);
    EXPECT_NE(printed.find("!!! "), std::string::npos);
}

TEST_F(ViewCommands, RenderAndSave) {
    // Nothing rendered and a black preview: nothing to save.
    std::string printed = failing("view save \"" + tmp.path("none.bmp") + "\";");
    EXPECT_NE(printed.find("Failed to save rendered image"), std::string::npos) << printed;

    printed = ok("camera perspective (24, 16), 20, @; view render;");
    EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    ASSERT_NE(current()->screen(), nullptr);
    std::string path = tmp.path("out.bmp");
    ok("view save \"" + path + "\";");
    BitmapCompressionSettings const settings{0, 0, 0, 0}; // as stored, not compressed
    std::unique_ptr<Bitmap> image(Bitmap::load(path.c_str(), settings, 1.0f));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 24);
    EXPECT_EQ(image->height(), 16);
}

// A view renders at the size set and the frame is saved where the settings say, in the format
// its name or the format arguments choose.
TEST_F(ViewCommands, RenderedFramesGoWhereTheSettingsSay) {
    struct Case {
        const char* file;
        const char* format; // format arguments after the name, or empty
        const char* magic;  // how the written file begins
    } cases[] = {
        {"frame.bmp", "", "BM"},
        {"frame.hdr", "", "#?RADIANCE"},
        {"frame.pic", "hdr", "#?RADIANCE"},
    };
    ok("view select \"small\"; view size (20, 12); view setActive;");
    for (const Case& c : cases) {
        std::string path = tmp.path(c.file);
        std::string printed = ok("sett outputTo \"" + path + "\" " + c.format + "; render;");
        EXPECT_NE(printed.find("*** Output : " + path), std::string::npos) << printed;
        std::ifstream in(path, std::ios::binary);
        std::string head(16, '\0');
        in.read(&head[0], 16);
        EXPECT_EQ(head.rfind(c.magic, 0), 0u) << c.file;
    }
    BitmapCompressionSettings const keep{0, 0, 0, 0};
    std::unique_ptr<Bitmap> image(Bitmap::load(tmp.path("frame.bmp").c_str(), keep, 1.0f));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 20);
    EXPECT_EQ(image->height(), 12);
}

} // namespace
