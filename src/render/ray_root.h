// The per-thread root of a ray tree: what every ray of one render thread shares.
// Stand-in: only what the octree walk reads (thread index, scene octree, ray time and the no-hit
// marker); the random generators, sample weights and environment come with frame rendering.
#pragma once

class Octree;
struct ShapeObject;

struct RayRoot {
    int thread = 0;                 // index of the render thread
    Octree* octree = nullptr;       // the scene octree, whose per-thread records the walk keeps
    float time = 0.0f;              // the ray's time within the shutter, 0 to 1
    ShapeObject* noHit = nullptr;   // hit object of a ray that hit nothing (or whose hit was refused)
};
