// The frame's lights: every group's lights gathered into the light list, and the plain table
// the rays' light loop walks.
#include <new>

#include "lights/light_cache.h"
#include "render/scene.h"

bool Scene::buildLightTable() {
    freeLightTable();
    lightCache_ = new (std::nothrow) light_cache;
    if (!lightCache_) return false;
    if (!lightCache_->init(holder_) || !lightCache_->length) return true;
    lightTable_ = new (std::nothrow) Light const*[lightCache_->length];
    if (!lightTable_) return false;
    for (uint64_t i = 0; i < lightCache_->length; ++i)
        lightTable_[lightTableCount_++] = lightCache_->entries[i]->light;
    return true;
}

void Scene::freeLightTable() {
    delete lightCache_;
    lightCache_ = nullptr;
    delete[] lightTable_;
    lightTable_ = nullptr;
    lightTableCount_ = 0;
}
