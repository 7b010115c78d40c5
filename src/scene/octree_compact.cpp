// Compaction of the octree's heaps: live chunks move down over released ones and every pointer to
// a moved element is repaired from the element itself. Each element knows its parent and its slot
// there; an inner node knows its children; the root's parent is the sentinel, which the octree
// reaches through the root. A chunk moves to a lower address only, so when an element moves its
// parent is either already at its new place (and re-pointed its children there) or still intact
// at its old one. Leaf links are not repaired: every compaction is followed by a link refresh.
// Runs on the scene-building thread while no ray walks the tree.

#include "scene/octree.h"
#include "scene/octree_builder.h"

#include <new>

namespace {

// The static list and the table of placed shapes are the block heap's only chunks that are not
// elements.
bool isTable(Octree const* t, char const* data) {
    return data == reinterpret_cast<char const*>(t->core.staticList) ||
           data == reinterpret_cast<char const*>(t->treeShapes);
}

} // namespace

void OctElement::reloc(OctElement const* old, Octree* tree, char after) {
    if (!after) { // before the move: this address holds nothing yet
        if (old->kind == kindIntermediate)
            reinterpret_cast<OctIntermediateLeaf*>(const_cast<OctElement*>(old))->mutex.destroy();
        return;
    }
    OctIntermediateLeaf* leaf =
        kind == kindIntermediate ? reinterpret_cast<OctIntermediateLeaf*>(this) : nullptr;
    if (!parent) { // the sentinel
        if (tree->core.root) tree->core.root->parent = this;
        return;
    }
    OctElement*& slot = parent->parent ? parent->children()[childIndex] : tree->core.root;
    if (slot == old) slot = this;
    if (isNode()) {
        for (int i = 0, n = slotsOf(kind); i < n; i++)
            if (OctElement* c = children()[i]) c->parent = this;
    } else if (leaf) {
        leaf->list[0] = &leaf->pseudo;
        leaf->pseudo.leaf = leaf;
        new (&leaf->mutex) _c_mutex;
        leaf->mutex.init();
    }
}

void Octree::Relocator::preReloc(char* oldData, char* newData) const {
    if (isTable(tree, oldData)) return;
    OctElement* e = reinterpret_cast<OctElement*>(oldData);
    if (e->kind == OctElement::kindIntermediate) {
        // Every intermediate leaf that compaction meets is live: the retired ones are freed first.
        OctIntermediateLeaf* l = reinterpret_cast<OctIntermediateLeaf*>(oldData);
        OctIntermediateLeaf* moved = reinterpret_cast<OctIntermediateLeaf*>(newData);
        (l->prev ? l->prev->next : tree->liveFirst) = moved;
        (l->next ? l->next->prev : tree->liveLast) = moved;
    }
    reinterpret_cast<OctElement*>(newData)->reloc(e, tree, 0);
}

void Octree::Relocator::postReloc(char* oldData, char* newData) const {
    if (oldData == reinterpret_cast<char*>(tree->core.staticList)) {
        tree->core.staticList = reinterpret_cast<Shape**>(newData);
        return;
    }
    if (oldData == reinterpret_cast<char*>(tree->treeShapes)) {
        tree->treeShapes = reinterpret_cast<Shape**>(newData);
        return;
    }
    reinterpret_cast<OctElement*>(newData)->reloc(reinterpret_cast<OctElement const*>(oldData), tree, 1);
}

void Octree::compactBlocks() {
    returnOwnBlocks();
    if (flags & OctreeBuildSettings::flagIncremental) {
        Relocator moves(this);
        blockHeap.defrag(&moves);
    }
    pendingWork &= uint8_t(~pendingCompact);
    refreshAllLinks();
}

void Octree::refreshAllLinks() {
    // Top down, as a new subtree is linked: each element takes its neighbours from its parent's,
    // instead of every leaf climbing the tree for each of its faces. The links are the same.
    if ((flags & OctreeBuildSettings::flagCachedLeaves) && core.root) {
        OctElement* across[6];
        linkSubtree(core.root, across);
    }
    pendingWork &= uint8_t(~pendingCacheRefresh);
}
