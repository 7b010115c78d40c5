#include "sampling/camera_perspective.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "sampling/camera_test_support.h"
#include "sampling/meta_camera.h"

namespace {

struct Perspective : ::testing::Test, CameraArena {
    MetaCamera meta;
    Camera* build() { return meta.allocCamera(nullptr, &arena); }
};

TEST_F(Perspective, DefaultCameraCentreAndEdge) {
    Camera* cam = build();
    ASSERT_NE(cam, nullptr);
    RayCore ray = freshRay();
    // Straight ahead through the film centre, weight f^2 / (width x height).
    float w = cam->pix2ray(film(320, 200), &ray);
    EXPECT_FLOAT_EQ(w, 200.0f * 200.0f / (640.0f * 400.0f));
    EXPECT_FLOAT_EQ(w, 0.15625f);
    EXPECT_VEC_NEAR(ray.direction, vec(0, 0, 1), 1e-7);
    EXPECT_EQ(ray.origin, vec(0, 0, 0));

    // At the left edge the ray runs along (-320, 0, 200); its weight is s / (cos x N).
    w = cam->pix2ray(film(0, 200), &ray);
    EXPECT_VEC_NEAR(ray.direction, unit(vec(-320, 0, 200)), 1e-6);
    double s = 320.0 * 320 + 200.0 * 200, cosine = 200 / std::sqrt(s);
    EXPECT_NEAR(w, s / (cosine * 256000.0), 1e-6);

    // The lens coordinates of a pinhole camera change nothing.
    RayCore other = freshRay();
    cam->pix2ray(film(0, 200, 0.9f, -0.7f), &other);
    EXPECT_EQ(other.direction, ray.direction);
    EXPECT_EQ(cam->lens(), Camera::defaultLens());
}

TEST_F(Perspective, OrientationAndEyeMoveTheRay) {
    HPBrad2axis(0.7f, -0.3f, 0.2f, &meta.ori);
    meta.pos = vec(4, -2, 9);
    Camera* cam = build();
    RayCore ray = freshRay();
    cam->pix2ray(film(320, 200), &ray);
    EXPECT_EQ(ray.origin, vec(4, -2, 9));
    EXPECT_VEC_NEAR(ray.direction, meta.ori.r[2], 1e-6);
    cam->pix2ray(film(520, 50), &ray);
    // Local (200, -150, 200) taken to world space by the rows.
    EXPECT_VEC_NEAR(ray.direction, unit(meta.ori.r[0] * 200 - meta.ori.r[1] * 150 + meta.ori.r[2] * 200),
                    1e-6);
    ASSERT_NE(cam->position(vec2d(0, 0)), nullptr);
    EXPECT_EQ(*cam->position(vec2d(3, 3)), vec(4, -2, 9));
}

TEST_F(Perspective, PixelRayPixelRoundTrip) {
    const struct {
        int w, h;
        float aspect;
    } films[] = {{640, 400, 1.0f}, {641, 401, 2.0f}, {-640, 400, 1.0f}, {320, -241, 0.75f}, {-33, -17, 1.5f}};
    for (auto const& f : films) {
        meta.defaults();
        meta.setRenderSize(f.w, f.h);
        meta.pixelAspect = f.aspect;
        meta.focalDistance = 310.0f;
        HPBrad2axis(-1.1f, 0.4f, 2.5f, &meta.ori);
        meta.pos = vec(-3, 7, 0.5f);
        Camera* cam = build();
        ASSERT_NE(cam, nullptr);
        int aw = std::abs(f.w), ah = std::abs(f.h);
        for (int j = 0; j <= 10; j++)
            for (int i = 0; i <= 10; i++) {
                float x = aw * i / 10.0f + 0.25f, y = ah * j / 10.0f + 0.125f;
                RayCore ray = freshRay();
                float w = cam->pix2ray(film(x, y), &ray);
                vec p = ray.origin + ray.direction * (2.0f + i + j);
                cam_pix back;
                cam->pos2pix(p, &back);
                EXPECT_NEAR(back.x, x, 2e-3) << f.w << "x" << f.h << " at " << x << "," << y;
                EXPECT_NEAR(back.y, y, 2e-3) << f.w << "x" << f.h << " at " << x << "," << y;
                // The projection's importance is the ray's weight: f^2 / (cos^3 N).
                EXPECT_NEAR(back.weight / w, 1.0, 1e-4);
                EXPECT_NEAR(back.distance, 2.0f + i + j, 1e-4);
                EXPECT_VEC_NEAR(back.direction, p - meta.pos, 1e-5);
            }
    }
}

TEST_F(Perspective, AspectStretchesTheFilmHorizontally) {
    meta.pixelAspect = 2.0f;
    Camera* cam = build();
    RayCore ray = freshRay();
    cam->pix2ray(film(420, 200), &ray);
    EXPECT_VEC_NEAR(ray.direction, unit(vec(200, 0, 200)), 1e-6);
}

TEST_F(Perspective, MirroredFilm) {
    Camera* plain = build();
    meta.setRenderSize(-640, 400);
    EXPECT_EQ(meta.renderWidth, 640);
    EXPECT_EQ(meta.mirrorX, -1);
    Camera* mirrored = build();
    EXPECT_EQ(mirrored->width, -640);
    RayCore a = freshRay(), b = freshRay();
    mirrored->pix2ray(film(100, 77), &a);
    plain->pix2ray(film(540, 77), &b);
    EXPECT_EQ(a.direction, b.direction);
    cam_pix back;
    mirrored->pos2pix(a.direction * 10.0f, &back);
    EXPECT_NEAR(back.x, 100.0f, 1e-3);
    EXPECT_NEAR(back.y, 77.0f, 1e-3);
}

TEST_F(Perspective, PointsBehindTheEyeDoNotProject) {
    meta.pos = vec(1, 1, 1);
    Camera* cam = build();
    cam_pix out;
    out.weight = 5;
    for (vec p : {vec(1, 1, -4), vec(30, -8, 0.5f), vec(1, 1, 1)}) {
        cam->pos2pix(p, &out);
        EXPECT_EQ(out.weight, 0.0f) << p.x << "," << p.y << "," << p.z;
    }
}

TEST_F(Perspective, DifferentialsFollowNeighbouringPixels) {
    HPBrad2axis(0.3f, 0.2f, -0.1f, &meta.ori);
    Camera* pinhole = build();
    meta.dofDistance = 70.0f;
    meta.dofStrength = 1.5f;
    Camera* aperture = build();
    for (Camera* cam : {pinhole, aperture})
        for (auto xy : {vec2d(320, 200), vec2d(17.5f, 380.25f), vec2d(600, 9)}) {
            float u = 0.3f, v = -0.2f; // the same lens sample for the ray and its neighbours
            RayCore ray = freshRay(RAYF_DIFFERENTIALS), nx = freshRay(), ny = freshRay();
            cam->pix2ray(film(xy.x, xy.y, u, v), &ray);
            cam->pix2ray(film(xy.x + 0.01f, xy.y, u, v), &nx);
            cam->pix2ray(film(xy.x, xy.y + 0.01f, u, v), &ny);
            EXPECT_VEC_NEAR(ray.rd.dDdx, (nx.direction - ray.direction) * 100.0f, 2e-5);
            EXPECT_VEC_NEAR(ray.rd.dDdy, (ny.direction - ray.direction) * 100.0f, 2e-5);
            EXPECT_EQ(ray.rd.dPdx, vec(0, 0, 0));
            EXPECT_EQ(ray.rd.dPdy, vec(0, 0, 0));
        }
    Camera* cam = pinhole;
    // A ray that does not ask keeps its record untouched.
    RayCore plain = freshRay();
    plain.rd.dDdx = vec(7, 7, 7);
    cam->pix2ray(film(10, 10), &plain);
    EXPECT_EQ(plain.rd.dDdx, vec(7, 7, 7));
}

TEST_F(Perspective, ProjectionDerivative) {
    HPBrad2axis(0.5f, -0.2f, 0.1f, &meta.ori);
    meta.pos = vec(1, 2, 3);
    meta.setRenderSize(-500, 300);
    meta.pixelAspect = 1.25f;
    Camera* cam = build();
    vec p(4, 1, 40), delta(0.3f, -0.8f, 0.5f);
    vec2d d;
    cam->pos2pix_delta(p, delta, &d);
    cam_pix a, b;
    cam->pos2pix(p + delta * 0.01f, &a);
    cam->pos2pix(p - delta * 0.01f, &b);
    // The mirrored x axis turns the derivative round, in the projection and its derivative alike.
    EXPECT_GT(std::fabs(d.x), 0.3f);
    EXPECT_GT(std::fabs(d.y), 0.3f);
    EXPECT_NEAR(d.x, (a.x - b.x) / 0.02f, 5e-3);
    EXPECT_NEAR(d.y, (a.y - b.y) / 0.02f, 5e-3);
}

TEST_F(Perspective, DepthOfFieldFocusesOnItsPlane) {
    meta.dofDistance = 50.0f;
    meta.dofStrength = 2.0f;
    HPBrad2axis(0.2f, 0.1f, 0.0f, &meta.ori);
    meta.pos = vec(3, 0, -1);
    Camera* cam = build();
    ASSERT_NE(cam->lens(), Camera::defaultLens());
    Camera* pinholeMeta = nullptr;
    {
        MetaCamera pin = meta;
        pin.dofStrength = 0.0f;
        pinholeMeta = pin.allocCamera(nullptr, &arena);
    }
    for (auto xy : {vec2d(100, 50), vec2d(320, 200), vec2d(611, 388)}) {
        vec hit[2];
        int n = 0;
        for (auto uv : {vec2d(0.5f, -0.3f), vec2d(-0.8f, 0.1f)}) {
            RayCore ray = freshRay();
            float w = cam->pix2ray(film(xy.x, xy.y, uv.x, uv.y), &ray);
            EXPECT_GT(w, 0.0f);
            // Origin on the aperture disc of radius 2 around the eye, in the film plane.
            vec o = ray.origin - meta.pos;
            EXPECT_NEAR(dot(o, meta.ori.r[2]), 0.0f, 1e-5);
            EXPECT_NEAR(o.length(), 2.0f * std::sqrt(uv.x * uv.x + uv.y * uv.y), 1e-5);
            // Where the ray reaches depth D along the viewing row.
            float t = (50.0f - dot(o, meta.ori.r[2])) / dot(ray.direction, meta.ori.r[2]);
            hit[n++] = ray.origin + ray.direction * t;
        }
        EXPECT_VEC_NEAR(hit[0], hit[1], 2e-4);
        // The lens centre gives the pinhole ray.
        RayCore centre = freshRay(), pin = freshRay();
        cam->pix2ray(film(xy.x, xy.y), &centre);
        pinholeMeta->pix2ray(film(xy.x, xy.y), &pin);
        EXPECT_VEC_NEAR(centre.direction, pin.direction, 1e-6);
        EXPECT_EQ(centre.origin, pin.origin);
    }
}

TEST_F(Perspective, StereoStripesShiftTheEye) {
    meta.stripes = 2;
    meta.eyeSeparation = 6.0f;
    HPBrad2axis(1.0f, 0.0f, 0.0f, &meta.ori);
    meta.pos = vec(10, 0, 0);
    Camera* cam = build();
    RayCore ray = freshRay();
    // Film x = 320 belongs to stripe 1 at local x = 0: the right eye, 3 along the x axis.
    cam->pix2ray(film(320, 200), &ray);
    EXPECT_VEC_NEAR(ray.origin, meta.pos + meta.ori.r[0] * 3.0f, 1e-5);
    // Local x = 0 with the stripe's half width 160 looks 160 pixels to the left.
    EXPECT_VEC_NEAR(ray.direction, unit(meta.ori.r[0] * -160 + meta.ori.r[2] * 200), 1e-6);
    // The centre of the left stripe looks straight ahead from the left eye.
    float w = cam->pix2ray(film(160, 200), &ray);
    EXPECT_VEC_NEAR(ray.origin, meta.pos - meta.ori.r[0] * 3.0f, 1e-5);
    EXPECT_VEC_NEAR(ray.direction, meta.ori.r[2], 1e-6);
    EXPECT_FLOAT_EQ(w, 0.15625f); // the whole image's pixel count
    // Three stripes: eyes at -6, 0, +6.
    meta.stripes = 3;
    Camera* three = build();
    const float eyes[] = {-6, 0, 6};
    for (int k = 0; k < 3; k++) {
        three->pix2ray(film(640.0f / 3 * k + 1, 200), &ray);
        EXPECT_VEC_NEAR(ray.origin, meta.pos + meta.ori.r[0] * eyes[k], 1e-5);
    }
}

// Solid angle of the triangle a, b, c seen from the origin.
double triangleSolidAngle(vec a, vec b, vec c) {
    auto d = [](vec p) { return std::array<double, 3>{p.x, p.y, p.z}; };
    auto A = d(a), B = d(b), C = d(c);
    auto dot3 = [](std::array<double, 3> const& p, std::array<double, 3> const& q) {
        return p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
    };
    std::array<double, 3> bc{B[1] * C[2] - B[2] * C[1], B[2] * C[0] - B[0] * C[2], B[0] * C[1] - B[1] * C[0]};
    double la = std::sqrt(dot3(A, A)), lb = std::sqrt(dot3(B, B)), lc = std::sqrt(dot3(C, C));
    double num = std::fabs(dot3(A, bc));
    double den = la * lb * lc + dot3(A, B) * lc + dot3(A, C) * lb + dot3(B, C) * la;
    return 2.0 * std::atan2(num, den);
}

TEST_F(Perspective, PathPickMakesTheEye) {
    HPBrad2axis(0.4f, -0.3f, 1.2f, &meta.ori);
    meta.pos = vec(2, -5, 9);
    Camera* cam = build();
    EXPECT_EQ(cam->pathFlags(), 45);
    p_ver v{};
    v.ray.bump = 7.0f;
    v.ray.origin = vec(100, 100, 100);
    float chance = cam->pathPick(&v);
    EXPECT_EQ(chance, 1.0f);
    EXPECT_EQ(cam->pathPickChance(&v), chance);
    EXPECT_EQ(v.el, static_cast<mlt_el*>(cam));
    EXPECT_VEC_NEAR(v.ray.origin, meta.pos, 0.0f);
    EXPECT_VEC_NEAR(v.ray.Ng, meta.ori.r[2], 0.0f);
    EXPECT_VEC_NEAR(v.ray.N, meta.ori.r[2], 0.0f);
    EXPECT_VEC_NEAR(v.ray.Ns, meta.ori.r[2], 0.0f);
    EXPECT_EQ(v.ray.bump, 0.0f);
    // The supplied-number form places the same eye.
    p_ver u{};
    float nums[2] = {0.3f, 0.7f};
    EXPECT_EQ(cam->pathPick(&u, nums), 1.0f);
    EXPECT_VEC_NEAR(u.ray.origin, meta.pos, 0.0f);
}

TEST_F(Perspective, PathTraceChanceOfDirections) {
    // Default camera, 640 x 400, f = 200: density f^2 / (cos^3 N).
    HPBrad2axis(0.4f, 0.0f, 0.0f, &meta.ori);
    Camera* cam = build();
    vec x = meta.ori.r[0], z = meta.ori.r[2];
    const struct {
        vec dir;
        double expected;
    } cases[] = {
        {z, 40000.0 / 256000.0},
        {unit(z + x), 40000.0 / (std::pow(std::sqrt(0.5), 3) * 256000.0)},
        {-z, 0.0},
        {x, 0.0},
    };
    for (auto const& c : cases) {
        p_ver v{};
        v.ray.direction = c.dir;
        EXPECT_NEAR(cam->pathTraceChance(&v), c.expected, 1e-5 * c.expected);
    }
}

TEST_F(Perspective, PathTraceShootsThroughUniformFilmPoints) {
    const struct {
        int w, h;
        float aspect;
    } films[] = {{640, 400, 1.0f}, {-641, 401, 1.0f}, {300, -200, 2.0f}};
    for (auto const& fm : films) {
        meta.defaults();
        meta.setRenderSize(fm.w, fm.h);
        meta.pixelAspect = fm.aspect;
        HPBrad2axis(0.9f, 0.2f, -0.6f, &meta.ori);
        meta.pos = vec(1, 2, 3);
        Camera* cam = build();
        RayRoot root(2, 17);
        prand_ctx replay = root; // the numbers pathTrace must draw, in order
        p_ver v{};
        v.ray.root = &root;
        cam->pathPick(&v);
        double aw = std::abs(fm.w), ah = std::abs(fm.h);
        for (int n = 0; n < 200; n++) {
            double fx = aw * rand(&replay), fy = ah * rand(&replay);
            float density = cam->pathTrace(&v);
            EXPECT_VEC_NEAR(v.ray.origin, meta.pos, 0.0f);
            // The ray passes through the film point the two numbers name.
            cam_pix back;
            cam->pos2pix(v.ray.origin + v.ray.direction * 50.0f, &back);
            ASSERT_GT(back.weight, 0.0f);
            EXPECT_NEAR(back.x, fx, 2e-3) << fm.w << " draw " << n;
            EXPECT_NEAR(back.y, fy, 2e-3) << fm.w << " draw " << n;
            // It is the density the chance operation gives that direction.
            EXPECT_NEAR(cam->pathTraceChance(&v) / density, 1.0, 1e-5);
            if (fm.aspect != 1.0f) continue;
            // A uniform film point has density 1/N per pixel: the density per solid angle
            // times the solid angle of the pixel-sized square around the point is 1/N.
            vec c = v.ray.direction;
            c /= meta.ori;
            c *= 200.0f / c.z;
            vec p00 = c + vec(-0.5f, -0.5f, 0), p10 = c + vec(0.5f, -0.5f, 0);
            vec p11 = c + vec(0.5f, 0.5f, 0), p01 = c + vec(-0.5f, 0.5f, 0);
            double omega = triangleSolidAngle(p00, p10, p11) + triangleSolidAngle(p00, p11, p01);
            EXPECT_NEAR(density * omega * aw * ah, 1.0, 1e-3);
        }
    }
}

TEST_F(Perspective, PathBrdfIsTheProjectionImportance) {
    // Identity orientation, eye at the origin: camera and world coordinates agree.
    Camera* cam = build();
    const struct {
        vec point;
        double expected;
    } cases[] = {
        // Straight ahead: f^2 / N.
        {vec(0, 0, 1000), 40000.0 / 256000.0},
        // Film point (160, 300): w = (-160, 100, 200), |w|^3 / (w.z N) divided by the cosine
        // at the eye, w.z / |w|.
        {vec(-480, 300, 600), std::pow(75600.0, 2.0) / (200.0 * 200.0 * 256000.0)},
        // Exactly on the film's left and top edges: outside (the test is strict).
        {vec(-640, 0, 400), 0.0},
        {vec(0, -200, 200), 0.0},
        // Beyond the right edge, behind the eye, in the eye's plane.
        {vec(330, 0, 200), 0.0},
        {vec(0, 0, -10), 0.0},
        {vec(5, 5, 0), 0.0},
    };
    for (auto const& c : cases) {
        p_ver light{}, eye{};
        light.ray.origin = c.point;
        eye.prev = &light;
        cam->pathPick(&eye);
        eye.brdf = rgb(9, 9, 9);
        cam->pathBrdf(&eye);
        EXPECT_NEAR(eye.brdf.r, c.expected, 1e-6 * (1 + c.expected)) << c.point.x << "," << c.point.y;
        EXPECT_EQ(eye.brdf.g, eye.brdf.r);
        EXPECT_EQ(eye.brdf.b, eye.brdf.r);
    }
    // A lone eye has nothing to respond to.
    p_ver lone{};
    lone.brdf = rgb(9, 9, 9);
    cam->pathBrdf(&lone);
    EXPECT_EQ(lone.brdf.r, 0.0f);
}

TEST_F(Perspective, PathBrdfAgreesWithTheRayWeight) {
    // A point on the pinhole ray of a film point responds with that ray's weight divided by the
    // cosine between the ray and the viewing direction, on every camera of the family: depth of
    // field and stereo keep the pinhole's path answers.
    const struct {
        float dofStrength, dofDistance;
        int stripes;
    } family[] = {{0.0f, 0.0f, 1}, {2.0f, 50.0f, 1}, {1.0f, 30.0f, 2}};
    for (auto const& k : family) {
        meta.defaults();
        HPBrad2axis(-0.7f, 0.5f, 0.1f, &meta.ori);
        meta.pos = vec(-4, 1, 8);
        meta.pixelAspect = 1.25f;
        Camera* pinhole = build();
        meta.dofStrength = k.dofStrength;
        meta.dofDistance = k.dofDistance;
        meta.stripes = k.stripes;
        meta.eyeSeparation = 6.0f;
        Camera* cam = build();
        ASSERT_NE(cam, nullptr);
        for (int j = 1; j < 8; j++)
            for (int i = 1; i < 8; i++) {
                RayCore ray = freshRay();
                float w = pinhole->pix2ray(film(80.0f * i + 0.3f, 50.0f * j + 0.6f), &ray);
                p_ver light{}, eye{};
                light.ray.origin = ray.origin + ray.direction * (3.0f * i + j);
                eye.prev = &light;
                EXPECT_EQ(cam->pathPick(&eye), 1.0f);
                EXPECT_VEC_NEAR(eye.ray.origin, meta.pos, 0.0f);
                cam->pathBrdf(&eye);
                vec view = static_cast<CameraPerspective*>(pinhole)->ori.r[2];
                float cosine = dot(ray.direction, view) / ray.direction.length();
                EXPECT_NEAR(eye.brdf.r * cosine / w, 1.0, 1e-4) << k.stripes << " " << i << "," << j;
            }
    }
}

} // namespace
