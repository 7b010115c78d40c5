// The compute engines' octrees of a scene: each engine asks for a tree over the scene's objects
// with its own build settings and shape filter (a device takes only the shapes it can trace). One
// tree is built per distinct key and kept until the scene's objects change; the scene holder owns
// the cache and clears it whenever its global octree goes.
#pragma once

#include "core/rebiner_settings.h"
#include "scene/octree_build_settings.h"

#include <atomic>
#include <cstdint>
#include <vector>

class Octree;
class SceneHolder;
class EasyThreadsGroup;
class BuildProgress;
class PGTextStream;
class RebinerGpu;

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

// A flat image of the scene for a device: the serializer's output with address base 0, so that
// every address in it is an offset into the image.
struct GpuScene {
    GpuScene() = default;
    GpuScene(GpuScene const&) = delete;
    GpuScene& operator=(GpuScene const&) = delete;
    ~GpuScene() { free(); }
    void free();
    // Writes the image of the octree with the serializer (its settings give the layout), with
    // one "*** Relocating " line on out; false when the serializer fails or the image is empty.
    bool transform(PGTextStream& out, Octree const* octree, RebinerGpu& serializer);

    unsigned char* data = nullptr;
    uint64_t size = 0;
};

// A cached image with the two keys it was made under.
struct EngineSceneBinary : GpuScene {
    RebinerSettings rebiner;
    OctEngineSettings settings;
    bool equal(RebinerSettings const& r, OctEngineSettings const& s) const {
        return rebiner == r && settings == s;
    }
};

// How an engine octree is built: the threads, the progress and interruption, and the statistics
// stream (null for none).
struct EngineOctreeBuild {
    EasyThreadsGroup* group;
    int threads;
    BuildProgress* preview;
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
    // The cached image for both keys, else a new one of the octree (the engine octree of the
    // settings when null) written on out's behalf; null when it cannot be made.
    GpuScene* get(OctEngineSettings const& settings, RebinerSettings const& rebiner, Octree const* octree,
                  EngineOctreeBuild const& how, PGTextStream& out);
    // The number of cached trees; with out, the trees in cache order.
    int getOctrees(Octree** out) const;
    // Drops every cached image and tree.
    void clear();
    // Counts the clears: a kernel that took a tree or an image under another count holds a
    // pointer to something that is gone, and must fetch them again.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    SceneHolder& holder_;
    std::atomic<uint64_t> generation_{0};
    std::vector<EngineOctree*> trees_;
    std::vector<EngineSceneBinary*> scenes_;
};
