// The mesh commands as scripts use them: meshes declared empty or made from other meshes, vertex
// maps, files, animated items and height bitmaps; every mesh operation; polygons and tags built
// by the editing commands; and the errors of bad arguments, which leave the mesh as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_symbol.h"
#include "mesh/vmap_kinds.h"
#include "script/anim_object.h"
#include "script/script_symbol.h"
#include "lightwave/scene/anim_actors.h"

namespace {

struct Poly {
    std::vector<uint64_t> corners;
    int tag;
    int group;
    uint32_t flags;
    bool operator==(const Poly& o) const {
        return corners == o.corners && tag == o.tag && group == o.group && flags == o.flags;
    }
};

std::ostream& operator<<(std::ostream& os, const Poly& p) {
    os << "{";
    for (uint64_t c : p.corners)
        os << c << " ";
    return os << "tag " << p.tag << " group " << p.group << " flags " << p.flags << "}";
}

// Unit square in z = 0 (points 0 to 3 counter-clockwise seen from +z) and a triangle apart
// (points 4 to 6), as a points map "pts".
const char* const points =
    "vertexMap pts,3; vertexData pts,0,{0,0,0, 1,0,0, 1,1,0, 0,1,0, 3,0,0, 4,0,0, 3,1,0};";

class MeshScripts : public ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        ScriptFilesTest::TearDown();
    }
    std::string ok(const std::string& script) {
        int result = 1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << printed;
        return printed;
    }
    // The mesh of the symbol (null when the name holds none).
    MeshExt* mesh(const char* name) {
        ScriptSymbol* s = parser->findSymbol(name);
        typepointer<MeshExt> m;
        return s && s->core && s->core->get(m) ? m.get() : nullptr;
    }
    // The mesh's polygons, pending ones submitted first.
    std::vector<Poly> polys(const char* name) {
        std::vector<Poly> out;
        MeshExt* m = mesh(name);
        if (!m) return out;
        m->submitDynPolys();
        for (uint64_t i = 0; i < m->polyCount; ++i) {
            const MeshPolygon& p = m->polys[i];
            out.push_back({std::vector<uint64_t>(p.indices, p.indices + p.count), p.tag, p.group, p.flags});
        }
        return out;
    }
    VertexMap* namedMap(const char* name) {
        ScriptSymbol* s = parser->findSymbol(name);
        VmapLink link;
        return s && s->core && s->core->get(link) ? vmapOf(link) : nullptr;
    }
    std::string file(const std::string& name) {
        std::ifstream in(tmp.path(name.c_str()));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

std::vector<uint64_t> c(std::initializer_list<uint64_t> l) {
    return l;
}

vec pointOf(MeshExt* m, uint64_t i) {
    vec p;
    m->pointsMap()->getVecTime(0.5f, i, &p);
    return p;
}

// The editing commands give exactly the points and polygons the script names: the tag by number
// (negative meaning 0) or by name (a name no tag has but that begins with digits is the number),
// corner lists of any length, group and flags.
TEST_F(MeshScripts, EditingCommandsBuildTheScriptsPolygons) {
    ok(std::string(points) +
       "mesh m; meshOp m,points,pts;"
       "meshAddPoly m,2,{0,1,2,3},5,1;"
       "meshAddPoly m,-3,{4,5,6};"
       "meshAddPoly m,1,{};"
       "meshOp m,tag,4,name,'side';"
       "meshOp m,addPolyTagName,'side',{3,2,1},0,8;"
       "meshOp m,addPolyTagName,'7th',{6};");
    const std::vector<Poly> want = {{c({0, 1, 2, 3}), 2, 5, 1},
                                    {c({4, 5, 6}), 0, 0, 0},
                                    {c({}), 1, 0, 0},
                                    {c({3, 2, 1}), 4, 0, 8},
                                    {c({6}), 7, 0, 0}};
    EXPECT_EQ(polys("m"), want);
    MeshExt* m = mesh("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pointsMap(), namedMap("pts"));
    EXPECT_EQ(pointOf(m, 5), vec(4, 0, 0));
    ASSERT_EQ(m->tagCount(), 5u);
    EXPECT_EQ(std::string(m->tag(4)->name.c_str()), "side");
}

// Bad indices, tags, symbols and keywords end the statement with a "!!! " line and change
// nothing: no polygon is added, no tag slot made, no map attached, no symbol declared.
TEST_F(MeshScripts, BadArgumentsReportAndChangeNothing) {
    ok(std::string(points) + "vertexMap uv,2; vertexData uv,0,{0,0}; mesh m; meshOp m,points,pts;" +
       "meshAddPoly m,0,{0,1,2}; meshOp m,tag,0,name,'front';");
    const std::vector<Poly> before = polys("m");
    const Failing failures[] = {
        {"meshAddPoly m,0,{0,1,7};", "!!! Polygon point index 7 is out of range (the mesh has 7 points)"},
        {"meshAddPoly m,0,{0,-1,2};", "!!! Polygon point index -1 is out of range"},
        {"meshAddPoly m,0,{0,6.5,7.5};", "!!! Polygon point index 7.5 is out of range"},
        {"meshAddPoly m,0,{0,1e30};", "is out of range"},
        {"meshAddPoly m,5e9,{0,1,2};", "!!! Tag index 5000000000 is out of range"},
        {"meshAddPoly pts,0,{0,1,2};", "!!! Mesh required"},
        {"meshOp m,addPolyTagName,'back',{0,1,2};", "!!! Tag named 'back' does not exist"},
        {"meshOp m,addPolyTagName,'99999999',{0,1,2};", "is out of range"},
        {"meshOp m,tag,3e6,flags,1;", "is out of range"},
        {"meshOp m,tag,2,material,pts;", "!!! ShaderNode required"},
        {"meshOp m,tag,2,clipMap,pts;", "!!! MetaTexture required"},
        {"meshOp m,tag,2,normalPointMap,uv;", "!!! Vertex map with dimension 3 required"},
        {"meshOp m,tag,2,displacePolyUv,pts;", "!!! Vertex map with dimension 2 required"},
        {"meshOp m,tag,2,displaceMap,pts;", "!!! Displace map required"},
        {"meshOp m,tag,2,frob,1;", "!!! Unknown enum string"},
        {"meshOp m,points,uv;", "!!! Vertex map with dimension 3 required"},
        {"meshOp m,tagsMap,pts;", "!!! Vertex map with dimension 2 required"},
        {"meshOp m,frob;", "!!! Unknown enum string"},
        {"meshOp pts,flip;", "!!! Mesh required"},
        {"meshOp m,export,'x.txt',frob;", "!!! Unknown enum string"},
        {"mesh n,frob;", "!!! Unknown enum string"},
        {"mesh n,triple,pts;", "!!! Mesh required"},
        {"mesh n,fromVertexMap,uv;", "!!! Vertex map with dimension 3 required"},
        {"mesh n,import,'missing.geo';", "!!! Failed to import 'missing.geo'"},
        {"mesh n,fromAnimOb,'nobody';", "!!! AnimOb not found"},
        {"mesh n,fromBitmap,pts;", "!!! Bitmap required"},
    };
    expectFailures(failures);
    EXPECT_EQ(polys("m"), before);
    MeshExt* m = mesh("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tagCount(), 1u);
    EXPECT_EQ(m->pointsMap(), namedMap("pts"));
    EXPECT_TRUE(m->tagsMap.isEmpty());
    EXPECT_EQ(parser->findSymbol("n"), nullptr);
}

// Each operation that rearranges polygons, on a small mesh, gives the polygons worked out by hand.
TEST_F(MeshScripts, PolygonOperationsGiveTheMeshWorkedOutByHand) {
    struct Case {
        const char* polygons; // meshAddPoly statements on m
        const char* operation;
        std::vector<Poly> want;
    } const cases[] = {
        // Corner order reversed.
        {"meshAddPoly m,0,{0,1,2,3}; meshAddPoly m,1,{4,5,6};", "meshOp m,flip;",
         {{c({3, 2, 1, 0}), 0, 0, 0}, {c({6, 5, 4}), 1, 0, 0}}},
        // The two halves of the square become one quad (starting at the corner opposite the
        // diagonal in the first triangle); the second half is skipped.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{0,2,3}; meshAddPoly m,0,{4,5,6};", "meshOp m,findQuads;",
         {{c({1, 2, 3, 0}), 0, 0, 0}, {c({0, 2, 3}), 0, 0, 8}, {c({4, 5, 6}), 0, 0, 0}}},
        // Groups by shared points: the triangles 0 and 1 touch at point 2 only.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{2,3,4}; meshAddPoly m,0,{5,6,4};", "meshOp m,autoGroup;",
         {{c({0, 1, 2}), 0, 1, 0}, {c({2, 3, 4}), 0, 1, 0}, {c({5, 6, 4}), 0, 1, 0}}},
        // By shared edges: a shared point alone does not connect.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{2,3,0}; meshAddPoly m,0,{4,5,6};", "meshOp m,autoGroup,1;",
         {{c({0, 1, 2}), 0, 1, 0}, {c({2, 3, 0}), 0, 1, 0}, {c({4, 5, 6}), 0, 2, 0}}},
        // The second half of the square runs its shared edge the same way as the first: it is
        // turned around (facing bit), the first keeps its facing; groups are left as they were.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{0,3,2};", "meshOp m,align,0;",
         {{c({0, 1, 2}), 0, 0, 0}, {c({0, 3, 2}), 0, 0, 1}}},
        // Per-polygon reference normals: the square faces +z against -z and turns; the triangle
        // (facing -z, corners clockwise from +z) agrees and stays.
        {"meshAddPoly m,0,{0,1,2,3}; meshAddPoly m,0,{4,6,5};"
         "vertexMap ref,3; vertexData ref,0,{0,0,-1, 0,0,-1};",
         "meshOp m,geometricNormalFlip,ref;", {{c({0, 1, 2, 3}), 0, 0, 1}, {c({4, 6, 5}), 0, 0, 0}}},
        // An exact copy of a polygon goes; the rest stays.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{4,5,6};", "meshOp m,removeDuplicates;",
         {{c({0, 1, 2}), 0, 0, 0}, {c({4, 5, 6}), 0, 0, 0}}},
        // Tags without polygons are kept as they are.
        {"meshAddPoly m,1,{0,1,2}; meshOp m,tag,3,flags,2;", "meshOp m,removeUnusedTags;",
         {{c({0, 1, 2}), 1, 0, 0}}},
    };
    for (const Case& k : cases) {
        ok(std::string(points) + "mesh m; meshOp m,points,pts;" + k.polygons + k.operation);
        EXPECT_EQ(polys("m"), k.want) << k.polygons << " " << k.operation;
    }
    EXPECT_EQ(mesh("m")->tagCount(), 4u);
}

// The map operations share the script's maps (later writes through the map's symbol reach the
// mesh), mark how they are indexed, and detach or remove them when no map is given.
TEST_F(MeshScripts, MapOperationsShareMarkAndDetachMaps) {
    ok(std::string(points) +
       "vertexMap uv,2; vertexData uv,0,{0,0, 1,10, 2,20, 3,30};"
       "vertexMap w,1; vertexMap n3,3; vertexData n3,0,{0,0,1, 0,0,1, 0,0,1, 0,0,1};"
       "vertexMap sides,2; vertexData sides,0,{0,1};"
       "mesh m; meshOp m,points,pts; meshAddPoly m,0,{0,1,2,3};"
       "meshOp m,pointMeta,'uv',uv; meshOp m,polyMeta,'w',w; meshOp m,pointNormals,n3;"
       "meshOp m,tagsMap,sides; meshOp m,setUvIndexShift,7.9;");
    MeshExt* m = mesh("m");
    ASSERT_NE(m, nullptr);
    VertexMap* uv = namedMap("uv");
    EXPECT_EQ(m->findVmap("uv"), uv);
    EXPECT_EQ(uv->indexKind(), uint32_t(VertexMap::indexPerPoint));
    EXPECT_EQ(m->findVmap("w"), namedMap("w"));
    EXPECT_EQ(namedMap("w")->indexKind(), uint32_t(VertexMap::indexPerCorner));
    EXPECT_EQ(vmapOf(m->normals), namedMap("n3"));
    EXPECT_EQ(namedMap("n3")->indexKind(), uint32_t(VertexMap::indexPerPoint));
    EXPECT_EQ(vmapOf(m->tagsMap), namedMap("sides"));
    EXPECT_EQ(m->uvIndexShift, 7u);

    // A write through the symbol reaches the mesh's map.
    ok("vertexData pts,1,{5,0,0};");
    EXPECT_EQ(pointOf(m, 1), vec(5, 0, 0));

    // The per-corner form of the per-point map: one row per triangle corner from the UV index
    // shift on, the quad cut along its 0-2 diagonal.
    ok("meshOp m,metaShare,'uv';");
    VertexMap* shared = m->findVmap("uv");
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, uv);
    ASSERT_EQ(shared->size, 7u + 6u);
    const uint64_t corners[6] = {0, 1, 2, 0, 2, 3};
    for (uint64_t k = 0; k < 6; ++k) {
        float v[2] = {-1, -1};
        shared->getTime(0.5f, 7 + k, v);
        EXPECT_EQ(v[0], float(corners[k])) << k;
        EXPECT_EQ(v[1], 10.0f * corners[k]) << k;
    }

    ok("meshOp m,polyNormals,n3; meshOp m,setUvIndexShift,-5;");
    EXPECT_EQ(namedMap("n3")->indexKind(), uint32_t(VertexMap::indexPerCorner));
    EXPECT_EQ(m->uvIndexShift, 0u);

    ok("meshOp m,pointMeta,'uv'; meshOp m,pointNormals; meshOp m,tagsMap; meshOp m,points;");
    EXPECT_EQ(m->findVmap("uv"), nullptr);
    EXPECT_EQ(m->findVmap("w"), namedMap("w"));
    EXPECT_TRUE(m->normals.isEmpty());
    EXPECT_TRUE(m->tagsMap.isEmpty());
    EXPECT_EQ(m->pointsMap(), nullptr);
}

// "tag" fills one slot (made when missing) with each attribute; marked maps carry the mark for
// every user.
TEST_F(MeshScripts, TagOperationSetsEachAttributeOfItsSlot) {
    ok("material mat; metaTexture tex; displaceMap dm;"
       "vertexMap uv,2; vertexMap depth,1; vertexMap n3,3;"
       "mesh m;"
       "meshOp m,tag,2,material,mat; meshOp m,tag,2,clipMap,tex; meshOp m,tag,2,displaceMap,dm;"
       "meshOp m,tag,2,smoothing,3,0.5; meshOp m,tag,2,flags,48; meshOp m,tag,2,displaceDepth,0.25;"
       "meshOp m,tag,2,displacePolyUv,uv; meshOp m,tag,2,displaceDepthPointUv,depth;"
       "meshOp m,tag,2,normalPolyMap,n3; meshOp m,tag,2,name,'rim';"
       "meshOp m,tag,0,smoothing,1,0; meshOp m,tag,-4,shader,mat;");
    MeshExt* m = mesh("m");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->tagCount(), 3u);
    EXPECT_EQ(m->tag(1), nullptr);
    const Mesh::TagInfo* t = m->tag(2);
    ASSERT_NE(t, nullptr);
    ScriptSymbol* mat = parser->findSymbol("mat");
    typepointer<MShaderNode> node;
    ASSERT_TRUE(mat->core->get(node));
    EXPECT_EQ(t->material.get(), node.get());
    EXPECT_NE(t->clipMap.get(), nullptr);
    EXPECT_NE(t->displaceMap.get(), nullptr);
    EXPECT_EQ(t->smoothingGroup, 3);
    EXPECT_FLOAT_EQ(t->smoothingCos, std::cos(0.5f));
    EXPECT_EQ(t->flags, 48u);
    EXPECT_EQ(t->displaceDepth, 0.25f);
    EXPECT_EQ(vmapOf(t->displaceUvMap), namedMap("uv"));
    EXPECT_EQ(namedMap("uv")->indexKind(), uint32_t(VertexMap::indexPerCorner));
    EXPECT_EQ(vmapOf(t->displaceDepthMap), namedMap("depth"));
    EXPECT_EQ(namedMap("depth")->indexKind(), uint32_t(VertexMap::indexPerPoint));
    EXPECT_EQ(vmapOf(t->normalMap), namedMap("n3"));
    EXPECT_EQ(namedMap("n3")->indexKind(), uint32_t(VertexMap::indexPerCorner));
    EXPECT_EQ(std::string(t->name.c_str()), "rim");
    EXPECT_EQ(m->tags->findByName("rim", 99), 2u);
    // Angle 0 keeps no smoothing (cosine 1); a negative index is slot 0.
    EXPECT_EQ(m->tag(0)->smoothingCos, 1.0f);
    EXPECT_EQ(m->tag(0)->material.get(), node.get());
}

// The normal flips: the shading flip turns a quad whose shading normals face away and then turns
// those normals; without shading normals each flip only warns and the script goes on.
TEST_F(MeshScripts, NormalFlipsTurnFacingAndNormalsOrWarn) {
    ok(std::string(points) + "vertexMap n3,3; vertexData n3,0,{0,0,-1, 0,0,-1, 0,0,-1, 0,0,-1};" +
       "mesh m; meshOp m,points,pts; meshAddPoly m,0,{0,1,2,3}; meshOp m,pointNormals,n3;"
       "meshOp m,shadingNormalFlip;");
    EXPECT_EQ(polys("m")[0].flags, 1u);
    vec n;
    mesh("m")->normals.vecMap()->getVecTime(0.5f, 2, &n);
    EXPECT_EQ(n, vec(0, 0, 1));

    const std::string printed = ok("mesh bare; meshOp bare,points,pts; meshAddPoly bare,0,{0,1,2};"
                                   "meshOp bare,shadingNormalFlip; meshOp bare,geometricNormalFlip; echo 'after';");
    EXPECT_EQ(printed, "**! Shading normal flip failed\n**! Geometric normal flip failed\nafter\n");
    EXPECT_EQ(polys("bare")[0].flags, 0u);
}

} // namespace
