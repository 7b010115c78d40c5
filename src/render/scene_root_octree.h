// What the rays of a frame trace through: the scene store's global octree, behind the ray
// root's octree interface. Ray records carry no walk storage of their own, so each query walks a
// walk record made from the ray and hands the ray's part back.
#pragma once

#include "core/vec.h"
#include "shapes/root_octree.h"

class Octree;
class PointLightBuffer;

class SceneRootOctree final : public RootOctree {
public:
    explicit SceneRootOctree(Octree* tree = nullptr) : tree_(tree) {}
    ~SceneRootOctree() { dropPointBuffers(); }
    SceneRootOctree(SceneRootOctree const&) = delete;
    SceneRootOctree& operator=(SceneRootOctree const&) = delete;
    // A new tree drops the buffers made over the old one.
    void link(Octree* tree) {
        dropPointBuffers();
        tree_ = tree;
    }
    Octree* tree() const { return tree_; }

    void collide(RayCore& ray, float maxDistance) const override;
    bool visible(RayCore& ray, float distance) const override;
    void blending(RayCore& ray, rgb* colour) const override;
    void shadowBlending(RayCore& ray, rgb* colour, Shape*& blocker) const override;
    void shadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker) const override;
    void gatherShaft(ShadowShaft& shaft) const override;
    void shaftBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker,
                              ShadowShaft const& shaft) const override;
    void pointShadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker, void const* light,
                                    vec const& point) const override;
    OctElement* findLeaf(vec const& point, float time) const override;
    Octree const* sceneTree() const override { return tree_; }

    // The shadow rays of lights at fixed points (lights[i] at points[i]): their shapes sorted by
    // direction from each point, over the tree as it stands (no ray may walk it meanwhile).
    // Lights past `maxPointBuffers`, those already given one and those for which there is no
    // memory walk. The builds run on up to `threads` threads (at most four) at once. The number
    // of buffers made.
    enum { maxPointBuffers = 32 };
    int addPointBuffers(void const* const* lights, vec const* points, int n, int threads = 1);
    void dropPointBuffers();
    int pointBufferCount() const { return pointCount_; }
    PointLightBuffer const* pointBuffer(void const* light) const;

private:
    Octree* tree_;
    struct PointEntry {
        void const* light;
        PointLightBuffer* buffer;
    };
    PointEntry points_[maxPointBuffers];
    int pointCount_ = 0;
};
