// Script-made items and their actors: an item with actor moves by its own motion envelope and
// shows an exchangeable actor that decides what the item puts into the scene store and when it
// must be refreshed: nothing, a mesh, an instance of a mesh or of an existing shape node, the
// actor of another item, or the whole subtree of another item.
#pragma once

#include <cstdint>

#include "core/update_timer.h"
#include "lightwave/scene/anim_scene.h"

class AnimActor;
class MeshExt;

// What an actor receives: the item's update record and the item.
struct AnimActorAddData {
    AnimAddData const& record;
    AnimObjectWithActor& item;
};

class AnimObjectWithActor : public AnimEnvelopeObject {
public:
    // A new item shows the null actor.
    explicit AnimObjectWithActor(AnimScene* owner);
    ~AnimObjectWithActor() override;

    // Takes the item's content out of the scene, then shows the new actor (one use taken).
    void setActor(AnimActor* newActor);
    AnimActor* getActor() const { return actor; }

    void removeFromScene() override;
    int addToScene(AnimAddData const& record) override;
    bool updateNeedsAdd(AnimAddData const& record) override;
    bool updateNeedsRemove(AnimAddData const& record) override;
    bool updateNeedsSurfaces(AnimAddData const& record) override;
    int updateSurfaces(AnimAddData const& record) override;
    void displayObjectInfo(PGTextStream& stream) override;
    const char* getDescription() override;
    MeshExt* getMesh(PGTextStream& stream, int index) override;
    AnimObjectWithActor* isActor() override { return this; }

private:
    AnimActor* actor = nullptr; // one use held
};

class AnimActor : public UseCounted<AnimActor> {
public:
    AnimActor() = default;
    virtual ~AnimActor() {}

    virtual void removeActorFromScene() {}
    virtual void attachedTo(AnimObjectWithActor* item) { (void)item; }
    virtual int addToScene(AnimActorAddData const& pair) {
        (void)pair;
        return 1;
    }
    virtual bool activeActor() { return true; }
    virtual bool updateNeedsAdd(AnimActorAddData const& pair);
    virtual bool updateNeedsRemove(AnimActorAddData const& pair);
    virtual bool updateNeedsSurfaces(AnimActorAddData const& pair);
    virtual int updateSurfaces(AnimActorAddData const& pair);
    virtual const char* getDescription() { return ""; }
    virtual void displayObjectInfoExtras(PGTextStream& stream, AnimScene* scene) {
        (void)stream;
        (void)scene;
    }
    virtual MeshExt* getMesh(PGTextStream& stream, int index) {
        (void)stream;
        (void)index;
        return nullptr;
    }
    virtual void attach(AnimScene* scene) { (void)scene; }

    using UseCounted::useCount;
};

// Shows nothing: an item with it is never added.
class AnimActorNull : public AnimActor {
public:
    bool activeActor() override { return false; }
};

// A mesh placed at the item's transform, refreshed when the mesh reports a change.
class AnimActorMesh : public AnimActor {
public:
    enum : uint32_t { flagInstance = 0x8000, flagFlipNormalSide = 0x80000 };

    AnimActorMesh(MeshExt* mesh, int32_t objectSetFlags);
    ~AnimActorMesh() override;

    int addToScene(AnimActorAddData const& pair) override;
    bool updateNeedsRemove(AnimActorAddData const& pair) override;
    bool updateNeedsSurfaces(AnimActorAddData const& pair) override;
    int updateSurfaces(AnimActorAddData const& pair) override;
    const char* getDescription() override { return "Mesh"; }
    MeshExt* getMesh(PGTextStream&, int) override { return mesh; }

    // Puts the mesh into the group at the record's placement; 1 on success.
    int addMeshToScene(AnimActorAddData const& pair, ObjectHolder* group);
    // Whether the mesh changed since the stamp under the kind (2 any change, 18 surface changes
    // that alter geometry).
    bool meshGeometryChanged(UpdateTimerValue stamp, uint32_t kind) const;
    bool meshSurfacesChanged(UpdateTimerValue stamp, uint32_t kind) const;

    MeshExt* mesh; // one use held; null for instances of existing groups
    UpdateTimerValue surfacesStamp;
    UpdateTimerValue geometryStamp;
    int32_t objectSetFlags;
};

// An instance of a template group's shape node placed at the item's transform. With a mesh and the
// instanced flag the mesh is put once, untransformed, into a template group of its own; with a
// mesh and the flag clear the mesh is copied as by a mesh actor; without a mesh the template is
// the existing group named by the object node name.
class AnimActorMeshInstance : public AnimActorMesh {
public:
    AnimActorMeshInstance(MeshExt* mesh, int32_t objectSetFlags, const char* objectNodeName, bool instanced);
    ~AnimActorMeshInstance() override;

    void removeActorFromScene() override {}
    void attachedTo(AnimObjectWithActor* item) override { attached = item; }
    int addToScene(AnimActorAddData const& pair) override;
    bool updateNeedsAdd(AnimActorAddData const& pair) override;
    bool updateNeedsRemove(AnimActorAddData const& pair) override;
    const char* getDescription() override;

    // The attached item's name and " (instance)"; "0" when no item is attached.
    void getObjectNodeName(t_string& out) const;
    int instanceGroupAddToScene(AnimAddData const& record);
    int instanceAddToScene(AnimActorAddData const& pair);

    AnimObjectWithActor* attached = nullptr;
    t_string objectNodeName;
    typepointer<ObjectHolderPointer> instanceGroup;
    bool instanced;

private:
    t_string description;
    bool lightsWarned = false; // the group's lights were said to give no light
};

// The actor of another item, placed at this item's transform in this item's group.
class AnimActorCopy : public AnimActor {
public:
    explicit AnimActorCopy(const char* sourceName) : source(sourceName) {}

    int addToScene(AnimActorAddData const& pair) override;
    const char* getDescription() override;
    void displayObjectInfoExtras(PGTextStream& stream, AnimScene* scene) override;

protected:
    // The source item: looked up by name when one is set, else the cached link.
    AnimObject* findSource(AnimScene* scene);
    void showExtras(PGTextStream& stream, AnimScene* scene, const char* what);

    AnimObject* cached = nullptr; // not counted: only compared and used within an update
    t_string source;
    t_string description;
};

// The whole subtree below another item, placed again below this item with every group name
// prefixed by this item's name.
class AnimActorCopyTree : public AnimActorCopy {
public:
    using AnimActorCopy::AnimActorCopy;

    int addToScene(AnimActorAddData const& pair) override;
    const char* getDescription() override;
    void displayObjectInfoExtras(PGTextStream& stream, AnimScene* scene) override;
};
