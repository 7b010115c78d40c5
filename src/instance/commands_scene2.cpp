// The declarations of the second and third command groups that make objects of the current
// object group: lights and shape selections.
#include "instance/scene_content_parsers.h"

#include "instance/group_object_argument.h"
#include "instance/vorn_script_parser.h"
#include "scene/object_holder.h"
#include "script/vertex_map_base.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"

namespace {

// The numbers are the command ids that parseSceneCommand2 switches on, so each must stay equal to
// the id its caller passes for that word.
enum Command { cmdLight = 38, cmdShapeSelection = 68, cmdShapeSelectionOp = 69 };
enum ShapeSelectionOp { selectionAdd = 1 };

const char* const helpLight = "Creates new light object";
const char* const helpShapeSelection = "Creates new shape selection object";
const char* const helpShapeSelectionOp = "Shape selection operations";

// Selection operations; "add" puts a shape of the current group into the selection.
void shapeSelectionOp(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpShapeSelectionOp);
    SkyportalGeometry* selection = groupObject<SkyportalGeometry>(p, "Shape selection required");
    // Any operation other than add ends here without an error from this function; by then the
    // selection argument has been asked for and the general help text stored.
    if (p.get_enum(p.tokens().s_shapeSel_ops) != selectionAdd) return;
    p.storeMeta(ParserInterface::metaDescription, "Adds shape to shape selection");
    p.previewersNotify(17, 0);
    Shape* shape = groupObject<Shape>(p, "Shape required");
    // Both objects are looked up before this test, so a pass that does not execute still goes
    // through the same arguments. The null checks keep a failed lookup from reaching alloc().
    if (!p.executing() || !selection || !shape) return;
    SkyportalEntry* entry = selection->alloc();
    if (entry)
        entry->shape = shape;
    else
        p.throwError(ParseError::TypeMismatch);
}

} // namespace

// Returns 0 for an id outside this group, and also for a light when no scene content parsers are
// present; otherwise the result is resultDone, even after an error was thrown on the parser.
int parseSceneCommand2(VornScriptParser& p, int id) {
    switch (id) {
    case cmdLight: {
        SceneContentParsers* cp = sceneContentParsers();
        // Tested before anything is asked of the parser, so returning 0 leaves the statement as it
        // was found.
        if (!cp) return 0;
        p.storeMeta(ParserInterface::metaDescription, helpLight);
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_light>();
        // The order matters because every step works on the same parser: first the symbol, then
        // the keyword for the kind, then whatever parseLight takes for that kind.
        int kind = p.get_enum(p.tokens().s_lights);
        storeGroupObject(p, symbol, cp->parseLight(p, kind));
        return VornScriptParser::resultDone;
    }
    case cmdShapeSelection: {
        p.storeMeta(ParserInterface::metaDescription, helpShapeSelection);
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_portalGeom>();
        ObjectHolder* group = p.currentHolder();
        // Without a symbol or a current group nothing is allocated, and the command still counts
        // as done.
        if (symbol && group) {
            SkyportalGeometry* selection = group->allocShapeSelection();
            if (selection)
                storeGroupObject(p, symbol, selection);
            else
                p.throwError(ParseError::NoMemory);
        }
        return VornScriptParser::resultDone;
    }
    case cmdShapeSelectionOp:
        shapeSelectionOp(p);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}
