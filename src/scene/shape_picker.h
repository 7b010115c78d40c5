// The area picker: a table of render objects whose cumulative values grow with their shapes'
// areas, so that a uniform number picks a shape in proportion to its area. Emitting and receiving
// geometry (photon delivery) and sky-portal selections are picked through it. Building writes
// each object's own share into the object's pick probability, which the density of a point
// reached by tracing is later read from.
//
// Tables are built and freed on the scene-building thread only; render threads only pick.
#pragma once

#include <cstdint>

#include "scene/cumulative_pick.h"
#include "shapes/shape_object.h"

class abstract_iterator;

// The surface-use bits an object needs to take part, by picker mode.
enum : int {
    shapePickerMaskMode0 = 0xC3D,
    shapePickerMaskMode1 = 0xC00,
};
using ShapePickerMode = char;
// The mask of a picker mode: 0xC3D for mode 0, 0xC00 for mode 1, 0 (nothing taken) otherwise.
inline int shapePickerMask(ShapePickerMode mode) {
    return mode == 0 ? shapePickerMaskMode0 : mode == 1 ? shapePickerMaskMode1 : 0;
}

// One object of the table and the cumulative probability up to and including it.
class ShapePickerElement : public _fpointsortable {
public:
    float sort_float() const override { return cumulative; }
    ShapeObject* object = nullptr;
    float cumulative = 0.0f;
};

class ShapePicker {
public:
    ShapePicker() = default;
    ~ShapePicker() { free(); }
    ShapePicker(ShapePicker const&) = delete;
    ShapePicker& operator=(ShapePicker const&) = delete;

    // Frees the old table and makes n empty elements that the caller fills with objects; false
    // (and an empty picker) when the table cannot be made.
    bool alloc(uint64_t n);
    // Probabilities proportional to the elements' areas, written into the objects and summed
    // into the elements in order. A total area that is not positive divides by 1.
    void initProbabilities();
    // Rebuilds the table over the objects of the iterated groups whose surface's map-use bits
    // share one with mask. When none does, the old table is kept. Objects of those groups that
    // are not taken get a pick probability of 0, so that no share of an earlier table stays on
    // them.
    void create(abstract_iterator const& groups, int mask);
    void free();

    // The index of the element a uniform number in [0, 1) picks (the first whose cumulative value
    // is not below u, the last one for u beyond the table's end); the table must not be empty.
    uint64_t pick(float u) const {
        uint64_t i = lightPickIndex([this](uint64_t k) { return table[k].cumulative; }, count, u);
        return i < count ? i : count - 1;
    }
    bool empty() const { return count == 0; }

    ShapePickerElement* table = nullptr;
    uint64_t count = 0;
    // Whether the last create() met an object, taken or not, whose surface lets rays through
    // (map-use bit 0x1000): the photon tracer looks past such panes only where a scene has one.
    bool metPassingSurface = false;
};
