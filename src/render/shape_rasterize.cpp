// Shapes drawing themselves into a preview thread's depth buffer. Triangles, the bulk of every
// scene, are scan-converted and meet only their own plane per pixel; every other kind casts one
// camera ray per pixel inside its projected box and runs its own ray test. The shapes reach
// these through the entries the preview registers (shapes/shape_rasterizers.h).
#include "render/shape_rasterize.h"

#include <cfloat>
#include <cmath>

#include "render/rasterize.h"
#include "sampling/camera.h"
#include "shapes/ray_root.h"
#include "shapes/shape.h"
#include "shapes/shape_triangle.h"

namespace {

// The first pixel row (or column) at or after a screen coordinate: rows whose index lies beyond
// the coordinate, the coordinate itself included when it is not above 0.
inline int rowBound(float y) {
    int i = static_cast<int>(y);
    return y > 0.0f ? i + 1 : i;
}

inline int clampInt(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A screen coordinate truncated into int range.
inline int truncated(float v) {
    if (!(v > -1e9f)) return -1000000000;
    if (v > 1e9f) return 1000000000;
    return static_cast<int>(v);
}

} // namespace

void rasterizeShape(Shape const& shape, RasterizeThread& rt) {
    if (!rt.buffer || !rt.camera) return;
    int px0 = rt.x0, px1 = rt.x1, py0 = rt.y0, py1 = rt.y1;
    float nearest = 0.0f;
    CubeTime box;
    InstanceShapeBBoxInfo bb{0};
    int answer = shape.cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
    if (answer > 0) {
        vec corners[8];
        box.corners(corners);
        int minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
        bool anyFront = false, anyBehind = false;
        nearest = FLT_MAX;
        for (vec const& c : corners) {
            cam_pix p;
            rt.camera->pos2pix(c, &p);
            if (p.weight <= 0.0f || !(p.distance > 0.0f)) {
                anyBehind = true;
                continue;
            }
            anyFront = true;
            if (p.distance < nearest) nearest = p.distance;
            int x = truncated(p.x - rt.offsetX), y = truncated(p.y - rt.offsetY);
            if (x < minX) minX = x;
            if (y < minY) minY = y;
            if (x + 1 > maxX) maxX = x + 1;
            if (y + 1 > maxY) maxY = y + 1;
        }
        if (!anyFront) return;
        // A box that reaches behind the camera projects without bounds: every pixel is tested.
        if (anyBehind) {
            nearest = 0.0f;
        } else {
            px0 = clampInt(minX, rt.x0, rt.x1);
            py0 = clampInt(minY, rt.y0, rt.y1);
            px1 = clampInt(maxX + 1, rt.x0, rt.x1);
            py1 = clampInt(maxY + 1, rt.y0, rt.y1);
        }
    } else if (answer == 0) {
        return;
    }
    if (px0 >= px1 || py0 >= py1) return;
    OctTravers& ray = rt.ray;
    ShapeObject* background = ray.root->noHit;
    for (int y = py0; y < py1; y++)
        for (int x = px0; x < px1; x++) {
            RasterizeEntry& e = rt.entry(x, y);
            if (!(nearest < e.depth)) continue;
            rt.countTraversal();
            if (!(rt.pixelRay(x, y) > 0.0f)) continue;
            ray.lightInstance = nullptr;
            for (;;) {
                ray.dist = e.depth;
                ray.hitShape = nullptr;
                ray.obj = background;
                shape.collide(&ray);
                if (!ray.hitShape || !(ray.dist < e.depth)) break;
                ray.hitPoint = ray.origin + ray.direction * ray.dist;
                ray.placeInWorld();
                ray.hitShape->normal(&ray);
                if (ray.obj == background) {
                    // Refused (a cut-out): look on behind it.
                    ray.minDist = ray.dist;
                    continue;
                }
                e.depth = ray.dist;
                e.obj = ray.obj;
                e.shape = ray.hitShape;
                e.flags = RasterizeEntry::normalsKept;
                e.Ng = ray.Ng;
                e.N = ray.N;
                e.Ns = ray.Ns;
                e.u = ray.u;
                e.v = ray.v;
                e.uvIndex = ray.uvIndex;
                break;
            }
        }
}

namespace {

// The projected corners of a triangle: screen points relative to the pixel centres, the smallest
// depth and which corners lie in front of the camera.
struct corner_info {
    vec2d screen[3];
    float nearest;
    bool front[3];
    int frontCount;
};

void projectCorners(RasterizeThread& rt, vec const* c, corner_info& ci) {
    ci.nearest = FLT_MAX;
    ci.frontCount = 0;
    for (int i = 0; i < 3; i++) {
        cam_pix p;
        rt.camera->pos2pix(c[i], &p);
        ci.screen[i] = vec2d(p.x - rt.offsetX, p.y - rt.offsetY);
        if (p.distance < ci.nearest) ci.nearest = p.distance;
        ci.front[i] = p.weight > 0.0f && p.distance > 0.0f;
        if (ci.front[i]) ci.frontCount++;
    }
}

} // namespace

// The covered polygon: the front corners, and for each corner behind the camera, far points in
// the screen direction towards it from each front neighbour; the pixels whose centres it covers
// get the nearer of their entry and the triangle's plane.
static void scanTriangle(ShapeTriangle const& tri, RasterizeThread& rt, corner_info const& ci) {
    if (ci.frontCount == 0) return;
    vec2d poly[4];
    int n = 0;
    for (int i = 0; i < 3; i++) {
        if (ci.front[i]) {
            poly[n++] = ci.screen[i];
            continue;
        }
        int neighbours[2] = {(i + 2) % 3, (i + 1) % 3};
        for (int f : neighbours) {
            if (!ci.front[f]) continue;
            vec2d d;
            rt.camera->pos2pix_delta(tri.c[f], tri.c[i] - tri.c[f], &d);
            poly[n++] = vec2d(ci.screen[f].x + d.x * 1000.0f, ci.screen[f].y + d.y * 1000.0f);
        }
    }
    float top = poly[0].y, bottom = poly[0].y;
    for (int i = 1; i < n; i++) {
        if (poly[i].y < top) top = poly[i].y;
        if (poly[i].y > bottom) bottom = poly[i].y;
    }
    if (!(top == top) || !(bottom == bottom)) return;
    int row0 = rowBound(top < -1e9f ? -1e9f : top), row1 = rowBound(bottom > 1e9f ? 1e9f : bottom);
    row0 = clampInt(row0, rt.y0, rt.y1);
    row1 = clampInt(row1, rt.y0, rt.y1);
    OctTravers& ray = rt.ray;
    ShapeObject* object = tri.object;
    for (int y = row0; y < row1; y++) {
        float fy = static_cast<float>(y);
        float left = FLT_MAX, right = -FLT_MAX;
        for (int i = 0; i < n; i++) {
            vec2d const& p = poly[i];
            vec2d const& q = poly[(i + 1) % n];
            if ((fy < p.y && fy < q.y) || (fy > p.y && fy > q.y)) continue;
            float x;
            if (p.y == q.y) {
                if (p.x < left) left = p.x;
                if (p.x > right) right = p.x;
                x = q.x;
            } else {
                x = p.x + (fy - p.y) * (q.x - p.x) / (q.y - p.y);
            }
            if (x < left) left = x;
            if (x > right) right = x;
        }
        if (!(left <= right)) continue;
        int col0 = clampInt(static_cast<int>(std::ceil(left < -1e9f ? -1e9f : left)), rt.x0, rt.x1);
        int col1 = clampInt(truncated(right) + 1, rt.x0, rt.x1);
        for (int x = col0; x < col1; x++) {
            RasterizeEntry& e = rt.entry(x, y);
            if (!(ci.nearest < e.depth)) continue;
            if (!(rt.pixelRay(x, y) > 0.0f)) continue;
            float t = (tri.offset - dot(tri.n, ray.origin)) / dot(tri.n, ray.direction);
            if (t > 0.0f && t < e.depth) {
                e.depth = t;
                e.obj = object;
                e.shape = &tri;
                e.flags = 0;
            }
        }
    }
}

void rasterizeTriangle(ShapeTriangle const& tri, RasterizeThread& rt, bool singleSided) {
    if (!rt.buffer || !rt.camera) return;
    corner_info ci;
    projectCorners(rt, tri.c, ci);
    if (singleSided)
        for (int i = 0; i < 3; i++)
            if (ci.front[i]) {
                // Seen from behind: the ray to a front corner runs along the normal.
                rt.ray.minDist = 0.0f;
                cam_pix_ray film{ci.screen[i].x + rt.offsetX, ci.screen[i].y + rt.offsetY, 0.0f, 0.0f};
                if (rt.camera->pix2ray(film, &rt.ray) > 0.0f && dot(tri.n, rt.ray.direction) > 0.0f) return;
                break;
            }
    scanTriangle(tri, rt, ci);
}
