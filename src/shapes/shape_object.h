// One render object of an object group: a shape with the surface and blend it is drawn with.
// Objects live in their group's arena and are freed with it, never one by one. Shapes keep a
// pointer to their object (`ShapeInfo`); the object's first field points back to the shape, and
// a null shape marks an object whose shape was taken out of the group.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"

class Shape;
class Surface;
class Blend;

struct ShapeObject {
    Shape* shape;          // the object's shape (first field: the octree relies on it)
    float pickProbability; // written by the shape picker; 0 when the object is made
    Surface* surface;
    Blend* blend; // may be null
    void* extras; // the object's extras record, null until allocated

    // The object's energy grid at a point, mapped into the grid by the shape. Without a colour
    // grid: black and false.
    bool hasNrgColors() const;
    // The colour of the cell holding the point (clamped into the grid).
    bool getNrg(vec const& point, rgb& out) const;
    // Bilinear between the four cell centres nearest the point (wrapping where the shape wraps).
    bool getNrgInterpolated(vec const& point, rgb& out) const;
    // The clamped cell (column, row) holding the point; false without a colour grid.
    bool nrgCell(vec const& point, int* column, int* row) const;
};

// What shapes hold for the render object that owns them.
using ShapeInfo = ShapeObject;
