// Motion-blurred triangles, rebuilt at each ray's time, with bounds over a cell's whole time span.
#include "shapes/shape_mbtriangle.h"

#include "shapes/ray_root.h"
#include "shapes/box_tests.h"

#include <cstring>

// Collision, corners and the UV normal all take their time from here, so they rebuild the same
// triangle for a ray.
float sh_mbtriangle::rayTime(RayCore const& r) {
    return r.root ? r.root->time : 0.5f;
}

// Reads back the normal that mbcollide stored with keepNormal set; a kind that stores none must
// override this.
void sh_mbtriangle::normal(OctTravers* t) const {
    t->obj = object;
    vec n;
    std::memcpy(&n, t->custom.bytes, sizeof(vec));
    t->Ng = n;
    t->N = n;
    nDerrive(t);
}

// The size copied has to agree with leadingHitBytes.
void sh_mbtriangle::copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const {
    std::memcpy(to->bytes, from.bytes, sizeof(vec));
}

void sh_mbtriangle::getVertices(RayCore const& r, vec* corners) const {
    cornersAt(rayTime(r), corners);
}

bool sh_mbtriangle::animated() const {
    return points->pointAnimated(index[0]) || points->pointAnimated(index[1]) ||
           points->pointAnimated(index[2]);
}

// A triangle lies within any box that holds its corners, so joining the boxes of the three paths
// bounds it at every moment of the span.
int sh_mbtriangle::cubes(ShapeCubesInfo const& info) const {
    Cube box, more;
    points->pathBox(index[0], info.timeStart, info.timeEnd, &box);
    for (int k = 1; k < 3; ++k) {
        points->pathBox(index[k], info.timeStart, info.timeEnd, &more);
        box.expand(more);
    }
    info.box->lower = box.lower;
    info.box->upper = box.upper;
    return 1;
}

bool sh_mbtriangle::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    (void)bb;
    Cube boxes[3];
    for (int k = 0; k < 3; ++k)
        points->pathBox(index[k], cell.t0, cell.t1, &boxes[k]);
    Cube all(boxes[0]);
    all.expand(boxes[1]);
    all.expand(boxes[2]);
    // The joined box is the cheap test, and spares most distant cells the prism.
    if (!all.intersects(cell)) return false;
    ctsh_triangle tri;
    // The middle of the span only orients the prism, for example time 0.4 for a cell from 0.2 to
    // 0.6; the motion itself enters through the three corner boxes.
    cornersAt((cell.t0 + cell.t1) * 0.5f, tri.c);
    tri.n = normalized(cross(tri.c[0] - tri.c[2], tri.c[1] - tri.c[2]));
    // A triangle without an orientation at the middle of the span has no prism to bound it: the
    // boxes have to do.
    if (tri.n.isZero() || !tri.n.isFinite()) return true;
    ctsh_shifted_triangle prism;
    prism.init(boxes, tri);
    return prism.intersects(cell) || prism.cellInside(cell);
}

void sh_uvmbtriangle::normal(OctTravers* t) const {
    vec c[3];
    cornersAt(rayTime(*t), c);
    ShapeTriangleUv tri;
    tri.init(c[0], c[1], c[2], uvIndex);
    tri.ShapeTriangleUv::normal(t);
    // Set after the call, so that the hit ends up with this shape's object and not one from the
    // temporary triangle.
    t->obj = object;
}
