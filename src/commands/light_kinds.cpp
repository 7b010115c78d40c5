// The readers of the light kinds (`light`, `lightAdd` and the 2.x lights): one kind word and its
// arguments become one light of the current object group.
#include "commands/light_kinds.h"

#include <cmath>
#include <limits>
#include <vector>

#include "commands/group_objects.h"
#include "commands/shader_node_compile.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "commands/settings_readers.h"
#include "instance/vorn_script_parser.h"
#include "script/argument_values.h"
#include "render/wsettings.h"
#include "lights/area_lights.h"
#include "lights/background_lights.h"
#include "lights/fade_wrappers.h"
#include "lights/light.h"
#include "lights/light_anim.h"
#include "lights/light_group.h"
#include "lights/light_wrappers.h"
#include "lights/low_level_anim_info.h"
#include "lights/phy_sky.h"
#include "lights/background_nodes.h"
#include "instance/winstance.h"
#include "commands/sett_arguments.h"
#include "lights/ies_light_data.h"
#include "lights/point_lights.h"
#include "lights/shadow_map.h"
#include "lights/shadow_map_light.h"
#include "lights/shape_lights.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/shape_object.h"
#include "script/number_range.h"
#include "script/script_tokens.h"
#include "script/datatype.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"
#include "script/shader_node.h"
#include "shading/shader_compile_context.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "core/math_constants.h"

namespace {

const char* const helpPoint = "Point light - infinite small sphere that emits light";
const char* const helpFadePoint = "Point light with inverse square falloff (physically correct)";
const char* const helpDirPoint = "Directional point light - infinite small light emitting plane";
const char* const helpFadeDirPoint = "Directional point light with inverse square falloff";
const char* const helpShadowMapPoint = "Point light that uses shadow map for visibility checks";
const char* const helpSymbol = "Adds already defined light";
const char* const helpFade = "Adds inverse square fallof to given light";
const char* const helpFar =
    "Light filter that optimizes photon casting when light is far from scene geometry";
const char* const helpShadowCache = "Shadow cache for light";
const char* const helpLightOptions = "Light quality options";
const char* const helpLine = "Line light - line (segment) that emits light";
const char* const helpLinear =
    "Line light. Interface compatible with Vorn V2, deprecated, use 'line' instead";
const char* const helpSphere = "Spherical light";
const char* const helpPhySun =
    "Physky sun light: the sun of a physical sky object (shOb physky, physky2, physky0) as a rectangle (the "
    "default), parallel or point light. The sky dome is not part of it: it lights the scene as a background "
    "light (shaderNode n = background, phySky, sky; lightAdd background n), which makes n the background as "
    "well: a later background statement other than 'background shader n' leaves the light as a second sky. "
    "A point or rectangle distance not above 0 (the default) puts the sun at its own distance, 1.496e11";
const char* const helpPhySkyLight = "Old name of phySun: adds the sky's sun, not light from the sky dome "
                                    "(for that: shaderNode n = background, "
                                    "phySky, sky; lightAdd background n)";
const char* const helpDistantSphere = "Infinite distant sphere light";
const char* const helpBackground = "Background light";
const char* const helpAdaptive = "Rectangular light. Rectangle corners are "
                                 "(position,position+positionDx,position+positionDx+positionDy,position+"
                                 "positionDy).\nThis syntax is compatible "
                                 "with Vorn V2 syntax and is deprecated (it does not allow light motion blur "
                                 "movement). Use 'rectangle' light "
                                 "instead.";

// The sun light's forms by their place in their table.
enum PhySkyLightMode {
    physkyPoint = 1,
    physkyParallel = 2,
    physkyRectangle = 3,
    physkyRectangleTextured = 4
};

// Motion channels: positions (directions for parallel lights), heading-pitch-bank, and scales or
// directions.
enum { channelPosition = 0, channelOrientation = 1, channelDirection = 2 };

// The `lopt` sub-commands by their place in their table.
enum LightOption {
    optionRectangleQuality = 1,
    optionLemQuality = 2,
    optionBackgroundQuality = 3,
    optionLineQuality = 4,
    optionLemPresample = 5,
    optionBackgroundPresample = 6
};

// The working state of one light statement and its argument readers. Each reader reads its
// value first, then records the name and what else the reference shows.
class LightArguments {
public:
    explicit LightArguments(VornScriptParser& parser)
        : p(parser), anim(vec(0.0f, 0.0f, 0.0f), axis::identity()), colour(1.0f, 1.0f, 1.0f) {}

    void help(const char* text) { p.storeMeta(ParserInterface::metaDescription, text); }

    // One vector or a section of them, one per time sample, into the channel.
    void animated(int channel, const char* name) {
        p.getAnimVectors(anim, channel);
        named(name);
        if (channel == channelPosition) sayStill(name ? name : "position");
    }
    // The light's colour, or with a textured kind its texture ("lightTexture").
    void colourOrTexture(bool textured) {
        if (textured) {
            texture = groupSymbolObject<Texture>(p, "Texture required");
            named("lightTexture");
        } else {
            colour = p.get_rgb();
            named("color");
        }
    }
    float number(const char* name, const char* defaultText = nullptr, const char* hint = nullptr) {
        double d = p.get_double();
        named(name);
        if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
        if (defaultText) p.storeMeta(ParserInterface::metaDefault, defaultText);
        return static_cast<float>(d);
    }
    // A number that must lie in the range: refused with its name otherwise.
    float number(const char* name, NumberRange const& range) {
        double d = p.get_double(range, name);
        named(name);
        return static_cast<float>(d);
    }
    // An optional number: the fallback when the statement ends before it.
    float optional(const char* name, float fallback, const char* defaultText,
                   NumberRange const& range = NumberRange::finite()) {
        float value = fallback;
        if (p.notLineEnd()) value = static_cast<float>(p.get_double(range, name));
        named(name);
        p.storeMeta(ParserInterface::metaDefault, defaultText);
        return value;
    }
    // A number kept as a float by a wrapper: refused with its name and value outside the range.
    float shown(const char* name, NumberRange const& range, const char* defaultText = nullptr) {
        double d = p.getValue(range, name);
        named(name);
        if (defaultText) p.storeMeta(ParserInterface::metaDefault, defaultText);
        return static_cast<float>(d);
    }
    float optionalShown(const char* name, float fallback, const char* defaultText, NumberRange const& range) {
        float value = fallback;
        if (p.notLineEnd()) value = static_cast<float>(p.getValue(range, name));
        named(name);
        p.storeMeta(ParserInterface::metaDefault, defaultText);
        return value;
    }
    // The light that a symbol of the current group holds; wrapped: a wrapper is built around it,
    // one level deeper.
    Light* light(bool wrapped = true) {
        Light* l = groupSymbolObject<Light>(p, "Light required");
        if (wrapped && l && p.executing() && !chainRoomLeft(p, l->nesting(), "Lights")) return nullptr;
        return l;
    }

    // True when the reads succeeded and the statement runs: the light may be made.
    bool make() const { return p.executing(); }

    // The channel's static value, its middle sample. A section without samples gives none: the
    // statement ends with an error.
    bool middle(int channel, vec* out) {
        LowLevelAnimInfo::Slot const& row = anim.rows[channel];
        if (row.count < 1 || !row.samples) {
            p.throwError(ParseError::BadArgument);
            return false;
        }
        *out = row.samples[row.count / 2];
        return true;
    }
    // Every sample of the channel must be a finite vector, and for a direction (zeroMessage given)
    // one with a direction; otherwise the statement ends with the message: such a light would
    // light nothing or spread values that are no numbers over the picture.
    bool usable(int channel, const char* what, const char* zeroMessage = nullptr) {
        LowLevelAnimInfo::Slot const& row = anim.rows[channel];
        for (int i = 0; i < row.count; ++i) {
            vec const& v = row.samples[i];
            if (!v.isFinite()) {
                p.throwError(what);
                return false;
            }
            if (zeroMessage && normalized(v).isZero()) {
                p.throwError(zeroMessage);
                return false;
            }
        }
        return true;
    }
    // A colour that is no number would spread through every pixel the light reaches.
    bool usableColour() {
        if (!texture && !colour.isFinite()) {
            p.throwError("Light color is not a finite color");
            return false;
        }
        return true;
    }

    // A coordinate system or a section of them: base axes, positions, orientations and scales.
    void animatedAxes(const char* name) {
        p.getAnimVectorAxis(anim);
        named(name);
    }
    vec vector(const char* name) {
        vec v = p.get_vec();
        named(name);
        return v;
    }
    vec2d vector2d(const char* name) {
        vec2d v = p.getVec2d();
        named(name);
        return v;
    }
    // The axes of a light that keeps still: the base axes turned by the middle orientation
    // sample when the coordinate system came as a section of equal samples.
    axis staticAxes() const {
        LowLevelAnimInfo::Slot const& row = anim.rows[channelOrientation];
        if (row.count < 1 || anim.anim()) return anim.axes;
        axis a;
        anim.ori(row.count / 2, &a, channelOrientation, channelDirection);
        return a;
    }
    // Every sample of the channel scaled to unit length (a zero vector stays zero), so that
    // interpolated directions keep the length of their samples.
    void unitSamples(int channel) {
        LowLevelAnimInfo::Slot& row = anim.rows[channel];
        for (int i = 0; i < row.count; ++i)
            row.samples[i] = normalized(row.samples[i]);
    }

    // A default-built positioned light of the kind in the current group, with the motion of the
    // animated arguments (animated: the arguments set a channel to samples that differ).
    template <class T> T* alloc(bool animatedArguments) {
        static_assert(alignof(T) <= 8, "lights share the group's 8-byte alignment");
        ObjectHolder* group = p.currentHolder();
        if (!group) {
            p.throwError("No current object group");
            return nullptr;
        }
        T* l = lowLevelAnimAlloc<T>(&group->content, animatedArguments ? &anim : nullptr);
        if (!l) p.throwError(ParseError::NoMemory);
        return l;
    }
    // A wrapper of the kind over inner, which starts white with the inner light's flags.
    template <class T> T* wrapper(Light* inner) {
        T* l = makeInGroup<T>(p);
        if (l) l->wrap(inner);
        return l;
    }

    VornScriptParser& p;
    LowLevelAnimInfo anim;
    rgb colour;
    Texture* texture = nullptr;

private:
    void named(const char* name) {
        if (name) p.storeMeta(ParserInterface::metaName, name);
    }
    // A light moves over the exposure through its inner samples, the first and the last shaping
    // the way in and out: with 2 or 3 samples it keeps the first. Samples that differ say so.
    void sayStill(const char* name) {
        LowLevelAnimInfo::Slot const& row = anim.rows[channelPosition];
        if (!p.executing() || !p.ok() || row.count < 2 || row.count > 3 || !row.samples) return;
        bool differ = false;
        for (int i = 1; i < row.count; ++i)
            differ = differ || !(row.samples[i] == row.samples[0]);
        if (!differ) return;
        p.pout() << "**! A light given " << row.count << " " << name
                 << " samples does not move: it keeps the first; a light moves with 4 or more, over "
                    "the inner ones (the first and the last shape the way in and out)"
                 << pgtsEndLine;
    }
};

// Point-like lights of a position and a colour: no fall-off and inverse-square fall-off.
template <class T> Light* pointLight(LightArguments& a, bool textured) {
    a.animated(channelPosition, "position");
    a.colourOrTexture(textured);
    vec position;
    if (!a.make() || !a.middle(channelPosition, &position)) return nullptr;
    if (!a.usable(channelPosition, "Light position is not a finite vector") || !a.usableColour())
        return nullptr;
    T* l = a.alloc<T>(true);
    if (!l) return nullptr;
    l->init(position, a.colour);
    l->setTexture(a.texture);
    return l;
}

// Points that emit from a small plane: position, orientation (the plane's normal), colour.
template <class T> Light* directionalPoint(LightArguments& a, bool textured) {
    a.animated(channelPosition, "position");
    a.animated(channelDirection, "orientation");
    a.colourOrTexture(textured);
    vec position, orientation;
    if (!a.make() || !a.middle(channelPosition, &position) || !a.middle(channelDirection, &orientation))
        return nullptr;
    if (!a.usable(channelPosition, "Light position is not a finite vector") ||
        !a.usable(channelDirection, "Light orientation is not a finite vector",
                  "Light orientation must not be a zero vector") ||
        !a.usableColour())
        return nullptr;
    a.unitSamples(channelDirection);
    T* l = a.alloc<T>(true);
    if (!l) return nullptr;
    l->initPlacement(position, a.colour);
    l->normal = normalized(orientation);
    l->setTexture(a.texture);
    return l;
}

// A spot's angles are measured from its axis: a cone wider than pi takes in no more directions,
// and one that is no number lights nothing.
const NumberRange spotAngleRange = NumberRange::between(0.0, math::piD);

Light* spotLight(LightArguments& a, bool textured) {
    a.animated(channelPosition, nullptr);
    a.animated(channelDirection, nullptr);
    a.colourOrTexture(textured);
    float angle = a.number("spotAngle", spotAngleRange);
    float softEnd = a.optional("spotAngleSoftEnd", angle, "spotAngle", spotAngleRange);
    vec position, direction;
    if (!a.make() || !a.middle(channelPosition, &position) || !a.middle(channelDirection, &direction))
        return nullptr;
    if (!a.usable(channelPosition, "Light position is not a finite vector") ||
        !a.usable(channelDirection, "Spot light direction is not a finite vector",
                  "Spot light direction must not be a zero vector") ||
        !a.usableColour())
        return nullptr;
    auto* l = a.alloc<LightSpot>(true);
    if (!l) return nullptr;
    l->init(position, direction, a.colour, angle, softEnd);
    l->setTexture(a.texture);
    return l;
}

// Light from infinitely far away; channel 0 holds the direction toward the light.
Light* parallelLight(LightArguments& a, bool textured) {
    a.animated(channelPosition, "direction");
    a.colourOrTexture(textured);
    vec direction;
    if (!a.make() || !a.middle(channelPosition, &direction)) return nullptr;
    if (!a.usable(channelPosition, "Parallel light direction is not a finite vector",
                  "Parallel light direction must not be a zero vector") ||
        !a.usableColour())
        return nullptr;
    auto* l = a.alloc<LightParallel>(true);
    if (!l) return nullptr;
    l->initPlacement(normalized(direction), a.colour);
    l->setTexture(a.texture);
    return l;
}

Light* shadowMapLight(LightArguments& a, bool textured) {
    ShadowMap* map = a.p.getShadowMapLinkCurrentHolder();
    a.p.storeMeta(ParserInterface::metaName, "shadowMap");
    a.colourOrTexture(textured);
    if (!a.make() || !map || !a.usableColour()) return nullptr;
    auto* l = a.alloc<LightShadowMap>(false);
    if (!l) return nullptr;
    l->init(map, a.colour);
    l->setTexture(a.texture);
    return l;
}

// The scratch cache of the scene the statement builds.
sst_cache* areaCache(LightArguments& a) {
    return a.p.sc().areaLightCache();
}

// `rectangle` and its textured and double-sided forms: an animatable coordinate system, the
// extent along its x and y axes, the colour and the quality settings.
// The spot arguments after the angle: an optional soft end (default the angle), then an optional
// direction vector. A number after the soft end belongs to the settings that follow: it is handed
// back in first (true).
struct SpotArguments {
    float angle = 0.0f;
    float softEnd = 0.0f;
    bool ownDirection = false;
    vec direction{0.0f, 0.0f, 1.0f};
    bool haveFirst = false;
    double first = 0.0;

    void read(LightArguments& a) {
        VornScriptParser& p = a.p;
        angle = a.number("spotAngle", spotAngleRange);
        softEnd = angle;
        if (p.prototyper()) {
            // The reference lists the arguments in order with their defaults.
            softEnd = a.optional("spotAngleSoftEnd", angle, "spotAngle");
            if (p.notLineEnd()) a.vector("spotDirection");
            p.storeMeta(ParserInterface::metaDefault, "the rectangle's normal");
            return;
        }
        // Told apart by their values: numbers and vectors.
        bool softEndRead = false;
        while (p.ok() && p.notLineEnd()) {
            datatype* d = p.get_dt();
            if (!d) break;
            Vorn::Vector v;
            double n = 0.0;
            int type = d->getType();
            bool isVector = type == DtDataKind<Vorn::Vector>::type && d->get(v);
            bool isNumber = !isVector && type == DtDataKind<double>::type && d->get(n);
            p.freeDt();
            if (isVector) {
                if (v.len != 3) {
                    p.throwError("Vector of length 3 required");
                    return;
                }
                direction = vec(float(v.v[0]), float(v.v[1]), float(v.v[2]));
                ownDirection = true;
                p.checkVector(direction, "spotDirection", true);
                return;
            }
            if (!isNumber) {
                p.throwError("Number required");
                return;
            }
            if (softEndRead) {
                first = n;
                haveFirst = true;
                return;
            }
            if (!p.checkNumber(n, spotAngleRange, "spotAngleSoftEnd")) return;
            softEnd = float(n);
            softEndRead = true;
        }
    }
};

// The cone texture of a spot-shaped area light over its colour or texture: the light keeps one
// or the other, so a plain colour goes into the cone as a constant.
Texture* spotConeTexture(LightArguments& a, SpotArguments const& spot) {
    Texture const* inner = a.texture;
    if (!inner) inner = makeInGroup<TextureColor>(a.p, rgba(a.colour.r, a.colour.g, a.colour.b, 1.0f));
    if (!inner) return nullptr;
    return makeInGroup<TextureNormalSpotCone>(a.p, inner, spot.angle, spot.softEnd);
}

// A rectangle, or with spot a rectangle whose light is held to a cone about its normal.
Light* rectangleLight(LightArguments& a, bool textured, bool twoSided, bool spot) {
    VornScriptParser& p = a.p;
    a.animatedAxes("axes");
    vec2d size = a.vector2d("size");
    a.colourOrTexture(textured);
    SpotArguments cone;
    if (spot) cone.read(a);
    RectangleLightSettings settings;
    parseRectangleLightSettings(a.p, settings, 0, 1, 0, cone.haveFirst ? &cone.first : nullptr);
    vec position;
    if (!a.make() || !a.middle(channelPosition, &position)) return nullptr;
    if (!a.usable(channelPosition, "Light position is not a finite vector") || !a.usableColour())
        return nullptr;
    axis axes = a.staticAxes();
    // A rectangle of no extent, or whose axes collapse, has no area to emit from.
    if (!p.checkAxes(axes, "axes") || !p.checkNumber(size.x, NumberRange::finite(), "size x") ||
        !p.checkNumber(size.y, NumberRange::finite(), "size y"))
        return nullptr;
    if (size.x == 0.0f || size.y == 0.0f) {
        p.throwError("size must not have an extent of 0");
        return nullptr;
    }
    // The light spreads its samples over the area.
    if (!std::isfinite(size.x * size.y)) {
        p.throwError("size is too large: its area is not a finite number");
        return nullptr;
    }
    // A negative extent is the same rectangle mirrored: its area stays positive.
    float w = std::fabs(size.x), h = std::fabs(size.y);
    // A bare position keeps the identity axes: the light lies in the x-y plane and emits along +z,
    // which a script that placed it above a floor hardly meant.
    if (placementsWithoutAxes() > 0)
        p.pout() << "**! Rectangle light at (" << double(position.x) << ", " << double(position.y) << ", "
                 << double(position.z)
                 << ") has no orientation: it lies in the x-y plane and emits along +z, its third axis "
                    "(give position @ orientation; @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)) emits down)"
                 << pgtsEndLine;
    if (!spot) {
        auto* l = a.alloc<LightRectangle>(true);
        if (!l) return nullptr;
        if (!l->init(areaCache(a), position, axes, w, h, a.colour, settings, twoSided ? 1 : 0)) {
            a.p.throwError(ParseError::NoMemory);
            return nullptr;
        }
        l->setTexture(a.texture);
        return l;
    }
    auto* l = a.alloc<LightConeArea>(true);
    if (!l) return nullptr;
    if (!l->init(areaCache(a), position, axes, w, h, a.colour, cone.softEnd, settings, twoSided ? 1 : 0)) {
        a.p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    Texture* t = spotConeTexture(a, cone);
    if (!t) return nullptr;
    l->setTexture(t);
    l->spotDirection = cone.ownDirection ? cone.direction : axes.r[2];
    return l;
}

// The older corner form: a corner, the two edges from it, the texture and the quality; the
// light keeps still. With spot, the cone's angles follow and, while the statement runs, the spot
// direction.
Light* adaptiveLight(LightArguments& a, bool spot) {
    a.help(helpAdaptive);
    vec corner = a.vector("position");
    vec dx = a.vector("positionDx");
    vec dy = a.vector("positionDy");
    a.colourOrTexture(true);
    RectangleLightSettings settings = a.p.sett().lights.rectangle;
    settings.errorTolerance = a.number("errorTolerance");
    float minLevel = a.number("sampleRecursionMin", nullptr, _parse_subt_int);
    float maxLevel = a.number("sampleRecursionMax", nullptr, _parse_subt_int);
    SpotArguments cone;
    if (spot) {
        cone.angle = a.number("spotAngle", "0");
        a.p.checkNumber(cone.angle, spotAngleRange, "spotAngle");
        cone.softEnd = a.optional("spotAngleSoftEnd", cone.angle, "spotAngle", spotAngleRange);
    }
    if (!a.make()) return nullptr;
    if (spot) cone.direction = a.vector(nullptr);
    if (!a.p.ok()) return nullptr;
    // Levels held to the grid's range before they become integers.
    auto level = [](float v) {
        return static_cast<int32_t>(
            v < 0.0f ? 0.0f
                     : (v > float(LightRectangle::maxLevelBound) ? float(LightRectangle::maxLevelBound) : v));
    };
    settings.minRecursionLevel = level(minLevel);
    settings.maxRecursionLevel = level(maxLevel);
    vec const corners[4] = {corner, corner + dx, corner + dy, corner + dx + dy};
    if (!spot) {
        auto* l = a.alloc<LightRectangle>(false);
        if (!l) return nullptr;
        if (!l->init_old(areaCache(a), corners[0], corners[1], corners[2], corners[3], rgb(1.0f, 1.0f, 1.0f),
                         settings, 0)) {
            a.p.throwError(ParseError::NoMemory);
            return nullptr;
        }
        l->setTexture(a.texture);
        return l;
    }
    auto* l = a.alloc<LightConeArea>(false);
    if (!l) return nullptr;
    if (!l->init_old(areaCache(a), corners[0], corners[1], corners[2], corners[3], rgb(1.0f, 1.0f, 1.0f),
                     cone.softEnd, settings, 0)) {
        a.p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    Texture* t = spotConeTexture(a, cone);
    if (!t) return nullptr;
    l->setTexture(t);
    l->spotDirection = cone.direction;
    return l;
}

// A luminous segment: its centre and half axis (both animatable), colour and quality.
Light* lineLight(LightArguments& a, bool textured) {
    a.help(helpLine);
    a.animated(channelPosition, "position");
    a.animated(channelDirection, "direction");
    a.colourOrTexture(textured);
    LineLightSettings settings;
    parseLineLightSettings(a.p, settings, 0, 0);
    vec position, halfAxis;
    if (!a.make() || !a.middle(channelPosition, &position) || !a.middle(channelDirection, &halfAxis))
        return nullptr;
    auto* l = a.alloc<LightLine>(true);
    if (!l) return nullptr;
    l->init(position, halfAxis, a.colour, settings);
    l->setTexture(a.texture);
    return l;
}

// The older form of the line light: a segment from a point along a direction, textured, with the
// render settings' line quality; it does not move.
Light* linearLight(LightArguments& a) {
    a.help(helpLinear);
    const vec position = a.vector("position");
    const vec direction = a.vector("direction");
    a.colourOrTexture(true);
    if (!a.make()) return nullptr;
    auto* l = a.alloc<LightLine>(false);
    if (!l) return nullptr;
    const vec half = direction * 0.5f;
    l->init(position + half, half, rgb(1.0f, 1.0f, 1.0f), a.p.sett().lights.line);
    l->setTexture(a.texture);
    return l;
}

Light* sphereLight(LightArguments& a, bool textured) {
    a.help(helpSphere);
    a.animated(channelPosition, "position");
    // The sampling keeps the squared radius.
    float radius = a.number("radius", NumberRange::between(0.0, 1e18, false, true));
    a.colourOrTexture(textured);
    AdaptiveVarianceInfo sampling;
    sampling.defaults();
    parseRacc(a.p, sampling, 1, nullptr);
    vec position;
    if (!a.make() || !a.middle(channelPosition, &position)) return nullptr;
    if (!a.usable(channelPosition, "Light position is not a finite vector") || !a.usableColour())
        return nullptr;
    // Counts come from scripts: bounded so that one evaluation stays finite.
    if (sampling.minSamples < 1) sampling.minSamples = 1;
    if (sampling.minSamples > 65536) sampling.minSamples = 65536;
    if (sampling.maxSamples < sampling.minSamples) sampling.maxSamples = sampling.minSamples;
    if (sampling.maxSamples > 65536) sampling.maxSamples = 65536;
    auto* l = a.alloc<LightSphere>(true);
    if (!l) return nullptr;
    l->init(position, radius, a.colour, sampling);
    l->setTexture(a.texture);
    return l;
}

// Counts over a section: the second list gives one value to every shape, or one each.
bool countsMatch(VornScriptParser& p, size_t shapes, size_t given, const char* message) {
    if (given == shapes || given == 1) return true;
    p.throwError(message);
    return false;
}

// The object behind element i of the interpreter's symbol stack, of the current group.
template <class T> T* stackedObject(VornScriptParser& p, size_t i) {
    T* object = nullptr;
    if (!p.symbolCores.items[i]->get(object, p.currentHolder()) || !object) {
        p.throwError(ParseError::TypeMismatch);
        return nullptr;
    }
    return object;
}

// `shape`, `shapeTextured`, `shapeSurfaced`: a section of shapes, then their colours, textures
// or surfaces and blends (one for all or one each), then the sampling. One shape makes a shape
// light; more make a group that picks its members by power. Surfaced shapes are also added to
// the group as objects that take their emission from their surfaces.
Light* shapeLight(LightArguments& a, int kind) {
    VornScriptParser& p = a.p;
    size_t n = p.getSymbolsVarlen(0);
    size_t m = 0, k = 0;
    ObjectHolder* group = p.currentHolder();
    if (kind == lightShape) {
        m = p.getColorsVarlen();
        if (p.executing() && !countsMatch(p, n, m, "Colors count must match shapes count")) return nullptr;
    } else if (kind == lightShapeTextured) {
        m = p.getSymbolsVarlen(1);
        if (p.executing() && !countsMatch(p, n, m, "Textures count must match shapes count")) return nullptr;
    } else {
        if (p.executing()) {
            if (!group) {
                p.throwError("No current object group");
                return nullptr;
            }
            if (group->attached()) {
                p.throwError("Group is attached to object set");
                return nullptr;
            }
            p.openHolder();
        }
        m = p.getSymbolsVarlen(1);
        if (p.executing() && !countsMatch(p, n, m, "Surfaces count must match shapes count")) return nullptr;
        k = p.getSymbolsVarlen(1);
        if (p.executing() && !countsMatch(p, n, k, "Blends count must match shapes count")) return nullptr;
    }
    AdaptiveVarianceInfo sampling;
    sampling.defaults();
    parseRacc(p, sampling, 1, nullptr);
    if (!a.make() || !p.ok()) return nullptr;
    if (!group || n == 0 || n > 0x7fffffff) {
        p.throwError(ParseError::BadArgument);
        return nullptr;
    }
    // Counts are bounded so that one evaluation stays finite.
    if (sampling.minSamples < 1) sampling.minSamples = 1;
    if (sampling.minSamples > AdaptiveVarianceInfo::countLimit)
        sampling.minSamples = AdaptiveVarianceInfo::countLimit;
    if (sampling.maxSamples < sampling.minSamples) sampling.maxSamples = sampling.minSamples;
    if (sampling.maxSamples > AdaptiveVarianceInfo::countLimit)
        sampling.maxSamples = AdaptiveVarianceInfo::countLimit;

    // Shapes, then the second list's objects, validated before anything is made.
    for (size_t i = 0; i < n; ++i)
        if (!stackedObject<Shape>(p, i)) return nullptr;
    if (kind == lightShapeTextured) {
        for (size_t j = 0; j < m; ++j)
            if (!stackedObject<Texture>(p, n + j)) return nullptr;
    } else if (kind == lightShapeSurfaced) {
        for (size_t j = 0; j < m; ++j) {
            Surface* surface = stackedObject<Surface>(p, n + j);
            if (!surface) return nullptr;
            LemSurfaceInfo const* lem = surface->isLight();
            if (!lem || !lem->texture) {
                p.throwError("Surface has no light texture");
                return nullptr;
            }
        }
        for (size_t j = 0; j < k; ++j)
            if (!stackedObject<Blend>(p, n + m + j)) return nullptr;
    }
    for (size_t j = 0; kind == lightShape && j < m; ++j)
        if (!rgb(float(p.vectors.items[j].v[0]), float(p.vectors.items[j].v[1]),
                 float(p.vectors.items[j].v[2]))
                 .isFinite()) {
            p.throwError("Light color is not a finite color");
            return nullptr;
        }

    // The emitter records: the group's entries, or for one surfaced shape a record of its own.
    LightShapeGroup* multi = nullptr;
    LightShapeGroupEntryInfo* entries = nullptr;
    if (n > 1 || kind == lightShapeSurfaced) {
        entries = static_cast<LightShapeGroupEntryInfo*>(
            groupStorage(p, sizeof(LightShapeGroupEntryInfo) * n, alignof(LightShapeGroupEntryInfo)));
        if (!entries) return nullptr;
    }
    for (size_t i = 0; entries && i < n; ++i) {
        Shape* shape = nullptr;
        p.symbolCores.items[i]->get(shape, group);
        Texture const* texture = nullptr;
        size_t j = i % m;
        if (kind == lightShape) {
            Vorn::Vector const& c = p.vectors.items[j];
            texture = makeInGroup<TextureColor>(p, rgba(float(c.v[0]), float(c.v[1]), float(c.v[2]), 1.0f));
            if (!texture) return nullptr;
        } else if (kind == lightShapeTextured) {
            texture = stackedObject<Texture>(p, n + j);
        } else {
            texture = stackedObject<Surface>(p, n + j)->isLight()->texture;
        }
        new (&entries[i]) LightShapeGroupEntryInfo{n > 1 ? 0.0f : 1.0f, shape};
        entries[i].texture = texture;
    }
    std::vector<ShapeObject*> objects;
    if (kind == lightShapeSurfaced) {
        objects.resize(n);
        for (size_t i = 0; i < n; ++i) {
            Surface* surface = stackedObject<Surface>(p, n + i % m);
            Blend* blend = stackedObject<Blend>(p, n + m + i % k);
            ShapeObject* o = group->addObject(entries[i].shape, surface, blend, -1);
            if (!o || !group->allocObjectExtras(o, 0x2000, &entries[i])) {
                p.throwError("Failed to add object to scene");
                return nullptr;
            }
            objects[i] = o;
        }
    }
    if (n > 1) {
        multi = makeInGroup<LightShapeGroup>(p);
        if (!multi) return nullptr;
        multi->entries = entries;
        multi->earlyInit(n);
        std::vector<unsigned long> movedTo(n);
        multi->lateInit(n, sampling, 0, 0, movedTo.data());
        // Members that emit nothing were dropped and the rest closed up: each object follows its
        // member, and one whose member is gone no longer names a light.
        for (size_t i = 0; i < objects.size(); ++i) {
            auto* x = static_cast<ShapeObjectExtras*>(objects[i]->extras);
            if (x)
                x->lightEntry = movedTo[i] == LightShapeGroup::droppedEntry ? nullptr : &entries[movedTo[i]];
        }
        if (kind == lightShapeSurfaced) multi->flags |= LIGHTF_SURFACED;
        for (unsigned long i = 0; i < multi->count; ++i)
            multi->entries[i].light = multi;
        return multi;
    }
    Shape* shape = nullptr;
    p.symbolCores.items[0]->get(shape, group);
    auto* l = a.alloc<LightShape>(false);
    if (!l) return nullptr;
    rgb colour(1.0f, 1.0f, 1.0f);
    if (kind == lightShape)
        colour = rgb(float(p.vectors.items[0].v[0]), float(p.vectors.items[0].v[1]),
                     float(p.vectors.items[0].v[2]));
    l->init(shape, colour, sampling);
    if (kind == lightShapeTextured) l->setTexture(stackedObject<Texture>(p, n));
    if (kind == lightShapeSurfaced) {
        l->setTexture(entries[0].texture);
        l->flags |= LIGHTF_SURFACED;
        entries[0].light = l;
    }
    return l;
}

// `distantSphere` and `background`: a background node whose emission lights the scene from
// every direction, with its sampling and presampling settings (by default the render settings').
// `background` also makes the node and the light the scene's background.
Light* backgroundLight(LightArguments& a, bool sceneBackground) {
    VornScriptParser& p = a.p;
    a.help(sceneBackground ? helpBackground : helpDistantSphere);
    ScriptSymbolCore* core = p.gsch();
    typepointer<MShaderNode> node;
    if ((!core->get(node) || !node) && p.executing()) p.throwError("ShaderNode required");
    p.storeMeta(ParserInterface::metaName, "shaderNode");
    AdaptiveVarianceInfo sampling;
    sampling.defaults();
    PresampleLightInfo presample;
    presample.defaults();
    if (p.executing()) {
        sampling = p.sett().lights.backgroundQuality;
        presample = p.sett().lights.backgroundPresample;
    }
    AdaptiveVarianceInfo samplingDefaults = sampling;
    PresampleLightInfo presampleDefaults = presample;
    if (parseRacc(p, sampling, 1, &samplingDefaults))
        parseLightPresample(p, presample, 1, &presampleDefaults);
    if (!a.make() || !p.ok() || !node) return nullptr;
    // The node's background surface carries its emission texture (an image node's own texture
    // made into one), compiled for the light's group.
    GroupCompile compiling(p);
    if (!compiling.hasGroup) return nullptr;
    ObjectHolder* group = p.currentHolder();
    Surface* surface = MBackground::fromNode(*node, compiling.ctx);
    if (compileProblemReported(p, compiling.ctx)) return nullptr;
    LemSurfaceInfo const* lem = surface ? surface->isLight() : nullptr;
    Scene* scene = &p.sc();
    int threads = scene->threads();
    EasyThreadsGroup* threadGroup = p.ki().threadGroup();
    PGTextStream* debug = (*scene->debug() & 1) ? &p.pout() : nullptr;
    Light* l = presampleLightBackground(lem ? lem->texture : nullptr, group, sampling, presample, threadGroup,
                                        threads, 1, debug);
    if (!l) {
        p.throwError("This background does not emit light");
        return nullptr;
    }
    if (sceneBackground) scene->setBackground(node.get(), l);
    return l;
}

// A group over a section of light symbols with its sampling settings. Members must belong to the
// current group: the group light keeps plain pointers to them, which must not outlive theirs.
Light* groupLight(LightArguments& a, bool importance) {
    VornScriptParser& p = a.p;
    size_t n = p.getSymbolsVarlen(0);
    AdaptiveVarianceInfo sampling;
    sampling.defaults();
    parseRacc(p, sampling, 1, nullptr);
    // Fewer than one sample of the members is taken as one, as the group's sampler takes it.
    if (!checkSampleMinimum(p, sampling, "Light group")) return nullptr;
    if (!a.make()) return nullptr;
    ObjectHolder* group = p.currentHolder();
    if (n > 0x7fffffff) {
        p.throwError(ParseError::BadArgument);
        return nullptr;
    }
    // A group without members lights nothing.
    if (n == 0) {
        p.throwError("A light group needs at least one light");
        return nullptr;
    }
    // The section's symbols stay on the interpreter's stack until the next section is read.
    ScriptSymbolCore* const* members = p.symbolCores.items;
    size_t powerless = 0;
    for (size_t i = 0; i < n; ++i) {
        Light* member = nullptr;
        if (!members[i]->get(member, group) || !member) {
            p.throwError(ParseError::TypeMismatch);
            return nullptr;
        }
        if (members[i]->getHolder() != group) {
            p.throwError("Cross group reference");
            return nullptr;
        }
        if (!chainRoomLeft(p, member->nesting(), "Lights")) return nullptr;
        if (!member->isPhysicall()) {
            if (!importance) {
                p.throwError("Only physically correct lights can belong to the group");
                return nullptr;
            }
            ++powerless;
        }
    }
    // The importance group picks its members by their power and leaves out those without: with
    // none left it would light nothing, and a member left out is said.
    if (powerless == n) {
        p.throwError("No light of the importance group emits power");
        return nullptr;
    }
    if (powerless > 0)
        p.pout() << "**! The importance group leaves out " << static_cast<uint64_t>(powerless)
                 << (powerless == 1 ? " light that emits" : " lights that emit") << " no power"
                 << pgtsEndLine;
    static_assert(sizeof(LightGroupImportance) == sizeof(LightGroup),
                  "both kinds keep their members behind the object");
    void* memory = groupStorage(p, LightGroup::allocSize(static_cast<int>(n)), alignof(LightGroup));
    if (!memory) return nullptr;
    LightGroup* l = importance ? new (memory) LightGroupImportance() : new (memory) LightGroup();
    LightGroupMember* entries = l->entries();
    for (size_t i = 0; i < n; ++i) {
        Light* member = nullptr;
        members[i]->get(member, group);
        entries[i] = LightGroupMember{0.0f, 0.0f, member};
    }
    return l->init(sampling, static_cast<int>(n));
}

// The range is kept squared: a negative one limits as its size does; one of 0 leaves the light
// dark everywhere, which is said.
Light* rangeLimiter(LightArguments& a) {
    Light* inner = a.light();
    float range = a.shown("rangeMax", NumberRange::finiteFloat());
    float clip = a.optionalShown("clip", 0.0f, "0", NumberRange::finiteFloat());
    if (!a.make()) return nullptr;
    auto* l = makeInGroup<LightRangeLimiter>(a.p);
    if (l && range == 0.0f) a.p.pout() << "**! rangeMax 0 leaves the light dark everywhere" << pgtsEndLine;
    // The clip is taken off each channel of the light within the range: one below 0 adds light
    // there, in shadow as well.
    if (l && clip < 0.0f)
        a.p.pout() << "**! clip " << static_cast<double>(clip) << " is below 0: the limiter adds "
                   << -static_cast<double>(clip)
                   << " to every channel of the light within its range, in its shadows too" << pgtsEndLine;
    return l ? l->init(inner, range, clip) : nullptr;
}

Light* fakePhotonEmitter(LightArguments& a) {
    Light* inner = a.light();
    float power = a.optional("power", 1.0f, "1");
    if (!a.make()) return nullptr;
    auto* l = a.wrapper<LightFakePhotonEmitter>(inner);
    if (l) l->power = power;
    return l;
}

Light* fade(LightArguments& a) {
    Light* inner = a.light();
    // Any float: a negative multiplier takes its light away from what the other lights give.
    float multiplier = a.optionalShown("multiplier", 1.0f, "1", NumberRange::finiteFloat());
    if (!a.make()) return nullptr;
    auto* l = a.wrapper<l_fadedist>(inner);
    if (l) l->multiplier = multiplier;
    return l;
}

Light* photonMultiplier(LightArguments& a) {
    Light* inner = a.light();
    // The number multiplier scales the light's share of the photons: below 0 it would be no share.
    float number = a.shown("numberMultiplier", NumberRange::between(0.0, 3.4e38), "1");
    float power = a.optionalShown("powerMultiplier", 1.0f, "1", NumberRange::finiteFloat());
    if (!a.make()) return nullptr;
    auto* l = a.wrapper<LightPhotonMultiplier>(inner);
    if (l) {
        l->numberMultiplier = number;
        l->powerMultiplier = power;
    }
    return l;
}

Light* farCaster(LightArguments& a) {
    Light* inner = a.light();
    if (!a.make()) return nullptr;
    auto* l = a.wrapper<LightFarSpotCaster>(inner);
    // Until the scene's extent is known every direction counts as meeting it: full power.
    if (l) l->fraction = 2.0f;
    return l;
}

Light* shadowCache(LightArguments& a) {
    Light* inner = a.light();
    float size = a.number("cacheSize", nullptr, _parse_subt_int);
    float tolerance = a.number("distanceTolerance");
    if (!a.make()) return nullptr;
    // The cache holds grids of 1 to 4096 cells a side.
    if (!(size >= 1.0f && size <= 4096.0f)) {
        t_string message("Shadow cache size must be between 1 and 4096 (");
        message += static_cast<double>(size);
        message += ")";
        a.p.throwError(message.c_str());
        return nullptr;
    }
    ObjectHolder* group = a.p.currentHolder();
    if (!group) return nullptr;
    Light* l = LightShadowCache::make(&group->content, inner, static_cast<int>(size), tolerance);
    if (!l) a.p.throwError(ParseError::NoMemory);
    return l;
}

Light* ambientLight(LightArguments& a, bool textured) {
    a.colourOrTexture(textured);
    if (!a.make() || !a.usableColour()) return nullptr;
    auto* l = makeInGroup<LightAmbient>(a.p);
    if (!l) return nullptr;
    l->words.color = a.colour;
    return l->setTexture(a.texture, 1.0f);
}

// The sun of a physical sky as a light: parallel, a point at the sun's distance, or the sun disc
// as a square area light there (plain or wearing the disc as its texture). A sun that sends
// nothing makes no light and no error.
// `ies`: a photometric profile's light (a point, line, rectangle or box of rectangles by the
// profile's opening), placed by an animatable coordinate system, with a colour filter and flags.
Light* iesLight(LightArguments& a) {
    VornScriptParser& p = a.p;
    static const settings_args::FlagLine flagLines[] = {
        {"ClipDimMask", 0x3,
         "Force light model dimension. (0 - inactive, 1 - 2d area, 2 - 1d line, 3 - 0d point)"},
        {"LoopH", 0x4, "Loop horizontal samples"},
        {"LoopV", 0x8, "Loop vertical samples"}};
    // Which way the profile points is what a user cannot guess: a downward profile placed with
    // <0, 0, 0> shines up and lights nothing below it.
    settings_args::describeFlags(
        p,
        "Photometric IES light. The profile's 0 degrees points along the light's second "
        "axis (+y with <0, 0, 0>): turn a profile that shines down (0 to 90 degrees) down "
        "with axes((1, 0, 0), (0, -1, 0), (0, 0, -1)). Meaning of flags:\n",
        flagLines, 3, 15, 7, nullptr);
    SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
    IESLightData* profile = link.get() ? link.get()->getIESLightData() : nullptr;
    if (p.executing() && !profile) p.throwError(ParseError::TypeMismatch);
    a.animatedAxes("axes");
    rgb filter(1.0f, 1.0f, 1.0f);
    int flags = 0;
    if (p.notLineEnd()) {
        filter = p.get_rgb();
        p.storeMeta(ParserInterface::metaName, "colorFilter");
        if (p.notLineEnd()) {
            flags = truncateToInt(p.get_double());
            p.storeMeta(ParserInterface::metaName, "flags");
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        }
    }
    if (!a.make() || !p.ok() || !profile) return nullptr;
    if (!filter.isFinite()) {
        p.throwError("Light color is not a finite color");
        return nullptr;
    }
    ObjectHolder* group = p.currentHolder();
    // The group keeps the profile while its lights use it.
    if (!group) {
        p.throwError("No current object group");
        return nullptr;
    }
    group->secondLinks.add(link, 0);
    Light* l = profile->addLight(group, a.anim, filter, p.sett().lights, flags);
    if (!l) p.throwError(ParseError::NoMemory);
    return l;
}

const NumberRange sunDistanceRange =
    NumberRange::between(-std::numeric_limits<double>::infinity(), 1e15, false, true);

Light* phySunLight(LightArguments& a, bool renamed) {
    VornScriptParser& p = a.p;
    a.help(renamed ? helpPhySkyLight : helpPhySun);
    // The old name reads as if it added the sky's light: say what it adds.
    if (renamed && p.executing())
        p.pout()
            << "**! Please rename 'physky' light to 'physun': it adds the sky's sun, not light from the sky "
               "dome (for that: shaderNode n = background, phySky, sky; lightAdd background n)"
            << pgtsEndLine;
    MiscSharedObject* object = p.getMiscObjectLinkCurrentHolder();
    p.storeMeta(ParserInterface::metaName, "phySkyObject");
    PhySky* sky = object ? object->getPhySky() : nullptr;
    if (p.executing() && p.ok() && !sky) {
        p.throwError(ParseError::TypeMismatch);
        return nullptr;
    }
    int mode = physkyRectangle;
    if (p.notLineEnd()) {
        mode = p.get_enum(p.tokens().s_physky_lights, "mode");
        p.storeMeta(ParserInterface::metaDefault, "rectangle");
    }
    vec const D = sky ? sky->sunDir : vec(0.0f, 0.0f, 1.0f);
    // The disc's radiance times its solid angle is the light the sun sends: the parallel and
    // point forms carry that, as the disc's square does by its size.
    float const power = sky ? sky->sunSolidAngle : 0.0f;
    float const sunValue = sky ? sky->sunIntensity : 0.0f;
    rgb const sun = sky ? sky->sunColour : rgb(0.0f, 0.0f, 0.0f);
    // Whether a sun of colour c times k sends anything.
    auto sends = [&](float k) { return (sun.r + sun.g + sun.b) * 0.10610329f * k > 0.0f; };
    if (mode == physkyParallel) {
        float exposure = a.optional("exposure", 1.0f, "1", NumberRange::nonNegative());
        if (!a.make() || !p.ok()) return nullptr;
        float S = exposure * power;
        if (!sends(S)) return nullptr;
        auto* l = a.alloc<LightParallel>(false);
        if (!l) return nullptr;
        float k = math::invPi * S;
        l->initPlacement(normalized(D), rgb(sun.r * k, sun.g * k, sun.b * k));
        return l;
    }
    // 0 or less stands for the sun's own distance; the point form keeps the distance squared.
    float distance = a.optional("distance", 0.0f, "0", sunDistanceRange);
    if (mode == physkyPoint) {
        float exposure = a.optional("exposure", 1.0f, "1", NumberRange::nonNegative());
        if (!a.make() || !p.ok()) return nullptr;
        if (!(distance > 0.0f)) distance = 1.496e11f;
        float S = exposure * power;
        if (!sends(S)) return nullptr;
        auto* l = a.alloc<l_fadepoint>(false);
        if (!l) return nullptr;
        float k = 4.0f * distance * distance * S;
        l->init(D * distance, rgb(sun.r * k, sun.g * k, sun.b * k));
        return l;
    }
    float exposure = a.optional("exposure", 1.0f, "1", NumberRange::nonNegative());
    RectangleLightSettings settings;
    parseRectangleLightSettings(p, settings, 0, 1, 0);
    if (!a.make() || !p.ok()) return nullptr;
    if (!(distance > 0.0f)) distance = 1.496e11f;
    if (!(exposure > 0.0f) || !(sunValue > 0.0f)) return nullptr;
    axis o;
    sky->getPreethamOrientation(&o);
    vec T = cross(o.r[2], D);
    T = T.length2() > 0.0f ? normalized(T) : o.r[0];
    Texture* texture = nullptr;
    rgb colour(1.0f, 1.0f, 1.0f);
    float h;
    if (mode == physkyRectangleTextured) {
        ObjectHolder* group = p.currentHolder();
        texture = group ? sky->getSunAreaLightTexture(distance, exposure, group->content) : nullptr;
        if (!texture) {
            p.throwError(ParseError::NoMemory);
            return nullptr;
        }
        h = sky->getSunAreaLightSize(distance, 1);
    } else {
        sky->getSunAreaLightTextureColor(distance, exposure, &colour);
        h = sky->getSunAreaLightSize(distance, 0);
    }
    vec C = D * distance, X = cross(T, D) * h;
    auto* l = a.alloc<LightRectangle>(false);
    if (!l) return nullptr;
    if (!l->init_old(areaCache(a), C + T * h - X, C - T * h - X, C + T * h + X, C - T * h + X, colour,
                     settings, 0)) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    l->setTexture(texture);
    return l;
}

Light* readAndMake(VornScriptParser& p, int kind) {
    LightArguments a(p);
    switch (kind) {
    case lightPoint:
    case lightPointTextured:
        a.help(helpPoint);
        return pointLight<LightFarPoint>(a, kind == lightPointTextured);
    case lightFadePoint:
    case lightFadePointTextured:
        a.help(helpFadePoint);
        return pointLight<l_fadepoint>(a, kind == lightFadePointTextured);
    case lightDirPoint:
    case lightDirPointTextured:
        a.help(helpDirPoint);
        return directionalPoint<LightFarPointOnPlane>(a, kind == lightDirPointTextured);
    case lightFadeDirPoint:
    case lightFadeDirPointTextured:
        a.help(helpFadeDirPoint);
        return directionalPoint<l_fadedpoint>(a, kind == lightFadeDirPointTextured);
    case lightSpot:
    case lightSpotTextured:
        return spotLight(a, kind == lightSpotTextured);
    case lightParallel:
    case lightParallelTextured:
        return parallelLight(a, kind == lightParallelTextured);
    case lightShadowMapPoint:
    case lightShadowMapPointTextured:
        a.help(helpShadowMapPoint);
        return shadowMapLight(a, kind == lightShadowMapPointTextured);
    case lightRectangle:
    case lightRectangleTextured:
    case lightRectangleDS:
    case lightRectangleTexturedDS:
    case lightRectangleSpot:
    case lightRectangleSpotTextured:
    case lightRectangleSpotDS:
    case lightRectangleSpotTexturedDS:
        return rectangleLight(a,
                              kind == lightRectangleTextured || kind == lightRectangleTexturedDS ||
                                  kind == lightRectangleSpotTextured || kind == lightRectangleSpotTexturedDS,
                              kind >= lightRectangleDS && kind <= lightRectangleSpotTexturedDS,
                              kind == lightRectangleSpot || kind == lightRectangleSpotTextured ||
                                  kind == lightRectangleSpotDS || kind == lightRectangleSpotTexturedDS);
    case lightAdaptive:
    case lightAdaptiveSpot:
        return adaptiveLight(a, kind == lightAdaptiveSpot);
    case lightLine:
    case lightLineTextured:
        return lineLight(a, kind == lightLineTextured);
    case lightLinear:
        return linearLight(a);
    case lightSphere:
    case lightSphereTextured:
        return sphereLight(a, kind == lightSphereTextured);
    case lightGroup:
    case lightGroupImportance:
        return groupLight(a, kind == lightGroupImportance);
    case lightSymbol: {
        a.help(helpSymbol);
        Light* l = a.light(false);
        return a.make() ? l : nullptr;
    }
    case lightRangeLimiter:
        return rangeLimiter(a);
    case lightFakePhotonEmitter:
        return fakePhotonEmitter(a);
    case lightFade:
        a.help(helpFade);
        return fade(a);
    case lightPhotonMultiplier:
        return photonMultiplier(a);
    case lightFar:
        a.help(helpFar);
        return farCaster(a);
    case lightShadowCache:
        a.help(helpShadowCache);
        return shadowCache(a);
    case lightAmbient:
    case lightAmbientTextured:
        return ambientLight(a, kind == lightAmbientTextured);
    case lightPhySun:
    case lightPhySky:
        return phySunLight(a, kind == lightPhySky);
    case lightIes:
        return iesLight(a);
    case lightShape:
    case lightShapeTextured:
    case lightShapeSurfaced:
        return shapeLight(a, kind);
    case lightDistantSphere:
    case lightBackground:
        return backgroundLight(a, kind == lightBackground);
    default:
        return nullptr;
    }
}

} // namespace

bool lightKindBuilt(int kind) {
    switch (kind) {
    case lightPoint:
    case lightPointTextured:
    case lightFadePoint:
    case lightFadePointTextured:
    case lightDirPoint:
    case lightDirPointTextured:
    case lightFadeDirPoint:
    case lightFadeDirPointTextured:
    case lightSpot:
    case lightSpotTextured:
    case lightParallel:
    case lightParallelTextured:
    case lightShadowMapPoint:
    case lightShadowMapPointTextured:
    case lightGroup:
    case lightGroupImportance:
    case lightSymbol:
    case lightRangeLimiter:
    case lightFakePhotonEmitter:
    case lightFade:
    case lightPhotonMultiplier:
    case lightFar:
    case lightShadowCache:
    case lightAmbient:
    case lightAmbientTextured:
    case lightRectangle:
    case lightRectangleTextured:
    case lightRectangleDS:
    case lightRectangleTexturedDS:
    case lightAdaptive:
    case lightLinear:
    case lightLine:
    case lightLineTextured:
    case lightSphere:
    case lightSphereTextured:
    case lightRectangleSpot:
    case lightRectangleSpotTextured:
    case lightRectangleSpotDS:
    case lightRectangleSpotTexturedDS:
    case lightAdaptiveSpot:
    case lightPhySun:
    case lightPhySky:
    case lightIes:
    case lightShape:
    case lightShapeTextured:
    case lightShapeSurfaced:
    case lightDistantSphere:
    case lightBackground:
        return true;
    default:
        return false;
    }
}

Light* parseLight(VornScriptParser& p, int kind) {
    Light* l = readAndMake(p, kind);
    if (!p.ok()) return nullptr;
    // A sun that sends nothing is no light, and no error either.
    bool mayMakeNone = kind == lightPhySun || kind == lightPhySky;
    if (!l && p.executing() && !mayMakeNone) p.throwError(ParseError::TypeMismatch);
    return l;
}

int parseLightOptions(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpLightOptions);
    int option = p.get_enum(p.tokens().s_lght_cmds);
    LightsSettings& s = p.sett().lights;
    switch (option) {
    case optionRectangleQuality:
        parseRectangleLightSettings(p, s.rectangle, 0, 1, 0);
        break;
    case optionLemQuality:
        parseRacc(p, s.lemQuality, 1, nullptr);
        break;
    case optionBackgroundQuality:
        parseRacc(p, s.backgroundQuality, 1, nullptr);
        break;
    case optionLineQuality:
        parseLineLightSettings(p, s.line, 0, 0);
        break;
    case optionLemPresample:
        parseLightPresample(p, s.lemPresample, 1, nullptr);
        break;
    case optionBackgroundPresample:
        parseLightPresample(p, s.backgroundPresample, 1, nullptr);
        break;
    default:
        break;
    }
    return VornScriptParser::resultDone;
}
