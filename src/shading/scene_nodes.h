// The plain scene-wide nodes a new scene starts with: the neutral node that compiles to nothing
// harmful, and the single tone-mapper node.
// Stand-in until the shader graph's node kinds are built: these two with their compile results.
#pragma once

#include "script/shader_node.h"
#include "shading/environment.h"
#include "shading/shader_compile_context.h"
#include "shading/tone_mapper.h"

// Neutral: a linear tone mapper, a neutral environment, no background of its own (the scene's
// neutral background stands in) and no post-processing.
class MDummy : public MShaderNode {
public:
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) override {
        return MToneMapDescription().getToneMapper(ctx);
    }
    Environment* getEnvironment(MShaderCompileContext& ctx) override { return ctx.make<Environment>(); }
};

// One tone-mapper kind with its two parameters.
class MToneMapperSingle : public MShaderNode {
public:
    explicit MToneMapperSingle(MToneMapDescription const& d) : description(d) {}
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) override { return description.getToneMapper(ctx); }

    MToneMapDescription description;
};
