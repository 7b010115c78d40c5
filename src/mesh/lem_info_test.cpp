// Counting the shapes of light-emitting polygons per light group.
#include <gtest/gtest.h>

#include "mesh/lem_info.h"
#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "shading/scene_nodes.h"

namespace {

struct Glow : MDummy {
    Glow(float a, int g) : amount(a), group(g) {}
    void getSurfaceLightInfo(MSurfaceLightInfo& i) const override {
        i.amount = amount;
        i.group = group;
    }
    float amount;
    int group;
};

// Tags 0 and 1 glow in light group 7, tag 2 in a group of its own, tag 3 glows with power 0,
// tag 4 has no material, tag 5 glows in a group of its own too.
void emittingTags(MeshExt& mesh) {
    Mesh::TagsHolder* h = mesh.checkTagsAlloc();
    h->tags.getNew(0)->material.set(new Glow(1, 7));
    h->tags.getNew(1)->material.set(new Glow(2, 7));
    h->tags.getNew(2)->material.set(new Glow(1, 0));
    h->tags.getNew(3)->material.set(new Glow(0, 0));
    h->tags.getNew(4);
    h->tags.getNew(5)->material.set(new Glow(3, 0));
}

// Points: a unit square (0-3), a sheared quad (4-7) and a pentagon (8-12) in z = 0.
void shapes(MeshExt& mesh) {
    meshtest::setPoints(
        mesh, meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0), vec(0, 0, 0),
                                   vec(2, 0, 0), vec(3, 1, 0), vec(1, 1, 0), vec(0, 0, 0), vec(2, 0, 0),
                                   vec(3, 1, 0), vec(1, 2, 0), vec(-1, 1, 0)}));
    emittingTags(mesh);
}

TEST(LemInfo, CountsShapesPerLightGroup) {
    struct Case {
        int flags;
        uint64_t group7, own2, own5;
    } const cases[] = {
        // Tag 0: the rectangle (1 or 2) and the pentagon (3); tag 1: the sheared quad (2) and a
        // triangle (1); tag 2: two triangles; tag 5: the rectangle again.
        {0, 2 + 3 + 2 + 1, 2, 2},
        {LemInfo::RECTANGLE_LEMS, 1 + 3 + 2 + 1, 2, 1},
    };
    for (const Case& k : cases) {
        MeshExt mesh;
        shapes(mesh);
        meshtest::addPoly(mesh, {0, 1, 2, 3}, 0);
        meshtest::addPoly(mesh, {8, 9, 10, 11, 12}, 0);
        meshtest::addPoly(mesh, {4, 5, 6, 7}, 1);
        meshtest::addPoly(mesh, {0, 1, 2}, 1);
        meshtest::addPoly(mesh, {0, 1, 2}, 2);
        meshtest::addPoly(mesh, {0, 2, 3}, 2, 0, MeshPolygon::flagSkipped);
        meshtest::addPoly(mesh, {0, 1}, 2);    // too few corners
        meshtest::addPoly(mesh, {0, 1, 2}, 3); // power 0: ordinary geometry
        meshtest::addPoly(mesh, {0, 1, 2}, 4); // no material
        meshtest::addPoly(mesh, {0, 1, 2}, 9); // no such tag
        meshtest::addPoly(mesh, {0, 1, 2, 3}, 5);
        MeshProcessor processor(mesh);
        LemInfo info;
        info.alloc(&processor, k.flags);
        ASSERT_EQ(info.entryCount, 6u);
        ASSERT_EQ(info.owned.size(), 3u);
        EXPECT_EQ(info.entry(0), info.entry(1));
        EXPECT_NE(info.entry(2), info.entry(5));
        EXPECT_EQ(info.entry(3), nullptr);
        EXPECT_EQ(info.entry(4), nullptr);
        EXPECT_EQ(info.entry(0)->count, k.group7) << k.flags;
        EXPECT_EQ(info.entry(2)->count, k.own2) << k.flags;
        EXPECT_EQ(info.entry(5)->count, k.own5) << k.flags;
        EXPECT_EQ(info.entry(0)->group, nullptr);
    }
}

// Nothing is kept without emitting tags, or when their polygons make no shape.
TEST(LemInfo, KeepsNothingWithoutEmittingShapes) {
    MeshExt plain;
    meshtest::unitCube(plain);
    {
        MeshProcessor processor(plain);
        LemInfo info;
        info.alloc(&processor, 0);
        EXPECT_EQ(info.entryCount, 0u);
        plain.checkTagsAlloc()->tags.getNew(0)->material.set(new Glow(0, 0));
        info.alloc(&processor, 0);
        EXPECT_EQ(info.entryCount, 0u);
        EXPECT_TRUE(info.owned.empty());
    }
    MeshExt mesh;
    shapes(mesh);
    meshtest::addPoly(mesh, {0, 1}, 0);
    meshtest::addPoly(mesh, {0, 1, 2}, 3);
    MeshProcessor processor(mesh);
    LemInfo info;
    info.alloc(&processor, 0);
    EXPECT_EQ(info.entryCount, 0u);
    EXPECT_EQ(info.entry(0), nullptr);
    EXPECT_NE(info.getLightSampler(), nullptr);
}

} // namespace
