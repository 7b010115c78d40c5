// The items of the animated scene as the script symbols see them: use-counted, named items that
// the animated scene arranges in a parent hierarchy and puts into the render scene frame by frame.
// The animated scene (lightwave/scene) defines the behaviour; the script symbols only hold items,
// show them and name them.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/use_counted.h"
#include "core/vec.h"

class PGTextStream;
class AnimScene;
class AnimEnvelopeObject;
class AnimObjectWithActor;
class MeshExt;
class it_list;
struct AnimAddData;
struct AnimPosition;
struct AnimSceneNode;
struct AnimHierarchyNode;

class AnimObject : public UseCounted<AnimObject> {
public:
    enum Flags : int32_t {
        flagActive = 0x1,
        flagHandednessAutoFlip = 0x2,
        flagDirtyGeometry = 0x4,
        flagDirtySurfaces = 0x8,
        flagAdded = 0x10
    };
    // globalHandler() of an item that claims no global slot.
    enum { noGlobalSlot = 2 };

    explicit AnimObject(AnimScene* owner = nullptr);
    explicit AnimObject(const char* itemName);
    virtual ~AnimObject();

    virtual void removeObjectFromAnimScene();
    virtual void updateAnimAddDataPositionRaw(AnimAddData& record);
    // The item's own placement at a time; items without motion leave the record as it is.
    virtual void updateCoords(float time, AnimPosition& out) {
        (void)time;
        (void)out;
    }
    virtual bool isAddedToScene() { return (flags & flagAdded) != 0; }
    virtual int globalHandler() { return noGlobalSlot; }
    // The item's part of a frame update: remove, add or refresh; 1 on success.
    virtual int updateScene(AnimAddData const& record);
    virtual void removeFromScene();
    virtual int addToScene(AnimAddData const& record);
    virtual bool updateNeedsRemove(AnimAddData const& record);
    virtual bool updateNeedsAdd(AnimAddData const& record);
    virtual bool updateNeedsSurfaces(AnimAddData const& record);
    virtual int updateSurfaces(AnimAddData const& record);
    virtual void hierarchyUpdateInit() {}
    virtual void hierarchyUpdateProcess() {}
    virtual void displayHierarchy(PGTextStream& stream, int depth);
    // One line: "+" or "-" for the activity, the name in quotes and the description.
    virtual void displayObjectInfo(PGTextStream& stream);
    virtual const char* getDescription() { return ""; }
    virtual bool activeItem() { return (flags & flagActive) != 0; }
    virtual void setActiveItem(bool on) { setFlag(flagActive, on); }
    virtual bool isDirtyGeometry(AnimAddData const& record);
    virtual void setDirtyFlagGeometry(bool on) { setFlag(flagDirtyGeometry, on); }
    virtual bool isDirtySurfaces() { return (flags & flagDirtySurfaces) != 0; }
    virtual void setDirtyFlagSurfaces(bool on) { setFlag(flagDirtySurfaces, on); }
    // bits: 0x1 luminous-mesh lights changed, 0x2 the background light changed.
    virtual void setDirtyFlagExtended(int bits) { (void)bits; }
    virtual AnimEnvelopeObject* isEnvelope() { return nullptr; }
    virtual AnimObjectWithActor* isActor() { return nullptr; }
    virtual void* isLWAnimObject() { return nullptr; }
    // The instance transformer list of items that scatter instances; null for the others.
    virtual it_list* getInstanceTransformers() { return nullptr; }
    virtual MeshExt* getMesh(PGTextStream& stream, int index) {
        (void)stream;
        (void)index;
        return nullptr;
    }
    // The item's motion keys as a table; items without keys print a notice instead.
    virtual void showEnvelopeKeys(PGTextStream& stream);

    // Renames the item (keeping the scene's name lookup in step) and breaks a parent loop the new
    // name may close.
    void setName(const char* newName);
    // Stores the parent name (null or "" for none); false when a loop had to be broken, which
    // leaves this item without parent.
    bool setParentName(const char* newParent);
    // Walks up the parent chain; a chain that comes back to this item loses this item's parent.
    // False when a loop was found.
    bool checkHierarchyLoop();
    // The item's world placement at a time: its own placement composed with every ancestor's.
    void getWorldCoords(float time, AnimPosition& out);

    void setFlag(int32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
    // Marks the last world transform unknown.
    void forgetWorldTransform();

    using UseCounted::useCount;
    AnimSceneNode* sceneNode = nullptr; // the item's node in its scene's item list
    AnimScene* scene = nullptr;
    t_string name;
    AnimObject* parent = nullptr; // cached from the parent name
    t_string parentName;
    vec lastPosition; // 3.4028235e38 in x: unknown
    axis lastAxes;
    uint64_t mark = 0;
    int32_t flags = flagActive | flagHandednessAutoFlip;
    // The children, in item-list order; built by the scene's hierarchy update.
    AnimHierarchyNode* firstChild = nullptr;
    AnimHierarchyNode* lastChild = nullptr;

private:
    // The parent of an item in a walk up the chain (found by name when named).
    AnimObject* parentOf(AnimObject* item);
};
