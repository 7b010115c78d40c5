// The diffuse surface factory: the surface, gatherer and flags word built for a texture and the
// diffuse model code of the mesh options.
#include "gi/diffuse_creator.h"

#include "scene/gather_settings_copy.h"

#include "gi/final_gatherer.h"
#include "render/settings_snapshots.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "surfaces/surface.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_final_gathered.h"
#include "surfaces/surface_occlusion.h"
#include "surfaces/surface_pm.h"

namespace {

// The creation flags shared by the ambient occlusion, approximated and smooth photon-map, and
// final-gathering surfaces. The mesh options' flags are added later through setFlags.
constexpr int initialGatherFlags = 0x408200;

} // namespace

Texture* DiffuseCreator::newTexture(int kind) {
    if (!ctx || !ctx->allocator()) return nullptr;
    if (kind == 1) return ctx->make<TextureBlack>();
    return ctx->make<TextureWhite>();
}

Surface* DiffuseCreator::newLight(Texture const* texture, int kind, int unused, int lightFlags) {
    (void)unused;
    if (!ctx || !ctx->allocator()) return nullptr;
    // Only kind 1 needs the sampling data below; the self-coloured surface takes nothing but the
    // texture.
    if (kind != 1) return ctx->make<SurfaceColored>(texture);
    auto* s = ctx->make<SurfaceLightEmission>(static_cast<int>(SURFF_DIFFUSE_WEIGHT));
    if (!s) return nullptr;
    // Hits on the emitter are weighted against the light-emitting meshes' own samples.
    float samples = ctx->config ? static_cast<float>(ctx->config->lemQuality.minSamples) : 0.0f;
    // Bit 4 is moved down to 0 or 1: flags of 0x10 give 1, and 0x0f gives 0. Without a config the
    // sample count passed is zero.
    s->init(samples, texture, (lightFlags >> 4) & 1);
    return s;
}

// The white texture is put in before the split because newAmbientOcclusion makes no replacement of
// its own. Ambient occlusion needs the whole record for its colour and distance; the other models
// need only the code.
Surface* DiffuseCreator::newShaded(Texture const* texture, ShadedModelInfo const& info) {
    if (!texture) texture = newTexture(0);
    if (!texture) return nullptr;
    if (info.model == 1000 || info.model == 1001) return newAmbientOcclusion(texture, info);
    return newShaded(texture, info.model);
}

Surface* DiffuseCreator::newAmbientOcclusion(Texture const* texture, ShadedModelInfo const& info) {
    if (!ctx || !ctx->allocator() || !ctx->config) return nullptr;
    int extra = info.model == 1001 ? 0x200000 : 0;
    // The occlusion gatherer comes first because the surface is constructed over it. Either
    // allocation may fail, and each is tested before its result is used.
    auto* occlusion = ctx->make<SurfaceOcclusionMapNormalized>(
        ctx->config->finalGather.rays, info.ambientOcclusionColor, info.ambientOcclusionDistance);
    if (!occlusion) return nullptr;
    Surface* s = ctx->make<SurfaceFinalGathered>(texture, static_cast<FinalGatherer const*>(occlusion),
                                                 initialGatherFlags);
    if (!s) return nullptr;
    // Unlike the per-model factory, this one reads no flags back first: the mesh options' flags go
    // in whole, with the caustics bit of model 1001 added.
    s->setFlags(extra | ctx->config->mesh.surfaceFlags, 2);
    return s;
}

// Reads ctx->config without a test, so callers check it first, as newShaded does. With a
// presampled maximum of 64 and a hemisphere maximum of 0 the result is forward gathering alone;
// with both above zero it is the mix; with no presampled rays it is the hemisphere gatherer, even
// when its own maximum is zero. Null means a failed allocation.
FinalGatherer* DiffuseCreator::createFg(GatherKind kind) {
    SettingsFinalGather const& fgs = ctx->config->finalGather;
    AdaptiveVarianceInfo const& presampled = fgs.raysPresampled;
    // Forward gathering alone when the hemisphere takes no rays.
    if (presampled.maxSamples != 0 && fgs.rays.maxSamples == 0) return ctx->make<FgForward>(presampled);
    FinalGathererAcc* g;
    if (kind == gatherGradients)
        g = ctx->make<FgIrradianceGradients>(fgs);
    else if (kind == gatherGridOrQstat && fgs.rays.minSamples < fgs.rays.maxSamples)
        g = ctx->make<FgGridSampler>(fgs.rays);
    else
        g = ctx->make<FgQstat>(fgs.rays);
    // A failed hemisphere gatherer is returned as null here, before the mix could be built over
    // it.
    if (!g || presampled.maxSamples == 0) return g;
    // Both: the hemisphere and the forward samples weighted against each other.
    return ctx->make<FgForwardMix>(presampled, g);
}

// The one table of model codes that knownModel, settingsCopied and newShaded all consult, so a
// model added here is known to all three. The record is reset first, so a code without a case
// comes back as black with no gatherer settings left from an earlier call.
bool DiffuseCreator::recipe(int model, Recipe* r) {
    *r = Recipe();
    Kind& kind = r->kind;
    Aprox& aprox = r->aprox;
    GatherKind& gather = r->gather;
    int& extra = r->extra;
    bool& dropDirect = r->dropDirect;
    int& flags = r->flags;
    // The last digit alone: 11111 gives 1, but 11010 and 12010 give 0, which is why the smoothed
    // cases compare the whole code instead.
    const int variant = model % 10; // the caustics (+1) or smoothed (+10) variants below
    switch (model) {
    case 0:
        kind = shaded;
        break;
    case 1:
        kind = causticsShaded;
        break;
    case 10000:
        kind = pmDirect;
        flags = 3;
        break;
    case 10002:
        kind = pmUnfiltered;
        flags = 3;
        break;
    case 11000:
    case 11010:
        kind = pmAprox;
        aprox = precomputed;
        extra = model == 11010 ? 0x80000 : 0;
        flags = 3;
        break;
    case 11110:
    case 11111:
        kind = pmSmoothIndirect;
        extra = variant ? 0x200000 : 0;
        break;
    case 12000:
    case 12010:
        kind = pmAprox;
        aprox = baked;
        extra = model == 12010 ? 0x80000 : 0;
        flags = 3;
        break;
    case 12100:
    case 12110:
        kind = pmAprox;
        aprox = bakedIndirect;
        extra = model == 12110 ? 0x80000 : 0;
        break;
    case 20000:
    case 20001:
        // The photon-map gathering cases leave extra at zero for their +1 codes too; newShaded
        // sets it from the last digit for the whole kind.
        kind = pmFg;
        aprox = precomputed;
        gather = gatherGridOrQstat;
        break;
    case 20100:
    case 20101:
        kind = pmFg;
        aprox = baked;
        gather = gatherGridOrQstat;
        break;
    case 21000:
    case 21001:
        kind = pmFg;
        aprox = precomputed;
        gather = gatherGradients;
        break;
    case 21100:
    case 21101:
        kind = pmFg;
        aprox = baked;
        gather = gatherGradients;
        break;
    case 22000:
    case 22001:
        kind = pmFg;
        aprox = bakedIndirect;
        gather = gatherGridOrQstat;
        break;
    case 22200:
    case 22201:
        kind = pmFg;
        aprox = bakedIndirect;
        // This asks for FgQstat outright, where 22000 takes the grid sampler whenever the minimum
        // and maximum sample counts differ in the right order.
        gather = gatherQstat;
        break;
    case 23000:
    case 23001:
        kind = pmFg;
        aprox = bakedIndirect;
        gather = gatherGradients;
        break;
    case 30000:
        // No gatherer is named, so the record's default, gatherQstat, applies to this and the
        // other path cases that set none.
        kind = pathFg;
        extra = 0x10000;
        dropDirect = true;
        flags |= 3;
        break;
    case 30100:
        kind = pathFg;
        extra = 0x10200;
        break;
    case 30101:
        kind = pathFg;
        extra = 0x210200;
        break;
    case 40000:
        kind = pathFg;
        gather = gatherGridOrQstat;
        dropDirect = true;
        flags |= 3;
        break;
    case 40100:
    case 40101:
        kind = pathFg;
        gather = gatherGridOrQstat;
        extra = variant ? 0x200200 : 0x200;
        break;
    case 40200:
        kind = pathFg;
        break;
    case 40300:
    case 40301:
        kind = pathFg;
        extra = variant ? 0x200200 : 0x200;
        break;
    case 41100:
    case 41101:
        kind = pathFg;
        gather = gatherGradients;
        extra = variant ? 0x200200 : 0x200;
        break;
    default:
        return false;
    }
    return true;
}

bool DiffuseCreator::knownModel(int model) {
    Recipe r;
    // The ambient occlusion codes are tested apart because recipe has no case for them; the record
    // is filled only to learn whether the code has one.
    return model == 1000 || model == 1001 || recipe(model, &r);
}

int DiffuseCreator::settingsCopied(int model) {
    // Ambient occlusion gathers with the final-gather rays.
    if (model == 1000 || model == 1001) return GatherSettingsCopy::usesRays;
    Recipe r;
    // Kinds without a gatherer never reach createFg, so they copy none of these settings.
    if (!recipe(model, &r) || (r.kind != pmFg && r.kind != pathFg)) return 0;
    // createFg reads the hemisphere and the presampled rays; the irradiance-gradient gatherer the
    // cache's values too, and the photon-map gatherer its corner samples.
    int uses = GatherSettingsCopy::usesRays | GatherSettingsCopy::usesRaysPresampled;
    // Model 21001 ends with all four bits, 30100 with only the two ray bits, and 10000 has already
    // returned 0. A gatherer that starts reading further settings needs its bit added here.
    if (r.gather == gatherGradients) uses |= GatherSettingsCopy::usesCache;
    if (r.kind == pmFg) uses |= GatherSettingsCopy::usesCornerSamples;
    return uses;
}

Surface* DiffuseCreator::newShaded(Texture const* texture, int model) {
    if (!ctx || !ctx->allocator() || !ctx->config) return nullptr;
    if (!texture) texture = newTexture(0);
    if (!texture) return nullptr;
    Recipe r;
    // The result can be ignored because an unknown code leaves the kind at black, which the
    // surface switch below handles.
    recipe(model, &r);
    const Kind kind = r.kind;
    const Aprox aprox = r.aprox;
    const GatherKind gather = r.gather;
    int extra = r.extra;
    const bool dropDirect = r.dropDirect;
    const int variant = model % 10; // the caustics (+1) or smoothed (+10) variants
    // The bits pile up over the creator's calls: after model 10000 the value stays 3 even if model
    // 0 is built next.
    flags |= r.flags;
    if (kind == pmFg) {
        // 20001 % 10 is 1 and sets the caustics bit; 20000 keeps the zero from its recipe.
        if (variant) extra = 0x200000;
        flags |= 1;
    }
    GiAproxer* aproxer = nullptr;
    switch (aprox) {
    case precomputed:
        aproxer = ctx->make<GiAproxerPrecomputed>();
        break;
    case baked:
        aproxer = ctx->make<GiAproxerBaked>();
        break;
    case bakedIndirect:
        aproxer = ctx->make<GiAproxerBakedIndirect>();
        break;
    case noAprox:
        break;
    }
    // A null approximation is normal for the models that use none, and a failed allocation for the
    // others. It must be caught here, before a surface is built over it.
    if (aprox != noAprox && !aproxer) return nullptr;
    FinalGatherer* g = nullptr;
    if (kind == pmFg || kind == pathFg) {
        g = createFg(gather);
        if (!g) return nullptr;
    }
    Surface* s = nullptr;
    switch (kind) {
    case shaded:
        s = ctx->make<SurfaceDiffuseShaded>(texture, static_cast<int>(SURFF_DIFFUSE_WEIGHT));
        break;
    case causticsShaded:
        s = ctx->make<SurfaceDiffuseShadedCaustics>(texture, 0x408202);
        break;
    case pmDirect:
        s = ctx->make<SurfacePmDirect>(texture, 0x408201);
        break;
    case pmUnfiltered:
        s = ctx->make<SurfacePmDirectUnfiltered>(texture, 0x408201, 2.0f);
        break;
    case pmAprox:
        s = ctx->make<SurfacePmAprox>(texture, aproxer, initialGatherFlags);
        break;
    case pmSmoothIndirect: {
        auto* p = ctx->make<SurfacePmIndirectPrecachedSmoothWithLights>(texture, initialGatherFlags);
        // The flags are rebuilt once the object exists, because usesMap is asked of the surface
        // itself: its answer supplies the map bits, and of the creation flags only those in
        // SURFF_SET_MASK survive.
        if (p) p->flags = p->usesMap(nullptr) | (p->flags & static_cast<int>(SURFF_SET_MASK));
        s = p;
        break;
    }
    case pmFg: {
        auto* p = ctx->make<SurfacePmFg>(texture, aproxer, g, ctx->config->photonSurface.cornerSamples,
                                         initialGatherFlags);
        if (p) p->flags = p->usesMap(nullptr) | (p->flags & static_cast<int>(SURFF_SET_MASK));
        s = p;
        break;
    }
    case pathFg:
        s = ctx->make<SurfacePathFg>(texture, g, initialGatherFlags);
        break;
    case black:
        // Black returns at once, so the mesh options' flags are not applied to it.
        return ctx->make<s_black>();
    }
    if (!s) return nullptr;
    int osFlags = ctx->config->mesh.surfaceFlags;
    // This clears the bit only in the mesh options' share, before the shares are joined.
    if (dropDirect) osFlags &= ~0x200;
    int read = s->setFlags(0, 1);
    // Three shares are joined: two bits kept from what the surface reports, the recipe's extra,
    // and the mesh options' flags. For model 30000 with mesh flags 0x201 the last share becomes
    // 0x1 and extra is 0x10000, giving 0x10001 plus the kept bits.
    s->setFlags((read & 0x400200) | extra | osFlags, 2);
    return s;
}
