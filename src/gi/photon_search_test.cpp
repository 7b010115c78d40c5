#include "gi/photon_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "gi/gi_test_support.h"
#include "platform/text_stream.h"
#include "shapes/ray_root.h"

namespace {

// Photons in [-1, 1]^3 with a mix of normals: along +z (counted by a +z query), along x (an edge
// for a +z query), along -z (facing away) and random ones.
struct Cloud {
    std::vector<Photon> photons;
    PhotonMap map;

    // snap > 0 puts every photon on a lattice of that spacing; shift moves the cloud (far from
    // the origin the coordinate differences round).
    explicit Cloud(size_t n, unsigned seed, float flat = 1.0f, float snap = 0.0f, vec shift = vec(0, 0, 0)) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (size_t i = 0; i < n; i++) {
            Photon* p = map.allocPackPhoton();
            vec normal;
            switch (i % 4) {
            case 0:
                normal = vec(0, 0, 1);
                break;
            case 1:
                normal = vec(1, 0, 0);
                break;
            case 2:
                normal = vec(0, 0, -1);
                break;
            default:
                normal = normalized(vec(u(g), u(g), u(g)));
            }
            vec at(u(g), u(g), u(g) * flat);
            if (snap > 0.0f)
                at = vec(std::round(at.x / snap) * snap, std::round(at.y / snap) * snap,
                         std::round(at.z / snap) * snap);
            at = at + shift;
            p->set(at, rgb(u(g) + 1.5f, u(g) + 1.0f, 0.25f), &normal);
        }
        map.startCollecting();
        PhotonKdBuildContext c;
        c.balanceMaxPhotons = 1000; // mean splits too
        map.kdize(c);
        for (photonpack* pk = map.firstPack; pk; pk = pk->next)
            for (int i = 0; i < pk->used; i++)
                photons.push_back(pk->slots[i]);
    }
};

double nd(vec const& n, Photon const& p) {
    return double(n.x) * p.normal[0] + double(n.y) * p.normal[1] + double(n.z) * p.normal[2];
}

double disc2(vec const& q, vec const& n, float k, Photon const& p) {
    double dx = double(q.x) - p.position.x, dy = double(q.y) - p.position.y, dz = double(q.z) - p.position.z;
    double h = k * (n.x * dx + n.y * dy + n.z * dz);
    return dx * dx + dy * dy + dz * dz + h * h;
}

struct Query {
    vec q, n;
    float r;
};

std::vector<Query> queries(int count, unsigned seed, vec shift = vec(0, 0, 0)) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Query> out;
    for (int i = 0; i < count; i++) {
        vec n = i % 3 == 0 ? vec(0, 0, 1) : normalized(vec(u(g), u(g), u(g)));
        vec at(u(g), u(g), u(g));
        out.push_back({at + shift, n, 0.05f + 0.35f * (u(g) + 1.0f) * 0.5f});
    }
    return out;
}

template <class S> void setQuery(S& s, Cloud const& c, Query const& qu) {
    s.q = qu.q;
    s.map = &c.map;
    s.radius = qu.r;
    s.visibility = nullptr;
    s.normal = qu.n;
    s.normalDist = c.map.normalDist;
}

// Relative closeness for sums of many float terms.
void expectNear(double a, double b, double rel = 2e-4) {
    EXPECT_NEAR(a, b, rel * (std::fabs(b) + 1e-3));
}

} // namespace

TEST(PhotonSearchBrute, CountNearestConeAndAveragesAgreeWithBruteForce) {
    Cloud c(6000, 11);
    int withEdges = 0, corrected = 0;
    for (Query const& qu : queries(400, 12)) {
        double r2 = double(qu.r) * qu.r;
        int count = 0, coneCount = 0, edges = 0;
        double edgeMin = r2, cone[3] = {0, 0, 0}, avg[3] = {0, 0, 0}, avgW = 0;
        double smooth[3] = {0, 0, 0}, smoothW = 0;
        double nearest = -1;
        for (Photon const& p : c.photons) {
            double d2 = disc2(qu.q, qu.n, 3.0f, p);
            double dot = nd(qu.n, p);
            if (d2 <= r2 && dot > 38.1) {
                count++;
                if (nearest < 0 || d2 < nearest) nearest = d2;
            }
            if (r2 - d2 > 0 && dot > 38.1) {
                double f = r2 - d2;
                smooth[0] += p.power.r * f;
                smooth[1] += p.power.g * f;
                smooth[2] += p.power.b * f;
                smoothW += f;
            }
            if (d2 > r2) continue;
            if (dot > 38.1) {
                double w = 1 - std::sqrt(d2) / qu.r;
                cone[0] += p.power.r * w;
                cone[1] += p.power.g * w;
                cone[2] += p.power.b * w;
                avg[0] += p.power.r * w;
                avg[1] += p.power.g * w;
                avg[2] += p.power.b * w;
                avgW += w;
                coneCount++;
            } else if (dot > -38.1) {
                edgeMin = std::min(edgeMin, d2);
                edges++;
            }
        }
        // The edge-corrected area, term by term.
        double x = std::sqrt(edgeMin) / qu.r;
        double e = x >= 1 ? 0 : std::acos(x) / M_PI;
        e -= std::sqrt(std::max(0.0, r2 - edgeMin)) * std::sqrt(edgeMin);
        double cw = edges * 3.0;
        double f = 3 * cw / (coneCount + cw) < e ? 0 : e;
        double area = M_PI * r2 * ((x - 1) * f + 1);
        if (edges) withEdges++;
        if (f != 0) corrected++;

        PhotonmapSearchCounting s;
        setQuery(s, c, qu);
        EXPECT_EQ(s.countRange(c.map.root()), count);
        PhotonmapSearchCounting nr;
        setQuery(nr, c, qu);
        Photon const* np = nr.findNearest(c.map.root());
        if (nearest < 0) {
            EXPECT_EQ(np, nullptr);
        } else {
            ASSERT_NE(np, nullptr);
            expectNear(disc2(qu.q, qu.n, 3.0f, *np), nearest, 1e-5);
        }

        PhotonmapSearchConeSum cs;
        setQuery(cs, c, qu);
        cs.sumRange();
        EXPECT_EQ(cs.count, coneCount);
        EXPECT_EQ(cs.edges, edges);
        expectNear(cs.sum.r, cone[0] * 3 / area);
        expectNear(cs.sum.g, cone[1] * 3 / area);
        expectNear(cs.sum.b, cone[2] * 3 / area);

        PhotonmapSearchConeSumAvg as;
        setQuery(as, c, qu);
        as.avgRange();
        expectNear(as.weight, avgW);
        if (avgW > 0) expectNear(as.sum.r, avg[0] / avgW);

        PhotonmapSearchCountingColor sm;
        setQuery(sm, c, qu);
        rgb out;
        float w = sm.interpolatePrecached(&out);
        expectNear(w, smoothW);
        if (smoothW > 0) {
            expectNear(out.g, smooth[1] / smoothW);
        } else {
            EXPECT_EQ(out.g, 0.0f);
        }
    }
    // The random cloud exercises both branches of the edge correction.
    EXPECT_GT(withEdges, 100);
    EXPECT_GT(corrected, 0);
}

TEST(PhotonSearchBrute, ElongatedInterpolationCountsEverySamplePoint) {
    Cloud c(4000, 21);
    std::mt19937 g(22);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (Query const& qu : queries(100, 23)) {
        vec axisVector(u(g), u(g), u(g));
        int m = 1 + int(g() % 5);
        double sum = 0, weight = 0;
        for (Photon const& p : c.photons) {
            if (!(nd(qu.n, p) > 38.1)) continue;
            for (int i = 0; i < m; i++) {
                float t = m > 1 ? float(i) / float(m - 1) - 0.5f : 0.0f;
                double f = double(qu.r) * qu.r - disc2(qu.q + axisVector * t, qu.n, 3.0f, p);
                if (f > 0) {
                    sum += p.power.r * f;
                    weight += f;
                }
            }
        }
        PhotonmapSearchCountingColorElliptical s;
        setQuery(s, c, qu);
        s.axisVector = axisVector;
        s.samples = m;
        rgb out;
        expectNear(s.interpolatePrecached(&out), weight);
        if (weight > 0) expectNear(out.r, sum / weight);
    }
}

TEST(PhotonSearchBrute, TubeAndNearestInsertAgreeWithBruteForce) {
    Cloud c(5000, 31);
    std::mt19937 g(32);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    rgb sigma(0.5f, 1.0f, 2.0f);
    for (int i = 0; i < 200; i++) {
        vec o(u(g), u(g), u(g));
        vec d = normalized(vec(u(g), u(g), u(g)));
        // Short segments too: one that lies inside a single leaf cell must still find photons.
        float len = i % 4 == 0 ? 0.01f : 0.2f + u(g) + 1.0f;
        float r = i % 4 == 0 ? 0.3f : 0.05f + 0.1f * (u(g) + 1.0f);
        double sum[3] = {0, 0, 0};
        for (Photon const& p : c.photons) {
            double t = double(dot(d, p.position)) - dot(d, o);
            if (!(t > 0 && t < len)) continue;
            vec foot = o + d * float(t);
            double perp = (foot - p.position).length2();
            if (!(perp < double(r) * r)) continue;
            double w = 1 - std::sqrt(perp) / r;
            double delta = (o - p.position).length();
            sum[0] += std::exp(-0.5 * delta) * w * p.power.r;
            sum[2] += std::exp(-2.0 * delta) * w * p.power.b;
        }
        rgb out;
        c.map.volumeSearch(line(o, d), len, r, &out, sigma);
        double k = 1.0 / (double(r) * r * 1.0471976);
        expectNear(out.r, sum[0] * k, 1e-3);
        expectNear(out.b, sum[2] * k, 1e-3);
    }

    // Accumulating maps' nearest photon: smallest plain distance among those within the disc
    // bound that pass the normal test.
    for (Query const& qu : queries(300, 33)) {
        double best = -1;
        for (Photon const& p : c.photons) {
            if (!(nd(qu.n, p) > 38.1) || !(disc2(qu.q, qu.n, 3.0f, p) < double(qu.r) * qu.r)) continue;
            double d2 = (qu.q - p.position).length2();
            if (best < 0 || d2 < best) best = d2;
        }
        KdKNNSearch<1> s;
        s.init(&c.map, qu.q, qu.n, qu.r);
        s.search(c.map.root());
        if (best < 0) {
            EXPECT_EQ(s.found, 0);
        } else {
            ASSERT_EQ(s.found, 1);
            expectNear(s.dist2[0], best, 1e-5);
        }
    }
}

TEST(PhotonSearchBrute, KnnKeepsTheKNearestInOrder) {
    Cloud c(3000, 41);
    for (Query const& qu : queries(100, 42)) {
        std::vector<double> all;
        for (Photon const& p : c.photons)
            if (nd(qu.n, p) > 38.1 && disc2(qu.q, qu.n, 3.0f, p) < double(qu.r) * qu.r)
                all.push_back((qu.q - p.position).length2());
        std::sort(all.begin(), all.end());
        KdKNNSearch<4> s;
        s.init(&c.map, qu.q, qu.n, qu.r);
        s.search(c.map.root());
        ASSERT_EQ(size_t(s.found), std::min<size_t>(4, all.size()));
        for (int i = 0; i < s.found; i++)
            expectNear(s.dist2[i], all[i], 1e-5);
    }
}

// The radius loop: counts at growing radii until enough photons are in range, gives up when the
// give-up radius is reached with none, and never exceeds the maximum.
TEST(PhotonSearchRadius, AdaptiveRadiusFollowsTheCountsAtEachStep) {
    Cloud c(4000, 51);
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.02f;
    info.maxRadius = 0.5f;
    info.setMaxSteps(8);
    info.count = 40;
    info.giveUpRadius = 0.1f;
    EXPECT_NEAR(info.stepFactor, std::pow(25.0, 1.0 / 8), 1e-6);
    RayRoot root(0, 1);
    auto countAt = [&](Query const& qu, float r) {
        int n = 0;
        for (Photon const& p : c.photons)
            if (disc2(qu.q, qu.n, 3.0f, p) <= double(r) * r && nd(qu.n, p) > 38.1) n++;
        return n;
    };
    int gaveUp = 0, hitMax = 0;
    for (Query const& qu : queries(200, 52)) {
        // Expected, step by step.
        float r = info.radius;
        bool ok;
        int n = 0;
        for (;;) {
            n = countAt(qu, r);
            if (n == 0 && r >= info.giveUpRadius) {
                ok = false;
                break;
            }
            if (n >= info.count) {
                ok = true;
                break;
            }
            r *= info.stepFactor;
            if (r >= info.maxRadius) {
                ok = n > 0;
                break;
            }
        }
        PhotonmapSearchCounting s;
        setQuery(s, c, qu);
        EXPECT_EQ(s.findFilterSize(info, &root), ok);
        if (ok) {
            EXPECT_FLOAT_EQ(s.radius, std::min(r, info.maxRadius));
        }
        if (!ok) gaveUp++;
        if (ok && r >= info.maxRadius) hitMax++;
    }
    EXPECT_GT(gaveUp, 0);
    EXPECT_GT(hitMax, 0);
}

// The radius from one search of the tree is the radius of the count at every step, bit for bit,
// over maps of different shapes and settings that stop at the first step, in between, at the
// give-up radius and at the maximum, with and without jitter (both draw the same numbers). The
// give-up radius at the start (as the automatic filters set it), between steps and beyond the
// last step covers the early answer where nothing lies within it.
TEST(PhotonSearchRadius, OnePassRadiusEqualsTheStepwiseCounts) {
    struct Setting {
        float radius, maxRadius, stepFactor, giveUp, jitter;
        int count;
    };
    Setting const settings[] = {
        {0.02f, 0.5f, 1.5f, 0.1f, 0.0f, 40},
        {0.01f, 0.6f, 1.2f, 0.01f, 0.0f, 1},
        {0.05f, 0.4f, 2.0f, FLT_MAX, 0.0f, 5},
        {0.02f, 0.9f, 1.37f, 0.05f, 0.4f, 100},
        {0.1f, 1.5f, 1.6f, 0.0f, 0.0f, 256},
        {0.03f, 0.8f, 1.4f, 0.1f, 0.0f, 300}, // above the one-pass capacity
        {0.02f, 0.3f, 1.7f, 0.02f, 0.0f, 0},
        {0.3f, 0.2f, 2.0f, 0.1f, 0.0f, 10},   // starts above the maximum
        {0.02f, 0.5f, 1.0f, 0.1f, 0.0f, 3},   // a factor that does not grow the radius
        {0.03f, 0.5f, 1.3f, 0.03f, 0.3f, 60}, // gives up at the (jittered) start
        {0.01f, 0.4f, 1.5f, 0.6f, 0.0f, 20},  // give-up radius beyond the last step
        {0.02f, 0.3f, 1.7f, 0.05f, 0.0f, -1}, // no count wanted: the first step ends it
    };
    int grew = 0, gaveUp = 0, atMaximum = 0;
    // Seed 74: a lattice far from the origin, where the coordinate differences round. Seed 78:
    // lookups up to twice the cloud's size away from it, most of which give up at once.
    for (unsigned seed : {71u, 72u, 73u, 74u, 78u}) {
        vec const shift = seed == 74u ? vec(1000.3f, -517.1f, 20000.0f) : vec(0, 0, 0);
        Cloud c(seed == 72u ? 9000 : 3000, seed, seed == 73u ? 0.05f : 1.0f, seed == 74u ? 0.0625f : 0.0f,
                shift);
        float const spread = seed == 78u ? 3.0f : 1.0f;
        for (Setting const& st : settings) {
            PhotonSearchInfo info;
            info.defaults();
            info.radius = st.radius;
            info.maxRadius = st.maxRadius;
            info.stepFactor = st.stepFactor;
            info.giveUpRadius = st.giveUp;
            info.jitter = st.jitter;
            info.count = st.count;
            RayRoot a(0, 1), b(0, 1);
            for (Query qu : queries(120, seed + 5, shift)) {
                qu.q = shift + (qu.q - shift) * spread;
                PhotonmapSearchCounting one, stepwise;
                setQuery(one, c, qu);
                setQuery(stepwise, c, qu);
                bool okOne = one.findFilterSize(info, &a);
                bool okStepwise = stepwise.findFilterSizeStepwise(info, &b);
                SCOPED_TRACE(testing::Message() << "seed " << seed << " count " << st.count << " at "
                                                << qu.q.x << ", " << qu.q.y << ", " << qu.q.z);
                ASSERT_EQ(okOne, okStepwise);
                ASSERT_EQ(one.radius, stepwise.radius);
                ASSERT_EQ(one.found, stepwise.found);
                if (!okOne) gaveUp++;
                if (okOne && one.radius > st.radius * (1.0f + st.jitter)) grew++;
                if (okOne && one.radius == st.maxRadius) atMaximum++;
            }
        }
    }
    EXPECT_GT(grew, 100);
    EXPECT_GT(gaveUp, 20);
    EXPECT_GT(atMaximum, 20);
}

// The give-up radius through the nearest photon that passes the normal test (or the next float
// above): whether the first step holds anything hangs on that one photon, which the early answer
// must find whenever it lies within the rounded bound. The answer is the brute-force one: a
// photon within the squared bound.
TEST(PhotonSearchRadius, GiveUpAnswerHangsOnThePhotonOnTheBound) {
    int found = 0;
    // Seed 77: photons and queries on a lattice without the disc weight, so that photons lie on
    // the splits, some exactly at the bound along an axis.
    for (unsigned seed : {75u, 76u, 77u}) {
        vec const shift = seed == 76u ? vec(-2000.7f, 300.2f, 9000.0f) : vec(0, 0, 0);
        bool const lattice = seed == 77u;
        Cloud c(3000, seed, 1.0f, lattice ? 0.125f : 0.0f, shift);
        if (lattice) c.map.normalDist = 0.0f;
        int k = 0;
        for (Query qu : queries(200, seed + 5, shift)) {
            if (lattice)
                qu.q = vec(std::round(qu.q.x * 8.0f) / 8.0f, std::round(qu.q.y * 8.0f) / 8.0f,
                           std::round(qu.q.z * 8.0f) / 8.0f);
            PhotonmapSearchCounting s;
            setQuery(s, c, qu);
            float nearest = FLT_MAX;
            for (Photon const& p : c.photons)
                if (s.normalCondition(&p)) nearest = std::fmin(nearest, s.discDistance2(&p));
            PhotonSearchInfo info;
            info.defaults();
            info.radius = std::sqrt(nearest);
            if (k++ % 2) info.radius = std::nextafter(info.radius, INFINITY);
            info.giveUpRadius = info.radius;
            info.maxRadius = info.radius * 4.0f;
            info.stepFactor = 1.5f;
            info.jitter = 0.0f;
            info.count = 5;
            bool within = false;
            for (Photon const& p : c.photons)
                within =
                    within || (s.discDistance2(&p) <= info.radius * info.radius && s.normalCondition(&p));
            RayRoot root(0, 1);
            ASSERT_EQ(s.findFilterSize(info, &root), within) << qu.q.x << ", " << qu.q.y << ", " << qu.q.z;
            found += within;
        }
    }
    // Within the rounded bound in most searches, just beyond it in some.
    EXPECT_GT(found, 150);
    EXPECT_LT(found, 600);
}

// The descent by radius as first written: every child reached by a call of its own. The searches
// of a fixed radius (the cone filter, the weighted average, the smooth interpolation) keep the
// left children on a stack of their own instead, and call where it runs out of room; the
// photons, their order and so every bit of the sums, weights, counts and edge photons must stay
// these. Photons on a lattice put many of them on the splits and at the same distance from
// lattice queries; a flat cloud gives long thin cells.
template <class S> void descentPlain(S& s, kdel const* e) {
    while (e) {
        if (e->isPhoton()) {
            s.searchLeaf(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        float qa = s.q[n->axis()];
        if (n->split < qa + s.radius) {
            descentPlain(s, n->right);
            if (s.done()) return;
        }
        if (n->split <= qa - s.radius) return;
        e = n->left;
    }
}

TEST(PhotonSearchFixedRadius, DescentGivesThePlainDescentsSumsToTheBit) {
    struct Case {
        char const* name;
        unsigned seed;
        float flat;   // height of the cloud (1: a cube)
        bool lattice; // photons and half the queries on a grid of 0.125
        float radius; // 0: the queries' own radii; -1: the disc distance of a photon, or next above
        float normalDist;
        vec shift = vec(0, 0, 0);
    };
    // Far from the origin the differences to the splits and to the photons round.
    vec const far(1000.3f, -517.1f, 20000.0f);
    Case const cases[] = {
        {"cube", 81, 1.0f, false, 0.0f, 3.0f},
        {"flat", 82, 0.02f, false, 0.0f, 3.0f},
        {"lattice", 83, 1.0f, true, 0.25f, 3.0f},
        {"lattice wide", 84, 1.0f, true, 0.6f, 0.0f},
        {"tiny radius", 85, 1.0f, false, 1e-3f, 3.0f},
        {"beyond the cloud", 86, 1.0f, false, 5.0f, 3.0f},
        {"no disc weight", 87, 0.1f, false, 0.0f, 0.0f},
        {"heavy disc weight", 88, 1.0f, false, 0.0f, 40.0f},
        {"far off", 89, 1.0f, false, 0.0f, 3.0f, far},
        {"far off lattice", 90, 1.0f, true, 0.25f, 0.0f, far},
        {"a photon on the bound", 91, 1.0f, false, -1.0f, 3.0f},
        {"a photon on the bound, far off", 92, 0.3f, false, -1.0f, 3.0f, far},
        {"a lattice photon on the bound", 93, 1.0f, true, -1.0f, 0.0f},
    };
    auto bits = [](float x) {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        return u;
    };
    int summed = 0;
    for (Case const& cs : cases) {
        Cloud c(5000, cs.seed, cs.flat, cs.lattice ? 0.125f : 0.0f, cs.shift);
        c.map.normalDist = cs.normalDist;
        std::vector<Query> qs = queries(300, cs.seed + 1);
        if (cs.lattice)
            for (size_t i = 0; i < qs.size(); i += 2)
                qs[i].q = vec(std::round(qs[i].q.x * 8.0f) / 8.0f, std::round(qs[i].q.y * 8.0f) / 8.0f,
                              std::round(qs[i].q.z * 8.0f) / 8.0f);
        for (Query& qu : qs)
            qu.q = qu.q + cs.shift;
        size_t k = 0;
        for (Query qu : qs) {
            if (cs.radius > 0.0f) qu.r = cs.radius;
            if (cs.radius < 0.0f) {
                // Through a photon: it lies on the bound.
                PhotonmapSearchConeSum probe;
                setQuery(probe, c, qu);
                qu.r = std::sqrt(probe.discDistance2(&c.photons[(k * 7919) % c.photons.size()]));
                if (k++ % 2) qu.r = std::nextafter(qu.r, INFINITY);
            }
            PhotonmapSearchConeSum fast, plain;
            setQuery(fast, c, qu);
            setQuery(plain, c, qu);
            fast.sumRange();
            // The plain road: sumRange's set-up, the plain descent, the same normalisation.
            plain.edgeMin = plain.radius * plain.radius;
            descentPlain(plain, c.map.root());
            plain.finish();
            SCOPED_TRACE(testing::Message()
                         << cs.name << " at " << qu.q.x << ", " << qu.q.y << ", " << qu.q.z << " r " << qu.r);
            ASSERT_EQ(fast.count, plain.count);
            ASSERT_EQ(fast.edges, plain.edges);
            ASSERT_EQ(bits(fast.edgeMin), bits(plain.edgeMin));
            ASSERT_EQ(bits(fast.sum.r), bits(plain.sum.r));
            ASSERT_EQ(bits(fast.sum.g), bits(plain.sum.g));
            ASSERT_EQ(bits(fast.sum.b), bits(plain.sum.b));
            if (fast.count > 1) summed++;
            // Room for one or three left children: the calls past the room take over.
            PhotonmapSearchConeSum tight, narrow;
            for (PhotonmapSearchConeSum* s : {&tight, &narrow}) {
                setQuery(*s, c, qu);
                s->edgeMin = s->radius * s->radius;
            }
            photonKdSearchFixed<PhotonmapSearchConeSum, 1>(tight, c.map.root());
            photonKdSearchFixed<PhotonmapSearchConeSum, 3>(narrow, c.map.root());
            for (PhotonmapSearchConeSum* s : {&tight, &narrow}) {
                s->finish();
                ASSERT_EQ(s->count, plain.count);
                ASSERT_EQ(s->edges, plain.edges);
                ASSERT_EQ(bits(s->edgeMin), bits(plain.edgeMin));
                ASSERT_EQ(bits(s->sum.r), bits(plain.sum.r));
                ASSERT_EQ(bits(s->sum.g), bits(plain.sum.g));
                ASSERT_EQ(bits(s->sum.b), bits(plain.sum.b));
            }
            // The weighted average and the smooth interpolation, from their sums and weights.
            PhotonmapSearchConeSumAvg avg, avgPlain;
            setQuery(avg, c, qu);
            setQuery(avgPlain, c, qu);
            avg.avgRange();
            descentPlain(avgPlain, c.map.root());
            if (avgPlain.weight > 0.0f)
                avgPlain.sum = rgb(avgPlain.sum.r / avgPlain.weight, avgPlain.sum.g / avgPlain.weight,
                                   avgPlain.sum.b / avgPlain.weight);
            ASSERT_EQ(bits(avg.weight), bits(avgPlain.weight));
            ASSERT_EQ(bits(avg.sum.r), bits(avgPlain.sum.r));
            ASSERT_EQ(bits(avg.sum.g), bits(avgPlain.sum.g));
            ASSERT_EQ(bits(avg.sum.b), bits(avgPlain.sum.b));
            PhotonmapSearchCountingColor smooth, smoothPlain;
            setQuery(smooth, c, qu);
            setQuery(smoothPlain, c, qu);
            rgb value;
            smooth.interpolatePrecached(&value);
            descentPlain(smoothPlain, c.map.root());
            ASSERT_EQ(bits(smooth.weight), bits(smoothPlain.weight));
            ASSERT_EQ(bits(smooth.sum.r), bits(smoothPlain.sum.r));
            ASSERT_EQ(bits(smooth.sum.g), bits(smoothPlain.sum.g));
            ASSERT_EQ(bits(smooth.sum.b), bits(smoothPlain.sum.b));
        }
    }
    EXPECT_GT(summed, 1000);
}

// The nearer-first descent by cell distance as first written, a call for each nearer child. The
// search keeps the farther children on a stack of its own instead (and calls where it runs out of
// room); the step counts, which end and shrink the radius part way, must come out the same.
template <class S> void orderedNearPlain(S& s, kdel const* e, float const* q, PhotonKdOffsets off) {
    while (e) {
        if (e->isPhoton()) {
            s.insert(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        int a = n->axis();
        float d = q[a] - n->split;
        if (d < 0.0f) {
            orderedNearPlain(s, n->left, q, off);
            off.set(a, -d);
            e = n->right;
        } else {
            orderedNearPlain(s, n->right, q, off);
            off.set(a, d);
            e = n->left;
        }
        if (!(off.length2() <= s.radius * s.radius)) return;
    }
}

TEST(PhotonSearchRadius, StepCountDescentCountsAsThePlainDescent) {
    struct Case {
        char const* name;
        unsigned seed;
        float flat, snap;
        float first, factor; // the steps' radii: first, first x factor, ... (16 of them)
        int wanted;
    };
    Case const cases[] = {
        {"cube", 101, 1.0f, 0.0f, 0.01f, 1.3f, 40},
        {"flat", 102, 0.02f, 0.0f, 0.02f, 1.2f, 10},
        {"lattice", 103, 1.0f, 0.125f, 0.05f, 1.5f, 25},
        {"one wanted", 104, 1.0f, 0.0f, 0.005f, 1.4f, 1},
        {"all wanted", 105, 1.0f, 0.0f, 0.02f, 1.25f, 1 << 30},
    };
    int ended = 0;
    for (Case const& cs : cases) {
        Cloud c(4000, cs.seed, cs.flat, cs.snap);
        for (Query const& qu : queries(150, cs.seed + 7)) {
            auto start = [&](PhotonmapSearchStepCounts& st) {
                setQuery(st, c, qu);
                st.last = 15;
                float r = cs.first;
                for (int i = 0; i <= st.last; i++, r *= cs.factor) {
                    st.stepRadius[i] = r;
                    st.step2[i] = r * r;
                    st.counts[i] = 0;
                }
                st.wanted = cs.wanted;
                st.held = 0;
                st.heldBefore = 0;
                st.radius = st.stepRadius[st.last] * 1.0001f + FLT_MIN;
            };
            PhotonmapSearchStepCounts plain, fast, tight, narrow;
            start(plain);
            start(fast);
            start(tight);
            start(narrow);
            float const qa[3] = {qu.q.x, qu.q.y, qu.q.z};
            orderedNearPlain(plain, c.map.root(), qa, PhotonKdOffsets::zero());
            photonKdSearchOrderedNear(fast, c.map.root(), qa, PhotonKdOffsets::zero());
            // Room for one or three farther children: the calls past the room take over.
            photonKdSearchOrderedNear<PhotonmapSearchStepCounts, 1>(tight, c.map.root(), qa,
                                                                    PhotonKdOffsets::zero());
            photonKdSearchOrderedNear<PhotonmapSearchStepCounts, 3>(narrow, c.map.root(), qa,
                                                                    PhotonKdOffsets::zero());
            SCOPED_TRACE(testing::Message()
                         << cs.name << " at " << qu.q.x << ", " << qu.q.y << ", " << qu.q.z);
            for (PhotonmapSearchStepCounts const* st : {&fast, &tight, &narrow}) {
                ASSERT_EQ(st->last, plain.last);
                ASSERT_EQ(st->held, plain.held);
                ASSERT_EQ(st->radius, plain.radius);
                for (int i = 0; i <= plain.last; i++)
                    ASSERT_EQ(st->counts[i], plain.counts[i]) << "step " << i;
            }
            if (plain.last < 15) ended++;
        }
    }
    EXPECT_GT(ended, 100); // the radius shrank part way in many searches
}

TEST(PhotonSearchRadius, FixedRadiusNeverCountsAndBadStepFactorsEnd) {
    Cloud c(500, 61);
    RayRoot root(0, 1);
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.3f;
    info.maxRadius = 0.6f;
    info.setMaxSteps(1); // one step: a fixed radius
    EXPECT_EQ(info.maxRadius, 0.0f);
    EXPECT_EQ(info.stepFactor, 0.0f);
    PhotonmapSearchCounting s;
    setQuery(s, c, Query{vec(5, 5, 5), vec(0, 0, 1), 0});
    EXPECT_TRUE(s.findFilterSize(info, &root)); // far from every photon: still "found"
    EXPECT_EQ(s.radius, 0.3f);
    EXPECT_EQ(s.found, 0);

    // A maximum above the minimum with a step factor that cannot grow the radius must not loop
    // forever: the radius goes to the maximum.
    for (float step : {0.0f, 1.0f, 0.5f}) {
        info.radius = 0.01f;
        info.maxRadius = 0.4f;
        info.stepFactor = step;
        info.giveUpRadius = FLT_MAX;
        info.count = 1000000;
        PhotonmapSearchCounting t;
        setQuery(t, c, Query{vec(0, 0, 0), vec(0, 0, 1), 0});
        t.findFilterSize(info, &root);
        EXPECT_EQ(t.radius, 0.4f);
    }

    // A start radius of 0 never grows either: it goes to the maximum instead of counting at 0
    // forever (when the give-up radius does not end it).
    info.radius = 0.0f;
    info.maxRadius = 0.4f;
    info.stepFactor = 2.0f;
    info.giveUpRadius = FLT_MAX;
    info.count = 1000000;
    for (bool onePass : {true, false}) {
        PhotonmapSearchCounting t;
        setQuery(t, c, Query{vec(0, 0, 0), vec(0, 0, 1), 0});
        if (onePass)
            t.findFilterSize(info, &root);
        else
            t.findFilterSizeStepwise(info, &root);
        EXPECT_EQ(t.radius, 0.4f);
    }

    // A jittered start at or above the maximum counts there.
    info.radius = 0.5f;
    info.maxRadius = 0.4f;
    info.stepFactor = 2.0f;
    PhotonmapSearchCounting far;
    setQuery(far, c, Query{vec(5, 5, 5), vec(0, 0, 1), 0});
    EXPECT_FALSE(far.findFilterSize(info, &root));
}

TEST(PhotonSearchSettings, StepsAndListing) {
    PhotonSearchInfo info;
    info.defaults();
    EXPECT_EQ(info.count, 100);
    EXPECT_EQ(info.jitter, -0.75f);
    info.radius = 2.0f;
    info.maxRadius = 1.0f;
    info.setMaxSteps(4); // maximum below the minimum
    EXPECT_EQ(info.stepFactor, 0.0f);
    EXPECT_EQ(info.maxRadius, 0.0f);

    LineCatcher out;
    info.radius = 0.5f;
    info.showValues(out);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].rfind("      Radius    : 0.5", 0), 0u) << out.lines[0];
    LineCatcher more;
    info.radius = 0.1f;
    info.maxRadius = 1.6f;
    info.count = 50;
    info.setMaxSteps(4);
    info.showValues(more);
    ASSERT_EQ(more.lines.size(), 4u);
    EXPECT_EQ(more.lines[0], "      N         : 50");
    EXPECT_EQ(more.lines[3].rfind("      Steps     : 4", 0), 0u) << more.lines[3];

    PhotonSearchAutoInfo a;
    a.causticsDefaults();
    EXPECT_EQ(a.autoInfo.minFilterBound, 0.1f);
    EXPECT_EQ(a.autoInfo.relativeStep, 10.0f);
    EXPECT_EQ(a.search.count, 100);
}

// Weights at the ends of the cone, the edge case of a wall, and the map-level searches.
TEST(PhotonSearchMap, ConeWeightsWallEdgeAndGlobalSearch) {
    PhotonMap m;
    vec up(0, 0, 1), side(1, 0, 0);
    Photon* a = m.allocPackPhoton();
    a->set(vec(0, 0, 0), rgb(1, 1, 1), &up); // at the query point: weight 1
    Photon* b = m.allocPackPhoton();
    b->set(vec(0.5f, 0, 0), rgb(8, 8, 8), &up); // at the radius: weight 0
    m.startCollecting();
    PhotonKdBuildContext ctx;
    m.kdize(ctx);
    RayRoot root(0, 1);
    RayCore ray{};
    ray.hitPoint = vec(0, 0, 0);
    ray.N = up;
    ray.Ng = up;
    ray.root = &root;
    ray.weight = 1.0f;
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.5f;
    rgb out(7, 7, 7);
    m.globalSearch(&out, ray, info);
    // One photon at weight 1 over the disc pi r^2, times 3.
    EXPECT_NEAR(out.r, 3.0 / (M_PI * 0.25), 1e-5);

    // A wall photon next to the query: no power, but it raises the edge count and moves the edge.
    PhotonMap w;
    Photon* c1 = w.allocPackPhoton();
    c1->set(vec(0, 0, 0), rgb(1, 1, 1), &up);
    Photon* c2 = w.allocPackPhoton();
    c2->set(vec(0.01f, 0, 0), rgb(100, 100, 100), &side);
    w.startCollecting();
    w.kdize(ctx);
    PhotonmapSearchConeSum s;
    s.setFromRay(&w, ray);
    s.radius = 0.1f;
    s.sumRange();
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.edges, 1);
    EXPECT_NEAR(s.edgeMin, 0.0001f, 1e-9);
    // Edge at a tenth of the radius: e = acos(0.1) / pi - sqrt(0.0099) x 0.01 (the second term
    // is in squared length units, so at small radii the correction is nearly the wedge fraction).
    double e = std::acos(0.1) / M_PI - std::sqrt(0.0099) * 0.01;
    double area = M_PI * 0.01 * ((0.1 - 1) * e + 1);
    EXPECT_NEAR(s.sum.r, 3.0 / area, 1e-3);

    // Nothing in range up to the give-up radius: the global search writes 0, caustics adds none.
    PhotonSearchInfo grow;
    grow.defaults();
    grow.radius = 0.01f;
    grow.maxRadius = 0.04f;
    grow.setMaxSteps(2);
    grow.giveUpRadius = 0.01f;
    ray.hitPoint = vec(3, 3, 3);
    out = rgb(7, 7, 7);
    m.globalSearch(&out, ray, grow);
    EXPECT_EQ(out.r, 0.0f);
    out = rgb(7, 7, 7);
    m.causticsSearch(&out, ray, grow);
    EXPECT_EQ(out.r, 7.0f);

    // An empty map leaves the caller's value alone.
    PhotonMap none;
    none.startCollecting();
    none.kdize(ctx);
    out = rgb(5, 5, 5);
    none.globalSearch(&out, ray, info);
    EXPECT_EQ(out.r, 5.0f);
}

TEST(PhotonSearchMap, PrecomputedMapsAverageAndNearest) {
    PhotonMap m;
    m.flags |= PhotonMap::flagPrecomputed;
    vec up(0, 0, 1);
    Photon* a = m.allocPackPhoton();
    a->set(vec(0.1f, 0, 0), rgb(2, 2, 2), &up);
    Photon* b = m.allocPackPhoton();
    b->set(vec(-0.3f, 0, 0), rgb(6, 6, 6), &up);
    m.startCollecting();
    PhotonKdBuildContext ctx;
    m.kdize(ctx);
    RayRoot root(0, 1);
    RayCore ray{};
    ray.N = ray.Ng = ray.Ns = up;
    ray.root = &root;
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.5f;
    rgb out;
    m.globalSearch(&out, ray, info);
    // Weights 0.8 and 0.4.
    EXPECT_NEAR(out.r, (2 * 0.8 + 6 * 0.4) / 1.2, 1e-5);
    m.precachedNearestSearch(&out, ray, info);
    EXPECT_EQ(out.r, 2.0f);
    float wsum = m.precachedSmoothSearch(&out, ray, info);
    // Weights r^2 - d^2: 0.24 and 0.16.
    EXPECT_NEAR(wsum, 0.4, 1e-6);
    EXPECT_NEAR(out.r, (2 * 0.24 + 6 * 0.16) / 0.4, 1e-5);
    info.radius = 0.05f;
    m.precachedNearestSearch(&out, ray, info);
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_EQ(m.precachedSmoothSearch(&out, vec(0, 0, 0), up, info), 0.0f);
    EXPECT_EQ(out.r, 0.0f);
}

// With ray-traced filtering, a photon behind a blocker does not count.
TEST(PhotonSearchMap, VisibilityTestDropsHiddenPhotons) {
    PhotonMap m;
    vec up(0, 0, 1);
    Photon* a = m.allocPackPhoton();
    a->set(vec(0.05f, 0, 0), rgb(1, 1, 1), &up);
    Photon* b = m.allocPackPhoton();
    b->set(vec(0.3f, 0, 0), rgb(1, 1, 1), &up);
    m.startCollecting();
    PhotonKdBuildContext ctx;
    m.kdize(ctx);
    PathOctree oct;
    oct.hitAt = 0.1f; // something 0.1 away along every ray
    RayRoot root(0, 1);
    root.octree = &oct;
    RayCore ray{};
    ray.hitPoint = vec(0, 0, 0);
    ray.N = ray.Ng = up;
    ray.root = &root;
    ray.weight = 1;
    PhotonmapSearchConeSum open;
    open.setFromRay(&m, ray);
    open.radius = 0.5f;
    open.sumRange();
    EXPECT_EQ(open.count, 2);
    RayCore vis;
    PhotonmapSearchBase::makeVisibilityRay(ray, &vis);
    PhotonmapSearchConeSum hidden;
    hidden.setFromRay(&m, ray);
    hidden.radius = 0.5f;
    hidden.visibility = &vis;
    hidden.sumRange();
    EXPECT_EQ(hidden.count, 1);
}

TEST(PhotonSearchMap, InsertionTreeListSearchFindsTheFirstPhotonInRange) {
    PhotonMap m;
    m.startCollecting();
    Cube box(vec(-1, -1, -1), vec(1, 1, 1));
    vec up(0, 0, 1), down(0, 0, -1);
    std::vector<Photon> ps(4);
    ps[0].set(vec(0.1f, 0.1f, 0.1f), rgb(1, 0, 0), &up);
    ps[1].set(vec(0.12f, 0.1f, 0.1f), rgb(2, 0, 0), &down); // facing away
    ps[2].set(vec(0.9f, 0.9f, 0.9f), rgb(3, 0, 0), &up);
    ps[3].set(vec(-0.5f, 0.2f, 0.1f), rgb(4, 0, 0), &up);
    for (auto& p : ps)
        m.dynamicKdAdd(&p, 0.25f, box);
    PhotonmapSearchCounting s;
    s.q = vec(0.11f, 0.1f, 0.1f);
    s.map = &m;
    s.radius = 0.05f;
    s.visibility = nullptr;
    s.normal = up;
    s.normalDist = 3;
    EXPECT_EQ(s.testRangeSafeList(m.root()), &ps[0]);
    s.q = vec(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(s.testRangeSafeList(m.root()), nullptr);
    s.q = vec(-0.45f, 0.2f, 0.1f);
    s.radius = 0.1f;
    EXPECT_EQ(s.testRangeSafeList(m.root()), &ps[3]);
}

// Caustics: at ray weight 0.5 the reduced search has scale 1 and gives the full result; below it
// the disc shrinks by c = (2w)^0.15 and its centre moves at random in the tangent plane by up to
// (1/c - 1) x the shrunk radius. One photon at the query point then has the mean cone weight
// 1 - E|v_t| (1/c - 1) with E|v_t| = pi/4 for the tangent part of a uniform unit vector. A ray
// of weight 0 (the hit of a gather ray or of a path-traced bounce) takes the full search: the
// shrunk disc has no size there.
TEST(PhotonSearchMap, CausticsShrinkAndDisplaceTheDiscForWeakRays) {
    PhotonMap m;
    vec up(0, 0, 1);
    m.allocPackPhoton()->set(vec(0, 0, 0), rgb(1, 1, 1), &up);
    m.startCollecting();
    PhotonKdBuildContext ctx;
    m.kdize(ctx);
    RayRoot root(0, 3);
    RayCore ray{};
    ray.N = ray.Ng = up;
    ray.root = &root;
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.1f;
    double full = 3.0 / (M_PI * 0.01);
    for (float w : {1.0f, 0.5f, 0.0f}) {
        ray.weight = w;
        rgb out(1, 1, 1);
        m.causticsSearch(&out, ray, info);
        EXPECT_NEAR(out.r, 1.0 + full, 1e-3 * full) << w;
    }
    ray.weight = 0.25f;
    double s = std::pow(0.5, 0.3), c = std::sqrt(s);
    double rr = 0.1 * c;
    double meanWeight = 1 - M_PI / 4 * (1 / c - 1);
    const int n = 20000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; i++) {
        rgb out(0, 0, 0);
        m.causticsSearch(&out, ray, info);
        double v = out.g * (M_PI * rr * rr) / 3.0; // back to the cone weight
        sum += v;
        sum2 += v * v;
    }
    double mean = sum / n, var = sum2 / n - mean * mean;
    EXPECT_NEAR(mean, meanWeight, 5 * std::sqrt(var / n) + 1e-6);
    EXPECT_GT(var, 0.0);
}

// A caustics lookup gives, to the bit, what the plain form gives: the count of the tree at every
// radius step, then the cone filter's own search (of the displaced disc for weak rays, with the
// same random numbers). The map has a dense patch on a floor, sparse photons around it and some
// in the air; the settings are those the automatic filter makes (give up at the start radius),
// so that lookups give up, grow, and end at the maximum. The map's cells change nothing.
TEST(PhotonSearchMap, CausticsLookupEqualsTheStepwiseCountAndConeSum) {
    // On the tree alone, and with the map's cells (small ones, and ones half the largest radius).
    for (float cellSize : {0.0f, 0.03f, 0.1f}) {
        SCOPED_TRACE(testing::Message() << "cells of " << cellSize);
        PhotonMap m;
        std::mt19937 g(91);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        vec up(0, 0, 1);
        for (int i = 0; i < 6000; i++) {
            vec n = i % 7 == 0 ? normalized(vec(u(g), u(g), u(g))) : up;
            float spread = i % 3 == 0 ? 1.0f : 0.15f;
            float z = i % 11 == 0 ? u(g) : 0.0f;
            m.allocPackPhoton()->set(vec(u(g) * spread, u(g) * spread, z), rgb(u(g) + 1.5f, 1.0f, 0.5f), &n);
        }
        m.startCollecting();
        PhotonKdBuildContext ctx;
        ctx.balanceMaxPhotons = 1000;
        m.kdize(ctx);
        if (cellSize > 0.0f) {
            m.buildCells(cellSize);
            ASSERT_NE(m.cells(), nullptr);
        }
        PhotonSearchInfo info;
        info.defaults();
        info.radius = 0.02f;
        info.maxRadius = 0.2f;
        info.setMaxSteps(8);
        info.giveUpRadius = info.radius;
        info.count = 40;
        info.jitter = 0.2f;
        auto plain = [&](RayCore const& ray) {
            PhotonmapSearchConeSum s;
            s.setFromRay(&m, ray);
            PhotonmapSearchCounting counter;
            counter.setFromRay(&m, ray);
            PhotonSearchInfo use = info;
            float c = 1.0f;
            if (!(2.0f * ray.weight > 1.0f)) {
                float sc = std::pow(2.0f * ray.weight, 0.3f);
                c = std::sqrt(sc);
                use.radius = info.radius * c;
                use.maxRadius = info.maxRadius * c;
                use.giveUpRadius = info.giveUpRadius * c;
                use.count = static_cast<int>(static_cast<float>(info.count) * sc);
                use.flags = 0;
                use.jitter = 0.0f;
            }
            rgb out(0, 0, 0);
            if (!counter.findFilterSizeStepwise(use, ray.root)) return std::make_pair(out, 0);
            if (c != 1.0f) {
                float u1 = rand(ray.root), u2 = rand(ray.root);
                float z = 1.0f - 2.0f * u1;
                float rxy = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
                float phi = 6.2831853f * u2;
                vec v(rxy * std::cos(phi), rxy * std::sin(phi), z);
                vec h = v * ((1.0f / c - 1.0f) * counter.radius);
                s.q = s.q + h - s.normal * dot(s.normal, h);
            }
            s.radius = counter.radius;
            s.sumRange();
            return std::make_pair(s.sum, counter.radius == use.maxRadius ? 2 : 1);
        };
        RayRoot a(0, 5), b(0, 5);
        int gaveUp = 0, found = 0, atMaximum = 0;
        for (int i = 0; i < 3000; i++) {
            RayCore ray{};
            float spread = i % 2 ? 1.1f : 0.2f;
            ray.hitPoint = vec(u(g) * spread, u(g) * spread, i % 5 == 0 ? u(g) * 0.02f : 0.0f);
            ray.N = ray.Ng = i % 9 == 0 ? normalized(vec(u(g) * 0.3f, u(g) * 0.3f, 1.0f)) : up;
            ray.weight = i % 3 == 0 ? 1.0f : (i % 3 == 1 ? 0.3f : 0.02f);
            ray.root = &b;
            std::pair<rgb, int> expected = plain(ray);
            ray.root = &a;
            rgb out(0, 0, 0);
            m.causticsSearch(&out, ray, info);
            SCOPED_TRACE(testing::Message() << "lookup " << i);
            ASSERT_EQ(out.r, expected.first.r);
            ASSERT_EQ(out.g, expected.first.g);
            ASSERT_EQ(out.b, expected.first.b);
            ASSERT_EQ(rand(&a), rand(&b)); // the same numbers drawn
            gaveUp += expected.second == 0;
            found += expected.second != 0;
            atMaximum += expected.second == 2;
        }
        EXPECT_GT(gaveUp, 300);
        EXPECT_GT(found, 1000);
        EXPECT_GT(atMaximum, 100);
    }
}
