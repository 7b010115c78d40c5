#include "gi/photon_cells.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "gi/photon_map.h"
#include "gi/photon_search.h"
#include "shapes/ray_root.h"

namespace {

// A caustics-like map: a dense patch on a floor, sparse photons over the floor, some in the air,
// a few facing other ways. snap > 0 puts photons on a lattice (photons on the splits, and at
// equal distances from lattice queries); shift moves everything far out, where coordinate
// differences round.
struct Scatter {
    PhotonMap map;
    std::vector<Photon const*> all;
    vec lower{FLT_MAX, FLT_MAX, FLT_MAX}, upper{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    Scatter(unsigned seed, int n, float snap, vec shift) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        vec up(0, 0, 1);
        for (int i = 0; i < n; i++) {
            vec normal = i % 7 == 0 ? normalized(vec(u(g), u(g), u(g))) : up;
            float spread = i % 3 == 0 ? 1.0f : 0.1f;
            vec at(u(g) * spread + 0.3f, u(g) * spread, i % 11 == 0 ? u(g) * 0.5f : 0.0f);
            if (snap > 0.0f)
                at = vec(std::round(at.x / snap) * snap, std::round(at.y / snap) * snap,
                         std::round(at.z / snap) * snap);
            map.allocPackPhoton()->set(at + shift, rgb(u(g) + 1.5f, 1.0f, 0.5f), &normal);
        }
        map.startCollecting();
        PhotonKdBuildContext c;
        c.balanceMaxPhotons = 500; // mean splits too
        map.kdize(c);
        map.forEachPhoton([&](Photon* p) {
            all.push_back(p);
            for (int a = 0; a < 3; a++) {
                lower[a] = std::fmin(lower[a], p->position[a]);
                upper[a] = std::fmax(upper[a], p->position[a]);
            }
        });
    }
};

struct Case {
    char const* name;
    unsigned seed;
    float snap;
    vec shift;
    float normalDist;
};

Case const cases[] = {
    {"scattered", 3, 0.0f, vec(0, 0, 0), 3.0f},
    {"lattice", 4, 0.0625f, vec(0, 0, 0), 0.0f},
    {"lattice with disc weight", 5, 0.0625f, vec(0, 0, 0), 3.0f},
    {"far out", 6, 0.0f, vec(-2000.7f, 300.2f, 9000.0f), 3.0f},
};

// Query points of every kind the cells must get right: anywhere over the map and beyond it, on
// the cells' boundaries (the photons' box divided into the cells' counts), on photons, and on
// the lattice.
struct QueryMaker {
    Scatter const& s;
    PhotonCells const& cells;
    float snap;
    std::mt19937 g;
    std::uniform_real_distribution<float> u{0.0f, 1.0f};

    vec point(int i) {
        vec q;
        switch (i % 4) {
        case 0: // anywhere, a little beyond the photons too
            for (int a = 0; a < 3; a++)
                q[a] = s.lower[a] + (s.upper[a] - s.lower[a]) * (u(g) * 1.2f - 0.1f);
            break;
        case 1: // on a cell boundary on every axis
            for (int a = 0; a < 3; a++) {
                int k = static_cast<int>(u(g) * static_cast<float>(cells.cells(a) + 1));
                q[a] = s.lower[a] +
                       (s.upper[a] - s.lower[a]) * static_cast<float>(k) / static_cast<float>(cells.cells(a));
            }
            break;
        case 2: // on a photon
            q = s.all[static_cast<size_t>(u(g) * static_cast<float>(s.all.size())) % s.all.size()]->position;
            break;
        default: // on the lattice, or near the patch
            for (int a = 0; a < 3; a++)
                q[a] = s.all[0]->position[a] + (u(g) - 0.5f) * 0.6f;
            if (snap > 0.0f)
                for (int a = 0; a < 3; a++)
                    q[a] = s.all[0]->position[a] + std::round((q[a] - s.all[0]->position[a]) / snap) * snap;
        }
        return q;
    }
    vec normal(int i) { return i % 3 ? vec(0, 0, 1) : normalized(vec(u(g) - 0.5f, u(g) - 0.5f, 1.0f)); }
    // A radius at random, or one whose square just holds a photon (or just misses it).
    float radius(int i, PhotonmapSearchBase const& b) {
        if (i % 2 == 0) return u(g) * 0.4f;
        Photon const* p = s.all[static_cast<size_t>(u(g) * static_cast<float>(s.all.size())) % s.all.size()];
        float d2 = b.discDistance2(p);
        float r = std::sqrt(d2);
        while (r * r < d2)
            r = std::nextafter(r, INFINITY);
        while (r > 0.0f && std::nextafter(r, 0.0f) * std::nextafter(r, 0.0f) >= d2)
            r = std::nextafter(r, 0.0f);
        if (i % 4 == 3) r = std::nextafter(r, 0.0f);
        return r < 2.0f ? r : u(g) * 0.4f;
    }
};

void setQuery(PhotonmapSearchBase& b, PhotonMap const& m, vec q, vec n, float normalDist) {
    b.q = q;
    b.map = &m;
    b.radius = 0.0f;
    b.visibility = nullptr;
    b.normal = n;
    b.normalDist = normalDist;
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

// The box of a reach holds every photon a search measures within it, whatever the cells' size,
// at the cells' edges and with the photon exactly at the reach; the box's count is what its rows
// hand over, each photon once.
TEST(PhotonCells, BoxHoldsEveryPhotonASearchFindsWithinReach) {
    for (Case const& c : cases) {
        Scatter s(c.seed, 4000, c.snap, c.shift);
        s.map.normalDist = c.normalDist;
        for (float cellSize : {0.02f, 0.1f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << c.name << ", cells of " << cellSize);
            PhotonCells cells;
            ASSERT_TRUE(cells.build(s.map, cellSize));
            EXPECT_EQ(cells.root(), s.map.root());
            QueryMaker make{s, cells, c.snap, std::mt19937(c.seed + 10)};
            int onTheReach = 0, held = 0;
            for (int i = 0; i < 1500; i++) {
                PhotonmapSearchBase b;
                setQuery(b, s.map, make.point(i), make.normal(i), c.normalDist);
                float r = make.radius(i, b);
                PhotonCells::Box box;
                ASSERT_TRUE(cells.box(b.q, r, box));
                std::set<Photon const*> inBox;
                size_t walked = 0;
                cells.forEachRow(box, [&](uint32_t first, uint32_t end) {
                    for (uint32_t k = first; k < end; k++) {
                        inBox.insert(cells.photon(k));
                        EXPECT_EQ(cells.position(k), cells.photon(k)->position);
                        walked++;
                    }
                    return true;
                });
                ASSERT_EQ(walked, inBox.size());
                ASSERT_EQ(walked, box.photons);
                for (Photon const* p : s.all) {
                    float d2 = b.discDistance2(p);
                    if (!(d2 <= r * r)) continue;
                    held++;
                    onTheReach += d2 == r * r;
                    ASSERT_TRUE(inBox.count(p)) << "query " << i << " at " << b.q.x << ", " << b.q.y << ", "
                                                << b.q.z << " reach " << r;
                }
            }
            EXPECT_GT(held, 1000);
            EXPECT_GT(onTheReach, 50);
        }
    }
}

// A photon a search counts may lie a hair beyond the reach: q - p rounds down to the reach. Here
// the photon lies just below the boundary of cells 5 and 6 (the cells are 1/8 wide from -1) and
// q - reach is that boundary itself; the box must reach back into cell 5.
TEST(PhotonCells, BoxCoversTheRoundingOfTheSearchsDistance) {
    PhotonMap m;
    vec up(0, 0, 1);
    float const p = -0.25f - 5.9604645e-8f; // 0.75 - 2^-24 after adding 1: cell 5
    ASSERT_EQ(static_cast<int>((p + 1.0f) * 8.0f), 5);
    for (float x : {-1.0f, 1.0f, p})
        m.allocPackPhoton()->set(vec(x, 0, 0), rgb(1, 1, 1), &up);
    m.startCollecting();
    PhotonKdBuildContext ctx;
    m.kdize(ctx);
    PhotonmapSearchBase b;
    setQuery(b, m, vec(1.0f, 0, 0), up, 3.0f);
    float const r = 1.25f;
    ASSERT_EQ(1.0f - p, r); // rounds down (a tie, to the even 1.25)
    Photon const* photon = nullptr;
    m.forEachPhoton([&](Photon* q) {
        if (q->position.x == p) photon = q;
    });
    ASSERT_LE(b.discDistance2(photon), r * r); // a search counts it
    PhotonCells cells;
    ASSERT_TRUE(cells.build(m, 0.125f));
    ASSERT_EQ(cells.cells(0), 16);
    PhotonCells::Box box;
    ASSERT_TRUE(cells.box(b.q, r, box));
    bool held = false;
    cells.forEachRow(box, [&](uint32_t first, uint32_t end) {
        for (uint32_t k = first; k < end; k++)
            held = held || cells.photon(k) == photon;
        return true;
    });
    EXPECT_TRUE(held);
}

// The searches that read the cells give the tree's answers to the bit: the radius choice (with
// its give-up question) and the cone filter's sum, counts and edge photons. A copy of the map
// without cells answers for the tree.
TEST(PhotonCells, SearchesOverTheCellsGiveTheTreesAnswersToTheBit) {
    for (Case const& c : cases) {
        Scatter s(c.seed, 4000, c.snap, c.shift);
        s.map.normalDist = c.normalDist;
        PhotonMap tree;
        tree.copy(s.map);
        tree.normalDist = c.normalDist;
        for (float cellSize : {0.02f, 0.1f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << c.name << ", cells of " << cellSize);
            PhotonMap fresh; // cells are built once per tree: a new copy for each size
            fresh.copy(s.map);
            fresh.normalDist = c.normalDist;
            fresh.buildCells(cellSize);
            ASSERT_NE(fresh.cells(), nullptr);
            ASSERT_EQ(tree.cells(), nullptr);
            QueryMaker make{s, *fresh.cells(), c.snap, std::mt19937(c.seed + 20)};
            int summedByCells = 0, gaveUp = 0, grew = 0, onSteps = 0;
            for (int i = 0; i < 1500; i++) {
                vec q = make.point(i), n = make.normal(i);
                PhotonmapSearchCounting withCells, plain;
                setQuery(withCells, fresh, q, n, c.normalDist);
                setQuery(plain, tree, q, n, c.normalDist);
                float r = make.radius(i, withCells);
                PhotonSearchInfo info;
                info.defaults();
                info.radius = r > 0.01f ? r * 0.5f : 0.01f;
                info.maxRadius = info.radius * 6.0f;
                info.setMaxSteps(7);
                info.giveUpRadius = info.radius;
                info.count = i % 5 == 0 ? 1 : 30;
                info.jitter = i % 3 == 0 ? 0.2f : 0.0f;
                RayRoot ra(0, 7 + i), rb(0, 7 + i);
                bool a = withCells.findFilterSize(info, &ra);
                bool b = plain.findFilterSize(info, &rb);
                ASSERT_EQ(a, b) << "query " << i;
                ASSERT_EQ(bits(withCells.radius), bits(plain.radius)) << "query " << i;
                ASSERT_EQ(rand(&ra), rand(&rb));
                gaveUp += !a;
                grew += a && plain.radius > info.radius * 1.5f;
                if (c.snap > 0.0f) {
                    // Steps of whole lattice spacings (doubling): photons lie exactly on a step's
                    // radius. The choice, with cells or without, reads the counts of every photon
                    // within each step's radius.
                    PhotonSearchInfo on;
                    on.defaults();
                    on.radius = c.snap;
                    on.maxRadius = c.snap * 64.0f;
                    on.setMaxSteps(6);
                    on.giveUpRadius = on.radius;
                    on.count = 1 + i % 60;
                    on.jitter = 0.0f;
                    bool e = false;
                    float er = 0.0f;
                    for (float step = on.radius;; step *= on.stepFactor) {
                        if (!(step < on.maxRadius)) {
                            er = on.maxRadius;
                            break;
                        }
                        int k = 0;
                        for (Photon const* p : s.all)
                            k += plain.discDistance2(p) <= step * step && plain.normalCondition(p);
                        er = step;
                        if (k == 0 && step >= on.giveUpRadius) break;
                        e = k > 0;
                        if (k >= on.count) break;
                    }
                    ASSERT_EQ(plain.findFilterSize(on, nullptr), e) << "query " << i;
                    ASSERT_EQ(bits(plain.radius), bits(er)) << "query " << i;
                    ASSERT_EQ(withCells.findFilterSize(on, nullptr), e) << "query " << i;
                    ASSERT_EQ(bits(withCells.radius), bits(er)) << "query " << i;
                    onSteps += e && er < on.maxRadius;
                }

                PhotonmapSearchConeSum x, y;
                setQuery(x, fresh, q, n, c.normalDist);
                setQuery(y, fresh, q, n, c.normalDist);
                x.radius = y.radius = r;
                bool decided = x.sumRangeCells(*fresh.cells());
                if (!decided) continue;
                summedByCells++;
                y.sumRange();
                ASSERT_EQ(bits(x.sum.r), bits(y.sum.r)) << "query " << i << " radius " << r;
                ASSERT_EQ(bits(x.sum.g), bits(y.sum.g));
                ASSERT_EQ(bits(x.sum.b), bits(y.sum.b));
                ASSERT_EQ(x.count, y.count);
                ASSERT_EQ(x.edges, y.edges);
                ASSERT_EQ(bits(x.edgeMin), bits(y.edgeMin));
            }
            EXPECT_GT(gaveUp, 100);
            EXPECT_GT(grew, 100);
            EXPECT_GT(summedByCells, 300);
            if (c.snap > 0.0f) {
                EXPECT_GT(onSteps, 300);
            }
        }
    }
}

// Maps the cells cannot stand for are left to the tree: an empty map, and a tree whose split
// puts a photon on the wrong side.
TEST(PhotonCells, NoCellsWhereTheTreeCannotBeMirrored) {
    PhotonMap empty;
    empty.buildCells(0.1f);
    EXPECT_EQ(empty.cells(), nullptr);

    Scatter s(8, 200, 0.0f, vec(0, 0, 0));
    PhotonCells cells;
    ASSERT_TRUE(cells.build(s.map, 0.1f));
    kdnode* root = static_cast<kdnode*>(s.map.root());
    ASSERT_FALSE(root->isPhoton());
    float keep = root->split;
    root->split = s.upper[root->axis()] + 1.0f; // every right photon now lies below the split
    EXPECT_FALSE(cells.build(s.map, 0.1f));
    EXPECT_FALSE(cells.built());
    root->split = keep;

    // A rebuilt tree takes new cells: the old ones go with the old tree.
    s.map.buildCells(0.1f);
    ASSERT_NE(s.map.cells(), nullptr);
    s.map.startCollecting();
    EXPECT_EQ(s.map.cells(), nullptr);
    PhotonKdBuildContext ctx;
    s.map.kdize(ctx);
    EXPECT_EQ(s.map.cells(), nullptr);
}

// The caustics lookups of several threads read one map's cells at once (as the render threads
// do) and each gets what one thread alone gets.
TEST(PhotonCells, ThreadsShareTheCells) {
    Scatter s(9, 6000, 0.0f, vec(0, 0, 0));
    s.map.buildCells(0.05f);
    ASSERT_NE(s.map.cells(), nullptr);
    PhotonSearchInfo info;
    info.defaults();
    info.radius = 0.02f;
    info.maxRadius = 0.2f;
    info.setMaxSteps(8);
    info.giveUpRadius = info.radius;
    info.count = 40;
    info.jitter = 0.2f;
    auto lookups = [&](int thread, std::vector<rgb>& out) {
        RayRoot root(thread, 11);
        std::mt19937 g(12);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int i = 0; i < 2000; i++) {
            RayCore ray{};
            ray.hitPoint = vec(u(g) + 0.3f, u(g), 0.0f);
            ray.N = ray.Ng = vec(0, 0, 1);
            ray.weight = i % 3 == 0 ? 1.0f : 0.05f;
            ray.root = &root;
            rgb c(0, 0, 0);
            s.map.causticsSearch(&c, ray, info);
            out.push_back(c);
        }
    };
    std::vector<rgb> alone;
    lookups(0, alone);
    std::vector<std::vector<rgb>> each(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] { lookups(0, each[t]); });
    for (std::thread& t : threads)
        t.join();
    for (auto const& v : each) {
        ASSERT_EQ(v.size(), alone.size());
        for (size_t i = 0; i < v.size(); i++) {
            ASSERT_EQ(bits(v[i].r), bits(alone[i].r));
            ASSERT_EQ(bits(v[i].g), bits(alone[i].g));
        }
    }
}
