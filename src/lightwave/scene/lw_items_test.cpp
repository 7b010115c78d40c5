// LightWave items read from scene text: where the update places nested items (against placements
// the test composes itself from the channels, pivots and parents), how bones bend a mesh's
// points, and what a mesh item does while mesh objects cannot be loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "lightwave/scene/lw_items.h"
#include "lightwave/scene/lwsc_loader.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "mesh/mesh_ext.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// Row-vector transforms in double precision: p' = p M + t.
struct M3 {
    double m[3][3];
};
struct V3 {
    double x, y, z;
};
V3 mul(V3 p, M3 const& a) {
    return {p.x * a.m[0][0] + p.y * a.m[1][0] + p.z * a.m[2][0],
            p.x * a.m[0][1] + p.y * a.m[1][1] + p.z * a.m[2][1],
            p.x * a.m[0][2] + p.y * a.m[1][2] + p.z * a.m[2][2]};
}
M3 mul(M3 const& a, M3 const& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}
V3 add(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 scale(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
// LightWave's rotations: heading turns +z toward +x about y, pitch turns +z toward -y about x,
// bank turns +x toward +y about z; an item is banked, then pitched, then headed.
M3 rotation(double h, double p, double b) {
    M3 H{{{std::cos(h), 0, -std::sin(h)}, {0, 1, 0}, {std::sin(h), 0, std::cos(h)}}};
    M3 P{{{1, 0, 0}, {0, std::cos(p), std::sin(p)}, {0, -std::sin(p), std::cos(p)}}};
    M3 B{{{std::cos(b), std::sin(b), 0}, {-std::sin(b), std::cos(b), 0}, {0, 0, 1}}};
    return mul(mul(B, P), H);
}
const double deg = 3.14159265358979323846 / 180.0;

// An item's own transform as its channels and pivot give it.
struct Motion {
    V3 position{0, 0, 0}, hpb{0, 0, 0}, scale{1, 1, 1}, pivot{0, 0, 0}, pivotHpbDegrees{0, 0, 0};
    // Local point to parent space: the pivot lands on the position.
    V3 apply(V3 q) const {
        M3 a = mul(rotation(hpb.x, hpb.y, hpb.z),
                   rotation(pivotHpbDegrees.x * deg, pivotHpbDegrees.y * deg, pivotHpbDegrees.z * deg));
        const double s[3] = {scale.x, scale.y, scale.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a.m[r][c] *= s[r];
        return add(mul(sub(q, pivot), a), position);
    }
};

// The channel lines of the motion, every channel one key at time 0 (n channels).
void writeMotion(LwscWriter& s, Motion const& m, int n = 9) {
    const double v[9] = {m.position.x, m.position.y, m.position.z, m.hpb.x,  m.hpb.y,
                         m.hpb.z,      m.scale.x,    m.scale.y,    m.scale.z};
    s.line("NumChannels " + std::to_string(n));
    for (int i = 0; i < n; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("PivotPosition " + LwscWriter::num(m.pivot.x) + " " + LwscWriter::num(m.pivot.y) + " " +
           LwscWriter::num(m.pivot.z));
    s.line("PivotRotation " + LwscWriter::num(m.pivotHpbDegrees.x) + " " +
           LwscWriter::num(m.pivotHpbDegrees.y) + " " + LwscWriter::num(m.pivotHpbDegrees.z));
}

void expectNear(vec const& got, V3 want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4) << what;
}

class LwItems : public ScriptRunTest {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        ScriptRunTest::TearDown();
    }
    AnimSceneLW& lw() { return *w->ascene(); }
    int load(const std::string& text) {
        lw().defaults();
        return lw().parseLwsc(text.c_str(), "items.lws", 0);
    }
    int update() { return lw().update(*w->scene(), true); }
    AnimLwItem* item(uint32_t id) { return lw().find_object(id); }
};

// Three nulls, each the parent of the next, turned, scaled and pivoted: the update places each
// where its own transform composed with its parents' puts it.
TEST_F(LwItems, NestedNullsAreWhereTheComposedTransformsSay) {
    Motion a, b, c;
    a.position = {1, 2, 3}, a.hpb = {90 * deg, 0, 0}, a.scale = {2, 2, 2};
    b.position = {1, 0, 0}, b.hpb = {0, 30 * deg, 10 * deg}, b.pivot = {0, 1, 0};
    c.position = {0, 0, 2}, c.hpb = {-45 * deg, 0, 0}, c.scale = {1, 3, 1}, c.pivot = {1, 1, 1},
    c.pivotHpbDegrees = {0, 0, 90};
    LwscWriter s(5);
    s.null(0x10000000, "A");
    writeMotion(s, a);
    s.null(0x10000001, "B");
    writeMotion(s, b);
    s.line("ParentItem 10000000");
    s.null(0x10000002, "C");
    writeMotion(s, c);
    s.line("ParentItem 10000001");
    ASSERT_EQ(load(s.text), 1) << output();
    ASSERT_EQ(update(), 1) << output();

    auto world = [&](V3 q) { return a.apply(b.apply(c.apply(q))); };
    AnimLwItem* leaf = item(0x10000002);
    ASSERT_NE(leaf, nullptr);
    // The walk's placement: the leaf's origin and axes.
    V3 origin = world({0, 0, 0});
    expectNear(leaf->lastPosition, origin, "origin");
    const char* rows[] = {"x row", "y row", "z row"};
    for (int r = 0; r < 3; ++r)
        expectNear(leaf->lastAxes.r[r],
                   sub(world({r == 0 ? 1.0 : 0, r == 1 ? 1.0 : 0, r == 2 ? 1.0 : 0}), origin), rows[r]);
    // The same placement asked for directly, and the pivot of the leaf where its parent puts it.
    AnimPosition p{vec(0, 0, 0), axis::identity()};
    leaf->getWorldCoords(lw().time, p);
    expectNear(p.pos, origin, "world coordinates");
    expectNear(vec(1, 1, 1) * p.ax + p.pos, a.apply(b.apply(c.position)), "the pivot lands on the position");
    // The group of a null carries its name.
    EXPECT_NE(w->scene()->sh().get_oh("n:C"), nullptr);
}

// Only the channels in use move an item: fewer than three keep it at the origin, fewer than six
// unturned, fewer than nine unscaled; a channel index past them addresses channel 0.
TEST_F(LwItems, ChannelsInUse) {
    Motion m;
    m.position = {1, 2, 3}, m.hpb = {0, 0, 90 * deg}, m.scale = {2, 2, 2};
    struct Case {
        int channels;
        V3 origin, xRow;
    } const cases[] = {{2, {0, 0, 0}, {1, 0, 0}},
                       {5, {1, 2, 3}, {1, 0, 0}},
                       {8, {1, 2, 3}, {0, 1, 0}},
                       {9, {1, 2, 3}, {0, 2, 0}}};
    for (Case const& k : cases) {
        LwscWriter s(5);
        s.null(0x10000000, "N");
        writeMotion(s, m, k.channels);
        ASSERT_EQ(load(s.text), 1);
        AnimPosition p{vec(5, 5, 5), axis::identity()};
        item(0x10000000)->updateCoords(0.0f, p);
        expectNear(p.pos, k.origin, ("position, channels " + std::to_string(k.channels)).c_str());
        expectNear(p.ax.r[0], k.xRow, ("x row, channels " + std::to_string(k.channels)).c_str());
    }
    auto* n = static_cast<AnimObjectLw*>(item(0x10000000));
    n->setchannel(9);
    EXPECT_EQ(n->currentChannel, 0);
    n->alloc_channels(12);
    EXPECT_EQ(n->channelCount, 9);
}

// A mesh item keeps what the scene file says of it; when its object file cannot be read its add
// fails, except when the object is fully dissolved, which shows nothing and is no failure. Nulls
// named after a mesh become its instances.
TEST_F(LwItems, MeshItemsAndInstances) {
    LwscWriter s(5);
    s.object(0x10000000, "Objects/Tree.lwo", 2).line("ShadowOptions 3").line("UnseenByCamera 1");
    s.line("MatteObject 1").line("MatteColor 0.5 0.25 1").line("ObjectAlphaMode 2");
    s.null(0x10000001, "Tree (2)").null(0x10000002, "Trees");
    ASSERT_EQ(load(s.text), 1);
    auto* tree = static_cast<AnimMeshLw*>(item(0x10000000)->is_ae_mesh());
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->objectFileName.c_str(), "Objects/Tree.lwo");
    EXPECT_EQ(tree->loadLayer, 1);
    EXPECT_EQ(tree->shadowFlags, 3 | AnimMeshLw::unseenByCameraBit);
    EXPECT_EQ(tree->matteObject, 1);
    EXPECT_EQ(tree->alphaMode, 2);
    EXPECT_STREQ(tree->getDescription(), "object 'Tree' file 'Objects/Tree.lwo'");

    lw().updateInstances();
    EXPECT_EQ(static_cast<AnimNullLw*>(item(0x10000001)->is_ae_null())->instanceOf, tree);
    EXPECT_EQ(static_cast<AnimNullLw*>(item(0x10000002)->is_ae_null())->instanceOf, nullptr);
    EXPECT_EQ(tree->instanceCount, 2u);
    EXPECT_EQ(lw().find_instance("Tree|x (3)", true, false), nullptr);

    EXPECT_EQ(update(), 0);
    std::string printed = output();
    EXPECT_NE(printed.find("!!! Unable to import 'lw:10000000' (object 'Tree' file 'Objects/Tree.lwo')"),
              std::string::npos)
        << printed;

    ASSERT_EQ(load(LwscWriter(5).object(0x10000000, "Objects/Tree.lwo").line("ObjectDissolve 1").text), 1);
    EXPECT_EQ(update(), 1) << output();
    EXPECT_NE(w->scene()->sh().get_oh("o:10000000/Tree"), nullptr);
}

// Nulls find the mesh they show by name: a trailing number in brackets is not part of it, "|"
// reads as ":", and a mesh shown as the name followed by a blank and more matches.
TEST_F(LwItems, InstancesByName) {
    LwscWriter s(5);
    s.object(0x10000000, "Tree.lwo").object(0x10000001, "Tree.lwo").object(0x10000002, "Trees.lwo");
    s.object(0x10000003, "Rock:Big.lwo");
    ASSERT_EQ(load(s.text), 1);
    struct Case {
        const char* name;
        uint32_t found; // 0: none
    } const cases[] = {{"Tree (3)", 0x10000000}, {"Tree", 0x10000000}, {"Trees", 0x10000002},
                       {"Rock|Big", 0x10000003}, {"Tre", 0},           {"Tree (1) x", 0}};
    for (Case const& c : cases) {
        AnimLwItem* got = lw().find_instance(c.name, true, false);
        EXPECT_EQ(got ? got->getId() : 0u, c.found) << c.name;
    }
    EXPECT_STREQ(item(0x10000000)->displayName(), "Tree (1)");
}

// The update builds the find tables: an item by kind and index is then the one whose id has that
// index, where before it was the n-th of its kind in the list; any change of the items drops them.
// Lights leave their renderer light in the light table while they are added.
TEST_F(LwItems, FindTablesAndTheLightTable) {
    LwscWriter s(5);
    s.null(0x10000003, "Late").null(0x10000000, "Early").light(0x20000002).line("LightType 1");
    s.camera(0x30000000).camera(0x30000001).line("CurrentCamera 1");
    ASSERT_EQ(load(s.text), 1);
    EXPECT_FALSE(lw().findTablesBuilt());
    EXPECT_EQ(lw().find_type_index(0, 0)->getId(), 0x10000003u) << "list order";
    ASSERT_EQ(update(), 1);
    EXPECT_TRUE(lw().findTablesBuilt());
    EXPECT_EQ(lw().find_type_index(0, 0)->getId(), 0x10000000u) << "by index";
    EXPECT_EQ(lw().find_type_index(1, 0), nullptr);
    EXPECT_EQ(lw().find_object(0x10000003), item(0x10000003));
    EXPECT_EQ(lw().find_object(0x50000000), nullptr);
    EXPECT_EQ(lw().find_object(0x20000002), lw().find_type_index(2, 1));
    EXPECT_NE(lw().getLightInfoByIndex(2), nullptr);
    EXPECT_EQ(lw().getLightInfoByIndex(0), nullptr);
    EXPECT_EQ(lw().getLightInfoByIndex(99), nullptr);
    EXPECT_EQ(lw().activeCamera->getId(), 0x30000001u);
    EXPECT_EQ(lw().setActiveCameraId(0x30000000)->getId(), 0x30000000u);
    EXPECT_EQ(lw().setActiveCameraId(0x10000000), nullptr);
    EXPECT_EQ(lw().activeCamera->getId(), 0x30000000u);
    // Taking the light out of the render scene empties its entry; a new item drops the tables.
    item(0x20000002)->removeFromScene();
    EXPECT_EQ(lw().getLightInfoByIndex(2), nullptr);
    lw().addLwItem(0x10000001, 1);
    EXPECT_FALSE(lw().findTablesBuilt());
}

// A clip map is read onto its item: each "Texture" sub-block of the "TextureBlock" one is a block
// (the enabled ones kept in order for the conversion), with its head, mapping and image; other
// forms give no clip map and the reading goes on after them.
TEST_F(LwItems, ClipMapsAreReadOntoTheItem) {
    const std::string blocks =
        "ClipMaps { TextureBlock\n"
        "  { Texture\n"
        "    { ImageMap\n"
        "      { Opacity\n        5 0.5 0\n      }\n"
        "      Enable 1\n      Negative 1\n      Channel 3\n"
        "      { Unknown\n        Enable 0\n      }\n"
        "    }\n"
        "    { TextureMap\n"
        "      { Center\n        1 2 3 0\n      }\n"
        "      { Size\n        4 5 6 0\n      }\n"
        "      { Rotation\n        0.5 0 0 0\n      }\n"
        "      Coordinates 1\n"
        "      Projection 9\n"
        "    }\n"
        "    Projection 5\n    Axis 2\n"
        "    { Image\n      { Clip\n        { Still\n          \"maps/cut.png\"\n"
        "        }\n      }\n    }\n"
        "    WrapOptions 2 3\n    { WidthWrap\n      1.5 0\n    }\n"
        "    VertexMap uvs\n    AntiAliasing 1 0.75\n    StickyProjection 1 2.5\n"
        "  }\n"
        "  { Texture\n    { Gradient\n      Enable 0\n    }\n    ParamName \"Slope\"\n  }\n"
        "}\n";
    LwscWriter s(5);
    s.null(0x10000000, "Cut");
    s.text += blocks;
    s.line("ItemActive 0");
    s.null(0x10000001, "Plain").line("ClipMaps 0").line("ItemActive 0");
    s.null(0x10000002, "Other").line("ClipMaps { Something").line("}").line("ItemActive 0");
    ASSERT_EQ(load(s.text), 1);
    auto* cut = static_cast<AnimNullLw*>(item(0x10000000)->is_ae_null());
    ASSERT_TRUE(cut->clipMap);
    EXPECT_FALSE(cut->activeItem()) << "the lines after the block are read";
    OsLwo2TextureBloks const& t = *cut->clipMap;
    ASSERT_EQ(t.list.size(), 2u);
    ASSERT_EQ(t.count, 1);
    OsLwo2BlokElement const& b = *t.enabled[0];
    EXPECT_EQ(b.kind, OsLwo2BlokElement::kindImageMap);
    EXPECT_EQ(b.opacityType, 5);
    EXPECT_FLOAT_EQ(b.opacity, 0.5f);
    EXPECT_EQ(b.negative, 1);
    EXPECT_EQ(b.channel, 3);
    EXPECT_EQ(b.enable, 1) << "an unknown block is passed over";
    expectNear(b.center, {1, 2, 3}, "centre");
    expectNear(b.size, {4, 5, 6}, "size");
    expectNear(b.rotation, {0.5, 0, 0}, "rotation");
    EXPECT_EQ(b.coordinateSystem, 1);
    EXPECT_EQ(b.projection, OsLwo2BlokElement::projUv) << "only the block's own projection line counts";
    EXPECT_EQ(b.axisIndex, 2);
    ASSERT_GE(b.imageIndex, 0);
    ASSERT_EQ(lw().clips.count(), 1u);
    EXPECT_EQ(lw().clips.at(0)->clipIndex, b.imageIndex);
    EXPECT_STREQ(lw().clips.at(0)->fileName.c_str(), "maps/cut.png");
    EXPECT_EQ(b.widthWrapMode, 2);
    EXPECT_EQ(b.heightWrapMode, 3);
    EXPECT_FLOAT_EQ(b.widthWrapAmount, 1.5f);
    EXPECT_STREQ(b.uvMapName.c_str(), "uvs");
    EXPECT_EQ(b.aaFlags, 1);
    EXPECT_FLOAT_EQ(b.aaStrength, 0.75f);
    EXPECT_EQ(b.stickFlag, 1);
    EXPECT_FLOAT_EQ(b.stickTime, 2.5f);
    EXPECT_EQ(t.flags(), 0x20000) << "a UV projection";
    OsLwo2BlokElement const& g = *t.list[1];
    EXPECT_EQ(g.kind, OsLwo2BlokElement::kindGradient);
    EXPECT_EQ(g.enable, 0);
    EXPECT_EQ(g.gradientInput, 2);

    for (uint32_t id : {0x10000001u, 0x10000002u}) {
        auto* null = static_cast<AnimNullLw*>(item(id)->is_ae_null());
        EXPECT_FALSE(null->clipMap) << std::hex << id;
        EXPECT_FALSE(null->activeItem()) << std::hex << id;
    }
    // With the clip-map bit of the self-instance mask, a mesh with a clip map is instanced.
    ASSERT_EQ(load(LwscWriter(5).object(0x10000000, "Objects/Cut.lwo").text + blocks), 1);
    auto* mesh = static_cast<AnimMeshLw*>(item(0x10000000)->is_ae_mesh());
    ASSERT_TRUE(mesh->clipMap);
    lw().updateInstances();
    EXPECT_EQ(mesh->instanceCount, 0u);
    lw().selfInstanceMask = 2;
    lw().updateInstances();
    EXPECT_EQ(mesh->instanceCount, 1u);
    lw().selfInstanceMask = 1;
}

// Texture blocks beyond the ceiling of a parse fail the load with a message (a scene read in part
// is not the scene of the file); a block cut off by the end of the text ends there.
TEST_F(LwItems, ClipMapsAreBounded) {
    std::string many = "ClipMaps { TextureBlock\n";
    for (int i = 0; i <= LWSceneLoader::maxTextureBlocks; ++i)
        many += "{ Texture }\n";
    many += "}\n";
    EXPECT_EQ(load(LwscWriter(5).null(0x10000000, "Many").text + many + "ItemActive 0\n"), 0);
    EXPECT_NE(output().find("!!! LightWave scene: more than 65536 texture blocks; the scene is not loaded"),
              std::string::npos);

    ASSERT_EQ(load(LwscWriter(5).null(0x10000000, "Cut").text +
                   "ClipMaps { TextureBlock\n { Texture\n { ImageMap\n"),
              1);
    auto* null = static_cast<AnimNullLw*>(item(0x10000000)->is_ae_null());
    ASSERT_TRUE(null->clipMap);
    EXPECT_EQ(null->clipMap->list.size(), 1u);
}

// The file's motion blur sets the render scene's blur span: the blur length of a frame.
TEST_F(LwItems, MotionBlurOfTheFile) {
    ASSERT_EQ(load(LwscWriter(5).line("FramesPerSecond 25").line("MotionBlur 1").line("BlurLength 0.5").text),
              1);
    ASSERT_EQ(update(), 1);
    EXPECT_FLOAT_EQ(w->scene()->motionBlur(), 0.02f);
    ASSERT_EQ(load(LwscWriter(5).line("BlurLength 0.5").text), 1);
    ASSERT_EQ(update(), 1);
    EXPECT_EQ(w->scene()->motionBlur(), 0.0f);
}

// Setting a mesh's object file scans the file for the name of the layer the scene loads.
class LwObjectFiles : public ScriptFilesTest {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        ScriptFilesTest::TearDown();
    }
};

TEST_F(LwObjectFiles, TheLoadedLayerIsNamedFromTheFile) {
    LwoBytes c;
    c.chunk("TAGS", lwoStrings({"Bark"}));
    c.chunk("LAYR", lwoLayer(0, "Trunk"));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    c.chunk("LAYR", lwoLayer(1, "Crown"));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    writeFile("tree.lwo", lwoForm("LWO2", c));
    for (int layer : {1, 2}) {
        LwscWriter s(5);
        s.object(0x10000000, tmp.path("tree.lwo"), layer).object(0x10000001, tmp.path("missing.lwo"));
        ASSERT_EQ(w->ascene()->parseLwsc(s.text.c_str(), "tree.lws", 0), 1);
        auto* tree = static_cast<AnimMeshLw*>(w->ascene()->find_object(0x10000000)->is_ae_mesh());
        EXPECT_STREQ(tree->layerName.c_str(), layer == 1 ? "Trunk" : "Crown");
        EXPECT_TRUE(static_cast<AnimMeshLw*>(w->ascene()->find_object(0x10000001))->layerName.isEmpty());
    }
}

// An invalidated scene reads its file again at the next update; without the mark nothing is read;
// a file that is gone fails the update and leaves the mark for the next one.
TEST_F(LwObjectFiles, AnInvalidatedSceneIsReadAgain) {
    writeFile("s.lws", LwscWriter(5).null(0x10000000, "First").text);
    AnimSceneLW& lw = *w->ascene();
    ASSERT_EQ(lw.loadLwsc(tmp.path("s.lws").c_str(), 0), 1);
    writeFile("s.lws", LwscWriter(5).null(0x10000000, "Second").text);
    EXPECT_EQ(lw.reload(false), 1);
    EXPECT_STREQ(lw.find_object(0x10000000)->displayName(), "First");
    lw.invalidateScene();
    ASSERT_EQ(lw.update(*w->scene(), true), 1) << output();
    EXPECT_STREQ(lw.find_object(0x10000000)->displayName(), "Second");
    EXPECT_FALSE(lw.options & AnimSceneLW::optionReloadPending);

    std::remove(tmp.path("s.lws").c_str());
    lw.invalidateScene();
    EXPECT_EQ(lw.update(*w->scene(), true), 0);
    EXPECT_TRUE(lw.options & AnimSceneLW::optionReloadPending);
}

// The scene of the bone tests: a mesh item and bones written by the test.
class LwBones : public LwItems {
protected:
    // Points (0,0,0), (1,0,0), (0,2,0), (4,0,1) and a weight map "w" holding 1, 0.5 and 0 for the
    // first three (none for the fourth).
    void SetUp() override {
        LwItems::SetUp();
        restorePoints();
        auto* map = new VmapNDim;
        map->resize(1, 3);
        const double w[3] = {1, 0.5, 0};
        for (uint64_t i = 0; i < 3; ++i)
            map->storeSample(i, 0, &w[i]);
        VmapLink link;
        vmapLinkTo(link, map);
        mesh.vmaps()->add(link, "w");
        // The same weights first in rows of eight values (a map may be of any width); the fourth
        // point is not held (the largest float, as the object reader leaves such rows).
        auto* wide = new VmapNDim;
        wide->resize(8, 4);
        for (uint64_t i = 0; i < 4; ++i) {
            double row[8] = {i < 3 ? w[i] : FLT_MAX, 9, 9, 9, 9, 9, 9, 9};
            wide->storeSample(i, 0, row);
        }
        VmapLink wideLink;
        vmapLinkTo(wideLink, wide);
        mesh.vmaps()->add(wideLink, "WGHT:wide");
    }
    void restorePoints() {
        mesh.attachPointsVertexmap(meshtest::pointsMap({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {4, 0, 1}}));
    }
    AnimMeshLw* load(const std::string& bones) {
        LwscWriter s(5);
        s.object(0x10000000, "Objects/Arm.lwo");
        s.text += bones;
        if (LwItems::load(s.text) != 1) return nullptr;
        return static_cast<AnimMeshLw*>(item(0x10000000)->is_ae_mesh());
    }
    std::vector<V3> points() {
        std::vector<V3> v;
        for (uint64_t i = 0; i < mesh.pointsMap()->size; ++i) {
            vec p;
            mesh.pointsMap()->getVecTime(0.0f, i, &p);
            v.push_back({p.x, p.y, p.z});
        }
        return v;
    }
    MeshExt mesh;
};

// Bone text: rest position, rest direction (degrees), rest length, strength, falloff type given
// before the bone, the extra lines, and the bone's placement now.
std::string bone(uint32_t id, V3 restPos, V3 restHpb, double length, Motion const& now,
                 const std::string& extra, int falloffType = 0) {
    LwscWriter s(5);
    s.text.clear();
    s.line("BoneFalloffType " + std::to_string(falloffType)).bone(id);
    s.line("BoneRestPosition " + LwscWriter::num(restPos.x) + " " + LwscWriter::num(restPos.y) + " " +
           LwscWriter::num(restPos.z));
    s.line("BoneRestDirection " + LwscWriter::num(restHpb.x) + " " + LwscWriter::num(restHpb.y) + " " +
           LwscWriter::num(restHpb.z));
    s.line("BoneRestLength " + LwscWriter::num(length)).line("BoneStrength 1");
    writeMotion(s, now);
    s.text += extra;
    return s.text;
}

// Where a bone takes a point: out of its rest frame, into its frame now.
V3 carried(V3 p, V3 restPos, V3 restHpbDegrees, Motion const& now) {
    M3 r = rotation(restHpbDegrees.x * deg, restHpbDegrees.y * deg, restHpbDegrees.z * deg);
    V3 d = sub(p, restPos);
    V3 local{d.x * r.m[0][0] + d.y * r.m[0][1] + d.z * r.m[0][2],
             d.x * r.m[1][0] + d.y * r.m[1][1] + d.z * r.m[1][2],
             d.x * r.m[2][0] + d.y * r.m[2][1] + d.z * r.m[2][2]};
    return now.apply(local);
}

// A bone bound through its weight map moves each point by its weight's share of the way the bone
// carries it; normalised, any weight carries the point all the way; acting only through the map,
// a point the map does not hold stays.
TEST_F(LwBones, WeightMapBonesMoveThePointsByTheirWeights) {
    const std::vector<V3> rest = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {4, 0, 1}};
    Motion now;
    now.position = {0, 1, 0}, now.hpb = {90 * deg, 0, 0};
    const V3 restPos{0, 0, 0}, restHpb{0, 0, 0};
    struct Case {
        const char* what;
        std::string extra;
        std::vector<double> share; // of the way to where the bone carries each point
    } const cases[] = {
        {"plain", "BoneWeightMapName w\nBoneWeightMapOnly 1\n", {1, 0.5, 0, 0}},
        {"normalised", "BoneWeightMapName w\nBoneWeightMapOnly 1\nBoneNormalization 1\n", {1, 1, 0, 0}},
        {"strength 2", "BoneWeightMapName w\nBoneWeightMapOnly 1\nBoneStrength 2\n", {2, 1, 0, 0}},
        {"inactive", "BoneWeightMapName w\nBoneActive 0\n", {0, 0, 0, 0}},
        // Found under the object reader's name; rows wider than one value; a row not held.
        {"wide map", "BoneWeightMapName wide\nBoneWeightMapOnly 1\n", {1, 0.5, 0, 0}},
    };
    for (Case const& c : cases) {
        restorePoints();
        AnimMeshLw* arm = load(bone(0x40000000, restPos, restHpb, 1, now, c.extra + "ParentItem 10000000\n"));
        ASSERT_NE(arm, nullptr) << c.what;
        ASSERT_EQ(arm->bones.size(), 1u) << c.what;
        arm->applyBones(mesh, 0.0f);
        std::vector<V3> got = points();
        for (size_t i = 0; i < rest.size(); ++i) {
            V3 want = add(rest[i], scale(sub(carried(rest[i], restPos, restHpb, now), rest[i]), c.share[i]));
            EXPECT_NEAR(got[i].x, want.x, 1e-5) << c.what << " point " << i;
            EXPECT_NEAR(got[i].y, want.y, 1e-5) << c.what << " point " << i;
            EXPECT_NEAR(got[i].z, want.z, 1e-5) << c.what << " point " << i;
        }
    }
}

// Bones without a map weigh points by distance from their rest segments (1/d^2 with falloff type
// 2) and share the move in proportion; a bone turned at rest carries points out of its turned
// rest frame.
TEST_F(LwBones, DistanceBonesShareThePointsByFalloff) {
    Motion up, turn;
    up.position = {0, 0, 3};
    turn.position = {4, 0, 0}, turn.hpb = {0, 0, 90 * deg};
    const V3 restA{0, 0, 0}, hpbA{0, 0, 0}, restB{4, 0, -1}, hpbB{30, 0, 45};
    AnimMeshLw* arm =
        load(bone(0x40000000, restA, hpbA, 1, up, "", 2) + bone(0x40010000, restB, hpbB, 2, turn, "", 2));
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(arm->bones.size(), 2u);
    EXPECT_FLOAT_EQ(arm->bones[0]->falloff, 1.0f);
    const std::vector<V3> rest = points();
    ASSERT_EQ(arm->applyBones(mesh, 0.0f), 4u);
    std::vector<V3> got = points();
    // Distance to a segment from a along d.
    auto dist2 = [](V3 p, V3 a, V3 d) {
        double dd = d.x * d.x + d.y * d.y + d.z * d.z;
        V3 ap = sub(p, a);
        double t = (ap.x * d.x + ap.y * d.y + ap.z * d.z) / dd;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        V3 q = sub(p, add(a, scale(d, t)));
        return std::max(q.x * q.x + q.y * q.y + q.z * q.z, 1e-12);
    };
    M3 rb = rotation(hpbB.x * deg, hpbB.y * deg, hpbB.z * deg);
    for (size_t i = 0; i < rest.size(); ++i) {
        double wa = 1 / dist2(rest[i], restA, {0, 0, 1});
        double wb = 1 / dist2(rest[i], restB, {2 * rb.m[2][0], 2 * rb.m[2][1], 2 * rb.m[2][2]});
        V3 move = add(scale(sub(carried(rest[i], restA, hpbA, up), rest[i]), wa),
                      scale(sub(carried(rest[i], restB, hpbB, turn), rest[i]), wb));
        V3 want = add(rest[i], scale(move, 1 / (wa + wb)));
        EXPECT_NEAR(got[i].x, want.x, 1e-4) << "point " << i;
        EXPECT_NEAR(got[i].y, want.y, 1e-4) << "point " << i;
        EXPECT_NEAR(got[i].z, want.z, 1e-4) << "point " << i;
    }
}

// Strength scaled by the rest length; a later strength takes the plain value again.
TEST_F(LwBones, ScaledStrength) {
    AnimBoneLw b;
    b.setstrength(2);
    b.setrestlenght(3);
    b.setscalestrength(1);
    EXPECT_FLOAT_EQ(b.effectiveStrength, 6.0f);
    b.setstrength(2);
    EXPECT_FLOAT_EQ(b.effectiveStrength, 2.0f);
}

} // namespace
