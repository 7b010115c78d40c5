// The light presampler: a light's emission measured over its point-picking parameters, and a kd
// distribution built from it when importance sampling pays off.
#include "sampling/kd_sampler_light.h"

#include <cmath>
#include <new>

#include "shapes/p_ver.h"
#include "lights/light.h"
#include "shapes/ray_root.h"

using Dist = KdSpaceDistribution<2>;

namespace {

// Splits still allowed along one path from the root. splitNodeOrLeaf uses one up at each level,
// while a forced first split is not counted.
constexpr int startDepth = 30;

// Truncates. Anything below 1, from 1e15 up or NaN becomes 1, so a grid never has an empty axis.
uint64_t atLeastOne(double x) {
    return x >= 1.0 && x < 1e15 ? static_cast<uint64_t>(x) : 1;
}

// The grid of about g cells over a domain of the aspect (width / height).
void gridFor(double g, float aspect, uint64_t* counts) {
    // With g = 18 and aspect 2, s is sqrt(36) = 6 and the grid is 6 x 3. Truncation can leave
    // fewer cells than g: aspect 1 gives 4 x 4.
    double s = std::sqrt(g * aspect);
    counts[0] = atLeastOne(s);
    counts[1] = atLeastOne(s / aspect);
}

} // namespace

// ------------------------------------------------------------------ roots

KdSamplerLightRoot::KdSamplerLightRoot(int threadCount) : threads(threadCount < 1 ? 1 : threadCount) {
    mutex.init();
}

KdSamplerLightRoot::~KdSamplerLightRoot() {
    if (roots) {
        for (int i = 0; i < threads; i++)
            delete roots[i];
        delete[] roots;
    }
    mutex.destroy();
}

bool KdSamplerLightRoot::allocRoots() {
    if (roots) return true;
    RayRoot** r = new (std::nothrow) RayRoot*[threads]();
    if (!r) return false;
    for (int i = 0; i < threads; i++) {
        r[i] = new (std::nothrow) RayRoot(i, 0);
        if (!r[i]) {
            // A partial table is undone completely and roots stays null, so a later call can try
            // again.
            for (int j = 0; j < i; j++)
                delete r[j];
            delete[] r;
            return false;
        }
    }
    roots = r;
    return true;
}

// ------------------------------------------------------------------ presampler

KdSamplerLight::KdSamplerLight(KdSamplerLightRoot& r, EasyThreadsGroup* g, int capacity)
    : EzTreeBuilderRoot(capacity < 1 ? 1 : (capacity > r.threads ? r.threads : capacity)), root(&r),
      group(g) {
    info.defaults();
    cacheMutex.init();
}

KdSamplerLight::~KdSamplerLight() {
    // Builders drop their caches as they are deleted, and cacheMutex guards those use counts, so
    // it has to outlive them.
    freeBuilders();
    cacheMutex.destroy();
}

void KdSamplerLight::initLight(Light* l, PresampleLightInfo const& i, float scale, float a,
                               MultiAllocatorSmallBase* nodeAllocator, int thread) {
    light = l;
    info = i;
    valueScale = scale;
    aspect = a > 0.0f ? a : 1.0f;
    threadIndex = thread;
    builder.setup(nodeAllocator, &root->mutex, nullptr);
    // Both modes are reset here, so a caller that wants others sets them after initLight. Triangle
    // mode must also be set before the builders are made, because each copies it in its
    // constructor.
    triangleMode = 0;
    differential = 1;
}

KdSamplerLightThread* KdSamplerLight::initBuilders() {
    if (!root->allocRoots()) return nullptr;
    return static_cast<KdSamplerLightThread*>(EzTreeBuilderRoot::initBuilders());
}

KdSamplerLightThread* KdSamplerLight::mainBuilder() const {
    return static_cast<KdSamplerLightThread*>(EzTreeBuilderRoot::builder(0));
}

EzTreeBuilder* KdSamplerLight::allocBuilder(int slot, int parentSlot) {
    // Equal slots stand for the main builder, which has no parent to inherit from and starts with
    // the full depth and no cache.
    if (slot == parentSlot) return new (std::nothrow) KdSamplerLightThread(*this, 0, startDepth, nullptr);
    KdSamplerLightThread* parent = static_cast<KdSamplerLightThread*>(EzTreeBuilderRoot::builder(parentSlot));
    if (!parent) return nullptr;
    // The use count is taken for the new builder, whose destructor gives it back. If the
    // allocation fails, it is given back here instead.
    if (parent->cache) parent->cache->used();
    KdSamplerLightThread* t =
        new (std::nothrow) KdSamplerLightThread(*this, slot, parent->depth, parent->cache);
    if (!t && parent->cache) parent->cache->free();
    return t;
}

bool KdSamplerLight::worthSplitting(KdSamplerBase::MinMaxAvgVar const& s, uint64_t samples,
                                    float volume) const {
    // Values 0 and 2 in equal number have m = 1, v = 2 - 1 = 1 and cv = 1; with volume 0.25 and
    // scale 100 the result is 25. A black box gives 0 / 0, and a comparison with NaN is false, so
    // it counts as flat.
    if (!samples) return false;
    float n = static_cast<float>(samples);
    float m = static_cast<float>(s.sum) / n;
    float v = static_cast<float>(s.sum2) / n - m * m;
    float sd = v == 0.0f ? 0.0f : std::sqrt(v);
    float cv = sd / m;
    return volume * cv * valueScale > info.dynamicMax;
}

bool KdSamplerLight::buildPresampler(Dist* target, char forceSplit) {
    if (!target) return false;
    KdSamplerLightThread* main = initBuilders();
    builder.target = target;
    if (!main) return false;
    Dist::Node* tree = main->buildPresampler(forceSplit);
    // main is deleted by this call and must not be used afterwards; only the returned tree is
    // kept.
    builderDone(0);
    if (capacity() >= 2) {
        // Helpers write their subtrees into the left pointers of nodes in this tree, so all of
        // them must have finished before finalize reads it.
        waitForBuilders(nullptr);
        freeBuilders();
    }
    return builder.finalize(tree) > 0.0f;
}

// ------------------------------------------------------------------ builder threads

KdSamplerLightThread::KdSamplerLightThread(KdSamplerLight& o, int s, int d, KdBitmapCache* c)
    : owner(o), rayRoot(o.root->root(s)), cache(c), depth(d), slot(s) {
    delegate = this;
    if (o.triangleMode) flags |= TriangleMode;
}

KdSamplerLightThread::~KdSamplerLightThread() {
    if (cache) cache->free();
}

// Picks the light half a footprint to each side of the point along the axis and stores half of low
// minus high. The picks are clamped to the unit square: a footprint of 1.1 around 0.5 would reach
// -0.05 and 1.05 and uses 0 and 1.
void KdSamplerLightThread::computeDelta(p_ver* v, vec* dDirection, vec* dPosition, float const* point,
                                        float const* footprint, int axis) const {
    vec keepOrigin = v->ray.origin, keepDirection = v->ray.direction;
    float p[2] = {point[0], point[1]};
    p[axis] = point[axis] - footprint[axis] * 0.5f;
    if (p[axis] < 0.0f) p[axis] = 0.0f;
    owner.light->pathPick(v, p);
    vec loOrigin = v->ray.origin, loDirection = v->ray.direction;
    p[axis] = point[axis] + footprint[axis] * 0.5f;
    if (p[axis] > 1.0f) p[axis] = 1.0f;
    owner.light->pathPick(v, p);
    *dDirection = (loDirection - v->ray.direction) * 0.5f;
    *dPosition = (loOrigin - v->ray.origin) * 0.5f;
    // Both picks overwrote the ray. The centre ray must be back before the other axis is measured
    // and before pathBrdf evaluates the vertex.
    v->ray.origin = keepOrigin;
    v->ray.direction = keepDirection;
}

float KdSamplerLightThread::doSample(float const* point, float const* cellSize, int) {
    // A tenth wider than the cell, so the footprints of neighbouring cells overlap slightly.
    float footprint[2] = {1.1f * cellSize[0], 1.1f * cellSize[1]};
    p_ver v{};
    v.ray.root = rayRoot;
    v.ray.leaf = nullptr;
    v.ray.flags = 0x38000;
    v.ray.weight = 1.0f;
    v.elWeight = 1.0f;
    v.elChance = 1.0f;
    mlt_el const* l = owner.light;
    if (!l) return 0.0f;
    if (owner.differential) {
        l->pathPick(&v, point);
        computeDelta(&v, &v.ray.rd.dDdx, &v.ray.rd.dPdx, point, footprint, 0);
        computeDelta(&v, &v.ray.rd.dDdy, &v.ray.rd.dPdy, point, footprint, 1);
        l->pathBrdf(&v);
        return (v.brdf.r + v.brdf.g + v.brdf.b) / 3.0f;
    }
    // Without differentials the same point is picked and evaluated six times and averaged; 18
    // below is six passes times three channels.
    rgb sum(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 6; i++) {
        l->pathPick(&v, point);
        l->pathBrdf(&v);
        sum.r += v.brdf.r;
        sum.g += v.brdf.g;
        sum.b += v.brdf.b;
    }
    return (sum.r + sum.g + sum.b) / 18.0f;
}

// Measures in up to two passes. The first grid of about n cells gives a mean, from which the
// second grid's size follows: mean 3, scale 20 and powerMax 0.3 ask for 200 cells, hence 14 x 14.
bool KdSamplerLightThread::presampleTest(uint64_t n) {
    PresampleLightInfo const& info = owner.info;
    // Written so that NaN also switches the presampler off. The light is not measured then, and
    // counts and stats keep their former values.
    if (!(info.powerMax > 0.0f) || !(info.dynamicMax > 0.0f)) return false;
    KdOrtoSpace unit = KdOrtoSpace::unitSquare();
    clearSamples();
    float aspect = owner.aspect;
    gridFor(static_cast<double>(n), aspect, owner.counts);
    addUniformSamples(unit, owner.counts);
    computeStats(owner.stats, 0, sampleCount());
    double m = owner.stats.sum / static_cast<double>(sampleCount());
    double minCells = static_cast<double>(info.minGridSize) * info.minGridSize;
    double g = m * owner.valueScale / info.powerMax;
    if (!(g > minCells)) g = minCells;
    uint64_t second[2];
    gridFor(g, aspect, second);
    // The second pass is made only when it has more than twice the n cells asked for and at most
    // 2^24; otherwise the first grid and its samples stand. The products are taken in double so
    // that they cannot wrap.
    if (static_cast<double>(second[0]) * static_cast<double>(second[1]) > 2.0 * static_cast<double>(n) &&
        static_cast<double>(second[0]) * static_cast<double>(second[1]) <= double(1 << 24)) {
        owner.counts[0] = second[0];
        owner.counts[1] = second[1];
        clearSamples();
        addUniformSamples(unit, owner.counts);
        computeStats(owner.stats, 0, sampleCount());
    }
    return owner.worthSplitting(owner.stats, sampleCount(), 1.0f);
}

Dist::Node* KdSamplerLightThread::buildPresampler(char forceSplit) {
    KdOrtoSpace unit = KdOrtoSpace::unitSquare();
    // A forced split skips the measurement at the root; split then measures each half for itself.
    if (forceSplit) return splitNode(unit);
    presampleTest(1);
    uint64_t grid[2] = {owner.counts[0], owner.counts[1]};
    KdSamplerBase::MinMaxAvgVar s = owner.stats;
    return splitNodeOrLeaf(s, unit, grid);
}

void KdSamplerLightThread::run(int) {
    Dist::Node* n = split(box);
    // The result must be stored first, since builderDone deletes this object and its destination
    // with it.
    if (destination) *destination = n;
    owner.builderDone(slot); // deletes this builder
}

// Takes the box's samples from the cache if it covers the box finely enough, and otherwise
// measures a new grid, which becomes the cache for the boxes below. The sample set is overwritten
// at each level, so callers must not rely on it after the call.
Dist::Node* KdSamplerLightThread::split(Kd2OrtoSpace const& b) {
    clearSamples();
    uint64_t have = 0;
    if (cache) {
        float cx = (cache->upper[0] - cache->lower[0]), cy = (cache->upper[1] - cache->lower[1]);
        float spanX = b.extent(0) / cx * static_cast<float>(cache->width);
        float spanY = b.extent(1) / cy * static_cast<float>(cache->height);
        // The box must span more than one and a half cached cells on both axes. In a cache 8 cells
        // wide over 0..1, a box from 0.25 to 0.5 spans 2 and takes columns 2 and 3; one of width
        // 0.125 spans 1 and is not served.
        if (spanX > 1.5f && spanY > 1.5f) {
            int x0 = static_cast<int>((b.lower[0] - cache->lower[0]) / cx * cache->width + 0.5f);
            int x1 = static_cast<int>((b.upper[0] - cache->lower[0]) / cx * cache->width + 0.5f);
            int y0 = static_cast<int>((b.lower[1] - cache->lower[1]) / cy * cache->height + 0.5f);
            int y1 = static_cast<int>((b.upper[1] - cache->lower[1]) / cy * cache->height + 0.5f);
            if (x0 < 0) x0 = 0;
            if (y0 < 0) y0 = 0;
            if (x1 > static_cast<int>(cache->width)) x1 = static_cast<int>(cache->width);
            if (y1 > static_cast<int>(cache->height)) y1 = static_cast<int>(cache->height);
            if (x1 > x0 && y1 > y0) {
                uint64_t block[2] = {static_cast<uint64_t>(x1 - x0), static_cast<uint64_t>(y1 - y0)};
                addSamplesFromBitmap(cache, vec2di{x0, y0}, block);
                have = block[0] * block[1];
            }
        }
    }
    if (!have) {
        uint64_t one[2] = {1, 1};
        addUniformSamples(b, one);
        have = 1;
    }
    KdSamplerBase::MinMaxAvgVar s;
    computeStats(s, 0, sampleCount());
    double g = static_cast<double>(owner.info.minGridSize) * owner.info.minGridSize;
    uint64_t grid[2];
    gridFor(g, owner.aspect, grid);
    // Existing samples will do if they number at least half the wanted grid. With 64 cells wanted,
    // a cached block of 8 x 4 is enough, but one of 4 x 4 is measured anew.
    if (grid[0] * grid[1] <= 2 * have) return splitNodeOrLeaf(s, b, grid);

    clearSamples();
    addUniformSamples(b, grid);
    computeStats(s, 0, sampleCount());
    KdBitmapCache* previous = cache;
    KdBitmapCache* fresh = KdBitmapCache::alloc(grid);
    // If the allocation fails, the boxes below go on with the previous cache.
    if (fresh) {
        fresh->mutex = &owner.cacheMutex;
        // This use keeps the grid alive while the subtree is split. Helpers started meanwhile take
        // their own through allocBuilder, so the grid may outlive this call.
        fresh->used();
        copyUniformSamplesToBitmap(fresh, b);
        cache = fresh;
    }
    Dist::Node* n = splitNodeOrLeaf(s, b, grid);
    // The previous pointer goes back before the release: the sibling box needs that cache, and the
    // destructor must free the one this builder was made with.
    cache = previous;
    if (fresh) fresh->free();
    return n;
}

Dist::Node* KdSamplerLightThread::splitNodeOrLeaf(KdSamplerBase::MinMaxAvgVar const& s, Kd2OrtoSpace const& b,
                                                  uint64_t const* grid) {
    uint64_t n = sampleCount();
    float V = b.volume();
    // A grid of a single cell shows no variation, so it ends in a leaf. The depth limit bounds the
    // recursion where the function never becomes flat, and depth is restored afterwards for the
    // sibling box.
    if (owner.worthSplitting(s, n, V) && grid[0] * grid[1] >= 2 && depth > 0) {
        depth--;
        Dist::Node* node = splitNode(b);
        depth++;
        return node;
    }
    // The leaf's weight is its mean times its area, counting only the part inside the triangle in
    // triangle mode. Without samples it is 0.
    float m = n ? static_cast<float>(s.sum / static_cast<double>(n)) : 0.0f;
    float area = (flags & TriangleMode) ? triangleModeBoxAcrossArea(b) : V;
    return owner.builder.addLeaf(b, m * area);
}

Dist::Node* KdSamplerLightThread::splitNode(Kd2OrtoSpace const& b) {
    // Cuts the longer side, with the width scaled by the aspect, at its middle. A tie goes to axis
    // 1, so the unit square at aspect 1 is first cut across v.
    int axis = b.extent(0) * owner.aspect > b.extent(1) ? 0 : 1;
    float position = 0.5f * (b.lower[axis] + b.upper[axis]);
    // Here only the lower half is followed, so no inner node is made for the cut. Side 1 moves the
    // upper bound and thus yields the lower half.
    if ((flags & TriangleMode) && triangleModeMoreSplitIsOutTest(b, axis, position)) {
        Kd2OrtoSpace lower = b;
        triangleModeSplit(lower, axis, position, 1);
        return split(lower);
    }
    Dist::Node* node = owner.builder.addInner(axis, position);
    if (!node) return nullptr;
    Kd2OrtoSpace lower = b;
    triangleModeSplit(lower, axis, position, 1);
    // The lower half goes to another builder if one is available and is otherwise split here. The
    // upper half always stays on this thread.
    KdSamplerLightThread* helper = static_cast<KdSamplerLightThread*>(owner.findBuilder(slot));
    if (helper) {
        // Box and destination must be set before the spawn, as the helper may start at once. It
        // deletes itself at the end of run, also when run is called here after a failed spawn, so
        // it must not be touched later.
        helper->box = lower;
        helper->destination = &node->left;
        if (!owner.group || !owner.group->spawnNew(*helper, nullptr, helper->slot, 1))
            helper->run(helper->slot);
    } else {
        node->left = split(lower);
    }
    Kd2OrtoSpace upper = b;
    triangleModeSplit(upper, axis, position, 0);
    node->right = split(upper);
    return node;
}
