#include "shading/bypass_low_level_node.h"

#include "scene/object_holder.h"
#include "script/object_group_handle.h"
#include "script/script_symbol.h"
#include "script/shared_link.h"
#include "shading/shader_compile_context.h"

MBypassLowLevel::MBypassLowLevel(char const* symbolName, ObjectHolder* group)
    : name(symbolName ? symbolName : ""), handle(group ? group->handle : nullptr) {
    if (handle) handle->addUse();
}

MBypassLowLevel::~MBypassLowLevel() {
    if (handle) handle->dropUse();
}

ScriptSymbolCore* MBypassLowLevel::linked(MShaderCompileContext const& ctx) const {
    ObjectHolder* group = handle ? handle->group : nullptr;
    if (!group) return nullptr;
    // Objects of one group live in its allocator: another group must not point into it.
    if (ctx.objectGroup() && ctx.objectGroup() != group) return nullptr;
    ScriptSymbol* symbol = group->findSymbol(name.c_str());
    return symbol ? symbol->core : nullptr;
}

Texture* MBypassLowLevel::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = nullptr;
    ScriptSymbolCore* core = linked(ctx);
    if (core && core->get(t, ctx.objectGroup()) && t) return t;
    return getDummyTexture(ctx);
}

Surface* MBypassLowLevel::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = nullptr;
    ScriptSymbolCore* core = linked(ctx);
    if (core && core->get(s, ctx.objectGroup()) && s) return s;
    return getDummySurface(ctx);
}

Blend* MBypassLowLevel::getBlend(MShaderCompileContext& ctx) const {
    Blend* b = nullptr;
    ScriptSymbolCore* core = linked(ctx);
    if (core && core->get(b, ctx.objectGroup()) && b) return b;
    return getDummyBlend(ctx);
}

Mapping* MBypassLowLevel::getMapping(MShaderCompileContext& ctx) const {
    Mapping* m = nullptr;
    ScriptSymbolCore* core = linked(ctx);
    if (!core || !core->get(m, ctx.objectGroup()) || !m) return nullptr;
    // The mapping reads its vertex map: the target keeps the map alive as long as the mapping.
    VmapLink* map = core->getMappingVertexMap();
    if (map && !map->isEmpty() && ctx.sfcLinks())
        ctx.sfcLinks()->add(*map, ctx.flags & MShaderCompileContext::flagBump ? 0x200 : 0);
    return m;
}
