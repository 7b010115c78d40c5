// The UV baking camera: film position (x, y) is the texture coordinate (x / width, y / height) of
// one mesh; its ray starts just above the surface point with that coordinate and looks straight
// down onto the surface, so the picture is the mesh's lighting baked into its UV layout. The
// triangles' UV footprints are rasterised into a grid of 4 x 4-pixel cells, each holding the list
// of triangles near it, which keeps the per-sample search short.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"
#include "sampling/camera_reverse.h"

class MeshExt;
struct prand_ctx;

class CameraBaker;

// Reads a mesh's usable triangles and their UV corners (from the named two-dimensional UV map)
// into the baker's records and recordCount; false when the map is missing or not 2-D, or memory
// ran out. Reading a mesh belongs to the meshes above the cameras: they register the reader as
// their library is loaded, and a baker without one loads nothing.
using CameraBakerMeshReader = bool (*)(CameraBaker& baker, MeshExt* mesh, char const* uvName);
void setCameraBakerMeshReader(CameraBakerMeshReader reader);

// One usable mesh triangle: corners, UVs and the terms that map a UV back onto the surface.
struct CameraBakerUvData {
    vec e1; // p1 - p0
    vec e2; // the part of p2 - p0 orthogonal to the first edge in UV space
    float u0, u1, u2;
    float v0, v1, v2;
    vec p0, p1, p2;
    vec n; // unit normal (0 for collinear corners)
    float a1, b1, a2, b2;

    // Completes the record from its corners; 0 when two corners coincide.
    int count();
    // Whether (U, V) lies strictly inside the UV triangle.
    bool containsStrictly(float U, float V) const;
};

struct CameraBakerList {
    CameraBakerUvData* triangle;
    CameraBakerList* next;
};

class CameraBaker : public CameraReversible {
public:
    CameraBaker() = default;
    void init(vec const& eye, axis const& orientation, int width, int height);
    // Reads the mesh's triangles and UV map (two-dimensional) and builds the cell grid; false
    // when the map is missing or not 2-D, or memory ran out.
    bool load(MeshExt* mesh, char const* uvName);
    void drawUv(unsigned long triangles, prand_ctx* generator);
    int drawtriangle_list(prand_ctx* generator, int const* a, int const* b, int const* c,
                          CameraBakerUvData* t);
    void drawline(int x0, int y0, int x1, int y1, CameraBakerUvData* t);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    void free() override;

    axis ori = axis::identity();
    vec eye{0.0f, 0.0f, 0.0f};
    CameraBakerUvData** current = nullptr; // per cell: the last triangle added (dilation marker)
    CameraBakerUvData** next = nullptr;
    CameraBakerList** cells = nullptr;
    CameraBakerUvData* records = nullptr;
    unsigned long recordCount = 0;
    MultiAllocator<CameraBakerList> nodes{8192, 32, 0};
    int32_t gx = 0, gy = 0;
    int32_t cellSize = 4;
    int32_t dilation = 2;

private:
    // Links a node with the triangle in front of the cell's list; false without memory.
    bool link(int cell, CameraBakerUvData* t);
    // Links it and marks the cell as holding it.
    void add(int cell, CameraBakerUvData* t);
    void freeGrid();
};
