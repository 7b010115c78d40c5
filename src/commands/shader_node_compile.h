// The "fromShader" kinds of the texture, blend and surface commands: the shader node named next,
// compiled for the current object group into its allocator.
#pragma once

class VornScriptParser;
class MShaderCompileContext;
class Texture;
class Blend;
class Surface;

Texture* textureFromShaderNode(VornScriptParser& p);
Blend* blendFromShaderNode(VornScriptParser& p);
Surface* surfaceFromShaderNode(VornScriptParser& p);

// Reports what the context's guard cut off (a graph that refers back to itself): true with the
// error set, false when the compile was sound.
bool compileProblemReported(VornScriptParser& p, MShaderCompileContext const& ctx);
