// The octree every ray is traced through.
//
// It divides a four-dimensional box (x, y, z and the shutter time t) into elements. An inner
// element splits on some of the four axes (its kind is the split mask) and holds 2, 4, 8 or 16
// child slots; a leaf holds a null-terminated list of the shapes that touch it. Inner elements
// may hold shapes too large to push down; on every path from the root the elements with lists
// form one unbroken run that ends at the leaf, so a ray tests each list once per entry into its
// subtree. A node stores no split coordinates: the split point is the upper corner of its
// first child, which is the lower child on every split axis.
//
// Building runs on the scene-building thread (with worker builders for large cells on the
// octree's thread group); tracing reads the tree and may run on any number of threads. With the
// ray cache the build leaves one intermediate leaf over every shape and the rays expand the tree
// along their paths (octree_lazy.cpp): a new subtree is published by one release store into its
// parent's slot, so every walker reads child slots, leaf links and the root with acquire loads.
// Cached leaves carry links to their six face neighbours (octree_links.cpp). Trees that allow
// incremental rebuilds keep their elements in a block heap so that a changed region can be
// rebuilt in place (octree_rebuild.cpp). With shape copies (and without incremental rebuilds)
// every listed shape is a copy in the octree's own memory, next to the elements that list it.
#pragma once

#include "core/cube.h"
#include "core/mem_block_mgr.h"
#include "core/multi_allocator.h"
#include "core/t_string.h"
#include "core/threads.h"
#include "core/vec_time.h"
#include "shapes/oct_travers.h"
#include "scene/octree_build_settings.h"
#include "scene/scene_holder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class Shape;
class ObjectHolder;
class PGTextStream;
class BuildProgress;
class Octree;
class ShapePicker;
struct ShapeObject;
struct ShadowShaft;
class PointLightBuffer;

using OctCubeTime = CubeTime;

// One cell of the tree. The 48-byte header is followed by the child slots (inner nodes) and, at
// listOffset bytes from the start, the shape list.
struct OctElement {
    enum : uint8_t { kindLeaf = 16, kindIntermediate = 17, kindCached = 18 };

    OctCubeTime cube;
    OctElement* parent; // the sentinel for the root; null for the sentinel
    uint8_t kind;       // 0..15 inner node with that split mask (x 1, y 2, z 4, t 8), else a leaf kind
    uint8_t childIndex; // slot in the parent
    uint8_t listOffset; // 0: no list
    // Leaves: how many triangles the list holds copies of behind it, for the ray test
    // (octree_leaf_triangles.h); 0 for none.
    uint8_t packed;
    // Depth (sentinel 0, root 1). Sixteen bits: a tree of the deepest allowed build has leaves
    // at level 256, which eight bits would wrap to 0 and break the walk's common-ancestor step.
    uint16_t level;
    uint16_t reserved2;

    bool isNode() const { return kind < kindLeaf; }
    // Child slots of an inner node, or the six face links of a cached leaf (axis * 2 + 1 for the
    // upper face). Slots and links change while rays walk a ray cache: read them with child().
    OctElement* const* children() const { return reinterpret_cast<OctElement* const*>(this + 1); }
    OctElement** children() { return reinterpret_cast<OctElement**>(this + 1); }
    OctElement* child(int i) const { return __atomic_load_n(&children()[i], __ATOMIC_ACQUIRE); }
    void setChild(int i, OctElement* e) { __atomic_store_n(&children()[i], e, __ATOMIC_RELEASE); }
    Shape* const* list() const {
        return reinterpret_cast<Shape* const*>(reinterpret_cast<char const*>(this) + listOffset);
    }
    bool hasList() const { return listOffset != 0; }
    // Child slots of an inner node of that kind: 16 with t, else 8 with z, 4 with y, 2.
    static int slotsOf(int kind) { return kind & 8 ? 16 : kind & 4 ? 8 : kind & 2 ? 4 : 2; }
    // Calls Shape::clear_cache(thread) for every shape listed here and below.
    void clearCc(int thread) const;
    // Replaces the part of the subtree in the rebuild's region (octree_rebuild.cpp).
    void rebuild(OctRebuildInfo& info);
    // Repairs the pointers to an element that compaction moved here from old: before the move
    // (after clear) only an intermediate leaf's mutex goes; after it the parent's slot (or the
    // root), the children's parent pointers and an intermediate leaf's own pointers.
    void reloc(OctElement const* old, Octree* tree, char after);
};
static_assert(sizeof(OctElement) == 48, "element header is 48 bytes");

// Shapes counted for a tree: placed in the tree (-1 while not counted), on the static list,
// refused by the filter.
struct OctShapesCount {
    uint64_t tree;
    uint64_t statics;
    uint64_t refused;
};

// Which shapes an octree takes: Shape::shapeFilterFlags must share a bit with include and none
// with exclude.
struct OctreeShapeFilter {
    uint32_t include;
    uint32_t exclude;

    bool accepts(uint32_t shapeFlags) const { return (shapeFlags & include) && !(shapeFlags & exclude); }
};

// Walks object groups: one group, the chain of groups that starts with it (through their octree
// links), or every group of the scene store from an element of its list on (in the store's
// order); and the render objects of those groups in allocation order. Objects whose shape was
// taken out of their group are skipped.
class abstract_iterator {
public:
    explicit abstract_iterator(ObjectHolder* group, bool chain = false) : first_(group), chain_(chain) {}
    explicit abstract_iterator(SceneHolder::GroupElement* element) : element_(element) {}
    static abstract_iterator from(SceneHolder::GroupElement* element) { return abstract_iterator(element); }
    static abstract_iterator of(ObjectHolder* group) { return abstract_iterator(group); }

    struct Cursor {
        ObjectHolder* group = nullptr;
        SceneHolder::GroupElement* element = nullptr;
        MultiAllocatorSmallBase::Pointer at;
        bool started = false;
    };
    // The next object, null at the end.
    ShapeObject* next(Cursor& c) const;
    // A new shape picker over the walked objects with the mask of the picker mode (0, 1; any
    // other mode takes nothing); null when it took no object.
    ShapePicker* createPicker(char mode) const;
    // f(ObjectHolder&) for each group walked, in order.
    template <class F> void forEachGroup(F f) const {
        Cursor c;
        for (ObjectHolder* g = firstGroup(c); g; g = following(c))
            f(*g);
    }

private:
    ObjectHolder* firstGroup(Cursor& c) const;
    ObjectHolder* following(Cursor& c) const;

    ObjectHolder* first_ = nullptr;
    bool chain_ = false;
    SceneHolder::GroupElement* element_ = nullptr;
};

struct OctRebuildInfo;

// The part of the octree that the walk and the compute-engine image see.
struct OctreeBase {
    CubeTime cube;      // empty (lower 1, upper -1) until a build
    Shape** staticList; // shapes every ray tests (unbounded ones), null-terminated; may be null
    OctElement* root;   // null when the tree is empty

    // One walk of the ray: entrance, leaves in ray order, then the static list.
    void collideAll(OctTravers* r) const;
};

// Per render thread: traversals started (wraps; caches are cleared whenever it was 0), the
// generation of lazily expanded leaves last seen and the traversal count at that time. Every
// walk writes its thread's record: each record has a cache line of its own, so that threads do
// not take the line from one another.
struct alignas(64) oct_thread_info {
    uint32_t traversals;
    int32_t generationSeen;
    uint32_t traversalsAtSeen;

    // Clears the thread's collision caches in every shape of the tree.
    void clearCc(Octree const* tree, int thread);
};

struct OctStaticBuilder;
struct OctShapeScan;
struct CubeInfoPtrFlags;
struct SerPairResolverWithMutex;
struct OctIntermediateLeaf;

// A link refresh: the region whose cached leaves get their links anew, an element (a subtree)
// left out, and the build flags in force.
struct OctSetCacheInfo {
    CubeTime region;
    OctElement const* skip;
    uint32_t flags;
    // Only the faces that lie against the region's boundary: after one element was replaced by a
    // subtree of the same cube, no other link can change.
    bool facesOnRegion = false;
};

// An inner node seen with its children (link refreshes and statistics).
struct oct_nodelist {
    static void setCache(OctElement* node, OctSetCacheInfo const& info);
};
// A cached leaf: its six face links.
struct oct_leaflist_cached {
    static void setCache(OctElement* leaf, OctSetCacheInfo const& info);
};

// Statistics gathered below an inner node.
struct OctStats {
    uint64_t entries = 0;
    uint64_t longest = 0;
    uint32_t elements = 0;
    uint32_t empty = 0;
    int32_t deepest = 0;
    int32_t depth = 0;
    uint32_t nodesWithList = 0;
    uint32_t nodes = 0;
    int32_t lowestListed = INT32_MAX;

    void countStats(OctElement const* node);
};

// Makes the whole pages of fresh memory present in one call (a system without the advice leaves
// them to the faults). Its contents are not touched.
void prefaultPages(void* p, size_t bytes);
// Pieces of memory from this size on are made present when they are taken.
size_t const bigPiece = size_t(1) << 20;

// The block size of the element heaps of a large tree (Octree::bigBlocksLeast).
unsigned long const largeTreeBlockBytes = 2ul << 20;

// Takes a mutex whose holders keep it briefly (allocations, installations). Sleeping in the
// kernel and being woken costs far more than such a hold, above all in a virtual machine, and
// builders on every thread that queue at one mutex would spend more time there than building:
// the waiter spins for some tens of microseconds first, backing off between its tries so that
// the spinners do not take the mutex's cache line from each other, and sleeps only after that.
inline void lockShortHeld(_c_mutex& m) {
    int backoff = 1;
    for (int spent = 0; spent < 16384; spent += backoff) {
        if (m.trylock()) return;
        for (int i = 0; i < backoff; i++)
            __builtin_ia32_pause();
        if (backoff < 64) backoff *= 2;
    }
    m.lock();
}

// Installing an expanded subtree reads and writes leaf links only inside and right around the
// cube it replaces. The tree's box is cut into a grid of regions with a lock each; an
// installation holds the lock of every region that its cube, widened by a sliver on every side,
// meets. Two installations that could see or change each other's links meet in some region and
// take turns there; installations apart from each other run at once. Locks are taken in index
// order, so no two installations wait for each other.
struct OctInstallLocks {
    enum { side = 16, cellCount = side * side * side };

    OctInstallLocks() {
        for (std::atomic<uint8_t>& h : held)
            h.store(0, std::memory_order_relaxed);
    }
    // The regions meeting cube c of a tree whose box is `box` (cubes outside the box count with
    // the edge regions), as an index range per axis.
    static void cells(CubeTime const& box, CubeTime const& c, int lo[3], int hi[3]);
    void lock(CubeTime const& box, CubeTime const& c);
    void unlock(CubeTime const& box, CubeTime const& c);

    std::atomic<uint8_t> held[cellCount];
    // Locks that were found held and waited for: how often installations met.
    std::atomic<uint64_t> waits{0};

private:
    // f(lock) for the locks of the regions c meets, in index order.
    template <class F> void forEachCell(CubeTime const& box, CubeTime const& c, F f);
};

// Where threads that wait for a lazy expansion sleep between the pieces of it they compute: the
// expanding thread wakes them when it opens shared work and when it is done.
struct OctHelpBoard {
    OctHelpBoard() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&cond, nullptr);
    }
    ~OctHelpBoard() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    OctHelpBoard(OctHelpBoard const&) = delete;
    OctHelpBoard& operator=(OctHelpBoard const&) = delete;
    void wakeAll() {
        pthread_mutex_lock(&mutex);
        pthread_cond_broadcast(&cond);
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

class Octree {
public:
    class Builder;

    // Effective flag bits the build reads.
    enum : uint8_t {
        pendingRebuild = 0x1,
        pendingCompact = 0x2,
        pendingCacheRefresh = 0x4,
    };

    // The leaf heap: intermediate leaves of a ray cache.
    struct OctreeMemManager : MemBlockMgr {
        OctreeMemManager() { changeBlockSize(65536); }
        // True when compaction pays: more than a tenth of the bytes held are released.
        bool need_cleanup() const;
        Octree* tree = nullptr;
    };

    // Repairs the pointers to the elements and tables that compaction of either heap moves.
    struct Relocator : MemRelocListener {
        explicit Relocator(Octree* t) : tree(t) {}
        void preReloc(char* oldData, char* newData) const override;
        void postReloc(char* oldData, char* newData) const override;
        Octree* tree;
    };

    explicit Octree(OctreeBuildSettings const& settings);
    Octree(Octree const&) = delete;
    Octree& operator=(Octree const&) = delete;
    virtual ~Octree();

    void init(OctreeBuildSettings const& settings);

    // ---- construction
    // Builds the tree over the shapes the iterator yields: 1 success, 2 already initialised,
    // 0 failure or interruption.
    int octInit(EasyThreadsGroup& group, int threads, abstract_iterator const& it,
                OctreeShapeFilter const& filter, BuildProgress* preview, PGTextStream* debug);
    void countCubeAndShapes(abstract_iterator const& it, InstanceShapeBBoxInfo& bb,
                            OctreeShapeFilter const& filter, CubeTime& cube, OctShapesCount& counts) const;
    void updateCubeAndCountShapes(abstract_iterator const& it, InstanceShapeBBoxInfo& bb,
                                  OctreeShapeFilter const& filter);
    int initWorkField(abstract_iterator const& it, OctreeShapeFilter const& filter,
                      OctShapesCount const& counts);
    // The same two steps over objects gathered beforehand, in chunks on the octree's threads; they
    // give what the two above give.
    void scanCubeAndShapes(OctShapeScan& scan, OctreeShapeFilter const& filter, CubeTime& cube,
                           OctShapesCount& counts);
    int scanWorkField(OctShapeScan& scan, OctreeShapeFilter const& filter, OctShapesCount const& counts);
    // The static list (still empty) and builder 0's record array of a whole build, sized by the
    // counts (null for no records); false without memory.
    bool startWorkField(OctShapesCount const& counts, CubeInfoPtrFlags*& records);
    bool create(CubeTime const& cube, BuildProgress* preview, PGTextStream* debug);
    // Element memory, 8-aligned; null for 0 bytes or when memory runs out. Trees that allow
    // incremental rebuilds take it from the block heap, so that an element can be released.
    void* allocBytes(size_t size);
    // As allocBytes for n elements at once, under one hold of the allocation mutex (each is still
    // its own piece of memory); a size of 0 gives null. False, with nothing kept, when memory
    // runs out.
    bool allocBytesEach(size_t const* sizes, void** out, int n);
    // As allocBytesEach, from the builder's own block of the block heap: the allocation mutex is
    // taken only to change blocks. Used while a whole tree is built and while rays expand it.
    bool allocBytesOwn(Builder& b, size_t const* sizes, void** out, int n);
    // One piece of memory in a builder's own block of a heap (`own`, with `placed` bytes placed in
    // it so far), without the allocation mutex but to change blocks: a full block is given back
    // for another, first one that a builder left when `reuseLeft` (the block heap of a whole
    // build), else a new one. Null without memory.
    void* placeOwn(MemBlockMgr& heap, MemBlock*& own, uint64_t& placed, size_t size, bool reuseLeft);
    // A builder that is done leaves its own block, with room left in it, to the next one.
    void leaveOwnBlock(Builder& b);
    // Every builder's own blocks, and every one left, go back to their heaps: before the heaps
    // are compacted, rebuilt from or freed.
    void returnOwnBlocks();
    // The bytes placed in the builders' own blocks, which their heaps count only once the blocks
    // are back.
    uint64_t ownPlacedBytes() const;
    // Gives an element's memory back (block heap only; arena memory goes with the whole tree).
    void releaseBytes(void* p);
    Builder* getBuilderZero();
    Builder* allocBuilder(int level);
    void builder_done(int index);
    void deleteBuilders();
    void freePairFinder();
    // Replaces the list's shapes by their copies in the octree's memory, copying each shape once.
    void copyShapes(Shape** list, uint64_t n);
    // Writes the chosen records' shapes into the element's list (see the source).
    void copyCubeInfoPtrToOctEl(CubeInfoPtrFlags const* records, uint64_t n, OctElement* e,
                                bool parentHasList, bool keptOnly);

    // ---- incremental rebuild, lazy leaves and leaf links
    // Rebuilds the part of the tree in the region, taking in the shapes the iterator yields (their
    // box widens the region); 0 when the tree does not allow rebuilds, else 1. Without shapes the
    // region is rebuilt over what it holds and a rebuild with shapes is left pending for the next
    // octInit.
    int octRebuild(Cube const& region, abstract_iterator const* shapes, OctreeShapeFilter const* filter,
                   char compactNow);
    // The next octInit rebuilds (trees that allow it) or builds anew.
    void setRebuildNeeded(PGTextStream* debug);
    // A new intermediate leaf with room for count shapes, on the live list; null without memory.
    OctIntermediateLeaf* alloc_itmdlist(uint64_t count);
    // A new intermediate leaf for a builder that expands along a ray, placed in the builder's own
    // block of the leaf heap (a large one through the mutex) and kept on the builder's list of new
    // leaves until listNewItmds; null without memory.
    OctIntermediateLeaf* allocItmdOwn(Builder& b, uint64_t count);
    // Moves the builder's new intermediate leaves to the live list, under one hold of the
    // allocation mutex: before any of them is hung in the tree, where another thread could expand
    // and retire it.
    void listNewItmds(Builder& b);
    // Gives back a new intermediate leaf that is still on the builder's list.
    void dropNewItmd(Builder& b, OctIntermediateLeaf* leaf);
    // Frees an intermediate leaf that is off both lists.
    void freeItmd(OctIntermediateLeaf* leaf);
    // Takes a live intermediate leaf off the live list and frees it.
    void releaseItmd(OctIntermediateLeaf* leaf);
    // Frees every retired intermediate leaf; only while no ray walks the tree.
    void retireAll();
    // Frees every live intermediate leaf (the tree goes with them).
    void dropLiveLeaves();
    // One builder per thread for the rays' expansions.
    bool allocDynamicBuilders();
    // Expands, before any ray, every intermediate leaf of more than `least` records (and those
    // its expansions make), one level per leaf, on the octree's threads; each leaf is expanded
    // and installed as a ray reaching it would. The smaller leaves are left to the rays. Only
    // while no ray walks the tree.
    void expandAhead(uint64_t least);
    // Refreshes the links of the cached leaves in the region, leaving out one subtree (only the
    // faces against it, which are the only ones its replacement changes).
    void refreshLinks(CubeTime const& region, OctElement const* skip);
    // The links of the cached leaves of a subtree just built in the place (slot and cube) of an
    // element, hung under its parent or about to be, as refreshLinks over its cube gives them;
    // across[face] is set to the element across each face of the subtree (null on the tree's
    // boundary).
    static void linkSubtree(OctElement* sub, OctElement** across);
    // Then: the leaves across its faces whose links named the replaced element get the link a
    // refresh would give them (across as linkSubtree found it).
    void relinkAcross(OctElement* sub, OctElement const* replaced, OctElement* const* across);
    // The element installed as root (the sentinel's child while a build runs).
    OctElement* rootElement() const { return __atomic_load_n(&core.root, __ATOMIC_ACQUIRE); }
    // Every walk of the tree starts here, before it reads any element: the replaced leaves it may
    // meet are kept until it is over (octree_lazy.cpp).
    void startWalk(OctTravers& r) const { r.walkGeneration = __atomic_load_n(&generation, __ATOMIC_ACQUIRE); }
    // And ends here. A ray keeps the leaf its walk ended in for its next walk, and hands it on to
    // the rays that start from its hit; but a lazy leaf whose shapes the ray tested while another
    // thread expanded it is retired, and freed once every thread's walks have moved on, however
    // long a ray record keeps it. The ray lets go of such a leaf, and its next walk finds its leaf
    // from the root.
    static void endWalk(OctTravers& r) {
        if (r.leaf && r.leaf->kind == OctElement::kindIntermediate) letGoOfPassedLeaf(r);
    }
    static void letGoOfPassedLeaf(OctTravers& r);

    // ---- memory and tear-down
    // Frees the tree and the thread records; always 1.
    int octExit(PGTextStream* debug);
    void freeTree();
    // Between frames: trims builder memory, frees retired intermediate leaves, compacts the leaf
    // heap and refreshes the leaf links.
    void defrag();
    // Compacts the block heap (trees that allow incremental rebuilds), then refreshes the links.
    void compactBlocks();
    // Refreshes the links of every cached leaf.
    void refreshAllLinks();
    // The same refresh cut into pieces that several threads take at once: a piece is a subtree
    // with the elements across its faces, and its leaves' links depend on nothing any other piece
    // writes (a link is read by walks only, never by a refresh).
    struct LinkPiece {
        OctElement* sub;
        OctElement* across[6];
    };
    // Links the top of the tree on this thread and leaves the rest as at least `want` pieces
    // (fewer when the tree has fewer subtrees), appended to `pieces`; nothing when the tree keeps
    // no links. Afterwards every piece must be linked (linkPiece) before a ray walks the tree.
    void planLinks(std::vector<LinkPiece>& pieces, size_t want);
    static void linkPiece(LinkPiece const& piece);
    // defrag without the link refresh: the caller refreshes them (at once, or by pieces).
    void compactLeaves();
    // Bytes of element memory in use (arena, block heap and leaf heap).
    uint64_t memoryInUse() const;

    // ---- statistics
    // One summary line: kind ("Raycache" or "Octree"), label and name, then the static and tree
    // counts, the depth limit and the flags in force; " is empty" without a root. A non-zero
    // detail adds the element statistics.
    void displayOctreeInfo(PGTextStream& out, int detail, char const* label) const;

    // ---- tracing
    // Nearest accepted hit within maxDistance.
    void collide(OctTravers& r, float maxDistance) {
        r.hitShape = nullptr;
        r.dist = maxDistance;
        collide(&r);
    }
    // Nearest accepted hit; without one the distance is what it was at entry.
    void collide(OctTravers* r) const;
    // Light passing along a shadow segment (from the ray's start distance to its distance):
    // every object crossed has its blend multiply the filter colour, in ray order. False as soon
    // as a blend stops the light. The record's ray must be a walk record (OctTravers).
    bool blending(OctTraversBlend* b) const;
    // The same for a plain ray: the walk runs on a copy, whose walk state is handed back.
    bool blending(RayCore& r, rgb* filter) const;
    // The same for a shadow ray toward a light whose thread remembers the shape that last stopped
    // that light's rays (*blocker, null for none). That shape is tested first: when it still
    // stops all light inside the segment the answer is the walk's (black, false) without the
    // walk. A walk that a shape stopped with no light left makes it the remembered one.
    bool blending(RayCore& r, rgb* filter, Shape** blocker) const;
    // The same on a walk record that the caller keeps from one shadow ray to the next (an area
    // light's probes, a point light's ray): the walk runs on the record itself, which ends as the
    // copy above would have handed it back, so the record goes neither in nor out. Its walk state
    // starts as a new record's does.
    bool blendingInPlace(OctTravers& r, rgb* filter, Shape** blocker) const;
    // The shapes every shadow ray from the shaft's apex to its emitter may meet (see
    // shadow_shaft.h); the count stays -1 when the tree cannot tell them (a big leaf not yet
    // built lies in the shaft and the shaft names no thread to build it on, or they are too many).
    // Lazy leaves the shaft meets are built on the shaft's thread, as a ray would build them.
    void gatherShaft(ShadowShaft& shaft) const;
    // blendingInPlace for a ray of a gathered shaft: the ray is tested against the shaft's
    // shapes alone. None met: the light passes unchanged, without a walk. One that stops all
    // light by itself: black, as the walk would find. Any other meeting (a refused hit, a
    // blend that lets light through): the walk, as blendingInPlace.
    bool shaftBlendingInPlace(OctTravers& r, rgb* filter, Shape** blocker, ShadowShaft const& shaft) const;
    // blendingInPlace for a shadow ray aimed from its origin at the point of a light's buffer
    // (point_light_buffer.h): the remembered blocker, then the shapes the buffer lists for the
    // ray, are tested alone, and the answer is as there; a ray the buffer cannot tell walks.
    bool pointBlendingInPlace(OctTravers& r, rgb* filter, Shape** blocker, PointLightBuffer const& buffer,
                              vec const& point) const;
    // The leaf that holds the point at its time (null for an empty tree).
    OctElement* findLeaf(vec_time const& p) const;

    // The empty box: lower corner 1, upper corner -1 on all four axes.
    static void setEmptyCube(CubeTime& c);
    Cube boundingBox() const { return Cube(core.cube.lower, core.cube.upper); }
    static int octreeAlignmend() { return 8; }
    bool initialised() const { return threadInfo != nullptr; }
    int effectiveRecurseMax() const;

    uint64_t useCount = 0;
    OctreeBase core;
    MultiAllocator<char> arena;
    MemBlockMgr blockHeap;
    // Allocation (but within a builder's own block), the intermediate-leaf lists, the generation
    // bookkeeping.
    _c_mutex allocMutex;
    OctreeMemManager leafHeap;
    // Installing an expanded subtree and refreshing the links around it: installations that meet
    // take turns, so that a link is always computed from a tree that holds every earlier
    // installation near it. Made with the rays' builders.
    OctInstallLocks* installLocks = nullptr;
    OctHelpBoard helpBoard;
    OctIntermediateLeaf* liveFirst = nullptr;
    OctIntermediateLeaf* liveLast = nullptr;
    OctIntermediateLeaf* retiredFirst = nullptr;
    OctIntermediateLeaf* retiredLast = nullptr;
    oct_thread_info* threadInfo = nullptr;
    EasyThreadsGroup* threadGroup = nullptr;
    Builder** builders = nullptr;
    OctStaticBuilder* staticBuilder = nullptr;
    SerPairResolverWithMutex* pairFinder = nullptr; // source shape to copy, while a build copies shapes
    // Every shape placed in the tree once (the copies when shapes are copied), null-terminated;
    // clearing a thread's caches goes through it instead of every list of the tree.
    Shape** treeShapes = nullptr;
    OctShapesCount counts;
    OctreeBuildSettings const* settings = nullptr;
    StringId name;
    int32_t generation = 0; // changed under the allocation mutex, read by startWalk without it
    int32_t generationStep = 0;
    uint32_t generationLength = 0;
    int32_t threadCount = 0;
    int32_t purgedGeneration = 0;
    // The records above which octInit (on more than one thread) expands an intermediate leaf
    // ahead of the rays. Low: the rays that wait for each other at the expansions of leaves of a
    // few thousand records still cost more than expanding them all on every thread at once.
    uint64_t expandAheadLeast = 512;
    // The shapes from which a build takes the element heaps' blocks of largeTreeBlockBytes.
    uint64_t bigBlocksLeast = uint64_t(1) << 18;
    // The records from which a cell of a whole-tree build is worked on in chunks, on all threads
    // while builder 0 is alone (the first levels of a big scene).
    uint64_t parallelChunksLeast = 65536;
    // The objects from which a whole build on several threads counts its shapes, finds its box and
    // makes its first records on all of them (below it, starting the threads costs more).
    uint64_t scanSharedLeast = 65536;
    uint8_t flags = 0;
    uint8_t pendingWork = 0;
    // Builders take element memory from blocks of their own (a whole tree is built).
    bool ownBlocks = false;
    // Own blocks that builders left when they were done, with the bytes placed in each: the next
    // builders go on in them (under the allocation mutex).
    std::vector<std::pair<MemBlock*, uint64_t>> ownBlocksLeft;
};

// A null-terminated shape list as the walk sees it.
struct oct_list {
    // Calls the collide routine of every shape of the list.
    static void collideStatic(Shape* const* list, OctTravers* r);
};

// Steps of the walk. They live with the traversal code; the record is the ray itself.
namespace oct_walk {
// The child of an inner node that holds the point (coordinates and time).
inline OctElement* childAt(OctElement const* e, float x, float y, float z, float t) {
    Cube const& s = e->child(0)->cube; // the split point is the upper corner of the first child
    int i =
        (x >= s.upper.x ? 1 : 0) | (y >= s.upper.y ? 2 : 0) | (z >= s.upper.z ? 4 : 0) | (t >= s.t1 ? 8 : 0);
    return e->child(i & e->kind);
}
// Descends from an element to the leaf that holds the point. Which child holds it is known only
// once the first child has been read: all children are asked for at once, so that the chosen
// one's cache miss overlaps the first child's instead of following it.
inline OctElement* descend(OctElement const* e, float x, float y, float z, float t) {
    while (e->isNode()) {
        for (int i = 1, n = OctElement::slotsOf(e->kind); i < n; i++)
            __builtin_prefetch(e->child(i));
        e = childAt(e, x, y, z, t);
    }
    return const_cast<OctElement*>(e);
}
} // namespace oct_walk
