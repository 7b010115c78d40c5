#include "scene/group_octree.h"

#include "scene/intrusive_list.h"
#include "scene/object_holder.h"
#include "scene/octree.h"

namespace {

OctreeBuildService* registeredService = nullptr;

} // namespace

OctreeBuildService* octreeBuildService() {
    return registeredService ? registeredService : &octreeGroupService();
}

GroupOctree::~GroupOctree() {
    delete tree;
}

void setOctreeBuildService(OctreeBuildService* service) {
    registeredService = service;
}

void GroupOctree::attach(ObjectHolder* group) {
    appendElement<ObjectHolder, &ObjectHolder::octNext, &ObjectHolder::octPrev>(first_, last_, group);
}

void GroupOctree::detach(ObjectHolder* group) {
    unlinkElement<ObjectHolder, &ObjectHolder::octNext, &ObjectHolder::octPrev>(first_, last_, group);
}

unsigned long GroupOctree::groupCount() const {
    unsigned long n = 0;
    for (ObjectHolder* g = first_; g; g = g->octNext)
        ++n;
    return n;
}

void GroupOctree::setRebuildNeeded(PGTextStream* debug) {
    (void)debug;
    rebuildNeeded_ = true;
}

void GroupOctree::octExit(PGTextStream* debug) {
    if (initialised_)
        if (OctreeBuildService* service = octreeBuildService()) service->octExit(*this, debug);
    initialised_ = false;
    rebuildNeeded_ = false;
}

int GroupOctree::octInit(Scene& scene, PGTextStream* debug) {
    int r = octreeBuildService()->octInit(*this, scene, debug);
    if (r) {
        initialised_ = true;
        rebuildNeeded_ = false;
    }
    return r;
}
