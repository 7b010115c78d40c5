// The irradiance cache: indirect irradiance samples with their gradients, stored in an octree
// over the scene's cube, and their insertion, merging and clean-up.
#include "gi/irradiance_octree.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <new>
#include <utility>

#include "cext/cext_stream.h"
#include "gi/illum_time_holder.h"
#include "gi/irradiance_packed.h"
#include "gi/photon_data.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "render/wsettings.h"
#include "shapes/ray.h"

namespace {

// Set in flags once a pre-pass has filled the cache, so that a later renderInit skips the
// pre-pass; free() clears it with the samples.
enum : uint32_t { flagPrerendered = 1 };
// A node record nests no deeper than the halvings a float edge allows.
constexpr int maxDepth = 160;

// An index other than 0 or 1 gives blue, so callers keep i within 0..2.
float& channel(rgb& c, int i) {
    return i == 0 ? c.r : (i == 1 ? c.g : c.b);
}

} // namespace

// The link is copied too, so the copy points into the source's list until adata or the caller
// overwrites next. Relaxed order is enough because the link is replaced before the copy is put in
// a tree. blendWeight comes from the source and replaces the 1 that alloc_illumdata_safe sets.
void illumdata::copyFrom(illumdata const& s) {
    position = s.position;
    normal = s.normal;
    for (int i = 0; i < 3; i++) {
        rotGrad[i] = s.rotGrad[i];
        transGrad[i] = s.transGrad[i];
    }
    irradiance = s.irradiance;
    next.store(s.next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    radius = s.radius;
    radiusWeight = s.radiusWeight;
    blendWeight = s.blendWeight;
}

// Gradients are derivatives of the irradiance, so they take the same factor; otherwise an
// extrapolated value would not scale with the sample. With k = 0.5, irradiance 4 and a gradient of
// 2 per unit become 2 and 1, and the estimate one unit away goes from 6 to 3. Radius and weights
// stay as they are.
void illumdata::multiply(float k) {
    if (k == 1.0f) return;
    for (int c = 0; c < 3; c++) {
        ioStore(channel(irradiance, c), ioLoad(channel(irradiance, c)) * k);
        for (int a = 0; a < 3; a++) {
            ioStore(rotGrad[c][a], ioLoad(rotGrad[c][a]) * k);
            ioStore(transGrad[c][a], ioLoad(transGrad[c][a]) * k);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Life

IrradianceOctree::IrradianceOctree(Scene* s, ilum_tree_settings const* settings, illum_time_holder* window)
    : timeHolder(window), scene(s), nodeAllocator(new MultiAllocator<ioctreenode>(4096, 32, 8)),
      sampleAllocator(new MultiAllocatorBiDir<illumdata>(4096, 32, 0)), settings_(settings) {
    statMutex.init();
    writeMutex.init();
    allocMutex.init();
}

// Takes over the settings and distances but no samples, root, cube or lock. The allocators are new
// ones, so destroying the copy leaves the source's nodes and samples alone. A caller must give it
// a cube before it makes a root; the load functions and allocClone do.
IrradianceOctree::IrradianceOctree(IrradianceOctree const& o)
    : timeHolder(o.timeHolder), scene(o.scene), Limit(o.Limit), Max(o.Max), Min(o.Min), Corner(o.Corner),
      nodeAllocator(new MultiAllocator<ioctreenode>(4096, 32, 8)),
      sampleAllocator(new MultiAllocatorBiDir<illumdata>(4096, 32, 0)), settings_(o.settings_) {
    statMutex.init();
    writeMutex.init();
    allocMutex.init();
}

IrradianceOctree::~IrradianceOctree() {
    ilumtree_exit();
}

// Without settings the answer is false, which leaves the choice to whether a read-write lock
// exists.
bool IrradianceOctree::singleMutexMode() const {
    return settings_ && (settings_->gradientsFlags & GradientsFlags::singleMutex);
}

// Grows the box to a cube around its centre, its half edge being half the longest side: a box of 4
// x 10 x 6 gives halfEdge 5 and a cube of edge 10. Octants are then cubes at every level, which
// lets a single edge length describe a node. An existing root is not touched, so a caller that
// changes the cube must rebuild or reset the tree.
void IrradianceOctree::initSceneCube(Cube const& c, int threads) {
    cube = c;
    vec centre = (cube.lower + cube.upper) * 0.5f;
    float half = 0.0f;
    for (int a = 0; a < 3; a++)
        half = std::fmax(half, (cube.upper[a] - cube.lower[a]) * 0.5f);
    cube = Cube(centre - vec(half, half, half), centre + vec(half, half, half));
    halfEdge = half;
    // The lock is made once and kept by later calls, whatever their thread count. If there is no
    // memory for it, lock stays null and writers fall back to writeMutex.
    if (!singleMutexMode() && !lock) {
        lock = new (std::nothrow) _c_readwrite_lock;
        if (lock) lock->setup(threads > 0 ? threads : 1, true);
    }
}

// Sets up each field by hand and leaves the node unlinked; the caller publishes it. That is why
// relaxed stores are enough here. edge is the node's full edge, not half of it. Null when there is
// no memory.
ioctreenode* IrradianceOctree::allocNode(vec const& centre, float edge) {
    ioctreenode* n = nodeAllocator->alloc();
    if (!n) return nullptr;
    n->centre = centre;
    n->edge = edge;
    n->clearBounds();
    for (auto& c : n->children)
        c.store(nullptr, std::memory_order_relaxed);
    n->samples.store(nullptr, std::memory_order_relaxed);
    return n;
}

// Needs cube and halfEdge set before. root_ is null when the allocation fails, and adata then
// places nothing.
void IrradianceOctree::makeRoot() {
    root_ = allocNode((cube.lower + cube.upper) * 0.5f, 2.0f * halfEdge);
}

// The flag goes down before the copy is destroyed, so that a thread testing the flag afterwards
// does not pick up a freed copy. A lookup already walking the copy is not waited for: call this
// only when none is running.
void IrradianceOctree::dropPacked() {
    packedValid_.store(false, std::memory_order_release);
    packed_.reset();
}

// A packed copy is kept only while the settings let rendering make no samples, since any sample
// added would make the copy stale at once. Settings that allow new samples, or a tree without a
// root, drop the copy instead.
void IrradianceOctree::preparePacked(bool allowWide) {
    bool const readOnly = settings_ && (settings_->gradientsFlags & GradientsFlags::makeAnySamples) == 0;
    if (!readOnly || !root_) {
        dropPacked();
        return;
    }
    // A valid copy is reused only if its width is the one now asked for; changing allowWide on a
    // processor with AVX2 therefore builds it again.
    if (packedValid_.load(std::memory_order_acquire) && packed_->wide == (allowWide && ioCpuHasAvx2()))
        return;
    packed_.reset(new (std::nothrow) IrradiancePacked);
    if (packed_ && packed_->build(root_, allowWide))
        packedValid_.store(true, std::memory_order_release);
    else
        packed_.reset();
}

// The packed copy goes first because it refers to samples that are freed next. The allocators
// themselves stay and can be filled again; root_ pointed into one of them, so it must not outlive
// the call.
void IrradianceOctree::releaseAll() {
    dropPacked();
    nodeAllocator->free();
    sampleAllocator->free();
    root_ = nullptr;
}

// Gives an empty tree over the same cube with the same settings and distances; the caller owns it.
// The copy constructor leaves the cube out, so initSceneCube has to come before makeRoot, which
// reads cube and halfEdge.
IrradianceOctree* IrradianceOctree::allocClone() {
    IrradianceOctree* c = new (std::nothrow) IrradianceOctree(*this);
    if (!c) return nullptr;
    c->initSceneCube(cube, scene ? scene->threads() : 1);
    c->releaseAll();
    c->makeRoot();
    return c;
}

void IrradianceOctree::alloc_sharp_original() {
    delete unblurred;
    unblurred = allocClone();
}

// Clearing lock lets initSceneCube make a new one, and clearing the flag lets the next renderInit
// run its pre-pass again. framePair is only forgotten, not deleted: this tree does not own it.
// Cube, distances and settings stay.
void IrradianceOctree::free() {
    releaseAll();
    delete lock;
    lock = nullptr;
    delete unblurred;
    unblurred = nullptr;
    flags &= ~flagPrerendered;
    framePair = nullptr;
}

void IrradianceOctree::ilumtree_exit() {
    if (scene && (*scene->debug() & 0x4)) scene->pout() << "DBG illum tree exit" << pgtsEndLine;
    free();
}

IrradianceOctree* IrradianceOctree::sharp_org_x() const {
    return framePair ? framePair->first : nullptr;
}

// This tree's own clone goes before the second tree of the frame pair; null when there is neither.
IrradianceOctree* IrradianceOctree::sharp_org_y() const {
    if (unblurred) return unblurred;
    return framePair ? framePair->second : nullptr;
}

void IrradianceOctree::mix_time(Ray const& ray, illumdata* sample) const {
    if (timeHolder) timeHolder->mix(ray, sample);
}

// ---------------------------------------------------------------------------------------------
// Locks

void IrradianceOctree::writeLock() {
    if (singleMutexMode() || !lock)
        writeMutex.lock();
    else
        lock->writelock();
}

void IrradianceOctree::writeUnlock() {
    if (singleMutexMode() || !lock)
        writeMutex.unlock();
    else
        lock->writeunlock();
}

// In single-mutex mode, or without a read-write lock, readers take no lock at all. They then
// depend on adata linking nodes and samples with release stores.
void IrradianceOctree::readLock(int thread) {
    if (!singleMutexMode() && lock) lock->readlock_ti(thread);
}

void IrradianceOctree::readUnlock() {
    if (!singleMutexMode() && lock) lock->readunlock();
}

// ---------------------------------------------------------------------------------------------
// Samples

illumdata* IrradianceOctree::alloc_illumdata_safe() {
    allocMutex.lock();
    illumdata* d = sampleAllocator->alloc();
    allocMutex.unlock();
    if (!d) return nullptr;
    d->next.store(nullptr, std::memory_order_relaxed);
    d->blendWeight = 1.0f;
    return d;
}

// Places d in the deepest node whose edge is still above its radius. With halfEdge 10 and radius 3
// it goes through a child of edge 10 into one of edge 5, where a becomes 2.5 and the descent ends.
// The caller holds the write lock or has the tree to itself. d must come from this tree's
// sampleAllocator, since the tree links it without copying.
void IrradianceOctree::adata(illumdata* d) {
    if (!root_) return;
    markPackedStale();
    ioctreenode* node = root_;
    float r = d->radius;
    // Each node on the path is widened before the sample is linked, so that its bounds already
    // cover the sample when a walk can first meet it.
    node->include(d->position, r);
    // A radius that is not below the half edge (or not a number) keeps the sample in the root.
    if (halfEdge > r) {
        Cube box = cube;
        float a = halfEdge;
        // With radius 0 the loop ends only when a has halved down to 0, so such samples make very
        // long chains of nodes.
        for (;;) {
            vec c = (box.lower + box.upper) * 0.5f;
            int octant = 0;
            for (int axis = 0; axis < 3; axis++) {
                // A coordinate on the centre plane goes to the lower half. Around centre (0, 0, 0)
                // the position (2, -1, 0) sets only bit 0 and gives octant 1. The box shrinks to
                // that octant in the same step, so the child's centre can be taken from it below.
                if (c[axis] >= d->position[axis]) {
                    box.upper[axis] = c[axis];
                } else {
                    box.lower[axis] = c[axis];
                    octant |= 1 << axis;
                }
            }
            ioctreenode* child = node->children[octant].load(std::memory_order_acquire);
            if (!child) {
                child = allocNode((box.lower + box.upper) * 0.5f, a);
                if (!child) return; // no memory: the sample is dropped
                // The release store comes after allocNode has filled the node; a reader that loads
                // the pointer with acquire sees it complete.
                node->children[octant].store(child, std::memory_order_release);
            }
            node = child;
            node->include(d->position, r);
            a *= 0.5f;
            if (!(a > r)) break;
        }
    }
    // The new sample becomes the head of the list. Its link must be set before the head is stored,
    // or a reader could follow an unset next and miss the older samples.
    d->next.store(node->samples.load(std::memory_order_relaxed), std::memory_order_relaxed);
    node->samples.store(d, std::memory_order_release);
}

// The sample is allocated and copied before the write lock is taken, which keeps the locked part
// down to the placing. The first two arguments are not used: the position comes from the sample.
// Without memory the sample is dropped silently.
void IrradianceOctree::add_sample(float, vec const&, illumdata const* s) {
    illumdata* d = alloc_illumdata_safe();
    if (!d) return;
    d->copyFrom(*s);
    writeLock();
    adata(d);
    writeUnlock();
}

// Samples live in an allocator of their own, so all nodes can be freed and the samples placed
// again under the present cube. It takes no lock and frees nodes that a walk might stand on, so no
// other thread may use the tree meanwhile.
void IrradianceOctree::rebuild() {
    dropPacked();
    nodeAllocator->free();
    root_ = nullptr;
    makeRoot();
    MultiAllocatorSmallBase::Pointer p;
    if (!sampleAllocator->init_firstl(&p)) return;
    for (illumdata* d = sampleAllocator->current(&p); d; d = sampleAllocator->next(&p)) {
        d->next.store(nullptr, std::memory_order_relaxed);
        d->blendWeight = 1.0f;
        adata(d);
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

int IrradianceOctree::renderEarlyInit() {
    PGTextStream& out = scene->pout();
    bool dbg = (*scene->debug() & 0x200) != 0;
    int threads = scene->threads() > 0 ? scene->threads() : 1;
    if (dbg) out << "DBG illum tree init" << pgtsEndLine << "DBG no illum load t=" << threads << pgtsEndLine;
    // Kept because initSceneCube overwrites cube. The comparison below is exact: an unchanged
    // scene box keeps the tree and its samples from the frame before, while the smallest change
    // moves the octant planes and so calls for a rebuild.
    Cube before = cube;
    initSceneCube(scene->boundingBox(), threads);
    if (root_) {
        bool same = true;
        for (int a = 0; a < 3; a++)
            if (before.lower[a] != cube.lower[a] || before.upper[a] != cube.upper[a]) same = false;
        if (!same) {
            if (dbg) out << "DBG illum rebuild" << pgtsEndLine;
            rebuild();
        }
    } else {
        if (dbg) out << "DBG illum reset" << pgtsEndLine;
        resetTree();
    }
    if (dbg) out << "DBG illum tree init exits" << pgtsEndLine;
    return 0;
}

// Gives 0 only when the pre-pass fails, otherwise 1. Once the pre-pass flag is set, settings and
// distances are left as they were and only the packed copy is brought up to date.
int IrradianceOctree::renderInit(RenderView& view) {
    if (*scene->debug() & 0x200) scene->pout() << "DBG illum prerender" << pgtsEndLine;
    if (flags & flagPrerendered) {
        preparePacked();
        return 1;
    }
    dropPacked();
    settings_ = &scene->sett().ilum;
    Limit = settings_->gradientBackgroundHitDistance;
    Max = settings_->gradientMaxDistance;
    Min = settings_->gradientMinDistance;
    Corner = settings_->cornerDistance;
    PhotonFilters const& f = scene->photonData().filters;
    // A radius below its maximum counts as the mean of the two: 2 with a maximum of 4 gives 3.
    float globalRadius = f.global.radius < f.global.maxRadius ? (f.global.radius + f.global.maxRadius) * 0.5f
                                                              : f.global.radius;
    float k = settings_->scale(globalRadius, f.precached.radius);
    // A factor that is not above 0 leaves the distances as the settings give them.
    if (k > 0.0f) {
        Min *= k;
        Limit *= k;
        Corner *= k;
        // FLT_MAX means no upper limit. A factor above 1 would turn it into infinity, which
        // ilumtree_load refuses in a saved cache, and one below 1 would turn it into a real limit.
        if (Max != FLT_MAX) Max *= k;
    }
    if (scene->getGlobalSurfaceFlags() & 0x100) {
        if (!scene->doPrerender(view)) return 0;
        // Set only after the pre-pass succeeded, so a failed one is tried again at the next call.
        flags |= flagPrerendered;
        // Gradient flags without the make-samples bits leave the render to read the cache only:
        // with nothing put there by a pre-pass or a loaded file, every gather would find nothing
        // and the indirect light would be missing without a word.
        if ((settings_->gradientsFlags & GradientsFlags::makeAnySamples) == 0 && sampleCount() == 0)
            scene->pout() << "**! fg gradientsFlags " << settings_->gradientsFlags
                          << " makes no irradiance samples while rendering, and no fg prerender or fg load"
                          << " filled the cache: the picture gets no indirect light" << pgtsEndLine;
    }
    // Comes last so that the copy holds the samples the pre-pass made.
    preparePacked();
    return 1;
}

// Maps the setting to a contrast threshold: 0 gives 0, 0.5 the mean contrast and 1 the largest,
// linear in between. With mean 2 and maximum 10, 0.25 gives 1 and 0.75 gives 6. Without settings
// the mean is used, and the mean is 0 when nothing was counted.
void IrradianceOctree::set_max_neighbour() {
    float n = settings_ ? settings_->gradientsNeighbour : 0.5f;
    float mean = statCount > 0 ? statSum / static_cast<float>(statCount) : 0.0f;
    if (n < 0.5f) {
        neighbourThreshold = n * 2.0f * mean;
    } else {
        float t = (n - 0.5f) * 2.0f;
        neighbourThreshold = t * statMax + (1.0f - t) * mean;
    }
}

// While deferring, the contrast only goes to the thread's own list, without a mutex. placeDeferred
// adds the values up in key order, because a float sum depends on the order of its terms.
void IrradianceOctree::addStatistics(float contrast, Ray const& ray) {
    DeferredLists* lists;
    uint64_t key;
    if (deferredKey(ray, lists, key)) {
        lists->contrasts.push_back({key, contrast});
        return;
    }
    statMutex.lock();
    statCount++;
    statSum += contrast;
    if (contrast > statMax) statMax = contrast;
    statMutex.unlock();
}

// The pixel's key fills the upper 32 bits and a running number the lower ones, so sorting by key
// gives pixel order and, within a pixel, the order of making: pixel key 5 with serial 2 sorts
// after serial 1 and before pixel key 6. Each call uses up a serial, for samples and contrasts
// alike. False means the caller must act at once: not deferring, no root ray, or a thread number
// without a list.
bool IrradianceOctree::deferredKey(Ray const& ray, DeferredLists*& lists, uint64_t& key) {
    if (deferred_.empty() || !ray.root) return false;
    int thread = ray.root->threadNumber;
    if (thread < 0 || thread >= static_cast<int>(deferred_.size())) return false;
    lists = &deferred_[static_cast<size_t>(thread)];
    key = (static_cast<uint64_t>(ray.root->pixelKey) << 32) | ray.root->pixelSerial++;
    return true;
}

// Call before the render threads start, as it resizes the lists they index. Anything still waiting
// in them is discarded. An empty deferred_ is what marks deferring as off, so a failure leaves
// samples being placed at once.
bool IrradianceOctree::beginDeferring(int threads) {
    deferred_.clear();
    if (threads < 1) threads = 1;
    try {
        deferred_.resize(static_cast<size_t>(threads));
    } catch (std::bad_alloc const&) {
        deferred_.clear();
        return false;
    }
    return true;
}

// A deferred sample is not in the tree, and so not found by lookups, until placeDeferred runs.
bool IrradianceOctree::defer(illumdata const& sample, Ray const& ray) {
    DeferredLists* lists;
    uint64_t key;
    if (!deferredKey(ray, lists, key)) return false;
    try {
        lists->samples.push_back({key, sample});
    } catch (std::bad_alloc const&) {
        return false; // placed at once by the caller
    }
    return true;
}

// Places the waiting samples in key order, so that the tree and its lists do not depend on which
// thread rendered which pixel. It calls adata without the write lock and reads the threads' lists,
// so it must run while no render thread is working. The lists are emptied but kept, and deferring
// goes on.
void IrradianceOctree::placeDeferred() {
    bool full = false; // no memory: the rest is dropped, as a sample made at once would be
    auto place = [&](DeferredSample const& d) {
        illumdata* s = full ? nullptr : alloc_illumdata_safe();
        if (!s) {
            full = true;
            return;
        }
        s->copyFrom(d.sample);
        s->next.store(nullptr, std::memory_order_relaxed);
        adata(s);
    };
    auto count = [&](DeferredContrast const& c) {
        statCount++;
        statSum += c.contrast;
        if (c.contrast > statMax) statMax = c.contrast;
    };
    // Samples are sorted through pointers, which spares moving whole records; the pointers stay
    // good because the lists are cleared only at the end.
    std::vector<DeferredSample const*> samples;
    std::vector<DeferredContrast> contrasts;
    size_t n = 0, m = 0;
    for (DeferredLists const& l : deferred_) {
        n += l.samples.size();
        m += l.contrasts.size();
    }
    bool sorted = true;
    // All the room is reserved here, so the appends below cannot run out of memory halfway
    // through.
    try {
        samples.reserve(n);
        contrasts.reserve(m);
    } catch (std::bad_alloc const&) {
        sorted = false;
    }
    for (DeferredLists const& l : deferred_) {
        if (!sorted) {
            // Without room to sort, in thread order: kept, only not in pixel order.
            for (DeferredSample const& d : l.samples)
                place(d);
            for (DeferredContrast const& c : l.contrasts)
                count(c);
            continue;
        }
        for (DeferredSample const& d : l.samples)
            samples.push_back(&d);
        contrasts.insert(contrasts.end(), l.contrasts.begin(), l.contrasts.end());
    }
    if (sorted) {
        std::sort(samples.begin(), samples.end(),
                  [](DeferredSample const* a, DeferredSample const* b) { return a->key < b->key; });
        std::sort(contrasts.begin(), contrasts.end(),
                  [](DeferredContrast const& a, DeferredContrast const& b) { return a.key < b.key; });
        for (DeferredSample const* d : samples)
            place(*d);
        for (DeferredContrast const& c : contrasts)
            count(c);
    }
    for (DeferredLists& l : deferred_) {
        l.samples.clear();
        l.contrasts.clear();
    }
}

// Dropping the lists themselves is what turns deferring off: deferredKey then answers false.
void IrradianceOctree::endDeferring() {
    placeDeferred();
    deferred_.clear();
}

void IrradianceOctree::displayInfo(PGTextStream& out, int) const {
    if (!sampleCount()) return;
    out << "     Min/Max       : " << Min << "/" << Max << pgtsEndLine;
    out << "     Limit         : " << Limit << pgtsEndLine;
    out << "     Corner        : " << Corner << pgtsEndLine;
    out << "     Total samples : " << static_cast<unsigned long>(sampleCount()) << pgtsEndLine;
}

// ---------------------------------------------------------------------------------------------
// The cache's hunk body

namespace {

void writeVec(cext_object* s, vec const& v) {
    s->write(v.x);
    s->write(v.y);
    s->write(v.z);
}

// The result is the stream's state after all three reads. readNode ignores it for a sample's
// vectors and asks once when the whole sample is read.
bool readVec(cext_object* s, vec& v) {
    s->read(&v.x);
    s->read(&v.y);
    s->read(&v.z);
    return s->ok();
}

bool finite(vec const& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The two weights are not tested: when loading, blendWeight is set to 1 and radiusWeight is
// computed from the radius after this test.
bool finite(illumdata const& d) {
    if (!finite(d.position) || !finite(d.normal) || !std::isfinite(d.radius)) return false;
    if (!std::isfinite(d.irradiance.r) || !std::isfinite(d.irradiance.g) || !std::isfinite(d.irradiance.b))
        return false;
    for (int c = 0; c < 3; c++)
        if (!finite(d.transGrad[c]) || !finite(d.rotGrad[c])) return false;
    return true;
}

} // namespace

// Record order: centre, edge, eight children, each a presence byte followed directly by its own
// record, then the sample count and the samples. readNode depends on exactly this order. The list
// is walked twice, to count and to write, so no sample may be added during a save. radiusWeight is
// left out because it follows from the radius and the settings.
void IrradianceOctree::writeNode(cext_object* s, ioctreenode const* n) const {
    writeVec(s, n->centre);
    s->write(n->edge);
    for (auto const& c : n->children) {
        ioctreenode const* child = c.load(std::memory_order_acquire);
        s->write(static_cast<char>(child ? 1 : 0));
        if (child) writeNode(s, child);
    }
    int count = 0;
    for (illumdata const* d = n->samples.load(std::memory_order_acquire); d;
         d = d->next.load(std::memory_order_acquire))
        count++;
    s->write(count);
    for (illumdata const* d = n->samples.load(std::memory_order_acquire); d;
         d = d->next.load(std::memory_order_acquire)) {
        writeVec(s, d->position);
        s->write(d->irradiance.r);
        s->write(d->irradiance.g);
        s->write(d->irradiance.b);
        s->write(d->radius);
        s->write(d->blendWeight);
        writeVec(s, d->normal);
        for (int c = 0; c < 3; c++)
            writeVec(s, d->transGrad[c]);
        for (int c = 0; c < 3; c++)
            writeVec(s, d->rotGrad[c]);
    }
}

// The four distances go before the tree in the order ilumtree_load reads them.
void IrradianceOctree::ilumtree_save(cext_object* s) const {
    s->write(Max);
    s->write(Min);
    s->write(Limit);
    s->write(Corner);
    save(s);
}

// A cache without a tree is the single byte 0. The clone's record has no cube of its own, since a
// clone shares this tree's.
void IrradianceOctree::save(cext_object* s) const {
    s->write(static_cast<char>(root_ ? 1 : 0));
    if (!root_) return;
    for (int a = 0; a < 3; a++) {
        s->write(cube.lower[a]);
        s->write(cube.upper[a]);
    }
    writeNode(s, root_);
    s->write(static_cast<char>(unblurred && unblurred->root_ ? 1 : 0));
    if (unblurred && unblurred->root_) unblurred->writeNode(s, unblurred->root_);
}

// Reads one node and everything below it into n, which allocNode has prepared with empty bounds.
// loadError_ is filled only for bad values; data that ends early or nests too deep just gives
// false. After a failure the tree is half filled, and the callers throw it away.
bool IrradianceOctree::readNode(cext_object* s, ioctreenode* n, int depth) {
    // Tested before anything is read, so the data cannot drive the recursion arbitrarily deep.
    if (depth > maxDepth) return false;
    if (!readVec(s, n->centre)) return false;
    s->read(&n->edge);
    if (s->ok() && (!finite(n->centre) || !std::isfinite(n->edge))) {
        loadError_ = "an irradiance cache node's place is not a finite number";
        return false;
    }
    for (auto& c : n->children) {
        char present = 0;
        s->read(&present);
        if (!s->ok()) return false;
        if (present != 1) continue;
        // Centre and edge are placeholders that the child's own record overwrites. The child is
        // linked only when its whole subtree was read.
        ioctreenode* child = allocNode(vec(0, 0, 0), 0.0f);
        if (!child || !readNode(s, child, depth + 1)) return false;
        c.store(child, std::memory_order_relaxed);
    }
    int count = 0;
    s->read(&count);
    if (!s->ok() || count < 0) return false;
    // Without settings the exponent is 0 and each radiusWeight becomes 1; with 0.5 a radius of 4
    // gives 2.
    float const gamma = settings_ ? settings_->blurGamma : 0.0f;
    // Samples are read one by one: a count beyond the data ends with the stream, and memory
    // never runs ahead of what the file holds.
    for (int i = 0; i < count; i++) {
        // No allocMutex here: the tree being read belongs to the load alone.
        illumdata* d = sampleAllocator->alloc();
        if (!d) return false;
        d->blendWeight = 1.0f;
        readVec(s, d->position);
        s->read(&d->irradiance.r);
        s->read(&d->irradiance.g);
        s->read(&d->irradiance.b);
        s->read(&d->radius);
        float blend = 1.0f;
        // Read only to keep the stream in step; the value is not used and blendWeight stays 1.
        s->read(&blend);
        readVec(s, d->normal);
        for (int c = 0; c < 3; c++)
            readVec(s, d->transGrad[c]);
        for (int c = 0; c < 3; c++)
            readVec(s, d->rotGrad[c]);
        if (!s->ok()) return false;
        samplesRead_++;
        if (!finite(*d) || !(d->radius > 0.0f)) {
            loadError_ = "irradiance sample ";
            loadError_ += static_cast<unsigned long>(samplesRead_);
            if (!finite(*d)) {
                loadError_ += " holds a value that is not a finite number";
            } else {
                loadError_ += " has the radius ";
                loadError_ += d->radius;
                loadError_ += " (a radius must be above 0)";
            }
            return false;
        }
        d->radiusWeight = std::pow(d->radius, gamma);
        // Prepending turns the order round: a list written as C, B, A is read back as A, B, C.
        d->next.store(n->samples.load(std::memory_order_relaxed), std::memory_order_relaxed);
        n->samples.store(d, std::memory_order_relaxed);
        n->include(d->position, d->radius);
    }
    // The bounds cover the subtree's samples wherever the file put them.
    for (auto const& c : n->children)
        if (ioctreenode const* child = c.load(std::memory_order_relaxed)) {
            // A child whose bounds are still empty has no samples to cover and would spoil the
            // parent's bounds.
            if (!(child->lower.x <= child->upper.x)) continue;
            n->include(child->lower, child->reach);
            n->include(child->upper, child->reach);
        }
    return true;
}

bool IrradianceOctree::readTree(cext_object* s) {
    char hasTree = 0;
    s->read(&hasTree);
    if (!s->ok()) return false;
    int threads = scene && scene->threads() > 0 ? scene->threads() : 1;
    // A record without a tree is still a good one: it gives an empty tree over the cube the caller
    // had set.
    if (hasTree != 1) {
        initSceneCube(cube, threads);
        resetTree();
        return root_ != nullptr;
    }
    Cube c;
    for (int a = 0; a < 3; a++) {
        s->read(&c.lower[a]);
        s->read(&c.upper[a]);
    }
    if (!s->ok()) return false;
    if (!finite(c.lower) || !finite(c.upper)) {
        loadError_ = "the irradiance cache's bounds are not finite numbers";
        return false;
    }
    // The cube has to be in place before the reset, so that the new root covers it.
    initSceneCube(c, threads);
    resetTree();
    if (!root_ || !readNode(s, root_, 0)) return false;
    char hasClone = 0;
    s->read(&hasClone);
    if (!s->ok()) return false;
    if (hasClone == 1) {
        IrradianceOctree* clone = allocClone();
        if (!clone) return false;
        // Goes on counting from the main tree, so a sample number in an error message refers to
        // the whole record.
        clone->samplesRead_ = samplesRead_;
        if (!clone->readNode(s, clone->root_, 0)) {
            loadError_ = clone->loadError_;
            delete clone;
            return false;
        }
        delete unblurred;
        unblurred = clone;
    }
    return true;
}

// Swapping hands the old nodes, samples and lock to o, whose destructor frees them. The locks
// change hands too, so no thread may hold one or be walking either tree during the call.
void IrradianceOctree::takeTree(IrradianceOctree& o) {
    dropPacked();
    std::swap(nodeAllocator, o.nodeAllocator);
    std::swap(sampleAllocator, o.sampleAllocator);
    std::swap(root_, o.root_);
    std::swap(cube, o.cube);
    std::swap(halfEdge, o.halfEdge);
    std::swap(lock, o.lock);
    Max = o.Max;
    Min = o.Min;
    Limit = o.Limit;
    Corner = o.Corner;
    if (o.unblurred) {
        delete unblurred;
        unblurred = o.unblurred;
        // Ownership has moved here; o's destructor would otherwise delete the clone.
        o.unblurred = nullptr;
    }
}

// Reads a record without the four distances; fresh has them from this cache through the copy
// constructor, so takeTree hands the same values back. On failure this cache keeps its tree and
// only loadError_ changes.
int IrradianceOctree::load(cext_object* s) {
    IrradianceOctree fresh(*this);
    fresh.cube = cube;
    if (!fresh.readTree(s)) {
        loadError_ = fresh.loadError_;
        return 0;
    }
    loadError_ = "";
    takeTree(fresh);
    return 1;
}

int IrradianceOctree::ilumtree_load(cext_object* s) {
    if (scene && (*scene->debug() & 0x200)) scene->pout() << "DBG illum load" << pgtsEndLine;
    // The body is read into a tree of its own; this cache changes only when all of it was good.
    IrradianceOctree fresh(*this);
    // The copy constructor leaves the cube out, and a record without a tree needs one for its
    // empty root.
    fresh.cube = cube;
    s->read(&fresh.Max);
    s->read(&fresh.Min);
    s->read(&fresh.Limit);
    s->read(&fresh.Corner);
    if (s->ok() && !(std::isfinite(fresh.Max) && std::isfinite(fresh.Min) && std::isfinite(fresh.Limit) &&
                     std::isfinite(fresh.Corner))) {
        loadError_ = "the irradiance cache's distances are not finite numbers";
        return 0;
    }
    if (!s->ok() || !fresh.readTree(s)) {
        loadError_ = fresh.loadError_;
        return 0;
    }
    loadError_ = "";
    takeTree(fresh);
    return 1;
}
