#include "lights/projector_light.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bitmap/bitmap.h"
#include "shapes/p_ver.h"
#include "lights/light_test_support.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// An image whose colour is its own coordinates.
class CoordinateImage : public Bitmap {
public:
    void getcol(vec2d const& uv, rgb* out) const override { *out = rgb(uv.x, uv.y, 1.0f); }
};

struct Projector {
    CoordinateImage image;
    l_projector_lw light{};
    // At the origin looking along +z, 90 degrees wide: the image plane at distance 0.5 is the unit
    // square.
    Projector() { light.initProjection(vec(0, 0, 0), axis::identity(), &image, kPi / 4, rgb(2, 2, 2)); }
};

TEST(ProjectorLight, ProjectsTheImageOntoTheScene) {
    Projector p;
    EXPECT_NEAR(p.light.scale, 0.5f, 1e-6f);
    FakeOctree octree;
    octree.filter = rgb(1, 1, 1);
    RayRoot root;
    root.octree = &octree;
    struct Case {
        vec point;
        bool lit;
        float v, u; // image coordinates: v across x, u across y (mirrored)
    } cases[] = {
        {vec(0.2f, 0.4f, 2), true, 0.55f, 0.4f},
        {vec(-1.2f, 0.8f, 4), true, 0.35f, 0.4f},
        {vec(0, 0, 10), true, 0.5f, 0.5f},
        {vec(0, 2, 2), false, 0, 0},  // on the image border: black
        {vec(3, 0, 2), false, 0, 0},  // outside the pyramid
        {vec(0, 0, -2), false, 0, 0}, // behind the light
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << k.point.x << " " << k.point.y << " " << k.point.z);
        RayCore ray{};
        ray.hitPoint = k.point;
        ray.Ng = ray.N = ray.Ns = vec(0, 0, -1);
        ray.root = &root;
        ray.flags = RAYF_NEW_RAY;
        rgb c;
        p.light.irradiance(ray, LightRDFOne(), c);
        EXPECT_NEAR(c.r, k.lit ? 2 * k.v : 0.0f, 1e-4f);
        EXPECT_NEAR(c.g, k.lit ? 2 * k.u : 0.0f, 1e-4f);
        EXPECT_NEAR(c.b, k.lit ? 2.0f : 0.0f, 1e-4f);
    }
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    p.light.powerInfo(info);
    EXPECT_NEAR(info.power, -2.0f * (0.5f - 0.5f * std::cos(kPi / 8)), 1e-6f);
}

TEST(ProjectorLight, EmissionCoversTheImagePyramidWithItsDensity) {
    Projector p;
    RayRoot root;
    root.init(0, 321);
    // Solid angle of a pyramid with half angles a and b: 4 asin(sin a sin b); here a = b = 45 deg.
    double pyramid = 4.0 * std::asin(0.5);
    double sumInv = 0;
    int const n = 20000;
    for (int i = 0; i < n; i++) {
        p_ver v{};
        v.ray.root = &root;
        EXPECT_EQ(p.light.pathPick(&v), 1.0f);
        float chance = p.light.pathTrace(&v);
        EXPECT_NEAR(chance, p.light.pathTraceChance(&v), 1e-3f * chance);
        sumInv += 1.0 / chance;
        // Forward lookups land inside the image: pi times its colour, never black in blue.
        p.light.pathBrdf(&v);
        EXPECT_NEAR(v.brdf.b, kPi, 1e-5f);
    }
    EXPECT_NEAR(sumInv / n, pyramid, 0.02 * pyramid);

    // One world direction read forward and backward gives coordinates mirrored in both.
    vec D = normalized(vec(0.1f, 0.2f, 1.0f));
    rgb f, r;
    p.light.getpnt_fwd(D, f, 0.5f);
    p.light.getpnt_rev(-D, r, 0.5f);
    EXPECT_NEAR(f.r, 1.0f - r.r, 1e-6f);
    EXPECT_NEAR(f.g, 1.0f - r.g, 1e-6f);
}

} // namespace
