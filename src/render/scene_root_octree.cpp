// What the rays of a frame trace through: the scene store's global octree behind the ray root's
// octree interface.
#include "render/scene_root_octree.h"

#include "render/scene.h"

#include "scene/octree.h"
#include "shapes/oct_travers.h"
#include "shapes/ray_copy.h"
#include "shapes/ray_root.h"

namespace {
// Every query is one ray of the frame's count.
inline void countRay(RayCore const& ray) {
    if (ray.root && ray.root->scene) ray.root->scene->countRay(ray.root->threadNumber);
}
} // namespace

void SceneRootOctree::collide(RayCore& ray, float maxDistance) const {
    countRay(ray);
    OctTravers r;
    copyRay(r, ray);
    r.walkFlags = 0;
    r.hitShape = nullptr;
    r.dist = maxDistance;
    tree_->collide(&r);
    // A refused hit moves the walk's start distance on; the ray keeps its own.
    float start = ray.minDist;
    if (r.hitShape && r.obj != ray.root->noHit) {
        copyRay(ray, r);
        ray.dist = r.dist;
    } else {
        ray.leaf = r.leaf;
        ray.obj = ray.root->noHit;
        ray.dist = maxDistance;
    }
    ray.minDist = start;
}

bool SceneRootOctree::visible(RayCore& ray, float distance) const {
    countRay(ray);
    OctTravers r;
    copyRay(r, ray);
    r.walkFlags = 0;
    r.hitShape = nullptr;
    r.dist = distance;
    tree_->collide(&r);
    ray.leaf = r.leaf;
    return !(r.hitShape && r.obj != ray.root->noHit);
}

void SceneRootOctree::blending(RayCore& ray, rgb* colour) const {
    countRay(ray);
    tree_->blending(ray, colour);
}

void SceneRootOctree::shadowBlending(RayCore& ray, rgb* colour, Shape*& blocker) const {
    // A ray whose remembered blocker answers is still one ray of the frame.
    countRay(ray);
    tree_->blending(ray, colour, &blocker);
}

void SceneRootOctree::shadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker) const {
    countRay(walk);
    tree_->blendingInPlace(walk, colour, &blocker);
}

void SceneRootOctree::gatherShaft(ShadowShaft& shaft) const {
    tree_->gatherShaft(shaft);
}

void SceneRootOctree::shaftBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker,
                                           ShadowShaft const& shaft) const {
    // Answered from the shaft's shapes or walked, it is one ray of the frame.
    countRay(walk);
    tree_->shaftBlendingInPlace(walk, colour, &blocker, shaft);
}

OctElement* SceneRootOctree::findLeaf(vec const& point, float time) const {
    return tree_->findLeaf(vec_time(point, time));
}
