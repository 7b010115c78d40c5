/*
 * Checks what a camera gets from the Camera base when it supplies little more than pixToLine:
 * default answers for the other methods, and ray differentials taken from neighbouring film
 * positions. LineCamera moves its origin one unit per film unit and tilts its direction's y by 0.1
 * per unit of x, so the expected derivatives are constants. Several outputs are preset to values
 * that the call must either overwrite or leave alone.
 */
#include "sampling/camera.h"

#include <gtest/gtest.h>

#include "sampling/camera_test_support.h"

namespace {

// A camera of parallel rays whose direction tilts with x; film pixels in [holeStart, holeEnd)
// have no ray.
class LineCamera : public Camera {
public:
    // The default hole is empty, since no x is both at least -1 and below -1.
    LineCamera(int w, int h, float hs = -1, float he = -1) : Camera(w, h), holeStart(hs), holeEnd(he) {}
    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override { return pixToRayFromLine(r, ray); }
    void pos2pix(vec const&, cam_pix* out) const override { out->weight = 0; }
    float pixToLine(cam_pix_ray const& r, line* out) const override {
        if (r.x < 0 || r.y < 0 || r.x >= width || r.y >= height) return 0.0f;
        if (r.x >= holeStart && r.x < holeEnd) return 0.0f;
        out->origin = vec(r.x, r.y, 0);
        out->direction = vec(0, 0.1f * r.x, 1);
        // A weight of 2 instead of 1 shows that pix2ray hands on the value returned here.
        return 2.0f;
    }
    float holeStart, holeEnd;
};

TEST(CameraBase, Defaults) {
    LineCamera cam(10, 10);
    vec2d d(5, 5);
    cam.pos2pix_delta(vec(1, 2, 3), vec(1, 1, 1), &d);
    EXPECT_EQ(d, vec2d(0, 0));
    EXPECT_EQ(cam.position(vec2d(0, 0)), nullptr);
    EXPECT_EQ(cam.initPosToPixel(), 1);
    EXPECT_EQ(cam.pathFlags(), 15);
    rgb c(0.5f, 0.25f, 2.0f);
    RayCore r = freshRay();
    cam.filter(&c, r);
    EXPECT_EQ(c.b, 2.0f);
    // One shared pinhole lens.
    lens_filter const* lens = cam.lens();
    EXPECT_EQ(lens, Camera::defaultLens());
    ThreadInfo t;
    t.init(0, 1);
    vec2d o(3, 3);
    rgb w(0, 0, 0);
    lens->pick_random(&t, &o, &w);
    EXPECT_EQ(o, vec2d(0, 0));
    EXPECT_EQ(w.g, 1.0f);
}

TEST(CameraBase, DifferentialsFromNeighbouringLines) {
    const struct {
        int w;
        float holeStart, holeEnd;
        float x;
    } cases[] = {
        {10, -1, -1, 2.5f}, // left half: the neighbour to the right
        {10, -1, -1, 9.5f}, // right edge: the neighbour to the left
        {10, 5, 6, 4.5f},   // the right neighbour has no ray: the left one is used
    };
    // At 2.5 the line at 3.5 gives 0.35 - 0.25 = 0.1 for the direction's y. At 9.5 the position
    // 10.5 is off the film, so 8.5 serves, and the result must still be the change towards +x.
    for (auto const& c : cases) {
        LineCamera cam(c.w, 8, c.holeStart, c.holeEnd);
        RayCore r = freshRay(RAYF_DIFFERENTIALS);
        EXPECT_EQ(cam.pix2ray(film(c.x, 3.5f), &r), 2.0f);
        EXPECT_EQ(r.origin, vec(c.x, 3.5f, 0));
        EXPECT_VEC_NEAR(r.rd.dPdx, vec(1, 0, 0), 1e-6);
        EXPECT_VEC_NEAR(r.rd.dDdx, vec(0, 0.1f, 0), 1e-6);
        EXPECT_VEC_NEAR(r.rd.dPdy, vec(0, 1, 0), 1e-6);
        EXPECT_VEC_NEAR(r.rd.dDdy, vec(0, 0, 0), 1e-6);
    }
}

TEST(CameraBase, NoNeighbourGivesZeroDifferentials) {
    // On a film one pixel wide both -0.5 and 1.5 lie outside, so only y has a neighbour to compare
    // with.
    LineCamera cam(1, 8);
    RayCore r = freshRay(RAYF_DIFFERENTIALS);
    EXPECT_EQ(cam.pix2ray(film(0.5f, 3.5f), &r), 2.0f);
    EXPECT_EQ(r.rd.dPdx, vec(0, 0, 0));
    EXPECT_EQ(r.rd.dDdx, vec(0, 0, 0));
    EXPECT_VEC_NEAR(r.rd.dPdy, vec(0, 1, 0), 1e-6);
}

TEST(CameraBase, NoRayOrNoRequestLeavesTheDifferentials) {
    LineCamera cam(10, 8);
    RayCore r = freshRay(RAYF_DIFFERENTIALS);
    r.rd.dPdx = vec(9, 9, 9);
    EXPECT_EQ(cam.pix2ray(film(12.0f, 3.5f), &r), 0.0f);
    EXPECT_EQ(r.rd.dPdx, vec(9, 9, 9));
    RayCore q = freshRay();
    q.rd.dPdx = vec(9, 9, 9);
    EXPECT_EQ(cam.pix2ray(film(2.0f, 3.5f), &q), 2.0f);
    EXPECT_EQ(q.rd.dPdx, vec(9, 9, 9));
}

} // namespace
