#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "core/threads.h"
#include "lights/background.h"
#include "lights/background_nodes.h"
#include "lights/environments.h"
#include "lights/phy_sky.h"
#include "lights/phy_sky_hosek.h"
#include "lights/phy_sky_preetham.h"
#include "lights/sky_test_data.h"
#include "shading/shader_compile_context.h"
#include "shading/standard_texture_node.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A ray from the origin in direction d that hit nothing.
Ray missRay(vec const& d, uint32_t flags = 0, float weight = 1.0f) {
    Ray r{};
    r.origin = vec(0, 0, 0);
    r.direction = d;
    r.dist = FLT_MAX;
    r.flags = flags;
    r.weight = weight;
    return r;
}

RgbMulti sampleWithChannels() {
    RgbMulti m{};
    for (uint8_t c : {uint8_t(mbc_rgb), uint8_t(mbc_luminosity), uint8_t(mbc_other), uint8_t(mbc_direct)})
        m.addChannel(c);
    m.h.addFloat(mbf_alpha);
    m.h.addFloat(mbf_distance);
    for (rgb& c : m.c)
        c = rgb(9, 9, 9);
    m.alpha = 9;
    m.distance = 9;
    return m;
}

rgb look(Surface const& s, vec const& d, uint32_t flags = 0) {
    Ray r = missRay(d, flags);
    rgb c(-1, -1, -1);
    s.getRay(&r, c);
    return c;
}

void expectRgb(rgb const& c, rgb const& want, float tolerance, const char* what) {
    EXPECT_NEAR(c.r, want.r, tolerance) << what;
    EXPECT_NEAR(c.g, want.g, tolerance) << what;
    EXPECT_NEAR(c.b, want.b, tolerance) << what;
}

class CompiledBackgrounds : public ::testing::Test {
protected:
    MultiByteAllocator memory{1 << 16, 1 << 10, 8};
    MShaderCompileContext ctx{&memory};
};

// The gradient: above the horizon (t = up . d > 0) from horizon to zenith, below it from the
// lower horizon to the nadir, linear in t; exponents bend the blend.
TEST_F(CompiledBackgrounds, GradientSkiesBlendByTheHeightOfTheDirection) {
    const rgba zenith(0, 0, 1, 0.5f), horizon(1, 0, 0, 1), nadir(0, 1, 0, 0), lower(1, 1, 0, 0.25f);
    const vec up(0, -1, 0);
    BackgroundSky sky(up, zenith, horizon, nadir, lower);
    const float s = std::sqrt(0.5f);
    struct Case {
        vec d;
        rgba want;
    } cases[] = {
        {vec(0, -1, 0), zenith},
        {vec(0, 1, 0), nadir},
        {vec(1, 0, 0), lower}, // t = 0 belongs to the ground side
        {vec(0, -0.5f, std::sqrt(0.75f)), rgba(0.5f, 0, 0.5f, 0.75f)},
        {vec(s, s, 0), rgba(1 - s, 1, 0, 0.25f * (1 - s))},
    };
    for (Case const& c : cases) {
        rgba out;
        sky.cola(c.d, &out);
        EXPECT_NEAR(out.r, c.want.r, 1e-6f) << c.d.x << " " << c.d.y;
        EXPECT_NEAR(out.g, c.want.g, 1e-6f) << c.d.x << " " << c.d.y;
        EXPECT_NEAR(out.b, c.want.b, 1e-6f) << c.d.x << " " << c.d.y;
        EXPECT_NEAR(out.a, c.want.a, 1e-6f) << c.d.x << " " << c.d.y;
        // With both exponents 1 the two gradients agree everywhere.
        BackgroundSkyExt same(up, zenith, horizon, nadir, lower, 1, 1);
        rgba other;
        same.cola(c.d, &other);
        EXPECT_NEAR(other.r, out.r, 1e-6f);
        EXPECT_NEAR(other.a, out.a, 1e-6f);
    }
    // Exponent 2 at t = 0.5: F = 0.25 of the horizon, 0.75 of the zenith; ground exponent 3 at
    // t = -0.5: F = 0.125 of the lower horizon.
    BackgroundSkyExt bent(up, zenith, horizon, nadir, lower, 2, 3);
    rgba a, b;
    bent.cola(vec(0, -0.5f, std::sqrt(0.75f)), &a);
    EXPECT_NEAR(a.r, 0.25f, 1e-6f);
    EXPECT_NEAR(a.b, 0.75f, 1e-6f);
    bent.cola(vec(0, 0.5f, std::sqrt(0.75f)), &b);
    EXPECT_NEAR(b.r, 0.125f, 1e-6f);
    EXPECT_NEAR(b.g, 1.0f, 1e-6f);
}

// A node of four equal colours compiles to one constant; of four zero colours to the black
// background, which answers black and clears every channel.
TEST_F(CompiledBackgrounds, SkyNodesFoldConstantsAndBlack) {
    MBackgroundSky grey(rgba(0.3f, 0.3f, 0.3f, 1));
    Texture* t = grey.getTexture(ctx);
    ASSERT_NE(t, nullptr);
    rgb c;
    ASSERT_TRUE(t->color(&c)) << "one constant";
    EXPECT_FLOAT_EQ(c.g, 0.3f);
    Surface* s = MBackground::fromNode(grey, ctx);
    ASSERT_NE(s, nullptr);
    expectRgb(look(*s, vec(0, 1, 0)), rgb(0.3f, 0.3f, 0.3f), 0, "grey everywhere");

    MBackgroundSky black(rgba(0, 0, 0, 0));
    Surface* b = MBackground::fromNode(black, ctx);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->isLight(), nullptr) << "the black background emits nothing";
    expectRgb(look(*b, vec(0, -1, 0)), rgb(0, 0, 0), 0, "black");
    RgbMulti m = sampleWithChannels();
    Ray r = missRay(vec(1, 0, 0));
    b->getRay(&r, m);
    for (int ch : {mbc_rgb, mbc_luminosity, mbc_other, mbc_direct})
        EXPECT_EQ(m.c[ch].r + m.c[ch].g + m.c[ch].b, 0.0f) << ch;
    EXPECT_EQ(m.alpha, 0.0f);
    EXPECT_EQ(m.distance, FLT_MAX);
    EXPECT_EQ(MBackground::fromNode(black, ctx)->pathFlags(), 0x12);

    // Without an allocator nothing is made.
    MShaderCompileContext none;
    MBackgroundSky sky(rgba(1, 0, 0, 1), rgba(0, 1, 0, 1), rgba(0, 0, 1, 1), rgba(1, 1, 1, 1), vec(0, -1, 0));
    EXPECT_EQ(sky.getTexture(none), nullptr);
    EXPECT_EQ(MBackground::fromNode(sky, none), nullptr);
}

// An emitting background fills the main colour and "othr" with the colour seen in the ray's
// direction, and its alpha from the texture's alpha.
TEST_F(CompiledBackgrounds, EmissionFillsColourOtherAndAlpha) {
    MBackgroundSky sky(rgba(1, 0, 0, 1), rgba(1, 0, 0, 1), rgba(0, 0, 1, 0.5f), rgba(0, 1, 0, 0),
                       vec(0, -1, 0));
    Surface* s = MBackground::fromNode(sky, ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->isLight(), nullptr) << "an emitter";
    EXPECT_EQ(s->pathFlags(), 0x12);
    RgbMulti m = sampleWithChannels();
    Ray r = missRay(vec(0, -1, 0));
    s->getRay(&r, m);
    expectRgb(m.c[mbc_rgb], rgb(0, 0, 1), 0, "zenith");
    expectRgb(m.c[mbc_other], rgb(0, 0, 1), 0, "in othr");
    expectRgb(m.c[mbc_luminosity], rgb(0, 0, 0), 0, "nothing else");
    EXPECT_FLOAT_EQ(m.alpha, 0.5f);
    EXPECT_EQ(r.hitPoint.y, -1.0f) << "the hit point of a background ray is its direction";

    MBackgroundDirections directions;
    Surface* d = MBackground::fromNode(directions, ctx);
    ASSERT_NE(d, nullptr);
    expectRgb(look(*d, vec(0.6f, 0, -0.8f)), rgb(0.8f, 0.5f, 0.1f), 1e-6f, "directions as colours");
}

// An image seen as a spherical background: the given axes are negated, so with the identity the
// image's upper half lies toward -y (up). Each pixel centre (u, v) of a 4 x 2 image is seen in
// the direction of elevation pi (v - 0.5) above the horizon and longitude 2 pi (0.5 - u), counted
// from -x toward -z.
TEST_F(CompiledBackgrounds, ImageBackgroundShowsEachPixelInItsDirection) {
    BitmapFloatRGB* image = new BitmapFloatRGB;
    image->alloc(4, 2);
    ASSERT_EQ(image->width(), 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image->putcol(x, y, rgb(0.1f + 0.2f * x, 0.25f + 0.5f * y, 0.05f * (x + 4 * y)));
    OneBitmapEntry entry(image);
    SharedLinkAuto<Bitmap> link = entry.link();
    MMapping mapping;
    mapping.kind = MMapping::kindSphereDirections;
    mapping.frame = axis(vec(-1, 0, 0), vec(0, -1, 0), vec(0, 0, -1));
    MStandardTexture node(link, mapping);
    link.release();
    Surface* s = MBackground::fromNode(node, ctx);
    ASSERT_NE(s, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            double u = (x + 0.5) / 4, v = (y + 0.5) / 2;
            double e = pi * (v - 0.5), phi = 2 * pi * (0.5 - u);
            vec d(float(-std::cos(e) * std::cos(phi)), float(-std::sin(e)),
                  float(-std::cos(e) * std::sin(phi)));
            rgb want(0.1f + 0.2f * x, 0.25f + 0.5f * y, 0.05f * (x + 4 * y));
            expectRgb(look(*s, d), want, 1e-4f, (std::to_string(x) + "," + std::to_string(y)).c_str());
        }
}

// The sun disc: seen at its true size by rays without differentials, twice as wide and a
// quarter as bright by rays whose footprint is negligible, not at all by final-gather rays.
TEST_F(CompiledBackgrounds, SunDiscFollowsTheRayFootprint) {
    const vec towardSun = normalized(vec(0.3f, -1, 0.2f));
    PhySkyZero* sky = new PhySkyZero(towardSun, rgb(2, 3, 4), 1.0f, PhySky::sunDiscSolidAngle);
    sky->flags = PhySky::flagBackgroundSun;
    SharedLinkAuto<MiscSharedObject> link;
    link.assign(SharedHolderLinkBase(sky, 0));
    MBackgroundPhySky node(nullptr, link, 0.5f, 0, 0);
    link.release();
    Surface* s = node.getBackground(ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ctx.flags & MBackground::flagDummyUsed, 0) << "a real sky";
    ASSERT_GT(dot(sky->sunDir, towardSun), 0.99f);
    const vec sun = sky->sunDir;
    // A direction 1.5 disc radii from the sun's centre.
    const float radius = std::acos(sky->sunCos);
    vec side = normalized(cross(sun, vec(1, 0, 0)));
    vec beside = normalized(sun * std::cos(1.5f * radius) + side * std::sin(1.5f * radius));

    rgb centre = look(*s, sun);
    expectRgb(centre, sky->sunColour, 1e-3f * sky->sunColour.b, "the disc's centre");
    expectRgb(look(*s, beside), rgb(0, 0, 0), 0, "outside the disc");
    expectRgb(look(*s, sun, RAYF_FINAL_GATHER), rgb(0, 0, 0), 0, "gather rays see no sun");

    // Tiny differentials: both weights tend to one half.
    Ray r = missRay(beside, RAYF_DIFFERENTIALS);
    r.rd.dDdx = side * 1e-9f;
    r.rd.dDdy = cross(sun, side) * 1e-9f;
    rgb wide;
    s->getRay(&r, wide);
    rgb const& sc = sky->sunColour;
    expectRgb(wide, rgb(0.25f * sc.r, 0.25f * sc.g, 0.25f * sc.b), 1e-3f * sc.b,
              "a quarter of the sun's colour");
    EXPECT_NEAR(sc.g / sc.r, 1.5f, 1e-5f) << "the colour given";
    // The multi-channel form writes the sun into "lumi" as well, and the node's alpha.
    RgbMulti m = sampleWithChannels();
    Ray r2 = missRay(sun);
    s->getRay(&r2, m);
    expectRgb(m.c[mbc_luminosity], sky->sunColour, 1e-3f * sky->sunColour.b, "lumi");
    EXPECT_FLOAT_EQ(m.alpha, 0.5f);
}

// A link to something that is no sky compiles to the black background and the neutral
// environment, and says a stand-in was used.
TEST_F(CompiledBackgrounds, NodeWithoutSkyGivesBlackAndNeutral) {
    MBackgroundPhySky node(nullptr, SharedLinkAuto<MiscSharedObject>(), 1.0f, 1, 0);
    Surface* s = node.getBackground(ctx);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(ctx.flags & MBackground::flagDummyUsed, 0);
    expectRgb(look(*s, vec(0, -1, 0)), rgb(0, 0, 0), 0, "black");
    Environment* e = node.getEnvironment(ctx);
    ASSERT_NE(e, nullptr);
    Ray r = missRay(vec(1, 0, 0));
    rgb c(0.2f, 0.3f, 0.4f);
    e->modifycol(c, r);
    expectRgb(c, rgb(0.2f, 0.3f, 0.4f), 0, "unchanged");
}

class Atmosphere : public SkyDataTest {
protected:
    void SetUp() override {
        SkyDataTest::SetUp();
        if (HasFatalFailure()) return;
        sky = new PhySkyPreetham(normalized(vec(0.5f, -0.6f, 0.3f)), 2.5f, 1.0f, axis::identity(), 1.0f,
                                 PhySky::sunDiscSolidAngle);
        link.assign(SharedHolderLinkBase(sky, 0));
    }
    void TearDown() override {
        link.release();
        SkyDataTest::TearDown();
    }
    // The colour c seen through the environment along a level ray that hit something at length.
    rgb through(Environment const& e, rgb c, float length, float weight = 1.0f) {
        Ray r = missRay(vec(0.8f, 0, 0.6f), 0, weight);
        r.dist = length;
        e.modifycol(c, r);
        return c;
    }
    PhySkyPreetham* sky = nullptr;
    SharedLinkAuto<MiscSharedObject> link;
    ez_group_implementation group;
    MultiByteAllocator memory{1 << 16, 1 << 10, 8};
    MShaderCompileContext ctx{&memory};
};

// Along a level ray the colour becomes c T + L, T the exponential of the optical depth of both
// scattering layers over the stretch from the observer's height (1000 m above the model's
// ground), and in the nearly uniform air a stretch of 2s is two stretches of s one behind the
// other.
TEST_F(Atmosphere, FogAttenuatesByTheOpticalDepthAndAddsAirlight) {
    MBackgroundPhySky node(&group, link, 0, 0, 0);
    Environment* fog = node.getEnvironment(ctx);
    ASSERT_NE(fog, nullptr);
    ASSERT_EQ(ctx.flags & MBackground::flagDummyUsed, 0);
    ASSERT_TRUE(sky->volumetricsReady) << "the environment builds the sky's tables";
    const double a1 = 0.83331810215394e-3, a2 = 0.11360016092149e-3, h0 = 1000;
    const RiRgb bp = sky->model.beta_p, bm = sky->model.beta_m;
    for (float s : {2000.0f, 8000.0f, 30000.0f}) {
        rgb L = through(*fog, rgb(0, 0, 0), s);
        rgb TL = through(*fog, rgb(1, 1, 1), s);
        // The model lifts a level direction to a slope of 0.001 above the horizon.
        const double mu = 0.001 / std::sqrt(1 + 1e-6);
        auto column = [&](double alpha) {
            return std::exp(-alpha * h0) * (1 - std::exp(-alpha * mu * s)) / (alpha * mu);
        };
        double T = std::exp(-(bp.g * column(a1) + bm.g * column(a2)));
        EXPECT_NEAR(TL.g - L.g, T, T * 5e-3) << s;
        EXPECT_GT(L.g, 0.0f) << "the air adds light";
        // Linear in the colour: c T + L.
        rgb c = through(*fog, rgb(0.5f, 2, 4), s);
        EXPECT_NEAR(c.b, 4 * (TL.b - L.b) + L.b, 1e-4f * c.b);
        // Two stretches of s make one of 2s.
        rgb twice = through(*fog, through(*fog, rgb(0.5f, 2, 4), s), s);
        rgb whole = through(*fog, rgb(0.5f, 2, 4), 2 * s);
        expectRgb(whole, twice, 0.01f * whole.g, "2s = s + s");
    }
    // Further is dimmer for a bright object.
    EXPECT_LT(through(*fog, rgb(50, 50, 50), 20000).g, through(*fog, rgb(50, 50, 50), 2000).g);
}

// Which rays the aerial perspective touches: weight above 0 always; weight 0 only with flag 0x02,
// or with 0x08 when the ray hit nothing.
TEST_F(Atmosphere, RaysOfWeightZeroAreLeftAloneUnlessAskedFor) {
    struct Case {
        int flags;
        float weight;
        bool missed, changes;
    } cases[] = {
        {0, 1, false, true},   {0, 0, false, false},    {0, 0, true, false},    {0x02, 0, false, true},
        {0x08, 0, true, true}, {0x08, 0, false, false}, {0x0a, 0, false, true},
    };
    for (Case const& c : cases) {
        ev_physky fog(group, sky, c.flags);
        Ray r = missRay(vec(0.8f, 0, 0.6f), 0, c.weight);
        r.dist = c.missed ? FLT_MAX : 5000.0f;
        rgb col(1, 1, 1);
        fog.modifycol(col, r);
        EXPECT_EQ(col.g != 1.0f, c.changes) << c.flags << " " << c.weight << " " << c.missed;
        EXPECT_TRUE(col.isFinite());
        // The multi-channel form changes the main colour only.
        RgbMulti m = sampleWithChannels();
        m.c[mbc_rgb] = rgb(1, 1, 1);
        fog.modifycol(m, r);
        EXPECT_EQ(m.c[mbc_rgb].g, col.g);
        EXPECT_EQ(m.c[mbc_other].g, 9.0f);
    }
}

// A table applies its members in order: fog then a tint differs from a tint then fog, since the
// fog adds light that the tint then filters.
TEST_F(Atmosphere, TableAppliesItsMembersInOrder) {
    struct Tint : Environment {
        using Environment::modifycol;
        void modifycol(rgb& c, Ray&) const override { c.g *= 0.5f; }
    } tint;
    ev_physky fog(group, sky, 0);
    ev_table* a = ev_table::make(ctx, 2);
    ev_table* b = ev_table::make(ctx, 2);
    ASSERT_TRUE(a && b);
    a->members()[0] = &fog;
    a->members()[1] = &tint;
    b->members()[0] = &tint;
    b->members()[1] = &fog;
    rgb fogged = through(fog, rgb(1, 1, 1), 10000);
    rgb first = through(*a, rgb(1, 1, 1), 10000);
    rgb second = through(*b, rgb(1, 1, 1), 10000);
    EXPECT_FLOAT_EQ(first.g, fogged.g * 0.5f);
    EXPECT_FLOAT_EQ(second.g, through(fog, rgb(1, 0.5f, 1), 10000).g);
    EXPECT_GT(second.g, first.g);
    EXPECT_EQ(through(*ev_table::make(ctx, 0), rgb(1, 2, 3), 10).g, 2.0f) << "an empty table";
}

// The sky background with its aerial perspective to infinity: finite, and for a sky without
// aerial perspective (Hosek-Wilkie) the same as the plain sky background.
TEST_F(Atmosphere, SkyBackgroundWithPerspective) {
    MBackgroundPhySky with(&group, link, 1, 1, 0), plain(&group, link, 1, 0, 0);
    Surface* a = with.getBackground(ctx);
    Surface* b = plain.getBackground(ctx);
    ASSERT_TRUE(a && b);
    for (vec d : {vec(0.8f, 0, 0.6f), vec(0, -1, 0), normalized(vec(1, -0.1f, 0))}) {
        rgb seen = look(*a, d), bare = look(*b, d);
        EXPECT_TRUE(seen.isFinite());
        EXPECT_GT(seen.g, 0.0f) << d.x << " " << d.y << " " << d.z << " bare " << bare.g;
    }
    PhySkyHosek* hosek = new PhySkyHosek(normalized(vec(0.5f, -0.6f, 0.3f)), 3, 1, axis::identity(),
                                         rgb(0.3f, 0.3f, 0.3f), 1, PhySky::sunDiscSolidAngle, 0, 0);
    ASSERT_TRUE(hosek->dataReady());
    SharedLinkAuto<MiscSharedObject> h;
    h.assign(SharedHolderLinkBase(hosek, 0));
    MBackgroundPhySky hw(&group, h, 1, 1, 0), hp(&group, h, 1, 0, 0);
    h.release();
    Surface* c = hw.getBackground(ctx);
    Surface* d = hp.getBackground(ctx);
    for (vec dir : {vec(0.8f, 0, 0.6f), vec(0, -1, 0)}) {
        rgb x = look(*c, dir), y = look(*d, dir);
        EXPECT_EQ(x.r, y.r);
        EXPECT_EQ(x.b, y.b);
    }
}

// Render threads read one background and one environment at once: each thread's answers are
// those of a lone caller (run under ThreadSanitizer too).
TEST_F(Atmosphere, ManyThreadsReadOneSkyAtOnce) {
    sky->flags = PhySky::flagBackgroundSun;
    MBackgroundPhySky node(&group, link, 1, 1, 0);
    Surface* background = node.getBackground(ctx);
    Environment* fog = node.getEnvironment(ctx);
    ASSERT_TRUE(background && fog);
    constexpr int directions = 64, threads = 4;
    auto direction = [](int i) {
        double a = 2 * pi * i / directions, e = 0.7 * std::sin(3.0 * i);
        return vec(float(std::cos(e) * std::cos(a)), float(-std::sin(e)), float(std::cos(e) * std::sin(a)));
    };
    auto trace = [&](int i) {
        rgb c = look(*background, direction(i));
        Ray r = missRay(direction(i));
        r.dist = 1000.0f * float(i + 1);
        fog->modifycol(c, r);
        return c;
    };
    std::vector<rgb> alone(directions);
    for (int i = 0; i < directions; ++i)
        alone[i] = trace(i);
    std::vector<std::vector<rgb>> seen(threads, std::vector<rgb>(directions));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < directions; ++i)
                    seen[t][(i + t * 7) % directions] = trace((i + t * 7) % directions);
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < directions; ++i) {
            EXPECT_EQ(seen[t][i].r, alone[i].r) << t << " " << i;
            EXPECT_EQ(seen[t][i].b, alone[i].b) << t << " " << i;
        }
}

} // namespace
