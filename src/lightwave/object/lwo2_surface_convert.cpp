// A loaded LightWave surface turned into the render surface, shadow blend and channel textures
// of its object's group.
#include "lightwave/object/lwo2_surface_convert.h"

#include <cmath>

#include "gi/diffuse_creator.h"
#include "lightwave/object/host_shading.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/plugin_records.h"
#include "render/extra_buffers.h"
#include "render/wsettings.h"
#include "script/script_symbol.h"
#include "script/shader_node.h"
#include "shading/combining_nodes.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"
#include "shading/blend.h"
#include "surfaces/blend_dissolve.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_final_gathered.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_side_switch.h"
#include "surfaces/surface_transparent.h"

namespace {

using Ch = OsLwo2Surface::Channel;

// A texture channel's weight: its blocks carry the amount, else its value does.
float channelWeight(const OsLwo2Channel& c) {
    return c.bloks.count != 0 ? 1.0f : c.value;
}

bool hasBlocks(const OsLwo2Channel& c) {
    return c.bloks.count > 0;
}

// The layers of the model, in the order they are entered.
struct LayerList {
    SurfaceHybridPercentEntry entries[6];
    int count = 0;
    void add(Surface* s, float w) {
        if (count < 6) entries[count++] = SurfaceHybridPercentEntry{s, w};
    }
};

// FNV-1a of a name: a stable seed for the surface's id colour.
uint32_t nameSeed(const char* s) {
    uint32_t h = 2166136261u;
    for (; s && *s; ++s)
        h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
    return h;
}

} // namespace

bool lwChannelUsed(const OsLwo2Channel& channel) {
    return channel.bloks.count != 0 || channel.value != 0.0f;
}

Lwo2SurfaceConverter::Lwo2SurfaceConverter(MShaderCompileContext& context, MultiByteVornAllocator& arena,
                                           const Lwo2SurfaceObject& object, Lwo2ClipList& clips)
    : textures(context, arena, object.texture), ctx(context), obj(object), clipList(clips) {}

int32_t Lwo2SurfaceConverter::overrideSurface() const {
    const SettingsOsMesh* m = ctx.seto();
    return m ? m->overrideSurface : 0;
}

int32_t Lwo2SurfaceConverter::bitFlags() const {
    const SettingsOsMesh* m = ctx.seto();
    return m ? m->bitFlags : 0;
}

Texture* Lwo2SurfaceConverter::channelTexture(const OsLwo2Surface* surface, const char* key, int mode,
                                              const OsLwo2Channel& c) {
    return textures.getTexture(surface, key, mode, c.bloks.blocks, c.bloks.count,
                               rgb(c.value, c.value, c.value), clipList, 0);
}

Texture* Lwo2SurfaceConverter::colorTexture(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares,
                                            int mode) {
    if (!shares->colorTexture) shares->colorTexture = textures.getColorTextureCore(surface, mode, clipList);
    return shares->colorTexture;
}

Texture* Lwo2SurfaceConverter::transparencyTexture(const OsLwo2Surface* surface,
                                                   OsLwo2BlendSurfaceShares* shares) {
    if (!shares->transparencyTexture)
        shares->transparencyTexture =
            channelTexture(surface, "Transparency", 1, surface->channels[Ch::chTransparency]);
    return shares->transparencyTexture;
}

// ---------------------------------------------------------------- texture mixes

Texture* Lwo2SurfaceConverter::mixMultiplyInverted(Texture* a, Texture* b) {
    if (!b) return a;
    if (!a) return nullptr;
    rgb ca, cb;
    if (a->color(&ca) && b->color(&cb))
        return ctx.make<TextureColor>(
            rgba(ca.r * (1.0f - cb.r), ca.g * (1.0f - cb.g), ca.b * (1.0f - cb.b), 1.0f));
    return ctx.make<TextureLinearCombineTexture<TextureCombineMultiplyInverted>>(a, b);
}

Texture* Lwo2SurfaceConverter::mixMultiplyAndAddInverted(Texture* a, Texture* b) {
    if (!b) return a;
    if (!a) return nullptr;
    rgb ca, cb;
    if (a->color(&ca) && b->color(&cb))
        return ctx.make<TextureColor>(
            rgba(1.0f - cb.r + ca.r * cb.r, 1.0f - cb.g + ca.g * cb.g, 1.0f - cb.b + ca.b * cb.b, 1.0f));
    return ctx.make<TextureLinearCombineTexture<TextureCombineMultiplyAndAddInverted>>(a, b);
}

// ---------------------------------------------------------------- filters

Surface* Lwo2SurfaceConverter::addColorFilter(const OsLwo2Surface* surface, Surface* inner, Texture* color,
                                              const char* key, const OsLwo2Channel& channel, char backSide) {
    if (!inner || !color) return nullptr;
    Texture* amount = channelTexture(surface, key, 1, channel);
    if (!amount) return nullptr;
    Texture* filter = ctx.make<TextureFilterMultiplyAndAddInverted>(color, amount);
    if (!filter) return nullptr;
    Surface* f = ctx.make<s_filter_p>(inner, filter, 0);
    if (f && backSide && surface->visibleOnBothSides(obj.lw.needAirPolysFlag != 0))
        return newSideSwitch(ctx, f, inner);
    return f;
}

Surface* Lwo2SurfaceConverter::addBlokSurfaceFilter(const OsLwo2Surface* surface, const char* key, int mode,
                                                    const OsLwo2Channel& channel, Surface* inner, char flag) {
    if (!inner) return nullptr;
    if (channel.bloks.count == 0) return inner;
    Texture* t = channelTexture(surface, key, mode, channel);
    if (!t) return nullptr;
    return ctx.make<SurfaceTextureFilter>(inner, t, flag);
}

Surface* Lwo2SurfaceConverter::addSurfaceIdsFilter(const OsLwo2Surface* surface, const extra_buf_flags& ids,
                                                   Surface* inner) {
    if (!inner) return nullptr;
    const int32_t bits = bitFlags();
    bool wanted = ids.v != 0 || (bits & 0xa0) != 0;
    if ((bits & 0x100) && (obj.alphaMode != 0 || surface->alphaMode == 2)) wanted = true;
    if (!wanted) return inner;
    rgb c1(0.0f, 0.0f, 0.0f), c2(0.0f, 0.0f, 0.0f);
    if (bits & 0x20) {
        const uint32_t identity = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(obj.identity));
        c1.frand(static_cast<int>(nameSeed(surface->name.c_str()) + identity));
        c2.frand(static_cast<int>(identity));
    }
    SurfaceExtraBuffersData* e = ctx.make<SurfaceExtraBuffersData>();
    if (!e) return nullptr;
    e->init(inner, c1, c2, (bits & 0x80) ? 1 : 0);
    e->extra.v = ids.v;
    e->extra.validate();
    switch (obj.alphaMode) {
    case 2:
        e->set_alpha_value(0.0f);
        break;
    case 1:
        e->set_alpha_mode(ALPHA_SEEN_THROUGH);
        break;
    case 0:
        if (surface->alphaMode == 3)
            e->set_alpha_mode(ALPHA_MEAN_LIGHT);
        else if (surface->alphaMode == 1)
            e->set_alpha_value(surface->alphaValue);
        else if (surface->alphaMode == 0)
            e->set_alpha_mode(ALPHA_SEEN_THROUGH);
        break;
    default:
        break;
    }
    return e;
}

Surface* Lwo2SurfaceConverter::addBump(const OsLwo2Surface* surface, Surface* inner) {
    if (!inner) return nullptr;
    const OsLwo2Channel& bump = surface->channels[Ch::chBump];
    // The host's two bump lists (filled only when a host loads the object) join the channel's own.
    const OsLwo2Bloks& firstList = surface->further[OsLwo2Surface::furtherHostBump];
    const OsLwo2Bloks& secondList = surface->further[OsLwo2Surface::furtherHostBump2];
    const bool hasFirst = firstList.count > 0, hasSecond = secondList.count > 0;
    Texture* b = nullptr;
    if (bump.bloks.count > 0) {
        b = textures.getTexture(surface, "Bump", 0, bump.bloks.blocks, bump.bloks.count,
                                rgb(0.0f, 0.0f, 0.0f), clipList, 1);
        if (!b) return nullptr;
    } else if (!hasFirst && !hasSecond) {
        return inner;
    }
    Texture* b2 = nullptr;
    Texture* b3 = nullptr;
    if (hasFirst && !(b2 = textures.getTexture(surface, "Bump", 0, firstList.blocks, firstList.count,
                                               rgb(0.0f, 0.0f, 0.0f), clipList, 1)))
        return nullptr;
    if (hasSecond && !(b3 = textures.getTexture(surface, nullptr, 0, secondList.blocks, secondList.count,
                                                rgb(0.0f, 0.0f, 0.0f), clipList, 1)))
        return nullptr;
    if (!b3 && !b && b2) return ctx.make<SurfaceBumpMap>(inner, b2, -1.0f);
    const float strength = bump.value * -3.0f;
    if (b3 || b2 || !b)
        return ctx.make<SurfaceBumpMap>(inner, ctx.make<t_lw_bump_normal>(b3, b, b2, strength), -1.0f);
    return ctx.make<SurfaceBumpMap>(inner, b, strength);
}

// ---------------------------------------------------------------- transmission

Surface* Lwo2SurfaceConverter::getTransparency(OsLwo2BlendSurfaceShares* shares, const OsLwo2Surface* surface,
                                               const OsLwo2Channel& ior, const OsLwo2Channel& blur,
                                               const OsLwo2Channel& filter, SurfaceOptionsData* options,
                                               const OsLwo2Bloks* node) {
    // The host's node gives the transmitted colour.
    if (node && node->hostNode()) return hostNodeSurface(*node);
    const bool blurred = lwChannelUsed(blur) && !(overrideSurface() & 0x10);
    Surface* g;
    if (ior.value != 1.0f || blurred || hasBlocks(ior)) {
        if (hasBlocks(ior)) {
            Texture* t = channelTexture(surface, "IOR", 1, ior);
            if (!t) return nullptr;
            g = ctx.make<SurfaceGlass>(SURFF_DIFFUSE_WEIGHT, t, 0.0f);
        } else {
            g = ctx.make<SurfaceGlass>(SURFF_DIFFUSE_WEIGHT, nullptr, ior.value);
        }
    } else {
        g = ctx.make<SurfaceZeroTransparent>();
    }
    if (!g) return nullptr;
    if (blurred) {
        AdaptiveVarianceInfo sampling = obj.lw.blur;
        if (options) options->modify_blur(&sampling);
        Surface* f;
        if (hasBlocks(blur)) {
            Texture* t = channelTexture(surface, "RefractionBlurring", 1, blur);
            if (!t) return nullptr;
            f = ctx.make<SurfaceBlurringFilter>(g, sampling, t, SurfaceBlurringFilter::transform(0.0f), true);
        } else {
            f = ctx.make<SurfaceBlurringFilter>(g, sampling, nullptr,
                                                SurfaceBlurringFilter::transform(blur.value), true);
        }
        if (!f) return nullptr;
        // Seen from behind, a surface visible on both sides refracts unblurred.
        if (!obj.lw.blurDoubleSide && surface->visibleOnBothSides(obj.lw.needAirPolysFlag != 0))
            g = newSideSwitch(ctx, f, g);
        else
            g = f;
        if (!g) return nullptr;
    }
    if (shares && lwChannelUsed(filter)) {
        Texture* color = colorTexture(surface, shares, 0);
        if (!color) return nullptr;
        g = addColorFilter(surface, g, color, "ColorFilter", filter, obj.lw.backSidePureTransmission);
        if (!g) return nullptr;
    }
    if (bitFlags() & 0x8) g = ctx.make<SurfaceFgSwitch>(g);
    return g;
}

// ---------------------------------------------------------------- blends

Blend* Lwo2SurfaceConverter::allocTotalBlend() {
    const int32_t m = bitFlags() & 3;
    const signed char side = m == 1 ? 1 : m == 2 ? -1 : 0;
    if (side) return ctx.make<b_sstotal>(side);
    return ctx.make<b_total>();
}

Blend* Lwo2SurfaceConverter::getLwBlend(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares) {
    if (overrideSurface() & 0x1) return allocTotalBlend();
    const int32_t bits = bitFlags();
    const bool fold = (bits & 0x40) && obj.dissolve > 0.0f;
    const OsLwo2Channel& tran = surface->channels[Ch::chTransparency];
    const OsLwo2Channel& clrf = surface->channels[Ch::chColorFilter];
    const OsLwo2Channel& rind = surface->channels[Ch::chRefractionIndex];
    const char pure = obj.lw.backSidePureTransmission;
    const bool node = surface->hostNode(OsLwo2Surface::furtherHostTransparency) != nullptr;
    Blend* blend = nullptr;
    if (hostBlend(surface, shares, blend)) {
        // The host's shader or node material decides.
    } else if (!(obj.shadowFlags & 0x2) ||
               !(hasBlocks(tran) || tran.value != 1.0f || lwChannelUsed(clrf) || node)) {
        // Casts no shadow, or lets all light through.
        blend = ctx.make<Blend>();
    } else if (hasBlocks(tran) || tran.value != 0.0f || fold || node) {
        Texture* t = transparencyTexture(surface, shares);
        if (!t) return nullptr;
        if (fold) {
            // What is dissolved away lets light through as if clear: d + (1 - d) T.
            const float k = std::fmax(0.0f, 1.0f - obj.dissolve);
            Texture* kk = ctx.make<TextureColor>(rgba(k, k, k, 1.0f));
            if (!kk) return nullptr;
            t = mixMultiplyAndAddInverted(t, kk);
            if (!t) return nullptr;
        }
        if (Texture* n = hostNodeTexture(surface->further[OsLwo2Surface::furtherHostTransparency])) {
            t = ctx.get_t_2(t, n);
            if (!t) return nullptr;
        }
        if (lwChannelUsed(clrf)) {
            Texture* f = channelTexture(surface, "ColorFilter", 1, clrf);
            Texture* color = colorTexture(surface, shares, 0);
            if (!f || !color) return nullptr;
            f = mixMultiplyAndAddInverted(color, f);
            if (!f) return nullptr;
            t = ctx.get_t_2(t, f);
            if (!t) return nullptr;
        }
        const int r = hasBlocks(rind) || rind.value != 1.0f ? USES_REFRACTION : 0;
        if (pure && surface->sides != 3)
            blend = ctx.make<b_sssuperficial>(r, t, 1);
        else
            blend = ctx.make<b_superficial>(r, t);
    } else {
        // Opaque for shadows; a single-sided opaque surface may still let light in from behind.
        const int32_t m = bits & 3;
        const int side = m == 1 ? 1 : m == 2 ? -1 : 0;
        if (surface->sides == 3 || side == pure)
            blend = allocTotalBlend();
        else
            blend = ctx.make<b_sstotal>(static_cast<signed char>(pure));
    }
    if (!blend) return nullptr;
    if (!(bits & 0x40) && obj.dissolve > 0.0f) blend = ctx.make<b_dissolve>(blend, 0, obj.dissolve);
    return blend;
}

// ---------------------------------------------------------------- layers

Surface* Lwo2SurfaceConverter::giDesaturate(const OsLwo2Surface* surface, Surface* s) {
    const GIDesaturateData* g = surface->indirectRays;
    if (!s || !g) return s;
    const float d = static_cast<float>(g->desaturate.value), m = static_cast<float>(g->multiply.value);
    const float cap = g->limitRange.value ? static_cast<float>(g->level.value) : 3.4028235e38f;
    if (d != 0.0f || m != 1.0f) return ctx.make<SurfaceGiDesaturate>(s, d, m, cap);
    if (g->limitRange.value) return ctx.make<SurfaceGiDesaturate>(s, d, 1.0f, cap);
    return s;
}

Surface* Lwo2SurfaceConverter::diffuseLayer(const OsLwo2Surface* surface, Texture* color,
                                            const ShadedModelInfo& model, bool translucency, float& weight) {
    const OsLwo2Channel& c = surface->channels[translucency ? Ch::chTranslucency : Ch::chDiffuse];
    Texture* t;
    if (hasBlocks(c)) {
        if (!color) return nullptr;
        t = textures.addBlokTextureFilter(surface, translucency ? "Translucency" : "Diffuse", 1,
                                          c.bloks.count, color, c.bloks.blocks,
                                          rgb(c.value, c.value, c.value), clipList);
        weight = 1.0f;
    } else {
        t = color;
        weight = c.value;
    }
    if (!t) return nullptr;
    DiffuseCreator creator(&ctx);
    Surface* d = creator.newShaded(t, model);
    if (!d) return nullptr;
    if (const XSurfacePhotonMultiplier* pm = surface->photonMultiplier) {
        const float n = static_cast<float>(pm->diffuseNumber.value),
                    p = static_cast<float>(pm->diffusePower.value);
        if (n != 1.0f || p != 1.0f) d = ctx.make<SurfacePhotonMultiplier>(d, n, p);
    }
    d = giDesaturate(surface, d);
    if (d && translucency) d = ctx.make<SurfaceTranslucencyFlipSwitch>(d);
    return d;
}

Surface* Lwo2SurfaceConverter::getSurfaceCore(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares,
                                              const ShadedModelInfo& model) {
    const OsLwo2Channel* ch = surface->channels;
    const int32_t ov = overrideSurface();
    const int32_t bits = bitFlags();
    LayerList layers;

    // A. diffuse
    Surface* diffuse = nullptr;
    float wD = 0.0f;
    const bool diffuseNode = surface->hostNode(OsLwo2Surface::furtherHostDiffuse) != nullptr;
    if (diffuseNode) {
        // The host's node colours the diffuse layer in full.
        diffuse = hostNodeSurface(surface->further[OsLwo2Surface::furtherHostDiffuse]);
        if (!diffuse) return nullptr;
        if (model.model & 1) diffuse->setFlags(0x200000, 1);
        wD = 1.0f;
    } else if (hasBlocks(ch[Ch::chDiffuse]) || ch[Ch::chDiffuse].value != 0.0f) {
        Texture* color = colorTexture(surface, shares, 0);
        if (!color) return nullptr;
        diffuse = diffuseLayer(surface, color, model, false, wD);
        if (!diffuse) return nullptr;
    }

    // B. translucency
    Surface* transl = nullptr;
    float wT = 0.0f;
    if (lwChannelUsed(ch[Ch::chTranslucency]) && !(ov & 0x200)) {
        Texture* color = colorTexture(surface, shares, 0);
        if (!color) return nullptr;
        transl = diffuseLayer(surface, color, model, true, wT);
        if (!transl) return nullptr;
    }

    // C. specular
    if (!(ov & 0x40) && surface->hostNode(OsLwo2Surface::furtherHostSpecular)) {
        Surface* s = hostNodeSurface(surface->further[OsLwo2Surface::furtherHostSpecular]);
        if (!s) return nullptr;
        layers.add(s, 1.0f);
    } else if (!(ov & 0x40) && lwChannelUsed(ch[Ch::chSpecularity])) {
        const OsLwo2Channel& glos = ch[Ch::chGlossiness];
        Surface* s;
        if (hasBlocks(glos)) {
            Texture* g = channelTexture(surface, "Glossiness", 1, glos);
            if (!g) return nullptr;
            s = ctx.make<SurfaceTexturedSpecularLw>(g);
        } else {
            const float e = glos.value * 10.0f + 2.0f;
            s = ctx.make<SurfaceSpecularLw>(static_cast<float>(std::pow(2.0, static_cast<double>(e))));
        }
        if (!s) return nullptr;
        if (lwChannelUsed(ch[Ch::chColorHighlights])) {
            s = addColorFilter(surface, s, colorTexture(surface, shares, 0), "ColorHighlights",
                               ch[Ch::chColorHighlights], 0);
            if (!s) return nullptr;
        }
        s = addBlokSurfaceFilter(surface, "Specularity", 1, ch[Ch::chSpecularity], s, 0);
        if (!s) return nullptr;
        layers.add(s, channelWeight(ch[Ch::chSpecularity]));
    }

    // D. reflection
    const bool reflect =
        (obj.lw.rayTraceEffects & 0x2) && !(ov & 0x80) && lwChannelUsed(ch[Ch::chReflection]);
    if (reflect && surface->hostNode(OsLwo2Surface::furtherHostReflection)) {
        Surface* r =
            addBlokSurfaceFilter(surface, "Reflectivity", 1, ch[Ch::chReflection],
                                 hostNodeSurface(surface->further[OsLwo2Surface::furtherHostReflection]), 0);
        if (!r) return nullptr;
        layers.add(r, channelWeight(ch[Ch::chReflection]));
    } else if (reflect) {
        const OsLwo2Channel& rblr = ch[Ch::chReflectionBlur];
        Surface* r;
        if ((!hasBlocks(rblr) && rblr.value == 0.0f) || (ov & 0x10)) {
            r = ctx.make<SurfaceMirror>(SURFF_DIFFUSE_WEIGHT);
        } else {
            AdaptiveVarianceInfo sampling = obj.lw.blur;
            int32_t direct = obj.lw.reflectionBlurModel;
            if (SurfaceOptionsData* o = surface->surfaceOptions) {
                o->modify_blur(&sampling);
                direct = o->traceDirect.value;
            }
            s_astatreflect* a;
            if (hasBlocks(rblr)) {
                Texture* t = channelTexture(surface, "ReflectionBlurring", 1, rblr);
                if (!t) return nullptr;
                a = ctx.make<s_astatreflect>(SURFF_DIFFUSE_WEIGHT, t, SurfaceBlurringFilter::transform(0.0f),
                                             sampling);
            } else {
                a = ctx.make<s_astatreflect>(SURFF_DIFFUSE_WEIGHT, nullptr,
                                             SurfaceBlurringFilter::transform(rblr.value), sampling);
            }
            if (!a) return nullptr;
            a->setFlags(s_astatreflect::FLAG_KEEP_LOW_PHOTONS, 1);
            r = a;
            if (rblr.value > obj.lw.blurPmAproxModeThreshold)
                r = ctx.make<SurfacePmAproximateSmoothSwitch>(r);
            if (!r) return nullptr;
            r->setFlags(s_astatreflect::FLAG_DIRECT, static_cast<char>(direct));
        }
        if (!r) return nullptr;
        r = addBlokSurfaceFilter(surface, "Reflectivity", 1, ch[Ch::chReflection], r, 0);
        if (!r) return nullptr;
        if (lwChannelUsed(ch[Ch::chColorHighlights])) {
            Texture* color = colorTexture(surface, shares, 0);
            if (!color) return nullptr;
            r = addColorFilter(surface, r, color, "ColorHighlights", ch[Ch::chColorHighlights], 0);
            if (!r) return nullptr;
        }
        if (surface->visibleOnBothSides(obj.lw.needAirPolysFlag != 0))
            r = ctx.make<SurfaceSideBlackSwitch>(r, 1.0f);
        if (r && (bits & 0x4)) r = ctx.make<SurfaceFgSwitch>(r);
        if (!r) return nullptr;
        layers.add(r, channelWeight(ch[Ch::chReflection]));
    }

    // E. transparency
    const OsLwo2Channel& tran = ch[Ch::chTransparency];
    const char pure = obj.lw.backSidePureTransmission;
    const OsLwo2Bloks& tranNode = surface->further[OsLwo2Surface::furtherHostTransparency];
    if (lwChannelUsed(tran) || surface->hostNode(OsLwo2Surface::furtherHostTransparency)) {
        Surface* tr;
        if ((obj.lw.rayTraceEffects & 0x4) && !(ov & 0x100))
            tr = getTransparency(shares, surface, ch[Ch::chRefractionIndex], ch[Ch::chRefractionBlur],
                                 ch[Ch::chColorFilter], surface->surfaceOptions, &tranNode);
        else
            tr = ctx.make<s_black>();
        if (!tr) return nullptr;
        // The transmission weighs T, the opaque layers under it 1 - T.
        auto hybrid = [&]() -> Surface* {
            const int m = (diffuse ? 1 : 0) + (transl ? 1 : 0);
            Texture* tt = transparencyTexture(surface, shares);
            if (!tt) return nullptr;
            SurfaceTransparencyHybrid* h = ctx.make<SurfaceTransparencyHybrid>();
            auto* e =
                static_cast<SurfaceHybridEntry*>(ctx.room(sizeof(SurfaceHybridEntry) * unsigned(m + 1)));
            if (!h || !e) return nullptr;
            int k = 0;
            e[k++].surface = tr;
            if (diffuse) e[k++].surface = ctx.addRgbFilter(diffuse, rgb(wD, wD, wD));
            if (transl) e[k++].surface = ctx.addRgbFilter(transl, rgb(wT, wT, wT));
            for (int i = 0; i < k; ++i)
                if (!e[i].surface) return nullptr;
            h->entries = e;
            h->initRedHybrid(tt, pure, m, 1);
            h->backOpaqueOff = surface->sides != 3 && !obj.lw.needAirPolysFlag ? 1 : 0;
            h->initEntries(m + 1);
            h->init();
            return h;
        };
        if (diffuse || transl || (pure && (hasBlocks(tran) || tran.value != 1.0f))) {
            Surface* h = hybrid();
            if (!h) return nullptr;
            layers.add(h, 1.0f);
        } else if (pure) {
            layers.add(tr, 1.0f); // fully clear
        } else if (hasBlocks(tran)) {
            Texture* tt = transparencyTexture(surface, shares);
            if (!tt) return nullptr;
            Surface* f = ctx.make<SurfaceTextureFilter>(tr, tt, 0);
            if (!f) return nullptr;
            layers.add(f, 1.0f);
        } else {
            layers.add(tr, tran.value);
        }
    } else {
        if (diffuse) layers.add(diffuse, wD);
        if (transl) layers.add(transl, wT);
    }

    // F. luminosity
    const OsLwo2Channel& lumi = ch[Ch::chLuminosity];
    const bool clear = !hasBlocks(tran) && tran.value == 1.0f;
    if (lwChannelUsed(lumi) && !(ov & 0x20) && !diffuseNode && !clear) {
        Texture* tt = transparencyTexture(surface, shares);
        Texture* color = colorTexture(surface, shares, 0);
        if (!tt || !color) return nullptr;
        Texture* l = textures.addBlokTextureFilter(surface, "Luminosity", 1, lumi.bloks.count, color,
                                                   lumi.bloks.blocks, rgb(lumi.value, lumi.value, lumi.value),
                                                   clipList);
        // Light shines only where the surface is not transparent.
        Texture* m = l ? mixMultiplyInverted(l, tt) : nullptr;
        if (!m) return nullptr;
        const SettingsOsMesh* mesh = ctx.seto();
        const int mode = (obj.shadowFlags & 0x40000) ? 0 : (mesh ? mesh->illuminateModel : 1);
        DiffuseCreator creator(&ctx);
        Surface* e = creator.newLight(m, mode, 0, surface->sides == 3 ? 16 : 0);
        e = giDesaturate(surface, e);
        if (!e) return nullptr;
        layers.add(e, 1.0f);
    }

    // G. additive transparency
    const OsLwo2Channel& adtr = ch[Ch::chAdditiveTransparency];
    if (lwChannelUsed(adtr)) {
        OsLwo2Channel ior, filter;
        ior.value = 1.0f;
        filter.value = 0.0f;
        Surface* x =
            getTransparency(nullptr, surface, ior, ch[Ch::chRefractionBlur], filter, surface->surfaceOptions);
        Surface* a = x ? ctx.make<SurfaceAlphaValueFilter>(x, 1.0f) : nullptr;
        if (!a) return nullptr;
        layers.add(a, hasBlocks(tran) ? 1.0f : adtr.value);
    }

    // H. joined
    if (layers.count == 0) return ctx.make<s_black>();
    if (layers.count == 1) {
        const float w = layers.entries[0].percent;
        return ctx.addRgbFilter(layers.entries[0].surface, rgb(w, w, w));
    }
    return newSurfaceHybrid(ctx, layers.entries, layers.count);
}

// ---------------------------------------------------------------- the whole surface

Surface* Lwo2SurfaceConverter::visibilityWrapper(Surface* s) {
    if (!s) return nullptr;
    const int32_t f = obj.shadowFlags;
    // Unseen by camera hides multi-channel lookups, by rays the other lookups, by radiosity the
    // final-gather rays; photons skip what radiosity does not see.
    int node = 0;
    if (f & 0x20000) node |= 2;
    if (f & 0x10000) node |= 1;
    if (f & 0x40000) node |= 4;
    if (f & (0x100 | 0x40000)) node |= 8;
    if (!node) return s;
    SurfaceVisibilityFlags* v = ctx.make<SurfaceVisibilityFlags>(s);
    if (v) v->setFromNodeBits(node);
    return v;
}

Surface* Lwo2SurfaceConverter::finalFlag(Surface* s) {
    const SettingsOsMesh* mesh = ctx.seto();
    if (s && mesh && (mesh->surfaceFlags & 0x100000)) s->setFlags(0x100000, 1);
    return s;
}

Surface* Lwo2SurfaceConverter::scriptMaterial(const ScriptSymbol& symbol) {
    if (!symbol.core) return nullptr;
    // A material node makes its surface in this group.
    typepointer<MSurface> material;
    if (symbol.core->get(material)) return material ? material->getSurface(ctx) : nullptr;
    // A surface object serves only the group it was made in: one of another group may go with
    // that group while this one still shows it.
    Surface* s = nullptr;
    if (!symbol.core->get(s, ctx.objectGroup())) return nullptr;
    ObjectHolder* owner = symbol.core->getHolder();
    return owner && owner != ctx.objectGroup() ? nullptr : s;
}

Surface* Lwo2SurfaceConverter::getLwSurface(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares) {
    // A script material of the same name replaces the whole conversion.
    if (!surface->replacementName.isEmpty() && obj.symbols) {
        if (ScriptSymbol* sym = obj.symbols->find(surface->replacementName.c_str()))
            return scriptMaterial(*sym);
    }
    const SettingsOsMesh* mesh = ctx.seto();
    ShadedModelInfo model;
    if (mesh) {
        model.ambientOcclusionColor = mesh->ambientOcclusionColor;
        model.ambientOcclusionDistance = mesh->ambientOcclusion;
        model.model = mesh->diffuseModel;
    }
    AdaptiveVarianceInfo sampling = obj.lw.diffuse;
    extra_buf_flags ids{0};
    if (SurfaceOptionsData* o = surface->surfaceOptions) {
        o->modifyDiffuseModel(&sampling, &model);
        ids.v = static_cast<uint8_t>(o->edgeDetector.value);
    }
    Surface* whole = nullptr;
    if (hostWholeSurface(surface, shares, model, ids, whole)) return whole;
    const int32_t ov = overrideSurface();
    const int32_t flags = ov | (obj.texture.matteObject ? 0x4004 : 0);

    if (flags & (0x8 | 0x4000)) {
        Texture* color = colorTexture(surface, shares, 0);
        if (!color) return nullptr;
        Surface* s = addSurfaceIdsFilter(surface, ids, ctx.make<SurfaceColored>(color));
        if (!(ov & 0x8)) s = visibilityWrapper(s);
        return finalFlag(s);
    }
    if (flags & 0x400) {
        Texture* color = colorTexture(surface, shares, 0);
        if (!color) return nullptr;
        DiffuseCreator creator(&ctx);
        return finalFlag(addSurfaceIdsFilter(surface, ids, creator.newShaded(color, model)));
    }

    Surface* s = getSurfaceCore(surface, shares, model);
    if (!s) return nullptr;
    if (obj.dissolve > 0.0f) {
        // The dissolved part shows what lies behind.
        const float d = obj.dissolve;
        Texture* red = ctx.make<TextureColor>(rgba(d, d, d, 1.0f));
        SurfaceTransparencyHybrid* h = ctx.make<SurfaceTransparencyHybrid>();
        auto* e = static_cast<SurfaceHybridEntry*>(ctx.room(sizeof(SurfaceHybridEntry) * 2));
        Surface* zero = ctx.make<SurfaceZeroTransparent>();
        Surface* off = zero ? ctx.make<SurfaceNodeDisableSwitch>(zero) : nullptr;
        if (!red || !h || !e || !off) return nullptr;
        e[0].surface = off;
        e[1].surface = s;
        h->entries = e;
        h->initRedHybrid(red, 1, 1, 1);
        h->initEntries(2);
        h->init();
        s = h;
    }
    if ((obj.shadowFlags & 0x10002) != 0x2) s = ctx.make<s_photontransparent2>(s, SURFF_DIFFUSE_WEIGHT);
    s = addLwDirectFilters(shares, s, surface);
    s = addSurfaceIdsFilter(surface, ids, s);
    s = visibilityWrapper(s);
    if (s && surface->sides == 3) s = newSideFlipSwitch(ctx, s, s);
    if (s && surface->surfaceOptions && surface->surfaceOptions->reflectRefractCaustics.value == 0)
        s = ctx.make<SurfaceCausticsCauseDisable>(s);
    s = addBump(surface, s);
    return finalFlag(s);
}

// ---------------------------------------------------------------- host tables

void Lwo2SurfaceConverter::createTextures(OsLwo2BlendSurfaceShares* shares, const OsLwo2Surface* surface,
                                          LwSurfaceTextures* table, char transparencyOnly) {
    *table = LwSurfaceTextures{};
    static const struct {
        int slot;
        Ch channel;
        const char* key;
    } slots[] = {
        {LwSurfaceTextures::slotLuminosity, Ch::chLuminosity, "Luminosity"},
        {LwSurfaceTextures::slotDiffuse, Ch::chDiffuse, "Diffuse"},
        {LwSurfaceTextures::slotSpecularity, Ch::chSpecularity, "Specularity"},
        {LwSurfaceTextures::slotReflectivity, Ch::chReflection, "Reflectivity"},
        {LwSurfaceTextures::slotIor, Ch::chRefractionIndex, "IOR"},
        {LwSurfaceTextures::slotBump, Ch::chBump, "Bump"},
        {LwSurfaceTextures::slotTranslucency, Ch::chTranslucency, "Translucency"},
        {LwSurfaceTextures::slotColorHighlights, Ch::chColorHighlights, "ColorHighlights"},
        {LwSurfaceTextures::slotColorFilter, Ch::chColorFilter, "ColorFilter"},
        {LwSurfaceTextures::slotAdditiveTransparency, Ch::chAdditiveTransparency, "AdditiveTransparency"},
        {LwSurfaceTextures::slotReflectionBlurring, Ch::chReflectionBlur, "ReflectionBlurring"},
        {LwSurfaceTextures::slotRefractionBlurring, Ch::chRefractionBlur, "RefractionBlurring"},
    };
    // The host's node slots, by further list; the transparency and whole-surface ones always.
    static const struct {
        int slot;
        int list;
        bool always;
    } nodes[] = {
        {LwSurfaceTextures::slotHostDiffuse, OsLwo2Surface::furtherHostDiffuse, false},
        {LwSurfaceTextures::slotHostSpecular, OsLwo2Surface::furtherHostSpecular, false},
        {LwSurfaceTextures::slotHostTransparency, OsLwo2Surface::furtherHostTransparency, true},
        {LwSurfaceTextures::slotHostReflection, OsLwo2Surface::furtherHostReflection, false},
        {LwSurfaceTextures::slotHostSurface, OsLwo2Surface::furtherHostSurface, true},
    };
    if (!transparencyOnly) {
        table->slot[LwSurfaceTextures::slotColor] =
            colorTexture(surface, shares, Lwo2TextureBuilder::modeNoPlainColor);
        for (const auto& s : slots)
            if (lwChannelUsed(surface->channels[s.channel]))
                table->slot[s.slot] = channelTexture(surface, s.key, Lwo2TextureBuilder::modeNoPlainColor,
                                                     surface->channels[s.channel]);
    }
    const OsLwo2Channel& tran = surface->channels[Ch::chTransparency];
    if (lwChannelUsed(tran))
        table->slot[LwSurfaceTextures::slotTransparency] =
            channelTexture(surface, "Transparency", Lwo2TextureBuilder::modeNoPlainColor, tran);
    for (const auto& n : nodes)
        if (n.always || !transparencyOnly) table->slot[n.slot] = hostNodeTexture(surface->further[n.list]);
}
