// The scene store of one scene: it owns every object group (the first one is the default group,
// reached with an empty or null name), the shape nodes that make groups instanceable, and the
// scene-wide octree. Script commands and the scene loaders find or create groups through it by
// name; at frame start it closes the groups and hands out the octrees to trace.
//
// All operations run on the thread that builds and renders the scene; none of them locks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/t_string.h"
#include "scene/group_octree.h"

class Scene;
class SceneCore;
class RenderHost;
struct OctreeBuildSettings;
class ObjectHolder;
class PGTextStream;
class LightPicker;
class ShapePicker;
class SceneHolder;
class cext_object;
struct LightInfo;

// Every light of the scene in one flat list, in group order and, within a group, in the order the
// lights were added: what the light loop of a shading point walks. Built at frame start, read by
// all render threads, dropped whenever lights or groups change. The building belongs to the
// lights.
struct light_cache {
    LightInfo** entries = nullptr;
    // Per entry, 1 for a light that gives direct light only (it reports its start power negated:
    // no photon or path starts on it), whose light therefore bounces on no road.
    uint8_t* directOnly = nullptr;
    uint64_t length = 0;

    light_cache() = default;
    ~light_cache() { free(); }
    light_cache(light_cache const&) = delete;
    light_cache& operator=(light_cache const&) = delete;

    // 1 when the cache exists (kept) or was built; 0 for a scene without lights (the cache stays
    // null).
    int init(SceneHolder* scene);
    void free() {
        delete[] entries;
        delete[] directOnly;
        entries = nullptr;
        directOnly = nullptr;
        length = 0;
    }
};

// Totals over all groups.
struct SceneStats {
    uint64_t objects;
    uint64_t lights;
    uint64_t selections;
    uint64_t links;
};

// What the scene store asks of the render scene that owns it: the settings it builds octrees and
// shape nodes with, and the news that the groups' energy records went. Asked while the scene is
// built, never per ray.
class SceneStoreOwner {
public:
    // The build settings of the scene-wide octree; they outlive the store.
    virtual OctreeBuildSettings const* storeOctreeSettings() const = 0;
    // What a new shape node is made with: how deep its instances recurse and its octree's weight.
    virtual int storeInstanceRecurse() const = 0;
    virtual float storeInstanceOctreeWeight() const = 0;
    // The groups' energy records went: whatever points into them goes too.
    virtual void storeEnergyGone() = 0;

protected:
    ~SceneStoreOwner() = default;
};

class SceneHolder {
public:
    // One element of the group list (creation order).
    struct GroupElement {
        ObjectHolder* group;
        GroupElement* next;
        GroupElement* prev;
    };

    // Debug-flag bits the store reads from the instance.
    enum { debugStore = 0x4, debugOctree = 0x10 };

    // No group yet: initHolder makes the default group.
    // The render scene (what sc() answers), the same scene as the store's owner (what core()
    // answers), and the instance's debug flags, text stream and threads.
    SceneHolder(Scene& scene, SceneCore& owner, RenderHost& host);
    SceneHolder(const SceneHolder&) = delete;
    SceneHolder& operator=(const SceneHolder&) = delete;
    // Expects freeHolder to have run (frees what is left all the same).
    virtual ~SceneHolder();

    virtual int type() const { return 2; }
    // Drops the derived data (name cache, octree builds) and flushes every group and node.
    virtual void flush();

    // Frees everything, restarts the unique names and makes the default group; returns it.
    ObjectHolder* initHolder();
    // Deletes every group and shape node.
    void freeHolder();

    // Creates a group (names are not checked for uniqueness). makeNode without a node makes a
    // shape node for it.
    ObjectHolder* add_oh(const char* name, ShapeNode* node, char makeNode);
    // The element of a group by non-empty name; null when none.
    GroupElement* get_oh_el(const char* name);
    // The group of that name; an empty or null name gives the default group.
    ObjectHolder* get_oh(const char* name);
    // As get_oh, creating the group when none is found.
    ObjectHolder* get_oh_safe(const char* name, ShapeNode* node, char makeNode);
    // The default (first) group; null before initHolder.
    ObjectHolder* uh() const { return groups_.first ? groups_.first->group : nullptr; }
    // A named group is deleted (1); an empty or null name empties the default group (0).
    int del_oh(const char* name);
    // Deletes the group of the element: 1, or 0 when refused (the last group of a node that is
    // still instanced) or without element.
    int delOh(GroupElement* element);
    // Deletes unused groups after the default one: mode 0x1 groups without objects and lights,
    // 0x2 groups of nodes without instances.
    void flushGroups(int mode);
    // prefix + a running number that no group uses yet.
    void getUniqueName(t_string& out, const char* prefix);

    // Closes every group and brings the octrees up for a frame. With a null out only counts
    // them. Returns the count written, 0 when a build failed.
    int initAndGetOctrees(GroupOctree** out);

    void setAllFlag(int bits, char set);
    // 1 when every group's (flags & bits) != 0 equals state (also with no groups).
    int hasAllFlag(int bits, char state) const;
    void stats(SceneStats* out) const;
    // Deletes every group's symbol table.
    void clear_symbols();
    void displayInfo(int flags, PGTextStream& stream) const;
    // The body of the GI file's energy hunk: the group hunks of the groups with energy colours,
    // in group order, then the end mark; 1, or 0 when the stream failed. Loading returns 0 at
    // the first group that does not match the scene or cannot be read (groups read before it
    // keep their energy); groups the scene no longer has are skipped.
    int save(cext_object* stream, int flags);
    int load(cext_object* stream, int flags);

    // ---- Shape pickers
    // Rebuilds the scene's shape picker over the global octree's groups with the mode's mask
    // (0: 0xC3D, 1: 0xC00, others take nothing); when it holds objects every shape node builds
    // its own, otherwise the scene has none (the nodes are left as they were).
    void initShapePickers(char mode);
    // Matches the lights' cross-link entries with the portal entries of the mode's kind (0 global,
    // 1 caustics portals) across all groups and gives each matched light its portal picker
    // (the lights build the pickers, through the calls they register: scene_light_calls.h).
    void initPortalGeometryPickers(char mode);
    // The shape pickers, then the portal pickers; 1 when the scene has a shape picker afterwards.
    int initGeometryPickers(char mode);
    // When the scene has a shape picker: every node's, then the scene's go; then the lights'
    // portal pickers go.
    void freeGeometryPickers();
    // The light pickers, then as freeGeometryPickers.
    void freeAllPickers();
    ShapePicker* shapePicker = nullptr; // owned; null when no object qualifies

    // ---- Lights (the operations are defined with the lights, or reach them through the calls
    // they register)
    // The scene's light picker (when none yet) over all groups, then the light cache; 1.
    int allocLightPickers();
    // Frees the scene's light picker.
    void releaseLightPickers();
    // Frees the portal picker of every light of every group.
    void freePortalGeometryPickers();
    // Lights or groups changed: the picker and the light cache go, the next frame rebuilds them.
    void dropSceneLights() {
        releaseLightPickers();
        lightCache.free();
    }
    light_cache lightCache;
    LightPicker* lightPicker = nullptr;

    // The groups' energy records went (the photon emitter picker points into them).
    void energyGone() { owner_.storeEnergyGone(); }
    // The stream when the debug flag is set, else null.
    PGTextStream* debugStream(int flag) const;

    Scene& sc() const { return scene_; }
    // What the lower folders of the render library read of the same scene.
    SceneCore& core() const { return core_; }
    GroupOctree* octree() { return &globalOctree_; }
    // The compute engines' octrees of the scene.
    EnginesOctreesHolder& engOctrees() { return *engineTrees_; }
    GroupElement* firstGroup() const { return groups_.first; }
    ShapeNode* firstNode() const { return nodes_.first; }
    unsigned long groupCount() const;
    unsigned long nodeCount() const;

private:
    void buildNameCache();
    void uncache(GroupElement* element);

    Scene& scene_;
    SceneStoreOwner& owner_;
    SceneCore& core_;
    RenderHost& host_;
    GroupOctree globalOctree_;
    EnginesOctreesHolder* engineTrees_;
    std::unordered_multimap<std::string, GroupElement*>* nameCache_ = nullptr;
    uint64_t uniqueCounter_ = 0;
    struct {
        GroupElement* first = nullptr;
        GroupElement* last = nullptr;
    } groups_;
    struct {
        ShapeNode* first = nullptr;
        ShapeNode* last = nullptr;
    } nodes_;
};
