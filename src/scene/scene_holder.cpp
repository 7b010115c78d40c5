// The scene store: every object group, the shape nodes and the scene-wide octree.
#include "scene/scene_holder.h"

#include "scene/engines_octrees.h"

#include <new>

#include "core/cube_text.h"
#include "platform/text_stream.h"
#include "scene/intrusive_list.h"
#include "scene/octree.h"
#include "scene/render_host.h"
#include "scene/scene_core.h"
#include "scene/object_holder.h"
#include "script/script_symbol.h"
#include "scene/shape_picker.h"

// Keeps the object groups and shape nodes in two linked lists and files each group either in the
// global octree or in the octree of its node. Groups enter through add_oh and leave through delOh,
// or all at once through freeHolder, which first runs flush to drop what was derived from them.
// The name cache is built by the first lookup by name and kept in step from then on. At frame
// start initAndGetOctrees closes the groups, ends trees that filed instances by an outdated box
// and fills the caller's array.
SceneHolder::SceneHolder(Scene& scene, SceneCore& owner, RenderHost& host)
    : scene_(scene), owner_(owner), core_(owner), host_(host), globalOctree_(owner.storeOctreeSettings()),
      engineTrees_(new EnginesOctreesHolder(*this)) {
    globalOctree_.engineTrees = engineTrees_;
}

// The virtual flush reached through freeHolder resolves to this class's version here, even when a
// derived store is being destroyed.
SceneHolder::~SceneHolder() {
    // Normally empty: the scene runs freeHolder before it lets go of the store.
    freeHolder();
    delete nameCache_;
    // The octree is a member and outlives this body, so its borrowed pointer is cleared before the
    // engine trees are deleted.
    globalOctree_.engineTrees = nullptr;
    delete engineTrees_;
}

// Callers treat null as "print nothing", and the octree calls are handed the result as it is.
PGTextStream* SceneHolder::debugStream(int flag) const {
    return (host_.debugFlags & flag) ? &host_.out() : nullptr;
}

unsigned long SceneHolder::groupCount() const {
    unsigned long n = 0;
    for (GroupElement* e = groups_.first; e; e = e->next)
        ++n;
    return n;
}

unsigned long SceneHolder::nodeCount() const {
    unsigned long n = 0;
    for (ShapeNode* s = nodes_.first; s; s = s->next)
        ++n;
    return n;
}

// ---------------------------------------------------------------- life cycle

void SceneHolder::flush() {
    // The cache holds raw pointers to list elements. freeHolder deletes those elements without
    // uncaching them one by one, so it depends on the cache being gone by then.
    delete nameCache_;
    nameCache_ = nullptr;
    globalOctree_.octExit(debugStream(debugOctree));
    lightCache.free();
    // Has to run while the lists are intact, because the pickers of the nodes are found by walking
    // them.
    freeAllPickers();
    if (PGTextStream* s = debugStream(debugStore)) *s << "DBG Flush holder list" << pgtsEndLine;
    for (GroupElement* e = groups_.first; e; e = e->next)
        e->group->flush();
    if (PGTextStream* s = debugStream(debugStore)) *s << "DBG Flush node list" << pgtsEndLine;
    for (ShapeNode* n = nodes_.first; n; n = n->next)
        n->flush();
    if (PGTextStream* s = debugStream(debugStore)) *s << "DBG Clear engTrees" << pgtsEndLine;
    engineTrees_->clear();
}

ObjectHolder* SceneHolder::initHolder() {
    freeHolder();
    // Generated names start again at 0, which is possible because no earlier group is left to
    // clash with.
    uniqueCounter_ = 0;
    // The list is empty at this point, so this group becomes its first element, which is what uh()
    // returns as the default group.
    return add_oh("", nullptr, 0);
}

void SceneHolder::freeHolder() {
    flush();
    if (PGTextStream* s = debugStream(debugStore)) *s << "DBG ObjHolderList delete" << pgtsEndLine;
    // A separate pass before the first deletion, so each group is signalled while all the others
    // and their nodes still exist.
    for (GroupElement* e = groups_.first; e; e = e->next)
        e->group->signalOctrees(0);
    while (GroupElement* e = groups_.first) {
        groups_.first = e->next;
        delete e->group;
        delete e;
    }
    groups_.last = nullptr;
    if (PGTextStream* s = debugStream(debugStore)) *s << "DBG ShpNodesList delete" << pgtsEndLine;
    // Nodes go after the groups, because a group's octree pointer may lead to the octree embedded
    // in its node.
    while (ShapeNode* n = nodes_.first) {
        nodes_.first = n->next;
        delete n;
    }
    nodes_.last = nullptr;
}

// ---------------------------------------------------------------- groups by name

ObjectHolder* SceneHolder::add_oh(const char* name, ShapeNode* node, char makeNode) {
    // makeNode counts only when no node is passed; a given node is shared with the groups already
    // on it.
    if (!node && makeNode) {
        node = new ShapeNode(host_.threadsCount(), owner_.storeOctreeSettings(), name,
                             owner_.storeInstanceRecurse(), owner_.storeInstanceOctreeWeight());
        appendElement(nodes_.first, nodes_.last, node);
    }
    SceneObjectHolderPointer* handle = new SceneObjectHolderPointer(name, this);
    ObjectHolder* group = new ObjectHolder(handle);
    group->owner = this;
    GroupOctree* tree = node ? &node->octree : &globalOctree_;
    tree->attach(group);
    group->octree = tree;
    group->node = node;
    GroupElement* e = new GroupElement{group, nullptr, nullptr};
    appendElement(groups_.first, groups_.last, e);
    // Without a cache nothing is lost, since the next lookup builds one from the whole list. Empty
    // names stay out because they stand for the default group.
    if (nameCache_ && name && *name) nameCache_->emplace(name, e);
    return group;
}

void SceneHolder::buildNameCache() {
    // Allocated even if it stays empty: a non-null cache makes add_oh enter later groups, so a
    // lookup made with a single group does not hide those added afterwards.
    nameCache_ = new std::unordered_multimap<std::string, GroupElement*>;
    // A single group is the default group, reached without a name.
    if (!groups_.first || !groups_.first->next) return;
    for (GroupElement* e = groups_.first; e; e = e->next) {
        const char* n = e->group->handle ? e->group->handle->name.c_str() : nullptr;
        if (n && *n) nameCache_->emplace(n, e);
    }
}

SceneHolder::GroupElement* SceneHolder::get_oh_el(const char* name) {
    if (!name || !*name) return nullptr;
    if (!nameCache_) buildNameCache();
    // When several groups share a name, which of them find returns is unspecified.
    auto it = nameCache_->find(name);
    return it == nameCache_->end() ? nullptr : it->second;
}

ObjectHolder* SceneHolder::get_oh(const char* name) {
    if (!name || !*name) return uh();
    GroupElement* e = get_oh_el(name);
    return e ? e->group : nullptr;
}

ObjectHolder* SceneHolder::get_oh_safe(const char* name, ShapeNode* node, char makeNode) {
    ObjectHolder* g = get_oh(name);
    // An existing group is returned unchanged; node and makeNode matter only when one is created.
    return g ? g : add_oh(name, node, makeNode);
}

int SceneHolder::del_oh(const char* name) {
    if (name && *name) return delOh(get_oh_el(name));
    if (ObjectHolder* g = uh()) g->free();
    return 0;
}

// Searches by element and not by name, so that among groups of the same name exactly this one is
// removed. An element has at most one entry, hence the return after the erase.
void SceneHolder::uncache(GroupElement* element) {
    if (!nameCache_) return;
    for (auto it = nameCache_->begin(); it != nameCache_->end(); ++it)
        if (it->second == element) {
            nameCache_->erase(it);
            return;
        }
}

int SceneHolder::delOh(GroupElement* element) {
    if (!element) return 0;
    ObjectHolder* group = element->group;
    // Read now because the group is deleted before the node is examined again below.
    ShapeNode* node = group->node;
    // A node that is still instanced keeps its last group.
    if (node && node->octree.groupCount() == 1 && node->instanceCount != 0) return 0;
    uncache(element);
    // The light count must be read before the group is deleted; a group without lights leaves the
    // picker and the light cache alone.
    if (group->lightCount()) dropSceneLights();
    delete group;
    unlinkElement(groups_.first, groups_.last, element);
    delete element;
    // Deleting the group lowers the count of its node: a node with one group shows 0 here and goes
    // too, one with two shows 1 and stays.
    if (node && node->octree.groupCount() == 0) {
        unlinkElement(nodes_.first, nodes_.last, node);
        delete node;
    }
    return 1;
}

void SceneHolder::flushGroups(int mode) {
    if (!mode || !groups_.first) return;
    GroupElement* e = groups_.first->next; // the default group stays
    while (e) {
        // Taken first, because delOh may delete e.
        GroupElement* next = e->next;
        ObjectHolder* g = e->group;
        // Mode bits combine, so 3 applies both tests. Under 0x1 a group with one light and no
        // objects stays, and delOh can still refuse an empty group that is the last of an
        // instanced node.
        bool unused = ((mode & 0x1) && g->objectCount() == 0 && g->lightCount() == 0) ||
                      ((mode & 0x2) && g->node && g->node->instanceCount == 0);
        if (unused) delOh(e);
        e = next;
    }
}

void SceneHolder::getUniqueName(t_string& out, const char* prefix) {
    for (;;) {
        t_string candidate(prefix ? prefix : "");
        // One counter serves all prefixes. With p0 and p1 taken and the counter at 0, prefix "p"
        // yields p2 and leaves 3, so "q" then yields q3. A null prefix gives the bare number.
        candidate += static_cast<unsigned long>(uniqueCounter_);
        ++uniqueCounter_;
        if (!get_oh_el(candidate.c_str())) {
            out = candidate;
            return;
        }
    }
}

// ---------------------------------------------------------------- frames

int SceneHolder::initAndGetOctrees(GroupOctree** out) {
    // The number of slots the array needs, one for the global octree and one per node: 3 with two
    // nodes. The filling pass below checks no bounds.
    if (!out) return 1 + static_cast<int>(nodeCount());
    for (GroupElement* e = groups_.first; e; e = e->next)
        e->group->closeForAdding(0);
    // A node whose groups changed since its tree was built may have grown or shrunk: the trees
    // that hold its instances filed them by the old box, so they are built anew.
    for (ShapeNode* n = nodes_.first; n; n = n->next) {
        GroupOctree& t = n->octree;
        // Nodes without instances, with no tree yet or with unchanged groups cannot have misfiled
        // an instance.
        if (!n->instanceCount || !t.initialised() || !t.rebuildNeeded()) continue;
        InstanceShapeBBoxInfo bb{0};
        Cube now = n->getBBox(bb);
        // With both corners exactly equal, the instances are still filed correctly and the trees
        // holding them can stay.
        if (now.lower == t.boundingBox.lower && now.upper == t.boundingBox.upper) continue;
        if (globalOctree_.holdsInstanceOf(n)) {
            globalOctree_.octExit(debugStream(debugOctree));
            if (globalOctree_.engineTrees) globalOctree_.engineTrees->clear();
        }
        // Other nodes can hold instances of this one as well, so their trees are ended along with
        // the global one.
        for (ShapeNode* m = nodes_.first; m; m = m->next)
            if (m != n && m->holdsInstanceOf(n)) m->octree.octExit(debugStream(debugOctree));
    }
    if (!globalOctree_.octInit(host_, debugStream(debugOctree))) return 0;
    int count = 0;
    out[count++] = &globalOctree_;
    for (ShapeNode* n = nodes_.first; n; n = n->next) {
        GroupOctree* t = n->getAndInitOctree(host_);
        // Earlier slots are already written at this point, so the array is complete only when the
        // returned count is not 0.
        if (!t) return 0;
        out[count++] = t;
    }
    return count;
}

// ---------------------------------------------------------------- flags, statistics, symbols

void SceneHolder::setAllFlag(int bits, char set) {
    for (GroupElement* e = groups_.first; e; e = e->next)
        if (set)
            e->group->flags |= bits;
        else
            e->group->flags &= ~bits;
}

int SceneHolder::hasAllFlag(int bits, char state) const {
    // Any one of the bits counts as set: with bits 0x6, a group whose flags are 0x2 matches state
    // 1. Groups that differ give 0 for either state.
    for (GroupElement* e = groups_.first; e; e = e->next)
        if (((e->group->flags & bits) != 0) != (state != 0)) return 0;
    return 1;
}

void SceneHolder::stats(SceneStats* out) const {
    *out = SceneStats{0, 0, 0, 0};
    for (GroupElement* e = groups_.first; e; e = e->next) {
        out->objects += e->group->objectCount();
        out->lights += e->group->lightCount();
        out->selections += e->group->selectionCount();
        out->links += e->group->crossLinkCount();
    }
}

void SceneHolder::clear_symbols() {
    for (GroupElement* e = groups_.first; e; e = e->next)
        e->group->deleteSymbols();
}

void SceneHolder::displayInfo(int flags, PGTextStream& stream) const {
    SceneStats s;
    stats(&s);
    const unsigned long groups = groupCount();
    const unsigned long nodes = nodeCount();
    // A lone default group without content prints no listing, so a fresh scene stays silent here.
    if (groups > 1 || nodes || s.objects || s.lights || s.selections || s.links) {
        stream << "     Object groups (" << groups << ")" << pgtsEndLine;
        for (GroupElement* e = groups_.first; e; e = e->next)
            e->group->displayInfo(flags, stream);
        stream << "     Statistics" << pgtsEndLine;
        if (groups > 1) stream << "      Groups     : " << groups << pgtsEndLine;
        if (nodes) stream << "      Nodes      : " << nodes << pgtsEndLine;
        struct Line {
            const char* label;
            uint64_t value;
        } lines[] = {{"      Objects    : ", s.objects},
                     {"      Lights     : ", s.lights},
                     {"      Selections : ", s.selections},
                     {"      Links      : ", s.links}};
        for (const Line& l : lines)
            if (l.value) stream << l.label << static_cast<unsigned long>(l.value) << pgtsEndLine;
    }
    const Cube& box = globalOctree_.boundingBox;
    vec d = box.upper - box.lower;
    // Each side is tested separately because two negative ones cancel out: sides of -1, -1 and 1
    // have the product 1. A flat box gives 0 and is left out.
    if (d.x >= 0.0f && d.y >= 0.0f && d.z >= 0.0f && d.x * d.y * d.z > 0.0f) {
        stream << "     BoundBox : " << pgtsEndLine;
        stream << "      " << box << pgtsEndLine;
    }
}

// ---------------------------------------------------------------- shape pickers

ShapePicker* abstract_iterator::createPicker(char mode) const {
    ShapePicker* picker = new (std::nothrow) ShapePicker;
    if (!picker) return nullptr;
    picker->create(*this, shapePickerMask(mode));
    // An empty picker is replaced by null, so callers test the pointer alone; a picker that is
    // returned belongs to the caller.
    if (picker->empty()) {
        delete picker;
        return nullptr;
    }
    return picker;
}

void ShapeNode::freeShapePicker() {
    delete shapePicker;
    shapePicker = nullptr;
}

int ShapeNode::initShapePicker(char mode) {
    freeShapePicker();
    shapePicker = abstract_iterator(octree.firstGroup(), true).createPicker(mode);
    // Returns 1 even when no object of the node qualified and its picker is null.
    return 1;
}

void SceneHolder::initShapePickers(char mode) {
    delete shapePicker;
    shapePicker = abstract_iterator(globalOctree_.firstGroup(), true).createPicker(mode);
    if (!shapePicker) return;
    for (ShapeNode* n = nodes_.first; n; n = n->next)
        n->initShapePicker(mode);
}

int SceneHolder::initGeometryPickers(char mode) {
    initShapePickers(mode);
    // Runs whether or not a shape picker was made; the return value tells only about the shape
    // picker.
    initPortalGeometryPickers(mode);
    return shapePicker ? 1 : 0;
}

void SceneHolder::freeGeometryPickers() {
    if (shapePicker) {
        for (ShapeNode* n = nodes_.first; n; n = n->next)
            n->freeShapePicker();
        delete shapePicker;
        shapePicker = nullptr;
    }
    // Outside the condition because initGeometryPickers sets up portal pickers even for a scene
    // without a shape picker.
    freePortalGeometryPickers();
}

void SceneHolder::freeAllPickers() {
    releaseLightPickers();
    freeGeometryPickers();
}
