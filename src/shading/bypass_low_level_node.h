// A node that hands out a texture, surface, blend or mapping a script made directly in an object
// group, looked up by its symbol name when compiled. The node keeps the group's handle, not the
// group: once the group is gone (or the name no longer names such an object) the defaults stand
// in.
#pragma once

#include "core/t_string.h"
#include "script/shader_node.h"

class ObjectHolder;
class ObjectHolderPointer;
class ScriptSymbolCore;

class MBypassLowLevel : public MShaderNode {
public:
    // The symbol name, and the group current when the node is made (its handle, one use).
    MBypassLowLevel(char const* symbolName, ObjectHolder* group);
    ~MBypassLowLevel() override;
    MBypassLowLevel(MBypassLowLevel const&) = delete;
    MBypassLowLevel& operator=(MBypassLowLevel const&) = delete;

    // A link whose group or symbol is gone yields the defaults and tells the context.
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override { return getDummyToneMapper(ctx); }
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }
    // The linked mapping (its vertex map then also kept by the context's shared links); null when
    // anything is missing.
    Mapping* getMapping(MShaderCompileContext& ctx) const override;
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }
    MBypassLowLevel* isMBypassLowLevel() override { return this; }

    char const* symbolName() const { return name.c_str(); }

private:
    // The symbol's value object, when the group still exists and is the context's (or the
    // context has none); null otherwise, and the context told when the group or the name is gone.
    ScriptSymbolCore* linked(MShaderCompileContext& ctx) const;
    // The linked object of the kind, or null; a symbol of the kind whose object went with its
    // group's content is reported to the context.
    template <class T> T* linkedObject(MShaderCompileContext& ctx) const;

    t_string name;
    ObjectHolderPointer* handle;
};
