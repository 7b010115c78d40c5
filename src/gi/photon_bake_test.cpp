// Baking the precomputed photon map onto the energy caches of render objects: the cached cells
// must give what the map gives there, which under a point light is the analytic irradiance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "core/prand.h"
#include "gi/photon_baker.h"
#include "gi/photon_data.h"
#include "gi/test_support/lit_floor.h"
#include "scene/scene_holder.h"
#include "shapes/shape_rectangle.h"

namespace {

// A square of the given half size on z = 0, centred at (x, y), facing up.
void floorSquare(ShapeRectangle& s, float x, float y, float half) {
    s.init(vec(x - half, y - half, 0), vec(0, 2 * half, 0), vec(2 * half, 0, 0), 0);
}

TEST(PhotonBake, OrderVisitsEveryCellOnceCoarseFirst) {
    std::vector<int> order;
    for (int n : {1, 2, 3, 7, 16, 17, 1000, 131071}) {
        bakeOrder(n, order);
        ASSERT_EQ(order.size(), size_t(n)) << n;
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; i++)
            ASSERT_EQ(sorted[size_t(i)], i) << n;
        EXPECT_EQ(order[0], 0);
        // The first pass spreads a handful of cells over the whole range.
        if (n >= 16) {
            EXPECT_GT(order[1], n / 8) << n;
        }
    }
}

TEST(PhotonBake, BakedCellsReproduceTheIrradianceOfTheUnbakedMap) {
    LitFloor f;
    MapUser baked(0x14), plain(0x4), indirect(0x68);
    std::deque<ShapeRectangle> shapes(5);
    floorSquare(shapes[0], 0, 0, 1.0f);    // baked: 41 x 41 cells at 0.05
    floorSquare(shapes[1], 3, 0, 0.05f);   // area 0.01, not above 4 d^2
    floorSquare(shapes[2], 0, 3, 1.0f);    // reads the map directly
    floorSquare(shapes[3], 0, -3, 1.0f);   // baked from the (empty) indirect map
    floorSquare(shapes[4], -3, 0, 100.0f); // far more cells than a cache may have
    ShapeObject* big = f.add(shapes[0], baked);
    ShapeObject* tiny = f.add(shapes[1], baked);
    ShapeObject* direct = f.add(shapes[2], plain);
    ShapeObject* ind = f.add(shapes[3], indirect);
    ShapeObject* huge = f.add(shapes[4], baked);
    PhotonData& data = f.ps.data();
    SceneHolder& holder = f.ps.scene().sh();
    ASSERT_FALSE(holder.hasAllFlag(ObjectHolder::flagPhotonEnergy, 1));

    data.updatePhotonEnergyCache(f.ps.view(), 0.05f, 0.05f);
    std::string text = f.ps.run.out.take();
    EXPECT_NE(text.find("*** Precomputing irradiances (s=3 r=0.050 ri=0.050)."), std::string::npos) << text;
    EXPECT_TRUE(holder.hasAllFlag(ObjectHolder::flagPhotonEnergy, 1));
    EXPECT_EQ(data.cacheFlags & 1u, 0u) << "the caches are no longer clear";

    ASSERT_TRUE(big->hasNrgColors());
    EXPECT_FALSE(tiny->hasNrgColors());
    EXPECT_FALSE(direct->hasNrgColors());
    EXPECT_FALSE(huge->hasNrgColors());
    ASSERT_TRUE(ind->hasNrgColors());
    rgb c;
    ASSERT_TRUE(ind->getNrg(vec(0, -3, 0), c));
    EXPECT_EQ(c.g, 0.0f) << "nothing reaches the indirect map";

    // Against the map searched where the cache is read, and against the light itself.
    prand_ctx rnd;
    rnd.init(3, 5, 7, 11);
    double ratioSum = 0;
    int n = 0;
    for (int i = 0; i < 400; i++) {
        float x = (rand(&rnd) * 2 - 1) * 0.7f, y = (rand(&rnd) * 2 - 1) * 0.7f;
        rgb cached, unbaked;
        ASSERT_TRUE(big->getNrgInterpolated(vec(x, y, 0), cached));
        data.precomputed.precachedSmoothSearch(&unbaked, vec(x, y, 0), vec(0, 0, 1), data.filters.precached);
        EXPECT_NEAR(cached.g, unbaked.g, 0.03f * unbaked.g + 0.005f) << x << " " << y;
        float d2 = x * x + y * y + 1.0f;
        float expected = 1.0f / (d2 * std::sqrt(d2));
        EXPECT_NEAR(cached.g, expected, 0.15f * expected) << x << " " << y;
        ratioSum += cached.g / expected;
        n++;
    }
    // The smooth search blurs the 1/d^3 peak a little (a few percent at most), no more.
    EXPECT_NEAR(ratioSum / n, 0.98, 0.04);

    // Baked once: a second frame changes nothing and says nothing.
    data.updatePhotonEnergyCache(f.ps.view(), 0.05f, 0.05f);
    EXPECT_EQ(f.ps.run.out.take(), "");
    // Removing the caches lets the next frame bake again.
    data.clearPhotonGeomCaches(holder);
    EXPECT_FALSE(big->hasNrgColors());
    EXPECT_FALSE(holder.hasAllFlag(ObjectHolder::flagPhotonEnergy, 1));
    f.ps.scene().defaultHolder()->free();
}

TEST(PhotonBake, AnInterruptedBakeLeavesTheCachesToBeMadeAgain) {
    LitFloor f;
    MapUser baked(0x14);
    std::deque<ShapeRectangle> shapes(3);
    for (int i = 0; i < 3; i++)
        floorSquare(shapes[size_t(i)], float(i) * 3, 0, 1.0f);
    std::vector<ShapeObject*> objects;
    for (ShapeRectangle& s : shapes)
        objects.push_back(f.add(s, baked));
    f.ps.run.stream->interrupt(PGTextStream::si_user);
    EXPECT_EQ(f.ps.data().photonNrgInit(f.ps.view(), 0.05f, 0.05f), 0);
    EXPECT_FALSE(f.ps.scene().sh().hasAllFlag(ObjectHolder::flagPhotonEnergy, 1));
    // The next try completes what is missing and keeps what was done.
    EXPECT_EQ(f.ps.data().photonNrgInit(f.ps.view(), 0.05f, 0.05f), 1);
    EXPECT_TRUE(f.ps.scene().sh().hasAllFlag(ObjectHolder::flagPhotonEnergy, 1));
    for (ShapeObject* o : objects)
        EXPECT_TRUE(o->hasNrgColors());
    f.ps.scene().defaultHolder()->free();
}

} // namespace

namespace {

TEST(PhotonBake, TheFrameBakesForSurfacesAskingForBakedMaps) {
    LitFloor f;
    f.ps.settings().precacheMinDistToFilterSizeRatio = 0.2f;
    MapUser baked(0x14);
    ShapeRectangle square;
    floorSquare(square, 0, 0, 1.0f);
    ShapeObject* o = f.add(square, baked);
    MapUser emits(0x4000);
    ShapeRectangle other;
    floorSquare(other, 3, 0, 1.0f);
    ShapeObject* e = f.add(other, emits);
    ASSERT_EQ(f.ps.data().photonsInit(f.ps.view(), nullptr, 0x7), 1);
    std::string text = f.ps.run.out.take();
    EXPECT_NE(text.find("*** Precomputing irradiances (s=3 r="), std::string::npos) << text;
    EXPECT_TRUE(o->hasNrgColors());
    // The presampled lights come next, at the smaller of the two cell sizes.
    EXPECT_NE(text.find("*** Optimizing photon map sampling (r=0.050)."), std::string::npos) << text;
    ASSERT_NE(e->extras, nullptr);
    EXPECT_NE(static_cast<ShapeObjectExtras*>(e->extras)->lightEntry, nullptr);
    f.ps.scene().defaultHolder()->free();
}

} // namespace
