/*
 * Checks the material node by setting attributes and inputs, compiling it through a compile
 * context and looking at the concrete surface, blend or texture that results. A result's kind is
 * compared with a probe object through sameKind, and its fields are read through a downcast only
 * once that match holds. Nodes built by the fixture's helper start with one use, which the test
 * gives back with dropUse when it is done. Most compiles share the fixture's context; the tests
 * that depend on per-pass caching or on changed mesh settings build their own.
 */
#include "shading/standard_surface_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "shading/shader_compile_context.h"
#include "shading/standard_texture_node.h"
#include "shading/test_support/colour_node.h"
#include "shading/test_support/same_kind.h"
#include "shading/texture.h"
#include "shading/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_transparent.h"

namespace {

using S = MStandardSurface;

class StandardSurface : public ::testing::Test {
protected:
    StandardSurface() : config(settings()) {}
    // One settings object, built on first use and shared by the whole file. A test that needs
    // other values changes its own OsMeshConfig or a copy of the mesh settings, so the order of
    // the tests does not matter.
    static wsettings& settings() {
        static wsettings s;
        return s;
    }
    // A node with the values set (each must be taken).
    static MStandardSurface* node(std::initializer_list<std::pair<int, double>> values) {
        auto* m = new MStandardSurface;
        // The use taken here belongs to the caller, who must end with dropUse. A refused value
        // fails the test and names its id but does not stop it, so the node is returned in either
        // case.
        m->addUse();
        for (auto const& v : values)
            EXPECT_TRUE(m->setValue(v.first, v.second)) << v.first;
        return m;
    }

    // Must stay declared before ctx: members are built in declaration order, and ctx is
    // constructed from this configuration.
    OsMeshConfig config;
    MShaderCompileContextWithHolder ctx{config, 0};
};

// Values are taken by id within 1 to 33, ray counts as whole numbers within the sampling limit;
// inputs by slot within 1 to 9, each held with one use; clear() restores every default.
TEST_F(StandardSurface, AttributesInputsAndDefaults) {
    MStandardSurface m;
    EXPECT_EQ(static_cast<MShaderNode&>(m).isMStandardSurface(), &m);
    EXPECT_EQ(static_cast<MShaderNode&>(m).isMStandardTexture(), nullptr);
    // The rows run in order on one node. Ids 0 and 34 lie just outside the range, 4.7 is cut to 4
    // rather than rounded to 5, and NaN stands for the values that are not finite. A refused row
    // has no stored value to compare, so its last column is not read.
    const struct {
        int id;
        double value;
        bool taken;
        double stored;
    } cases[] = {
        {0, 1, false, 0},
        {34, 1, false, 0},
        {S::attrDiffuse, 0.5, true, 0.5},
        {S::attrBlurRays, 4.7, true, 4},
        {S::attrBlurMaxRays, 16385, false, 0},
        {S::attrBlurMaxRays, -1, false, 0},
        {S::attrLight, std::numeric_limits<double>::quiet_NaN(), false, 0},
        {S::attrColor + 3, 0.25, true, 0.25},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(m.setValue(c.id, c.value), c.taken) << c.id << " " << c.value;
        if (c.taken) {
            EXPECT_EQ(m.value(c.id), c.stored) << c.id;
        }
    }
    // Both refused ray counts, 16385 and -1, were aimed at this attribute and no row set it
    // successfully, so it must still hold the default 0.
    EXPECT_EQ(m.value(S::attrBlurMaxRays), 0.0) << "a refused value changes nothing";

    ColourNode colour;
    // The test's own use keeps the count of this stack object above zero when m releases it. It is
    // also destroyed before m, being the later local, so m has to let go of it first, which
    // clear() does.
    colour.addUse();
    EXPECT_FALSE(m.setInput(0, &colour));
    EXPECT_FALSE(m.setInput(10, &colour));
    EXPECT_TRUE(m.setInput(S::inputColor, &colour));
    EXPECT_TRUE(m.setInput(S::inputBump, &colour));
    // One use of the test's own plus one for each filled slot: the same node in two slots counts
    // twice, giving 3. Emptying the bump slot then takes back exactly one.
    EXPECT_EQ(colour.getUseCount(), 3u);
    EXPECT_TRUE(m.setInput(S::inputBump, nullptr));
    EXPECT_EQ(colour.getUseCount(), 2u);

    m.clear();
    EXPECT_EQ(colour.getUseCount(), 1u) << "clear releases the inputs";
    // The fractional defaults are written as widened floats because the comparison is exact:
    // double(0.8f) differs from 0.8. Diffuse, blur rays and alpha were changed to 0.5, 4 and 0.25
    // above, so their rows show a real reset.
    const struct {
        int id;
        double value;
    } defaults[] = {{S::attrDiffuse, double(0.8f)},
                    {S::attrIor, 1},
                    {S::attrBumpDepth, 1},
                    {S::attrColor, 1},
                    {S::attrColor + 3, 1},
                    {S::attrDiffuseModel, -1},
                    {S::attrGlossiness, double(0.4f)},
                    {S::attrTransparencyAffects, 15},
                    {S::attrBackSideFlags, 2},
                    {S::attrLight, 0},
                    {S::attrBlurRays, 0}};
    for (auto const& d : defaults)
        EXPECT_EQ(m.value(d.id), d.value) << d.id;
}

// The material flags add the inputs', the emission bit follows the light amount, and the mesh
// settings add ids and the final-gather switches; the back side differs when a layer that shades
// both sides is present, or the material is transparent.
TEST_F(StandardSurface, MaterialAndBackSideFlags) {
    auto* uvTexture = new MStandardTexture;
    // Held by the test for the whole loop, since the material of the UV row takes a use of its own
    // and gives it back when it is dropped.
    uvTexture->addUse();
    MMapping uv;
    uv.kind = MMapping::kindUv;
    uvTexture->setMapping(uv);
    // In the flags column 0x20000 is matNeedUv, in the back side column it is sideDoubleGeometry.
    // A side bit adds the latter only when its layer exists: the default value 2 (translucency)
    // stays 2 until the amount is 0.5, and 0x10 stays alone without light. Transparency adds it
    // even with no side bit set.
    const struct {
        const char* what;
        std::initializer_list<std::pair<int, double>> values;
        bool uvInput;
        int meshBits;
        int flags, backSide;
    } cases[] = {
        {"defaults", {}, false, 0, 0, 2},
        {"light", {{S::attrLight, 1}}, false, 0, S::matEmits, 2},
        {"emission bit without light",
         {{S::attrFlags, S::matEmits | S::matNoCastShadow}},
         false,
         0,
         S::matNoCastShadow,
         2},
        {"mesh switches",
         {},
         false,
         0x20 | 0x4 | 0x8,
         S::matUsesSurfaceIds | S::matNoFgReflections | S::matNoFgRefractions,
         2},
        {"uv input", {}, true, 0, S::matNeedUv, 2},
        {"translucent", {{S::attrTranslucency, 0.5}}, false, 0, 0, 2 | 0x20000},
        {"transparent", {{S::attrTransparency, 0.5}, {S::attrBackSideFlags, 0}}, false, 0, 0, 0x20000},
        {"double-sided diffuse", {{S::attrBackSideFlags, 1}}, false, 0, 0, 1 | 0x20000},
        {"double-sided light, no light", {{S::attrBackSideFlags, 0x10}}, false, 0, 0, 0x10},
    };
    for (auto const& c : cases) {
        MStandardSurface* m = node(c.values);
        if (c.uvInput) m->setInput(S::inputDiffuse, uvTexture);
        // A copy, so one row's mesh bits do not carry over to the next or into the fixture's
        // configuration.
        SettingsOsMesh mesh = config.mesh;
        mesh.bitFlags = c.meshBits;
        EXPECT_EQ(m->flags(mesh), c.flags) << c.what;
        EXPECT_EQ(m->backSideFlags(), c.backSide) << c.what;
        m->dropUse();
    }
    uvTexture->dropUse();
}

// What the layers compile into: a lone full-weight layer is returned as it is, anything else is
// joined in a hybrid; Fresnel weighting takes the Fresnel hybrid; transparency over the layers
// is one transparency hybrid of the clear base and the layers scaled by their weights.
TEST_F(StandardSurface, LayersJoinAsTheirAmountsSay) {
    // Probes for sameKind: only their concrete type matters, not the values they are built with.
    s_black inner;
    SurfaceHybrid hybrid;
    SurfaceFresnelHybrid fresnel;
    SurfaceTransparencyHybrid transparent;
    SurfaceColorFilter tint(&inner, rgb(0.5f, 0.5f, 0.5f));
    SurfaceZeroTransparent clear;

    // The default diffuse amount of 0.8 is the only layer. Being below 1, it cannot be returned
    // bare, so a hybrid with a single entry has to carry the weight.
    MStandardSurface* plain = node({});
    Surface* s = ctx.compileSurface(plain);
    ASSERT_TRUE(sameKind(s, hybrid)) << "weight 0.8 needs the hybrid";
    auto* h = static_cast<SurfaceHybrid*>(s);
    ASSERT_EQ(h->count, 1);
    EXPECT_FLOAT_EQ(h->entries[0].percent, 0.8f);
    EXPECT_NE(h->entries[0].surface->surfaceDiffuseTexture(), nullptr);

    MStandardSurface* full = node({{S::attrDiffuse, 1}});
    s = ctx.compileSurface(full);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(sameKind(s, hybrid));
    EXPECT_NE(s->surfaceDiffuseTexture(), nullptr) << "the diffuse surface itself";

    MStandardSurface* withFresnel = node({{S::attrFresnel, 0.5}, {S::attrReflection, 0.5}});
    EXPECT_TRUE(sameKind(ctx.compileSurface(withFresnel), fresnel));

    // Transparency affects the other layers by default (value 15), so the clear base and the
    // diffuse layer end up in one transparency hybrid. Its texture holds the 0.5, which leaves the
    // diffuse weight of 0.8 to be applied by a colour filter around that layer.
    MStandardSurface* under = node({{S::attrTransparency, 0.5}});
    s = ctx.compileSurface(under);
    ASSERT_TRUE(sameKind(s, transparent)) << "one entry of weight 1 is returned directly";
    auto* t = static_cast<SurfaceTransparencyHybrid*>(s);
    ASSERT_EQ(t->count, 2);
    EXPECT_TRUE(sameKind(t->entries[0].surface, clear));
    EXPECT_TRUE(sameKind(t->entries[1].surface, tint)) << "the diffuse layer scaled by 0.8";
    rgb w;
    ASSERT_TRUE(t->transparency->color(&w));
    EXPECT_FLOAT_EQ(w.r, 0.5f);

    // With nothing affected, the clear layer stands next to the diffuse one and each keeps its own
    // weight. Summing them to 1.3 checks both without fixing their order.
    MStandardSurface* beside = node({{S::attrTransparency, 0.5}, {S::attrTransparencyAffects, 0}});
    s = ctx.compileSurface(beside);
    ASSERT_TRUE(sameKind(s, hybrid));
    h = static_cast<SurfaceHybrid*>(s);
    ASSERT_EQ(h->count, 2);
    float weights = h->entries[0].percent + h->entries[1].percent;
    EXPECT_FLOAT_EQ(weights, 0.8f + 0.5f) << "the layers add";

    for (MStandardSurface* m : {plain, full, withFresnel, under, beside})
        m->dropUse();
}

// Specular exponents from glossiness, blurred reflection sampling from the material or the final
// gather, and the transparency a colour's alpha gives.
TEST_F(StandardSurface, AmountsBecomeTheSurfaceParameters) {
    // The exponent is 2 to the power of ten times the glossiness: 0.4 gives 2^4 = 16, 0 gives 1
    // and 1 gives 2^10 = 1024. The upper limit of 12.7 follows from this, as 2^127 still fits a
    // float.
    const struct {
        double glossiness;
        float exponent;
    } glossy[] = {{0.4, 16.0f}, {0.0, 1.0f}, {1.0, 1024.0f}};
    for (auto const& g : glossy) {
        // Diffuse is switched off and specularity set to 1, so the specular layer is alone at full
        // weight and comes back without a hybrid around it.
        MStandardSurface* m =
            node({{S::attrDiffuse, 0}, {S::attrSpecularity, 1}, {S::attrGlossiness, g.glossiness}});
        Surface* s = ctx.compileSurface(m);
        SurfaceSpecular probe(0);
        ASSERT_TRUE(sameKind(s, probe)) << g.glossiness;
        EXPECT_FLOAT_EQ(static_cast<SurfaceSpecular*>(s)->exponent, g.exponent) << g.glossiness;
        m->dropUse();
    }

    s_astatreflect blurProbe(0, nullptr, 0, AdaptiveVarianceInfo{0, 0, 0});
    MStandardSurface* own = node({{S::attrDiffuse, 0},
                                  {S::attrReflection, 1},
                                  {S::attrReflectionBlur, 1},
                                  {S::attrBlurRays, 4},
                                  {S::attrBlurMaxRays, 16},
                                  {S::attrBlurTolerance, 0.1}});
    Surface* s = ctx.compileSurface(own);
    ASSERT_TRUE(sameKind(s, blurProbe));
    AdaptiveVarianceInfo const& a = static_cast<s_astatreflect*>(s)->sampling;
    EXPECT_EQ(a.minSamples, 4);
    EXPECT_EQ(a.maxSamples, 16);
    // The tolerance is stored squared, to be compared with a variance: 0.1 becomes 0.01.
    EXPECT_FLOAT_EQ(a.varianceThreshold, 0.1f * 0.1f);
    // A maximum of 0 hands the sampling over to the final gather. The material's minimum of 4 is
    // still set, yet both counts are then expected from the configuration.
    own->setValue(S::attrBlurMaxRays, 0);
    s = ctx.compileSurface(own);
    ASSERT_TRUE(sameKind(s, blurProbe));
    EXPECT_EQ(static_cast<s_astatreflect*>(s)->sampling.maxSamples, config.finalGather.rays.maxSamples);
    EXPECT_EQ(static_cast<s_astatreflect*>(s)->sampling.minSamples, config.finalGather.rays.minSamples);
    own->dropUse();

    // Alpha 0.25 without a colour input: three quarters of the light passes.
    MStandardSurface* seeThrough = node({{S::attrColor + 3, 0.25}});
    Blend* b = ctx.getBlend(seeThrough);
    b_superficial superficial(0, nullptr);
    ASSERT_TRUE(sameKind(b, superficial));
    rgb c;
    ASSERT_TRUE(static_cast<b_superficial*>(b)->texture->color(&c));
    EXPECT_FLOAT_EQ(c.g, 0.75f);
    seeThrough->dropUse();

    // noCastShadow: light passes, photons go through.
    MStandardSurface* noShadow = node({{S::attrFlags, S::matNoCastShadow}});
    Blend plainBlend;
    s_photontransparent2 through(&blurProbe);
    EXPECT_TRUE(sameKind(ctx.getBlend(noShadow), plainBlend));
    EXPECT_TRUE(sameKind(ctx.compileSurface(noShadow), through));
    // The counterpart without the flag: a default material gives the total blend, so the plain
    // blend above is due to the flag alone.
    MStandardSurface* opaque = node({});
    b_total total;
    EXPECT_TRUE(sameKind(ctx.getBlend(opaque), total));
    noShadow->dropUse();
    opaque->dropUse();
}

// A forced colour compiles the colour input in the colours-only variant, and the caller's flags
// come back; a white colour adds nothing to the input's texture.
TEST_F(StandardSurface, ForcedColourCompilesTheInputColoursOnly) {
    class FlagNode : public MTexture {
    public:
        Texture* getTexture(MShaderCompileContext& c) const override {
            seen = c.flags;
            return c.make<TextureColor>(rgba(0.5f, 0.5f, 0.5f, 1));
        }
        // Starts at -1 because 0 is an expected result; a node that was never compiled would
        // otherwise pass the unforced case.
        mutable int seen = -1;
    };
    for (double force : {0.0, 1.0}) {
        MStandardSurface* m = node({{S::attrForceColor, force}});
        // The input slot takes the only use of this node, so it goes away with the material and
        // seen must be read before m is dropped.
        auto* in = new FlagNode;
        m->setInput(S::inputColor, in);
        // The colour texture is cached per compile pass, so each round needs a new context to be
        // sure the input is compiled.
        MShaderCompileContextWithHolder fresh(config, 0);
        Texture* t = m->getColorTexture(fresh);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(in->seen, force > 0 ? MShaderCompileContext::flagColoursOnly : 0);
        EXPECT_EQ(fresh.flags, 0);
        rgb c;
        ASSERT_TRUE(t->color(&c));
        EXPECT_FLOAT_EQ(c.r, 0.5f);
        m->dropUse();
    }
}

// The mesh settings' override word replaces the material: a plain coloured surface (in the
// override colour with 0x4), an opaque blend with 0x1, no specular layer with 0x40, no light layer
// with 0x20.
TEST_F(StandardSurface, OverrideWordReplacesTheMaterial) {
    MStandardSurface* m = node({{S::attrDiffuse, 0}, {S::attrSpecularity, 1}, {S::attrTransparency, 0.5}});
    // Light is the only layer here, so the 0x20 row leaves nothing to join and expects the black
    // surface with an opaque blend.
    MStandardSurface* lit = node({{S::attrDiffuse, 0}, {S::attrLight, 2}});
    SurfaceColored coloured(nullptr);
    SurfaceTransparencyHybrid overLayers;
    SurfaceHybrid alone;
    s_black black;
    b_total total;
    // Word 0x1 changes only the blend; the surface stays the transparency hybrid. With 0x40 the
    // specular layer goes and the clear layer remains at 0.5, below full weight, so it needs a
    // plain hybrid.
    const struct {
        const char* what;
        int word;
        MStandardSurface* node;
        Surface const* probe;
        bool opaque;
    } cases[] = {
        {"none: specular under the transparency", 0, m, &overLayers, false},
        {"coloured", 0x8, m, &coloured, false},
        {"override colour", 0x8 | 0x4, m, &coloured, false},
        {"opaque", 0x1, m, &overLayers, true},
        {"no specular: the clear layer alone at 0.5", 0x40, m, &alone, false},
        {"no light: nothing left", 0x20, lit, &black, true},
    };
    for (auto const& c : cases) {
        OsMeshConfig over(settings());
        over.mesh.overrideSurface = c.word;
        over.mesh.overrideColor = rgb(0.25f, 0.5f, 0.75f);
        MShaderCompileContextWithHolder octx(over, 0);
        Surface* s = octx.compileSurface(c.node);
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_TRUE(sameKind(s, *c.probe)) << c.what;
        if (c.probe == &coloured) {
            rgb col;
            ASSERT_TRUE(static_cast<SurfaceColored*>(s)->texture->color(&col)) << c.what;
            // Without 0x4 the colour is the material's own default of 1. The three override
            // channels differ, so a green of 0.5 also rules out swapped channels.
            EXPECT_FLOAT_EQ(col.g, c.word & 0x4 ? 0.5f : 1.0f) << c.what;
        }
        // Comparing two booleans checks both directions: rows that are not opaque must not produce
        // the total blend.
        EXPECT_EQ(sameKind(octx.getBlend(c.node), total), c.opaque) << c.what;
    }
    m->dropUse();
    lit->dropUse();
}

} // namespace
