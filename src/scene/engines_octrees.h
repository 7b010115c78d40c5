// The compute engines' octrees of a scene: each engine asks for a tree over the scene's objects
// with its own build settings and shape filter (a device takes only the shapes it can trace). One
// tree is built per distinct key and kept until the scene's objects change; the scene holder owns
// the cache and clears it whenever its global octree goes.
#pragma once

#include "scene/octree_build_settings.h"

#include <cstdint>
#include <vector>

class Octree;
class SceneHolder;
class EasyThreadsGroup;
class Preview;
class PGTextStream;

// The key of an engine octree: the build settings and the shape filter (a shape enters when its
// filter flags share a bit with the include mask and none with the exclude mask).
struct OctEngineSettings {
    OctreeBuildSettings build;
    int32_t include = 2;
    int32_t exclude = 0;

    // The build defaults; the triangles only.
    void defaults() {
        build.defaults();
        include = 2;
        exclude = 0;
    }
    // Field by field, floats compared for equality.
    bool operator==(OctEngineSettings const& o) const;
};

struct EngineOctree {
    OctEngineSettings settings; // the tree reads its build settings from here
    Octree* tree = nullptr;
};

// How an engine octree is built: the threads, the progress and interruption, and the statistics
// stream (null for none).
struct EngineOctreeBuild {
    EasyThreadsGroup* group;
    int threads;
    Preview* preview;
    PGTextStream* debug;
};

class EnginesOctreesHolder {
public:
    explicit EnginesOctreesHolder(SceneHolder& holder) : holder_(holder) {}
    EnginesOctreesHolder(EnginesOctreesHolder const&) = delete;
    EnginesOctreesHolder& operator=(EnginesOctreesHolder const&) = delete;
    ~EnginesOctreesHolder() { clear(); }

    // The cached tree for these settings, else a new one built over every group of the scene;
    // null when it cannot be built.
    Octree* get(OctEngineSettings const& settings, EngineOctreeBuild const& how);
    // The number of cached trees; with out, the trees in cache order.
    int getOctrees(Octree** out) const;
    // Drops every cached tree.
    void clear();

private:
    SceneHolder& holder_;
    std::vector<EngineOctree*> trees_;
};
