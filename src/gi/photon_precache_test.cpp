// Precomputed photon maps and their filters, checked against what the light must be: the
// irradiance under a point light, a smooth field that blurring and coarser levels keep, radii
// that follow the photon density, and light-map points that lie where the camera looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/prand.h"
#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/photon_precache.h"
#include "gi/photon_search.h"
#include "gi/test_support/lit_floor.h"
#include "gi/test_support/photon_scene.h"
#include "sampling/camera.h"
#include "scene/scene_holder.h"
#include "shapes/ray.h"
#include "shapes/shape_rectangle.h"

namespace {

// A map of the holder's scene filled by hand: photons on the plane z = 0 facing up.
void addPhoton(PhotonMap& m, float x, float y, rgb const& power) {
    if (m.empty()) m.startCollecting();
    Photon* p = m.allocPackPhoton();
    ASSERT_NE(p, nullptr);
    vec up(0, 0, 1);
    p->set(vec(x, y, 0.0f), power, &up);
}

void buildTree(PhotonScene& ps, PhotonMap& m) {
    ASSERT_EQ(ps.data().buildTree(&m, ps.view()), 1);
}

// Points of a precomputed map with their values.
std::vector<Photon> pointsOf(PhotonMap const& m) {
    std::vector<Photon> out;
    m.forEachPhoton([&](Photon* p) { out.push_back(*p); });
    return out;
}

TEST(PhotonPrecache, IrradianceUnderAPointLightIsTheAnalyticIrradiance) {
    // A point light of power 4 pi at height 1 over an absorbing floor: E = cos / d^2 there. The
    // precomputed points carry the cone-filter estimate of the photons around them.
    PhotonScene ps(4);
    ASSERT_TRUE(buildLitFloorMap(ps, 300000));
    PhotonSearchInfo search;
    search.defaults();
    search.radius = 0.12f;
    float const spacing = 0.1f;
    ASSERT_EQ(
        ps.data().global.precache(ps.view(), 1, search, ps.data().precomputed, spacing, 0.25f, 0.0f, "*** "),
        1);
    PhotonMap const& pre = ps.data().precomputed;
    EXPECT_TRUE(pre.flags & PhotonMap::flagPrecomputed);
    std::vector<Photon> points = pointsOf(pre);
    ASSERT_GT(points.size(), 100u);
    ASSERT_LT(points.size(), ps.data().global.photonCount / 4) << "thinned to points a spacing apart";
    double ratioSum = 0;
    int inside = 0;
    for (Photon const& p : points) {
        float x = p.position.x, y = p.position.y;
        float d2 = x * x + y * y + 1.0f;
        if (d2 > 1.5f) continue;
        float expected = 1.0f / (d2 * std::sqrt(d2));
        EXPECT_NEAR(p.power.g, expected, 0.2f * expected) << x << " " << y;
        ratioSum += p.power.g / expected;
        inside++;
    }
    ASSERT_GT(inside, 50);
    EXPECT_NEAR(ratioSum / inside, 1.0, 0.03) << "no bias beyond the photon noise";
    // No two points closer than the spacing (they face the same way).
    for (size_t i = 0; i < points.size() && i < 400; i++)
        for (size_t j = i + 1; j < points.size(); j++)
            ASSERT_GE((points[i].position - points[j].position).length(), spacing * 0.999f);
    // Searching the precomputed map averages its points: around the centre it gives about E(0).
    RayRoot root;
    root.init(0, 1);
    RayCore ray{};
    ray.root = &root;
    ray.hitPoint = vec(0, 0, 0);
    ray.Ng = ray.N = ray.Ns = vec(0, 0, 1);
    rgb at(0, 0, 0);
    PhotonSearchInfo wide = search;
    wide.radius = 0.25f;
    pre.globalSearch(&at, ray, wide);
    EXPECT_NEAR(at.g, 0.985f, 0.08f);
}

// Every precomputed point stands on a photon of the map. Over a small disc (about 70 photons
// around the light's foot) that photon, met at the cone's peak, would lift the estimate by 3 / 70:
// the points' mean must hold the analytic irradiance as a disc anywhere else does. Every 31st
// photon is a point, unthinned, so that the points lie where the photons lie whatever their
// neighbours.
TEST(PhotonPrecache, APointLeavesOutThePhotonItStandsOn) {
    PhotonScene ps(4);
    ASSERT_TRUE(buildLitFloorMap(ps, 300000));
    PhotonSearchInfo search;
    search.defaults();
    search.radius = 0.03f;
    ASSERT_EQ(
        ps.data().global.precache(ps.view(), 31, search, ps.data().precomputed, 0.0f, 0.25f, 0.0f, nullptr),
        1);
    double ratioSum = 0;
    int inside = 0;
    for (Photon const& p : pointsOf(ps.data().precomputed)) {
        float x = p.position.x, y = p.position.y;
        float d2 = x * x + y * y + 1.0f;
        if (d2 > 1.5f) continue;
        ratioSum += p.power.g * d2 * std::sqrt(d2);
        inside++;
    }
    ASSERT_GT(inside, 500);
    EXPECT_NEAR(ratioSum / inside, 1.0, 0.015) << inside << " points";
}

// The irradiance at the points is found by the threads that chose them, each point drawing from
// a stream of its own: the same points carry the same irradiance, to the bit, on 1 and 8 threads,
// and the s=2 line comes between the thinning's line and the tree's.
TEST(PhotonPrecache, PointsAndTheirIrradianceAreTheSameOnAnyThreadCount) {
    int const threadCounts[] = {1, 8};
    std::vector<Photon> points[2];
    for (int t = 0; t < 2; t++) {
        PhotonScene ps(threadCounts[t]);
        ASSERT_TRUE(buildLitFloorMap(ps, 60000));
        PhotonSearchInfo search;
        search.defaults();
        search.radius = 0.15f;
        search.jitter = 0.5f; // draws from the point's stream
        ps.run.out.take();
        ASSERT_EQ(ps.data().global.precache(ps.view(), 1, search, ps.data().precomputed, 0.05f, 0.25f, 0.0f,
                                            "*** "),
                  1);
        std::string const text = ps.run.out.take();
        size_t const s1 = text.find("(s=1 r="), s2 = text.find("*** Precomputing irradiances (s=2)."),
                     tree = text.find("*** Building precomputed KD");
        ASSERT_NE(s2, std::string::npos) << text;
        EXPECT_LT(s1, s2) << text;
        EXPECT_LT(s2, tree) << text;
        points[t] = pointsOf(ps.data().precomputed);
    }
    ASSERT_GT(points[0].size(), 500u);
    ASSERT_EQ(points[0].size(), points[1].size());
    size_t lit = 0, near = 0;
    for (size_t i = 0; i < points[0].size(); i++) {
        Photon const &a = points[0][i], &b = points[1][i];
        ASSERT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << i;
        ASSERT_EQ(std::memcmp(&a.power, &b.power, sizeof a.power), 0) << i;
        // Near the light's foot (where a disc holds a hundred photons and more).
        if (a.position.x * a.position.x + a.position.y * a.position.y > 1.0f) continue;
        near++;
        lit += a.power.g > 0.0f;
    }
    ASSERT_GT(near, 500u);
    EXPECT_EQ(lit, near) << "every point near the light gets its irradiance";
}

TEST(PhotonPrecache, EveryZeroDoesNothingAndAnInterruptStops) {
    PhotonScene ps(2);
    for (int i = 0; i < 2000; i++)
        addPhoton(ps.data().global, float(i % 50) * 0.02f, float(i / 50) * 0.02f, rgb(1, 1, 1));
    buildTree(ps, ps.data().global);
    PhotonSearchInfo search;
    search.defaults();
    search.radius = 0.1f;
    EXPECT_EQ(
        ps.data().global.precache(ps.view(), 0, search, ps.data().precomputed, 0.05f, 0.25f, 0.0f, "*** "),
        1);
    EXPECT_TRUE(ps.data().precomputed.empty());
    // Copied or thinned: the threads waiting for points to search end with the one that chooses.
    for (float distance : {0.0f, 0.05f}) {
        ps.run.stream->interrupt(PGTextStream::si_user);
        EXPECT_EQ(ps.data().global.precache(ps.view(), 1, search, ps.data().precomputed, distance, 0.25f,
                                            0.0f, nullptr),
                  0)
            << distance;
        EXPECT_TRUE(ps.data().precomputed.empty()) << distance;
    }
}

// Photons for the thinning: a corner of three walls (floor, back and left, each photon facing
// out of its wall), a roof tilted 60 degrees from the floor (its normal compatible with the
// floor's) crossing it, a stack of photons on one spot in the air facing up and down, and a few photons
// thousands of kilometres away along the floor. Stored in a random order, as traced photons are.
void thinningPhotons(PhotonMap& m, int count) {
    prand_ctx rnd;
    rnd.init(5, 7, 11, 13);
    vec const floorUp(0, 0, 1), backOut(0, 1, 0), leftOut(1, 0, 0);
    vec const roof(0, -std::sin(1.0471976f), std::cos(1.0471976f));
    m.startCollecting();
    for (int i = 0; i < count; i++) {
        float u = rand(&rnd) * 2.0f, v = rand(&rnd) * 2.0f;
        vec p, n;
        switch (i % 5) {
        case 0:
        case 1:
            p = vec(u, v, 0.0f), n = floorUp;
            break;
        case 2:
            p = vec(u, 0.0f, v), n = backOut;
            break;
        case 3:
            p = vec(0.0f, u, v), n = leftOut;
            break;
        default:
            p = vec(u, 1.0f, 0.0f) + vec(0, -roof.z, -roof.y) * (v - 1.0f), n = roof;
            break;
        }
        if (i % 97 == 0) p = vec(1.5f, 1.5f, 1.0f), n = (i / 97 / 2) % 2 ? floorUp : floorUp * -1.0f;
        if (i % 1009 == 0) p = vec(3e6f + static_cast<float>(i), 0.5f, 0.0f), n = floorUp;
        Photon* q = m.allocPackPhoton();
        ASSERT_NE(q, nullptr);
        q->set(p, rgb(1, 1, 1), &n);
    }
}

// Photons clustered about a few spots of a floor, most of them far closer together than the
// thinning distance, with a thin spray between the spots; stored in a random order.
void clusteredPhotons(PhotonMap& m, int count) {
    prand_ctx rnd;
    rnd.init(17, 19, 23, 29);
    vec const up(0, 0, 1);
    m.startCollecting();
    for (int i = 0; i < count; i++) {
        int spot = static_cast<int>(rand(&rnd) * 7.0f);
        float spread = i % 10 == 0 ? 1.0f : 0.03f;
        float cx = 0.3f * static_cast<float>(spot), cy = 0.1f * static_cast<float>(spot % 3);
        vec p(cx + (rand(&rnd) - 0.5f) * spread, cy + (rand(&rnd) - 0.5f) * spread, 0.0f);
        Photon* q = m.allocPackPhoton();
        ASSERT_NE(q, nullptr);
        q->set(p, rgb(1, 1, 1), &up);
    }
}

// Photons on the six inner walls of a box two units a side, each facing into the box, stored in
// a random order as traced photons are.
void boxPhotons(PhotonMap& m, int count) {
    prand_ctx rnd;
    rnd.init(31, 37, 41, 43);
    m.startCollecting();
    for (int i = 0; i < count; i++) {
        int wall = static_cast<int>(rand(&rnd) * 6.0f);
        int axis = wall / 2;
        float u = rand(&rnd) * 2.0f, v = rand(&rnd) * 2.0f;
        vec p, n(0, 0, 0);
        float side = wall % 2 ? 2.0f : 0.0f;
        p[axis] = side;
        p[(axis + 1) % 3] = u;
        p[(axis + 2) % 3] = v;
        n[axis] = wall % 2 ? -1.0f : 1.0f;
        Photon* q = m.allocPackPhoton();
        ASSERT_NE(q, nullptr);
        q->set(p, rgb(1, 1, 1), &n);
    }
}

// Photons along a line, stored from its far end back: each candidate waits for the one stored
// before it, across every border of the cells' blocks, a chain as long as the line.
void linePhotons(PhotonMap& m, int count) {
    vec const up(0, 0, 1);
    m.startCollecting();
    for (int i = 0; i < count; i++) {
        Photon* q = m.allocPackPhoton();
        ASSERT_NE(q, nullptr);
        q->set(vec(2.0f - 2.0f * static_cast<float>(i) / static_cast<float>(count), 0.5f, 0.0f), rgb(1, 1, 1),
               &up);
    }
}

struct Thinned {
    std::vector<Photon> points;
    bool done = false;
    bool overBudget = false;
};

using PhotonFill = void (*)(PhotonMap&, int);

Thinned thinOn(int threads, int count, int step, float minimum, uint64_t budget = UINT64_MAX,
               PhotonFill fill = thinningPhotons) {
    PhotonScene ps(threads);
    fill(ps.data().global, count);
    PhotonmapPrecacher work(ps.view(), ps.data().global, ps.data().precomputed, PhotonSearchInfo{});
    work.budget = budget;
    Thinned t;
    t.done = work.buildTree(step, minimum);
    t.overBudget = work.overBudget;
    t.points = pointsOf(ps.data().precomputed);
    return t;
}

// The thinning's own test: the point lies within the distance of the query photon, measured with
// the query's normal, and faces the query's way.
bool covers(Photon const& query, Photon const& point, float distance) {
    PhotonmapSearchBase s;
    s.q = query.position;
    s.normal = vec(query.normal[0], query.normal[1], query.normal[2]) * 0.007874016f;
    s.normalDist = PhotonMap().normalDist;
    s.radius = distance;
    return s.discDistance2(&point) <= distance * distance && s.normalCondition(&point);
}

bool samePoint(Photon const& a, Photon const& b) {
    return a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
           a.normal[0] == b.normal[0] && a.normal[1] == b.normal[1] && a.normal[2] == b.normal[2];
}

// The serial walk: in storage order, a candidate (every step-th photon) is kept unless a point
// kept before it lies within the distance, measured from it, and faces its way. No distance keeps
// every candidate.
std::vector<Photon> serialWalk(PhotonFill fill, int count, int step, float minimum) {
    PhotonMap source;
    fill(source, count);
    std::vector<Photon> kept;
    uint64_t index = 0;
    source.forEachPhoton([&](Photon* p) {
        if (index++ % static_cast<uint64_t>(step) != 0) return;
        bool near = false;
        for (size_t k = 0; k < kept.size() && !near && minimum != 0.0f; k++)
            near = covers(*p, kept[k], minimum);
        if (!near) kept.push_back(*p);
    });
    return kept;
}

// On any number of threads the thinning keeps exactly the serial walk's points, in its order:
// over a corner of walls with a roof, a stack and far photons, over tight clusters, over the
// walls of a box, and along a line stored back to front, at distances from far below the photons' spacing to
// most of the scene.
TEST(PhotonPrecache, ThinningKeepsTheSerialWalksPointsOnAnyThreadCount) {
    struct Map {
        const char* name;
        PhotonFill fill;
        int count;
    } const maps[] = {{"corner", thinningPhotons, 12000},
                      {"clusters", clusteredPhotons, 15000},
                      {"box", boxPhotons, 20000},
                      {"line", linePhotons, 3000}};
    struct Case {
        int step;
        float minimum;
    } const cases[] = {{1, 0.05f}, {3, 0.12f}, {2, 1e-7f}, {1, 0.9f}, {4, 0.0f}};
    for (Map const& m : maps)
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << m.name << ", every " << c.step << ", distance " << c.minimum);
            std::vector<Photon> const expected = serialWalk(m.fill, m.count, c.step, c.minimum);
            for (int threads : {1, 3, 8}) {
                Thinned t = thinOn(threads, m.count, c.step, c.minimum, UINT64_MAX, m.fill);
                ASSERT_TRUE(t.done) << threads << " threads";
                ASSERT_EQ(t.points.size(), expected.size()) << threads << " threads";
                for (size_t i = 0; i < expected.size(); i++)
                    ASSERT_TRUE(samePoint(t.points[i], expected[i])) << threads << " threads, point " << i;
            }
        }
}

TEST(PhotonPrecache, ThinningIsTheSameOnAnyThreadCountAndKeepsItsSpacing) {
    int const count = 12000;
    struct Case {
        int step;
        float minimum;
    } const cases[] = {{1, 0.05f}, {3, 0.12f}, {2, 1e-7f}, {1, 0.9f}, {4, 0.0f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "every " << c.step << ", distance " << c.minimum);
        Thinned one = thinOn(1, count, c.step, c.minimum), eight = thinOn(8, count, c.step, c.minimum);
        ASSERT_TRUE(one.done);
        ASSERT_TRUE(eight.done);
        ASSERT_EQ(one.points.size(), eight.points.size());
        for (size_t i = 0; i < one.points.size(); i++)
            ASSERT_TRUE(samePoint(one.points[i], eight.points[i])) << i;
        std::vector<Photon> const& kept = one.points;
        for (Photon const& p : kept) {
            EXPECT_EQ(p.power.r, 0.0f);
            EXPECT_EQ(p.link.count, 0u);
        }
        if (c.minimum == 0.0f) continue;

        PhotonMap source;
        thinningPhotons(source, count);
        std::vector<Photon> candidates;
        uint64_t index = 0;
        source.forEachPhoton([&](Photon* p) {
            if (index++ % static_cast<uint64_t>(c.step) == 0) candidates.push_back(*p);
        });
        // The kept points are candidates, in storage order.
        for (size_t i = 0, j = 0; i < kept.size(); i++, j++) {
            while (j < candidates.size() && !samePoint(candidates[j], kept[i]))
                j++;
            ASSERT_LT(j, candidates.size()) << "kept point " << i << " is no candidate in order";
        }
        // Of two kept points, the one chosen later found none chosen before within the distance.
        for (size_t i = 0; i < kept.size(); i++)
            for (size_t j = i + 1; j < kept.size(); j++)
                ASSERT_FALSE(covers(kept[i], kept[j], c.minimum) && covers(kept[j], kept[i], c.minimum))
                    << kept[i].position.x << " " << kept[i].position.y << " " << kept[i].position.z << " / "
                    << kept[j].position.x << " " << kept[j].position.y << " " << kept[j].position.z;
        // Every candidate is kept or has a kept point within the distance.
        for (Photon const& p : candidates) {
            bool near = false;
            for (size_t k = 0; k < kept.size() && !near; k++)
                near = samePoint(p, kept[k]) || covers(p, kept[k], c.minimum);
            ASSERT_TRUE(near) << p.position.x << " " << p.position.y << " " << p.position.z;
        }
        EXPECT_LT(kept.size(), candidates.size());
        // The stack facing up and down keeps one point each way; the far photons lie far apart.
        int stacked[2] = {0, 0}, far = 0, farCandidates = 0;
        for (Photon const& p : kept) {
            if (p.position.x == 1.5f && p.position.y == 1.5f && p.position.z == 1.0f)
                stacked[p.normal[2] > 0]++;
            far += p.position.x > 1e6f;
        }
        for (Photon const& p : candidates)
            farCandidates += p.position.x > 1e6f;
        EXPECT_EQ(stacked[0], 1);
        EXPECT_EQ(stacked[1], 1);
        EXPECT_EQ(far, farCandidates);
    }
}

TEST(PhotonPrecache, ThinningPastItsBudgetStops) {
    for (float minimum : {0.0f, 0.05f}) {
        Thinned t = thinOn(4, 5000, 1, minimum, 20000);
        EXPECT_FALSE(t.done) << minimum;
        EXPECT_TRUE(t.overBudget) << minimum;
        EXPECT_TRUE(t.points.empty()) << minimum;
    }
}

// A precomputed map over a square grid carrying the linear field a + b x + c y.
void linearField(PhotonScene& ps, PhotonMap& m, int n, float step, float a, float b, float c) {
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            float x = i * step, y = j * step;
            float v = a + b * x + c * y;
            addPhoton(m, x, y, rgb(v, 2 * v, 3 * v));
        }
    m.flags |= PhotonMap::flagPrecomputed;
    buildTree(ps, m);
}

TEST(PhotonPrecache, BlurAndCoarserLevelsKeepASmoothField) {
    // Symmetric weights keep a linear field at every point whose neighbourhood is complete, so
    // the field's total over the interior is kept as well.
    PhotonScene ps(4);
    int const n = 64;
    float const step = 0.05f, a = 2.0f, b = 1.5f, c = -0.75f;
    PhotonMap& base = ps.data().precomputed;
    linearField(ps, base, n, step, a, b, c);
    PhotonSmallSearchInfo small;
    small.defaults();
    small.radius = 0.06f;
    ASSERT_EQ(base.blurPrecached(ps.view(), 2.0f, small), 1);
    float const reach = 0.12f, side = (n - 1) * step;
    double total = 0, expectedTotal = 0;
    for (Photon const& p : pointsOf(base)) {
        float x = p.position.x, y = p.position.y;
        if (x < reach || y < reach || x > side - reach || y > side - reach) continue;
        float v = a + b * x + c * y;
        EXPECT_NEAR(p.power.r, v, 1e-3f);
        EXPECT_NEAR(p.power.b, 3 * v, 3e-3f);
        total += p.power.r;
        expectedTotal += v;
    }
    EXPECT_NEAR(total, expectedTotal, 1e-4 * expectedTotal);

    // Levels: max(1, trunc(log2(extent / r0))) of them, each holding the field on points at
    // least its radius apart.
    PhotonMipMap& mip = ps.data().precomputed.mip;
    float const r0 = 0.2f;
    ASSERT_EQ(mip.build(ps.view(), base, r0), 1);
    ASSERT_EQ(mip.count(), int(std::log2(side / r0)));
    EXPECT_EQ(mip.level(0), &base);
    for (int level = 1; level < mip.count(); level++) {
        SCOPED_TRACE(level);
        std::vector<Photon> points = pointsOf(*mip.level(level));
        ASSERT_FALSE(points.empty());
        EXPECT_LT(points.size(), pointsOf(*mip.level(level - 1)).size());
        float r = r0 * float(1 << level);
        int checked = 0;
        for (Photon const& p : points) {
            float x = p.position.x, y = p.position.y;
            float margin = 2.0f * r / 0.9f + reach;
            if (x < margin || y < margin || x > side - margin || y > side - margin) continue;
            EXPECT_NEAR(p.power.r, a + b * x + c * y, 0.02f);
            checked++;
        }
        if (level == 1) {
            EXPECT_GT(checked, 0);
        }
    }
    // A base without extent gives no levels.
    PhotonMap single(&ps.data().sentinel);
    single.owner = &ps.data();
    addPhoton(single, 1, 1, rgb(1, 1, 1));
    buildTree(ps, single);
    PhotonMipMap none;
    EXPECT_EQ(none.build(ps.view(), single, r0), 0);
}

TEST(PhotonFilters, AutomaticRadiiFollowTheDensity) {
    // Uniform photons over the unit square: every probe finds the wanted count at the radius of
    // a disc holding it, sqrt(wanted / (pi N)). Photons crowded into a small corner make the
    // probes' radii spread, and the caustics bounds then give a stepped search. A photon that
    // escaped far along an infinite plane changes none of the uniform probes' radii.
    int const N = 40000, wanted = 50;
    prand_ctx rnd;
    rnd.init(3, 5, 7, 11);
    for (int mode : {0, 1, 2}) {
        bool const clustered = mode == 1;
        SCOPED_TRACE(mode == 0 ? "uniform" : (clustered ? "clustered" : "uniform and one photon far away"));
        PhotonScene ps(2);
        PhotonMap& m = ps.data().global;
        for (int i = 0; i < N; i++) {
            float x = rand(&rnd), y = rand(&rnd);
            if (clustered && i % 2) {
                x *= 0.05f;
                y *= 0.05f;
            }
            addPhoton(m, x, y, rgb(1, 1, 1));
            // Stored between two probes, so that it is no probe itself.
            if (mode == 2 && i == N / 2) addPhoton(m, 3e9f, 0.5f, rgb(1, 1, 1));
        }
        buildTree(ps, m);
        PhotonSettings& s = ps.settings();
        s.globalSearch.count = wanted;
        s.globalAuto.samples = 400;
        PhotonDensityHistogram h;
        ASSERT_EQ(m.generateFilterSizeHistogram(ps.view(), &h, 400, wanted), 1);
        h.countStats();
        ASSERT_GE(h.count, 300);
        float uniformRadius = std::sqrt(wanted / (float(kPi) * N));
        PhotonSearchInfo caustic;
        caustic.defaults();
        PhotonAutoInfo bounds;
        bounds.set(0.1f, 400, 0.9f, 10.0f, 0.1f, 1.0f);
        caustic.getAutosFromHistogram(wanted, &h, bounds, 1);
        if (!clustered) {
            // Edges of the square hold fewer photons, so the median sits a little above.
            EXPECT_NEAR(h.median, uniformRadius, 0.12f * uniformRadius);
            // (The far photon, when it is a probe, needs the whole map's span.)
            if (mode == 0) {
                EXPECT_LT(h.maximum / h.minimum, 3.0f);
            }
            EXPECT_EQ(caustic.maxRadius, 0.0f) << "bounds close together give one radius";
            EXPECT_EQ(caustic.radius, h.median);
        } else {
            // Half the photons in 1/400 of the area: those probes need a radius 20 times smaller.
            EXPECT_LT(h.minimum, 0.2f * uniformRadius);
            EXPECT_GT(h.maximum, 1.0f * uniformRadius);
            EXPECT_GT(caustic.maxRadius, 4.0f * caustic.radius) << "a stepped search over the spread";
            EXPECT_GT(caustic.stepFactor, 1.0f);
            EXPECT_EQ(caustic.giveUpRadius, h.pick(0.1f));
        }
        // The frame's sizing: the global filter at the median (the default bounds meet there)
        // and the precached filter from it.
        ps.data().filters.stale = PhotonFilters::staleGlobal;
        ASSERT_EQ(ps.data().filters.autoGlobalPhotons(ps.view()), 1);
        EXPECT_EQ(ps.data().filters.global.radius, h.median);
        EXPECT_EQ(ps.data().filters.global.count, wanted);
        EXPECT_NEAR(ps.data().filters.precached.radius, h.pick(s.gScalePrecached), 1e-7f);
        EXPECT_NEAR(ps.data().filters.smoothPrecached.radius,
                    ps.data().filters.precached.radius * s.smoothPrecacheScale, 1e-7f);
        EXPECT_NE(ps.run.out.take().find("*** Analysing global photon map"), std::string::npos);
    }
}

TEST(PhotonFilters, SizingWithoutAutomaticProbesCopiesTheSettingsAndWarns) {
    PhotonScene ps(1);
    PhotonSettings& s = ps.settings();
    s.globalAuto.samples = 0;
    s.globalSearch.radius = 0.3f;
    s.globalSearch.maxRadius = 0.9f;
    s.gScaleCaustics = 1.0f;
    s.causticsAuto.samples = 0;
    s.precachedMinFilterSize = 0.0f;
    PhotonFilters& f = ps.data().filters;
    ASSERT_EQ(f.autoGlobalPhotons(ps.view()), 1);
    EXPECT_EQ(f.global.radius, 0.3f);
    EXPECT_EQ(f.globalIndirect.maxRadius, 0.9f);
    // Nothing to scale from: both scaled filters say so, and the precached radius falls back to
    // the middle of the global range.
    std::string text = ps.run.out.take();
    EXPECT_NE(text.find("**! Caustics autophotons not updated (no global map autos)"), std::string::npos);
    EXPECT_NE(text.find("**! Precached autophotons not updated (no global map autos)"), std::string::npos);
    EXPECT_NEAR(f.precached.radius, 0.6f, 1e-6f);
    EXPECT_FALSE(f.stale & PhotonFilters::staleGlobal);
    // Not stale: nothing changes.
    s.globalSearch.radius = 5.0f;
    ASSERT_EQ(f.autoGlobalPhotons(ps.view()), 1);
    EXPECT_EQ(f.global.radius, 0.3f);
}

TEST(PhotonFilters, RadicalInverseStepsThroughTheSequence) {
    struct Case {
        float inverse;
        std::vector<float> values;
    } const cases[] = {
        {0.5f, {0.5f, 0.25f, 0.75f, 0.125f, 0.625f, 0.375f, 0.875f, 0.0625f}},
        {1.0f / 3.0f,
         {1.0f / 3, 2.0f / 3, 1.0f / 9, 4.0f / 9, 7.0f / 9, 2.0f / 9, 5.0f / 9, 8.0f / 9, 1.0f / 27}},
    };
    for (Case const& c : cases) {
        float x = 0.0f;
        for (float v : c.values) {
            ASSERT_TRUE(radicalInverseStep(x, c.inverse));
            EXPECT_NEAR(x, v, 1e-5f) << c.inverse;
        }
    }
}

TEST(LightMap, PointsLandWhereTheCameraLooks) {
    // A wall in front of the camera and another behind it: every light-map point lies on the
    // wall in front, inside the camera's view, and the points cover the whole view.
    PhotonScene ps(4);
    LightMapSurface front, behind;
    ps.geometry.plane(vec(0, 0, 5), vec(0, 0, -1), &front);
    ps.geometry.plane(vec(0, 0, -5), vec(0, 0, 1), &behind);
    ps.settings().global.photons = 20000;
    ps.settings().globalBuildMode = 1;
    ps.settings().globalAuto.samples = 0;
    ps.view().setRenderSize(64, 48);
    ps.view().recreateViewShaders();
    ASSERT_NE(ps.view().camera(), nullptr);
    ASSERT_EQ(ps.data().buildLightMap(ps.view(), nullptr), 1);
    PhotonMap const& m = ps.data().global;
    ASSERT_GE(m.photonCount, 20000u);
    EXPECT_EQ(ps.data().globalIndirect.photonCount, m.photonCount);
    EXPECT_TRUE(m.flags & PhotonMap::flagPrecomputed);
    float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
    int outside = 0;
    m.forEachPhoton([&](Photon* p) {
        EXPECT_NEAR(p->position.z, 5.0f, 1e-3f);
        EXPECT_EQ(p->power.r, p->position.x);
        cam_pix pix;
        ps.view().camera()->pos2pix(p->position, &pix);
        if (!(pix.weight > 0.0f) || pix.x < -0.01f || pix.y < -0.01f || pix.x > 64.01f || pix.y > 48.01f)
            outside++;
        lo[0] = std::min(lo[0], pix.x);
        lo[1] = std::min(lo[1], pix.y);
        hi[0] = std::max(hi[0], pix.x);
        hi[1] = std::max(hi[1], pix.y);
    });
    EXPECT_EQ(outside, 0);
    EXPECT_LT(lo[0], 1.0f);
    EXPECT_LT(lo[1], 1.0f);
    EXPECT_GT(hi[0], 63.0f);
    EXPECT_GT(hi[1], 47.0f);
    EXPECT_NE(ps.run.out.take().find("*** Reverse tracing global photons"), std::string::npos);
}

TEST(LightMap, RefiningAveragesTheHitsIntoThePoints) {
    PhotonScene ps(2);
    LightMapSurface front;
    ps.geometry.plane(vec(0, 0, 5), vec(0, 0, -1), &front);
    ps.settings().global.photons = 5000;
    ps.settings().global.explicitSamples = 2.0f;
    ps.settings().globalBuildMode = 1;
    ps.settings().globalAuto.samples = 0;
    ps.settings().globalSearch.radius = 0.05f;
    ps.view().setRenderSize(32, 32);
    ps.view().recreateViewShaders();
    ASSERT_EQ(ps.data().buildLightMap(ps.view(), nullptr), 1);
    PhotonMap const& m = ps.data().global;
    EXPECT_GT(m.sampleCount, 0u) << "the second stage accumulated hits into the points";
    // Each point is the mean of colours from hits within the radius: its x colour stays within
    // the radius of its own position.
    m.forEachPhoton([&](Photon* p) { EXPECT_NEAR(p->power.r, p->position.x, 0.051f); });
    std::string text = ps.run.out.take();
    EXPECT_NE(text.find("*** Refining global photons  (m=2"), std::string::npos) << text;
}

} // namespace

namespace {

TEST(PhotonPicker, EmittersArePickedByPowerAndAreaAndDroppedWithTheEnergyCache) {
    PhotonScene ps(1);
    ObjectHolder* group = ps.scene().defaultHolder();
    std::deque<ShapeRectangle> shapes(3);
    shapes[0].init(vec(0, 0, 0), vec(2, 0, 0), vec(0, 1, 0), 0); // area 2
    shapes[1].init(vec(0, 0, 1), vec(1, 0, 0), vec(0, 1, 0), 0); // area 1
    shapes[2].init(vec(0, 0, 2), vec(1, 0, 0), vec(0, 1, 0), 0); // emits nothing
    LightShapeGroupEntryInfo entries[2] = {{1.0f, &shapes[0]}, {3.0f, &shapes[1]}};
    ShapeObject* objects[3];
    for (int i = 0; i < 3; i++) {
        objects[i] = group->addObject(&shapes[i], &ps.surface, nullptr, 0);
        ASSERT_NE(objects[i], nullptr);
        ASSERT_EQ(group->allocObjectExtras(objects[i], 0x4000, i < 2 ? &entries[i] : nullptr), 1);
    }
    PhotonData& data = ps.data();
    data.updatePhotonPicker(ps.scene().sh());
    ASSERT_EQ(data.picker.count, 2u);
    EXPECT_EQ(data.picker.elements[0].cumulative, 1.0f);
    EXPECT_EQ(data.picker.elements[1].cumulative, 4.0f);
    RayCore hit{};
    struct Case {
        int object;
        float chance;
    } const cases[] = {{0, 0.5f * 0.25f}, {1, 1.0f * 0.75f}, {2, 0.0f}};
    for (Case const& c : cases) {
        hit.obj = objects[c.object];
        hit.hitShape = &shapes[c.object];
        hit.hitPoint = vec(0.5f, 0.5f, float(c.object));
        EXPECT_NEAR(data.picker.pickProbability(hit), c.chance, 1e-6f) << c.object;
    }
    // The picker points into the extras: dropping the group's energy data drops it too.
    group->removeNrgCache();
    EXPECT_TRUE(data.picker.empty());
    EXPECT_EQ(data.picker.pickProbability(hit), 0.0f);
    group->free();
}

} // namespace
