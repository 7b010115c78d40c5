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
// environment, the error texture, no post-processing. A stand-in product marks the context.
class MBackground : public MShaderNode {
public:
    // The compile context flag that says a stand-in product was used.
    enum : int { flagDummyUsed = 0x10000 };

    ToneMapper* getToneMapper(MShaderCompileContext& ctx) override;
    Texture* getTexture(MShaderCompileContext& ctx) override;
    Environment* getEnvironment(MShaderCompileContext& ctx) override;

    // The neutral environment and the black background, marking the context.
    static Environment* dummyEnvironment(MShaderCompileContext& ctx);
    static Surface* dummyBackground(MShaderCompileContext& ctx);
    // An emitting background over the texture, with the background light's sample weight.
    static Surface* backgroundFromTexture(MShaderCompileContext& ctx, Texture const* texture);
    // The background light's minimum sample count, against which the emission is weighted.
    static float sampleWeight(MShaderCompileContext const& ctx);
    // The surface any node compiles to as background: its own background, else an emitting
    // background over its texture; null when it has neither (the scene keeps its neutral one).
    static Surface* fromNode(MShaderNode& node, MShaderCompileContext& ctx);
};

// A gradient sky (or one colour in all four places).
class MBackgroundSky : public MBackground {
public:
    // One colour everywhere, up (0, 1, 0).
    explicit MBackgroundSky(rgba const& colour);
    MBackgroundSky(rgba const& horizonColour, rgba const& lowerHorizonColour, rgba const& zenithColour,
                   rgba const& nadirColour, vec const& upDirection, float skyExp = 1.0f, float groundExp = 1.0f);

    // One constant when the four colours are equal (black when they are all zero), else the
    // plain gradient when both exponents are 1, else the gradient with exponents.
    Texture* getTexture(MShaderCompileContext& ctx) override;
    // The black background when all four colours are zero, else an emitting one over the texture.
    Surface* getBackground(MShaderCompileContext& ctx) override;

    vec up;
    rgba zenith, horizon, nadir, lowerHorizon;
    float skyExponent, groundExponent;
};

// Ray directions as colours.
class MBackgroundDirections : public MBackground {
public:
    Texture* getTexture(MShaderCompileContext& ctx) override;
    Surface* getBackground(MShaderCompileContext& ctx) override;
};

// A physical sky as background (with or without its aerial perspective) and as environment.
class MBackgroundPhySky : public MBackground {
public:
    MBackgroundPhySky(EasyThreadsGroup* threads, SharedLinkAuto<MiscSharedObject> const& link, float alphaValue,
                      int environment, int flags)
        : group(threads), sky(link), alpha(alphaValue), withEnvironment(environment), envFlags(flags) {}

    // The black background when the link names no physical sky.
    Surface* getBackground(MShaderCompileContext& ctx) override;
    // The aerial perspective with the environment flags; the neutral environment when the link
    // names no physical sky.
    Environment* getEnvironment(MShaderCompileContext& ctx) override;

    PhySky* linkedSky() const;

    EasyThreadsGroup* group; // the instance's
    SharedLinkAuto<MiscSharedObject> sky;
    float alpha;
    int32_t withEnvironment;
    int32_t envFlags;
};
