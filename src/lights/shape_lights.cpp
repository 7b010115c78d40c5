// Render shapes as emitters: the light over one shape and the light over a group of shapes.
#include "lights/shape_lights.h"

#include <cmath>

#include "core/cube.h"
#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shapes/sampler.h"
#include "scene/object_holder.h"
#include "shapes/oct_travers.h"
#include "shading/texture.h"
#include "shapes/shape.h"
#include "shapes/shape_object.h"
#include "core/math_constants.h"

namespace {

float meanOf(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

// The shape's bounding box over the frame (times 0 to 1); false when it has none.
bool frameBox(Shape const& s, CubeTime* box) {
    InstanceShapeBBoxInfo bb{0};
    return s.cubes(ShapeCubesInfo{box, &bb, 0.0f, 1.0f}) == 1;
}

// The texture's colour at the shape's position halfway through the frame.
rgba colourAtShape(Texture const& t, Shape const& s) {
    // Origin and hit point are both the shape's position, so a texture that reads either one sees
    // the same place. This single look-up stands for the mean emission when weights and
    // intensities are computed.
    RayCore probe{};
    vec at = s.getPos(0.5f);
    probe.origin = at;
    probe.hitPoint = at;
    probe.flags = RAYF_NEW_RAY;
    rgba c;
    t.getcol(&c, probe);
    return c;
}

} // namespace

// ------------------------------------------------------------------ shared step

void LightShapeBase::irradianceStep(RayCore const& ray, float* sample, int n, Shape const* shape,
                                    Texture const* texture, p_ver& v, LightRDF const& rdf, float chanceScale,
                                    float m) const {
    // The caller's sampler fills the first two numbers; shapes that need more get plain random
    // ones, drawn anew for each sample.
    for (int i = 2; i < n; i++)
        sample[i] = rand(v.ray.root);
    float density = shape->pathPick(&v, sample);
    if ((ray.flags & RAYF_INSTANCE) && ray.lightInstance)
        density *= v.instancePickTransform(*ray.lightInstance);
    // Read after both the pick and the instance transform, because the shadow ray has to aim at
    // the point and normal those steps leave in v.
    vec picked = v.ray.origin, normal = v.ray.Ng;

    RayCore shadow;
    shadowRayFrom(ray, &shadow);
    // The target is lifted off the surface along its normal, so that the emitter itself does not
    // block the shadow ray. Length and d2 are measured to this lifted point.
    aimShadowRay(picked + normal * surfaceOffset(picked), &shadow);
    float length = shadow.dist;
    float d2 = length * length;
    vec const& w = shadow.direction;
    v.ray.dist = length;
    v.ray.hitPoint = picked;

    // A spherical emitter has no cosine: -1 becomes 1 when two-sided, and is clamped to 0 when
    // one-sided, which then gives no light.
    float c = (flags & LIGHTF_SPHERICAL) ? -1.0f : -dot(w, normal);
    if (flags & LIGHTF_TWO_SIDED)
        c = std::fabs(c);
    else if (c < 0.0f)
        c = 0.0f;

    rdf.incomingRdf(ray, w, v.brdf);
    v.brdf.r *= c;
    v.brdf.g *= c;
    v.brdf.b *= c;
    // Written as negated comparisons so that a NaN also ends here. The colour must be cleared, as
    // the caller hands v.brdf to its sampler whatever happened, and leaving now saves the texture
    // and shadow look-ups.
    if (!(meanOf(v.brdf) > 0.0f) || !(d2 > 0.0f) || !(density > 0.0f)) {
        v.brdf = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    density *= chanceScale;
    // The emission is looked up along the light's way to the shading point, not the way the
    // shading ray came.
    v.ray.direction = w;
    rgba t;
    texture->getcol(&t, v.ray);
    v.brdf.r *= t.r;
    v.brdf.g *= t.g;
    v.brdf.b *= t.b;
    // Weighs the light's sample against the receiver's own samples. c / d2 turns the receiver's
    // density per solid angle into one per area, and dividing by m puts it on the scale of one
    // light sample: a chance of 0.8 with m = 4, c = 0.5 and d2 = 4 adds 0.8 / 4 * 0.5 / 4 = 0.025.
    if (m > 0.0f) {
        density += rdf.incomingTraceChance(ray, shadow) / m * c / d2;
    }
    applyShadow(shadow, &v.brdf);
    // With area shadows the colour acts as exitance, hence pi and the inverse square: a sphere of
    // radius 1 and colour 2 seen from 2 away gives 2 * 1 / 4 = 0.5. Without the flag there is no
    // distance fall-off.
    float G = (flags & LIGHTF_AREA_SHADOWS) ? math::pi * d2 : 1.0f;
    float k = 1.0f / (G * density);
    v.brdf.r *= k;
    v.brdf.g *= k;
    v.brdf.b *= k;
}

void LightShapeBase::powerInfo(LightPowerInfo& info) const {
    info.power = colorPower();
}

bool LightShapeBase::beyondHorizon(RayCore const& ray) const {
    vec centre = position;
    float R2 = r2;
    if (OsetRenderInfo const* f = ray.lightFrame()) {
        // The sphere of an instanced group's emitter, where the instance puts it: grown by the
        // placement's largest scale, so that it still holds the stretched shape.
        centre = f->toWorld_point(position);
        float s = std::fmax(f->scale.x, std::fmax(f->scale.y, f->scale.z));
        // The radius is kept squared, so the scale goes in squared too: a scale of 2 makes R2 four
        // times as large.
        R2 *= s * s;
    }
    vec d = ray.hitPoint - centre;
    float D2 = d.length2();
    float nd = dot(ray.Ns, d);
    // nd is how far the centre lies behind the receiver's tangent plane; the sphere is wholly
    // hidden when that exceeds its radius. With normal +z at the origin, a centre at z = -5 and R2
    // = 3, 25 / 25 > 3 / 25 holds. Testing R2 < D2 first also keeps a zero D2 out of the
    // divisions.
    return R2 < D2 && nd > 0.0f && nd * nd / D2 > R2 / D2;
}

float LightShapeBase::receiverSamples(RayCore const& ray) const {
    if (!(flags & LIGHTF_SURFACED)) return 0.0f;
    RayLinkSampleWeightBase const* link = pairedWith(ray);
    // Zero switches the receiver's term off in irradianceStep. The count comes from the same
    // function and minimum as in pairedChance, so that both sides of the pairing weigh with the
    // same number.
    return link && link->pairedEmitters
               ? pairedSampleCount(static_cast<float>(sampling.minSamples), link->weight)
               : 0.0f;
}

// The step's density of the point (the member's picking density per area times its share of
// the group) times the count, turned into a density per solid angle at the receiver.
float LightShapeBase::pairedChance(p_ver const* v, float q) const {
    ShapeObject const* o = v->ray.obj;
    if (!(flags & LIGHTF_SURFACED) || !o || !o->extras) return 0.0f;
    LightShapeGroupEntryInfo const* member = static_cast<ShapeObjectExtras const*>(o->extras)->lightEntry;
    // An object may belong to another light, and this light would never pick its points.
    if (!member || member->light != this || !member->shape) return 0.0f;
    // The cosine at the light as its step takes it.
    float c = (flags & LIGHTF_SPHERICAL) ? -1.0f : -dot(v->ray.direction, v->ray.Ng);
    if (flags & LIGHTF_TWO_SIDED) c = std::fabs(c);
    if (!(c > 0.0f)) return 0.0f;
    float area = member->shape->pathPickChance(v) * member->power;
    float d2 = v->ray.dist * v->ray.dist;
    // d2 / c is the inverse of the conversion in irradianceStep. A count of 4, an area density of
    // 0.1, d2 = 4 and c = 0.5 give 4 * 0.1 * 4 / 0.5 = 3.2.
    return pairedSampleCount(static_cast<float>(sampling.minSamples), q) * area * d2 / c;
}

int LightShapeBase::pathFlags() const {
    int f = Light::pathFlags();
    return (flags & LIGHTF_SURFACED) ? f | PATHF_REACHABLE : f;
}

float LightShapeBase::pathTraceChance(p_ver const* v) const {
    return lightPathTraceChance(v);
}

float LightShapeBase::pathTrace(p_ver* v) const {
    return lightPathTrace(v);
}

// ------------------------------------------------------------------ one shape

LightShape* LightShape::init(Shape* s, rgb const& colour, AdaptiveVarianceInfo const& settings) {
    shape = s;
    CubeTime box;
    vec centre(0.0f, 0.0f, 0.0f);
    r2 = 0.0f;
    // The sphere encloses the box, not the shape: a ball of radius 1 gets a squared radius of 1 +
    // 1 + 1 = 3. A shape without a box is placed at its mid-frame position with radius 0.
    if (s && frameBox(*s, &box))
        r2 = box.boundingQSphere(&centre);
    else if (s)
        centre = s->getPos(0.5f);
    flags = LIGHTF_SHADOWS | LIGHTF_AREA_SHADOWS;
    words.color = colour;
    position = centre;
    sampling = settings;
    return this;
}

void LightShape::setTexture(Texture const* t) {
    if (!t || (flags & LIGHTF_TEXTURED) || !shape) return;
    rgba c = colourAtShape(*t, *shape);
    rgb const& k = words.color;
    // The factor is 1/9, one third for each of the two means. An area of 3.14 with texture (1, 2,
    // 3) and colour (1, 2, 3) gives 3.14 * 2 * 2 = 12.57.
    float intensity = shape->countArea() * (c.r + c.g + c.b) * (k.r + k.g + k.b) * 0.11111112f;
    Light::setTexture(t, intensity);
}

// Follows a moving shape to the given time, whereas the stored position stays fixed for the whole
// frame.
bool LightShape::getPosition(vec* out, float time) const {
    *out = shape ? shape->getPos(time) : position;
    return true;
}

void LightShape::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (!shape || !ray.root || beyondHorizon(ray)) return;
    Sampler2dQmc sampler(sampling, ray, true);
    p_ver v{};
    v.ray = ray;
    v.ray.flags &= ~RAYF_DIFFERENTIALS;
    // An untextured light wraps its colour in a texture on the stack, so that the shared step has
    // one way to read emission. It has to outlive the sampling loop.
    TextureColor constant(rgba{words.color.r, words.color.g, words.color.b, 1.0f});
    Texture const* t = (flags & LIGHTF_TEXTURED) ? texture() : &constant;
    float m = receiverSamples(ray);
    // Shapes pick points with two numbers, a few with more: room for sixteen.
    int n = shape->pathPickRandVectorSize();
    if (n > 16) n = 16;
    float sample[16];
    while (sampler.condition()) {
        sample[0] = sampler.u;
        sample[1] = sampler.v;
        irradianceStep(ray, sample, n, shape, t, v, rdf, 1.0f, m);
        sampler.step(v.brdf);
    }
    sampler.result(&out);
}

float LightShape::pathPick(p_ver* v) const {
    float d = shape ? shape->pathPick(v) : 0.0f;
    // Set even when the density is 0, so the vertex names its light in either case.
    v->el = const_cast<LightShape*>(this);
    return d;
}

float LightShape::pathPick(p_ver* v, float const* u) const {
    float d = shape ? shape->pathPick(v, u) : 0.0f;
    v->el = const_cast<LightShape*>(this);
    return d;
}

float LightShape::pathPickChance(p_ver const* v) const {
    return shape ? shape->pathPickChance(v) : 0.0f;
}

float LightShape::pathPickChance(p_ver const* v, float* u) const {
    return shape ? shape->pathPickChance(v, u) : 0.0f;
}

void LightShape::pathBrdf(p_ver* v) const {
    surfaceEmission(v, isOneSided());
}

// ------------------------------------------------------------------ groups of shapes

void LightShapeGroup::earlyInit(unsigned long n) {
    // A negative power means "not computed yet". An entry given a power of 0 or more before
    // lateInit keeps it as its raw weight, because initBst fills in only the negative ones.
    for (unsigned long i = 0; i < n; i++)
        entries[i].power = -1.0f;
}

void LightShapeGroup::lateInit(unsigned long n, AdaptiveVarianceInfo const& settings, char twoSided,
                               char receiverSampling, unsigned long* movedTo) {
    randVectorSize = 0;
    CubeTime bounds(vec(0.0f, 0.0f, 0.0f), 0.0f, vec(0.0f, 0.0f, 0.0f), 1.0f);
    bool any = false;
    for (unsigned long i = 0; i < n; i++) {
        Shape const* s = entries[i].shape;
        if (!s) continue;
        CubeTime box;
        if (frameBox(*s, &box)) {
            // The first box replaces the placeholder instead of expanding it; otherwise the origin
            // would always be inside the bounds.
            if (any)
                bounds.expand(box);
            else
                bounds = box;
            any = true;
        }
        // The largest need among the members, since the size is fixed before anyone knows which
        // member a sample picks.
        int k = s->pathPickRandVectorSize();
        if (k > randVectorSize) randVectorSize = k;
    }
    // Has to precede initBst, which reads count and then lowers it to the number of entries kept.
    count = n;
    initBst(movedTo);
    sampling = settings;
    vec centre(0.0f, 0.0f, 0.0f);
    r2 = any ? bounds.boundingQSphere(&centre) : 0.0f;
    position = centre;
    words.color = rgb(1.0f, 1.0f, 1.0f);
    flags = LIGHTF_SHADOWS | LIGHTF_AREA_SHADOWS;
    if (twoSided) flags |= LIGHTF_TWO_SIDED;
    if (receiverSampling) flags |= LIGHTF_SURFACED;
}

void LightShapeGroup::initBst(unsigned long* movedTo) {
    for (unsigned long i = 0; i < count; i++) {
        LightShapeGroupEntryInfo& e = entries[i];
        if (!(e.power < 0.0f)) continue;
        if (!e.shape || !e.texture) {
            e.power = 0.0f;
            continue;
        }
        rgba c = colourAtShape(*e.texture, *e.shape);
        e.power = e.shape->countArea() * (c.r + c.g + c.b) * 0.33333334f;
    }
    unsigned long kept = 0;
    double sum = 0.0;
    for (unsigned long i = 0; i < count; i++) {
        // Old indices map to new ones: weights of 3, 0, 5, 0 give 0, dropped, 1, dropped. Closing
        // up in place is sound because kept never passes i, so no unread entry is overwritten.
        if (movedTo) movedTo[i] = entries[i].power > 0.0f ? kept : droppedEntry;
        if (!(entries[i].power > 0.0f)) continue;
        entries[kept++] = entries[i];
        sum += entries[i].power;
    }
    count = kept;
    // With nothing left there is no sum to divide by and no last entry to close.
    if (!kept) return;
    double running = 0.0;
    for (unsigned long i = 0; i < kept; i++) {
        entries[i].power = static_cast<float>(entries[i].power / sum);
        running += entries[i].power;
        entries[i].cumulative = static_cast<float>(running);
    }
    // Rounding could leave the last sum just under 1, and a draw above it would find no entry. Raw
    // weights 1 and 16 give shares of 0.0588 and 0.9412, with cumulative weights 0.0588 and
    // 1.000001.
    entries[kept - 1].cumulative = 1.000001f;
}

// Binary search for the lower bound; a draw equal to an entry's cumulative weight still belongs to
// that entry. The group must not be empty, which the callers check first.
LightShapeGroupEntryInfo const* LightShapeGroup::find(float d) const {
    unsigned long low = 0, high = count;
    while (low != high) {
        unsigned long mid = (low + high) / 2;
        if (d > entries[mid].cumulative)
            low = mid + 1;
        else
            high = mid;
    }
    return &entries[low < count ? low : count - 1];
}

void LightShapeGroup::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (!count || !ray.root || beyondHorizon(ray)) return;
    Sampler2dQmc sampler(sampling, ray, true);
    p_ver v{};
    v.ray = ray;
    v.ray.flags &= ~RAYF_DIFFERENTIALS;
    float m = receiverSamples(ray);
    int n = randVectorSize > 16 ? 16 : randVectorSize;
    float sample[16];
    while (sampler.condition()) {
        float d = sampler.u;
        LightShapeGroupEntryInfo const* e = find(d);
        float w = e->power;
        // The draw that chose the member is stretched back to 0 to 1 and used again, which keeps
        // the sampler's even spread within each member. With shares 0.25 and 0.75, d = 0.4 picks
        // the second, and (0.4 - 0.25) / 0.75 = 0.2. The clamp absorbs rounding and the raised
        // last bound.
        float below = e->cumulative - w;
        float dd = (d - below) / w;
        sample[0] = dd < 0.0f ? 0.0f : (dd > 1.0f ? 1.0f : dd);
        sample[1] = sampler.v;
        // Passing the share w divides the sample by the chance of its member, so the average
        // estimates the sum over all members: a share of 0.25 counts four times.
        irradianceStep(ray, sample, n, e->shape, e->texture, v, rdf, w, m);
        sampler.step(v.brdf);
    }
    sampler.result(&out);
}

float LightShapeGroup::pathPick(p_ver* v) const {
    if (!count) return 0.0f;
    LightShapeGroupEntryInfo const* e = find(rand(v->ray.root));
    // Remembered in the vertex so that pathPickChance and pathBrdf answer for the same member. The
    // index refers to the entries as initBst left them.
    v->groupEntry = static_cast<uint64_t>(e - entries);
    // The member's share stays out of the vertex's pick weight: the density below answers it, and
    // a light group or an instance's lights that picked this light multiply their own choices in
    // by that weight.
    float d = e->shape->pathPick(v) * e->power;
    v->el = const_cast<LightShapeGroup*>(this);
    return d;
}

float LightShapeGroup::pathPickChance(p_ver const* v) const {
    uint64_t i = v->groupEntry;
    // Also covers an empty group, where no index is below count.
    if (i >= count) return 0.0f;
    return entries[i].shape->pathPickChance(v) * entries[i].power;
}

void LightShapeGroup::pathBrdf(p_ver* v) const {
    // Tested before the texture, so a direction out of the back of a one-sided emitter costs no
    // look-up.
    if (isOneSided() && leavesBack(v)) {
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    v->brdf = rgb(1.0f, 1.0f, 1.0f);
    uint64_t i = v->groupEntry;
    if (i >= count || !entries[i].texture) return;
    textureAtVertex(*entries[i].texture, v, &v->brdf);
}
