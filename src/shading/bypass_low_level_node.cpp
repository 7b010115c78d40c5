// The node that hands out a texture, surface, blend or mapping a script made in an object group.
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

ScriptSymbolCore* MBypassLowLevel::linked(MShaderCompileContext& ctx) const {
    ObjectHolder* group = handle ? handle->group : nullptr;
    if (!group) {
        ctx.addProblem(MShaderCompileContext::problemGone);
        return nullptr;
    }
    // Objects of one group live in its allocator: another group must not point into it.
    if (ctx.objectGroup() && ctx.objectGroup() != group) return nullptr;
    ScriptSymbol* symbol = group->findSymbol(name.c_str());
    if (!symbol || !symbol->core) {
        ctx.addProblem(MShaderCompileContext::problemGone);
        return nullptr;
    }
    return symbol->core;
}

template <class T> T* MBypassLowLevel::linkedObject(MShaderCompileContext& ctx) const {
    ScriptSymbolCore* core = linked(ctx);
    T* object = nullptr;
    if (!core || !core->get(object, ctx.objectGroup())) return nullptr;
    if (!object) ctx.addProblem(MShaderCompileContext::problemGone);
    return object;
}

Texture* MBypassLowLevel::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = linkedObject<Texture>(ctx);
    return t ? t : getDummyTexture(ctx);
}

Surface* MBypassLowLevel::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = linkedObject<Surface>(ctx);
    return s ? s : getDummySurface(ctx);
}

Blend* MBypassLowLevel::getBlend(MShaderCompileContext& ctx) const {
    Blend* b = linkedObject<Blend>(ctx);
    return b ? b : getDummyBlend(ctx);
}

Mapping* MBypassLowLevel::getMapping(MShaderCompileContext& ctx) const {
    Mapping* m = linkedObject<Mapping>(ctx);
    if (!m) return nullptr;
    // The mapping reads its vertex map: the target keeps the map alive as long as the mapping.
    VmapLink* map = linked(ctx)->getMappingVertexMap();
    if (map && !map->isEmpty() && ctx.sfcLinks())
        ctx.sfcLinks()->add(*map, ctx.flags & MShaderCompileContext::flagBump ? 0x200 : 0);
    return m;
}
