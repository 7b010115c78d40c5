// A render thread's list of nearby irradiance samples: lookups served from it give the copy's walk
// to the bit (the same samples accepted in the same order, the same weights and sums), for
// queries anywhere in its box and on its faces, with any reach up to its own; the nearest-sample
// fallback served from it gives what the copy gives; a rebuilt copy, even at the same address,
// is never served from a list gathered before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/prand.h"
#include "gi/irradiance_candidates.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_search.h"
#include "gi/test_support/irradiance_cache_fill.h"
#include "render/wsettings.h"
#include "shapes/ray.h"

namespace {

struct Cache {
    Cache() {
        settings.defaults();
        settings.gradientsFlags = GradientsFlags::interpolate;
        tree.initSceneCube(Cube(vec(-10, -10, -10), vec(10, 10, 10)), 2);
        tree.resetTree();
    }
    ilum_tree_settings settings;
    IrradianceOctree tree{nullptr, &settings, nullptr};
};

struct Collect {
    std::vector<illumdata const*> found;
    std::vector<float> weights;
    void clearKind() {
        found.clear();
        weights.clear();
    }
    void add_found(ioctree_search_base const&, illumdata const& s, float w, vec const&) {
        found.push_back(&s);
        weights.push_back(w);
    }
};

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::vector<illumdata const*> allSamples(ioctreenode const* root) {
    std::vector<illumdata const*> out;
    std::vector<ioctreenode const*> todo{root};
    while (!todo.empty()) {
        ioctreenode const* n = todo.back();
        todo.pop_back();
        for (illumdata const* s = n->samples.load(); s; s = s->next.load())
            out.push_back(s);
        for (auto const& c : n->children)
            if (ioctreenode const* k = c.load()) todo.push_back(k);
    }
    return out;
}

// A cache as a render fills it, with samples of large radius and a few of radius 0 besides.
void fill(Cache& c, prand_ctx& rnd, int count) {
    auto u = [&] { return rand(&rnd); };
    cachetest::fillLikeARender(c.tree, rnd, count);
    for (int i = 0; i < count / 50; i++) {
        illumdata s;
        s.position = vec(u() * 16 - 8, u() * 16 - 8, u() * 16 - 8);
        s.normal = normalized(vec(u() - 0.5f, 1.0f, u() - 0.5f));
        s.radius = i % 7 == 0 ? 0.0f : 2.0f + 6.0f * u();
        s.radiusWeight = 0.5f + u();
        s.irradiance = rgb(u(), u(), u());
        for (int k = 0; k < 3; k++)
            s.rotGrad[k] = s.transGrad[k] = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f);
        c.tree.add_sample(0.0f, s.position, &s);
    }
}

RayCore hitAt(vec const& p, vec const& n) {
    RayCore r{};
    r.hitPoint = p;
    r.Ng = r.N = r.Ns = n;
    return r;
}

// What a walk gives, as bits, and the samples it accepted.
struct Walked {
    std::vector<uint32_t> values;
    std::vector<illumdata const*> found;
    bool operator==(Walked const& o) const { return values == o.values && found == o.found; }
};

TEST(IrradianceCandidates, ListWalksGiveTheCopysWalkToTheBitAnywhereInTheBox) {
#if !defined(IO_WIDE_WALK)
    GTEST_SKIP() << "built without the eight-lane walk";
#else
    if (!ioCpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2: lookups never take a list";
    Cache c;
    prand_ctx rnd;
    rnd.init(3, 1, 4, 1);
    auto u = [&] { return rand(&rnd); };
    fill(c, rnd, 3000);
    std::vector<illumdata const*> const all = allSamples(c.tree.root());
    c.tree.preparePacked();
    IrradiancePacked const* p = c.tree.packedView();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->wide);
    IrradianceCandidates list;
    uint64_t accepted = 0, faceQueries = 0, served = 0;
    for (int box = 0; box < 300; box++) {
        SCOPED_TRACE(box);
        vec centre, n;
        cachetest::queryNear(*all[static_cast<size_t>(u() * (all.size() - 1))], box % 3, rnd, centre, n);
        float const h = box % 10 == 0 ? 0.0f : 0.6f * u() * u();
        vec const lo = centre - vec(h, h, h), hi = centre + vec(h, h, h);
        float const acc = box % 3 == 0 ? 1.0f : 0.5f + 2.0f * u();
        float const maxReach = box % 4 == 0 ? 0.0f : 0.5f * u();
        c.settings.angularDensity = box % 5 == 0 ? 2.0f : box % 5 == 1 ? 1.0f : 0.2f;
        float const near2 = box % 2 ? -1.0f : 4.0f * u();
        if (!list.gather(*p, lo, hi, acc, maxReach, near2)) continue;
        for (uint32_t i = 1; i < list.count; i++)
            ASSERT_LT(list.slot[i - 1], list.slot[i]) << "the list keeps the copy's slot order";
        for (int k = 0; k < 12; k++) {
            // On a corner, on a face, inside, or one float outside (which the list does not cover).
            vec q(lo.x + (hi.x - lo.x) * u(), lo.y + (hi.y - lo.y) * u(), lo.z + (hi.z - lo.z) * u());
            if (k < 4) q = vec(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k == 3 ? hi.z : lo.z);
            if (k == 4 || k == 5) q.y = k == 4 ? lo.y : hi.y;
            faceQueries += k < 6;
            bool const outside = k == 11;
            if (outside) q.x = std::nextafter(hi.x, INFINITY);
            ASSERT_EQ(list.covers(*p, q, acc), !outside);
            ASSERT_FALSE(list.covers(*p, q, std::nextafter(acc, 0.0f))) << "another accuracy";
            if (outside) continue;
            RayCore const hit = hitAt(q, normalized(n + vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.4f));
            // A reach up to the list's: a minor radius, and now and then an axis.
            float const minor = k % 3 == 0 ? maxReach : maxReach * u();
            vec axis(0, 0, 0);
            if (k % 4 == 1)
                axis = normalized(vec(u() - 0.5f, u() - 0.5f, u() - 0.5f)) * (maxReach - minor) * 0.99f;
            if (!(std::fmax(0.0f, minor) + axis.length() <= maxReach)) continue;
            auto ask = [&](auto& s, bool fromList) {
                s.query = &hit.hitPoint;
                s.hit = &hit;
                s.cache = &c.tree;
                s.accuracy = acc;
                s.clear();
                s.minorRadius = s.majorRadius = minor;
                s.axis = axis;
                s.largestAngle = c.settings.angularDensity;
                if (fromList) {
                    s.prepareWalk();
                    s.walkCandidates(list);
                } else {
                    s.search(-1);
                }
            };
            Walked got[2];
            for (int road = 0; road < 2; road++) {
                ioctree_search<Collect> each;
                ask(each, road == 1);
                ioctree_search<ioctree_gradint> g;
                ask(g, road == 1);
                for (float x : {each.weightSum, each.unbiasedWeightSum, g.weightSum, g.unbiasedWeightSum,
                                g.sum.r, g.sum.g, g.sum.b})
                    got[road].values.push_back(bits(x));
                for (float w : each.weights)
                    got[road].values.push_back(bits(w));
                got[road].found = each.found;
            }
            ASSERT_TRUE(got[1] == got[0])
                << "query " << k << ": " << got[1].found.size() << " accepted from the list, "
                << got[0].found.size() << " by the walk";
            accepted += got[0].found.size();
            served++;
        }
    }
    EXPECT_GT(served, 2000u);
    EXPECT_GT(faceQueries, 1000u);
    EXPECT_GT(accepted, 20000u) << "the lookups accept samples";
#endif
}

// The nearest fallback at each query, as bits: its sums and weights, and what it took from the
// nearest sample.
Walked fallbackAt(IrradianceOctree& tree, std::vector<RayCore> const& hits, float accuracy) {
    Walked r;
    for (RayCore const& hit : hits) {
        ioctree_search_nearest f;
        f.query = &hit.hitPoint;
        f.hit = &hit;
        f.cache = &tree;
        f.accuracy = accuracy;
        f.clear();
        f.find_nearest_and_search(-1);
        for (float x : {f.weightSum, f.unbiasedWeightSum, f.sum.r, f.sum.g, f.sum.b, f.minorRadius,
                        f.largestAngle, f.nearestRadius, f.nearestAngle})
            r.values.push_back(bits(x));
    }
    return r;
}

TEST(IrradianceCandidates, FallbackLookupsInARowGiveTheCopysAnswers) {
#if !defined(IO_WIDE_WALK)
    GTEST_SKIP() << "built without the eight-lane walk";
#else
    if (!ioCpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2: lookups never take a list";
    // Runs of lookups a few hundredths apart, as a render's consecutive hits lie (some exactly on a
    // sample, some of them on two samples at one place), then a jump elsewhere; normals turning
    // slowly, now and then sharply. Through the copy walked four lanes at a time (which takes no
    // list) and through the eight-lane one with this thread's list: the same bits.
    for (float blur : {0.9f, 0.15f}) {
        SCOPED_TRACE(blur);
        Cache c;
        c.settings.missingBlur = blur;
        prand_ctx rnd;
        rnd.init(9, 2, 6, blur > 0.5f ? 1 : 2);
        auto u = [&] { return rand(&rnd); };
        fill(c, rnd, 2500);
        std::vector<illumdata const*> const all = allSamples(c.tree.root());
        std::vector<RayCore> hits;
        for (int run = 0; run < 150; run++) {
            illumdata const& s = *all[static_cast<size_t>(u() * (all.size() - 1))];
            vec q, n;
            cachetest::queryNear(s, run % 3, rnd, q, n);
            vec const step = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.05f;
            for (int i = 0; i < 40; i++) {
                if (i % 13 == 12) n = normalized(vec(u() - 0.5f, u() - 0.5f, u() - 0.5f));
                vec const jitter = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.01f;
                hits.push_back(hitAt(i == 0 ? q : q + step * static_cast<float>(i) + jitter,
                                     normalized(n + jitter * 10.0f)));
            }
        }
        c.tree.preparePacked(false);
        ASSERT_NE(c.tree.packedView(), nullptr);
        Walked const plain = fallbackAt(c.tree, hits, 1.0f);
        Walked const plainWide = fallbackAt(c.tree, hits, 1.7f);
        c.tree.preparePacked();
        ASSERT_TRUE(c.tree.packedView()->wide);
        IrradianceCandidates const& list = threadCandidates();
        uint64_t const hits0 = list.hits, misses0 = list.misses;
        Walked const listed = fallbackAt(c.tree, hits, 1.0f);
        ASSERT_EQ(listed.values.size(), plain.values.size());
        for (size_t i = 0; i < plain.values.size(); i++)
            ASSERT_EQ(listed.values[i], plain.values[i]) << "lookup " << i / 9 << ", value " << i % 9;
        EXPECT_EQ(fallbackAt(c.tree, hits, 1.7f).values, plainWide.values) << "another accuracy";
        EXPECT_GT(list.hits - hits0, hits.size() / 2) << "most lookups are served from the list";
        EXPECT_GT(list.misses - misses0, 150u) << "every jump gathers again";
    }
#endif
}

TEST(IrradianceCandidates, TheNearestSampleComesFromAListOnlyWhereItsBoundHoldsIt) {
#if !defined(IO_WIDE_WALK)
    GTEST_SKIP() << "built without the eight-lane walk";
#else
    if (!ioCpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2: lookups never take a list";
    // Lists whose nearest bound is anything from well inside the nearest sample's distance to
    // well beyond it, queries anywhere in their box: where the best in the list lies beyond the
    // bound, a nearer sample may be missing from it, and the lookup must search the copy.
    Cache c;
    prand_ctx rnd;
    rnd.init(4, 4, 1, 7);
    auto u = [&] { return rand(&rnd); };
    fill(c, rnd, 2000);
    std::vector<illumdata const*> const all = allSamples(c.tree.root());
    struct Box {
        vec lo, hi;
        float near2;
        std::vector<RayCore> hits;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < 200; i++) {
        illumdata const& s = *all[static_cast<size_t>(u() * (all.size() - 1))];
        vec centre, n;
        cachetest::queryNear(s, 1 + i % 2, rnd, centre, n);
        // Every other box is the query's point alone, its bound the second nearest sample's
        // distance or just below the nearest's: the nearest sample is in the list exactly when the
        // bound holds it.
        bool const point = i % 2 == 1;
        float const h = point ? 0.0f : 0.3f * u();
        Box b{centre - vec(h, h, h), centre + vec(h, h, h), 0.0f, {}};
        float d2 = INFINITY, second = INFINITY;
        for (illumdata const* x : all) {
            float const e = (centre - x->position).length2();
            if (e < d2) {
                second = d2;
                d2 = e;
            } else if (e < second && e > d2) {
                second = e;
            }
        }
        if (point) {
            b.near2 = i % 4 == 1 ? second : std::nextafter(d2, 0.0f);
            b.hits.push_back(hitAt(centre, n));
        } else {
            b.near2 = d2 * 4.0f * u() * u();
            for (int k = 0; k < 6; k++)
                b.hits.push_back(hitAt(vec(b.lo.x + (b.hi.x - b.lo.x) * u(), b.lo.y + (b.hi.y - b.lo.y) * u(),
                                           k % 2 ? b.hi.z : b.lo.z),
                                       n));
        }
        boxes.push_back(b);
    }
    c.tree.preparePacked(false);
    std::vector<Walked> expected;
    for (Box const& b : boxes)
        expected.push_back(fallbackAt(c.tree, b.hits, 1.0f));
    c.tree.preparePacked();
    IrradiancePacked const& p = *c.tree.packedView();
    ASSERT_TRUE(p.wide);
    IrradianceCandidates& list = threadCandidates();
    for (size_t i = 0; i < boxes.size(); i++)
        for (size_t k = 0; k < boxes[i].hits.size(); k++) {
            ASSERT_TRUE(list.gather(p, boxes[i].lo, boxes[i].hi, 1.0f, 0.0f, boxes[i].near2));
            Walked const got = fallbackAt(c.tree, {boxes[i].hits[k]}, 1.0f);
            for (size_t v = 0; v < got.values.size(); v++)
                ASSERT_EQ(got.values[v], expected[i].values[k * got.values.size() + v])
                    << "box " << i << ", lookup " << k << ", value " << v;
        }
#endif
}

TEST(IrradianceCandidates, ARebuiltCopyIsNeverServedFromAnOldList) {
#if !defined(IO_WIDE_WALK)
    GTEST_SKIP() << "built without the eight-lane walk";
#else
    if (!ioCpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2: lookups never take a list";
    Cache c;
    prand_ctx rnd;
    rnd.init(1, 2, 3, 4);
    fill(c, rnd, 800);
    vec const q(1.0f, -4.0f, 1.0f);
    // A copy rebuilt in place has the old one's address but not its number, nor has a second copy
    // of the same tree.
    IrradiancePacked a, b;
    ASSERT_TRUE(a.build(c.tree.root()));
    IrradianceCandidates list;
    ASSERT_TRUE(list.gather(a, q - vec(0.1f, 0.1f, 0.1f), q + vec(0.1f, 0.1f, 0.1f), 1.0f, 0.1f, 1.0f));
    EXPECT_TRUE(list.covers(a, q, 1.0f));
    ASSERT_TRUE(b.build(c.tree.root()));
    EXPECT_FALSE(list.covers(b, q, 1.0f));
    ASSERT_TRUE(a.build(c.tree.root()));
    EXPECT_FALSE(list.covers(a, q, 1.0f));
    EXPECT_NE(a.buildNumber, b.buildNumber);

    // Through the cache: a lookup gathers a list, a sample is then placed where it looks (the copy
    // goes stale, and the next one may take its place in memory): the next lookup there finds it.
    std::vector<RayCore> const at{hitAt(q, vec(0, 1, 0)), hitAt(q + vec(0.01f, 0, 0), vec(0, 1, 0))};
    c.tree.preparePacked();
    ASSERT_TRUE(c.tree.packedView()->wide);
    Walked const before = fallbackAt(c.tree, at, 1.0f);
    ASSERT_EQ(threadCandidates().built, c.tree.packedView()->buildNumber);
    illumdata s;
    s.position = q + vec(0.005f, 0, 0);
    s.normal = vec(0, 1, 0);
    s.radius = 0.5f;
    s.radiusWeight = 1.0f;
    s.irradiance = rgb(50, 60, 70);
    for (int k = 0; k < 3; k++)
        s.rotGrad[k] = s.transGrad[k] = vec(0, 0, 0);
    c.tree.add_sample(0.0f, s.position, &s);
    ASSERT_EQ(c.tree.packedView(), nullptr);
    c.tree.preparePacked(false);
    Walked const expected = fallbackAt(c.tree, at, 1.0f);
    c.tree.preparePacked();
    Walked const after = fallbackAt(c.tree, at, 1.0f);
    EXPECT_EQ(after.values, expected.values);
    EXPECT_NE(after.values, before.values) << "the new sample counts";
#endif
}

} // namespace
