/*
 * Checks a mesh's polygon storage, its tag records and the script symbol that shares a mesh. Small
 * meshes are built by hand, then statistics, derived tag flags, lookups and printed text are
 * compared with exact values. Tags live in a sparse stack, where asking for a high index leaves
 * null slots below it, so several cases mix filled and empty slots. The symbol cases rest on use
 * counts: a copy shares the mesh, while a clone starts with another.
 */
#include "mesh/mesh.h"

#include <memory>

#include <gtest/gtest.h>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_symbol.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"
#include "script/parser.h"
#include "script/symbols_stack.h"
#include "script/script_test_support.h"
#include "shading/scene_nodes.h"

namespace {

using meshtest::addPoly;

// Polygons with the given corner counts (indices 0, 1, ...) and flags.
void polygons(Mesh& m, std::initializer_list<std::pair<int, uint32_t>> shapes) {
    m.allocPolys(shapes.size());
    uint64_t i = 0;
    for (auto s : shapes) {
        MeshPolygon& p = m.polys[i++];
        p.count = s.first;
        p.flags = s.second;
        p.indices = static_cast<uint64_t*>(m.polyVertexAllocator.allocAligned(s.first ? s.first : 1, 8));
        for (int k = 0; k < s.first; ++k)
            p.indices[k] = k;
    }
}

// An entry is the number of face corners before its polygon. The two-cornered polygon is no face
// and adds nothing, so the third polygon starts at 4, not 6.
TEST(MeshModel, ShiftTableAndStatistics) {
    Mesh m(0);
    polygons(m, {{4, 0}, {2, 0}, {3, 0}});
    std::unique_ptr<uint64_t[]> shift(m.getPolyShiftTable());
    EXPECT_EQ(shift[0], 0u);
    EXPECT_EQ(shift[1], 4u);
    EXPECT_EQ(shift[2], 4u);

    struct Case {
        std::initializer_list<std::pair<int, uint32_t>> shapes;
        MeshPolygon::Stats expected;
    } cases[] = {
        {{{3, 8}, {4, 8}}, {0, 0, 0, 0, 0, 0}},
        {{{3, 0}, {4, 0}}, {3, 0, 7, 7, 4, 0}},
        {{{2, 0}, {5, 0}, {6, MeshPolygon::flagSkipped}}, {3, 1, 5, 7, 5, 0}},
        {{}, {0, 0, 0, 0, 0, 0}},
    };
    // In the second case 3 and 4 corners give 1 + 2 = 3 triangles. In the third the pair counts as
    // small and adds 2 to allCorners alone, while the skipped hexagon adds nothing: 5 face
    // corners, 7 in all. maxTag is left to the check after the loop.
    for (const Case& c : cases) {
        polygons(m, c.shapes);
        MeshPolygon::Stats s;
        m.stats(s);
        EXPECT_EQ(s.triangles, c.expected.triangles);
        EXPECT_EQ(s.small, c.expected.small);
        EXPECT_EQ(s.faceCorners, c.expected.faceCorners);
        EXPECT_EQ(s.allCorners, c.expected.allCorners);
        EXPECT_EQ(s.maxCorners, c.expected.maxCorners);
    }
    polygons(m, {{3, 0}, {3, 0}, {3, MeshPolygon::flagSkipped}});
    m.polys[1].tag = 5;
    m.polys[2].tag = 7; // skipped polygons do not count
    MeshPolygon::Stats s;
    m.stats(s);
    EXPECT_EQ(s.maxTag, 5);
}

// A new polygon array discards the tags even when it is larger than the old one, so code that
// reallocates has to set tags up again afterwards.
TEST(MeshModel, ReallocatingPolygonsDropsTags) {
    Mesh m(2);
    EXPECT_EQ(m.polyCount, 2u);
    EXPECT_EQ(m.polys[1].count, 0);
    m.checkTagsAlloc()->tags.getNew(0);
    EXPECT_EQ(m.tagCount(), 1u);
    m.allocPolys(3);
    EXPECT_EQ(m.tags, nullptr);
    EXPECT_EQ(m.polyCount, 3u);
    m.freePolysAndTags();
    EXPECT_EQ(m.polyCount, 0u);
    EXPECT_EQ(m.polys, nullptr);
}

// The value returned is the cosine of the angle, 0.5 for 60 degrees; zero and negative angles both
// give 1. The derived flags gain 4 here for a positive angle with group 0.
TEST(MeshTags, SmoothingAngleAndDerivedFlags) {
    Mesh::TagInfo t;
    EXPECT_EQ(t.setSmoothingAngle(0.0f, 5), 1.0f);
    EXPECT_EQ(t.smoothingGroup, 5);
    EXPECT_EQ(t.setSmoothingAngle(-1.0f, 2), 1.0f);
    EXPECT_EQ(t.getFlags(), 0u);
    EXPECT_NEAR(t.setSmoothingAngle(1.0471976f, 0), 0.5f, 1e-6);
    EXPECT_EQ(t.getFlags(), 4u);
    // Takes the derived 4 away again, which the exact comparison with 0x120 further down depends
    // on.
    t.setSmoothingAngle(0, 0);

    // Displacement needs a UV map, a non-zero depth and a displacement map together.
    struct Entry : SharedHolderEntry {
        void lastUseReleased() override {}
    } entry;
    int object = 0;
    entry.object = &object;
    t.displaceMap.assign(SharedHolderLinkBase(&entry));
    t.displaceDepth = 2.0f;
    EXPECT_EQ(t.getFlags() & 8, 0u);
    VmapLink uv;
    auto* uvMap = new VmapNDim;
    uvMap->resize(2, 1);
    vmapLinkTo(uv, uvMap);
    t.displaceUvMap.assign(uv);
    EXPECT_EQ(t.getFlags() & 8, 8u);
    t.displaceDepth = 0.0f;
    EXPECT_EQ(t.getFlags() & 8, 0u);

    // A material whose back side shades differently.
    struct TwoSided : MDummy {
        int backSideFlags() const override { return 0x20000; }
    };
    t.material.set(new TwoSided);
    t.flags = 0x100;
    // The tag's own 0x100 is kept and 0x20 is derived from the material's 0x20000. Displacement
    // adds nothing, since its depth is back at 0.
    EXPECT_EQ(t.getFlags(), 0x120u);
    t.clear();
    EXPECT_EQ(t.getFlags(), 0u);
    EXPECT_TRUE(t.displaceMap.isEmpty());
    EXPECT_EQ(entry.useCount, 0);
}

TEST(MeshTags, DescriptionLine) {
    Mesh::TagInfo t;
    CollectStream a;
    t.display(a);
    EXPECT_EQ(a.text, "     name: <unnamed> material:0 displace:0 smgroup: 0 smangle:1.000\n");
    t.name = "red";
    t.material.set(new MDummy);
    t.setSmoothingAngle(0, 3);
    CollectStream b;
    t.display(b);
    EXPECT_EQ(b.text, "     name: red material:1 displace:0 smgroup: 3 smangle:1.000\n");
}

// Capacity steps through 1, 3, 7 and 15 until the index fits: index 4 needs 7 and index 10 needs
// 15. count is the highest index asked for plus one, so lower slots can be null.
TEST(MeshTags, StackGrowsAlongTwiceCapacityPlusOne) {
    DynamicStackHolder<Mesh::TagInfo> s;
    s.getNew(0);
    EXPECT_EQ(s.capacity, 1u);
    EXPECT_EQ(s.count, 1u);
    s.getNew(4);
    EXPECT_EQ(s.capacity, 7u);
    EXPECT_EQ(s.count, 5u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(s.items[i], nullptr);
    Mesh::TagInfo* four = s.items[4];
    EXPECT_EQ(s.getNew(4), four); // an existing tag is kept
    s.getNew(1);
    s.getNew(10);
    EXPECT_EQ(s.capacity, 15u);
    EXPECT_EQ(s.count, 11u);
    DynamicStackHolder<Mesh::TagInfo> copy;
    copy.getNew(2);
    // Drops the tag that copy held and makes room for the source's 11 slots, yet brings no tags
    // over, so count is 0.
    copy.copy(s);
    EXPECT_EQ(copy.count, 0u);
    EXPECT_EQ(copy.capacity, 11u);
}

TEST(MeshTags, NameLookupFollowsFlushes) {
    Mesh m(0);
    Mesh::TagsHolder* h = m.checkTagsAlloc();
    h->tags.getNew(0)->name = "wood";
    h->tags.getNew(2)->name = "metal";
    h->tags.getNew(3); // unnamed
    EXPECT_EQ(h->findByName("metal", 99), 2u);
    EXPECT_EQ(h->findByName("wood", 99), 0u);
    EXPECT_EQ(h->findByName("glass", 99), 99u);
    EXPECT_EQ(h->findByName("", 99), 99u);
    // The rename goes straight to the record, past the name cache, so the cache has to be flushed
    // before the next lookup.
    h->tags.items[2]->name = "steel";
    h->flushNameCache();
    EXPECT_EQ(h->findByName("metal", 99), 99u);
    EXPECT_EQ(h->findByName("steel", 99), 2u);
}

TEST(MeshTags, LightEmissionAndFlagsSkipEmptySlots) {
    struct Glowing : MDummy {
        void getSurfaceLightInfo(MSurfaceLightInfo& i) const override {
            i.amount = 2.0f;
            i.group = 1;
        }
    };
    Mesh m(0);
    EXPECT_EQ(m.getTagsFlags(), 0u);
    Mesh::TagsHolder* h = m.checkTagsAlloc();
    h->tags.getNew(3)->flags = 0x40;
    h->tags.getNew(1)->material.set(new MDummy);
    EXPECT_FALSE(h->hasLems());
    EXPECT_EQ(m.getTagsFlags(), 0x40u);
    h->tags.getNew(3)->material.set(new Glowing);
    EXPECT_TRUE(h->hasLems());
    MSurfaceLightInfo info;
    m.tagOrDefault(3).getSurfaceLightInfo(info);
    EXPECT_EQ(info.amount, 2.0f);
    // Slot 2 is empty, so the default tag answers. info still holds 2 from the call before, so the
    // 0 shows that the amount is written even without a light.
    m.tagOrDefault(2).getSurfaceLightInfo(info);
    EXPECT_EQ(info.amount, 0.0f);
    EXPECT_EQ(&m.tagOrDefault(-1), &Mesh::TagsHolder::defaultTag());
    EXPECT_EQ(&m.tagOrDefault(40), &Mesh::TagsHolder::defaultTag());
}

TEST(MeshTags, TagsMapRowsAndKeptValues) {
    MeshExt m;
    addPoly(m, {0, 1, 2}, 1);
    addPoly(m, {0, 1, 2, 3}, 2);
    addPoly(m, {0, 1}, 0);
    std::unique_ptr<VertexIdMap> map(m.createTagsMap(4, nullptr));
    // A row is the tag twice, then the corner offset twice. Offsets sum the corner counts of the
    // earlier polygons: 0, 3, 3 + 4 = 7.
    const uint64_t expect[3][4] = {{1, 1, 0, 0}, {2, 2, 3, 3}, {0, 0, 7, 7}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(map->row(i)[c], expect[i][c]) << i << " " << c;
    // Old values overwrite the leading entries where both maps have them.
    VertexIdMap old;
    // Two columns and two rows: columns 2 and 3 keep their computed offsets, and row 2 lies
    // outside the old map. An old zero still wins, so row 0 loses its tag 1.
    old.resize(2, 2);
    const uint64_t row[2] = {9, 8};
    old.storeSample(1, row);
    std::unique_ptr<VertexIdMap> kept(m.createTagsMap(4, &old));
    EXPECT_EQ(kept->row(1)[0], 9u);
    EXPECT_EQ(kept->row(1)[1], 8u);
    EXPECT_EQ(kept->row(1)[2], 3u);
    EXPECT_EQ(kept->row(0)[0], 0u); // old row 0 was zero
    EXPECT_EQ(kept->row(2)[0], 0u);
}

TEST_F(ScriptFixture, MeshSymbolDescribesAndSharesItsMesh) {
    Held<sl_mesh> core(new sl_mesh);
    MeshExt* mesh = core->mesh.get();
    Mesh::TagsHolder* h = mesh->checkTagsAlloc();
    h->tags.getNew(0)->name = "red";
    h->tags.getNew(2)->name = "blue";
    CollectStream all;
    core->info(parser, all, 0, ~0ul);
    EXPECT_EQ(all.text, "     tags\n"
                        "     Tag: 0\n"
                        "     name: red material:0 displace:0 smgroup: 0 smangle:1.000\n"
                        "     Tag: 1\n"
                        "     Tag: 2\n"
                        "     name: blue material:0 displace:0 smgroup: 0 smangle:1.000\n"
                        "    Total tags: 3\n");
    CollectStream one;
    core->info(parser, one, 0, 2);
    EXPECT_EQ(one.text, "         name: blue material:0 displace:0 smgroup: 0 smangle:1.000\n\n");
    for (unsigned long missing : {1ul, 5ul}) {
        CollectStream m;
        core->info(parser, m, 0, missing);
        EXPECT_EQ(m.text, "    **! Tag not found\n\n") << missing;
    }
    CollectStream deeper;
    core->info(parser, deeper, 1, ~0ul);
    EXPECT_EQ(deeper.text, "    \n");

    std::unique_ptr<datatype> copy(core->allocCopy(nullptr));
    typepointer<MeshExt> shared;
    EXPECT_TRUE(copy->symbolcore()->get(shared));
    EXPECT_EQ(shared.get(), mesh);
    // The three uses are core, its copy and shared; the raw pointer mesh adds none.
    EXPECT_EQ(mesh->getUseCount(), 3u);
    std::unique_ptr<ScriptSymbolCore> fresh(core->clone());
    typepointer<MeshExt> other;
    fresh->get(other);
    EXPECT_NE(other.get(), nullptr);
    EXPECT_NE(other.get(), mesh);
    addPoly(*mesh, {0, 1, 2});
    // clear empties the mesh but keeps the object, so mesh can still be read, and the copy that
    // shares it sees it empty too.
    EXPECT_TRUE(core->clear());
    EXPECT_EQ(mesh->tagCount(), 0u);
    EXPECT_EQ(mesh->polyCount, 0u);
}

// A failed get returns false without touching its output, so callers must test the result rather
// than the pointer.
TEST(MeshSymbol, NullCoreLeavesAMeshOutputAlone) {
    ScriptSymbolCore* n = ScriptSymbolCore::null_core();
    typepointer<MeshExt> mesh(new MeshExt);
    EXPECT_FALSE(n->get(mesh));
    EXPECT_NE(mesh.get(), nullptr);
}

} // namespace
