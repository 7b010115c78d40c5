#include "surfaces/sss_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "cext/cext_ram.h"
#include "core/threads.h"
#include "shapes/oct_travers.h"
#include "shapes/shape_object.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface_sss.h"
#include "surfaces/test_support/sss_samples.h"

using namespace surftest;

namespace {

sss_sample sampleAt(vec p, float area = 1.0f, float spacing = 1.0f, vec n = vec(0, 0, 1)) {
    sss_sample s{};
    s.position = p;
    s.normal = n;
    s.area = area;
    s.spacing = spacing;
    return s;
}

sss_sample* copyOf(std::vector<sss_sample> const& v) {
    auto* s = new sss_sample[v.size()];
    for (size_t i = 0; i < v.size(); i++)
        s[i] = v[i];
    return s;
}

// The light arriving at each sample from a function of its position.
class FieldSource : public sss_irradiance_source {
public:
    explicit FieldSource(std::function<rgb(vec const&)> f) : field(std::move(f)) {}
    void irradiance(sss_sample const& s, int, size_t, rgb& out) override { out = field(s.position); }
    std::function<rgb(vec const&)> field;
};

rgb uniformLight(vec const&) {
    return rgb(1, 1, 1);
}

// A tree of the given samples with their fluxes from the field, built on the threads given.
void buildTree(sss_data& d, std::vector<sss_sample> const& v, sss_settings const& s,
               std::function<rgb(vec const&)> field = uniformLight, int threads = 1) {
    d.adoptSamples(copyOf(v), v.size());
    ASSERT_TRUE(d.octrize(s, nullptr));
    FieldSource source(field);
    d.sample(source, nullptr, threads, nullptr);
}

std::vector<unsigned char> saved(sss_data const& d, char flag = 1) {
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(d.scattering_save(&ram, flag), 1);
    return std::vector<unsigned char>(ram.data, ram.data + ram.dataLength);
}

int loadInto(sss_data& d, std::vector<unsigned char> bytes) {
    cext_ram ram(bytes.data(), bytes.size());
    return d.scattering_load(&ram);
}

void collectBoxes(sss_octel const* c, std::vector<Cube>& out) {
    if (!c) return;
    out.push_back(c->box);
    if (c->leaf) return;
    for (sss_octel const* k : c->asNode()->children)
        collectBoxes(k, out);
}

// A tree over a square of the plane z = 0 lit by the field.
void litSquare(sss_data& d, float half, float h, sss_irradiance_source& light) {
    size_t n = 0;
    sss_sample* grid = planeSamples(half, h, nullptr, &n);
    d.adoptSamples(grid, n);
    ASSERT_TRUE(d.octrize(sss_settings{}, nullptr));
    d.sample(light, nullptr, 1, nullptr);
}

// Uniform light on a plane far larger than the diffusion length: the dipole's light leaving
// the surface, times the albedo, is the medium's total diffuse reflectance in closed form,
// channel by channel, for several media and boundaries.
TEST(ScatteringCache, TheDipoleReflectsTheClosedFormOfASemiInfiniteSlab) {
    sss_data d;
    FieldSource light(uniformLight);
    litSquare(d, 12.0f, 0.06f, light);
    if (HasFatalFailure()) return;
    rgb sigmaS(1.0f, 2.0f, 0.8f), sigmaA(0.3f, 0.2f, 0.4f);
    struct Case {
        float eta, epsilon, tolerance;
    } cases[] = {{1.3f, 0.01f, 0.005f}, {1.0f, 0.01f, 0.005f}, {1.5f, 0.01f, 0.005f}, {1.3f, 0.1f, 0.02f}};
    for (Case const& c : cases) {
        sss_dipole_set dipoles;
        sss_evldata e(sigmaS, sigmaA, c.eta, c.epsilon, dipoles);
        rgb out;
        // Between samples, so that every sample counts.
        d.getcol3(vec(0.03f, 0.03f, 0.0f), e, out);
        float A = sss_evldata::boundaryA(c.eta);
        float got[3] = {out.r, out.g, out.b};
        float s3[3] = {sigmaS.r, sigmaS.g, sigmaS.b}, a3[3] = {sigmaA.r, sigmaA.g, sigmaA.b};
        for (int k = 0; k < 3; k++) {
            float alpha = s3[k] / (s3[k] + a3[k]);
            float expected = sssDiffuseReflectance(alpha, A);
            EXPECT_NEAR(got[k] * alpha / expected, 1.0f, c.tolerance)
                << c.eta << " " << c.epsilon << " channel " << k;
        }
    }
}

// A strip along x = 0 is lit, the rest dark: the light scattered into the dark part at a given
// distance from the strip grows with the mean free path of the medium.
TEST(ScatteringCache, LightBleedsFurtherAsTheMeanFreePathGrows) {
    sss_data d;
    FieldSource strip([](vec const& p) { return std::fabs(p.x) < 0.1f ? rgb(1, 1, 1) : rgb(0, 0, 0); });
    litSquare(d, 6.0f, 0.05f, strip);
    if (HasFatalFailure()) return;
    // The same albedo, mean free paths growing tenfold; the ratio of the light at 1 unit from the
    // strip to the light on it.
    float previous = 0.0f;
    for (float mfp : {0.05f, 0.1f, 0.2f, 0.5f}) {
        rgb sigma(0.9f / mfp, 0.9f / mfp, 0.9f / mfp), absorb(0.1f / mfp, 0.1f / mfp, 0.1f / mfp);
        sss_evldata e(sigma, absorb, 1.3f, 0.01f, sss_dipole_set{});
        rgb onStrip, away;
        d.getcol3(vec(0.025f, 0.025f, 0.0f), e, onStrip);
        d.getcol3(vec(1.025f, 0.025f, 0.0f), e, away);
        ASSERT_GT(onStrip.r, 0.0f);
        float reach = away.r / onStrip.r;
        EXPECT_GT(reach, previous) << mfp;
        previous = reach;
    }
    EXPECT_GT(previous, 0.01f);
}

// The samples come from the sub-faces of every object whose surface has a mean free path; an
// object without sub-faces fails the build, and so do more samples than a frame can hold.
TEST(ScatteringCache, SamplesComeFromTheSubFacesOfTranslucentObjects) {
    struct Medium : Surface {
        explicit Medium(float m) : mfp(m) {}
        float scatteringMfp() const override { return mfp; }
        void const* sssFace() const override { return this; }
        float mfp;
    };
    ShapeSphere ball(vec(0, 0, 0), 1.0f);
    ShapeInfinitePlane floor(vec(0, 1, 0), 0.0f);
    Medium coarse(0.5f), none(0.0f), tooFine(5e-4f);
    ShapeObject lit{&ball, 0.0f, &coarse, nullptr, nullptr}, plain{&floor, 0.0f, &none, nullptr, nullptr},
        flat{&floor, 0.0f, &coarse, nullptr, nullptr}, huge{&ball, 0.0f, &tooFine, nullptr, nullptr};
    e_bound state{};
    int expected = ball.discretize(nullptr, &state, 0.5f);
    ASSERT_GT(expected, 0);
    sss_data d;
    ShapeObject* good[] = {&plain, &lit};
    ASSERT_TRUE(d.makeSamples(good, 2, 1.0f, nullptr));
    EXPECT_EQ(d.sampleCount(), static_cast<uint64_t>(expected));
    ASSERT_TRUE(d.octrize(sss_settings{}, nullptr));
    ASSERT_NE(d.tree(), nullptr);
    // No two sub-faces lie within a quarter of their spacing: all the area stays.
    std::vector<EnergySubFace> faces(static_cast<size_t>(expected));
    state = e_bound{};
    ball.discretize(faces.data(), &state, 0.5f);
    float area = 0.0f;
    for (EnergySubFace const& x : faces)
        area += x.area;
    EXPECT_NEAR(d.tree()->area, area, 1e-3f * area);
    ShapeObject* bad[] = {&lit, &flat};
    sss_data e;
    EXPECT_FALSE(e.makeSamples(bad, 2, 1.0f, nullptr));
    ShapeObject* many[] = {&huge};
    sss_data f;
    EXPECT_FALSE(f.makeSamples(many, 1, 1.0f, nullptr));
    EXPECT_GT(f.sampleCount(), uint64_t(1) << 25);
}

// The build: fewer samples than a leaf holds give a root leaf; a sample on an octant's middle
// plane goes to the lower octant; a point inside a cell always looks into the cell.
TEST(ScatteringCache, TheTreeSortsSamplesIntoOctants) {
    sss_settings s;
    {
        sss_data d;
        std::vector<sss_sample> seven;
        for (int i = 0; i < 7; i++)
            seven.push_back(sampleAt(vec(float(i), 0, 0)));
        buildTree(d, seven, s);
        ASSERT_NE(d.tree(), nullptr);
        EXPECT_TRUE(d.tree()->leaf);
    }
    {
        // Eight samples over the box [0, 2]^3, one exactly on the middle plane x = 1.
        sss_data d;
        std::vector<sss_sample> v = {sampleAt(vec(0, 0, 0)),       sampleAt(vec(2, 2, 2)),
                                     sampleAt(vec(1, 0.5f, 0.5f)), sampleAt(vec(0, 2, 0)),
                                     sampleAt(vec(0, 0, 2)),       sampleAt(vec(2, 0, 0)),
                                     sampleAt(vec(0, 2, 2)),       sampleAt(vec(2, 2, 0))};
        buildTree(d, v, s);
        ASSERT_FALSE(d.tree()->leaf);
        sss_octel const* lower = d.tree()->asNode()->children[0];
        ASSERT_NE(lower, nullptr);
        ASSERT_TRUE(lower->leaf);
        int inLower = 0;
        bool middleThere = false;
        for (sss_sample const* x = lower->asLeaf()->samples; x; x = x->next) {
            inLower++;
            middleThere |= x->position.x == 1.0f;
        }
        EXPECT_EQ(inLower, 2);
        EXPECT_TRUE(middleThere);
        size_t cells = 0, samples = 0;
        d.treeSize(&cells, &samples);
        EXPECT_EQ(samples, 8u);
    }
    {
        // A cell with a large area right at the point: the point lies in the cell's box, so its
        // samples are taken one by one, not as their aggregate (which would sit on the point).
        sss_data d;
        std::vector<sss_sample> v;
        for (int i = 0; i < 8; i++)
            v.push_back(sampleAt(vec(i % 2 ? 1.0f : -1.0f, i / 2 % 2 ? 1.0f : -1.0f, 0), 0.001f, 0.01f));
        buildTree(d, v, s);
        sss_evldata e(rgb(1, 1, 1), rgb(1, 1, 1), 1.0f, 1e9f, sss_dipole_set{0.0f, 0.0f});
        rgb atCentre, exact(0, 0, 0);
        d.getcol3(vec(0, 0, 0), e, atCentre);
        for (sss_sample const& x : v)
            sss_octel::addcol3(vec(0, 0, 0), x.position, x.normal, rgb(x.area, x.area, x.area), e, exact);
        EXPECT_NEAR(atCentre.r, exact.r * 0.07957747f, 1e-6f * exact.r);
        // Far away the whole tree is one source.
        rgb far, agg(0, 0, 0);
        d.getcol3(vec(100, 0, 0), e, far);
        sss_octel const* t = d.tree();
        sss_octel::addcol3(vec(100, 0, 0), t->position, t->normal, t->flux, e, agg);
        EXPECT_FLOAT_EQ(far.r, agg.r * 0.07957747f);
    }
}

// Neighbours closer than a quarter of their spacing, facing the same way (dot above 0.3) and of
// the same spacing merge into the first: its area grows, theirs goes with them.
TEST(ScatteringCache, CloseNeighboursMerge) {
    const float spacing = 4.0f; // a quarter is 1
    vec tilted(std::sqrt(1.0f - 0.09f), 0.0f, 0.3f);
    struct Case {
        sss_sample other;
        bool merged;
    } cases[] = {
        {sampleAt(vec(0.5f, 0, 0), 2.0f, spacing), true},
        {sampleAt(vec(1.0f, 0, 0), 2.0f, spacing), false}, // exactly a quarter away
        {sampleAt(vec(0.5f, 0, 0), 2.0f, spacing, tilted), false},
        {sampleAt(vec(0.5f, 0, 0), 2.0f, spacing, normalized(vec(0.9f, 0, 0.4f))), true},
        {sampleAt(vec(0.5f, 0, 0), 2.0f, 3.0f), false}, // another spacing
    };
    ASSERT_EQ(dot(tilted, vec(0, 0, 1)), 0.3f);
    for (Case const& c : cases) {
        sss_data d;
        std::vector<sss_sample> v = {sampleAt(vec(0, 0, 0), 1.0f, spacing), c.other};
        for (int i = 0; i < 8; i++) // far samples that make a node above the pair
            v.push_back(sampleAt(vec(50.0f + i, 50.0f, 50.0f), 1.0f, spacing));
        buildTree(d, v, sss_settings{});
        size_t cells = 0, samples = 0;
        d.treeSize(&cells, &samples);
        EXPECT_EQ(samples, c.merged ? 9u : 10u) << c.other.position.x;
        EXPECT_FLOAT_EQ(d.tree()->area, 11.0f);
    }
}

// The file body: a tree reloads with the same boxes, samples and aggregates; without a tree, or
// with the flag 0, the body is the single byte 0, and loading it changes nothing.
TEST(ScatteringCache, TheFileBodyRoundTrips) {
    std::vector<sss_sample> v;
    for (int i = 0; i < 40; i++)
        v.push_back(sampleAt(vec(float(i % 5), float(i / 5 % 4), float(i / 20) * 3.0f), 0.5f + i, 0.1f));
    sss_data d;
    buildTree(d, v, sss_settings{}, [](vec const& p) { return rgb(p.x, p.y + 1, 2); });
    std::vector<unsigned char> bytes = saved(d);
    sss_data back;
    ASSERT_EQ(loadInto(back, bytes), 1);
    std::vector<Cube> a, b;
    collectBoxes(d.tree(), a);
    collectBoxes(back.tree(), b);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].lower.x, b[i].lower.x);
        EXPECT_EQ(a[i].upper.z, b[i].upper.z);
    }
    EXPECT_EQ(back.sampleCount(), 40u);
    EXPECT_FLOAT_EQ(back.tree()->flux.r, d.tree()->flux.r);
    EXPECT_FLOAT_EQ(back.tree()->area, d.tree()->area);
    EXPECT_EQ(saved(back), bytes);
    sss_evldata e(rgb(1, 2, 3), rgb(1, 1, 1), 1.3f, 0.1f, sss_dipole_set{});
    rgb x, y;
    d.getcol3(vec(2, 1, 0.5f), e, x);
    back.getcol3(vec(2, 1, 0.5f), e, y);
    EXPECT_FLOAT_EQ(x.g, y.g);

    EXPECT_EQ(saved(d, 0), std::vector<unsigned char>{0});
    sss_data empty;
    EXPECT_EQ(saved(empty), std::vector<unsigned char>{0});
    EXPECT_EQ(loadInto(back, {0}), 1);
    EXPECT_NE(back.tree(), nullptr);
}

// A root leaf that lost all its samples is written as 1, the box, 2 and 0, and reads back as an
// empty leaf.
TEST(ScatteringCache, AnEmptiedRootLeafIsSavedAndReloaded) {
    sss_data d;
    buildTree(d, {sampleAt(vec(1, 2, 3)), sampleAt(vec(2, 2, 3))}, sss_settings{},
              [](vec const&) { return rgb(0, 0, 0); });
    // All the light of a sample gone does not remove it: only merging does. Empty the leaf.
    sss_octel* root = const_cast<sss_octel*>(d.tree());
    for (sss_sample* s = root->asLeaf()->samples; s; s = s->next)
        s->area = 0.0f;
    root->remzero();
    std::vector<unsigned char> bytes = saved(d);
    ASSERT_EQ(bytes.size(), 1u + 24u + 2u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[25], 2);
    EXPECT_EQ(bytes[26], 0);
    sss_data back;
    ASSERT_EQ(loadInto(back, bytes), 1);
    ASSERT_NE(back.tree(), nullptr);
    EXPECT_TRUE(back.tree()->leaf);
    EXPECT_EQ(back.tree()->asLeaf()->samples, nullptr);
    EXPECT_EQ(back.tree()->box.upper.x, 2.0f);
}

// Hostile bodies: a cut body, or nodes nested beyond any tree the build makes, fail without
// touching the cache; unknown child tags are empty octants.
TEST(ScatteringCache, HostileBodiesLeaveTheCacheAlone) {
    std::vector<sss_sample> v;
    for (int i = 0; i < 20; i++)
        v.push_back(sampleAt(vec(float(i), float(i * i % 7), 0.0f)));
    sss_data d;
    buildTree(d, v, sss_settings{});
    std::vector<unsigned char> good = saved(d);
    for (size_t cut : {size_t(3), size_t(25), good.size() / 2, good.size() - 1}) {
        sss_data target;
        buildTree(target, {sampleAt(vec(9, 9, 9))}, sss_settings{});
        std::vector<unsigned char> bytes(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_EQ(loadInto(target, bytes), 0) << cut;
        ASSERT_NE(target.tree(), nullptr);
        EXPECT_EQ(target.sampleCount(), 1u);
    }
    std::vector<unsigned char> deep(25, 0);
    deep[0] = 1;
    for (int i = 0; i < 100000; i++)
        deep.push_back(1);
    sss_data target;
    EXPECT_EQ(loadInto(target, deep), 0);
    EXPECT_EQ(target.tree(), nullptr);

    std::vector<unsigned char> odd(25, 0);
    odd[0] = 1;
    odd.push_back(1); // a node
    for (int k = 0; k < 8; k++) {
        odd.push_back(k == 3 ? 2 : 7); // one empty leaf, seven unknown tags
        if (k == 3) odd.push_back(0);
    }
    ASSERT_EQ(loadInto(target, odd), 1);
    ASSERT_NE(target.tree(), nullptr);
    int children = 0;
    for (sss_octel const* c : target.tree()->asNode()->children)
        children += c != nullptr;
    EXPECT_EQ(children, 1);
}

// The irradiance pass shares the samples out between threads; each sample gets its flux once,
// whatever the number of threads, and the lookups of many threads at once only read.
TEST(ScatteringCache, ThreadsShareTheIrradiancePassAndTheLookups) {
    size_t n = 0;
    sss_sample* grid = planeSamples(2.0f, 0.05f, nullptr, &n);
    std::vector<sss_sample> v(grid, grid + n);
    delete[] grid;
    auto field = [](vec const& p) { return rgb(p.x + 2, 1, p.y + 2); };
    sss_data one, many;
    buildTree(one, v, sss_settings{}, field, 1);
    // Counts how often each sample is asked for its light.
    class Counting : public sss_irradiance_source {
    public:
        explicit Counting(size_t n) : asked(n) {}
        void irradiance(sss_sample const& s, int thread, size_t index, rgb& out) override {
            asked[index]++;
            threadsSeen[thread & 7]++;
            out = rgb(s.position.x + 2, 1, s.position.y + 2);
        }
        std::vector<std::atomic<int>> asked;
        std::atomic<int> threadsSeen[8] = {};
    };
    many.adoptSamples(copyOf(v), v.size());
    ASSERT_TRUE(many.octrize(sss_settings{}, nullptr));
    size_t cells = 0, kept = 0;
    many.treeSize(&cells, &kept);
    Counting source(kept);
    ez_group_implementation group;
    many.sample(source, &group, 8, nullptr);
    for (size_t i = 0; i < kept; i++)
        ASSERT_EQ(source.asked[i].load(), 1) << i;
    EXPECT_FLOAT_EQ(one.tree()->flux.r, many.tree()->flux.r);
    EXPECT_FLOAT_EQ(one.tree()->flux.b, many.tree()->flux.b);

    sss_evldata e(rgb(2, 2, 2), rgb(0.5f, 0.5f, 0.5f), 1.3f, 0.1f, sss_dipole_set{});
    rgb expected;
    one.getcol3(vec(0.3f, -0.2f, 0), e, expected);
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                rgb c;
                one.getcol3(vec(0.3f, -0.2f, 0), e, c);
                bad[t] += c.r != expected.r || c.b != expected.b;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}

} // namespace
