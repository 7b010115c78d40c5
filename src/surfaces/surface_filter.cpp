// Surface wrappers: each changes one aspect of the inner surface and passes the rest on.
#include "surfaces/surface_filter.h"

#include <cfloat>
#include <cmath>

#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shapes/sampler.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/continuation_ray.h"
#include "surfaces/ray_state_guard.h"

namespace {

void black(rgb& c) {
    c = rgb(0.0f, 0.0f, 0.0f);
}
void black(RgbMulti& c) {
    c.clearAlpha(1.0f);
}
void multiply(rgb& c, rgb const& f) {
    c = mul(c, f);
}
void multiply(RgbMulti& c, rgb const& f) {
    c.textureFilter(f);
}

// The colour and texture filter constructors ask this once and keep the answer, so the inner
// surface must be complete by then; a change in its map use afterwards goes unnoticed.
bool readsGlobalMap(Surface const* s) {
    return (s->usesMap(nullptr) & USES_GLOBAL_MAP) != 0;
}

// The lookup of the colour and texture filters through the filter colour f: returns the value by
// which a texture filter scales alpha (the importance measure of the branch taken).
template <class C>
float filteredLookup(Surface const* inner, Ray const& r, rgb const& f, bool usesGlobalMap, bool textured,
                     C& out) {
    // With no weight left and no global map in use, the branch is settled by roulette. All other
    // rays take the deterministic road below: always traced, with a lower weight.
    if (!(usesGlobalMap || r.weight > 0.0f)) return SurfaceFilter::getColRandomizedTemplate(inner, r, f, out);
    float g = brightness(f);
    // A texel that is black here can skip the inner lookup altogether. Written as a negated
    // comparison, the test also catches a brightness that is not a number.
    if (textured && !(g > 0.0f)) {
        black(out);
        return g;
    }
    {
        // The inner surface is handed r itself, so it sees the lowered weight for this block only.
        // The cap at 1 keeps a bright filter from raising the weight: brightness 0.25 turns weight
        // 0.8 into 0.2, brightness 3 leaves it at 0.8. The colour itself is multiplied in full
        // afterwards.
        RayWeightFlagsGuard guard(r);
        guard.ray.weight = (g < 1.0f ? g : 1.0f) * r.weight;
        guard.ray.setPmAproximateCondional();
        inner->getcol(r, out);
    }
    multiply(out, f);
    return g;
}

rgb textureColour(Texture const* t, RayCore const& r) {
    rgba c;
    t->getcol(&c, r);
    return c;
}

// While the ray's root passes through an invisible surface: one recursion level given back, one
// invisible pass counted.
struct InvisiblePass {
    // Giving the level back means hidden surfaces do not use up the recursion depth of what lies
    // behind them. The separate count of passes is then what bounds a stack of them, through
    // passLimitReached.
    explicit InvisiblePass(RayRoot* r) : root(r) {
        root->recurse--;
        root->invisible++;
    }
    ~InvisiblePass() {
        root->recurse++;
        root->invisible--;
    }
    RayRoot* root;
};

// The recursion limit serves a second time as the limit on nested invisible passes: with
// recurseMax 4, four passes may be open at once, and a fifth visibility surface met inside them
// answers black, even if it is not hidden from that ray.
bool passLimitReached(Ray const& r) {
    return r.root->invisible >= r.root->rs.recurseMax;
}

} // namespace

template <class C>
float SurfaceFilter::getColRandomizedTemplate(Surface const* inner, Ray const& r, rgb const& c, C& out) {
    float p = mean(c);
    float u = rand(r.root);
    // A zero mean ends here as well, since u is never below 0, so the division by p further down
    // cannot meet a zero.
    if (u >= p) {
        black(out);
        return p;
    }
    inner->getcol(r, out);
    // Dividing by p makes up for the lookups dropped. For c = (0.2, 0.4, 0.6), p is 0.4 and the
    // factor (0.5, 1, 1.5); taken 40% of the time, it averages back to c.
    multiply(out, scaled(c, 1.0f / p));
    return p;
}

template float SurfaceFilter::getColRandomizedTemplate(Surface const*, Ray const&, rgb const&, rgb&);
template float SurfaceFilter::getColRandomizedTemplate(Surface const*, Ray const&, rgb const&, RgbMulti&);

void SurfaceFilter::putColTemplate(Surface const* inner, Ray const& r, rgb const& c, rgb const& power) {
    float p = mean(c);
    // Here the sampler decides whether the photon goes on and writes the power it carries in out;
    // a refusal drops the photon without reaching the inner surface.
    if (r.flags & RAYF_PHOTON) {
        SamplerImportancePartial sampler(r, r.root->photonImportance);
        rgb out;
        if (!sampler.putColSample(1.0f, p, mul(power, c), &out)) return;
        inner->putcol(r, out);
        return;
    }
    // The same roulette as in getColRandomizedTemplate: survivors carry c / p, so the power passed
    // on is right on average, and a black filter returns before the division.
    float u = rand(r.root);
    if (u >= p) return;
    inner->putcol(r, mul(power, scaled(c, 1.0f / p)));
}

SurfaceColorFilter::SurfaceColorFilter(Surface* s, rgb const& c)
    : SurfaceTintFilter(s), colour(c), usesGlobalMap(readsGlobalMap(s)) {}

void SurfaceColorFilter::getcol(Ray const& r, rgb& c) const {
    filteredLookup(inner, r, colour, usesGlobalMap, false, c);
}

void SurfaceColorFilter::getcol(Ray const& r, RgbMulti& c) const {
    filteredLookup(inner, r, colour, usesGlobalMap, false, c);
    c.fillRay(r);
}

void SurfaceColorFilter::putcol(Ray const& r, rgb const& power) const {
    putColTemplate(inner, r, colour, power);
}

SurfaceTextureFilter::SurfaceTextureFilter(Surface* s, Texture const* t, char alpha)
    : SurfaceTintFilter(s), texture(t), alphaFromFilter(alpha != 0), usesGlobalMap(readsGlobalMap(s)) {}

void SurfaceTextureFilter::getcol(Ray const& r, rgb& c) const {
    filteredLookup(inner, r, textureColour(texture, r), usesGlobalMap, true, c);
}

void SurfaceTextureFilter::getcol(Ray const& r, RgbMulti& c) const {
    float g = filteredLookup(inner, r, textureColour(texture, r), usesGlobalMap, true, c);
    c.fillRay(r);
    // The scale comes from the value filteredLookup returns, which is the brightness on the
    // weighted road and the mean on the roulette road. A value of 0.25 leaves three quarters of
    // the alpha.
    if (alphaFromFilter) c.alpha *= 1.0f - g;
}

void SurfaceTextureFilter::putcol(Ray const& r, rgb const& power) const {
    rgba f;
    texture->getcol(&f, r);
    putColTemplate(inner, r, f, power);
}

void SurfaceBumpMap::countBump(RayCore* r) const {
    // The bump shapes the surface as the eye sees it; the light the surface bounces is that of
    // the surface unbumped, on every road: photons (scattered about the normal they meet) and
    // rays that gather light for another surface take the smooth normal, as path vertices take
    // the shape's own. A bounce about a tilted shading normal sends more or less light than it
    // took, and each road would send a different amount.
    if (r->flags & (RAYF_PHOTON | RAYF_FINAL_GATHER)) return;
    // The inner surface's own countBump is not called, so the two bumps never add up. After the
    // early return above, Ns and bump stay as the caller set them.
    vec_bump b;
    texture->getBump(&b, *r);
    vec ns = r->N + b.v * strength;
    // Strong bumps can cancel the normal exactly, and a zero vector has no direction to normalize;
    // the hit then falls back to the smooth normal with no bump.
    if (ns.length2() > 0.0f) {
        r->Ns = normalized(ns);
        r->bump = b.value;
    } else {
        r->Ns = r->N;
        r->bump = 0.0f;
    }
}

void SurfaceAlphaValueFilter::getcol(Ray const& r, RgbMulti& c) const {
    inner->getcol(r, c);
    c.alpha = alpha;
}

void SurfaceNodeDisableSwitch::getcol(Ray const& r, rgb& c) const {
    state(r, 1);
    inner->getcol(r, c);
    state(r, 0);
}

void SurfaceNodeDisableSwitch::getcol(Ray const& r, RgbMulti& c) const {
    state(r, 1);
    inner->getcol(r, c);
    state(r, 0);
}

void SurfaceNodeDisableSwitch::putcol(Ray const& r, rgb const& power) const {
    state(r, 1);
    inner->putcol(r, power);
    state(r, 0);
}

void SurfaceVisibilityFlags::getcol(Ray const& r, rgb& c) const {
    if (passLimitReached(r)) {
        black(c);
        return;
    }
    // The photon flag is tested first, so a ray carrying both flags follows the photon switch.
    char hidden = (r.flags & RAYF_PHOTON)         ? hiddenPhotons
                  : (r.flags & RAYF_FINAL_GATHER) ? hiddenFinalGather
                                                  : hiddenOther;
    if (!hidden) {
        inner->getcol(r, c);
        return;
    }
    // A hit at FLT_MAX has no finite point from which a ray could go on, so nothing is traced
    // behind it.
    if (r.dist == FLT_MAX) {
        black(c);
        return;
    }
    Ray behind;
    passThroughRay(behind, r, passThroughFlags(r.flags));
    InvisiblePass pass(r.root);
    behind.tracecol(c);
}

void SurfaceVisibilityFlags::getcol(Ray const& r, RgbMulti& c) const {
    if (passLimitReached(r)) {
        c.clear();
        return;
    }
    // One switch covers every multi-channel lookup; unlike the single-colour version, the kind of
    // ray is not looked at.
    if (!hiddenMulti) {
        inner->getcol(r, c);
        return;
    }
    if (r.dist == FLT_MAX) {
        c.clear();
        return;
    }
    // Flags are built up from nothing here rather than taken from passThroughFlags: whatever is
    // not named on this line is dropped for the ray behind.
    uint32_t f = RAYF_NEW_RAY | (r.flags & RAYF_DIFFERENTIALS) | (r.flags & 0x400200u);
    Ray behind;
    passThroughRay(behind, r, f);
    {
        // The inner scope ends the pass before addRayInvisibleRecursion runs, so that call sees
        // the root's counters as they were on entry.
        InvisiblePass pass(r.root);
        behind.tracecol(c);
    }
    c.addRayInvisibleRecursion(r);
}

void SurfaceVisibilityFlags::putcol(Ray const& r, rgb const& power) const {
    if (passLimitReached(r)) return;
    if (!hiddenPhotons) {
        inner->putcol(r, power);
        return;
    }
    if (r.dist == FLT_MAX) return;
    Ray behind;
    // All flags but these five bits carry over, so a photon is still a photon behind the surface.
    passThroughRay(behind, r, r.flags & ~(0x40u | 0x200u | 0x800u | 0x2000u | 0x200000u));
    offsetOrigin(behind, r, 1.0f);
    behind.minDist = 0.0f;
    InvisiblePass pass(r.root);
    behind.ctracecol(power);
}

int SurfaceVisibilityFlags::setFlags(int bits, char mode) {
    inner->setFlags(bits, mode);
    return flags = applyFlags(flags, bits, mode);
}

// Every switch is overwritten, here and in setFromMaterialFlags, so the later of the two calls
// wins. Bits 5 (1 + 4) hide the surface from final-gather rays and from other single-colour
// lookups, and show it to photons and multi-channel lookups.
void SurfaceVisibilityFlags::setFromNodeBits(int bits) {
    hiddenOther = (bits & 1) != 0;
    hiddenMulti = (bits & 2) != 0;
    hiddenFinalGather = (bits & 4) != 0;
    hiddenPhotons = (bits & 8) != 0;
}

// The bits come in a different order from the node's: 0x600 sets hiddenOther and hiddenMulti.
void SurfaceVisibilityFlags::setFromMaterialFlags(int f) {
    hiddenOther = (f & 0x400) != 0;
    hiddenMulti = (f & 0x200) != 0;
    hiddenFinalGather = (f & 0x800) != 0;
    hiddenPhotons = (f & 0x40000) != 0;
}

// Only the single-colour lookup is switched; multi-channel lookups and photons still reach the
// inner surface through the base class.
void SurfaceFgSwitch::getcol(Ray const& r, rgb& c) const {
    if (r.flags & RAYF_FINAL_GATHER)
        black(c);
    else
        inner->getcol(r, c);
}

namespace {

// The sign of side picks the half that is black. With D.Ng = -0.5, side 1 gives -0.5 and shades,
// while side -1 gives 0.5 and is black. An edge-on ray gives 0 and is black for either sign.
bool blackSide(Ray const& r, float side) {
    return dot(r.direction, r.Ng) * side >= 0.0f;
}

} // namespace

void SurfaceSideBlackSwitch::getcol(Ray const& r, rgb& c) const {
    if (blackSide(r, side))
        black(c);
    else
        inner->getcol(r, c);
}

void SurfaceSideBlackSwitch::getcol(Ray const& r, RgbMulti& c) const {
    if (blackSide(r, side))
        c.clear();
    else
        inner->getcol(r, c);
}

void SurfaceSideBlackSwitch::putcol(Ray const& r, rgb const& power) const {
    if (!blackSide(r, side)) inner->putcol(r, power);
}

namespace {

// Turns the hit round (direction, normals, bump value, side bits) for the life of the record and
// puts back exactly what was there.
struct FlippedHit {
    // The bump value is saved because 1 - (1 - b) may not round back to b. Negation and the flag
    // toggle undo themselves exactly, so turn() serves both ways.
    explicit FlippedHit(Ray const& hit) : r(const_cast<Ray&>(hit)), bump(hit.bump) {
        turn();
        r.bump = 1.0f - bump;
    }
    ~FlippedHit() {
        turn();
        r.bump = bump;
    }
    void turn() {
        r.direction = -r.direction;
        r.Ng = -r.Ng;
        r.N = -r.N;
        r.Ns = -r.Ns;
        r.flags ^= RAYF_SIDES;
    }
    Ray& r;
    float bump;
};

} // namespace

void SurfaceTranslucencyFlipSwitch::getcol(Ray const& r, rgb& c) const {
    FlippedHit flip(r);
    inner->getcol(r, c);
}

void SurfaceTranslucencyFlipSwitch::getcol(Ray const& r, RgbMulti& c) const {
    FlippedHit flip(r);
    inner->getcol(r, c);
}

void SurfaceTranslucencyFlipSwitch::putcol(Ray const& r, rgb const& power) const {
    FlippedHit flip(r);
    inner->putcol(r, power);
}

// For m = 2.5 and k = 0.5: two sure copies, a third with chance 0.5, each at 0.2 of the power. On
// average 2.5 x 0.2 = 0.5 = k of the power goes on, the same factor getcol applies to colours. m
// must be above zero, as k is divided by it.
SurfacePhotonMultiplier::SurfacePhotonMultiplier(Surface* s, float m, float k)
    : SurfaceFilter(s), photonScale(k / m), copies(static_cast<int32_t>(m)),
      extraCopyChance(m - static_cast<float>(static_cast<int32_t>(m))), weightScale(m < 10.0f ? m : 10.0f),
      colourScale(k) {}

void SurfacePhotonMultiplier::getcol(Ray const& r, rgb& c) const {
    if (!(r.flags & RAYF_PHOTON)) {
        inner->getcol(r, c);
        return;
    }
    {
        RayWeightFlagsGuard guard(r);
        // The weight is raised by the multiplier but never above 1: with weightScale 2.5, a weight
        // of 0.2 becomes 0.5 and one of 0.5 becomes 1.
        float w = r.weight * weightScale;
        guard.ray.weight = w < 1.0f ? w : 1.0f;
        guard.ray.setPmAproximateCondional();
        inner->getcol(r, c);
    }
    c = scaled(c, colourScale);
}

void SurfacePhotonMultiplier::putcol(Ray const& r, rgb const& power) const {
    if (!(r.flags & RAYF_PHOTON)) {
        inner->putcol(r, power);
        return;
    }
    rgb p = scaled(power, photonScale);
    for (int32_t i = 0; i < copies; i++)
        inner->putcol(r, p);
    // The fractional part of the multiplier becomes a chance. A whole multiplier leaves 0, which
    // is never greater than u, so no extra copy is sent.
    float u = rand(r.root);
    if (extraCopyChance > u) inner->putcol(r, p);
}

void SurfaceGiDesaturate::getcol(Ray const& r, rgb& c) const {
    // The first test catches a zero gain, the second one that is not a number; either way the
    // inner lookup is saved.
    if (!(f != 0.0f) || f != f) {
        black(c);
        return;
    }
    inner->getcol(r, c);
    if (r.flags & RAYF_SINGLE_PATH) return;
    float a = mean(c);
    // A black result needs no work, and leaving here keeps the division by a below from meeting
    // zero.
    if (!(a > 0.0f)) return;
    // Blending towards the mean keeps the mean. Taking it as the plain average, (0.9, 0.3, 0.3)
    // has a = 0.5 and with t = 0.5 becomes (0.7, 0.4, 0.4). With f = 3 and m = 1 the level 1.5 is
    // capped to 1, so the colour is then doubled to mean 1.
    c = rgb(c.r * (1.0f - t) + t * a, c.g * (1.0f - t) + t * a, c.b * (1.0f - t) + t * a);
    float level = f * a;
    c = scaled(c, (level < m ? level : m) / a);
}

// Must run before any other use, since the constructor leaves inner null. It also resets the alpha
// choice, the options and the extra word, so the alpha setters belong after it.
void SurfaceExtraBuffersData::init(Surface* s, rgb const& surfaceId, rgb const& objectId, int opts) {
    inner = s;
    surfaceIdColour = surfaceId;
    objectIdColour = objectId;
    options = opts;
    alphaMode = ALPHA_KEEP;
    alphaValue = 0.0f;
    extra.v = 0;
}

void SurfaceExtraBuffersData::set_alpha_value(float a) {
    alphaMode = ALPHA_FIXED;
    alphaValue = a;
}

void SurfaceExtraBuffersData::set_alpha_mode(alpha_mode_enum m) {
    alphaMode = m;
    // Mean light is read from the unshadowed light that getcol gathers only when bit 0 is set;
    // without the bit that alpha would be 0. Choosing another mode later does not clear it.
    if (m == ALPHA_MEAN_LIGHT) options |= 1;
}

void SurfaceExtraBuffersData::getcol(Ray const& r, RgbMulti& c) const {
    // Working on a copy lets the direct channel be requested for the shadow computation while the
    // caller's c is written only once, at the end.
    RgbMulti L(c);
    bool shadows = (options & 1) != 0;
    if (shadows) L.addChannel(mbc_direct);
    inner->getcol(r, L);
    L.c[mbc_surfaceId] = surfaceIdColour;
    L.c[mbc_objectId] = objectIdColour;
    rgb U(0.0f, 0.0f, 0.0f);
    if (shadows) {
        RayWeightFlagsGuard guard(r);
        // With the shadow flag off, the probe gathers the light that would arrive if nothing stood
        // in the way, limited to the light kinds in this surface's own flags.
        guard.ray.flags = (r.flags & ~RAYF_SHADOWS) | (static_cast<uint32_t>(flags) & SURFF_LIGHT_MASK);
        r.probeLightDiffuse(U);
        // The share of light lost to shadow: 0.3 direct out of 0.4 unshadowed gives 0.25. Where no
        // light could arrive the result is 1, and direct light above the probe's figure is clamped
        // to 0.
        auto shadow = [](float direct, float unshadowed) {
            float q = unshadowed > 0.0f ? direct / unshadowed : 0.0f;
            float s = 1.0f - q;
            return s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
        };
        rgb const& d = L.c[mbc_direct];
        L.c[mbc_shadow] = rgb(shadow(d.r, U.r), shadow(d.g, U.g), shadow(d.b, U.b));
    }
    switch (alphaMode) {
    case ALPHA_FIXED:
        L.alpha = alphaValue;
        break;
    // A second trace, made for its alpha alone; the colours it brings back are thrown away.
    case ALPHA_SEEN_THROUGH: {
        RgbMulti behindColour(L);
        Ray behind;
        passThroughRay(behind, r, passThroughFlags(r.flags));
        behind.tracecol(behindColour);
        L.alpha = behindColour.alpha;
        break;
    }
    case ALPHA_MEAN_LIGHT:
        L.alpha = mean(U);
        break;
    default:
        break;
    }
    L.fillRay(r);
    c = L;
}

// The inner surface is not asked: this word stands in place of anything it would have stored.
void SurfaceExtraBuffersData::storeExtras(ShapeObject const*, extra_buf_flags& out) const {
    out.v = extra.v;
}

int SurfaceExtraBuffersData::usesMap(ShapeObject const* object) const {
    int u = inner->usesMap(object);
    return extra.v ? u | USES_EXTRA_BUFFERS : u;
}

namespace {

// A sample that a surface passes straight on, unchanged: the ray traced behind it is the same
// sample, in the same direction with the same density, while it lives. Without it the background
// met behind a window pane counts whole beside the background light's share of the same
// directions, which the light's own probes through the pane also take.
struct ContinuedSample {
    RayLinkSampleWeightBase* link = nullptr;
    RayCore const* from = nullptr;
    ContinuedSample(RayCore const& arriving, RayCore const& behind) {
        RayLinkSampleWeightBase* l = arriving.root ? arriving.root->sampleWeights : nullptr;
        // Samples are recognised by the address of their ray. When the arriving ray is not the
        // current sample, link stays null and the destructor changes nothing.
        if (!l || l->sampleRay != &arriving) return;
        link = l;
        from = &arriving;
        link->sampleRay = &behind;
    }
    ~ContinuedSample() {
        if (link) link->sampleRay = from;
    }
    ContinuedSample(ContinuedSample const&) = delete;
    ContinuedSample& operator=(ContinuedSample const&) = delete;
};

} // namespace

void SurfaceZeroTransparent::getcol(Ray const& r, rgb& c) const {
    Ray behind;
    passThroughRay(behind, r, passThroughFlags(r.flags));
    // Declared after behind so that it is destroyed first: the link points back to the arriving
    // ray before the ray behind goes out of scope.
    ContinuedSample same(r, behind);
    behind.tracecol(c);
}

void SurfaceZeroTransparent::getcol(Ray const& r, RgbMulti& c) const {
    Ray behind;
    passThroughRay(behind, r, passThroughFlags(r.flags));
    ContinuedSample same(r, behind);
    behind.tracecol(c);
    // Copied out first, because c is both the source of this colour and the target of the fill
    // that files it under refraction.
    rgb seen = c.c[mbc_rgb];
    c.fillSingleChannel(r, seen, mbc_refraction, c.alpha);
}

void SurfaceZeroTransparent::putcol(Ray const& r, rgb const& power) const {
    Ray behind;
    passThroughRay(behind, r, passThroughFlags(r.flags));
    behind.ctracecol(power);
}

// ---------------------------------------------------------------- path engine

namespace {

float meanOf(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

bool isGrey(rgb const& c) {
    return c.r == c.g && c.g == c.b;
}

// The direction from a vertex's neighbour (the next one when there is one) through the vertex.
// A neighbour at infinity keeps a direction, not a position: the path arrives from it along the
// reverse of that direction.
vec arrivingDirection(p_ver const* v) {
    // At least one neighbour must exist. For a vertex at the origin, a neighbour at (0, 0, 5) and
    // one at infinity in direction (0, 0, 1) both give (0, 0, -1).
    p_ver const* n = v->next ? v->next : v->prev;
    if (n->atInfinity) return -n->ray.origin;
    return normalized(v->ray.origin - n->ray.origin);
}

} // namespace

// The inner surface must choose its element first, since the choice is compared with inner. When
// the filter takes the vertex over, the colour is left to pathBrdf; scaling the weight as well
// would tint twice. An element from deeper in never calls this pathBrdf, so it gets the mean as a
// single number.
void SurfaceColorFilter::pathSurface(p_ver* v) const {
    inner->pathSurface(v);
    if (isGrey(colour))
        v->elWeight *= colour.r;
    else if (v->el == inner)
        v->el = const_cast<SurfaceColorFilter*>(this);
    else
        v->elWeight *= meanOf(colour);
}

void SurfaceColorFilter::pathBrdf(p_ver* v) const {
    inner->pathBrdf(v);
    v->brdf = mul(v->brdf, colour);
}

void SurfaceTextureFilter::pathSurface(p_ver* v) const {
    inner->pathSurface(v);
    // No grey test here: the texture takes over whenever the inner surface chose itself, and looks
    // its colour up later, in pathBrdf.
    if (v->el == inner) {
        v->el = const_cast<SurfaceTextureFilter*>(this);
    } else {
        rgba t;
        texture->getcol(&t, v->ray);
        v->elWeight *= meanOf(rgb(t.r, t.g, t.b));
    }
}

void SurfaceTextureFilter::pathBrdf(p_ver* v) const {
    inner->pathBrdf(v);
    rgba t;
    texture->getcol(&t, v->ray.origin);
    v->brdf = mul(v->brdf, rgb(t.r, t.g, t.b));
}

void SurfaceSideBlackSwitch::pathSurface(p_ver* v) const {
    if (dot(v->ray.direction, v->ray.Ng) * side >= 0.0f)
        Surface::pathSurface(v);
    else
        inner->pathSurface(v);
}

void SurfaceZeroTransparent::pathBrdf(p_ver* v) const {
    v->brdf = rgb(1.0f, 1.0f, 1.0f);
}

// The cosine at the surface, whichever side is hit. A response of 1 times a cosine of 0.5, divided
// by this chance of 0.5, leaves a factor of 1.
float SurfaceZeroTransparent::pathTraceChance(p_ver const* v) const {
    return std::fabs(dot(v->ray.Ng, v->ray.direction));
}

float SurfaceZeroTransparent::pathTrace(p_ver* v) const {
    // The direction has to be set before the chance is computed, because the chance is read from
    // it.
    v->ray.direction = arrivingDirection(v);
    return SurfaceZeroTransparent::pathTraceChance(v);
}
