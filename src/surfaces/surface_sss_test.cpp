#include "surfaces/surface_sss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "surfaces/colour_ops.h"
#include "surfaces/test_support/sss_samples.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// A light at infinity shining along dir with the irradiance E, whatever the receiver.
class DirectionalLight : public Light {
public:
    DirectionalLight(vec const& d, rgb const& e) : dir(normalized(d)), E(e) {}
    bool getDirection(vec const&, vec* out, float) const override {
        *out = dir;
        return true;
    }
    void irradiance(RayCore const&, LightRDF const&, rgb& out) const override { out = E; }
    vec dir;
    rgb E;
};

// A point light of intensity I at p: I / r^2, whatever the receiver.
class PlacedLight : public Light {
public:
    PlacedLight(vec const& at, rgb const& i) : p(at), I(i) {}
    bool getPosition(vec* out, float) const override {
        *out = p;
        return true;
    }
    void irradiance(RayCore const& r, LightRDF const&, rgb& out) const override {
        float r2 = (p - r.hitPoint).length2();
        out = rgb(I.r / r2, I.g / r2, I.b / r2);
    }
    vec p;
    rgb I;
};

// A hit on the plane z = 0 at (3, 2, 0), met along d (away from the origin, so that rays
// starting there are pushed off the surface).
Ray hitAt(TestScene& scene, vec const& d, float weight = 1.0f) {
    vec p(3, 2, 0);
    Ray r = scene.ray(p - normalized(d) * 5.0f, d, weight);
    r.dist = 5.0f;
    r.hitPoint = p;
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    return r;
}

rgb beer(rgb const& sigmaT, float length) {
    return rgb(std::exp(-sigmaT.r * length), std::exp(-sigmaT.g * length), std::exp(-sigmaT.b * length));
}

// A slab between z = 0 and z = -1 seen through its top: the ray refracts in, crosses the slab,
// refracts out through the bottom and sees what lies below, dimmed by e^(-sigma_t' L) over the
// path L inside (Beer-Lambert), times the surface colour where it came in and where it arrived.
TEST(ScatteringSurfaces, ALightlessSlabTransmitsByBeerLambert) {
    ConstTexture t(rgba(0.9f, 0.8f, 0.7f, 1));
    s_black bottom;
    Recorder below(rgb(0.8f, 0.6f, 0.4f));
    struct Case {
        float degrees, eta;
    } cases[] = {{0, 1.3f}, {40, 1.3f}, {70, 1.5f}, {30, 1.0f}};
    for (Case const& c : cases) {
        SurfaceScatteringSingleTerm s(nullptr, rgb(2, 4, 8), rgb(1, 2, 4), c.eta, 16, 0, &t, 0.1f, 0.1f,
                                      sss_dipole_set{}, 10);
        TestScene scene;
        scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
        scene.plane(vec(0, 0, -1), vec(0, 0, -1), &bottom);
        scene.plane(vec(0, 0, -3), vec(0, 0, 1), &below);
        float a = c.degrees * 3.14159265f / 180.0f;
        Ray r = hitAt(scene, vec(std::sin(a), 0, -std::cos(a)));
        rgb x;
        s.getcol(r, x);
        float sinT = std::sin(a) / c.eta;
        float L = 1.0f / std::sqrt(1.0f - sinT * sinT);
        rgb expected = mul(mul(mul(below.colour, t.value), t.value), beer(s.sigmaT, L));
        EXPECT_TRUE(near(x, expected, 2e-4f)) << c.degrees << " " << c.eta;
        // It leaves below in the direction it came in.
        ASSERT_FALSE(below.rays.empty());
        EXPECT_NEAR(below.rays.back().direction.x, std::sin(a), 1e-4f);
        // Photons lose the same.
        below.powers.clear();
        Ray p = hitAt(scene, vec(std::sin(a), 0, -std::cos(a)));
        p.flags |= RAYF_PHOTON;
        s.putcol(p, rgb(1, 1, 1));
        ASSERT_EQ(below.powers.size(), 1u);
        EXPECT_TRUE(near(below.powers[0], mul(mul(t.value, t.value), beer(s.sigmaT, L)), 2e-4f));
    }
}

// Where the ray cannot enter (a medium of lower index met at a grazing angle) it is mirrored:
// what it sees times the colour twice; a ray lost inside the medium sees black.
TEST(ScatteringSurfaces, RaysThatCannotEnterAreMirroredAndLostRaysAreBlack) {
    ConstTexture t(rgba(0.5f, 0.5f, 0.5f, 1));
    Recorder above(rgb(1, 0.5f, 0.25f));
    SurfaceScatteringSingleTerm s(nullptr, rgb(1, 1, 1), rgb(1, 1, 1), 0.5f, 16, 0, &t, 0.1f, 0.1f,
                                  sss_dipole_set{}, 10);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    scene.plane(vec(0, 0, 2), vec(0, 0, -1), &above);
    float a = 60.0f * 3.14159265f / 180.0f;
    rgb x;
    Ray r = hitAt(scene, vec(std::sin(a), 0, -std::cos(a)));
    s.getcol(r, x);
    EXPECT_TRUE(near(x, rgb(0.25f, 0.125f, 0.0625f), 1e-6f));
    ASSERT_EQ(above.rays.size(), 1u);
    EXPECT_GT(above.rays[0].direction.z, 0.0f);

    // Straight down it enters, and with nothing below it is lost.
    Ray down = hitAt(scene, vec(0, 0, -1));
    s.getcol(down, x);
    EXPECT_TRUE(near(x, rgb(0, 0, 0), 0.0f));
    // Approximate rays are black.
    Ray approx = hitAt(scene, vec(std::sin(a), 0, -std::cos(a)), 0.0f);
    x = rgb(1, 1, 1);
    s.getcol(approx, x);
    EXPECT_TRUE(near(x, rgb(0, 0, 0), 0.0f));
}

// Single scattering in a slab of thickness L, light and view along the normal: the sum over the
// depth b of sigma_s' E e^(-2 sigma_t' b) / 2 is alpha' E (1 - e^(-2 sigma_t' L)) / 4, for a
// light at infinity and for a far point light alike.
TEST(ScatteringSurfaces, SingleScatteringOfASlabMatchesItsIntegral) {
    ConstTexture white(rgba(1, 1, 1, 1));
    s_black bottom;
    DirectionalLight sun(vec(0, 0, -1), rgb(2, 2, 2));
    // A point light straight above, far enough to give nearly the same irradiance through the
    // slab: it too is dimmed on its way in.
    PlacedLight lamp(vec(3, 2, 1000), rgb(2e6f, 2e6f, 2e6f));
    Light const* lights[] = {&sun, &lamp};
    for (Light const* light : lights) {
        for (float L : {0.5f, 2.0f}) {
            SurfaceScatteringSingleTerm s(nullptr, rgb(0.5f, 0.5f, 0.5f), rgb(2, 2, 2), 1.3f, 64, 0, &white,
                                          0.1f, 0.1f, sss_dipole_set{}, 10);
            TestScene scene;
            scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
            scene.plane(vec(0, 0, -L), vec(0, 0, -1), &bottom);
            scene.light(light);
            const int n = 400;
            double sum = 0;
            for (int i = 0; i < n; i++) {
                Ray r = hitAt(scene, vec(0, 0, -1));
                rgb x;
                s.getcol(r, x);
                sum += x.g;
            }
            float sigmaT = s.sigmaT.g;
            float expected = s.albedo.g * 2.0f * (1.0f - std::exp(-2.0f * sigmaT * L)) / 4.0f;
            EXPECT_NEAR(sum / n / expected, 1.0, 0.02) << L << (light == &sun ? " sun" : " lamp");
        }
    }
}

// What the frame's irradiance pass does for each sample: a hit at the sample, seen from above,
// shaded by the sample's face.
class FaceLookup : public sss_irradiance_source {
public:
    explicit FaceLookup(TestScene& s) : scene(s) {}
    void irradiance(sss_sample const& s, int, size_t, rgb& out) override {
        Ray r = scene.ray(s.position + s.normal, -s.normal);
        r.dist = 1.0f;
        r.hitPoint = s.position;
        r.Ng = r.N = r.Ns = s.normal;
        s.face->getcol(r, out);
    }
    TestScene& scene;
};

// The cached kind during the cache's irradiance pass answers the light arriving through its inner
// surface, so that the samples are lit; afterwards a uniformly lit plane reflects the medium's
// total diffuse reflectance, the same as the inner surface times it where no tree helps.
TEST(ScatteringSurfaces, TheCachedKindIsLitByItsInnerSurface) {
    Recorder inner(rgb(1, 1, 1));
    ConstTexture white(rgba(1, 1, 1, 1));
    sss_data cache;
    // Scattering over 1 / 1.5, absorption over 1 / 0.3 per unit length.
    SurfaceSubSurfaceScatteringCached s(cache, rgb(1 / 1.5f, 1 / 1.5f, 1 / 1.5f),
                                        rgb(1 / 0.3f, 1 / 0.3f, 1 / 0.3f), 1.3f, &white, &inner, 0.01f,
                                        sss_dipole_set{});
    TestScene scene;
    float Rd = sssDiffuseReflectance(1.5f / 1.8f, sss_evldata::boundaryA(1.3f));
    Ray r = scene.ray(vec(0.025f, 0.025f, 1), vec(0, 0, -1));
    r.dist = 1.0f;
    r.hitPoint = vec(0.025f, 0.025f, 0);
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    // No tree yet: the inner surface times the reflectance.
    rgb before;
    s.getcol(r, before);
    EXPECT_NEAR(before.g, Rd, 1e-6f);

    size_t n = 0;
    sss_sample* plane = planeSamples(10.0f, 0.05f, &s, &n);
    cache.adoptSamples(plane, n);
    ASSERT_TRUE(cache.octrize(sss_settings{}, nullptr));
    FaceLookup pass(scene);
    cache.sample(pass, nullptr, 1, nullptr);
    EXPECT_FALSE(cache.irradiancePass());
    ASSERT_NE(cache.tree(), nullptr);
    EXPECT_NEAR(cache.tree()->flux.r, 400.0f, 0.5f); // every sample lit by 1 over its area
    rgb lit;
    s.getcol(r, lit);
    EXPECT_NEAR(lit.g / Rd, 1.0f, 0.01f);
    // Approximate rays keep to the inner surface.
    Ray approx = r;
    approx.weight = 0.0f;
    rgb cheap;
    s.getcol(approx, cheap);
    EXPECT_NEAR(cheap.g, Rd, 1e-6f);
    // Photons go on through the inner surface, scaled by the reflectance.
    s.putcol(r, rgb(1, 2, 4));
    ASSERT_EQ(inner.powers.size(), 1u);
    EXPECT_TRUE(near(inner.powers[0], rgb(Rd, 2 * Rd, 4 * Rd), 1e-6f));
    // The sample carries the lookup as a single colour.
    RgbMulti m = colourSample();
    s.getcol(r, m);
    EXPECT_NEAR(m.c[mbc_rgb].g, lit.g, 1e-6f);
}

} // namespace
