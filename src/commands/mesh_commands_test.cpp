// The mesh commands as scripts use them: meshes declared empty or made from other meshes, vertex
// maps, files, animated items and height bitmaps; every mesh operation; polygons and tags built
// by the editing commands; and the errors of bad arguments, which leave the mesh as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/test_support/scene_commands_run.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_symbol.h"
#include "scene/vmap_kinds.h"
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

class MeshScripts : public SceneCommandsOver<ScriptFilesTest> {
protected:
    // The mesh of the symbol (null when the name holds none).
    MeshExt* mesh(const char* name) { return heldObject<MeshExt>(name); }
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
    ok(std::string(points) + "mesh m; meshOp m,points,pts;"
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
        {"meshAddPoly m,0,{0,1,2,3}; meshAddPoly m,1,{4,5,6};",
         "meshOp m,flip;",
         {{c({3, 2, 1, 0}), 0, 0, 0}, {c({6, 5, 4}), 1, 0, 0}}},
        // The two halves of the square become one quad (starting at the corner opposite the
        // diagonal in the first triangle); the second half is skipped.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{0,2,3}; meshAddPoly m,0,{4,5,6};",
         "meshOp m,findQuads;",
         {{c({1, 2, 3, 0}), 0, 0, 0}, {c({0, 2, 3}), 0, 0, 8}, {c({4, 5, 6}), 0, 0, 0}}},
        // Groups by shared points: the triangles 0 and 1 touch at point 2 only.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{2,3,4}; meshAddPoly m,0,{5,6,4};",
         "meshOp m,autoGroup;",
         {{c({0, 1, 2}), 0, 1, 0}, {c({2, 3, 4}), 0, 1, 0}, {c({5, 6, 4}), 0, 1, 0}}},
        // By shared edges: a shared point alone does not connect.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{2,3,0}; meshAddPoly m,0,{4,5,6};",
         "meshOp m,autoGroup,1;",
         {{c({0, 1, 2}), 0, 1, 0}, {c({2, 3, 0}), 0, 1, 0}, {c({4, 5, 6}), 0, 2, 0}}},
        // The second half of the square runs its shared edge the same way as the first: it is
        // turned around (facing bit), the first keeps its facing; groups are left as they were.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{0,3,2};",
         "meshOp m,align,0;",
         {{c({0, 1, 2}), 0, 0, 0}, {c({0, 3, 2}), 0, 0, 1}}},
        // Per-polygon reference normals: the square faces +z against -z and turns; the triangle
        // (facing -z, corners clockwise from +z) agrees and stays.
        {"meshAddPoly m,0,{0,1,2,3}; meshAddPoly m,0,{4,6,5};"
         "vertexMap ref,3; vertexData ref,0,{0,0,-1, 0,0,-1};",
         "meshOp m,geometricNormalFlip,ref;",
         {{c({0, 1, 2, 3}), 0, 0, 1}, {c({4, 6, 5}), 0, 0, 0}}},
        // An exact copy of a polygon goes; the rest stays.
        {"meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{0,1,2}; meshAddPoly m,0,{4,5,6};",
         "meshOp m,removeDuplicates;",
         {{c({0, 1, 2}), 0, 0, 0}, {c({4, 5, 6}), 0, 0, 0}}},
        // Tags without polygons are kept as they are.
        {"meshAddPoly m,1,{0,1,2}; meshOp m,tag,3,flags,2;",
         "meshOp m,removeUnusedTags;",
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
    ok(std::string(points) + "vertexMap uv,2; vertexData uv,0,{0,0, 1,10, 2,20, 3,30};"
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

    const std::string printed =
        ok("mesh bare; meshOp bare,points,pts; meshAddPoly bare,0,{0,1,2};"
           "meshOp bare,shadingNormalFlip; meshOp bare,geometricNormalFlip; echo 'after';");
    EXPECT_EQ(printed, "**! Shading normal flip failed\n**! Geometric normal flip failed\nafter\n");
    EXPECT_EQ(polys("bare")[0].flags, 0u);
}

// Numbers of each line of a text file (separated by blanks or commas).
std::vector<std::vector<double>> rowsOf(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        for (char& ch : line)
            if (ch == ',') ch = ' ';
        std::istringstream in(line);
        std::vector<double> row;
        double v;
        while (in >> v)
            row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// An animated item's actor that hands out a mesh, noting what it was asked.
class MeshCarrier : public AnimActor {
public:
    explicit MeshCarrier(MeshExt* m) : mesh(m) {}
    MeshExt* getMesh(PGTextStream& stream, int index) override {
        askedStream = &stream;
        askedIndex = index;
        return mesh;
    }
    MeshExt* mesh;
    PGTextStream* askedStream = nullptr;
    int askedIndex = -1;
};

// `mesh` with a name only declares an empty mesh and, again, replaces it; the other kinds build
// from a mesh (triangulated), a vertex map (points connected), a GEO file, an animated item's
// mesh and a height bitmap.
TEST_F(MeshScripts, MeshIsMadeEmptyOrFromEachSource) {
    ok("mesh e;");
    MeshExt* first = mesh("e");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->polyCount, 0u);
    EXPECT_EQ(first->pointsMap(), nullptr);
    ok("mesh e;");
    EXPECT_NE(mesh("e"), nullptr);
    EXPECT_NE(mesh("e"), first);

    // Triangles of a quad (cut along 0-2) and of a triangle; tags and groups carried over.
    ok(std::string(points) +
       "mesh q; meshOp q,points,pts; meshAddPoly q,1,{0,1,2,3},4; meshAddPoly q,2,{4,5,6};"
       "mesh t,triple,q;");
    const std::vector<Poly> triangles = {
        {c({0, 1, 2}), 1, 4, 0}, {c({0, 2, 3}), 1, 4, 0}, {c({4, 5, 6}), 2, 0, 0}};
    EXPECT_EQ(polys("t"), triangles);
    EXPECT_EQ(mesh("t")->pointsMap(), namedMap("pts"));
    EXPECT_EQ(polys("q").size(), 2u);

    // Three points make one triangle over the given map.
    ok("vertexMap cloud,3; vertexData cloud,0,{0,0,0, 1,0,0, 0,1,0}; mesh v,fromVertexMap,cloud;");
    const std::vector<Poly> made = polys("v");
    ASSERT_EQ(made.size(), 1u);
    std::vector<uint64_t> sorted = made[0].corners;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c({0, 1, 2}));
    EXPECT_EQ(mesh("v")->pointsMap(), namedMap("cloud"));

    // A GEO file: points, then polygons of corner count, corners and surface number.
    ASSERT_TRUE(tmp.write("quad.geo", "3DG1\n4\n0 0 0\n2 0 0\n2 1 0\n0 1 0\n4 0 1 2 3 1\n3 0 2 3 2\n"));
    ok("mesh g,import,'" + tmp.path("quad.geo") + "';");
    const std::vector<Poly> imported = {{c({0, 1, 2, 3}), 1, 0, 0}, {c({0, 2, 3}), 2, 0, 0}};
    EXPECT_EQ(polys("g"), imported);
    EXPECT_EQ(pointOf(mesh("g"), 2), vec(2, 1, 0));

    // An animated item's own mesh (flags handed on, the silent stream without mesh tracing); an
    // item without mesh gives an empty one.
    typepointer<MeshExt> carried(new MeshExt);
    MeshCarrier* carrier = new MeshCarrier(carried.get());
    ASSERT_EQ(parser->setAnimActor(nullptr, t_string("carrier"), carrier), 1);
    ok("mesh a,fromAnimOb,'carrier',3;");
    EXPECT_EQ(mesh("a"), carried.get());
    EXPECT_EQ(carrier->askedIndex, 3);
    EXPECT_NE(carrier->askedStream, &parser->pout());
    carrier->mesh = nullptr;
    ok("mesh none,fromAnimOb,'carrier';");
    ASSERT_NE(mesh("none"), nullptr);
    EXPECT_EQ(mesh("none")->polyCount, 0u);

    // A 3 x 2 grey bitmap over the default box (z from 0 at grey 0 to 1 at grey 1): a point per
    // pixel at its grey, a quad per cell.
    ok("bitmap b, floatGray, (3, 2); bitmapData b, (0, 0), {0, 0.5, 1, 0.25, 0.75, 0};"
       "mesh h,fromBitmap,b;");
    MeshExt* h = mesh("h");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->pointsMap()->size, 6u);
    const float grey[6] = {0, 0.5f, 1, 0.25f, 0.75f, 0};
    for (uint64_t i = 0; i < 6; ++i) {
        const vec p = pointOf(h, i);
        EXPECT_NEAR(p.x, -1 + 2 * float(i % 3) / 3, 1e-6) << i;
        EXPECT_NEAR(p.y, -1 + 2 * float(i / 3) / 2, 1e-6) << i;
        EXPECT_NEAR(p.z, grey[i], 1e-6) << i;
    }
    const std::vector<Poly> cells = {{c({3, 4, 1, 0}), 0, 0, 0x20}, {c({4, 5, 2, 1}), 0, 0, 0x20}};
    EXPECT_EQ(polys("h"), cells);
}

// Exports: a GEO file and a saved script read back give the same mesh; the JSON file lists the
// points and triangles; a point cloud of the surface covers its area with upward normals.
// Files that cannot be written fail the statement.
TEST_F(MeshScripts, ExportsReadBackAsTheSameMesh) {
    ok(std::string(points) +
       "mesh m; meshOp m,points,pts; meshAddPoly m,3,{0,1,2,3}; meshAddPoly m,1,{4,5,6};");
    const std::string geo = tmp.path("m.geo"), script = tmp.path("m.vs"), json = tmp.path("m.json"),
                      cloud = tmp.path("cloud.txt");
    ok("meshOp m,export,'" + geo + "',videoScape; mesh g,import,'" + geo + "';");
    EXPECT_EQ(polys("g"), polys("m"));
    for (uint64_t i = 0; i < 7; ++i)
        EXPECT_EQ(pointOf(mesh("g"), i), pointOf(mesh("m"), i)) << i;

    ok("meshOp m,saveScript,'" + script + "','copy';");
    ok("include '" + script + "';");
    EXPECT_EQ(polys("copy"), polys("m"));
    EXPECT_EQ(pointOf(mesh("copy"), 5), vec(4, 0, 0));

    ok("meshOp m,export,'" + json + "',json,1;");
    const std::string text = file("m.json");
    EXPECT_NE(text.find("\"vertices\":[0,0,0,1,0,0,1,1,0,0,1,0,3,0,0,4,0,0,3,1,0]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"triangles\":[4,5,6]"), std::string::npos) << text;

    // The square alone, cut into sub-faces: their areas add up to 1, each centre lies inside it
    // and faces +z with tag 3.
    ok("mesh sq; meshOp sq,points,pts; meshAddPoly sq,3,{0,1,2,3};"
       "meshOp sq,export,'" +
       cloud + "',grabVertexMap,discretizePoints,0.25;");
    const std::vector<std::vector<double>> rows = rowsOf(file("cloud.txt"));
    ASSERT_GT(rows.size(), 8u);
    double area = 0;
    for (const std::vector<double>& r : rows) {
        ASSERT_EQ(r.size(), 8u);
        EXPECT_TRUE(r[0] >= 0 && r[0] <= 1 && r[1] >= 0 && r[1] <= 1 && r[2] == 0);
        EXPECT_EQ(r[4], 0);
        EXPECT_EQ(r[5], 0);
        EXPECT_EQ(r[6], 1);
        EXPECT_EQ(r[7], 3);
        area += r[3];
    }
    EXPECT_NEAR(area, 1.0, 1e-3);

    const std::string nowhere = tmp.path("missing/x");
    ASSERT_TRUE(tmp.write("m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    const std::string failing[][2] = {
        {"mesh o,import,'" + tmp.path("m.obj") + "';", "!!! Failed to import '" + tmp.path("m.obj") + "'"},
        {"meshOp m,saveScript,'" + nowhere + "';", "!!! Failed to export mesh"},
        {"meshOp m,saveScript,'" + script + "','2bad';", "!!! Failed to export mesh"},
        {"meshOp m,export,'" + nowhere + "',videoScape;", "!!! Failed to export mesh"},
        {"meshOp m,export,'" + nowhere + "',json;", "!!! Failed to export mesh"},
        {"meshOp e,export,'" + json + "',json;", "!!! Failed to export mesh"},
        {"meshOp m,export,'" + nowhere + "',grabVertexMap,discretizePoints,0.5;", "!!! I/O error"},
        {"meshOp e,export,'" + cloud + "',grabVertexMap,samplePoints,0.5;", "!!! Type mismatch"},
    };
    ok("mesh e;");
    for (const auto& f : failing) {
        int result = 0;
        const std::string printed = run(f[0], &result);
        EXPECT_EQ(result, 1) << f[0];
        EXPECT_NE(printed.find(f[1]), std::string::npos) << f[0] << "\n" << printed;
    }
}

// The vertex-map declaration grabs a point cloud from a mesh: random samples over the unit square
// (100 candidates at spacing 0.1, each keeping an equal share of the area).
TEST_F(MeshScripts, VertexMapGrabsPointsFromAMesh) {
    ok(std::string(points) + "mesh sq; meshOp sq,points,pts; meshAddPoly sq,0,{0,1,2,3};"
                             "vertexMap all,4,grabMesh,sq,samplePoints,0.1,0.5,1;");
    VertexMap* all = namedMap("all");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->dimension, 4);
    ASSERT_GT(all->size, 10u);
    ASSERT_LE(all->size, 100u);
    float row[4];
    all->getTime(0.5f, 0, row);
    EXPECT_FLOAT_EQ(row[3], 1.0f / float(all->size));
    const Failing failures[] = {
        {"vertexMap g,3,grabMesh,sq,frob,1;", "!!! Unknown enum string"},
    };
    expectFailures(failures);

    // A grid of parallel rays 0.25 apart cast at the square from either side: only the rays its
    // normal faces keep their hits, which lie on the square with weight -1/(n.d) = 1.
    ok("vertexMap up,7,grabMesh,sq,gridSamplePoints,0.25,0.5,axes((1,0,0),(0,1,0),(0,0,1));"
       "vertexMap down,7,grabMesh,sq,gridSamplePoints,0.25,0.5,axes((1,0,0),(0,-1,0),(0,0,-1));");
    VertexMap* up = namedMap("up");
    VertexMap* down = namedMap("down");
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE((up->size == 0) != (down->size == 0)) << up->size << " " << down->size;
    VertexMap* hits = up->size ? up : down;
    EXPECT_GE(hits->size, 9u);
    EXPECT_LE(hits->size, 36u);
    for (uint64_t i = 0; i < hits->size; ++i) {
        float h[7];
        hits->getTime(0.5f, i, h);
        EXPECT_TRUE(h[0] >= 0.0f && h[0] <= 1.0f && h[1] >= 0.0f && h[1] <= 1.0f) << i;
        EXPECT_NEAR(h[2], 0.0f, 1e-5f) << i;
        EXPECT_NEAR(h[3], 1.0f, 1e-4f) << i;
        EXPECT_NEAR(std::fabs(h[6]), 1.0f, 1e-5f) << i;
    }
}

// The reference: each command, operation, kind and exporter records its description and its
// arguments' names, and describing changes no mesh.
TEST_F(MeshScripts, ReferenceDescribesEveryOperation) {
    ok(std::string(points) + "mesh m; meshOp m,points,pts; meshAddPoly m,0,{0,1,2,3};");
    const std::vector<Poly> before = polys("m");
    const std::string text = ok("help meshOp; help mesh; help meshAddPoly;");
    const char* const expected[] = {
        "addPolyTagName,<stringable> polygonTagName,{<int> polygon,...}[;]<int> groupId=0[;]<int> flags=0;",
        "align[;]<bool> checkFacingDirection=1[;]<bool> findSamePointsWithDifferentIndicesFirst=0[;]<bool> "
        "doubleSidedOnly=0;",
        "grabVertexMap,discretizePoints,<double> density[;]<double> time=0.5;",
        "samplePoints,<double> density[;]<double> time=0.5[;]<int> accuracy=1;",
        "Converts mesh to points cloud and exports them to file.",
        "json[;]<int> flags=0;",
        "removeDuplicates[;]<double> samePointsTolerance=-1[;]<bool> ignoreBackSide=0[;]<bool> "
        "ignoreBackSideUv=0;",
        "saveScript,<stringable> filename[;]<stringable> meshVariableName=msh;",
        "setUvIndexShift,<uint> ",
        "smoothing,<int> smoothingGroup,<double> maxSmoothingAngle;",
        "Sets mesh tag information",
        "note:\n    Normal maps can be defined per meta tag",
        "import,<stringable> filename[;]<int> layer=0[;]<stringable> meshname;",
        "Imports mesh from a file. Only VideoScape3d files (.geo) are read; other formats (such as .3ds or "
        ".obj) are refused",
        "fromAnimOb,<stringable> s3[;]<int> flags=0;",
        "Converts height map into a mesh",
        "meshAddPoly <mesh> m1,<uint> d2,{<int> polygon,...}[;]<int> groupId=0[;]<int> flags=0;",
    };
    for (const char* e : expected)
        EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
    EXPECT_EQ(polys("m"), before);
    EXPECT_EQ(parser->findSymbol("m1"), nullptr);
}

} // namespace
