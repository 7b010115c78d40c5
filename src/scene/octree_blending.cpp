// The shadow walk: light from a light source to a shaded point passes every object that lies on
// the segment between them, each one filtering it through its blend. The walk finds the
// crossings in ray order with the same leaf walk as the nearest-hit search, restarting behind
// each crossing, so it never allocates, locks or recurses either.

#include "shapes/collide_writes.h"
#include "shapes/ray_copy.h"
#include "shapes/ray_root.h"
#include "scene/octree.h"
#include "scene/point_light_buffer.h"
#include "shapes/shadow_shaft.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"
#include "scene/blend_interface.h"
#include "shapes/surface_interface.h"

#include <cstdint>
#include <cstring>

namespace {

// The scene's environment filtering the stretch of the segment from s to the ray's distance.
// No environment filters shadow rays (the aerial perspective changes only the colours that rays
// bring back): the stretch is clear.
inline bool environmentFilter(OctTraversBlend&, float) {
    return true;
}

// The walk itself, inline in the shadow tests of the lights, which walk once for each probe.
inline __attribute__((always_inline)) bool shadowWalk(Octree const& tree, OctTraversBlend* b) {
    // The blend record carries the ray as the blends see it; the walk handed it a walk record.
    OctTravers* r = static_cast<OctTravers*>(b->ray);
    float const end = r->dist;
    float start = r->minDist;
    ShapeObject* const noHit = r->root ? r->root->noHit : nullptr;
    r->hitShape = nullptr;
    r->obj = noHit;
    tree.startWalk(*r);
    tree.core.collideAll(r);
    while (Shape* s = r->hitShape) {
        float const t = r->dist;
        r->hitPoint = r->origin + r->direction * t;
        s->normal(r);
        environmentFilter(*b, start);
        r->minDist = t;
        r->dist = end;
        r->flags |= RAYF_BLENDING;
        r->walkFlags |= OctTravers::walkResumed;
        // A hit its shape refused (a clip map) filters nothing; an object without a blend
        // passes the light unchanged.
        ShapeObject const* o = r->obj;
        if (o != noHit && o && o->blend && !o->blend->smodifycol(*b, start)) {
            Octree::endWalk(*r);
            return false;
        }
        start = t;
        r->hitShape = nullptr;
        r->obj = noHit;
        r->nextCollide8t();
        if (tree.core.staticList) oct_list::collideStatic(tree.core.staticList, r);
    }
    Octree::endWalk(*r);
    return environmentFilter(*b, start);
}

} // namespace

bool Octree::blending(OctTraversBlend* b) const {
    return shadowWalk(*this, b);
}

bool Octree::blending(RayCore& ray, rgb* filter) const {
    OctTravers r;
    copyRay(r, ray);
    OctTraversBlend b{&r, filter};
    bool pass = blending(&b);
    copyRay(ray, r);
    return pass;
}

namespace {

// Whether the shape stops all light on the walk record's segment by itself: asked alone, it has a
// hit inside the segment, its normal accepts the hit, and the blend of its object there stops the
// light with nothing left, whatever reaches it (a filter of 1 comes out exactly 0 in every
// channel, as an opaque object's does). The walk meets that crossing too, unless something
// nearer stops the light first; either way nothing passes, and the light is black. On true the
// record holds the crossing as the walk leaves it when it stops there; on false, `touched` tells
// whether the test wrote the record's hit fields.
// A walk in place (keep) also keeps in `kept` the ray as the test found it, for the walk to start
// from again when the test touched the record and did not stop the light. Most tests miss, and a
// shape whose test writes nothing but a hit's distance and shape leaves nothing to keep then: its
// record is kept only once it has hit, with those two as they were.
template <bool keep>
inline __attribute__((always_inline)) bool stopsAlone(Shape const* s, OctTravers* r, bool& touched,
                                                      RayCore& kept) {
    float const end = r->dist;
    float const start = r->minDist;
    ShapeObject* const noHit = r->root ? r->root->noHit : nullptr;
    touched = false;
    bool hitOnly = false;
    if (keep)
        hitOnly = collideKnownKinds(s, r, [&] { copyRay(kept, *r); });
    else
        s->collideEntry(s, r);
    Shape* const hit = r->hitShape;
    if (!hit) return false;
    touched = true;
    if (keep && hitOnly) {
        copyRay(kept, *r);
        kept.dist = end;
        kept.hitShape = nullptr;
    }
    // The steps of the walk at a crossing (Octree::blending above).
    float const t = r->dist;
    r->hitPoint = r->origin + r->direction * t;
    hit->normal(r);
    r->minDist = t;
    r->dist = end;
    r->flags |= RAYF_BLENDING;
    r->walkFlags |= OctTravers::walkResumed;
    ShapeObject const* o = r->obj;
    if (o == noHit || !o || !o->blend) return false;
    rgb left(1.0f, 1.0f, 1.0f);
    OctTraversBlend alone{r, &left};
    if (o->blend->smodifycol(alone, start)) return false;
    // Exactly +0 (a bit pattern of 0) in every channel: nothing passes, whatever came before.
    uint32_t bits[3];
    std::memcpy(&bits[0], &left.r, 4);
    std::memcpy(&bits[1], &left.g, 4);
    std::memcpy(&bits[2], &left.b, 4);
    return (bits[0] | bits[1] | bits[2]) == 0;
}

// The shadow walk behind a remembered blocker on the walk record r. The copying walk hands in the
// ray as given (r is a copy of it); the walk in place hands in room for stopsAlone to keep it in.
// A test of the remembered shape that wrote the record's hit fields without stopping the light
// starts the walk from given again.
template <bool inPlace>
inline __attribute__((always_inline)) bool rememberedWalk(Octree const& tree, OctTravers& r, RayCore& given,
                                                          rgb* filter, Shape** blocker) {
    r.hitShape = nullptr;
    r.obj = r.root ? r.root->noHit : nullptr;
    if (Shape const* last = *blocker) {
        bool touched;
        if (stopsAlone<inPlace>(last, &r, touched, given)) {
            *filter = rgb(0.0f, 0.0f, 0.0f);
            return false;
        }
        if (touched) {
            copyRay(r, given);
            r.walkFlags = 0;
        }
    }
    OctTraversBlend b{&r, filter};
    bool pass = shadowWalk(tree, &b);
    // A walk that an object stopped, with no light left, ends with that object's shape as the
    // hit: it is asked first next time. One that passed leaves the remembered shape as it was.
    if (!pass && r.hitShape && filter->r == 0.0f && filter->g == 0.0f && filter->b == 0.0f)
        *blocker = r.hitShape;
    return pass;
}

} // namespace

bool Octree::blending(RayCore& ray, rgb* filter, Shape** blocker) const {
    OctTravers r;
    copyRay(r, ray);
    bool pass = rememberedWalk<false>(*this, r, ray, filter, blocker);
    copyRay(ray, r);
    return pass;
}

// The walk state a new record starts with is set below field by field: a field added to the walk
// record, or one taken from it, changes its size, and the list below must follow.
static_assert(sizeof(OctTravers) == 424, "blendingInPlace sets every field of a new record's walk state");

bool Octree::blendingInPlace(OctTravers& r, rgb* filter, Shape** blocker) const {
    // The walk state of a new record; what a walk reads of the rest it writes first.
    r.walkFlags = 0;
    r.walkGeneration = 0;
    // Room for the ray as handed in, kept for a test of the remembered shape that writes the hit
    // fields and does not stop the light (its hit fields and what it was handed differ from the
    // ray's as given only where the walk writes them before it reads them).
    RayCore given;
    return rememberedWalk<true>(*this, r, given, filter, blocker);
}

namespace {

// How a shape tested alone on a shadow ray answered (see Octree::shaftBlendingInPlace).
enum class Alone { missed, stopped, walked };

// The shape asked alone: it stops all light (black), it misses the ray, or it touched it without
// stopping the light, and a refused hit or a blend that lets light through leaves the order of the
// crossings to decide, which the walk knows: the ray is walked from what it was handed. `pass` is
// the answer where the shape did not miss.
inline __attribute__((always_inline)) Alone askAlone(Octree const& tree, Shape* s, OctTravers& r,
                                                     RayCore& given, rgb* filter, Shape** blocker,
                                                     bool& pass) {
    bool touched;
    if (stopsAlone<true>(s, &r, touched, given)) {
        *filter = rgb(0.0f, 0.0f, 0.0f);
        pass = false;
        return Alone::stopped;
    }
    if (!touched) return Alone::missed;
    copyRay(r, given);
    pass = tree.blendingInPlace(r, filter, blocker);
    return Alone::walked;
}

// The end of a shadow ray that nothing met.
bool passedUntouched(OctTravers& r) {
    r.hitShape = nullptr;
    r.obj = r.root ? r.root->noHit : nullptr;
    return true;
}

} // namespace

// `given` is read only after stopsAlone wrote it (before a test that may write more than a hit,
// or at the first hit), which the compiler cannot follow through the inlined tests.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool Octree::shaftBlendingInPlace(OctTravers& r, rgb* filter, Shape** blocker,
                                  ShadowShaft const& shaft) const {
    if (!shaft.gathered()) return blendingInPlace(r, filter, blocker);
    r.walkFlags = 0;
    r.walkGeneration = 0;
    // The walk would test every one of these shapes that lies along the ray, and no other: when
    // none of them meets the ray alone, the walk meets nothing and the light passes; when one
    // stops all light alone, the walk ends black, at it or at something nearer.
    RayCore given;
    bool pass;
    for (int i = 0; i < shaft.count; i++)
        if (askAlone(*this, shaft.shapes[i], r, given, filter, blocker, pass) != Alone::missed) return pass;
    return passedUntouched(r);
}

bool Octree::pointBlendingInPlace(OctTravers& r, rgb* filter, Shape** blocker, PointLightBuffer const& buffer,
                                  vec const& point) const {
    r.walkFlags = 0;
    r.walkGeneration = 0;
    // A record that comes in unset: the tests below write its hit only when they hit.
    r.hitShape = nullptr;
    r.obj = r.root ? r.root->noHit : nullptr;
    RayCore given;
    bool pass;
    // The shape that stopped the light's last ray first, as the walk asks it: most shadowed rays
    // end here, without reading the buffer.
    Shape* const last = *blocker;
    if (last && askAlone(*this, last, r, given, filter, blocker, pass) != Alone::missed) return pass;
    Shape* list[PointLightBuffer::capacity];
    int const n = buffer.listFor(r, point, list);
    if (n < 0) {
        // The remembered shape missed the ray: the walk need not ask it again.
        Shape* none = nullptr;
        pass = blendingInPlace(r, filter, &none);
        if (none) *blocker = none;
        return pass;
    }
    for (int i = 0; i < n; i++) {
        if (list[i] == last) continue;
        Alone const a = askAlone(*this, list[i], r, given, filter, blocker, pass);
        if (a == Alone::stopped) *blocker = list[i];
        if (a != Alone::missed) return pass;
    }
    return passedUntouched(r);
}
#pragma GCC diagnostic pop
