// A view whose camera is a LightWave host's camera plug-in, rendered against a host of our own
// whose camera makes parallel rays along +z from each film point: the picture shows the ball
// where those rays meet it, through the host's colour filter, and without a host there is no
// camera.
#include <gtest/gtest.h>

#include <string>

#include "bitmap/bitmap_multi_channel.h"
#include "instance/test_support/script_run_fixture.h"
#include "lightwave/test_support/fake_host.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/camera_plugin.h"
#include "sampling/meta_camera.h"
#include "scene/object_holder.h"
#include "shading/texture.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface.h"

namespace {

constexpr int W = 40, H = 20;

class HostCamera : public ScriptRunTest {
protected:
    // A self-coloured ball of radius 0.4 at (0, 0.5, 5); the view W x H.
    void buildScene() {
        run("threads 4;"); // several render threads ask the host at once
        ObjectHolder* group = w->scene()->defaultHolder();
        group->openForAdding(0);
        ASSERT_NE(group->addObject(&ball, &paint, &opaque, 0), nullptr);
        RenderView& view = *w->scene()->getActiveView();
        view.setRenderSize(W, H);
        view.cd.kind = MetaCamera::kindHost;
    }
    RenderView& view() { return *w->scene()->getActiveView(); }
    rgb pixel(int x, int y) {
        rgb c(-1.0f, -1.0f, -1.0f);
        view().screen()->getcol(x, y, &c);
        return c;
    }

    FakeHost host; // outlives the instance, which releases the camera when it goes
    TextureColor red{rgba(0.8f, 0.2f, 0.1f, 1.0f)};
    SurfaceColored paint{&red};
    b_total opaque;
    ShapeSphere ball{vec(0.0f, 0.5f, 5.0f), 0.4f};
};

// The host's camera item stands at (1, 0, 0) and the view's eye at the origin: the rays start 1
// to the left of their film point, so the ball (x = 0) is seen at film x = 1. The host makes the
// film 4 x 2 units whatever the pixel size, and the film's y grows upwards: film (1, 0.5) is
// pixel (30, 5). The host's filter swaps red and blue.
TEST_F(HostCamera, RenderShowsTheBallWhereTheHostsRaysMeetIt) {
    buildScene();
    host.itemPosition[0] = 1.0f;
    host.filter[0][0] = host.filter[2][2] = 0.0;
    host.filter[0][2] = host.filter[2][0] = 1.0;
    view().cd.hostCamera.set(new MCameraLW(&host, 3, 0.25f));
    view().cd.pixelAspect = 1.5f;
    int result = -1;
    std::string printed = run("render;", &result);
    ASSERT_EQ(result, 0) << printed;
    ASSERT_NE(view().screen(), nullptr);

    // What the camera told the host.
    EXPECT_EQ(host.transformItem, &host.cameraItem);
    EXPECT_EQ(host.createdItem, 3);
    EXPECT_EQ(host.askedFilm[0], double(W));
    EXPECT_EQ(host.askedFilm[1], double(H));
    EXPECT_FLOAT_EQ(host.createdTime, 0.25);
    EXPECT_FLOAT_EQ(host.infoTime, 0.25);
    EXPECT_FLOAT_EQ(host.createdAspect, 1.5);
    EXPECT_EQ(host.infoPreset.one, 1.0);
    EXPECT_EQ(host.infoPreset.pair[0], 1.0);
    EXPECT_EQ(host.transformPreset.axes[1][1], 1.0f);

    // The ball's middle: red and blue swapped by the host's filter.
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            rgb c = pixel(30 + dx, 5 + dy);
            EXPECT_NEAR(c.r, 0.1f, 1e-3f) << dx << "," << dy;
            EXPECT_NEAR(c.g, 0.2f, 1e-3f) << dx << "," << dy;
            EXPECT_NEAR(c.b, 0.8f, 1e-3f) << dx << "," << dy;
        }
    // Where a ray with the offset's sign turned (film x = -1), with y not turned upwards
    // (row 15) or both, and far from the ball: nothing.
    for (auto xy :
         {std::make_pair(10, 5), std::make_pair(30, 15), std::make_pair(10, 15), std::make_pair(2, 10)}) {
        rgb c = pixel(xy.first, xy.second);
        EXPECT_EQ(c.r + c.g + c.b, 0.0f) << xy.first << "," << xy.second;
    }
    // Rows of the ball: it spans film y 0.1 to 0.9, rows 1 to 9 (a 0.1-unit pixel).
    EXPECT_GT(pixel(30, 2).b, 0.5f);
    EXPECT_GT(pixel(30, 8).b, 0.5f);
    EXPECT_EQ(pixel(30, 11).b, 0.0f);

    // The view gives the host its camera instance back when it drops its camera.
    EXPECT_EQ(host.released, 0);
    view().invalidateViewShaders();
    EXPECT_EQ(host.released, 1);
}

// Film points the host gives no ray stay empty; the rest of the picture is made.
TEST_F(HostCamera, FilmPointsWithoutARayStayEmpty) {
    buildScene();
    host.itemPosition[0] = 1.0f;
    host.rightEdge = 1.05; // up to pixel column 30 (film x 1.0 at its centre)
    view().cd.hostCamera.set(new MCameraLW(&host, 0, 0.5f));
    int result = -1;
    std::string printed = run("render;", &result);
    ASSERT_EQ(result, 0) << printed;
    EXPECT_NEAR(pixel(29, 5).r, 0.8f, 1e-3f);
    // Part of the ball, but the host has no ray there: the pixel is left unset.
    EXPECT_LE(pixel(31, 5).r, 0.0f);
    EXPECT_LE(pixel(33, 5).r, 0.0f);
}

// Without a host (or without the node) the description makes no camera: the frame stops with
// the view's camera message and nothing is traced.
TEST_F(HostCamera, NoHostNoCamera) {
    buildScene();
    view().cd.hostCamera.set(new MCameraLW(nullptr, 0, 0.5f));
    int result = -1;
    std::string printed = run("render;", &result);
    EXPECT_EQ(result, 1) << printed;
    EXPECT_NE(printed.find("!!! Cannot initialize the camera of the view\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("*** Raytracing"), std::string::npos) << printed;

    view().cd.hostCamera.release();
    view().invalidateViewShaders();
    printed = run("render;", &result);
    EXPECT_EQ(result, 1) << printed;
    EXPECT_NE(printed.find("!!! Cannot initialize the camera of the view\n"), std::string::npos) << printed;
    EXPECT_EQ(host.evaluations.load(), 0);
}

} // namespace

namespace {

// One ray by hand: the offset is added unrotated, the direction turned by the orientation; the
// differentials are the differences to the neighbouring film points (the left one when the
// host has no ray to the right), their origins turned by the orientation.
TEST(HostCameraRays, OffsetOrientationAndDifferentials) {
    FakeHost host;
    host.itemAxes[0][0] = host.itemAxes[1][1] = host.itemAxes[2][2] = 2.0f; // normalised away
    const axis quarter(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1));          // x to y, y to -x
    CameraLightwave cam;
    // A negative height keeps the film's y as the rows run.
    cam.init(vec(0, 0, -1), quarter, &host, 40, -20, 0, 0.5f, 1.0f, 9.0f, Camera::defaultLens());
    RayCore ray{};
    ray.flags = RAYF_DIFFERENTIALS;
    ASSERT_EQ(cam.pix2ray(cam_pix_ray{30.5f, 5.5f, 0.0f, 0.0f}, &ray), 1.0f);
    // Film (1.05, -0.45); origin (1.05, -0.45, 0) moved by the eye's offset (0, 0, -1).
    EXPECT_NEAR(ray.origin.x, 1.05f, 1e-6f);
    EXPECT_NEAR(ray.origin.y, -0.45f, 1e-6f);
    EXPECT_NEAR(ray.origin.z, -1.0f, 1e-6f);
    EXPECT_NEAR(ray.direction.z, 1.0f, 1e-6f);
    // The right neighbour: (origin - neighbour) = (-0.1, 0, 0), turned: (0, -0.1, 0).
    EXPECT_NEAR(ray.rd.dPdx.y, -0.1f, 1e-5f);
    EXPECT_NEAR(ray.rd.dPdx.x, 0.0f, 1e-6f);
    // Down the film: (0, -0.1, 0) turned: (0.1, 0, 0).
    EXPECT_NEAR(ray.rd.dPdy.x, 0.1f, 1e-5f);
    EXPECT_NEAR(ray.rd.dDdx.length(), 0.0f, 1e-6f);

    host.rightEdge = 1.1; // the right neighbour (1.15) has no ray: the left one is taken as it is
    ASSERT_EQ(cam.pix2ray(cam_pix_ray{30.5f, 5.5f, 0.0f, 0.0f}, &ray), 1.0f);
    EXPECT_NEAR(ray.rd.dPdx.y, 0.1f, 1e-5f);

    host.rightEdge = 1.0; // no ray at the point itself
    EXPECT_EQ(cam.pix2ray(cam_pix_ray{30.5f, 5.5f, 0.0f, 0.0f}, &ray), 0.0f);
    EXPECT_EQ(cam.lens(), Camera::defaultLens());
    cam.free();
    cam.free();
    EXPECT_EQ(host.released, 1);

    CameraLightwave none; // only a host makes these rays
    EXPECT_EQ(none.init(vec(0, 0, 0), quarter, nullptr, 40, 20, 0, 0.5f, 1.0f, 9.0f, Camera::defaultLens()),
              nullptr);
}

} // namespace
