// Final gathering: the grids, the diffuse factory's choices, and the physics of the gathered
// images (furnace, red bleeding in a box, the irradiance cache against gathering at every pixel).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

#include "gi/diffuse_creator.h"
#include "gi/fg_cells.h"
#include "gi/final_gatherer.h"
#include "gi/illum_time_holder.h"
#include "gi/irradiance_search.h"
#include "gi/photon_data.h"
#include "gi/photon_picker.h"
#include "gi/test_support/gather_scene.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_final_gathered.h"

using namespace gathertest;

namespace {

TEST(FgCells, GridSideAndLevelsFollowTheSampleCountAndRaysPerCell) {
    struct Case {
        int samples, perCell, side;
    } const cases[] = {{100, 1, 6}, {100, 2, 5}, {1, 1, 1}, {0, 0, 1}, {300, 1, 10}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.samples);
        FgCellsHolder h;
        ASSERT_TRUE(h.update(c.samples, c.perCell, 3));
        EXPECT_EQ(h.side, c.side);
        EXPECT_EQ(h.count, 3);
        EXPECT_EQ(h.raysPerCell, c.perCell > 1 ? c.perCell : 1);
        for (int t = 0; t < 3; t++) {
            FgCellPack* p = h.pack(t);
            ASSERT_NE(p, nullptr);
            for (int i = 0; i <= h.side; i++) {
                EXPECT_EQ(p->levels[i].M, i ? i : 1);
                EXPECT_EQ(p->levels[i].N, i ? 3 * i : 1);
                EXPECT_EQ(p->levels[i].used, i ? 3 * i * i - 1 : 0) << "a binary tree has cells - 1 nodes";
            }
        }
        EXPECT_EQ(h.pack(3), nullptr);
        // Kept as they are until freed.
        ASSERT_TRUE(h.update(10, 1, 5));
        EXPECT_EQ(h.count, 3);
        h.free();
        EXPECT_EQ(h.pack(0), nullptr);
    }
}

TEST(FgCells, FindPowerPicksCellsInProportionToTheirPower) {
    FgCellsHolder h;
    ASSERT_TRUE(h.update(100, 1, 1));
    FgCellPackLevel& L = h.pack(0)->levels[3]; // 3 x 9 cells
    int const n = L.M * L.N;
    for (int i = 0; i < n; i++) {
        L.cells[i].power = static_cast<float>(i % 4); // every fourth cell has none
        L.cells[i].power2 = 0;
    }
    L.root->fillLs();
    float total = L.root->power;
    ASSERT_GT(total, 0.0f);
    std::vector<int> hits(static_cast<size_t>(n), 0);
    int const draws = 20000;
    for (int d = 0; d < draws; d++)
        hits[static_cast<size_t>(L.find_power((static_cast<float>(d) + 0.5f) / draws * total) - L.cells)]++;
    for (int i = 0; i < n; i++) {
        double expected = draws * (i % 4) / static_cast<double>(total);
        EXPECT_NEAR(hits[static_cast<size_t>(i)], expected, 2.0) << "cell " << i;
    }
    // Raising one cell's power moves the sums up to the root.
    L.cells[5].power += 10.0f;
    L.cells[5].update();
    EXPECT_FLOAT_EQ(L.root->power, total + 10.0f);
}

TEST(DiffuseCreator, BuildsTheSurfaceAndGathererOfEveryModelThisBuildHas) {
    GatherScene g(1);
    struct Case {
        int model;
        int usesMap; // of the surface (+1 caustics: the caustics map)
        int flags;   // the surface's flag word
    } const cases[] = {
        {0, 0, 0x8000},
        {30000, 0x400000, 0x418200},
        {30100, 0x400000, 0x418200},
        {30101, 0x400002, 0x618200},
        {40000, 0x400000, 0x408200},
        {40100, 0x400000, 0x408200},
        {40101, 0x400002, 0x608200},
        {40200, 0x400000, 0x408200},
        {40300, 0x400000, 0x408200},
        {40301, 0x400002, 0x608200},
        {41100, 0x400100, 0x408200},
        {41101, 0x400102, 0x608200},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.model);
        Surface* s = g.diffuse(rgb(0.5f, 0.5f, 0.5f), c.model);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->usesMap(nullptr), c.usesMap);
        EXPECT_EQ(s->setFlags(0, 1), c.flags);
        EXPECT_FALSE(s->isBlack());
    }
    // The cache gatherer carries the final-gather settings.
    g.settings().misc.fgRays.set(64, 96, 0.01f);
    g.settings().misc.raysNMultiplier = 2;
    g.settings().ilum.gradientBackgroundHitDistance = 7.0f;
    auto const* fg = static_cast<FgIrradianceGradients const*>(g.gatherer(g.diffuse(rgb(1, 1, 1), 41100)));
    EXPECT_EQ(fg->samples.minSamples, 64);
    EXPECT_EQ(fg->samples.maxSamples, 96);
    EXPECT_EQ(fg->raysNMultiplier, 2);
    EXPECT_EQ(fg->backgroundDistance, 7.0f);
    // A code missing from the table shades black; a null texture is white.
    EXPECT_TRUE(g.diffuse(rgb(1, 1, 1), 5)->isBlack());
    OsMeshConfig config(g.settings());
    MShaderCompileContext context(&g.allocator);
    context.config = &config;
    DiffuseCreator creator(&context);
    ShadedModelInfo info;
    info.model = 40200;
    Surface* white = creator.newShaded(nullptr, info);
    ASSERT_NE(white, nullptr);
    EXPECT_NE(white->surfaceDiffuseTexture(), nullptr);
    // Without an allocator nothing is made.
    MShaderCompileContext none;
    none.config = &config;
    DiffuseCreator empty(&none);
    EXPECT_EQ(empty.newShaded(nullptr, info), nullptr);
    EXPECT_EQ(empty.newTexture(0), nullptr);
}

TEST(DiffuseCreator, PhotonMapCausticsAndOcclusionModelsGetTheirSurfaceApproximatorAndGatherer) {
    GatherScene g(1);
    // The flag word starts from the kind's own, takes the approximator's and gatherer's map bits
    // (photon-map kinds) and ends with the object-set bits and the model's extra bits.
    struct Case {
        int model;
        int usesMap;
        int flags;
        uint32_t creatorFlags;
    } const cases[] = {
        {1, 0x608202, 0x608202, 0},     {10000, 0x408201, 0x408201, 3}, {10002, 0x408201, 0x408201, 3},
        {11000, 0x4, 0x408204, 3},      {11010, 0x4, 0x488204, 3},      {11110, 0x48, 0x408248, 0},
        {11111, 0xA, 0x60820A, 0},      {12000, 0x14, 0x408214, 3},     {12010, 0x14, 0x488214, 3},
        {12100, 0x68, 0x408268, 0},     {12110, 0x68, 0x488268, 0},     {20000, 0x400004, 0x408204, 1},
        {20001, 0x400006, 0x608206, 1}, {20100, 0x400014, 0x408214, 1}, {21000, 0x400104, 0x408304, 1},
        {21101, 0x400116, 0x608316, 1}, {22000, 0x400068, 0x408268, 1}, {22201, 0x40006A, 0x60826A, 1},
        {23000, 0x400168, 0x408368, 1}, {1000, 0x400000, 0x8000, 0},    {1001, 0x400000, 0x208000, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.model);
        ShadedModelInfo info;
        info.model = c.model;
        uint32_t creatorFlags = 0;
        int refused = 0;
        Surface* s = g.shaded(rgb(0.5f, 0.5f, 0.5f), info, &creatorFlags, &refused);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(refused, -1);
        EXPECT_EQ(s->usesMap(nullptr), c.usesMap);
        EXPECT_EQ(s->setFlags(0, 1), c.flags);
        EXPECT_EQ(creatorFlags, c.creatorFlags);
        EXPECT_FALSE(s->isBlack());
    }
    // The gatherer follows the model and the settings: the cache for 21000, a quasi-random
    // gather for 20000 with fixed counts and the grid when the count may adapt.
    auto gathererOf = [&](int model) {
        return static_cast<SurfacePmFg*>(g.diffuse(rgb(1, 1, 1), model))->gatherer;
    };
    EXPECT_EQ(gathererOf(21000)->usesMap(nullptr), FG_USES_FINAL_GATHER | FG_USES_IRRADIANCE_CACHE);
    g.settings().misc.fgRays.set(32, 64, 0.01f);
    auto const* grid = gathererOf(20000);
    EXPECT_EQ(static_cast<FinalGathererAcc const*>(grid)->samples.minSamples, 32);
    EXPECT_EQ(static_cast<SurfacePmFg*>(g.diffuse(rgb(1, 1, 1), 20000))->cornerSamples, 0);
    g.settings().ilum.showCornerSamples = true;
    EXPECT_EQ(static_cast<SurfacePmFg*>(g.diffuse(rgb(1, 1, 1), 21000))->cornerSamples, -1);
}

// Presampled rays add forward gathering: alone when the hemisphere takes no rays, else mixed with
// the model's hemisphere gatherer (told apart by the maps they use).
TEST(DiffuseCreator, PresampledRaysBuildForwardGatherers) {
    GatherScene g(1);
    OsMeshConfig config(g.settings());
    MShaderCompileContext context(&g.allocator);
    context.config = &config;
    struct Case {
        int model;
        int raysMax;
        int uses;
    } const cases[] = {
        {41100, 100, 0x404100},
        {40200, 100, 0x404000},
        {40100, 100, 0x404000},
        {41100, 0, 0x404000},
    };
    for (Case const& c : cases) {
        config.finalGather.rays.set(c.raysMax, c.raysMax, 0);
        config.finalGather.raysPresampled.set(10, 10, 0);
        DiffuseCreator creator(&context);
        Surface* s = creator.newShaded(nullptr, c.model);
        ASSERT_NE(s, nullptr) << c.model;
        EXPECT_EQ(creator.unavailable(), -1);
        EXPECT_EQ(static_cast<SurfaceFinalGathered*>(s)->gatherer->usesMap(nullptr), c.uses) << c.model;
    }
}

// The light kind 1 emits its texture, on the back side too only with bit 4 of the flags, and
// keeps the light-emitting meshes' minimum sample count; any other kind shows the texture.
TEST(DiffuseCreator, LightKindOneEmitsItsTexture) {
    GatherScene g(1);
    OsMeshConfig config(g.settings());
    config.lemQuality.set(7, 9, 0.0f);
    MShaderCompileContext context(&g.allocator);
    context.config = &config;
    ConstantTexture glow(rgb(3.0f, 2.0f, 1.0f));
    RayRoot root(0, 5);
    root.init(g.scene());
    struct Case {
        int kind, flags;
        bool emits, twoSided;
    } const cases[] = {
        {1, 0, true, false}, {1, 0x10, true, true}, {1, 0xEF, true, false}, {0, 0x10, false, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.flags);
        DiffuseCreator creator(&context);
        Surface* s = creator.newLight(&glow, c.kind, 0, c.flags);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(creator.unavailable(), -1);
        EXPECT_EQ(s->isLight() != nullptr, c.emits);
        if (c.emits) {
            auto* e = static_cast<SurfaceLightEmission*>(s);
            EXPECT_EQ(e->lem.texture, &glow);
            EXPECT_EQ(e->lem.sampleWeight, 7.0f);
            EXPECT_EQ(e->setFlags(0, 1) & ~SurfaceLightEmission::FLAG_TWO_SIDED, 0x8000);
        }
        // Seen from the front, then from behind.
        for (float side : {-1.0f, 1.0f}) {
            Ray r = primaryRay(root, vec(0, -side, 0), vec(0, side, 0));
            r.dist = 1.0f;
            r.hitPoint = vec(0, 0, 0);
            r.Ng = r.N = r.Ns = vec(0, 1, 0);
            rgb out(-1, -1, -1);
            s->getcol(r, out);
            bool lit = !c.emits || side < 0.0f || c.twoSided;
            EXPECT_EQ(out.r, lit ? 3.0f : 0.0f) << "side " << side;
            EXPECT_EQ(out.b, lit ? 1.0f : 0.0f) << "side " << side;
        }
    }
    MShaderCompileContext bare(nullptr);
    DiffuseCreator none(&bare);
    EXPECT_EQ(none.newLight(&glow, 1, 0, 0), nullptr);
}

// Inside a closed sphere of albedo a that emits E everywhere the radiance is E / (1 - a) at
// every pixel, whichever gatherer computes the indirect part.
TEST(FinalGather, FurnaceConvergesToEmissionOverOneMinusAlbedo) {
    struct Case {
        char const* what;
        int model;
        int minSamples, maxSamples;
    } const cases[] = {
        {"quasi-random gather", 40200, 100, 100},
        {"grid gather", 40100, 64, 128},
        {"irradiance cache with gradients", 41100, 100, 100},
    };
    float const a = 0.5f;
    rgb const E(1.0f, 0.5f, 0.25f);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        GatherScene g(2);
        g.settings().misc.fgRays.set(c.minSamples, c.maxSamples, 0.0f);
        Surface* base = g.diffuse(rgb(a, a, a), c.model);
        ASSERT_NE(base, nullptr);
        auto* s = static_cast<SurfacePathFg*>(base);
        GlowingPathFg glowing(s->texture, s->gatherer, s->flags, E);
        g.geometry.insideSphere(vec(0, 0, 0), 1.0f, &glowing, 1);
        Cube cube;
        cube.lower = vec(-1, -1, -1);
        cube.upper = vec(1, 1, 1);
        g.prepare(cube);
        std::vector<Pixel> image = g.render(12, 12, vec(0.1f, -0.2f, -0.3f), 1.5f);
        rgb const expected(E.r / (1 - a), E.g / (1 - a), E.b / (1 - a));
        rgb mean = regionMean(image, [](Pixel const& p) { return p.id == 1; });
        EXPECT_NEAR(mean.r, expected.r, 0.02f * expected.r);
        EXPECT_NEAR(mean.g, expected.g, 0.02f * expected.g);
        EXPECT_NEAR(mean.b, expected.b, 0.02f * expected.b);
        for (Pixel const& p : image) {
            ASSERT_EQ(p.id, 1);
            EXPECT_NEAR(p.colour.r, expected.r, 0.15f * expected.r);
        }
        EXPECT_GT(g.scene().fgCells().gathers(), 0u);
    }
}

struct BoxImage {
    std::vector<Pixel> image;
    uint64_t gathers;
    uint64_t samples;
};

BoxImage renderBox(int model, int threads, int w, int h) {
    GatherScene g(threads);
    DownLight light(vec(0, 0.9f, 0.2f), rgb(2.0f, 2.0f, 2.0f));
    buildBox(g, model, light);
    BoxImage b;
    b.image = g.render(w, h, vec(0, 0, -0.95f), 1.2f);
    b.gathers = g.scene().fgCells().gathers();
    b.samples = g.cache().sampleCount();
    return b;
}

bool onCeiling(Pixel const& p) {
    return p.id == wallCeiling;
}
bool floorByRed(Pixel const& p) {
    return p.id == wallFloor && p.hit.x < -0.6f && p.hit.z > 0.0f;
}
bool floorByWhite(Pixel const& p) {
    return p.id == wallFloor && p.hit.x > 0.6f && p.hit.z > 0.0f;
}
bool onBackWall(Pixel const& p) {
    return p.id == wallBack && std::fabs(p.hit.x) < 0.5f;
}

float redness(rgb const& c) {
    return (c.r - c.g) / (c.r + c.g);
}

TEST(FinalGather, BoxShowsIndirectLightOnTheCeilingAndRedBleedingOnTheFloor) {
    BoxImage direct = renderBox(0, 2, 48, 36);
    BoxImage gathered = renderBox(40100, 2, 48, 36);
    int n = 0;
    rgb ceilingDirect = regionMean(direct.image, onCeiling, &n);
    ASSERT_GT(n, 30);
    rgb ceiling = regionMean(gathered.image, onCeiling);
    EXPECT_EQ(ceilingDirect.g, 0.0f) << "the light does not reach the ceiling";
    EXPECT_GT(ceiling.g, 0.02f) << "light bounced off the lit floor and walls";
    // The floor next to the red wall is redder than next to the white wall.
    rgb byRed = regionMean(gathered.image, floorByRed, &n);
    ASSERT_GT(n, 10);
    rgb byWhite = regionMean(gathered.image, floorByWhite, &n);
    ASSERT_GT(n, 10);
    // Red light reaches the whole floor of the closed box, most of it next to the red wall.
    EXPECT_GT(redness(byRed), 0.15f);
    EXPECT_GT(redness(byRed), redness(byWhite) + 0.05f);
    EXPECT_NEAR(redness(regionMean(direct.image, floorByRed)), 0.0f, 1e-5f)
        << "no bleeding without gathering";
    // Indirect light adds to the direct light everywhere.
    EXPECT_GT(regionMean(gathered.image, onBackWall).g, regionMean(direct.image, onBackWall).g);
}

// The cache with gradients gives the picture of gathering at every pixel, within noise, from far
// fewer gathers.
TEST(FinalGather, IrradianceCacheMatchesGatheringAtEveryPixelWithFarFewerGathers) {
    int const w = 160, h = 120;
    BoxImage every = renderBox(40100, 2, w, h);
    BoxImage cached = renderBox(41100, 2, w, h);
    size_t lit = 0;
    for (Pixel const& p : every.image)
        if (p.id > 0) lit++;
    EXPECT_EQ(every.gathers, lit) << "one gather for each pixel";
    EXPECT_EQ(every.samples, 0u);
    EXPECT_GT(cached.gathers, 0u);
    EXPECT_LT(cached.gathers * 4, every.gathers);
    EXPECT_LE(cached.samples, cached.gathers);
    EXPECT_GT(cached.samples * 10, cached.gathers * 9) << "only gathers in the box's edges are not cached";
    using Region = bool (*)(Pixel const&);
    for (Region in : {Region(onCeiling), Region(floorByRed), Region(floorByWhite), Region(onBackWall)}) {
        rgb a = regionMean(every.image, in), b = regionMean(cached.image, in);
        EXPECT_NEAR(b.r, a.r, 0.06f * a.r + 0.002f);
        EXPECT_NEAR(b.g, a.g, 0.06f * a.g + 0.002f);
        EXPECT_NEAR(b.b, a.b, 0.06f * a.b + 0.002f);
    }
    EXPECT_GT(redness(regionMean(cached.image, floorByRed)), 0.15f);
}

// Render threads share the cache: they search it under their reader tokens while others insert;
// the picture matches the one-thread picture within noise (run under ThreadSanitizer too).
TEST(FinalGather, ThreadsShareTheIrradianceCache) {
    BoxImage one = renderBox(41100, 1, 64, 48);
    BoxImage four = renderBox(41100, 4, 64, 48);
    EXPECT_GT(four.samples, 0u);
    EXPECT_LT(four.samples, one.samples * 2);
    using Region = bool (*)(Pixel const&);
    for (Region in : {Region(onCeiling), Region(floorByRed), Region(onBackWall)}) {
        rgb a = regionMean(one.image, in), b = regionMean(four.image, in);
        EXPECT_NEAR(b.g, a.g, 0.08f * a.g + 0.002f);
        EXPECT_NEAR(b.r, a.r, 0.08f * a.r + 0.002f);
    }
}

// The box scene with the cache gatherer, and a thread root whose rays look straight down at the
// middle of the floor.
struct FloorProbe {
    GatherScene g{1};
    DownLight light{vec(0, 0.9f, 0.2f), rgb(2.0f, 2.0f, 2.0f)};
    RayRoot root{0, 5};
    FinalGatherer const* fg = nullptr;
    FloorProbe() {
        buildBox(g, 41100, light);
        fg = g.gatherer(g.geometry.items.front().obj.surface);
        root.init(g.scene());
        root.lights = &g.lightCache;
    }
    Ray floorRay(uint32_t extraFlags = 0) {
        Ray r = primaryRay(root, vec(0, 0, 0), vec(0, -1, 0));
        r.flags |= extraFlags;
        r.tracez(FLT_MAX);
        EXPECT_EQ(g.geometry.idOf(r.obj), wallFloor);
        return r;
    }
};

TEST(FinalGather, CacheLookupsWithoutTheRightToGatherGiveBlackWhereTheCacheIsEmpty) {
    FloorProbe p;
    Ray r = p.floorRay();
    rgb c;
    // No creation and fast lookups: nothing there, black, and no gather.
    p.g.settings().ilum.gradientsFlags = 0;
    p.fg->getFg(r, c, 0x408200);
    EXPECT_EQ(c.g, 0.0f);
    // Gradients through the nearest-sample fallback alone: still nothing to find.
    p.g.settings().ilum.gradientsFlags = GradientsFlags::interpolate;
    p.fg->getFg(r, c, 0x408200);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 0u);
    // Creation allowed: one gather, one sample, then found again without gathering.
    p.g.settings().ilum.gradientsFlags = GradientsFlags::interpolate | GradientsFlags::makeAnySamples;
    p.fg->getFg(r, c, 0x408200);
    EXPECT_GT(c.g, 0.0f);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 1u);
    EXPECT_EQ(p.g.cache().sampleCount(), 1u);
    rgb again;
    p.fg->getFg(r, again, 0x408200);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 1u);
    EXPECT_NEAR(again.g, c.g, 1e-5f);
    // Without creation the nearest-sample fallback now finds it.
    p.g.settings().ilum.gradientsFlags = GradientsFlags::interpolate;
    p.fg->getFg(r, again, 0x408200);
    EXPECT_NEAR(again.g, c.g, 1e-5f);
    // An empty cache (no root) gives black without tracing.
    p.g.settings().ilum.gradientsFlags = GradientsFlags::interpolate | GradientsFlags::makeAnySamples;
    p.g.cache().free();
    p.fg->getFg(r, again, 0x408200);
    EXPECT_EQ(again.g, 0.0f);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 1u);
}

TEST(FinalGather, PointsInACreviceAreGatheredButNotCached) {
    // A floor under a ceiling: high above it, or a slot 0.0006 high at a point 4 from the origin
    // (narrower than the gather resolves there).
    for (float height : {5.0f, 0.0006f}) {
        SCOPED_TRACE(height);
        GatherScene g(1);
        Surface* s = g.diffuse(rgb(0.5f, 0.5f, 0.5f), 41100);
        g.geometry.plane(vec(0, 0, 0), vec(0, 1, 0), s, 1);
        g.geometry.plane(vec(0, height, 0), vec(0, -1, 0), s, 2);
        Cube cube;
        cube.lower = vec(-8, -8, -8);
        cube.upper = vec(8, 8, 8);
        g.prepare(cube);
        RayRoot root(0, 5);
        root.init(g.scene());
        root.lights = &g.lightCache;
        Ray r = primaryRay(root, vec(4, 1, 0), vec(0, -1, 0));
        r.tracez(FLT_MAX);
        ASSERT_EQ(g.geometry.idOf(r.obj), 1);
        rgb c;
        g.gatherer(s)->getFg(r, c, 0x408200);
        EXPECT_EQ(g.scene().fgCells().gathers(), 1u);
        EXPECT_EQ(g.cache().sampleCount(), height > 1.0f ? 1u : 0u);
    }
}

} // namespace

namespace {

// Beside a glowing ball the irradiance on the floor grows toward the ball: the sample's
// translational gradient agrees with the change between two gathers a step apart.
TEST(FinalGather, TranslationalGradientFollowsTheIrradianceAcrossTheFloor) {
    GatherScene g(1);
    g.settings().misc.fgRays.set(400, 400, 0.0f);
    Surface* floor = g.diffuse(rgb(0.5f, 0.5f, 0.5f), 41100);
    g.textures.emplace_back(rgb(1.0f, 2.0f, 4.0f));
    SurfaceColored glow(&g.textures.back());
    g.geometry.plane(vec(0, 0, 0), vec(0, 1, 0), floor, 1);
    g.geometry.sphere(vec(1.2f, 0.6f, 0), 0.5f, &glow, 2);
    Cube cube;
    cube.lower = vec(-8, -8, -8);
    cube.upper = vec(8, 8, 8);
    RayRoot root(0, 5);
    auto hitAt = [&](float x) {
        Ray r = primaryRay(root, vec(x, 1, 0), vec(0, -1, 0));
        r.tracez(FLT_MAX);
        return r;
    };
    // A fresh cache for each point: its first gather makes the sample.
    auto sampleAt = [&](float x, ioctree_search<ioctree_gradint_gradient>& s) {
        g.prepare(cube);
        root.init(g.scene());
        Ray r = hitAt(x);
        rgb c;
        g.gatherer(floor)->getFg(r, c, 0x408200);
        EXPECT_EQ(g.cache().sampleCount(), 1u);
        s.query = &r.hitPoint;
        s.hit = &r;
        s.cache = &g.cache();
        s.clear();
        s.search(-1);
        ASSERT_GT(s.weightSum, 0.0f);
    };
    ioctree_search<ioctree_gradint_gradient> a, b;
    float const x0 = -0.2f, x1 = 0.0f;
    sampleAt(x0, a);
    sampleAt(x1, b);
    for (int ch = 0; ch < 3; ch++) {
        SCOPED_TRACE(ch);
        float e0 = a.v[0][ch] / a.weightSum, e1 = b.v[0][ch] / b.weightSum;
        ASSERT_GT(e1, e0 * 1.1f) << "brighter nearer the wall";
        float difference = (e1 - e0) / (x1 - x0);
        vec grad0 = a.v[4 + ch] / a.weightSum, grad1 = b.v[4 + ch] / b.weightSum;
        float mean = (grad0.x + grad1.x) * 0.5f;
        EXPECT_NEAR(mean, difference, 0.3f * difference);
        EXPECT_NEAR(grad1.z, 0.0f, 0.2f * grad1.x) << "no change across the line to the ball";
        EXPECT_NEAR(grad1.y, 0.0f, 1e-4f * grad1.x) << "in the tangent plane";
    }
}

} // namespace

namespace {

// Pre-pass rays measure the contrast between the cached samples around them and gather only
// where it exceeds the cache's neighbour threshold.
TEST(FinalGather, PrePassRaysGatherOnlyWhereNeighboursDiffer) {
    FloorProbe p;
    Ray r = p.floorRay(FG_RAY_PRERENDER);
    // Two equal samples around the point.
    IrradianceOctree& cache = p.g.cache();
    for (float x : {-0.01f, 0.01f}) {
        illumdata d;
        d.position = vec(x, -1, 0);
        d.normal = vec(0, 1, 0);
        d.irradiance = rgb(0.25f, 0.5f, 0.75f);
        for (vec& v : d.rotGrad)
            v = vec(0, 0, 0);
        for (vec& v : d.transGrad)
            v = vec(0, 0, 0);
        d.radius = 0.5f;
        cache.add_sample(0.0f, d.position, &d);
    }
    cache.neighbourThreshold = 0.0f;
    cache.statCount = 0;
    rgb c;
    p.fg->getFg(r, c, 0x408200);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 0u) << "contrast 0 is not above the threshold";
    EXPECT_EQ(cache.statCount, 1);
    EXPECT_EQ(cache.statMax, 0.0f);
    EXPECT_EQ(c.b, 0.75f) << "the best-weighted sample's irradiance";
    // A negative threshold gathers even there; the new sample joins the cache.
    cache.neighbourThreshold = -1.0f;
    p.fg->getFg(r, c, 0x408200);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 1u);
    EXPECT_EQ(cache.sampleCount(), 3u);
    EXPECT_EQ(cache.statCount, 2);
    // Camera rays find the cache without gathering; the pre-pass kind of gatherer, FgQstat,
    // answers pre-pass rays with black.
    Ray camera = p.floorRay();
    p.fg->getFg(camera, c, 0x408200);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 1u);
    EXPECT_GT(c.g, 0.0f);
    FgQstat qstat(p.g.settings().misc.fgRays);
    qstat.getFg(r, c, 0x408200);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(p.g.scene().fgCells().gathers(), 1u);
}

} // namespace

namespace {

// A new sample is blended with the GI frame window before it enters the cache: with no weight
// for the current frame and an earlier frame holding irradiance 7 at the point, the cache keeps
// 7 whatever the gather found; the copy for the window's first octree keeps the gathered value.
TEST(FinalGather, ANewSampleIsBlendedWithTheEarlierFramesBeforeItIsCached) {
    GatherScene g(1);
    Surface* floor = g.diffuse(rgb(0.5f, 0.5f, 0.5f), 41100);
    g.geometry.plane(vec(0, 0, 0), vec(0, 1, 0), floor, 1);
    Cube cube;
    cube.lower = vec(-8, -8, -8);
    cube.upper = vec(8, 8, 8);
    g.prepare(cube);
    illum_time_holder& window = g.scene().timeWindow();
    ASSERT_TRUE(window.irradiance.init(1));
    window.irradiance.current = 0.0f;
    window.irradiance.weightsA[0] = 1.0f;
    window.irradiance.flags = illum_part_info::keepFirst;
    window.initFrame(0, *g.scene().getDefaultView());
    IrradianceOctree* earlier = g.cache().allocClone();
    illumdata stored;
    stored.position = vec(0.2f, 0, 0);
    stored.normal = vec(0, 1, 0);
    stored.radius = 2.0f;
    stored.irradiance = rgb(7, 7, 7);
    for (int c = 0; c < 3; c++)
        stored.rotGrad[c] = stored.transGrad[c] = vec(0, 0, 0);
    earlier->add_sample(0.0f, stored.position, &stored);
    window.irradianceFrames[0] = new frame_illum_info;
    window.irradianceFrames[0]->first = earlier;

    RayRoot root(0, 5);
    root.init(g.scene());
    root.lights = &g.lightCache;
    Ray r = primaryRay(root, vec(0, 1, 0), vec(0, -1, 0));
    r.tracez(FLT_MAX);
    rgb c;
    g.gatherer(floor)->getFg(r, c, 0x408200);
    ASSERT_EQ(g.scene().fgCells().gathers(), 1u);
    ASSERT_EQ(g.cache().sampleCount(), 1u);
    // The one sample of a tree: down the only branch until a node holds it.
    auto onlySample = [](IrradianceOctree const& t) -> illumdata const* {
        for (ioctreenode const* n = t.root(); n;) {
            if (illumdata const* s = n->samples.load()) return s;
            ioctreenode const* next = nullptr;
            for (auto const& child : n->children)
                if (ioctreenode const* k = child.load()) next = k;
            n = next;
        }
        return nullptr;
    };
    ASSERT_EQ(g.cache().sampleCount(), 1u);
    illumdata const* cached = onlySample(g.cache());
    ASSERT_NE(cached, nullptr);
    EXPECT_NEAR(cached->irradiance.g, 7.0f, 1e-5f);
    // Without lights the gather itself finds nothing.
    IrradianceOctree* own = g.cache().sharp_org_x();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->sampleCount(), 1u);
    EXPECT_EQ(onlySample(*own)->irradiance.g, 0.0f);
}

// An emitter of uniform radiance, seen from outside.
class Emitting : public Surface {
public:
    explicit Emitting(rgb l) : radiance(l) {}
    void getcol(Ray const&, rgb& c) const override { c = radiance; }
    rgb radiance;
};

// A sphere of radiance 2 whose emitter the scene's picker holds, radius R, centre at height D
// over the origin.
struct LuminousSphere {
    LuminousSphere(float radius, float height)
        : g(1), emitter(rgb(2.0f, 2.0f, 2.0f)),
          shape(vec(0, height, 0), radius), entry{1.0f, &shape}, extras{nullptr, &entry} {
        g.geometry.sphere(vec(0, height, 0), radius, &emitter, 7);
        g.geometry.items.back().obj.extras = &extras;
        g.geometry.items.back().obj.shape = &shape;
        PhotonPicker& picker = g.scene().photonData().picker;
        picker.elements = new PhotonPickerElement[1]{{&entry, 1.0f}};
        picker.count = 1;
    }
    // Straight overhead the sphere's irradiance over pi is L (R / D)^2.
    static double irradianceOverPi(float radius, float height) {
        return 2.0 * radius * radius / (double(height) * height);
    }
    GatherScene g;
    Emitting emitter;
    ShapeSphere shape;
    LightShapeGroupEntryInfo entry;
    ShapeObjectExtras extras;
};

struct SphereAbove {
    float radius, height;
} const spheresAbove[] = {{0.5f, 3.0f}, {1.0f, 1.5f}};

// A floor point under a luminous sphere: every gatherer (forward alone, hemisphere alone, the two
// mixed) gives the sphere's irradiance over pi.
TEST(FinalGather, ForwardGatheringSeesTheEmittersAsTheHemisphereDoes) {
    for (SphereAbove const& k : spheresAbove) {
        LuminousSphere sphere(k.radius, k.height);
        GatherScene& g = sphere.g;

        AdaptiveVarianceInfo forwardRays, hemisphereRays;
        forwardRays.set(32, 32, 0.0f);
        hemisphereRays.set(64, 64, 0.0f);
        FgForward forward(forwardRays);
        FgQstat hemisphere(hemisphereRays);
        FgForwardMix mix(forwardRays, &hemisphere);

        RayRoot root(0, 4321);
        root.init(g.scene());
        Ray r = primaryRay(root, vec(0.0f, 1.0f, -1.0f), normalized(vec(0, -1, 1)));
        r.dist = std::sqrt(2.0f);
        r.hitPoint = vec(0, 0, 0);
        r.Ng = r.N = r.Ns = vec(0, 1, 0);
        RayLinkSampleWeightBase record;
        record.init(r);
        double expect = LuminousSphere::irradianceOverPi(k.radius, k.height);
        struct Gatherer {
            char const* what;
            FinalGatherer const* gatherer;
            int evaluations;
            double tolerance;
        } const gatherers[] = {{"forward", &forward, 4000, 0.03},
                               {"hemisphere", &hemisphere, 800, 0.04},
                               {"mixed", &mix, 1000, 0.02}};
        for (Gatherer const& each : gatherers) {
            double sum = 0.0;
            for (int i = 0; i < each.evaluations; i++) {
                rgb c;
                each.gatherer->getFg(r, c, 0);
                sum += c.g;
            }
            EXPECT_NEAR(sum / each.evaluations, expect, each.tolerance * expect)
                << each.what << ", radius " << k.radius << " at " << k.height;
        }
        EXPECT_EQ(record.forward, 0.0f) << "the mix leaves the record's count as it found it";
        root.sampleWeights = record.next;
        EXPECT_EQ(forward.usesMap(nullptr), 0x404000);
        EXPECT_EQ(mix.usesMap(nullptr), 0x404000);
    }
}

// Without emitters in the picker forward gathering gives black and the mix only its hemisphere
// part; an irradiance-only query gets black.
TEST(FinalGather, ForwardGatheringWithoutEmitters) {
    GatherScene g(1);
    rgb const E(1.0f, 1.0f, 1.0f);
    ConstantTexture white(E);
    AdaptiveVarianceInfo rays;
    rays.set(16, 16, 0.0f);
    FgForward forward(rays);
    FgQstat hemisphere(rays);
    FgForwardMix mix(rays, &hemisphere);
    GlowingPathFg glowing(&white, &hemisphere, 0, E);
    g.geometry.insideSphere(vec(0, 0, 0), 1.0f, &glowing, 1);
    RayRoot root(0, 99);
    root.init(g.scene());
    Ray r = primaryRay(root, vec(0, 0, 0), vec(0, -1, 0));
    r.dist = 1.0f;
    r.hitPoint = vec(0, -1, 0);
    r.Ng = r.N = r.Ns = vec(0, 1, 0);
    rgb c;
    forward.getFg(r, c, 0);
    EXPECT_EQ(c.g, 0.0f);
    mix.getFg(r, c, 0);
    EXPECT_GT(c.g, 0.0f);
    r.flags |= FG_RAY_PRERENDER;
    forward.getFg(r, c, 0);
    EXPECT_EQ(c.g, 0.0f);
}

// The forward-lit surface gathers on full-quality rays with its own forward gatherer, with
// neither texture factor nor direct light added (the emitters are the light); the irradiance
// cache it adds is empty here.
TEST(FinalGather, ForwardLitSurfaceGathersTheEmittersWithoutItsTexture) {
    for (SphereAbove const& k : spheresAbove) {
        LuminousSphere sphere(k.radius, k.height);
        ConstantTexture half(rgb(0.5f, 0.5f, 0.5f));
        AdaptiveVarianceInfo rays;
        rays.set(32, 32, 0.0f);
        SurfacePmLight surface(&half, rays, 0x40c214);
        EXPECT_EQ(surface.usesMap(nullptr), 0x40c214);
        RayRoot root(0, 777);
        root.init(sphere.g.scene());
        Ray r = primaryRay(root, vec(0.0f, 1.0f, -1.0f), normalized(vec(0, -1, 1)));
        r.dist = std::sqrt(2.0f);
        r.hitPoint = vec(0, 0, 0);
        r.Ng = r.N = r.Ns = vec(0, 1, 0);
        uint32_t const flags = r.flags;
        int const evaluations = 4000;
        double sum = 0.0, sumMulti = 0.0;
        for (int i = 0; i < evaluations; i++) {
            rgb c;
            surface.getcol(r, c);
            sum += c.g;
            RgbMulti m{};
            m.h.clear();
            m.h.addRgb(mbc_rgb);
            surface.getcol(r, m);
            sumMulti += m.c[mbc_indirect].g;
        }
        EXPECT_EQ(r.flags, flags);
        EXPECT_EQ(r.weight, 1.0f);
        EXPECT_EQ(root.sampleWeights, nullptr);
        double expect = LuminousSphere::irradianceOverPi(k.radius, k.height);
        EXPECT_NEAR(sum / evaluations, expect, 0.03 * expect) << "radius " << k.radius;
        EXPECT_NEAR(sumMulti / evaluations, expect, 0.03 * expect) << "the indirect channel";
    }
}

} // namespace

namespace {

// Offline blurring: a new sample is blended with the unblurred samples around it (kept in the
// clone the frame set-up makes), weighted by their weights against its own radius weight.
TEST(FinalGather, OfflineBlurringBlendsANewSampleWithTheUnblurredOnesAround) {
    GatherScene g(1);
    g.settings().ilum.blurOffline = 2.0f;
    Surface* floor = g.diffuse(rgb(0.5f, 0.5f, 0.5f), 41100);
    g.geometry.plane(vec(0, 0, 0), vec(0, 1, 0), floor, 1);
    Cube cube;
    cube.lower = vec(-8, -8, -8);
    cube.upper = vec(8, 8, 8);
    g.prepare(cube);
    g.scene().timeWindow().initFrame(0, *g.scene().getDefaultView());
    IrradianceOctree* unblurred = g.cache().sharp_org_y();
    ASSERT_NE(unblurred, nullptr);
    illumdata near;
    near.position = vec(0.1f, 0, 0);
    near.normal = vec(0, 1, 0);
    near.radius = 2.0f;
    near.radiusWeight = 1.0f;
    near.irradiance = rgb(7, 7, 7);
    for (int c = 0; c < 3; c++)
        near.rotGrad[c] = near.transGrad[c] = vec(0, 0, 0);
    unblurred->add_sample(0.0f, near.position, &near);

    RayRoot root(0, 5);
    root.init(g.scene());
    root.lights = &g.lightCache;
    Ray r = primaryRay(root, vec(0, 1, 0), vec(0, -1, 0));
    r.tracez(FLT_MAX);
    rgb c;
    g.gatherer(floor)->getFg(r, c, 0x408200);
    ASSERT_EQ(g.scene().fgCells().gathers(), 1u);
    ASSERT_EQ(unblurred->sampleCount(), 2u) << "the clone keeps the new sample unblurred too";
    // Without lights the gather finds 0: the blend is 7 B / (B + Rw) with B the weight the
    // neighbour has at the new sample's point (accuracy 2, distance 0.1, radius 2).
    ioctree_search<ioctree_fast> q;
    q.query = &r.hitPoint;
    q.hit = &r;
    q.cache = &g.cache();
    q.clear();
    q.search(-1);
    ASSERT_GT(q.weightSum, 0.0f);
    float B = 1.0f - 0.1f / 4.0f;
    EXPECT_GT(c.g, 0.0f);
    EXPECT_NEAR(q.sum.g / q.weightSum, 7.0f * B / (B + 1.0f), 0.05f);
}

// Render threads share one mixed gatherer, the scene and its picker; each has its own root and
// forward-gather record.
TEST(FinalGather, ThreadsShareForwardGathering) {
    GatherScene g(4);
    Emitting emitter(rgb(1.0f, 1.0f, 1.0f));
    g.geometry.sphere(vec(0, 2, 0), 0.5f, &emitter, 7);
    ShapeSphere shape(vec(0, 2, 0), 0.5f);
    LightShapeGroupEntryInfo entry{1.0f, &shape};
    ShapeObjectExtras extras{nullptr, &entry};
    g.geometry.items.back().obj.extras = &extras;
    PhotonPicker& picker = g.scene().photonData().picker;
    picker.elements = new PhotonPickerElement[1]{{&entry, 1.0f}};
    picker.count = 1;
    AdaptiveVarianceInfo rays;
    rays.set(16, 16, 0.0f);
    FgQstat hemisphere(rays);
    FgForwardMix mix(rays, &hemisphere);
    ConstantTexture white(rgb(1.0f, 1.0f, 1.0f));
    SurfacePmLight forwardLit(&white, rays, 0x40c214);
    std::vector<double> means(4, 0.0), forwardLitMeans(4, 0.0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; t++)
        pool.emplace_back([&, t] {
            RayRoot root(t, 17 + t);
            root.init(g.scene());
            Ray r = primaryRay(root, vec(0.0f, 1.0f, -1.0f), normalized(vec(0, -1, 1)));
            r.hitPoint = vec(0.1f * t, 0, 0);
            r.Ng = r.N = r.Ns = vec(0, 1, 0);
            RayLinkSampleWeightBase record;
            record.init(r);
            for (int i = 0; i < 100; i++) {
                rgb c;
                mix.getFg(r, c, 0);
                means[t] += c.g / 100.0;
                forwardLit.getcol(r, c);
                forwardLitMeans[t] += c.g / 100.0;
            }
            root.sampleWeights = record.next;
        });
    for (std::thread& t : pool)
        t.join();
    for (double m : means)
        EXPECT_NEAR(m, 0.0625, 0.1 * 0.0625);
    for (double m : forwardLitMeans)
        EXPECT_NEAR(m, 0.0625, 0.1 * 0.0625);
}

} // namespace
