// LightWave lights: a light item's animated values, and the renderer light it becomes, in an
// object group of its own, each time the animated scene adds it.
#include "lightwave/scene/lw_light.h"

#include "cext/file_path_holder.h"
#include "instance/winstance.h"
#include "lights/light_plugin.h"

#include <cmath>
#include <new>

#include "instance/winstance.h"
#include "render/wsettings.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/plugin_records.h"
#include "lights/area_lights.h"
#include "lights/fade_wrappers.h"
#include "lights/ies_light_data.h"
#include "lights/light_anim.h"
#include "lights/light_plugin.h"
#include "lights/light_wrappers.h"
#include "lights/point_lights.h"
#include "lights/projector_light.h"
#include "lights/shape_lights.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "scene/named_object_holder.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_rectangle.h"
#include "shading/blend.h"
#include "surfaces/surface_emission.h"
#include "core/math_constants.h"

namespace {

// Takes the colour by value of its channels and clamps nothing, so a negative factor or one above
// 1 passes straight through. Callers chain it: an inverse-square spherical light is multiplied by
// range squared, by 2, by pi and by one over its area before it reaches the renderer.
rgb scaled(rgb const& c, float k) {
    return rgb(c.r * k, c.g * k, c.b * k);
}

// A default-built record of the kind in the group's arena (lives as long as the group's content).
template <class T, class... A> T* inGroup(ObjectHolder& group, A const&... args) {
    // Returns null when the arena has no memory, so each caller tests the result before using it.
    // Nothing built here may be deleted by hand, since its memory belongs to the group's content.
    void* memory = group.content.allocAligned(sizeof(T), group.content.getAlignment());
    return memory ? new (memory) T(args...) : nullptr;
}

// The light comes back allocated but not placed: the caller still has to run its init call or set
// its fields before handing it on.
template <class T> T* lightIn(ObjectHolder& group) {
    return lowLevelAnimAlloc<T>(&group.content, nullptr);
}

// The returned wrapper takes the inner light's place in the chain. If its allocation fails the
// result is null and the inner light is dropped with it, so callers assign the result over their
// own pointer and end up with no light instead of an unwrapped one.
template <class T> T* wrap(ObjectHolder& group, Light* inner) {
    T* w = inGroup<T>(group);
    if (w) w->wrap(inner);
    return w;
}

// A distance law of factor 1 over the inner light.
template <class T> T* fade(ObjectHolder& group, Light* inner, double range) {
    T* f = wrap<T>(group, inner);
    if (f) f->multiplier = 1.0f, f->range = static_cast<float>(range);
    return f;
}

// The area light settings of the scene: those of the last update, else the defaults.
LightsSettings const& lightsSettings(AnimScene* scene) {
    // Built once, at the first call, and kept until the program ends, so the returned reference
    // stays valid. The other reference returned here, into the scene's own configuration, must not
    // be held beyond the current add.
    static const LightsSettings defaults = [] {
        LightsSettings s;
        s.defaults();
        return s;
    }();
    return scene && scene->lightsConfig ? *scene->lightsConfig : defaults;
}

} // namespace

// Gives back the use held on each envelope. Cone angle, sphere size and n-gon angle share the one
// slot sizeOrCone, so it is dropped once whichever setter filled it. The projection image is left
// alone because no use of it is counted.
AnimLwLight::~AnimLwLight() {
    for (EnvelopesBase* e : {static_cast<EnvelopesBase*>(color), static_cast<EnvelopesBase*>(intensity),
                             static_cast<EnvelopesBase*>(range), static_cast<EnvelopesBase*>(sizeOrCone),
                             static_cast<EnvelopesBase*>(edgeAngle)})
        if (e) e->dropUse();
}

t_string AnimLwLight::getGroupName() const {
    return groupName("l:");
}

// Fills the record from the host if there is one and it answers, otherwise from the item's
// envelopes. A missing envelope leaves the caller's preset in place, which is why info must arrive
// initialised: without an intensity envelope the factor stays 1.
void AnimLwLight::getInfo(LightInfoLW& info) const {
    const float t = scene ? scene->time : 0.0f;
    // A LightWave host knows its light's values at the time; the item's own are used without one.
    if (LwPlugin* port = scene ? static_cast<AnimSceneLW*>(scene)->instance().lwport() : nullptr)
        if (port->lightInfo(reinterpret_cast<void*>(static_cast<uintptr_t>(hostId)), t, &info)) return;
    if (intensity) info.intensity = intensity->channel(0)->evalEnvelope(t, 1.0f);
    if (range) info.range = range->channel(0)->evalEnvelope(t, 1.0f);
    if (color)
        info.colour = rgb(color->channel(0)->evalEnvelope(t, 1.0f), color->channel(1)->evalEnvelope(t, 1.0f),
                          color->channel(2)->evalEnvelope(t, 1.0f));
    // The intensity is folded into the colour here: colour (1, 0.5, 0.25) at intensity 2 becomes
    // (2, 1, 0.5). The intensity is kept in the record as well, because add divides it out again
    // for the tone mapping and build uses it for projectors.
    const float k = static_cast<float>(info.intensity);
    info.colour = rgb(info.colour.r * k, info.colour.g * k, info.colour.b * k);
    info.type = lightType;
    info.falloff = falloff;
    info.shadow = static_cast<int8_t>(shadowType);
    // The envelope holds the sphere's full width while the record wants a radius: a size of 3
    // gives a cone value of 1.5. For spots the same slot is an angle and is taken without halving.
    if (lightType == typeSpherical && sizeOrCone)
        info.cone = sizeOrCone->channel(0)->evalEnvelope(t, 0.0f) * 0.5f;
    if (lightType == typeSpot) {
        if (sizeOrCone) info.cone = sizeOrCone->channel(0)->evalEnvelope(t, 0.0f);
        if (edgeAngle) info.edge = edgeAngle->channel(0)->evalEnvelope(t, 0.0f);
    }
}

// The table entry is cleared before the base class takes the item out, so the table does not keep
// pointing at a light whose group is going away. The id is cut to its low 28 bits, exactly as add
// does when it registers the light; both masks must stay the same or the wrong entry is cleared.
void AnimLwLight::removeFromScene() {
    if (scene) static_cast<AnimSceneLW*>(scene)->setLightInstance(hostId & 0x0fffffffu, nullptr);
    AnimObjectLw::removeFromScene();
}

// A light's values are baked into its group when it is added, so a change is met by removing it
// and adding it anew. An item that is no longer active is reported too, since add would return
// without touching its old group.
bool AnimLwLight::updateNeedsRemove(AnimAddData const& record) {
    return (scene && scene->isAllLightsDirty()) || !activeItem() || isDirtyGeometry(record);
}

// The rectangle of an area light: centred on the item, spanned by its x and y rows as they are
// (carrying the item's scale); or the rectangle of a cone area light: facing along the spot,
// wide enough to hold the soft edge at the range. Corners p0, p0 + e1, p0 + e2, p0 + e1 + e2,
// emitting along cross(e2, e1).
struct AnimLwLight::Rect {
    vec p0, e1, e2;
    // The length of the cross product also holds for rows that are not perpendicular, and is 0
    // when one edge has no length or both are parallel. Callers divide by this area and so reject
    // 0 first.
    float area() const { return cross(e1, e2).length(); }
};

// The y row is stored as e1 and the x row as e2, so that cross(e2, e1) is cross(x, y), the item's
// z direction. Swapping them would turn the emitting side round.
AnimLwLight::Rect AnimLwLight::rectangle(AnimAddData const& record, LightInfoLW const& info,
                                         axis const& unit) {
    if (info.type == typeSpot) {
        // The side comes from the soft-edge angle and not the cone angle: an edge of 0.1 radians
        // at range 10 gives 2 * 0.1003 * 10, about 2.0. An edge of 0 gives a square of no size.
        const float s = 2.0f * std::tan(static_cast<float>(info.edge)) * static_cast<float>(info.range);
        return {record.position - (unit.r[0] + unit.r[1]) * (s * 0.5f), unit.r[1] * s, unit.r[0] * s};
    }
    // These rows keep their length: an x row of length 2 and a perpendicular y row of length 3
    // give a rectangle of area 6, whose corner p0 lies 1 and 1.5 back from the item's position.
    const vec x = record.axes.r[0], y = record.axes.r[1];
    return {record.position - x * 0.5f - y * 0.5f, y, x};
}

Shape* AnimLwLight::allocShape(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                               axis const& unit) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    // The sphere takes its radius from the light's values alone, so the item's scale does not
    // change it. A radius of 0 is not refused here; hitableLight tests the area of the finished
    // shape.
    if (info.type == typeSpherical) {
        void* memory = group.content.allocAligned(sizeof(ShapeSphere), group.content.getAlignment());
        return memory ? new (memory) ShapeSphere(record.position, static_cast<float>(info.cone)) : nullptr;
    }
    if (info.type != typeArea && info.type != typeSpot) return nullptr;
    const Rect r = rectangle(record, info, unit);
    // The double-sided option changes the shape of a plain area light only; the rectangle of a
    // cone area light is single-sided either way.
    ShapeRectangle* shape =
        info.type == typeArea && lw && (lw->options & AnimSceneLW::optionDoubleSidedAreaLights)
            ? inGroup<ShapeRectangle>(group)
            : inGroup<ShapeRectangleSingleSide>(group);
    if (shape) shape->init(r.p0, r.e1, r.e2, 0);
    return shape;
}

Texture* AnimLwLight::allocTexture(ObjectHolder& group, LightInfoLW const& info, rgb const& colour,
                                   float area) {
    if (info.type != typeArea && info.type != typeSpherical && info.type != typeSpot) return nullptr;
    // Spreads the colour over the surface: colour 8 on an area of 4 emits 2 per unit. An area of 0
    // gives a black texture instead of a division by zero.
    const float k = area > 0.0f ? 1.0f / area : 0.0f;
    void* memory = group.content.allocAligned(sizeof(TextureColor), group.content.getAlignment());
    Texture* t =
        memory ? new (memory) TextureColor(rgba(colour.r * k, colour.g * k, colour.b * k, 1.0f)) : nullptr;
    if (!t || info.type != typeSpot) return t;
    // For a spot the constant colour becomes the input of a cone texture with two angles: cone 0.5
    // and edge 0.2 give 0.4 and 0.5. The lower angle takes off half of the edge here, while the
    // plain spot in build takes off all of it.
    memory = group.content.allocAligned(sizeof(TextureNormalSpotCone), group.content.getAlignment());
    return memory ? new (memory) TextureNormalSpotCone(t, static_cast<float>(info.cone - 0.5 * info.edge),
                                                       static_cast<float>(info.cone))
                  : nullptr;
}

// Makes the bare light, without fall-off wrappers. A texture or shape may be passed in by
// hitableLight so that light and visible object share them; null means that there is no visible
// object. The result is null for a type not handled here, for a size of 0 and when an allocation
// or init fails.
Light* AnimLwLight::allocLight(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                               rgb const& colour, Texture* texture, Shape* shape, bool keepFalloffFlag,
                               axis const& unit) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    const int32_t options = lw ? lw->options : 0;
    LightsSettings const& settings = lightsSettings(scene);
    const char twoSided = (options & AnimSceneLW::optionDoubleSidedAreaLights) ? 1 : 0;
    Light* light = nullptr;
    if (shape && (options & AnimSceneLW::optionAreaLightsWithLumi)) {
        // Computed as the light of the shape it shows.
        const float area = shape->countArea();
        // Written as a negated comparison so that an area that is not a number is refused along
        // with 0. The same form guards the other divisions by area and radius below.
        if (!(area > 0.0f)) return nullptr;
        // This branch returns before the switch, so the shape decides the light whatever the type,
        // and the area-shadow flag is left as LightShape sets it.
        auto* l = lightIn<LightShape>(group);
        return l ? l->init(shape, scaled(colour, 1.0f / area), settings.lemQuality) : nullptr;
    }
    switch (info.type) {
    case typeSpot: {
        const Rect r = rectangle(record, info, unit);
        const float area = r.area();
        if (!(area > 0.0f)) return nullptr;
        auto* l = lightIn<LightConeArea>(group);
        if (!l || !l->init_old(record.scene->areaLightCache(), r.p0, r.p0 + r.e1, r.p0 + r.e2,
                               r.p0 + r.e1 + r.e2, scaled(colour, 1.0f / area), static_cast<float>(info.cone),
                               settings.rectangle, twoSided))
            return nullptr;
        // The visible object's texture is reused when there is one. Otherwise a cone texture is
        // made here, from the undivided colour and the area, since allocTexture does the division
        // itself.
        l->setTexture(texture ? texture : allocTexture(group, info, colour, area));
        l->spotDirection = unit.r[2];
        light = l;
        break;
    }
    case typeLinear: {
        // The tube runs along the item's z axis and carries its z scale.
        auto* l = lightIn<LightLine>(group);
        if (l) light = l->init(record.position, record.axes.r[2] * 0.5f, colour, settings.line);
        break;
    }
    case typeArea: {
        const Rect r = rectangle(record, info, unit);
        const float area = r.area();
        if (!(area > 0.0f)) return nullptr;
        auto* l = lightIn<LightRectangle>(group);
        if (!l || !l->init_old(record.scene->areaLightCache(), r.p0, r.p0 + r.e1, r.p0 + r.e2,
                               r.p0 + r.e1 + r.e2, scaled(colour, 1.0f / area), settings.rectangle, twoSided))
            return nullptr;
        // The flag is written both ways, so that it follows the scene's option whatever state
        // init_old left it in.
        if (twoSided)
            l->flags |= LIGHTF_TWO_SIDED;
        else
            l->flags &= ~LIGHTF_TWO_SIDED;
        light = l;
        break;
    }
    case typeSpherical: {
        const float radius = static_cast<float>(info.cone);
        // The emission is the colour divided by the sphere's surface, 4 pi r squared: radius 0.5
        // gives a surface of about 3.14. That makes a radius of 0 impossible to use, and add
        // reports such a light as having no size.
        if (!(radius > 0.0f)) return nullptr;
        auto* l = lightIn<LightSphere>(group);
        if (l)
            light = l->init(record.position, radius,
                            scaled(colour, static_cast<float>(1.0 / (math::fourPiD * radius * radius))),
                            settings.lemQuality);
        break;
    }
    default:
        break;
    }
    // Among the callers here, the flag is given up only for linear lights without the
    // inverse-square fall-off; hitableLight asks for it to be kept in each of its calls.
    if (light && !keepFalloffFlag) light->flags &= ~LIGHTF_AREA_SHADOWS;
    return light;
}

// Picks between a bare light and a light with a visible object. Without the inverse-square
// fall-off the bare light is used, the colour gets no factor of pi, and the option to show area
// lights is not consulted.
Light* AnimLwLight::hitableLight(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                                 rgb const& colour, axis const& unit) {
    if (info.falloff != falloffInverseSquare)
        return allocLight(group, record, info, colour, nullptr, nullptr, true, unit);
    // Inverse-square lights give their power over the emitting half space.
    const rgb c = scaled(colour, math::pi);
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    const int32_t options = lw ? lw->options : 0;
    if (!(options & AnimSceneLW::optionShowAreaLights)) {
        Light* l = allocLight(group, record, info, c, nullptr, nullptr, true, unit);
        // The light has no object over it in the scene here, so it must not carry the flag that
        // marks a surfaced light. The branch that does add an object sets the flag instead.
        if (l) l->flags &= ~LIGHTF_SURFACED;
        return l;
    }
    // The light shows its shape: an emitting object the rays see, lit by the light over it.
    Shape* shape = allocShape(group, record, info, unit);
    if (!shape || !(shape->countArea() > 0.0f)) return nullptr;
    // The texture gets the area of the very shape that will be shown, so the surface and the light
    // over it spread the same power over the same area.
    Texture* texture = allocTexture(group, info, c, shape->countArea());
    LightsSettings const& settings = lightsSettings(scene);
    // The emission's weight follows the sample settings. A plain area light that is not computed
    // as a LightShape uses the rectangle recursion level instead: level 2 gives 4 << 2, or 16.
    float weight = static_cast<float>(settings.lemQuality.minSamples);
    if (info.type == typeArea && !(options & AnimSceneLW::optionAreaLightsWithLumi))
        weight = static_cast<float>(4 << settings.rectangle.minRecursionLevel);
    auto* emission = inGroup<SurfaceLightEmission>(group, 0x8000);
    if (!texture || !emission) return nullptr;
    emission->init(weight, texture, (options & AnimSceneLW::optionDoubleSidedAreaLights) ? 1 : 0);
    Surface* surface = emission;
    Blend* blend;
    const bool unseen = (options & AnimSceneLW::optionAreaLightsUnseen) != 0;
    // Hiding the object from rays takes two steps that belong together: the surface gets
    // visibility flags here, and the light is wrapped in LightUnseenByRays at the end. Changing
    // one without the other would make object and light disagree about what rays see.
    if (unseen) {
        surface = MShaderCompileContext::addVisibilityMatFlags(&group.content, emission, 0x40600);
        blend = inGroup<Blend>(group);
    } else {
        blend = inGroup<b_total>(group);
    }
    if (!surface || !blend) return nullptr;
    ShapeObject* object = group.addObject(shape, surface, blend, -1);
    // An emitting surface gets a record tying the object to its shape, with power 1. If that
    // record cannot be allocated the object simply goes without it and the light is still built.
    if (object && (surface->usesMap(object) & USES_EMISSION)) {
        auto* entry = inGroup<LightShapeGroupEntryInfo>(group);
        if (entry) {
            entry->power = 1.0f;
            entry->shape = shape;
            group.allocObjectExtras(object, 0x2000, entry);
        }
    }
    // The object's own texture and shape are handed on. The shape matters when area lights are
    // computed as a LightShape, the texture for a cone area light; a plain rectangle or sphere
    // light works out its emission from the colour again.
    Light* light = allocLight(group, record, info, c, texture, shape, true, unit);
    if (!light) return nullptr;
    light->flags |= LIGHTF_SURFACED;
    return unseen ? wrap<LightUnseenByRays>(group, light) : light;
}

// Turns type and colour into one renderer light. The colour arrives with intensity and, for
// inverse-square lights, range squared already in it; the cases add the factor their light class
// needs. The linear and inverse-distance fall-offs are left to add, while the inverse-square one
// is dealt with here.
Light* AnimLwLight::build(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                          rgb const& c, axis const& unit) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    const vec& position = record.position;
    const vec direction = unit.r[2];
    switch (info.type) {
    case typeDistant: {
        auto* l = lightIn<LightParallel>(group);
        if (!l) return nullptr;
        // The light travels along the item's z axis: it comes from the opposite way.
        const float length = direction.length();
        // Flips the z row and makes it unit length in one factor: (0, 0, 1) becomes (0, 0, -1). A
        // z row of length 0 has no direction, so the light then comes from straight above instead
        // of dividing by zero.
        l->initPlacement(length > 0.0f ? direction * (-1.0f / length) : vec(0.0f, 1.0f, 0.0f), c);
        return l;
    }
    case typePoint: {
        // Inverse-square point lights give their power over the whole sphere.
        LightFarPoint* l = info.falloff == falloffInverseSquare ? lightIn<l_fadepoint>(group)
                                                                : lightIn<LightFarPoint>(group);
        // The factors build up: an inverse-square point light of colour 1 and range 2 arrives here
        // as 4 and is sent as 16 pi. Other fall-offs keep the plain colour and are wrapped later.
        return l ? l->init(position, info.falloff == falloffInverseSquare ? scaled(c, math::fourPi) : c)
                 : nullptr;
    }
    case typeSpot: {
        // A projection image takes precedence over the cone area light and the plain spot. When
        // the image cannot be loaded, control falls through to those two, so the light still
        // shines without its picture.
        if (projectionImage && lw) {
            SceneFileOpens sceneFiles; // the scene file's own image
            SharedLinkAuto<Bitmap> image = lw->clips.loadBitmapIfNeeded(
                &record.scene->bitmaps(), lw->time, projectionImage->clipIndex, nullptr, nullptr);
            if (Bitmap* bitmap = image.get()) {
                // The group keeps the image while the light shows it.
                group.secondLinks.add(image, 0);
                auto* l = lightIn<l_projector_lw>(group);
                if (!l) return nullptr;
                // The strength is worked out from range and intensity instead of taken from c, so
                // neither the light's colour nor the tone mapping reaches the projector: range 10
                // at intensity 0.5 gives a grey of 50.
                const float grey = static_cast<float>(info.range * info.range * info.intensity);
                l->initProjection(position, unit, bitmap, static_cast<float>(info.cone),
                                  rgb(grey, grey, grey));
                if (info.falloff == falloffInverseSquare) return fade<l_fadedist>(group, l, info.range);
                return l;
            }
        }
        // The soft edge must be above 0 because the side of the emitting square is computed from
        // it; with an edge of 0 the square would have no area and the light would be lost. Such a
        // spot goes on to the plain cone below.
        if (info.edge > 0.0 && lw && (lw->options & AnimSceneLW::optionConeToArea) &&
            info.falloff != falloffNone)
            return hitableLight(group, record, info, c, unit);
        auto* l = lightIn<LightSpot>(group);
        if (!l) return nullptr;
        // The angles are the inner and outer limit of the soft edge: cone 0.5 and edge 0.2 give
        // 0.3 and 0.5. An edge larger than the cone makes the inner angle negative, which
        // sayValues reports.
        l->init(position, direction, c, static_cast<float>(info.cone - info.edge),
                static_cast<float>(info.cone));
        if (info.falloff != falloffInverseSquare) return l;
        return fade<l_fadedist>(group, l, info.range);
    }
    case typeLinear:
        return allocLight(group, record, info,
                          info.falloff == falloffInverseSquare ? scaled(c, math::fourPi) : c, nullptr,
                          nullptr, info.falloff == falloffInverseSquare, unit);
    case typeArea:
        return hitableLight(group, record, info, c, unit);
    case typeSpherical:
        // The doubling comes before the factor of pi in hitableLight. With the inverse-square
        // fall-off a colour of 1 thus becomes 2 pi, and after division by 4 pi r squared the
        // surface emits 1 / (2 r squared).
        return hitableLight(group, record, info, scaled(c, 2.0f), unit);
    case typePhotometric: {
        // A missing file name ends in the same message as a profile that fails to load, but with
        // no reason appended unless an earlier load left one in iesProblem.
        if (iesFile.isEmpty()) return nullptr;
        Scene& renderScene = *record.scene;
        SceneFileOpens sceneFiles; // the scene file's own profile
        IESLightData* profile = renderScene.sharedObjects().findOrLoadIes(renderScene.instance(), nullptr,
                                                                          iesFile.c_str(), &iesProblem);
        if (!profile) return nullptr;
        // The group keeps the profile while its light uses it.
        SharedLinkAuto<MiscSharedObject> link;
        link.assign(profile->getHolderLink());
        group.secondLinks.add(link, 0);
        // The profile's frame is the item's, turned about: its axes are not made unit.
        axis frame = record.axes;
        // All three rows are reversed together and keep their length, so the item's scale still
        // reaches the profile's light.
        for (vec& r : frame.r)
            r = r * -1.0f;
        LowLevelAnimInfo motion(position, frame);
        return profile->addLight(&group, motion, scaled(c, 0.28081074f), lightsSettings(scene), 0);
    }
    default:
        break;
    }
    return nullptr;
}

// Needs a scene, because its frame, time and frame rate are read without a test; add calls this
// only when it has found the host through that scene.
Light* AnimLwLight::hostLight(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                              rgb const& colour, LwPlugin* port) {
    auto* l = lightIn<l_lw>(group);
    if (!l) return nullptr;
    // Photons of an inverse-square host light carry the power of a point light of that colour.
    const float photonPower =
        info.falloff == falloffInverseSquare ? (colour.r + colour.g + colour.b) * math::fourThirdsPi : 0.0f;
    // Without a renderer scene a single thread is assumed, so init gets a usable count.
    const int threads = record.scene ? record.scene->threads() : 1;
    if (!l->init(port, record.position, record.axes, photonPower, colour,
                 reinterpret_cast<void*>(static_cast<uintptr_t>(hostId)),
                 lightsSettings(scene).lemQuality.minSamples, static_cast<char>(info.falloff),
                 static_cast<float>(info.range), scene->frame, scene->time, scene->framesPerSecond, threads))
        return nullptr;
    return l;
}

namespace {
// The angle, in degrees, that a cone's cosine gives: a spot takes only the cosine of its angles.
double coneDegrees(double radians) {
    // The cosine folds an angle into 0 to 180 degrees: 200 degrees comes back as 160, and -30 as
    // 30.
    return std::acos(std::cos(radians)) * 57.29577951308232;
}
} // namespace

// Reports odd values without changing them. The flag is set on the first call even if nothing
// needs saying, so later frames of an animated light stay quiet. add calls this after its test for
// finite values, so the numbers printed are real ones.
void AnimLwLight::sayValues(PGTextStream& out, LightInfoLW const& info) {
    if (valuesSaid) return;
    valuesSaid = true;
    // Each call starts a new message with the light's name and hands back the stream; whoever
    // calls it has to finish the line with pgtsEndLine.
    auto line = [&]() -> PGTextStream& {
        return out << "**! LightWave light '" << shownText(displayName()) << "': ";
    };
    if (info.falloff < falloffNone || info.falloff > falloffInverseSquare)
        line() << "LightFalloffType " << info.falloff
               << " is none of 0 to 3 (none, linear, inverse distance, inverse distance squared): the light "
                  "has no fall-off"
               << pgtsEndLine;
    // Range 0 with the inverse-square fall-off is left out because add has a message of its own
    // for it. A range of 0 with the other two fall-offs is reported here.
    if (info.falloff >= falloffLinear && info.falloff <= falloffInverseSquare && info.range <= 0.0 &&
        !(info.falloff == falloffInverseSquare && info.range == 0.0)) {
        line() << "LightRange " << info.range;
        if (info.range == 0.0)
            out << " leaves the light dark everywhere";
        else if (info.falloff == falloffInverseSquare)
            out << " is below 0: the inverse-square fall-off takes its square, as for " << -info.range;
        else if (info.falloff == falloffLinear)
            out << " is below 0: the linear fall-off lights only within " << -info.range
                << " of the light, and brightens away from it (1 + d / " << -info.range << ")";
        else
            out << " is below 0: the inverse-distance fall-off makes the light negative: it takes light "
                   "away";
        out << pgtsEndLine;
    }
    if (info.type != typeSpot) return;
    const double pi = 3.14159265358979323846;
    if (info.cone <= 0.0 || info.cone > pi)
        line() << "LightConeAngle " << info.cone * 57.29577951308232
               << " is outside 0 to 180 degrees: the spot takes its cosine, a cone of "
               << coneDegrees(info.cone) << " degrees" << pgtsEndLine;
    // The inner angle is then below 0 and its cosine mirrors it: a cone of 20 degrees with an edge
    // of 50 gives -30, which the spot treats as 30.
    if (info.edge > info.cone && info.cone > 0.0)
        line() << "LightEdgeAngle " << info.edge * 57.29577951308232 << " is larger than the cone "
               << info.cone * 57.29577951308232 << ": the spot is fully bright out to "
               << coneDegrees(info.cone - info.edge) << " degrees from its axis" << pgtsEndLine;
}

// Rebuilds the light from nothing at each call: values, then checks, then the light with its
// wrappers, then registration. It returns 1 on every path, also when no light results, so the
// outcome shows in the group and in the printed messages, not in the return value.
int AnimLwLight::add(AnimAddData const& record) {
    if (!activeItem() || !record.scene) return 1;
    Scene& renderScene = *record.scene;
    // The previewer is told to pause before the group's old content is freed and replaced.
    renderScene.previewer().sceneNotify(AnimScene::previewChange, Previewer::notifyPause, nullptr);
    const axis unit = lwUnitRows(record.axes);
    ObjectHolder* group = takeGroup(record, getGroupName().c_str(), false);
    if (!group) return 1;
    // Everything the previous add placed in the group's arena goes here, so no pointer to an
    // earlier light, shape or texture may be used afterwards. From this point each path has to
    // close the group before returning.
    group->free();
    setFlag(flagAdded, true);
    LightInfoLW info;
    getInfo(info);
    rgb c = info.colour;
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    // The light's colour is authored as seen through the light tone mapper: the light sends its
    // inverse, at the light's intensity.
    if (lw && lw->lightInputTone && info.intensity > 0.0) {
        // The intensity is divided out before the unmapping and put back after it, so the tone
        // curve sees the authored colour: a colour of 0.5 at intensity 4 arrives as 2, is unmapped
        // as 0.5, and the result is multiplied by 4. The test for an intensity above 0 protects
        // the division.
        const float k = static_cast<float>(info.intensity);
        c = scaled(c, 1.0f / k);
        lw->unmapLightColour(c);
        c = scaled(c, k);
    }
    // Under a fall-off of one over the distance squared this makes the colour hold at the range:
    // range 5 multiplies it by 25, and at distance 5 the fall-off divides by 25 again. It has to
    // follow the tone unmapping, which expects a colour without this factor.
    if (info.falloff == falloffInverseSquare) c = scaled(c, static_cast<float>(info.range * info.range));
    // Shadows need the scene's ray-traced shadows.
    if (lw && !(lw->rayTraceEffects & 1)) info.shadow = 0;
    // Values from a file that are no numbers would spread through every pixel the light reaches.
    if (!c.isFinite() || !std::isfinite(info.intensity) || !record.position.isFinite() ||
        !unit.r[0].isFinite() || !unit.r[1].isFinite() || !unit.r[2].isFinite() ||
        !std::isfinite(info.range) || !std::isfinite(info.cone) || !std::isfinite(info.edge)) {
        // One flag serves all the messages about a light that is not made, so an item prints at
        // most one of them however many frames are added. The finite test runs after the scaling
        // and so also catches a range whose square overflows.
        if (!reported) {
            reported = true;
            renderScene.pout() << "**! LightWave light '" << shownText(displayName())
                               << "' makes no light: its values are not finite" << pgtsEndLine;
        }
        group->closeForAdding(0);
        return 1;
    }
    sayValues(renderScene.pout(), info);
    // The test is on the average, so a colour with one negative channel still makes a light if the
    // others outweigh it: (-0.3, 0.6, 0.6) averages 0.3 and passes.
    if (!((c.r + c.g + c.b) * 0.33333334f > 0.0f)) {
        // A light switched off (intensity or colour 0) is meant dark; one whose own values make it
        // so is named with them.
        const bool negative = info.intensity < 0.0;
        const bool noRange = info.falloff == falloffInverseSquare && info.range == 0.0;
        if ((negative || noRange) && !reported) {
            reported = true;
            renderScene.pout() << "**! LightWave light '" << shownText(displayName()) << "' makes no light: ";
            if (negative)
                renderScene.pout() << "its LightIntensity " << info.intensity << " is below 0";
            else
                renderScene.pout() << "its LightRange 0 with the inverse-square fall-off scales it to 0";
            renderScene.pout() << pgtsEndLine;
        }
        group->closeForAdding(0);
        return 1;
    }
    Light* light = nullptr;
    // The n-gon type is missing from this list on purpose of the branch below: it and unknown type
    // numbers go to the host if there is one, and otherwise end in a message.
    const bool ownModel = info.type == typeDistant || info.type == typePoint || info.type == typeSpot ||
                          info.type == typeLinear || info.type == typeArea || info.type == typeSpherical ||
                          info.type == typePhotometric;
    if (ownModel) {
        light = build(*group, record, info, c, unit);
        if (!light && !reported) {
            reported = true;
            renderScene.pout() << "**! LightWave light '" << shownText(displayName()) << "' makes no light: ";
            if (info.type == typePhotometric) {
                renderScene.pout() << "its photometric profile '" << shownText(iesFile.c_str())
                                   << "' cannot be loaded";
                if (iesProblem.length()) renderScene.pout() << " (" << shownText(iesProblem.c_str()) << ")";
            } else {
                renderScene.pout() << "it has no size or area";
            }
            renderScene.pout() << pgtsEndLine;
        }
    } else if (LwPlugin* port = lw ? lw->instance().lwport() : nullptr) {
        // A light without a model of its own is the host's: the host evaluates it for every point.
        light = hostLight(*group, record, info, c, port);
    } else if (!reported) {
        // Types 101 and 103 have models of their own and do not get this far, so within 100 to 103
        // the wording below is met by 100, called a plug-in light, and 102, the n-gon.
        reported = true;
        // The n-gon and plug-in lights (100 and up) are a LightWave host's own; any other number
        // names no light type at all.
        if (info.type >= 100 && info.type <= typePhotometric)
            renderScene.pout() << "**! LightWave " << (info.type == typeNGon ? "n-gon" : "plug-in")
                               << " light '" << shownText(displayName())
                               << "' makes no light: only a LightWave host evaluates it" << pgtsEndLine;
        else
            renderScene.pout() << "**! LightWave light '" << shownText(displayName())
                               << "' makes no light: its LightType " << info.type
                               << " is none of the light types (0 distant, 1 point, 2 spot, 3 linear, 4 area)"
                               << pgtsEndLine;
    }
    // A photometric profile carries its own fall-off.
    if (info.type == typePhotometric) info.falloff = falloffInverseSquare;
    // Fall-off wrappers go on first, so that the photon wrappers below enclose them. No case for
    // the inverse-square fall-off is needed here: build has covered it, and a host light was given
    // its fall-off kind at init.
    if (light && info.falloff == falloffLinear) light = fade<l_fadelinear>(*group, light, info.range);
    if (light && info.falloff == falloffInverse) light = fade<l_fadereverse>(*group, light, info.range);
    // Photon controls of the light's plug-in data: more (or fewer) photons, of scaled power.
    float photonNumber = 1.0f, photonPower = 1.0f;
    // Inside this block the name record means the photon multiplier and hides the function's
    // parameter of the same name.
    if (lw)
        if (auto* record = static_cast<XPhotonMultiplier*>(
                lw->findSurfaceExt(*this, SurfaceExtLinkable::typeLightPhotonMultiplier))) {
            // A multiplier that is no number would spread through the photon maps: it is left at 1.
            const float n = static_cast<float>(record->number.value),
                        p = static_cast<float>(record->power.value);
            if (std::isfinite(n)) photonNumber = n;
            if (std::isfinite(p)) photonPower = p;
        }
    // Lights without physical power still send photons when the scene asks for it: as many as
    // the number multiplier says.
    if (light && lw && (lw->options & AnimSceneLW::optionNonPhysicalPhotons) && !light->isPhysicall()) {
        auto* fake = wrap<LightFakePhotonEmitter>(*group, light);
        if (fake) fake->power = photonNumber;
        light = fake;
        // The number has been used up as the emitter's power, so it is reset to keep the
        // multiplier below from applying it twice. With number 3 and power 2 the emitter gets 3
        // and the multiplier gets 1 and 2.
        photonNumber = 1.0f;
    }
    if (light && (photonNumber != 1.0f || photonPower != 1.0f)) {
        auto* multiplier = wrap<LightPhotonMultiplier>(*group, light);
        if (multiplier)
            multiplier->numberMultiplier = photonNumber, multiplier->powerMultiplier = photonPower;
        light = multiplier;
    }
    if (light) {
        // The shadow flag is set on the outermost wrapper, the light that the group actually
        // receives, which is why this waits until all wrapping is done.
        if (info.shadow != 0)
            light->flags |= LIGHTF_SHADOWS;
        else
            light->flags &= ~LIGHTF_SHADOWS;
        LightInfo* added = group->addLight(light);
        // Registers the result under the same 28-bit id that removeFromScene clears. If the group
        // returned no light, null is stored, so the table does not keep an entry from an earlier
        // add.
        if (lw) lw->setLightInstance(hostId & 0x0fffffffu, added);
        if (added) group->allocCrossMatchLight(added, name.c_str());
    }
    group->closeForAdding(0);
    return 1;
}
