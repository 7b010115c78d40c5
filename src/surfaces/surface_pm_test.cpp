// Photon-map, final-gather, occlusion and energy surfaces: the paths a ray takes through them
// (light-map pass, photon bounce, fallbacks), their flag words, and the energy grids they read.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "scene/object_holder.h"
#include "shapes/shape_rectangle.h"
#include "surfaces/light_rdf_kinds.h"
#include "surfaces/surface_final_gathered.h"
#include "surfaces/surface_occlusion.h"
#include "surfaces/surface_pm.h"
#include "surfaces/surface_radiosity.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// Records which estimate a surface asked for; answers a fixed colour for each.
class RecordingAproxer : public GiAproxer {
public:
    void getAprox(rgb* out, Ray const&) const override {
        ++plain;
        *out = rgb(1, 0, 0);
    }
    void getAproxSmooth(rgb* out, Ray const&) const override {
        ++smooth;
        *out = rgb(0, 1, 0);
    }
    int usesMap(ShapeObject const*) const override { return 0x4; }
    mutable int plain = 0, smooth = 0;
};

// Gathers a fixed colour, or declines with the marker.
class FixedGatherer : public FinalGatherer {
public:
    void getFg(Ray const&, rgb& out, int) const override {
        ++gathers;
        out = decline ? rgb(fgDeclined, 0, 0) : rgb(0, 0, 1);
    }
    int usesMap(ShapeObject const*) const override { return FG_USES_FINAL_GATHER; }
    bool decline = false;
    mutable int gathers = 0;
};

// A hit on the plane y = 0 facing up, seen from above.
Ray hitOnFloor(TestScene& s, ShapeObject* o, float weight, uint32_t flags) {
    Ray r = s.ray(vec(0, 1, 0), vec(0, -1, 0), weight, flags);
    r.dist = 1.0f;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = r.Ns = vec(0, 1, 0);
    r.obj = o;
    return r;
}

TEST(PhotonMapSurfaces, EveryPathRestoresTheRaysWeightAndFlags) {
    TestScene s;
    Recorder sky(rgb(0.5f, 0.5f, 0.5f));
    s.plane(vec(0, 5, 0), vec(0, -1, 0), &sky);
    PointLight light(vec(0, 2, 0), rgb(1, 1, 1));
    s.light(&light);
    ConstTexture grey(rgba(0.4f, 0.4f, 0.4f, 1));
    RecordingAproxer aprox;
    FixedGatherer gatherer;
    SurfacePmAprox pmAprox(&grey, &aprox, 0x408200);
    SurfacePmDirect pmDirect(&grey, 0x408201);
    SurfacePmDirectUnfiltered unfiltered(&grey, 0x408201, 2.0f);
    SurfacePmIndirectPrecachedSmoothWithLights smooth(&grey, 0x408248);
    SurfaceDiffuseShadedCaustics caustics(&grey, 0x408202);
    SurfacePmFg pmFg(&grey, &aprox, &gatherer, 2, 0x408204);
    SurfaceFinalGathered gathered(&grey, &gatherer, 0x408200);
    SurfacePathFg path(&grey, &gatherer, 0x408200);
    SurfacePmAproximateSmoothSwitch smoothSwitch(&pmFg);
    AdaptiveVarianceInfo forwardRays{};
    forwardRays.set(4, 4, 0.0f);
    SurfacePmLight forwardLit(&grey, forwardRays, 0x40c214);
    Surface const* kinds[] = {&pmAprox, &smooth,   &pmDirect, &unfiltered,   &caustics,
                              &pmFg,    &gathered, &path,     &smoothSwitch, &forwardLit};
    ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &pmAprox);
    for (Surface const* k : kinds)
        for (float w : {1.0f, 0.0f, 0.0005f})
            for (uint32_t f : {0x30000u, 0x30002u, 0x30080u, 0x30011u, 0x38000u}) {
                Ray r = hitOnFloor(s, floor, w, f);
                rgb c;
                k->getcol(r, c);
                EXPECT_EQ(r.weight, w);
                EXPECT_EQ(r.flags, f);
                RgbMulti m = colourSample();
                k->getcol(r, m);
                EXPECT_EQ(r.weight, w);
                EXPECT_EQ(r.flags, f);
                EXPECT_EQ(s.root.sampleWeights, nullptr) << "the sample-weight record is unlinked";
            }
}

TEST(PhotonMapSurfaces, FlagWordsAndMapUse) {
    ConstTexture white(rgba(1, 1, 1, 1));
    RecordingAproxer aprox;
    FixedGatherer gatherer;
    SurfacePmIndirectPrecachedSmoothWithLights smooth(&white, 0x408200);
    EXPECT_EQ(smooth.usesMap(nullptr), 0x48);
    EXPECT_EQ(smooth.setFlags(SURFF_CAUSTICS, 1), 0x60820A);
    EXPECT_EQ(smooth.usesMap(nullptr), 0xA);
    SurfaceDiffuseShadedCaustics caustics(&white, 0x408202);
    EXPECT_EQ(caustics.setFlags(SURFF_CAUSTICS, 0), 0x608202) << "the caustics bit stays";
    EXPECT_EQ(caustics.usesMap(nullptr), 0x608202);
    GiAproxerBakedIndirect bakedIndirect;
    EXPECT_EQ(bakedIndirect.setFlags(0x200, 2), 0x200200);
    EXPECT_EQ(bakedIndirect.usesMap(nullptr), 0x68);
    SurfacePmAprox pmAprox(&white, &bakedIndirect, 0x408200);
    EXPECT_EQ(pmAprox.setFlags(SURFF_CAUSTICS, 1), 0x60826A);
    EXPECT_EQ(bakedIndirect.flags, 0x200200) << "the approximator took the request";
    SurfacePmFg pmFg(&white, &aprox, &gatherer, 0, 0x408200);
    EXPECT_EQ(pmFg.usesMap(nullptr), 0x400004);
    EXPECT_EQ(pmFg.setFlags(0, 1), 0x408204);
    SurfaceOcclusionMap occlusion(AdaptiveVarianceInfo{});
    EXPECT_EQ(occlusion.usesMap(nullptr), 0x400000);
    occlusion.setFlags(SURFF_CAUSTICS, 1);
    EXPECT_EQ(occlusion.usesMap(nullptr), 0x400002);
    EXPECT_EQ(GiAproxerPrecomputed().usesMap(nullptr), 0x4);
    EXPECT_EQ(GiAproxerBaked().usesMap(nullptr), 0x14);
}

// A full-quality ray gathers (falling back to the smooth estimate, without direct light, when
// the gatherer declines); the smooth request never gathers; approximate rays at or beyond the
// corner distance take the plain estimate.
TEST(PhotonMapSurfaces, PhotonMapGatherChoosesGatherOrEstimate) {
    TestScene s;
    PointLight light(vec(0, 1, 0), rgb(2, 2, 2));
    s.light(&light);
    ConstTexture white(rgba(1, 1, 1, 1));
    struct Case {
        char const* what;
        float weight;
        uint32_t flags;
        bool decline;
        int gathers, plain, smooth;
        rgb colour;
    } const cases[] = {
        {"gathered, plus direct light", 1.0f, 0x30000, false, 1, 0, 0, rgb(2, 2, 3)},
        {"declined: smooth estimate alone", 1.0f, 0x30000, true, 1, 0, 1, rgb(0, 1, 0)},
        {"indirect only: no direct light", 1.0f, 0x30002, false, 1, 0, 0, rgb(0, 0, 1)},
        {"smooth request never gathers", 1.0f, 0x30010, false, 0, 0, 1, rgb(0, 1, 0)},
        {"approximate ray: plain estimate", 0.0f, 0x30000, false, 0, 1, 0, rgb(1, 0, 0)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingAproxer aprox;
        FixedGatherer gatherer;
        gatherer.decline = c.decline;
        SurfacePmFg pmFg(&white, &aprox, &gatherer, 4, 0x408204);
        ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &pmFg);
        Ray r = hitOnFloor(s, floor, c.weight, c.flags);
        rgb out;
        pmFg.getcol(r, out);
        EXPECT_EQ(gatherer.gathers, c.gathers);
        EXPECT_EQ(aprox.plain, c.plain);
        EXPECT_EQ(aprox.smooth, c.smooth);
        EXPECT_NEAR(out.r, c.colour.r, 1e-5f);
        EXPECT_NEAR(out.g, c.colour.g, 1e-5f);
        EXPECT_NEAR(out.b, c.colour.b, 1e-5f);
    }
    // The switch asks what it wraps for the smooth estimate.
    RecordingAproxer aprox;
    FixedGatherer gatherer;
    SurfacePmFg pmFg(&white, &aprox, &gatherer, 4, 0x408204);
    SurfacePmAproximateSmoothSwitch sw(&pmFg);
    ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &sw);
    Ray r = hitOnFloor(s, floor, 1.0f, 0x30000);
    rgb out;
    sw.getcol(r, out);
    EXPECT_EQ(gatherer.gathers, 0);
    EXPECT_EQ(aprox.smooth, 1);
}

// A final-gathered surface weights by its texture only with the diffuse-weight bit.
TEST(FinalGatheredSurfaces, TextureFactorFollowsTheDiffuseWeightBit) {
    TestScene s;
    PointLight light(vec(0, 1, 0), rgb(2, 2, 2));
    s.light(&light);
    ConstTexture half(rgba(0.5f, 0.5f, 0.5f, 1));
    FixedGatherer gatherer;
    struct Case {
        int flags;
        uint32_t rayFlags;
        float expectedBlue;
    } const cases[] = {
        {0x408200, 0x30000, 1.5f}, // (gathered 1 + direct 2) x 0.5
        {0x400200, 0x30000, 3.0f}, // no texture factor
        {0x408200, 0x30002, 1.0f}, // indirect only: the gathered light as it is
    };
    for (Case const& c : cases) {
        SurfaceFinalGathered surface(&half, &gatherer, c.flags);
        ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &surface);
        Ray r = hitOnFloor(s, floor, 1.0f, c.rayFlags);
        rgb out;
        surface.getcol(r, out);
        EXPECT_FLOAT_EQ(out.b, c.expectedBlue) << std::hex << c.flags << " " << c.rayFlags;
    }
}

// The light-map pass traces k = max(m, 0.5) samples on average, m = q(texture) x max(1, w / 0.01):
// int(k) always and one more with the chance of its fraction; their mean comes out unbiased.
TEST(PhotonMapSurfaces, LightMapPassTracesTheWeightedSampleCount) {
    struct Case {
        float weight;
        float grey;
        double expectedTraces;
    } const cases[] = {{0.026f, 1.0f, 2.6}, {0.0f, 1.0f, 1.0}, {0.0f, 0.2f, 0.5}, {0.0f, 0.0f, 0.0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.expectedTraces);
        TestScene s;
        Recorder sky(rgb(0.5f, 0.5f, 0.5f));
        s.plane(vec(0, 5, 0), vec(0, -1, 0), &sky);
        ConstTexture t(rgba(c.grey, c.grey, c.grey, 1));
        RecordingAproxer aprox;
        SurfacePmAprox surface(&t, &aprox, 0x408204);
        ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &surface);
        int const calls = 4000;
        double sum = 0;
        for (int i = 0; i < calls; i++) {
            Ray r = hitOnFloor(s, floor, c.weight, 0x30080);
            rgb out;
            surface.getcol(r, out);
            sum += out.g;
        }
        EXPECT_NEAR(double(sky.rays.size()) / calls, c.expectedTraces, 0.04 * c.expectedTraces + 1e-9);
        // Every traced sample sees 0.5; the sum over k samples is divided by k.
        double expected = c.expectedTraces > 0 ? 0.5 * c.grey : 0.0;
        EXPECT_NEAR(sum / calls, expected, 0.04 * expected + 1e-9);
        for (Ray const& r : sky.rays)
            EXPECT_NEAR(r.weight, c.weight > 0 ? 0.01f : 0.0f, 1e-7f) << "w / a";
    }
}

// Only light-tracing photons that arrive on the front side bounce; a survivor carries the power
// times texture / q, so the mean power leaving equals texture x power.
TEST(PhotonMapSurfaces, PhotonBounceKeepsThePowerOnAverage) {
    TestScene s;
    Recorder sky;
    s.plane(vec(0, 5, 0), vec(0, -1, 0), &sky);
    ConstTexture t(rgba(0.5f, 0.25f, 0.5f, 1));
    SurfacePmDirect surface(&t, 0x408201);
    ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &surface);
    rgb const power(1, 1, 1);
    Ray back = hitOnFloor(s, floor, 1, 0x30080);
    back.direction = vec(0, 1, 0);
    surface.putcol(back, power);
    Ray noFlag = hitOnFloor(s, floor, 1, 0x30000);
    surface.putcol(noFlag, power);
    EXPECT_TRUE(sky.powers.empty()) << "from behind or without the photon flag: absorbed";
    int const n = 20000;
    for (int i = 0; i < n; i++) {
        Ray r = hitOnFloor(s, floor, 1, 0x30080);
        surface.putcol(r, power);
    }
    double sr = 0, sg = 0;
    for (rgb const& p : sky.powers)
        sr += p.r, sg += p.g;
    double q = (0.5 + (0.5 + 0.25 + 0.5) / 3.0) / 2.0;
    EXPECT_NEAR(double(sky.powers.size()) / n, q, 0.015);
    EXPECT_NEAR(sr / n, 0.5, 0.02);
    EXPECT_NEAR(sg / n, 0.25, 0.01);
}

// Probes below the geometric surface add samples but no distance; a maximum distance that is
// not above 0 shades black rather than 0 / 0.
TEST(OcclusionSurfaces, DegenerateProbesAndDistances) {
    TestScene s;
    AdaptiveVarianceInfo a{};
    a.set(64, 64, 0.0f);
    SurfaceOcclusionMapNormalized open(a, rgb(1, 0.5f, 0.25f), 2.0f);
    SurfaceOcclusionMapNormalized zero(a, rgb(1, 1, 1), 0.0f);
    ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &open);
    Ray r = hitOnFloor(s, floor, 1.0f, 0x30000);
    rgb c;
    open.getcol(r, c);
    EXPECT_EQ(c.g, 0.5f) << "in open space every probe reaches the maximum distance";
    // Shading normal tilted below the horizon: about half the probes point into the floor.
    r.Ns = normalized(vec(1, -0.2f, 0));
    open.getcol(r, c);
    EXPECT_GT(c.g, 0.6f) << "probes below the surface raise the harmonic mean";
    EXPECT_EQ(r.Ns, normalized(vec(1, -0.2f, 0)));
    r.Ns = vec(0, 1, 0);
    zero.getcol(r, c);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.0f);
}

TEST(PhotonMapSurfaces, FootprintSearchNeedsDifferentials) {
    TestScene s;
    ConstTexture white(rgba(1, 1, 1, 1));
    SurfacePmDirectUnfiltered surface(&white, 0x408201, 2.0f);
    ShapeObject* floor = s.plane(vec(0, 0, 0), vec(0, 1, 0), &surface);
    Ray r = hitOnFloor(s, floor, 1, 0x30000);
    rgb out(1, 1, 1);
    surface.getcol(r, out);
    EXPECT_EQ(out.r, 0.0f);
}

// The receivers of photon-guided gathering: d^2 p n / |cos| at the light (1 for a grazing
// sample), plus the cosine-weighted density of g gather samples for the mix.
TEST(PhotonGuidedReceivers, TraceChances) {
    TestScene s;
    Ray receiver = s.ray(vec(0, 0, 0), vec(0, 1, 0));
    receiver.Ns = vec(0, 1, 0);
    RayCore shadow{};
    shadow.direction = normalized(vec(0, 1, 1));
    shadow.dist = 2.0f;
    shadow.Ng = vec(0, -1, 0);
    // Without a scene the picker chance is 0: the mix keeps its gather part.
    LightRDFDiffusePhotonmapMix mix(3.0f, 2.0f);
    EXPECT_NEAR(mix.incomingTraceChance(receiver, shadow), 2.0f * 0.31830987f * std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(LightRDFDiffusePhotonmapPresampled(4.0f).incomingTraceChance(receiver, shadow), 0.0f);
    EXPECT_TRUE(mix.isDiffuse());
    rgb resp;
    mix.incomingRdf(receiver, normalized(vec(0, 1, 1)), resp);
    EXPECT_NEAR(resp.r, std::sqrt(0.5f), 1e-6f);
}

// Energy grids: a 2 x 4 rectangle at division size 1 has 3 x 5 nodes at the corner (1, 2, 3)
// plus whole units; the test surface fills a checkerboard or stripes into them.
struct EnergyRect {
    explicit EnergyRect(Surface* surface) {
        rect.init(vec(1, 2, 3), vec(2, 0, 0), vec(0, 4, 0), 0);
        object = group.addObject(&rect, surface, nullptr, -1);
    }
    ObjectHolder group;
    ShapeRectangle rect;
    ShapeObject* object;
};

TEST(EnergySurfaces, TestGridPatternsAndDiagnostics) {
    struct Case {
        int mode;
        vec at;
        rgb expected;
    } const cases[] = {
        {0, vec(1, 2, 3), rgb(0.3f, 0.3f, 0.3f)},       // node (0, 0): even
        {0, vec(2, 2, 3), rgb(1, 1, 1)},                // node (1, 0): odd
        {0, vec(-5, 2, 3), rgb(0.3f, 0.3f, 0.3f)},      // clamped into column 0
        {1, vec(1.5f, 2, 3), rgb(0.65f, 0.65f, 0.65f)}, // halfway between two nodes
        {100, vec(2, 3, 3), rgb(1, 1, 1)},              // stripes: odd column, odd row
        {100, vec(1, 2, 3), rgb(0.4f, 1, 0.4f)},        // even, even
        {103, vec(2, 3, 3), rgb(1, 1, 1)},              // interior node: area 1
        {103, vec(1, 2, 3), rgb(0.25f, 0.25f, 0.25f)},  // corner node: area 1/4
        {2, vec(2, 3, 3), rgb(0.5f, 0.5f, 0.0f)},       // the normal (0, 0, -1) as colour
        {4, vec(2, 3, 3), rgb(1.075f, 1.075f, 1.075f)}, // a dot on the (even) node centre
        {4, vec(2.5f, 3, 3), rgb(0.25f, 0.25f, 0.25f)}, // halfway to the next node: no dot
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        SurfaceNrgTest surface(1.0f, 0.0f, c.mode);
        EnergyRect e(&surface);
        ASSERT_NE(e.object, nullptr);
        ASSERT_TRUE(e.object->hasNrgColors());
        TestScene s;
        Ray r = s.ray(c.at + vec(0, 0, -1), vec(0, 0, 1));
        r.hitPoint = c.at;
        r.obj = e.object;
        rgb out;
        surface.getcol(r, out);
        EXPECT_NEAR(out.r, c.expected.r, 1e-5f);
        EXPECT_NEAR(out.g, c.expected.g, 1e-5f);
        EXPECT_NEAR(out.b, c.expected.b, 1e-5f);
    }
    // A division size not above 0 is refused when the object is added.
    SurfaceNrgTest bad(0.0f, 0.0f, 0);
    EnergyRect refused(&bad);
    EXPECT_EQ(refused.object, nullptr);
}

TEST(EnergySurfaces, RadiosityKindsReadTheGridOrAreBlack) {
    SurfaceNrgTest pattern(1.0f, 0.0f, 0);
    EnergyRect e(&pattern);
    ASSERT_NE(e.object, nullptr);
    TestScene s;
    PointLight light(vec(1, 2, 0), rgb(4, 4, 4));
    s.light(&light);
    ConstTexture half(rgba(0.5f, 0.5f, 0.5f, 1));
    SurfaceRadiosityBase plain(1.0f, nullptr, nullptr);
    SurfaceRadiosityDirectSmooth smooth(1.0f, nullptr, nullptr);
    SurfaceNrgShaded shaded(1.0f, &half);
    EXPECT_EQ(plain.radiositySize(), 1.0f);
    EXPECT_EQ(plain.usesMap(nullptr), USES_ENERGY_GRID);
    Ray r = s.ray(vec(1.25f, 2, 0), vec(0, 0, 1));
    r.hitPoint = vec(1.25f, 2, 3);
    r.Ng = r.N = r.Ns = vec(0, 0, -1);
    r.obj = e.object;
    rgb out;
    plain.getcol(r, out);
    EXPECT_NEAR(out.g, 0.3f, 1e-6f) << "the cell holding the point";
    smooth.getcol(r, out);
    EXPECT_NEAR(out.g, 0.475f, 1e-6f) << "a quarter of the way between the two node centres";
    // The interpolated energy plus the direct light (4 cos / d^2) times the texture.
    shaded.getcol(r, out);
    vec d = light.position - r.hitPoint;
    float direct = 4.0f * dot(normalized(d), r.Ns) / dot(d, d);
    EXPECT_NEAR(out.g, 0.475f + direct * 0.5f, 1e-5f);
    // The baked approximators read the grid for their plain estimate only; the indirect one adds
    // the direct light, and on the side marked 0x4 reads the precomputed map instead of the grid.
    GiAproxerBaked baked;
    baked.getAprox(&out, r);
    EXPECT_NEAR(out.g, 0.3f, 1e-6f);
    baked.getAproxSmooth(&out, r);
    EXPECT_EQ(out.g, 0.0f) << "never the grid (and no scene holds a precomputed map)";
    GiAproxerBakedIndirect bakedIndirect;
    bakedIndirect.getAprox(&out, r);
    EXPECT_NEAR(out.g, 0.3f + direct, 1e-5f);
    r.flags |= RAYF_SIDE_A;
    bakedIndirect.getAprox(&out, r);
    EXPECT_NEAR(out.g, direct, 1e-5f);
    r.flags &= ~RAYF_SIDE_A;
    // The forward-lit kind reads the grid on approximate rays, times its texture.
    SurfacePmLight forwardLit(&half, AdaptiveVarianceInfo{}, 0x40c214);
    r.weight = 0.0f;
    forwardLit.getcol(r, out);
    EXPECT_NEAR(out.g, 0.3f * 0.5f, 1e-6f);
    RgbMulti m = colourSample();
    forwardLit.getcol(r, m);
    EXPECT_NEAR(m.c[mbc_indirect].g, 0.3f * 0.5f, 1e-6f);
    EXPECT_NEAR(m.c[mbc_rgb].g, 0.3f * 0.5f, 1e-6f);
    r.weight = 1.0f;
    // No grid: black.
    ObjectHolder empty;
    ShapeRectangle rect;
    rect.init(vec(1, 2, 3), vec(2, 0, 0), vec(0, 4, 0), 0);
    ShapeObject* bare = empty.addObject(&rect, &plain, nullptr, 0);
    ASSERT_NE(bare, nullptr);
    r.obj = bare;
    plain.getcol(r, out);
    EXPECT_EQ(out.g, 0.0f);
    SurfaceNrgTest noGrid(1.0f, 0.0f, 0);
    noGrid.getcol(r, out);
    EXPECT_EQ(out.r, 1.0f);
    EXPECT_EQ(out.g, 0.0f);
}

} // namespace
