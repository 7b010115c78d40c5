// The do-nothing node: every product is the harmless default. A scene's node slots hold one
// where nothing else was given.
#pragma once

#include "script/shader_node.h"
#include "shading/tone_mapper_nodes.h"

class MDummy : public MShaderNode {
public:
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override { return getDummyToneMapper(ctx); }
    Surface* getBackground(MShaderCompileContext& ctx) const override { return getDummyBackground(ctx); }
    Texture* getTexture(MShaderCompileContext& ctx) const override { return getDummyTexture(ctx); }
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getDummySurface(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }
    MDummy* isMDummy() override { return this; }
};
