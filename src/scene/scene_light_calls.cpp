// The store's side of the calls the lights register: the registered table, and the operations of
// the store's light records, pickers and nodes that hand their work to it.
#include "scene/scene_light_calls.h"

#include <atomic>

#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// Only the pointer is kept, not a copy, so a registered table must outlive every call made through
// it.
std::atomic<const SceneLightCalls*> registered{nullptr};

} // namespace

const SceneLightCalls* sceneLightCalls() {
    return registered.load(std::memory_order_acquire);
}

void setSceneLightCalls(const SceneLightCalls* calls) {
    // Pairs with the acquire load in sceneLightCalls: a thread that sees the new pointer also sees
    // the table entries written before it was registered.
    registered.store(calls, std::memory_order_release);
}

void LightInfo::release(ObjectHolder const& group) {
    // The pointer is loaded once into a local, so the null test and the call use the same table
    // even if another is registered in between.
    if (const SceneLightCalls* calls = sceneLightCalls()) calls->release(*this, group);
}

bool LightInfo::initExitRaytrace(ObjectHolder& group, int phaseFlags) {
    const SceneLightCalls* calls = sceneLightCalls();
    // With no table the result is true and the group is left untouched.
    return calls ? calls->initExitRaytrace(*this, group, phaseFlags) : true;
}

float LightInfo::powerSlow(SceneCore const& scene) const {
    const SceneLightCalls* calls = sceneLightCalls();
    return calls ? calls->powerSlow(*this, scene) : 0.0f;
}

void SceneHolder::initPortalGeometryPickers(char mode) {
    if (const SceneLightCalls* calls = sceneLightCalls()) calls->initPortalPickers(*this, mode);
}

void SceneHolder::freePortalGeometryPickers() {
    if (const SceneLightCalls* calls = sceneLightCalls()) calls->freePortalPickers(*this);
}

void SceneHolder::releaseLightPickers() {
    // The picker is passed on without a null test, so a second release hands freeLightPicker the
    // null stored below.
    if (const SceneLightCalls* calls = sceneLightCalls()) calls->freeLightPicker(lightPicker);
    lightPicker = nullptr;
}

void ShapeNode::releaseLightPicker() {
    if (const SceneLightCalls* calls = sceneLightCalls()) calls->freeLightPicker(lightPicker);
    lightPicker = nullptr;
}
