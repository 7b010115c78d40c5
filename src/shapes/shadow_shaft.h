// The shapes that the shadow rays from one point toward a flat emitter can meet, gathered once for
// all of that point's rays: the octree elements that the shaft between the point and the emitter
// touches give their shapes, less those that provably stay clear of every ray of the shaft. Each
// ray is then tested against that short list instead of walking the tree.
#pragma once

#include "core/vec.h"

class Shape;

struct ShadowShaft {
    // The most shapes a shaft keeps; a shaft that meets more is not gathered, and its rays walk.
    // Sixteen: a short list tested shape by shape still costs a ray a fraction of a walk, and a
    // shaft past a few small blockers (a railing, leaves) still gathers.
    enum { capacity = 16 };

    // What the caller sets: the rays' common origin and the emitter's corners in order around
    // it. Each ray ends at a point of the emitter pushed off it by at most its surface offset.
    vec apex;
    vec corners[4];
    // The render thread that gathers: the big lazy leaves of the tree in the shaft are built with
    // its builder. -1 (none): a shaft that meets one is not gathered.
    int thread = -1;

    // What gathering leaves: the shapes, or count -1 when the shaft was not gathered (the tree
    // cannot tell them all at once, or they are too many).
    Shape* shapes[capacity];
    int count = -1;

    bool gathered() const { return count >= 0; }
};
