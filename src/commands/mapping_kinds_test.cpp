#include "commands/mapping_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bitmap/bitmap_lookup_types.h"
#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "scene/vmap_kinds.h"
#include "shapes/ray_core.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "shading/mapping_kinds.h"

namespace {

class MappingCommands : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        // Two triangles' coordinates: one six-float record each, and the same as corner pairs.
        const double records[2][6] = {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {0.7, 0.8, 0.9, 1.0, 1.1, 1.2}};
        perTriangle = keep(new VmapNDim, 6, 2);
        perCorner = keep(new VmapNDim, 2, 6);
        for (int t = 0; t < 2; ++t) {
            perTriangle->storeSample(t, 0, records[t]);
            for (int k = 0; k < 3; ++k)
                perCorner->storeSample(3 * t + k, 0, records[t] + 2 * k);
        }
        points = keep(new VmapNDim, 3, 4);
        moving = keep(new VmapMbNDim(2), 2, 6);
        share("perTriangle", perTriangle);
        share("perCorner", perCorner);
        share("points", points);
        share("moving", moving);
        ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
        (void)other;
    }
    void TearDown() override {
        w->scene()->sh().initHolder();
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
        for (VmapNDim* m : {perTriangle, perCorner, points, moving})
            m->dropUse();
    }
    // A map with the test's own use.
    static VmapNDim* keep(VmapNDim* m, int dim, uint64_t n) {
        m->addUse();
        m->resize(dim, n);
        return m;
    }
    void share(const char* name, VmapNDim* m) {
        auto* core = new sl_vertexmap;
        core->setsharedlink(SharedHolderLinkBase(m, 0));
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(core));
    }
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    // Runs the statement, which must succeed; the mapping symbol m holds.
    Mapping* made(const std::string& statement) {
        int result = 1;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 0) << statement << "\n" << out;
        ScriptSymbol* s = group()->findSymbol("m");
        Mapping* mapping = nullptr;
        return s && s->core->get(mapping, group()) ? mapping : nullptr;
    }

    VmapNDim *perTriangle = nullptr, *perCorner = nullptr, *points = nullptr, *moving = nullptr;
};

vec2d at(Mapping const* m, vec const& p) {
    vec2d uv(-1.0f, -1.0f);
    m->position(&uv, p);
    return uv;
}

TEST_F(MappingCommands, ProjectionsMapPointsAsDescribed) {
    // u = p.dx - pos.dx, v = p.dy - pos.dy.
    Mapping* m = made("mapping m rect (2, 0, 0), (0, 0, 3), (1, 1, 1);");
    ASSERT_NE(m, nullptr);
    vec2d uv = at(m, vec(2, 5, 4));
    EXPECT_FLOAT_EQ(uv.x, 2.0f); // 4 - 2
    EXPECT_FLOAT_EQ(uv.y, 9.0f); // 12 - 3
    auto* rect = static_cast<m_rect*>(m);
    EXPECT_EQ(rect->uDir.x, 1.0f);
    EXPECT_EQ(rect->vDir.z, 1.0f);

    // Around the centre (1, 2, 3): +x is the middle of the image, +z a quarter turn before it.
    m = made("mapping m sphere (1, 2, 3) @;");
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(at(m, vec(2, 2, 3)).x, 0.5f, 1e-6f);
    EXPECT_NEAR(at(m, vec(1, 2, 4)).x, 0.25f, 1e-6f);
    auto* sphere = static_cast<m_sphere*>(m);
    EXPECT_FLOAT_EQ(sphere->k, static_cast<float>(-1.0 / (2.0 * M_PI)));
    // The scale stretches the frame's rows.
    m = made("mapping m sphere (0, 0, 0) @ <> * (2, 3, 4);");
    ASSERT_NE(m, nullptr);
    sphere = static_cast<m_sphere*>(m);
    EXPECT_FLOAT_EQ(sphere->frame.r[0].length(), 2.0f);
    EXPECT_FLOAT_EQ(sphere->frame.r[2].length(), 4.0f);

    // A tube along z through (1, 2, 0): v counts the height in lengths of 2.
    m = made("mapping m tube (1, 2, 0) @, 2;");
    ASSERT_NE(m, nullptr);
    uv = at(m, vec(2, 2, 4));
    EXPECT_NEAR(uv.x, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(uv.y, 2.0f);
}

// The hit triangle's corner coordinates blended by its weights: with all weight on the first
// corner, the first pair of the triangle's record.
TEST_F(MappingCommands, UvMapsReadSixFloatRecordsOrCornerPairs) {
    RayCore hit{};
    hit.uvIndex = 1;
    hit.u = 1.0f;
    hit.v = 0.0f;
    for (const char* map : {"perTriangle", "perCorner"}) {
        Mapping* m = made(std::string("mapping m triangleUvMap ") + map + ";");
        ASSERT_NE(m, nullptr) << map;
        MappingDifferentialPosition p{};
        m->position(&p, hit);
        EXPECT_FLOAT_EQ(p.u, 0.7f) << map;
        EXPECT_FLOAT_EQ(p.v, 0.8f) << map;
        // The symbol keeps the map it reads.
        ScriptSymbol* s = group()->findSymbol("m");
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->core->getMappingVertexMap(), nullptr);
        EXPECT_EQ(s->core->getMappingVertexMap()->linkedPointer(),
                  static_cast<SharedCountedObject*>(map[3] == 'T' ? perTriangle : perCorner));
    }
}

// Textures over the mapping refer to its map by plain pointer: declaring the mapping's name anew
// must leave the map in use as long as the group's content lives.
TEST_F(MappingCommands, TheGroupKeepsAMappedVertexMapAlive) {
    ASSERT_NE(made("mapping m triangleUvMap perTriangle;"), nullptr);
    // The test, the map's symbol, the mapping symbol and the group.
    EXPECT_EQ(perTriangle->getUseCount(), 4u);
    ASSERT_NE(made("mapping m rect (1, 0, 0), (0, 1, 0), (0, 0, 0);"), nullptr);
    EXPECT_EQ(perTriangle->getUseCount(), 3u);
    group()->free();
    EXPECT_EQ(perTriangle->getUseCount(), 2u);
}

TEST_F(MappingCommands, BadArgumentsAreReported) {
    run("var n = 1;");
    struct Case {
        const char* statement;
        const char* message;
    };
    const Case cases[] = {
        {"mapping m triangleUvMap points;", "!!! Vertex map dim==2 or dim==6 required"},
        {"mapping m triangleUvMap moving;", "!!! Static vertex map required"},
        {"mapping m triangleUvMap n;", "!!! Vertex map required"},
        {"mapping m triangleUvMap nothing;", "Unknown symbol"},
        {"mapping m rect (1, 0, 0), (0, 1);", "Vector of length 3 required"},
        {"mapping m sphere 5;", "Type mismatch"},
        {"mapping m tube (0, 0, 0) @;", "Unexpected end of expression"},
        {"mapping m cube;", "Unknown enum string"},
    };
    for (const Case& c : cases) {
        int result = 0;
        std::string out = run(c.statement, &result);
        EXPECT_EQ(result, 1) << c.statement;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.statement << "\n" << out;
        // The declared symbol holds no mapping.
        ScriptSymbol* s = group()->findSymbol("m");
        Mapping* m = nullptr;
        EXPECT_FALSE(s && s->core->get(m, group()) && m) << c.statement;
    }
    EXPECT_EQ(points->getUseCount(), 2u); // nothing kept by a failed statement
    EXPECT_EQ(moving->getUseCount(), 2u);
}

} // namespace
