// The irradiance cache: sparse samples of indirect irradiance on surfaces (position, normal,
// validity radius, irradiance and its translational and rotational gradients) in an octree over
// the scene's cube. A sample lives in the deepest node on its position's path whose edge exceeds
// its radius, so a search visits only nodes near the query point.
//
// Render threads search the tree concurrently and insert samples. In the shared-lock mode (the
// default) searches hold their thread's reader token and insertions take the lock for writing;
// in the single-mutex mode insertions are serialised by one mutex and searches take no lock:
// nodes and samples are linked only after all their fields are written (release stores, read
// with acquire), and the values that blending changes in place are read and written as whole
// 32-bit values.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/cube.h"
#include "core/multi_allocator.h"
#include "core/readwrite_lock.h"
#include "core/rgb.h"
#include "core/t_string.h"
#include "core/threads.h"
#include "core/vec.h"

class Scene;
class RenderView;
class PGTextStream;
class Ray;
class cext_object;
struct ilum_tree_settings;
class illum_time_holder;
class frame_illum_info;

// The bits of the gradientsFlags setting ("fg gradientsFlags"), read by the final gatherer and by
// the cache itself.
struct GradientsFlags {
    enum : int {
        interpolate = 0x1,         // lookups use the samples' gradients (else plain weights)
        makeSamples = 0x2,         // gathers of whole pixels may add samples where none is found
        makeSubpixelSamples = 0x4, // so may antialiasing gathers (FG_RAY_SUBPIXEL)
        makeAnySamples = makeSamples | makeSubpixelSamples,
        singleMutex = 0x8, // insertions serialised by one mutex, searches take no lock
    };
};

// Whole-value access to the floats that blending changes while other threads may read them.
inline float ioLoad(float const& f) {
    float v;
    __atomic_load(&f, &v, __ATOMIC_RELAXED);
    return v;
}
inline void ioStore(float& f, float v) {
    __atomic_store(&f, &v, __ATOMIC_RELAXED);
}

// The squared distance from p to the box lower..upper, summed as a sample's own squared distance
// is (see ioctreenode::boxDistance2).
inline float ioBoxDistance2(vec const& lower, vec const& upper, vec const& p) {
    auto axis = [](float lo, float hi, float x) {
        float below = lo - x, above = x - hi;
        float d = below > above ? below : above;
        return d > 0.0f ? d : 0.0f;
    };
    float dx = axis(lower.x, upper.x, p.x);
    float dy = axis(lower.y, upper.y, p.y);
    float dz = axis(lower.z, upper.z, p.z);
    return dx * dx + dy * dy + dz * dz;
}

// The fields a search reads of every sample it looks at (position, radius, normal, radius weight
// and the link) come first, so that a rejected sample costs one cache line; the values read only
// for accepted samples follow.
struct illumdata {
    vec position;
    float radius = 0.0f;
    vec normal;
    float radiusWeight = 1.0f; // radius ^ irradianceBlurGamma
    std::atomic<illumdata*> next{nullptr};
    rgb irradiance;
    vec rotGrad[3];   // per channel: change per rotation of the normal
    vec transGrad[3]; // per channel: change per unit of movement
    float blendWeight = 1.0f;

    illumdata() = default;
    illumdata(illumdata const& o) { copyFrom(o); }
    illumdata& operator=(illumdata const& o) {
        copyFrom(o);
        return *this;
    }
    // Copies every value (the link too, which placing overwrites).
    void copyFrom(illumdata const& s);
    // Scales the irradiance and all gradients by k (nothing when k is exactly 1).
    void multiply(float k);
};

struct ioctreenode {
    // The box around the positions of every sample in this node and below it, and the largest
    // radius among them: a search skips a subtree that no sample of it can reach. An empty
    // subtree has an empty box (lower above upper), which every search skips. Samples are only
    // ever added, so both only grow; they grow before the sample is linked in, and are read and
    // written as whole values because searches without a lock read them while a sample goes in.
    vec lower{FLT_MAX, FLT_MAX, FLT_MAX};
    vec upper{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float reach = 0.0f;
    vec centre;
    float edge = 0.0f;
    std::atomic<ioctreenode*> children[8] = {};
    std::atomic<illumdata*> samples{nullptr};

    // The squared distance from p to the box of the subtree's samples, summed as a sample's own
    // squared distance is, so that it is never above that of any sample in the box (rounding is
    // monotonic); an empty box (lower at FLT_MAX) lies infinitely far. A point that is not a
    // number lies at distance 0, so nothing is skipped for it.
    float boxDistance2(vec const& p) const {
        return ioBoxDistance2(vec(ioLoad(lower.x), ioLoad(lower.y), ioLoad(lower.z)),
                              vec(ioLoad(upper.x), ioLoad(upper.y), ioLoad(upper.z)), p);
    }
    float reachLoad() const { return ioLoad(reach); }
    // Widens the box and the reach for a sample placed in this subtree.
    void include(vec const& p, float radius) {
        for (int a = 0; a < 3; a++) {
            if (p[a] < lower[a]) ioStore(lower[a], p[a]);
            if (p[a] > upper[a]) ioStore(upper[a], p[a]);
        }
        if (radius > reach) ioStore(reach, radius);
    }
    // An empty box and no reach.
    void clearBounds() {
        lower = vec(FLT_MAX, FLT_MAX, FLT_MAX);
        upper = vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        reach = 0.0f;
    }
};

class ioctree_search_base;
struct IrradiancePacked;

class IrradianceOctree {
public:
    IrradianceOctree(Scene* scene, ilum_tree_settings const* settings, illum_time_holder* window);
    // The scene, settings, time holder and distances; nothing else (no tree, lock or clone).
    IrradianceOctree(IrradianceOctree const& o);
    IrradianceOctree& operator=(IrradianceOctree const&) = delete;
    ~IrradianceOctree();

    // A new owned copy fitted to this cache's cube with one empty root; null when memory runs out.
    IrradianceOctree* allocClone();
    void alloc_sharp_original();
    // Stores the cube made a cube about its centre and prepares the lock for the thread count.
    void initSceneCube(Cube const& cube, int threads);
    // Fits the cache to the scene at a frame start: a changed cube re-places every sample, no
    // root makes an empty one. Returns 0 (success).
    int renderEarlyInit();
    // Drops every node and sample and makes an empty root over the current cube.
    void resetTree() {
        releaseAll();
        makeRoot();
    }
    // Scales the distances and runs the pre-pass once until the cache is emptied; 0 when the
    // pre-pass fails.
    int renderInit(RenderView& view);
    // Inserts a copy of the sample under the write lock; nothing when memory runs out.
    void add_sample(float unused, vec const& unusedPoint, illumdata const* sample);
    // Places an allocated sample; the caller holds the write lock.
    void adata(illumdata* sample);
    // One sample with a null link and blend weight 1, allocated under the allocation mutex; null
    // when memory runs out.
    illumdata* alloc_illumdata_safe();
    void rebuild();
    void free();
    void ilumtree_exit();
    // The octree collecting copies of the frame's new samples for the GI frame window (null
    // when none is kept); the unblurred clone, else the window's second octree, or null.
    IrradianceOctree* sharp_org_x() const;
    IrradianceOctree* sharp_org_y() const;
    // Blends a new sample with the earlier frames of the time window; nothing without a window.
    void mix_time(Ray const& ray, illumdata* sample) const;

    void writeLock();
    void writeUnlock();
    void readLock(int thread);
    void readUnlock();
    bool singleMutexMode() const;

    void set_max_neighbour();
    // Adds one contrast measurement of the pre-pass, made at the ray's pixel; held back with the
    // pass's samples while a pass defers them.
    void addStatistics(float contrast, Ray const& ray);

    // A pre-pass pass in which no thread sees another's new samples: each thread keeps what it
    // makes, tagged with its pixel, and the end of the pass places it all in pixel order. The
    // cache then grows the same way on any number of threads, whichever thread took a pixel.
    // False when memory runs out (samples then go in at once).
    bool beginDeferring(int threads);
    // Places the samples and adds the contrasts held back so far, in the order of their pixels.
    void placeDeferred();
    // Places what is held back and goes back to placing samples at once.
    void endDeferring();
    // Holds a new sample of the ray's pixel back (true), or returns false when no pass defers
    // (or the thread has no list of its own): the caller places it.
    bool defer(illumdata const& sample, Ray const& ray);
    bool deferring() const { return !deferred_.empty(); }
    void displayInfo(PGTextStream& out, int) const;
    uint64_t sampleCount() const { return sampleAllocator->getCount(); }

    // The hunk body of the GI cache file; load returns 1.
    void ilumtree_save(cext_object* stream) const;
    int ilumtree_load(cext_object* stream);
    // Their tree parts, from the tree's marker byte on (the per-frame files hold them too); load
    // returns 1, or 0 when the stream failed or a record is malformed. A sample that is not
    // finite, or whose radius is not above 0, is refused: one such sample would blacken or blow
    // up every pixel that interpolates it. Either load leaves the cache as it was on failure.
    void save(cext_object* stream) const;
    int load(cext_object* stream);
    // Why the last load refused its body; empty when it did not, or when the stream itself
    // failed (a cut or misaligned body).
    t_string const& loadError() const { return loadError_; }

    // The search driver: the search, widened to the ray's pixel footprint when it found too
    // little. Success leaves the unbiased weight sum above the minimum weight, failure sets it 0.
    void ioctree_search_func(Ray const& ray, ioctree_search_base& search, int thread);

    ioctreenode* root() const { return root_; }
    ilum_tree_settings const* settings() const { return settings_; }
    // The lookup copy of the tree while it matches the tree, else null (lookups then walk the
    // tree). A render whose gathers cannot add samples makes it once the pre-pass is done.
    IrradiancePacked const* packedView() const {
        return packedValid_.load(std::memory_order_acquire) ? packed_.get() : nullptr;
    }
    // Stops lookups from using the copy: the tree is about to change (a placement or a blend).
    void markPackedStale() { packedValid_.store(false, std::memory_order_release); }
    // Makes the lookup copy when the render only reads the cache (no make-samples bit), or
    // leaves none; the render threads must not run. allowWide false makes one that takes four
    // samples at a time even where eight could be taken (to compare the two).
    void preparePacked(bool allowWide = true);

    float halfEdge = 0.0f;
    illum_time_holder* timeHolder;
    Scene* scene;
    frame_illum_info* framePair = nullptr;
    IrradianceOctree* unblurred = nullptr;
    float Limit = 3.4028235e38f, Max = 100.0f, Min = 0.0f, Corner = 0.0f;
    int32_t statCount = 0;
    float statMax = 0.0f;
    float statSum = 0.0f;
    uint32_t flags = 0; // bit 0: the pre-pass ran
    float neighbourThreshold = 3.4028235e38f;

private:
    void releaseAll();
    void makeRoot();
    void writeNode(cext_object* s, ioctreenode const* n) const;
    // Reads a node record over n; false when the stream failed or the record is malformed.
    bool readNode(cext_object* s, ioctreenode* n, int depth);
    // Reads the body after the four distances into a fresh tree; false when malformed.
    bool readTree(cext_object* s);
    void takeTree(IrradianceOctree& o);
    ioctreenode* allocNode(vec const& centre, float edge);
    // Forgets the lookup copy; only where no lookup runs (frame set-up, loads, the end).
    void dropPacked();

    // Held by pointer so that a load can build a whole tree aside and take it over at once.
    std::unique_ptr<MultiAllocator<ioctreenode>> nodeAllocator;
    std::unique_ptr<MultiAllocatorBiDir<illumdata>> sampleAllocator;
    ilum_tree_settings const* settings_;
    t_string loadError_;
    uint64_t samplesRead_ = 0; // samples read by the load under way, for its messages
    _c_mutex statMutex;
    Cube cube;
    _c_readwrite_lock* lock = nullptr;
    _c_mutex writeMutex;
    _c_mutex allocMutex;
    ioctreenode* root_ = nullptr;
    // Set while packed_ matches the tree; placing a sample clears it (the copy itself stays
    // until no lookup can be reading it).
    std::unique_ptr<IrradiancePacked> packed_;
    std::atomic<bool> packedValid_{false};

    // What a deferring pass holds back, per thread: samples and contrasts, each with its key
    // (pixel row, column and its number within the pixel).
    struct DeferredSample {
        uint64_t key;
        illumdata sample;
    };
    struct DeferredContrast {
        uint64_t key;
        float contrast;
    };
    // A line of its own for each thread's lists: their ends move with every deferred sample.
    struct alignas(64) DeferredLists {
        std::vector<DeferredSample> samples;
        std::vector<DeferredContrast> contrasts;
    };
    // The key of the next thing the ray's pixel makes, or false for a thread without a list.
    bool deferredKey(Ray const& ray, DeferredLists*& lists, uint64_t& key);
    std::vector<DeferredLists> deferred_;
};
