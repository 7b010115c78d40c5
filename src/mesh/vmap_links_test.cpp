/*
 * Exercises counted links to vertex maps, the table of named maps, and the text that maps write.
 * The lifetime tests use a map that adds to a counter of the test when it is destroyed, so the
 * counter's value shows at which release the last use went. The text tests fill small maps, save
 * them into a memory stream and compare the text or its line structure.
 */
#include "mesh/vmap_links.h"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

namespace {

// A static map that counts its destruction.
class MortalMap : public VmapNDim {
public:
    MortalMap(int* d, int dim) : deaths(d) { resize(dim, 1); }
    ~MortalMap() override { ++*deaths; }
    // Borrowed: the destructor writes through it, so each test declares its counter before the
    // links that may destroy the map.
    int* deaths;
};

TEST(VmapLinks, LinkCountsTheMapAndHandsOutTheMapItself) {
    int deaths = 0;
    auto* map = new MortalMap(&deaths, 3);
    {
        VmapLink a;
        // The link takes the first use of the new map, so the test never deletes the map itself.
        vmapLinkTo(a, map);
        // The link stores the map's counted base; both readers give the map's own address.
        EXPECT_EQ(vmapOf(a), map);
        EXPECT_EQ(static_cast<void*>(a.get()), static_cast<void*>(map));
        VmapLink b(a);
        // One use each for a and b; b gives its use back next, and a's goes at the end of the
        // block.
        EXPECT_EQ(map->getUseCount(), 2u);
        b.release();
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(VmapLinks, VectorLinkTakesOnlyVectorMaps) {
    int deaths = 0;
    VmapLink flat, solid;
    // Two floats per point do not make a vector map, three do.
    vmapLinkTo(flat, new MortalMap(&deaths, 2));
    vmapLinkTo(solid, new MortalMap(&deaths, 3));
    VmapVecLink v;
    EXPECT_EQ(v.set(solid), 1);
    EXPECT_EQ(v.vecMap(), vmapOf(solid));
    // v still holds solid here: a refused map empties the link instead of leaving the earlier one
    // in place.
    EXPECT_EQ(v.set(flat), 0);
    EXPECT_TRUE(v.isEmpty());
    // The polygon switch sets the index kind, keeping the other flag bits.
    vmapOf(solid)->flags = 0x11;
    EXPECT_EQ(v.set(solid, 1), 1);
    // 0x11 is index kind 1 (per point) plus the bit 0x10; the switch turns the kind into 2 (per
    // corner) and 0x10 survives.
    EXPECT_EQ(vmapOf(solid)->flags, 0x12u);
    EXPECT_EQ(v.set(solid, 0), 1);
    EXPECT_EQ(vmapOf(solid)->indexKind(), 1u);
    v.release();
    flat.release();
    solid.release();
    EXPECT_EQ(deaths, 2);
}

TEST(VmapLinks, NamedTableAddFindReplaceAndRemove) {
    int deaths = 0;
    VmapLink a, b, c;
    vmapLinkTo(a, new MortalMap(&deaths, 3));
    vmapLinkTo(b, new MortalMap(&deaths, 2));
    vmapLinkTo(c, new MortalMap(&deaths, 1));
    {
        VertexMapLinksHolder h;
        EXPECT_TRUE(h.find("uv").isEmpty());
        h.add(a, "uv");
        h.add(b, "uv");
        int pairs = 0;
        for (VertexMapLinksHolder::Node* n = h.first(); n; n = n->next)
            ++pairs;
        EXPECT_EQ(pairs, 2);
        VertexMap* found = vmapOf(h.find("uv"));
        // Names may repeat, and which of the two pairs the hash reaches is left open, so either
        // map passes.
        EXPECT_TRUE(found == vmapOf(a) || found == vmapOf(b));
        // Replace changes the pair a lookup reaches.
        h.replace(c, "uv");
        // Works although the other "uv" pair remains: replace and find look the name up the same
        // way and reach the same pair.
        EXPECT_EQ(vmapOf(h.find("uv")), vmapOf(c));
        h.replace(a, "normals"); // absent: added
        EXPECT_EQ(vmapOf(h.find("normals")), vmapOf(a));
        h.replace(VmapLink(), "normals"); // empty link: removed
        EXPECT_TRUE(h.find("normals").isEmpty());
        h.replace(VmapLink(), "absent");
        pairs = 0;
        for (VertexMapLinksHolder::Node* n = h.first(); n; n = n->next)
            ++pairs;
        // Both "uv" pairs are left, one of them now linking c.
        EXPECT_EQ(pairs, 2);
    }
    EXPECT_EQ(deaths, 0); // the test's own links still hold every map
    a.release();
    b.release();
    c.release();
    EXPECT_EQ(deaths, 3);
}

TEST(VmapLinks, FlushReleasesOnlyMapsNothingElseUses) {
    int deaths = 0;
    VmapLink kept;
    vmapLinkTo(kept, new MortalMap(&deaths, 3));
    VertexMapLinksHolder h;
    h.add(kept, "shared");
    VmapLink only;
    vmapLinkTo(only, new MortalMap(&deaths, 3));
    h.add(only, "alone");
    // Leaves the table's pair as the single user of the map, which is the condition flush tests
    // for; "shared" has two uses, the pair's and kept's.
    only.release();
    h.flush();
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(h.find("alone").isEmpty());
    EXPECT_FALSE(h.find("shared").isEmpty());
    h.free();
    // Freeing the table gives back its use of the shared map, but kept still holds one.
    EXPECT_EQ(deaths, 1);
    kept.release();
    EXPECT_EQ(deaths, 2);
}

std::string scriptOf(const VertexMap& m, const char* name) {
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(m.saveScript(&ram, name, 1), 1);
    return meshtest::textOf(ram);
}

TEST(VmapText, ScriptFormOfASmallUvMap) {
    VmapNDim m;
    m.resize(2, 3);
    const double uv[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 3; ++i)
        m.storeSample(i, 0, uv[i]);
    // The header gives name, dimension and point count; the data line gives the index of its first
    // point, then the values of all points in one flat list.
    EXPECT_EQ(scriptOf(m, "uv"), "vertexMap uv,2,fixedSize,3;\nvertexData uv,0,{0,0,1,0,1,1};\n");
    VmapNDim empty;
    empty.resize(3, 0);
    // A map without points writes its header and no data line.
    EXPECT_EQ(scriptOf(empty, "e"), "vertexMap e,3,fixedSize,0;\n");
}

TEST(VmapText, ScriptFormSplitsDataIntoLinesOfAboutHundredValues) {
    // Lines break between points, not inside one. With 3 values per point a line takes 33 points
    // (99 values), so the second starts at 33; a point of 150 values still gets a line of its own.
    struct Case {
        int dim;
        uint64_t size;
        std::vector<std::string> firsts; // index of each data line's first point
    } cases[] = {{1, 250, {"0", "100", "200"}}, {3, 40, {"0", "33"}}, {150, 3, {"0", "1", "2"}}};
    for (const Case& c : cases) {
        VmapUniversal m(c.dim);
        std::vector<double> v(c.dim, 0.25);
        for (uint64_t i = 0; i < c.size; ++i)
            m.storeSamples(i, 1, v.data());
        const std::string text = scriptOf(m, "m");
        std::vector<std::string> firsts;
        size_t pos = 0;
        while ((pos = text.find("vertexData m,", pos)) != std::string::npos) {
            // Steps over the 13 characters of "vertexData m," to the digits of the point index.
            pos += 13;
            firsts.push_back(text.substr(pos, text.find(',', pos) - pos));
        }
        EXPECT_EQ(firsts, c.firsts) << c.dim;
        // Every value is written: count the commas of the data lines.
        size_t values = 0;
        // Braces occur just in data lines, and n values are parted by n - 1 commas, hence the + 1.
        for (size_t p = text.find('{'); p != std::string::npos; p = text.find('{', p + 1))
            values += std::count(text.begin() + p, text.begin() + text.find('}', p), ',') + 1;
        EXPECT_EQ(values, c.size * c.dim) << c.dim;
    }
}

TEST(VmapText, ScriptFormWritesTheMidTimeStateOfMovingPoints) {
    VmapMb3Dim m;
    m.resize(3, 1);
    m.storeSetNSamples(0, 4);
    const double s[4][3] = {{0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {1, 2, 3}};
    for (int k = 0; k < 4; ++k)
        m.storeSample(0, k, s[k]);
    // Four samples evenly spread over the time span put its middle halfway between the second (0,
    // 0, 0) and the third (1, 2, 3), giving (0.5, 1, 1.5).
    EXPECT_EQ(scriptOf(m, "p"), "vertexMap p,3,fixedSize,1;\nvertexData p,0,{0.5,1,1.5};\n");
}

TEST(VmapText, PlainListingAtATime) {
    VmapNDim m;
    m.resize(2, 2);
    const double v[2][2] = {{1, 0.5}, {1234.5, -2}};
    m.storeSample(0, 0, v[0]);
    m.storeSample(1, 0, v[1]);
    cext_ram ram(nullptr, 0);
    m.save(&ram, 0.5f, 1);
    // The last argument of save switches the leading line on; the second save passes 0 and gets
    // the entries alone.
    EXPECT_EQ(meshtest::textOf(ram), "2\n1 0.5\n1.2345e3 -2\n");
    cext_ram bare(nullptr, 0);
    m.save(&bare, 0.5f, 0);
    EXPECT_EQ(meshtest::textOf(bare), "1 0.5\n1.2345e3 -2\n");
}

} // namespace
