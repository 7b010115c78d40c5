#include "shading/texture_layers.h"

#include <cmath>

namespace {

inline rgb mixRgb(rgb const& x, rgb const& c, float a) {
    return rgb(x.r * a + c.r * (1.0f - a), x.g * a + c.g * (1.0f - a), x.b * a + c.b * (1.0f - a));
}

// (1 - x) p + x B over all four components.
inline vec_bump mixBump(vec_bump const& p, vec_bump const& B, float x) {
    return vec_bump{p.v * (1.0f - x) + B.v * x, p.value * (1.0f - x) + B.value * x};
}

inline float sqrtPositive(float v) {
    return v > 0.0f ? std::sqrt(v) : 0.0f;
}

inline float divideBlend(float L, float c) {
    float k = 2.0f / (c + 1.0f);
    return (k * L + k - 1.0f) / 3.0f;
}

} // namespace

void t_hyb_opacity::layerColour(rgba* L, rgb const& c, RayCore const& r) const {
    *L = rgba(c.r, c.g, c.b, 1.0f);
    texture->getcol(L, r);
}

float t_hyb_opacity::layerBump(vec_bump* B, vec_bump const& p, RayCore const& r) const {
    *B = p;
    return texture->getBump(B, r) * opacity;
}

void t_hyb_opacity::getcol(rgba* out, RayCore const& r) const {
    next->getcol(out, r);
    rgb below(0.0f, 0.0f, 0.0f);
    layer_modifycol(out, &below, r);
}

float t_hyb_opacity::getBump(vec_bump* out, RayCore const& r) const {
    next->getBump(out, r);
    vec_bump below{vec(0.0f, 0.0f, 0.0f), 0.0f};
    layer_shift_fast(out, &below, r);
    return 1.0f;
}

void t_hyb_normal::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    *below = *c;
    *c = mixRgb(L, *c, L.a * opacity);
}

void t_hyb_normal::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    vec_bump B;
    float x = layerBump(&B, *p, r);
    *q = *p;
    *p = mixBump(*p, B, x);
}

void t_hyb_additive::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    float a = L.a * opacity;
    *below = *c;
    *c = mixRgb(rgb(L.r + c->r, L.g + c->g, L.b + c->b), *c, a);
}

void t_hyb_additive::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    vec_bump B;
    float x = layerBump(&B, *p, r);
    *q = *p;
    *p = mixBump(*p, vec_bump{B.v + p->v, B.value + p->value}, x);
}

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
    p->value = p->value * (1.0f - x);
    *q = B;
}

void t_hyb_difference::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    float a = L.a * opacity;
    *below = *c;
    *c = mixRgb(rgb(std::fabs(L.r - c->r), std::fabs(L.g - c->g), std::fabs(L.b - c->b)), *c, a);
}

void t_hyb_difference::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    vec_bump B;
    float x = layerBump(&B, *p, r);
    vec d(std::fabs(B.v.x - p->v.x), std::fabs(B.v.y - p->v.y), std::fabs(B.v.z - p->v.z));
    *q = *p;
    *p = mixBump(*p, vec_bump{d, B.value}, x);
}

void t_hyb_multiplicative::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    float a = L.a * opacity;
    *below = *c;
    *c = mixRgb(rgb(sqrtPositive(L.r * c->r), sqrtPositive(L.g * c->g), sqrtPositive(L.b * c->b)), *c, a);
}

void t_hyb_multiplicative::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    vec_bump B;
    float x = layerBump(&B, *p, r);
    vec m(B.v.x * p->v.x, B.v.y * p->v.y, B.v.z * p->v.z);
    *q = *p;
    *p = mixBump(*p, vec_bump{m, B.value}, x);
}

void t_hyb_divide::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    float a = L.a * opacity;
    *below = *c;
    *c = mixRgb(rgb(divideBlend(L.r, c->r), divideBlend(L.g, c->g), divideBlend(L.b, c->b)), *c, a);
}

void t_hyb_divide::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    vec_bump B;
    float x = layerBump(&B, *p, r);
    vec f(divideBlend(B.v.x, p->v.x), divideBlend(B.v.y, p->v.y), divideBlend(B.v.z, p->v.z));
    *q = *p;
    *p = mixBump(*p, vec_bump{f, B.value}, x);
}

void t_hyb_alpha2::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    *c = mixRgb(*below, *c, (1.0f - L.a) * opacity);
}

void t_hyb_alpha2::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    rgba L = rgba(0.0f, 0.0f, 0.0f, 1.0f);
    texture->getcol(&L, r);
    *p = mixBump(*p, *q, (1.0f - L.a) * opacity);
}

void t_hyb_alpha1::layer_modifycol(rgb* c, rgb* below, RayCore const& r) const {
    rgba L;
    layerColour(&L, *c, r);
    *c = mixRgb(*below, *c, (1.0f - (L.r + L.g + L.b) / 3.0f) * opacity);
}

void t_hyb_alpha1::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const& r) const {
    rgba L = rgba(0.0f, 0.0f, 0.0f, 1.0f);
    texture->getcol(&L, r);
    *p = mixBump(*p, *q, (1.0f - (L.r + L.g + L.b) / 3.0f) * opacity);
}

void t_hyb_black::layer_modifycol(rgb* c, rgb* below, RayCore const&) const {
    *below = *c;
    *c = rgb(0.0f, 0.0f, 0.0f);
}

void t_hyb_black::layer_shift_fast(vec_bump* p, vec_bump* q, RayCore const&) const {
    *q = *p;
}

void t_hybrid::append(t_hyb_opacity* layer) {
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
    return static_cast<t_hyb_opacity const*>(l->next);
}

} // namespace

void t_hybrid::getcol(rgba* out, RayCore const& r) const {
    rgb c(base.r, base.g, base.b);
    rgb below(0.0f, 0.0f, 0.0f);
    for (t_hyb_opacity const* l = first; l; l = nextLayer(l)) l->layer_modifycol(&c, &below, r);
    *out = rgba(c.r, c.g, c.b, base.a);
}

float t_hybrid::getBump(vec_bump* out, RayCore const& r) const {
    *out = vec_bump{vec(0.0f, 0.0f, 0.0f), 0.0f};
    vec_bump below = *out;
    for (t_hyb_opacity const* l = first; l; l = nextLayer(l)) l->layer_shift_fast(out, &below, r);
    return 1.0f;
}

int t_hybrid::usesMapping() const {
    int bits = 0;
    for (t_hyb_opacity const* l = first; l; l = nextLayer(l))
        if (l->texture) bits |= l->texture->usesMapping();
    return bits;
}
