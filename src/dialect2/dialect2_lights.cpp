// The lights of the 2.x dialect. The kinds whose meaning is that of a current light kind are read
// by that kind's own reader (the 2.x argument order is the same).
#include <cmath>

#include "commands/group_objects.h"
#include "commands/light_kinds.h"
#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "instance/vorn_script_parser.h"
#include "lights/fade_wrappers.h"
#include "lights/area_lights.h"
#include "lights/light.h"
#include "lights/phy_sky.h"
#include "lights/point_lights.h"
#include "render/scene.h"
#include "script/misc_shared_object.h"
#include "core/math_constants.h"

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
static_assert(w2::namesWord(w2::s_lights, w2Point, "point"), "w2Point");
static_assert(w2::namesWord(w2::s_lights, w2SoftSpot, "softspot"), "w2SoftSpot");
static_assert(w2::namesWord(w2::s_lights, w2Parallel, "parallel"), "w2Parallel");
static_assert(w2::namesWord(w2::s_lights, w2FadePoint, "fadepoint"), "w2FadePoint");
static_assert(w2::namesWord(w2::s_lights, w2Fade, "fade"), "w2Fade");
static_assert(w2::namesWord(w2::s_lights, w2Adaptive, "adaptive"), "w2Adaptive");
static_assert(w2::namesWord(w2::s_lights, lightPhySkyWord, "physky"), "lightPhySkyWord");

// The 2.x fall-off of a faded light: 1 / (4 pi).
constexpr float fadeFactor = math::invFourPi;
// The sun's distance when none is given, and the share of the sun's colour that a light of its
// solid angle sends (1 / pi).
constexpr float sunDistance = 1.496e11f;
constexpr float sunColourShare = math::invPi;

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

// The sun as a square light at distance d: its side covers the disc's solid angle and its colour
// sends what the disc sends. No corner goes below the sky's horizon.
Light* scene_parser::sunSquare(PhySky const& sky, float d, rgb const& K, RectangleLightSettings settings) {
    VornScriptParser& p = *vsp;
    vec const S = sky.sunDir;
    vec const P = S * d;
    axis pre;
    PhySky::defPreethamAxis(&pre);
    axis const R = sky.orientation * pre * pre;
    vec U = cross(R.r[2], S);
    U = U.length() > 0.0f ? normalized(U) : R.r[0];
    vec const V = cross(U, S);
    float const t = std::tan(std::acos(sky.sunCos));
    float const h = t * d * math::quarterPi;
    float const k = d * d * 0.00021187848f / (t * d * math::pi * h);
    if (!(t > 0.0f) || !std::isfinite(k)) {
        p.throwError("Sun disc too small for a square light");
        return nullptr;
    }
    // Lifted in the sky's frame, where the third component is the height.
    auto lifted = [&R](vec c) {
        c *= R;
        if (c.z < 0.0f) c.z = 0.0f;
        c /= R;
        return c;
    };
    vec const corners[4] = {lifted(P + U * h - V * h), lifted(P - U * h - V * h), lifted(P + U * h + V * h),
                            lifted(P - U * h + V * h)};
    if (settings.minRecursionLevel < 0) settings.minRecursionLevel = 0;
    if (settings.maxRecursionLevel < 0) settings.maxRecursionLevel = 0;
    if (settings.minRecursionLevel > LightRectangle::maxLevelBound)
        settings.minRecursionLevel = LightRectangle::maxLevelBound;
    if (settings.maxRecursionLevel > LightRectangle::maxLevelBound)
        settings.maxRecursionLevel = LightRectangle::maxLevelBound;
    LightRectangle* l = makeInGroup<LightRectangle>(p);
    if (!l) return nullptr;
    if (!l->init_old(p.sc().areaLightCache(), corners[0], corners[1], corners[2], corners[3],
                     rgb(K.r * k, K.g * k, K.b * k), settings, 0)) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    return l;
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
        float k = d * d * math::fourPi * angle;
        l_fadepoint* l = makeInGroup<l_fadepoint>(p);
        if (l) l->init(S * d, rgb(K.r * k, K.g * k, K.b * k));
        return l;
    }
    case w2Adaptive: {
        float d = static_cast<float>(number());
        RectangleLightSettings settings;
        settings.errorTolerance = static_cast<float>(number());
        settings.minRecursionLevel = integer();
        settings.maxRecursionLevel = integer();
        settings.borderTestRecursionLevel = 3;
        if (!p.executing()) return nullptr;
        if (!(d > 0.0f)) d = sunDistance;
        return sunSquare(*sky, d, K, settings);
    }
    default:
        p.throwError("Unknown symbol");
        return nullptr;
    }
}
