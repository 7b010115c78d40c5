// The lights of the 2.x dialect. The kinds whose meaning is that of a current light kind are read
// by that kind's own reader (the 2.x argument order is the same).
#include "commands/group_objects.h"
#include "commands/light_commands.h"
#include "commands/scene_parser.h"
#include "commands/scene_parser_keywords.h"
#include "instance/vorn_script_parser.h"
#include "lights/fade_wrappers.h"
#include "lights/light.h"
#include "lights/phy_sky.h"
#include "lights/point_lights.h"
#include "script/misc_shared_object.h"

namespace {

enum W2LightKind {
    w2Point = 1,
    w2SoftSpot = 3,
    w2Parallel = 9,
    w2FadePoint = 15,
    w2Fade = 16,
    w2Adaptive = 20,
    lightPhySkyWord = 22
};

// The 2.x fall-off of a faded light: 1 / (4 pi).
constexpr float fadeFactor = 0.07957747f;
// The sun's distance when none is given, and the share of the sun's colour that a light of its
// solid angle sends (1 / pi).
constexpr float sunDistance = 1.496e11f;
constexpr float sunColourShare = 0.31830987f;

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
    case lightPhySkyWord:
        return skyLight();
    default:
        modelNotSupported("Light", kind);
        return nullptr;
    }
}

Light* scene_parser::skyLight() {
    VornScriptParser& p = *vsp;
    argumentSeparator();
    MiscSharedObject* object = p.getMiscObjectLinkCurrentHolder();
    PhySky* sky = object ? object->getPhySky() : nullptr;
    // Another object makes no light and tells nothing.
    if (!p.executing() || !sky) return nullptr;
    int form = getenum(w2::s_lights);
    vec const S = sky->sunDir;
    rgb const K(sky->sunColour.r * sunColourShare, sky->sunColour.g * sunColourShare,
                sky->sunColour.b * sunColourShare);
    float const angle = sky->sunSolidAngle;
    switch (form) {
    case w2Parallel: {
        LightParallel* l = makeInGroup<LightParallel>(p);
        if (l) l->initPlacement(normalized(S), rgb(K.r * angle, K.g * angle, K.b * angle));
        return l;
    }
    case w2Point: {
        float d = static_cast<float>(number());
        if (!p.executing()) return nullptr;
        if (!(d > 0.0f)) d = sunDistance;
        float k = d * d * 12.566371f * angle;
        l_fadepoint* l = makeInGroup<l_fadepoint>(p);
        if (l) l->init(S * d, rgb(K.r * k, K.g * k, K.b * k));
        return l;
    }
    case w2Adaptive:
        p.throwError("W2 light model 'physky adaptive' is not available in this build");
        return nullptr;
    default:
        p.throwError("Unknown symbol");
        return nullptr;
    }
}
