// Rays against one mesh in a private scene: a child instance holds the mesh as the only content of
// its scene, so that the octree and shapes of the renderer answer the mesh operations' rays.
#include <cfloat>
#include <cmath>

#include "mesh/mesh_instance_calls.h"
#include "mesh/mesh_processor.h"
#include "mesh/os_mesh.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"

MeshRaytracer::MeshRaytracer(const RenderHost& instance) {
    if (const MeshInstanceCalls* calls = meshInstanceCalls()) {
        child = calls->newChild(instance);
        if (child) scene = calls->scene(*child);
    }
}

MeshRaytracer::~MeshRaytracer() {
    delete ray;
    ray = nullptr;
    // A child was made only through the registered calls.
    if (child) meshInstanceCalls()->deleteChild(child);
    child = nullptr;
    scene = nullptr;
}

int MeshRaytracer::initMesh(MeshProcessor* processor) {
    if (!scene || !processor) return 0;
    delete ray;
    ray = nullptr;
    SceneHolder& store = scene->sh();
    if (!store.uh()) store.initHolder();
    if (ObjectHolder* defaultGroup = store.uh()) defaultGroup->free();
    ObjectHolder* group = store.get_oh_safe("mRt", nullptr, 0);
    if (!group) return 0;

    OsMeshConfig* config = new OsMeshConfig(scene->sett());
    OsMesh* set = new OsMesh(config, nullptr);
    UseHold hold(set);
    if (!set->ok()) return 0;
    group->openForAdding(0);
    group->attachObjectSet(set);
    if (processor->pointsMap) {
        processor->setPoints(set->copyPointsVmap(processor->pointsMap, vec(0, 0, 0), axis::identity()));
        OsMeshAddInfoBase info{vec(0, 0, 0), axis::identity(), 0x40020};
        set->updateSurfaces(nullptr, info);
        // No motion blur, both sides hit.
        set->addGeometry(processor, 0x40020);
    }
    group->closeForAdding(0);
    if (!scene->initRaytraceEarly(0x100)) return 0;

    const Cube box = scene->boundingBox();
    const vec size = box.upper - box.lower;
    const float extent = std::fabs(size.x) + std::fabs(size.y) + std::fabs(size.z);
    startGap = std::isfinite(extent) ? extent * 1e-6f : 0.0f;
    ray = new (std::nothrow) RayWithRoot(*scene, 0);
    return ray ? 1 : 0;
}

float MeshRaytracer::tracez(const vec& origin, const vec& direction, float startDistance) {
    if (!ray) return FLT_MAX;
    ray->origin = origin;
    ray->direction = direction;
    ray->minDist = startDistance + startGap * (1.0f + std::fabs(startDistance));
    ray->flags = RAYF_NEW_RAY | RAYF_OWN_ROOT;
    ray->leaf = nullptr;
    ray->hitShape = nullptr;
    ray->weight = 1.0f;
    const float d = ray->tracez(FLT_MAX);
    return d < FLT_MAX ? d : FLT_MAX;
}
