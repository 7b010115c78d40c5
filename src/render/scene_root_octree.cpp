// What the rays of a frame trace through: the scene store's global octree behind the ray root's
// octree interface.
#include "render/scene_root_octree.h"

#include "render/scene.h"

#include "scene/octree.h"
#include "scene/point_light_buffer.h"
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

void SceneRootOctree::pointShadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker,
                                                 void const* light, vec const& point) const {
    // Answered from the light's buffer or walked, it is one ray of the frame.
    countRay(walk);
    if (PointLightBuffer const* b = pointBuffer(light)) {
        tree_->pointBlendingInPlace(walk, colour, &blocker, *b, point);
        return;
    }
    tree_->blendingInPlace(walk, colour, &blocker);
}

PointLightBuffer const* SceneRootOctree::pointBuffer(void const* light) const {
    for (int i = 0; i < pointCount_; i++)
        if (points_[i].light == light) return points_[i].buffer;
    return nullptr;
}

int SceneRootOctree::addPointBuffers(void const* const* lights, vec const* points, int n, int threads) {
    if (!tree_ || n <= 0) return 0;
    if (n > maxPointBuffers) n = maxPointBuffers;
    // Each build holds its cells' room (some megabytes) until it is done: a few at a time, and
    // never on more threads than the frame renders on.
    int const together = threads < 1 ? 1 : (threads < 4 ? threads : 4);
    PointLightBuffer* made[maxPointBuffers];
    PointLightBuffer::buildAll(*tree_, points, n, made, together);
    int count = 0;
    for (int i = 0; i < n; i++) {
        PointLightBuffer* b = made[i];
        if (!b) continue;
        if (pointCount_ == maxPointBuffers || pointBuffer(lights[i])) {
            PointLightBuffer::release(b);
            continue;
        }
        points_[pointCount_++] = PointEntry{lights[i], b};
        count++;
    }
    return count;
}

void SceneRootOctree::dropPointBuffers() {
    for (int i = 0; i < pointCount_; i++)
        PointLightBuffer::release(points_[i].buffer);
    pointCount_ = 0;
}

OctElement* SceneRootOctree::findLeaf(vec const& point, float time) const {
    return tree_->findLeaf(vec_time(point, time));
}
