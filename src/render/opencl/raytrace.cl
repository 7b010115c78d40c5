// Ray casting on a device: one work item per ray of a bucket, walking the octree image of the
// device scene and testing the triangles it lists.
//
// Arguments: the scene image (the host serializer's output with address base 0, in this
// device's byte order: every address is an offset into the image), the bucket's input array
// (three 64-bit counts, then 32-byte rays: origin, direction, start and end distance) and the
// bucket's output array (16-byte hits: the 8-byte handle of the object hit, 0 for none, and the
// distance as a float, FLT_MAX for none).
//
// Image records, at the device layout (vectors as four words on 16-byte boundaries):
//   scene:    +0 address of the octree record
//   octree:   +0 cube (8 floats), +32 address of the static list, +40 address of the root
//   element:  +0 cube (lower x y z, t0, upper x y z, t1), +32 parent, +40 kind, +42 slot in the
//             parent, +43 offset of the shape list (0: none), +48 the 8-byte child slots of an
//             inner node (kind 0..15, the split mask: x 1, y 2, z 4, t 8)
//   list:     null-terminated 8-byte addresses of shapes
//   triangle: +0 kind, +8 object handle, +16 A, +32 B, +48 C, +64 unit normal N, +80 offset d
//             (N . P = d on the plane)
//
// The triangle test is the host's, operation for operation: t = (d - N . O) / (D . N), then the
// three edge tests. Built without the fast math options it finds the host's distances to the
// bit; with them (the renderer's build) within a few units in the last place, more for the very
// short distances of rays that start next to a surface.

#ifndef VORN_CL_KERNEL
#error "the ray-cast kernel is built by the renderer, which defines VORN_CL_KERNEL"
#endif

#pragma OPENCL FP_CONTRACT OFF

#define ELEMENT_PARENT 32
#define ELEMENT_KIND 40
#define ELEMENT_SLOT 42
#define ELEMENT_LIST 43
#define ELEMENT_CHILDREN 48
#define TREE_STATIC_LIST 32
#define TREE_ROOT 40
#define KIND_NODES 16
#define KIND_TRIANGLE_SS_BIT 1 // the single-sided kinds are the odd ones (5, 7, 9)
#define KIND_TRIANGLE_FIRST 4
#define KIND_TRIANGLE_LAST 9
// Cells are tested with a little slack: a hit point on a cell's face must not be lost to the
// rounding of the box test. Only speed depends on how much.
#define BOX_SLACK 1e-5f

typedef __global const uchar* image_t;

inline ulong addressAt(image_t img, ulong at) {
    return *(__global const ulong*)(img + at);
}

inline float3 vectorAt(image_t img, ulong at) {
    __global const float* f = (__global const float*)(img + at);
    return (float3)(f[0], f[1], f[2]);
}

inline int slotsOf(uint kind) {
    return (kind & 8) ? 16 : (kind & 4) ? 8 : (kind & 2) ? 4 : 2;
}

typedef struct {
    float3 o, d, inv;
    uint dirMask; // the axes along which the ray runs downwards (x 1, y 2, z 4)
    float minDist;
    float best;
    ulong object;
} ray_t;

// The ray meets the cell between minDist and the best hit so far.
inline bool meetsCell(ray_t const* r, image_t img, ulong element) {
    __global const float* c = (__global const float*)(img + element);
    float lo[3] = {c[0], c[1], c[2]}, hi[3] = {c[4], c[5], c[6]};
    float o[3] = {r->o.x, r->o.y, r->o.z}, d[3] = {r->d.x, r->d.y, r->d.z}, inv[3] = {r->inv.x, r->inv.y, r->inv.z};
    float enter = r->minDist, leave = r->best;
    for (int a = 0; a < 3; a++) {
        if (d[a] == 0.0f) {
            if (o[a] < lo[a] || o[a] > hi[a]) return false;
            continue;
        }
        float t0 = (lo[a] - o[a]) * inv[a], t1 = (hi[a] - o[a]) * inv[a];
        enter = fmax(enter, fmin(t0, t1));
        leave = fmin(leave, fmax(t0, t1));
    }
    return enter <= leave + BOX_SLACK * (fabs(enter) + fabs(leave)) + 1e-30f;
}

inline void collideTriangle(ray_t* r, image_t img, ulong at) {
    int kind = *(__global const int*)(img + at);
    if (kind < KIND_TRIANGLE_FIRST || kind > KIND_TRIANGLE_LAST) return;
    float3 n = vectorAt(img, at + 64);
    float offset = *(__global const float*)(img + at + 80);
    float3 D = r->d, O = r->o;
    float den = D.x * n.x + D.y * n.y + D.z * n.z;
    if (den == 0.0f) return; // parallel to the plane: never a hit
    bool singleSide = (kind & KIND_TRIANGLE_SS_BIT) != 0;
    if (singleSide && den > 0.0f) return; // meets the back
    float t = (offset - (n.x * O.x + n.y * O.y + n.z * O.z)) / den;
    if (!(t > r->minDist && t < r->best)) return;
    float3 c[3] = {vectorAt(img, at + 16), vectorAt(img, at + 32), vectorAt(img, at + 48)};
    float3 o2 = (float3)(O.x * 2.0f, O.y * 2.0f, O.z * 2.0f);
    bool outside = false;
    for (int i = 0; i < 3; i++) {
        float3 a = c[i], b = c[i < 2 ? i + 1 : 0];
        float3 e = (float3)(a.x - b.x, a.y - b.y, a.z - b.z);
        float3 cr = (float3)(e.y * D.z - e.z * D.y, e.z * D.x - e.x * D.z, e.x * D.y - e.y * D.x);
        float3 s = (float3)((a.x + b.x) - o2.x, (a.y + b.y) - o2.y, (a.z + b.z) - o2.z);
        float w = cr.x * s.x + cr.y * s.y + cr.z * s.z;
        if (singleSide) outside |= !(w >= 0.0f);
        else outside |= w * den > 0.0f;
    }
    if (outside) return;
    r->best = t;
    r->object = *(__global const ulong*)(img + at + 8);
}

inline void collideList(ray_t* r, image_t img, ulong list) {
    for (ulong s = addressAt(img, list); s; s = addressAt(img, list)) {
        collideTriangle(r, img, s);
        list += 8;
    }
}

// The first occupied child slot of a node from position k on, in the ray's order (the cells
// the ray enters first come first); 0 when none is left.
inline ulong childFrom(image_t img, ulong node, uint dirMask, int k) {
    uint kind = img[node + ELEMENT_KIND];
    uint m = dirMask & kind & 7;
    int slots = slotsOf(kind);
    for (; k < slots; k++) {
        ulong c = addressAt(img, node + ELEMENT_CHILDREN + 8 * (ulong)((uint)k ^ m));
        if (c) return c;
    }
    return 0;
}

// The whole tree without a stack: down into the first child the ray may meet, across to the
// next sibling, up through the parents when a node is done.
void walk(ray_t* r, image_t img, ulong root) {
    ulong e = root;
    bool down = true;
    for (;;) {
        if (down) {
            if (meetsCell(r, img, e)) {
                uint listOffset = img[e + ELEMENT_LIST];
                if (listOffset) collideList(r, img, e + listOffset);
                if (img[e + ELEMENT_KIND] < KIND_NODES) {
                    ulong c = childFrom(img, e, r->dirMask, 0);
                    if (c) {
                        e = c;
                        continue;
                    }
                }
            }
            down = false;
        }
        if (e == root) return;
        ulong p = addressAt(img, e + ELEMENT_PARENT);
        uint m = r->dirMask & img[p + ELEMENT_KIND] & 7;
        ulong c = childFrom(img, p, r->dirMask, (int)((img[e + ELEMENT_SLOT] ^ m) + 1));
        if (c) {
            e = c;
            down = true;
        } else {
            e = p;
        }
    }
}

__kernel void vornClRaytrace(__global const uchar* scene, __global const uchar* input, __global uchar* output) {
    ulong x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
    __global const ulong* counts = (__global const ulong*)input;
    ulong i = x + counts[0] * (y + counts[1] * z);
    __global const float* ray = (__global const float*)(input + 24 + 32 * i);
    ray_t r;
    r.o = (float3)(ray[0], ray[1], ray[2]);
    r.d = (float3)(ray[3], ray[4], ray[5]);
    r.inv = (float3)(r.d.x != 0.0f ? 1.0f / r.d.x : 0.0f, r.d.y != 0.0f ? 1.0f / r.d.y : 0.0f,
                     r.d.z != 0.0f ? 1.0f / r.d.z : 0.0f);
    r.dirMask = (r.d.x < 0.0f ? 1u : 0u) | (r.d.y < 0.0f ? 2u : 0u) | (r.d.z < 0.0f ? 4u : 0u);
    r.minDist = ray[6];
    r.best = FLT_MAX;
    r.object = 0;
    ulong tree = addressAt(scene, 0);
    if (tree) {
        ulong root = addressAt(scene, tree + TREE_ROOT);
        if (root) walk(&r, scene, root);
        ulong statics = addressAt(scene, tree + TREE_STATIC_LIST);
        if (statics) collideList(&r, scene, statics);
    }
    __global ulong* hit = (__global ulong*)(output + 16 * i);
    hit[0] = r.object;
    __global float* distance = (__global float*)(output + 16 * i + 8);
    distance[0] = r.best;
    ((__global uint*)(output + 16 * i + 12))[0] = 0;
}
