#include "gi/diffuse_creator.h"

#include "gi/final_gatherer.h"
#include "instance/settings_snapshots.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "surfaces/surface.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_final_gathered.h"

namespace {

constexpr int initialGatherFlags = 0x408200;

} // namespace

Texture* DiffuseCreator::newTexture(int kind) {
    if (!ctx || !ctx->allocator()) return nullptr;
    if (kind == 1) return ctx->make<TextureBlack>();
    return ctx->make<TextureWhite>();
}

Surface* DiffuseCreator::newLight(Texture const* texture, int kind, int unused, int lightFlags) {
    (void)unused;
    (void)lightFlags;
    if (!ctx || !ctx->allocator()) return nullptr;
    if (kind == 1) {
        unavailable_ = 1;
        return nullptr;
    }
    return ctx->make<SurfaceColored>(texture);
}

Surface* DiffuseCreator::newShaded(Texture const* texture, ShadedModelInfo const& info) {
    if (!texture) texture = newTexture(0);
    if (!texture) return nullptr;
    if (info.model == 1000 || info.model == 1001) {
        // Ambient occlusion needs the occlusion surface, which this build does not have.
        unavailable_ = info.model;
        return nullptr;
    }
    return newShaded(texture, info.model);
}

bool DiffuseCreator::modelAvailable(int model) {
    switch (model) {
    case 1:
    case 1000:
    case 1001:
    case 10000:
    case 10002:
    case 11000:
    case 11010:
    case 11110:
    case 11111:
    case 12000:
    case 12010:
    case 12100:
    case 12110:
    case 20000:
    case 20001:
    case 20100:
    case 20101:
    case 21000:
    case 21001:
    case 21100:
    case 21101:
    case 22000:
    case 22001:
    case 22200:
    case 22201:
    case 23000:
    case 23001:
        return false;
    default:
        return true;
    }
}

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
    if (!g || presampled.maxSamples == 0) return g;
    // Both: the hemisphere and the forward samples weighted against each other.
    return ctx->make<FgForwardMix>(presampled, g);
}

Surface* DiffuseCreator::newShaded(Texture const* texture, int model) {
    if (!ctx || !ctx->allocator() || !ctx->config) return nullptr;
    if (!modelAvailable(model)) {
        unavailable_ = model;
        return nullptr;
    }
    if (!texture) texture = newTexture(0);
    if (!texture) return nullptr;
    int extra = 0;
    bool dropDirect = false;
    GatherKind kind = gatherQstat;
    bool gathered = true;
    switch (model) {
    case 0:
        gathered = false;
        break;
    case 30000:
        extra = 0x10000;
        dropDirect = true;
        flags |= 3;
        break;
    case 30100:
        extra = 0x10200;
        break;
    case 30101:
        extra = 0x210200;
        break;
    case 40000:
        kind = gatherGridOrQstat;
        dropDirect = true;
        flags |= 3;
        break;
    case 40100:
    case 40101:
        kind = gatherGridOrQstat;
        extra = model == 40100 ? 0x200 : 0x200200;
        break;
    case 40200:
        break;
    case 40300:
        extra = 0x200;
        break;
    case 40301:
        extra = 0x200200;
        break;
    case 41100:
    case 41101:
        kind = gatherGradients;
        extra = model == 41100 ? 0x200 : 0x200200;
        break;
    default:
        // A model missing from the table shades black.
        return ctx->make<s_black>();
    }
    Surface* s;
    if (!gathered) {
        s = ctx->make<SurfaceDiffuseShaded>(texture, static_cast<int>(SURFF_DIFFUSE_WEIGHT));
    } else {
        FinalGatherer* g = createFg(kind);
        if (!g) return nullptr;
        s = ctx->make<SurfacePathFg>(texture, g, initialGatherFlags);
    }
    if (!s) return nullptr;
    int osFlags = ctx->config->mesh.surfaceFlags;
    if (dropDirect) osFlags &= ~0x200;
    int read = s->setFlags(0, 1);
    s->setFlags((read & 0x400200) | extra | osFlags, 2);
    return s;
}
