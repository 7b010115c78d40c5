#include "lightwave/object/lwo2_surface_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gi/diffuse_creator.h"

#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "lightwave/object/host_shading.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/plugin_records.h"
#include "lightwave/object/test_support/surface_converting.h"
#include "render/extra_buffers.h"
#include "scene/object_holder.h"
#include "script/script_symbol.h"
#include "script/symbol_objects.h"
#include "shapes/shape_object.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/hit_ray.h"
#include "shading/test_support/same_kind.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"
#include "shading/tone_mapper.h"
#include "shading/tone_mapper_nodes.h"
#include "shading/blend.h"
#include "surfaces/blend_dissolve.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_final_gathered.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_side_switch.h"
#include "surfaces/surface_transparent.h"

namespace {

using Ch = OsLwo2Surface::Channel;

// One object's surfaces converted in a group with the default settings.
struct Converting : SurfaceConverting {
    OsLwo2Surface* surface(float diffuse = 1.0f) {
        OsLwo2Surface* s = info.allocSurface();
        s->channels[Ch::chDiffuse].value = diffuse;
        s->color = vec(1.0f, 1.0f, 1.0f);
        return s;
    }
    // An image block of the channel without image: the channel's value shows.
    OsLwo2BlokElement* block(OsLwo2Surface* s, const char (&channel)[5]) {
        OsLwo2BlokElement* b = s->allocBlok();
        b->channel = lwoId(channel);
        EXPECT_TRUE(s->loadBloks());
        return b;
    }
};

// The colour a texture gives at a hit.
rgb colourAt(const Texture* t) {
    rgba c;
    t->getcol(&c, hitRay());
    return rgb(c.r, c.g, c.b);
}

const SurfaceHybrid probeHybrid;
const SurfaceTransparencyHybrid probeTransparency;
s_black probeBlack;
const SurfaceMirror probeMirror;
const SurfaceZeroTransparent probeZero;
const SurfaceColorFilter probeColourFilter(&probeBlack, rgb(1, 1, 1));
const SurfaceSpecularLw probeSpecular(1.0f);
const s_astatreflect probeGlossy(0, nullptr, 0.0f, AdaptiveVarianceInfo{1, 1, 0.0f});
const SurfacePmAproximateSmoothSwitch probeSmooth(nullptr);
const SurfaceSideFlipSwitch probeFlip;
const SurfaceGlass probeGlass(0, nullptr, 1.0f);
const SurfaceBumpMap probeBump(nullptr, nullptr, 0.0f);
const s_photontransparent2 probePhotons(nullptr);
const SurfaceVisibilityFlags probeVisibility(nullptr);

// The diffuse surface the settings' model gives, for comparing kinds.
Surface* plainDiffuse(Converting& c) {
    DiffuseCreator creator(&c.ctx);
    return creator.newShaded(c.ctx.make<TextureColor>(rgba(1, 1, 1, 1)), ShadedModelInfo{});
}

TEST(LwSurfaceConversion, LayersByChannelValue) {
    Converting c;
    Surface* diffuse = plainDiffuse(c);
    ASSERT_NE(diffuse, nullptr);

    // Nothing used: black.
    EXPECT_TRUE(sameKind(c.convert(c.surface(0.0f)), probeBlack));

    // One layer of weight 1 is the layer itself; any other weight filters it.
    Surface* full = c.convert(c.surface(1.0f));
    EXPECT_TRUE(sameKind(full, *diffuse));
    Surface* part = c.convert(c.surface(0.8f));
    ASSERT_TRUE(sameKind(part, probeColourFilter));
    expectRgb(static_cast<SurfaceColorFilter*>(part)->colour, rgb(0.8f, 0.8f, 0.8f));
    EXPECT_TRUE(sameKind(static_cast<SurfaceColorFilter*>(part)->inner, *diffuse));

    // Diffuse and specular: a hybrid of the specular (its weight) and the diffuse (weight 1); the
    // glossiness sets the exponent 2^(10 g + 2).
    OsLwo2Surface* shiny = c.surface(1.0f);
    shiny->channels[Ch::chSpecularity].value = 0.5f;
    shiny->channels[Ch::chGlossiness].value = 0.4f;
    Surface* s = c.convert(shiny);
    ASSERT_TRUE(sameKind(s, probeHybrid));
    auto* h = static_cast<SurfaceHybrid*>(s);
    ASSERT_EQ(h->count, 2);
    ASSERT_TRUE(sameKind(h->entries[0].surface, probeSpecular));
    EXPECT_FLOAT_EQ(static_cast<SurfaceSpecularLw*>(h->entries[0].surface)->exponent, 64.0f);
    EXPECT_FLOAT_EQ(h->entries[0].percent, 0.5f);
    EXPECT_TRUE(sameKind(h->entries[1].surface, *diffuse));
    EXPECT_FLOAT_EQ(h->entries[1].percent, 1.0f);

    // The override bits drop layers: no specular (0x40), the plain diffuse only (0x400), a flat
    // colour (0x8).
    c.config.mesh.overrideSurface = 0x40;
    EXPECT_TRUE(sameKind(c.convert(shiny), *diffuse));
    c.config.mesh.overrideSurface = 0x400;
    EXPECT_TRUE(sameKind(c.convert(shiny), *diffuse));
    c.config.mesh.overrideSurface = 0x8;
    SurfaceColored flat(nullptr);
    EXPECT_TRUE(sameKind(c.convert(shiny), flat));
}

TEST(LwSurfaceConversion, ReflectionFormsByBlurAndScene) {
    Converting c;
    struct Case {
        float blur;
        int effects;
        int overrideBits;
        const void* probe; // the kind inside the weight filter, null for no reflection
        const char* what;
    } cases[] = {
        {0.0f, 15, 0, &probeMirror, "sharp"},
        {0.05f, 15, 0, &probeGlossy, "blurred below the threshold"},
        {1.5f, 15, 0, &probeSmooth, "blurred past the threshold"},
        {1.5f, 15, 0x10, &probeMirror, "plain mirrors forced"},
        {0.0f, 15 & ~0x2, 0, nullptr, "no reflections in the scene"},
        {0.0f, 15, 0x80, nullptr, "no reflection layer"},
    };
    for (const Case& k : cases) {
        c.object.lw.rayTraceEffects = k.effects;
        c.config.mesh.overrideSurface = k.overrideBits;
        OsLwo2Surface* s = c.surface(0.0f);
        s->channels[Ch::chReflection].value = 0.3f;
        s->channels[Ch::chReflectionBlur].value = k.blur;
        Surface* r = c.convert(s);
        if (!k.probe) {
            EXPECT_TRUE(sameKind(r, probeBlack)) << k.what;
            continue;
        }
        ASSERT_TRUE(sameKind(r, probeColourFilter)) << k.what;
        expectRgb(static_cast<SurfaceColorFilter*>(r)->colour, rgb(0.3f, 0.3f, 0.3f));
        Surface* inner = static_cast<SurfaceColorFilter*>(r)->inner;
        EXPECT_EQ(*reinterpret_cast<void* const*>(inner), *reinterpret_cast<void* const*>(k.probe)) << k.what;
        if (k.probe == &probeGlossy) {
            EXPECT_FLOAT_EQ(static_cast<s_astatreflect*>(inner)->w, SurfaceBlurringFilter::transform(0.05f));
        }
    }
}

TEST(LwSurfaceConversion, TransparencyAndLuminosity) {
    Converting c;
    Surface* diffuse = plainDiffuse(c);

    // Transparency over a diffuse layer: one hybrid entry of weight 1 holding the transmission and
    // the diffuse surface, weighed by the transparency.
    OsLwo2Surface* glassy = c.surface(1.0f);
    glassy->channels[Ch::chTransparency].value = 0.5f;
    glassy->channels[Ch::chRefractionIndex].value = 1.0f;
    Surface* s = c.convert(glassy);
    ASSERT_TRUE(sameKind(s, probeTransparency));
    auto* h = static_cast<SurfaceTransparencyHybrid*>(s);
    ASSERT_EQ(h->count, 2);
    EXPECT_EQ(h->opaqueCount, 1);
    EXPECT_TRUE(sameKind(h->entries[0].surface, probeZero));
    EXPECT_TRUE(sameKind(h->entries[1].surface, *diffuse));
    EXPECT_EQ(h->backOpaqueOff, 1);
    expectRgb(colourAt(h->transparency), rgb(0.5f, 0.5f, 0.5f));

    // A refraction index other than 1 refracts; without refraction in the scene the transmission
    // is black.
    glassy->channels[Ch::chRefractionIndex].value = 1.5f;
    h = static_cast<SurfaceTransparencyHybrid*>(c.convert(glassy));
    ASSERT_TRUE(sameKind(h->entries[0].surface, probeGlass));
    EXPECT_FLOAT_EQ(static_cast<SurfaceGlass*>(h->entries[0].surface)->ior, 1.5f);
    c.object.lw.rayTraceEffects = 15 & ~0x4;
    h = static_cast<SurfaceTransparencyHybrid*>(c.convert(glassy));
    EXPECT_TRUE(sameKind(h->entries[0].surface, probeBlack));
    c.object.lw.rayTraceEffects = 15;

    // Fully clear without blocks: the transmission alone, and no luminosity.
    OsLwo2Surface* clear = c.surface(0.0f);
    clear->channels[Ch::chTransparency].value = 1.0f;
    clear->channels[Ch::chRefractionIndex].value = 1.0f;
    clear->channels[Ch::chLuminosity].value = 1.0f;
    EXPECT_TRUE(sameKind(c.convert(clear), probeZero));

    // Luminosity shines where the surface is not transparent: L x (1 - T).
    OsLwo2Surface* lit = c.surface(0.0f);
    lit->color = vec(0.2f, 0.4f, 0.6f);
    lit->channels[Ch::chLuminosity].value = 0.5f;
    lit->channels[Ch::chTransparency].value = 0.5f;
    lit->channels[Ch::chRefractionIndex].value = 1.0f;
    lit->channels[Ch::chTransparency].bloks.count = 0;
    c.object.lw.backSidePureTransmission = 0;
    s = c.convert(lit);
    ASSERT_TRUE(sameKind(s, probeHybrid));
    h = nullptr;
    auto* hy = static_cast<SurfaceHybrid*>(s);
    ASSERT_EQ(hy->count, 2);
    EXPECT_TRUE(sameKind(hy->entries[0].surface, probeZero));
    EXPECT_FLOAT_EQ(hy->entries[0].percent, 0.5f);
    LemSurfaceInfo* lem = hy->entries[1].surface->isLight();
    ASSERT_NE(lem, nullptr);
    expectRgb(colourAt(lem->texture), rgb(0.05f, 0.1f, 0.15f));
}

TEST(LwSurfaceConversion, ObjectWrappers) {
    Converting c;
    Surface* diffuse = plainDiffuse(c);

    // Both sides: a side-flip switch whose two entries are the same surface.
    OsLwo2Surface* two = c.surface(1.0f);
    two->sides = 3;
    Surface* s = c.convert(two);
    ASSERT_TRUE(sameKind(s, probeFlip));
    auto* flip = static_cast<SurfaceSideFlipSwitch*>(s);
    EXPECT_EQ(flip->entries[0].surface, flip->entries[1].surface);

    // A dissolve of 0 adds nothing; any other puts the surface behind a transparency of d.
    OsLwo2Surface* one = c.surface(1.0f);
    EXPECT_TRUE(sameKind(c.convert(one), *diffuse));
    c.object.dissolve = 0.25f;
    s = c.convert(one);
    ASSERT_TRUE(sameKind(s, probeTransparency));
    auto* d = static_cast<SurfaceTransparencyHybrid*>(s);
    EXPECT_TRUE(sameKind(d->entries[1].surface, *diffuse));
    expectRgb(colourAt(d->transparency), rgb(0.25f, 0.25f, 0.25f));
    EXPECT_EQ(d->backTransparent, 1);
    c.object.dissolve = 0.0f;

    // An object that casts no shadow lets photons through; unseen by camera hides it from the
    // camera's lookups.
    c.object.shadowFlags = 0x20000;
    s = c.convert(one);
    ASSERT_TRUE(sameKind(s, probeVisibility));
    auto* v = static_cast<SurfaceVisibilityFlags*>(s);
    EXPECT_EQ(v->hiddenMulti, 1);
    EXPECT_EQ(v->hiddenOther, 0);
    EXPECT_EQ(v->hiddenFinalGather, 0);
    EXPECT_EQ(v->hiddenPhotons, 0);
    EXPECT_TRUE(sameKind(v->inner, probePhotons));

    // A bump of 1 with blocks: strength -3.
    c.object.shadowFlags = 0x2;
    OsLwo2Surface* bumpy = c.surface(1.0f);
    bumpy->channels[Ch::chBump].value = 1.0f;
    EXPECT_TRUE(sameKind(c.convert(bumpy), *diffuse)); // a value without blocks bumps nothing
    c.block(bumpy, "BUMP");
    s = c.convert(bumpy);
    ASSERT_TRUE(sameKind(s, probeBump));
    EXPECT_FLOAT_EQ(static_cast<SurfaceBumpMap*>(s)->strength, -3.0f);
    EXPECT_TRUE(sameKind(static_cast<SurfaceBumpMap*>(s)->inner, *diffuse));

    // The ids wrapper only when something asks for it.
    extra_buf_flags none{0}, edge{20};
    EXPECT_EQ(c.converter().addSurfaceIdsFilter(one, none, diffuse), diffuse);
    s = c.converter().addSurfaceIdsFilter(one, edge, diffuse);
    SurfaceExtraBuffersData probeIds;
    ASSERT_TRUE(sameKind(s, probeIds));
    EXPECT_EQ(static_cast<SurfaceExtraBuffersData*>(s)->extra.v, 15);
}

// A script surface named in the surface's comment replaces the whole conversion; a symbol that is
// no surface gives none; a name the object's symbols lack converts as usual. (Material nodes are
// shown by the LightWave end-to-end test.)
TEST(LwSurfaceConversion, ScriptMaterialsReplaceTheSurface) {
    Converting c;
    SymbolHolder symbols(0);
    SurfaceMirror chrome;
    auto* surfaceCore = new sl_surface;
    surfaceCore->setdata(&chrome);
    symbols.replace("chrome", new ScriptSymbol(surfaceCore));
    symbols.replace("paint", new ScriptSymbol(new sl_texture));
    c.object.symbols = &symbols;
    OsLwo2Surface* s = c.surface(1.0f);
    s->replacementName = "chrome";
    EXPECT_EQ(c.convert(s), &chrome);
    s->replacementName = "paint";
    EXPECT_EQ(c.convert(s), nullptr);
    s->replacementName = "elsewhere";
    EXPECT_TRUE(sameKind(c.convert(s), *plainDiffuse(c)));
    // A surface object of this group serves; one of another group, which may go first, does not.
    ObjectHolder other;
    auto* own = new sl_surface;
    own->setdata(&chrome);
    own->setHolder(&c.group);
    symbols.replace("own", new ScriptSymbol(own));
    auto* foreign = new sl_surface;
    foreign->setdata(&chrome);
    foreign->setHolder(&other);
    symbols.replace("foreign", new ScriptSymbol(foreign));
    s->replacementName = "own";
    EXPECT_EQ(c.convert(s), &chrome);
    s->replacementName = "foreign";
    EXPECT_EQ(c.convert(s), nullptr);
}

// The surface's plug-in data wraps its diffuse layer (photon multipliers, then the indirect-ray
// desaturation) and its caustics; translucency is shaded from the far side; additive
// transparency enters as a transmission of full alpha.
TEST(LwSurfaceConversion, PluginDataTranslucencyAndAdditiveTransparency) {
    Converting c;
    Surface* diffuse = plainDiffuse(c);
    XSurfacePhotonMultiplier photons;
    photons.diffuseNumber.value = 2.5;
    photons.diffusePower.value = 3.0;
    GIDesaturateData gi;
    gi.desaturate.value = 0.3;
    OsLwo2Surface* s = c.surface(1.0f);
    s->photonMultiplier = &photons;
    s->indirectRays = &gi;
    Surface* out = c.convert(s);
    const SurfaceGiDesaturate probeGi(nullptr, 0, 0, 0);
    const SurfacePhotonMultiplier probeMultiplier(nullptr, 1.0f, 1.0f);
    ASSERT_TRUE(sameKind(out, probeGi));
    auto* g = static_cast<SurfaceGiDesaturate*>(out);
    EXPECT_FLOAT_EQ(g->t, 0.3f);
    EXPECT_FLOAT_EQ(g->f, 1.0f);
    EXPECT_FLOAT_EQ(g->m, 3.4028235e38f);
    ASSERT_TRUE(sameKind(g->inner, probeMultiplier));
    auto* m = static_cast<SurfacePhotonMultiplier*>(g->inner);
    EXPECT_FLOAT_EQ(m->photonScale, 1.2f);
    EXPECT_EQ(m->copies, 2);
    EXPECT_FLOAT_EQ(m->extraCopyChance, 0.5f);
    EXPECT_FLOAT_EQ(m->weightScale, 2.5f);
    EXPECT_FLOAT_EQ(m->colourScale, 3.0f);
    EXPECT_TRUE(sameKind(m->inner, *diffuse));
    // Only the dynamic-range limit: (0, 1, level); multipliers of 1 and nothing else: no wrapper.
    gi.desaturate.value = 0.0;
    gi.limitRange.value = 1;
    gi.level.value = 0.75;
    photons.diffuseNumber.value = 1.0;
    photons.diffusePower.value = 1.0;
    out = c.convert(s);
    ASSERT_TRUE(sameKind(out, probeGi));
    EXPECT_FLOAT_EQ(static_cast<SurfaceGiDesaturate*>(out)->m, 0.75f);
    EXPECT_TRUE(sameKind(static_cast<SurfaceGiDesaturate*>(out)->inner, *diffuse));
    gi.limitRange.value = 0;
    EXPECT_TRUE(sameKind(c.convert(s), *diffuse));

    SurfaceOptionsData options;
    options.reflectRefractCaustics.value = 0;
    s->surfaceOptions = &options;
    const SurfaceCausticsCauseDisable probeCaustics(nullptr);
    EXPECT_TRUE(sameKind(c.convert(s), probeCaustics));
    s->surfaceOptions = nullptr;

    OsLwo2Surface* t = c.surface(0.0f);
    t->channels[Ch::chTranslucency].value = 0.5f;
    out = c.convert(t);
    ASSERT_TRUE(sameKind(out, probeColourFilter));
    const SurfaceTranslucencyFlipSwitch probeFar(nullptr);
    EXPECT_TRUE(sameKind(static_cast<SurfaceColorFilter*>(out)->inner, probeFar));

    OsLwo2Surface* a = c.surface(0.0f);
    a->channels[Ch::chAdditiveTransparency].value = 0.4f;
    out = c.convert(a);
    ASSERT_TRUE(sameKind(out, probeColourFilter));
    expectRgb(static_cast<SurfaceColorFilter*>(out)->colour, rgb(0.4f, 0.4f, 0.4f));
    const SurfaceAlphaValueFilter probeAlpha(nullptr);
    ASSERT_TRUE(sameKind(static_cast<SurfaceColorFilter*>(out)->inner, probeAlpha));
    EXPECT_TRUE(
        sameKind(static_cast<SurfaceAlphaValueFilter*>(static_cast<SurfaceColorFilter*>(out)->inner)->inner,
                 probeZero));
}

TEST(LwShadowBlends, FormsBySurfaceAndObject) {
    Converting c;
    const Blend plain;
    const b_total total;
    const b_sstotal single(1);
    const b_superficial through(0, nullptr);
    const b_sssuperficial throughFront(0, nullptr, 0);
    const b_dissolve dissolved(nullptr, 0, 0.0f);

    OsLwo2Surface* opaque = c.surface();
    c.object.lw.backSidePureTransmission = 1;
    Blend* b = c.blend(opaque);
    ASSERT_TRUE(sameKind(b, single));
    EXPECT_EQ(static_cast<b_sstotal*>(b)->side, 1);
    c.object.lw.backSidePureTransmission = 0;
    EXPECT_TRUE(sameKind(c.blend(opaque), total));
    opaque->sides = 3;
    c.object.lw.backSidePureTransmission = 1;
    EXPECT_TRUE(sameKind(c.blend(opaque), total));

    OsLwo2Surface* clear = c.surface();
    clear->channels[Ch::chTransparency].value = 1.0f;
    EXPECT_TRUE(sameKind(c.blend(clear), plain));

    OsLwo2Surface* glass = c.surface();
    glass->channels[Ch::chTransparency].value = 0.5f;
    glass->channels[Ch::chRefractionIndex].value = 1.5f;
    b = c.blend(glass);
    ASSERT_TRUE(sameKind(b, throughFront));
    EXPECT_EQ(static_cast<b_superficial*>(b)->surfaceUsesMapsFlags, USES_REFRACTION);
    expectRgb(colourAt(static_cast<b_superficial*>(b)->texture), rgb(0.5f, 0.5f, 0.5f));
    c.object.lw.backSidePureTransmission = 0;
    EXPECT_TRUE(sameKind(c.blend(glass), through));

    // An object that casts no shadows: the plain blend whatever the surface.
    c.object.shadowFlags = 0;
    EXPECT_TRUE(sameKind(c.blend(glass), plain));
    c.object.shadowFlags = 0x2;

    // Dissolve: wrapped, or folded into the transmission (d + (1 - d) T) with bitFlags 0x40.
    c.object.dissolve = 0.25f;
    b = c.blend(opaque);
    ASSERT_TRUE(sameKind(b, dissolved));
    EXPECT_FLOAT_EQ(static_cast<b_dissolve*>(b)->dissolve, 0.25f);
    c.config.mesh.bitFlags = 0x40;
    b = c.blend(glass);
    ASSERT_TRUE(sameKind(b, through));
    expectRgb(colourAt(static_cast<b_superficial*>(b)->texture), rgb(0.625f, 0.625f, 0.625f));
    b = c.blend(c.surface());
    ASSERT_TRUE(sameKind(b, through));
    expectRgb(colourAt(static_cast<b_superficial*>(b)->texture), rgb(0.25f, 0.25f, 0.25f));

    // Override 0x1: opaque whatever the surface, on the side the bit flags give.
    c.config.mesh.overrideSurface = 0x1;
    c.config.mesh.bitFlags = 2;
    b = c.blend(clear);
    ASSERT_TRUE(sameKind(b, single));
    EXPECT_EQ(static_cast<b_sstotal*>(b)->side, -1);
}

TEST(LwSurfaceFilters, ColourFilterAndTextureMixes) {
    Converting c;
    Lwo2SurfaceConverter& k = c.converter();
    OsLwo2Surface* s = c.surface();
    Texture* colour = c.ctx.make<TextureColor>(rgba(0.2f, 0.4f, 0.8f, 1.0f));
    s_black inner;
    // The filter colour is colour x amount + 1 - amount: white for 0, the colour for 1.
    for (float amount : {0.0f, 1.0f, 0.5f}) {
        OsLwo2Channel a;
        a.value = amount;
        Surface* f = k.addColorFilter(s, &inner, colour, "ColorFilter", a, 0);
        ASSERT_NE(f, nullptr);
        const Texture* t = static_cast<SurfaceTextureFilter*>(f)->texture;
        const float w = 1.0f - amount;
        expectRgb(colourAt(t), rgb(0.2f * amount + w, 0.4f * amount + w, 0.8f * amount + w));
    }
    // Seen through on both sides with the back-side switch: the front filtered, the back not.
    s->sides = 3;
    OsLwo2Channel one;
    one.value = 1.0f;
    Surface* sw = k.addColorFilter(s, &inner, colour, "ColorFilter", one, 1);
    SurfaceSideSwitch probeSide;
    ASSERT_TRUE(sameKind(sw, probeSide));
    EXPECT_EQ(static_cast<SurfaceSideSwitch*>(sw)->entries[1].surface, &inner);

    // The two mixes fold constants, keep a for a null b and otherwise combine per sample.
    Texture* a = c.ctx.make<TextureColor>(rgba(0.5f, 0.25f, 1.0f, 1.0f));
    Texture* b = c.ctx.make<TextureColor>(rgba(0.2f, 0.5f, 1.0f, 1.0f));
    expectRgb(colourAt(k.mixMultiplyInverted(a, b)), rgb(0.4f, 0.125f, 0.0f));
    expectRgb(colourAt(k.mixMultiplyAndAddInverted(a, b)), rgb(0.9f, 0.625f, 1.0f));
    EXPECT_EQ(k.mixMultiplyInverted(a, nullptr), a);
    rgb probe;
    Texture* varying = c.ctx.make<TextureLinearCombineTexture<TextureCombineMultiply>>(a, b);
    Texture* mixed = k.mixMultiplyInverted(varying, b);
    EXPECT_FALSE(mixed->color(&probe));
    expectRgb(colourAt(mixed), rgb(0.5f * 0.2f * 0.8f, 0.25f * 0.5f * 0.5f, 0.0f));
}

TEST(LwSurfaceFilters, HostTableSlots) {
    Converting c;
    OsLwo2Surface* s = c.surface(0.0f);
    s->channels[Ch::chSpecularity].value = 0.5f;
    s->channels[Ch::chTransparency].value = 0.25f;
    LwSurfaceTextures table;
    OsLwo2BlendSurfaceShares shares;
    c.converter().createTextures(&shares, s, &table, 0);
    // Channels without blocks give no texture in the table's mode; slots of unused channels and
    // the host node slots stay empty.
    for (int i = 0; i < LwSurfaceTextures::slotCount; ++i)
        EXPECT_EQ(table.slot[i], nullptr) << i;
    c.block(s, "TRAN");
    c.block(s, "COLR");
    c.converter().createTextures(&shares, s, &table, 1);
    EXPECT_EQ(table.slot[LwSurfaceTextures::slotColor], nullptr);
    EXPECT_NE(table.slot[LwSurfaceTextures::slotTransparency], nullptr);
    c.converter().createTextures(&shares, s, &table, 0);
    EXPECT_NE(table.slot[LwSurfaceTextures::slotColor], nullptr);
    EXPECT_EQ(table.slot[LwSurfaceTextures::slotColor], shares.colorTexture);
    EXPECT_EQ(table.slot[LwSurfaceTextures::slotDiffuse], nullptr);
}

// Matte objects and the override colour replace the surface's colour; with the wire bit the
// colour fills a wire pattern; the tone filter sees base colours through the tone node.
TEST(LwSurfaceFilters, BaseColourOverrides) {
    Converting c;
    OsLwo2Surface* s = c.surface();
    s->color = vec(0.1f, 0.2f, 0.3f);
    OsLwo2BlendSurfaceShares shares;
    expectRgb(colourAt(c.converter().colorTexture(s, &shares, 0)), rgb(0.1f, 0.2f, 0.3f));
    c.config.mesh.overrideSurface = 0x4;
    c.config.mesh.overrideColor = rgb(0.5f, 0.6f, 0.7f);
    shares = OsLwo2BlendSurfaceShares();
    expectRgb(colourAt(c.converter().colorTexture(s, &shares, 0)), rgb(0.5f, 0.6f, 0.7f));
    shares = OsLwo2BlendSurfaceShares();
    EXPECT_EQ(c.converter().colorTexture(s, &shares, Lwo2TextureBuilder::modeNoPlainColor), nullptr);
    c.config.mesh.overrideSurface = 0;
    c.object.texture.matteObject = true;
    c.object.texture.matteColor = rgb(0.0f, 1.0f, 0.0f);
    shares = OsLwo2BlendSurfaceShares();
    expectRgb(colourAt(c.converter().colorTexture(s, &shares, 0)), rgb(0.0f, 1.0f, 0.0f));
    // A matte object is a flat colour.
    SurfaceColored flat(nullptr);
    EXPECT_TRUE(sameKind(c.convert(s), flat));
    c.config.mesh.overrideSurface = 0x1000;
    c.config.mesh.wireColor = rgb(1, 0, 0);
    shares = OsLwo2BlendSurfaceShares();
    Texture* wire = c.converter().colorTexture(s, &shares, Lwo2TextureBuilder::modeNoPlainColor);
    t_uv_wire probeWire(rgba(0, 0, 0, 0), rgba(0, 0, 0, 0), 0.0f, 0.0f);
    ASSERT_TRUE(sameKind(wire, probeWire));
    expectRgba(static_cast<t_uv_wire*>(wire)->fill, rgba(0, 1, 0, 1));
    expectRgba(static_cast<t_uv_wire*>(wire)->wire, rgba(1, 0, 0, 1));

    // Through a gamma 2 tone node the colour is stored so that the mapping gives it back.
    c.config.mesh.overrideSurface = 0;
    c.object.texture.matteObject = false;
    MToneMapDescription gamma;
    gamma.kind = MToneMapDescription::kindGamma;
    gamma.b = 2.0f;
    MToneMapperSingle tone(gamma);
    c.object.texture.toneNode = &tone;
    s->color = vec(0.25f, 0.5f, 1.0f);
    shares = OsLwo2BlendSurfaceShares();
    expectRgb(colourAt(c.converter().colorTexture(s, &shares, 0)), rgb(0.0625f, 0.25f, 1.0f));
}

} // namespace

// The host's two bump lists: the first alone bumps with strength -1; with the channel's own blocks
// or the second list, the three combine into one bump-normal texture under strength -1.
TEST(LwSurfaceConversion, HostBumpListsJoinTheSurfaceBump) {
    Converting c;
    s_black inner;
    const t_lw_bump_normal probeNormal(nullptr, nullptr, nullptr, 0.0f);
    struct Case {
        bool own, first, second;
        bool combined; // a bump-normal texture rather than a list's own texture
    };
    const Case cases[] = {{false, true, false, false},
                          {true, true, false, true},
                          {false, false, true, true},
                          {true, false, true, true},
                          {false, true, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.own << k.first << k.second);
        OsLwo2Surface* s = c.surface(1.0f);
        s->channels[Ch::chBump].value = 0.5f;
        if (k.own) c.block(s, "BUMP");
        if (k.first) {
            c.block(s, "HBP1");
            ASSERT_TRUE(s->further[OsLwo2Surface::furtherHostBump].load(*s, lwoId("HBP1")));
        }
        if (k.second) {
            c.block(s, "HBP2");
            ASSERT_TRUE(s->further[OsLwo2Surface::furtherHostBump2].load(*s, lwoId("HBP2")));
        }
        Surface* out = c.converter().addBump(s, &inner);
        ASSERT_TRUE(sameKind(out, probeBump));
        const auto* bump = static_cast<SurfaceBumpMap*>(out);
        EXPECT_EQ(bump->inner, &inner);
        EXPECT_FLOAT_EQ(bump->strength, -1.0f);
        ASSERT_NE(bump->texture, nullptr);
        EXPECT_EQ(sameKind(bump->texture, probeNormal), k.combined);
        if (!k.combined) continue;
        const auto* n = static_cast<const t_lw_bump_normal*>(bump->texture);
        EXPECT_EQ(n->surfaceBump != nullptr, k.own);
        EXPECT_EQ(n->first != nullptr, k.first);
        EXPECT_EQ(n->second != nullptr, k.second);
        EXPECT_FLOAT_EQ(n->strength, -1.5f);
    }
}
