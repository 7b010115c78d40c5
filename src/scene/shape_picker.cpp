// The area picker: render objects picked in proportion to their shapes' areas.
#include "scene/shape_picker.h"

#include <new>
#include <vector>

#include "scene/octree.h"
#include "shapes/shape.h"
#include "shapes/surface_interface.h"

namespace {

int usesOf(ShapeObject const& o) {
    return o.surface ? o.surface->usesMap(&o) : 0;
}

bool takes(ShapeObject const& o, int mask) {
    return (usesOf(o) & mask) != 0;
}

} // namespace

bool ShapePicker::alloc(uint64_t n) {
    free();
    if (n == 0) return true;
    table = new (std::nothrow) ShapePickerElement[n];
    if (!table) return false;
    count = n;
    return true;
}

void ShapePicker::free() {
    delete[] table;
    table = nullptr;
    count = 0;
}

void ShapePicker::initProbabilities() {
    double sum = 0.0;
    for (uint64_t i = 0; i < count; i++) {
        ShapeObject* o = table[i].object;
        float area = o->shape->countArea();
        o->pickProbability = area;
        sum += area;
    }
    double inv = sum > 0.0 ? 1.0 / sum : 1.0;
    double running = 0.0;
    for (uint64_t i = 0; i < count; i++) {
        ShapeObject* o = table[i].object;
        double area = o->pickProbability;
        running += area;
        o->pickProbability = static_cast<float>(area * inv);
        table[i].cumulative = static_cast<float>(running * inv);
    }
}

void ShapePicker::create(abstract_iterator const& groups, int mask) {
    uint64_t n = 0;
    double total = 0.0;
    // Whether each object is taken, in the walk's order: asking its surface again on the second
    // walk (a call through the surface for each object of the scene) would double the cost of a
    // picker that the photon stages make on one thread while the others wait.
    std::vector<bool> taken;
    abstract_iterator::Cursor c;
    metPassingSurface = false;
    for (ShapeObject* o = groups.next(c); o; o = groups.next(c)) {
        int const uses = usesOf(*o);
        if (uses & USES_TRANSPARENCY) metPassingSurface = true;
        bool const t = (uses & mask) != 0;
        taken.push_back(t);
        if (!t) continue;
        float area = o->shape->countArea();
        o->pickProbability = area;
        total += area;
        n++;
    }
    if (n == 0) return;
    if (!alloc(n)) return;
    double inv = total > 0.0 ? 1.0 / total : 1.0;
    double running = 0.0;
    uint64_t k = 0;
    size_t at = 0;
    abstract_iterator::Cursor d;
    for (ShapeObject* o = groups.next(d); o; o = groups.next(d)) {
        bool const t = at < taken.size() ? taken[at] : takes(*o, mask);
        at++;
        if (!t || k == n) {
            o->pickProbability = 0.0f;
            continue;
        }
        double area = o->pickProbability;
        running += area;
        o->pickProbability = static_cast<float>(area * inv);
        table[k].object = o;
        table[k].cumulative = static_cast<float>(running * inv);
        k++;
    }
}
