// What the script's camera settings make of a LightWave scene's camera: the focus distance of a
// target item, the bokeh image, stereo views, cast maps and the mesh camera in the view's
// description; the active camera copied into a chosen view with or without its size; and the
// camera kind chosen by `lw camMode` seen in the rendered picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/lw_camera.h"
#include "lightwave/scene/lw_items.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "mesh/mesh_ext.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/camera_plugin.h"

namespace {

const double pi = 3.14159265358979323846;

class LwCameraExt : public SceneCommandsOver<ScriptFilesTest> {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        SceneCommandsOver<ScriptFilesTest>::TearDown();
    }
    AnimSceneLW& lw() { return *w->ascene(); }
    MetaCamera& cd() { return w->scene()->getActiveView()->cd; }
    // A null "lw:10000000" at target, with a child null "lw:10000001" 1 above it (in the parent's
    // frame), and a 640 x 480 camera at (1, 2, 3) with the lines; loaded and updated with the mode.
    void load(const std::string& lines, int32_t mode = 0, vec target = vec(4, 6, 15)) {
        LwscWriter s(5);
        s.null(0x10000000, "Target");
        s.channels({target.x, target.y, target.z, 0, 0, 0});
        s.null(0x10000001, "Child").line("ParentItem 10000000");
        s.channels({0, 1, 0, 0, 0, 0});
        s.camera(0x30000000).line("CameraName Main");
        s.channels({1, 2, 3, 0, 0, 0});
        s.line("FrameSize 640 480").line("ZoomFactor 3.2");
        s.text += lines;
        lw().defaults();
        ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "target.lws", 0), 1) << output();
        lw().cameraExt.setCameraMode(mode);
        ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    }
};

// With depth of field on, a named target's distance from the camera is the focus distance: the
// target null at (4, 6, 15) lies 13 from the camera at (1, 2, 3), its child (a parent's frame
// away) sqrt(3^2 + 5^2 + 12^2). Without depth of field, or with a name that finds no item, the
// focal distance of the scene stands.
TEST_F(LwCameraExt, TheDofTargetSetsTheFocusDistance) {
    const std::string dof = "DepthOfField 1\nFocalDistance 5\nLensFStop 4\n";
    struct Case {
        const char* target;
        const char* lines;
        double focus;
    } const cases[] = {
        {"", "", 5},
        {"lw:10000000", "", 13},
        {"lw:10000001", "", std::sqrt(9.0 + 25.0 + 144.0)},
        {"Target", "", 5}, // the LightWave name is no item name
        {"lw:10000000", "off", 0},
    };
    for (Case const& c : cases) {
        ok(std::string("lw camDofTargetObject \"") + c.target + "\";");
        EXPECT_EQ(std::string(lw().cameraExt.dofTarget.c_str()), c.target);
        load(std::string(c.lines) == "off" ? "FocalDistance 5\nLensFStop 4\n" : dof);
        EXPECT_NEAR(cd().dofDistance, c.focus, 1e-4) << c.target << " " << c.lines;
        EXPECT_NEAR(cd().dofStrength, 768.0 / 480 * 0.00869565 / 4, 1e-7) << "the lens follows the f-stop";
    }
    // The target moves with the scene's time.
    ok("lw camDofTargetObject \"lw:10000000\";");
    LwscWriter s(5);
    s.null(0x10000000, "Target").line("NumChannels 3");
    s.line("Channel 0").envelope({{1, 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("Channel 1").envelope({{2, 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("Channel 2").envelope({{3, 0, 3, 0, 0, 0, 0, 0, 0}, {23, 1, 3, 0, 0, 0, 0, 0, 0}});
    s.camera(0x30000000);
    s.channels({1, 2, 3, 0, 0, 0});
    s.line("FrameSize 64 48").line(dof);
    lw().defaults();
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "moving.lws", 0), 1);
    lw().setFrame(25, 0.0f); // half a second
    ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    EXPECT_NEAR(cd().dofDistance, 10, 1e-3);
}

// The setters keep images with pixels only; the bokeh image goes with the perspective kind.
TEST_F(LwCameraExt, BokehAndCastMapsReachTheDescription) {
    auto image = [](int width, int height) {
        BitmapFloatRGB* b = new BitmapFloatRGB;
        if (width) b->alloc(width, height);
        return b;
    };
    OneBitmapEntry bokeh(image(4, 4)), empty(image(0, 0)), positions(image(3, 2)), directions(image(3, 2));
    AnimSceneLW::CameraExt& ext = lw().cameraExt;
    ext.setBokeh(empty.link());
    EXPECT_TRUE(ext.bokeh.isEmpty());
    EXPECT_TRUE(empty.released) << "the empty image's use is given back";
    ext.setBokeh(bokeh.link());
    EXPECT_EQ(ext.bokeh.get(), bokeh.object);
    ext.setCastMaps(positions.link(), OneBitmapEntry(image(0, 0)).link());
    EXPECT_EQ(ext.positionMap.get(), positions.object);
    EXPECT_TRUE(ext.directionMap.isEmpty());
    ext.setCastMaps(positions.link(), directions.link());

    load("");
    EXPECT_EQ(cd().bokehImage.get(), bokeh.object);
    load("", MetaCamera::kindCastMaps);
    EXPECT_EQ(cd().positionsMap.get(), positions.object);
    EXPECT_EQ(cd().directionsMap.get(), directions.object);
    EXPECT_EQ(cd().renderWidth, 640);
    EXPECT_EQ(cd().mirrorY, 1);
    ext.setBokeh(SharedLinkAuto<Bitmap>());
    load("");
    EXPECT_TRUE(cd().bokehImage.isEmpty());
    // The view and the scene let go of the images before the entries go.
    lw().defaults();
    ext.setBokeh(SharedLinkAuto<Bitmap>());
    ext.setCastMaps(SharedLinkAuto<Bitmap>(), SharedLinkAuto<Bitmap>());
    cd().clrLinks();
    EXPECT_TRUE(bokeh.released && positions.released && directions.released);
}

// A view set up for stereo takes the script's views and eye separation and renders them side by
// side; a mono view keeps the camera's own eye separation. No stereo setting counts as one view.
TEST_F(LwCameraExt, StereoViews) {
    struct Case {
        int32_t viewStripes;
        const char* script;
        int32_t stripes;
        float eye;
        int32_t width;
    } const cases[] = {
        {1, "lw camStereo 0.25, 3.9;", 1, 1.0f, 640},
        {2, "lw camStereo 0.25, 3.9;", 3, 0.25f, 1920},
        {2, "lw camStereo 0.5, 0;", 1, 0.5f, 640},
    };
    for (Case const& c : cases) {
        ok(c.script);
        cd().stripes = c.viewStripes;
        load("");
        EXPECT_EQ(cd().stripes, c.stripes) << c.script;
        EXPECT_FLOAT_EQ(cd().eyeSeparation, c.eye) << c.script;
        EXPECT_EQ(cd().renderWidth, c.width) << c.script;
        EXPECT_EQ(cd().renderHeight, 480);
        EXPECT_EQ(cd().mirrorY, -1);
    }
}

// The mesh camera bakes the named mesh item: its object, placed where the item stands, with the
// camera at the origin unturned; the item's mesh comes from the object set its add made.
TEST_F(LwCameraExt, TheMeshCameraTakesTheNamedMeshItem) {
    const std::string object =
        writeFile("squares.lwo", lwoGlowSquares({{"Red", 1, 0, 0}, {"Blue", 0, 0, 1}}));
    LwscWriter s(5);
    s.object(0x10000000, object);
    s.channels({0, 5, 0, 0, 0, 0});
    s.camera(0x30000000);
    s.channels({1, 2, 3, pi / 2, 0, 0});
    s.line("FrameSize 64 48");
    ok("lw camMeshAndUv \"lw:10000000\", \"bake\";");
    EXPECT_EQ(std::string(lw().cameraExt.meshName.c_str()), "lw:10000000");
    EXPECT_EQ(std::string(lw().cameraExt.uvName.c_str()), "bake");
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "baked.lws", 0), 1);
    auto* item = static_cast<AnimMeshLw*>(lw().find_object(0x10000000)->is_ae_mesh());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getMesh(w->out(), 0), nullptr) << "no object set before the first add";
    ok("lw camMode mesh;");
    ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    ASSERT_NE(item->objectSet, nullptr);
    MeshExt* mesh = cd().mesh.get();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh, item->objectSet->mesh);
    EXPECT_EQ(cd().kind, MetaCamera::kindMesh);
    EXPECT_EQ(cd().pos, vec(0, 0, 0));
    EXPECT_EQ(cd().ori.r[0], vec(1, 0, 0));
    EXPECT_EQ(cd().ori.r[2], vec(0, 0, 1));
    EXPECT_STREQ(cd().uvName.get(), "bake");
    EXPECT_EQ(cd().renderWidth, 64);
    // The mesh is the placed object: its points lie in the y = 5 plane.
    VertexVecMap* points = mesh->pointsMap();
    ASSERT_NE(points, nullptr);
    ASSERT_GT(points->size, 0u);
    vec first(0, 0, 0);
    points->getVecTime(0.0f, 0, &first);
    EXPECT_FLOAT_EQ(first.y, 5.0f);
}

// Region edges outside the frame end at its edges.
TEST_F(LwCameraExt, RegionLimitsOutsideTheFrameEndAtItsEdges) {
    load("LimitedRegion 1\nRegionLimits 0.25 1e30 -5 0.5\n"); // left, right, top, bottom
    EXPECT_EQ(cd().xStart, 160);
    EXPECT_EQ(cd().xEnd, 640);
    EXPECT_EQ(cd().yStart, 0);
    EXPECT_EQ(cd().yEnd, 240);
}

// A LightWave host answers for its camera item: the values at the scene's time, the limited
// region, and whether a camera plug-in of its own makes the rays.
class CameraHost : public LwPlugin {
public:
    int link(const int*) override { return 1; }
    void destroy() override {}
    const char* name() override { return "camerahost"; }
    const char* description(char*) override { return "test host"; }
    int hostCamera(double time) override {
        askedTime = time;
        return pluginCamera;
    }
    int cameraInfo(CameraInfoLW* info, double time) override {
        askedItem = info->itemId;
        infoTime = time;
        info->width = 320;
        info->height = 240;
        info->zoom = 2.0;
        info->regionType = regionType;
        const double r[4] = {0.25, 0.5, 0.75, 1.0};
        for (int i = 0; i < 4; ++i)
            info->region[i] = r[i];
        return 1;
    }
    int pluginCamera = 0;
    int regionType = 0;
    double askedTime = -1, infoTime = -1;
    void* askedItem = nullptr;
};

class LwCameraHost : public LwCameraExt {
protected:
    void SetUp() override {
        LwCameraExt::SetUp();
        winstance::mods.slots[ModulesList::slotHostPort] = &host;
    }
    void TearDown() override {
        winstance::mods.slots[ModulesList::slotHostPort] = nullptr;
        LwCameraExt::TearDown();
    }
    CameraHost host;
};

TEST_F(LwCameraHost, TheHostAnswersForItsCamera) {
    struct Case {
        int pluginCamera, regionType;
        int32_t kind;
        int32_t width, height; // rendered
    } const cases[] = {
        {0, 0, MetaCamera::kindPerspective, 320, 240},
        {1, 0, MetaCamera::kindHost, 320, 240},
        {0, 1, MetaCamera::kindPerspective, 320, 240}, // the window is the region
        {0, 2, MetaCamera::kindPerspective, 160, 120}, // only the region
    };
    for (Case const& c : cases) {
        host.pluginCamera = c.pluginCamera;
        host.regionType = c.regionType;
        cd().hostCamera.release();
        ASSERT_EQ(w->lwport(), &host);
        load("ZoomFactor 3.2\n");
        EXPECT_EQ(host.askedItem, reinterpret_cast<void*>(uintptr_t(0x30000000)));
        EXPECT_FLOAT_EQ(cd().focalDistance, 240) << "the host's zoom at its frame height";
        EXPECT_EQ(cd().kind, c.kind);
        EXPECT_EQ(cd().hostCamera.get() != nullptr, c.pluginCamera != 0);
        EXPECT_EQ(cd().renderWidth, c.width) << c.regionType;
        EXPECT_EQ(cd().renderHeight, c.height) << c.regionType;
        if (c.regionType == 1) {
            EXPECT_EQ(cd().xStart, 80);
            EXPECT_EQ(cd().xEnd, 240);
            EXPECT_EQ(cd().yStart, 120);
            EXPECT_EQ(cd().yEnd, 240);
        }
        EXPECT_EQ(lw().options & (AnimSceneLW::optionLimitedRegion | AnimSceneLW::optionRegionNoBorders), 0)
            << "the scene's own region stays off";
    }
    // The host's camera node makes the view's camera with the item's number and the scene's time.
    host.pluginCamera = 1;
    lw().setFrame(25, 0.0f);
    ok("lw camMode perspective;");
    ASSERT_EQ(lw().update(*w->scene(), true), 1);
    auto* node = static_cast<MCameraLW*>(cd().hostCamera.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->port, &host);
    EXPECT_EQ(node->item, 0x30000000);
    EXPECT_FLOAT_EQ(node->time, 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(host.askedTime), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(host.infoTime), 0.5f);
}

// The active camera into a view of one's choice: with its size, or keeping the view's size; a
// scene without an active camera leaves the view alone.
TEST_F(LwCameraExt, AddActiveCameraPutsTheCameraIntoAView) {
    RenderView* view = w->scene()->getActiveView();
    ASSERT_NE(view, nullptr);
    lw().defaults();
    view->setRenderSize(100, 50);
    lw().addActiveCamera(*view, true);
    EXPECT_EQ(view->cd.renderWidth, 100) << "no active camera";
    EXPECT_EQ(view->cd.pos, vec(0, 0, 0));

    LwscWriter s(5);
    s.null(0x10000000, "Rig");
    s.channels({0, 0, 10, 0, 0, 0});
    s.camera(0x30000000).line("ParentItem 10000000");
    s.channels({1, 2, 3, pi / 2, 0, 0});
    s.line("FrameSize 640 480").line("ZoomFactor 3.2");
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "rig.lws", 0), 1);
    lw().addActiveCamera(*view, false);
    EXPECT_EQ(view->cd.renderWidth, 100) << "the view keeps its size";
    EXPECT_EQ(view->cd.renderHeight, 50);
    EXPECT_EQ(view->cd.pos, vec(1, 2, 13)) << "placed in the world through its parent";
    EXPECT_NEAR(view->cd.ori.r[2].x, 1, 1e-6);
    EXPECT_FLOAT_EQ(view->cd.focalDistance, 768);
    lw().addActiveCamera(*view, true);
    EXPECT_EQ(view->cd.renderWidth, 640);
    EXPECT_EQ(view->cd.renderHeight, 480);
    EXPECT_EQ(view->cd.mirrorY, -1);
}

// `lw camMode` chooses the kind the scene's camera renders with, seen in the picture. Two glowing
// balls of radius 1, at x = -2 (10 in front of the camera) and at x = 2 (15 in front): through the
// perspective camera (a focal length of 48 pixels) the near ball is wider by the distances' ratio;
// through the parallel camera (a plane 8 wide over 48 pixels, 6 pixels a unit, placed where the
// perspective camera left the view) both are 12 pixels wide, centred 12 pixels from the middle.
TEST_F(LwCameraExt, TheCameraModeRendersThatKind) {
    constexpr int W = 48, H = 48;
    ok("texture glow color (1, 1, 1);\nsurface lamp light glow;\nblend opaque total;\n"
       "objectAdd sphere (-2, 0, 0), 1, lamp, opaque;\nobjectAdd sphere (2, 0, 5), 1, lamp, opaque;\n"
       "sett outputTo '';");
    auto sceneWithZoom = [&](double zoom) {
        LwscWriter s(5);
        s.camera(0x30000000);
        s.channels({0, 0, -10, 0, 0, 0});
        s.line("FrameSize 48 48").line("ZoomFactor " + LwscWriter::num(zoom));
        lw().defaults();
        return lw().parseLwsc(s.text.c_str(), "balls.lws", 0);
    };
    // The lit columns of the middle row, left of the centre and right of it; the first and last
    // lit column.
    struct Row {
        int left = 0, right = 0, first = -1, last = -1;
    };
    auto middleRow = [&](std::vector<rgb> const& p) {
        Row r;
        for (int x = 0; x < W; ++x) {
            rgb const& c = p[size_t((H / 2) * W + x)];
            if (c.g < 0.5f) continue;
            (x < W / 2 ? r.left : r.right)++;
            if (r.first < 0) r.first = x;
            r.last = x;
        }
        return r;
    };

    ASSERT_EQ(sceneWithZoom(2), 1) << output();
    Row perspective = middleRow(renderPicture("lw camMode perspective;\nanim renderFrame 0;", W, H));
    EXPECT_EQ(cd().kind, MetaCamera::kindPerspective);
    // Half widths 48 x 1 / sqrt(10^2 - 1) = 4.8 and 48 / sqrt(15^2 - 1) = 3.2 pixels.
    EXPECT_NEAR(perspective.left, 9.6, 1.5);
    EXPECT_NEAR(perspective.right, 6.4, 1.5);
    EXPECT_GT(perspective.left, perspective.right + 1);
    EXPECT_NEAR(perspective.first, 24 - 9.6 - 4.8, 1.5);

    ASSERT_EQ(sceneWithZoom(8.0 / 0.0075), 1) << output();
    Row parallel = middleRow(renderPicture("lw camMode parallel;\nanim renderFrame 0;", W, H));
    EXPECT_EQ(cd().kind, MetaCamera::kindParallel);
    EXPECT_NEAR(parallel.left, 12, 1);
    EXPECT_NEAR(parallel.right, 12, 1);
    EXPECT_NEAR(parallel.first, 6, 1);
    EXPECT_NEAR(parallel.last, 41, 1);
}

} // namespace
