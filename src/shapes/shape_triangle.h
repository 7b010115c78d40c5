// Triangles: six kinds sharing one layout and one intersection routine. Plain and single-sided;
// with a texture-coordinate record and UV-set index; and with per-corner shading normals.
//
// The record holds exactly the precomputed plane the ray test needs (corners, unit normal N and
// offset d with N . P = d for points of the plane, laid out as the convex-polygon record of the
// cell tests, which reads it in place); u, v and interpolated normals are computed only in
// normal(), once per accepted hit.
#pragma once

#include "shapes/box_tests.h"
#include "shapes/ray_lanes.h"
#include "shapes/shape.h"

#include <cmath>
#include <cstdint>
#include <xmmintrin.h>

class ShapeTriangleBase : public Shape, public CtShConstPolyBase<3> {
public:
    // c[0..2] are the corners A, B, C; n the unit face normal normalise((B - A) x (C - A)),
    // offset = n . A.
    float area; // Heron's formula at init

    // Two-sided test: one plane division and three edge tests. A ray exactly through an edge or
    // a corner hits.
    void collide_ds(OctTravers* r) const;
    // One-sided: only rays arriving on the side the normal points to.
    void collide_ss(OctTravers* r) const;

protected:
    ShapeTriangleBase() = default;
};

class ShapeTriangle : public ShapeTriangleBase {
public:
    // Stores the corners and computes the plane and the area.
    void init(vec const& a, vec const& b, vec const& c);
    // Recomputes plane and area from the stored corners.
    void init();

    void collide(OctTravers* r) const override { collide_ds(r); }
    void normal(OctTravers* r) const override;
    void getVertices(RayCore const& r, vec* corners) const override;
    int pathPickRandVectorSize() const override { return 2; }
    float pathPick(p_ver* v) const override { return pathPickOnPathPickRnd(v); }
    float pathPick(p_ver* v, float const* rnd) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPickChance(p_ver const* v, float* rnd) const override;
    uint32_t debugId() const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeTriangle>; }
    void serialize(Rebiner* r) const override;
    int id() const override { return SHAPE_ID_TRIANGLE; }
    int shapeFilterFlags() const override {
        return SHAPE_FILTER_ANY | SHAPE_FILTER_TRIANGLE | (object ? SHAPE_FILTER_OBJECT : 0);
    }
    vec getPos(float time) const override;
    float countArea() const override;
    // The corner box; 0 (no geometry) for a degenerate triangle, whose plane is not finite and
    // which no ray can hit.
    int cubes(ShapeCubesInfo const& info) const override;
    // The plane is finite (else cubes answers 0); the box of the corners.
    bool planeFinite() const {
        return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && std::isfinite(offset);
    }
    void cornerBox(Cube* box) const {
        box->set(c[0]);
        box->expand(c[1]);
        box->expand(c[2]);
    }
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    void octSizeInfo(OctSizeInfo* out) const override;
    // A kind that changes one of the octree answers above (or countArea) answers null instead.
    ShapeTriangle const* octPlainTriangle() const override { return this; }
    void draw(CubeDrawInfo& d) const override;
    bool multiIntersection() const override { return false; }
    int copySelfSize() const override { return int(sizeof(ShapeTriangle)); }
    // Scan conversion of the projected corners (both sides; the single-sided kinds skip a
    // triangle seen from behind).
    void rasterize(RasterizeThread& rt) const override { rasterizeDs(rt); }
    void rasterizeDs(RasterizeThread& rt) const;
    void rasterizeSs(RasterizeThread& rt) const;
    void center(vec* out) const override { *out = getPos(0.0f); }

    // The energy grid lies in polar form about the corner with the smallest angle (the apex):
    // sectors fan out from it, rings run parallel to the opposite edge.
    struct CornerIndices {
        uint8_t i[3]; // apex first
    };
    void findNrgCorners(CornerIndices* out) const;
    // The corner indices packed one byte each, apex in the lowest byte (never 0); nothing is
    // allocated.
    intptr_t allocNrgExtras(MultiByteAllocator& a) const override;
    // (sectors + 1) x (rings + 1) faces, ring after ring; 0 for a degenerate triangle or a cell
    // size that would make more than maxNrgFaces faces.
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override;
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override;
    static constexpr int maxNrgFaces = 1 << 26;

protected:
    // Picks the point of the weights rnd[0], rnd[1] of A and B (folded back into the triangle
    // when their sum exceeds 1) into the vertex's ray record: position, normals, object and
    // shape; the third normal slot and the word after it only when thirdSlot is set. Writes
    // the weights used.
    void pickPoint(p_ver* v, float const* rnd, bool thirdSlot, float* u, float* w) const;
    float pickChance() const;
};

class ShapeTriangleSingleSide : public ShapeTriangle {
public:
    void collide(OctTravers* r) const override { collide_ss(r); }
    void rasterize(RasterizeThread& rt) const override { rasterizeSs(rt); }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeTriangleSingleSide>; }
    int id() const override { return SHAPE_ID_TRIANGLE_SS; }
    int copySelfSize() const override { return int(sizeof(ShapeTriangleSingleSide)); }
};

class ShapeTriangleUv : public ShapeTriangle {
public:
    uv_data deltas;   // weights of A and B: u = U . (P - C), v = V . (P - C)
    uint64_t uvIndex; // texture-coordinate set the surfaces use

    void init(vec const& a, vec const& b, vec const& c, uint64_t uvSet);
    // Rebuilds the weight gradients from the stored corners and normal.
    void count_deltas() { deltas.init(this->c, n); }

    void normal(OctTravers* r) const override;
    void get_deltas(RayCore const&, uv_data* out) const override { *out = deltas; }
    float pathPick(p_ver* v) const override { return pathPickOnPathPickRnd(v); }
    float pathPick(p_ver* v, float const* rnd) const override;
    float pathPickChance(p_ver const* v, float* rnd) const override;
    uint64_t getUvIndex() const override { return uvIndex; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeTriangleUv>; }
    int id() const override { return SHAPE_ID_TRIANGLE_UV; }
    int copySelfSize() const override { return int(sizeof(ShapeTriangleUv)); }

protected:
    // The weights of A and B at the point p of the plane.
    void weights(vec const& p, float* u, float* v) const {
        vec q = p - this->c[2];
        *u = dot(deltas.U, q);
        *v = dot(deltas.V, q);
    }
};

class ShapeTriangleUvSingleSide : public ShapeTriangleUv {
public:
    void collide(OctTravers* r) const override { collide_ss(r); }
    void rasterize(RasterizeThread& rt) const override { rasterizeSs(rt); }
    ShapeCollideFn getCollidePointer() const override {
        return &shapeCollideEntry<ShapeTriangleUvSingleSide>;
    }
    int id() const override { return SHAPE_ID_TRIANGLE_UV_SS; }
    int copySelfSize() const override { return int(sizeof(ShapeTriangleUvSingleSide)); }
};

class ShapeTriangleUvNormal : public ShapeTriangleUv {
public:
    vec NA, NB, NC; // corner shading normals

    // As the UV kind; the three corner normals start as the face normal.
    void init(vec const& a, vec const& b, vec const& c, uint64_t uvSet);
    // Scales the corner normals to unit length; a zero normal becomes (1, 0, 0).
    void fix_normals();

    // Shading normal interpolated from the corners (and its screen derivatives with ray
    // differentials); clears RAYF_SHADOW_INTERP.
    void normal(OctTravers* r) const override;
    float pathPick(p_ver* v) const override { return pathPickOnPathPickRnd(v); }
    float pathPick(p_ver* v, float const* rnd) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeTriangleUvNormal>; }
    int id() const override { return SHAPE_ID_TRIANGLE_UV_NORMAL; }
    int copySelfSize() const override { return int(sizeof(ShapeTriangleUvNormal)); }

protected:
    vec interpolated(float u, float v) const { return NA * u + NB * v + NC * (1.0f - u - v); }
    // Derivative of the normalised interpolated normal n for a hit point step dP.
    vec nderrive_u(vec const& n, vec const& dP) const;
};

class ShapeTriangleUvNormalSingleSide : public ShapeTriangleUvNormal {
public:
    void collide(OctTravers* r) const override { collide_ss(r); }
    void rasterize(RasterizeThread& rt) const override { rasterizeSs(rt); }
    ShapeCollideFn getCollidePointer() const override {
        return &shapeCollideEntry<ShapeTriangleUvNormalSingleSide>;
    }
    int id() const override { return SHAPE_ID_TRIANGLE_UV_NORMAL_SS; }
    int copySelfSize() const override { return int(sizeof(ShapeTriangleUvNormalSingleSide)); }
};

// The three edge tests of polyEdgesPass<3> (lane i for the edge from corner i to the next),
// each lane doing exactly the scalar test's operations, with lane 3 repeating edge 2. Returns the
// lanes whose edge has the line outside, as a movemask (bit 3 set whenever bit 2 is).
inline int triangleEdgesOutside(vec const* c, vec const& o, vec const& d, float s) {
    // The corners by coordinate: lanes A, B, C, C of each axis, and the next corner of each
    // (B, C, A, A). The loads stay within the three corners.
    __m128 const v0 = _mm_loadu_ps(&c[0].x); // Ax Ay Az Bx
    __m128 const v1 = _mm_loadu_ps(&c[1].y); // By Bz Cx Cy
    __m128 const cz = _mm_load_ss(&c[2].z);
    __m128 const ax = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 2, 3, 0));
    __m128 const ay =
        _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1)), v1, _MM_SHUFFLE(3, 3, 2, 0));
    __m128 const az =
        _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2)), cz, _MM_SHUFFLE(0, 0, 2, 0));
    __m128 const bx = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(0, 0, 2, 1));
    __m128 const by = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(0, 0, 2, 1));
    __m128 const bz = _mm_shuffle_ps(az, az, _MM_SHUFFLE(0, 0, 2, 1));
    __m128 const dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
    // e = a - b; q = a + b - o * 2
    __m128 const ex = _mm_sub_ps(ax, bx), ey = _mm_sub_ps(ay, by), ez = _mm_sub_ps(az, bz);
    __m128 const qx = _mm_sub_ps(_mm_add_ps(ax, bx), _mm_set1_ps(o.x * 2.0f));
    __m128 const qy = _mm_sub_ps(_mm_add_ps(ay, by), _mm_set1_ps(o.y * 2.0f));
    __m128 const qz = _mm_sub_ps(_mm_add_ps(az, bz), _mm_set1_ps(o.z * 2.0f));
    // cross(e, d) . q * s
    __m128 const kx = _mm_sub_ps(_mm_mul_ps(ey, dz), _mm_mul_ps(ez, dy));
    __m128 const ky = _mm_sub_ps(_mm_mul_ps(ez, dx), _mm_mul_ps(ex, dz));
    __m128 const kz = _mm_sub_ps(_mm_mul_ps(ex, dy), _mm_mul_ps(ey, dx));
    __m128 const w = _mm_mul_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(kx, qx), _mm_mul_ps(ky, qy)), _mm_mul_ps(kz, qz)), _mm_set1_ps(s));
    return _mm_movemask_ps(_mm_cmpgt_ps(w, _mm_setzero_ps()));
}

// The plane test, then the edge tests of polyEdgesPass<3> in vector lanes: the answers are those
// of the plane test followed by polyEdgesPass<3>, to the bit. In the benchmark over half the tests
// end at the range test (mostly planes behind the start), so the edges stay behind its branch:
// working them out whatever the distance, for one branch on both answers, measured slower, and
// so did an earlier exit on the signs of the division's operands.
// The two plane dot products n . O and n . D are formed side by side in lanes (n followed by the
// offset, O by the direction): the same sums as dot(), with fewer instructions.
inline void ShapeTriangleBase::collide_ds(OctTravers* r) const {
    vec const& D = r->direction;
    vec const& O = r->origin;
    __m128 const dots = rayLanes::sums2(_mm_mul_ps(rayLanes::loadWithNext(n), rayLanes::loadWithNext(O)),
                                        _mm_mul_ps(rayLanes::loadWithNext(n), rayLanes::loadWithZero(D)));
    float den = rayLanes::lane1(dots);
    // den = 0 gives an infinite or undefined t, which the range test rejects.
    float t = (offset - rayLanes::lane0(dots)) / den;
    if (!(t > r->minDist && t < r->dist)) return;
    if (triangleEdgesOutside(c, O, D, den) & 7) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeTriangleBase*>(this);
}

inline void ShapeTriangleBase::collide_ss(OctTravers* r) const {
    vec const& D = r->direction;
    vec const& O = r->origin;
    float den = dot(D, n);
    if (den > 0.0f) { // meets the back
        // Light from a light stops there: it is lost, as a diffuse back turns nothing back.
        if (r->flags & RAYF_FROM_LIGHT) collide_ds(r);
        return;
    }
    float t = (offset - dot(n, O)) / den;
    if (!(t > r->minDist && t < r->dist)) return;
    vec o2 = O * 2.0f;
    bool outside = false;
    for (int i = 0; i < 3; i++) {
        vec const& a = c[i];
        vec const& b = c[i < 2 ? i + 1 : 0];
        outside |= !(dot(cross(a - b, D), a + b - o2) >= 0.0f);
    }
    if (outside) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeTriangleBase*>(this);
}
