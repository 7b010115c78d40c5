// The standard material node: its attributes and inputs, compiled into a layered surface.
#include "shading/standard_surface_node.h"

#include <cmath>

#include "core/dirt_trace_op.h"
#include "gi/diffuse_creator.h"
#include "scene/os_base.h"
#include "shapes/extra_buf_flags.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "script/number_range.h"
#include "shapes/adaptive_variance.h"
#include "shading/combining_nodes.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"
#include "shading/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_final_gathered.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_transparent.h"

namespace {

// Both the lookup and the store in getColorTexture use this kind; if they differed, the colour
// would be rebuilt on each request.
constexpr int kindColourTexture = MShaderCompiledId::typeColourTexture;

// The defaults of the values 1 to 33; the rest are 0.
struct Default {
    // Ids count from 1, so clear() writes entry id into values[id - 1].
    int id;
    double value;
};
// Some defaults act as switches. A diffuse model of -1 means "take the mesh's model", because
// getDiffuse replaces the model only for values of at least 0. The 15 is 1 + 2 + 4 + 8, which puts
// diffuse, translucency, specular and reflection all under the transparency in getSurface.
constexpr Default defaults[] = {
    {MStandardSurface::attrDiffuse, double(0.8f)},    {MStandardSurface::attrIor, 1.0},
    {MStandardSurface::attrBumpDepth, 1.0},           {MStandardSurface::attrColor, 1.0},
    {MStandardSurface::attrColor + 1, 1.0},           {MStandardSurface::attrColor + 2, 1.0},
    {MStandardSurface::attrColor + 3, 1.0},           {MStandardSurface::attrDiffuseModel, -1.0},
    {MStandardSurface::attrGlossiness, double(0.4f)}, {MStandardSurface::attrTransparencyAffects, 15.0},
    {MStandardSurface::attrBackSideFlags, 2.0},
};

// The shading model, ambient-occlusion colour and distance of the mesh settings.
ShadedModelInfo meshModelInfo(MShaderCompileContext& ctx) {
    // Without mesh settings in the context the info keeps its own initial values, and getDiffuse
    // can still put the material's values over them.
    ShadedModelInfo info;
    if (SettingsOsMesh const* mesh = ctx.seto()) {
        info.ambientOcclusionColor = mesh->ambientOcclusionColor;
        info.ambientOcclusionDistance = mesh->ambientOcclusion;
        info.model = mesh->diffuseModel;
    }
    return info;
}

} // namespace

// Zeroing comes first because the table lists just the non-zero defaults; run the other way round,
// the loop would wipe them. The input links are released as well, so the node ends up unconnected.
void MStandardSurface::clear() {
    for (double& v : values)
        v = 0.0;
    for (Default const& d : defaults)
        values[d.id - 1] = d.value;
    for (auto& in : inputs)
        in.release();
}

bool MStandardSurface::setValue(int id, double v) {
    // Values are used as 32-bit floats: one beyond their range would carry infinities into the
    // picture.
    if (id < 1 || id > attributeCount || !std::isfinite(static_cast<float>(v))) return false;
    // An index of refraction at or below 0 bends no ray; the highlight exponent 2^(10 glossiness)
    // must stay within the floats.
    if (id == attrIor && !(v > 0.0)) return false;
    // With v = 0.4 the exponent is 2^4 = 16. The highest glossiness accepted is 12.7, which gives
    // 2^127, just inside the float range. There is no lower limit: a negative value yields an
    // exponent below 1.
    if (id == attrGlossiness && !(v * 10.0 <= 127.0)) return false;
    if (id == attrBlurRays || id == attrBlurMaxRays) {
        // Ray counts are whole numbers, and a blurred surface takes that many rays per hit.
        if (!(v >= 0.0 && v <= AdaptiveVarianceInfo::countLimit)) return false;
        // A request for 3.9 rays is stored as 3. A minimum above the maximum is accepted here,
        // since the two arrive in separate calls; blurSampling settles it when the surface is
        // built.
        v = std::trunc(v);
    }
    values[id - 1] = v;
    return true;
}

// Slots count from 1, like the value ids. A slot out of range returns false and leaves the
// existing links alone.
bool MStandardSurface::setInput(int slot, MShaderNode* node) {
    if (slot < 1 || slot > inputCount) return false;
    inputs[slot - 1].set(node);
    return true;
}

int MStandardSurface::i(int id) const {
    return truncateToInt(values[id - 1]);
}

// The layers hand this to HybridHolder::add, where 0 means "no Fresnel" to getHybrid. Clamping to
// 1 keeps the constant share (1 - fresnel) * weight computed there from changing sign.
float MStandardSurface::clampedFresnel() const {
    float fr = f(attrFresnel);
    return fr < 0.0f ? 0.0f : (fr > 1.0f ? 1.0f : fr);
}

// With no mesh settings a zeroed set stands in: it contributes no mesh bits, while the node's own
// flags and those of its inputs are still gathered.
int MStandardSurface::materialFlags(MShaderCompileContext& ctx) const {
    if (SettingsOsMesh const* mesh = ctx.seto()) return flags(*mesh);
    SettingsOsMesh none{};
    return flags(none);
}

int MStandardSurface::overrideWord(MShaderCompileContext& ctx) const {
    SettingsOsMesh const* mesh = ctx.seto();
    return mesh ? mesh->overrideSurface : 0;
}

// True while the context compiles for one given side. The side switches in the layers, getSurface
// and getBlend are then left out, because there is no second side to choose.
bool MStandardSurface::onOneSide(MShaderCompileContext const& ctx) const {
    return (ctx.flags & (MShaderCompileContext::flagFrontSide | MShaderCompileContext::flagBackSide)) != 0;
}

// ---------------------------------------------------------------- flags

int MStandardSurface::flags(SettingsOsMesh const& mesh) const {
    int a = i(attrFlags);
    ShaderGraphStep step;
    // The inputs are asked recursively, each through its own flags(). When the step tests false
    // the recursion ends here and the node answers with its own bits and the mesh's alone.
    if (step)
        for (auto const& in : inputs)
            if (in.get()) a |= in->flags(mesh);
    // This runs after the inputs are merged, so the node's own light amount decides matEmits: an
    // emitting input cannot set it on a material without light, nor can a stale bit in attrFlags.
    if (f(attrLight) > 0.0f)
        a |= matEmits;
    else
        a &= ~matEmits;
    if (mesh.bitFlags & 0x20) a |= matUsesSurfaceIds;
    if (mesh.bitFlags & 0x4) a |= matNoFgReflections;
    if (mesh.bitFlags & 0x8) a |= matNoFgRefractions;
    return a;
}

// A side bit matters only if its layer is present: sideSpecularity with a specularity of 0 asks
// for nothing. One present layer with its bit, or a transparency above 0, adds sideDoubleGeometry,
// which the layer methods test before they build a side switch.
int MStandardSurface::backSideFlags() const {
    int b = i(attrBackSideFlags);
    bool different = ((b & sideDiffuse) && f(attrDiffuse) > 0.0f) ||
                     ((b & sideTranslucency) && f(attrTranslucency) > 0.0f) ||
                     ((b & sideSpecularity) && f(attrSpecularity) > 0.0f) ||
                     ((b & sideReflection) && f(attrReflection) > 0.0f) ||
                     ((b & sideLight) && f(attrLight) > 0.0f) || f(attrTransparency) > 0.0f;
    return different ? b | sideDoubleGeometry : b;
}

int MStandardSurface::lightGroup() const {
    return i(attrLightGroup);
}

void MStandardSurface::getSurfaceLightInfo(MSurfaceLightInfo& info) const {
    info.amount = f(attrLight);
    info.group = i(attrLightGroup);
}

void MStandardSurface::getNodeExtras(MShaderCompileContext& ctx, sh_node_extra_data& data, int mode) const {
    // Without bit 0x2 or a colour input, data.texture keeps whatever the caller put there.
    if ((mode & 0x2) && input(inputColor)) data.texture = ctx.getTexture(input(inputColor));
}

void MStandardSurface::dirtOp(DirtTraceOp& op) {
    // A trace carrying bit 0x10 stops at once, so neither this node nor its inputs are walked.
    if (op.flags & 0x10) return;
    traceInputs(*this, op, inputs, inputCount);
}

// ---------------------------------------------------------------- colour

Texture* MStandardSurface::getColorTexture(MShaderCompileContext& ctx) const {
    // getSurface and getBlend both need this texture, so the second request gets the first one's
    // result. A stored null looks like a miss and is computed again.
    if (void* cached = ctx.findCache(this, MShaderCompiledId::Type(kindColourTexture)))
        return static_cast<Texture*>(cached);
    int ov = overrideWord(ctx);
    Texture* t = nullptr;
    if (!(ctx.flags & MShaderCompileContext::flagColoursOnly) && !(ov & 0x1002)) {
        int saved = ctx.flags;
        // The flag is raised just while the colour input compiles: a standard material reached
        // through that input then skips its own colour input and answers with its plain colour. It
        // must be restored afterwards, or the rest of this material would compile in that mode
        // too.
        if (f(attrForceColor) > 0.0f || (ov & 0x4008)) ctx.flags |= MShaderCompileContext::flagColoursOnly;
        if (input(inputColor)) t = ctx.getTexture(input(inputColor));
        ctx.flags = saved;
    }
    SettingsOsMesh const* mesh = ctx.seto();
    rgb c = (ov & 0x4) && mesh ? mesh->overrideColor : rgb(f(attrColor), f(attrColor + 1), f(attrColor + 2));
    if ((ov & 0x1000) && mesh) {
        // Override 0x1000 is part of the 0x1002 tested above, so the colour input was skipped and
        // t is still null here. The wire texture carries the whole colour, with c between the
        // wires.
        rgb w = mesh->wireColor;
        Texture* wire = ctx.make<t_uv_wire>(rgba(w.r, w.g, w.b, 1.0f), rgba(c.r, c.g, c.b, 1.0f),
                                            mesh->wireWidth, mesh->wireFade);
        t = ctx.addFilter(t, wire);
    } else if (!(c.r == 1.0f && c.g == 1.0f && c.b == 1.0f) || !t) {
        // White would multiply by 1, so it is left out when an input gave a texture. With no
        // texture it is still built, since the layers need a colour: (1, 1, 1) without an input
        // becomes a constant white.
        t = ctx.addFilter(t, ctx.getRgbTexture(c));
    }
    if (OsBase* os = ctx.os()) t = ctx.addToneFilter(t, os->getTextureToneMapper());
    ctx.addCache(this, MShaderCompiledId::Type(kindColourTexture), t);
    return t;
}

// ---------------------------------------------------------------- layers

void MStandardSurface::getDiffuse(MShaderCompileContext& ctx, HybridHolder& h, Texture* colour,
                                  bool translucency) const {
    // One method serves both layers, and the translucency argument selects amount, input, flag
    // bits and side. An amount of 0 or an all-black product adds no entry.
    float a = f(translucency ? attrTranslucency : attrDiffuse);
    if (a == 0.0f) return;
    int fl = materialFlags(ctx);
    bool noColour = (fl & (translucency ? matTranslucencyNoColor : matDiffuseNoColor)) != 0;
    if (!noColour && colour->allZeros()) return;
    // A constant grey input is folded into a, so the weight added at the end is the scaled one:
    // 0.8 with a grey of 0.5 enters the hybrid at 0.4.
    Texture* m =
        ctx.getTextureOrConstantGrayMultiplier(input(translucency ? inputTranslucency : inputDiffuse), a);
    if (!noColour) m = ctx.addFilter(colour, m);
    if (m && m->allZeros()) return;

    ShadedModelInfo info = meshModelInfo(ctx);
    // The material's settings go over the mesh's, each only if it is given. The model is tested
    // before truncation, so -0.5 still means the mesh's model and does not turn into 0.
    if (values[attrDiffuseModel - 1] >= 0.0) info.model = i(attrDiffuseModel);
    if (f(attrAmbientOcclusionDistance) > 0.0f)
        info.ambientOcclusionDistance = f(attrAmbientOcclusionDistance);
    rgb ao(f(attrAmbientOcclusionColor), f(attrAmbientOcclusionColor + 1), f(attrAmbientOcclusionColor + 2));
    // Black counts as "not given": an average of 0 keeps the mesh's occlusion colour.
    if ((ao.r + ao.g + ao.b) * 0.333333343f > 0.0f) info.ambientOcclusionColor = ao;

    DiffuseCreator creator(&ctx);
    Surface* s = creator.newShaded(m, info);
    if (!s) return;
    if (translucency) s = ctx.make<SurfaceTranslucencyFlipSwitch>(s);
    int bs = backSideFlags();
    if (s && (bs & sideDoubleGeometry) && !onOneSide(ctx)) {
        if (bs & (translucency ? sideTranslucency : sideDiffuse)) {
            // When the layer shows on both sides the normal has to flip for the back. With
            // sideFlipNormal set, getSurface flips the finished material instead, and doing it
            // here too would flip twice.
            if (!(bs & sideFlipNormal)) s = newSideFlipSwitch(ctx, s, s);
        } else {
            // Without its side bit the layer is black on one side. Translucency passes -1 where
            // diffuse passes 1, so the two choose opposite sides.
            s = ctx.make<SurfaceSideBlackSwitch>(s, translucency ? -1.0f : 1.0f);
        }
    }
    if (s && !s->isBlack()) h.add(s, a, clampedFresnel());
}

void MStandardSurface::getSpecular(MShaderCompileContext& ctx, HybridHolder& h) const {
    float a = f(attrSpecularity);
    if (a == 0.0f || (overrideWord(ctx) & 0x40)) return;
    // The default glossiness of 0.4 gives 2^4 = 16, and each further 0.1 doubles the exponent.
    float exponent = static_cast<float>(std::exp2(static_cast<double>(f(attrGlossiness)) * 10.0));
    Surface* s = ctx.make<SurfaceSpecular>(exponent);
    int bs = backSideFlags();
    if (s && (bs & sideDoubleGeometry) && !(bs & sideSpecularity) && !onOneSide(ctx))
        s = ctx.make<SurfaceSideBlackSwitch>(s, 1.0f);
    s = ctx.addFilter(s, ctx.getTexture(input(inputSpecularity)), 0);
    if (s && !s->isBlack()) h.add(s, a, clampedFresnel());
}

namespace {

// The blurred kinds' sampling: the material's own rays when it gives a maximum, else the final
// gather's.
AdaptiveVarianceInfo blurSampling(MShaderCompileContext& ctx, double minRays, double maxRays,
                                  float tolerance) {
    // Zeros remain when the material gives no maximum and there are no final gather settings. With
    // a minimum of 8 and a maximum of 4 the maximum is raised to 8, so the range is never
    // inverted. The tolerance is squared to match a variance: 0.1 becomes 0.01.
    AdaptiveVarianceInfo a{0, 0, 0.0f};
    if (static_cast<float>(maxRays) > 0.0f) {
        a.minSamples = truncateToInt(minRays);
        a.maxSamples = truncateToInt(maxRays) > a.minSamples ? truncateToInt(maxRays) : a.minSamples;
        a.varianceThreshold = tolerance * tolerance;
    } else if (SettingsFinalGather const* fg = ctx.fgs()) {
        a = fg->rays;
    }
    return a;
}

} // namespace

void MStandardSurface::getReflection(MShaderCompileContext& ctx, HybridHolder& h) const {
    float r = f(attrReflection);
    if (r == 0.0f) return;
    int ov = overrideWord(ctx);
    int fl = materialFlags(ctx);
    Surface* s;
    if (f(attrReflectionBlur) == 0.0f || (ov & 0x10)) {
        s = ctx.make<SurfaceMirror>(SURFF_DIFFUSE_WEIGHT);
    } else {
        AdaptiveVarianceInfo sampling =
            blurSampling(ctx, values[attrBlurRays - 1], values[attrBlurMaxRays - 1], f(attrBlurTolerance));
        s = ctx.make<s_astatreflect>(SURFF_DIFFUSE_WEIGHT, nullptr,
                                     SurfaceBlurringFilter::transform(f(attrReflectionBlur)), sampling);
        // The flag belongs to the blurred reflection itself, so it is set before the switches and
        // filters below wrap s.
        if (s) s->setFlags(s_astatreflect::FLAG_DIRECT, static_cast<char>(i(attrReflectionBlurLights)));
        if (s && (fl & matSmoothBlur)) s = ctx.make<SurfacePmAproximateSmoothSwitch>(s);
    }
    int bs = backSideFlags();
    if (s && (bs & sideDoubleGeometry) && !(bs & sideReflection) && !onOneSide(ctx))
        s = ctx.make<SurfaceSideBlackSwitch>(s, 1.0f);
    s = ctx.addFilter(s, ctx.getTexture(input(inputReflection)), 0);
    if (s && (fl & matNoFgReflections)) s = ctx.make<SurfaceFgSwitch>(s);
    if (s && !s->isBlack()) h.add(s, r, clampedFresnel());
}

MStandardSurface::Transparency MStandardSurface::getColorTransparencyTexture(MShaderCompileContext& ctx,
                                                                             Texture* colour) const {
    // Both getTransparency and getBlend use this result, which keeps camera rays and shadow rays
    // in agreement. An amount of 0 tells them the material is opaque.
    float a = f(attrTransparency);
    // A grey constant scales the amount; a texture modulates where the material is transparent.
    Texture* textured = ctx.getTextureOrConstantGrayMultiplier(input(inputTransparency), a);
    bool alpha = false;
    float k = f(attrColor + 3);
    if (MShaderNode* in = input(inputColor)) {
        alpha = in->hasAlphaChannel(ctx);
        // The constant alpha counts only when no colour input is linked.
        k = 1.0f;
    }
    Texture* white = ctx.make<TextureColor>(rgba(1.0f, 1.0f, 1.0f, 1.0f));
    Texture* result;
    if (alpha) {
        if (white)
            result =
                ctx.make<TextureFilterAlphaWithTransparency>(colour, white, AlphaFilterData(0.0f, 1.0f), a);
        else
            result = ctx.make<TextureFilterAlpha>(colour, 1.0f, a);
        // The amount has gone into the alpha filter above, so 1 is returned to avoid applying it
        // twice.
        a = 1.0f;
    } else {
        if (k < 1.0f) {
            float opaque = 1.0f - a > 0.0f ? 1.0f - a : 0.0f;
            // The constant alpha scales the opaque part. Transparency 0.2 with alpha 0.5 leaves
            // 0.5 * 0.8 = 0.4 opaque, so the amount becomes 0.6.
            a = 1.0f - k * opaque > 0.0f ? 1.0f - k * opaque : 0.0f;
        }
        result = white;
    }
    result = ctx.addFilter(result, textured);
    if (result && result->allZeros()) a = 0.0f;
    return Transparency{result, a};
}

void MStandardSurface::getTransparency(MShaderCompileContext& ctx, HybridHolder& m, HybridHolder& x,
                                       Texture* colour) const {
    Transparency tr = getColorTransparencyTexture(ctx, colour);
    int ov = overrideWord(ctx);
    // getSurface joins only m, so when no transparency covers the layers in x they have to move
    // over or they would vanish from the material.
    auto moveX = [&]() {
        for (int k = 0; k < x.count; k++)
            m.add(x.entries[k].surface, x.entries[k].weight, x.entries[k].fresnel);
        x.count = 0;
    };
    if (tr.amount == 0.0f || (ov & 0x100)) {
        moveX();
        return;
    }
    float ior = f(attrIor);
    // At an index of exactly 1 rays go straight on, so no glass is needed. getBlend makes the same
    // distinction for shadow rays.
    Surface* base = ior == 1.0f ? static_cast<Surface*>(ctx.make<SurfaceZeroTransparent>())
                                : ctx.make<SurfaceGlass>(SURFF_DIFFUSE_WEIGHT, nullptr, ior);
    if (!base) return;
    if (f(attrRefractionBlur) != 0.0f && !(ov & 0x10)) {
        AdaptiveVarianceInfo sampling =
            blurSampling(ctx, values[attrBlurRays - 1], values[attrBlurMaxRays - 1], f(attrBlurTolerance));
        base = ctx.make<SurfaceBlurringFilter>(base, sampling, nullptr,
                                               SurfaceBlurringFilter::transform(f(attrRefractionBlur)), true);
        if (!base) return;
    }
    int fl = materialFlags(ctx);
    float fr = clampedFresnel();
    float a = tr.amount;
    Texture* tt = tr.texture;
    if (x.count == 0) {
        Surface* s = ctx.addFilter(base, tt, 0);
        if (s && (fl & matNoFgRefractions)) s = ctx.make<SurfaceFgSwitch>(s);
        // The negative Fresnel marks a layer that weakens where the reflecting ones gain;
        // getHybrid treats the two signs differently.
        if (s && !s->isBlack()) m.add(s, a, -fr);
        return;
    }
    if (tt && tt->allZeros()) {
        moveX();
        return;
    }
    float absA = std::fabs(a);
    Texture* w;
    if (fr > 0.0f) {
        Texture* in = tt ? tt : ctx.make<TextureColor>(rgba(1.0f, 1.0f, 1.0f, 1.0f));
        // The texture holds the blend weight between the base and the layers. With amount 0.8 and
        // Fresnel 0.5 its two parts are -0.4 and 0.8.
        w = in ? ctx.make<TextureFresnel>(in, -(fr * a), a, ior) : nullptr;
    } else {
        w = tt ? ctx.addConstFilter(tt, absA) : ctx.make<TextureColor>(rgba(absA, absA, absA, 1.0f));
    }
    SurfaceTransparencyHybrid* s = ctx.make<SurfaceTransparencyHybrid>();
    auto* e = static_cast<SurfaceHybridEntry*>(ctx.room(sizeof(SurfaceHybridEntry) * unsigned(x.count + 1)));
    if (!w || !s || !e) return;
    if (fl & matNoFgRefractions) base = ctx.make<SurfaceFgSwitch>(base);
    // Entry 0 is the transparent base and the layers from x follow from 1, hence the room for
    // x.count + 1 entries.
    e[0].surface = base;
    for (int k = 0; k < x.count; k++) {
        float g = std::fabs(x.entries[k].weight);
        e[k + 1].surface = ctx.addRgbFilter(x.entries[k].surface, rgb(g, g, g));
        if (!e[k + 1].surface) return;
    }
    if (!base) return;
    s->entries = e;
    s->initRedHybrid(w, 0, x.count, 1);
    s->initEntries(x.count + 1);
    s->init();
    x.count = 0;
    // The amount already sits in w and the layer weights in their filters, so the joined surface
    // enters m at full weight without Fresnel. If it is the only entry, getHybrid returns it as it
    // is.
    if (!s->isBlack()) m.add(s, 1.0f, 0.0f);
}

void MStandardSurface::getLight(MShaderCompileContext& ctx, HybridHolder& h, Texture* colour) const {
    float l = f(attrLight);
    if (l <= 0.0f || (overrideWord(ctx) & 0x20)) return;
    int fl = materialFlags(ctx);
    Texture* t = (fl & matLemNoColor) ? ctx.getConstTexture(l) : ctx.addConstFilter(colour, l);
    t = ctx.addFilter(t, ctx.getTexture(input(inputLight)));
    DiffuseCreator creator(&ctx);
    // The light strength is in the texture, so the entry's weight is 1. The side flags go to the
    // creator, which is why no side switch is built here as in the other layers.
    Surface* s = creator.newLight(t, 1, fl, backSideFlags());
    if (s && !s->isBlack()) h.add(s, 1.0f, 0.0f);
}

// ---------------------------------------------------------------- joining

Surface* MStandardSurface::getHybrid(HybridHolder const& m, MShaderCompileContext& ctx) const {
    // A material with no layers left is black, not null; null is kept for failure.
    if (m.count == 0) return ctx.make<s_black>();
    if (m.count == 1 && m.entries[0].fresnel == 0.0f && std::fabs(m.entries[0].weight) == 1.0f)
        return m.entries[0].surface;
    bool fresnel = false;
    for (int k = 0; k < m.count; k++)
        fresnel = fresnel || m.entries[k].fresnel != 0.0f;
    if (!fresnel) {
        // getSurface adds at most six entries: four layers, the transparency and the light. More
        // layers would need this size checked again.
        SurfaceHybridPercentEntry e[10];
        for (int k = 0; k < m.count; k++)
            e[k] = SurfaceHybridPercentEntry{m.entries[k].surface, std::fabs(m.entries[k].weight)};
        return newSurfaceHybrid(ctx, e, m.count);
    }
    SurfaceFresnelHybrid* h = ctx.make<SurfaceFresnelHybrid>();
    // The hybrid keeps a pointer to its entries, so they come from the context and not from the
    // stack.
    auto* e = static_cast<SurfaceHybridFresnelPercentEntry*>(
        ctx.room(sizeof(SurfaceHybridFresnelPercentEntry) * unsigned(m.count)));
    if (!h || !e) return nullptr;
    for (int k = 0; k < m.count; k++) {
        HybridEntry const& x = m.entries[k];
        // The first number is the Fresnel share, the second the constant one. Weight 0.8 with
        // Fresnel 0.25 splits into 0.2 and 0.6, together 0.8. The transparency's -0.25 gives -0.2
        // and 0.8, so its total drops to 0.6 at full Fresnel.
        e[k] = SurfaceHybridFresnelPercentEntry{x.surface, x.fresnel * x.weight,
                                                x.fresnel > 0.0f ? (1.0f - x.fresnel) * x.weight : x.weight};
    }
    h->entries = e;
    h->ior = f(attrIor);
    h->initEntries(m.count);
    h->init();
    return h;
}

Surface* MStandardSurface::getSurfaceTail(MShaderCompileContext& ctx, Surface* s) const {
    int fl = materialFlags(ctx);
    if (fl & matNoCastShadow) s = ctx.make<s_photontransparent2>(s, SURFF_DIFFUSE_WEIGHT);
    if (!s) return nullptr;
    extra_buf_flags slot{static_cast<uint8_t>(i(attrEdgeDetectSlot))};
    s = ctx.addSurfaceIds(fl, this, ctx.os(), slot, s);
    if (s && (fl & matNotCausesCaustics)) s = ctx.make<SurfaceCausticsCauseDisable>(s);
    s = ctx.addVisibilityMatFlags(s, fl);
    MShaderNode* bumpNode = input(inputBump);
    MShaderNode* normalNode = input(inputNormal);
    float depth = f(attrBumpDepth);
    if (!s || depth == 0.0f || (!bumpNode && !normalNode)) return s;
    int saved = ctx.flags;
    Texture* b = nullptr;
    Texture* n = nullptr;
    if (bumpNode) {
        // Each map compiles under its own flags, so its nodes can tell a bump height from a normal
        // map. Both start from the saved flags, otherwise the bump bit would leak into the normal
        // map.
        ctx.flags = saved | MShaderCompileContext::flagBump | MShaderCompileContext::flagBumpTexture;
        b = ctx.getTexture(bumpNode);
        ctx.flags = saved;
    }
    if (normalNode) {
        ctx.flags = saved | MShaderCompileContext::flagBump | MShaderCompileContext::flagNormalMap;
        n = ctx.getTexture(normalNode);
        ctx.flags = saved;
    }
    Texture* bump = b && n ? ctx.make<TextureMix2>(n, b) : (n ? n : b);
    if (!bump) return s;
    return ctx.make<SurfaceBumpMap>(s, bump, -depth);
}

// The overrides are tried in turn: 0x4008 gives the bare colour, 0x400 a plain shaded surface, and
// otherwise the full set of layers is built. The override branches skip the tail, so they attach
// the surface ids themselves.
Surface* MStandardSurface::getSurface(MShaderCompileContext& ctx) const {
    Texture* colour = getColorTexture(ctx);
    if (!colour) return nullptr;
    int ov = overrideWord(ctx);
    SettingsOsMesh const* mesh = ctx.seto();
    int fl = materialFlags(ctx);
    extra_buf_flags slot{static_cast<uint8_t>(i(attrEdgeDetectSlot))};
    Surface* s;
    if (ov & 0x4008) {
        s = ctx.make<SurfaceColored>(colour);
        if (s) s = ctx.addSurfaceIds(fl, this, ctx.os(), slot, s);
    } else if (ov & 0x400) {
        DiffuseCreator creator(&ctx);
        s = creator.newShaded(colour, meshModelInfo(ctx));
        if (s) s = ctx.addSurfaceIds(fl, this, ctx.os(), slot, s);
    } else {
        // Layers under the transparency (X) are scaled down where the material is transparent;
        // the others (M) add to it.
        HybridHolder m, x;
        int affects = i(attrTransparencyAffects);
        getDiffuse(ctx, (affects & 1) ? x : m, colour, false);
        getDiffuse(ctx, (affects & 2) ? x : m, colour, true);
        getSpecular(ctx, (affects & 4) ? x : m);
        getReflection(ctx, (affects & 8) ? x : m);
        // This must follow the four layers, because it consumes what they put in x. The light
        // comes after it and goes straight into m, so transparency does not dim it.
        getTransparency(ctx, m, x, colour);
        getLight(ctx, m, colour);
        HybridHolder kept;
        for (int k = 0; k < m.count; k++)
            if (!m.entries[k].surface->isBlack())
                kept.add(m.entries[k].surface, m.entries[k].weight, m.entries[k].fresnel);
        s = getHybrid(kept, ctx);
        if (s && !(ctx.flags & MShaderCompileContext::flagNoTail)) s = getSurfaceTail(ctx, s);
        // The flip wraps the whole material with its tail, replacing the per-layer flip that
        // getDiffuse leaves out in this case.
        if (s && (backSideFlags() & sideFlipNormal) && !onOneSide(ctx)) s = newSideFlipSwitch(ctx, s, s);
    }
    if (s && ((fl & matNoSideCheckShadow) || (mesh && (mesh->surfaceFlags & 0x100000))))
        s->setFlags(0x100000, 1);
    return s;
}

// ---------------------------------------------------------------- shadow rays

Blend* MStandardSurface::getBlend(MShaderCompileContext& ctx) const {
    // The order of the tests sets their priority: the override wins over everything, then a
    // material that casts no shadow, and only then does its transparency count.
    if (overrideWord(ctx) & 0x1) return ctx.make<b_total>();
    Texture* colour = getColorTexture(ctx);
    if (!colour) return nullptr;
    Transparency tr = getColorTransparencyTexture(ctx, colour);
    int fl = materialFlags(ctx);
    if (fl & matNoCastShadow) return ctx.make<Blend>();
    if (tr.amount == 0.0f) return ctx.make<b_total>();
    float transparency = f(attrTransparency), ior = f(attrIor);
    int bf = transparency == 0.0f ? 0 : (ior == 1.0f ? 0x1000 : 0x400);
    if (f(attrReflection) != 0.0f) bf |= 0x800;
    float fr = clampedFresnel();
    Blend* b;
    if (fr > 0.0f) {
        b = ctx.make<b_fresnel>(bf, -(fr * transparency), transparency, ior);
        if (b && tr.texture) {
            // The Fresnel blend has no texture of its own, so a transparency texture becomes a
            // second blend joined with it. Without Fresnel, below, amount and texture fit into one
            // weight.
            Blend* surface = ctx.make<b_superficial>(bf, tr.texture);
            b = surface ? ctx.make<b_hybrid>(b, surface) : nullptr;
        }
    } else {
        float a = tr.amount;
        Texture* w = tr.texture ? ctx.addRgbFilter(tr.texture, rgb(a, a, a))
                                : ctx.make<TextureColor>(rgba(a, a, a, 1.0f));
        b = w ? ctx.make<b_superficial>(bf, w) : nullptr;
    }
    // Shadow rays get the same two-sided treatment as getSurface gives the material, under the
    // same conditions.
    if (b && !onOneSide(ctx) && (backSideFlags() & sideFlipNormal)) b = ctx.make<b_dside>(b, b);
    return b;
}
