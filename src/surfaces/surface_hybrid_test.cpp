#include "surfaces/surface_hybrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shapes/p_ver.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_side_switch.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// A hit at the origin of the plane z = 0 (normal +z), met along d.
Ray hitAlong(TestScene& scene, vec const& d, float weight = 1.0f) {
    Ray r = scene.ray(vec(0, 0, 0) - normalized(d), d, weight);
    r.dist = 1.0f;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    return r;
}

// A percent hybrid over the surfaces with the weights, in the entry storage given.
void fillPercent(SurfaceHybrid& h, std::vector<SurfaceHybridPercentEntry>& store,
                 std::vector<Surface*> const& s, std::vector<float> const& w) {
    store.clear();
    for (size_t i = 0; i < s.size(); i++)
        store.push_back(SurfaceHybridPercentEntry{s[i], w[i]});
    h.entries = store.data();
    h.initEntries(static_cast<int>(store.size()));
    h.init();
}

// A photon-catching surface that counts what reaches it.
class PhotonCounter : public Recorder {
public:
    using Recorder::Recorder;
    void putcol(Ray const&, rgb const& power) const override {
        ++photons;
        last = power;
    }
    mutable int photons = 0;
    mutable rgb last{0, 0, 0};
};

// Full-quality rays see the weighted sum of the entries exactly; approximate rays see it on
// average, whether the weights sum to 1, to more (the intervals wrap round) or to less.
TEST(Hybrids, TheResponseIsTheWeightedSumOfTheEntries) {
    struct Case {
        std::vector<float> w;
    } cases[] = {{{0.3f, 0.7f, 0.0f}}, {{0.6f, 0.6f, 0.1f}}, {{2.5f, 0.25f, 0.5f}}, {{0.1f, 0.2f, 0.3f}}};
    for (Case const& c : cases) {
        Recorder a(rgb(1, 0, 0)), b(rgb(0, 1, 0)), d(rgb(0.2f, 0.2f, 1));
        SurfaceHybrid h;
        std::vector<SurfaceHybridPercentEntry> store;
        fillPercent(h, store, {&a, &b, &d}, c.w);
        rgb expected(c.w[0] * 1 + c.w[2] * 0.2f, c.w[1] + c.w[2] * 0.2f, c.w[2]);
        TestScene scene;
        Ray r = hitAlong(scene, vec(0, 0, -1));
        rgb exact;
        h.getcol(r, exact);
        EXPECT_TRUE(near(exact, expected, 1e-6f));

        Ray approx = hitAlong(scene, vec(0, 0, -1), 0.0f);
        const int n = 40000;
        double sum[3] = {0, 0, 0};
        for (int i = 0; i < n; i++) {
            rgb x;
            h.getcol(approx, x);
            sum[0] += x.r;
            sum[1] += x.g;
            sum[2] += x.b;
        }
        EXPECT_TRUE(near(rgb(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)), expected, 0.02f));
        EXPECT_EQ(approx.weight, 0.0f);
    }
}

// Each approximate lookup evaluates the entries whose interval (open at its start, closed at its
// end, wrapping round at 1) holds the draw; the draw is the next number of the ray's generator.
TEST(Hybrids, ApproximateRaysEvaluateTheEntriesWhoseIntervalHoldsTheDraw) {
    struct Case {
        float w0, w1;
    } cases[] = {{0.3f, 0.7f}, {0.6f, 0.6f}, {2.5f, 0.2f}, {0.2f, 0.3f}};
    for (Case const& c : cases) {
        Recorder a(rgb(1, 0, 0)), b(rgb(0, 1, 0));
        SurfaceHybrid h;
        std::vector<SurfaceHybridPercentEntry> store;
        fillPercent(h, store, {&a, &b}, {c.w0, c.w1});
        TestScene scene;
        Ray r = hitAlong(scene, vec(0, 0, -1), 0.0f);
        for (int i = 0; i < 2000; i++) {
            prand_ctx copy = scene.root;
            float u = rand(&copy);
            rgb x;
            h.getcol(r, x);
            float e0 = std::fmin(c.w0, 1.0f);
            bool in0 = u > 0.0f && u <= e0;
            float s1 = e0, e1 = e0 + std::fmin(c.w1, 1.0f);
            bool in1 = (u > s1 && u <= e1) || (e1 > 1.0f && u > 0.0f && u <= e1 - 1.0f);
            EXPECT_EQ(x.r, in0 ? std::fmax(c.w0, 1.0f) : 0.0f) << u;
            EXPECT_EQ(x.g, in1 ? std::fmax(c.w1, 1.0f) : 0.0f) << u;
        }
    }
}

// The entry that reads the global photon map is asked on every approximate lookup, with its
// weight as factor, and takes no interval from the others.
TEST(Hybrids, TheMapEntryIsAskedOnEveryApproximateLookup) {
    class MapReader : public Recorder {
    public:
        using Recorder::Recorder;
        Texture const* surfaceDiffuseTexture() const override { return &tex; }
        ConstTexture tex{rgba(1, 1, 1, 1)};
    };
    MapReader map(rgb(1, 0, 0));
    map.uses = 0x14;
    Recorder a(rgb(0, 1, 0)), b(rgb(0, 0, 1));
    SurfaceHybrid h;
    std::vector<SurfaceHybridPercentEntry> store;
    fillPercent(h, store, {&a, &map, &b}, {0.5f, 0.25f, 0.5f});
    ASSERT_EQ(h.mapEntry, 1);
    TestScene scene;
    Ray r = hitAlong(scene, vec(0, 0, -1), 0.0f);
    int picksA = 0;
    for (int i = 0; i < 1000; i++) {
        rgb x;
        h.getcol(r, x);
        EXPECT_EQ(x.r, 0.25f);
        EXPECT_EQ(x.g + x.b, 1.0f) << "exactly one of the others, their weights summing to 1";
        picksA += x.g > 0.0f;
    }
    EXPECT_EQ(map.rays.size(), 1000u);
    EXPECT_NEAR(picksA / 1000.0, 0.5, 0.06);
    // The sample form: a Fresnel entry of weight 0 is not asked and counts as black with alpha 1.
    Recorder glow(rgb(1, 1, 1));
    glow.multiAlpha = 0.5f;
    SurfaceFresnelHybrid f;
    SurfaceHybridFresnelPercentEntry e[2] = {{&glow, 1.0f, 0.0f}, {&a, 0.0f, 1.0f}};
    f.entries = e;
    f.ior = 1.0f; // nothing is reflected: the first entry weighs 0
    f.initEntries(2);
    f.init();
    RgbMulti m = colourSample();
    Ray full = hitAlong(scene, vec(0, 0, -1));
    f.getcol(full, m);
    EXPECT_TRUE(glow.rays.empty());
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0, 1, 0), 0.0f));
    EXPECT_EQ(m.alpha, 1.0f);
}

// The precise walk lowers each entry's ray weight to its share and skips entries of weight 0;
// the sample form asks them all and multiplies the alphas. Weight and flags come back.
TEST(Hybrids, ThePreciseWalkLowersEachEntrysWeight) {
    class WeightProbe : public Recorder {
    public:
        using Recorder::Recorder;
        void getcol(Ray const& r, rgb& c) const override {
            weights.push_back(r.weight);
            Recorder::getcol(r, c);
        }
        mutable std::vector<float> weights;
    };
    WeightProbe a(rgb(0.5f, 1, 1)), b(rgb(1, 1, 1));
    b.multiAlpha = 0.5f;
    a.multiAlpha = 0.8f;
    SurfaceHybrid h;
    std::vector<SurfaceHybridPercentEntry> store;
    fillPercent(h, store, {&a, &b}, {0.5f, 0.0f});
    TestScene scene;
    Ray r = hitAlong(scene, vec(0, 0, -1), 0.8f);
    r.flags |= RAYF_DIFFERENTIALS;
    rgb c;
    h.getcol(r, c);
    EXPECT_TRUE(near(c, rgb(0.25f, 0.5f, 0.5f), 0.0f));
    ASSERT_EQ(a.weights.size(), 1u);
    EXPECT_FLOAT_EQ(a.weights[0], 0.4f);
    EXPECT_TRUE(b.weights.empty());
    EXPECT_EQ(r.weight, 0.8f);
    EXPECT_NE(r.flags & RAYF_DIFFERENTIALS, 0u);

    RgbMulti m = colourSample();
    h.getcol(r, m);
    EXPECT_EQ(b.rays.size(), 1u);
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0.25f, 0.5f, 0.5f), 1e-7f));
    EXPECT_FLOAT_EQ(m.alpha, 0.4f);
}

// The independent form of the unpolarised Fresnel reflectance, from Snell's law.
float fresnelSnell(float cosi, float n1, float n2) {
    float sint = n1 / n2 * std::sqrt(std::fmax(0.0f, 1.0f - cosi * cosi));
    if (sint >= 1.0f) return 1.0f;
    float cost = std::sqrt(1.0f - sint * sint);
    float rs = (n1 * cosi - n2 * cost) / (n1 * cosi + n2 * cost);
    float rp = (n1 * cost - n2 * cosi) / (n1 * cost + n2 * cosi);
    return (rs * rs + rp * rp) / 2.0f;
}

// A reflecting entry weighted by F and a refracting one by 1 - F follow the Fresnel curve: about
// 4 % at normal incidence on glass, rising to all at grazing incidence; inside the glass past the
// critical angle everything is reflected. An index of 1 reflects nothing.
TEST(Hybrids, AFresnelHybridFollowsTheFresnelCurve) {
    struct Case {
        float ior, degrees;
        bool inside;
    } cases[] = {{1.5f, 0, false}, {1.5f, 45, false}, {1.5f, 80, false},  {1.5f, 89.9f, false},
                 {1.5f, 20, true}, {1.5f, 60, true},  {1.33f, 70, false}, {1.0f, 50, false}};
    for (Case const& c : cases) {
        Recorder mirror(rgb(1, 0, 0)), glass(rgb(0, 1, 0));
        SurfaceFresnelHybrid h;
        SurfaceHybridFresnelPercentEntry e[2] = {{&mirror, 1.0f, 0.0f}, {&glass, -1.0f, 1.0f}};
        h.entries = e;
        h.ior = c.ior;
        h.initEntries(2);
        h.init();
        float a = c.degrees * 3.14159265f / 180.0f;
        vec d(std::sin(a), 0.0f, c.inside ? std::cos(a) : -std::cos(a));
        TestScene scene;
        Ray r = hitAlong(scene, d);
        rgb x;
        h.getcol(r, x);
        float F = c.inside ? fresnelSnell(std::cos(a), c.ior, 1.0f) : fresnelSnell(std::cos(a), 1.0f, c.ior);
        EXPECT_NEAR(x.r, F, 2e-4f) << c.ior << " " << c.degrees << " " << c.inside;
        EXPECT_NEAR(x.g, 1.0f - F, 2e-4f);
    }
    // The two closed ends.
    EXPECT_NEAR(hybridFresnelReflectance(-1.0f, 1.5f), 0.04f, 1e-6f);
    EXPECT_NEAR(hybridFresnelReflectance(-1e-4f, 1.5f), 1.0f, 1e-3f);
}

// The transparency texture's red channel weighs the transparent entry, the rest the opaque one;
// a back-transparent hybrid hit from behind is its transparent entry alone, and opaque entries
// switched off from behind leave t times the transparent one.
TEST(Hybrids, ATransparencyHybridBlendsByTheTexture) {
    ConstTexture t(rgba(0.25f, 0.9f, 0.9f, 1));
    Recorder clear(rgb(0, 0, 1)), opaque(rgb(1, 0, 0));
    SurfaceTransparencyHybrid h;
    SurfaceHybridEntry e[2] = {{&clear}, {&opaque}};
    h.entries = e;
    h.initRedHybrid(&t, 0, 1, 1);
    h.initEntries(2);
    h.init();
    TestScene scene;
    struct Case {
        char backTransparent;
        signed char backOpaqueOff;
        vec d;
        rgb expected;
    } cases[] = {
        {0, 0, vec(0, 0, -1), rgb(0.75f, 0, 0.25f)}, {0, 0, vec(0, 0, 1), rgb(0.75f, 0, 0.25f)},
        {1, 0, vec(0, 0, 1), rgb(0, 0, 1)},          {1, 0, vec(0, 0, -1), rgb(0.75f, 0, 0.25f)},
        {0, 1, vec(0, 0, 1), rgb(0, 0, 0.25f)},      {0, 1, vec(0, 0, -1), rgb(0.75f, 0, 0.25f)},
    };
    for (Case const& c : cases) {
        h.backTransparent = c.backTransparent;
        h.backOpaqueOff = c.backOpaqueOff;
        Ray r = hitAlong(scene, c.d);
        rgb x;
        h.getcol(r, x);
        EXPECT_TRUE(near(x, c.expected, 1e-6f)) << int(c.backTransparent) << int(c.backOpaqueOff) << c.d.z;
    }
    // Photons go on only through the transparent entry, with the chance t.
    PhotonCounter through(rgb(0, 0, 1)), wall(rgb(1, 0, 0));
    SurfaceHybridEntry pe[2] = {{&through}, {&wall}};
    h.entries = pe;
    h.backTransparent = 0;
    Ray p = hitAlong(scene, vec(0, 0, -1));
    for (int i = 0; i < 4000; i++)
        h.putcol(p, rgb(1, 1, 1));
    EXPECT_EQ(wall.photons, 0);
    EXPECT_NEAR(through.photons / 4000.0, 0.25, 0.03);
}

// Building swaps the refracting and reflecting entries to the front in their order, and finds
// the last entry with a diffuse texture and the last of those reading the global photon map.
TEST(Hybrids, InitPutsTheCausticsCausesFirst) {
    class Textured : public Recorder {
    public:
        using Recorder::Recorder;
        Texture const* surfaceDiffuseTexture() const override { return &tex; }
        ConstTexture tex{rgba(1, 1, 1, 1)};
    };
    Textured diffuseMap, diffusePlain;
    diffuseMap.uses = 0x14;
    Recorder glass, mirror, plain;
    glass.uses = USES_REFRACTION;
    mirror.uses = USES_REFLECTION;
    SurfaceHybrid h;
    std::vector<SurfaceHybridPercentEntry> store;
    fillPercent(h, store, {&plain, &diffuseMap, &glass, &diffusePlain, &mirror},
                {0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
    EXPECT_EQ(h.causticsCauses, 2);
    EXPECT_EQ(store[0].surface, &glass);
    EXPECT_EQ(store[0].percent, 0.3f);
    EXPECT_EQ(store[1].surface, &mirror);
    EXPECT_EQ(store[1].percent, 0.5f);
    // The entries they were swapped with move back in their place.
    EXPECT_EQ(store[2].surface, &plain);
    EXPECT_EQ(store[3].surface, &diffusePlain);
    EXPECT_EQ(store[4].surface, &diffuseMap);
    EXPECT_EQ(h.diffuseEntry, 4);
    EXPECT_EQ(h.mapEntry, 4);
    EXPECT_EQ(h.usesMap(nullptr), 0x14 | USES_REFRACTION | USES_REFLECTION);
    EXPECT_EQ(h.surfaceDiffuseTexture(), &diffuseMap.tex);
    // Without a map reader among the textured entries there is no map entry.
    fillPercent(h, store, {&diffusePlain, &plain}, {0.5f, 0.5f});
    EXPECT_EQ(h.diffuseEntry, 0);
    EXPECT_EQ(h.mapEntry, SurfaceHybridBase::noEntry);

    SurfaceHybrid empty;
    empty.initEntries(0);
    empty.init();
    EXPECT_EQ(empty.causticsCauses, 0);
    EXPECT_EQ(empty.surfaceDiffuseTexture(), nullptr);
    TestScene scene;
    rgb x(1, 1, 1);
    Ray r = hitAlong(scene, vec(0, 0, -1));
    empty.getcol(r, x);
    EXPECT_TRUE(near(x, rgb(0, 0, 0), 0.0f));
}

// Photon-map photons go on through the entry a draw picks, unscaled when the weights sum to 1;
// other photons only through caustics causes, and end at a hybrid without any.
TEST(Hybrids, PhotonsGoOnThroughOneEntry) {
    PhotonCounter a, b;
    SurfaceHybrid h;
    std::vector<SurfaceHybridPercentEntry> store;
    fillPercent(h, store, {&a, &b}, {0.3f, 0.7f});
    TestScene scene;
    Ray p = hitAlong(scene, vec(0, 0, -1));
    p.flags |= RAYF_PHOTON;
    const int n = 5000;
    for (int i = 0; i < n; i++)
        h.putcol(p, rgb(1, 2, 3));
    EXPECT_EQ(a.photons + b.photons, n);
    EXPECT_NEAR(a.photons / double(n), 0.3, 0.03);
    EXPECT_TRUE(near(a.last, rgb(1, 2, 3), 0.0f));

    Ray caustic = hitAlong(scene, vec(0, 0, -1));
    a.photons = b.photons = 0;
    h.putcol(caustic, rgb(1, 1, 1));
    EXPECT_EQ(a.photons + b.photons, 0);

    PhotonCounter glass;
    glass.uses = USES_REFRACTION;
    fillPercent(h, store, {&a, &glass}, {0.6f, 0.4f});
    ASSERT_EQ(h.causticsCauses, 1);
    for (int i = 0; i < 100; i++)
        h.putcol(caustic, rgb(1, 1, 1));
    // The draw runs over the caustics causes' own weight: each photon goes on, scaled by it.
    EXPECT_EQ(glass.photons, 100);
    EXPECT_EQ(a.photons, 0);
    EXPECT_TRUE(near(glass.last, rgb(0.4f, 0.4f, 0.4f), 1e-7f));
}

// The path hybrid drops entries of no probability, ends its table just above 1, picks an entry
// by the vertex's draw and scales the vertex by the entry's BRDF factor and its own share.
TEST(Hybrids, ThePathHybridPicksOneEntryPerVertex) {
    Recorder a, zero, c;
    s_mlthybrid h;
    s_mlthybrid::surface_desc d[3];
    d[0].surface = &a;
    d[0].probability = 1.0f;
    d[0].brdf = 2.0f;
    d[1].surface = &zero;
    d[1].probability = 0.0f;
    d[2].surface = &c;
    d[2].probability = 3.0f;
    d[2].brdf = 0.5f;
    h.init(d, 3);
    ASSERT_EQ(h.count, 2);
    EXPECT_EQ(d[0].probability, 0.25f);
    EXPECT_EQ(d[1].surface, &c);
    EXPECT_EQ(d[1].probability, 1.000001f);
    EXPECT_EQ(d[1].brdf, 0.5f);

    TestScene scene;
    int picksA = 0;
    for (int i = 0; i < 4000; i++) {
        p_ver v{};
        v.ray.root = &scene.root;
        prand_ctx copy = scene.root;
        float u = rand(&copy);
        h.pathSurface(&v);
        bool first = u <= 0.25f;
        EXPECT_EQ(v.el, first ? static_cast<mlt_el*>(&a) : static_cast<mlt_el*>(&c));
        EXPECT_FLOAT_EQ(v.elWeight, first ? 2.0f : 0.5f);
        EXPECT_FLOAT_EQ(v.elChance, first ? 0.25f : 0.75f);
        picksA += first;
    }
    EXPECT_NEAR(picksA / 4000.0, 0.25, 0.03);
    // As a plain surface it is black.
    rgb x(1, 1, 1);
    Ray r = hitAlong(scene, vec(0, 0, -1));
    h.getcol(r, x);
    EXPECT_TRUE(near(x, rgb(0, 0, 0), 0.0f));
}

} // namespace

// A layered surface gives a path vertex to one entry of positive weight, drawn with the chance
// weight / total and answering with its weight, so that every draw's weight over its chance is
// the whole weighted sum the ray tracer shows. Wrappers hand the vertex on: a grey filter scales
// the weight, a coloured one takes the vertex its inner surface took, the flipping side switch
// turns a vertex met from behind round for its back surface.
TEST(Hybrids, LayeredSurfacesGiveAPathVertexToOneEntry) {
    Recorder a, zero, c;
    SurfaceHybrid h;
    std::vector<SurfaceHybridPercentEntry> store;
    fillPercent(h, store, {&a, &zero, &c}, {0.3f, 0.0f, 0.6f});
    TestScene scene;
    int picksA = 0;
    for (int i = 0; i < 3000; i++) {
        p_ver v{};
        v.ray.root = &scene.root;
        v.elChance = v.elWeight = 1.0f;
        h.pathSurface(&v);
        ASSERT_TRUE(v.el == &a || v.el == &c);
        bool first = v.el == &a;
        EXPECT_FLOAT_EQ(v.elWeight, first ? 0.3f : 0.6f);
        EXPECT_FLOAT_EQ(v.elChance, first ? 1.0f / 3.0f : 2.0f / 3.0f);
        EXPECT_NEAR(v.elWeight / v.elChance, 0.9f, 1e-6f);
        picksA += first;
    }
    EXPECT_NEAR(picksA / 3000.0, 1.0 / 3.0, 0.03);

    // Nothing of positive weight: the hybrid itself, black.
    SurfaceHybrid none;
    std::vector<SurfaceHybridPercentEntry> noStore;
    fillPercent(none, noStore, {&a}, {0.0f});
    p_ver v{};
    v.ray.root = &scene.root;
    none.pathSurface(&v);
    EXPECT_EQ(v.el, static_cast<mlt_el*>(&none));
    EXPECT_EQ(v.elWeight, 0.0f);

    SurfaceColorFilter grey(&a, rgb(0.5f, 0.5f, 0.5f)), orange(&a, rgb(0.9f, 0.5f, 0.2f));
    p_ver g{};
    grey.pathSurface(&g);
    EXPECT_EQ(g.el, static_cast<mlt_el*>(&a));
    EXPECT_EQ(g.elWeight, 0.5f);
    p_ver o{};
    orange.pathSurface(&o);
    EXPECT_EQ(o.el, static_cast<mlt_el*>(&orange));
    EXPECT_EQ(o.elWeight, 1.0f);
    EXPECT_EQ(orange.pathFlags(), a.pathFlags());

    SurfaceSideFlipSwitch flip;
    flip.entries[0].surface = &a;
    flip.entries[1].surface = &c;
    flip.initEntries(2);
    p_ver front{}, back{};
    front.ray.Ng = back.ray.Ng = front.ray.N = back.ray.N = vec(0, 0, 1);
    front.ray.direction = vec(0, 0, -1);
    back.ray.direction = vec(0, 0, 1);
    flip.pathSurface(&front);
    flip.pathSurface(&back);
    EXPECT_EQ(front.el, static_cast<mlt_el*>(&a));
    EXPECT_EQ(front.ray.Ng, vec(0, 0, 1));
    EXPECT_EQ(back.el, static_cast<mlt_el*>(&c));
    EXPECT_EQ(back.ray.Ng, vec(0, 0, -1));
    EXPECT_EQ(back.ray.N, vec(0, 0, -1));
}
