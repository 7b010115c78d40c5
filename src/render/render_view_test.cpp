// The render view on its own: its listing, its buffers across size changes, channel copies,
// camera maps and a camera it cannot make.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/bmp_create_options.h"
#include "instance/test_support/script_run_fixture.h"
#include "shapes/ray.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/named_object_holder.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface_diffuse.h"

namespace {

class View : public ScriptRunTest {
protected:
    Scene& scene() { return *w->scene(); }
    RenderView& view() { return *scene().getDefaultView(); }
    // The listing of a view as its registry entry shows it.
    std::string listing(RenderView& v, const char* key, const char* display) {
        NamedObjectEntry<RenderView> entry;
        entry.keyName = key;
        entry.displayName = display;
        v.display(*stream, &entry, 0);
        return output();
    }
};

TEST_F(View, ListingShowsNameSizeActivityAndPlacement) {
    RenderView& v = view();
    EXPECT_EQ(listing(v, "", "<default_view>"), "     <default_view> 640x400 active\n      mode:0 pos:@\n");

    RenderView* other = scene().findView("side", true);
    other->setRenderSize(32, 24);
    other->cd.pos = vec(1.0f, 2.0f, 3.0f);
    // Turned a quarter about the vertical axis: heading 90 degrees, no pitch or bank.
    const float c = std::cos(1.5707964f), s = std::sin(1.5707964f);
    other->cd.ori = axis::identity();
    other->cd.ori.r[0] = vec(c, 0.0f, -s);
    other->cd.ori.r[2] = vec(s, 0.0f, c);
    std::string text = listing(*other, "side", "");
    EXPECT_EQ(text.substr(0, text.find('\n')), "     side 32x24");
    EXPECT_NE(text.find(" pos:(1.000,2.000,3.000)@<90.000,0.000,0.000>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("*("), std::string::npos) << text;

    // A uniform scale prints one number, an uneven one three.
    other->cd.pos = vec(0.0f, 0.0f, 0.0f);
    other->cd.ori = axis::identity();
    for (vec& row : other->cd.ori.r)
        row = row * 2.0f;
    text = listing(*other, "side", "");
    EXPECT_NE(text.find(" pos:@<>*(2.000)\n"), std::string::npos) << text;
    other->cd.ori.r[1] = other->cd.ori.r[1] * 1.5f;
    text = listing(*other, "side", "");
    EXPECT_NE(text.find(" pos:@<>*(2.000,3.000,2.000)\n"), std::string::npos) << text;
    EXPECT_EQ(listing(*other, "", ""), "     <unnamed> 32x24\n      mode:0 pos:@<>*(2.000,3.000,2.000)\n");
}

// With a screen the listing adds its statistics: the mean of (r + g + b) / 3, the mean of the
// largest component per channel and the deviation sqrt(mean((r^2 + g^2 + b^2) / 3) - avg^2).
TEST_F(View, ListingOfARenderedViewAddsItsStatistics) {
    RenderView& v = view();
    v.setRenderSize(2, 1);
    v.allocScreen(1);
    ASSERT_NE(v.screen(), nullptr);
    v.screen()->putcol(0, 0, rgb(0.0f, 0.0f, 0.0f));
    v.screen()->putcol(1, 0, rgb(0.6f, 0.6f, 0.6f));
    // avg 0.3; mean of squares (0 + 0.36) / 2 = 0.18, minus 0.09: deviation 0.3.
    std::string text = listing(v, "", "<default_view>");
    std::string third = text.substr(text.find("\n", text.find('\n') + 1) + 1);
    EXPECT_EQ(third.substr(0, 11), "      mask:") << text;
    EXPECT_NE(third.find(" avg:0.300 max:0.600 sDev:0.300\n"), std::string::npos) << text;
}

TEST_F(View, BuffersGoWithASizeChange) {
    RenderView& v = view();
    v.setRenderSize(8, 4);
    ASSERT_EQ(v.initScreen(), 1);
    ASSERT_NE(v.screen(), nullptr);
    EXPECT_EQ(v.screen()->width(), 8);
    EXPECT_NE(v.sampler(), nullptr);
    v.recreateViewShaders();
    EXPECT_NE(v.camera(), nullptr);
    ToneMapper const* compiled = v.getTmQuick();
    EXPECT_NE(compiled, RenderView::linearToneMapper());
    v.setRenderSize(5, 3);
    EXPECT_EQ(v.screen(), nullptr);
    EXPECT_EQ(v.camera(), nullptr);
    // The compiled tone mapper went with the camera; the plain linear one stands in.
    EXPECT_EQ(v.getTmQuick(), RenderView::linearToneMapper());
    EXPECT_NE(v.getTmSafe(), RenderView::linearToneMapper());
    ASSERT_EQ(v.initScreen(), 1);
    EXPECT_EQ(v.screen()->width(), 5);
    EXPECT_EQ(v.screen()->height(), 3);
}

TEST_F(View, ColourCopyWithOnlyAnAlphaBufferIsOpaqueBlackWithThatAlpha) {
    RenderView& v = view();
    v.setRenderSize(3, 2);
    v.allocScreen(0x2); // alpha only (buffer id 1)
    ASSERT_NE(v.screen(), nullptr);
    Bitmap* alpha = v.screen()->getBufferId(1);
    ASSERT_NE(alpha, nullptr);
    alpha->putcol(1, 1, rgba(0.25f, 0.25f, 0.25f, 1.0f));
    bmp_create_options floatRgba;
    floatRgba.flags = bmp_create_options::color | bmp_create_options::floating | bmp_create_options::alpha;
    Bitmap* target = Bitmap::create(floatRgba);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(v.copyBuffer(' ', *target), 1);
    ASSERT_EQ(target->width(), 3);
    rgba c;
    target->getcol(1, 1, &c);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    EXPECT_FLOAT_EQ(c.a, 0.25f);
    target->getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.a, 0.0f);
    // A channel the screen does not hold copies nothing.
    EXPECT_EQ(v.copyBuffer(2, *target), 0);
    v.freeBuffers();
    EXPECT_EQ(v.copyBuffer(' ', *target), 0);
    delete target;
}

// The camera maps: the default camera at the origin sends the centre ray along +z and the ray
// through film point (x, y) along (x - W/2, y - H/2, f) normalised; every origin is the eye.
TEST_F(View, CameraMapsHoldEachPixelsRay) {
    RenderView& v = view();
    v.setRenderSize(8, 6);
    v.cd.focalDistance = 4.0f;
    v.cd.pos = vec(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(v.render_cam(vec2d(0.0f, 0.0f), nullptr, nullptr, nullptr), 0);
    bmp_create_options o;
    o.flags = bmp_create_options::color | bmp_create_options::floating;
    Bitmap* directions = Bitmap::create(o);
    Bitmap* positions = Bitmap::create(o);
    Bitmap* weights = Bitmap::create(o);
    ASSERT_EQ(v.render_cam(vec2d(0.0f, 0.0f), directions, positions, weights), 1);
    ASSERT_EQ(directions->width(), 8);
    ASSERT_EQ(directions->height(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            vec d(x + 0.5f - 4.0f, y + 0.5f - 3.0f, 4.0f);
            d = d / d.length();
            rgb got, at, wt;
            directions->getcol(x, y, &got);
            positions->getcol(x, y, &at);
            weights->getcol(x, y, &wt);
            EXPECT_NEAR(got.r, d.x, 2e-3f) << x << "," << y;
            EXPECT_NEAR(got.g, d.y, 2e-3f) << x << "," << y;
            EXPECT_NEAR(got.b, d.z, 2e-3f) << x << "," << y;
            EXPECT_FLOAT_EQ(at.r, 1.0f);
            EXPECT_FLOAT_EQ(at.g, 2.0f);
            EXPECT_FLOAT_EQ(at.b, 3.0f);
            EXPECT_GT(wt.r, 0.0f);
        }
    // Only a weight map: only it is made.
    Bitmap* alone = Bitmap::create(o);
    EXPECT_EQ(v.render_cam(vec2d(0.0f, 0.0f), nullptr, nullptr, alone), 1);
    EXPECT_EQ(alone->width(), 8);
    delete alone;
    delete directions;
    delete positions;
    delete weights;
}

// The host camera kind without its host node makes no camera: the frame stops before sampling
// with a message.
TEST_F(View, ACameraThatCannotBeMadeStopsTheFrame) {
    RenderView& v = view();
    v.setRenderSize(4, 4);
    v.cd.kind = MetaCamera::kindHost;
    v.invalidateViewShaders();
    EXPECT_EQ(v.render(nullptr), -1);
    std::string printed = output();
    EXPECT_NE(printed.find("!!! Cannot initialize the camera of the view\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("*** Raytracing"), std::string::npos) << printed;
    bmp_create_options o;
    o.flags = bmp_create_options::color | bmp_create_options::floating;
    Bitmap* weights = Bitmap::create(o);
    EXPECT_EQ(v.render_cam(vec2d(0.0f, 0.0f), nullptr, nullptr, weights), 0);
    delete weights;
}

// The nearest hit and its normal through the view's camera: a unit sphere 5 ahead is met at
// distance 4 with the normal toward the eye; a ray past it meets nothing and keeps zero normals.
TEST_F(View, DepthAndNormalOfACameraRay) {
    ShapeSphere ball(vec(0.0f, 0.0f, 5.0f), 1.0f);
    SurfaceDefault plain;
    ObjectHolder* group = scene().defaultHolder();
    group->openForAdding(0);
    ASSERT_NE(group->addObject(&ball, &plain, nullptr, 0), nullptr);
    RenderView& v = view();
    v.setRenderSize(20, 20);
    v.cd.focalDistance = 20.0f;
    ASSERT_EQ(v.frameInit(0x300), 1);
    RayRoot root;
    root.init(scene());
    struct Case {
        float x, y;
        bool hit;
    } cases[] = {{10.0f, 10.0f, true}, {0.0f, 0.0f, false}, {19.9f, 10.0f, false}};
    for (Case const& c : cases) {
        Ray ray{};
        ray.root = &root;
        ASSERT_TRUE(v.getznormal(cam_pix_ray{c.x, c.y, 0.0f, 0.0f}, ray));
        if (c.hit) {
            EXPECT_NEAR(ray.dist, 4.0f, 1e-3f);
            EXPECT_NEAR(ray.Ns.z, -1.0f, 1e-3f);
            EXPECT_NEAR(ray.hitPoint.z, 4.0f, 1e-3f);
        } else {
            EXPECT_GE(ray.dist, FLT_MAX) << c.x;
            EXPECT_EQ(ray.Ns.length2(), 0.0f) << c.x;
            EXPECT_EQ(ray.hitPoint.length2(), 0.0f) << c.x;
        }
    }
    scene().exitRender(v);
    group->free();
}

TEST_F(View, AlphaFollowsTheViewFlagAndThePreview) {
    RenderView& v = view();
    EXPECT_FALSE(v.hasAlpha());
    v.viewFlags = 1;
    // No window open: the view keeps alpha.
    EXPECT_TRUE(v.hasAlpha());
    EXPECT_FALSE(v.hasFrame());
}

} // namespace
