#include "commands/shader_node_compile.h"

#include "instance/settings_snapshots.h"
#include "instance/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "shading/shader_compile_context.h"

namespace {

template <class P> P* compileForGroup(VornScriptParser& p, P* (MShaderCompileContext::*compile)(MShaderNode const*)) {
    MShaderNode* node = gettptr<MShaderNode>(p, "ShaderNode required");
    p.storeMeta(ParserInterface::metaName, "shaderNode");
    if (!p.executing() || !p.ok() || !node) return nullptr;
    ObjectHolder* group = p.currentHolder();
    if (!group) {
        p.throwError("No current object group");
        return nullptr;
    }
    OsMeshConfig config(p.sett());
    MShaderCompileContext ctx(group, config, 0, nullptr);
    P* product = (ctx.*compile)(node);
    if (compileProblemReported(p, ctx)) return nullptr;
    if (!product) p.throwError(ParseError::TypeMismatch);
    return product;
}

} // namespace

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
