// The "fromShader" kinds of the texture, blend and surface commands: the shader node named next,
// compiled for the current object group into its allocator.
#pragma once

#include "render/settings_snapshots.h"
#include "shading/shader_compile_context.h"

class VornScriptParser;
class Texture;
class Blend;
class Surface;

Texture* textureFromShaderNode(VornScriptParser& p);
Blend* blendFromShaderNode(VornScriptParser& p);
Surface* surfaceFromShaderNode(VornScriptParser& p);

// Reports what the context's guard cut off (a graph that refers back to itself): true with the
// error set, false when the compile was sound.
bool compileProblemReported(VornScriptParser& p, MShaderCompileContext const& ctx);

// A compile for the current group under the render settings (flags 0, no cache). Without a
// current group the error "No current object group" is set and hasGroup is false.
struct GroupCompile {
    explicit GroupCompile(VornScriptParser& p);
    GroupCompile(GroupCompile const&) = delete;
    GroupCompile& operator=(GroupCompile const&) = delete;

    OsMeshConfig config;
    MShaderCompileContext ctx;
    bool hasGroup;
};
