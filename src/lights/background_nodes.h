// The background shader nodes the scene description builds: gradient and one-colour skies, the
// directions map and the physical sky. Each compiles into a background surface (what rays that
// leave the scene see) and, for the physical sky, into the aerial-perspective environment.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "script/shader_node.h"
#include "script/shared_link.h"

class EasyThreadsGroup;
class MiscSharedObject;
class PhySky;

// What every background node answers unless it knows better: the neutral tone mapper and
// environment, the error texture, an emitting surface over its texture, the opaque blend, no
// post-processing. A stand-in product marks the context.
class MBackground : public MShaderNode {
public:
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override { return getDummyToneMapper(ctx); }
    Texture* getTexture(MShaderCompileContext& ctx) const override { return getTextureFromBackground(ctx); }
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getSurfaceFromTexture(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getBlendFromTexture(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }
    MBackground* isMBackground() override { return this; }

    // The surface any node compiles to as background (through the context's guard); null only
    // without an allocator.
    static Surface* fromNode(MShaderNode& node, MShaderCompileContext& ctx);
};

// A gradient sky (or one colour in all four places).
class MBackgroundSky : public MBackground {
public:
    // One colour everywhere, up (0, 1, 0).
    explicit MBackgroundSky(rgba const& colour);
    MBackgroundSky(rgba const& horizonColour, rgba const& lowerHorizonColour, rgba const& zenithColour,
                   rgba const& nadirColour, vec const& upDirection, float skyExp = 1.0f,
                   float groundExp = 1.0f);

    // One constant when the four colours are equal (black when they are all zero), else the
    // plain gradient when both exponents are 1, else the gradient with exponents.
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    // The black background when all four colours are zero, else an emitting one over the texture.
    Surface* getBackground(MShaderCompileContext& ctx) const override;

    vec up;
    rgba zenith, horizon, nadir, lowerHorizon;
    float skyExponent, groundExponent;
};

// Ray directions as colours.
class MBackgroundDirections : public MBackground {
public:
    Texture* getTexture(MShaderCompileContext& ctx) const override;
};

// A physical sky as background (with or without its aerial perspective) and as environment.
class MBackgroundPhySky : public MBackground {
public:
    MBackgroundPhySky(EasyThreadsGroup* threads, SharedLinkAuto<MiscSharedObject> const& link,
                      float alphaValue, int environment, int flags)
        : group(threads), sky(link), alpha(alphaValue), withEnvironment(environment), envFlags(flags) {}

    // The black background when the link names no physical sky.
    Surface* getBackground(MShaderCompileContext& ctx) const override;
    // The aerial perspective with the environment flags; the neutral environment when the link
    // names no physical sky.
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;

    PhySky* linkedSky() const;

    EasyThreadsGroup* group; // the instance's
    SharedLinkAuto<MiscSharedObject> sky;
    float alpha;
    int32_t withEnvironment;
    int32_t envFlags;
};
