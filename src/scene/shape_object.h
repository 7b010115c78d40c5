// One render object of an object group: a shape with the surface and blend it is drawn with.
// Objects live in their group's arena and are freed with it, never one by one. Shapes keep a
// pointer to their object (`ShapeInfo`); the object's first field points back to the shape, and
// a null shape marks an object whose shape was taken out of the group.
#pragma once

class Shape;
class Surface;
class Blend;

struct ShapeObject {
    Shape* shape;          // the object's shape (first field: the octree relies on it)
    float pickProbability; // written by the shape picker; 0 when the object is made
    Surface* surface;
    Blend* blend;          // may be null
    void* extras;          // the object's extras record, null until allocated
};

// What shapes hold for the render object that owns them.
using ShapeInfo = ShapeObject;
