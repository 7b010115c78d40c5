// The UV baking camera: each film position is a texture coordinate of one mesh, and its ray
// looks straight at the surface point with that coordinate.
#include "sampling/camera_baker.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "core/prand.h"
#include "shapes/ray_core.h"

namespace {

// A grid coordinate from a UV value; UVs far outside the unit square (or no numbers) are held
// at a distance that keeps the line walks short and the conversion defined.
int gridCoord(float uv, int cells) {
    // With 161 cells a UV of 0.5 gives 80.5 - 0.5, so cell 80. The cast truncates toward zero, so
    // values between -1 and 0 land in cell 0.
    float g = uv * static_cast<float>(cells) - 0.5f;
    const float limit = 4.0f * 65536.0f;
    // Written as a negated comparison so that a NaN, which fails it, also becomes -limit before
    // the cast.
    if (!(g > -limit)) g = -limit;
    if (g > limit) g = limit;
    return static_cast<int>(g);
}

// Twice the signed area of the triangle a, b, p: the sign tells the side of the line a-b on which
// p lies, and 0 means on the line.
float edge(float ax, float ay, float bx, float by, float px, float py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

} // namespace

// ---------------------------------------------------------------- triangle records

int CameraBakerUvData::count() {
    if (p0 == p1 || p0 == p2 || p1 == p2) return 0;
    float du1 = u1 - u0, dv1 = v1 - v0, du2 = u2 - u0, dv2 = v2 - v0;
    float q1 = du1 * du1 + dv1 * dv1;
    // The second UV edge is split into s times the first edge plus an orthogonal rest (t, r). For
    // UVs (0,0), (1,0), (0.5,1), s is 0.5 and the rest is (0, 1), so p2 = p0 + 0.5 * e1 + e2.
    float s = q1 != 0.0f ? (du1 * du2 + dv1 * dv2) / q1 : 0.0f;
    e1 = p1 - p0;
    e2 = (p2 - p0) - e1 * s;
    vec c = cross(p1 - p0, p2 - p0);
    float l2 = c.length2();
    n = l2 > 0.0f ? c * (1.0f / std::sqrt(l2)) : vec(0.0f, 0.0f, 0.0f);
    // Dividing by the squared length makes du * a1 + dv * b1 run from 0 at the first corner to 1
    // at the second; a2 and b2 do the same along the orthogonal rest. Zero-length UV edges get
    // zero terms instead of a division by zero.
    a1 = q1 != 0.0f ? du1 / q1 : 0.0f;
    b1 = q1 != 0.0f ? dv1 / q1 : 0.0f;
    float t = du2 - du1 * s, r = dv2 - dv1 * s;
    float q2 = t * t + r * r;
    a2 = q2 != 0.0f ? t / q2 : 0.0f;
    b2 = q2 != 0.0f ? r / q2 : 0.0f;
    return 1;
}

bool CameraBakerUvData::containsStrictly(float U, float V) const {
    float s0 = edge(u0, v0, u1, v1, U, V);
    float s1 = edge(u1, v1, u2, v2, U, V);
    float s2 = edge(u2, v2, u0, v0, U, V);
    // Either winding is accepted, so mirrored UV layouts work. A point exactly on an edge belongs
    // to neither neighbour; pix2ray then tries shifted positions.
    return (s0 > 0.0f && s1 > 0.0f && s2 > 0.0f) || (s0 < 0.0f && s1 < 0.0f && s2 < 0.0f);
}

// ---------------------------------------------------------------- building

void CameraBaker::init(vec const& eyeAt, axis const& orientation, int w, int h) {
    width = w;
    height = h;
    eye = eyeAt;
    ori = orientation;
    cellSize = 4;
    dilation = 2;
}

namespace {

// Shared by every baker in the process and not synchronised, so it has to be set before load runs.
CameraBakerMeshReader meshReader = nullptr;

} // namespace

void setCameraBakerMeshReader(CameraBakerMeshReader reader) {
    meshReader = reader;
}

bool CameraBaker::load(MeshExt* mesh, char const* uvName) {
    // Dropping the previous mesh first means the reader starts with no records and no grid.
    free();
    if (!mesh || !uvName || !meshReader) return false;
    if (!meshReader(*this, mesh, uvName)) return false;
    prand_ctx generator;
    generator.init(35, 155, 24, 80);
    drawUv(recordCount, &generator);
    // drawUv has no return value; a null cells array is its sign that the grid could not be
    // allocated.
    if (!cells) {
        free();
        return false;
    }
    return true;
}

bool CameraBaker::link(int cell, CameraBakerUvData* t) {
    CameraBakerList* node = nodes.alloc();
    if (!node) return false;
    // Nodes point into records, so that array must neither move nor be released while the grid is
    // in use.
    node->triangle = t;
    node->next = cells[cell];
    cells[cell] = node;
    return true;
}

void CameraBaker::add(int cell, CameraBakerUvData* t) {
    // The marker is set after a successful link, so a cell marked with t really has t in its list.
    if (link(cell, t)) current[cell] = t;
}

void CameraBaker::drawUv(unsigned long triangles, prand_ctx* generator) {
    freeGrid();
    // One extra cell covers the remainder of the division: 640 pixels give 161 cells. The film
    // size and cellSize must be set by init beforehand.
    gx = std::abs(width) / cellSize + 1;
    gy = std::abs(height) / cellSize + 1;
    size_t total = static_cast<size_t>(gx) * static_cast<size_t>(gy);
    current = new (std::nothrow) CameraBakerUvData*[total]();
    next = new (std::nothrow) CameraBakerUvData*[total]();
    cells = new (std::nothrow) CameraBakerList*[total]();
    if (!current || !next || !cells) {
        freeGrid();
        return;
    }
    for (unsigned long i = 0; i < triangles; i++) {
        CameraBakerUvData* t = &records[i];
        int c0[2] = {gridCoord(t->u0, gx), gridCoord(t->v0, gy)};
        int c1[2] = {gridCoord(t->u1, gx), gridCoord(t->v1, gy)};
        int c2[2] = {gridCoord(t->u2, gx), gridCoord(t->v2, gy)};
        drawtriangle_list(generator, c0, c1, c2, t);
    }
}

int CameraBaker::drawtriangle_list(prand_ctx* generator, int const* a, int const* b, int const* c,
                                   CameraBakerUvData* t) {
    (void)generator;
    int const* top = a;
    int const* mid = b;
    int const* bot = c;
    if (mid[1] < top[1]) std::swap(top, mid);
    if (bot[1] < top[1]) std::swap(top, bot);
    if (bot[1] < mid[1]) std::swap(mid, bot);
    // Equal rows would make these divisors 0. Using 1 is harmless, because the row offset they
    // divide is 0 there too.
    int64_t d = bot[1] != top[1] ? bot[1] - top[1] : 1;
    int64_t dUpper = mid[1] != top[1] ? mid[1] - top[1] : 1;
    int64_t dLower = bot[1] != mid[1] ? bot[1] - mid[1] : 1;
    int filled = 0;
    auto span = [&](int row, int64_t xa, int64_t xb) {
        int64_t from = xa < xb ? xa : xb, to = xa < xb ? xb : xa;
        if (from < 0) from = 0;
        if (to > gx - 1) to = gx - 1;
        for (int64_t x = from; x <= to; x++) {
            // Not checked against the marker: both loops below visit the middle corner's row, so a
            // cell there can list t twice. That costs a repeated test in pix2ray but does not
            // change the hit.
            add(static_cast<int>(row * gx + x), t);
            filled++;
        }
    };
    // Column of the top-to-bottom edge at a row, in 64 bits because clamped coordinates can differ
    // by 524288 and their product overflows an int.
    auto longX = [&](int row) { return top[0] + (int64_t(row) - top[1]) * (bot[0] - top[0]) / d; };
    for (int i = top[1] > 0 ? top[1] : 0; i <= (mid[1] < gy - 1 ? mid[1] : gy - 1); i++)
        span(i, longX(i), top[0] + (int64_t(i) - top[1]) * (mid[0] - top[0]) / dUpper);
    for (int j = mid[1] > 0 ? mid[1] : 0; j <= (bot[1] < gy - 1 ? bot[1] : gy - 1); j++)
        span(j, longX(j), mid[0] + (int64_t(j) - mid[1]) * (bot[0] - mid[0]) / dLower);
    // The spans sample an edge once per row and leave gaps on shallow ones. From (0,0) to (9,1),
    // row 0 gets just cell 0 from its span; the line adds cells 1 to 4.
    drawline(top[0], top[1], mid[0], mid[1], t);
    drawline(top[0], top[1], bot[0], bot[1], t);
    drawline(bot[0], bot[1], mid[0], mid[1], t);

    // Grow the triangle's cells by one ring per pass, so that film positions just outside its
    // footprint still find it.
    int minX = a[0], maxX = a[0], minY = a[1], maxY = a[1];
    for (int const* q : {b, c}) {
        minX = q[0] < minX ? q[0] : minX;
        maxX = q[0] > maxX ? q[0] : maxX;
        minY = q[1] < minY ? q[1] : minY;
        maxY = q[1] > maxY ? q[1] : maxY;
    }
    // The margin of 2 matches the default dilation of 2 and has to grow with it. A box wholly off
    // the grid comes out empty, so the passes do nothing.
    minX = minX - 2 > 0 ? minX - 2 : 0;
    minY = minY - 2 > 0 ? minY - 2 : 0;
    maxX = maxX + 2 < gx - 1 ? maxX + 2 : gx - 1;
    maxY = maxY + 2 < gy - 1 ? maxY + 2 : gy - 1;
    for (int pass = 0; pass < dilation; pass++) {
        for (int y = minY; y <= maxY; y++)
            for (int x = minX; x <= maxX; x++) {
                int k = y * gx + x;
                if (current[k] == t) {
                    // Reading current and writing next limits a pass to one ring; marking in place
                    // would let t spread along a whole row at once. A lone cell becomes 5 cells,
                    // then 13.
                    next[k] = t;
                    continue;
                }
                int const nb[4][2] = {{x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1}};
                for (auto const& q : nb) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= gx || q[1] >= gy) continue;
                    if (current[q[1] * gx + q[0]] != t) continue;
                    if (link(k, t)) next[k] = t;
                }
            }
        std::swap(current, next);
    }
    // Counts span cells alone, without the outline or the dilation.
    return filled;
}

void CameraBaker::drawline(int x0, int y0, int x1, int y1, CameraBakerUvData* t) {
    // Bresenham's walk for all directions, with dy held negative. Both steps below may happen in
    // one turn, giving a diagonal move.
    int64_t dx = std::llabs(int64_t(x1) - x0), dy = -std::llabs(int64_t(y1) - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    int64_t x = x0, y = y0;
    for (;;) {
        // Parts off the grid are walked but not stored, which is why gridCoord bounds the
        // coordinates.
        if (x >= 0 && y >= 0 && x < gx && y < gy) {
            int k = static_cast<int>(y * gx + x);
            if (current[k] != t) add(k, t);
        }
        if (x == x1 && y == y1) break;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void CameraBaker::freeGrid() {
    delete[] current;
    delete[] next;
    delete[] cells;
    current = next = nullptr;
    cells = nullptr;
    nodes.free();
}

void CameraBaker::free() {
    freeGrid();
    // The mesh reader must therefore allocate records with new[].
    delete[] records;
    records = nullptr;
    recordCount = 0;
    CameraReversible::free();
}

// ---------------------------------------------------------------- rays

float CameraBaker::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    if (!recordCount || !cells) return 0.0f;
    float W = static_cast<float>(std::abs(width)), H = static_cast<float>(std::abs(height));
    float x = width < 0 ? W - r.x : r.x;
    float y = height < 0 ? H - r.y : r.y;
    // This mapping differs slightly from gridCoord's: on a 640-pixel film x = 320 gives cell 79,
    // while a corner at UV 0.5 was drawn in cell 80. The dilation bridges the difference.
    float fx = (x - 0.5f) / static_cast<float>(cellSize), fy = (y - 0.5f) / static_cast<float>(cellSize);
    int cx = fx > 0.0f ? (fx < static_cast<float>(gx - 1) ? static_cast<int>(fx) : gx - 1) : 0;
    int cy = fy > 0.0f ? (fy < static_cast<float>(gy - 1) ? static_cast<int>(fy) : gy - 1) : 0;
    CameraBakerList const* list = cells[cy * gx + cx];
    if (!list) return 0.0f;
    // The position itself comes first, then its side and diagonal neighbours one pixel away, so a
    // sample on an edge or just outside a footprint still finds a surface. All nine search the
    // same cell's list.
    static const float offsets[9][2] = {{0, 0},   {1, 0},  {0, 1}, {-1, 0}, {0, -1},
                                        {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    CameraBakerUvData const* hit = nullptr;
    float U = 0.0f, V = 0.0f;
    for (auto const& o : offsets) {
        U = (x + o[0]) / W;
        V = (y + o[1]) / H;
        for (CameraBakerList const* l = list; l; l = l->next)
            if (l->triangle->containsStrictly(U, V)) {
                hit = l->triangle;
                break;
            }
        if (hit) break;
    }
    if (!hit) return 0.0f;
    // U and V are those of the offset that hit, so the point lies inside the triangle even when
    // the film position does not.
    float du = U - hit->u0, dv = V - hit->v0;
    float s = du * hit->a1 + dv * hit->b1, t = du * hit->a2 + dv * hit->b2;
    vec P = hit->p0 + hit->e1 * s + hit->e2 * t;
    float m = std::fabs(P.x);
    if (std::fabs(P.y) > m) m = std::fabs(P.y);
    if (std::fabs(P.z) > m) m = std::fabs(P.z);
    // The lift scales with the largest coordinate, as float spacing does: at 100 units it is about
    // 0.006.
    P += hit->n * (m * 0.000061035156f);
    if (ray->flags & RAYF_DIFFERENTIALS) {
        // Rays from one flat triangle are parallel, so their direction does not change across the
        // film.
        ray->rd.dDdx = ray->rd.dDdy = vec(0.0f, 0.0f, 0.0f);
        // A mirrored film runs through texture space the other way.
        float sx = (width < 0 ? -1.0f : 1.0f) / W, sy = (height < 0 ? -1.0f : 1.0f) / H;
        // The derivative of P by U, scaled to one pixel. It is rotated but not moved by eye, being
        // a difference of points.
        ray->rd.dPdx = (hit->e1 * hit->a1 + hit->e2 * hit->a2) * sx * ori;
        ray->rd.dPdy = (hit->e1 * hit->b1 + hit->e2 * hit->b2) * sy * ori;
    }
    ray->origin = P * ori + eye;
    ray->direction = -hit->n * ori;
    return 1.0f;
}
