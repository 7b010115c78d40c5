// Tone mappers: rendered radiance to display values and back.
#include "shading/tone_mapper.h"

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_pixels.h"
#include "shading/shader_compile_context.h"

namespace {

// max(c, 0), with a component that is not a number counting as 0.
inline float clamp0(float c) {
    // Written as c > 0 because a comparison with NaN is false and so takes the 0 branch; c < 0 ? 0
    // : c would let NaN through.
    return c > 0.0f ? c : 0.0f;
}

// A result that overflowed (or is not a number) stops at the ceiling; finite results stay.
inline float capped(float x) {
    return x <= FLT_MAX ? x : toneMapCeiling;
}

// min(max(x, 0), ceiling), with not-a-number counting as 0.
inline float clampInverse(float x) {
    return x > 0.0f ? (x < toneMapCeiling ? x : toneMapCeiling) : 0.0f;
}

inline float mean(rgb const& c) {
    return (c.r + c.g + c.b) / 3.0f;
}

inline void clamp0(rgb* c) {
    c->r = clamp0(c->r);
    c->g = clamp0(c->g);
    c->b = clamp0(c->b);
}

// Each product is capped on its own, so when just one component overflows the ratio between the
// components changes.
inline void scale(rgb* c, float f) {
    c->r = capped(c->r * f);
    c->g = capped(c->g * f);
    c->b = capped(c->b * f);
}

// The inverse of 1 - exp(x s) scaled by k, for a mapped value y.
inline float expInverse(float y, float k, float s) {
    // t is exp(x s), so the logarithm divided by s gives x back. With k = 2, s = -1 and y = 1, t
    // is 0.5 and x is 0.693. At y >= k there is no logarithm to take; FLT_MAX then becomes
    // toneMapCeiling in clampInverse.
    float t = 1.0f - y / k;
    float x = t > 0.0f ? std::log(t) / s : FLT_MAX;
    return clampInverse(x);
}

inline bool positiveFinite(float x) {
    return x > 0.0f && x <= FLT_MAX;
}

inline float unitByte(float x) {
    // The clamp has to come before the callers' casts: converting a float outside the range of
    // uint8_t is undefined. NaN ends as 0.
    x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    return x * 255.0f;
}

} // namespace

void ToneMapper::map(rgba const& colour, CharRGBA* out) const {
    rgba c = colour;
    map(&c);
    out->r = uint8_t(unitByte(c.r));
    out->g = uint8_t(unitByte(c.g));
    out->b = uint8_t(unitByte(c.b));
    out->a = uint8_t(unitByte(c.a));
}

// Goes through the rgba form, so the kinds with an alpha power change the bitmap's alpha as well.
void ToneMapper::map(Bitmap* bitmap) const {
    int w = bitmap->width(), h = bitmap->height();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            rgba c;
            bitmap->getcol(x, y, &c);
            map(&c);
            bitmap->putcol(x, y, c);
        }
}

void tm_gamma_exposure::map(rgb* c) const {
    // The clamp comes before the power because pow of a negative base with a fractional exponent
    // is NaN.
    c->r = capped(std::pow(clamp0(c->r) * e, p));
    c->g = capped(std::pow(clamp0(c->g) * e, p));
    c->b = capped(std::pow(clamp0(c->b) * e, p));
}

// Undoes the steps of map in reverse, the power first and the exposure second. With p = 2 and e =
// 2, map takes 0.25 to 0.25; here sqrt(0.25) / 2 gives 0.25 again.
void tm_gamma_exposure::unmap(rgb* c) const {
    float q = 1.0f / p;
    c->r = capped(std::pow(clamp0(c->r), q) / e);
    c->g = capped(std::pow(clamp0(c->g), q) / e);
    c->b = capped(std::pow(clamp0(c->b), q) / e);
}

// With the negative s that getToneMapper passes, exp stays between 0 and 1, so the result runs
// from 0 up to k and needs no cap.
void tm_exp_exposure::map(rgb* c) const {
    c->r = (1.0f - std::exp(clamp0(c->r) * s)) * k;
    c->g = (1.0f - std::exp(clamp0(c->g) * s)) * k;
    c->b = (1.0f - std::exp(clamp0(c->b) * s)) * k;
}

void tm_exp_exposure::unmap(rgb* c) const {
    c->r = expInverse(c->r, k, s);
    c->g = expInverse(c->g, k, s);
    c->b = expInverse(c->b, k, s);
}

void tm_v_gamma_exposure::map(rgb* c) const {
    clamp0(c);
    float m = mean(*c);
    // One factor for the three components keeps their ratios. The test on m avoids 0 / 0 for
    // black.
    if (m > 0.0f) scale(c, e * std::pow(m, p) / m);
}

// After map the mean is e m^p, so the exposure must be divided out before the mean is taken for
// the inverse power. With e = 2 and p = 0.5 a mean of 0.4 was mapped to 1.2649; halved it is
// 0.6325, and its square is 0.4.
void tm_v_gamma_exposure::unmap(rgb* c) const {
    clamp0(c);
    scale(c, 1.0f / e);
    float m = mean(*c);
    if (m > 0.0f) scale(c, std::pow(m, 1.0f / p) / m);
}

void tm_v_exp_exposure::map(rgb* c) const {
    clamp0(c);
    float m = mean(*c);
    // The curve gives the new mean, and dividing by m turns it into a factor: k = 1, s = -2 and m
    // = 0.4 give 0.5507 / 0.4 = 1.3767.
    if (m > 0.0f) scale(c, (1.0f - std::exp(s * m)) * k / m);
}

// Unlike map, this does not clamp the components first, so a negative one keeps its sign while the
// mean is positive.
void tm_v_exp_exposure::unmap(rgb* c) const {
    float m = mean(*c);
    if (m > 0.0f) scale(c, expInverse(m, k, s) / m);
}

// NaN fails the comparison and becomes L; negative components pass unchanged.
void tm_limitdr::map(rgb* c) const {
    c->r = c->r < L ? c->r : L;
    c->g = c->g < L ? c->g : L;
    c->b = c->b < L ? c->b : L;
}

void tm_v_limitdr::map(rgb* c) const {
    float m = mean(*c);
    // A non-positive mean leaves the colour unchanged, as in every kind that scales by the mean.
    if (L < m && m > 0.0f) scale(c, L / m);
}

// The mean survives this step, since m (1 - d) + d m = m; unmap relies on that when it takes the
// mean from the mapped colour. With d = 0.5, (0, 0.3, 0.9) has mean 0.4 and becomes (0.2, 0.35,
// 0.65).
void tm_desaturate::map(rgb* c) const {
    float m = mean(*c);
    float k = 1.0f - d;
    c->r = c->r * k + d * m;
    c->g = c->g * k + d * m;
    c->b = c->b * k + d * m;
}

void tm_desaturate::unmap(rgb* c) const {
    float k = 1.0f - d;
    if (k == 0.0f) return; // a full desaturation lost the colour
    float m = mean(*c);
    // Removes the share of the mean and then undoes the shrinking: 0.65 with mean 0.4 and d = 0.5
    // gives (0.65 - 0.2) / 0.5 = 0.9.
    c->r = capped((c->r - d * m) / k);
    c->g = capped((c->g - d * m) / k);
    c->b = capped((c->b - d * m) / k);
}

namespace {

void powers(rgba* c, float p, float pa) {
    c->r = capped(std::pow(clamp0(c->r), p));
    c->g = capped(std::pow(clamp0(c->g), p));
    c->b = capped(std::pow(clamp0(c->b), p));
    c->a = capped(std::pow(clamp0(c->a), pa));
}

void meanPowers(rgba* c, float p, float pa) {
    // This overload reaches r, g and b alone, so alpha is clamped separately. Alpha also gets its
    // power when the mean is 0 and the colour is not scaled.
    clamp0(c);
    c->a = clamp0(c->a);
    float m = mean(*c);
    if (m > 0.0f) scale(c, std::pow(m, p) / m);
    c->a = capped(std::pow(c->a, pa));
}

// An rgb form through the rgba form with alpha 1.
template <class F> void throughRgba(rgb* c, F f) {
    // Alpha 1 stays 1 under any power, so pa has no effect here, and the assignment back to rgb
    // drops it.
    rgba x(c->r, c->g, c->b, 1.0f);
    f(&x);
    *c = x;
}

} // namespace

void tm_gamma_alpha::map(rgba* c) const {
    powers(c, p, pa);
}

// Reciprocal exponents invert the powers, which is why getToneMapper also tests 1 / a and 1 / b.
void tm_gamma_alpha::unmap(rgba* c) const {
    powers(c, 1.0f / p, 1.0f / pa);
}

void tm_gamma_alpha::map(rgb* c) const {
    // x is an rgba pointer, so overload resolution picks the rgba form and this function does not
    // call itself.
    throughRgba(c, [this](rgba* x) { map(x); });
}

void tm_gamma_alpha::unmap(rgb* c) const {
    throughRgba(c, [this](rgba* x) { unmap(x); });
}

void tm_v_gamma_alpha::map(rgba* c) const {
    meanPowers(c, p, pa);
}

void tm_v_gamma_alpha::unmap(rgba* c) const {
    meanPowers(c, 1.0f / p, 1.0f / pa);
}

void tm_v_gamma_alpha::map(rgb* c) const {
    throughRgba(c, [this](rgba* x) { map(x); });
}

void tm_v_gamma_alpha::unmap(rgb* c) const {
    throughRgba(c, [this](rgba* x) { unmap(x); });
}

tm_table* tm_table::create(MShaderCompileContext& ctx, int n) {
    // Tested before the size is computed, because a negative n converted to unsigned would ask for
    // a huge block.
    if (n < 0) return nullptr;
    void* m = ctx.room(sizeof(tm_table) + sizeof(ToneMapper*) * unsigned(n));
    if (!m) return nullptr;
    tm_table* t = new (m) tm_table(n);
    // The new memory has no defined entries; null marks a slot that map and unmap step over.
    for (int i = 0; i < n; i++)
        t->entries()[i] = nullptr;
    return t;
}

void tm_table::map(rgba* c) const {
    for (int i = 0; i < n; i++)
        if (entries()[i]) entries()[i]->map(c);
}

// The last mapping has to be undone first: for A then B, the inverse is B's inverse followed by
// A's.
void tm_table::unmap(rgba* c) const {
    for (int i = n - 1; i >= 0; i--)
        if (entries()[i]) entries()[i]->unmap(c);
}

void tm_table::map(rgb* c) const {
    for (int i = 0; i < n; i++)
        if (entries()[i]) entries()[i]->map(c);
}

void tm_table::unmap(rgb* c) const {
    for (int i = n - 1; i >= 0; i--)
        if (entries()[i]) entries()[i]->unmap(c);
}

tm_mix* tm_mix::create(MShaderCompileContext& ctx, int n) {
    if (n < 0) return nullptr;
    void* m = ctx.room(sizeof(tm_mix) + sizeof(Entry) * unsigned(n));
    if (!m) return nullptr;
    tm_mix* t = new (m) tm_mix(n);
    // Entries are built here because map and unmap test each mapper pointer, and an unset one has
    // to read as null.
    for (int i = 0; i < n; i++)
        t->entries()[i] = Entry{rgb(0.0f, 0.0f, 0.0f), nullptr};
    return t;
}

namespace {

// The weighted sum of the entries' results; the rgba form sums the alphas unweighted.
template <class C, bool inverse> void mixInto(tm_mix const& mix, C* c) {
    // Copying *c gives a sum of either colour type, and the channels are then cleared. Without a
    // single mapper the result is therefore black, with alpha 0 in the rgba form.
    C sum = *c;
    sum.r = sum.g = sum.b = 0.0f;
    if constexpr (std::is_same<C, rgba>::value) sum.a = 0.0f;
    for (int i = 0; i < mix.n; i++) {
        tm_mix::Entry const& e = mix.entries()[i];
        if (!e.mapper) continue;
        // Mappers work in place, so each entry needs a fresh copy of the input; otherwise the mix
        // would turn into a chain.
        C x = *c;
        // Unmapping sums the entries' inverses, which in general does not undo map. Half identity
        // and half square take 0.6 to 0.48, and unmapping 0.48 gives 0.24 + 0.346 = 0.586.
        if (inverse)
            e.mapper->unmap(&x);
        else
            e.mapper->map(&x);
        sum.r += e.weight.r * x.r;
        sum.g += e.weight.g * x.g;
        sum.b += e.weight.b * x.b;
        if constexpr (std::is_same<C, rgba>::value) sum.a += x.a;
    }
    *c = sum;
}

} // namespace

void tm_mix::map(rgba* c) const {
    mixInto<rgba, false>(*this, c);
}

void tm_mix::unmap(rgba* c) const {
    mixInto<rgba, true>(*this, c);
}

void tm_mix::map(rgb* c) const {
    mixInto<rgb, false>(*this, c);
}

void tm_mix::unmap(rgb* c) const {
    mixInto<rgb, true>(*this, c);
}

namespace {

// A depth in the mode's scale. A negative depth counts as 0 in the logarithmic mode, and the
// inverse mode sends non-positive depths (and not-a-number) to the far end.
float zScale(int mode, float x) {
    if (mode == z_tone_mapper::modeLog) {
        if (!(x > 0.0f)) x = 0.0f;
        return x < FLT_MAX ? std::log(x + 1.0f) : std::log(x);
    }
    if (mode == z_tone_mapper::modeInverse) {
        if (!(x > 0.0f)) return FLT_MAX;
        // FLT_MAX and above count as infinitely far and give exactly 0.
        if (x >= FLT_MAX) return 0.0f;
        return 1.0f / x;
    }
    return x;
}

} // namespace

// The limits are scaled first and ordered afterwards, because the inverse mode reverses them: near
// 1 and far 4 become 1 and 0.25, and are stored as nearZ = 0.25 and farZ = 1. The values are
// swapped along with their limits.
void z_tone_mapper::set(int m, float nz, float fz, float vn, float vf) {
    mode = m;
    nz = zScale(m, nz);
    fz = zScale(m, fz);
    if (nz < fz) {
        nearZ = nz;
        farZ = fz;
        valueNear = vn;
        valueFar = vf;
    } else {
        nearZ = fz;
        farZ = nz;
        valueNear = vf;
        valueFar = vn;
    }
    // Equal limits would make map divide by 0. A unit range with the same value at both ends gives
    // that value for any depth.
    if (nearZ == farZ) {
        valueNear = valueFar = nearZ == 0.0f ? vf : vn;
        nearZ = 0.0f;
        farZ = 1.0f;
    }
}

float z_tone_mapper::map(float z) const {
    z = zScale(mode, z);
    // Clamps the scaled depth into the range; NaN fails z > nearZ and counts as nearZ.
    float d = (z > nearZ ? (z < farZ ? z : farZ) : nearZ) - nearZ;
    // Limits 1 and 11 with values 0 and 1 take z = 6 to 5 / 10 = 0.5. With farZ at FLT_MAX the
    // values are ignored and the distance above nearZ is returned.
    if (farZ < FLT_MAX) d = (valueFar - valueNear) * d / (farZ - nearZ) + valueNear;
    return d < toneMapCeiling ? d : toneMapCeiling;
}

// Each break leads to the linear mapper at the end, so unsuitable parameters and unknown kinds
// still give a product.
ToneMapper* MToneMapDescription::getToneMapper(MShaderCompileContext& ctx) const {
    if (!ctx.allocator()) return nullptr;
    bool unit = a == 1.0f && b == 1.0f;
    switch (kind) {
    case kindGamma:
    case kindVGamma: {
        float p = 1.0f / b;
        // map raises to p and unmap to 1 / p, so both must be positive and finite. A tiny b such
        // as 1e-40 fails because 1 / b overflows.
        if (unit || !positiveFinite(a) || !positiveFinite(p) || !positiveFinite(1.0f / p)) break;
        if (kind == kindGamma) return ctx.make<tm_gamma_exposure>(p, a);
        return ctx.make<tm_v_gamma_exposure>(p, a);
    }
    case kindExponential:
    case kindVExponential:
        if (unit || !positiveFinite(a) || !positiveFinite(b)) break;
        // b is negated because the curve needs a falling exponential to rise from 0 towards a.
        if (kind == kindExponential) return ctx.make<tm_exp_exposure>(a, -b);
        return ctx.make<tm_v_exp_exposure>(a, -b);
    case kindLimitDr:
        // True for NaN alone; zero, negative and infinite limits are accepted.
        if (a != a) break;
        return ctx.make<tm_limitdr>(a);
    case kindVLimitDr:
        if (a != a) break;
        return ctx.make<tm_v_limitdr>(a);
    case kindDesaturate:
        // Zero and negative amounts pass, the latter moving colours away from the mean. NaN fails
        // both comparisons and is refused.
        if (!(b <= FLT_MAX && b >= -FLT_MAX)) break;
        return ctx.make<tm_desaturate>(b);
    case kindGammaAlpha:
    case kindVGammaAlpha:
        if (unit || !positiveFinite(a) || !positiveFinite(b) || !positiveFinite(1.0f / a) ||
            !positiveFinite(1.0f / b))
            break;
        // b is the power of the colour and a the power of alpha.
        if (kind == kindGammaAlpha) return ctx.make<tm_gamma_alpha>(b, a);
        return ctx.make<tm_v_gamma_alpha>(b, a);
    default:
        break;
    }
    return ctx.make<ToneMapperLinear>();
}

// Answers from the description without building a product. False does not prove that the product
// differs from identity: kind 8 gives false here although getToneMapper makes a linear mapper for
// it.
bool MToneMapDescription::isLinear() const {
    if (kind == kindLinear) return true;
    if (a != 1.0f || b != 1.0f) return false;
    switch (kind) {
    case kindGamma:
    case kindExponential:
    case kindVGamma:
    case kindVExponential:
    case kindGammaAlpha:
    case kindVGammaAlpha:
        return true;
    default:
        return false;
    }
}
