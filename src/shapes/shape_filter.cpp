// Shapes that stand in for another shape: the filter base and the clip map.
#include "shapes/shape_filter.h"

#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shapes/texture_interface.h"
#include "shapes/surface_interface.h"

void ShapeFilter::wrap(Shape* s) {
    inner = s;
    depth = 1;
    // Filters are only ever built around shapes that exist already, so the chain below is
    // final: its depth is counted once here.
    if (s && s->id() == shapeIdClipMap) depth = static_cast<ShapeFilter const*>(s)->depth + 1;
}

void ShapeFilter::collide(OctTravers* t) const {
    inner->collide(t);
    if (t->hitShape == inner) t->hitShape = const_cast<ShapeFilter*>(this);
}

void ShapeFilter::setObject(ShapeInfo* o) {
    Shape::setObject(o);
    inner->setObject(o);
}

void sh_clipmap_1::init(Shape* s, Texture const* t) {
    threshold = 0.5f;
    wrap(s);
    texture = t;
    flags = t ? t->usesMapping() : 0;
}

void sh_clipmap_1::collide(OctTravers* t) const {
    Shape* before = t->hitShape;
    inner->collide(t);
    if (t->hitShape != before) t->hitShape = const_cast<sh_clipmap_1*>(this);
}

bool sh_clipmap_1::cuts(RayCore const& r) const {
    if (!texture) return false;
    rgba c;
    texture->getcol(&c, r);
    float x = (c.r + c.g + c.b) * 0.333333343f;
    return x > threshold;
}

void sh_clipmap_1::normal(OctTravers* t) const {
    // Bump (0x04), the hit object (0x08) and the corners (0x20) come from the inner normal.
    constexpr int needsNormal = 0x04 | 0x08 | 0x20;
    uint32_t const flagsAtCall = t->flags;
    vec const dPdx = t->rd.dPdx, dPdy = t->rd.dPdy;
    if (flags & needsNormal) inner->normal(t);

    RayCore look = *t;
    look.flags &= ~uint32_t(RAYF_DIFFERENTIALS);
    if ((flags & 0x04) && look.obj && look.obj->surface) {
        look.Ns = look.N;
        look.bump = 0.0f;
        look.flags &= ~uint32_t(RAYF_DIFFERENTIALS | 0x0100u | 0x0004u);
        look.obj->surface->countBump(&look);
    }
    if (cuts(look)) {
        t->obj = t->root ? t->root->noHit : nullptr;
        t->flags = flagsAtCall;
        t->rd.dPdx = dPdx;
        t->rd.dPdy = dPdy;
        return;
    }
    if (flags & (0x04 | 0x08)) return;
    inner->normal(t);
}

float sh_clipmap_1::pathPickChance(p_ver const* v) const {
    if (cuts(v->ray)) return 0.0f;
    return inner->pathPickChance(v);
}
