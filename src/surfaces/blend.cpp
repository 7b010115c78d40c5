// The blend kinds: opaque, one-sided, absorbing, texture-filtered, Fresnel, two-sided and paired.
#include "shading/blend.h"

#include <cmath>

#include "shapes/shape_object.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/surface.h"

namespace {

// Black goes into the filter along with the false result, so a caller that reads only the colour
// also sees no light.
bool block(OctTraversBlend& b) {
    *b.filter = rgb(0.0f, 0.0f, 0.0f);
    return false;
}

// Multiplies the colour into what earlier crossings left. The result is false once the mean is
// zero or NaN; a single black channel does not stop the ray.
bool filterBy(OctTraversBlend& b, rgb const& c) {
    *b.filter = mul(*b.filter, c);
    return meanNonZero(*b.filter);
}

} // namespace

bool Blend::smodifycol(OctTraversBlend&, float) const {
    return true;
}

bool b_total::smodifycol(OctTraversBlend& b, float) const {
    return block(b);
}

bool b_sstotal::smodifycol(OctTraversBlend& b, float) const {
    // With side 1 only rays running against Ng are blocked, with side -1 only those running along
    // it. A product of exactly 0 passes, so a side of 0 never blocks.
    if (dot(b.ray->direction, b.ray->Ng) * static_cast<float>(side) >= 0.0f) return true;
    return block(b);
}

// True means blocked, the reverse of smodifycol's result, and the filter is then already black.
bool blendGateBlocks(OctTraversBlend& b, uint32_t f) {
    uint32_t rf = b.ray->flags;
    if (((rf & 0x800u) && !(f & USES_TRANSPARENCY)) || ((rf & SURFF_CAUSTICS) && (f & USES_REFRACTION))) {
        block(b);
        return true;
    }
    return false;
}

bool b_partial::smodifycol(OctTraversBlend& b, float s) const {
    if (blendGateBlocks(b, static_cast<uint32_t>(surfaceUsesMapsFlags))) return false;
    // Only the stretch from s to the ray's end absorbs: with dist 5, s 3 and a channel of -2, the
    // factor is exp(2 / -2), about 0.37.
    float len = b.ray->dist - s;
    // A channel whose absorption length is 0 lets nothing through (the limit of exp(len / c)
    // for c towards 0 from below) instead of an infinite or undefined factor.
    auto factor = [len](float c) { return c == 0.0f ? 0.0f : std::exp(len / c); };
    rgb& f = *b.filter;
    f = rgb(f.r * factor(colour.r), f.g * factor(colour.g), f.b * factor(colour.b));
    return true;
}

bool b_superficial::smodifycol(OctTraversBlend& b, float) const {
    if (blendGateBlocks(b, static_cast<uint32_t>(surfaceUsesMapsFlags))) return false;
    rgba t;
    texture->getcol(&t, *b.ray);
    return filterBy(b, t);
}

bool b_sssuperficial::smodifycol(OctTraversBlend& b, float s) const {
    // Tested ahead of the gate, so a ray on the unfiltered side passes whatever its flags.
    if (dot(b.ray->direction, b.ray->Ng) * static_cast<float>(side) >= 0.0f) return true;
    return b_superficial::smodifycol(b, s);
}

float b_fresnel::reflectance(float c, float n) {
    float eta = c < 0.0f ? n : 1.0f / n;
    float a = std::fabs(c);
    // Squared cosine of the transmitted ray; zero, negative or NaN counts as total reflection. For
    // c = 0.5 and n = 1.5 it is -0.75 * 2.25 + 1 = -0.69, so the result is 1.
    float e = (a * a - 1.0f) / (eta * eta) + 1.0f;
    if (!(e > 0.0f)) return 1.0f;
    float g = std::sqrt(e);
    float rs = (a - eta * g) / (a + eta * g);
    float rp = (g - eta * a) / (g + eta * a);
    return (rs * rs + rp * rp) * 0.5f;
}

bool b_fresnel::smodifycol(OctTraversBlend& b, float) const {
    if (blendGateBlocks(b, static_cast<uint32_t>(surfaceUsesMapsFlags))) return false;
    RayCore* r = b.ray;
    // Ns may be stale on a shadow ray, so it is set up again before the angle is taken from it.
    if (r->obj && r->obj->surface)
        r->obj->surface->prepareHit(r);
    else
        resetShading(r);
    float k = reflectance(dot(r->direction, r->Ns), n) * scale + offset;
    return filterBy(b, rgb(k, k, k));
}

bool b_dside::smodifycol(OctTraversBlend& b, float s) const {
    RayCore* r = b.ray;
    if (dot(r->direction, r->Ng) > 0.0f) return front->smodifycol(b, s);
    // The ray is shared with the caller, so both normals are turned only for the back blend's call
    // and restored whatever it returns. Ns is not turned.
    r->Ng = -r->Ng;
    r->N = -r->N;
    bool pass = back->smodifycol(b, s);
    r->Ng = -r->Ng;
    r->N = -r->N;
    return pass;
}

bool b_hybrid::smodifycol(OctTraversBlend& b, float s) const {
    // Both work on the same filter, so their effects multiply; a block by the first skips the
    // second.
    if (!first->smodifycol(b, s)) return false;
    return second->smodifycol(b, s);
}
