// The declarations of the second and third command groups that make objects of the current
// object group: lights and shape selections.
#include "commands/scene_content_commands.h"

#include <new>

#include "commands/group_object_argument.h"
#include "instance/vorn_script_parser.h"
#include "lights/light.h"
#include "lights/shadow_map.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "script/scene_parser_base.h"
#include "script/symbol_name.h"
#include "scene/object_holder.h"
#include "script/vertex_map_base.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/command_numbers.h"

namespace {

enum ShapeSelectionOp { selectionAdd = 1 };
enum LightOp { lightOpShadow = 1 };

// The largest shadow map side; the map holds a float per cell.
constexpr int shadowMapSideMax = 16384;

const char* const helpLight = "Creates new light object";
const char* const helpShapeSelection = "Creates new shape selection object";
const char* const helpShapeSelectionOp = "Shape selection operations";

// Selection operations; "add" puts a shape of the current group into the selection.
void shapeSelectionOp(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpShapeSelectionOp);
    SkyportalGeometry* selection = groupObject<SkyportalGeometry>(p, "Shape selection required");
    if (p.get_enum(p.tokens().s_shapeSel_ops) != selectionAdd) return;
    p.storeMeta(ParserInterface::metaDescription, "Adds shape to shape selection");
    p.previewersNotify(17, 0);
    Shape* shape = groupObject<Shape>(p, "Shape required");
    if (!p.executing() || !selection || !shape) return;
    SkyportalEntry* entry = selection->alloc();
    if (entry)
        entry->shape = shape;
    else
        p.throwError(ParseError::TypeMismatch);
}

// A shadow map at a position with a size in cells, registered with the scene's bitmaps under the
// symbol's name; it is rendered when a light that uses it first needs it.
void declareShadowMap(VornScriptParser& p) {
    SymbolName name;
    p.getInitName(name);
    vec position = p.get_vec();
    vec2d size = p.getVec2d();
    p.storeMeta(ParserInterface::metaName, "size");
    p.storeMeta(ParserInterface::metaTypeHint, "xy");
    if (!p.executing()) return;
    // The size comes from the script: whole cells, within what one map may hold.
    if (!(size.x >= 1.0f && size.y >= 1.0f && size.x <= float(shadowMapSideMax) &&
          size.y <= float(shadowMapSideMax))) {
        p.throwError("Shadow map size must be between 1 and 16384");
        return;
    }
    ShadowMap* map =
        new (std::nothrow) ShadowMap(p.sc(), position, static_cast<int>(size.x), static_cast<int>(size.y));
    if (!map) {
        p.throwError(ParseError::NoMemory);
        return;
    }
    ScriptSymbol* symbol = p.newSymbol<sl_shadowmap>(name, true);
    SharedLinkAuto<Bitmap> link = p.sc().bitmaps().addSymbol(map, name.get());
    symbol->core->setsharedlink(link);
}

// Switches whether a light casts shadows.
void lightOp(VornScriptParser& p) {
    Light* light = groupObject<Light>(p, "Light required");
    int op = p.get_enum(p.tokens().s_light_ops);
    double onOff = p.get_double();
    p.storeMeta(ParserInterface::metaName, "onOff");
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
    if (!p.executing() || !light || op != lightOpShadow) return;
    if (onOff != 0.0)
        light->flags |= LIGHTF_SHADOWS;
    else
        light->flags &= ~uint32_t(LIGHTF_SHADOWS);
}

} // namespace

int parseSceneCommand2(VornScriptParser& p, int id) {
    switch (id) {
    case cmdShadowMap:
        declareShadowMap(p);
        return VornScriptParser::resultDone;
    case cmdLightOp:
        lightOp(p);
        return VornScriptParser::resultDone;
    case cmdLight: {
        SceneContentParsers* cp = sceneContentParsers();
        if (!cp) return 0;
        p.storeMeta(ParserInterface::metaDescription, helpLight);
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_light>();
        int kind = p.get_enum(p.tokens().s_lights);
        storeGroupObject(p, symbol, cp->parseLight(p, kind));
        return VornScriptParser::resultDone;
    }
    case cmdShapeSelection: {
        p.storeMeta(ParserInterface::metaDescription, helpShapeSelection);
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_portalGeom>();
        ObjectHolder* group = p.currentHolder();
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
