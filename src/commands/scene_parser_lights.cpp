// The lights of the 2.x dialect. The kinds whose meaning is that of a current light kind are read
// by that kind's own reader (the 2.x argument order is the same).
#include "commands/group_objects.h"
#include "commands/light_commands.h"
#include "commands/scene_parser.h"
#include "commands/scene_parser_keywords.h"
#include "instance/vorn_script_parser.h"
#include "lights/fade_wrappers.h"
#include "lights/light.h"

namespace {

enum W2LightKind { w2Point = 1, w2SoftSpot = 3, w2FadePoint = 15, w2Fade = 16, lightPhySkyWord = 22 };

// The 2.x fall-off of a faded light: 1 / (4 pi).
constexpr float fadeFactor = 0.07957747f;

} // namespace

Light* scene_parser::parselight(int kind) {
    VornScriptParser& p = *vsp;
    switch (kind) {
    case w2Point:
        return parseLight(p, lightPoint);
    case w2SoftSpot:
        return parseLight(p, lightSpot);
    case w2FadePoint:
        return parseLight(p, lightFadePoint);
    case w2Fade: {
        argumentSeparator();
        Light* inner = groupSymbolObject<Light>(p, "Light required");
        if (!p.executing() || !inner) return nullptr;
        if (!chainRoomLeft(p, inner->nesting(), "Lights")) return nullptr;
        l_fadedist* l = makeInGroup<l_fadedist>(p);
        if (!l) return nullptr;
        l->wrap(inner);
        l->multiplier = fadeFactor;
        return l;
    }
    case lightPhySkyWord: {
        if (p.executing()) p.throwError("W2 light model 'physky' is not available in this build");
        return nullptr;
    }
    default: {
        t_string line("**! Light model ");
        t_string n;
        n.int_init(kind);
        line += n.c_str();
        line += " not supported";
        printLine(line.c_str());
        skipLine();
        return nullptr;
    }
    }
}
