// The cache of compute-engine octrees.

#include "scene/engines_octrees.h"

#include "core/threads.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"

#include <new>
#include <string>

bool OctEngineSettings::operator==(OctEngineSettings const& o) const {
    OctreeBuildSettings const &a = build, &b = o.build;
    for (int i = 0; i < 3; i++)
        if (a.dontSplitRatios[i] != b.dontSplitRatios[i] || a.forceSplitRatios[i] != b.forceSplitRatios[i])
            return false;
    return a.min_leaf_weight == b.min_leaf_weight && a.separation_threshold == b.separation_threshold &&
           a.flags == b.flags && a.recurse_max == b.recurse_max && include == o.include && exclude == o.exclude;
}

Octree* EnginesOctreesHolder::get(OctEngineSettings const& settings, EngineOctreeBuild const& how) {
    for (EngineOctree* e : trees_)
        if (e->settings == settings) return e->tree;
    if (!how.group) return nullptr;
    EngineOctree* e = new (std::nothrow) EngineOctree;
    if (!e) return nullptr;
    e->settings = settings;
    e->tree = new (std::nothrow) Octree(e->settings.build);
    if (!e->tree) {
        delete e;
        return nullptr;
    }
    // The tree of the shapes a device leaves to the CPU is told apart by its name.
    std::string name = (settings.exclude & 2) ? "CMPL octree " : "GPGPU octree ";
    name += std::to_string(int(settings.build.min_leaf_weight)) + "/" + std::to_string(settings.build.recurse_max);
    e->tree->name = StringId(name.c_str());
    OctreeShapeFilter filter{uint32_t(settings.include), uint32_t(settings.exclude)};
    abstract_iterator it(holder_.firstGroup());
    int threads = how.threads > 0 ? how.threads : 1;
    if (!holder_.firstGroup() || e->tree->octInit(*how.group, threads, it, filter, how.preview, how.debug) == 0) {
        delete e->tree;
        delete e;
        return nullptr;
    }
    trees_.push_back(e);
    return e->tree;
}

int EnginesOctreesHolder::getOctrees(Octree** out) const {
    if (out)
        for (size_t i = 0; i < trees_.size(); i++)
            out[i] = trees_[i]->tree;
    return int(trees_.size());
}

void EnginesOctreesHolder::clear() {
    for (EngineOctree* e : trees_) {
        delete e->tree;
        delete e;
    }
    trees_.clear();
}
