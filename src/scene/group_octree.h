// The octree a list of object groups is traced through: the scene's global octree holds every
// group without a shape node, and each shape node has one over its own groups. This side keeps
// the group list, the cached surface flags and area of its groups and the build state; building,
// rebuilding and tearing the tree down go through OctreeBuildService: the octree code serves by
// default, and a test may register a service of its own in its place.
#pragma once

#include <cstdint>

#include "core/cube.h"
#include "core/t_string.h"
#include "scene/octree_build_settings.h"

class ObjectHolder;
class GroupOctree;
class ShapeNode;
class ShapePicker;
class RenderHost;
class PGTextStream;
class Octree;
class LightPicker;
class EnginesOctreesHolder;
struct OsetRenderInfo;
struct InstanceShapeBBoxInfo;
struct InstanceShapeAreaInfo;

// What the scene store asks of the octree code.
class OctreeBuildService {
public:
    virtual ~OctreeBuildService() = default;
    // Builds or brings the tree up to date over the objects of its groups for a frame: 1 success,
    // 2 already initialised, 0 failure or interruption.
    virtual int octInit(GroupOctree& tree, RenderHost& host, PGTextStream* debug) = 0;
    // Rebuilds the region of the tree (no group: the region's shapes as they are now; with a
    // group: that group's objects are taken in).
    virtual void octRebuild(GroupOctree& tree, Cube const& region, ObjectHolder* group) = 0;
    // The box covered by the shapes of one group.
    virtual Cube countCubeAndShapes(GroupOctree& tree, ObjectHolder& group) = 0;
    // Drops the built tree.
    virtual void octExit(GroupOctree& tree, PGTextStream* debug) = 0;
};

// The service in force: the one registered, else the octree code's own.
OctreeBuildService* octreeBuildService();
// Registers a service in place of the octree code's own; null returns to the octree code.
void setOctreeBuildService(OctreeBuildService* service);
// The octree code's own service (octree_group_service.cpp).
OctreeBuildService& octreeGroupService();

class GroupOctree {
public:
    explicit GroupOctree(OctreeBuildSettings const* buildSettings) : settings(buildSettings) {}
    GroupOctree(const GroupOctree&) = delete;
    GroupOctree& operator=(const GroupOctree&) = delete;
    virtual ~GroupOctree();

    // Appends the group to the list (creation order).
    void attach(ObjectHolder* group);
    // Unlinks the group.
    void detach(ObjectHolder* group);
    ObjectHolder* firstGroup() const { return first_; }
    unsigned long groupCount() const;

    // The build flags in effect (the owner's record is read at every use).
    uint32_t effectiveFlags() const { return settings ? settings->flags : 0; }
    bool allowsIncremental() const { return (effectiveFlags() & OctreeBuildSettings::flagIncremental) != 0; }

    void setRebuildNeeded(PGTextStream* debug);
    void octExit(PGTextStream* debug);
    int octInit(RenderHost& host, PGTextStream* debug);
    bool rebuildNeeded() const { return rebuildNeeded_; }
    bool initialised() const { return initialised_; }

    // The OR of the surfaces' usesMap over every object of the groups, computed once and kept
    // until the groups change.
    int initAndGetSurfaceFlags();
    // The summed instanceCountArea of every object of the groups (nested instances count their
    // depth in the record); the sum is not kept.
    double sumInstanceArea(InstanceShapeAreaInfo& info) const;
    // True when an instance of node lies among the groups, directly or inside the nodes that
    // their instances place (clip maps around instances count too).
    bool holdsInstanceOf(ShapeNode const* node) const;

    // The box of the built tree (empty, upper below lower, until a build sets it).
    Cube boundingBox{vec(0.0f, 0.0f, 0.0f), vec(-1.0f, -1.0f, -1.0f)};
    // Surface flags and area of the groups: -1 while unknown.
    int surfaceFlags = -1;
    double area = -1.0;
    OctreeBuildSettings const* settings;
    // The tree rays are traced through, made by the octree service at the first build; owned.
    Octree* tree = nullptr;
    // The compute engines' octrees built from this tree's groups (the scene's global octree
    // only): they go whenever this tree goes.
    EnginesOctreesHolder* engineTrees = nullptr;

private:
    ObjectHolder* first_ = nullptr;
    ObjectHolder* last_ = nullptr;
    bool rebuildNeeded_ = false;
    bool initialised_ = false;
};

// A shape node: the octree over a set of groups that instances place in the scene. This side
// holds what the scene store uses (the octree, the instance count, the weight of one instance and
// the nesting limit); instancing comes with the instance shapes.
class ShapeNode {
public:
    // Rays, boxes and areas descend through nested instances by recursion on the render and
    // build threads' stacks: however deep the setting asks, a node lets them go this deep at most.
    static constexpr int maxNestingLimit = 64;

    ShapeNode(int threads, OctreeBuildSettings const* buildSettings, const char* nodeName, int recurse,
              float instanceWeight)
        : octree(buildSettings), threadCount(threads), name(nodeName ? nodeName : ""),
          nestingLimit(recurse < 0                 ? 0
                       : recurse > maxNestingLimit ? maxNestingLimit
                                                   : recurse),
          weight(instanceWeight) {}

    ShapeNode(ShapeNode const&) = delete;
    ShapeNode& operator=(ShapeNode const&) = delete;
    ~ShapeNode() {
        releaseLightPicker();
        freeShapePicker();
    }

    // Drops the node's render-time state.
    void flush() {
        releaseLightPicker();
        freeShapePicker();
        octree.octExit(nullptr);
    }
    // Rebuilds the picker over the node's groups with the mode's mask; an empty one is not
    // kept. Returns 1.
    int initShapePicker(char mode);
    void freeShapePicker();
    // The node's lights changed: the picker over them is built anew by its next user.
    void lightsChange() { releaseLightPicker(); }
    // Builds the picker over the lights of the node's groups when there is none (the locality is
    // the sphere around the node's box). Returns 1. Defined with the lights.
    int allocLightPicker();
    void releaseLightPicker();

    // The box of the node's shapes in the node's own space (empty, upper below lower, when it has
    // none); nested instances count their depth in the record. A shape without a box (a plane,
    // an implicit surface, fibres, an instance of such a node) is outside the box; with
    // unbounded given, *unbounded tells whether the node holds one.
    Cube getBBox(InstanceShapeBBoxInfo& info, bool* unbounded = nullptr);
    // How much an instance with this placement scales areas: the mean over the three coordinate
    // planes of the product of the two scales in the plane.
    static float countScale(OsetRenderInfo const& placement);
    // The area of the node's shapes seen through the placement: their area in the node's space
    // (counted once and kept) times countScale; 0 past the nesting limit.
    float countAreaScaled(InstanceShapeAreaInfo& info, OsetRenderInfo const& placement);
    // True when an instance of node lies among the node's groups, directly or inside the nodes
    // that their instances place (clip maps around instances count too).
    bool holdsInstanceOf(ShapeNode const* node) const;
    // True when one of the node's groups holds a light (an instance placed with its lights among
    // them counts).
    bool holdsLights() const;
    // The node's octree ready for the frame; null when it cannot be built.
    GroupOctree* getAndInitOctree(RenderHost& host) {
        return octree.octInit(host, nullptr) ? &octree : nullptr;
    }

    GroupOctree octree;
    ShapePicker* shapePicker = nullptr; // owned; null when none
    LightPicker* lightPicker = nullptr; // owned; null until a user builds it
    int threadCount;
    t_string name;
    int nestingLimit;
    float weight;
    int64_t instanceCount = 0;
    ShapeNode* next = nullptr;
    ShapeNode* prev = nullptr;
};

// An instance that no ray reaches: placed inside other instances as deep as its node's nesting
// limit or deeper (the depth a ray counts when it reaches it, 0 for an instance placed among the
// scene's own groups). Its node and the node whose groups hold it; both null when every placed
// instance is reached.
struct InstanceBeyondNestingLimit {
    ShapeNode const* node = nullptr;
    ShapeNode const* holder = nullptr;
    bool lit = false; // the instance places the node's lights too
};
// Looks through the nodes of the list that starts at first (the scene store's): the instances
// among their groups, and from the nodes placed among the scene's own groups, how deep each lies.
InstanceBeyondNestingLimit findInstanceBeyondNestingLimit(ShapeNode const* first);
