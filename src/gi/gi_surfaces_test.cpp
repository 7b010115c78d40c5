// The surfaces that read the global-illumination structures, checked against what the light must
// do: ambient occlusion beside a wall against its closed form, photon-map final gathering against
// brute-force gathering in a box, and the caustic a glass sphere throws onto a caustics-shaded
// floor against the power the sphere intercepts.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "gi/photon_data.h"
#include "gi/test_support/gather_scene.h"
#include "gi/test_support/photon_scene.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_occlusion.h"
#include "surfaces/surface_pm.h"

using namespace gathertest;

namespace {

// A ray straight down onto the floor point (x, 0, z) of the root.
Ray downOnto(RayRoot& root, float x, float z) {
    return primaryRay(root, vec(x, 1.0f, z), vec(0, -1, 0));
}

// Probes from a point on the floor, a distance x from an infinite wall, meet the wall when they
// head towards it: d = x / (sin t cos p). Over the cosine-weighted hemisphere the mean of 1/d is
// 2 / (3 pi x); probes that meet nothing count 1/D. Ambient occlusion shows colour x h / D, h the
// harmonic mean distance.
TEST(AmbientOcclusion, BesideAnInfiniteWallMatchesTheClosedForm) {
    struct Case {
        char const* what;
        bool wall;
        float x, D;
    } const cases[] = {
        {"wall at 0.5, far horizon", true, 0.5f, 500.0f},
        {"wall at 2, far horizon", true, 2.0f, 2000.0f},
        {"open floor: every probe reaches D", false, 1.0f, 2.0f},
        {"wall never nearer than D", true, 1.0f, 1.0f},
    };
    rgb const colour(0.9f, 0.6f, 0.3f);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        GatherScene g(1);
        g.settings().misc.fgRays.set(4096, 4096, 0.0f);
        ShadedModelInfo info;
        info.model = 1000;
        info.ambientOcclusionColor = colour;
        info.ambientOcclusionDistance = c.D;
        Surface* s = g.shaded(rgb(1, 1, 1), info);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->usesMap(nullptr), FG_USES_FINAL_GATHER);
        g.geometry.plane(vec(0, 0, 0), vec(0, 1, 0), s, 1);
        if (c.wall) g.geometry.plane(vec(c.x, 0, 0), vec(-1, 0, 0), s, 2);
        RayRoot root(0, 4242);
        root.init(g.scene());
        root.init();
        Ray r = downOnto(root, 0.0f, 0.0f);
        rgb out(0, 0, 0);
        r.tracecol(out);
        ASSERT_EQ(g.geometry.idOf(r.obj), 1);
        double inverseH = c.wall ? 2.0 / (3.0 * kPi * c.x) + 0.5 / c.D : 1.0 / c.D;
        if (c.wall && c.x >= c.D) inverseH = 1.0 / c.D;
        float k = static_cast<float>(1.0 / (c.D * inverseH));
        EXPECT_NEAR(out.r, colour.r * k, 0.02f * colour.r * k);
        EXPECT_NEAR(out.g, colour.g * k, 0.02f * colour.g * k);
        EXPECT_NEAR(out.b, colour.b * k, 0.02f * colour.b * k);
        if (!c.wall || c.x >= c.D) {
            EXPECT_FLOAT_EQ(out.g, colour.g) << "every probe measures exactly D";
        }
    }
}

// The red-and-white box once with brute-force gathering (gather rays bounce on by path tracing),
// once with photon-map final gathering (gather rays read the precomputed photon map): the regions
// agree within noise.
struct PhotonBox {
    std::vector<Pixel> image;
    uint64_t photons = 0;
};

PhotonBox renderPhotonBox(int model) {
    PhotonBox out;
    std::deque<l_fadepoint> lights; // outlive the scene's groups
    GatherScene g(2);
    g.settings().photons.global.photons = 300000;
    float const power = 12.0f;
    l_fadepoint* light = pointLight(lights, vec(0, 0.7f, 0.2f), rgb(power, power, power));
    buildBox(g, model, *light);
    g.scene().defaultHolder()->addLight(light);
    int uses = 0;
    for (auto const& it : g.geometry.items)
        uses |= it.obj.surface->usesMap(&it.obj);
    g.scene().octree()->surfaceFlags = uses;
    EXPECT_EQ(g.scene().photonData().photonsInit(*g.scene().getDefaultView(), nullptr, 0x1f), 1);
    out.photons = g.scene().photonData().precomputed.photonCount +
                  g.scene().photonData().precomputedIndirect.photonCount;
    out.image = g.render(48, 36, vec(0, 0, -0.95f), 1.2f);
    g.scene().photonData().photonExit();
    return out;
}

bool ceilingMiddle(Pixel const& p) {
    return p.id == wallCeiling && std::fabs(p.hit.x) < 0.6f;
}
bool floorByRedWall(Pixel const& p) {
    return p.id == wallFloor && p.hit.x < -0.5f && p.hit.z > 0.0f;
}
bool floorByWhiteWall(Pixel const& p) {
    return p.id == wallFloor && p.hit.x > 0.5f && p.hit.z > 0.0f;
}
bool backWallMiddle(Pixel const& p) {
    return p.id == wallBack && std::fabs(p.hit.x) < 0.5f;
}
bool redWall(Pixel const& p) {
    return p.id == wallLeftRed;
}

// The photon-map families against brute force: final gathering from the precomputed map (20000)
// and the baked-indirect models that add the lights' direct light to an indirect-only
// approximation, as nearest point (12100), smoothed (12110) and under final gathering (22000).
// Each counts the direct light once.
TEST(PhotonMapGather, BoxAgreesRegionByRegionWithBruteForceGathering) {
    PhotonBox brute = renderPhotonBox(40200);
    EXPECT_EQ(brute.photons, 0u) << "brute force asks for no photon map";
    using Region = bool (*)(Pixel const&);
    struct Named {
        char const* name;
        Region in;
    } const regions[] = {{"ceiling", ceilingMiddle},
                         {"floor by the red wall", floorByRedWall},
                         {"floor by the white wall", floorByWhiteWall},
                         {"back wall", backWallMiddle},
                         {"red wall", redWall}};
    struct Model {
        int model;
        float tolerance;
    } const models[] = {{20000, 0.08f}, {12100, 0.08f}, {12110, 0.08f}, {22000, 0.08f}};
    for (Model const& m : models) {
        SCOPED_TRACE(testing::Message() << "model " << m.model);
        PhotonBox photons = renderPhotonBox(m.model);
        EXPECT_GT(photons.photons, 1000u) << "a precomputed map was built";
        for (Named const& r : regions) {
            SCOPED_TRACE(r.name);
            int n = 0;
            rgb a = regionMean(brute.image, r.in, &n);
            ASSERT_GT(n, 20);
            rgb b = regionMean(photons.image, r.in);
            EXPECT_NEAR(b.r, a.r, m.tolerance * a.r + 0.002f);
            EXPECT_NEAR(b.g, a.g, m.tolerance * a.g + 0.002f);
            EXPECT_NEAR(b.b, a.b, m.tolerance * a.b + 0.002f);
        }
        // Red bleeds onto the floor next to the red wall.
        rgb c = regionMean(photons.image, floorByRedWall);
        EXPECT_GT((c.r - c.g) / (c.r + c.g), 0.1f);
    }
    rgb c = regionMean(brute.image, floorByRedWall);
    EXPECT_GT((c.r - c.g) / (c.r + c.g), 0.1f);
}

// A point light of power P shines on a glass sphere of radius R at distance L: the sphere takes
// the cone of half-angle asin(R / L), P (1 - cos) / 2 of the power, and refracts all of it (a
// sphere never reflects totally on the way out) onto the floor beneath (before the focus, so the
// caustic is a disc), where the caustics map keeps it and a caustics-shaded floor shows it.
TEST(Caustics, AGlassSphereThrowsTheLightItInterceptsOntoACausticsShadedFloor) {
    PhotonScene ps(4);
    ps.settings().caustics.photons = 400000;
    // A fixed search radius: the cone filter then spreads each photon's power over the floor
    // without loss.
    ps.settings().causticsAuto.samples = 0;
    ps.settings().causticsSearch.defaults();
    ps.settings().causticsSearch.radius = 0.04f;
    ConstantTexture white(rgb(1, 1, 1));
    SurfaceDiffuseShadedCaustics floor(&white, 0x408202);
    SurfaceGlass glass(SURFF_DIFFUSE_WEIGHT, nullptr, 1.5f);
    ShapeObject* floorObject = ps.geometry.plane(vec(0, 0, 0), vec(0, 1, 0), &floor);
    float const R = 0.5f, L = 1.5f, P = 100.0f;
    ps.geometry.sphere(vec(0, 1.0f, 0), R, &glass);
    ps.add(pointLight(ps.lights, vec(0, 1.0f + L, 0), rgb(P, P, P)));
    ps.scene().octree()->surfaceFlags = floor.usesMap(floorObject) | glass.usesMap(nullptr);
    ASSERT_EQ(ps.data().photonsInit(ps.view(), nullptr, 0x1f), 1);
    double const intercepted = P * (1.0 - std::sqrt(1.0 - (R / L) * (R / L))) / 2.0;
    PhotonTotals stored = sumMap(ps.data().caustics);
    ASSERT_GT(stored.count, 2000u);
    EXPECT_NEAR(stored.g, intercepted, 0.04 * intercepted) << "the photons carry the intercepted power";

    // The floor's caustic irradiance integrated over the floor is that power again; the caustic
    // lies under the sphere.
    RayRoot root(0, 99);
    root.init(ps.scene());
    root.init();
    root.lights = nullptr; // the caustics alone
    float const half = 2.0f, step = 0.01f;
    double flux = 0, mx = 0, mz = 0, centre = 0, outer = 0;
    int centreN = 0, outerN = 0;
    bool probed = false;
    for (float x = -half + step / 2; x < half; x += step)
        for (float z = -half + step / 2; z < half; z += step) {
            Ray r{};
            r.root = &root;
            r.origin = vec(x, 1.0f, z);
            r.direction = vec(0, -1, 0);
            r.dist = 1.0f;
            r.hitPoint = vec(x, 0, z);
            r.Ng = r.N = r.Ns = vec(0, 1, 0);
            r.obj = floorObject;
            r.weight = 1.0f;
            r.flags = RAYF_NEW_RAY;
            rgb c(0, 0, 0);
            floor.getcol(r, c);
            if (!probed && c.g > 0.0f) {
                // Any surface's flagged light probe finds the same caustics through the root.
                rgb viaProbe(0, 0, 0);
                r.addLightWithSurfaceFlags(viaProbe, SURFF_CAUSTICS, 1.0f);
                EXPECT_FLOAT_EQ(viaProbe.g, c.g);
                probed = true;
            }
            double e = c.g * step * step;
            flux += e;
            mx += e * x;
            mz += e * z;
            float d = std::sqrt(x * x + z * z);
            if (d < 0.15f) centre += c.g, centreN++;
            if (d > 1.6f && d < 1.9f) outer += c.g, outerN++;
        }
    EXPECT_TRUE(probed);
    EXPECT_NEAR(flux, intercepted, 0.08 * intercepted);
    EXPECT_NEAR(mx / flux, 0.0, 0.03);
    EXPECT_NEAR(mz / flux, 0.0, 0.03);
    ASSERT_GT(centreN, 0);
    ASSERT_GT(outerN, 0);
    EXPECT_GT(centre / centreN, 20.0 * (outer / outerN + 1e-6)) << "a bright spot under the sphere";
}

// The global map shown through the pixel footprint: photons of power 1 on a grid of spacing h
// carry the irradiance 1 / h^2, whatever the footprint radius, as long as it holds many of them.
TEST(PhotonMapView, FootprintSearchGivesTheIrradianceOfTheGlobalMap) {
    PhotonScene ps(1);
    PhotonMap& m = ps.data().global;
    float const h = 0.005f;
    vec up(0, 1, 0);
    m.startCollecting();
    for (int i = -100; i < 100; i++)
        for (int j = -100; j < 100; j++) {
            Photon* p = m.allocPackPhoton();
            ASSERT_NE(p, nullptr);
            p->set(vec((i + 0.5f) * h, 0.0f, (j + 0.5f) * h), rgb(1, 1, 1), &up);
        }
    ASSERT_EQ(ps.data().buildTree(&m, ps.view()), 1);
    ConstantTexture white(rgb(1, 1, 1));
    SurfacePmDirectUnfiltered surface(&white, 0x408201, 2.0f);
    RayRoot root(0, 5);
    root.init(ps.scene());
    root.init();
    for (float step : {0.05f, 0.1f}) {
        SCOPED_TRACE(step);
        Ray r = downOnto(root, 0.01f, -0.02f);
        r.dist = 1.0f;
        r.hitPoint = vec(0.01f, 0, -0.02f);
        r.Ng = r.N = r.Ns = up;
        r.flags |= RAYF_DIFFERENTIALS;
        r.rd.dPdx = vec(step, 0, 0); // footprint radius 2 (step + 0) / 4
        r.rd.dPdy = vec(0, 0, step);
        rgb c(0, 0, 0);
        surface.getcol(r, c);
        EXPECT_NEAR(c.g, 1.0f / (h * h), 0.03f / (h * h));
    }
}

// Reverse tracing from the camera stores, at each point it reaches on a photon-map surface, the
// light there: under a point light of power P at distance 1 from a wall, with nothing to bounce
// from, that is the irradiance P cos / (4 pi d^2) = P / (4 pi d^3).
TEST(LightMapPass, PointsOnPhotonMapSurfacesCarryTheIrradianceThere) {
    PhotonScene ps(2);
    ConstantTexture grey(rgb(0.5f, 0.5f, 0.5f));
    GiAproxerPrecomputed aprox;
    SurfacePmAprox wall(&grey, &aprox, 0x408204);
    ps.geometry.plane(vec(0, 0, 5), vec(0, 0, -1), &wall);
    float const P = 40.0f;
    ps.add(pointLight(ps.lights, vec(0, 0, 4), rgb(P, P, P)));
    ps.settings().global.photons = 3000;
    ps.settings().globalBuildMode = 1;
    ps.settings().globalAuto.samples = 0;
    ps.view().setRenderSize(32, 24);
    ps.view().recreateViewShaders();
    ps.scene().initLightCache(); // as the frame set-up does before the maps are built
    ASSERT_EQ(ps.data().buildLightMap(ps.view(), nullptr), 1);
    PhotonMap const& m = ps.data().global;
    ASSERT_GE(m.photonCount, 3000u);
    EXPECT_TRUE(ps.data().globalIndirect.empty()) << "the surface asks for no indirect map";
    int checked = 0;
    m.forEachPhoton([&](Photon* p) {
        vec d = p->position - vec(0, 0, 4);
        float r = d.length();
        float expected = P / (4.0f * float(kPi) * r * r * r);
        EXPECT_NEAR(p->power.g, expected, 1e-3f * expected) << "not yet multiplied by the texture";
        checked++;
    });
    EXPECT_GT(checked, 0);
}

} // namespace
