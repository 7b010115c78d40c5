// The emitting render objects of a scene ordered by cumulative power, and the chance that
// photon-guided gathering picks a point on the emitter a ray hit.
#include "gi/photon_picker.h"

#include <new>

#include "shapes/p_ver.h"
#include "shapes/ray_core.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"

namespace {

// A power that is NaN fails the comparison just as 0 does, so it never enters the running sum.
LightShapeGroupEntryInfo const* emitterOf(ShapeObject const* o) {
    if (!o || !o->extras) return nullptr;
    LightShapeGroupEntryInfo const* e = static_cast<ShapeObjectExtras const*>(o->extras)->lightEntry;
    return e && e->shape && e->power > 0.0f ? e : nullptr;
}

// Both passes of create walk through here, so the counting and the filling apply the same test in
// the same order.
template <class F> void forEachEmitter(SceneHolder const& holder, F&& f) {
    for (SceneHolder::GroupElement* g = holder.firstGroup(); g; g = g->next) {
        if (!g->group) continue;
        MultiAllocatorSmallBase::Pointer p;
        if (!g->group->objects.init_firstl(&p)) continue;
        for (ShapeObject* o = g->group->objects.current(&p); o; o = g->group->objects.next(&p))
            if (LightShapeGroupEntryInfo const* e = emitterOf(o)) f(e);
    }
}

} // namespace

// Only the array is released; the entries it points to belong elsewhere.
void PhotonPicker::free() {
    delete[] elements;
    elements = nullptr;
    count = 0;
}

void PhotonPicker::create(SceneHolder const& holder) {
    // This also sets count to 0, which the second pass needs as its write index.
    free();
    uint64_t n = 0;
    forEachEmitter(holder, [&](LightShapeGroupEntryInfo const*) { n++; });
    if (!n) return;
    elements = new (std::nothrow) PhotonPickerElement[n];
    // With count still 0 the picker reads as empty, and pickProbability returns 0.
    if (!elements) return;
    // Summing in double keeps small powers from vanishing beside a large sum. Powers 2, 1 and 5
    // store 2, 3 and 8.
    double sum = 0.0;
    forEachEmitter(holder, [&](LightShapeGroupEntryInfo const* e) {
        if (count >= n) return;
        sum += e->power;
        elements[count].entry = e;
        elements[count].cumulative = static_cast<float>(sum);
        count++;
    });
}

// With those powers, a hit on the third emitter gives the shape's chance times 5/8. The power is
// read now but the total dates from create, so call create again after powers change.
float PhotonPicker::pickProbability(RayCore const& ray) const {
    if (!count) return 0.0f;
    LightShapeGroupEntryInfo const* e = emitterOf(ray.obj);
    if (!e) return 0.0f;
    float total = elements[count - 1].cumulative;
    if (!(total > 0.0f)) return 0.0f;
    p_ver v{};
    v.ray = ray;
    v.ray.origin = ray.hitPoint; // shapes read a vertex's position from its origin
    return e->shape->pathPickChance(&v) * e->power / total;
}
