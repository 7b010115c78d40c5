// One photon map: photon hits appended in large packs while light is traced, turned once into a
// kd tree over their positions (built by several threads), then only searched until freed. The
// tree refers to photons by address, so packs never move once a photon is in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/cube.h"
#include "core/multi_allocator.h"
#include "core/threads.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "gi/photon_cells.h"

class EasyThreadsGroup;
class PGTextStream;
class PhotonData;
class RaySmall;
struct RayCore;
struct PhotonSmallSearchInfo;
struct PhotonSearchInfo;
struct PhotonDensityHistogram;
class RenderView;
class cext_object;

// Any element of a kd tree: a photon (flag bit 3 set) or an inner node (the byte is the axis).
struct kdel {
    uint8_t flags;
    bool isPhoton() const { return (flags & 8) != 0; }
};

struct Photon : kdel {
    enum { photonFlag = 8 };
    int8_t normal[3]; // unit normal x 127, truncated; zeros without a normal
    // In a tree: the parent's child slot that points here. In an accumulating map: the hit count.
    // In an insertion tree: the next photon of the leaf list. While a map collects photons: the
    // photon's number, which orders the photons for the tree build (0 for photons stored in
    // order by one thread).
    union {
        kdel** parent;
        uint64_t count;
        Photon* next;
    } link;
    vec position;
    rgb power; // irradiance in a precomputed map

    // flags, packed normal (or zeros), position and power.
    void set(vec const& p, rgb const& c, vec const* n);
};

struct kdnode : kdel {
    float split;
    kdel* left;  // coordinate below the split
    kdel* right; // the others
    int axis() const { return flags; }
};

struct photonpack {
    enum { capacity = 65536 };
    Photon slots[capacity];
    int used;
    photonpack* next;

    // Marks the slots from the first on as photons.
    void markFrom(int first);
};

class PhotonProcessor {
public:
    virtual void process(Photon* p) = 0;
    virtual ~PhotonProcessor() = default;
};

class PhotonProcessorStats : public PhotonProcessor {
public:
    PhotonProcessorStats();
    void process(Photon* p) override;
    rgb sum, minimum, maximum;
    uint64_t bad = 0; // mean power not finite (or hugely negative)
};

class PhotonProcessBoundingBox : public PhotonProcessor {
public:
    PhotonProcessBoundingBox();
    void process(Photon* p) override;
    Cube box;
};

class PhotonProcessLimitDr : public PhotonProcessor {
public:
    explicit PhotonProcessLimitDr(float l) : limit(l) {}
    void process(Photon* p) override;
    float limit;
};

class PhotonProcessScaler : public PhotonProcessor {
public:
    explicit PhotonProcessScaler(float f) : factor(f) {}
    void process(Photon* p) override;
    float factor;
};

class PPSetAccumulateCount : public PhotonProcessor {
public:
    explicit PPSetAccumulateCount(uint64_t v) : value(v) {}
    void process(Photon* p) override { p->link.count = value; }
    uint64_t value;
};

class PPAccumulateNormalize : public PhotonProcessor {
public:
    void process(Photon* p) override;
};

// Scratch memory of tree builds: the arrays of a build and the packs a reordering empties, kept
// for the next build of the same stage instead of being freed and taken fresh, page by page,
// from the system again.
class PhotonKdWorkspace {
public:
    PhotonKdWorkspace() = default;
    ~PhotonKdWorkspace() { release(); }
    PhotonKdWorkspace(PhotonKdWorkspace const&) = delete;
    PhotonKdWorkspace& operator=(PhotonKdWorkspace const&) = delete;

    // At least the bytes, aligned to 64; null when there is no memory for them.
    void* reserve(size_t bytes);
    // A pack whose slots all hold photons (flag set), from those given back or new; null when
    // there is no memory.
    photonpack* takePack();
    // Keeps the packs of the list for later builds.
    void givePacks(photonpack* list);
    void release();
    // Whether memory or packs are kept.
    bool holdsMemory() const { return memory || packs; }

private:
    void* memory = nullptr;
    size_t size = 0;
    photonpack* packs = nullptr;
};

// What a tree build needs from the frame: the thread group and the number of builder threads,
// the balance settings, and the interruption test polled while the builders work.
struct PhotonKdBuildContext {
    EasyThreadsGroup* group = nullptr; // null or threads < 2: one builder on the calling thread
    int threads = 1;
    uint64_t balanceMaxPhotons = 100000; // ranges above it try the mean split; 0: never
    float badSplitTolerance = 0.1f;
    bool optimize = true; // reorder the photons into tree order afterwards
    // Maps of at least this many photons are reordered within their own packs (the threads move
    // the photons along the cycles of the order, slower than their copy into new packs, but
    // without a second set of packs at the build's peak); smaller ones are copied.
    uint64_t inPlaceMin = uint64_t(16) * photonpack::capacity;
    // Ranges of at least this many photons are split by all threads together while there are
    // fewer ranges than threads; smaller ones go whole to the threads' pool. A split made
    // together meets the threads some eight times, which below a few hundred thousand photons
    // costs more than one thread's split of the range while the others take the ranges split
    // before it.
    uint64_t splitTogetherMin = 262144;
    bool (*stop)(void* data) = nullptr;
    void* stopData = nullptr;
    PGTextStream* debug = nullptr;          // build diagnostics ("DBG ..." lines) when set
    PhotonKdWorkspace* workspace = nullptr; // null: the build uses memory of its own
};

class PhotonMap : public MultiAllocator<char> {
public:
    enum Flags : int {
        flagLoaded = 1,
        flagPreview = 2,
        flagPrecomputed = 4, // searched by averaging; power holds irradiance
        flagAccumulate = 8,  // a new hit adds to the nearest photon
    };

    // sentinel: the photon the root points at while the map is empty (the photon data holder's);
    // null takes a shared one.
    explicit PhotonMap(Photon const* sentinel = nullptr);
    ~PhotonMap() override;
    PhotonMap(PhotonMap const&) = delete;
    PhotonMap& operator=(PhotonMap const&) = delete;

    // The next free slot, opening a pack when needed (a spare one when there is one); null when a
    // pack cannot be allocated.
    Photon* allocPackPhoton();
    // An empty pack with every slot marked as a photon; null when memory runs out.
    static photonpack* newPack();
    // An empty pack whose slots are not written yet (for a writer that fills it and marks the
    // slots it leaves); null when memory runs out.
    static photonpack* allocPack();
    // Memory aligned to 2 MiB and offered as huge pages (freed with std::free): fresh memory costs
    // a page fault per page on its first touch. Null when it cannot be had.
    static void* allocHuge(uint64_t bytes);
    // Frees the packs made ahead that were not used.
    void releaseSpares();
    // Stores one hit through the owner's photon buffer on the ray's thread: a new photon, or in an
    // accumulating map the power added to the nearest photon within the radius that faces the
    // same way (dropped when there is none). Nothing without an owner or a buffer.
    void storePhoton(RaySmall const& ray, vec const& position, rgb const& power, float radius,
                     vec const* normal, float unused);
    // Builds the tree when the root is null; the root (the sentinel for an empty map), or null when
    // the build was interrupted. The tree depends only on the photons and their numbers, never on
    // where they are stored nor on the number of threads.
    kdel* kdize(PhotonKdBuildContext const& context);
    // Every photon under the element, left subtree first.
    static void processPhotonTree(kdel* element, PhotonProcessor& processor);
    void applyMultiplier(float factor);
    // Replaces this map's photons and tree by a copy of the source's (same tree shape).
    void copy(PhotonMap const& source);
    // Frees nodes and packs; the root becomes the sentinel. Flags stay.
    void free();
    // Inserts into the insertion tree of cubic cells of the given size over the box; false, with
    // the photon left out, when a node cannot be allocated.
    bool dynamicKdAdd(Photon* photon, float cellSize, Cube const& box);
    // Collecting again: nodes freed and the root null; the photons held keep their order, and
    // later photons come after them.
    void startCollecting();

    // Searches (each a record on the caller's stack; the map is only read).
    // Irradiance at the ray's hit: the cone filter, or the average for a precomputed map. Nothing
    // when the map is empty; 0 when the radius search gives up. own: a photon of this map that
    // the hit stands on (a precomputed point copied from it), which the cone filter leaves out.
    void globalSearch(rgb* out, RayCore const& ray, PhotonSearchInfo const& info,
                      Photon const* own = nullptr) const;
    // Adds the cone-filter estimate; rays of small weight search a smaller, displaced disc.
    void causticsSearch(rgb* out, RayCore const& ray, PhotonSearchInfo const& info) const;
    // Photon power in the tube of the radius around the segment (origin, unit direction) per
    // cross-section area, attenuated by the extinction over the distance from the segment's start.
    void volumeSearch(line const& segment, float length, float radius, rgb* out, rgb const& extinction) const;
    // Smooth interpolation of a precomputed map; the total weight (0 and out 0 when none in range).
    float precachedSmoothSearch(rgb* out, RayCore const& ray, PhotonSmallSearchInfo const& info) const;
    float precachedSmoothSearch(rgb* out, vec const& position, vec const& normal,
                                PhotonSmallSearchInfo const& info) const;
    // Around the ray's origin with its shading normal; with the visibility flag the origin is first
    // moved off the surface and the ray itself tests visibility.
    float precachedSmoothRayLinePosSearch(RayCore& ray, rgb* out, PhotonSmallSearchInfo const& info) const;
    // The value of the nearest precomputed photon in range (0 when none), with the ray's third
    // normal as query normal.
    void precachedNearestSearch(rgb* out, RayCore const& ray, PhotonSmallSearchInfo const& info) const;
    float photonNormalDist() const { return normalDist; }

    // Density probes of about samples photons: for each the radius at which wanted photons are
    // found. 0 when interrupted; an empty map gives an empty histogram.
    int generateFilterSizeHistogram(RenderView& view, PhotonDensityHistogram* histogram, int samples,
                                    int wanted) const;
    // Turns every-th photon of this map, thinned to points at least minDistance apart, into the
    // target precomputed map holding the irradiance this map gives there (on all threads). 1 when
    // done (at once for every 0), 0 when interrupted.
    int precache(RenderView& view, int every, PhotonSearchInfo const& search, PhotonMap& target,
                 float minDistance, float corner, float limit, char const* prefix);
    // Replaces every point's value by the smooth interpolation of its neighbours within the
    // search radius times level. 1 when done or empty, 0 when interrupted.
    int blurPrecached(RenderView& view, float level, PhotonSmallSearchInfo const& search);
    // The map's record in the GI cache file: counts, the photons in the tree's leaf order, and
    // with withKd the tree's nodes (only when the tree can be rebuilt from them).
    void save(cext_object* stream, char withKd) const;
    // Reads a map record into this empty map; at most budget bytes may be read. 0 when the
    // record is malformed or longer than the budget (the map is then emptied), 1 otherwise. A
    // photon whose power or place is not finite, or a tree split that is not, is malformed:
    // loadError then says so.
    int load(cext_object* stream, RenderView& view, uint64_t budget);
    char const* loadError = nullptr;
    // The statistics lines of a map that holds photons.
    void displayInfo(PGTextStream& out, int flags, char const* name) const;
    // Every photon in pack order.
    template <class F> void forEachPhoton(F&& f) const {
        for (photonpack* p = firstPack; p; p = p->next)
            for (int i = 0; i < p->used; i++)
                f(&p->slots[i]);
    }

    // Sorts the photons of the built tree into cells of about the size given, which the caustics
    // search reads where a neighbourhood holds few photons (its answers stay the tree's). Nothing
    // when the map is empty or already has its cells; they go with the tree. Not while searches
    // run: the cells are made before the threads that read them.
    void buildCells(float cellSize);
    // The cells of the current tree, or null.
    PhotonCells const* cells() const {
        return cellGrid.built() && cellGrid.root() == kdRoot ? &cellGrid : nullptr;
    }

    bool empty() const { return photonCount == 0; }
    kdel* root() const { return kdRoot; }
    bool isSentinel(kdel const* e) const { return e == sentinel; }

    photonpack* firstPack = nullptr;
    photonpack* currentPack = nullptr;
    uint64_t photonCount = 0;
    uint64_t sampleCount = 0;
    kdel* kdRoot = nullptr;
    int flags = 0;
    PhotonData* owner = nullptr; // gives the photon buffer while maps are built
    // Packs made ahead by storing threads outside the photon buffer's lock (opening a pack touches
    // all its memory, which is slow to do while every thread waits), and how many are being made.
    photonpack* spares = nullptr;
    int spareCount = 0;
    int sparesComing = 0;
    float normalDist = 3.0f; // the normal-distance weight of searches

    // Tree builder (one build at a time), made and ended by a job.
    class KdBuild;
    friend class PhotonKdJob;

private:
    kdnode* allocNode(kdel** slot, int axis, float split);
    bool readTree(cext_object* s, Photon** photons, uint64_t n, kdel** slot, int depth);
    void freePacks();
    // Replaces the packs by packs holding the photons in the order given (every photon once),
    // and points the parents' child slots at the new places. False, and nothing changed, when
    // the packs cannot be had.
    bool reorder(Photon* const* order, PhotonKdWorkspace* workspace);
    // The packs (filled in order, all but the last full) become the map's; its old ones go to the
    // workspace.
    void adoptPacks(std::vector<photonpack*> const& packs, PhotonKdWorkspace& space);

    // Frees the tree's nodes: the built tree's block and the allocator's nodes.
    void freeTree();

    kdel* sentinel;
    PhotonCells cellGrid;
    // The nodes of a built tree, in one block that is not cleared (the build writes every node).
    kdnode* nodeBlock = nullptr;
};

// A map's tree build whose threads the caller runs, for builds that follow other work on threads
// already started: begin on one thread, run(index) on each of the threads it asks for at once
// (index 0 on the thread that began), end on one thread once every run has returned. kdize is
// the three in a start of its own.
class PhotonKdJob : public ez_runable {
public:
    PhotonKdJob();
    ~PhotonKdJob() override;
    PhotonKdJob(PhotonKdJob const&) = delete;
    PhotonKdJob& operator=(PhotonKdJob const&) = delete;

    // Prepares the tree of the map with the context's threads (context.threads, whether or not
    // a group is given); how many threads are to run it: 0 when there is nothing to build (a
    // tree exists, the map is empty, or there was no memory for the build).
    int begin(PhotonMap& map, PhotonKdBuildContext const& context);
    void run(int thread) override;
    bool fewerThreads(int available) override;
    // The root, as kdize returns it; the job is then free for another map.
    kdel* end();

private:
    struct State;
    std::unique_ptr<State> state;
};
