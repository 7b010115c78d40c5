// The readers of the blend kinds: one kind word and its arguments become one blend.
#include "commands/blend_kinds.h"

#include "commands/group_objects.h"
#include "commands/shader_node_compile.h"
#include "instance/vorn_script_parser.h"
#include "script/number_range.h"
#include "shading/blend.h"

namespace {

// The optional "surfaceUsesMapsFlags" (0 when the statement ends before it).
int usesMapsFlags(VornScriptParser& p) {
    // The name, type and default are stored whether or not a number was read, so the argument is
    // described even when the statement ends early. The stored "0" has to match the 0.0 used here.
    double d = p.notLineEnd() ? p.get_double() : 0.0;
    p.storeMeta(ParserInterface::metaName, "surfaceUsesMapsFlags");
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    p.storeMeta(ParserInterface::metaDefault, "0");
    return truncateToInt(d);
}

} // namespace

// Has to list the same kinds as the cases of parseBlend: a kind accepted here without a case there
// would give a null blend and no error. The retired 6 gives false.
bool blendKindBuilt(int kind) {
    switch (kind) {
    case blendTotal:
    case blendDefault:
    case blendPartial:
    case blendNone:
    case blendSuperficial:
    case blendFromShader:
        return true;
    default:
        return false;
    }
}

Blend* parseBlend(VornScriptParser& p, int kind) {
    Blend* b = nullptr;
    switch (kind) {
    case blendTotal:
    case blendDefault:
        if (p.executing()) b = makeInGroup<b_total>(p);
        break;
    case blendPartial: {
        // The script gives the colour before the flags, while b_partial takes the flags first.
        // Both are read ahead of the executing check, so a describing pass meets them too.
        rgb colour = p.get_rgb();
        int flags = usesMapsFlags(p);
        if (p.executing()) b = makeInGroup<b_partial>(p, flags, colour);
        break;
    }
    case blendNone:
        if (p.executing()) b = makeInGroup<Blend>(p);
        break;
    case blendSuperficial: {
        Texture* t = groupSymbolObject<Texture>(p, "Texture required");
        int flags = usesMapsFlags(p);
        if (p.executing()) b = makeInGroup<b_superficial>(p, flags, static_cast<Texture const*>(t));
        break;
    }
    case blendFromShader:
        // Called while describing as well, unlike the makers above.
        b = blendFromShaderNode(p);
        break;
    default:
        break;
    }
    return p.ok() ? b : nullptr;
}
