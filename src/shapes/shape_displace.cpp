// Displaced patches: a height map's grid placed inside a shell of eight corners and traced.
#include "shapes/shape_displace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shapes/uv_data.h"

namespace {

// Scales a non-zero vector to unit length; a zero vector stays as it is.
vec unitOrZero(vec const& v) {
    // A vector so short that its squared length underflows to 0 also comes back unscaled, so
    // callers must not count on unit length.
    float l2 = v.length2();
    return l2 > 0.0f ? v * (1.0f / std::sqrt(l2)) : v;
}

// Twice the triple product of P - origin, P - Q and the direction, from both ends of the edge.
// The edge tests count 0 as inside: a ray exactly along a grid line or a cell border (camera
// rays over an axis-aligned grid meet many) hits on both sides instead of slipping between.
inline float edgeValue(vec const& P, vec const& Q, vec const& o2, vec const& direction) {
    // Swapping P and Q flips the sign and keeps the size. Two triangles that walk a shared edge in
    // opposite directions therefore get opposite values, and at least one of them accepts the ray.
    return dot(P + Q - o2, cross(P - Q, direction));
}

// The coordinates that uv_data2d_safe::reconstruct takes for the parameter point q: the weights
// of the first two corners, or (in the fall-back modes) the position along and across the
// longest edge, or the offset from the single point.
vec2d safeWeights(uv_data2d_safe const& s, vec2d const* uv, vec2d const& q) {
    auto dot2 = [](vec2d const& a, vec2d const& b) { return a.x * b.x + a.y * b.y; };
    switch (s.mode) {
    case uv_data2d_safe::MODE_REGULAR:
        // The first weight is 0 at uv[1] and the second is 0 at uv[0], which is why each is
        // measured from the other corner.
        return vec2d(dot2(s.U, q - uv[1]), dot2(s.V, q - uv[0]));
    case uv_data2d_safe::MODE_LINE:
        return vec2d(dot2(s.U, q - uv[s.k]), dot2(s.V, q) - s.offset);
    default:
        return q - s.U;
    }
}

} // namespace

// ------------------------------------------------------------------------------------ planes

// The normal is left at its length: t and every sign the tests read are the same for any
// length, and a hit normalises the one it keeps (a square root per hit, not per test).
void ShpDisplace::plane::setPlane(vec const& A, vec const& B, vec const& C, vec const& direction) {
    // The winding A, B, C fixes the side n points to. A negative denominator means the ray runs
    // against n, and 0 means it runs parallel to the plane.
    n = cross(A - C, B - C);
    d = dot(n, B);
    denominator = dot(n, direction);
}

// A parallel ray leaves t at its old value, so the denominator has to be checked before t is read.
void ShpDisplace::plane::collide(OctTravers const& r) {
    denominator = dot(n, r.direction);
    if (denominator != 0.0f) t = (d - dot(n, r.origin)) / denominator;
}

// Expects a negative denominator, for which inside means edge values of 0 or more. A miss is
// recorded by zeroing the denominator, which the init methods turn into their result. The negated
// condition makes a NaN count as a miss.
void ShpDisplace::plane::triangle_check_ss(vec const& A, vec const& B, vec const& C, line const& l) {
    vec o2 = l.origin * 2.0f;
    if (!(edgeValue(A, B, o2, l.direction) >= 0.0f && edgeValue(B, C, o2, l.direction) >= 0.0f &&
          edgeValue(C, A, o2, l.direction) >= 0.0f))
        denominator = 0.0f;
}

// Seen from the back, all edge values change sign together with the denominator, so multiplying by
// it lets one comparison serve both sides.
void ShpDisplace::plane::triangle_check_ds(vec const& A, vec const& B, vec const& C, line const& l) {
    vec o2 = l.origin * 2.0f;
    float s = denominator;
    if (!(edgeValue(A, B, o2, l.direction) * s <= 0.0f && edgeValue(B, C, o2, l.direction) * s <= 0.0f &&
          edgeValue(C, A, o2, l.direction) * s <= 0.0f))
        denominator = 0.0f;
}

// The plane comes from A, B and C alone. D only bounds the area through the last two edges, so t
// ignores any distance of D from that plane.
void ShpDisplace::plane::square_check_ds(vec const& A, vec const& B, vec const& C, vec const& D,
                                         line const& l) {
    vec o2 = l.origin * 2.0f;
    float s = denominator;
    if (!(edgeValue(A, B, o2, l.direction) * s <= 0.0f && edgeValue(B, C, o2, l.direction) * s <= 0.0f &&
          edgeValue(C, D, o2, l.direction) * s <= 0.0f && edgeValue(D, A, o2, l.direction) * s <= 0.0f))
        denominator = 0.0f;
}

// Accepts only rays running against the normal. The negated test also turns away parallel rays and
// NaN, and zeroing the denominator keeps the plane's state in step with the returned false.
bool ShpDisplace::plane::initTriangeHitSs(vec const& A, vec const& B, vec const& C, OctTravers const& r) {
    setPlane(A, B, C, r.direction);
    if (!(denominator < 0.0f)) {
        denominator = 0.0f;
        return false;
    }
    t = (d - dot(n, r.origin)) / denominator;
    // Both ends are excluded, so a triangle at exactly the current hit distance does not replace
    // that hit.
    if (!(r.minDist < t && t < r.dist)) {
        denominator = 0.0f;
        return false;
    }
    triangle_check_ss(A, B, C, line(r.origin, r.direction));
    return denominator != 0.0f;
}

bool ShpDisplace::plane::initTriangeHitDs(vec const& A, vec const& B, vec const& C, OctTravers const& r) {
    setPlane(A, B, C, r.direction);
    if (denominator == 0.0f) return false;
    t = (d - dot(n, r.origin)) / denominator;
    if (!(r.minDist < t && t < r.dist)) {
        denominator = 0.0f;
        return false;
    }
    triangle_check_ds(A, B, C, line(r.origin, r.direction));
    return denominator != 0.0f;
}

// Unlike the triangle versions, this does not compare t with the ray's interval: box::collide_ds
// needs crossings outside it to tell whether the box encloses the interval.
bool ShpDisplace::plane::initSquareHitDs(vec const& A, vec const& B, vec const& C, vec const& D,
                                         OctTravers const& r) {
    setPlane(A, B, C, r.direction);
    if (denominator == 0.0f) return false;
    t = (d - dot(n, r.origin)) / denominator;
    square_check_ds(A, B, C, D, line(r.origin, r.direction));
    return denominator != 0.0f;
}

// ---------------------------------------------------------------------------- coordinates

void ShpDisplace::box_coord::tobox2d(box2d* out, float s) const {
    // s is the side of a cell in parameter units: x = 3 with s = 0.25 gives the span 0.75 to 1.
    out->lower = vec2d(float(x) * s, float(y) * s);
    out->upper = vec2d(float(x + 1) * s, float(y + 1) * s);
}

// The order must match the base table in replicate4, since the traversal pairs child k's corners
// with coordinate k. Cell (3, 1) gives (6, 2), (7, 2), (7, 3), (6, 3).
void ShpDisplace::box_coord::fill_subboxes_xy(box_coord** out) const {
    *out[0] = box_coord{2 * x, 2 * y};
    *out[1] = box_coord{2 * x + 1, 2 * y};
    *out[2] = box_coord{2 * x + 1, 2 * y + 1};
    *out[3] = box_coord{2 * x, 2 * y + 1};
}

void ShpDisplace::box_coord::fill_subboxes_xy(box_coord* out) const {
    box_coord* p[4] = {out, out + 1, out + 2, out + 3};
    fill_subboxes_xy(p);
}

// ----------------------------------------------------------------------------------- boxes

void ShpDisplace::box::initNonPlanar(vec const (*q)[4]) {
    for (int s = 0; s < 2; ++s) {
        vec const* P = q[s];
        vec* out = s == 0 ? c : t;
        // The fourth corner is moved along this normal into the plane of the first three, because
        // the face test takes its plane from three corners. If those three lie on one line, n is
        // zero and the fourth corner stays where it is.
        vec n = unitOrZero(cross(P[0] - P[2], P[1] - P[2]));
        out[0] = P[0];
        out[1] = P[1];
        out[2] = P[2];
        out[3] = P[3] - n * (dot(n, P[3]) - dot(n, P[0]));
    }
}

void ShpDisplace::box::triangles_init(vec const (*tri)[3], vec2d const* uv, vec2d const* at) {
    uv_data2d_safe s;
    s.init(uv);
    for (int i = 0; i < 4; ++i) {
        // The same weights serve both caps, so c[i] and t[i] belong to the same parameter point.
        // Points of the unit square outside the triangle are extrapolated.
        vec2d w = safeWeights(s, uv, at[i]);
        s.reconstruct(w, tri[0], &c[i]);
        s.reconstruct(w, tri[1], &t[i]);
    }
}

// Corner 0 stays fixed and corner 2 is rebuilt from the two scaled edges, so each cap becomes a
// parallelogram whatever its corner 2 was before.
void ShpDisplace::box::scale(vec2d const& s) {
    for (vec* q : {c, t}) {
        vec eu = (q[1] - q[0]) * s.x;
        vec ev = (q[3] - q[0]) * s.y;
        q[1] = q[0] + eu;
        q[3] = q[0] + ev;
        q[2] = q[0] + eu + ev;
    }
}

void ShpDisplace::box::region(box2d const& r, box* out) const {
    // The corners run (low, low), (high, low), (high, high), (low, high), the same order as in
    // replicate4.
    const float u[4] = {r.lower.x, r.upper.x, r.upper.x, r.lower.x};
    const float v[4] = {r.lower.y, r.lower.y, r.upper.y, r.upper.y};
    for (int i = 0; i < 4; ++i) {
        out->c[i] = lowerAt(u[i], v[i]);
        out->t[i] = upperAt(u[i], v[i]);
    }
}

void ShpDisplace::box::replicate4(box2d const& r, box** out) const {
    // The nine points of the 3 x 3 split, shared by the children that meet there.
    const float us[3] = {r.lower.x, (r.lower.x + r.upper.x) * 0.5f, r.upper.x};
    const float vs[3] = {r.lower.y, (r.lower.y + r.upper.y) * 0.5f, r.upper.y};
    vec lo[3][3], up[3][3];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            lo[j][i] = lowerAt(us[i], vs[j]);
            up[j][i] = upperAt(us[i], vs[j]);
        }
    // Child k's lowest parameter point, then its corners (low, low), (high, low), (high, high),
    // (low, high) as offsets from it.
    const int base[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) {
            // Child 2, corner 3: base (1, 1) plus offset (0, 1) gives iu = 1, iv = 2, the point at
            // middle u and high v. Child 3 reads the same entry as its corner 2, so neighbours
            // meet without a gap.
            int iu = base[k][0] + corner[i][0], iv = base[k][1] + corner[i][1];
            out[k]->c[i] = lo[iv][iu];
            out[k]->t[i] = up[iv][iu];
        }
}

void ShpDisplace::box::replicate4(box2d const& r, box* out) const {
    box* p[4] = {out, out + 1, out + 2, out + 3};
    replicate4(r, p);
}

bool ShpDisplace::box::collide_ds(OctTravers const& r) const {
    vec const* f[6][4] = {{&c[0], &c[1], &c[2], &c[3]}, {&t[3], &t[2], &t[1], &t[0]},
                          {&t[0], &t[1], &c[1], &c[0]}, {&t[1], &t[2], &c[2], &c[1]},
                          {&t[2], &t[3], &c[3], &c[2]}, {&t[3], &t[0], &c[0], &c[3]}};
    // Collects crossings outside the interval. With limits 0 and 5 and crossings at -1 and 8, no
    // face is hit in range, yet the whole interval lies inside the box and the result is true.
    // With no crossing at all, lo stays above hi and the result is false.
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (auto const& q : f) {
        plane p;
        if (!p.initSquareHitDs(*q[0], *q[1], *q[2], *q[3], r)) continue;
        if (r.minDist < p.t && p.t < r.dist) return true;
        lo = std::min(lo, p.t);
        hi = std::max(hi, p.t);
    }
    // No face within the interval: the ray may still start inside the box.
    return lo < r.minDist && r.minDist < hi;
}

// ------------------------------------------------------------------------------ traversal

void ShpDisplace::mesh_3x3_grid::init(box const& root, DisplaceMap const& m, int size) {
    const float inv = 1.0f / float(size);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Rows of p follow y and columns follow x; three points a side make the 2 x 2 grid
            // cells of one level 0 node.
            int px = x0 + j, py = y0 + i;
            root.locate_pixel(float(px) * inv, float(py) * inv, m.heightAt(px, py), &p[i][j]);
        }
}

void ShpDisplace::mesh_3x3_grid::collide(OctTravers& r) const {
    // A one-sided grid stops light from a light on either side, as a one-sided triangle does.
    const bool ds = shape->doubleSided != 0 || (r.flags & RAYF_FROM_LIGHT);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col) {
            for (int second = 0; second < 2; ++second) {
                // Both triangles share the diagonal from (row, col) to (row + 1, col + 1) and wind
                // the same way, so their normals agree on a flat map. grid_corners must use the
                // same split.
                vec const& A = p[row][col];
                vec const& B = second ? p[row + 1][col] : p[row + 1][col + 1];
                vec const& C = second ? p[row + 1][col + 1] : p[row][col + 1];
                plane pl;
                bool hit = ds ? pl.initTriangeHitDs(A, B, C, r) : pl.initTriangeHitSs(A, B, C, r);
                if (!hit) continue;
                // Shortening the ray at once means later triangles and boxes are accepted only if
                // they are nearer, so the last hit written is the nearest.
                r.dist = pl.t;
                r.hitShape = const_cast<ShpDisplace*>(shape);
                HitData& h = hitData(r.custom);
                // The complement marks the cell's second triangle and still works for column 0:
                // column 5 is stored as 5 or -6, column 0 as 0 or -1.
                h.column = second ? ~(x0 + col) : x0 + col;
                h.row = y0 + row;
                h.normal = unitOrZero(pl.n);
            }
        }
}

void ShpDisplace::travers_state::travers(box& b) {
    DisplaceMap::MinMax mm = map->cell(level, b.coord.x, b.coord.y);
    // A level 0 node covers two grid cells a side and goes to its triangles without a box test.
    // Coordinate 3 means pixels 6, 7 and 8.
    if (level == 0) {
        mesh_3x3_grid g;
        g.shape = shape;
        g.x0 = 2 * b.coord.x;
        g.y0 = 2 * b.coord.y;
        g.init(*root, *map, size);
        g.collide(*ray);
        return;
    }
    // Narrows the node's shell to the heights that occur in it. Both old corners are copied first
    // because each new one is mixed from the two. This changes b in place, which is why descend
    // works on a copy.
    for (int i = 0; i < 4; ++i) {
        vec lo = b.c[i], up = b.t[i];
        b.c[i] = lo * (1.0f - mm.min) + up * mm.min;
        b.t[i] = lo * (1.0f - mm.max) + up * mm.max;
    }
    if (!b.collide_ds(*ray)) return;

    // The children are cut from the root over the node's absolute region.
    box2d region;
    // A node at level l spans 2^(l + 1) pixels. With size 16 and level 2, step is 8, so cell (1,
    // 0) covers u from 0.5 to 1 and v from 0 to 0.5.
    b.coord.tobox2d(&region, float(step) / float(size));
    box kids[4];
    root->replicate4(region, kids);
    box_coord coords[4];
    b.coord.fill_subboxes_xy(coords);
    int order[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; ++k) {
        kids[k].coord = coords[k];
        kids[k].hit_order(ray->direction);
    }
    // Insertion sort by rising key. The order affects the cost, not the nearest distance found: a
    // hit in an early child shortens the ray, and the box tests of the later ones can then reject
    // more.
    for (int i = 1; i < 4; ++i)
        for (int j = i; j > 0 && kids[order[j]].key < kids[order[j - 1]].key; --j)
            std::swap(order[j], order[j - 1]);

    // step and level are shared by the whole recursion, so they describe the children during the
    // loop and must be restored afterwards, or the caller's remaining siblings would read the
    // wrong map level.
    step /= 2;
    --level;
    for (int k : order)
        travers(kids[k]);
    step *= 2;
    ++level;
}

void ShpDisplace::descend(OctTravers* r, box const& root, box const& node, int32_t level) const {
    // step follows from level, so level must be the one that node.coord is counted in; root must
    // be the box of the whole grid, from which children are cut.
    travers_state st{level, int32_t(1) << (level + 1), int32_t(1) << levels, r, map, this, &root};
    box b = node;
    st.travers(b);
}

// --------------------------------------------------------------------------------- normals

vec ShpDisplace::count_vertex_normal(vec const& V, vec const& A, vec const& B, vec const& C, vec const& D,
                                     vec const& fallback) {
    // A, B, C and D must go round V in the order +x, +y, -x, -y, which gives the sum the same side
    // as the triangles' own normals. Each face counts equally whatever its area, and a neighbour
    // that coincides with V adds nothing.
    vec a = A - V, b = B - V, c = C - V, d = D - V;
    vec n =
        unitOrZero(cross(b, a)) + unitOrZero(cross(c, b)) + unitOrZero(cross(d, c)) + unitOrZero(cross(a, d));
    return n.length2() > 0.0f ? unitOrZero(n) : fallback;
}

vec ShpDisplace::grid_point(box const& b, int i, int j) const {
    // Left of or above the grid the border point itself is returned, so count_vertex_normal gets a
    // zero edge there and drops the two faces that use it. The high side is not clamped here.
    i = std::max(i, 0);
    j = std::max(j, 0);
    const float inv = 1.0f / float(int32_t(1) << levels);
    vec p;
    b.locate_pixel(float(i) * inv, float(j) * inv, map->heightAt(i, j), &p);
    return p;
}

void ShpDisplace::grid_corners(box const& b, int32_t column, int32_t row, int* gx, int* gy,
                               vec* points) const {
    // Undoes the marking made by the grid's collide: -6 is the second triangle of column 5. The
    // corners are the ones that were tested, listed in a different order.
    const int x = column >= 0 ? column : ~column;
    if (column >= 0) {
        gx[0] = x, gy[0] = row;
        gx[1] = x + 1, gy[1] = row;
        gx[2] = x + 1, gy[2] = row + 1;
    } else {
        gx[0] = x, gy[0] = row + 1;
        gx[1] = x + 1, gy[1] = row + 1;
        gx[2] = x, gy[2] = row;
    }
    for (int k = 0; k < 3; ++k)
        points[k] = grid_point(b, gx[k], gy[k]);
}

void ShpDisplace::get_triangle(box const& b, int32_t column, int32_t row, vec* points, vec* normals,
                               vec const& fallback) const {
    int gx[3], gy[3];
    grid_corners(b, column, row, gx, gy, points);
    for (int k = 0; k < 3; ++k) {
        const int i = gx[k], j = gy[k];
        // The neighbours are passed as +x, +y, -x, -y, the order count_vertex_normal relies on.
        normals[k] = count_vertex_normal(points[k], grid_point(b, i + 1, j), grid_point(b, i, j + 1),
                                         grid_point(b, i - 1, j), grid_point(b, i, j - 1), fallback);
    }
}

void ShpDisplace::normalSmooth(OctTravers* r, box const* b, vec2d* pixel) const {
    r->obj = object;
    HitData const& h = hitData(r->custom);
    r->Ng = h.normal;
    r->N = h.normal;
    // Without a box or a ready map the facet normal stands and *pixel keeps the caller's value.
    // The weights are needed for the pixel even when smoothing is off.
    if (b && (smooth || pixel) && mapReady()) {
        vec P[3];
        int gx[3], gy[3];
        grid_corners(*b, h.column, h.row, gx, gy, P);
        // The hit's weights on corners 1 (alpha) and 2 (beta) of the grid triangle.
        vec e1 = P[1] - P[0], e2 = P[2] - P[0], w = r->hitPoint - P[0];
        float e11 = dot(e1, e1);
        float alpha = 0.0f, beta = 0.0f;
        if (e11 > 0.0f) {
            // Takes the part of e2 along e1 away, so beta can be read off on its own, and alpha
            // follows once beta's share is removed. With e1 = (2, 0, 0), e2 = (2, 4, 0) and w =
            // (2, 2, 0), e2p is (0, 4, 0), beta 8 / 16 = 0.5 and alpha 2 / 4 = 0.5.
            vec e2p = e2 - e1 * (dot(e1, e2) / e11);
            float e22 = dot(e2p, e2p);
            beta = e22 > 0.0f ? dot(w, e2p) / e22 : 0.0f;
            alpha = dot(w - e2 * beta, e1) / e11;
            if (smooth) {
                vec N[3];
                for (int k = 0; k < 3; ++k) {
                    const int i = gx[k], j = gy[k];
                    N[k] = count_vertex_normal(P[k], grid_point(*b, i + 1, j), grid_point(*b, i, j + 1),
                                               grid_point(*b, i - 1, j), grid_point(*b, i, j - 1), h.normal);
                }
                vec n = N[0] * (1.0f - alpha - beta) + N[1] * alpha + N[2] * beta;
                // If the corner normals cancel out, N stays the facet normal set above.
                if (n.length2() > 0.0f) r->N = unitOrZero(n);
            }
        }
        // With a first edge of zero length both weights are still 0, and this gives corner 0's
        // pixel.
        if (pixel)
            *pixel = vec2d(float(gx[0]) + float(gx[1] - gx[0]) * alpha + float(gx[2] - gx[0]) * beta,
                           float(gy[0]) + float(gy[1] - gy[0]) * alpha + float(gy[2] - gy[0]) * beta);
        if (smooth) r->flags &= ~uint32_t(RAYF_SHADOW_INTERP);
    }
    nDerrive(r);
}

void ShpDisplace::copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const {
    // Copies just the HitData part of the storage; the remaining bytes of the target stay as they
    // were.
    hitData(*to) = hitData(from);
}

const char* ShpDisplace::mapProblem(DisplaceMap const* m) {
    if (!m) return "Displace map required";
    // The triangle's init divides by width - 1 and height - 1, so a side of one pixel would divide
    // by zero.
    if (m->width() < 2 || m->height() < 2) return "Displace map must have at least 2 x 2 pixels";
    return nullptr;
}

bool ShpDisplace::initBase(DisplaceMap* m, char smoothFlag, char doubleSidedFlag) {
    // A map refused here leaves the shape unchanged, whereas a failing displaceInit comes after
    // the map and flags have been stored.
    if (mapProblem(m)) return false;
    map = m;
    smooth = smoothFlag;
    doubleSided = doubleSidedFlag;
    if (!m->displaceInit()) return false;
    levels = m->levelCount();
    mapWidth = m->width();
    mapHeight = m->height();
    m->noteShapeSize();
    // At least one level is needed, as traversal starts at levels - 1 or below.
    return levels > 0;
}

// ------------------------------------------------------------------------------- triangle

bool ShpDisplaceTriangle::init(DisplaceMap* m, vec const (*corners)[3], vec2d const* uv, char smoothFlag,
                               char doubleSidedFlag) {
    if (!initBase(m, smoothFlag, doubleSidedFlag)) return false;
    solid.init(corners);
    const vec2d at[4] = {vec2d(0, 0), vec2d(1, 0), vec2d(1, 1), vec2d(0, 1)};
    start.triangles_init(corners, uv, at);
    start.coord = box_coord{0, 0};
    // Pixel px lies at parameter px / S of the scaled box, which is uv px / (width - 1).
    const float S = float(int32_t(1) << levels);
    const float wm = float(m->width() - 1), hm = float(m->height() - 1);
    // With a width of 5 and S = 8 the factor is 8 / 4 = 2: pixel 4 sits at 4 / 8 of the scaled
    // box, which is u = 1. This must come before region(), which reads the scaled corners.
    start.scale(vec2d(S / wm, S / hm));

    float u0 = std::min({uv[0].x, uv[1].x, uv[2].x}), u1 = std::max({uv[0].x, uv[1].x, uv[2].x});
    float v0 = std::min({uv[0].y, uv[1].y, uv[2].y}), v1 = std::max({uv[0].y, uv[1].y, uv[2].y});
    box_coord cell;
    findLevel(u0 * wm, v0 * hm, u1 * wm, v1 * hm, &startLevel, &cell);
    box2d region;
    cell.tobox2d(&region, float(int32_t(1) << (startLevel + 1)) / S);
    // Traversal can begin at this smaller node, but start is still needed as the root, because
    // children and grid points are placed in its parameters.
    start.region(region, &startNode);
    startNode.coord = cell;

    // The corners' map pixels q_k = uv_k (width - 1, height - 1); a point q = q2 + w0 (q0 - q2) +
    // w1 (q1 - q2) has the weights M (q - q2), M the inverse of the matrix of those two columns.
    // Corners whose uv span no area give every hit the third corner's weight.
    const float ax = (uv[0].x - uv[2].x) * wm, bx = (uv[1].x - uv[2].x) * wm;
    const float ay = (uv[0].y - uv[2].y) * hm, by = (uv[1].y - uv[2].y) * hm;
    const float det = ax * by - bx * ay;
    pixelBase = vec2d(uv[2].x * wm, uv[2].y * hm);
    // A determinant can be non-zero and still so small that its inverse overflows; that case is
    // treated like zero area.
    if (det != 0.0f && std::isfinite(1.0f / det)) {
        const float k = 1.0f / det;
        // On a 5 x 5 map with uv (1, 0), (0, 1), (0, 0), det is 16 and the matrix is 0.25 on the
        // diagonal. Pixel (2, 1) then has weights 0.5 and 0.25, leaving 0.25 for the third corner.
        pixelToWeights[0] = by * k, pixelToWeights[1] = -bx * k;
        pixelToWeights[2] = -ay * k, pixelToWeights[3] = ax * k;
    } else {
        pixelToWeights[0] = pixelToWeights[1] = pixelToWeights[2] = pixelToWeights[3] = 0.0f;
    }
    return true;
}

void ShpDisplaceTriangle::normal(OctTravers* r) const {
    // Starting from the third corner's pixel gives u = v = 0 if normalSmooth does not write a
    // pixel.
    vec2d p = pixelBase;
    normalSmooth(r, &start, &p);
    const float dx = p.x - pixelBase.x, dy = p.y - pixelBase.y;
    r->u = pixelToWeights[0] * dx + pixelToWeights[1] * dy;
    r->v = pixelToWeights[2] * dx + pixelToWeights[3] * dy;
    r->uvIndex = uvIndex;
}

void ShpDisplaceTriangle::findLevel(float x0, float y0, float x1, float y1, int32_t* level,
                                    box_coord* cell) const {
    // A little margin keeps a footprint that ends on a cell border (up to rounding) in both
    // neighbours' parent.
    const float eps = 1.0e-3f;
    x0 -= eps, y0 -= eps, x1 += eps, y1 += eps;
    int32_t l = levels - 1;
    box_coord at{0, 0};
    while (l > 0) {
        const float half = float(int32_t(1) << l); // the child cells' size in pixels
        // The low corner chooses the child and the test below checks that the whole footprint
        // fits. With levels = 3, pixels 5 to 6 fit the child 4 to 8, but the margin pushes the end
        // past 6, so child 4 to 6 is refused and the result is level 1, cell 1.
        box_coord next{2 * at.x + (x0 >= float(2 * at.x + 1) * half ? 1 : 0),
                       2 * at.y + (y0 >= float(2 * at.y + 1) * half ? 1 : 0)};
        bool fits = x0 >= float(next.x) * half && x1 <= float(next.x + 1) * half &&
                    y0 >= float(next.y) * half && y1 <= float(next.y + 1) * half;
        if (!fits) break;
        at = next;
        --l;
    }
    *level = l;
    *cell = at;
}

void ShpDisplaceTriangle::collide(OctTravers* r) const {
    if (!mapReady()) return;
    // Where the ray is inside the prism.
    line l(r->origin, r->direction);
    // The start values are reversed so that a ray with no crossing fails the lo <= hi test below.
    float lo = SHAPE_NO_HIT, hi = -SHAPE_NO_HIT;
    for (auto const& slot : solid.t) {
        if (slot.disabled()) continue;
        float h = slot.collide_ds(r->minDist, l);
        if (!(h < SHAPE_NO_HIT)) continue;
        lo = std::min(lo, h);
        hi = std::max(hi, h);
    }
    if (!(lo <= hi)) return;
    const float savedMin = r->minDist, savedDist = r->dist;
    // One crossing: the ray starts inside. The margin covers the walls between neighbouring
    // triangles, which their prisms split along different diagonals.
    const float margin = (hi - lo) * 1.0e-3f + std::fabs(hi) * 1.0e-6f;
    // With two different crossings the search starts just before the entry, though not before the
    // caller's start distance. For lo = 100 and hi = 110 the margin is about 0.0101, giving a
    // range of about 99.99 to 110.01.
    const float from = lo < hi ? std::max(savedMin, lo - margin) : savedMin;
    if (!(from < savedDist)) return;
    const float clip = std::min(savedDist, hi + margin);
    r->minDist = from;
    r->dist = clip;
    descend(r, start, startNode, startLevel);
    r->minDist = savedMin;
    // Accepted hits are strictly nearer than clip, so an unchanged distance means a miss. The
    // caller's limit must then come back, or the ray would stay cut off at this prism for the
    // shapes after it.
    if (!(r->dist < clip)) r->dist = savedDist;
}

int ShpDisplaceTriangle::cubes(ShapeCubesInfo const& info) const {
    Cube* b = info.box;
    b->lower = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    b->upper = vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int cap = 0; cap < 2; ++cap)
        for (vec const& p : solid.t[cap].c) {
            // A corner that is not finite makes the result 0, and the box is then only partly
            // grown and must not be used.
            if (!p.isFinite()) return 0;
            b->expand(p);
        }
    return 1;
}

bool ShpDisplaceTriangle::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    if (!Shape::octCollide(bb, cell)) return false;
    // The displaced surface can lie anywhere between the caps, so a cell wholly inside the prism
    // counts although it touches none of its faces.
    return solid.intersects(cell) || solid.cellInside(cell);
}

// ----------------------------------------------------------------------------------- quad

bool ShpDisplaceQuad::init(DisplaceMap* m, vec const (*corners)[4], char smoothFlag, char doubleSidedFlag) {
    if (!initBase(m, smoothFlag, doubleSidedFlag)) return false;
    shell.initNonPlanar(corners);
    shell.coord = box_coord{0, 0};
    return true;
}

void ShpDisplaceQuad::collide(OctTravers* r) const {
    if (!mapReady()) return;
    // The shell is both root and first node, at the top level where one cell spans the whole grid.
    // The ray is not clipped beforehand as it is for the triangle.
    descend(r, shell, shell, levels - 1);
}

int ShpDisplaceQuad::cubes(ShapeCubesInfo const& info) const {
    Cube* b = info.box;
    b->lower = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    b->upper = vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (vec const* q : {shell.c, shell.t})
        for (int i = 0; i < 4; ++i) {
            // As for the triangle, a corner that is not finite gives 0 and leaves the box
            // unfinished.
            if (!q[i].isFinite()) return 0;
            b->expand(q[i]);
        }
    return 1;
}

bool ShpDisplaceQuad::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    if (!Shape::octCollide(bb, cell)) return false;
    // The solid is rebuilt from the shell for each call, and as with the triangle a cell fully
    // inside it counts as touched.
    ctsh_shifted_quad solid;
    solid.init(shell.c, shell.t);
    return solid.intersects(cell) || solid.cellInside(cell);
}
