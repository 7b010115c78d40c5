// What the rays of a frame trace through: the scene store's global octree, behind the ray
// root's octree interface. Ray records carry no walk storage of their own, so each query walks a
// walk record made from the ray and hands the ray's part back.
#pragma once

#include "shapes/root_octree.h"

class Octree;

class SceneRootOctree final : public RootOctree {
public:
    explicit SceneRootOctree(Octree* tree = nullptr) : tree_(tree) {}
    void link(Octree* tree) { tree_ = tree; }
    Octree* tree() const { return tree_; }

    void collide(RayCore& ray, float maxDistance) const override;
    bool visible(RayCore& ray, float distance) const override;
    void blending(RayCore& ray, rgb* colour) const override;
    void shadowBlending(RayCore& ray, rgb* colour, Shape*& blocker) const override;
    void shadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker) const override;
    void gatherShaft(ShadowShaft& shaft) const override;
    void shaftBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker,
                              ShadowShaft const& shaft) const override;
    OctElement* findLeaf(vec const& point, float time) const override;
    Octree const* sceneTree() const override { return tree_; }

private:
    Octree* tree_;
};
