#include "shading/shader_compile_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "render/extra_buffers.h"
#include "scene/object_holder.h"
#include "shading/mapping_kinds.h"
#include "shading/scene_nodes.h"
#include "shading/texture.h"
#include "shading/test_support/colour_node.h"
#include "shading/texture_bitmap.h"
#include "shading/tone_mapper_nodes.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

namespace {

// A texture node that also counts its blend compiles.
class CountingNode : public ColourNode {
public:
    using ColourNode::ColourNode;
    Blend* getBlend(MShaderCompileContext& ctx) const override {
        ++blendCompiles;
        return MTexture::getBlend(ctx);
    }
    mutable int blendCompiles = 0;
};

// A node whose texture is its input's, seen through the context like any combining node; the
// input can be changed afterwards, which is how a graph may come to refer back to itself.
class PassNode : public MTexture {
public:
    Texture* getTexture(MShaderCompileContext& ctx) const override {
        return input ? ctx.getTexture(input) : getDummyTexture(ctx);
    }
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override {
        return input ? ctx.compileToneMapper(input) : getDummyToneMapper(ctx);
    }
    // A grey weight of its input folded through the trial compile.
    Surface* getSurface(MShaderCompileContext& ctx) const override {
        float w = 1.0f;
        ctx.getTextureOrConstantGrayMultiplier(input, w);
        return getDummySurface(ctx);
    }
    MShaderNode const* input = nullptr;
};

// An image texture over the plane z = 0: u = x, v = y.
struct ImageTexture {
    BitmapFloatRGB image;
    m_rect mapping{0.0f, 0.0f, vec(1, 0, 0), vec(0, 1, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 0)};
    TextureBitmap texture{&mapping, &image};
    ImageTexture() {
        image.alloc(2, 2);
        image.putcol(0, 0, rgb(0.2f, 0.4f, 0.8f));
        image.putcol(1, 0, rgb(0.2f, 0.4f, 0.8f));
        image.putcol(0, 1, rgb(0.2f, 0.4f, 0.8f));
        image.putcol(1, 1, rgb(0.2f, 0.4f, 0.8f));
    }
};

rgb colourOf(Texture const* t, vec const& p) {
    rgba c;
    t->getcol(&c, p);
    return rgb(c.r, c.g, c.b);
}

class CompileContext : public ::testing::Test {
protected:
    MultiByteAllocator arena{1 << 16, 1 << 10, 8};
};

// With a cache a node's texture is compiled once per variant of the flag word; a variant bit
// outside the key (0x200, 0x10000) shares the entry; a second context over another group with
// its own cache compiles it again.
TEST_F(CompileContext, CacheCompilesEachNodeOncePerGroupAndVariant) {
    wsettings settings;
    OsMeshConfig config(settings);
    ObjectHolder first, second;
    CountingNode node;
    auto* cache = new MShaderCompileCache;
    cache->addUse(); // the creator's
    {
        MShaderCompileContext ctx(&first, config, 0, cache);
        EXPECT_EQ(cache->getUseCount(), 2u);
        Texture* a = ctx.getTexture(&node);
        Texture* b = ctx.getTexture(&node);
        EXPECT_EQ(a, b);
        EXPECT_EQ(node.compiles, 1);
        ctx.flags |= 0x200 | MShaderNode::flagDummyUsed;
        EXPECT_EQ(ctx.getTexture(&node), a);
        EXPECT_EQ(node.compiles, 1);
        ctx.flags |= MShaderCompileContext::flagBumpTexture;
        Texture* bump = ctx.getTexture(&node);
        EXPECT_NE(bump, a);
        EXPECT_EQ(node.compiles, 2);
        // Blends have their own entries.
        ctx.getBlend(&node);
        ctx.getBlend(&node);
        EXPECT_EQ(node.blendCompiles, 1);
        // Surfaces are never cached (an emitting surface compiles its texture anew).
        EXPECT_NE(ctx.compileSurface(&node), ctx.compileSurface(&node));
        EXPECT_EQ(node.compiles, 4);
        EXPECT_EQ(ctx.allocator(), &first.content);
        EXPECT_EQ(ctx.sfcLinks(), &first.secondLinks);
    }
    EXPECT_EQ(cache->getUseCount(), 1u) << "the context released its use";
    auto* other = new MShaderCompileCache;
    other->addUse();
    {
        MShaderCompileContext ctx(&second, config, 0, other);
        ctx.getTexture(&node);
        ctx.getTexture(&node);
    }
    EXPECT_EQ(node.compiles, 5);
    other->dropUse();
    cache->dropUse();

    // Without a cache every request compiles.
    MShaderCompileContext plain(&arena);
    plain.getTexture(&node);
    plain.getTexture(&node);
    EXPECT_EQ(node.compiles, 7);
}

// A cached null (a compile without memory) is compiled again when asked.
TEST_F(CompileContext, CachedNullCompilesAgain) {
    wsettings settings;
    OsMeshConfig config(settings);
    ObjectHolder group;
    CountingNode node;
    MShaderCompileCache cache;
    cache.addUse();
    MShaderCompileContext ctx(&group, config, 0, &cache);
    ctx.addCache(&node, MShaderCompiledId::typeTexture, nullptr);
    Texture* t = ctx.getTexture(&node);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(node.compiles, 1);
    EXPECT_EQ(ctx.getTexture(&node), t);
    EXPECT_EQ(node.compiles, 1);
    EXPECT_EQ(cache.count(), 1u) << "the entry was replaced";
}

// Folding never wraps where the wrapper would change nothing, and multiplies through the
// colours otherwise.
TEST_F(CompileContext, TextureFoldingKeepsInputsAndMultiplies) {
    MShaderCompileContext ctx(&arena);
    ImageTexture image;
    Texture* t = &image.texture;
    Texture* white = ctx.getConstTexture(1.0f);
    EXPECT_EQ(ctx.get_t_2(white, t), t);
    EXPECT_EQ(ctx.get_t_2(t, white), t);
    EXPECT_EQ(ctx.addConstFilter(t, 1.0f), t);
    EXPECT_EQ(ctx.addRgbFilter(t, rgb(1, 1, 1)), t);
    EXPECT_EQ(ctx.addFilter(t, nullptr), t);
    EXPECT_EQ(ctx.addFilter(nullptr, t), t);
    EXPECT_EQ(ctx.addFilter(static_cast<Texture*>(nullptr), nullptr), nullptr);

    rgb c;
    Texture* black = ctx.getRgbTexture(rgb(0, 0, 0));
    ASSERT_TRUE(black->color(&c));
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);

    // Half of an image is a product over the image, not a constant, and half its colour.
    Texture* half = ctx.addConstFilter(t, 0.5f);
    ASSERT_NE(half, nullptr);
    EXPECT_NE(half, t);
    EXPECT_FALSE(half->color(&c));
    rgb h = colourOf(half, vec(0.5f, 0.5f, 0));
    EXPECT_FLOAT_EQ(h.r, 0.1f);
    EXPECT_FLOAT_EQ(h.g, 0.2f);
    EXPECT_FLOAT_EQ(h.b, 0.4f);

    // Two constants fold into one constant; a constant and an image into a product.
    Texture* product =
        ctx.get_t_2(ctx.getRgbTexture(rgb(0.5f, 0.5f, 0.5f)), ctx.getRgbTexture(rgb(0.5f, 1, 2)));
    ASSERT_TRUE(product->color(&c));
    EXPECT_FLOAT_EQ(c.r, 0.25f);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
    rgb mixed = colourOf(ctx.get_t_2(t, ctx.getRgbTexture(rgb(2, 1, 0.5f))), vec(1.5f, 0.5f, 0));
    EXPECT_FLOAT_EQ(mixed.r, 0.4f);
    EXPECT_FLOAT_EQ(mixed.g, 0.4f);
    EXPECT_FLOAT_EQ(mixed.b, 0.4f);
}

// A grey constant node folds into the weight and leaves nothing in the target; any other node
// is compiled into the target (through the cache).
TEST_F(CompileContext, ConstantGreyFoldsIntoTheWeightWithoutAllocating) {
    MultiByteAllocator target(1 << 16, 1 << 10, 8);
    MShaderCompileContext ctx(&target);
    CountingNode grey(rgba(0.5f, 0.5f, 0.5f, 1.0f));
    float weight = 0.8f;
    EXPECT_EQ(ctx.getTextureOrConstantGrayMultiplier(&grey, weight), nullptr);
    EXPECT_NEAR(weight, 0.4f, 1e-6f);
    EXPECT_EQ(target.memUsage(), 0u) << "the trial compile went into its own memory";

    CountingNode tinted(rgba(0.5f, 0.25f, 0.5f, 1.0f));
    weight = 0.8f;
    Texture* t = ctx.getTextureOrConstantGrayMultiplier(&tinted, weight);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(weight, 0.8f);
    EXPECT_GT(target.memUsage(), 0u);
    float untouched = 0.3f;
    EXPECT_EQ(ctx.getTextureOrConstantGrayMultiplier(nullptr, untouched), nullptr);
    EXPECT_EQ(untouched, 0.3f);
}

// Tone filtering: skipped for linear nodes, absorbed by constants (which store the inverse),
// a wrapper around anything else, so that mapping the output gives back the authored colour.
TEST_F(CompileContext, ToneFilterAbsorbsIntoConstantsAndWrapsTheRest) {
    MShaderCompileContext ctx(&arena);
    MToneMapDescription gamma;
    gamma.kind = MToneMapDescription::kindGamma;
    gamma.b = 2.0f;
    MToneMapperSingle node(gamma);
    MToneMapperSingle linear{MToneMapDescription()};
    ImageTexture image;
    Texture* t = &image.texture;
    EXPECT_EQ(ctx.addToneFilter(t, nullptr), t);
    EXPECT_EQ(ctx.addToneFilter(t, &linear), t);

    Texture* constant = ctx.getRgbTexture(rgb(0.25f, 0.5f, 1.0f));
    EXPECT_EQ(ctx.addToneFilter(constant, &node), constant);
    rgb c;
    ASSERT_TRUE(constant->color(&c));
    EXPECT_NEAR(c.r, 0.0625f, 1e-6f) << "gamma 2 maps 0.0625 to 0.25";

    Texture* wrapped = ctx.addToneFilter(t, &node);
    ASSERT_NE(wrapped, t);
    rgb w = colourOf(wrapped, vec(0.5f, 0.5f, 0));
    EXPECT_NEAR(w.r, 0.04f, 1e-6f);
    EXPECT_NEAR(w.g, 0.16f, 1e-6f);
    EXPECT_NEAR(w.b, 0.64f, 1e-6f);
}

// Surface folding: white keeps the surface, black is the context's one black surface, a constant
// texture filters by its colour.
TEST_F(CompileContext, SurfaceFoldingAndVisibility) {
    MShaderCompileContext ctx(&arena);
    s_black a, b;
    EXPECT_EQ(ctx.addRgbFilter(&a, rgb(1, 1, 1)), &a);
    Surface* black = ctx.addRgbFilter(&a, rgb(0, 0, 0));
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(ctx.addRgbFilter(&b, rgb(0, 0, 0)), black);
    EXPECT_TRUE(black->isBlack());
    EXPECT_EQ(ctx.addFilter(&a, nullptr, 0), &a);
    EXPECT_EQ(ctx.addFilter(&a, ctx.getConstTexture(1.0f), 0), &a);
    EXPECT_EQ(ctx.addFilter(&a, ctx.getConstTexture(0.0f), 0), black);
    Surface* tinted = ctx.addFilter(&a, ctx.getRgbTexture(rgb(0.5f, 1, 1)), 0);
    ASSERT_NE(tinted, nullptr);
    EXPECT_NE(tinted, &a);

    EXPECT_EQ(ctx.addVisibilityMatFlags(&a, 0x4000), &a) << "outside the mask";
    EXPECT_EQ(ctx.addVisibilityMatFlags(&a, 0), &a);
    struct Case {
        int flags;
        char camera, rays, gi, photons;
    };
    const Case cases[] = {
        {0x600, 1, 1, 0, 0},
        {0x200, 1, 0, 0, 0},
        {0x800, 0, 0, 1, 0},
        {0x40000, 0, 0, 0, 1},
    };
    for (Case const& c : cases) {
        auto* v = static_cast<SurfaceVisibilityFlags*>(ctx.addVisibilityMatFlags(&a, c.flags));
        ASSERT_NE(v, static_cast<Surface*>(&a)) << c.flags;
        EXPECT_EQ(v->hiddenMulti, c.camera) << c.flags;
        EXPECT_EQ(v->hiddenOther, c.rays) << c.flags;
        EXPECT_EQ(v->hiddenFinalGather, c.gi) << c.flags;
        EXPECT_EQ(v->hiddenPhotons, c.photons) << c.flags;
        EXPECT_EQ(v->flags, 0x8000) << c.flags;
    }

    // Ids: nothing to tag without ids or an edge slot.
    extra_buf_flags none{0}, slot{20};
    EXPECT_EQ(ctx.addSurfaceIds(0, &a, &b, none, &a), &a);
    auto* ids = static_cast<SurfaceExtraBuffersData*>(ctx.addSurfaceIds(0, &a, &b, slot, &a));
    ASSERT_NE(ids, static_cast<Surface*>(&a));
    EXPECT_EQ(ids->extra.v, 15) << "slots past 16 are clamped";
    auto* coloured = static_cast<SurfaceExtraBuffersData*>(ctx.addSurfaceIds(0x80, &a, &b, none, &a));
    ASSERT_NE(coloured, static_cast<Surface*>(&a));
    EXPECT_NE(coloured->surfaceIdColour.r + coloured->surfaceIdColour.g + coloured->surfaceIdColour.b, 0.0f);
}

// A graph that reaches a node already being compiled is cut off there with the default product
// and reported; so is one nested past the bound. Nothing recurses without end.
TEST_F(CompileContext, CyclesAndRunawayNestingAreCutOffAndReported) {
    PassNode a, b;
    a.input = &b;
    b.input = &a;
    {
        MShaderCompileContext ctx(&arena);
        Texture* t = ctx.getTexture(&a);
        ASSERT_NE(t, nullptr);
        rgb c;
        EXPECT_FALSE(t->color(&c)) << "the stand-in texture";
        EXPECT_NE(ctx.problems() & MShaderCompileContext::problemCycle, 0);
        EXPECT_NE(ctx.problemText(), nullptr);
        EXPECT_NE(ctx.compileToneMapper(&b), nullptr);
    }
    {
        // Through the trial compile's scratch context as well.
        PassNode self;
        self.input = &self;
        MShaderCompileContext ctx(&arena);
        EXPECT_NE(ctx.compileSurface(&self), nullptr);
        EXPECT_NE(ctx.problems() & MShaderCompileContext::problemCycle, 0);
    }
    {
        // A chain far longer than any real graph: stopped at the bound.
        std::vector<PassNode> chain(3 * MShaderCompileContext::maxDepth);
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            chain[i].input = &chain[i + 1];
        MShaderCompileContext ctx(&arena);
        EXPECT_NE(ctx.getTexture(&chain[0]), nullptr);
        EXPECT_EQ(ctx.problems(), MShaderCompileContext::problemDepth);
    }
    {
        // A sound graph that shares a node twice is no cycle.
        CountingNode leaf;
        PassNode left, right;
        left.input = &leaf;
        right.input = &leaf;
        MShaderCompileContext ctx(&arena);
        ctx.getTexture(&left);
        ctx.getTexture(&right);
        EXPECT_EQ(ctx.problems(), 0);
        EXPECT_EQ(ctx.problemText(), nullptr);
    }
}

// The contexts that own their memory free every product with themselves; the configured one
// carries the default render settings.
TEST_F(CompileContext, OwningContextsCarryTheirOwnMemoryAndSettings) {
    MShaderCompileContextWithHolderAndCfg own(0x8);
    ASSERT_NE(own.config, nullptr);
    wsettings defaults;
    EXPECT_EQ(own.config->lemQuality.minSamples, defaults.lights.lemQuality.minSamples);
    EXPECT_EQ(own.flags, 0x8);
    EXPECT_EQ(own.allocator(), &own.ownAllocator);
    EXPECT_EQ(own.sfcLinks(), &own.ownLinks);
    EXPECT_NE(own.getConstTexture(0.5f), nullptr);
    EXPECT_GT(own.ownAllocator.memUsage(), 0u);

    MShaderCompileContext outer(&arena, nullptr, 0x40);
    OsMeshConfig config(defaults);
    outer.config = &config;
    MShaderCompileContextWithHolder scratch(outer);
    EXPECT_EQ(scratch.flags, 0x40);
    EXPECT_EQ(scratch.config, &config);
    EXPECT_NE(scratch.allocator(), &arena);
    EXPECT_EQ(scratch.compileCache(), nullptr);
}

} // namespace
