#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cfloat>
#include <chrono>
#include <string>
#include <utility>
#include <thread>

#include "bitmap/bitmap_types.h"
#include "lights/point_lights.h"
#include "platform/mult_base.h"
#include "platform/pgui/pg_raster.h"
#include "platform/px_base.h"
#include "platform/x11/x11_frames.h"
#include "platform/x11/xvfb_test_support.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "scene/object_holder.h"
#include "shapes/ray.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface.h"
#include "surfaces/surface_diffuse.h"

namespace {

struct Flat : Surface {
    rgb colour;
    explicit Flat(rgb c) : colour(c) {}
    void getRay(Ray*, rgb& out) const override { out = colour; }
};

// A wall covers x < 8 of the image; rays beside it see the sky.
struct Wall : RootOctree {
    ShapeObject* wall;
    explicit Wall(ShapeObject* w) : wall(w) {}
    void collide(RayCore& ray, float) const override {
        if (ray.origin.x >= 8.0f) return;
        ray.dist = 1.0f;
        ray.obj = wall;
    }
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore&, rgb*) const override {}
};

template <class F> bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

unsigned long serverPixel(Display* d, Window w, int x, int y) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}

TEST(PreviewWindow, ShowsTheRenderedPixels) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux screen;
    RenderInstance run(screen.getPXBase());
    Scene& scene = run.scene();
    RenderView* view = scene.findView("shot", true);
    ASSERT_NE(view->preview.frame(), nullptr);
    view->cd.setRenderSize(16, 12);
    view->openPreview();
    ASSERT_TRUE(view->preview.opened());
    EXPECT_EQ(view->preview.width(), 16);
    EXPECT_EQ(view->preview.height(), 12);

    // Render: one ray per pixel on a thread root of the scene.
    Flat red(rgb(1.0f, 0.0f, 0.0f)), sky(rgb(0.0f, 0.5f, 1.0f));
    ShapeObject wallObject{nullptr, 0.0f, &red, nullptr, nullptr};
    Wall tree(&wallObject);
    RayRoot root(0, 1);
    root.init(scene);
    root.octree = &tree;
    root.background.surface = &sky;
    PGRaster* raster = view->preview.frameRaster();
    ASSERT_NE(raster, nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            root.init();
            Ray ray{};
            ray.root = &root;
            ray.origin = vec(float(x), float(y), 0.0f);
            ray.direction = vec(0.0f, 0.0f, 1.0f);
            rgb c;
            ray.tracecol(c);
            raster->plot(pgPoint{x, y}, view->preview.mapColor(rgba(c.r, c.g, c.b, 1.0f)));
        }

    Window w =
        static_cast<PGX11Frame*>(static_cast<PXPgFrame*>(view->preview.frame())->toolkitFrame())->window();
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    // Red wall on the left; the sky (0, 0.5, 1) as bytes 0, 127, 255 on the right.
    EXPECT_TRUE(eventually([&] { return serverPixel(d, w, 15, 11) == 0x007fffu; }));
    for (int y = 0; y < 12; y += 3)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(serverPixel(d, w, x, y), x < 8 ? 0xff0000u : 0x007fffu) << x << "," << y;
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(d, w, &name));
    EXPECT_STREQ(name, "Vorn3 - shot");
    XFree(name);
    XCloseDisplay(d);

    view->closePreview();
    EXPECT_FALSE(view->preview.opened());
    EXPECT_EQ(view->preview.width(), 0);
}

void sendKey(Display* d, Window w, KeySym sym) {
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = d;
    key.xkey.window = w;
    key.xkey.root = DefaultRootWindow(d);
    key.xkey.keycode = XKeysymToKeycode(d, sym);
    key.xkey.same_screen = True;
    XSendEvent(d, w, False, KeyPressMask, &key);
    key.xkey.type = KeyRelease;
    key.xkey.time = 5;
    XSendEvent(d, w, False, KeyReleaseMask, &key);
    XFlush(d);
}

TEST(PreviewWindow, EscapeStopsOneCheckAndTheCloseButtonClosesTheWindow) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux screen;
    RenderInstance run(screen.getPXBase());
    Scene& scene = run.scene();
    RenderView* view = scene.findView("keys", true);
    view->cd.setRenderSize(8, 8);
    view->openPreview();
    ASSERT_TRUE(view->preview.opened());
    Window w =
        static_cast<PGX11Frame*>(static_cast<PXPgFrame*>(view->preview.frame())->toolkitFrame())->window();
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);

    // Another key is taken by a check and changes nothing; Escape stops the check that takes it.
    sendKey(d, w, XK_q);
    sendKey(d, w, XK_Escape);
    int checks = 0;
    EXPECT_TRUE(eventually([&] {
        ++checks;
        return !view->preview.checkKeys();
    }));
    EXPECT_GE(checks, 2) << "the first key taken was q";
    EXPECT_TRUE(view->preview.checkKeys()) << "one Escape stops one check";
    EXPECT_TRUE(view->preview.opened());

    // The close button: the scene's check (which spares no view) stops and closes the window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, w, False, NoEventMask, &close);
    XFlush(d);
    EXPECT_TRUE(eventually([&] { return !scene.checkKeys(); }));
    EXPECT_FALSE(view->preview.opened());
    EXPECT_TRUE(scene.checkKeys());
    XCloseDisplay(d);
}

// A rendered frame shows in its view's window: a white wall 5 ahead lit from the eye by a light
// of colour (1, 0.5, 0) without fall-off shows (1, 0.5, 0) times the cosine, which is the z of
// the unit ray direction (x + 0.5 - 8, y + 0.5 - 6, 16).
TEST(PreviewWindow, ARenderedFrameShowsInTheWindow) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux screen;
    RenderInstance run(screen.getPXBase());
    Scene& scene = run.scene();
    RenderView* view = scene.findView("frame", true);
    view->setRenderSize(16, 12);
    view->cd.focalDistance = 16.0f;
    ShapeInfinitePlane wall(vec(0.0f, 0.0f, -1.0f), -5.0f);
    SurfaceDefault white;
    LightFarPoint light{};
    light.init(vec(0.0f, 0.0f, 0.0f), rgb(1.0f, 0.5f, 0.0f));
    ObjectHolder* group = scene.defaultHolder();
    group->openForAdding(0);
    ASSERT_NE(group->addObject(&wall, &white, nullptr, 0), nullptr);
    ASSERT_NE(group->addLight(&light), nullptr);
    ASSERT_EQ(view->render(nullptr), 1);
    ASSERT_TRUE(view->preview.opened());

    Window w =
        static_cast<PGX11Frame*>(static_cast<PXPgFrame*>(view->preview.frame())->toolkitFrame())->window();
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    auto shown = [](int x, int y) {
        vec dir(x + 0.5f - 8.0f, y + 0.5f - 6.0f, 16.0f);
        float c = dir.z / dir.length();
        return std::pair<int, int>(int(255.0f * c), int(127.5f * c));
    };
    EXPECT_TRUE(eventually([&] { return serverPixel(d, w, 15, 11) != 0u; }));
    for (int y = 0; y < 12; y += 11)
        for (int x = 0; x < 16; x += 5) {
            unsigned long p = serverPixel(d, w, x, y);
            std::pair<int, int> e = shown(x, y);
            EXPECT_NEAR(int((p >> 16) & 0xff), e.first, 2) << x << "," << y;
            EXPECT_NEAR(int((p >> 8) & 0xff), e.second, 2) << x << "," << y;
            EXPECT_EQ(p & 0xff, 0u) << x << "," << y;
        }
    XCloseDisplay(d);
    scene.exitRender(*view);
    group->free();
}

// The window image the view shows goes to the screen and copies back ('!'); the edge marks go
// straight to the window.
TEST(PreviewWindow, TheViewsWindowImageAndEdgeMarks) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux screen;
    RenderInstance run(screen.getPXBase());
    RenderView* view = run.scene().findView("marks", true);
    view->cd.setRenderSize(8, 6);
    view->openPreview();
    ASSERT_TRUE(view->preview.opened());

    BitmapFloatRGB picture;
    picture.alloc(8, 6);
    picture.set(rgba(0.5f, 0.25f, 1.0f, 1.0f));
    view->preview.copyNice(&picture, 1.0f, nullptr, nullptr, nullptr, 1);
    BitmapFloatRGBA back;
    ASSERT_EQ(view->copyBuffer('!', back), 1);
    ASSERT_EQ(back.width(), 8);
    ASSERT_EQ(back.height(), 6);
    rgba c;
    back.getcol(5, 4, &c);
    EXPECT_NEAR(c.r, 127.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(c.g, 63.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(c.b, 1.0f, 1e-6f);

    view->allocXtras(extra_buffers::bufEdges);
    ASSERT_TRUE(view->xtras()->edges.ok());
    view->xtras()->edges.set(0.0f);
    view->xtras()->edges.at(2, 3).v = 1;
    view->xtras()->edges.at(6, 1).v = 3;
    view->drawEdges();

    Window w =
        static_cast<PGX11Frame*>(static_cast<PXPgFrame*>(view->preview.frame())->toolkitFrame())->window();
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(eventually([&] { return serverPixel(d, w, 2, 3) == 0xffffffu; }));
    EXPECT_EQ(serverPixel(d, w, 6, 1), 0x7f7f7fu);
    EXPECT_EQ(serverPixel(d, w, 0, 0), 0x7f3fffu);
    XCloseDisplay(d);
}

} // namespace

#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "render/misc_buffer.h"
#include "sampling/camera.h"

namespace {

struct QueuedWindow {
    XvfbServer server;
    MultLinux screen;
    RenderInstance run{screen.getPXBase()};
    RenderView* view = nullptr;
    Display* d = nullptr;
    Window w = 0;

    // Opens the preview of a 16 x 12 render and a connection that reads its window back.
    bool open() {
        if (!server.running()) return false;
        view = run.scene().findView("shot", true);
        view->cd.setRenderSize(16, 12);
        view->openPreview();
        if (!view->preview.opened()) return false;
        w = static_cast<PGX11Frame*>(static_cast<PXPgFrame*>(view->preview.frame())->toolkitFrame())
                ->window();
        d = XOpenDisplay(server.display().c_str());
        return d != nullptr;
    }
    ~QueuedWindow() {
        if (d) XCloseDisplay(d);
        if (view) view->closePreview();
    }
};

// Eight render threads queue the pixels of their own rows (and one block each) for the preview;
// once the queues are emptied the window shows every pixel in its thread's colour.
TEST(PreviewWindow, PixelsQueuedByRenderThreadsReachTheWindow) {
    QueuedWindow q;
    ASSERT_TRUE(q.open()) << "Xvfb and the preview window are needed";
    MiscBuffer buffer(&q.view->samplerView());
    ASSERT_EQ(buffer.pre(), &q.view->preview);
    ASSERT_TRUE(buffer.init(8, 3, 250));
    auto colourOf = [](int t) {
        return rgba((t & 1) ? 1.0f : 0.0f, (t & 2) ? 1.0f : 0.0f, (t & 4) ? 1.0f : 0.5f, 1.0f);
    };
    auto bytesOf = [](int t) {
        return ((t & 1) ? 0xff0000u : 0u) | ((t & 2) ? 0xff00u : 0u) | ((t & 4) ? 0xffu : 0x7fu);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int y = t; y < 10; y += 8)
                for (int x = 0; x < 16; ++x)
                    buffer.putPreview(t, x, y, colourOf(t), 1);
            // Rows 10 and 11 in 2 x 2 blocks, one thread per block.
            buffer.putPreview(t, 2 * t, 10, colourOf(t), 2);
        });
    for (std::thread& t : threads)
        t.join();
    buffer.flushAll();
    EXPECT_TRUE(eventually([&] { return serverPixel(q.d, q.w, 15, 11) == bytesOf(7); }));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            int t = y < 10 ? y % 8 : x / 2;
            EXPECT_EQ(serverPixel(q.d, q.w, x, y), bytesOf(t)) << x << "," << y;
        }
}

// A progressive fill in a queue repaints the whole window from the pass's pixels; single pixels
// queued before it are painted over, those after it are not drawn.
TEST(PreviewWindow, AQueuedFillRepaintsTheWindowAndSkipsLaterPixels) {
    QueuedWindow q;
    ASSERT_TRUE(q.open()) << "Xvfb and the preview window are needed";
    MiscBuffer buffer(&q.view->samplerView());
    ASSERT_TRUE(buffer.init(1, 4, 0));
    BitmapFloatRGB pass;
    pass.alloc(16, 12);
    pass.set(rgba(0.0f, 1.0f, 0.0f, 1.0f));
    buffer.putPreview(0, 0, 0, rgba(1, 0, 0, 1), 1);
    buffer.addProgressiveFill(0, 4, &pass, nullptr);
    buffer.putPreview(0, 5, 5, rgba(0, 0, 1, 1), 1);
    buffer.putPreview(0, 8, 4, rgba(0, 0, 1, 1), 4);
    buffer.flush(0);
    EXPECT_TRUE(eventually([&] { return serverPixel(q.d, q.w, 15, 11) == 0x00ff00u; }));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(serverPixel(q.d, q.w, x, y), 0x00ff00u) << x << "," << y;
}

} // namespace

namespace {

// A photon stored by a render thread is projected through the view's camera, queued, and splatted
// into the preview's accumulation buffer; the first splat shows the buffer at once, so the window
// lights the one pixel the photon projects to.
TEST(PreviewWindow, AQueuedPhotonLightsItsPixel) {
    QueuedWindow q;
    ASSERT_TRUE(q.open()) << "Xvfb and the preview window are needed";
    q.view->recreateViewShaders();
    Camera const* camera = q.view->camera();
    ASSERT_NE(camera, nullptr);
    // A point 5 units along the ray through the middle of pixel (11, 4).
    Ray ray{};
    ASSERT_GT(camera->pix2ray(cam_pix_ray{11.5f, 4.5f, 0.0f, 0.0f}, &ray), 0.0f);
    vec at = ray.origin + ray.direction * 5.0f;
    q.view->preview.initPhotonPreview(1);
    MiscBuffer buffer(&q.view->samplerView());
    ASSERT_TRUE(buffer.init(2, 3, 1000));
    vec facing = -ray.direction;
    buffer.putPhotonPreview(1, at, rgba(0.2f, 0.0f, 0.0f, 1.0f), &facing);
    buffer.putPhotonPreview(1, ray.origin - ray.direction, rgba(0.0f, 1.0f, 0.0f, 1.0f), nullptr); // behind
    EXPECT_EQ(buffer.pending(1), 1) << "a point behind the camera is not queued";
    buffer.flushAll();
    EXPECT_TRUE(eventually([&] { return serverPixel(q.d, q.w, 11, 4) == 0xff0000u; }));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            if (x != 11 || y != 4) {
                EXPECT_EQ(serverPixel(q.d, q.w, x, y), 0u) << x << "," << y;
            }
    q.view->preview.freeBuffers();
}

} // namespace
