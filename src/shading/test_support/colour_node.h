// Test helper: a texture node of one colour, counting how often its texture is compiled.
#pragma once

#include "core/rgb.h"
#include "script/shader_node.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"

class ColourNode : public MTexture {
public:
    explicit ColourNode(rgba const& c = rgba(0.2f, 0.4f, 0.6f, 1.0f)) : colour(c) {}
    Texture* getTexture(MShaderCompileContext& ctx) const override {
        ++compiles;
        return ctx.make<TextureColor>(colour);
    }
    rgba colour;
    mutable int compiles = 0;
};
