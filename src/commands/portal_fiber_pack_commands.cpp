// The scene content of the fourth command group: fibre packs and their fibres, and light portals
// (lights and shape selections tied together by link names, within a group or across groups).
#include <cmath>
#include <new>

#include "commands/group_object_argument.h"
#include "commands/scene_content_commands.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "render/scene_registries.h"
#include "scene/bitmap_holder.h"
#include "scene/object_holder.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "shapes/displace_map.h"
#include "shapes/fiber_pack.h"
#include "script/command_numbers.h"

namespace {

enum FiberPackOp { fiberBoxSize = 1, fiberAdd = 2 };
enum PortalOp { portalLightId = 1, portalSelectionId = 2, portalSelectionLight = 3 };
enum PortalType { portalGlobal = 1 };

const char* const helpPortalAdd = "Adds light portal to the scene";

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

// A new empty pack registered in the scene under the symbol's name; the symbol holds the link.
void declareFiberPack(VornScriptParser& p) {
    SymbolName name;
    p.getInitName(name);
    if (!p.executing()) return;
    FiberPack* pack = new (std::nothrow) FiberPack;
    if (!pack) {
        p.throwError(ParseError::NoMemory);
        return;
    }
    ScriptSymbol* symbol = p.newSymbol<sl_fiberpack>(name, true);
    NamedObjectEntry<FiberPack>* entry = p.sc().fiberPacks().add(pack, nullptr, name.get());
    symbol->core->setsharedlink(SharedHolderLinkBase(entry));
}

// A displacement map of the given size (1 by 1 without one), registered with the scene's bitmaps
// under the symbol's name; the symbol holds the link. The size comes from the script: whole
// pixels, as many as a script bitmap may have.
void declareDisplaceMap(VornScriptParser& p) {
    SymbolName name;
    p.getInitName(name);
    vec2d size(1.0f, 1.0f);
    if (p.notLineEnd()) {
        size = p.getVec2d();
        p.storeMeta(ParserInterface::metaName, "size");
        p.storeMeta(ParserInterface::metaTypeHint, "xy");
    }
    if (!p.executing()) return;
    if (!(size.x >= 1.0f && size.y >= 1.0f && Bitmap::scriptSizeFits(size.x, size.y))) {
        p.throwError("Displace map size must be 1 to 65536 pixels a side and at most 268435456 pixels");
        return;
    }
    DisplaceMap* map = new (std::nothrow) DisplaceMap;
    if (map) map->alloc(static_cast<int>(size.x), static_cast<int>(size.y));
    if (!map || !map->ok()) {
        delete map;
        p.throwError(ParseError::NoMemory);
        return;
    }
    ScriptSymbol* symbol = p.newSymbol<sl_displacemap>(name, true);
    SharedLinkAuto<Bitmap> link = p.sc().bitmaps().addSymbol(map, name.get());
    symbol->core->setsharedlink(link);
}

// The root point with its radius and position, the tip point with its radius and position; a
// third point and a number may follow, which the strand has no place for.
void addFiber(VornScriptParser& p, FiberPack* pack) {
    vec2d root = p.getVec2d();
    vec2d rootSize = p.getVec2d();
    vec2d tip = p.getVec2d();
    vec2d tipSize = p.getVec2d();
    if (p.notLineEnd()) {
        p.getVec2d();
        p.get_double();
    }
    if (!p.executing()) return;
    for (float v : {root.x, root.y, rootSize.x, rootSize.y, tip.x, tip.y, tipSize.x, tipSize.y})
        if (!std::isfinite(v)) {
            p.throwError("Fiber values must be finite numbers");
            return;
        }
    fiber* f = pack->alloc_fiber();
    if (!f) {
        p.throwError(ParseError::TypeMismatch);
        return;
    }
    *f = fiber{{root.x, root.y}, rootSize.x,   rootSize.y, {tip.x, tip.y}, tipSize.x,
               tipSize.y,        {1.0f, 0.0f}, 1.0f,       pack->thickness};
    if (!pack->add_fiber(f)) p.throwError(ParseError::NoMemory);
}

void fiberPackOp(VornScriptParser& p) {
    SharedLinkAuto<FiberPack> link = p.getFiberPack();
    switch (p.get_enum(p.tokens().s_fiberpack_params)) {
    case fiberBoxSize: {
        double size = p.get_double();
        // A size that is no number is refused; one of 0 or less is kept as 0 (strands of no
        // thickness), but said: no strand of the pack is then seen.
        if (!p.checkNumber(size, NumberRange::between(-3.0e38, 3.0e38), "bBoxSize") || !p.executing()) break;
        if (!(size > 0))
            p.pout() << "**! bBoxSize " << size
                     << " leaves the fibers of the pack without thickness: they are not seen" << pgtsEndLine;
        link.get()->thickness = size > 0 ? static_cast<float>(size) : 0.0f;
        break;
    }
    case fiberAdd:
        addFiber(p, link.get());
        break;
    default:
        break;
    }
}

CrossLinkType portalLinkType(int portalType) {
    return portalType == portalGlobal ? crossLinkGlobalPortal : crossLinkCausticsPortal;
}

// The current group, or null with "No current object group".
ObjectHolder* currentGroup(VornScriptParser& p) {
    ObjectHolder* group = p.currentHolder();
    if (!group) p.throwError("No current object group");
    return group;
}

void portalAdd(VornScriptParser& p) {
    help(p, helpPortalAdd);
    ScriptTokens& t = p.tokens();
    t_string id;
    switch (p.get_enum(t.s_portal_ops)) {
    case portalLightId: {
        help(p, "Adds light with given id which can be matched with shapeSelection id. Allows cross group "
                "light/portal linking.");
        Light* light = groupObject<Light>(p, "Light required");
        p.get_stringable(id);
        if (!p.executing() || !light) return;
        ObjectHolder* group = currentGroup(p);
        if (!group) return;
        LightInfo* info = group->addLight(light);
        if (!info || !group->allocCrossMatchLight(info, id.c_str())) p.throwError(ParseError::TypeMismatch);
        return;
    }
    case portalSelectionId: {
        help(p, "Adds portal id which can be linked with light added with the same id. Allows cross group "
                "light/portal linking.");
        SkyportalGeometry* selection = groupObject<SkyportalGeometry>(p, "Shape selection required");
        p.get_stringable(id);
        int type = p.get_enum(t.s_portal_types);
        float weight = settings_args::readFloat(p, "weight");
        if (!p.executing() || !selection) return;
        ObjectHolder* group = currentGroup(p);
        if (!group) return;
        CrossLink* link = group->allocCrossMatchPortal(selection, id.c_str(), portalLinkType(type));
        if (!link) {
            p.throwError(ParseError::TypeMismatch);
            return;
        }
        link->weight = weight;
        return;
    }
    case portalSelectionLight: {
        help(p, "Adds light linked with portal to scene (light and portal must belong to the same group).");
        SkyportalGeometry* selection = groupObject<SkyportalGeometry>(p, "Shape selection required");
        Light* light = groupObject<Light>(p, "Light required");
        int type = p.get_enum(t.s_portal_types);
        float weight = settings_args::readFloat(p, "weight");
        if (!p.executing() || !light) return;
        ObjectHolder* group = currentGroup(p);
        if (!group) return;
        LightInfo* info = group->addLight(light);
        CrossLink* link =
            info ? group->allocCrossMatchRaw(info, selection, "", portalLinkType(type)) : nullptr;
        if (!link) {
            p.throwError(ParseError::TypeMismatch);
            return;
        }
        link->weight = weight;
        return;
    }
    default:
        return;
    }
}

} // namespace

int parseSceneCommand4(VornScriptParser& p, int id) {
    switch (id) {
    case cmdDisplaceMap:
        declareDisplaceMap(p);
        return VornScriptParser::resultDone;
    case cmdFiberPack:
        declareFiberPack(p);
        return VornScriptParser::resultDone;
    case cmdFiberPackOp:
        fiberPackOp(p);
        return VornScriptParser::resultDone;
    case cmdPortalAdd:
        portalAdd(p);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}
