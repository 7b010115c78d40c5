// Textures over other textures: filters, products, masks, instance-space and tone-mapped inputs.
#include "shading/texture_filters.h"

#include <cfloat>
#include <cmath>

#include "core/direction_gen.h"
#include "shapes/ray_root.h"
#include "shading/shader_compile_context.h"
#include "shapes/shape.h"
#include "scene/shape_instance.h"

namespace {

// Textures that evaluate their inputs at the same point or ray and then rework the result. Most
// colour lookups let an input write into the caller's output and adjust it in place, so the order
// of the input calls matters wherever a value must be kept before the next call overwrites it.
// Bumps of several inputs are summed, while some filters turn or rescale them. The lookups that
// need another space either change the ray's direction for one call and put it back, or work on a
// local copy of the record.
inline void addBump(vec_bump* sum, vec_bump const& b) {
    sum->v += b.v;
    sum->value += b.value;
}

} // namespace

float TextureMixStaticBase2::mixBump(vec_bump* out, RayCore const& r) const {
    float f = first->getBump(out, r);
    vec_bump b;
    second->getBump(&b, r);
    addBump(out, b);
    return f;
}

float TextureMixDynamicBase::mixBump(vec_bump* out, RayCore const& r) const {
    // Input 0 is read without a test, so the array must hold at least one texture. It writes
    // straight into the output, and the others go through a temporary so that they add to it.
    float f = inputs[0]->getBump(out, r);
    for (int32_t i = 1; i < count; i++) {
        vec_bump b;
        inputs[i]->getBump(&b, r);
        addBump(out, b);
    }
    return f;
}

int TextureMixDynamicBase::mixUses() const {
    int bits = 0;
    for (int32_t i = 0; i < count; i++)
        bits |= inputs[i]->usesMapping();
    return bits;
}

float TextureMixDynamicBase::mixPower() const {
    float sum = 0.0f;
    for (int32_t i = 0; i < count; i++)
        sum += inputs[i]->power();
    // The mean needs a count above zero; powers 1 and 3 give 2.
    return sum / float(count);
}

int TextureMixDynamicBase::mixNesting() const {
    int deepest = 0;
    for (int32_t i = 0; i < count; i++) {
        int n = inputs[i]->nesting();
        if (n > deepest) deepest = n;
    }
    return deepest;
}

// The factor goes into one input only, the first being tried before the second, since folding it
// into both would apply it twice. Null means that neither input could take it.
Texture* TextureTextureFilter::cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) {
    // Inputs are shared read-only products; folding makes a new product rather than changing one.
    if (Texture* a = const_cast<Texture*>(first)->cloneMultiplier(ctx, m))
        return ctx.make<TextureTextureFilter>(a, second);
    if (Texture* b = const_cast<Texture*>(second)->cloneMultiplier(ctx, m))
        return ctx.make<TextureTextureFilter>(first, b);
    return nullptr;
}

// On entry the output holds the second input's colour and b the first input's mapped alpha. With f
// = 1, b = 0.25 and red 0.6 the red becomes (0.6 - 1) * 0.25 + 1 = 0.9; b = 0 gives white with
// alpha 0.
void TextureFilterAlphaWithTransparency::finish(rgba* out, float b) const {
    out->a = b * f * out->a;
    out->r = (out->r * f - 1.0f) * b + 1.0f;
    out->g = (out->g * f - 1.0f) * b + 1.0f;
    out->b = (out->b * f - 1.0f) * b + 1.0f;
}

void TextureFilterAlphaWithTransparency::getcol(rgba* out, vec const& p) const {
    first->getcol(out, p);
    // The first alpha must be taken here, because the next lookup overwrites the output.
    float b = alpha.apply(out->a);
    second->getcol(out, p);
    finish(out, b);
}

void TextureFilterAlphaWithTransparency::getcol(rgba* out, RayCore const& r) const {
    first->getcol(out, r);
    float b = alpha.apply(out->a);
    second->getcol(out, r);
    finish(out, b);
}

namespace {

inline void scaleRgb(rgba* c, rgb const& f) {
    c->r *= f.r;
    c->g *= f.g;
    c->b *= f.b;
}

} // namespace

void TextureFilterColor::getcol(rgba* out, vec const& p) const {
    input->getcol(out, p);
    scaleRgb(out, factor);
}

void TextureFilterColor::getcol(rgba* out, RayCore const& r) const {
    input->getcol(out, r);
    scaleRgb(out, factor);
}

Texture* TextureFilterColor::cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) {
    return ctx.make<TextureFilterColor>(input, rgb(factor.r * m.r, factor.g * m.g, factor.b * m.b));
}

void TextureRevDirRotatorWithFilter::getcol(rgba* out, RayCore const& r) const {
    axis R = frame;
    if (keys && keys->count > 0) {
        vec hpb;
        // Without a root record there is no ray time, so the middle of the motion, 0.5, is used.
        InterpolatorBase<vec>::get(r.root ? r.root->time : 0.5f, keys->keys, keys->count, &hpb);
        axis turn;
        HPBrad2axis(hpb.x, hpb.y, hpb.z, &turn);
        R = frame * turn;
    }
    // The lookup sees the turned direction; the caller's record is restored before returning.
    RayCore& ray = const_cast<RayCore&>(r);
    // The record is changed in place although it arrives as const, so it must not be a const
    // object or be read by another thread during the lookup.
    vec const direction = ray.direction;
    OctElement* const leaf = ray.leaf;
    ray.direction = toLocal(R, direction);
    input->getcol(out, ray);
    ray.direction = direction;
    ray.leaf = leaf;
    scaleRgb(out, factor);
}

namespace {

inline void greyFromAlpha(rgba* out, AlphaFilterData const& d) {
    float x = d.apply(out->a);
    *out = rgba(x, x, x, 1.0f);
}

inline void negate(rgba* c) {
    c->r = 1.0f - c->r;
    c->g = 1.0f - c->g;
    c->b = 1.0f - c->b;
}

} // namespace

void TextureFilterAlpha::getcol(rgba* out, vec const& p) const {
    input->getcol(out, p);
    greyFromAlpha(out, alpha);
}

void TextureFilterAlpha::getcol(rgba* out, RayCore const& r) const {
    input->getcol(out, r);
    greyFromAlpha(out, alpha);
}

void TextureNegativeFilter::getcol(rgba* out, vec const& p) const {
    input->getcol(out, p);
    negate(out);
}

void TextureNegativeFilter::getcol(rgba* out, RayCore const& r) const {
    input->getcol(out, r);
    negate(out);
}

float TextureNegativeFilter::getBump(vec_bump* out, RayCore const& r) const {
    float f = input->getBump(out, r);
    // Turning a height h into 1 - h reverses its slope, so the perturbation changes sign along
    // with the value.
    out->v = -out->v;
    out->value = 1.0f - out->value;
    return f;
}

void TextureInputToneMapper::getcol(rgba* out, vec const& p) const {
    input->getcol(out, p);
    toneMapper->unmap(out);
}

void TextureInputToneMapper::getcol(rgba* out, RayCore const& r) const {
    input->getcol(out, r);
    toneMapper->unmap(out);
}

float TextureFresnel::reflectance(float c, float index) {
    float a = std::fabs(c);
    float n = c < 0.0f ? index : 1.0f / index;
    // The squared cosine of the refracted ray by Snell's law. Head-on with index 1.5, a and e are
    // 1, both amplitudes are -0.2 and the result is 0.04. Leaving at a = 0.5, e is about -0.69, so
    // there is no refracted ray.
    float e = (a * a - 1.0f) / (n * n) + 1.0f;
    if (!(e > 0.0f)) return 0.0f;
    float f = std::sqrt(e);
    float rs = (f - n * a) / (f + n * a);
    float rp = (a - f * n) / (f * n + a);
    return (rs * rs + rp * rp) * 0.5f;
}

void TextureFresnel::getcol(rgba* out, vec const&) const {
    *out = rgba(offset, offset, offset, 1.0f);
}

void TextureFresnel::getcol(rgba* out, RayCore const& r) const {
    // The weight is not clamped: reflectance 0.04 with scale 2 and offset 0.1 gives 0.18. It
    // multiplies the colour only, and the input's alpha stays.
    float x = reflectance(dot(r.direction, r.Ns), ior) * scale + offset;
    input->getcol(out, r);
    out->r *= x;
    out->g *= x;
    out->b *= x;
}

TextureNormalSpotCone::TextureNormalSpotCone(Texture const* in, float spotAngle, float softEnd)
    : cosSpot(std::cos(spotAngle)), cosSoftEnd(std::cos(softEnd)) {
    input = in;
}

void TextureNormalSpotCone::getcol(rgba* out, vec const& p) const {
    if (input)
        input->getcol(out, p);
    else
        *out = rgba(1.0f, 1.0f, 1.0f, 1.0f);
}

void TextureNormalSpotCone::getcol(rgba* out, RayCore const& r) const {
    // The absolute value accepts directions along the normal either way. Written as a negated
    // comparison, the test also sends a NaN cosine to black.
    if (!(std::fabs(dot(r.direction, r.Ng)) > cosSoftEnd)) {
        *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    if (input)
        input->getcol(out, r);
    else
        *out = rgba(1.0f, 1.0f, 1.0f, 1.0f);
}

float TextureNormalSpotCone::getBump(vec_bump* out, RayCore const& r) const {
    return input ? input->getBump(out, r) : Texture::getBump(out, r);
}

namespace {

// Flag bits the local record must not carry over: they describe the world-space hit.
constexpr uint32_t kInstanceScratchMask = 0xffdfd5bfu;

} // namespace

void TextureShapeNodeFilter::getcol(rgba* out, RayCore const& r) const {
    // The transform works on a copy, so the caller's record stays in world space for whatever is
    // evaluated next.
    RayCore local = r;
    local.flags = r.flags & kInstanceScratchMask;
    local.leaf = nullptr;
    m_node_filter::transform(r, local);
    input->getcol(out, local);
}

float TextureShapeNodeFilter::getBump(vec_bump* out, RayCore const& r) const {
    RayCore local = r;
    m_node_filter::transform(r, local);
    OsetRenderInfo const& f = r.instance;
    // The output's vector is read before the input runs: it goes into the instance's axes and is
    // divided by the scale, and the result is multiplied by the scale and turned back afterwards.
    // At scale 2 a local component of 1 reaches the input as 0.5. The scale components must not be
    // zero.
    vec l = toLocal(f.axes, out->v);
    out->v = vec(l.x / f.scale.x, l.y / f.scale.y, l.z / f.scale.z);
    input->getBump(out, local);
    vec s(out->v.x * f.scale.x, out->v.y * f.scale.y, out->v.z * f.scale.z);
    out->v = s * f.axes;
    return 1.0f;
}

void TextureShapeNodeExtrasColorFilter::getcol(rgba* out, RayCore const& r) const {
    input->getcol(out, r);
    InstanceNode const* node = r.hitShape ? r.hitShape->getNode() : nullptr;
    if (!node || !node->extras[1]) return;
    // The extras slot holds the address of a texture pointer, hence the two steps and the second
    // null test. Each early return leaves the input's colour as it is.
    Texture const* colour = *static_cast<Texture const* const*>(node->extras[1]);
    if (!colour) return;
    rgba c;
    colour->getcol(&c, r);
    out->r *= c.r;
    out->g *= c.g;
    out->b *= c.b;
    out->a *= c.a;
}

namespace {

template <class P> void logicOr(TextureLogicOr const& t, rgba* out, P const& at) {
    for (int32_t i = 0; i < t.count; i++) {
        t.inputs[i]->getcol(out, at);
        // The comparison is strict: (0.25, 0.5, 0.75) averages 0.5 and does not pass a threshold
        // of 0.5. With no inputs the result is black.
        if ((out->r + out->g + out->b) / 3.0f > t.threshold) {
            *out = rgba(1.0f, 1.0f, 1.0f, 1.0f);
            return;
        }
    }
    *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
}

} // namespace

void TextureLogicOr::getcol(rgba* out, vec const& p) const {
    logicOr(*this, out, p);
}

void TextureLogicOr::getcol(rgba* out, RayCore const& r) const {
    logicOr(*this, out, r);
}

namespace {

// Squared distance from p to the infinite line through a and b; negative for a zero-length edge.
inline float lineDistance2(vec const& p, vec const& a, vec const& b) {
    vec e = b - a;
    float l2 = e.length2();
    if (!(l2 > 0.0f)) return -1.0f;
    vec d = p - a;
    // t is not clamped to the edge, which makes this the distance to the whole line.
    float t = dot(d, e) / l2;
    return (d - e * t).length2();
}

} // namespace

void t_uv_wire::getcol(rgba* out, RayCore const& r) const {
    if (!hasDifferentials(r) || !r.hitShape) {
        *out = fill;
        return;
    }
    vec const& ng = r.Ng;
    // t1 and t2 span the surface plane: t1 lies across the ray, t2 along the ray's projection onto
    // the surface.
    vec t1 = cross(r.direction, ng);
    if (t1.normalize() == 0.0f) {
        // A ray along the normal: any direction in the surface will do. It is taken across the
        // normal's smallest component, so that it never lies along the normal itself (an axis
        // along the normal would leave no footprint, and the wire would vanish for every head-on
        // view of an axis-aligned face).
        float x2 = ng.x * ng.x, y2 = ng.y * ng.y, z2 = ng.z * ng.z;
        vec a = x2 <= y2 && x2 <= z2 ? vec(1.0f, 0.0f, 0.0f)
                                     : (y2 <= z2 ? vec(0.0f, 1.0f, 0.0f) : vec(0.0f, 0.0f, 1.0f));
        t1 = normalized(cross(a, ng));
    }
    vec t2 = normalized(cross(t1, ng));
    float e1 = std::fabs(dot(r.rd.dPdx, t1)) + std::fabs(dot(r.rd.dPdy, t1));
    float e2 = std::fabs(dot(r.rd.dPdx, t2)) + std::fabs(dot(r.rd.dPdy, t2));
    // Half the smaller extent is the unit for both widths, so a footprint stretched by a grazing
    // view does not thicken the lines. The test below also keeps zero out of the later division.
    float q = (e1 < e2 ? e1 : e2) * 0.5f;
    if (!(q > 0.0f)) {
        *out = fill;
        return;
    }
    vec c[3];
    r.hitShape->getVertices(r, c);
    float dist2 = FLT_MAX;
    for (int i = 0; i < 3; i++) {
        float d = lineDistance2(r.hitPoint, c[i], c[(i + 1) % 3]);
        // Zero-length edges report a negative distance and are skipped, as they would otherwise
        // win as the nearest.
        if (d >= 0.0f && d < dist2) dist2 = d;
    }
    // Distance beyond the solid line, in units of q. With q = 0.01, a distance of 0.015 and width
    // 1, s is 0.5; a fade of 2 then gives t = 0.25, so three quarters wire and one quarter fill.
    float s = std::sqrt(dist2) / q - lineWidth;
    if (!(s >= 0.0f)) {
        *out = wire;
        return;
    }
    if (s > fade) {
        *out = fill;
        return;
    }
    // With a fade of 0 only s = 0 gets this far, and t = 0 gives the plain wire colour without
    // dividing by zero.
    float t = fade > 0.0f ? s / fade : 0.0f;
    float w = 1.0f - t > 0.0f ? 1.0f - t : 0.0f;
    *out = rgba(wire.r * w + fill.r * t, wire.g * w + fill.g * t, wire.b * w + fill.b * t,
                wire.a * w + fill.a * t);
}
