// Script-made items and their actors: an item moved by its own motion envelope whose actor
// decides what it puts into the scene store and when it must be refreshed.
#include "lightwave/scene/anim_actors.h"

#include "core/dirt_trace_op.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/os_mesh.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// Lets a scripted item hand its scene work to a replaceable actor, and implements the actors that
// place a mesh, an instance of a group, or a copy of another item or its subtree. The item passes
// itself and the add record to its actor, which answers whether content must be added, removed or
// given fresh surfaces, and then does that work. Mesh actors compare their mesh with two stamps
// taken from the scene's update counter, one for geometry and one for surfaces. An instanced mesh
// is first built in a template group, whose node is then placed in the item's own group.
void pausePreview(Scene* scene) {
    if (scene) scene->previewer().sceneNotify(AnimScene::previewChange, Previewer::notifyPause, nullptr);
}

} // namespace

// ---------------------------------------------------------------- the item

AnimObjectWithActor::AnimObjectWithActor(AnimScene* owner) : AnimEnvelopeObject(owner) {
    // A new item starts with a null actor and counts a use of it; setActor or the destructor drops
    // that use.
    actor = new AnimActorNull;
    actor->addUse();
}

AnimObjectWithActor::~AnimObjectWithActor() {
    if (actor) actor->dropUse();
}

void AnimObjectWithActor::setActor(AnimActor* newActor) {
    // Must come first, while the old actor is still in place, because removeFromScene asks that
    // actor to take out its own content.
    removeFromScene();
    if (actor) actor->attachedTo(nullptr);
    if (newActor != actor) {
        // The new use is taken before the old one is dropped, so an actor held only through the
        // old one survives the swap. Setting the same actor again leaves the count alone but still
        // attaches it anew.
        if (newActor) newActor->addUse();
        if (actor) actor->dropUse();
        actor = newActor;
    }
    if (actor) {
        actor->attach(scene);
        actor->attachedTo(this);
    }
}

void AnimObjectWithActor::removeFromScene() {
    AnimEnvelopeObject::removeFromScene();
    if (actor) actor->removeActorFromScene();
}

int AnimObjectWithActor::addToScene(AnimAddData const& record) {
    // Without an actor there is nothing to add, and 1 reports that as done rather than failed.
    return actor ? actor->addToScene({record, *this}) : 1;
}
bool AnimObjectWithActor::updateNeedsAdd(AnimAddData const& record) {
    return actor && actor->updateNeedsAdd({record, *this});
}
bool AnimObjectWithActor::updateNeedsRemove(AnimAddData const& record) {
    // Removal is the one question that falls back to the base class when there is no actor; the
    // other tests simply answer false.
    return actor ? actor->updateNeedsRemove({record, *this}) : AnimEnvelopeObject::updateNeedsRemove(record);
}
bool AnimObjectWithActor::updateNeedsSurfaces(AnimAddData const& record) {
    return actor && actor->updateNeedsSurfaces({record, *this});
}
int AnimObjectWithActor::updateSurfaces(AnimAddData const& record) {
    return actor ? actor->updateSurfaces({record, *this}) : 1;
}

void AnimObjectWithActor::displayObjectInfo(PGTextStream& stream) {
    AnimEnvelopeObject::displayObjectInfo(stream);
    if (actor) actor->displayObjectInfoExtras(stream, scene);
}

const char* AnimObjectWithActor::getDescription() {
    return actor ? actor->getDescription() : "";
}

MeshExt* AnimObjectWithActor::getMesh(PGTextStream& stream, int index) {
    return actor ? actor->getMesh(stream, index) : nullptr;
}

// ---------------------------------------------------------------- the actor base

bool AnimActor::updateNeedsAdd(AnimActorAddData const& pair) {
    // The isAddedToScene test keeps an item from being added twice.
    return pair.item.activeItem() && !pair.item.isAddedToScene() && activeActor();
}
bool AnimActor::updateNeedsRemove(AnimActorAddData const& pair) {
    // A geometry change is answered by taking the item out; once it no longer counts as added,
    // updateNeedsAdd lets it back in with its new shape.
    return !pair.item.activeItem() || pair.item.isDirtyGeometry(pair.record) || !activeActor();
}
bool AnimActor::updateNeedsSurfaces(AnimActorAddData const& pair) {
    AnimScene* scene = pair.item.scene;
    return pair.item.activeItem() && (pair.item.isDirtySurfaces() || (scene && scene->isAllSurfacesDirty()));
}
int AnimActor::updateSurfaces(AnimActorAddData const& pair) {
    // The base actor has no way to refresh surfaces in place, so it rebuilds the item. The add
    // goes through the item and so reaches the addToScene of its current actor; AnimActorMesh
    // overrides this with a cheaper refresh.
    pair.item.removeFromScene();
    return pair.item.addToScene(pair.record);
}

// ---------------------------------------------------------------- meshes

AnimActorMesh::AnimActorMesh(MeshExt* m, int32_t f) : mesh(m), objectSetFlags(f) {
    if (mesh) mesh->addUse();
}

AnimActorMesh::~AnimActorMesh() {
    if (mesh) mesh->dropUse();
}

namespace {

// Whether the mesh reports a change since the stamp under the kind: the test clears the kind's
// low four bits when it finds one.
bool meshChanged(MeshExt const* mesh, void (MeshExt::*test)(DirtTraceOp&) const, UpdateTimerValue stamp,
                 uint32_t kind) {
    // An actor without a mesh never reports a change.
    if (!mesh) return false;
    DirtTraceOp op;
    op.stamp = stamp;
    op.flags = kind;
    (mesh->*test)(op);
    // Example: kind 18 is 0x12, whose low four bits are 2; they stay 2 without a change and become
    // 0 with one. The kind passed must have some low bit set, or every test would read as changed.
    return (op.flags & 0xf) == 0;
}

} // namespace

bool AnimActorMesh::meshGeometryChanged(UpdateTimerValue stamp, uint32_t kind) const {
    return meshChanged(mesh, &MeshExt::dirtGeometryOp, stamp, kind);
}

bool AnimActorMesh::meshSurfacesChanged(UpdateTimerValue stamp, uint32_t kind) const {
    return meshChanged(mesh, &MeshExt::dirtSurfacesOp, stamp, kind);
}

int AnimActorMesh::addToScene(AnimActorAddData const& pair) {
    pausePreview(pair.record.scene);
    ObjectHolder* group = pair.item.takeGroup(pair.record, pair.item.name.c_str(), false);
    if (!group) return 0;
    int result = addMeshToScene(pair, group);
    // The stamp is renewed even when addMeshToScene answered 0, so the geometry test in
    // updateNeedsRemove looks only for changes after this attempt.
    if (pair.item.scene) geometryStamp = UpdateTimerValue(pair.item.scene->updateCounter);
    return result;
}

// Builds a mesh set at the record's placement and attaches it to the given group. A copied mesh
// passes the item's own group here, an instanced one the shared template group.
int AnimActorMesh::addMeshToScene(AnimActorAddData const& pair, ObjectHolder* group) {
    if (!group || !mesh) return 0;
    AnimAddData const& record = pair.record;
    // The animated scene's copy of the mesh settings; the render settings when it has none.
    AnimScene* animScene = record.animScene ? record.animScene : pair.item.scene;
    OsMeshConfig* config = animScene && animScene->meshConfig ? animScene->meshConfig : nullptr;
    if (!config && record.scene) config = new OsMeshConfig(record.scene->sett());
    OsMesh* set = new OsMesh(config, nullptr);
    UseHold hold(set);
    OsMeshAddInfo info;
    info.position = record.position;
    info.axes = record.axes;
    // Starts from the actor's flags. The mirrored case below toggles the flip bit instead of
    // setting it, so a mesh that already asks for flipped normals ends up unflipped when it is
    // also mirrored.
    info.flags = uint32_t(objectSetFlags);
    // A mirrored placement turns every polygon inside out unless the item asks to keep it.
    if ((pair.item.flags & AnimObject::flagHandednessAutoFlip) && !record.axes.isRightHanded())
        info.flags ^= OSMESH_FLIP_NORMALSIDE;
    info.objectSet = set;
    group->attachObjectSet(set);
    MeshProcessor processor(*mesh);
    set->addObjects(&processor, info, 0);
    return 1;
}

bool AnimActorMesh::updateNeedsRemove(AnimActorAddData const& pair) {
    AnimObjectWithActor& item = pair.item;
    if (!item.activeItem() || item.isDirtyGeometry(pair.record)) return true;
    // Uses the same stamp as updateNeedsSurfaces but kind 18 instead of 2: a surface change
    // reported under 18 rebuilds the item, while one seen only under 2 leads to a material
    // refresh.
    if (meshSurfacesChanged(surfacesStamp, 18)) return true;
    return meshGeometryChanged(geometryStamp, 2);
}

bool AnimActorMesh::updateNeedsSurfaces(AnimActorAddData const& pair) {
    AnimObjectWithActor& item = pair.item;
    AnimScene* scene = item.scene;
    if (item.activeItem() && (item.isDirtySurfaces() || (scene && scene->isAllSurfacesDirty()))) return true;
    return meshSurfacesChanged(surfacesStamp, 2);
}

// Refreshes the materials of the item's group and leaves its geometry in place. The stamp moves on
// even when no group is found, so the same change is not reported again.
int AnimActorMesh::updateSurfaces(AnimActorAddData const& pair) {
    ObjectHolder* group = pair.item.takeGroup(pair.record, pair.item.name.c_str(), false);
    if (group) group->updateMaterials(0);
    if (pair.item.scene) surfacesStamp = UpdateTimerValue(pair.item.scene->updateCounter);
    return 1;
}

// ---------------------------------------------------------------- instances

AnimActorMeshInstance::AnimActorMeshInstance(MeshExt* m, int32_t f, const char* nodeName, bool inst)
    : AnimActorMesh(m, f), objectNodeName(nodeName), instanced(inst) {}

AnimActorMeshInstance::~AnimActorMeshInstance() {}

// This name is the only link between the code that fills the template and the code that places it,
// so both must build it here. An item named "lamp" gives "lamp (instance)".
void AnimActorMeshInstance::getObjectNodeName(t_string& out) const {
    if (!attached) {
        out = "0";
        return;
    }
    out = attached->name.c_str();
    out += " (instance)";
}

int AnimActorMeshInstance::addToScene(AnimActorAddData const& pair) {
    pausePreview(pair.record.scene);
    // Only a mesh instance makes its template; an instance of an existing group finds it when it
    // places the instance.
    if (mesh && instanced && !instanceGroup) {
        if (!instanceGroupAddToScene(pair.record)) return 0;
    }
    AnimObjectWithActor& item = pair.item;
    // Repeats the item test of updateNeedsAdd because that method can also ask for an add just to
    // get the template; an item already in the scene is then not placed a second time.
    if (item.activeItem() && !item.isAddedToScene() && activeActor()) return instanceAddToScene(pair);
    return 1;
}

int AnimActorMeshInstance::instanceGroupAddToScene(AnimAddData const& record) {
    if (!attached || !mesh) return 0;
    // Under a prefix, as a subtree copy sets it, or without a render scene, no template is filled
    // and the answer is still 1.
    if (instanced && !record.prefix && record.scene) {
        t_string nodeName;
        getObjectNodeName(nodeName);
        ObjectHolder* group = record.scene->sh().get_oh_safe(nodeName.c_str(), nullptr, 1);
        if (!group) return 0;
        // Position and axes are deliberately not copied from the record: the template keeps the
        // default placement, and the item's own is applied once, when the instance is placed.
        // Copying them would apply the placement twice.
        AnimAddData origin;
        origin.scene = record.scene;
        origin.animScene = record.animScene;
        origin.collector = record.collector;
        origin.flags = record.flags;
        return addMeshToScene({origin, *attached}, group);
    }
    return 1;
}

// Handles three cases: a copied mesh goes straight into the item's group, an instanced mesh looks
// up its template by the derived name, and an actor without a mesh looks up the group named by
// objectNodeName, with the record's prefix applied.
int AnimActorMeshInstance::instanceAddToScene(AnimActorAddData const& pair) {
    AnimAddData const& record = pair.record;
    if (!record.scene) return 0;
    if (mesh && !instanced) {
        AnimActorMesh::addToScene(pair);
        return 1;
    }
    ObjectHolder* source = nullptr;
    SceneHolder& store = record.scene->sh();
    if (mesh) {
        t_string nodeName;
        getObjectNodeName(nodeName);
        source = store.get_oh_safe(nodeName.c_str(), nullptr, 1);
    } else {
        if (objectNodeName.isEmpty()) return 0;
        t_string buffer;
        source = store.get_oh(record.prefixedName(objectNodeName.c_str(), buffer));
        // An empty name gives the default group; a named lookup that fails gives none.
    }
    if (!source) return 0;
    // Once this handle is set, addToScene no longer fills the template and updateNeedsAdd stops
    // asking for one.
    instanceGroup.set(source->handle);
    if (!source->node) {
        record.scene->pout() << "!!! Object group '" << shownText(objectNodeName.c_str()) << "' is not a node"
                             << pgtsEndLine;
        return 0;
    }
    ObjectHolder* group = pair.item.takeGroup(record, pair.item.name.c_str(), false);
    // An item's group that is the template itself, or that the template's node holds, would nest
    // an instance inside itself.
    if (!group || group == source || (group->node && source->node->holdsInstanceOf(group->node))) return 0;
    // The group is closed again before the result is looked at, so it does not stay open when no
    // node could be placed.
    group->openForAdding(0);
    sh_node* placed = group->allocShNode(source->node, record.position, record.axes, nullptr, 1, nullptr);
    group->closeForAdding(0);
    // An animated item places the group's shapes only: its lights have no form here (instanceAdd
    // with ', light' places them). Said once, not at every frame the item is placed again.
    if (placed && !lightsWarned && source->node->holdsLights()) {
        lightsWarned = true;
        record.scene->pout() << "**! Lights of group '"
                             << (source->handle ? source->handle->getDisplayableName() : "")
                             << "' give no light through animated item '" << pair.item.name.c_str()
                             << "': place the group with instanceAdd ..., light for its light" << pgtsEndLine;
    }
    return placed ? 1 : 0;
}

bool AnimActorMeshInstance::updateNeedsAdd(AnimActorAddData const& pair) {
    if (pair.item.activeItem() && !pair.item.isAddedToScene() && activeActor()) return true;
    // A copied mesh uses no template, so the item test above decides alone. The others keep asking
    // until a group has been found, even while the item is inactive.
    if (mesh && !instanced) return false;
    return !instanceGroup;
}

bool AnimActorMeshInstance::updateNeedsRemove(AnimActorAddData const& pair) {
    AnimObjectWithActor& item = pair.item;
    if (!item.activeItem() || item.isDirtyGeometry(pair.record)) return true;
    // An instance of a named group has no mesh to compare with the stamps, so only the item's own
    // state can take it out.
    if (mesh && item.activeItem())
        return meshSurfacesChanged(surfacesStamp, 18) || meshGeometryChanged(geometryStamp, 2);
    return false;
}

// Without a mesh the text reads "Instance (instanced)" whatever the flag says; a mesh gives
// "MeshInstance (instanced)" or "MeshInstance (copied)". The returned pointer refers to a member
// that the next call rewrites.
const char* AnimActorMeshInstance::getDescription() {
    description = mesh ? "MeshInstance" : "Instance";
    description += " (";
    description += (!mesh || instanced) ? "instanced" : "copied";
    description += ")";
    return description.c_str();
}

// ---------------------------------------------------------------- copies

AnimObject* AnimActorCopy::findSource(AnimScene* scene) {
    // Only the name finds the source: an item taken out of the scene is never reached again.
    cached = (scene && !source.isEmpty()) ? scene->findObject(source.c_str()) : nullptr;
    return cached;
}

// Runs the source's actor on this item's pair instead of duplicating any content. A source that is
// missing, is this very item or has no actor adds nothing and still answers 1, so an unresolved
// name does not count as a failed add.
int AnimActorCopy::addToScene(AnimActorAddData const& pair) {
    AnimObject* from = findSource(pair.item.scene);
    if (!from || from == &pair.item) return 1;
    if (AnimObjectWithActor* other = from->isActor())
        if (AnimActor* a = other->getActor()) {
            // The other item's actor works on this item: its placement and its group.
            UseHold<AnimActor> keep(a);
            return a->addToScene(pair);
        }
    return 1;
}

const char* AnimActorCopy::getDescription() {
    description = "Copy of '";
    description += source.c_str();
    description += "'";
    return description.c_str();
}

// Quotes around the name mean that the source was found just now, parentheses that no item has
// that name. The lookup also renews cached.
void AnimActorCopy::showExtras(PGTextStream& stream, AnimScene* scene, const char* what) {
    stream << what;
    if (findSource(scene))
        stream << "'" << shownText(source.c_str()) << "'";
    else
        stream << "(" << shownText(source.c_str()) << ")";
    stream << pgtsEndLine;
}

void AnimActorCopy::displayObjectInfoExtras(PGTextStream& stream, AnimScene* scene) {
    showExtras(stream, scene, "Copy of ");
}

// Adds the source's descendants once more under this item's record, with a name prefix that sets
// the copies apart from the originals.
int AnimActorCopyTree::addToScene(AnimActorAddData const& pair) {
    AnimScene* scene = pair.item.scene;
    AnimObject* from = findSource(scene);
    if (!from || !scene) return 1;
    // The source must not be this item or one of its ancestors: the copy would contain itself.
    uint64_t limit = scene->itemCount() + 1;
    // The walk starts at the item itself, which also catches an item that names itself. A parent
    // chain cannot pass more items than the scene holds, so the limit ends the walk even if
    // parents formed a ring: with 3 items it stops after 4 steps.
    AnimObject* up = &pair.item;
    for (uint64_t steps = 0; up && steps < limit; ++steps, up = up->parent)
        if (up == from) return 1;
    // An item "tree" gives the prefix "tree/", and inside a copy whose prefix is "outer/" it gives
    // "tree/outer/". The record only points at this text, so the string must live until addSubTree
    // returns.
    t_string prefix(pair.item.name.c_str());
    prefix += "/";
    if (pair.record.prefix) prefix += pair.record.prefix;
    AnimAddData record = pair.record;
    record.prefix = prefix.c_str();
    // Begins at the first child, so the source's own content is not copied; a source without
    // children passes null here.
    return scene->addSubTree(from->firstChild, record);
}

const char* AnimActorCopyTree::getDescription() {
    description = "Subtree of '";
    description += source.c_str();
    description += "'";
    return description.c_str();
}

void AnimActorCopyTree::displayObjectInfoExtras(PGTextStream& stream, AnimScene* scene) {
    showExtras(stream, scene, "Subtree of ");
}
