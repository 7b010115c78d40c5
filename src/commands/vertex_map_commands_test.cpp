// Vertex maps as scripts declare, fill, resize and save them, read back through the maps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "render/scene_registries.h"
#include "scene/vmap_kinds.h"
#include "render/scene.h"

namespace {

class VertexMapScripts : public ScriptFilesTest {
protected:
    // The registered map shown under that name (null when none or several are).
    VertexMap* map(const char* name) {
        VertexMap* found = nullptr;
        for (NamedObjectInfo* e = w->scene()->vertexMaps().names.firstUnnamed(); e; e = e->next) {
            if (std::string(e->shownName()) != name) continue;
            if (found) return nullptr;
            found = static_cast<NamedObjectEntry<VertexMap>*>(e)->get();
        }
        return found;
    }
    NamedObjectInfo* entry(const char* name) {
        for (NamedObjectInfo* e = w->scene()->vertexMaps().names.firstUnnamed(); e; e = e->next)
            if (std::string(e->shownName()) == name) return e;
        return nullptr;
    }
    size_t registered() {
        size_t n = 0;
        for (NamedObjectInfo* e = w->scene()->vertexMaps().names.firstUnnamed(); e; e = e->next)
            ++n;
        return n;
    }
    void ok(const char* script) {
        int result = 1;
        std::string out = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << out;
    }
};

// Value c of entry i at a time.
float at(VertexMap* m, uint64_t i, int c, float time = 0.5f) {
    float v[8] = {};
    m->getTime(time, i, v);
    return v[c];
}

TEST_F(VertexMapScripts, EachKindIsRegisteredUnderItsSymbol) {
    ok("vertexMap u,4;"
       "vertexMap f,2,fixedSize,3;"
       "vertexMap s,3,fixedSize,2,1;"
       "vertexMap mb3,3,fixedSize,2,4;"
       "vertexMap mbn,2,fixedSize,5,4;"
       "vertexMap none,2,fixedSize,-5;");
    EXPECT_EQ(registered(), 6u);

    // Only a name and a dimension: the growing map of any dimension.
    VertexMap* u = map("u");
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->growable());
    EXPECT_EQ(u->dimension, 4);
    EXPECT_EQ(u->size, 0u);
    EXPECT_NE(u->isVecMap(), nullptr);

    struct Fixed {
        const char* name;
        int dim;
        uint64_t size;
        bool staticTable; // answers as a static N-dimensional table
        bool vectors;
        int samples;
    };
    const Fixed fixed[] = {
        {"f", 2, 3, true, false, 1},    {"s", 3, 2, true, true, 1},
        {"mb3", 3, 2, false, true, 1}, // motion runs come with the samples written
        {"mbn", 2, 5, false, false, 4}, {"none", 2, 0, true, false, 1},
    };
    for (const Fixed& c : fixed) {
        VertexMap* m = map(c.name);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_FALSE(m->growable()) << c.name;
        EXPECT_EQ(m->dimension, c.dim) << c.name;
        EXPECT_EQ(m->size, c.size) << c.name;
        EXPECT_EQ(m->isNDimMap() != nullptr, c.staticTable) << c.name;
        EXPECT_EQ(m->isVecMap() != nullptr, c.vectors) << c.name;
        EXPECT_EQ(m->getNSamples(0), c.samples) << c.name;
    }

    // The registry holds the map's use, the symbol a use of the entry.
    NamedObjectInfo* e = entry("f");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->useCount, 1);
    EXPECT_EQ(map("f")->getUseCount(), 1u);
    // A new declaration of the name lets the old map go with its last link; delete the other.
    ok("vertexMap f,3; delete u;");
    EXPECT_EQ(registered(), 5u);
    ASSERT_NE(map("f"), nullptr);
    EXPECT_EQ(map("f")->dimension, 3);
    EXPECT_EQ(map("u"), nullptr);
}

TEST_F(VertexMapScripts, EntriesWrittenAreReadBackThroughTheMap) {
    ok("vertexMap uv,2,fixedSize,3;"
       "vertexData uv,0,{0,0, 1,0, 1,1};"
       "vertex2d uv,1,(0.25,-2);");
    VertexMap* uv = map("uv");
    ASSERT_NE(uv, nullptr);
    const float uvWant[3][2] = {{0, 0}, {0.25f, -2}, {1, 1}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(at(uv, i, c), uvWant[i][c]) << i << "," << c;

    // A growing map takes entries past its size; a gap reads as zeros.
    ok("vertexMap w,1; vertexData w,2,{7,8};");
    VertexMap* w1 = map("w");
    EXPECT_EQ(w1->size, 4u);
    EXPECT_EQ(at(w1, 0, 0), 0.0f);
    EXPECT_EQ(at(w1, 2, 0), 7.0f);
    EXPECT_EQ(at(w1, 3, 0), 8.0f);

    // Motion samples: four vectors put on one entry. With four samples, sample 1 is the
    // shutter's start and sample 2 its end.
    ok("vertexMap p,3,fixedSize,2,4;"
       "vertex3d p,1,{(0,0,0),(1,2,3),(5,6,7),(9,9,9)};"
       "vertex3d p,0,{(4,4,4)};");
    VertexVecMap* p = map("p")->isVecMap();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getNSamples(1), 4);
    EXPECT_TRUE(p->isAnimated(1));
    vec v;
    p->getVecTime(0.0f, 1, &v);
    EXPECT_EQ(v, vec(1, 2, 3));
    p->getVecTime(1.0f, 1, &v);
    EXPECT_EQ(v, vec(5, 6, 7));
    EXPECT_EQ(p->getNSamples(0), 1);
    p->getVecTime(0.3f, 0, &v);
    EXPECT_EQ(v, vec(4, 4, 4));

    // Equal samples on a growing map are kept as one; a static vector table takes a vector.
    ok("vertexMap g,3; vertex3d g,0,{(1,1,1),(1,1,1)};"
       "vertexMap s,3,fixedSize,1; vertex3d s,0,{(2,-1,0.5)};");
    EXPECT_EQ(map("g")->getNSamples(0), 1);
    EXPECT_EQ(at(map("g"), 0, 2), 1.0f);
    EXPECT_EQ(at(map("s"), 0, 0), 2.0f);
    EXPECT_EQ(at(map("s"), 0, 1), -1.0f);
    EXPECT_EQ(at(map("s"), 0, 2), 0.5f);
}

TEST_F(VertexMapScripts, BadWritesFailAndChangeNothing) {
    ok("vertexMap v,3,fixedSize,2; vertexData v,0,{1,2,3, 4,5,6};"
       "vertexMap uv,2,fixedSize,2; vertexMap u,2; var n=1;");
    const Failing cases[] = {
        {"vertexData v,0,{1,2,3,4,5,6,7};",
         "Data length of 7 is not multiplication of vertex map dimension (3)"},
        {"vertexData v,0,{};", "Data length of 0 is not multiplication of vertex map dimension (3)"},
        {"vertexData n,0,{1,2,3};", "Vertex map required"},
        {"vertex3d n,0,{(1,2,3)};", "Vertex map required"},
        {"vertexMapOp n,flush;", "Vertex map required"},
        {"vertexMapOp v,shrink;", "Unknown enum string"},
        {"vertex3d uv,0,{(1,2,3)};", "Type mismatch"},
        {"vertex3d v,0,{};", "Vector data required"},
        {"vertexMap g,3,grabMesh,n;", "Mesh required"},
        {"vertex2d v,0,(1,2);", "Vertex map must have dim==2"},
        // Entries past a fixed map's size, or before its start.
        {"vertexData v,1,{0,0,0, 0,0,0};", "Vertex index out of range (vertex map size 2)"},
        {"vertexData v,2,{0,0,0};", "Vertex index out of range (vertex map size 2)"},
        {"vertexData v,-1,{0,0,0};", "Vertex index out of range (vertex map size 2)"},
        {"vertex3d v,2,{(0,0,0)};", "Vertex index out of range (vertex map size 2)"},
        {"vertex2d uv,2,(0,0);", "Vertex index out of range (vertex map size 2)"},
        {"vertexData uv,1e30,{0,0};", "Vertex index out of range (vertex map size 2)"},
        // A growing map does not grow without bound.
        {"vertexData u,1e15,{1,2};", "Vertex map of 1000000000000001 entries of dimension 2 is too large"},
        {"vertex2d u,1e18,(1,2);", "is too large"},
    };
    expectFailures(cases);
    VertexMap* v = map("v");
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(at(v, i, c), static_cast<float>(i * 3 + c + 1)) << i << "," << c;
    EXPECT_EQ(map("u")->size, 0u);
}

TEST_F(VertexMapScripts, AbsurdSizesAreRefusedWithoutAllocating) {
    ok("vertexMap v,2,fixedSize,3; vertexData v,0,{1,2,3,4,5,6};");
    const Failing cases[] = {
        {"vertexMap big,3,fixedSize,1e12;", "!!! "},
        {"vertexMap big,3,fixedSize,1e12;",
         "Vertex map of 1000000000000 entries of dimension 3 is too large"},
        {"vertexMap big,2,fixedSize,1e8,1000;", "is too large"},
        {"vertexMap big,1e9,fixedSize,1000;", "is too large"},
        {"vertexMap big,1e9;", "Vertex map of 1 entries of dimension 1000000000 is too large"},
        {"vertexMapOp v,resize,1e19;", "is too large"},
        // A negative dimension is refused when given, not at the first write.
        {"vertexMap big,-3;", "!!! Vertex map dimension must not be negative (-3)"},
        {"vertexMap big,-1,fixedSize,4;", "!!! Vertex map dimension must not be negative (-1)"},
    };
    expectFailures(cases);
    EXPECT_EQ(map("big"), nullptr);
    ASSERT_NE(map("v"), nullptr);
    EXPECT_EQ(map("v")->size, 3u) << "a refused resize keeps the map";
    EXPECT_EQ(at(map("v"), 2, 1), 6.0f);
}

TEST_F(VertexMapScripts, ResizeFlushAndSavedScriptsRoundTrip) {
    ok("vertexMap uv,2,fixedSize,2;"
       "vertexMapOp uv,resize,3;"
       "vertexData uv,0,{0,0,1,0,1,1};"
       "vertexMapOp uv,flush;");
    EXPECT_EQ(map("uv")->size, 3u);
    const std::string saved = tmp.path("uv.vs");
    ok(("vertexMapOp uv,saveScript,'" + saved + "','uv2';").c_str());
    std::ifstream in(saved);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "vertexMap uv2,2,fixedSize,3;\nvertexData uv2,0,{0,0,1,0,1,1};\n");

    // The saved script makes an equal map.
    ok(("include '" + saved + "';").c_str());
    VertexMap* copy = map("uv2");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 3u);
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(at(copy, i, c), at(map("uv"), i, c)) << i << "," << c;

    // The default variable name; a file that cannot be made.
    ok(("vertexMapOp uv,saveScript,'" + tmp.path("vtx.vs") + "';").c_str());
    std::ifstream vtx(tmp.path("vtx.vs"));
    std::string first;
    std::getline(vtx, first);
    EXPECT_EQ(first, "vertexMap vtx,2,fixedSize,3;");
    ok("vertexMap s,3,fixedSize,2; vertexData s,0,{0,0,0, 1,1,1};"
       "vertexMapOp s,show; vertexMapOp s,show,0.5,0,-1,-1,-1,(1,0,0);");
    const Failing cases[] = {
        {"vertexMapOp uv,saveScript,'/nonexistent-dir/x.vs';", "Failed to export vertex map"},
        {"vertexMapOp uv,show,0.5,7;", "Vertex map has bad args"},
    };
    expectFailures(cases);
}

} // namespace
