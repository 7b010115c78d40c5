#include "gi/photon_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "core/threads.h"
#include "gi/gi_test_support.h"
#include "gi/photon_search.h"

namespace {

void fill(PhotonMap& m, std::vector<vec> const& points) {
    for (size_t i = 0; i < points.size(); i++) {
        Photon* p = m.allocPackPhoton();
        ASSERT_NE(p, nullptr);
        vec n(0, 0, 1);
        p->set(points[i], rgb(float(i), 1.0f, 2.0f), &n);
    }
    m.startCollecting();
}

std::vector<vec> randomPoints(size_t n, unsigned seed, float sx = 1, float sy = 1, float sz = 1) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<vec> v(n);
    for (auto& p : v)
        p = vec(u(g) * sx, u(g) * sy, u(g) * sz);
    return v;
}

struct TreeFacts {
    std::vector<Photon const*> leaves; // left to right
    size_t nodes = 0;
    int depth = 0;
    bool linksOk = true;
    bool orderOk = true; // left <= split <= right on the node's axis
};

// Checks everything under e against the bounds inherited from above.
void walk(kdel* e, kdel** slot, TreeFacts& f, int depth, vec lo, vec hi) {
    if (depth > f.depth) f.depth = depth;
    if (e->isPhoton()) {
        Photon* p = static_cast<Photon*>(e);
        if (p->link.parent != slot) f.linksOk = false;
        for (int a = 0; a < 3; a++)
            if (p->position[a] < lo[a] || p->position[a] > hi[a]) f.orderOk = false;
        f.leaves.push_back(p);
        return;
    }
    kdnode* n = static_cast<kdnode*>(e);
    f.nodes++;
    ASSERT_NE(n->left, nullptr);
    ASSERT_NE(n->right, nullptr);
    vec h = hi, l = lo;
    h[n->axis()] = n->split;
    l[n->axis()] = n->split;
    walk(n->left, &n->left, f, depth + 1, lo, h);
    walk(n->right, &n->right, f, depth + 1, l, hi);
}

TreeFacts facts(PhotonMap& m) {
    TreeFacts f;
    walk(m.kdRoot, &m.kdRoot, f, 0, vec(-FLT_MAX, -FLT_MAX, -FLT_MAX), vec(FLT_MAX, FLT_MAX, FLT_MAX));
    return f;
}

std::vector<Photon const*> storageOrder(PhotonMap const& m) {
    std::vector<Photon const*> out;
    for (photonpack const* p = m.firstPack; p; p = p->next)
        for (int i = 0; i < p->used; i++)
            out.push_back(&p->slots[i]);
    return out;
}

} // namespace

TEST(PhotonMapStore, PacksHold65536AndTheNextPhotonOpensASecond) {
    PhotonMap m;
    Photon* first = nullptr;
    for (int i = 0; i < 65536; i++) {
        Photon* p = m.allocPackPhoton();
        if (i == 0) first = p;
        ASSERT_EQ(p->flags, 8);
    }
    ASSERT_NE(m.firstPack, nullptr);
    EXPECT_EQ(m.firstPack, m.currentPack);
    EXPECT_EQ(m.firstPack->used, 65536);
    EXPECT_EQ(first, &m.firstPack->slots[0]);
    Photon* next = m.allocPackPhoton();
    EXPECT_EQ(m.photonCount, 65537u);
    ASSERT_NE(m.firstPack->next, nullptr);
    EXPECT_EQ(m.currentPack, m.firstPack->next);
    EXPECT_EQ(next, &m.currentPack->slots[0]);
    EXPECT_EQ(m.currentPack->used, 1);
    EXPECT_EQ(m.currentPack->next, nullptr);
    m.free();
    EXPECT_EQ(m.firstPack, nullptr);
    EXPECT_EQ(m.photonCount, 0u);
    EXPECT_TRUE(m.isSentinel(m.kdRoot));
}

TEST(PhotonMapStore, EmptyAndSinglePhotonTrees) {
    PhotonMap empty;
    empty.startCollecting();
    PhotonKdBuildContext c;
    kdel* r = empty.kdize(c);
    EXPECT_TRUE(empty.isSentinel(r));
    EXPECT_TRUE(r->isPhoton());

    PhotonMap one;
    fill(one, {vec(1, 2, 3)});
    r = one.kdize(c);
    ASSERT_TRUE(r->isPhoton());
    EXPECT_EQ(static_cast<Photon*>(r)->link.parent, &one.kdRoot);
    EXPECT_EQ(static_cast<Photon*>(r)->position, vec(1, 2, 3));
}

TEST(PhotonMapStore, PackedNormalIsTruncatedTimes127) {
    Photon p;
    vec n(0.6f, -0.8f, 0.0f);
    p.set(vec(0, 0, 0), rgb(1, 1, 1), &n);
    EXPECT_EQ(p.normal[0], 76);   // 76.2
    EXPECT_EQ(p.normal[1], -101); // -101.6
    EXPECT_EQ(p.normal[2], 0);
    p.set(vec(0, 0, 0), rgb(1, 1, 1), nullptr);
    EXPECT_EQ(p.normal[0] | p.normal[1] | p.normal[2], 0);
}

// Every photon is one leaf, links point at the slots that hold them, the split order holds, the
// median tree is balanced and, with reordering, storage order is the leaf order. Several threads
// build the same tree as one.
TEST(PhotonMapKd, TreesAreCompleteOrderedAndTheSameOnAnyThreadCount) {
    struct Case {
        size_t n;
        int shape; // 0 random cube, 1 all at one point, 2 a line along y, 3 flat in z
        uint64_t balance;
    } cases[] = {{2, 0, 100000},   {3, 0, 100000},    {513, 0, 100000}, {5000, 0, 100000}, {300, 1, 100000},
                 {777, 2, 100000}, {4000, 3, 100000}, {20000, 0, 1000}, {20000, 3, 1000}};
    ez_group_implementation group;
    for (auto const& k : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << k.n << " shape=" << k.shape);
        std::vector<vec> pts;
        if (k.shape == 0) pts = randomPoints(k.n, 7);
        if (k.shape == 1) pts.assign(k.n, vec(0.5f, 0.5f, 0.5f));
        if (k.shape == 2) pts = randomPoints(k.n, 8, 0, 1, 0);
        if (k.shape == 3) pts = randomPoints(k.n, 9, 1, 1, 0);
        std::vector<std::vector<vec>> leafPositions;
        for (int threads : {1, 4}) {
            for (bool optimize : {false, true}) {
                PhotonMap m;
                fill(m, pts);
                PhotonKdBuildContext c;
                c.group = &group;
                c.threads = threads;
                c.balanceMaxPhotons = k.balance;
                c.optimize = optimize;
                ASSERT_EQ(m.kdize(c), m.kdRoot);
                TreeFacts f = facts(m);
                EXPECT_EQ(f.leaves.size(), k.n);
                EXPECT_EQ(f.nodes, k.n - 1);
                EXPECT_TRUE(f.linksOk);
                EXPECT_TRUE(f.orderOk);
                std::vector<Photon const*> sorted = f.leaves;
                std::sort(sorted.begin(), sorted.end());
                EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
                if (k.balance >= k.n) {
                    EXPECT_EQ(f.depth, int(std::ceil(std::log2(double(k.n)))));
                }
                if (optimize) {
                    EXPECT_EQ(f.leaves, storageOrder(m));
                }
                // Powers travel with positions through the reordering.
                std::vector<vec> lp;
                for (auto p : f.leaves) {
                    lp.push_back(p->position);
                    size_t i = size_t(p->power.r);
                    ASSERT_LT(i, pts.size());
                    EXPECT_EQ(pts[i], p->position);
                }
                leafPositions.push_back(lp);
            }
        }
        for (auto const& lp : leafPositions)
            EXPECT_EQ(lp, leafPositions[0]);
    }
}

TEST(PhotonMapKd, MeanSplitAboveTheLimitAndItsRejection) {
    PhotonKdBuildContext c;
    c.balanceMaxPhotons = 1000;
    // Even spread: the root splits at the mean of x (x has the largest extent).
    std::vector<vec> pts = randomPoints(1001, 3, 4, 1, 1);
    double mean = 0;
    for (auto& p : pts)
        mean += p.x;
    PhotonMap a;
    fill(a, pts);
    a.kdize(c);
    ASSERT_FALSE(a.kdRoot->isPhoton());
    EXPECT_EQ(static_cast<kdnode*>(a.kdRoot)->axis(), 0);
    EXPECT_EQ(static_cast<kdnode*>(a.kdRoot)->split, float(mean / 1001));

    // 95% at x = 0 and 5% far away: the mean leaves fewer than 10% on one side, so the median
    // (x = 0) splits.
    pts.clear();
    for (int i = 0; i < 1001; i++)
        pts.push_back(vec(i < 951 ? 0.0f : 1000.0f, float(i % 7) * 0.01f, 0));
    PhotonMap b;
    fill(b, pts);
    b.kdize(c);
    EXPECT_EQ(static_cast<kdnode*>(b.kdRoot)->split, 0.0f);
    TreeFacts f = facts(b);
    EXPECT_TRUE(f.orderOk);
    EXPECT_EQ(f.leaves.size(), 1001u);
}

TEST(PhotonMapKd, InterruptedBuildLeavesTheSentinel) {
    // A small map is built on the calling thread; a large one by all threads, the first levels
    // together or every range from the threads' pool.
    struct Case {
        size_t photons;
        int threads;
        uint64_t togetherMin;
    };
    uint64_t const byDefault = PhotonKdBuildContext().splitTogetherMin;
    for (Case const& k : {Case{3000, 3, byDefault}, Case{150000, 8, 32768}, Case{150000, 8, byDefault}}) {
        SCOPED_TRACE(testing::Message() << k.photons << " photons, together from " << k.togetherMin);
        PhotonMap m;
        fill(m, randomPoints(k.photons, 4));
        ez_group_implementation group;
        PhotonKdBuildContext c;
        c.group = &group;
        c.threads = k.threads;
        c.splitTogetherMin = k.togetherMin;
        c.stop = [](void*) { return true; };
        EXPECT_EQ(m.kdize(c), nullptr);
        EXPECT_TRUE(m.isSentinel(m.kdRoot));
        EXPECT_EQ(m.photonCount, k.photons); // the photons stay
    }
}

// Photons on the five walls of a box open at the front (x from -2 to 2, y from 0 to 4, z from -4
// to 0), as emission leaves them: numbered by batch and place in the batch. Many share a
// coordinate (a wall's), and every 50th lies exactly where the one before it lies.
struct NumberedPhoton {
    vec position, normal;
    rgb power;
    uint64_t number;
};

std::vector<NumberedPhoton> boxPhotons(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<NumberedPhoton> v(n);
    for (size_t i = 0; i < n; i++) {
        float a = u(g) * 4.0f - 2.0f, b = u(g) * 4.0f, c = -u(g) * 4.0f;
        NumberedPhoton& p = v[i];
        switch (i % 5) {
        case 0:
            p.position = vec(a, 0, c), p.normal = vec(0, 1, 0);
            break;
        case 1:
            p.position = vec(a, 4, c), p.normal = vec(0, -1, 0);
            break;
        case 2:
            p.position = vec(a, b, -4), p.normal = vec(0, 0, 1);
            break;
        case 3:
            p.position = vec(-2, b, c), p.normal = vec(1, 0, 0);
            break;
        default:
            p.position = vec(2, b, c), p.normal = vec(-1, 0, 0);
            break;
        }
        if (i % 50 == 49) p.position = v[i - 1].position;
        p.power = rgb(float(i), u(g), 1.0f);
        p.number = (uint64_t(i / 300 + 1) << 32) | (i % 300);
    }
    return v;
}

// Stores the photons with their numbers: in number order without a seed, with the batches
// interleaved (each batch's photons still in order, as threads tracing batches side by side store
// them) for seed 1, else shuffled as the emptying of the threads' queues could leave them.
void store(PhotonMap& m, std::vector<NumberedPhoton> const& v, unsigned shuffleSeed) {
    m.startCollecting();
    std::vector<size_t> order(v.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    if (shuffleSeed == 1)
        std::stable_sort(order.begin(), order.end(), [&v](size_t a, size_t b) {
            return (v[a].number & 0xffffffffu) < (v[b].number & 0xffffffffu);
        });
    else if (shuffleSeed)
        std::shuffle(order.begin(), order.end(), std::mt19937(shuffleSeed));
    for (size_t i : order) {
        Photon* p = m.allocPackPhoton();
        ASSERT_NE(p, nullptr);
        p->set(v[i].position, v[i].power, &v[i].normal);
        p->link.count = v[i].number;
    }
}

// The tree in preorder: each node's axis and split, each leaf's place and power.
void preorder(kdel const* e, std::vector<float>& out) {
    if (e->isPhoton()) {
        Photon const* p = static_cast<Photon const*>(e);
        out.insert(out.end(),
                   {p->position.x, p->position.y, p->position.z, p->power.r, p->power.g, p->power.b});
        return;
    }
    kdnode const* n = static_cast<kdnode const*>(e);
    out.insert(out.end(), {-1.0f, float(n->axis()), n->split});
    preorder(n->left, out);
    preorder(n->right, out);
}

// However the photons were stored and however many threads build (splitting the first levels
// together, or each range alone), the tree (with mean splits above the balance limit, or medians
// only) and the order of the photons in the packs are the same; every node's split holds and each
// photon is one leaf.
TEST(PhotonMapKd, TheSamePhotonsInAnyStorageOrderGiveTheSameMapOnOneAndEightThreads) {
    std::vector<NumberedPhoton> photons = boxPhotons(150000, 21);
    ez_group_implementation group;
    for (uint64_t balance : {uint64_t(100000), uint64_t(20000), uint64_t(0)}) {
        SCOPED_TRACE(testing::Message() << "balance " << balance);
        std::vector<float> reference;
        int run = 0;
        for (int threads : {1, 8, 8, 1, 8}) {
            PhotonMap m;
            store(m, photons, run == 0 ? 0u : (run == 4 ? 1u : 100u + unsigned(run)));
            PhotonKdBuildContext c;
            c.group = &group;
            c.threads = threads;
            c.balanceMaxPhotons = balance;
            // The second and the last build on eight threads split their first levels together.
            if (run == 2 || run == 4) c.splitTogetherMin = 32768;
            ASSERT_EQ(m.kdize(c), m.kdRoot);
            TreeFacts f = facts(m);
            EXPECT_EQ(f.leaves.size(), photons.size());
            EXPECT_EQ(f.nodes, photons.size() - 1);
            EXPECT_TRUE(f.linksOk);
            EXPECT_TRUE(f.orderOk);
            EXPECT_EQ(f.leaves, storageOrder(m));
            std::vector<float> tree;
            preorder(m.kdRoot, tree);
            if (run == 0)
                reference = tree;
            else
                EXPECT_TRUE(tree == reference) << "run " << run << " on " << threads << " threads";
            run++;
        }
    }
}

// The first levels of a large map are split by all threads together, partitioning the items in
// place. A mean split they reject (95% of the photons on the plane x = 0, the rest far out, so
// the mean leaves too few on one side) leaves the items rearranged for the median's selection:
// the root still splits at the median, and the tree is the one a single thread builds.
TEST(PhotonMapKd, AMeanSplitRejectedByTheThreadsTogetherLeavesTheMediansTree) {
    size_t const n = 70001;
    std::vector<vec> pts = randomPoints(n, 11, 1, 1, 1);
    for (size_t i = 0; i < n; i++)
        pts[i].x = i % 20 == 0 ? 1000.0f + pts[i].x : 0.0f;
    ez_group_implementation group;
    std::vector<float> reference;
    for (int threads : {1, 8, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        PhotonMap m;
        fill(m, pts);
        PhotonKdBuildContext c;
        c.group = &group;
        c.threads = threads;
        c.balanceMaxPhotons = 1000;
        c.splitTogetherMin = 32768;
        ASSERT_EQ(m.kdize(c), m.kdRoot);
        ASSERT_FALSE(m.kdRoot->isPhoton());
        EXPECT_EQ(static_cast<kdnode*>(m.kdRoot)->axis(), 0);
        EXPECT_EQ(static_cast<kdnode*>(m.kdRoot)->split, 0.0f);
        TreeFacts f = facts(m);
        EXPECT_EQ(f.leaves.size(), n);
        EXPECT_TRUE(f.linksOk);
        EXPECT_TRUE(f.orderOk);
        std::vector<float> tree;
        preorder(m.kdRoot, tree);
        if (reference.empty())
            reference = tree;
        else
            EXPECT_TRUE(tree == reference);
    }
}

// The photons of a large map are put in leaf order within the map's own packs when every pack
// but the last is full, and copied into packs of the leaf order otherwise (a pack left
// part-filled in the middle, or a map below the size). All give the same tree, the same photons
// in the same order, and leaves linked to their slots.
TEST(PhotonMapKd, ReorderingInPlaceAndIntoNewPacksGiveTheSameMap) {
    std::vector<NumberedPhoton> photons = boxPhotons(150000, 5);
    ez_group_implementation group;
    std::vector<float> reference;
    std::vector<float> referencePacked;
    for (int threads : {1, 8}) {
        for (size_t firstUsed : {size_t(0), size_t(40000), size_t(1)}) {
            // The last case: full packs below the in-place size.
            bool const small = firstUsed == 1;
            if (small) firstUsed = 0;
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, first pack " << firstUsed << (small ? ", copied" : ""));
            PhotonMap m;
            store(m, photons, 1);
            if (firstUsed) {
                // The same photons in the same order, the first pack holding fewer.
                std::vector<Photon> all;
                m.forEachPhoton([&all](Photon* p) { all.push_back(*p); });
                m.free();
                m.kdRoot = nullptr;
                size_t at = 0;
                for (size_t take : {firstUsed, all.size() - firstUsed}) {
                    while (take > 0) {
                        photonpack* pk = PhotonMap::newPack();
                        ASSERT_NE(pk, nullptr);
                        int const k = int(std::min<size_t>(take, photonpack::capacity));
                        for (int i = 0; i < k; i++)
                            pk->slots[i] = all[at++];
                        pk->used = k;
                        take -= size_t(k);
                        (m.currentPack ? m.currentPack->next : m.firstPack) = pk;
                        m.currentPack = pk;
                    }
                }
                m.photonCount = all.size();
                ASSERT_EQ(m.firstPack->used, int(firstUsed));
            }
            PhotonKdBuildContext c;
            c.group = &group;
            c.threads = threads;
            c.inPlaceMin = small ? photons.size() + 1 : 0;
            std::vector<Photon const*> const before = storageOrder(m);
            ASSERT_EQ(m.kdize(c), m.kdRoot);
            TreeFacts f = facts(m);
            EXPECT_EQ(f.leaves.size(), photons.size());
            EXPECT_TRUE(f.linksOk);
            EXPECT_TRUE(f.orderOk);
            EXPECT_EQ(f.leaves, storageOrder(m));
            // In place the photons keep their slots' addresses; copied they get new ones.
            EXPECT_EQ(storageOrder(m) == before, firstUsed == 0 && !small);
            for (photonpack const* pk = m.firstPack; pk && pk->next; pk = pk->next)
                EXPECT_EQ(pk->used, int(photonpack::capacity)) << "packs filled in leaf order";
            std::vector<float> tree, packed;
            preorder(m.kdRoot, tree);
            m.forEachPhoton([&packed](Photon* p) {
                packed.insert(packed.end(), {p->position.x, p->power.r});
            });
            if (reference.empty()) {
                reference = tree;
                referencePacked = packed;
            } else {
                EXPECT_TRUE(tree == reference);
                EXPECT_TRUE(packed == referencePacked);
            }
        }
    }
}

// The ranks are counted by batch on the build's threads, each a part of the storage, and each
// thread sees only its part of a batch. A batch whose two photons lie in the first and the last
// part, the later one with the lower number, is in order within every part but not across them:
// it must still be ranked by number. The two share a place, so only their ranks set which of them
// comes first in the tree and the packs.
TEST(PhotonMapKd, ABatchOutOfOrderOnlyAcrossTheThreadsPartsIsStillRankedByNumber) {
    std::vector<NumberedPhoton> photons = boxPhotons(40000, 9);
    for (size_t i = 0; i < photons.size(); i++)
        photons[i].number = (uint64_t(i / 256 + 1) << 32) | (i % 256);
    NumberedPhoton lower = photons.front(), higher = photons.back();
    higher.position = lower.position;
    lower.number = (uint64_t(1000) << 32) | 3;
    higher.number = (uint64_t(1000) << 32) | 7;
    std::vector<NumberedPhoton> inOrder(photons.begin() + 1, photons.end() - 1);
    inOrder.push_back(lower);
    inOrder.push_back(higher);
    std::vector<NumberedPhoton> acrossParts = inOrder;
    acrossParts.pop_back();
    acrossParts.pop_back();
    acrossParts.insert(acrossParts.begin(), higher);
    acrossParts.push_back(lower);
    ez_group_implementation group;
    std::vector<float> reference;
    struct Case {
        std::vector<NumberedPhoton> const* stored;
        int threads;
    } const cases[] = {{&inOrder, 1}, {&acrossParts, 8}, {&acrossParts, 1}, {&inOrder, 8}};
    for (Case const& k : cases) {
        PhotonMap m;
        store(m, *k.stored, 0);
        PhotonKdBuildContext c;
        c.group = &group;
        c.threads = k.threads;
        ASSERT_EQ(m.kdize(c), m.kdRoot);
        EXPECT_EQ(facts(m).leaves, storageOrder(m));
        std::vector<float> tree;
        preorder(m.kdRoot, tree);
        if (reference.empty())
            reference = tree;
        else
            EXPECT_TRUE(tree == reference)
                << (k.stored == &inOrder ? "in order" : "across parts") << " on " << k.threads << " threads";
    }
}

// The k nearest photons the tree finds are those a pass over every photon finds, at the same
// distances, also where many photons lie on a split plane.
TEST(PhotonMapKd, NearestSearchesOfTheBuiltTreeAgreeWithBruteForce) {
    std::vector<NumberedPhoton> photons = boxPhotons(80000, 5);
    ez_group_implementation group;
    PhotonMap m;
    store(m, photons, 7);
    PhotonKdBuildContext c;
    c.group = &group;
    c.threads = 8;
    c.balanceMaxPhotons = 20000;
    ASSERT_EQ(m.kdize(c), m.kdRoot);
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    int full = 0;
    for (int i = 0; i < 300; i++) {
        NumberedPhoton const& at = photons[g() % photons.size()];
        // On the wall, and for some queries a little off it.
        vec q = at.position + vec(u(g), u(g), u(g)) * (i % 3 == 0 ? 1.0f : 0.0f);
        for (int a = 0; a < 3; a++)
            if (at.normal[a] != 0.0f) q[a] = at.position[a];
        KdKNNSearch<8> tree, brute;
        tree.init(&m, q, at.normal, 0.1f);
        tree.search(m.root());
        brute.init(&m, q, at.normal, 0.1f);
        m.forEachPhoton([&](Photon* p) { brute.insert(p); });
        ASSERT_EQ(tree.found, brute.found) << "query " << i;
        for (int k = 0; k < tree.found; k++)
            EXPECT_EQ(tree.dist2[k], brute.dist2[k]) << "query " << i << " neighbour " << k;
        if (tree.found == 8) full++;
    }
    EXPECT_GT(full, 200); // the searches found their fill, not just nothing alike
}

TEST(PhotonMapProcessing, MultiplierStatsAndBox) {
    PhotonMap m;
    fill(m, {vec(1, 0, 0), vec(-1, 2, 0), vec(0, 0, 3)});
    PhotonKdBuildContext c;
    m.kdize(c);
    m.applyMultiplier(1.0f);
    PhotonProcessorStats s;
    PhotonMap::processPhotonTree(m.kdRoot, s);
    EXPECT_EQ(s.sum.r, 3.0f);
    EXPECT_EQ(s.sum.g, 3.0f);
    m.applyMultiplier(2.0f);
    PhotonProcessorStats t;
    PhotonMap::processPhotonTree(m.kdRoot, t);
    EXPECT_EQ(t.sum.r, 6.0f);
    EXPECT_EQ(t.minimum.b, 4.0f);
    EXPECT_EQ(t.maximum.r, 4.0f);
    EXPECT_EQ(t.bad, 0u);
    // Photons still being collected are scaled too.
    PhotonMap collecting;
    fill(collecting, {vec(0, 0, 0), vec(1, 1, 1)});
    collecting.applyMultiplier(0.5f);
    EXPECT_EQ(collecting.firstPack->slots[1].power.r, 0.5f);
    EXPECT_EQ(collecting.firstPack->slots[1].power.b, 1.0f);

    PhotonProcessBoundingBox b;
    PhotonMap::processPhotonTree(m.kdRoot, b);
    EXPECT_EQ(b.box.lower, vec(-1, 0, 0));
    EXPECT_EQ(b.box.upper, vec(1, 2, 3));

    // NaN and infinite powers count as bad.
    Photon p;
    p.set(vec(0, 0, 0), rgb(NAN, 0, 0), nullptr);
    Photon q;
    q.set(vec(0, 0, 0), rgb(INFINITY, 0, 0), nullptr);
    s.process(&p);
    s.process(&q);
    EXPECT_EQ(s.bad, 2u);
}

TEST(PhotonMapProcessing, CopyKeepsTheShapeAndOwnsItsPhotons) {
    PhotonMap src;
    fill(src, randomPoints(70000, 5)); // two packs
    PhotonKdBuildContext c;
    c.optimize = false; // the copy must not rely on the source being in tree order
    src.kdize(c);
    TreeFacts fs = facts(src);
    PhotonMap dst;
    dst.copy(src);
    TreeFacts fd = facts(dst);
    ASSERT_EQ(fd.leaves.size(), fs.leaves.size());
    EXPECT_EQ(fd.nodes, fs.nodes);
    EXPECT_EQ(fd.depth, fs.depth);
    EXPECT_TRUE(fd.linksOk);
    for (size_t i = 0; i < fs.leaves.size(); i++) {
        ASSERT_EQ(fd.leaves[i]->position, fs.leaves[i]->position);
        ASSERT_EQ(fd.leaves[i]->power.r, fs.leaves[i]->power.r);
    }
    EXPECT_EQ(fd.leaves, storageOrder(dst));
    dst.free();
    EXPECT_TRUE(facts(src).linksOk);
}

TEST(PhotonMapInsertionTree, PhotonsLandInCellsAndTheListSearchFindsThem) {
    PhotonMap m;
    m.startCollecting();
    Cube box(vec(0, 0, 0), vec(8, 8, 8));
    std::vector<Photon> ps(3);
    vec n(0, 0, 1);
    ps[0].set(vec(1.1f, 1.2f, 1.3f), rgb(1, 0, 0), &n);
    ps[1].set(vec(1.4f, 1.6f, 1.7f), rgb(2, 0, 0), &n); // same 1-unit cell as ps[0]
    ps[2].set(vec(6.5f, 2.5f, 0.5f), rgb(3, 0, 0), &n);
    for (auto& p : ps)
        m.dynamicKdAdd(&p, 2.0f, box);
    // Cells of edge 1 (the x extent halves from 8 until it is no more than 1): ps[1] is the front
    // of the list that also holds ps[0].
    EXPECT_EQ(ps[1].link.next, &ps[0]);
    EXPECT_EQ(ps[0].link.next, nullptr);
    EXPECT_EQ(ps[2].link.next, nullptr);
}

// Cell sizes that halve no cell to an end (not positive, not a number, below what floats resolve)
// end the descent: two photons of one place share the list of the cell where it stopped, a photon
// elsewhere has its own.
TEST(PhotonMapInsertionTree, EveryCellSizeEndsTheDescent) {
    for (float size : {-1.0f, 0.0f, -0.1f, std::nanf(""), 1e-30f, 1e-45f}) {
        PhotonMap m;
        m.startCollecting();
        Cube box(vec(0, 0, 0), vec(8, 8, 8));
        std::vector<Photon> ps(3);
        vec n(0, 0, 1);
        ps[0].set(vec(1.1f, 1.2f, 1.3f), rgb(1, 0, 0), &n);
        ps[1].set(vec(1.1f, 1.2f, 1.3f), rgb(2, 0, 0), &n);
        ps[2].set(vec(6.5f, 2.5f, 0.5f), rgb(3, 0, 0), &n);
        for (auto& p : ps)
            m.dynamicKdAdd(&p, size, box);
        EXPECT_EQ(ps[1].link.next, &ps[0]) << size;
        EXPECT_EQ(ps[2].link.next, nullptr) << size;
    }
}

TEST(PhotonMapKd, DebugLinesReportTheBuildAndTheReordering) {
    PhotonMap m;
    fill(m, randomPoints(70000, 6));
    LineCatcher out;
    PhotonKdBuildContext c;
    c.debug = &out;
    m.kdize(c);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "DBG kd build main thread done");
    EXPECT_EQ(out.lines[1], "DBG optimizing photonmap 2/70000");
}
