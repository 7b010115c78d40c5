// The LightWave object set: an object file written here is loaded with its surfaces, placed where
// its item stands and rendered; the placement rules, the shadow word, the one-time load and the
// fresh surface slots are checked on the set itself.
#include "lightwave/object/os_lwo2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/scene/lw_items.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "mesh/mesh_ext.h"
#include "mesh/vmap_derived.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// The red and green squares, and a blue surface no polygon uses.
std::string twoSquares() {
    return lwoGlowSquares({{"Red", 1, 0, 0}, {"Green", 0, 1, 0}, {"Blue", 0, 0, 1}});
}

class LwObjectSet : public SceneCommandsOver<ScriptFilesTest> {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        SceneCommandsOver<ScriptFilesTest>::TearDown();
    }
    AnimSceneLW& lw() { return *w->ascene(); }
    OsLwo2* makeSet() {
        OsLwo2* set = new OsLwo2(lw().osLwoConfig(), nullptr);
        set->addUse();
        set->scene = &lw();
        return set;
    }
    static vec point(const VertexVecMap* m, uint64_t i) {
        vec p;
        m->getVecTime(0.0f, i, &p);
        return p;
    }
};

// Placement: without the LightWave mark the axes are negated; scale comes from the row lengths.
// The transform view appears only when the placement moves the points, and always wraps the
// object's own points.
TEST_F(LwObjectSet, PlacementShadowWordAndMatte) {
    OsLwo2* set = makeSet();
    axis a = axis::identity();
    a.r[0] = vec(2, 0, 0);
    set->setPosOri(vec(1, 2, 3), a);
    EXPECT_EQ(set->placement.axes.r[0], vec(-1, 0, 0));
    EXPECT_EQ(set->placement.axes.r[1], vec(0, -1, 0));
    EXPECT_EQ(set->placement.scale, vec(2, 1, 1));
    set->lwMark = 1;
    set->setPosOri(vec(1, 2, 3), a);
    EXPECT_EQ(set->placement.axes.r[0], vec(1, 0, 0));
    EXPECT_EQ(set->placement.position, vec(1, 2, 3));

    struct Case {
        uint8_t affectsGi, hidesDirect;
        int32_t in, out;
    };
    const Case cases[] = {{1, 1, 0x30000, 0x30000 | 0x40000 | 0x100},
                          {0, 1, 0x30000, 0x30000 | 0x100},
                          {1, 0, 0x10000, 0x50000},
                          {1, 1, 0x3, 0x3}};
    for (const Case& c : cases) {
        lw().osLwoConfig()->lw.unseenByRaysAffectsGI = c.affectsGi;
        lw().osLwoConfig()->unseenByCameraHidesDirect = c.hidesDirect;
        set->setShadowFlags(c.in);
        EXPECT_EQ(set->shadowFlags, c.out) << std::hex << c.in;
    }
    lw().osLwoConfig()->lw.unseenByRaysAffectsGI = 0;
    lw().osLwoConfig()->unseenByCameraHidesDirect = 1;

    set->setMatteObject(rgb(0.5f, 0.25f, 1), true);
    EXPECT_EQ(set->matteByte & 1, 1);
    set->setMatteObject(rgb(0, 0, 0), false);
    EXPECT_EQ(set->matteByte & 1, 0);
    set->dropUse();
}

// The file is read once: after it is gone a second load only re-places the kept mesh. Placed at
// the origin unscaled the points stay the object's own; scaled they are seen through a view of
// them, which a later placement replaces rather than stacks. Object space keeps the points
// unplaced.
TEST_F(LwObjectSet, LoadsOnceAndPlacesThePoints) {
    const std::string path = writeFile("squares.lwo", twoSquares());
    OsLwo2* set = makeSet();
    set->lwMark = 1;
    set->setPosOri(vec(0, 0, 0), axis::identity());
    MeshExt* mesh = set->smartReLoad(0.0f, 0x10000000, path.c_str(), 0, 0);
    ASSERT_NE(mesh, nullptr) << output();
    EXPECT_EQ(set->transformMode, 1);
    EXPECT_EQ(mesh->pointsMap(), set->pointsLink.vecMap()) << "identity placement: no view";
    ASSERT_NE(set->surfaceInfo, nullptr);
    EXPECT_EQ(set->surfaceInfo->surfaceTable.size(), 3u);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    axis a = axis::identity();
    a.r[0] = vec(2, 0, 0);
    for (int round = 0; round < 2; ++round) {
        set->setPosOri(vec(0, 1, 0), a);
        MeshExt* again = set->smartReLoad(0.0f, 0x10000000, path.c_str(), 0, 0);
        ASSERT_EQ(again, mesh) << "the kept mesh, not a new read";
        EXPECT_NE(mesh->pointsMap(), set->pointsLink.vecMap());
        // Point 0, (0.5, 0, 0.5), with x doubled and moved up by 1, however often it is placed.
        EXPECT_EQ(point(mesh->pointsMap(), 0), vec(1, 1, 0.5f)) << round;
        EXPECT_EQ(point(set->pointsLink.vecMap(), 0), vec(0.5f, 0, 0.5f));
    }
    set->setPosOri(vec(0, 0, 0), axis::identity());
    set->smartReLoad(0.0f, 0x10000000, path.c_str(), 0, 0);
    EXPECT_EQ(point(mesh->pointsMap(), 0), vec(0.5f, 0, 0.5f));
    set->dropUse();

    const std::string again = writeFile("squares2.lwo", twoSquares());
    OsLwo2* local = makeSet();
    local->lwMark = 1;
    local->setPosOri(vec(5, 0, 0), axis::identity());
    MeshExt* kept = local->smartReLoad(0.0f, 0x10000000, again.c_str(), 0, OsLwo2::loadObjectSpace);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(local->transformMode, 0);
    EXPECT_EQ(point(kept->pointsMap(), 0), vec(0.5f, 0, 0.5f));
    local->dropUse();

    OsLwo2* missing = makeSet();
    EXPECT_EQ(missing->smartReLoad(0.0f, 0x10000000, tmp.path("none.lwo").c_str(), 0, 0), nullptr);
    missing->dropUse();
}

// Adding gives the mesh one fresh slot per surface of the object, whatever slots it had.
TEST_F(LwObjectSet, EverySurfaceGetsAFreshSlot) {
    const std::string path = writeFile("squares.lwo", twoSquares());
    OsLwo2* set = makeSet();
    set->lwMark = 1;
    MeshExt* mesh = set->smartReLoad(0.0f, 0x10000000, path.c_str(), 0, 0);
    ASSERT_NE(mesh, nullptr);
    Mesh::TagsHolder* tags = mesh->checkTagsAlloc();
    tags->tags.getNew(6)->name.clone("stale");
    ObjectHolder* group = w->scene()->sh().get_oh_safe("o:test", nullptr, 0);
    ASSERT_NE(group, nullptr);
    group->attachObjectSet(set);
    set->addObjects(mesh, 0x30000, 0.0f, nullptr);
    ASSERT_EQ(tags->tags.count, 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_NE(tags->tags.at(i), nullptr) << i;
        EXPECT_NE(tags->tags.at(i)->material.get(), nullptr) << i;
    }
    EXPECT_GT(group->objectCount(), 0u);
    set->dropUse();
}

// The surface conversion sees the object as placed: textures in object coordinates follow its
// placement and pivot, an instanced object's are filtered by its clones, a matte object's base
// colour is its matte colour.
TEST_F(LwObjectSet, TheConversionSeesThePlacedObject) {
    const std::string path = writeFile("squares.lwo", twoSquares());
    OsLwo2* set = makeSet();
    set->lwMark = 1;
    axis a = axis::identity();
    a.r[1] = vec(0, 3, 0);
    set->setPosOri(vec(4, 5, 6), a);
    set->pivot = vec(0.5f, 0, 0);
    set->instanceFlags = 0x3;
    set->setMatteObject(rgb(0.5f, 0.25f, 1), true);
    MeshExt* mesh = set->smartReLoad(0.0f, 0x10000000, path.c_str(), 0, 0);
    ASSERT_NE(mesh, nullptr);
    ObjectHolder* group = w->scene()->sh().get_oh_safe("o:placed", nullptr, 0);
    ASSERT_NE(group, nullptr);
    group->attachObjectSet(set);
    set->addObjects(mesh, 0x30000, 0.0f, nullptr);
    const Lwo2TextureObject& t = set->conversionObject().texture;
    EXPECT_EQ(t.placement.position, vec(4, 5, 6));
    EXPECT_EQ(t.placement.scale, vec(1, 3, 1));
    EXPECT_EQ(t.placement.axes.r[1], vec(0, 1, 0));
    EXPECT_EQ(t.pivot, vec(0.5f, 0, 0));
    EXPECT_EQ(t.instanceFlags, 0x3);
    EXPECT_TRUE(t.matteObject);
    EXPECT_EQ(t.matteColor.r, 0.5f);
    EXPECT_EQ(t.matteColor.g, 0.25f);
    EXPECT_EQ(t.matteColor.b, 1.0f);
    set->dropUse();
}

// A scene with a mesh item at (1, 0, 0) and a camera 6 above looking down (focal length 24 pixels
// on a 24 x 24 frame, +z up in the picture): the red square of the object, at x, z in
// [1.5, 2.5] x [0.5, 1.5] after the item's move, covers columns 18 to 22 and rows 6 to 10; the
// green one, at [-0.5, 0.5] x [-1.5, -0.5], columns 10 to 14 and rows 14 to 18. Both glow with
// their surface colour; the rest is the black backdrop.
TEST_F(LwObjectSet, AMeshItemRendersItsObjectWithItsSurfaces) {
    const std::string path = writeFile("squares.lwo", twoSquares());
    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, path).line("NumChannels 3");
    const double at[3] = {1, 0, 0};
    for (int i = 0; i < 3; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{at[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 6, 0, 0, pitch, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "squares.lws", 0), 1) << output();

    std::vector<rgb> p = renderPicture("sett outputTo '';\nanim renderFrame 0;", 24, 24);
    auto pixel = [&](int x, int y) { return p[size_t(y * 24 + x)]; };
    auto near = [](rgb a, rgb b) {
        return std::fabs(a.r - b.r) < 0.02f && std::fabs(a.g - b.g) < 0.02f && std::fabs(a.b - b.b) < 0.02f;
    };
    EXPECT_TRUE(near(pixel(20, 8), rgb(1, 0, 0))) << pixel(20, 8).r << " " << pixel(20, 8).g;
    EXPECT_TRUE(near(pixel(12, 16), rgb(0, 1, 0))) << pixel(12, 16).r << " " << pixel(12, 16).g;
    // Where the squares would be without the item's move, and the other corners: nothing.
    for (auto xy : {std::pair<int, int>{16, 8}, {8, 16}, {4, 4}, {20, 20}})
        EXPECT_TRUE(near(pixel(xy.first, xy.second), rgb(0, 0, 0))) << xy.first << ", " << xy.second;
}

// A mesh that nulls show as instances keeps its triangles once, unplaced, in the shape node of
// its "i:" group; its own group and each null's group hold one instance of that node.
TEST_F(LwObjectSet, AnInstancedMeshKeepsItsGeometryOnceInItsShapeNode) {
    const std::string path = writeFile("squares.lwo", twoSquares());
    LwscWriter s(5);
    s.object(0x10000000, path).line("NumChannels 3");
    const double at[3] = {4, 0, 0};
    for (int i = 0; i < 3; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{at[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.null(0x10000001, "squares (2)");
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "instances.lws", 0), 1) << output();
    lw().updateInstances();
    EXPECT_EQ(lw().update(*w->scene(), true), 1) << output();

    ObjectHolder* shared = w->scene()->sh().get_oh("i:10000000/squares");
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared->node, nullptr);
    EXPECT_GT(shared->objectCount(), 0u);
    auto* mesh = static_cast<AnimMeshLw*>(lw().find_object(0x10000000)->is_ae_mesh());
    ASSERT_NE(mesh->objectSet, nullptr);
    EXPECT_EQ(mesh->objectSet->transformMode, 0) << "the instances place the geometry";
    ObjectHolder* own = w->scene()->sh().get_oh("o:10000000/squares");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->objectCount(), 1u) << "one instance of the shape node";
}

} // namespace
