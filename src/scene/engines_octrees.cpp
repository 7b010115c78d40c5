// The cache of compute-engine octrees.

#include "scene/engines_octrees.h"

#include "core/threads.h"
#include "platform/text_stream.h"
#include "shapes/rebiner.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"

#include <cstdlib>
#include <new>
#include <string>

// Builds octrees and flat device images on demand and keeps both in linear lists searched by key.
// A tree request returns the entry with equal settings or builds one over the scene's groups. An
// image request does the same under two keys, taking its tree from the first lookup when the
// caller passes none, then has the serializer count, allocate and write. Entries join a list only
// once complete, so a failed attempt leaves no trace. Returned pointers stay owned here and die in
// clear(), which moves the generation on.
bool OctEngineSettings::operator==(OctEngineSettings const& o) const {
    OctreeBuildSettings const &a = build, &b = o.build;
    for (int i = 0; i < 3; i++)
        if (a.dontSplitRatios[i] != b.dontSplitRatios[i] || a.forceSplitRatios[i] != b.forceSplitRatios[i])
            return false;
    return a.min_leaf_weight == b.min_leaf_weight && a.separation_threshold == b.separation_threshold &&
           a.flags == b.flags && a.recurse_max == b.recurse_max && include == o.include &&
           exclude == o.exclude;
}

Octree* EnginesOctreesHolder::get(OctEngineSettings const& settings, EngineOctreeBuild const& how) {
    for (EngineOctree* e : trees_)
        if (e->settings == settings) return e->tree;
    // With no thread group the call is a pure lookup: a cached tree is still returned, but none is
    // built.
    if (!how.group) return nullptr;
    EngineOctree* e = new (std::nothrow) EngineOctree;
    if (!e) return nullptr;
    // Copied before the tree is made, because the tree is handed the entry's own build settings,
    // not the caller's. The entry is on the heap, so growth of the list never moves them.
    e->settings = settings;
    e->tree = new (std::nothrow) Octree(e->settings.build);
    if (!e->tree) {
        delete e;
        return nullptr;
    }
    // The tree of the shapes a device leaves to the CPU is told apart by its name.
    std::string name = (settings.exclude & 2) ? "CMPL octree " : "GPGPU octree ";
    name += std::to_string(int(settings.build.min_leaf_weight)) + "/" +
            std::to_string(settings.build.recurse_max);
    e->tree->name = StringId(name.c_str());
    OctreeShapeFilter filter{uint32_t(settings.include), uint32_t(settings.exclude)};
    abstract_iterator it(holder_.firstGroup());
    int threads = how.threads > 0 ? how.threads : 1;
    // The group test comes first, so a scene with no groups never reaches octInit.
    if (!holder_.firstGroup() ||
        e->tree->octInit(*how.group, threads, it, filter, how.preview, how.debug) == 0) {
        delete e->tree;
        delete e;
        return nullptr;
    }
    trees_.push_back(e);
    return e->tree;
}

int EnginesOctreesHolder::getOctrees(Octree** out) const {
    // The caller's array needs room for every tree; a first call with null gives the number.
    if (out)
        for (size_t i = 0; i < trees_.size(); i++)
            out[i] = trees_[i]->tree;
    return int(trees_.size());
}

void GpuScene::free() {
    std::free(data);
    data = nullptr;
    size = 0;
}

bool GpuScene::transform(PGTextStream& out, Octree const* octree, RebinerGpu& serializer) {
    free();
    if (!octree) return false;
    wl_scene record{&octree->core};
    uint64_t counted = serializer.count(&record);
    if (serializer.status || counted == 0) return false;
    // Aligned for the widest field a device reads in place (four-word vectors).
    uint64_t room = (counted + 63) / 64 * 64;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 counted bytes give (163
    // / 64) * 64 = 128 of room, while size stays 100.
    data = static_cast<unsigned char*>(std::aligned_alloc(64, size_t(room)));
    if (!data) {
        out << "!!! Out of memory for the device scene (" << static_cast<unsigned long>(counted) << " bytes)"
            << pgtsEndLine;
        return false;
    }
    size = counted;
    OctShapesCount const& c = octree->counts;
    const uint64_t unknown = ~uint64_t(0);
    bool known = c.tree != unknown;
    out << "*** Relocating objects=" << static_cast<unsigned long>(known ? c.tree + c.statics : unknown)
        << "/" << static_cast<unsigned long>(serializer.registered()) << " memSize=";
    out.printMem(static_cast<unsigned long>(counted));
    if (!known || c.refused) out << " deferred=" << static_cast<unsigned long>(known ? c.refused : unknown);
    out << pgtsEndLine;
    if (!serializer.write(&record, data, counted, 0)) {
        free();
        return false;
    }
    return data != nullptr;
}

GpuScene* EnginesOctreesHolder::get(OctEngineSettings const& settings, RebinerSettings const& rebiner,
                                    Octree const* octree, EngineOctreeBuild const& how, PGTextStream& out) {
    // The octree argument is not part of the key, so a hit returns the cached image whichever
    // octree was passed.
    for (EngineSceneBinary* b : scenes_)
        if (b->equal(rebiner, settings)) return b;
    if (!octree) octree = get(settings, how);
    if (!octree) return nullptr;
    EngineSceneBinary* b = new (std::nothrow) EngineSceneBinary;
    RebinerGpu* serializer = new (std::nothrow) RebinerGpu;
    bool ok = b && serializer;
    if (ok) {
        serializer->settings = rebiner;
        ok = b->transform(out, octree, *serializer);
    }
    delete serializer;
    if (!ok) {
        delete b;
        return nullptr;
    }
    b->rebiner = rebiner;
    b->settings = settings;
    scenes_.push_back(b);
    return b;
}

void EnginesOctreesHolder::clear() {
    for (EngineSceneBinary* b : scenes_)
        delete b;
    scenes_.clear();
    for (EngineOctree* e : trees_) {
        delete e->tree;
        delete e;
    }
    trees_.clear();
    // Raised after both lists are emptied; the release half pairs with the acquire load in
    // generation().
    generation_.fetch_add(1, std::memory_order_acq_rel);
}
