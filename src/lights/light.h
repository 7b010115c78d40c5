// Every light source behind one interface: what arrives at a shading ray's hit through a
// receiver response, power for importance picking and photon emission, and the path-element
// operations. Lights are copied into their object group's arena from a default-built object
// (lowLevelAnimAlloc), configured by their kind's init and released only with the group: no
// destructor runs, `free` releases what a light holds elsewhere.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/mlt_el.h"
#include "shapes/light_rdf.h"
#include "shapes/ray_core.h"
#include "shapes/root_octree.h"

class ObjectHolder;
class SceneCore;
class Texture;
struct GlobalLocalityInfo;
struct LightInfo;
struct LightInterpolatorSlot;
struct PhotonCripled;

// What a light is told when it is prepared for rendering (mode 0x200 at the start of ray
// tracing).
struct LightInitInfo {
    LightInfo* entry;
    ObjectHolder* holder;
    int flags;
};

// The power report. Callers zero the record first. Positive: a physically based light (only
// these enter importance picking); negative: the strength of a light without fall-off; zero: no
// power information.
struct LightPowerInfo {
    GlobalLocalityInfo* locality;
    int* nesting; // instanced light groups' nesting counter, null outside them
    float power;
};

// Receives an area light's samples one by one.
class IrradianceCallbackHandler {
public:
    virtual void post(rgb const& colour, vec const& direction) const = 0;

protected:
    ~IrradianceCallbackHandler() = default;
};

// Light flag bits.
enum : uint32_t {
    LIGHTF_SHADOWS = 0x01,  // contributions are tested for occlusion
    LIGHTF_ANIMATED = 0x02, // the position field holds the motion block's address
    LIGHTF_TEXTURED = 0x04, // colour words hold the texture and the intensity
    LIGHTF_AREA_SHADOWS = 0x08,
    LIGHTF_TWO_SIDED = 0x10, // paths from the light mirror the emitted direction half the time
    LIGHTF_SPHERICAL = 0x20, // paths from the light start in any direction
    LIGHTF_SURFACED = 0x40,  // shape light made from a surface
};

// Ray flags the lights read or set.
enum : uint32_t {
    RAYF_SHADOW_RAY = 0x2000,
    RAYF_SHADOW_TESTS = 0x10000,
};

class Light;

// Receives the lights a light's path starts may be starts of (Light::pathStartLights).
class PathStartLights {
public:
    virtual void add(Light const* light, float share) = 0;

protected:
    ~PathStartLights() = default;
};

class Light : public mlt_el {
public:
    // Path elements: a light continues paths, starts them and takes connections, but is not
    // reached by traced rays.
    int pathFlags() const override;
    // Distance between the two vertices when the segment between them, pushed off both surfaces
    // along the geometric normals, lets everything through; 0 when anything (even partly
    // transparent) lies between or the vertices coincide. a's pushed position is written back and
    // its travelled distance reset.
    float pathIsVisible(p_ver* a, p_ver* b) const override;
    // Emission direction of a surface-like light into v: uniform over the sphere for a spherical
    // emitter (density 1/(4 pi)), otherwise cosine-weighted about the vertex's geometric normal,
    // turned to the back half the time when two-sided; returns the density.
    float lightPathTrace(p_ver* v) const;
    // The density with which lightPathTrace chooses v's current direction.
    float lightPathTraceChance(p_ver const* v) const;

    // Frame set-up; 0 (false) fails the group.
    virtual bool initExitRaytrace(LightInitInfo* info);
    // (0, 0, 0) and false: the light has no position.
    virtual bool getPosition(vec* out, float time) const;
    // The position at the ray's time where the ray sees it: inside an instance frame (the light
    // belongs to an instanced group) the frame's placement is applied. False when the light has
    // no position.
    bool placedPosition(RayCore const& ray, vec* out) const;
    // The unit vector from point toward the light for the surfaces that shade by the light's
    // direction (map and toon surfaces): a light at infinity gives its direction, a light with a
    // position the way to it (an area light its centre). False when it has neither, or stands
    // at the point.
    bool shadingDirection(vec const& point, vec* out, float time) const;
    // The unit vector from point toward the position; answers false (only lights at infinity
    // give a direction callers may rely on).
    virtual bool getDirection(vec const& point, vec* out, float time) const;
    // The point every shadow ray of the light aims at, for a light whose rays all end at one
    // point that does not move during the frame: false for the others.
    virtual bool fixedShadowPoint(vec* out) const {
        (void)out;
        return false;
    }
    // The identity and false.
    virtual bool getOrientation(axis* out, float time) const;
    // The light arriving at the ray's hit, weighted by the receiver response. Black unless a
    // kind says otherwise.
    virtual void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const;
    // Unshadowed estimate of irradiance: with the ray's weight at 0 and no shadow tests; the
    // ray (the calling thread's) is restored before returning.
    virtual float importance(RayCore const& ray, LightRDF const& rdf) const;
    // Hands (irradiance, direction from the hit at time 0.5) to the handler.
    virtual void irradianceCallback(RayCore const& ray, LightRDF const& rdf,
                                    IrradianceCallbackHandler const& handler) const;
    virtual void powerInfo(LightPowerInfo& info) const;
    // The power by which photon emission and the path engine start on the light: its power, but
    // for a light whose power is not what it sends (a point that lights at every distance alike
    // while a group may still share its direct light by power), negated: it gives direct light
    // only and takes no photons or paths.
    virtual void pathStartPowerInfo(LightPowerInfo& info) const { powerInfo(info); }
    virtual void linkBackground(char mode);
    // The count-weighted density with which the light's irradiance would draw v's direction when
    // it weighs its samples against a receiver of quality q (the scene's background light does
    // so against the receivers' own samples, see RayLinkSampleWeightBase); 0 for the lights
    // that never do.
    virtual float pairedChance(p_ver const* v, float q) const;
    virtual float cripledPower() const;
    virtual unsigned long cripledGetPhotons(unsigned long count, PhotonCripled* out) const;
    virtual void free(ObjectHolder const& group);
    // The power shown in the group listing. Always 0 for the kinds here; a virtual so that the
    // scene store's listing can be shown with a known power.
    virtual float mPowerSlow(SceneCore const& scene) const;
    // The levels of lights that lighting a point passes through, each calling the next (wrappers
    // and groups): 1 for a light that lights by itself. Chains are bounded where they are built,
    // since every level recurses on the render thread's stack.
    virtual int nesting() const { return 1; }
    // The script's word for the light's kind where a message names the light (the kinds that
    // report their strength negated: they give direct light only); null for the others.
    virtual char const* kindName() const { return nullptr; }
    // What a path start's pick density is spread over, which says what a placement that scales
    // the light's group does to it. At one point (the point-like kinds), nothing: the point moves
    // and the light keeps its power. Along a length (a segment), nothing either: the segment's
    // colour is its whole intensity and its density and response are both per unit of its own
    // length, so a stretched segment spreads the same power over more length. Over an area (the
    // default: rectangles, shapes, spheres), the density per local area becomes one per placed
    // area and the power grows with the area.
    enum class PickSpread { point, length, area };
    virtual PickSpread pickSpread() const { return PickSpread::area; }
    // The entry that `light` has in the light picker of the shape node holding it, when this
    // light stands for the lights of an instanced node and `light` is among them (in that node,
    // or in a node it places, down to the nesting limit; depth counts the levels passed), else
    // the entry there of a group or a wrapper whose path starts may be `light`'s. With chance
    // given, it takes the probability with which a start of that node's picker is one of
    // `light`'s. Null for a light that stands for no others.
    virtual LightInfo const* instancedEntryOf(Light const* light, int depth, float* chance = nullptr) const {
        (void)light;
        (void)depth;
        (void)chance;
        return nullptr;
    }
    // Names to out every light that a path start of this light may be a start of, with the
    // probability of that (times share): the light itself with share, and for a light group its
    // members, for a wrapper its inner light, in turn. An emitting object that one of those
    // lights emits through is then reached from the camera at points this light picks too.
    virtual void pathStartLights(float share, PathStartLights& out) const { out.add(this, share); }
    // The probability that a path start of this light is one of `light`'s (0 when none can be).
    float pathStartShare(Light const* light) const;

    // Makes the light textured (t not null): flag 4, the texture and the intensity in the colour
    // words. Returns the light.
    Light* setTexture(Texture const* t, float intensity);
    // c times the light colour, or the texture's colour for the ray. Inline: the area lights
    // colour every probe, and the call cost more than the three products.
    void modColor(RayCore const* ray, rgb* c) const {
        if (flags & LIGHTF_TEXTURED) {
            textureColor(ray, c);
            return;
        }
        c->r *= words.color.r;
        c->g *= words.color.g;
        c->b *= words.color.b;
    }
    // c times the texture's colour for the ray.
    void textureColor(RayCore const* ray, rgb* c) const;
    // The same for a path vertex: a texture is looked up at the point on the light.
    void modColor(p_ver* v) const;
    // c times the texture's colour at v's point on a light.
    static void textureAtVertex(Texture const& t, p_ver* v, rgb* c);
    // The response of a path vertex on a flat or round emitter along the vertex's direction: the
    // colour (or the texture at the point), black when the direction leaves the back of a
    // one-sided emitter, which sends nothing that way.
    void surfaceEmission(p_ver* v, bool oneSided) const;
    // Emits out of the side its normal faces only: neither two-sided nor spherical.
    bool isOneSided() const { return !(flags & (LIGHTF_TWO_SIDED | LIGHTF_SPHERICAL)); }
    // v's direction leaves through the back of its emitter (against the geometric normal); a
    // vertex without a direction does not.
    static bool leavesBack(p_ver const* v);
    // Mean of the colour, or the intensity.
    float colorPower() const;
    void getStaticColor(rgb* c) const;
    // normal . L for the light's direction from point; 0 without a direction.
    float cosineDiffuse(vec const& normal, vec const& point, float time) const;
    // Cosine of the mirror reflection of L about normal toward the viewer; 0 without a direction.
    float cosineReflection(vec const& viewer, vec const& normal, vec const& point, float time) const;
    // Reports a positive power.
    bool isPhysicall() const;
    // Photon emission and the path engine start on it: its path-start power is positive.
    bool startsPaths() const;

    Texture const* texture() const { return words.tex.texture; }
    float intensity() const { return words.tex.intensity; }

    // Shadow ray from the shading ray toward a light point: shading ray's flags without
    // differentials, marked as a shadow ray; origin pushed off the surface along the geometric
    // normal; unit direction and distance (0 and a zero direction when they coincide).
    static void shadowRayTo(RayCore const& shading, vec const& lightPoint, RayCore* shadow);
    // Toward a light at infinity along the unit direction dirToLight: the largest float as length.
    static void shadowRayAlong(RayCore const& shading, vec const& dirToLight, RayCore* shadow);
    // The two halves of shadowRayTo, for lights that aim one shadow ray at many points: the ray's
    // flags, links and pushed-off origin, then its direction and distance toward target.
    static void shadowRayFrom(RayCore const& shading, RayCore* shadow);
    static void aimShadowRay(vec const& target, RayCore* shadow);
    // What a shadow test changes of a shadow ray that is aimed again and again (the walk's start
    // leaf, its start distance and flags): kept once, put back before every test.
    struct ShadowRayStart {
        OctElement* leaf;
        uint32_t flags;
        float minDist;
        void save(RayCore const& r) {
            leaf = r.leaf;
            flags = r.flags;
            minDist = r.minDist;
        }
        void restore(RayCore& r) const {
            r.leaf = leaf;
            r.flags = flags;
            r.minDist = minDist;
            r.hitShape = nullptr;
        }
    };
    // Occlusion of a contribution already computed: only when its mean is above 0, the light
    // casts shadows and the shadow ray asks for tests, the transparency along the shadow ray
    // multiplies c (0 behind an opaque object).
    void applyShadow(RayCore& shadow, rgb* c) const;
    // The same on a shadow ray that is a walk record of the light's own: the test walks it in
    // place.
    void applyShadow(OctTravers& shadow, rgb* c) const;
    // The same for a shadow ray aimed at `point`, where every ray of the light ends (see
    // fixedShadowPoint): the octree may answer it from what it prepared for the light's rays.
    void applyShadowToward(OctTravers& shadow, rgb* c, vec const& point) const;
    // What the three decide alike: the contribution's mean is above 0, the light casts shadows,
    // the ray asks for tests and has an octree to test in.
    bool shadowAsked(RayCore const& shadow, rgb const& c) const;
    // What applyShadow decides alike for every shadow ray of one evaluation: the octree to test
    // in (null when the light casts no shadows or the rays ask for no tests) and the light's
    // remembered blocker on the thread.
    struct ShadowTests {
        RootOctree const* octree;
        Shape** blocker;
    };
    // Asked of a shadow ray that carries the flags and root every ray of the evaluation starts
    // with.
    ShadowTests shadowTests(RayCore const& shadow) const;
    // applyShadow with those answers, on a walk record that is kept from one ray to the next.
    static void applyShadow(ShadowTests const& tests, OctTravers& shadow, rgb* c) {
        if (!((c->r + c->g + c->b) * 0.33333334f > 0.0f)) return;
        if (tests.octree) tests.octree->shadowBlendingInPlace(shadow, c, *tests.blocker);
    }
    // The same for a ray of a shaft whose shapes were gathered (ShadowShaft): tested against
    // those alone where they answer, walked where they do not.
    static void applyShadow(ShadowTests const& tests, OctTravers& shadow, rgb* c, ShadowShaft const& shaft) {
        if (!((c->r + c->g + c->b) * 0.33333334f > 0.0f)) return;
        if (tests.octree) tests.octree->shaftBlendingInPlace(shadow, c, *tests.blocker, shaft);
    }

    union Words {
        rgb color; // emitted colour times intensity
        struct {
            Texture const* texture;
            float intensity;
        } tex; // with LIGHTF_TEXTURED
    } words;
    uint32_t flags;
};

// A light with a position, or with LIGHTF_ANIMATED the address of its motion block.
class LightPosBase : public Light {
public:
    union {
        vec position;
        LightInterpolatorSlot* motion;
    };
};

// The motion helpers a positioned light kind gets.
template <class T> class LowLevelAnimTools : public T {
public:
    // base x R, where R is the rotation of channel c (heading, pitch, bank) at time with its rows
    // scaled by channel c + 1; base itself for a light that does not move.
    void getAxisScaled(int c, axis* out, axis const& base, float time) const;
};

class LightPos : public LowLevelAnimTools<LightPosBase> {
public:
    // The stored position, or the position channel at time; always true.
    bool getPosition(vec* out, float time) const override;
    using Light::setTexture;
    // The common set-up of a light kind's init: casts shadows, the colour and the position. A
    // light made with motion keeps it: its position comes from the motion block.
    void initPlacement(vec const& p, rgb const& colour) {
        flags = LIGHTF_SHADOWS | (flags & LIGHTF_ANIMATED);
        words.color = colour;
        if (!(flags & LIGHTF_ANIMATED)) position = p;
    }
    // Textures the light once: the intensity is the texture's mean, or, for a light that gives a
    // direction, the mean of its colour seen along that direction from the light.
    void setTexture(Texture* t);
};

class LightPosOri : public LightPos {
public:
    // The stored axes, or, animated, the axes times the rotation of the orientation channel.
    bool getOrientation(axis* out, float time) const override;
    axis axes;
};

// Light from everywhere, seen only by diffuse receivers; no position, no shadows.
class LightAmbient : public Light {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};
