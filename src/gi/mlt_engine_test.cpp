#include "gi/mlt_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/threads.h"
#include "gi/test_support/mlt_scene.h"
#include "sampling/camera_perspective.h"
#include "surfaces/surface_diffuse.h"

namespace {

using mlttest::SquareLight;
using mlttest::TestHost;

// ---------------------------------------------------------------------------------------------
// The chains' start paths

// The stored paths come in the order of their stores, shortest first; here 300 bright short ones
// (value 3 each) before 900 dim long ones (value 1 each), each kind half of the value. Every
// thread gets a block of consecutive chains and mutates them in turn, and its share of the image
// is the share of mutations it makes: every block, and every run of chains within one, must start
// on bright and dim paths alike, or a thread of cheap bright paths outweighs the rest.
TEST(ChainStarts, EveryBlockOfChainsStartsOnTheWholeMix) {
    std::vector<double> cumulative;
    double sum = 0;
    for (int i = 0; i < 1200; i++)
        cumulative.push_back(sum += i < 300 ? 3.0 : 1.0);
    struct Case {
        int threads;
        unsigned long perThread;
    } const cases[] = {{1, 1000}, {2, 500}, {3, 334}, {4, 250}, {8, 125}, {8, 3001}, {5, 7}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads of " + std::to_string(c.perThread));
        unsigned long n = c.perThread * static_cast<unsigned long>(c.threads);
        std::vector<size_t> order = mltSeedOrder(cumulative, n);
        ASSERT_EQ(order.size(), n);
        // Each stratum once: the draws are the stratified ones, half of them bright.
        std::vector<size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (unsigned long k = 0; k < n; k++) {
            double key = (k + 0.5) / n * sum;
            size_t want = std::lower_bound(cumulative.begin(), cumulative.end(), key,
                                           [](double a, double b) { return a <= b; }) -
                          cumulative.begin();
            ASSERT_EQ(sorted[k], want) << "draw " << k;
        }
        // Every thread's block, and the first third and two thirds of it (what a partial round
        // reaches), half bright.
        auto brightShare = [&](unsigned long from, unsigned long count) {
            unsigned long bright = 0;
            for (unsigned long k = from; k < from + count; k++)
                if (order[k] < 300) bright++;
            return static_cast<double>(bright) / count;
        };
        for (int t = 0; t < c.threads; t++) {
            unsigned long first = t * c.perThread;
            for (unsigned long part : {c.perThread, c.perThread / 3, 2 * c.perThread / 3}) {
                if (part < 6) continue;
                EXPECT_NEAR(brightShare(first, part), 0.5, 2.0 / part + 0.02)
                    << "thread " << t << ", its first " << part << " chains";
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The mutation distributions

TEST(MutationTables, WeightsAndValues) {
    struct Case {
        int maxLength;
        std::vector<float> deletion; // weights before normalising, values 0..maxLength
        std::vector<float> change;   // values -(maxLength-2)..maxLength-2
    } const cases[] = {
        {2, {0.25f, 0.5f, 0.25f}, {0.5f}},
        {3, {0.25f, 0.5f, 0.25f, 0.125f}, {0.25f, 0.5f, 0.25f}},
        {7,
         {0.25f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f},
         {0.0625f, 0.0625f, 0.0625f, 0.125f, 0.25f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.0625f, 0.0625f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.maxLength);
        mlt_engine e(c.maxLength, 1);
        e.muts_init();
        auto check = [](discrete_random_variable<int> const& d, std::vector<float> const& w, int firstValue) {
            ASSERT_EQ(d.count, static_cast<int>(w.size()));
            float sum = 0.0f;
            for (float x : w)
                sum += x;
            float running = 0.0f;
            for (int i = 0; i < d.count; i++) {
                EXPECT_EQ(d.entries[i].value, firstValue + i);
                EXPECT_NEAR(d.entries[i].weight, w[i] / sum, 1e-6f);
                running += w[i] / sum;
                EXPECT_NEAR(d.entries[i].cumulative, running, 1e-6f);
            }
            EXPECT_NEAR(d.total, 1.0f, 1e-6f);
        };
        check(e.deletionLengths, c.deletion, 0);
        check(e.lengthChanges, c.change, -(c.maxLength - 2));
    }
}

TEST(MutationTables, PickingWithinARange) {
    mlt_engine e(7, 1);
    e.muts_init();
    // Values 1..2 of the deletion lengths weigh 0.5 and 0.25: the first two thirds pick 1.
    EXPECT_EQ(drvPickInRange(e.deletionLengths, 1, 2, 0.0f), 1);
    EXPECT_EQ(drvPickInRange(e.deletionLengths, 1, 2, 0.66f), 1);
    EXPECT_EQ(drvPickInRange(e.deletionLengths, 1, 2, 0.67f), 2);
    EXPECT_EQ(drvPickInRange(e.deletionLengths, 1, 2, 0.999f), 2);
    // A range of one value always gives it.
    EXPECT_EQ(drvPickInRange(e.lengthChanges, -5, -5, 0.5f), -5);
    EXPECT_NEAR(drvRangeWeight(e.deletionLengths, 0, 1), 0.75f / 1.2421875f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// Paths of test elements

// A path of vertices on test elements at the given points: responses, geometry factors and
// densities evaluated as the engine does for a complete path.
struct TestPath {
    std::vector<TestElement> elements;
    std::vector<p_ver> v;
    std::vector<p_ver*> order;
    RayRoot root;

    struct Spec {
        vec at;
        vec normal;
        int flags;
        rgb response;
        float pick, trace;
    };
    explicit TestPath(std::vector<Spec> const& specs) : elements(specs.size()), v(specs.size()) {
        for (size_t i = 0; i < specs.size(); i++) {
            elements[i].flags = specs[i].flags;
            elements[i].response = specs[i].response;
            elements[i].pickChance = specs[i].pick;
            elements[i].traceChance = specs[i].trace;
            p_ver& x = v[i];
            x = p_ver{};
            x.ray.origin = specs[i].at;
            x.ray.Ng = x.ray.N = x.ray.Ns = specs[i].normal;
            x.ray.root = &root;
            x.el = &elements[i];
            x.elChance = x.elWeight = 1.0f;
        }
        for (size_t i = 0; i < v.size(); i++) {
            v[i].prev = i ? &v[i - 1] : nullptr;
            v[i].next = i + 1 < v.size() ? &v[i + 1] : nullptr;
            order.push_back(&v[i]);
        }
        for (size_t i = 0; i + 1 < v.size(); i++) {
            float d = v[i].el->pathConnect(&v[i]);
            v[i].geom =
                std::fabs(dot(v[i].ray.direction, v[i].ray.Ng) * dot(v[i].ray.direction, v[i + 1].ray.Ng)) /
                (d * d);
        }
        for (p_ver& x : v) {
            x.el->pathBrdf(&x);
            x.count_cache();
        }
    }
};

TEST(DeletionPositions, WeighDarkWeaklyCoupledRunsUp) {
    // Four vertices with responses of q 1, 0.5, 0.25, 1 (grey responses: q = the grey value) and
    // geometry factors g0, g1, g2 on the edges.
    TestPath p({{vec(0, 0, 0), vec(0, 1, 0), 13, rgb(2, 2, 2), 1, 1},
                {vec(0, 0, 1), vec(0, 1, 0), 11, rgb(0.5f, 0.5f, 0.5f), 1, 1},
                {vec(1, 0, 1), vec(0, 1, 0), 11, rgb(0.25f, 0.25f, 0.25f), 1, 1},
                {vec(1, 2, 1), vec(0, -1, 0), 45, rgb(1, 1, 1), 1, 1}});
    double q[4] = {1.0, 0.5, 0.25, 1.0};
    double g[3] = {p.v[0].geom, p.v[1].geom, p.v[2].geom};
    // For each count of deleted vertices, the kept neighbours of each position.
    struct Case {
        int k;
        std::vector<std::pair<int, int>> span; // first and last vertex whose q and edges count
    } const cases[] = {
        {0, {{0, 1}, {1, 2}, {2, 3}}},
        {1, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
        {2, {{0, 2}, {0, 3}, {1, 3}}},
        {4, {{0, 3}}},
    };
    discrete_random_variable<int> d{0.0f, new drv_disc_entry<int>[5], 5};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.k);
        path::count_del_probabs(4, c.k, d, p.order.data());
        ASSERT_EQ(d.count, static_cast<int>(c.span.size()));
        double total = 0.0;
        for (size_t l = 0; l < c.span.size(); l++) {
            double product = 1.0;
            for (int i = c.span[l].first; i <= c.span[l].second; i++) {
                product *= q[i];
                if (i < c.span[l].second) product *= g[i];
            }
            EXPECT_NEAR(d.entries[l].weight, 1.0 / product, 1e-4 / product);
            total += 1.0 / product;
        }
        EXPECT_NEAR(d.total, total, 1e-4 * total);
    }
    delete[] d.entries;
}

TEST(GenerateWays, SumsEverySplitThatCanConnect) {
    // A run of three vertices after a kept connectable vertex; the middle one is a mirror.
    TestPath p({{vec(0, 0, 0), vec(0, 1, 0), 13, rgb(1, 1, 1), 1, 1},
                {vec(0, 0, 1), vec(0, 1, 0), 11, rgb(1, 1, 1), 1, 1},
                {vec(1, 0, 1), vec(0, 1, 0), 3, rgb(1, 1, 1), 1, 1},
                {vec(1, 1, 2), vec(0, 1, 0), 11, rgb(1, 1, 1), 1, 1},
                {vec(1, 2, 1), vec(0, -1, 0), 45, rgb(1, 1, 1), 1, 1}});
    float F[3] = {2.0f, 3.0f, 5.0f}, B[3] = {7.0f, 11.0f, 13.0f};
    for (int i = 0; i < 3; i++) {
        p.v[1 + i].chanceFwd = F[i];
        p.v[1 + i].chanceBwd = B[i];
        p.v[1 + i].flags = p.elements[1 + i].flags;
    }
    p.v[0].flags = 13;
    // Splits 1 and 2 join at the mirror and do not count; split 0 joins the kept vertex to the
    // first (both connectable); split 3 always counts.
    double expect = (B[0] * B[1] * B[2] + F[0] * F[1] * F[2]) / 4.0;
    EXPECT_NEAR(mlt_engine::generate_ways(&p.v[1], 3), expect, 1e-3);
    // A light-side vertex without a forward density ends every split through it.
    p.v[1].chanceFwd = 0.0f;
    EXPECT_NEAR(mlt_engine::generate_ways(&p.v[1], 3), B[0] * B[1] * B[2] / 4.0, 1e-3);
    EXPECT_EQ(mlt_engine::generate_ways(nullptr, 3), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Detailed balance

// For a move from X to Y and its reverse from Y to X, the acceptance ratios multiply to 1:
// f(X) T(X->Y) a(X->Y) = f(Y) T(Y->X) a(Y->X), which makes the chain's stationary distribution
// follow the path value.
TEST(DetailedBalance, AMoveAndItsReverseHaveReciprocalRatios) {
    using S = TestPath::Spec;
    auto light = [](vec at) { return S{at, vec(0, -1, 0), 13, rgb(4, 3, 2), 0.8f, 0.3f}; };
    auto wall = [](vec at, vec n, float r, float t) {
        return S{at, n, 11, rgb(r, r * 0.8f, r * 0.5f), 0.0f, t};
    };
    auto eye = [](vec at) { return S{at, vec(0, 0, -1), 45, rgb(1.5f, 1.5f, 1.5f), 1.0f, 0.6f}; };
    // A floor, a left and a back wall, every vertex facing its neighbours.
    vec up(0, 1, 0), right(1, 0, 0), front(0, 0, 1);
    S L0 = light(vec(0, 4, 0)), L1 = light(vec(0.5f, 4, 0.3f));
    S a = wall(vec(0, 0, 0), up, 0.7f, 0.31f), b = wall(vec(-2, 1, 0.5f), right, 0.5f, 0.27f),
      c = wall(vec(1, 1, -2), front, 0.6f, 0.33f), d = wall(vec(-1, 2.5f, -2), front, 0.4f, 0.29f),
      e = wall(vec(0.5f, 0, 1), up, 0.3f, 0.35f);
    S C = eye(vec(0, 2, 6));
    struct Case {
        const char* name;
        std::vector<S> x, y;
        int l, D; // the forward move: D vertices of x deleted at l (the edge l, l+1 when D = 0)
    } const cases[] = {
        {"replace one inner vertex", {L0, a, b, C}, {L0, a, c, C}, 2, 1},
        {"replace two by one", {L0, a, b, d, C}, {L0, e, d, C}, 1, 2},
        {"insert two on an edge", {L0, a, C}, {L0, a, b, d, C}, 1, 0},
        {"delete without adding", {L0, a, b, C}, {L0, b, C}, 1, 1},
        {"new light vertex", {L0, a, C}, {L1, c, a, C}, 0, 1},
        {"new camera end", {L0, a, b, C}, {L0, a, c, C}, 2, 2},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.name);
        mlt_engine engine(6, 1);
        engine.muts_init();
        TestPath x(k.x), y(k.y);
        discrete_random_variable<int> scratch{0.0f, new drv_disc_entry<int>[8], 8};
        int nx = static_cast<int>(k.x.size()), ny = static_cast<int>(k.y.size());
        int A = k.D + ny - nx;
        // Where the reverse deletes: the run that the forward move added.
        int lr = A == 0 ? k.l - 1 : (k.D == 0 ? k.l + 1 : k.l);
        double forward = mlt_move_ratio(engine, scratch, x.order.data(), nx, y.order.data(), ny, k.l, k.D);
        double reverse = mlt_move_ratio(engine, scratch, y.order.data(), ny, x.order.data(), nx, lr, A);
        ASSERT_GT(forward, 0.0);
        ASSERT_GT(reverse, 0.0);
        EXPECT_NEAR(forward * reverse, 1.0, 1e-4);
        delete[] scratch.entries;
    }
}

// ---------------------------------------------------------------------------------------------
// Whole frames

// A floor of albedo 0.5 lit by a small square light 2 units above it, facing down, seen from 5
// units above through a 32 x 32 pinhole looking straight down. Paths of at most 3 vertices carry
// only the light that reaches the floor directly: a floor point at distance r from the light's
// centre shows 0.5 / pi x Le x A x H^2 / r^4 (A the light's area, H its height).
struct LitFloor {
    static constexpr int W = 32, H = 32;
    static constexpr float focal = 16.0f, height = 2.0f, side = 0.2f, Le = 300.0f, albedo = 0.5f;
    gathertest::Geometry geometry;
    gathertest::ConstantTexture grey{rgb(albedo, albedo, albedo)};
    SurfaceDiffuseShaded floor{&grey};
    SquareLight light{vec(0, height, 0), vec(0, -1, 0), vec(1, 0, 0), vec(0, 0, 1), side, rgb(Le, Le, Le)};
    axis down;
    CameraPerspective camera;
    TestHost host{W, H};

    LitFloor() : camera(W, H, vec(0, 5, 0), downAxes(), focal, 1.0f) {
        geometry.plane(vec(0, 0, 0), vec(0, 1, 0), &floor, 1);
        host.octree = &geometry;
        host.camera = &camera;
        host.light(&light);
    }
    static axis downAxes() {
        axis a;
        a.r[0] = vec(1, 0, 0);
        a.r[1] = vec(0, 0, 1);
        a.r[2] = vec(0, -1, 0);
        return a;
    }
    // What pixel (x, y) must show.
    static double expected(int x, int y) {
        double px = (x + 0.5 - W / 2) * 5.0 / focal, pz = (y + 0.5 - H / 2) * 5.0 / focal;
        double r2 = px * px + pz * pz + height * height;
        return albedo / M_PI * Le * side * side * height * height / (r2 * r2);
    }
};

TEST(MetropolisFrame, MatchesTheClosedFormRegionByRegionOnSeveralThreads) {
    LitFloor s;
    ez_group_implementation group;
    s.host.group = &group;
    // Chains start on the start-up paths, which follow the density they were made with rather
    // than the path value: enough mutations per chain make that start forgotten.
    s.host.mutationBudget = 1024;
    s.host.initialPaths = 1000;
    ASSERT_EQ(mlt_engine::mlt(s.host, 3, 4), 1);
    EXPECT_TRUE(s.host.said("*** Mutating "));
    EXPECT_TRUE(s.host.said("*** Final stats: "));
    // Region by region: 8 x 8 blocks.
    double sumImage = 0, sumExpected = 0;
    for (int by = 0; by < LitFloor::H; by += 8)
        for (int bx = 0; bx < LitFloor::W; bx += 8) {
            double got = 0, want = 0;
            for (int y = by; y < by + 8; y++)
                for (int x = bx; x < bx + 8; x++) {
                    rgb const& c = s.host.bitmap.at(x, y);
                    EXPECT_NEAR(c.r, c.g, 1e-3 + 1e-3 * c.r);
                    got += c.g;
                    want += LitFloor::expected(x, y);
                }
            sumImage += got;
            sumExpected += want;
            EXPECT_NEAR(got / want, 1.0, 0.12) << "block " << bx / 8 << ", " << by / 8;
        }
    EXPECT_NEAR(sumImage / sumExpected, 1.0, 0.05) << "the mean brightness";
}

// Each mutation gives the image a weight of 1 in all, shared between the proposal and the path
// the chain stays on; the scaling divides by the mutation count, so the image's mean is the
// measured brightness even for runs that leave chains in the middle of a stay.
TEST(MetropolisFrame, TheImageMeanIsTheMeasuredBrightness) {
    for (int budget : {1, 16}) {
        SCOPED_TRACE(budget);
        LitFloor s;
        s.host.mutationBudget = budget;
        mlt_engine e(3, 1);
        ASSERT_TRUE(e.init(&s.host));
        e.biPathTrace(1000, 0);
        ASSERT_EQ(e.metropolis(), 1);
        double sum = 0;
        for (int y = 0; y < LitFloor::H; y++)
            for (int x = 0; x < LitFloor::W; x++)
                sum += s.host.bitmap.at(x, y).g;
        EXPECT_NEAR(sum / (LitFloor::W * LitFloor::H) / e.meanBrightness(), 1.0, 0.01);
    }
}

TEST(MetropolisFrame, AStopEndsTheMutationsAndKeepsTheImage) {
    LitFloor s;
    s.host.mutationBudget = 0; // until stopped
    mlt_engine e(3, 1);
    ASSERT_TRUE(e.init(&s.host));
    e.biPathTrace(1000, 0);
    ASSERT_FALSE(e.startupStopped());
    s.host.keysLeft = 3; // the third key check after the start of mutating says stop
    ASSERT_EQ(e.metropolis(), 1);
    EXPECT_TRUE(s.host.said("*** Final stats: "));
    double sum = 0;
    for (int y = 0; y < LitFloor::H; y++)
        for (int x = 0; x < LitFloor::W; x++)
            sum += s.host.bitmap.at(x, y).g;
    EXPECT_GT(sum, 0.0) << "the image gathered so far is scaled, not dropped";
}

// The start-up listens to the key check every 32 paths, in each of its loops: the light paths,
// the camera paths and the joins of every length (4096 paths: 128 checks a loop). A stop ends it
// at once, wherever it lands: that check is the last, the phases after it do not run and nothing
// is mutated. A stop in the last joins leaves the image as it was shown, scaled like a finished
// start-up: nearly all of the direct light (4064 of 4096 samples), the closed form's mean.
TEST(MetropolisFrame, AStopInTheStartUpEndsItWhereItIs) {
    struct Case {
        long checks; // the key checks that say go on
        const char* reached;
        const char* notReached;
    } const cases[] = {
        {0, "*** MLT initializing", "*** Light  Paths:"},
        {130, "*** Light  Paths:4096", "*** Camera Paths:"},
        {300, "*** Camera Paths:4096", "     2 | "},
        {511, "     2 | ", "     3 | "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.checks);
        LitFloor s;
        s.host.mutationBudget = 0;
        s.host.initialPaths = 4096;
        s.host.keysLeft = c.checks;
        ASSERT_EQ(mlt_engine::mlt(s.host, 3, 1), 1);
        EXPECT_EQ(s.host.keysLeft.load(), -1) << "checks after the stop";
        EXPECT_TRUE(s.host.said(c.reached));
        EXPECT_FALSE(s.host.said(c.notReached));
        EXPECT_FALSE(s.host.said("*** Mutating "));
        EXPECT_FALSE(s.host.said("*** Average brightness"));
        if (c.checks != 511) continue;
        double sum = 0, expected = 0;
        for (int y = 0; y < LitFloor::H; y++)
            for (int x = 0; x < LitFloor::W; x++) {
                sum += s.host.bitmap.at(x, y).g;
                expected += LitFloor::expected(x, y);
            }
        EXPECT_NEAR(sum / expected, 4064.0 / 4096.0, 0.1);
    }
}

TEST(MetropolisFrame, NothingToMutateWithoutLight) {
    LitFloor s;
    s.host.lights = nullptr;
    ASSERT_EQ(mlt_engine::mlt(s.host, 3, 1), 1);
    EXPECT_TRUE(s.host.said("**! Image is completly black or"));
    EXPECT_TRUE(s.host.said("    there is not enough initial samples"));
    EXPECT_FALSE(s.host.said("*** Mutating "));
}

} // namespace
