// The background shader nodes: gradient and one-colour skies, the directions map and the physical
// sky, compiled into background surfaces and the aerial-perspective environment.
#include "lights/background_nodes.h"

#include "core/threads.h"
#include "lights/background.h"
#include "lights/environments.h"
#include "lights/phy_sky.h"
#include "script/misc_shared_object.h"
#include "shading/environment.h"
#include "shading/shader_compile_context.h"
#include "shading/tone_mapper.h"

namespace {

inline bool sameRgba(rgba const& a, rgba const& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

inline bool zeroRgba(rgba const& a) {
    return a.r == 0.0f && a.g == 0.0f && a.b == 0.0f && a.a == 0.0f;
}

// The black of the base texture: colour (0, 0, 0), alpha 1.
class TextureOpaqueBlack : public Texture {};

} // namespace

// ---------------------------------------------------------------- defaults

Surface* MBackground::fromNode(MShaderNode& node, MShaderCompileContext& ctx) {
    return ctx.compileBackground(&node);
}

// ---------------------------------------------------------------- gradient sky

MBackgroundSky::MBackgroundSky(rgba const& colour)
    : up(0.0f, 1.0f, 0.0f), zenith(colour), horizon(colour), nadir(colour), lowerHorizon(colour),
      skyExponent(1.0f), groundExponent(1.0f) {}

MBackgroundSky::MBackgroundSky(rgba const& horizonColour, rgba const& lowerHorizonColour,
                               rgba const& zenithColour, rgba const& nadirColour, vec const& upDirection,
                               float skyExp, float groundExp)
    : up(normalized(upDirection)), zenith(zenithColour), horizon(horizonColour), nadir(nadirColour),
      lowerHorizon(lowerHorizonColour), skyExponent(skyExp), groundExponent(groundExp) {}

Texture* MBackgroundSky::getTexture(MShaderCompileContext& ctx) const {
    if (!ctx.allocator()) return nullptr;
    if (sameRgba(zenith, horizon) && sameRgba(zenith, nadir) && sameRgba(zenith, lowerHorizon)) {
        if (zeroRgba(zenith)) return ctx.make<TextureOpaqueBlack>();
        return ctx.make<TextureColor>(zenith);
    }
    vec u = normalized(up);
    if (skyExponent == 1.0f && groundExponent == 1.0f)
        return ctx.make<BackgroundSky>(u, zenith, horizon, nadir, lowerHorizon);
    return ctx.make<BackgroundSkyExt>(u, zenith, horizon, nadir, lowerHorizon, skyExponent, groundExponent);
}

Surface* MBackgroundSky::getBackground(MShaderCompileContext& ctx) const {
    if (zeroRgba(zenith) && zeroRgba(horizon) && zeroRgba(nadir) && zeroRgba(lowerHorizon))
        return ctx.make<BackgroundSurfaceBase>();
    return getBackgroundFromTexture(ctx);
}

// ---------------------------------------------------------------- directions map

Texture* MBackgroundDirections::getTexture(MShaderCompileContext& ctx) const {
    return ctx.make<BackgroundDirectionsMap>();
}

// ---------------------------------------------------------------- physical sky

PhySky* MBackgroundPhySky::linkedSky() const {
    MiscSharedObject* object = sky.get();
    return object ? object->getPhySky() : nullptr;
}

// The node holds its sky for as long as the scene holds the node, and the scene drops what it
// compiled whenever its background or environment node changes: the sky outlives the products.
Surface* MBackgroundPhySky::getBackground(MShaderCompileContext& ctx) const {
    PhySky* s = linkedSky();
    if (!s || !ctx.allocator()) return getDummyBackground(ctx);
    float weight = ctx.backgroundSampleWeight();
    if (!withEnvironment) return ctx.make<BackgroundPhysky>(s, alpha, weight);
    if (group) {
        s->initVolumetrics(*group);
    } else {
        ez_group_implementation own;
        s->initVolumetrics(own);
    }
    return ctx.make<BackgroundPhyskyWithEnvironment>(s, alpha, weight);
}

Environment* MBackgroundPhySky::getEnvironment(MShaderCompileContext& ctx) const {
    PhySky* s = linkedSky();
    if (!s || !ctx.allocator()) return getDummyEnvironment(ctx);
    // Without the instance's threads the sky builds its tables on threads of its own.
    if (group) return ctx.make<ev_physky>(*group, s, envFlags);
    ez_group_implementation own;
    return ctx.make<ev_physky>(own, s, envFlags);
}
