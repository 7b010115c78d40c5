// The "fromShader" kinds: a named shader node compiled for the current object group.
#include "commands/shader_node_compile.h"

#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"

namespace {

// P is deduced from the member pointer passed in, so the three readers below share one set of
// checks. A null result means either that the statement is not executing or that an error stops
// it.
template <class P>
P* compileForGroup(VornScriptParser& p, P* (MShaderCompileContext::*compile)(MShaderNode const*)) {
    MShaderNode* node = gettptr<MShaderNode>(p, "ShaderNode required");
    p.storeMeta(ParserInterface::metaName, "shaderNode");
    if (!p.executing() || !p.ok() || !node) return nullptr;
    GroupCompile compiling(p);
    // The constructor has already set the error; ctx was built on a null holder here, so nothing
    // may be compiled through it.
    if (!compiling.hasGroup) return nullptr;
    P* product = (compiling.ctx.*compile)(node);
    if (compileProblemReported(p, compiling.ctx)) return nullptr;
    if (!product) p.throwError(ParseError::TypeMismatch);
    return product;
}

} // namespace

// ctx is built from config, so config must stay declared before it: members initialise in
// declaration order.
GroupCompile::GroupCompile(VornScriptParser& p)
    : config(p.sett()), ctx(p.currentHolder(), config, 0, nullptr), hasGroup(p.currentHolder() != nullptr) {
    if (!hasGroup) p.throwError("No current object group");
}

bool compileProblemReported(VornScriptParser& p, MShaderCompileContext const& ctx) {
    char const* why = ctx.problemText();
    if (!why) return false;
    p.throwError(why);
    return true;
}

Texture* textureFromShaderNode(VornScriptParser& p) {
    return compileForGroup(p, &MShaderCompileContext::getTexture);
}

Blend* blendFromShaderNode(VornScriptParser& p) {
    return compileForGroup(p, &MShaderCompileContext::getBlend);
}

Surface* surfaceFromShaderNode(VornScriptParser& p) {
    return compileForGroup(p, &MShaderCompileContext::compileSurface);
}
