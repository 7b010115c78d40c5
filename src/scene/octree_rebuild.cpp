// Incremental rebuild: the part of a tree inside a changed region, or holding removed shapes, is
// replaced by a subtree built afresh over the shapes it held plus the new shapes of the region.
// Runs on the scene-building thread while no ray is traced.
//
// New shapes are the ones the iterator yields that no element lists yet: while they are counted
// and recorded, the back pointers of the shapes in the tree are cleared, which makes the iterator
// pass them by; static shapes are never listed in elements, so the static list is made afresh
// from all of them.

#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace {

void collectOnce(OctRebuildCore& core, Shape* s) {
    if (s->object) {
        if (!s->object->shape) return; // removed, or collected already
        s->object->shape = nullptr;
    }
    core.store->push_back(s);
}

bool removed(Shape const* s) {
    return s->object && !s->object->shape;
}

// Every shape listed in the subtree (intermediate leaves included), with repeats.
void gather(OctElement const* e, std::vector<Shape*>& out) {
    if (e->listOffset && e->kind != OctElement::kindIntermediate)
        for (Shape* const* l = e->list(); *l; l++)
            out.push_back(*l);
    if (e->kind == OctElement::kindIntermediate) {
        OctIntermediateLeaf* l = reinterpret_cast<OctIntermediateLeaf*>(const_cast<OctElement*>(e));
        for (uint64_t i = 0; i < l->count; i++)
            out.push_back(l->shapes()[i]);
    }
    if (e->isNode())
        for (int i = 0, n = OctElement::slotsOf(e->kind); i < n; i++)
            if (OctElement const* c = e->child(i)) gather(c, out);
}

// Grows the level's array to n records, keeping the first `keep`.
CubeInfoPtrFlags* growKeeping(CubeInfoHolder& h, int level, uint64_t n, uint64_t keep) {
    if (h.records(level) && h.capacity(level) >= n) return h.records(level);
    std::vector<CubeInfoPtrFlags> saved;
    if (keep) saved.assign(h.records(level), h.records(level) + keep);
    CubeInfoPtrFlags* r = h.getWriteBuffer(level, n);
    if (r && keep) std::memcpy(static_cast<void*>(r), saved.data(), sizeof(CubeInfoPtrFlags) * keep);
    return r;
}

} // namespace

void OctElement::rebuild(OctRebuildInfo& info) {
    OctRebuildCore& core = info.core;
    Octree* tree = core.tree;
    if (info.mode == 2) return;
    CubeTime c = cube;
    c.t0 = 0.0f;
    c.t1 = 1.0f;
    // A subtree being replaced is collected whole, whatever part of it lies in the region.
    if (info.mode == 0 && !c.Cube::intersects(core.region)) return;
    Octree::Builder* b = tree->builders[0];
    int const L = --b->level;
    OctRebuildInfo childInfo{core, 0, info.mode};
    bool replaced = false;
    if (info.mode == 0) {
        if (!isNode())
            replaced = true;
        else if (core.region.fitsIn(c))
            replaced = true;
        else if (listOffset)
            for (Shape* const* l = list(); *l && !replaced; l++)
                replaced = removed(*l);
    }
    OctElement* const* ch = children();
    int const slots = isNode() ? slotsOf(kind) : 0;
    if (replaced) {
        childInfo.mode = 1;
        if (listOffset)
            for (Shape* const* l = list(); *l; l++)
                (*l)->octreeRebuild(childInfo);
        for (int i = 0; i < slots; i++)
            if (ch[i]) ch[i]->rebuild(childInfo);
    }
    uint64_t kept = 0;
    CubeInfoPtrFlags* recs = nullptr;
    bool ok = true;
    if (info.mode == 0) {
        uint64_t extra = replaced ? core.store->size() : 0;
        if (parent->parent == nullptr) {
            // The root's new-shape records are already in its level's array.
            kept = info.handed;
            recs = growKeeping(b->holder, L, kept + extra, kept);
        } else {
            recs = growKeeping(b->holder, L, info.handed + extra, 0);
            CubeInfoPtrFlags const* up = b->holder.records(L + 1);
            for (uint64_t i = 0; recs && i < info.handed; i++) {
                InstanceShapeBBoxInfo bb{0};
                if (up[i].shape->octCollide(bb, c)) recs[kept++] = up[i];
            }
        }
        ok = recs != nullptr;
    }
    if (replaced) {
        uint64_t n = kept;
        for (Shape* s : *core.store) {
            if (s->object) s->object->shape = s;
            if (ok) recs[n++] = CubeInfoPtrFlags{s, 0, 0, 0.0f, 0.0f, 0.0f};
        }
        core.store->clear();
        if (ok) {
            // The new subtree hangs in this element's slot; the sentinel's slot for the root.
            AddCubeInfo cell;
            cell.cube = c;
            cell.count = n;
            cell.parent = parent;
            cell.childIndex = childIndex;
            bool atRoot = parent->parent == nullptr;
            if (atRoot) parent->children()[0] = this;
            b->addCubesOrItmd(cell);
            if (atRoot) {
                tree->core.root = parent->children()[0];
                parent->children()[0] = nullptr;
            }
        } else if (tree->staticBuilder) {
            tree->staticBuilder->fail();
        }
    } else {
        if (info.mode == 1 && listOffset)
            for (Shape* const* l = list(); *l; l++)
                (*l)->octreeRebuild(childInfo);
        childInfo.handed = kept;
        for (int i = 0; i < slots; i++)
            if (ch[i]) ch[i]->rebuild(childInfo);
    }
    b->level = L + 1;
    if (replaced || info.mode == 1) {
        if (kind == kindIntermediate)
            tree->releaseItmd(reinterpret_cast<OctIntermediateLeaf*>(this));
        else
            tree->releaseBytes(this);
    }
}

void Octree::setRebuildNeeded(PGTextStream* debug) {
    if (flags & OctreeBuildSettings::flagIncremental)
        pendingWork |= pendingRebuild;
    else
        octExit(debug);
}

int Octree::octRebuild(Cube const& region, abstract_iterator const* shapes, OctreeShapeFilter const* filter,
                       char compactNow) {
    if (!(flags & OctreeBuildSettings::flagIncremental)) return 0;
    OctElement* root = core.root;
    if (!root && !(shapes && filter)) return 1;
    releaseBytes(core.staticList);
    core.staticList = nullptr;
    releaseBytes(treeShapes);
    treeShapes = nullptr;

    CubeTime reg;
    reg.lower = region.lower;
    reg.upper = region.upper;
    reg.t0 = 0.0f;
    reg.t1 = 1.0f;
    uint64_t handed = 0;
    if (shapes && filter) {
        // The tree's own filter: every shape with an object carries the object bit, so excluding
        // it would leave every added shape out.
        OctreeShapeFilter f = *filter;
        std::vector<Shape*> inTree;
        if (root) gather(root, inTree);
        for (Shape* s : inTree)
            if (s->object) s->object->shape = nullptr;
        CubeTime box;
        OctShapesCount cnt;
        InstanceShapeBBoxInfo bb{0};
        countCubeAndShapes(*shapes, bb, f, box, cnt);
        bool boxed = box.upper.x >= box.lower.x && box.upper.y >= box.lower.y && box.upper.z >= box.lower.z;
        // New content outside the tree's cube (or a tree without a root): the next octInit builds
        // the whole tree anew.
        bool fits = root && (!boxed || core.cube.Cube::fitsIn(box));
        int ok = fits ? initWorkField(*shapes, f, cnt) : 0;
        for (Shape* s : inTree)
            if (s->object) s->object->shape = s;
        if (!ok) {
            octExit(nullptr);
            return 1;
        }
        if (boxed) reg.expand(box);
        handed = cnt.tree;
        counts.statics = cnt.statics;
        counts.refused = cnt.refused;
    } else {
        pendingWork |= pendingRebuild;
    }

    OctStaticBuilder sb(threadCount, nullptr);
    staticBuilder = &sb;
    Builder* b0 = getBuilderZero();
    bool ok = b0 != nullptr;
    if (ok) {
        sb.running.fetch_add(1);
        sb.mainRunning.store(true);
        if (threadGroup) threadGroup->initMainThread();
        std::vector<Shape*> collected;
        OctRebuildInfo info{OctRebuildCore{nullptr, 0, 0, &collected, reg, this, &collectOnce}, handed, 0};
        b0->level = effectiveRecurseMax() + 1;
        root->rebuild(info);
        sb.mainRunning.store(false);
        builder_done(0);
        for (;;) {
            sb.semaphore.alloc(1);
            sb.builderMutex.lock();
            int running = sb.running.load();
            sb.builderMutex.unlock();
            if (running == 0) break;
        }
        if (threadGroup) threadGroup->exitMainThread();
    }
    staticBuilder = nullptr;
    if (flags & OctreeBuildSettings::flagRayCache)
        allocDynamicBuilders();
    else
        deleteBuilders();
    if (!ok || sb.status.load() < 0) {
        octExit(nullptr); // a part could not be built: the next octInit builds anew
        return 1;
    }
    std::vector<Shape*> now;
    if (core.root) gather(core.root, now);
    // Each shape once: count through the back pointers, which every placed shape has.
    uint64_t unique = 0;
    for (Shape* s : now)
        if (!s->object || s->object->shape == s) {
            if (s->object) s->object->shape = nullptr;
            unique++;
        }
    for (Shape* s : now)
        if (s->object) s->object->shape = s;
    counts.tree = unique;
    // Links around every replaced part point at released elements until they are refreshed: they
    // are refreshed at once, since a ray may walk the tree before the next octInit, which
    // compacts the heap when that was left pending (and refreshes the links again).
    if (compactNow)
        compactBlocks();
    else {
        refreshAllLinks();
        pendingWork |= pendingCompact;
    }
    return 1;
}
