// The octree code serving the scene store: each group octree gets an Octree over the objects of
// its groups, built at frame start with the instance's threads. A tree that allows incremental
// rebuilds has removed geometry rebuilt at once and added content taken in at the next frame
// start; any other tree is dropped on a change and built anew.

#include "scene/group_octree.h"
#include "scene/octree.h"
#include "scene/render_host.h"

namespace {

class GroupOctreeService final : public OctreeBuildService {
public:
    int octInit(GroupOctree& g, RenderHost& host, PGTextStream* debug) override {
        Octree& t = treeOf(g);
        // Content changed since the last build: rebuilt at this init, or built anew.
        if (g.rebuildNeeded()) t.setRebuildNeeded(debug);
        EasyThreadsGroup* threads = host.threadGroup();
        // Without a threads module the build stays on this thread.
        int count = threads ? host.threadsCount() : 1;
        if (!threads) threads = &fallback();
        abstract_iterator it(g.firstGroup(), true);
        // No preview exists yet to show progress or take the interruption keys.
        int r = t.octInit(*threads, count, it, OctreeShapeFilter{~0u, 0u}, nullptr, debug);
        if (r) g.boundingBox = t.boundingBox();
        return r;
    }
    void octRebuild(GroupOctree& g, Cube const& region, ObjectHolder* group) override {
        if (!g.tree) return;
        // Added content (a group given) is taken in by the rebuild at the next init, over every
        // group of the tree; removed geometry is rebuilt now, while its objects still exist.
        if (group)
            g.tree->setRebuildNeeded(nullptr);
        else if (!g.tree->octRebuild(region, nullptr, nullptr, 0))
            g.tree->octExit(nullptr);
    }
    Cube countCubeAndShapes(GroupOctree& g, ObjectHolder& group) override {
        abstract_iterator it(&group);
        InstanceShapeBBoxInfo bb{0};
        CubeTime box;
        OctShapesCount counts;
        treeOf(g).countCubeAndShapes(it, bb, OctreeShapeFilter{~0u, 0u}, box, counts);
        return Cube(box.lower, box.upper);
    }
    void octExit(GroupOctree& g, PGTextStream* debug) override {
        if (g.tree) g.tree->octExit(debug);
    }

private:
    Octree& treeOf(GroupOctree& g) {
        if (!g.tree) g.tree = new Octree(g.settings ? *g.settings : defaults_);
        return *g.tree;
    }
    static EasyThreadsGroup& fallback() {
        static ez_group_implementation group;
        return group;
    }
    OctreeBuildSettings defaults_;
};

} // namespace

OctreeBuildService& octreeGroupService() {
    static GroupOctreeService service;
    return service;
}
