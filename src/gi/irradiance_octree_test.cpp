// The irradiance cache: where samples are placed, what the searches accept and weigh (against a
// scan of every sample), gradient interpolation of a linear field, the footprint widening of the
// lookup, concurrent lookups and insertions, the cache's file body with hostile inputs, and the
// lookup copy's eight-lane walk against its four-lane one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "cext/cext_ram.h"
#include "core/float_acos.h"
#include "core/prand.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_search.h"
#include "gi/test_support/irradiance_cache_fill.h"
#include "gi/test_support/photon_scene.h"
#include "render/wsettings.h"
#include "shapes/ray.h"

namespace {

// The default flags: gradients on, samples made by every gather.
constexpr int allGradients = GradientsFlags::interpolate | GradientsFlags::makeAnySamples;

struct Cache {
    explicit Cache(float half = 8.0f, int threads = 4, int gradientFlags = allGradients) {
        settings.defaults();
        settings.gradientsFlags = gradientFlags;
        tree.initSceneCube(Cube(vec(-half, -half, -half), vec(half, half, half)), threads);
        tree.resetTree();
    }
    ilum_tree_settings settings;
    IrradianceOctree tree{nullptr, &settings, nullptr};
};

illumdata sampleAt(vec const& p, vec const& n, float radius, rgb const& e) {
    illumdata d;
    d.position = p;
    d.normal = n;
    d.radius = radius;
    d.radiusWeight = 1.0f;
    d.irradiance = e;
    for (int c = 0; c < 3; c++)
        d.rotGrad[c] = d.transGrad[c] = vec(0, 0, 0);
    return d;
}

// The samples of a node and its subtree with the depth of their node.
void collect(ioctreenode const* n, std::vector<std::pair<illumdata const*, ioctreenode const*>>& out) {
    for (illumdata const* s = n->samples.load(); s; s = s->next.load())
        out.push_back({s, n});
    for (auto const& c : n->children)
        if (ioctreenode const* child = c.load()) collect(child, out);
}

TEST(IrradianceCache, ASampleSitsInTheDeepestNodeWhoseEdgeExceedsItsRadius) {
    Cache c(8.0f);
    struct Case {
        vec p;
        float radius;
        float edge; // of the node it must land in
    } const cases[] = {
        {vec(1, 2, 3), 100.0f, 16.0f}, // not below the half edge: the root
        {vec(1, 2, 3), 8.0f, 16.0f},   // equal to it: the root too
        {vec(1, 2, 3), NAN, 16.0f},    // not a number: the root
        {vec(1, 2, 3), 7.9f, 8.0f},    // the first level
        {vec(1, 2, 3), 0.9f, 1.0f},    // edges 8, 4, 2, 1
        {vec(-3, 5, 0.1f), 0.26f, 0.5f},
    };
    for (Case const& k : cases) {
        illumdata s = sampleAt(k.p, vec(0, 0, 1), k.radius, rgb(1, 1, 1));
        c.tree.add_sample(0.0f, k.p, &s);
    }
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(c.tree.root(), all);
    ASSERT_EQ(all.size(), 6u);
    for (auto const& e : all) {
        bool matched = false;
        for (Case const& k : cases)
            if (e.first->position == k.p &&
                (e.first->radius == k.radius || (std::isnan(k.radius) && std::isnan(e.first->radius)))) {
                EXPECT_EQ(e.second->edge, k.edge) << k.radius;
                // The node's cube contains the sample.
                for (int a = 0; a < 3; a++)
                    EXPECT_LE(std::fabs(k.p[a] - e.second->centre[a]), e.second->edge * 0.5f);
                matched = true;
            }
        EXPECT_TRUE(matched);
    }
    // A point on a node's centre plane goes to the lower half.
    Cache d(8.0f);
    illumdata onPlane = sampleAt(vec(0, 0, 0), vec(0, 0, 1), 7.0f, rgb(1, 1, 1));
    d.tree.add_sample(0.0f, onPlane.position, &onPlane);
    EXPECT_NE(d.tree.root()->children[0].load(), nullptr);
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(d.tree.root()->children[i].load(), nullptr);
}

// Collects the accepted samples with their weights.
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

RayCore hitAt(vec const& p, vec const& n) {
    RayCore r{};
    r.hitPoint = p;
    r.Ng = r.N = r.Ns = n;
    return r;
}

TEST(IrradianceCache, WeightsRejectSamplesBeyondTheirDistanceNormalAndAngleBounds) {
    // Query at the origin facing +z; one sample of radius 1 per case.
    struct Case {
        char const* what;
        vec p, n;
        bool accepted;
        float weight; // when accepted
    } const cases[] = {
        {"at the query: full weight", vec(0, 0, 0), vec(0, 0, 1), true, 1.0f},
        {"half the radius away", vec(0.5f, 0, 0), vec(0, 0, 1), true, 0.5f},
        // The distance comes from a reciprocal-square-root estimate whose last bits differ between
        // processors, so the rejected case lies just past the radius rather than on it.
        {"just past the radius", vec(1.001f, 0, 0), vec(0, 0, 1), false, 0},
        {"off the tangent plane", vec(0.2f, 0, 0.3f), vec(0, 0, 1), false, 0},
        {"just inside the plane weight", vec(0.1f, 0, 0.1f), vec(0, 0, 1), true,
         1.0f - (0.3f + std::sqrt(0.02f))},
        {"normal beyond the angle", vec(0, 0, 0), normalized(vec(std::sin(0.25f), 0, std::cos(0.25f))), false,
         0},
        {"normal within the angle", vec(0, 0, 0), normalized(vec(std::sin(0.1f), 0, std::cos(0.1f))), true,
         0.5f},
        {"facing away", vec(0, 0, 0), vec(0, 0, -1), false, 0},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        Cache c;
        illumdata s = sampleAt(k.p, k.n, 1.0f, rgb(1, 1, 1));
        c.tree.add_sample(0.0f, k.p, &s);
        ioctree_search<Collect> q;
        RayCore hit = hitAt(vec(0, 0, 0), vec(0, 0, 1));
        q.query = &hit.hitPoint;
        q.hit = &hit;
        q.cache = &c.tree;
        q.clear();
        q.search(0);
        ASSERT_EQ(q.found.size(), k.accepted ? 1u : 0u);
        if (k.accepted) {
            EXPECT_NEAR(q.weights[0], k.weight, 2e-3f);
        }
    }
}

TEST(IrradianceCache, SearchesFindExactlyWhatAScanOfEverySampleFinds) {
    Cache c(10.0f);
    prand_ctx rnd;
    rnd.init(9, 8, 7, 6);
    auto u = [&] { return rand(&rnd); };
    for (int i = 0; i < 3000; i++) {
        vec p(u() * 20 - 10, u() * 20 - 10, u() * 20 - 10);
        vec n = normalized(vec(u() - 0.5f, u() - 0.5f, 1.0f));
        float r = 0.05f + 3.0f * u() * u() * u();
        illumdata s = sampleAt(p, n, r, rgb(u(), u(), u()));
        c.tree.add_sample(0.0f, p, &s);
    }
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(c.tree.root(), all);
    ASSERT_EQ(all.size(), 3000u);
    int hits = 0;
    // The tree's own walk, then the lookup copy a render that only reads the cache makes (taking
    // four samples at a time, then as many as the processor can).
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant == 0 ? "tree" : variant == 1 ? "lookup copy, four lanes" : "lookup copy");
        if (variant > 0) {
            c.settings.gradientsFlags = GradientsFlags::interpolate;
            c.tree.preparePacked(variant == 2);
            ASSERT_NE(c.tree.packedView(), nullptr);
        }
        for (int i = 0; i < 400; i++) {
            // Near a sample, facing about its way, so that the queries meet samples.
            illumdata const& near = *all[static_cast<size_t>(u() * 2999)].first;
            RayCore hit = hitAt(near.position + vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.5f,
                                normalized(near.normal + vec(u() - 0.5f, u() - 0.5f, 0) * 0.2f));
            for (float accuracy : {1.0f, 2.0f}) {
                ioctree_search<Collect> q;
                q.query = &hit.hitPoint;
                q.hit = &hit;
                q.cache = &c.tree;
                q.accuracy = accuracy;
                q.minorRadius = 0.01f * (i % 3);
                q.majorRadius = 0.02f * (i % 3);
                q.clear();
                q.search(-1);
                std::set<illumdata const*> tree(q.found.begin(), q.found.end());
                std::set<illumdata const*> scan;
                for (auto const& e : all) {
                    vec delta;
                    float w, w2;
                    if (q.weigh(*e.first, delta, w, w2)) scan.insert(e.first);
                }
                EXPECT_EQ(tree, scan) << "query " << i;
                hits += static_cast<int>(scan.size());
            }
        }
    }
    EXPECT_GT(hits, 400) << "the queries meet samples";
    // A sample placed afterwards is found at once: the copy is no longer used.
    illumdata late = sampleAt(vec(0.5f, 0.5f, 0.5f), vec(0, 0, 1), 1.0f, rgb(1, 1, 1));
    c.tree.add_sample(0.0f, late.position, &late);
    EXPECT_EQ(c.tree.packedView(), nullptr);
    RayCore hit = hitAt(late.position, late.normal);
    ioctree_search<Collect> q;
    q.query = &hit.hitPoint;
    q.hit = &hit;
    q.cache = &c.tree;
    q.clear();
    q.search(-1);
    EXPECT_TRUE(std::any_of(q.found.begin(), q.found.end(),
                            [&](illumdata const* s) { return s->position == late.position; }));
}

// A lookup of the tests that compare walks: where, how accurate, and the footprint.
struct LookupQuery {
    RayCore hit;
    float accuracy, minor;
    vec axis;
};

// The sums of every kind of lookup as bits, the samples accepted and the samples looked at.
struct LookupResults {
    std::vector<uint32_t> bits;
    std::vector<illumdata const*> found;
    std::vector<uint64_t> seen; // samples looked at: the same nodes walked
    void add(float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        bits.push_back(b);
    }
};

// The same values to the bit, the same samples accepted in the same order, the same nodes walked
// (where got comes from the eight-lane walk, which also passes over subtrees by their normals: no
// more samples looked at by the gradient lookup; the nearest fallback there may take its thread's
// list of nearby samples instead of walking, which looks at other samples).
void expectSameAnswers(LookupResults const& got, LookupResults const& expected, bool eightLanes = false) {
    ASSERT_EQ(got.bits.size(), expected.bits.size());
    for (size_t i = 0; i < expected.bits.size(); i++)
        ASSERT_EQ(got.bits[i], expected.bits[i]) << "value " << i;
    EXPECT_EQ(got.found, expected.found);
    ASSERT_EQ(got.seen.size(), expected.seen.size());
    for (size_t i = 0; i < expected.seen.size(); i++) {
        if (eightLanes) {
            if (i % 2 == 0) {
                EXPECT_LE(got.seen[i], expected.seen[i]) << "lookup " << i / 2;
            }
        } else
            EXPECT_EQ(got.seen[i], expected.seen[i]) << "lookup " << i / 2;
    }
}

// count lookups on samples, near them, off their surface or anywhere (cachetest::queryNear),
// facing about a sample's way or exactly its way (a cosine of 1 or a rounding off it), with
// accuracies of 1 and others, footprints with and without a minor radius, round and long.
std::vector<LookupQuery> lookupsNearSamples(IrradianceOctree const& tree, prand_ctx& rnd, int count) {
    auto u = [&] { return rand(&rnd); };
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(tree.root(), all);
    std::vector<LookupQuery> queries;
    for (int i = 0; i < count; i++) {
        LookupQuery k{};
        illumdata const& near = *all[static_cast<size_t>(u() * (all.size() - 1))].first;
        vec p, n;
        cachetest::queryNear(near, i % 4, rnd, p, n);
        k.hit = hitAt(p, i % 5 == 4 ? near.normal : n);
        k.accuracy = i % 3 == 0 ? 1.0f : 0.5f + 2.0f * u();
        k.minor = i % 2 ? 0.0f : 0.2f * u();
        k.axis = i % 4 == 1 ? vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.3f : vec(0, 0, 0);
        queries.push_back(k);
    }
    return queries;
}

// Every kind of lookup, the nearest fallback among them, at each query, through whatever walk the
// cache takes now (the tree's, or its lookup copy's four or eight lanes).
LookupResults lookUpEveryKind(IrradianceOctree& tree, std::vector<LookupQuery> const& queries) {
    LookupResults r;
    for (LookupQuery const& k : queries) {
        auto ask = [&](auto& s) {
            s.query = &k.hit.hitPoint;
            s.hit = &k.hit;
            s.cache = &tree;
            s.accuracy = k.accuracy;
            s.clear();
            s.minorRadius = s.majorRadius = k.minor;
            s.axis = k.axis;
        };
        ioctree_search<ioctree_gradint> g;
        ask(g);
        g.search(-1);
        ioctree_search_nearest f;
        ask(f);
        f.find_nearest_and_search(-1);
        ioctree_search<ioctree_fast> fast;
        ask(fast);
        fast.search(-1);
        ioctree_search<ioctree_best2> best;
        ask(best);
        best.search(-1);
        ioctree_search<Collect> each;
        ask(each);
        each.search(-1);
        for (float x : {g.weightSum,
                        g.unbiasedWeightSum,
                        g.sum.r,
                        g.sum.g,
                        g.sum.b,
                        f.weightSum,
                        f.unbiasedWeightSum,
                        f.sum.r,
                        f.sum.g,
                        f.sum.b,
                        f.minorRadius,
                        f.largestAngle,
                        fast.weightSum,
                        fast.unbiasedWeightSum,
                        fast.sum.r,
                        fast.sum.g,
                        fast.sum.b,
                        best.weightSum,
                        best.bestWeight,
                        best.best.r,
                        best.smallest.g,
                        best.largest.b})
            r.add(x);
        for (float w : each.weights)
            r.add(w);
        r.found.insert(r.found.end(), each.found.begin(), each.found.end());
        r.seen.push_back(g.samplesSeen);
        r.seen.push_back(f.samplesSeen);
    }
    return r;
}

#if defined(IO_WIDE_WALK)
// rsqrtps on four lanes (the four-lane walk's, in the SSE encoding) for n floats from bits first on.
void rsqrtFourLanes(uint32_t first, uint32_t n, float* out) {
    for (uint32_t i = 0; i < n; i += 4) {
        __m128i bits = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first + i)), _mm_setr_epi32(0, 1, 2, 3));
        _mm_storeu_ps(out + i, _mm_rsqrt_ps(_mm_castsi128_ps(bits)));
    }
}

// The bits in which vrsqrtps on eight lanes differs from the four-lane estimates of the same floats.
__attribute__((target("avx2"))) uint32_t rsqrtEightLanesDiffer(uint32_t first, uint32_t n,
                                                               float const* four) {
    __m256i differ = _mm256_setzero_si256();
    for (uint32_t i = 0; i < n; i += 8) {
        __m256i bits = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first + i)),
                                        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        __m256 eight = _mm256_rsqrt_ps(_mm256_castsi256_ps(bits));
        differ = _mm256_or_si256(
            differ, _mm256_xor_si256(_mm256_castps_si256(eight),
                                     _mm256_loadu_si256(reinterpret_cast<__m256i const*>(four + i))));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), differ);
    uint32_t all = 0;
    for (uint32_t l : lanes)
        all |= l;
    return all;
}
#endif

TEST(IrradianceCache, EightLaneLookupsGiveTheFourLaneSumsToTheBit) {
#if !defined(IO_WIDE_WALK)
    GTEST_SKIP() << "built without the eight-lane walk (not x86-64 with GCC or Clang)";
#else
    if (!ioCpuHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2: lookups take four samples at a time only";
    // The square-root estimate of every float from 0 up (infinity and the NaNs included) is the
    // same on eight lanes as on four: the Newton step after it then rounds alike.
    {
        std::vector<float> four(1u << 20);
        uint32_t differ = 0;
        for (uint64_t first = 0; first < 0x80000000u; first += four.size()) {
            rsqrtFourLanes(static_cast<uint32_t>(first), static_cast<uint32_t>(four.size()), four.data());
            differ |= rsqrtEightLanesDiffer(static_cast<uint32_t>(first), static_cast<uint32_t>(four.size()),
                                            four.data());
        }
        ASSERT_EQ(differ, 0u) << "vrsqrtps on eight lanes estimates otherwise than on four";
    }
    // Every kind of lookup, the nearest fallback among them, on caches of several sizes, with
    // footprints round and long, queries on samples, near them, facing exactly their way or off
    // every surface: the same samples in the same order with the same weights, and the same sums
    // to the bit, through the copy walked eight lanes and four at a time.
    int const sizes[] = {12, 150, 1200, 5000};
    uint64_t accepted = 0;
    bool partialEight = false, eightThenFour = false, eightTimesTwo = false;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        Cache c(10.0f);
        c.settings.missingBlur = 0.9f;
        prand_ctx rnd;
        rnd.init(5, size, 3, 1);
        auto u = [&] { return rand(&rnd); };
        cachetest::fillLikeARender(c.tree, rnd, size);
        // Samples of large radius, which gather in the root and the nodes below it.
        for (int i = 0; i < size / 40; i++) {
            vec p(u() * 16 - 8, u() * 16 - 8, u() * 16 - 8);
            illumdata s = sampleAt(p, normalized(vec(u() - 0.5f, 1.0f, u() - 0.5f)),
                                   (i % 2 ? 3.0f : 10.0f) + 4.0f * u(), rgb(u(), u(), u()));
            s.radiusWeight = 0.5f + u();
            for (int k = 0; k < 3; k++)
                s.rotGrad[k] = s.transGrad[k] = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f);
            c.tree.add_sample(0.0f, p, &s);
        }
        c.settings.gradientsFlags = GradientsFlags::interpolate;
        std::vector<LookupQuery> const queries = lookupsNearSamples(c.tree, rnd, 1500);
        c.tree.preparePacked(false);
        ASSERT_NE(c.tree.packedView(), nullptr);
        ASSERT_FALSE(c.tree.packedView()->wide);
        LookupResults const four = lookUpEveryKind(c.tree, queries);
        c.tree.preparePacked();
        IrradiancePacked const* p = c.tree.packedView();
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->wide);
        // Nodes of one eight-lane step, of one four-lane step, and of both.
        for (uint32_t i = 0; i < p->nodeCount; i++) {
            partialEight |= p->nodes[i].count > 4 && p->nodes[i].count < 8;
            eightThenFour |=
                p->nodes[i].count > 8 && p->nodes[i].count % 8 != 0 && p->nodes[i].count % 8 <= 4;
            eightTimesTwo |= p->nodes[i].count >= 16;
        }
        LookupResults const eight = lookUpEveryKind(c.tree, queries);
        expectSameAnswers(eight, four, true);
        accepted += four.found.size();
    }
    EXPECT_TRUE(partialEight && eightThenFour && eightTimesTwo) << "nodes of every mix of steps";
    EXPECT_GT(accepted, 10000u) << "the lookups accept samples";
#endif
}

TEST(IrradianceCache, LookupCopyWalksGiveTheTreeWalksAnswersUnderEverySetting) {
    // The lookup copy's walks take shortcuts that hold only under some settings: the arc cosine's
    // upper branch alone where the angle cut lies at one half or above, no footprint axis term
    // where there is no axis, one division for e / Rmax and e / R at an accuracy of 1, none for
    // g without a minor radius, no arc cosine where every normal left faces the query's way
    // exactly. On caches under settings on both sides of each, every kind of
    // lookup must accept the same samples in the same order, weigh them alike and sum them to the
    // same bits through the tree's own walk, the copy's four-lane walk and its eight-lane one.
    struct Setting {
        char const* what;
        float angularDensity, normalDistance, missingBlur;
        float oddRadius; // of a few more samples, when not 1
    } const settings[] = {
        {"the defaults", 0.2f, 3.0f, 0.9f, 1.0f},
        {"a cut just above one half", 1.0454f, 3.0f, 0.9f, 1.0f}, // cos 1.0454 - 1e-3 is 0.5005
        {"a cut just below one half", 1.0490f, 3.0f, 0.9f, 1.0f},
        {"an angle past a right angle (negative cut)", 2.0f, 3.0f, 0.9f, 1.0f},
        {"no distance from the tangent plane", 0.2f, 0.0f, 0.9f, 1.0f},
        {"a fallback that widens the angle past the cut", 0.2f, 3.0f, 0.15f, 1.0f},
        // Where a lookup has no minor radius, g = R / (0 + R) is not a number for these.
        {"samples of radius 0", 0.2f, 3.0f, 0.9f, 0.0f},
        {"samples of infinite radius", 0.2f, 3.0f, 0.9f, INFINITY},
        // Queries on a wall facing its samples' way exactly: every angle is 0, and none is below
        // a largest angle of 0 either.
        {"no angle at all", 0.0f, 3.0f, 0.9f, 1.0f},
    };
    int k = 0;
    // Block entries that lead past nodes holding nothing but one child of the same box, some
    // past as many as an entry may: the walks skip tests there, and the nearest search puts the
    // octants passed over into its path.
    int chains = 0, longestChains = 0;
    for (Setting const& set : settings) {
        SCOPED_TRACE(set.what);
        Cache c(10.0f);
        c.settings.angularDensity = set.angularDensity;
        c.settings.normalDistance = set.normalDistance;
        c.settings.missingBlur = set.missingBlur;
        prand_ctx rnd;
        rnd.init(7, k++, 2, 9);
        auto u = [&] { return rand(&rnd); };
        cachetest::fillLikeARender(c.tree, rnd, 1500);
        // Normals spread over every direction, so that cosines fall on both sides of one half.
        for (int i = 0; i < 300; i++) {
            vec p(u() * 16 - 8, u() * 16 - 8, u() * 16 - 8);
            illumdata s = sampleAt(p, normalized(vec(u() - 0.5f, u() - 0.5f, u() - 0.5f)),
                                   0.2f + (i % 10 ? 2.0f : 8.0f) * u(), rgb(u(), u(), u()));
            s.radiusWeight = 0.5f + u();
            for (int j = 0; j < 3; j++)
                s.rotGrad[j] = s.transGrad[j] = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f);
            c.tree.add_sample(0.0f, p, &s);
        }
        if (set.oddRadius != 1.0f)
            for (int i = 0; i < 3; i++) {
                vec p(u() * 16 - 8, -4.0f, u() * 16 - 8);
                illumdata s = sampleAt(p, vec(0, 1, 0), set.oddRadius, rgb(u(), u(), u()));
                c.tree.add_sample(0.0f, p, &s);
            }
        c.settings.gradientsFlags = GradientsFlags::interpolate;
        std::vector<LookupQuery> const queries = lookupsNearSamples(c.tree, rnd, 600);
        ASSERT_EQ(c.tree.packedView(), nullptr);
        LookupResults const tree = lookUpEveryKind(c.tree, queries);
        if (set.angularDensity > 0.0f) {
            EXPECT_GT(tree.found.size(), 1000u) << "the lookups accept samples";
        }
        for (bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "lookup copy" : "lookup copy, four lanes");
            c.tree.preparePacked(wide);
            IrradiancePacked const* p = c.tree.packedView();
            ASSERT_NE(p, nullptr);
            if (wide)
                for (uint32_t i = 0; i < p->nodeCount; i++)
                    if (p->nodes[i].block >= 0)
                        for (uint32_t chain : p->blocks[p->nodes[i].block].chain) {
                            chains += (chain & 15u) != 0;
                            longestChains += (chain & 15u) == IrradiancePacked::maxChain;
                        }
            expectSameAnswers(lookUpEveryKind(c.tree, queries), tree, p->wide);
        }
    }
    EXPECT_GT(chains, 100);
    EXPECT_GT(longestChains, 0);

    // A node of more samples than the copy keeps a bound for, whose subtree reaches further than
    // its own samples (a sample of a smaller radius lies in a child): the copy's walk passes over
    // the node's samples where their box, grown by their largest radius, lies beyond reach. Queries
    // where the nearest of them lies exactly on that bound, one float farther, and just inside the
    // radius of the nearest (which takes it): each must give the tree's answers.
    SCOPED_TRACE("samples on the bound of their node");
    Cache c(10.0f);
    c.settings.gradientsFlags = GradientsFlags::interpolate;
    vec const up(0, 0, 1);
    int const many = static_cast<int>(IrradiancePacked::ownFrom) + 4;
    for (int i = 0; i + 1 < many; i++) {
        illumdata s =
            sampleAt(vec(0.1f + 0.025f * static_cast<float>(i), 0.3f + 0.03f * static_cast<float>(i),
                         0.7f - 0.03f * static_cast<float>(i)),
                     up, 1.0f, rgb(0.1f * static_cast<float>(i), 0.5f, 1.0f));
        c.tree.add_sample(0.0f, s.position, &s);
    }
    illumdata edge = sampleAt(vec(0.6f, 0.5f, 0.5f), up, 1.0f, rgb(1, 2, 3));
    c.tree.add_sample(0.0f, edge.position, &edge);
    illumdata small = sampleAt(vec(1.2f, 0.5f, 0.5f), up, 0.5f, rgb(3, 2, 1));
    c.tree.add_sample(0.0f, small.position, &small);
    // The farthest x at which the edge sample's squared distance is no more than the bound's
    // square (the limit of a radius of 1 at an accuracy of 1 without a footprint).
    float const bound = (1.0f * 1.0f + 0.0f) * 1.0001f + 1e-30f;
    auto within = [&](float x) { return !((x - 0.6f) * (x - 0.6f) > bound * bound); };
    float x = 0.6f + bound;
    while (!within(x))
        x = std::nextafter(x, -INFINITY);
    while (within(std::nextafter(x, INFINITY)))
        x = std::nextafter(x, INFINITY);
    float const beyond = std::nextafter(x, INFINITY);
    std::vector<LookupQuery> queries;
    for (float qx : {x, beyond, 0.4f, 1.3f, 1.55f}) {
        LookupQuery k{};
        k.hit = hitAt(vec(qx, 0.5f, 0.5f), up);
        k.accuracy = 1.0f;
        queries.push_back(k);
    }
    LookupResults const tree = lookUpEveryKind(c.tree, queries);
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "lookup copy" : "lookup copy, four lanes");
        c.tree.preparePacked(wide);
        IrradiancePacked const* p = c.tree.packedView();
        ASSERT_NE(p, nullptr);
        // The node's bound: on it at x, beyond it one float farther.
        bool found = false;
        for (uint32_t i = 0; i < p->nodeCount; i++) {
            IrradiancePacked::Node const& n = p->nodes[i];
            if (n.count != static_cast<uint32_t>(many)) continue;
            IrradiancePacked::Own const& o = p->own[n.first / 4];
            ASSERT_EQ(o.reach(), 1.0f);
            ASSERT_EQ(o.upper[0], 0.6f);
            vec const lower(o.lower[0], o.lower[1], o.lower[2]), upper(o.upper[0], o.upper[1], o.upper[2]);
            EXPECT_EQ(ioBoxDistance2(lower, upper, vec(x, 0.5f, 0.5f)), (x - 0.6f) * (x - 0.6f));
#if defined(IO_WIDE_WALK)
            for (float qx : {x, beyond, 0.4f, -3.0f})
                for (float qy : {0.5f, 0.0f, 2.0f})
                    EXPECT_EQ(ownBoxDistance2(o, _mm_setr_ps(qx, qy, -1.0f, 0.0f)),
                              ioBoxDistance2(lower, upper, vec(qx, qy, -1.0f)));
#endif
            EXPECT_TRUE(n.child[0] >= 0 || n.block >= 0) << "the smaller sample lies below";
            found = true;
        }
        ASSERT_TRUE(found);
        expectSameAnswers(lookUpEveryKind(c.tree, queries), tree, p->wide);
    }
    EXPECT_FALSE(tree.found.empty());

    // The nearest search passes over a node's samples where their box lies farther than the best
    // so far. Here the nearest of them lies exactly as far as a sample met first (the other
    // octant's box is nearer) but later in the walk's order: it must still be read, and taken.
    SCOPED_TRACE("a tie on the box of a node's samples");
    Cache t(10.0f);
    t.settings.gradientsFlags = GradientsFlags::interpolate;
    for (int i = 0; i < many; i++) {
        illumdata s =
            sampleAt(vec(-0.5f - 0.035f * static_cast<float>(i), -5.0f - 0.05f * static_cast<float>(i),
                         -5.0f - 0.05f * static_cast<float>(i)),
                     up, 1.0f, rgb(1, 1, 1));
        t.tree.add_sample(0.0f, s.position, &s);
    }
    illumdata later = sampleAt(vec(1.5f, -5.0f, -5.0f), normalized(vec(0, 1, 1)), 0.5f, rgb(2, 2, 2));
    illumdata nearer = sampleAt(vec(0.6f, -9.0f, -5.0f), up, 0.5f, rgb(3, 3, 3));
    t.tree.add_sample(0.0f, later.position, &later);
    t.tree.add_sample(0.0f, nearer.position, &nearer);
    LookupQuery tie{};
    tie.hit = hitAt(vec(0.5f, -5.0f, -5.0f), up);
    tie.accuracy = 1.0f;
    LookupResults const walked = lookUpEveryKind(t.tree, {tie});
    t.tree.preparePacked();
    ASSERT_NE(t.tree.packedView(), nullptr);
    expectSameAnswers(lookUpEveryKind(t.tree, {tie}), walked, t.tree.packedView()->wide);
}

TEST(IrradianceCache, NormalBoundsPassOverOnlySubtreesWithoutAcceptedSamples) {
    // The bound: no rounded N . n of a normal in a box lies above it, and the box's corner that
    // makes the largest cosine reaches it exactly, so that a bound shaved by one float fails.
    {
        prand_ctx rnd;
        rnd.init(3, 1, 4, 1);
        auto u = [&] { return rand(&rnd); };
        int reached = 0;
        int const boxes = 20000;
        for (int i = 0; i < boxes; i++) {
            vec const N = normalized(vec(u() - 0.5f, u() - 0.5f, u() - 0.5f));
            vec const a(u() * 2 - 1, u() * 2 - 1, u() * 2 - 1), b(u() * 2 - 1, u() * 2 - 1, u() * 2 - 1);
            vec const lower(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z));
            vec const upper(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z));
            float const bound = normalBound(N, lower, upper);
            bool hit = false;
            for (int j = 0; j < 12; j++) {
                vec const n = j < 8 ? vec(j & 1 ? upper.x : lower.x, j & 2 ? upper.y : lower.y,
                                          j & 4 ? upper.z : lower.z)
                                    : vec(std::fmin(upper.x, lower.x + (upper.x - lower.x) * u()),
                                          std::fmin(upper.y, lower.y + (upper.y - lower.y) * u()),
                                          std::fmin(upper.z, lower.z + (upper.z - lower.z) * u()));
                float const c = dot(N, n);
                ASSERT_LE(c, bound) << "box " << i << ", normal " << j;
                hit |= c == bound;
            }
            reached += hit;
        }
        EXPECT_EQ(reached, boxes);
    }
#if !defined(IO_WIDE_WALK)
    GTEST_SKIP() << "built without the eight-lane walk (not x86-64 with GCC or Clang)";
#else
    if (!ioCpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2: the eight-lane walk is not taken";
    // The eight-lane walk passes over subtrees whose normals all make a cosine below the angle cut
    // with the query's. On caches of normals of every direction and of clusters of one normal
    // each, with queries at a cluster whose normal makes with the cluster's an angle just inside
    // the largest (accepted: the subtree's bound lies just above the cut) or just outside it, and
    // near other samples: every lookup, plain and the nearest fallback, must give the sums of a
    // scan of every sample in the walk's order (a node's samples, then its children in octant
    // order) weighed by weigh, to the bit.
    struct Setting {
        char const* what;
        float angularDensity, normalDistance, missingBlur;
    } const settings[] = {
        {"the defaults", 0.2f, 3.0f, 0.9f},
        {"a wide angle", 0.9f, 3.0f, 0.9f},
        {"an angle past a right angle (negative cut: clamped cosines of 0 pass it)", 2.0f, 3.0f, 0.9f},
        {"a fallback that widens the angle past the cut", 0.2f, 3.0f, 0.15f},
        {"no distance from the tangent plane", 0.2f, 0.0f, 0.9f},
    };
    int passedOver = 0, edgeAccepted = 0, k = 0;
    for (Setting const& set : settings) {
        SCOPED_TRACE(set.what);
        Cache c(10.0f);
        c.settings.angularDensity = set.angularDensity;
        c.settings.normalDistance = set.normalDistance;
        c.settings.missingBlur = set.missingBlur;
        prand_ctx rnd;
        rnd.init(11, k++, 5, 3);
        auto u = [&] { return rand(&rnd); };
        auto randomNormal = [&] { return normalized(vec(u() - 0.5f, u() - 0.5f, u() - 0.5f)); };
        cachetest::fillLikeARender(c.tree, rnd, 1200);
        struct Cluster {
            vec at, normal;
        };
        std::vector<Cluster> clusters;
        for (int i = 0; i < 40; i++) {
            Cluster const cl{vec(u() * 16 - 8, u() * 16 - 8, u() * 16 - 8), randomNormal()};
            clusters.push_back(cl);
            for (int j = 0; j < 25; j++) {
                vec p = cl.at + vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.4f;
                illumdata s = sampleAt(p, cl.normal, 0.3f + u(), rgb(u(), u(), u()));
                s.radiusWeight = 0.5f + u();
                for (int g = 0; g < 3; g++)
                    s.rotGrad[g] = s.transGrad[g] = vec(u() - 0.5f, u() - 0.5f, u() - 0.5f);
                c.tree.add_sample(0.0f, p, &s);
            }
        }
        std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
        collect(c.tree.root(), all);
        c.settings.gradientsFlags = GradientsFlags::interpolate;
        c.tree.preparePacked();
        ASSERT_NE(c.tree.packedView(), nullptr);
        ASSERT_TRUE(c.tree.packedView()->wide);
        float const largest = set.angularDensity;
        for (int i = 0; i < 1500; i++) {
            vec p, n;
            if (i % 3 == 2) {
                cachetest::queryNear(*all[static_cast<size_t>(u() * (all.size() - 1))].first, i % 4, rnd, p,
                                     n);
            } else {
                // At a cluster, the angle to its normal a few floats' worth inside the largest or
                // outside it.
                Cluster const& cl = clusters[static_cast<size_t>(u() * (clusters.size() - 1))];
                p = cl.at + vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.2f;
                vec side = cross(cl.normal, randomNormal());
                side = normalized(side);
                float const angle = largest * (i % 3 == 0 ? 1.0f - 2e-4f : 1.0f + 2e-4f);
                n = cl.normal * std::cos(angle) + side * std::sin(angle);
            }
            RayCore const hit = hitAt(p, n);
            float const minor = i % 2 ? 0.0f : 0.1f * u();
            vec const axis = i % 5 == 1 ? vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.3f : vec(0, 0, 0);
            float const accuracy = i % 3 == 0 ? 1.0f : 0.5f + 2.0f * u();
            auto ask = [&](auto& s) {
                s.query = &hit.hitPoint;
                s.hit = &hit;
                s.cache = &c.tree;
                s.accuracy = accuracy;
                s.clear();
                s.minorRadius = s.majorRadius = minor;
                s.axis = axis;
            };
            ioctree_search<ioctree_gradint> plain;
            ask(plain);
            plain.search(-1);
            ioctree_search_nearest fallback;
            ask(fallback);
            fallback.find_nearest_and_search(-1);
            // The scan, with the radii and largest angle each walk took.
            for (ioctree_search<ioctree_gradint> const* walked :
                 {static_cast<ioctree_search<ioctree_gradint> const*>(&plain),
                  static_cast<ioctree_search<ioctree_gradint> const*>(&fallback)}) {
                ioctree_search<ioctree_gradint> scan;
                ask(scan);
                scan.minorRadius = walked->minorRadius;
                scan.majorRadius = walked->majorRadius;
                scan.largestAngle = walked->largestAngle;
                uint64_t accepted = 0;
                for (auto const& e : all) {
                    vec delta;
                    float w, w2;
                    if (!scan.weigh(*e.first, delta, w, w2)) continue;
                    scan.add_found(scan, *e.first, w, delta);
                    scan.weightSum += w;
                    scan.unbiasedWeightSum += w2;
                    accepted++;
                    edgeAccepted += walked == &plain && std::acos(std::fmin(1.0f, dot(n, e.first->normal))) >
                                                            largest * (1.0f - 3e-4f);
                }
                float const got[5] = {walked->weightSum, walked->unbiasedWeightSum, walked->sum.r,
                                      walked->sum.g, walked->sum.b};
                float const want[5] = {scan.weightSum, scan.unbiasedWeightSum, scan.sum.r, scan.sum.g,
                                       scan.sum.b};
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << "query " << i << (walked == &plain ? "" : ", fallback") << ": weight " << got[0]
                    << " against " << want[0] << " of " << accepted << " samples"
                    << ", largest angle " << walked->largestAngle;
            }
            // Against the copy's four-lane walk, which reads every node it reaches.
            if (i % 10 == 0) {
                ioctree_search<ioctree_gradint> four;
                ask(four);
                c.tree.preparePacked(false);
                four.search(-1);
                c.tree.preparePacked();
                passedOver += four.samplesSeen > plain.samplesSeen;
            }
        }
    }
    EXPECT_GT(passedOver, 20) << "lookups pass over subtrees by their normals";
    EXPECT_GT(edgeAccepted, 100) << "samples just inside the largest angle are accepted";
#endif
}

TEST(IrradianceCache, GradientInterpolationReproducesALinearField) {
    // E(p) = a + b . p per channel on a plane: each sample extrapolated with its translational
    // gradient gives E at the query, so any weighted mean of them does too.
    Cache c(8.0f);
    rgb const a(1.0f, 2.0f, 0.5f);
    vec const b[3] = {vec(0.3f, -0.2f, 0), vec(-0.1f, 0.25f, 0), vec(0.05f, 0.05f, 0)};
    auto field = [&](vec const& p) {
        return rgb(a.r + dot(b[0], p), a.g + dot(b[1], p), a.b + dot(b[2], p));
    };
    prand_ctx rnd;
    rnd.init(1, 1, 2, 3);
    for (int i = 0; i < 200; i++) {
        vec p(rand(&rnd) * 6 - 3, rand(&rnd) * 6 - 3, 0);
        illumdata s = sampleAt(p, vec(0, 0, 1), 0.8f + rand(&rnd), field(p));
        for (int k = 0; k < 3; k++)
            s.transGrad[k] = b[k];
        c.tree.add_sample(0.0f, p, &s);
    }
    for (int i = 0; i < 50; i++) {
        RayCore hit = hitAt(vec(rand(&rnd) * 4 - 2, rand(&rnd) * 4 - 2, 0), vec(0, 0, 1));
        ioctree_search<ioctree_gradint> q;
        q.query = &hit.hitPoint;
        q.hit = &hit;
        q.cache = &c.tree;
        q.clear();
        q.search(0);
        ASSERT_GT(q.weightSum, 0.0f);
        rgb e = field(hit.hitPoint);
        EXPECT_NEAR(q.sum.r / q.weightSum, e.r, 1e-4f);
        EXPECT_NEAR(q.sum.g / q.weightSum, e.g, 1e-4f);
        EXPECT_NEAR(q.sum.b / q.weightSum, e.b, 1e-4f);
        // Without gradients the mean of the samples is off the field.
        ioctree_search<ioctree_fast> f;
        f.query = &hit.hitPoint;
        f.hit = &hit;
        f.cache = &c.tree;
        f.clear();
        f.search(0);
        EXPECT_NEAR(f.weightSum, q.weightSum, 1e-4f * q.weightSum);
    }
}

TEST(IrradianceCache, BlendingMovesNeighboursTowardsTheNewSample) {
    Cache c;
    illumdata old = sampleAt(vec(0, 0, 0), vec(0, 0, 1), 1.0f, rgb(1, 1, 1));
    illumdata far = sampleAt(vec(5, 5, 0), vec(0, 0, 1), 1.0f, rgb(1, 1, 1));
    c.tree.add_sample(0, old.position, &old);
    c.tree.add_sample(0, far.position, &far);
    ioctree_search_update up;
    RayCore hit = hitAt(vec(0, 0, 0), vec(0, 0, 1));
    up.query = &hit.hitPoint;
    up.hit = &hit;
    up.cache = &c.tree;
    up.clear();
    up.nearestRadius = 1.0f; // the new sample's radius
    up.nearestAngle = 1.0f;  // and its radius weight
    up.v[0] = vec(3, 3, 3);
    c.tree.writeLock();
    up.update(c.tree.root());
    c.tree.writeUnlock();
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(c.tree.root(), all);
    for (auto const& e : all) {
        if (e.first->position == vec(0, 0, 0)) {
            // Blend weight 1, new weight 1: the mean of 1 and 3.
            EXPECT_NEAR(e.first->irradiance.r, 2.0f, 1e-6f);
            EXPECT_NEAR(e.first->blendWeight, 2.0f, 1e-6f);
        } else {
            EXPECT_EQ(e.first->irradiance.r, 1.0f);
            EXPECT_EQ(e.first->blendWeight, 1.0f);
        }
    }
}

TEST(IrradianceCache, LookupsWidenToThePixelFootprintOnlyWhenTheRaySaysSo) {
    // A sample 1.2 away with radius 1: missed by the point lookup, found (weight above the
    // minimum 0.5) once a footprint of 0.7 or more is subtracted from the distance.
    struct Case {
        uint32_t rayFlags;
        float footprint;
        int multiplies;
        bool found;
    } const cases[] = {
        {0, 0.8f, 2, false},                        // no differentials: no widening
        {RAYF_DIFFERENTIALS, 0.8f, 2, true},        // its own footprint reaches
        {RAYF_DIFFERENTIALS, 0.2f, 2, false},       // too small, and no growth without 0x20
        {RAYF_DIFFERENTIALS | 0x20, 0.2f, 2, true}, // 0.2, 0.4, 0.8: the third reaches
        {RAYF_DIFFERENTIALS | 0x20, 0.2f, 1, false},
        {RAYF_DIFFERENTIALS | 0x20, 0.8f, -1, false}, // a negative count never widens
    };
    for (Case const& k : cases) {
        Cache c;
        c.settings.aaMultiplies = k.multiplies;
        illumdata s = sampleAt(vec(1.2f, 0, 0), vec(0, 0, 1), 1.0f, rgb(1, 1, 1));
        c.tree.add_sample(0, s.position, &s);
        Ray ray{};
        ray.flags = k.rayFlags;
        ray.rd.dPdx = vec(k.footprint, 0, 0);
        ray.rd.dPdy = vec(0, k.footprint, 0);
        ray.hitPoint = vec(0, 0, 0);
        ray.Ng = ray.N = ray.Ns = vec(0, 0, 1);
        ioctree_search<ioctree_fast> q;
        q.query = &ray.hitPoint;
        q.hit = &ray;
        q.cache = &c.tree;
        q.clear();
        c.tree.ioctree_search_func(ray, q, 0);
        EXPECT_EQ(q.unbiasedWeightSum > 0.0f, k.found)
            << std::hex << k.rayFlags << " " << k.footprint << " " << k.multiplies;
    }
}

TEST(IrradianceCache, NearestFallbackAcceptsTheNearestSampleWhereNoneCovers) {
    Cache c;
    illumdata s = sampleAt(vec(3, 0, 0), vec(0, 0, 1), 1.0f, rgb(2, 2, 2));
    c.tree.add_sample(0, s.position, &s);
    RayCore hit = hitAt(vec(0, 0, 0), vec(0, 0, 1));
    ioctree_search_nearest q;
    q.query = &hit.hitPoint;
    q.hit = &hit;
    q.cache = &c.tree;
    q.clear();
    q.search(0);
    EXPECT_EQ(q.weightSum, 0.0f);
    q.clear();
    q.find_nearest_and_search(0);
    ASSERT_GT(q.weightSum, 0.0f);
    EXPECT_NEAR(q.sum.r / q.weightSum, 2.0f, 1e-5f);
    Cache empty;
    ioctree_search_nearest none;
    none.query = &hit.hitPoint;
    none.hit = &hit;
    none.cache = &empty.tree;
    none.clear();
    none.find_nearest_and_search(0);
    EXPECT_EQ(none.weightSum, 0.0f);
    EXPECT_EQ(none.unbiasedWeightSum, 0.0f);
}

TEST(IrradianceCache, ThreadsLookUpWhileOthersInsert) {
    // Both lock modes: four threads search with their reader tokens (or none), two insert and
    // blend; every search sees whole samples. Run under ThreadSanitizer as well.
    for (int mode : {allGradients, allGradients | GradientsFlags::singleMutex}) {
        Cache c(8.0f, 6, mode);
        std::atomic<int> inserted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; t++)
            threads.emplace_back([&, t] {
                prand_ctx rnd;
                rnd.init(t + 1, 2, 3, 4);
                for (int i = 0; i < 400; i++) {
                    vec p(rand(&rnd) * 8 - 4, rand(&rnd) * 8 - 4, 0);
                    RayCore hit = hitAt(p, vec(0, 0, 1));
                    if (t < 2) {
                        illumdata s = sampleAt(p, vec(0, 0, 1), 0.5f + rand(&rnd), rgb(1, 1, 1));
                        c.tree.add_sample(0, p, &s);
                        ioctree_search_update up;
                        up.query = &hit.hitPoint;
                        up.hit = &hit;
                        up.cache = &c.tree;
                        up.clear();
                        up.nearestRadius = 0.5f;
                        up.nearestAngle = 1.0f;
                        up.v[0] = vec(1, 1, 1);
                        c.tree.writeLock();
                        up.update(c.tree.root());
                        c.tree.writeUnlock();
                        inserted++;
                    } else {
                        ioctree_search<ioctree_fast> q;
                        q.query = &hit.hitPoint;
                        q.hit = &hit;
                        q.cache = &c.tree;
                        q.clear();
                        q.search(t);
                        // Every sample holds 1: the weighted mean is 1 whatever was seen.
                        if (q.weightSum > 0.0f) {
                            EXPECT_NEAR(q.sum.r / q.weightSum, 1.0f, 1e-4f);
                        }
                    }
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(inserted.load(), 800);
        EXPECT_EQ(c.tree.sampleCount(), 800u);
    }
}

std::vector<unsigned char> saved(IrradianceOctree const& t) {
    cext_ram ram(nullptr, 0);
    t.ilumtree_save(&ram);
    return std::vector<unsigned char>(ram.data, ram.data + ram.dataLength);
}

int loadInto(IrradianceOctree& t, std::vector<unsigned char> bytes) {
    cext_ram ram(bytes.data(), bytes.size());
    return t.ilumtree_load(&ram);
}

TEST(IrradianceCache, TheFileBodyRoundTripsAndHostileBodiesChangeNothing) {
    Cache c(8.0f);
    prand_ctx rnd;
    rnd.init(4, 4, 4, 4);
    for (int i = 0; i < 300; i++) {
        vec p(rand(&rnd) * 12 - 6, rand(&rnd) * 12 - 6, rand(&rnd) * 12 - 6);
        illumdata s = sampleAt(p, normalized(vec(rand(&rnd), 1, 0)), 0.1f + rand(&rnd) * 5, rgb(i, 2 * i, 3));
        s.transGrad[1] = vec(1, 2, 3);
        s.rotGrad[2] = vec(-1, 0.5f, 0);
        s.blendWeight = 1.0f;
        c.tree.add_sample(0, p, &s);
    }
    c.tree.Max = 50.0f;
    c.tree.Corner = 0.25f;
    std::vector<unsigned char> body = saved(c.tree);
    Cache back(1.0f);
    ASSERT_EQ(loadInto(back.tree, body), 1);
    EXPECT_EQ(back.tree.Max, 50.0f);
    EXPECT_EQ(back.tree.Corner, 0.25f);
    EXPECT_EQ(back.tree.sampleCount(), 300u);
    EXPECT_EQ(saved(back.tree).size(), body.size());
    std::vector<std::pair<illumdata const*, ioctreenode const*>> a, b;
    collect(c.tree.root(), a);
    collect(back.tree.root(), b);
    ASSERT_EQ(a.size(), b.size());
    auto key = [](std::pair<illumdata const*, ioctreenode const*> const& e) {
        return std::make_tuple(e.first->position.x, e.first->position.y, e.first->position.z);
    };
    std::sort(a.begin(), a.end(), [&](auto const& x, auto const& y) { return key(x) < key(y); });
    std::sort(b.begin(), b.end(), [&](auto const& x, auto const& y) { return key(x) < key(y); });
    for (size_t i = 0; i < a.size(); i++) {
        illumdata const& x = *a[i].first;
        illumdata const& y = *b[i].first;
        EXPECT_EQ(x.position, y.position);
        EXPECT_EQ(x.normal, y.normal);
        EXPECT_EQ(x.radius, y.radius);
        EXPECT_EQ(x.irradiance.g, y.irradiance.g);
        EXPECT_EQ(x.transGrad[1], y.transGrad[1]);
        EXPECT_EQ(x.rotGrad[2], y.rotGrad[2]);
        EXPECT_EQ(a[i].second->edge, b[i].second->edge);
    }

    // Truncated anywhere, a count past the data, a count claiming billions, nesting deeper than
    // any tree: refused, and the cache keeps what it had.
    std::vector<std::vector<unsigned char>> hostile;
    for (size_t cut : {size_t(3), size_t(16), size_t(30), body.size() / 2, body.size() - 1})
        hostile.emplace_back(body.begin(), body.begin() + cut);
    std::vector<unsigned char> huge = body;
    // The root's sample count sits after its 16 bytes and its eight child entries; find the
    // first count by saving a one-sample tree instead.
    Cache one(8.0f);
    illumdata s = sampleAt(vec(1, 1, 1), vec(0, 0, 1), 20.0f, rgb(1, 1, 1));
    one.tree.add_sample(0, s.position, &s);
    std::vector<unsigned char> single = saved(one.tree);
    size_t countAt = 17 + 24 + 16 + 8;
    ASSERT_EQ(single[countAt + 3], 1);
    for (unsigned char v : {0x7f, 0x00}) {
        std::vector<unsigned char> h = single;
        h[countAt] = v;
        h[countAt + 1] = 0xff;
        hostile.push_back(h);
    }
    std::vector<unsigned char> deep(single.begin(), single.begin() + 17 + 24);
    for (int level = 0; level < 2000; level++) {
        for (int k = 0; k < 16; k++)
            deep.push_back(0);
        deep.push_back(1); // the first child follows, and so on
    }
    hostile.push_back(deep);
    for (auto const& h : hostile) {
        EXPECT_EQ(loadInto(back.tree, h), 0) << h.size();
        EXPECT_EQ(back.tree.sampleCount(), 300u);
        EXPECT_EQ(back.tree.Max, 50.0f);
    }

    // A cache without a root: the four distances and a zero byte; loading it gives an empty root.
    Cache bare(2.0f);
    bare.tree.free();
    std::vector<unsigned char> nothing = saved(bare.tree);
    EXPECT_EQ(nothing.size(), 17u);
    EXPECT_EQ(nothing[16], 0);
    ASSERT_EQ(loadInto(back.tree, nothing), 1);
    EXPECT_EQ(back.tree.sampleCount(), 0u);
    ASSERT_NE(back.tree.root(), nullptr);
}

TEST(IrradianceCache, AChangedSceneCubeReplacesEverySampleAndResetsBlends) {
    Cache c(4.0f);
    illumdata s = sampleAt(vec(1, 1, 1), vec(0, 0, 1), 0.3f, rgb(1, 1, 1));
    s.blendWeight = 5.0f;
    c.tree.add_sample(0, s.position, &s);
    c.tree.initSceneCube(Cube(vec(-16, -16, -16), vec(16, 16, 16)), 4);
    c.tree.rebuild();
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(c.tree.root(), all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first->blendWeight, 1.0f);
    EXPECT_EQ(all[0].second->edge, 0.5f); // 32, 16, 8, 4, 2, 1, 0.5
    EXPECT_EQ(c.tree.root()->edge, 32.0f);
}

TEST(IrradianceCache, NearestFallbackGivesWhatAScanOfEverySampleGives) {
    // The fallback of every lookup against a scan in the walk's order (a node's samples, then its
    // children in octant order): the first of the nearest samples gives the widened radius and
    // angle, and every sample those accept is summed in that order, so the sums agree to the bit.
    // The same again on the cache saved and loaded back.
    Cache made(10.0f);
    made.settings.missingBlur = 0.9f;
    prand_ctx rnd;
    rnd.init(3, 1, 4, 1);
    cachetest::fillLikeARender(made.tree, rnd, 4000);
    Cache loaded(1.0f);
    loaded.settings = made.settings;
    ASSERT_EQ(loadInto(loaded.tree, saved(made.tree)), 1);
    auto u = [&] { return rand(&rnd); };
    // As made, loaded, and as made through the lookup copy of a render that only reads it (four
    // samples at a time, then as many as the processor can).
    for (int variant = 0; variant < 4; variant++) {
        IrradianceOctree* tree = variant == 1 ? &loaded.tree : &made.tree;
        SCOPED_TRACE(variant == 0   ? "as made"
                     : variant == 1 ? "loaded"
                     : variant == 2 ? "lookup copy, four lanes"
                                    : "lookup copy");
        if (variant >= 2) {
            made.settings.gradientsFlags = GradientsFlags::interpolate;
            made.tree.preparePacked(variant == 3);
            ASSERT_NE(made.tree.packedView(), nullptr);
        }
        std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
        collect(tree->root(), all);
        ASSERT_EQ(all.size(), static_cast<size_t>(cachetest::filledCount(4000)));
        uint64_t seen = 0, widened = 0;
        int const queries = 600;
        for (int i = 0; i < queries; i++) {
            // Right on a sample, near one, off its surface, or anywhere in the cube.
            vec p, normal;
            cachetest::queryNear(*all[static_cast<size_t>(u() * (all.size() - 1))].first, i % 4, rnd, p,
                                 normal);
            RayCore hit = hitAt(p, normal);
            float const accuracy = i % 2 ? 1.0f : 1.5f;

            ioctree_search_nearest q;
            q.query = &hit.hitPoint;
            q.hit = &hit;
            q.cache = tree;
            q.accuracy = accuracy;
            q.clear();
            q.find_nearest_and_search(i % 3 == 0 ? -1 : 0);
            seen += q.samplesSeen;

            // The scan: the first sample of least squared distance.
            illumdata const* nearest = nullptr;
            float best = FLT_MAX;
            for (auto const& e : all) {
                float d2 = (p - e.first->position).length2();
                if (d2 < best) best = d2, nearest = e.first;
            }
            ASSERT_NE(nearest, nullptr);
            vec delta = p - nearest->position;
            float c = std::fmax(0.0f, dot(hit.Ns, nearest->normal));
            float minor = c * std::fabs(dot(delta, hit.Ns)) * made.settings.normalDistance + ioSqrt(best);
            float r = std::fmax(0.0f, minor - nearest->radius * made.settings.missingBlur * accuracy);
            float angle = c >= 1.0f ? 0.0f : floatAcos(c);
            float largest = made.settings.angularDensity;
            if (angle / made.settings.missingBlur > largest)
                largest = angle / made.settings.missingBlur, widened++;
            EXPECT_EQ(q.minorRadius, r) << "query " << i;
            EXPECT_EQ(q.largestAngle, largest) << "query " << i;

            ioctree_search<ioctree_gradint> scan;
            scan.query = &hit.hitPoint;
            scan.hit = &hit;
            scan.cache = tree;
            scan.accuracy = accuracy;
            scan.clear();
            scan.minorRadius = scan.majorRadius = r;
            scan.largestAngle = largest;
            for (auto const& e : all) {
                float w, w2;
                if (!scan.weigh(*e.first, delta, w, w2)) continue;
                scan.add_found(scan, *e.first, w, delta);
                scan.weightSum += w;
                scan.unbiasedWeightSum += w2;
            }
            ASSERT_GT(scan.weightSum, 0.0f) << "the nearest sample is always taken";
            EXPECT_EQ(q.weightSum, scan.weightSum) << "query " << i;
            EXPECT_EQ(q.unbiasedWeightSum, scan.unbiasedWeightSum) << "query " << i;
            EXPECT_EQ(q.sum.r, scan.sum.r) << "query " << i;
            EXPECT_EQ(q.sum.g, scan.sum.g) << "query " << i;
            EXPECT_EQ(q.sum.b, scan.sum.b) << "query " << i;
        }
        EXPECT_GT(widened, 0u) << "some queries widen the angle";
        // The search looks where the nearest sample may lie, not through the whole cache.
        EXPECT_LT(seen, static_cast<uint64_t>(queries) * all.size() / 10);
    }
}

TEST(IrradianceCache, NearestFallbackBreaksDistanceTiesInTheWalkOrder) {
    // Samples on a lattice, at depths and with normals of their own, and queries at the centres
    // of its cells, faces and edges: two to eight samples lie at exactly the same least distance.
    // The fallback must take the first of them in the walk's order (a node's samples, then its
    // children in octant order), as a scan in that order does: another would give another radius
    // and angle. Through the tree, through the lookup copy four and eight samples at a time, and
    // through the thread's list of nearby samples (gathered by a lookup just beside the query).
    Cache c(8.0f);
    c.settings.missingBlur = 0.9f;
    prand_ctx rnd;
    rnd.init(5, 4, 3, 2);
    auto u = [&] { return rand(&rnd); };
    for (int i = -3; i <= 3; i++)
        for (int j = -3; j <= 3; j++)
            for (int k = -3; k <= 3; k++) {
                // Some lattice points, and some points off it that shape the boxes of the subtrees
                // (so that the nearest subtree first is not always the first in octant order).
                vec p(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
                if (u() < 0.4f) p = p + vec(u() - 0.5f, u() - 0.5f, u() - 0.5f) * 0.9f;
                vec n = normalized(vec(u() - 0.5f, u() - 0.5f, 1.0f));
                illumdata s = sampleAt(p, n, 0.1f + 4.0f * u() * u(), rgb(u(), u(), u()));
                c.tree.add_sample(0.0f, p, &s);
            }
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(c.tree.root(), all);
    for (int variant = 0; variant < 4; variant++) {
        SCOPED_TRACE(variant == 0   ? "tree"
                     : variant == 1 ? "lookup copy, four lanes"
                     : variant == 2 ? "lookup copy, eight lanes"
                                    : "a thread's list");
        bool const wide = variant >= 2;
        if (variant > 0) {
            if (wide && !ioCpuHasAvx2()) break;
            c.settings.gradientsFlags = GradientsFlags::interpolate;
            c.tree.preparePacked(wide);
            ASSERT_NE(c.tree.packedView(), nullptr);
            ASSERT_EQ(c.tree.packedView()->wide, wide);
        }
#if defined(IO_WIDE_WALK)
        uint64_t const served = threadCandidates().hits;
#endif
        int differing = 0;
        for (int i = 0; i < 300; i++) {
            // A lattice point plus half a step on one, two or three axes.
            vec p(std::floor(u() * 6 - 3), std::floor(u() * 6 - 3), std::floor(u() * 6 - 3));
            for (int a = 0; a <= i % 3; a++)
                p[(i + a) % 3] += 0.5f;
            RayCore hit = hitAt(p, normalized(vec(u() - 0.5f, u() - 0.5f, 1.0f)));
            if (variant == 3) {
                RayCore beside = hitAt(p + vec(0.01f, -0.01f, 0.01f), hit.Ns);
                ioctree_search_nearest b;
                b.query = &beside.hitPoint;
                b.hit = &beside;
                b.cache = &c.tree;
                b.clear();
                b.find_nearest_and_search(-1);
            }
            ioctree_search_nearest q;
            q.query = &hit.hitPoint;
            q.hit = &hit;
            q.cache = &c.tree;
            q.clear();
            q.find_nearest_and_search(-1);

            illumdata const* first = nullptr;
            float best = FLT_MAX;
            int tied = 0;
            for (auto const& e : all) {
                float d2 = (p - e.first->position).length2();
                if (d2 < best)
                    best = d2, first = e.first, tied = 0;
                else if (d2 == best)
                    tied += first->radius != e.first->radius;
            }
            ASSERT_NE(first, nullptr);
            differing += tied > 0;
            EXPECT_EQ(q.nearestRadius, first->radius) << "query " << i;
            vec delta = p - first->position;
            float cosine = std::fmax(0.0f, dot(hit.Ns, first->normal));
            float minor = cosine * std::fabs(dot(delta, hit.Ns)) * c.settings.normalDistance + ioSqrt(best);
            EXPECT_EQ(q.minorRadius, std::fmax(0.0f, minor - first->radius * c.settings.missingBlur))
                << "query " << i;
        }
        EXPECT_GT(differing, 100) << "the tied samples differ in radius";
#if defined(IO_WIDE_WALK)
        if (variant == 3) {
            EXPECT_GT(threadCandidates().hits - served, 200u) << "lookups served from the list";
        }
#endif
    }
}

TEST(IrradianceCache, BlendingReachesExactlyTheSamplesItsRadiusCovers) {
    // The blending walk of a new sample against the rule applied to every sample: those within
    // the blending radius (by distance, distance from the tangent plane and angle) are blended
    // (their blend weight grows), no other is touched.
    Cache c(10.0f);
    prand_ctx rnd;
    rnd.init(2, 7, 1, 8);
    cachetest::fillLikeARender(c.tree, rnd, 3000);
    std::vector<std::pair<illumdata const*, ioctreenode const*>> all;
    collect(c.tree.root(), all);
    int blended = 0;
    for (int i = 0; i < 100; i++) {
        illumdata const& near = *all[static_cast<size_t>(rand(&rnd) * (all.size() - 1))].first;
        vec p = near.position + vec(rand(&rnd) - 0.5f, rand(&rnd) - 0.5f, rand(&rnd) - 0.5f) * 0.4f;
        RayCore hit = hitAt(p, near.normal);
        std::vector<float> before;
        for (auto const& e : all)
            before.push_back(e.first->blendWeight);
        ioctree_search_update up;
        up.query = &hit.hitPoint;
        up.hit = &hit;
        up.cache = &c.tree;
        up.accuracy = 1.5f;
        up.clear();
        up.nearestRadius = 0.2f + rand(&rnd);
        up.nearestAngle = 1.0f;
        up.v[0] = vec(1, 1, 1);
        c.tree.writeLock();
        up.update(c.tree.root());
        c.tree.writeUnlock();
        float const Rl = up.accuracy * up.nearestRadius;
        for (size_t k = 0; k < all.size(); k++) {
            illumdata const& x = *all[k].first;
            vec delta = p - x.position;
            float d = ioSqrt(delta.length2());
            float cn = std::fmax(0.0f, dot(hit.Ns, x.normal));
            float e = std::fabs(dot(delta, hit.Ns)) * c.settings.normalDistance * cn + d;
            float angle = cn >= 1.0f ? 0.0f : floatAcos(cn);
            bool covered = d < Rl && e < Rl && angle < c.settings.angularDensity;
            // A weight too small to move the blend weight (at the edge of the region) shows nothing.
            float w = (1.0f - angle / c.settings.angularDensity) * (1.0f - std::fmax(e, 0.0f) / Rl);
            if (covered && before[k] + w == before[k]) continue;
            EXPECT_EQ(x.blendWeight > before[k], covered) << "update " << i << " sample " << k;
            blended += covered;
        }
    }
    EXPECT_GT(blended, 100) << "the updates meet samples";
}

} // namespace
