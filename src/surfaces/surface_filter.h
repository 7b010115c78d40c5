// Wrappers stacked around the surface that does the real shading: each changes the colour, the
// bump, the alpha, the extra render buffers, the side that is shaded or the rays the inner
// surface is visible to, and passes every other request through. None owns what it points to.
#pragma once

#include "surfaces/surface.h"

class Texture;

// Forwards every lookup, photon, energy query, flag change and map-use query to the inner
// surface; nrgHandle and isBlack stay the Surface defaults. A path vertex hit on a filter lies on
// whatever the inner surface makes it lie on: the filter itself takes no part in paths unless a
// kind below says how it changes the response.
class SurfaceFilter : public Surface {
public:
    explicit SurfaceFilter(Surface* s) : inner(s) {}

    void getRay(Ray* r, RgbMulti& c) const override { inner->getRay(r, c); }
    void getRay(Ray* r, rgb& c) const override { inner->getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { inner->putRay(r, power); }
    void getcol(Ray const& r, rgb& c) const override { inner->getcol(r, c); }
    void getcol(Ray const& r, RgbMulti& c) const override { inner->getcol(r, c); }
    void countBump(RayCore* r) const override { inner->countBump(r); }
    float radiositySize() const override { return inner->radiositySize(); }
    void getRadiosity(Scene const& scene, ThreadInfoPtr thread, ShapeObject* object,
                      EnergySubFace const* face, EnergySubFaceSurface* out) const override {
        inner->getRadiosity(scene, thread, object, face, out);
    }
    void putcol(Ray const& r, rgb const& power) const override { inner->putcol(r, power); }
    void storePhoton(Ray const& r, rgb const& power) const override { inner->storePhoton(r, power); }
    float scatteringMfp() const override { return inner->scatteringMfp(); }
    void const* sssFace() const override { return inner->sssFace(); }
    Texture const* surfaceDiffuseTexture() const override { return inner->surfaceDiffuseTexture(); }
    void storeExtras(ShapeObject const* object, extra_buf_flags& out) const override {
        inner->storeExtras(object, out);
    }
    int setFlags(int bits, char mode) override { return inner->setFlags(bits, mode); }
    int usesMap(ShapeObject const* object) const override { return inner->usesMap(object); }
    LemSurfaceInfo* isLight() override { return inner->isLight(); }
    int nesting() const override { return inner ? inner->nesting() + 1 : 1; }
    void pathSurface(p_ver* v) const override { inner->pathSurface(v); }
    Surface const* heldSurface(int i) const override { return i == 0 ? inner : nullptr; }
    bool bouncesFrontOnly() const override { return inner->bouncesFrontOnly(); }

    // Photon through a filter colour c: photon-map rays are importance sampled against the root's
    // threshold, other photons go on by Russian roulette with the chance mean(c).
    static void putColTemplate(Surface const* inner, Ray const& r, rgb const& c, rgb const& power);
    // Russian roulette for approximate rays: with the chance p = mean(c) the inner colour times
    // c / p, else black. Returns p.
    template <class C>
    static float getColRandomizedTemplate(Surface const* inner, Ray const& r, rgb const& c, C& out);

    Surface* inner; // never null
};

// A filter kind that shades itself: the standard entries prepare the hit (through the inner
// surface's bump) and call the kind's own getcol, storePhoton and putcol.
class SurfaceFilterShading : public SurfaceFilter {
public:
    using SurfaceFilter::SurfaceFilter;
    void getRay(Ray* r, RgbMulti& c) const override { Surface::getRay(r, c); }
    void getRay(Ray* r, rgb& c) const override { Surface::getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { Surface::putRay(r, power); }
};

// A filter that tints what its inner surface answers: a path's picks, traces, connections and
// flags are the inner surface's; each kind decides in pathSurface and pathBrdf what element the
// vertex gets.
class SurfaceTintFilter : public SurfaceFilterShading {
public:
    using SurfaceFilterShading::SurfaceFilterShading;
    float pathPickChance(p_ver const* v) const override { return inner->pathPickChance(v); }
    float pathPick(p_ver* v, float const* u) const override { return inner->pathPick(v, u); }
    float pathPickChance(p_ver const* v, float* u) const override { return inner->pathPickChance(v, u); }
    float pathPick(p_ver* v) const override { return inner->pathPick(v); }
    float pathConnect(p_ver* v) const override { return inner->pathConnect(v); }
    float pathIsVisible(p_ver* a, p_ver* b) const override { return inner->pathIsVisible(a, b); }
    float pathTraceChance(p_ver const* v) const override { return inner->pathTraceChance(v); }
    float pathTrace(p_ver* v) const override { return inner->pathTrace(v); }
    float pathTrace(p_ver* v, float const* u) const override { return inner->pathTrace(v, u); }
    // A tint is a response of its own: a path keeps its vertex on a tinted clear pane.
    int pathFlags() const override { return inner->pathFlags() & ~PATHF_PASSES; }
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;
};

// Multiplies what the inner surface returns by a colour; full-quality rays are sent on with the
// weight lowered by its importance, approximate ones by Russian roulette.
class SurfaceColorFilter : public SurfaceTintFilter {
public:
    SurfaceColorFilter(Surface* s, rgb const& c);
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // Paths: a grey filter scales the element's weight; a coloured one becomes the element of a
    // vertex its inner surface took for itself, answering as that surface with its response
    // tinted (a layer chosen further in keeps its element and is scaled by the filter's mean).
    void pathSurface(p_ver* v) const override;
    void pathBrdf(p_ver* v) const override;

    rgb colour;
    bool usesGlobalMap; // the inner surface reads the global photon map: no roulette
};

// As SurfaceColorFilter with a texture's colour at the hit; may also scale alpha by it.
class SurfaceTextureFilter : public SurfaceTintFilter {
public:
    SurfaceTextureFilter(Surface* s, Texture const* t, char alphaFromFilter);
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // Paths: a grey filter scales the element's weight; a coloured one becomes the element of a
    // vertex its inner surface took for itself, answering as that surface with its response
    // tinted (a layer chosen further in keeps its element and is scaled by the filter's mean).
    void pathSurface(p_ver* v) const override;
    void pathBrdf(p_ver* v) const override;

    Texture const* texture;
    bool alphaFromFilter;
    bool usesGlobalMap;
};

// The LightWave conversion's colour filter: behaves as SurfaceTextureFilter.
class s_filter_p : public SurfaceTextureFilter {
public:
    using SurfaceTextureFilter::SurfaceTextureFilter;
};

// Replaces the inner surface's bump by the texture's.
class SurfaceBumpMap : public SurfaceFilterShading {
public:
    SurfaceBumpMap(Surface* s, Texture const* t, float k)
        : SurfaceFilterShading(s), texture(t), strength(k) {}
    void countBump(RayCore* r) const override;
    // The bump for what the eye sees only (see countBump). A path vertex takes the shape's
    // normals: the path engine renders the inner surface unbumped.
    char const* pathInnerKind() const override { return "bump"; }

    Texture const* texture;
    float strength;
};

// A fixed alpha after the inner multi-channel lookup.
class SurfaceAlphaValueFilter : public SurfaceFilterShading {
public:
    explicit SurfaceAlphaValueFilter(Surface* s, float a = 1.0f) : SurfaceFilterShading(s), alpha(a) {}
    void getcol(Ray const& r, RgbMulti& c) const override;

    float alpha;
};

// Brackets the inner lookups with a hook that a node may use to disable itself; the hook does
// nothing, so the kind forwards.
class SurfaceNodeDisableSwitch : public SurfaceFilterShading {
public:
    using SurfaceFilterShading::SurfaceFilterShading;
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    void state(Ray const& r, int on) const {
        (void)r;
        (void)on;
    }
};

// Hides the inner surface from chosen kinds of rays: they go on behind the hit as if it were not
// there.
class SurfaceVisibilityFlags : public SurfaceFilterShading {
public:
    explicit SurfaceVisibilityFlags(Surface* s) : SurfaceFilterShading(s) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // Forwards, then changes the kind's own word and returns it.
    int setFlags(int bits, char mode) override;

    // The switches from the visibility node's bits (1 other lookups, 2 multi-channel lookups,
    // 4 final-gather rays, 8 photons) or from a material's flags (0x400, 0x200, 0x800, 0x40000).
    void setFromNodeBits(int bits);
    void setFromMaterialFlags(int flags);

    int flags = SURFF_DIFFUSE_WEIGHT;
    char hiddenFinalGather = 0;
    char hiddenMulti = 0;
    char hiddenPhotons = 0;
    char hiddenOther = 0;
};

// Not a caustics cause: reports neither refraction nor specular reflection.
class SurfaceCausticsCauseDisable : public SurfaceFilter {
public:
    using SurfaceFilter::SurfaceFilter;
    int usesMap(ShapeObject const* object) const override {
        return inner->usesMap(object) & ~(USES_REFRACTION | USES_REFLECTION);
    }
    void getRay(Ray* r, rgb& c) const override { Surface::getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { Surface::putRay(r, power); }
};

// Black to direct colour calls of final-gather rays.
class SurfaceFgSwitch : public SurfaceFilter {
public:
    using SurfaceFilter::SurfaceFilter;
    void getcol(Ray const& r, rgb& c) const override;
};

// Black seen from one side: where (D.Ng) x side >= 0.
class SurfaceSideBlackSwitch : public SurfaceFilterShading {
public:
    SurfaceSideBlackSwitch(Surface* s, float sd) : SurfaceFilterShading(s), side(sd) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // A vertex hit from the black side lies on the switch itself, which answers black.
    void pathSurface(p_ver* v) const override;

    float side;
};

// Shades the inner surface from the opposite side of the hit.
class SurfaceTranslucencyFlipSwitch : public SurfaceFilterShading {
public:
    using SurfaceFilterShading::SurfaceFilterShading;
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // Light passing through to the other side has no path form: such a vertex answers black.
    void pathSurface(p_ver* v) const override { Surface::pathSurface(v); }
    // What it shows at a back is the light that passed through from the front.
    bool bouncesFrontOnly() const override { return false; }
};

// Multiplies photons and scales photon-map lookups.
class SurfacePhotonMultiplier : public SurfaceFilter {
public:
    // From a photon multiplier m and a colour factor k.
    SurfacePhotonMultiplier(Surface* s, float m, float k);
    void getcol(Ray const& r, rgb& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    void getRay(Ray* r, rgb& c) const override { Surface::getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { Surface::putRay(r, power); }

    float photonScale;
    int32_t copies;
    float extraCopyChance;
    float weightScale;
    float colourScale;
};

// Desaturates and limits the colour returned to secondary lookups.
class SurfaceGiDesaturate : public SurfaceFilter {
public:
    SurfaceGiDesaturate(Surface* s, float desaturation, float gain, float cap)
        : SurfaceFilter(s), t(desaturation), f(gain), m(cap) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getRay(Ray* r, rgb& c) const override { Surface::getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { Surface::putRay(r, power); }

    float t;
    float f;
    float m;
};

enum alpha_mode_enum : int32_t {
    ALPHA_KEEP = 0,
    ALPHA_FIXED = 1,
    ALPHA_SEEN_THROUGH = 2,
    ALPHA_MEAN_LIGHT = 3,
};

// Writes the extra render channels: surface and object ids, the shadow channel and alpha.
class SurfaceExtraBuffersData : public SurfaceFilterShading {
public:
    SurfaceExtraBuffersData() : SurfaceFilterShading(nullptr) {}
    void init(Surface* s, rgb const& surfaceId, rgb const& objectId, int opts);
    void getcol(Ray const& r, RgbMulti& c) const override;
    void storeExtras(ShapeObject const* object, extra_buf_flags& out) const override;
    int usesMap(ShapeObject const* object) const override;
    void set_alpha_value(float a);
    void set_alpha_mode(alpha_mode_enum m);

    int flags = SURFF_DIFFUSE_WEIGHT;
    rgb surfaceIdColour{0.0f, 0.0f, 0.0f};
    rgb objectIdColour{0.0f, 0.0f, 0.0f};
    alpha_mode_enum alphaMode = ALPHA_KEEP;
    float alphaValue = 0.0f;
    int32_t options = 0; // bit 0: compute the shadow channel
    extra_buf_flags extra{0};
};

// Fully transparent: the ray goes on through the hit unchanged.
class SurfaceZeroTransparent : public Surface {
public:
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_TRANSPARENCY; }
    // On a path: nothing. Traces and connections pass it as the rays of the other roads do, so
    // that a light behind a clear pane joins the room's points as through an open window. Where
    // a vertex is still made on it (a hybrid whose pick gives it a weight of its own), the vertex
    // passes the path straight on, unchanged, like glass of index 1.
    int pathFlags() const override { return PATHF_CONTINUES | PATHF_REACHABLE | PATHF_PASSES; }
    void pathBrdf(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;
};

// The emission record of a light-emitting surface: the emission texture and the light sample
// weight. Stand-in with the fields the light surfaces need first; the emission kinds bring the
// rest.
struct LemSurfaceInfo {
    Texture const* texture;
    float sampleWeight;
};

// Base of light-emitting surfaces: an emitter on a path, with its emission record.
template <class Base> class SurfaceLightTemplate : public Base {
public:
    int pathFlags() const override { return Surface::pathFlags() | PATHF_EMITTER; }
    LemSurfaceInfo* isLight() override { return &lem; }

    LemSurfaceInfo lem{nullptr, 0.0f};
};
