#include "sampling/meta_camera.h"

#include <gtest/gtest.h>

#include <climits>

#include <cmath>

#include "bitmap/bitmap_types.h"
#include "shading/scene_nodes.h"
#include "sampling/camera_test_support.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"

namespace {

// A registry entry as the scene's bitmap registry would hold it.
struct TestEntry : SharedHolderEntry {
    bool released = false;
    void lastUseReleased() override { released = true; }
};

void linkTo(SharedLinkAuto<Bitmap>& link, TestEntry& e) {
    link.assign(SharedHolderLinkBase(&e));
}

TEST(MetaCamera, Defaults) {
    MetaCamera m;
    EXPECT_EQ(m.renderWidth, 640);
    EXPECT_EQ(m.renderHeight, 400);
    EXPECT_EQ(m.cameraWidth, 640);
    EXPECT_EQ(m.cameraHeight, 400);
    EXPECT_EQ(m.mirrorX, 1);
    EXPECT_EQ(m.mirrorY, 1);
    EXPECT_EQ(m.xStart, 0);
    EXPECT_EQ(m.xEnd, 640);
    EXPECT_EQ(m.yStart, 0);
    EXPECT_EQ(m.yEnd, 400);
    EXPECT_EQ(m.focalDistance, 200.0f);
    EXPECT_EQ(m.pixelAspect, 1.0f);
    EXPECT_EQ(m.dofDistance, 0.0f);
    EXPECT_EQ(m.dofStrength, 0.0f);
    EXPECT_EQ(m.eyeSeparation, 0.0f);
    EXPECT_EQ(m.stripes, 1);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.rdfFlags, 0x8000u);
    EXPECT_EQ(m.ori, axis::identity());
    EXPECT_EQ(m.pos, vec(0, 0, 0));
    EXPECT_EQ(m.shiftX, 0.0031415927f);
    EXPECT_EQ(m.shiftY, 0.00031415926f);
    vec2d p(10, 20);
    m.shiftXy(p);
    EXPECT_EQ(p.x, 10.0f + 0.0031415927f);
    EXPECT_EQ(p.y, 20.0f + 0.00031415926f);
}

TEST(MetaCamera, RenderSize) {
    MetaCamera m;
    m.xStart = 5;
    m.xEnd = 7;
    m.setRenderSize(0, 300); // size kept, window reset
    EXPECT_EQ(m.renderWidth, 640);
    EXPECT_EQ(m.renderHeight, 400);
    EXPECT_EQ(m.xStart, 0);
    EXPECT_EQ(m.xEnd, 640);

    m.setRenderSize(-320, -100);
    EXPECT_EQ(m.renderWidth, 320);
    EXPECT_EQ(m.renderHeight, 100);
    EXPECT_EQ(m.cameraWidth, 320);
    EXPECT_EQ(m.mirrorX, -1);
    EXPECT_EQ(m.mirrorY, -1);
    m.setRenderSize(300, 200);
    EXPECT_EQ(m.mirrorX, 1);
    EXPECT_EQ(m.mirrorY, 1);
    EXPECT_EQ(m.yEnd, 200);
    // The most negative size a script can give: mirrored, and as large as an int holds.
    m.setRenderSize(INT_MIN, INT_MIN);
    EXPECT_EQ(m.renderWidth, INT_MAX);
    EXPECT_EQ(m.renderHeight, INT_MAX);
    EXPECT_EQ(m.mirrorX, -1);
}

TEST(MetaCamera, FixWindow) {
    const struct {
        int xs, xe, ys, ye;
        int fxs, fxe, fys, fye;
    } cases[] = {
        {10, 20, 30, 40, 10, 20, 30, 40},                     // valid
        {10, 10, 30, 20, 10, 11, 30, 31},                     // empty ranges widened to one pixel
        {-5, 700, -1, 500, 0, 640, 0, 400},                   // cut at the image edges
        {650, 660, 410, 420, 650, 640, 410, 400},             // a start beyond the image stays
        {INT_MAX, 0, INT_MAX, 0, INT_MAX, 640, INT_MAX, 400}, // a start with no successor
    };
    for (auto const& c : cases) {
        MetaCamera m;
        m.xStart = c.xs;
        m.xEnd = c.xe;
        m.yStart = c.ys;
        m.yEnd = c.ye;
        m.fixWindow();
        EXPECT_EQ(m.xStart, c.fxs);
        EXPECT_EQ(m.xEnd, c.fxe);
        EXPECT_EQ(m.yStart, c.fys);
        EXPECT_EQ(m.yEnd, c.fye);
    }
}

TEST(MetaCamera, BorderLessWindow) {
    MetaCamera m;
    m.xStart = 100;
    m.xEnd = 300;
    m.yStart = 50;
    m.yEnd = 150;
    m.setBorderLessWindowWithOffset();
    EXPECT_EQ(m.renderWidth, 200);
    EXPECT_EQ(m.renderHeight, 100);
    EXPECT_EQ(m.xStart, 0);
    EXPECT_EQ(m.xEnd, 200);
    EXPECT_EQ(m.yStart, 0);
    EXPECT_EQ(m.yEnd, 100);
    EXPECT_EQ(m.shiftX, 100.0031415927f);
    EXPECT_EQ(m.shiftY, 50.00031415926f);
    EXPECT_EQ(m.cameraWidth, 640);
    EXPECT_EQ(m.cameraHeight, 400);

    // The rendered pixel (0, 0) is film pixel (100, 50) of the full camera.
    CameraArena a;
    MetaCamera full;
    Camera* cam = m.allocCamera(nullptr, &a.arena);
    Camera* ref = full.allocCamera(nullptr, &a.arena);
    vec2d p(0.5f, 0.5f), q(100.5f, 50.5f);
    m.shiftXy(p);
    full.shiftXy(q);
    RayCore r1 = freshRay(), r2 = freshRay();
    cam->pix2ray(film(p.x, p.y), &r1);
    ref->pix2ray(film(q.x, q.y), &r2);
    EXPECT_VEC_NEAR(r1.direction, r2.direction, 1e-6);

    MetaCamera empty;
    empty.xStart = empty.xEnd = 30;
    empty.yStart = 10;
    empty.yEnd = 5;
    empty.setBorderLessWindowWithOffset();
    EXPECT_EQ(empty.renderWidth, 1);
    EXPECT_EQ(empty.renderHeight, 1);

    // Corners at the ends of int: widths as large as an int holds.
    MetaCamera far;
    far.xStart = INT_MIN;
    far.xEnd = INT_MAX;
    far.yStart = far.yEnd = INT_MAX;
    far.setBorderLessWindowWithOffset();
    EXPECT_EQ(far.renderWidth, INT_MAX);
    EXPECT_EQ(far.renderHeight, 0);
}

TEST(MetaCamera, RayDifferentialFlag) {
    MetaCamera m;
    m.rdfFlags |= 0x3;
    m.setRdf(0);
    EXPECT_EQ(m.rdfFlags, 0x3u);
    m.setRdf(7);
    EXPECT_EQ(m.rdfFlags, 0x8003u);
}

TEST(MetaCamera, CopiesShareTheirLinks) {
    TestEntry bokeh, dirs;
    auto* node = new MDummy();
    node->addUse(); // the test's own use
    {
        MetaCamera a;
        linkTo(a.bokehImage, bokeh);
        linkTo(a.directionsMap, dirs);
        a.filterNode.set(node);
        a.uvName.assign("uvs");
        a.focalDistance = 77.0f;
        a.setRenderSize(-30, 20);
        {
            MetaCamera b;
            b = a;
            EXPECT_EQ(bokeh.useCount, 2);
            EXPECT_EQ(dirs.useCount, 2);
            EXPECT_EQ(node->getUseCount(), 3u);
            EXPECT_STREQ(b.uvName.get(), "uvs");
            EXPECT_EQ(b.focalDistance, 77.0f);
            EXPECT_EQ(b.mirrorX, -1);
            EXPECT_EQ(b.renderWidth, 30);
            b = b;
            b = a; // the links already held are kept
            EXPECT_EQ(bokeh.useCount, 2);
            MetaCamera c(b);
            EXPECT_EQ(bokeh.useCount, 3);
            EXPECT_EQ(node->getUseCount(), 4u);
        }
        EXPECT_EQ(bokeh.useCount, 1);
        a.clrLinks();
        EXPECT_EQ(bokeh.useCount, 0);
        EXPECT_TRUE(bokeh.released);
        EXPECT_TRUE(dirs.released);
        EXPECT_EQ(node->getUseCount(), 1u);
        EXPECT_TRUE(a.uvName.get() == nullptr || a.uvName.get()[0] == '\0');
        a.filterNode.set(node);
        a.defaults(); // defaults drop every link
        EXPECT_EQ(node->getUseCount(), 1u);
    }
    node->dropUse();
}

struct Compile : ::testing::Test, CameraArena {
    MetaCamera m;
    Camera* build() { return m.allocCamera(nullptr, &arena); }
};

TEST_F(Compile, KindsAndTheirCameras) {
    // The perspective family for 0, 2, 6, 8, 9 and unlisted values.
    for (int kind : {0, 2, 6, 8, 9, 11, -3, 1000}) {
        m.kind = kind;
        Camera* cam = build();
        ASSERT_NE(cam, nullptr) << kind;
        RayCore r = freshRay();
        EXPECT_FLOAT_EQ(cam->pix2ray(film(320, 200), &r), 0.15625f) << kind;
    }
    // The other kinds, told apart by the ray of one film point of the 640 x 400 film.
    const struct {
        int kind;
        float x, y;
        vec direction;
        float weight;
    } others[] = {
        {1, 160, 200, vec(0, 0, 1), 1.0f},                  // sphere: a quarter across looks ahead
        {3, 160, 200, vec(0, 0, 1), 1.0f},                  // mesh without a mesh: the sphere
        {4, 320, 200, vec(1, 0, 0), 1.0f},                  // fish eye: the centre along the x row
        {7, 17, 3, vec(0, 0, 1), 1.0f / (200.0f * 200.0f)}, // parallel: one over the film's area
        {10, 17, 3, vec(0, 0, 1), 1.0f},                    // cast maps without maps: the viewing row
    };
    for (auto const& c : others) {
        m.kind = c.kind;
        Camera* cam = build();
        ASSERT_NE(cam, nullptr) << c.kind;
        RayCore r = freshRay();
        EXPECT_NEAR(cam->pix2ray(film(c.x, c.y), &r), c.weight, 1e-6f * c.weight) << c.kind;
        EXPECT_VEC_NEAR(r.direction, c.direction, 1e-6f);
    }
    // No host to ask for a plug-in camera.
    m.kind = 5;
    EXPECT_EQ(build(), nullptr);
    m.kind = 0;
    EXPECT_EQ(m.allocCamera(nullptr, nullptr), nullptr);
    EXPECT_EQ(m.allocLensFilter(nullptr), nullptr);
}

// A filter node whose texture halves red and quarters green.
struct TintNode : MTexture {
    struct Tint : Texture {
        void getcol(rgba* out, RayCore const& r) const override {
            (void)r;
            *out = rgba(0.5f, 0.25f, 1.0f, 0.0f);
        }
    };
    mutable Tint tint;
    Texture* getTexture(MShaderCompileContext& ctx) const override {
        (void)ctx;
        return &tint;
    }
};

TEST_F(Compile, FilterNodeWrapsTheCameraInItsTexture) {
    auto* node = new TintNode;
    m.filterNode.set(node);
    m.kind = MetaCamera::kindSphere;
    MShaderCompileContext ctx(&arena);
    Camera* cam = m.allocCamera(nullptr, &arena, &ctx);
    Camera* plain = m.allocPlainCamera(nullptr, &arena);
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam, plain);
    rgb c(1, 1, 1);
    cam->filter(&c, freshRay());
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 0.25f);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
    RayCore a = freshRay(), b = freshRay();
    EXPECT_EQ(cam->pix2ray(film(100, 50), &a), plain->pix2ray(film(100, 50), &b));
    EXPECT_EQ(a.direction, b.direction);
    m.filterNode.release();
}

TEST_F(Compile, DepthOfFieldNeedsBothValues) {
    const struct {
        float distance, strength;
        bool aperture;
    } cases[] = {{50, 0, false}, {0, 2, false}, {-5, 2, false}, {50, -1, false}, {50, 2, true}};
    for (auto const& c : cases) {
        m.dofDistance = c.distance;
        m.dofStrength = c.strength;
        Camera* cam = build();
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->lens() != Camera::defaultLens(), c.aperture) << c.distance << " " << c.strength;
        // An aperture moves the ray's origin with the lens sample.
        RayCore r = freshRay();
        cam->pix2ray(film(100, 100, 1, 0), &r);
        EXPECT_EQ(r.origin != m.pos, c.aperture);
    }
}

TEST_F(Compile, StereoWithInvalidFocusUsesAPinholeAtDistanceOne) {
    m.stripes = 2;
    m.eyeSeparation = 4.0f;
    m.dofDistance = -1.0f;
    m.dofStrength = 3.0f;
    Camera* cam = build();
    ASSERT_NE(cam, nullptr);
    RayCore a = freshRay(), b = freshRay();
    cam->pix2ray(film(100, 100, 0.0f, 0.0f), &a);
    cam->pix2ray(film(100, 100, 1.0f, -1.0f), &b);
    EXPECT_EQ(a.origin, b.origin); // strength 0
    EXPECT_VEC_NEAR(a.direction, b.direction, 0);
    EXPECT_VEC_NEAR(a.origin, vec(-2, 0, 0), 1e-6);
    EXPECT_VEC_NEAR(a.direction, unit(vec(100 - 160, 100 - 200, 200)), 1e-6);

    m.dofDistance = 80.0f; // valid now: strength 3 at distance 80
    cam = build();
    cam->pix2ray(film(100, 100, 1.0f, 0.0f), &b);
    EXPECT_VEC_NEAR(b.origin, vec(-2 + 3, 0, 0), 1e-6);
}

TEST_F(Compile, BokehImageShapesTheAperture) {
    BitmapFloatGray white(4, 4);
    white.set(1.0f);
    struct BitmapEntry : SharedHolderEntry {
        void lastUseReleased() override {}
    } entry;
    entry.object = &white;
    m.bokehImage.assign(SharedHolderLinkBase(&entry));
    m.dofDistance = 10.0f;
    m.dofStrength = 1.0f;
    Camera* cam = build();
    ASSERT_NE(cam, nullptr);
    // A white image accepts the whole square, corners included; a disc never reaches them.
    ThreadInfo t;
    t.init(0, 12345);
    int corners = 0;
    for (int i = 0; i < 400; i++) {
        vec2d o;
        rgb w;
        cam->lens()->pick_random(&t, &o, &w);
        if (o.x * o.x + o.y * o.y > 1.0f) corners++;
    }
    EXPECT_GT(corners, 40);
    m.bokehImage.release();
}

// A description that would give no picture names its fault; the film and aperture vectors it
// would make are bounded together, not only value by value: a short focal distance with a far
// focus scales the film corner onto the focus plane by their ratio.
TEST(MetaCamera, ProblemNamesDescriptionsThatGiveNoPicture) {
    struct Case {
        const char* what;
        float focal, dofDistance, dofStrength, aspect;
        int stripes;
        bool usable;
    } const cases[] = {
        {"defaults", 200, 0, 0, 1, 1, true},
        {"depth of field", 200, 10, 0.5f, 1, 1, true},
        {"far focus, short focal", 1e-3f, 1e17f, 1, 1, 1, false},
        {"far focus, long focal", 1e15f, 1e17f, 1, 1, 1, true},
        {"closed aperture keeps the pinhole", 1e-3f, 1e17f, 0, 1, 1, true},
        {"stereo takes strength 0 as a pinhole aperture", 1e-3f, 1e17f, 0, 1, 2, false},
        {"wide aperture", 200, 10, 1e19f, 1, 1, false},
        {"negative aspect mirrors", 200, 0, 0, -1, 1, true},
        {"zero aspect", 200, 0, 0, 0, 1, false},
        {"focal 0", 0, 0, 0, 1, 1, false},
        {"huge focal", 1e30f, 0, 0, 1, 1, false},
        {"not a number in the focus", 200, NAN, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        MetaCamera m;
        m.focalDistance = c.focal;
        m.dofDistance = c.dofDistance;
        m.dofStrength = c.dofStrength;
        m.pixelAspect = c.aspect;
        m.stripes = c.stripes;
        EXPECT_EQ(m.problem() == nullptr, c.usable) << c.what << ": " << (m.problem() ? m.problem() : "");
    }
    // The other kinds take no focal distance, but still a position and axes.
    MetaCamera sphere;
    sphere.kind = MetaCamera::kindSphere;
    sphere.focalDistance = 0;
    EXPECT_EQ(sphere.problem(), nullptr);
    sphere.ori = axis(vec(1, 0, 0), vec(2, 0, 0), vec(0, 0, 1));
    EXPECT_STREQ(sphere.problem(), "Camera orientation is degenerate (a scale of 0 or parallel axes)");
}

} // namespace
