// The animated scene: named items in a parent hierarchy, each placing itself at a time and
// putting its render objects into the render scene on a frame update.
#include "lightwave/scene/anim_scene.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "render/settings_snapshots.h"
#include "instance/winstance.h"
#include "lights/background_lights.h"
#include "lights/background_nodes.h"
#include "lightwave/scene/anim_actors.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/combining_nodes.h"
#include "shading/shader_compile_context.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "script/shader_node.h"

namespace {

// Pauses a preview that renders the scene before its render objects change.
void pausePreview(Scene* scene) {
    // A null scene is skipped, so callers can pass a record's or an owner's render scene without
    // testing it first.
    if (scene) scene->previewer().sceneNotify(AnimScene::previewChange, Previewer::notifyPause, nullptr);
}

} // namespace

// ---------------------------------------------------------------- update records

const char* AnimAddData::prefixedName(const char* itemName, t_string& buffer) const {
    // Without a prefix the item's own pointer comes back and the buffer stays untouched, so null
    // stays null. With prefix "a_" and name "b" the buffer holds "a_b", and a null name gives the
    // prefix alone. The result may point into the buffer and lives no longer than the buffer's
    // content.
    if (!prefix) return itemName;
    buffer = prefix;
    buffer += itemName ? itemName : "";
    return buffer.c_str();
}

int AnimAddDataCollector::postProcess(Scene& scene) {
    // No collected node means the scene keeps the environment it already has; it is not cleared
    // here.
    if (nodes.empty()) return 1;
    pausePreview(&scene);
    if (nodes.size() == 1) {
        scene.setEnvironment(nodes.front().get());
        return 1;
    }
    // Several environments act one after another, in the order the items gave them.
    const size_t n = std::min(nodes.size(), static_cast<size_t>(MChain::maxInputs));
    // The surplus nodes are those of the items walked last, since the collector keeps walk order;
    // they are reported and left out.
    if (n < nodes.size())
        scene.pout() << "**! Only the first " << static_cast<unsigned long>(n) << " of "
                     << static_cast<unsigned long>(nodes.size()) << " environment nodes are chained"
                     << pgtsEndLine;
    auto* chain = new (std::nothrow) MChain(static_cast<int>(n));
    // Both the chain itself and its inputs may fail to allocate, so the input count is compared as
    // well. Deleting a null chain is harmless.
    if (!chain || chain->inputCount() != static_cast<int>(n)) {
        delete chain;
        scene.pout() << "**! Out of memory: only the first environment node is used" << pgtsEndLine;
        scene.setEnvironment(nodes.front().get());
        return 1;
    }
    for (size_t i = 0; i < n; ++i)
        chain->setChain(static_cast<int>(i), nodes[i].get());
    // The chain is handed over only after its inputs are filled, so the scene does not receive a
    // half-built environment.
    scene.setEnvironment(chain);
    return 1;
}

// ---------------------------------------------------------------- items

AnimObject::AnimObject(AnimScene* owner) : scene(owner) {
    forgetWorldTransform();
}

AnimObject::AnimObject(const char* itemName) : name(itemName) {
    forgetWorldTransform();
}

AnimObject::~AnimObject() {}

void AnimObject::forgetWorldTransform() {
    // No real placement equals FLT_MAX, so the next walk finds a difference in addSubTree and sets
    // flagMoved, whatever the axes are.
    lastPosition = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    lastAxes = axis::identity();
}

void AnimObject::removeObjectFromAnimScene() {
    if (!sceneNode || !scene) return;
    // The scene's use is dropped inside subObject and may be the last one. The hold keeps this
    // item alive until the method returns.
    UseHold<AnimObject> keep(this);
    // This must come before subObject, which clears the scene pointer that group items need to
    // reach the render scene when they delete their group.
    removeFromScene();
    if (!name.isEmpty()) scene->forgetName(name.c_str());
    scene->subObject(this);
}

// Evaluates only the item's own motion, starting from the record's placement and writing the
// result back. Parents are not applied here, and an item outside a scene is evaluated at time 0.
void AnimObject::updateAnimAddDataPositionRaw(AnimAddData& record) {
    AnimPosition p{record.position, record.axes};
    updateCoords(scene ? scene->time : 0.0f, p);
    record.position = p.pos;
    record.axes = p.ax;
}

int AnimObject::updateScene(AnimAddData const& record) {
    winstance* w = record.scene ? &winstance::of(record.scene->instance()) : nullptr;
    bool const debug = w && (w->debugFlags & AnimScene::debugNeedsUpdate);
    // Removal runs first because it clears the added state that updateNeedsAdd tests. A moved
    // item, for example, has flagMoved in its record, is removed, then counts as not added and is
    // added again at its new place in the same call.
    if (updateNeedsRemove(record)) removeFromScene();
    if (updateNeedsAdd(record)) {
        if (debug)
            w->out() << "DBG AnimOb '" << shownText(name.c_str()) << "' needs geometry update" << pgtsEndLine;
        int result = addToScene(record);
        // A full add also brings the surfaces up to date, so both dirty flags are cleared and the
        // surface step below is skipped.
        setDirtyFlagGeometry(false);
        setDirtyFlagSurfaces(false);
        return result;
    }
    // Reached only when no add was needed, so a surface refresh is not done twice in one update.
    if (updateNeedsSurfaces(record)) {
        if (debug)
            w->out() << "DBG AnimOb '" << shownText(name.c_str()) << "' needs surface update" << pgtsEndLine;
        int result = updateSurfaces(record);
        setDirtyFlagSurfaces(false);
        return result;
    }
    return 1;
}

// Resetting the last position makes the next walk treat the item as moved unless addSubTree stores
// a placement first.
void AnimObject::removeFromScene() {
    lastPosition = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    setFlag(flagAdded, false);
}

int AnimObject::addToScene(AnimAddData const&) {
    setFlag(flagAdded, true);
    return 1;
}

bool AnimObject::updateNeedsRemove(AnimAddData const& record) {
    // An item that became inactive is removed on every update, even when it is already out, so
    // removeFromScene must cope with being repeated.
    return !activeItem() || isDirtyGeometry(record);
}

bool AnimObject::updateNeedsAdd(AnimAddData const&) {
    return activeItem() && !isAddedToScene();
}

bool AnimObject::updateNeedsSurfaces(AnimAddData const&) {
    return activeItem() && (isDirtySurfaces() || (scene && scene->isAllSurfacesDirty()));
}

int AnimObject::updateSurfaces(AnimAddData const& record) {
    // The default has no cheaper way to refresh surfaces than a full remove and add. Subclasses
    // that can update in place override this.
    removeFromScene();
    return addToScene(record);
}

bool AnimObject::isDirtyGeometry(AnimAddData const& record) {
    // Three sources count: the item's own flag, a move of the item or of an ancestor, whose flag
    // is inherited through the record, and the scene-wide flag.
    return (flags & flagDirtyGeometry) || (record.flags & AnimAddData::flagMoved) ||
           (scene && scene->isAllGeometryDirty());
}

void AnimObject::displayHierarchy(PGTextStream& stream, int depth) {
    t_string indent;
    for (int i = 0; i < depth; ++i)
        indent += " ";
    // A parent name that resolves to no item gets a line of its own above the item, which is then
    // listed as a root.
    if (!parentName.isEmpty() && !parent)
        stream << "    " << indent.c_str() << ". (" << parentName.c_str() << ")" << pgtsEndLine;
    stream << " " << indent.c_str();
    displayObjectInfo(stream);
    // The update refuses deeper hierarchies; the listing stops there as well.
    if (depth >= AnimScene::maxWalkDepth) return;
    for (AnimHierarchyNode* c = firstChild; c; c = c->next)
        c->item->displayHierarchy(stream, depth + 1);
}

void AnimObject::displayObjectInfo(PGTextStream& stream) {
    stream << "    " << (activeItem() ? "+" : "-") << " '" << shownText(name.c_str()) << "'";
    const char* description = getDescription();
    if (description && *description) stream << " " << shownText(description);
    stream << pgtsEndLine;
}

void AnimObject::showEnvelopeKeys(PGTextStream& stream) {
    stream << "**! Object '" << shownText(name.c_str()) << "' does not use envelope keys." << pgtsEndLine;
}

void AnimObject::setName(const char* newName) {
    // The old name is forgotten while it is still stored; after the assignment there would be
    // nothing left to look it up by.
    if (scene && !name.isEmpty()) scene->forgetName(name.c_str());
    name = newName;
    if (scene) {
        scene->flushNames();
        scene->invalidateHierarchy();
    }
    // A new name can close a loop without any parent changing. If A has parent X and X names the
    // absent parent "B", renaming A to "B" makes X a child of A; the check then clears A's own
    // parent.
    checkHierarchyLoop();
}

// Null and the empty string both make the item a root. Returns false when the new parent would
// have closed a loop; the parent name has then been cleared again.
bool AnimObject::setParentName(const char* newParent) {
    if (newParent && *newParent)
        parentName = newParent;
    else
        parentName.free();
    if (parentName.isEmpty()) parent = nullptr;
    if (scene) scene->invalidateHierarchy();
    return checkHierarchyLoop();
}

// A parent name takes precedence and refreshes the cached link on each call, so renamed or removed
// parents are noticed. Without a parent name the stored link is used as it is.
AnimObject* AnimObject::parentOf(AnimObject* item) {
    if (!item->parentName.isEmpty()) {
        // Items outside a scene keep no parent.
        item->parent = scene ? scene->findObject(item->parentName.c_str()) : nullptr;
        return item->parent;
    }
    return item->parent;
}

// Walks up from this item and cuts the link if the walk comes back to it. With A below B and B
// below A, checking A goes to B, meets A again, clears A's parent and restarts; A is now a root,
// and the result is false.
bool AnimObject::checkHierarchyLoop() {
    bool noLoop = true;
    // Each pass either reaches a root or breaks the loop at this item; a loop that does not pass
    // through this item is broken when one of its own items is checked, so the walk is bounded
    // by the item count.
    uint64_t limit = (scene ? scene->itemCount() : 0) + 2;
    AnimObject* item = this;
    for (uint64_t steps = 0;; ++steps) {
        AnimObject* up = parentOf(item);
        if (!up) break;
        if (up == this) {
            parentName.free();
            parent = nullptr;
            noLoop = false;
            item = this;
            steps = 0;
            continue;
        }
        if (steps > limit) break;
        item = up;
    }
    return noLoop;
}

// Works out the placement at any time by climbing the parents, independent of the frame walk and
// its stored transforms. The step limit keeps a parent loop elsewhere from hanging it.
void AnimObject::getWorldCoords(float t, AnimPosition& out) {
    updateCoords(t, out);
    uint64_t limit = (scene ? scene->itemCount() : 0) + 1;
    AnimObject* item = this;
    for (uint64_t steps = 0; steps < limit; ++steps) {
        AnimObject* up = parentOf(item);
        if (!up || up == this) break;
        AnimPosition a{vec(0, 0, 0), axis::identity()};
        up->updateCoords(t, a);
        // Vectors multiply from the left, so the child's offset is turned by the parent's axes
        // before the parent's position is added. The position must be done before the axes of the
        // next level are folded in, innermost parent first.
        out.pos = out.pos * a.ax + a.pos;
        out.ax = out.ax * a.ax;
        item = up;
    }
}

// ---------------------------------------------------------------- group items

AnimGroupPtrObject::~AnimGroupPtrObject() {}

bool AnimGroupPtrObject::isAddedToScene() {
    // The handle can outlive its group, so the holder behind it is tested too. A group deleted
    // elsewhere makes the item count as not added unless flagAdded is set.
    return (group && group->group) || (flags & flagAdded);
}

void AnimGroupPtrObject::deleteGroup(Scene* renderScene) {
    if (!group) return;
    // The preview must be paused before the holder goes, since it may be rendering the objects in
    // it.
    pausePreview(renderScene);
    group->delHolder();
    group.release();
}

void AnimGroupPtrObject::removeFromScene() {
    // The group goes first, then the base class clears flagAdded; both must be gone for
    // isAddedToScene to turn false.
    deleteGroup(scene ? scene->renderScene() : nullptr);
    AnimObject::removeFromScene();
}

// Finds or makes the item's group under its prefixed name and remembers its handle, so that
// removeFromScene can delete it later. Returns null when the record has no render scene or no
// group could be had.
ObjectHolder* AnimGroupPtrObject::takeGroup(AnimAddData const& record, const char* groupName, bool makeNode) {
    if (!record.scene) return nullptr;
    t_string buffer;
    const char* full = record.prefixedName(groupName, buffer);
    ObjectHolder* holder = record.scene->sh().get_oh_safe(full, nullptr, makeNode ? 1 : 0);
    if (!holder) return nullptr;
    ObjectHolderPointer* handle = holder->handle;
    if (group.get() != handle) {
        // A different handle means the item now owns another group. The old one is deleted here
        // because no handle to it would remain in this item.
        if (group && group->group) group->delHolder();
        group.set(handle);
    }
    return holder;
}

void AnimEnvelopeObject::showEnvelopeKeys(PGTextStream& stream) {
    showKeys(stream);
}

// ---------------------------------------------------------------- background items

AnimStaticBackgroundObject::AnimStaticBackgroundObject(AnimScene* owner, MShaderNode* n, int32_t bf)
    : AnimGroupPtrObject(owner), node(n), backgroundFlags(bf) {}

AnimStaticBackgroundObject::~AnimStaticBackgroundObject() {}

bool AnimStaticBackgroundObject::activeItem() {
    // Being active takes both the flag and the scene's global slot. When another background claims
    // the slot, this one turns inactive although its flag is still set, and the next update
    // removes it.
    return (flags & flagActive) && scene && scene->globalItem(0) == this;
}

void AnimStaticBackgroundObject::setActiveItem(bool on) {
    // Switching off clears only the flag; the slot is left alone, so the item can still be its
    // holder while inactive.
    setFlag(flagActive, on);
    if (on && scene) scene->setGlobalItem(0, this);
}

// Does not set flagAdded, so an item without a light group counts as not added and comes through
// here again on the next update. With a light group it returns only after a removal or a change.
int AnimStaticBackgroundObject::addToScene(AnimAddData const& record) {
    if (!record.scene) return 1;
    Scene& renderScene = *record.scene;
    pausePreview(&renderScene);
    OsMeshConfig const* config = scene ? scene->meshConfig : nullptr;
    Light* light = nullptr;
    // Sampling a light is costly and needs a node, a mesh configuration and at least one sample;
    // otherwise the background is set with a null light.
    if ((backgroundFlags & buildLight) && node && config && config->backgroundQuality.minSamples > 0) {
        // The light the background sends, sampled from its emission, in a group of its own.
        t_string groupName("backgroundLight:");
        groupName += name.c_str();
        if (ObjectHolder* group = takeGroup(record, groupName.c_str(), false)) {
            // The name may lead to a group kept from an earlier add, so it is emptied before the
            // new surface and light go in.
            group->free();
            MShaderCompileContext ctx(group, *config, 0, nullptr);
            Surface* surface = MBackground::fromNode(*node, ctx);
            // A background whose surface gives no light passes a null texture on, and the
            // presampling may return null, which the next lines allow for.
            LemSurfaceInfo const* lem = surface ? surface->isLight() : nullptr;
            PGTextStream* debug = (*renderScene.debug() & 1) ? &renderScene.pout() : nullptr;
            light = presampleLightBackground(
                lem ? lem->texture : nullptr, group, config->backgroundQuality, config->backgroundPresample,
                renderScene.instance().threadGroup(), renderScene.threads(), 1, debug);
            if (light) group->addLight(light);
            group->closeForAdding(0);
        }
    }
    // The light is the scene's background light: the rays that meet the background then leave
    // it the share of the background's light that its samples bring, and nothing counts twice.
    renderScene.setBackground(node.get(), light);
    if ((backgroundFlags & addToEnvironment) && record.collector && node) record.collector->add(node.get());
    return 1;
}

void AnimStaticBackgroundObject::setDirtyFlagExtended(int bits) {
    // Only bit 0x2, the background light settings, matters here, and only if the item builds a
    // light. Dirty geometry makes the next update remove the group and sample the light anew.
    if ((bits & 0x2) && (backgroundFlags & buildLight)) setDirtyFlagGeometry(true);
}

// ---------------------------------------------------------------- the scene

AnimScene::AnimScene() {
    defaultFlags();
    allocSettings();
}

AnimScene::~AnimScene() {
    // Items are released while the settings still exist, as an item's destructor may run here.
    free();
    if (meshConfig) meshConfig->decreaseUseCount();
    delete lightsConfig;
}

void AnimScene::allocSettings() {
    wsettings defaults;
    meshConfig = new OsMeshConfig(defaults);
    meshConfig->increaseUseCount();
    lightsConfig = new LightsSettings(defaults.lights);
}

void AnimScene::setFrame(int newFrame, float shift) {
    frame = newFrame;
    float const reciprocal = 1.0f / framesPerSecond;
    // The shift is in seconds, not frames: frame 60 at 30 frames per second with a shift of 0.5
    // gives time 2.5. The frame rate must not be zero.
    time = static_cast<float>(newFrame) * reciprocal + shift;
}

// Drops the node array and every link into it; updateHierarchy builds it again when next needed.
// It must not run while addSubTree or a listing is stepping through the nodes, because they would
// be freed under it.
void AnimScene::invalidateHierarchy() {
    if (!hierarchyNodes) return;
    rootFirst = rootLast = nullptr;
    for (AnimSceneNode* n = items.first; n; n = n->next)
        n->item->firstChild = n->item->lastChild = nullptr;
    delete[] hierarchyNodes;
    hierarchyNodes = nullptr;
}

int AnimScene::add(AnimObject* item) {
    // An item belongs to one list at a time: a null item or one that already has a scene node is
    // refused with 0, and nothing changes.
    if (!item || item->sceneNode) return 0;
    auto* node = new (std::nothrow) AnimSceneNode{item, nullptr, items.last};
    if (!node) return 0;
    int slot = item->globalHandler();
    if (slot != AnimObject::noGlobalSlot) setGlobalItem(slot, item);
    // Must happen while the array still matches the item list, since its size is the item count at
    // the time it was built.
    invalidateHierarchy();
    if (items.last)
        items.last->next = node;
    else
        items.first = node;
    items.last = node;
    ++itemTotal;
    item->scene = this;
    // The scene holds one use per listed item, given back in subObject or free.
    item->addUse();
    item->sceneNode = node;
    flushNames();
    return 1;
}

void AnimScene::subObject(AnimObject* item) {
    if (!item || !item->sceneNode) return;
    AnimSceneNode* node = item->sceneNode;
    if (globalSlot == item) globalSlot = nullptr;
    // Done before unlinking, because it clears child links by running through the list. An item
    // already taken out would keep links into the freed array.
    invalidateHierarchy();
    (node->prev ? node->prev->next : items.first) = node->next;
    (node->next ? node->next->prev : items.last) = node->prev;
    delete node;
    --itemTotal;
    item->sceneNode = nullptr;
    // A removed item that a symbol still holds must not reach the scene, which may go first.
    item->scene = nullptr;
    item->parent = nullptr;
    flushNames();
    // Items that other items name as parent are looked up again at the next walk.
    for (AnimSceneNode* n = items.first; n; n = n->next)
        if (n->item->parent == item) n->item->parent = nullptr;
    // Comes last because it may destroy the item, whose pointer is still compared in the loop
    // above.
    item->dropUse();
}

void AnimScene::free() {
    flushNames();
    // Needs the list intact to clear the child links, so it comes before the list is emptied.
    invalidateHierarchy();
    globalSlot = nullptr;
    AnimSceneNode* n = items.first;
    items.first = items.last = nullptr;
    itemTotal = 0;
    while (n) {
        // The next pointer is read before the node is deleted. The members were reset beforehand,
        // so an item's destructor sees an empty scene.
        AnimSceneNode* next = n->next;
        AnimObject* item = n->item;
        item->sceneNode = nullptr;
        item->parent = nullptr;
        // Items that symbols still hold outlive the scene: they no longer reach it.
        item->scene = nullptr;
        delete n;
        item->dropUse();
        n = next;
    }
}

AnimObject* AnimScene::findObject(const char* itemName) {
    if (!itemName) return nullptr;
    // The index is built on the first lookup after a flush, so many changes in a row cost one
    // rebuild. Unnamed items are left out and cannot be found.
    if (!namesBuilt) {
        names.clear();
        // The first item of a name wins.
        for (AnimSceneNode* n = items.first; n; n = n->next)
            if (!n->item->name.isEmpty()) names.emplace(n->item->name.c_str(), n->item);
        namesBuilt = true;
    }
    auto it = names.find(itemName);
    return it == names.end() ? nullptr : it->second;
}

void AnimScene::updateHierarchy() {
    // An existing array is taken as current, so each change of names, parents or membership has to
    // call invalidateHierarchy.
    if (hierarchyNodes || !items.first) return;
    for (AnimSceneNode* n = items.first; n; n = n->next) {
        AnimObject* item = n->item;
        // Parents are resolved for all items before any node is linked, since an item may be
        // listed ahead of its parent.
        if (!item->parentName.isEmpty()) item->parent = findObject(item->parentName.c_str());
        item->hierarchyUpdateInit();
    }
    // One node per listed item, so itemTotal has to match the list length exactly.
    hierarchyNodes = new AnimHierarchyNode[itemTotal];
    uint64_t used = 0;
    for (AnimSceneNode* n = items.first; n; n = n->next) {
        AnimObject* item = n->item;
        AnimHierarchyNode* h = &hierarchyNodes[used++];
        h->item = item;
        h->next = nullptr;
        AnimObject* up = item->parent;
        // Appending at the tail keeps list order among siblings: with A, then B and C both below
        // A, A is a root, its first child is B, and B's next is C. An item whose parent is not in
        // this scene becomes a root. Items in an unbroken loop would hang below no root and never
        // be walked.
        if (up && up->sceneNode && up->scene == this) {
            (up->lastChild ? up->lastChild->next : up->firstChild) = h;
            up->lastChild = h;
        } else {
            (rootLast ? rootLast->next : rootFirst) = h;
            rootLast = h;
        }
        item->hierarchyUpdateProcess();
    }
}

void AnimScene::removeAllFromScene() {
    updateHierarchy();
    AnimAddData record;
    // The record has no render scene; the flag makes addSubTree take its removal branch, which
    // does not need one.
    record.flags = AnimAddData::flagRemoveAll;
    record.animScene = this;
    addSubTree(rootFirst, record);
}

int AnimScene::addSubTree(AnimHierarchyNode* first, AnimAddData const& parentRecord) {
    // Every level of the walk (subtree copies included, which walk again from inside the walk)
    // takes stack: a chain too deep, or copies that contain each other, end the update.
    struct Level {
        int& depth;
        explicit Level(int& d) : depth(++d) {}
        ~Level() { --depth; }
    } level(walkDepth);
    // Compared after the counter was raised, so maxWalkDepth levels are still walked and the next
    // one fails. The counter is a scene member, so nested walks started by subtree copies add to
    // the same total.
    if (walkDepth > maxWalkDepth) {
        if (first && parentRecord.scene)
            parentRecord.scene->pout() << "!!! Unable to import '" << shownText(first->item->name.c_str())
                                       << "': the item hierarchy is deeper than " << maxWalkDepth
                                       << " levels (a subtree copy may contain itself)" << pgtsEndLine;
        return 0;
    }
    for (AnimHierarchyNode* h = first; h; h = h->next) {
        AnimObject* item = h->item;
        // Must stay ahead of the placement code below, which dereferences the render scene that a
        // removal record lacks.
        if (parentRecord.flags & AnimAddData::flagRemoveAll) {
            item->removeFromScene();
            addSubTree(item->firstChild, parentRecord);
            continue;
        }
        // A fresh copy per item keeps siblings apart, while the parent's flags are inherited: once
        // a parent moved, its whole subtree counts as moved.
        AnimAddData record = parentRecord;
        AnimPosition own{parentRecord.position, parentRecord.axes};
        item->updateCoords(time, own);
        // With the parent at (10,0,0) and axes that turn x into y, a child at (1,0,0) gives
        // (0,1,0) + (10,0,0) = (10,1,0).
        record.position = own.pos * parentRecord.axes + parentRecord.position;
        record.axes = own.ax * parentRecord.axes;
        // The comparison is exact, so even the smallest change of position or axes leads to a new
        // add.
        if (!(record.position == item->lastPosition) || !(record.axes == item->lastAxes))
            record.flags |= AnimAddData::flagMoved;
        Scene& renderScene = *record.scene;
        // A false result ends the whole update, as each level passes the 0 up to its caller.
        if (!renderScene.checkKeys()) return 0;
        winstance& w = winstance::of(renderScene.instance());
        if (w.debugFlags & debugImporting)
            w.out() << "DBG importing '" << shownText(item->name.c_str()) << "'" << pgtsEndLine;
        if (!item->updateScene(record)) {
            w.out() << "!!! Unable to import '" << shownText(item->name.c_str()) << "' ("
                    << shownText(item->getDescription()) << ")" << pgtsEndLine;
            return 0;
        }
        // Stored only after success and after updateScene, whose removal step resets the position.
        // A failed item that was removed thus still counts as moved next time.
        item->lastPosition = record.position;
        item->lastAxes = record.axes;
        if (!addSubTree(item->firstChild, record)) return 0;
    }
    return 1;
}

int AnimScene::update(Scene& renderScene, bool quiet) {
    // The collector lives for one update, and the environment is set only when the whole walk
    // succeeded.
    AnimAddDataCollector collector;
    AnimAddData record;
    record.scene = &renderScene;
    record.animScene = this;
    record.collector = &collector;
    if (!update(record, quiet)) return 0;
    return collector.postProcess(renderScene);
}

int AnimScene::update(AnimAddData& record, bool quiet) {
    Scene& renderScene = *record.scene;
    winstance& w = winstance::of(renderScene.instance());
    uint32_t const started = w.clock();
    updateCounter.update();
    // Settings are compared before the walk so that the dirty flags they raise take effect in this
    // same update.
    if (wsettings* s = w.settings()) updateGlobalConfigs(*s);
    updateHierarchy();
    int const result = addSubTree(rootFirst, record);
    // Keeps the counter from resting at zero after it wraps around.
    if (updateCounter.counter == 0) updateCounter.counter = 1;
    // Cleared only after the walk, since items consult the scene-wide flags while they are being
    // updated.
    flags &= ~(allGeometryDirty | allSurfacesDirty | allLightsDirty);
    if (!quiet && result) {
        renderScene.setSceneTime(frame, time);
        w.out() << "*** Scene updated (t=" << time << ")" << pgtsEndLine;
    }
    if (w.debugFlags & debugUpdateTime)
        w.out() << "DBG Scene update took: " << (w.clock() - started) * 0.001 << "s" << pgtsEndLine;
    return result;
}

void AnimScene::updateGlobalConfigs(wsettings const& settings) {
    OsMeshConfig config(settings);
    updateOsMeshConfig(config);
    updateLightConfig(settings.lights);
}

void AnimScene::updateLightConfig(LightsSettings const& lights) {
    // Compared before the copy below overwrites the old values; afterwards the change could not be
    // seen.
    if (!sameLightsSettings(*lightsConfig, lights)) flags |= allLightsDirty;
    *lightsConfig = lights;
}

void AnimScene::updateOsMeshConfig(OsMeshConfig const& config) {
    if (!meshConfig->sameValues(config)) {
        flags |= allSurfacesDirty;
        // Bit 0x1 stands for a change that affects light-emitting surfaces, bit 0x2 for one that
        // affects the background light. Each item decides in setDirtyFlagExtended whether that
        // means new geometry for it.
        int bits = (config.lemLightUpdateChange(*meshConfig) ? 0x1 : 0) |
                   (config.backgroundLightUpdateChange(*meshConfig) ? 0x2 : 0);
        if (bits)
            for (AnimSceneNode* n = items.first; n; n = n->next)
                n->item->setDirtyFlagExtended(bits);
    }
    *meshConfig = config;
}

void AnimScene::display(PGTextStream& stream) {
    // The listing follows the child links, which are empty until the hierarchy has been built.
    updateHierarchy();
    for (AnimHierarchyNode* h = rootFirst; h; h = h->next)
        h->item->displayHierarchy(stream, 0);
    if (itemTotal) stream << "    Total objects: " << static_cast<unsigned long>(itemTotal) << pgtsEndLine;
}

AnimObjectWithActor* AnimScene::createAnimActor(const char* itemName) {
    auto* item = new AnimObjectWithActor(this);
    // Naming comes before adding, which works because the constructor was given the scene. The
    // returned pointer is borrowed: the scene holds the use taken in add.
    item->setName(itemName);
    if (add(item)) return item;
    // Never added: nobody else holds it.
    delete item;
    return nullptr;
}
