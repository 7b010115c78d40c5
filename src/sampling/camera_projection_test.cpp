// The cameras outside the perspective family: every one maps film positions to rays and points
// on those rays back to the same film positions, its ray differentials match its neighbouring
// rays, and each meets the geometry its projection stands for.
#include "sampling/camera_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "core/prand.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"
#include "sampling/camera_baker.h"
#include "sampling/camera_perspective.h"
#include "sampling/camera_reverse.h"
#include "sampling/camera_test_support.h"
#include "shading/texture.h"

namespace {

constexpr double pi = 3.14159265358979;

RayCore shoot(Camera const& cam, float x, float y, float* weight, uint32_t flags = 0) {
    RayCore r = freshRay(flags);
    *weight = cam.pix2ray(film(x, y), &r);
    return r;
}

// Over a grid of film positions: the point at distance along each position's ray projects back
// onto that position, with the weight pix2ray gave the ray.
void expectRoundTrip(Camera const& cam, float x0, float x1, float y0, float y1, float distance,
                     float tolerance, std::string const& what,
                     std::function<bool(float, float)> const& use = nullptr) {
    int checked = 0;
    for (int i = 0; i <= 8; i++)
        for (int j = 0; j <= 8; j++) {
            float x = x0 + (x1 - x0) * static_cast<float>(i) / 8.0f + 0.137f;
            float y = y0 + (y1 - y0) * static_cast<float>(j) / 8.0f + 0.291f;
            if (use && !use(x, y)) continue;
            float w;
            RayCore r = shoot(cam, x, y, &w);
            ASSERT_GT(w, 0.0f) << what << " at " << x << "," << y;
            cam_pix back{};
            cam.pos2pix(r.origin + r.direction * distance, &back);
            EXPECT_GT(back.weight, 0.0f) << what;
            EXPECT_NEAR(back.x, x, tolerance) << what << " at " << x << "," << y;
            EXPECT_NEAR(back.y, y, tolerance) << what << " at " << x << "," << y;
            checked++;
        }
    EXPECT_GT(checked, 40) << what;
}

// The ray differentials against the neighbouring rays one pixel away.
void expectDifferentials(Camera const& cam, float x, float y, float tolerance, std::string const& what) {
    float w, wx, wy;
    RayCore r = shoot(cam, x, y, &w, RAYF_DIFFERENTIALS);
    RayCore h = shoot(cam, x + 0.01f, y, &wx);
    RayCore v = shoot(cam, x, y + 0.01f, &wy);
    ASSERT_GT(w * wx * wy, 0.0f) << what;
    EXPECT_VEC_NEAR(r.rd.dDdx, (h.direction - r.direction) * 100.0f, tolerance);
    EXPECT_VEC_NEAR(r.rd.dDdy, (v.direction - r.direction) * 100.0f, tolerance);
    EXPECT_VEC_NEAR(r.rd.dPdx, (h.origin - r.origin) * 100.0f, tolerance);
    EXPECT_VEC_NEAR(r.rd.dPdy, (v.origin - r.origin) * 100.0f, tolerance);
}

// A tilted orthonormal frame.
axis tilted() {
    axis a(unit(vec(1, 0.2f, -0.1f)), vec(0, 0, 0), vec(0, 0, 0));
    a.r[2] = unit(cross(a.r[0], unit(vec(0.1f, 1, 0.3f))));
    a.r[1] = cross(a.r[2], a.r[0]);
    return a;
}

// ---------------------------------------------------------------- parallel

TEST(CameraParallel, FilmCoversThePlaneSizeWithOneDirection) {
    CameraParallel cam(vec(1, 2, 3), axis::identity(), 640, 400, 10.0f, 1.0f);
    float w0, w1;
    RayCore a = shoot(cam, 0, 0, &w0), b = shoot(cam, 640, 400, &w1);
    EXPECT_FLOAT_EQ(w0, 0.01f);
    EXPECT_FLOAT_EQ(w1, 0.01f);
    EXPECT_VEC_NEAR(b.origin - a.origin, vec(16, 10, 0), 1e-4f);
    EXPECT_VEC_NEAR(a.direction, vec(0, 0, 1), 0);
    EXPECT_VEC_NEAR(b.direction, vec(0, 0, 1), 0);
    EXPECT_VEC_NEAR(shoot(cam, 320, 200, &w0).origin, vec(1, 2, 3), 1e-6f);
}

TEST(CameraParallel, RoundTripsPlainMirroredAndSkewed) {
    // Non-unit axes render as their normalised versions; skewed ones are inverted exactly.
    axis scaled(vec(3, 0, 0), vec(0, 0.5f, 0), vec(0, 0, 7));
    axis skewed(vec(1, 0, 0), unit(vec(0.4f, 1, 0)), unit(vec(0.2f, -0.3f, 1)));
    CameraParallel plain(vec(1, -2, 5), tilted(), 64, 40, 6.0f, 1.3f);
    CameraParallel mirrored(vec(1, -2, 5), tilted(), -64, -40, 6.0f, 1.3f);
    CameraParallel normalised(vec(0, 0, 0), scaled, 64, 40, 6.0f, 1.0f);
    CameraParallel unitAxes(vec(0, 0, 0), axis::identity(), 64, 40, 6.0f, 1.0f);
    CameraParallel oblique(vec(0, 1, 0), skewed, 33, 21, 4.0f, 1.0f);
    expectRoundTrip(plain, 0, 63, 0, 39, 3.0f, 2e-4f, "parallel");
    expectRoundTrip(mirrored, 0, 63, 0, 39, -2.0f, 2e-4f, "mirrored parallel");
    expectRoundTrip(oblique, 0, 32, 0, 20, 5.0f, 2e-4f, "skewed parallel");
    float w;
    RayCore m = shoot(mirrored, 10, 10, &w), p = shoot(plain, 54, 30, &w);
    EXPECT_VEC_NEAR(m.origin, p.origin, 1e-5f); // "a mirrored film flips about the film centre"
    RayCore n = shoot(normalised, 5, 7, &w), u = shoot(unitAxes, 5, 7, &w);
    EXPECT_VEC_NEAR(n.origin, u.origin, 1e-6f);
    EXPECT_VEC_NEAR(n.direction, u.direction, 1e-6f);
    expectDifferentials(plain, 20, 10, 1e-3f, "parallel");
    expectDifferentials(mirrored, 20, 10, 1e-3f, "mirrored parallel");
}

// ---------------------------------------------------------------- sphere map

TEST(CameraSphereMap, RowsAndColumnsLookWhereTheMapSays) {
    CameraSphereMap cam(360, 180, vec(0, 0, 0), tilted());
    axis o = tilted();
    float w;
    EXPECT_VEC_NEAR(shoot(cam, 17, 0, &w).direction, -o.r[1], 1e-6f);
    EXPECT_VEC_NEAR(shoot(cam, 250, 180, &w).direction, o.r[1], 1e-6f);
    EXPECT_VEC_NEAR(shoot(cam, 90, 90, &w).direction, o.r[2], 1e-6f);
    EXPECT_FLOAT_EQ(w, 1.0f);
    EXPECT_VEC_NEAR(shoot(cam, 0, 90, &w).direction, -o.r[0], 1e-6f);
}

TEST(CameraSphereMap, RoundTripsAwayFromTheSeamAndThePoles) {
    CameraSphereMap plain(72, 36, vec(1, 2, 3), tilted());
    CameraSphereMap mirrored(-72, -36, vec(1, 2, 3), tilted());
    expectRoundTrip(plain, 1, 70, 1, 34, 4.0f, 2e-3f, "sphere map");
    expectRoundTrip(mirrored, 1, 70, 1, 34, 4.0f, 2e-3f, "mirrored sphere map");
    // The projection's weight is the one pix2ray gives the ray through that film point.
    for (float y : {3.0f, 10.0f, 18.0f, 30.0f}) {
        float w;
        RayCore r = shoot(plain, 20, y, &w);
        cam_pix back{};
        plain.pos2pix(r.origin + r.direction * 2.0f, &back);
        EXPECT_NEAR(back.weight, w, 1e-4f) << y;
    }
    expectDifferentials(plain, 20.3f, 11.2f, 2e-3f, "sphere map");
    expectDifferentials(mirrored, 50.3f, 25.2f, 2e-3f, "mirrored sphere map");
}

TEST(CameraSphereMap, CoversTheWholeSphereOnce) {
    // Every direction is reached: the film point of a direction looks along it.
    CameraSphereMap cam(256, 128, vec(0, 0, 0), tilted());
    prand_ctx g;
    g.init(12, 34, 56, 78);
    for (int i = 0; i < 500; i++) {
        double z = 2.0 * rand(&g) - 1.0, phi = 2.0 * pi * rand(&g), s = std::sqrt(1.0 - z * z);
        vec d(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z));
        cam_pix p{};
        cam.pos2pix(d * 5.0f, &p);
        ASSERT_GE(p.x, 0.0f);
        ASSERT_LE(p.x, 256.0f);
        ASSERT_GE(p.y, 0.0f);
        ASSERT_LE(p.y, 128.0f);
        float w;
        EXPECT_VEC_NEAR(shoot(cam, p.x, p.y, &w).direction, d, 2e-5f); // each direction
    }
    // ... and only once: the solid angle the film's pixels stand for adds up to 4 pi, and the
    // directions of a uniform film grid spread evenly over the sphere (each octant 1/8).
    double sum = 0.0, octant[8] = {};
    const int W = 512, H = 256;
    CameraSphereMap fine(W, H, vec(0, 0, 0), axis::identity());
    for (int j = 0; j < H; j++)
        for (int i = 0; i < W; i++) {
            float w;
            RayCore r = shoot(fine, i + 0.5f, j + 0.5f, &w);
            double area = w * (2.0 * pi / W) * (pi / H);
            sum += area;
            octant[(r.direction.x > 0) + 2 * (r.direction.y > 0) + 4 * (r.direction.z > 0)] += area;
        }
    EXPECT_NEAR(sum, 4.0 * pi, 1e-3);
    for (double o : octant)
        EXPECT_NEAR(o, pi / 2.0, 2e-3);
}

// ---------------------------------------------------------------- angular map

TEST(CameraLightMap, CentreRimAndCorners) {
    axis o = tilted();
    CameraLightMap cam(100, 100, vec(0, 0, 0), o);
    float w;
    EXPECT_VEC_NEAR(shoot(cam, 50, 50, &w).direction, o.r[0], 1e-6f);
    EXPECT_FLOAT_EQ(w, 1.0f);
    EXPECT_VEC_NEAR(shoot(cam, 0.01f, 50, &w).direction, -o.r[0], 1e-3f); // "the rim looks backwards"
    EXPECT_VEC_NEAR(shoot(cam, 25, 50, &w).direction, o.r[2], 1e-6f); // "film x runs against the third row"
    EXPECT_VEC_NEAR(shoot(cam, 50, 75, &w).direction, o.r[1], 1e-6f);
    shoot(cam, 1, 1, &w);
    EXPECT_EQ(w, 0.0f) << "corners give no ray";
}

TEST(CameraLightMap, RoundTripsInsideTheDisc) {
    auto inDisc = [](float x, float y) { return std::hypot(x / 48.0f - 0.5f, y / 48.0f - 0.5f) < 0.47f; };
    CameraLightMap plain(48, 48, vec(1, 2, 3), tilted());
    CameraLightMap mirrored(-48, 48, vec(1, 2, 3), tilted());
    expectRoundTrip(plain, 0, 47, 0, 47, 3.0f, 2e-3f, "angular map", inDisc);
    expectRoundTrip(mirrored, 0, 47, 0, 47, 3.0f, 2e-3f, "mirrored angular map", inDisc);
    float w;
    RayCore a = shoot(mirrored, 10, 20, &w), b = shoot(plain, 38, 20, &w);
    EXPECT_VEC_NEAR(a.direction, b.direction, 1e-5f); // "a mirrored film renders the mirrored image"
    expectDifferentials(plain, 30.2f, 17.6f, 3e-3f, "angular map");
    expectDifferentials(mirrored, 30.2f, 17.6f, 3e-3f, "mirrored angular map");
    expectDifferentials(plain, 24.0f, 24.0f, 3e-3f, "angular map centre");
}

// ---------------------------------------------------------------- cast maps

// The directions of a perspective camera's pixel centres stored as colours 0.5 + 0.5 d (or, raw,
// as the vectors themselves).
std::unique_ptr<BitmapFloatRGB> directionsOf(Camera const& cam, int w, int h, bool raw) {
    auto map = std::make_unique<BitmapFloatRGB>();
    map->alloc(w, h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            float weight;
            vec d = shoot(cam, i + 0.5f, j + 0.5f, &weight).direction;
            map->putcol(i, j,
                        raw ? rgb(d.x, d.y, d.z)
                            : rgb(0.5f + 0.5f * d.x, 0.5f + 0.5f * d.y, 0.5f + 0.5f * d.z));
        }
    return map;
}

TEST(CameraCastMaps, RaysFromAPerspectiveDirectionsMapProjectBack) {
    CameraPerspective persp(40, 30, vec(0, 0, 0), axis::identity(), 30.0f, 1.0f);
    for (bool raw : {false, true}) {
        auto dirs = directionsOf(persp, 40, 30, raw);
        CameraCastMaps cam;
        cam.init(vec(1, 2, 3), tilted(), 0, 0, dirs.get(), nullptr, nullptr);
        EXPECT_EQ(cam.width, 40);
        EXPECT_EQ(cam.height, 30);
        EXPECT_EQ(cam.rawDirections != 0, raw);
        // The centre of film pixel k reads pixel k of the map alone.
        float w;
        RayCore r = shoot(cam, 7.5f, 4.5f, &w);
        EXPECT_FLOAT_EQ(w, 1.0f);
        EXPECT_VEC_NEAR(r.origin, vec(1, 2, 3), 0);
        EXPECT_VEC_NEAR(r.direction, shoot(persp, 7.5f, 4.5f, &w).direction * tilted(), 2e-6f);
        cam_pix none{};
        cam.pos2pix(vec(0, 0, 9), &none);
        EXPECT_EQ(none.weight, 0.0f) << "no projection before initPosToPixel";
        ASSERT_EQ(cam.initPosToPixel(), 1);
        expectRoundTrip(cam, 1.5f, 39.5f, 1.5f, 29.6f, 20.0f, 0.03f, raw ? "raw cast maps" : "cast maps");
        cam.free();
        EXPECT_EQ(cam.lookup, nullptr);
    }
}

TEST(CameraCastMaps, PositionsWeightsAndMissingRays) {
    BitmapFloatRGB positions;
    positions.alloc(4, 2);
    BitmapFloatGray weights(4, 2);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) {
            positions.putcol(i, j, rgb(float(i), float(j), 0.0f));
            weights.putcol(i, j, 0.25f * float(i));
        }
    CameraCastMaps cam;
    cam.init(vec(0, 0, 10), axis::identity(), 0, 0, nullptr, &positions, &weights);
    EXPECT_EQ(cam.position(vec2d(1, 1)), nullptr) << "a positions map means no single eye";
    float w;
    RayCore r = shoot(cam, 2.5f, 1.5f, &w);
    EXPECT_FLOAT_EQ(w, 0.5f);
    EXPECT_VEC_NEAR(r.origin, vec(2, 1, 10), 0);
    EXPECT_VEC_NEAR(r.direction, vec(0, 0, 1),
                    0); // "without directions every ray runs along the viewing row"
    // Off the film there is no ray.
    for (auto const& p : {vec2d(-0.2f, 1), vec2d(1, -0.4f), vec2d(4.2f, 1), vec2d(1, 2.1f)}) {
        shoot(cam, p.x, p.y, &w);
        EXPECT_EQ(w, 0.0f) << p.x << "," << p.y;
    }
    // A parallel film of ray origins projects back through the origin pass.
    ASSERT_EQ(cam.initPosToPixel(), 1);
    cam_pix back{};
    cam.pos2pix(vec(1.5f, 0.5f, 14), &back);
    EXPECT_NEAR(back.x, 2.0f, 1e-4f);
    EXPECT_NEAR(back.y, 1.0f, 1e-4f);
    cam.free();

    // A film whose rays are all missing projects nothing.
    BitmapFloatRGB zero;
    zero.alloc(8, 8);
    zero.set(rgba(0, 0, 0, 1));
    CameraCastMaps blind;
    blind.init(vec(0, 0, 0), axis::identity(), 0, 0, &zero, nullptr, nullptr);
    shoot(blind, 4, 4, &w);
    EXPECT_EQ(w, 0.0f);
    ASSERT_EQ(blind.initPosToPixel(), 1);
    blind.pos2pix(vec(0, 0, 5), &back);
    EXPECT_EQ(back.weight, 0.0f);
    EXPECT_EQ(back.distance, -1.0f);
    blind.free();
}

// Between pixel centres the maps are read bilinearly; over the outer half pixel the rays carry on
// linearly, so the first row and column see what a perspective camera sees there, not the far
// edge of the map.
TEST(CameraCastMaps, EdgePixelsCarryTheFilmOnInsteadOfWrapping) {
    CameraPerspective persp(16, 12, vec(0, 0, 0), axis::identity(), 12.0f, 1.0f);
    auto dirs = directionsOf(persp, 16, 12, true);
    CameraCastMaps cam;
    cam.init(vec(0, 0, 0), axis::identity(), 0, 0, dirs.get(), nullptr, nullptr);
    for (auto const& p : {vec2d(0.1f, 0.1f), vec2d(0.5f, 6.0f), vec2d(15.9f, 11.9f), vec2d(8.25f, 0.25f),
                          vec2d(3.7f, 5.2f)}) {
        float w, wp;
        RayCore r = shoot(cam, p.x, p.y, &w);
        RayCore q = shoot(persp, p.x, p.y, &wp);
        EXPECT_EQ(w, 1.0f);
        // Linear steps of unit vectors: close to the camera's own directions.
        EXPECT_VEC_NEAR(r.direction, q.direction, 2e-3f);
    }
}

// ---------------------------------------------------------------- filter

class Tint : public Texture {
public:
    void getcol(rgba* out, RayCore const& r) const override {
        (void)r;
        *out = rgba(0.5f, 0.25f, 2.0f, 0.0f);
    }
};

TEST(CameraFilterTexture, MultipliesTracedColoursAndForwardsTheRest) {
    CameraSphereMap inner(72, 36, vec(1, 2, 3), tilted());
    Tint tint;
    CameraFilterTexture cam(&inner, &tint);
    rgb c(1.0f, 2.0f, 3.0f);
    cam.filter(&c, freshRay());
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 0.5f);
    EXPECT_FLOAT_EQ(c.b, 6.0f);
    expectRoundTrip(cam, 1, 70, 1, 34, 4.0f, 2e-3f, "filtered sphere map");
    EXPECT_EQ(cam.position(vec2d(0, 0)), &inner.eye);
}

// ---------------------------------------------------------------- UV baking

// A square of side 4 at height h in the plane y = h, seen from above, as two triangles whose UVs
// (x + 2) / 4, (z + 2) / 4 stretch over the unit square; the map is given per point.
struct BakedPlane {
    MeshExt mesh;
    explicit BakedPlane(float h = 0.0f, int uvDimension = 2) {
        mesh.attachPointsVertexmap(
            meshtest::pointsMap({vec(-2, h, -2), vec(2, h, -2), vec(2, h, 2), vec(-2, h, 2)}));
        meshtest::addPoly(mesh, {0, 3, 2});
        meshtest::addPoly(mesh, {0, 2, 1});
        auto* uv = new VmapNDim;
        uv->resize(uvDimension, 4);
        const double uvs[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (int i = 0; i < 4; i++)
            uv->storeSample(i, 0, uvs[i]);
        uv->setIndexKind(VertexMap::indexPerPoint);
        VmapLink link;
        vmapLinkTo(link, uv);
        mesh.vmaps()->add(link, "uv");
    }
};

TEST(CameraBaker, RaysLookDownOntoTheirTexturePoint) {
    BakedPlane plane(1.0f);
    CameraBaker cam;
    // 31 x 32 pixels: the UV diagonal between the two triangles meets no whole film position
    // inside the film, where a ray would be the neighbour's.
    cam.init(vec(0, 0, 0), axis::identity(), 31, 32);
    ASSERT_TRUE(cam.load(&plane.mesh, "uv"));
    EXPECT_EQ(cam.recordCount, 2u);
    for (float x : {0.6f, 5.3f, 16.0f, 30.4f})
        for (float y : {0.7f, 12.2f, 25.9f}) {
            float w;
            RayCore r = shoot(cam, x, y, &w);
            ASSERT_EQ(w, 1.0f) << x << "," << y;
            EXPECT_NEAR(r.origin.x, x / 31 * 4 - 2, 1e-5f);
            EXPECT_NEAR(r.origin.z, y / 32 * 4 - 2, 1e-5f);
            float reach = std::fmax(1.0f, std::fmax(std::fabs(r.origin.x), std::fabs(r.origin.z)));
            EXPECT_NEAR(r.origin.y, 1.0f + reach * 0.000061035156f, 1e-6f) << "just above the surface";
            EXPECT_VEC_NEAR(r.direction, vec(0, -1, 0), 0);
        }
    // A position on the shared diagonal is inside neither triangle and is resolved through the
    // neighbouring offsets; one just beyond the square's edge still finds it, farther ones not.
    float w;
    RayCore edge = shoot(cam, 15.5f, 16, &w);
    EXPECT_EQ(w, 1.0f);
    EXPECT_NEAR(edge.origin.x, 16.5f / 31 * 4 - 2, 1e-5f); // the offset (1, 0) found it
    shoot(cam, 31.5f, 10, &w);
    EXPECT_EQ(w, 1.0f);
    CameraBaker wide;
    wide.init(vec(0, 0, 0), axis::identity(), 64, 64);
    BakedPlane half(0.0f);
    ASSERT_TRUE(wide.load(&half.mesh, "uv"));
    shoot(wide, 66, 10, &w);
    EXPECT_EQ(w, 0.0f);
    wide.free();

    expectDifferentials(cam, 7.3f, 20.1f, 1e-4f, "baker");
    ASSERT_EQ(cam.initPosToPixel(), 1);
    expectRoundTrip(cam, 1, 29.5f, 1, 30, 1e-3f, 2e-3f,
                    "baker"); // the island's edge positions repeat inner rays
    cam.free();
    EXPECT_EQ(cam.recordCount, 0u);
    shoot(cam, 5, 5, &w);
    EXPECT_EQ(w, 0.0f) << "a freed baker has no rays";
}

TEST(CameraBaker, MirroredPlacedAndRefusedMeshes) {
    BakedPlane plane;
    CameraBaker cam, mirrored;
    axis turned(vec(0, 0, 1), vec(0, 1, 0), vec(-1, 0, 0));
    cam.init(vec(10, 0, 0), turned, 32, 32);
    mirrored.init(vec(10, 0, 0), turned, -32, 32);
    ASSERT_TRUE(cam.load(&plane.mesh, "uv"));
    ASSERT_TRUE(mirrored.load(&plane.mesh, "uv"));
    float w;
    RayCore a = shoot(cam, 5.5f, 9, &w), b = shoot(mirrored, 26.5f, 9, &w);
    EXPECT_VEC_NEAR(a.origin, b.origin, 1e-5f); // "a mirrored film flips the baked image"
    // The mesh is placed in the world by the orientation and the eye.
    EXPECT_NEAR(a.origin.x, 10.0f + (9.0f / 32 * 4 - 2) * -1.0f, 1e-5f);
    EXPECT_NEAR(a.origin.z, 5.5f / 32 * 4 - 2, 1e-5f);
    cam.free();
    mirrored.free();

    BakedPlane flat3d(0.0f, 3);
    CameraBaker refused;
    refused.init(vec(0, 0, 0), axis::identity(), 16, 16);
    EXPECT_FALSE(refused.load(&flat3d.mesh, "uv")) << "a three-dimensional map";
    EXPECT_FALSE(refused.load(&plane.mesh, "nope")) << "a missing map";

    // A triangle with two equal corners is skipped.
    MeshExt mesh;
    mesh.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(0, 0, 0), vec(1, 0, 1), vec(1, 0, 0)}));
    meshtest::addPoly(mesh, {0, 1, 2});
    meshtest::addPoly(mesh, {0, 2, 3});
    auto* uv = new VmapNDim;
    uv->resize(2, 4);
    const double uvs[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++)
        uv->storeSample(i, 0, uvs[i]);
    VmapLink link;
    vmapLinkTo(link, uv);
    mesh.vmaps()->add(link, "uv");
    ASSERT_TRUE(refused.load(&mesh, "uv"));
    EXPECT_EQ(refused.recordCount, 1u);
    refused.free();
}

TEST(CameraBaker, OverlappingIslandsBakeTheLastAddedTriangle) {
    // Two squares on one UV square, at heights 0 and 3: the later one wins every pixel.
    MeshExt mesh;
    mesh.attachPointsVertexmap(
        meshtest::pointsMap({vec(-2, 0, -2), vec(2, 0, -2), vec(2, 0, 2), vec(-2, 0, 2), vec(-2, 3, -2),
                             vec(2, 3, -2), vec(2, 3, 2), vec(-2, 3, 2)}));
    meshtest::addPoly(mesh, {0, 3, 2, 1});
    meshtest::addPoly(mesh, {4, 7, 6, 5});
    auto* uv = new VmapNDim;
    uv->resize(2, 8);
    const double uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 8; i++)
        uv->storeSample(i, 0, uvs[i % 4]);
    VmapLink link;
    vmapLinkTo(link, uv);
    mesh.vmaps()->add(link, "uv");
    CameraBaker cam;
    cam.init(vec(0, 0, 0), axis::identity(), 16, 16);
    ASSERT_TRUE(cam.load(&mesh, "uv"));
    for (float x : {2.3f, 9.1f, 14.6f}) {
        float w;
        EXPECT_NEAR(shoot(cam, x, 5.3f, &w).origin.y, 3.0f, 1e-3f) << x;
    }
    cam.free();
}

} // namespace

namespace {

// Render threads share one compiled camera: rays and projections from many threads at once give
// what one thread gets (run under ThreadSanitizer too).
TEST(CameraSharing, ConcurrentRaysAndProjectionsAgreeWithOneThread) {
    BakedPlane plane(1.0f);
    CameraBaker baker;
    baker.init(vec(0, 0, 0), axis::identity(), 31, 32);
    ASSERT_TRUE(baker.load(&plane.mesh, "uv"));
    ASSERT_EQ(baker.initPosToPixel(), 1);
    CameraSphereMap sphere(64, 32, vec(1, 2, 3), tilted());
    Camera const* cams[] = {&baker, &sphere};
    auto work = [&](int seed, std::vector<float>* out) {
        for (int i = 0; i < 400; i++) {
            float x = 2.0f + static_cast<float>((i * 7 + seed) % 27),
                  y = 2.0f + static_cast<float>((i * 13) % 27);
            for (Camera const* c : cams) {
                float w;
                RayCore r = shoot(*c, x + 0.25f, y + 0.5f, &w, RAYF_DIFFERENTIALS);
                cam_pix back{};
                c->pos2pix(r.origin + r.direction * 1e-3f, &back);
                out->push_back(back.x);
                out->push_back(back.y);
            }
        }
    };
    std::vector<float> expected[4], got[4];
    for (int t = 0; t < 4; t++)
        work(t, &expected[t]);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(work, t, &got[t]);
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(got[t], expected[t]) << t;
    baker.free();
}

} // namespace
