// Presampled photon lights over a floor lit by a point light: the emitter made of an object must
// emit what the precomputed map says reaches it, whichever way its points are picked.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>

#include "core/prand.h"
#include "shapes/p_ver.h"
#include "gi/photon_data.h"
#include "gi/photon_presampled.h"
#include "shapes/ray_core.h"
#include "gi/test_support/lit_floor.h"
#include "shapes/ray_root.h"
#include "scene/scene_holder.h"
#include "shapes/shape_rectangle.h"

namespace {

TEST(PhotonPresampledLight, APresampledEmitterEmitsTheTotalPowerOfTheEmitter) {
    LitFloor f;
    // The builder keeps an object if its bits meet 0x404f: 0x4000 does, while 0x100 gives 0 and is
    // passed over.
    MapUser asks(0x4000), plain(0x100);
    std::deque<ShapeRectangle> shapes(2);
    // A 2 by 2 square centred on the origin, area 4, with its first edge along y and its second
    // along x. The uv values and the division by 4 further down depend on this layout.
    shapes[0].init(vec(-1, -1, 0), vec(0, 2, 0), vec(2, 0, 0), 0);
    shapes[1].init(vec(4, 4, 0), vec(0, 1, 0), vec(1, 0, 0), 0);
    ObjectHolder* group = f.ps.scene().defaultHolder();
    ShapeObject* o = group->addObject(&shapes[0], &asks, nullptr, 0);
    ShapeObject* other = group->addObject(&shapes[1], &plain, nullptr, 0);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(other, nullptr);
    float const r0 = 0.2f; // above the spacing of the precomputed points
    f.ps.data().updatePhotonPresampledLight(f.ps.view(), r0);
    // Taking the text here also empties the stream, so the check after the second call sees only
    // what that call prints.
    std::string text = f.ps.run.out.take();
    EXPECT_NE(text.find("*** Optimizing photon map sampling (r=0.200)."), std::string::npos) << text;
    EXPECT_NE(text.find("     Initializing..."), std::string::npos) << text;
    EXPECT_NE(text.find("     Optimizing..."), std::string::npos) << text;
    EXPECT_TRUE(f.ps.scene().sh().hasAllFlag(ObjectHolder::flagPhotonLight, 1));
    EXPECT_EQ(other->extras, nullptr) << "only objects that ask become emitters";
    ASSERT_NE(o->extras, nullptr);
    LightShapeGroupEntryInfo const* entry = static_cast<ShapeObjectExtras*>(o->extras)->lightEntry;
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->shape, &shapes[0]) << "emission falling from 1 to 0.2 pays for presampling";
    // The emitter's power is what reaches the square.
    EXPECT_NEAR(entry->power, litFloorSquareTotal, 0.05 * litFloorSquareTotal);
    // Its shape picks points so that emission over the chance averages to that same power.
    LightPhotonView light;
    AdaptiveVarianceInfo sampling{};
    sampling.set(4, 16, 0.01f);
    // Set up over the plain rectangle with white and no texture, as the builder does for an
    // untinted object, so both evaluate the same emission.
    light.init(&shapes[0], rgb(1, 1, 1), sampling);
    light.photons = &f.ps.data();
    light.r0 = r0;
    RayRoot root;
    root.init(0, 1);
    prand_ctx rnd;
    rnd.init(3, 5, 7, 11);
    double sum = 0;
    int const n = 20000;
    for (int i = 0; i < n; i++) {
        // The vertex has no neighbour on the path, so pathBrdf searches one disc of radius r0 on
        // the finest level.
        p_ver v{};
        v.ray.root = &root;
        float u[2] = {rand(&rnd), rand(&rnd)};
        // pathPick must come before pathBrdf, because it places the vertex at which the emission
        // is then looked up.
        float chance = entry->shape->pathPick(&v, u);
        ASSERT_GT(chance, 0.0f);
        light.pathBrdf(&v);
        // Emission over chance is a one-sample estimate of the emitter's power. Green alone is
        // enough as long as the three channels are equal, since entry->power is their mean.
        sum += v.brdf.g / chance;
    }
    EXPECT_NEAR(sum / n, entry->power, 0.02 * entry->power);
    // The photon picker's chance at a hit on the emitter is the presampled density there (per
    // area), which follows the emission: highest under the light, lowest in the corner.
    PhotonData& data = f.ps.data();
    data.updatePhotonPicker(f.ps.scene().sh());
    // Only the asking object has an emitter entry, so the picker must hold exactly one.
    ASSERT_EQ(data.picker.count, 1u);
    ShapePresampled<0> const* wrapped = static_cast<ShapePresampled<0> const*>(entry->shape);
    // Starts above any chance that can occur, so the first comparison passes and each later one
    // demands a strict fall.
    float last = 1e30f;
    for (float at : {0.0f, 0.5f, 0.9f}) {
        RayCore hit{};
        hit.obj = o;
        // The hit names the plain rectangle rather than the wrapper, so the picker has to find the
        // emitter through the object.
        hit.hitShape = &shapes[0];
        hit.origin = vec(0, 0, 5); // the ray comes from elsewhere
        hit.hitPoint = vec(at, at, 0);
        // Maps a position from -1..1 to 0..1: at = 0.5 gives 0.75 on both axes.
        float uv[2] = {(at + 1) / 2, (at + 1) / 2}; // across the edges along y, then x
        float chance = data.picker.pickProbability(hit);
        // The rectangle alone picks uniformly with chance 1/4 per unit area, and the wrapper
        // scales that by its density.
        EXPECT_FLOAT_EQ(chance, wrapped->dist.density(uv) / 4.0f) << at;
        EXPECT_LT(chance, last) << at;
        last = chance;
    }
    // Built once.
    f.ps.data().updatePhotonPresampledLight(f.ps.view(), r0);
    // Every group is flagged by now, so the second call returns before it prints anything.
    EXPECT_EQ(f.ps.run.out.take(), "");
    // Runs while the shapes and surfaces are still alive: they are locals declared after f and are
    // destroyed before it.
    group->free();
}

// Calls photonPresampleInit directly, so the setting check, the progress text and the group flags
// of updatePhotonPresampledLight play no part.
TEST(PhotonPresampledLight, TheSurfaceColourTintsTheEmission) {
    LitFloor f;
    surftest::ConstTexture tint(rgba(0.5f, 0.25f, 1.0f, 1.0f));
    MapUser asks(0x4000, &tint);
    ShapeRectangle square;
    square.init(vec(-1, -1, 0), vec(0, 2, 0), vec(2, 0, 0), 0);
    ShapeObject* o = f.add(square, asks);
    // 1 means that at least one emitter entry was made.
    EXPECT_EQ(f.ps.data().photonPresampleInit(f.ps.view(), 0.2f), 1);
    ASSERT_NE(o->extras, nullptr);
    LightShapeGroupEntryInfo const* entry = static_cast<ShapeObjectExtras*>(o->extras)->lightEntry;
    ASSERT_NE(entry, nullptr);
    // The power is the mean of the three channels: (0.5 + 0.25 + 1) / 3 of the untinted one.
    double expected = litFloorSquareTotal * (1.75 / 3.0);
    EXPECT_NEAR(entry->power, expected, 0.05 * expected);
    f.ps.scene().defaultHolder()->free();
}

// An object that does not ask gets no extras at all, and the builder reports 2 because it made no
// entry.
TEST(PhotonPresampledLight, NothingAskingBuildsNothing) {
    LitFloor f;
    MapUser plain(0x100); // a cache user, no photon map
    ShapeRectangle square;
    square.init(vec(-1, -1, 0), vec(0, 2, 0), vec(2, 0, 0), 0);
    ShapeObject* o = f.ps.scene().defaultHolder()->addObject(&square, &plain, nullptr, 0);
    EXPECT_EQ(f.ps.data().photonPresampleInit(f.ps.view(), 0.2f), 2);
    EXPECT_EQ(o->extras, nullptr);
    f.ps.scene().defaultHolder()->free();
}

// A single photon gives a map that is not empty but has no size, so the guards let it through and
// building the mip levels fails. The groups must still end up flagged, or each later call would
// try again.
TEST(PhotonPresampledLight, AMapWithoutExtentBuildsNoLightsButIsDone) {
    PhotonScene ps(2);
    misc_settings& m = ps.scene().sett().misc;
    // Both settings are needed to get past the check that presampling is active, which the
    // "Initializing..." text then confirms.
    m.fgRaysPresampled.set(4, 16, 0.01f);
    m.fgPresample.defaults();
    PhotonMap& pre = ps.data().precomputed;
    pre.startCollecting();
    Photon* p = pre.allocPackPhoton();
    ASSERT_NE(p, nullptr);
    vec up(0, 0, 1);
    p->set(vec(0, 0, 0), rgb(1, 1, 1), &up);
    pre.flags |= PhotonMap::flagPrecomputed;
    ASSERT_EQ(ps.data().buildTree(&pre, ps.view()), 1);
    MapUser asks(0x4000);
    ShapeRectangle square;
    square.init(vec(-1, -1, 0), vec(0, 2, 0), vec(2, 0, 0), 0);
    ShapeObject* o = ps.scene().defaultHolder()->addObject(&square, &asks, nullptr, 0);
    ps.data().updatePhotonPresampledLight(ps.view(), 0.2f);
    std::string text = ps.run.out.take();
    EXPECT_NE(text.find("     Initializing..."), std::string::npos) << text;
    // The dots matter: the header line also contains "Optimizing", but followed by "photon map".
    EXPECT_EQ(text.find("Optimizing..."), std::string::npos) << text;
    // The builder never ran, so not even the extras were allocated.
    EXPECT_EQ(o->extras, nullptr);
    EXPECT_TRUE(ps.scene().sh().hasAllFlag(ObjectHolder::flagPhotonLight, 1));
    ps.scene().defaultHolder()->free();
}

// One cell over the whole unit square has density 1 and leaves u unchanged, so the wrapper must
// return the rectangle's own points and chances.
TEST(PhotonPresampledLight, ASingleCellPicksAsTheInnerShape) {
    ShapeRectangle square;
    square.init(vec(0, 0, 0), vec(0, 2, 0), vec(3, 0, 0), 0);
    ShapePresampled<0> wrapped(&square);
    KdSpaceDistribution<2>::Rectangle cell{1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    KdSpaceDistribution<2>::Node leaf{1.0f, -1, nullptr, {nullptr}};
    leaf.rect = 0;
    // The distribution is assembled by hand from locals, which it only borrows for this test.
    wrapped.dist.rectangles = &cell;
    wrapped.dist.count = 1;
    wrapped.dist.root = &leaf;
    // Includes 0 and a value just below 1, where a cell lookup is most likely to slip over an
    // edge.
    for (float u0 : {0.0f, 0.3f, 0.999f})
        for (float u1 : {0.0f, 0.7f}) {
            float u[2] = {u0, u1};
            p_ver a{}, b{};
            float ca = wrapped.pathPick(&a, u);
            float cb = square.pathPick(&b, u);
            EXPECT_FLOAT_EQ(ca, cb);
            EXPECT_FLOAT_EQ(a.ray.origin.x, b.ray.origin.x);
            EXPECT_FLOAT_EQ(a.ray.origin.y, b.ray.origin.y);
        }
    // Identity and collision are forwarded, so code that dispatches on either treats the wrapper
    // as the rectangle.
    EXPECT_EQ(wrapped.id(), square.id());
    EXPECT_EQ(wrapped.getCollidePointer(), square.getCollidePointer());
    // The cell and the leaf are declared after the wrapper and destroyed before it, so its
    // pointers are cleared while they are still valid.
    wrapped.dist.rectangles = nullptr;
    wrapped.dist.root = nullptr;
}

} // namespace
