#include "shading/mapping_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "shading/test_support/borrowed_vmap.h"
#include "script/shader_node.h"
#include "shading/scene_nodes.h"
#include "shading/mapping_kinds.h"
#include "shading/mapping_uv.h"
#include "shading/shader_compile_context.h"

namespace {

// A context over one group with two vertex maps, recording how they were asked for.
class GroupContext : public MShaderCompileContext {
public:
    using MShaderCompileContext::MShaderCompileContext;
    VmapNDim const* findStaticVmap(char const* name, int linkFlags) const override {
        lastName = name;
        lastFlags = linkFlags;
        if (lastName == "uvs") return &uvs;
        if (lastName == "colours") return &colours;
        return nullptr;
    }
    float data[6] = {0, 0, 1, 0, 0, 1};
    BorrowedVmap uvs{3, 2, 1, data};
    BorrowedVmap colours{2, 3, 1, data};
    mutable std::string lastName;
    mutable int lastFlags = -1;
};

struct MappingNodeTest : ::testing::Test {
    MultiByteAllocator alloc{1 << 16, 1 << 10, 8};
    GroupContext ctx{&alloc};
};

TEST_F(MappingNodeTest, EachKindBuildsItsProduct) {
    struct Case {
        int kind;
        int uses; // 0: no product
    };
    Case cases[] = {{0, 0},    {1, 0}, {3, 0x40}, {4, 0x40},  {5, 0x80}, {6, 0x40}, {7, 0x40},
                    {8, 0x80}, {9, 0}, {10, 0},   {11, 0x80}, {12, 0},   {-1, 0}};
    for (Case const& c : cases) {
        MMapping m;
        m.kind = c.kind;
        Mapping* p = m.getMapping(ctx);
        EXPECT_EQ(p ? p->usesMapping() : 0, c.uses) << "kind " << c.kind;
    }
    MShaderCompileContext none;
    MMapping m;
    m.kind = MMapping::kindRect;
    EXPECT_EQ(m.getMapping(none), nullptr);
}

TEST_F(MappingNodeTest, UvKindNeedsANamedTwoFloatMap) {
    MMapping m;
    m.kind = MMapping::kindUv;
    EXPECT_EQ(m.getMapping(ctx), nullptr); // no name
    m.name.assign("missing");
    EXPECT_EQ(m.getMapping(ctx), nullptr);
    m.name.assign("colours"); // three floats per entry
    EXPECT_EQ(m.getMapping(ctx), nullptr);
    m.name.assign("uvs");
    Mapping* p = m.getMapping(ctx);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->usesMapping(), 0x28);
    EXPECT_EQ(static_cast<MappingUv*>(p)->map, &ctx.uvs);
    EXPECT_EQ(ctx.lastFlags, 0);
    // Compiling for bump mapping keeps the map with the bump link flag.
    ctx.flags = MShaderCompileContext::flagBump;
    ASSERT_NE(m.getMapping(ctx), nullptr);
    EXPECT_EQ(ctx.lastFlags, 0x200);
}

TEST_F(MappingNodeTest, RectFromTheFrame) {
    MMapping m;
    m.kind = MMapping::kindRect;
    m.frame = axis(vec(2, 0, 0), vec(0, 0, 0.5f), vec(0, -1, 0));
    m.position = vec(1, 1, 1);
    Mapping* p = m.getMapping(ctx);
    ASSERT_NE(p, nullptr);
    // u = X.(p - position), v = Y.(p - position).
    vec2d uv;
    p->position(&uv, vec(1.25f, 5, 3));
    EXPECT_FLOAT_EQ(uv.x, 0.5f);
    EXPECT_FLOAT_EQ(uv.y, 1.0f);
    vec xy[2];
    p->mapXy(vec(0, 0, 0), xy);
    EXPECT_EQ(xy[0], vec(1, 0, 0));
    EXPECT_EQ(xy[1], vec(0, 0, 1));
    // A zero row gives a zero direction, not a NaN.
    m.frame.r[1] = vec(0, 0, 0);
    p = m.getMapping(ctx);
    p->mapXy(vec(0, 0, 0), xy);
    EXPECT_TRUE(xy[1].isZero());
}

TEST_F(MappingNodeTest, TubeRadiusIsTheAxisLength) {
    MMapping m;
    m.kind = MMapping::kindTube;
    m.frame = axis(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 2));
    m.position = vec(0, 0, 1);
    Mapping* p = m.getMapping(ctx);
    ASSERT_NE(p, nullptr);
    vec2d uv;
    p->position(&uv, vec(1, 0, 5));
    // v = (z - 1) / 2: the axial offset counts the centre along the unit axis, not divided.
    EXPECT_FLOAT_EQ(uv.y, 5.0f / 2.0f - 1.0f);
    // A zero axis: no axial scale, and no NaN.
    m.frame.r[2] = vec(0, 0, 0);
    p = m.getMapping(ctx);
    p->position(&uv, vec(1, 0, 5));
    EXPECT_EQ(uv.y, 0.0f);
    EXPECT_TRUE(std::isfinite(uv.x));
}

TEST_F(MappingNodeTest, PlacedObjectsMapAsTheirLocalPoints) {
    // A quarter turn about Z and a shift: local x -> world y, local y -> world -x.
    OsMeshAddInfoBase place{vec(5, -2, 1), axis(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1)), 0};
    GroupContext placed(&alloc, &place);
    vec locals[] = {vec(0.25f, 0.5f, 0), vec(-3, 2, 7), vec(1, 1, 1)};
    for (int kind :
         {MMapping::kindRect, MMapping::kindSphere, MMapping::kindTube, MMapping::kindProjection}) {
        MMapping m;
        m.kind = kind;
        m.frame = axis(vec(1, 0, 0), vec(0, 0, 1), vec(0, 1, 0));
        m.position = vec(0.5f, -1, 2);
        m.factors = vec2d(1, 2);
        Mapping* local = m.getMapping(ctx);
        Mapping* world = m.getMapping(placed);
        ASSERT_TRUE(local && world);
        for (vec const& l : locals) {
            vec w = l * place.axes + place.position;
            vec2d a, b;
            local->position(&a, l);
            world->position(&b, w);
            EXPECT_NEAR(a.x, b.x, 1e-5f) << "kind " << kind;
            EXPECT_NEAR(a.y, b.y, 1e-5f) << "kind " << kind;
        }
        // A frame already in world coordinates is not moved again.
        m.flags = MMapping::flagWorld;
        Mapping* asIs = m.getMapping(placed);
        vec2d a, b;
        local->position(&a, locals[1]);
        asIs->position(&b, locals[1]);
        EXPECT_EQ(a, b);
    }
}

TEST_F(MappingNodeTest, LinkedNodeIsCounted) {
    MShaderNode* n = new MDummy;
    n->addUse(); // the test's own use
    {
        MMapping m;
        m.setNode(n);
        EXPECT_EQ(n->getUseCount(), 2u);
        MMapping copy(m);
        EXPECT_EQ(n->getUseCount(), 3u);
        m.setNode(n); // relinking the same node keeps one use
        EXPECT_EQ(n->getUseCount(), 3u);
        MMapping other;
        other = copy;
        EXPECT_EQ(n->getUseCount(), 4u);
        // An external mapping needs a low-level bypass node: a plain node brings none.
        m.kind = MMapping::kindExternal;
        EXPECT_EQ(m.getMapping(ctx), nullptr);
    }
    EXPECT_EQ(n->getUseCount(), 1u); // every copy released its use
    n->dropUse();
}

} // namespace
