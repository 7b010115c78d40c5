// The commands of the first group that put content into the current object group: adding
// objects and lights, and declaring shape, blend, texture, surface and mapping symbols.
#include "commands/scene_content_commands.h"

#include "commands/group_object_argument.h"
#include "instance/vorn_script_parser.h"
#include "lights/light.h"
#include "scene/object_holder.h"
#include "script/number_range.h"
#include "script/vertex_map_base.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "surfaces/surface.h"
#include "script/command_numbers.h"

namespace {

const char* const helpObjectAdd =
    "Creates shape and adds object to current object group (low level API for geometry handling)";
const char* const helpShapeAdd = "Adds object to current object group from previously created shape";
const char* const helpLightAdd = "Adds light to scene";
const char* const helpSurfaceOp = "Surface operations";

// Surface operations.
enum { surfaceOpSetFlag = 1, surfaceOpClearFlag = 2 };

// Adds the shape with its surface and blend to the current group.
void addToCurrentGroup(VornScriptParser& p, Shape* shape, Surface* surface, Blend* blend,
                       const char* attached) {
    // Callers read their arguments before coming here, so a pass that does not execute still
    // parses the whole statement and only the group stays untouched.
    if (!p.executing()) return;
    ObjectHolder* group = p.currentHolder();
    if (!group) {
        p.throwError("No current object group");
        return;
    }
    // The caller supplies the wording of this refusal, while the missing-group message is fixed
    // here.
    if (group->attached()) {
        p.throwError(attached);
        return;
    }
    // Reached only with an existing, unattached group, so a refused statement does not open the
    // holder.
    p.openHolder();
    if (!group->addObject(shape, surface, blend, -1)) p.throwError("Failed to add object to scene");
}

} // namespace

// Gives a newly declared symbol its parsed object and the group it was declared in. The pointer
// loses its type here, so the caller must pair the symbol's type with the matching reader, such as
// sl_blend with parseBlend. A null symbol or object is skipped without an error.
void storeGroupObject(VornScriptParser& p, ScriptSymbol* symbol, void* object) {
    if (!symbol || !object || !p.executing()) return;
    ObjectHolder* group = p.currentHolder();
    symbol->core->setdata(object);
    // Unlike adding an object or light, declaring a symbol does not require a current group:
    // without one, both holder arguments are null.
    symbol->core->setHolder(group, group ? group->handle : nullptr);
}

// Adds a parsed light to the current group, or reports the first reason that forbids it. A null
// light returns without a message. The null test on the group must stay first, because the later
// tests dereference it.
void addGroupLight(VornScriptParser& p, Light* light) {
    if (!light || !p.executing()) return;
    ObjectHolder* group = p.currentHolder();
    if (!group)
        p.throwError("No current object group");
    else if (group->attached())
        p.throwError("Group is attached to object set");
    else if (group->node && !light->startsPaths())
        // An instanced group's lights reach the world only through its instances, which draw
        // them by the power they send: a light that sends none would never be drawn.
        p.throwError("Only lights that emit power can light from an instance group");
    else
        group->addLight(light);
}

// Handles one command number and returns resultDone once the statement is dealt with, even if an
// error was raised on the way. A result of 0 means the number has no case here or the command
// needs content readers that are not set.
int parseSceneCommand1(VornScriptParser& p, int id) {
    ScriptTokens& t = p.tokens();
    // May be null, so each case that uses it tests it before reading any argument; shapeAdd and
    // the surface operations work without it.
    SceneContentParsers* cp = sceneContentParsers();
    switch (id) {
    case cmdShapeAdd: {
        // Needs no reader of its own: the shape is made already.
        p.storeMeta(ParserInterface::metaDescription, helpShapeAdd);
        Shape* shape = groupObject<Shape>(p, "Shape required");
        Surface* surface = groupObject<Surface>(p, "Surface required");
        Blend* blend = groupObject<Blend>(p, "Blend required");
        addToCurrentGroup(p, shape, surface, blend, "Group is attached to object set");
        return VornScriptParser::resultDone;
    }
    case cmdObjectAdd: {
        if (!cp) return 0;
        p.storeMeta(ParserInterface::metaDescription, helpObjectAdd);
        int kind = p.get_enum(t.s_shapes);
        Shape* shape = cp->parseShape(p, kind);
        // A null shape is an error only when executing, so the other modes carry on through the
        // remaining arguments.
        if (!shape && p.executing()) p.throwError("Shape required");
        // A statement that ends after the shape or the surface is told what it lacks, rather
        // than have its ";" read as an unknown name.
        if (p.ok() && !p.prototyper() && !p.notLineEnd()) {
            p.throwError("A surface and a blend are expected after the shape (objectAdd <shape>, <surface>, "
                         "<blend>;)");
            return VornScriptParser::resultDone;
        }
        Surface* surface = groupObject<Surface>(p, "Surface required");
        // For example, "objectAdd <shape>, <surface>;" passes the first end-of-line test, reads
        // its surface and stops here with the message about the blend.
        if (p.ok() && !p.prototyper() && !p.notLineEnd()) {
            p.throwError("A blend is expected after the surface (objectAdd <shape>, <surface>, <blend>;)");
            return VornScriptParser::resultDone;
        }
        Blend* blend = groupObject<Blend>(p, "Blend required");
        addToCurrentGroup(p, shape, surface, blend, "Group is attachet to object set");
        return VornScriptParser::resultDone;
    }
    case cmdLightAdd: {
        if (!cp) return 0;
        p.storeMeta(ParserInterface::metaDescription, helpLightAdd);
        int kind = p.get_enum(t.s_lights);
        // The light is parsed as an argument of the call, so its parameters are consumed even when
        // addGroupLight then does nothing.
        addGroupLight(p, cp->parseLight(p, kind));
        return VornScriptParser::resultDone;
    }
    case cmdShape: {
        if (!cp) return 0;
        // The symbol is created before the kind and its arguments are read, so it already exists
        // if the reader returns null; storeGroupObject then leaves it without data.
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_shape>();
        int kind = p.get_enum(t.s_shapes);
        storeGroupObject(p, symbol, cp->parseShape(p, kind));
        return VornScriptParser::resultDone;
    }
    case cmdBlend: {
        if (!cp) return 0;
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_blend>();
        int kind = p.get_enum(t.s_blends);
        storeGroupObject(p, symbol, cp->parseBlend(p, kind));
        return VornScriptParser::resultDone;
    }
    case cmdSurface: {
        if (!cp) return 0;
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_surface>();
        int kind = p.get_enum(t.s_surfaces);
        storeGroupObject(p, symbol, cp->parseSurface(p, kind));
        return VornScriptParser::resultDone;
    }
    case cmdTexture: {
        if (!cp) return 0;
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_texture>();
        // No kind keyword is read first, unlike shapes, blends and surfaces; the reader gets the
        // rest of the statement.
        storeGroupObject(p, symbol, cp->parseTexture(p));
        return VornScriptParser::resultDone;
    }
    case cmdMapping:
        // The reader's own result is passed on, so here 0 can also come from parseMapping.
        return cp ? cp->parseMapping(p) : 0;
    case cmdSurfaceOp: {
        p.storeMeta(ParserInterface::metaDescription, helpSurfaceOp);
        Surface* surface = groupObject<Surface>(p, "Surface required");
        int op = p.get_enum(t.s_surfaceOps);
        double flag = p.get_double();
        p.storeMeta(ParserInterface::metaName, "flag");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        // Setting with a flag of 4 calls setFlags(4, 1) and clearing calls setFlags(4, 0); any
        // operation number other than surfaceOpSetFlag takes the clearing path.
        if (p.executing() && surface) surface->setFlags(truncateToInt(flag), op == surfaceOpSetFlag ? 1 : 0);
        return VornScriptParser::resultDone;
    }
    default:
        return 0;
    }
}
