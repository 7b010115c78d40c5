// Motion-blurred triangles: mesh triangles whose corners move during the exposure. They keep the
// mesh's moving points and three point indices, and rebuild the triangle on the stack at the
// time of each ray; the octree gets a bound that holds the triangle over a cell's whole time
// span. Plain, with a UV set, and with corner normals, each two-sided and single-sided.
#pragma once

#include "shapes/shape_triangle.h"
#include "shapes/timed_points.h"

class sh_mbtriangle : public Shape {
public:
    void init(TimedPoints const* map, uint64_t i0, uint64_t i1, uint64_t i2) {
        points = map;
        index[0] = i0;
        index[1] = i1;
        index[2] = i2;
    }

    // The two-sided triangle at the ray's time; a hit keeps that triangle's unit normal.
    void collide(OctTravers* t) const override { mbcollide<ShapeTriangle, 1>(t); }
    // The normal kept at the hit.
    void normal(OctTravers* t) const override;
    void getVertices(RayCore const& r, vec* corners) const override;
    bool animated() const override;
    // The box around the three points' paths over the requested time span.
    int cubes(ShapeCubesInfo const& info) const override;
    // Whether the prism that holds the triangle over the cell's time span meets the cell.
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    bool multiIntersection() const override { return false; }
    void copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const override;
    int leadingHitBytes() const override { return int(sizeof(vec)); }
    int id() const override { return 32; }
    int copySelfSize() const override { return int(sizeof(sh_mbtriangle)); }

    // The corners at a time.
    void cornersAt(float time, vec* c) const {
        for (int k = 0; k < 3; ++k)
            points->getVecTime(time, index[k], &c[k]);
    }
    // The stack triangle of kind Tri at the ray's time takes the ray; keepNormal stores its unit
    // normal in the hit data. The stack triangle's address never outlives the call: a hit on it
    // becomes a hit on this shape at once.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    template <class Tri, char keepNormal> void mbcollide(OctTravers* t) const {
        vec c[3];
        cornersAt(rayTime(*t), c);
        Tri tri;
        tri.ShapeTriangle::init(c[0], c[1], c[2]);
        tri.Tri::collide(t);
        if (t->hitShape != &tri) return;
        t->hitShape = const_cast<sh_mbtriangle*>(this);
        if (keepNormal) *reinterpret_cast<vec*>(t->custom.bytes) = tri.n;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    static float rayTime(RayCore const& r);

    TimedPoints const* points = nullptr;
    uint64_t index[3] = {};
};

class sh_mbtriangle_ss : public sh_mbtriangle {
public:
    void collide(OctTravers* t) const override { mbcollide<ShapeTriangleSingleSide, 1>(t); }
    int id() const override { return 33; }
    int copySelfSize() const override { return int(sizeof(sh_mbtriangle_ss)); }
};

class sh_uvmbtriangle : public sh_mbtriangle {
public:
    void collide(OctTravers* t) const override { mbcollide<ShapeTriangleUv, 0>(t); }
    // The normal, weights and UV set of the triangle at the ray's time.
    void normal(OctTravers* t) const override;
    void copyHitData(_is_shape_custom_storage*, _is_shape_custom_storage const&) const override {}
    int leadingHitBytes() const override { return 0; }
    uint64_t getUvIndex() const override { return uvIndex; }
    int id() const override { return 34; }
    int copySelfSize() const override { return int(sizeof(sh_uvmbtriangle)); }

    uint64_t uvIndex = 0;
};

class sh_uvmbtriangle_ss : public sh_uvmbtriangle {
public:
    void collide(OctTravers* t) const override { mbcollide<ShapeTriangleUvSingleSide, 0>(t); }
    int id() const override { return 35; }
    int copySelfSize() const override { return int(sizeof(sh_uvmbtriangle_ss)); }
};

// The corner normals are kept for their creator; shading uses the flat normal of the triangle at
// the ray's time, as the UV kinds do.
class sh_intmbtriangle : public sh_uvmbtriangle {
public:
    int id() const override { return 36; }
    int copySelfSize() const override { return int(sizeof(sh_intmbtriangle)); }

    TimedPoints const* normals = nullptr;
    uint64_t normalIndex[3] = {};
};

class sh_intmbtriangle_ss : public sh_intmbtriangle {
public:
    void collide(OctTravers* t) const override { mbcollide<ShapeTriangleSingleSide, 0>(t); }
    int id() const override { return 37; }
    int copySelfSize() const override { return int(sizeof(sh_intmbtriangle_ss)); }
};
