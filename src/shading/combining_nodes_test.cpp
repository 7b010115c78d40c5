#include "shading/combining_nodes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/dirt_trace_op.h"
#include "render/settings_snapshots.h"
#include "script/typepointer.h"
#include "render/wsettings.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/colour_node.h"
#include "shading/test_support/same_kind.h"
#include "shading/texture.h"
#include "shading/texture_corners.h"
#include "shading/texture_filters.h"
#include "shading/tone_mapper.h"
#include "shading/tone_mapper_nodes.h"
#include "surfaces/surface.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_hybrid.h"

namespace {

MToneMapDescription gamma(float b) {
    MToneMapDescription d;
    d.kind = MToneMapDescription::kindGamma;
    d.a = 1.0f;
    d.b = b;
    return d;
}

// A texture node whose texture carries alpha (a wire overlay over a half-transparent fill), and
// that remembers the context's flag word when it was compiled.
class AlphaNode : public MTexture {
public:
    Texture* getTexture(MShaderCompileContext& ctx) const override {
        flagsSeen = ctx.flags;
        return ctx.make<t_uv_wire>(rgba(0, 0, 0, 1), rgba(1, 1, 1, 0.5f), 1.0f, 1.0f);
    }
    mutable int flagsSeen = -1;
};

class CombiningShaderNodes : public ::testing::Test {
protected:
    CombiningShaderNodes() : config(settings) {}
    wsettings settings;
    OsMeshConfig config;
    MShaderCompileContextWithHolder ctx{config, 0};
};

// Inputs are stored with one use each, only inside the node's slots, and released with the node.
TEST_F(CombiningShaderNodes, InputsAreCountedAndBoundedBySlots) {
    ColourNode a, b;
    a.addUse();
    b.addUse();
    {
        MChain chain(2);
        const struct {
            int slot;
            MShaderNode* node;
            int result;
        } cases[] = {{-1, &a, 0}, {2, &a, 0}, {0, &a, 1}, {0, &a, 1}, {1, &a, 1}, {1, &b, 1}};
        for (auto const& c : cases)
            EXPECT_EQ(chain.setChain(c.slot, c.node), c.result) << c.slot;
        EXPECT_EQ(a.getUseCount(), 2u) << "slot 0 holds a once; slot 1 gave it back";
        EXPECT_EQ(b.getUseCount(), 2u);
        MMix mix(1);
        EXPECT_EQ(mix.setChain(1, &a, rgba(1, 1, 1, 0)), 0);
        EXPECT_EQ(mix.setChain(0, &a, rgba(1, 1, 1, 0)), 1);
        EXPECT_EQ(a.getUseCount(), 3u);
    }
    EXPECT_EQ(a.getUseCount(), 1u);
    EXPECT_EQ(b.getUseCount(), 1u);
    for (int n : {-3, 0, MChain::maxInputs + 1}) {
        MMix none(n);
        EXPECT_EQ(none.inputCount(), 0) << n;
        EXPECT_EQ(none.setChain(0, &a, rgba(1, 1, 1, 0)), 0) << n;
    }
    EXPECT_EQ(MChain(MChain::maxInputs).inputCount(), MChain::maxInputs);
}

// A chain applies its non-linear tone mappers in input order; linear ones drop out, and with none
// left the chain is linear. A mix sums its inputs' mappers with their weights.
TEST_F(CombiningShaderNodes, ChainAndMixToneMappers) {
    auto* linear = new MToneMapperSingle(gamma(1.0f));
    auto* first = new MToneMapperSingle(gamma(2.0f));
    auto* second = new MToneMapperSingle(gamma(3.0f));
    MChain onlyLinear(2);
    onlyLinear.setChain(0, linear);
    onlyLinear.setChain(1, linear);
    EXPECT_TRUE(onlyLinear.isLinearToneMapper());
    ToneMapper* m = onlyLinear.getToneMapper(ctx);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->linear());

    MChain chain(3);
    chain.setChain(0, linear);
    chain.setChain(1, first);
    chain.setChain(2, second);
    EXPECT_FALSE(chain.isLinearToneMapper());
    ToneMapper* both = chain.getToneMapper(ctx);
    ToneMapper* a = ctx.compileToneMapper(first);
    ToneMapper* b = ctx.compileToneMapper(second);
    ASSERT_TRUE(both && a && b);
    rgb got(0.25f, 0.5f, 0.75f), want = got;
    both->map(&got);
    a->map(&want);
    b->map(&want);
    EXPECT_FLOAT_EQ(got.r, want.r);
    EXPECT_FLOAT_EQ(got.b, want.b);
    rgb once(0.25f, 0.5f, 0.75f);
    a->map(&once);
    EXPECT_NE(got.r, once.r) << "both mappers apply";

    // Weights 0.25 of the first and 0.75 of the identity.
    MMix mix(2);
    mix.setChain(0, first, rgba(0.25f, 0.25f, 0.25f, 1));
    mix.setChain(1, linear, rgba(0.75f, 0.75f, 0.75f, 1));
    ToneMapper* mixed = mix.getToneMapper(ctx);
    ASSERT_NE(mixed, nullptr);
    rgb c(0.25f, 0.25f, 0.25f), c1 = c;
    mixed->map(&c);
    a->map(&c1);
    EXPECT_NEAR(c.g, 0.25f * c1.g + 0.75f * 0.25f, 1e-6f);
}

// A mix of weights (0, 0, 0), (0.5, 0.5, 0.5) and (1, 0, 0) is a two-entry hybrid: the second
// input's surface at 0.5, then the third's tinted red at 1. All weights 0 give black.
TEST_F(CombiningShaderNodes, MixSurfaceWeighsTheActiveInputs) {
    auto* n0 = new ColourNode;
    auto* n1 = new ColourNode;
    auto* n2 = new ColourNode;
    MMix mix(3);
    mix.setChain(0, n0, rgba(0, 0, 0, 1));
    mix.setChain(1, n1, rgba(0.5f, 0.5f, 0.5f, 1));
    mix.setChain(2, n2, rgba(1, 0, 0, 1));
    Surface* s = mix.getSurface(ctx);
    SurfaceHybrid probe;
    ASSERT_TRUE(sameKind(s, probe));
    auto* h = static_cast<SurfaceHybrid*>(s);
    ASSERT_EQ(h->count, 2);
    EXPECT_NE(h->entries[0].surface->isLight(), nullptr) << "the second input's own surface";
    EXPECT_FLOAT_EQ(h->entries[0].percent, 0.5f);
    s_black inner;
    SurfaceColorFilter tint(&inner, rgb(1, 0, 0));
    EXPECT_TRUE(sameKind(h->entries[1].surface, tint));
    EXPECT_FLOAT_EQ(h->entries[1].percent, 1.0f);
    EXPECT_EQ(n0->compiles, 0) << "a zero weight is not compiled";

    MMix dark(2);
    dark.setChain(0, new ColourNode, rgba(0, 0, 0, 1));
    Surface* black = dark.getSurface(ctx);
    ASSERT_NE(black, nullptr);
    EXPECT_TRUE(black->isBlack());
}

// Within one graph's compile a shared node is compiled once per kind and variant and its product
// reused: levels of mixes that each take the level below twice compile the texture at the foot
// once, and the hybrids hold the one product twice. A new compile of the graph starts afresh;
// the two-sided levels' flag walks visit each level once and their size counts each level once.
TEST_F(CombiningShaderNodes, SharedNodesCompileOncePerGraph) {
    auto* foot = new ColourNode;
    const int levels = 19; // 2^20 - 1 nodes unfolded: as large as a graph may be
    MShaderNode* below = foot;
    std::vector<MMix*> mixes;
    for (int i = 0; i < levels; i++) {
        auto* m = new MMix(2);
        m->setChain(0, below, rgba(0.5f, 0.5f, 0.5f, 1));
        m->setChain(1, below, rgba(0.5f, 0.5f, 0.5f, 1));
        mixes.push_back(m);
        below = m;
    }
    typepointer<MShaderNode> top(below);
    Surface* s = ctx.compileSurface(top.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(foot->compiles, 1);
    auto* h = static_cast<SurfaceHybrid*>(s);
    ASSERT_EQ(h->count, 2);
    EXPECT_EQ(h->entries[0].surface, h->entries[1].surface) << "one product for both uses";
    EXPECT_EQ(ctx.problems(), 0);
    ctx.compileSurface(top.get());
    EXPECT_EQ(foot->compiles, 2) << "a second compile of the graph compiles anew";
    EXPECT_EQ(shaderGraphMeasure(top.get(), 1000, uint64_t(1) << 40).size, (uint64_t(1) << (levels + 1)) - 1);
    EXPECT_EQ(shaderGraphProblem(top.get()), nullptr);
    MMix over(2);
    over.setChain(0, top.get(), rgba(1, 1, 1, 1));
    over.setChain(1, top.get(), rgba(1, 1, 1, 1));
    EXPECT_EQ(shaderGraphProblem(&over), shaderGraphTooLargeText);
    EXPECT_EQ(shaderGraphLinkProblem(&over, top.get()), nullptr) << "the input alone leaves room";
    ctx.compileSurface(&over);
    EXPECT_EQ(ctx.problems(), MShaderCompileContext::problemSize) << "refused where it is compiled";
    EXPECT_EQ(foot->compiles, 2);

    MShaderNode* side = new AlphaNode;
    for (int i = 0; i < levels; i++)
        side = new MTwoSide(side, side);
    typepointer<MShaderNode> sides(side);
    EXPECT_EQ(shaderGraphMeasure(side, 1000, uint64_t(1) << 40).size, uint64_t(levels + 1));
    EXPECT_EQ(shaderGraphProblem(side), nullptr);
    uint64_t refusedBefore = ShaderGraphStep::refusedOversized();
    EXPECT_EQ(side->backSideFlags() & 0x20000, 0x20000);
    EXPECT_EQ(ShaderGraphStep::refusedOversized(), refusedBefore) << "each level walked once";
}

// Two sides from one node compile it once, as a front side; different nodes compile each with its
// own side bit. Inside a side being compiled, the node is just that side.
TEST_F(CombiningShaderNodes, TwoSidedNodeCompilesEachSideWithItsBit) {
    auto* front = new AlphaNode;
    MTwoSide same(front, front);
    Texture* t = same.getTexture(ctx);
    TextureDoubleSided probe(nullptr, nullptr);
    ASSERT_TRUE(sameKind(t, probe));
    auto* d = static_cast<TextureDoubleSided*>(t);
    EXPECT_EQ(d->front, d->back);
    EXPECT_EQ(front->flagsSeen, MShaderCompileContext::flagFrontSide);
    EXPECT_EQ(ctx.flags, 0) << "the caller's flags are restored";
    EXPECT_EQ(same.backSideFlags() & 0x20000, 0x20000);

    auto* back = new AlphaNode;
    MTwoSide two(new AlphaNode, back);
    Surface* s = two.getSurface(ctx);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(back->flagsSeen, MShaderCompileContext::flagBackSide);
    ctx.flags = MShaderCompileContext::flagBackSide;
    back->flagsSeen = -1;
    Texture* inside = two.getTexture(ctx);
    EXPECT_EQ(back->flagsSeen, MShaderCompileContext::flagBackSide);
    EXPECT_FALSE(sameKind(inside, probe)) << "the back side alone";
    ctx.flags = 0;
}

// The one-input filters: visibility words, an identity desaturation that adds nothing, a colour
// tint, and the alpha extraction with and without alpha in the input.
TEST_F(CombiningShaderNodes, FiltersWrapTheirInput) {
    MVisibilityFlags hidden(new ColourNode, 3);
    Surface* s = hidden.getSurface(ctx);
    s_black inner;
    SurfaceVisibilityFlags vprobe(&inner);
    ASSERT_TRUE(sameKind(s, vprobe));
    auto* v = static_cast<SurfaceVisibilityFlags*>(s);
    EXPECT_TRUE(v->hiddenOther && v->hiddenMulti);
    EXPECT_FALSE(v->hiddenFinalGather || v->hiddenPhotons);
    MVisibilityFlags none(new ColourNode, 0);
    EXPECT_TRUE(sameKind(none.getSurface(ctx), vprobe)) << "made also for no flags";

    MGIDesaturate identity(new ColourNode, 0.0f, 1.0f, 0.0f);
    EXPECT_NE(identity.getSurface(ctx)->isLight(), nullptr) << "the input's surface itself";
    MGIDesaturate halve(new ColourNode, 0.5f, 1.0f, 0.0f);
    SurfaceGiDesaturate gprobe(&inner, 0, 0, 0);
    EXPECT_TRUE(sameKind(halve.getSurface(ctx), gprobe));

    MFilterColor tint(new ColourNode(rgba(0.5f, 0.5f, 0.5f, 1)), rgb(1, 0.5f, 0));
    Texture* t = tint.getTexture(ctx);
    rgba c;
    ASSERT_NE(t, nullptr);
    t->getcol(&c, vec(0, 0, 0));
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 0.25f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);

    struct Case {
        MShaderNode* input;
        float start, stop, fallback;
        bool filtered;
        float grey; // the constant, when not filtered
    } cases[] = {
        {new ColourNode, 0.0f, 1.0f, 0.3f, false, 0.3f},
        {new AlphaNode, 0.0f, 1.0f, 0.3f, true, 0.0f},
        {new AlphaNode, 0.6f, 0.6f, 0.3f, false, 0.6f},
    };
    TextureFilterAlpha aprobe(nullptr, 0, 1);
    for (Case const& k : cases) {
        MExtractAlpha alpha(k.input, k.start, k.stop, k.fallback);
        EXPECT_EQ(alpha.isMExtractAlpha(), &alpha);
        Texture* a = alpha.getTexture(ctx);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(sameKind(a, aprobe), k.filtered);
        rgb g;
        if (!k.filtered) {
            ASSERT_TRUE(a->color(&g));
            EXPECT_FLOAT_EQ(g.r, k.grey);
        }
    }
}

// A change trace passes through to the inputs; a second trace with the same stamp repeats the
// answer without walking the inputs again.
TEST_F(CombiningShaderNodes, ChangeTraceReachesInputsOnce) {
    // An input reports a change when its stamp is below the trace's.
    auto* steady = new ColourNode;
    steady->modified.counter = 100;
    auto* changed = new ColourNode;
    changed->modified.counter = 10;
    MChain chain(2);
    chain.setChain(0, steady);
    chain.setChain(1, changed);
    DirtTraceOp op;
    op.stamp.counter = 20;
    op.flags = 2;
    chain.dirtOp(op);
    EXPECT_EQ(op.flags & 0xf, 0u) << "the second input reports its change";
    changed->modified.counter = 100;
    DirtTraceOp again;
    again.stamp.counter = 20;
    again.flags = 2;
    chain.dirtOp(again);
    EXPECT_EQ(again.flags & 0xf, 0u) << "the same trace repeats what it found";
    DirtTraceOp later;
    later.stamp.counter = 21;
    later.flags = 2;
    chain.dirtOp(later);
    EXPECT_EQ(later.flags & 0xf, 2u) << "nothing newer now";
}

} // namespace
