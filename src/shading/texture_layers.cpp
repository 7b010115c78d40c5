// Layered textures: layers over a base colour, each with an opacity and a blending mode.
#include "shading/texture_layers.h"

#include <cmath>

namespace {

// Zero, negative and NaN inputs give 0, because the comparison fails for all three. Products of a
// negative running colour therefore never reach std::sqrt.
inline float sqrtPositive(float v) {
    return v > 0.0f ? std::sqrt(v) : 0.0f;
}

// With L = 1, c = 0 gives k = 2 and (2 + 2 - 1) / 3 = 1, while c = 1 gives k = 1 and 1 / 3, so a
// brighter c lowers the result.
inline float divideBlend(float L, float c) {
    float k = 2.0f / (c + 1.0f);
    return (k * L + k - 1.0f) / 3.0f;
}

} // namespace

void t_hyb_opacity::layerColour(rgba* L, rgb const& c, RayCore const& r) const {
    *L = rgba(c.r, c.g, c.b, 1.0f);
    // texture is used unchecked, so only a mode that never comes here, such as t_hyb_black, can do
    // with a null one.
    texture->getcol(L, r);
}

float t_hyb_opacity::layerBump(vec_bump* B, vec_bump const& p, RayCore const& r) const {
    *B = p;
    // The texture's own weight scales the opacity: 0.5 returned under an opacity of 0.5 blends at
    // 0.25.
    return texture->getBump(B, r) * opacity;
}

void t_hyb_opacity::getcol(rgba* out, RayCore const& r) const {
    next->getcol(out, r);
    // Nothing is known of what lies under next, so a mask mode used by itself fades towards black.
    rgb below(0.0f, 0.0f, 0.0f);
    layer_modifycol(out, &below, r);
}

float t_hyb_opacity::getBump(vec_bump* out, RayCore const& r) const {
    next->getBump(out, r);
    vec_bump below{vec(0.0f, 0.0f, 0.0f), 0.0f};
    layer_shift_fast(out, &below, r);
    // The opacity is already mixed into out, so the caller gets full weight and must not apply it
    // again.
    return 1.0f;
}

void t_hyb_normal::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    blendColour(c, below, r, [](rgba const& L, rgb const&) { return rgb(L); });
}

void t_hyb_normal::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    blendBump(p, q, r, [](vec_bump const& B, vec_bump const&) { return B; });
}

void t_hyb_additive::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    // The mix reduces to c + L a: c = 0.5, L = 0.4 and a = 0.5 give 0.7. Nothing clamps the sum at
    // 1.
    blendColour(c, below, r,
                [](rgba const& L, rgb const& k) { return rgb(L.r + k.r, L.g + k.g, L.b + k.b); });
}

void t_hyb_additive::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    blendBump(p, q, r, [](vec_bump const& B, vec_bump const& k) {
        return vec_bump{B.v + k.v, B.value + k.value};
    });
}

// Written out because blendColour would keep the old colour as the below. The result can go
// negative: c = 0.2, L = 0.4 and a = 0.5 give 0.1 - 0.2 = -0.1.
void t_hyb_substractive::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    float a = L.a * opacity;
    *c = rgb(c->r * (1.0f - a) - L.r * a, c->g * (1.0f - a) - L.g * a, c->b * (1.0f - a) - L.b * a);
    *below = L;
}

void t_hyb_substractive::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    vec_bump B;
    float x = layerBump(&B, *p, r);
    p->v = p->v * (1.0f - x) - B.v * x;
    // B.value is not subtracted here; the value only fades by 1 - x.
    p->value = p->value * (1.0f - x);
    *q = B;
}

void t_hyb_difference::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    blendColour(c, below, r, [](rgba const& L, rgb const& k) {
        return rgb(std::fabs(L.r - k.r), std::fabs(L.g - k.g), std::fabs(L.b - k.b));
    });
}

void t_hyb_difference::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    blendBump(p, q, r, [](vec_bump const& B, vec_bump const& k) {
        return vec_bump{vec(std::fabs(B.v.x - k.v.x), std::fabs(B.v.y - k.v.y), std::fabs(B.v.z - k.v.z)),
                        B.value};
    });
}

void t_hyb_multiplicative::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    blendColour(c, below, r, [](rgba const& L, rgb const& k) {
        return rgb(sqrtPositive(L.r * k.r), sqrtPositive(L.g * k.g), sqrtPositive(L.b * k.b));
    });
}

void t_hyb_multiplicative::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    blendBump(p, q, r, [](vec_bump const& B, vec_bump const& k) {
        // A plain product without the square root of the colour version, so signs survive: -0.5
        // times 0.5 is -0.25.
        return vec_bump{vec(B.v.x * k.v.x, B.v.y * k.v.y, B.v.z * k.v.z), B.value};
    });
}

void t_hyb_divide::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    blendColour(c, below, r, [](rgba const& L, rgb const& k) {
        return rgb(divideBlend(L.r, k.r), divideBlend(L.g, k.g), divideBlend(L.b, k.b));
    });
}

void t_hyb_divide::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    blendBump(p, q, r, [](vec_bump const& B, vec_bump const& k) {
        return vec_bump{vec(divideBlend(B.v.x, k.v.x), divideBlend(B.v.y, k.v.y), divideBlend(B.v.z, k.v.z)),
                        B.value};
    });
}

namespace {

inline float transparency(rgba const& L) {
    return 1.0f - L.a;
}

inline float darkness(rgba const& L) {
    return 1.0f - (L.r + L.g + L.b) / 3.0f;
}

} // namespace

void t_hyb_alpha2::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    // The below is read but not updated, so mask layers in a row fade towards the same colour.
    // With c = 0.8, below 0.2, texture alpha 0.25 and opacity 1, the weight is 0.75 and the result
    // 0.15 + 0.2 = 0.35.
    maskColour(c, *below, r, transparency);
}

void t_hyb_alpha2::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    maskBump(p, *q, r, transparency);
}

void t_hyb_alpha1::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    maskColour(c, *below, r, darkness);
}

void t_hyb_alpha1::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    maskBump(p, *q, r, darkness);
}

// The covered colour goes into the below, so a mask layer on top can bring it back through the
// black. The opacity plays no part.
void t_hyb_black::layer_modifycol(rgb* c, rgb* below, RayCore const&) const {
    *below = *c;
    *c = rgb(0.0f, 0.0f, 0.0f);
}

void t_hyb_black::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const&) const {
    *q = *p;
}

void t_hybrid::append(t_hyb_opacity* layer) {
    // The link lives in the layer, so a layer fits in one stack and only once: appended twice in a
    // row, it would link to itself and the walks would not end.
    layer->next = nullptr;
    if (!tail) {
        first = layer;
    } else {
        *tail = layer;
    }
    tail = &layer->next;
}

namespace {

// The next layer of a stack: every link of a stack is a layer.
inline t_hyb_opacity const* nextLayer(t_hyb_opacity const* l) {
    // The cast is unchecked. It holds because append takes only t_hyb_opacity and replaces the
    // next given to the constructor.
    return static_cast<t_hyb_opacity const*>(l->next);
}

} // namespace

void t_hybrid::getcol(rgba* out, RayCore const& r) const {
    rgb c(base.r, base.g, base.b);
    // A mask as the first layer has no layer beneath it and fades the base towards this black.
    rgb below(0.0f, 0.0f, 0.0f);
    for (t_hyb_opacity const* l = first; l; l = nextLayer(l))
        l->layer_modifycol(&c, &below, r);
    *out = rgba(c.r, c.g, c.b, base.a);
}

float t_hybrid::getBump(vec_bump* out, RayCore const& r) const {
    *out = vec_bump{vec(0.0f, 0.0f, 0.0f), 0.0f};
    vec_bump below = *out;
    for (t_hyb_opacity const* l = first; l; l = nextLayer(l))
        l->layer_shift_fast(out, &below, r);
    return 1.0f;
}

int t_hybrid::usesMapping() const {
    int bits = 0;
    // The textures are asked directly, since the default usesMapping of a layer would follow next
    // through the rest of the stack again.
    for (t_hyb_opacity const* l = first; l; l = nextLayer(l))
        if (l->texture) bits |= l->texture->usesMapping();
    return bits;
}
