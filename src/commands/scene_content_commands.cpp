// The scene-description readers registered with the interpreter, and the maker of 2.x
// interpreters the dialect registers.
#include "commands/scene_content_commands.h"

#include "commands/blend_kinds.h"
#include "commands/light_kinds.h"
#include "commands/mapping_kinds.h"
#include "commands/shape_kinds.h"
#include "commands/surface_kinds.h"
#include "commands/texture_kinds.h"

#include "instance/vorn_script_parser.h"
#include "script/keyword_tables.h"
#include "script/vertex_map_base.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"

namespace {

// "!!! <What> kind '<word>' is not available in this build" for a known kind; an unknown word
// has its error already. The command reference marks the kind as whole commands are marked.
void kindNotAvailable(VornScriptParser& p, const char* what, char const* const* table, int kind) {
    // Stored before the check below, because the reference is made by parsing without executing
    // and would otherwise miss the note.
    p.storeMeta(ParserInterface::metaDescription, "Not available in this build.");
    if (kind <= 0 || !p.executing()) return;
    t_string message(what);
    message += " kind '";
    message += table[kind - 1];
    message += "' is not available in this build";
    p.throwError(message.c_str());
}

} // namespace

// The :: is needed: the plain name would find this method again and call it without end. Null
// means that no shape was made.
Shape* SceneContentCommands::parseShape(VornScriptParser& p, int kind) {
    if (shapeKindBuilt(kind)) return ::parseShape(p, kind);
    kindNotAvailable(p, "Shape", __s_shapes, kind);
    return nullptr;
}

Light* SceneContentCommands::parseLight(VornScriptParser& p, int kind) {
    if (lightKindBuilt(kind)) return ::parseLight(p, kind);
    kindNotAvailable(p, "Light", __s_lights, kind);
    return nullptr;
}

Blend* SceneContentCommands::parseBlend(VornScriptParser& p, int kind) {
    if (blendKindBuilt(kind)) return ::parseBlend(p, kind);
    kindNotAvailable(p, "Blend", __s_blends, kind);
    return nullptr;
}

Surface* SceneContentCommands::parseSurface(VornScriptParser& p, int kind) {
    if (surfaceKindBuilt(kind)) return ::parseSurface(p, kind);
    kindNotAvailable(p, "Surface", __s_surfaces, kind);
    return nullptr;
}

// Reads the kind word itself, while the shape, light, blend and surface readers are handed a kind
// already read.
Texture* SceneContentCommands::parseTexture(VornScriptParser& p) {
    int kind = p.get_enum(p.tokens().s_textures);
    if (textureKindBuilt(kind)) return ::parseTexture(p, kind);
    kindNotAvailable(p, "Texture", __s_textures, kind);
    return nullptr;
}

// The symbol is made before the kind is read and is passed to the kind's reader, since no object
// is returned here. The statement counts as done for an unavailable kind too; the failure is told
// by the raised error.
int SceneContentCommands::parseMapping(VornScriptParser& p) {
    ScriptSymbol* symbol = p.new_object_group_symbol<sl_mapping>();
    int kind = p.get_enum(p.tokens().s_mappings);
    if (mappingKindBuilt(kind))
        ::parseMapping(p, kind, symbol);
    else
        kindNotAvailable(p, "Mapping", __s_mappings, kind);
    return VornScriptParser::resultDone;
}

int SceneContentCommands::parseLightOptions(VornScriptParser& p) {
    return ::parseLightOptions(p);
}

namespace {
// Stays null until the dialect registers its maker.
W2InterpreterMaker w2Maker = nullptr;
} // namespace

// A later call replaces the maker, and null takes it away.
void setW2InterpreterMaker(W2InterpreterMaker make) {
    w2Maker = make;
}

// Null tells the caller that no dialect is registered.
W2Interpreter* SceneContentCommands::newW2Interpreter(VornScriptParser& p) {
    return w2Maker ? w2Maker(p) : nullptr;
}

// The registry keeps a pointer to the object, so it is static and outlives this call. Calling
// again registers the same object, which also restores it after the registry was set to null.
void registerSceneContentCommands() {
    static SceneContentCommands commands;
    setSceneContentParsers(&commands);
}
