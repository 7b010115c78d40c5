// Measuring a function on regular grids over a box of parameter space, with the statistics and
// split searches from which the presamplers decide where it is flat.
#include "sampling/kd_sampler.h"

#include <cfloat>
#include <cmath>
#include <new>

// Reserves at least twice the old capacity plus one, so that appending many small records does not
// reallocate each time: capacity 100 with 112 needed becomes 201. The size is unchanged, so
// callers still have to resize.
void KdSamplerBase::grow(std::vector<char>& v, size_t needed) {
    if (v.capacity() >= needed) return;
    size_t c = 2 * v.capacity() + 1;
    v.reserve(c > needed ? c : needed);
}

// Appends one record of 1 + dims floats, the value first and then the position, 12 bytes for two
// dimensions. The returned pointer is good only until the next call, which may move the storage.
float* KdSamplerBase::allocSample(int dims) {
    size_t at = storage.size();
    size_t bytes = sizeof(float) * static_cast<size_t>(1 + dims);
    grow(storage, at + bytes);
    storage.resize(at + bytes);
    if (index.size() == index.capacity()) index.reserve(2 * index.capacity() + 1);
    // The index holds byte offsets, not pointers, so it stays valid when the storage moves.
    // Reordering samples means permuting these offsets; the records stay where they are.
    index.push_back(at);
    return reinterpret_cast<float*>(storage.data() + at);
}

// Clearing keeps the capacity of both vectors, so the next box can be sampled without new
// allocations.
void KdSamplerBase::clearSamples() {
    storage.clear();
    index.clear();
}

// Covers samples first to end - 1, cut off at the number held. An empty range leaves the minimum
// above the maximum and both sums 0. The sums yield mean and variance: values 1 and 3 give 4 and
// 10, so the mean is 2 and the variance 10 / 2 - 4 = 1.
void KdSamplerBase::computeStats(MinMaxAvgVar& s, uint64_t first, uint64_t end) const {
    s.minimum = FLT_MAX;
    s.maximum = -FLT_MAX;
    s.sum = 0.0;
    s.sum2 = 0.0;
    for (uint64_t i = first; i < end && i < index.size(); i++) {
        float v = sample(i)[0];
        if (v < s.minimum) s.minimum = v;
        if (v > s.maximum) s.maximum = v;
        double d = static_cast<double>(v);
        s.sum += d;
        s.sum2 += d * d;
    }
}

// Counts like an odometer with axis 0 fastest: counts {2, 3} run through (0,0), (1,0), (0,1) and
// so on. After the last combination all indices are back at 0 and the result is false.
bool KdSamplerBase::counterStep(int dims, uint64_t* idx, uint64_t const* counts) {
    for (int a = 0; a < dims; a++) {
        if (++idx[a] < counts[a]) return true;
        idx[a] = 0;
    }
    return false;
}

// Looks for cells of equal side s whose number is about n. A 4 by 1 box with n = 16 gives s =
// sqrt(4 / 16) = 0.5 and counts 8 and 2.
void KdSamplerBase::splitSamplesUniformly(KdOrtoSpace const& box, uint64_t n, uint64_t* counts) {
    double V = box.volume();
    double s = std::pow(V / static_cast<double>(n ? n : 1), 1.0 / box.dims);
    for (int i = 0; i < box.dims; i++) {
        double c = s > 0.0 ? box.extent(i) / s : 1.0;
        // Fractions are dropped but each axis keeps at least one cell, so the product can exceed
        // n: a 100 by 1 box with n = 4 has s = 5 and counts 20 and 1. A flat box (s = 0) gets 1
        // everywhere, and the upper bound keeps the conversion to an integer defined.
        counts[i] = c >= 1.0 && c < 1e18 ? static_cast<uint64_t>(c) : 1;
    }
}

// Values are copied in index order, so this must run while the samples still have the order
// addUniformSamples() gave them, before a split search permutes the index. Cells beyond the last
// sample keep their old value.
bool KdSamplerBase::copyUniformSamplesToBitmap(KdBitmapCache* cache, KdOrtoSpace const& box) const {
    if (!cache) return false;
    for (int i = 0; i < 3; i++) {
        cache->lower[i] = box.lower[i];
        cache->upper[i] = box.upper[i];
    }
    cache->dims = box.dims;
    uint64_t cells = static_cast<uint64_t>(cache->width) * cache->height;
    for (uint64_t i = 0; i < cells && i < index.size(); i++)
        cache->values[i] = sample(i)[0];
    return true;
}

// Turns a rectangle of cached cells back into samples without evaluating the function. It must lie
// within the cache. Axis 0 runs fastest, as in addUniformSamples(), so the split search can use
// the same counts.
void KdSamplerBase::addSamplesFromBitmap(KdBitmapCache const* cache, vec2di const& corner,
                                         uint64_t const* counts) {
    float cell[2] = {(cache->upper[0] - cache->lower[0]) / static_cast<float>(cache->width),
                     (cache->upper[1] - cache->lower[1]) / static_cast<float>(cache->height)};
    for (uint64_t i = 0; i < counts[1]; i++) {
        uint64_t y = static_cast<uint64_t>(corner.y) + i;
        for (uint64_t j = 0; j < counts[0]; j++) {
            uint64_t x = static_cast<uint64_t>(corner.x) + j;
            float* s = allocSample(2);
            s[0] = cache->at(x, y);
            // Half a cell is added to reach the centre: on a cache from 0 to 1 with 4 columns,
            // column 1 gives 0.25 * 1.5 = 0.375.
            s[1] = cache->lower[0] + cell[0] * (static_cast<float>(x) + 0.5f);
            s[2] = cache->lower[1] + cell[1] * (static_cast<float>(y) + 0.5f);
        }
    }
}

// Entry i receives the extremes of samples 0 to i in the forward pass and of samples i to n - 1 in
// the backward pass, so the range on either side of a cut can be looked up without another scan.
// The array needs one entry per sample.
void KdSamplerBase::createXGram(MinMaxSatEntry* e) const {
    uint64_t n = index.size();
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (uint64_t i = 0; i < n; i++) {
        float v = sample(i)[0];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        e[i].prefixMin = lo;
        e[i].prefixMax = hi;
        e[i].value = v;
    }
    lo = FLT_MAX;
    hi = -FLT_MAX;
    for (uint64_t i = n; i-- > 0;) {
        float v = static_cast<float>(e[i].value);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        e[i].suffixMin = lo;
        e[i].suffixMax = hi;
    }
}

// Rates cuts of the current sample order at intervals of stride, favouring a part that is both
// large and nearly constant. With too few samples or an unusable stride the result keeps what the
// caller put there.
void KdSamplerBase::findXSplit(MinMaxResult& result, uint64_t stride) {
    uint64_t n = index.size();
    if (n < 2 || stride == 0 || stride >= n) return;
    // The scratch buffer is shared with reorderGridConst(), so these entries do not outlive the
    // next reordering.
    grow(scratch, n * sizeof(MinMaxSatEntry));
    scratch.resize(n * sizeof(MinMaxSatEntry));
    MinMaxSatEntry* e = reinterpret_cast<MinMaxSatEntry*>(scratch.data());
    createXGram(e);
    float gmax = e[0].suffixMax;
    float rcpLast = 1.0f / static_cast<float>(n - 1);
    for (uint64_t h = n - stride; h >= stride; h -= stride) {
        float f = static_cast<float>(h) * rcpLast;
        // Share of the samples times flatness. For values 0, 0, 0, 1 and h = 2 the lower part
        // scores 2/3 * (1 - 0) and the upper 1/3 * (1 - 1) = 0, so the cut is recorded with 2/3
        // and side 1, meaning the lower part won.
        float s0 = f * (1.0f - (e[h].prefixMax - e[h].prefixMin) / gmax);
        float s1 = (1.0f - f) * (1.0f - (e[h].suffixMax - e[h].suffixMin) / gmax);
        float score = s0 > s1 ? s0 : s1;
        result.split.update(h, score, s0 > s1 ? 1.0f : -1.0f);
    }
}

// Transposes the order so that axisB runs fastest and axisA slowest: with 2 fast and 3 slow steps,
// 0 1 2 3 4 5 becomes 0 2 4 1 3 5. Samples with equal axisA then lie together, as a cut across
// that axis requires.
void KdSamplerBase::reorderGridConst(int dims, int axisA, int axisB, uint64_t const* counts) {
    if (dims < 2 || axisA == axisB) return;
    // Two axes in play: the order is a grid of counts[axisA] (fast) by counts[axisB] (slow).
    uint64_t fast = counts[axisA], slow = counts[axisB];
    uint64_t n = index.size();
    if (fast * slow != n) return;
    // The old order is copied first because the loop below would otherwise overwrite offsets it
    // has yet to read.
    grow(scratch, n * sizeof(uint64_t));
    scratch.resize(n * sizeof(uint64_t));
    uint64_t* old = reinterpret_cast<uint64_t*>(scratch.data());
    for (uint64_t i = 0; i < n; i++)
        old[i] = index[i];
    uint64_t k = 0;
    for (uint64_t a = 0; a < fast; a++)
        for (uint64_t b = 0; b < slow; b++)
            index[k++] = old[a + fast * b];
}

// A cut in index order separates coordinates only along the slowest axis, so each axis is made the
// slowest in turn and searched. Returns the coordinate of the cut and its axis.
float KdSamplerBase::findGridMinMaxSplit(int dims, uint64_t const* counts, int& axis, float bias) {
    uint64_t n = index.size();
    MinMaxResult best;
    // The starting score is so low that a cut that was found replaces it; failing that, the middle
    // sample with side 0 stands.
    best.split = SplitResult{-3.4028235e38f, 0.0f, n / 2};
    int slowest = dims - 1;
    int chosen = slowest;
    // The stride is the number of samples in one layer of the axis, so cuts fall between layers
    // and not inside one.
    if (counts[slowest]) findXSplit(best, n / counts[slowest]);
    for (int a = dims - 2; a >= 0; a--) {
        reorderGridConst(dims, a, slowest, counts);
        slowest = a;
        MinMaxResult r;
        r.split = SplitResult{-3.4028235e38f, 0.0f, n / 2};
        if (counts[a]) findXSplit(r, n / counts[a]);
        float scaled = r.split.score * static_cast<float>(counts[a]);
        if (scaled > best.split.score) {
            best.split = r.split;
            best.split.score = scaled;
            chosen = a;
        }
    }
    // The stored index refers to the order in which the chosen axis was slowest, so that order has
    // to be restored before samples are looked up with it.
    if (chosen != slowest) reorderGridConst(dims, chosen, slowest, counts);
    axis = chosen;
    uint64_t i = best.split.index;
    if (n == 0) return 0.0f;
    // With two samples or more this keeps i between 1 and n - 1, so that a sample exists on both
    // sides of the cut.
    if (i == 0) i = 1;
    if (i >= n) i = n - 1;
    float side = best.split.side;
    float below = sample(i - 1)[1 + chosen], above = sample(i)[1 + chosen];
    // Bias 0 or side 0 puts the cut midway between the two layers. A positive bias moves it
    // towards the part that won: with layers at 0.375 and 0.625, side 1 and bias 0.5 give 0.375.
    return (0.5f + bias * side) * below + (0.5f - bias * side) * above;
}

// The base version forwards to the delegate and gives 0 without one. The comparison with this
// prevents endless recursion when a sampler is its own delegate.
float KdSampler::doSample(float const* point, float const* cellSize, int mode) {
    return delegate && delegate != this ? delegate->doSample(point, cellSize, mode) : 0.0f;
}

// Evaluates the function at the centre of each cell, axis 0 fastest; four cells on 0 to 1 are
// sampled at 0.125, 0.375, 0.625 and 0.875. Each count must be at least 1, and the arrays allow
// for three dimensions.
void KdSampler::addUniformSamples(KdOrtoSpace const& box, uint64_t const* counts) {
    int dims = box.dims;
    float cell[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < dims; i++)
        cell[i] = box.extent(i) / static_cast<float>(counts[i]);
    uint64_t idx[3] = {0, 0, 0};
    do {
        float centre[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < dims; i++)
            centre[i] = box.lower[i] + (static_cast<float>(idx[i]) + 0.5f) * cell[i];
        // Evaluated before the record is allocated, so no pointer into the storage is held while
        // doSample() runs.
        float value = doSample(centre, cell, 0);
        float* s = allocSample(dims);
        s[0] = value;
        for (int i = 0; i < dims; i++)
            s[1 + i] = centre[i];
    } while (counterStep(dims, idx, counts));
}

// The domain is the triangle x + y <= 1. The part above the cut lies wholly outside when its lower
// corner does: lower corner (0.2, 0.5) cut at x = 0.6 gives 1 - 0.6 - 0.5 < 0. A corner exactly on
// the diagonal still counts as inside.
bool KdSampler::triangleModeMoreSplitIsOutTest(Kd2OrtoSpace const& box, int axis, float position) {
    float c[2] = {box.lower[0], box.lower[1]};
    c[axis] = position;
    return 1.0f - c[0] - c[1] < 0.0f;
}

// Area of the box inside the triangle. It relies on the box being trimmed as triangleModeSplit()
// does, so that the diagonal cuts off only the upper corner.
float KdSampler::triangleModeBoxAcrossArea(Kd2OrtoSpace const& box) {
    float w = box.upper[0] - box.lower[0], h = box.upper[1] - box.lower[1];
    if (1.0f - box.upper[0] - box.upper[1] >= 0.0f) return w * h;
    float t = box.upper[0] + box.upper[1] - 1.0f;
    // A full-height rectangle up to x = 1 - upper[1], plus a strip of width t whose height drops
    // from h to h - t. For 0 to 0.8 by 0 to 0.6, t is 0.4 and the area 0.24 + 0.16 = 0.4.
    return (1.0f - box.upper[1] - box.lower[0]) * h + (h - t / 2.0f) * t;
}

// A non-zero side keeps the part below the position, zero the part above. In triangle mode the
// upper bounds are then pulled in to where the diagonal meets the lower ones: the unit square cut
// at x = 0.4 with side 0 ends at y = 0.6.
void KdSampler::triangleModeSplit(Kd2OrtoSpace& box, int axis, float position, int side) const {
    if (side)
        box.upper[axis] = position;
    else
        box.lower[axis] = position;
    if (!(flags & TriangleMode)) return;
    if (1.0f - box.upper[0] - box.lower[1] < 0.0f) box.upper[0] = 1.0f - box.lower[1];
    if (1.0f - box.lower[0] - box.upper[1] < 0.0f) box.upper[1] = 1.0f - box.lower[0];
}

// Null for an empty grid, for a side that does not fit 32 bits, or when memory runs out; the
// half-made cache is deleted in the last case. The values start at zero.
KdBitmapCache* KdBitmapCache::alloc(uint64_t const* counts) {
    if (counts[0] == 0 || counts[1] == 0 || counts[0] > UINT32_MAX || counts[1] > UINT32_MAX) return nullptr;
    KdBitmapCache* c = new (std::nothrow) KdBitmapCache;
    if (!c) return nullptr;
    c->values = new (std::nothrow) float[counts[0] * counts[1]]();
    if (!c->values) {
        delete c;
        return nullptr;
    }
    c->width = static_cast<uint32_t>(counts[0]);
    c->height = static_cast<uint32_t>(counts[1]);
    for (int i = 0; i < 3; i++)
        c->lower[i] = c->upper[i] = 0.0f;
    return c;
}

// The mutex is optional; without one the count is changed unguarded, which suits a cache used by a
// single thread.
void KdBitmapCache::used() {
    if (mutex) mutex->lock();
    useCount++;
    if (mutex) mutex->unlock();
}

// Gives up one use, and the last one deletes the cache, so the caller must not touch it
// afterwards. The decision rests on the count read under the lock, so of several threads letting
// go at once only the last sees 1. The mutex is released before the deletion.
void KdBitmapCache::free() {
    _c_mutex* m = mutex;
    if (m) m->lock();
    int before = useCount--;
    if (m) m->unlock();
    if (before <= 1) delete this;
}
