// The animated scene: named items arranged in a parent hierarchy by name, each knowing its own
// placement at a time and how to put its render objects into the render scene. A frame update
// walks the hierarchy from the roots, composes every item's world placement from its parent's,
// lets each item decide whether to remove, add or refresh its render objects, and installs the
// environment nodes the items collected.
//
// Everything here runs on the thread that builds the scene; nothing is locked. Before render
// objects change, the render scene's previewer is paused.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/t_string.h"
#include "core/update_timer.h"
#include "core/vec.h"
#include "lightwave/scene/envelope.h"
#include "script/anim_object.h"
#include "script/object_group_handle.h"
#include "script/shader_node.h"
#include "script/typepointer.h"

class MShaderNode;
class OsMeshConfig;
class PGTextStream;
class Scene;
struct LightsSettings;
struct wsettings;

// The environment nodes items hand in during one update, in order, each held by one use.
struct AnimAddDataCollector {
    std::vector<typepointer<MShaderNode>> nodes;

    void add(MShaderNode* node) { nodes.emplace_back(node); }
    // One node becomes the render scene's environment; several become the slots of a chain node.
    // Nothing happens without nodes. 1.
    int postProcess(Scene& scene);
};

// What an item's update receives: its world placement and the update's context.
struct AnimAddData {
    enum Flags : int32_t { flagMoved = 0x1, flagRemoveAll = 0x2, flagKeepRenderSize = 0x4 };

    vec position{0.0f, 0.0f, 0.0f};
    axis axes = axis::identity();
    int32_t flags = 0;
    Scene* scene = nullptr; // null in a remove-all walk
    AnimScene* animScene = nullptr;
    AnimAddDataCollector* collector = nullptr;
    const char* prefix = nullptr; // prepended to every group name (copies of subtrees)

    // The name itself without prefix, else prefix + name built in the buffer.
    const char* prefixedName(const char* name, t_string& buffer) const;
};

// A position and its axes: an item's placement (declared with the envelopes).
// struct AnimPosition { vec pos; axis ax; };

// One entry of the scene's item list; it holds one use of its item.
struct AnimSceneNode {
    AnimObject* item;
    AnimSceneNode* next;
    AnimSceneNode* prev;
};

// One entry of a children list (or of the root list) of the built hierarchy.
struct AnimHierarchyNode {
    AnimObject* item;
    AnimHierarchyNode* next;
};

class AnimScene {
public:
    enum Flags : int32_t { allGeometryDirty = 0x2, allSurfacesDirty = 0x4, allLightsDirty = 0x8 };
    // Instance debug flags the update reads.
    enum Debug : int32_t { debugImporting = 0x2, debugUpdateTime = 0x1000, debugNeedsUpdate = 0x2000 };
    // Previewer change bits of every change of render objects.
    enum { previewChange = 17 };
    // The deepest hierarchy (with the subtree copies inside it) an update walks.
    enum { maxWalkDepth = 1000 };

    AnimScene();
    AnimScene(const AnimScene&) = delete;
    AnimScene& operator=(const AnimScene&) = delete;
    virtual ~AnimScene();

    virtual void defaultFlags() { flags = 0; }
    // The item tree as text, then the item count.
    virtual void display(PGTextStream& stream);
    // time = frame x (1 / frames per second) + shift, in single precision.
    virtual void setFrame(int newFrame, float shift);
    virtual void setFrameShift(float shift) { setFrame(frame, shift); }
    // Takes every item's render objects out of the render scene, parents before children.
    virtual void removeAllFromScene();
    virtual bool isAllGeometryDirty() { return (flags & allGeometryDirty) || updateCounter.counter == 0; }
    virtual bool isAllSurfacesDirty() { return (flags & allSurfacesDirty) != 0; }
    virtual bool isAllLightsDirty() { return (flags & allLightsDirty) != 0; }
    // Compares the render settings with those of the last update and marks what changed dirty.
    virtual void updateGlobalConfigs(wsettings const& settings);
    virtual void updateLightConfig(LightsSettings const& lights);
    virtual void updateOsMeshConfig(OsMeshConfig const& config);
    virtual void invalidateHierarchy();
    // 1 on success; 0 when the item already belongs to a scene.
    virtual int add(AnimObject* item);
    // Takes the item out of the item list (dropping the list's use).
    virtual void subObject(AnimObject* item);
    // Releases every item; render objects are not touched.
    virtual void free();
    virtual AnimObject* findObject(const char* itemName);
    // The frame update: 1 on success, 0 when interrupted or an item failed.
    virtual int update(Scene& renderScene, bool quiet);
    virtual int update(AnimAddData& record, bool quiet);
    virtual void removeAndFree() {
        removeAllFromScene();
        free();
    }
    // The render scene whose store holds the items' groups; null when unknown.
    virtual Scene* renderScene() { return nullptr; }

    // A new item with the null actor under the name, added to the scene; null when refused.
    AnimObjectWithActor* createAnimActor(const char* itemName);
    // Builds the hierarchy when it is not built.
    void updateHierarchy();
    // The update walk over a list of siblings: 1, or 0 to stop the whole update.
    int addSubTree(AnimHierarchyNode* first, AnimAddData const& parentRecord);
    // The name lookup is dropped; the next lookup builds it again.
    void flushNames() { names.clear(), namesBuilt = false; }
    // The name lookup after a rename or removal of the item (the old name).
    void forgetName(const char* oldName) {
        (void)oldName;
        flushNames();
    }

    AnimSceneNode* firstItem() const { return items.first; }
    uint64_t itemCount() const { return itemTotal; }
    AnimHierarchyNode* roots() const { return rootFirst; }
    AnimObject* globalItem(int slot) const { return slot == 0 ? globalSlot : nullptr; }
    void setGlobalItem(int slot, AnimObject* item) {
        if (slot == 0) globalSlot = item;
    }

    UpdateTimer updateCounter;
    float framesPerSecond = 0.0f;
    float time = 0.0f;
    int32_t frame = 0;
    int32_t flags = 0;
    // The values applied at the last update.
    OsMeshConfig* meshConfig = nullptr; // one use held
    LightsSettings* lightsConfig = nullptr;
    typepointer<MShaderNode> textureInputTone;

protected:
    void allocSettings();

private:
    struct {
        AnimSceneNode* first = nullptr;
        AnimSceneNode* last = nullptr;
    } items;
    uint64_t itemTotal = 0;
    AnimObject* globalSlot = nullptr;
    // The built hierarchy: one node per item, made at once; null while not built.
    AnimHierarchyNode* hierarchyNodes = nullptr;
    AnimHierarchyNode* rootFirst = nullptr;
    AnimHierarchyNode* rootLast = nullptr;
    std::unordered_map<std::string, AnimObject*> names;
    bool namesBuilt = false;
    int walkDepth = 0; // levels of the running walk
};

// The scene that owns the item-name lookup.
class AnimSceneRoot : public AnimScene {
public:
    void flush() { flushNames(); }
};

// Items whose render objects live in an object group of the scene store, kept through the
// group's counted handle.
class AnimGroupPtrObject : public AnimObject {
public:
    using AnimObject::AnimObject;
    ~AnimGroupPtrObject() override;

    bool isAddedToScene() override;
    // Deletes the group (pausing the previewer first), then forgets the placement.
    void removeFromScene() override;
    // The group named by the record's prefix and this name, made when missing; the item keeps its
    // handle (a different group held before is deleted first). Null without a render scene.
    ObjectHolder* takeGroup(AnimAddData const& record, const char* groupName, bool makeNode);
    // Deletes the held group and drops its handle.
    void deleteGroup(Scene* renderScene);

    typepointer<ObjectHolderPointer> group;
};

// Items moved by their nine-channel motion envelope.
class AnimEnvelopeObject : public AnimGroupPtrObject {
public:
    using AnimGroupPtrObject::AnimGroupPtrObject;

    void updateCoords(float t, AnimPosition& out) override { envelope.updateCoords(t, out); }
    AnimEnvelopeObject* isEnvelope() override { return this; }
    void showEnvelopeKeys(PGTextStream& stream) override;
    // The key table of the item's channels.
    void showKeys(PGTextStream& stream) { envelope.showKeys(stream); }

    EnvelopePosHpbScl envelope;
};

// A shader-node background: while active it is the render scene's background and, with flag 0x2,
// one of the environment nodes. At most one background item is active: the last made active.
class AnimStaticBackgroundObject : public AnimGroupPtrObject {
public:
    enum BackgroundFlags : int32_t { buildLight = 0x1, addToEnvironment = 0x2 };

    AnimStaticBackgroundObject(AnimScene* owner, MShaderNode* node, int32_t backgroundFlags);
    ~AnimStaticBackgroundObject() override;

    int globalHandler() override { return 0; }
    bool activeItem() override;
    void setActiveItem(bool on) override;
    int addToScene(AnimAddData const& record) override;
    void setDirtyFlagExtended(int bits) override;
    const char* getDescription() override { return "Background"; }

    typepointer<MShaderNode> node;
    int32_t backgroundFlags;
};
