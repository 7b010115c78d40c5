// The stored kinds of vertex map: static and time-sampled float tables, growable tables,
// motion-blurred positions, identifiers and filtered views of another map.
#include "scene/vmap_kinds.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "shapes/uv_data.h"

// ---------------------------------------------------------------- VmapNDim

VmapNDim::~VmapNDim() {
    // Both arrays belong to this object; deleting them here covers the derived tables too, which
    // add no storage of their own.
    freeBump();
    delete[] values;
}

void VmapNDim::freeBump() {
    delete[] bump;
    bump = nullptr;
}

void VmapNDim::resize(int dim, uint64_t n) {
    // The cached bump rows are indexed by triangle of the old table, so they go before the shape
    // changes; getBumpRowSafe then computes rows on demand until raytraceInit runs again.
    freeBump();
    size = n;
    rows = n;
    dimension = dim;
    delete[] values;
    values = nullptr;
    if (dim <= 0 || n == 0) return;
    // A table that cannot be addressed or allocated leaves the map empty (ok() is 0) for the
    // caller to report, rather than ending the program.
    const uint64_t perEntry = static_cast<uint64_t>(samples > 0 ? samples : 1) * static_cast<uint64_t>(dim);
    // The limits are divided rather than the sizes multiplied, so the test itself cannot wrap.
    // With dimension 3 and 5 samples, perEntry is 15 floats. On failure dimension keeps the
    // requested value while rows is 0, so reads give that many zeros and stores are dropped.
    if (n > UINT64_MAX / sizeof(float) / perEntry || n * perEntry > SIZE_MAX / sizeof(float)) {
        size = rows = 0;
        return;
    }
    values = new (std::nothrow) float[n * perEntry]();
    if (!values) size = rows = 0;
}

void VmapNDim::set(float value) {
    const uint64_t count = dimension > 0 ? rows * static_cast<uint64_t>(samples) * dimension : 0;
    for (uint64_t i = 0; i < count && values; ++i)
        values[i] = value;
}

void VmapNDim::getSample(uint64_t p, int s, double* out) const {
    // row() checks only the entry, so the sample number is checked here; an index past the samples
    // would otherwise land in the next entry's floats.
    const float* r = s >= 0 && s < samples ? row(p, s) : nullptr;
    for (int c = 0; c < dimension; ++c)
        out[c] = r ? r[c] : 0.0;
}

void VmapNDim::storeSample(uint64_t p, int s, const double* in) {
    if (s < 0 || s >= samples || p >= rows || !values) return;
    // Samples of one entry lie side by side, each holding dimension floats. With 4 samples of
    // dimension 3, entry 2 sample 1 starts at float (2 * 4 + 1) * 3 = 27.
    float* r = values + (p * samples + s) * static_cast<uint64_t>(dimension);
    for (int c = 0; c < dimension; ++c)
        r[c] = static_cast<float>(in[c]);
}

void VmapNDim::getTime(float, uint64_t p, float* out) const {
    const float* r = row(p, 0);
    for (int c = 0; c < dimension; ++c)
        out[c] = r ? r[c] : 0.0f;
}

void VmapNDim::getVecTime(float, uint64_t p, vec* out) const {
    const float* r = row(p, 0);
    *out = vec(r && dimension > 0 ? r[0] : 0.0f, r && dimension > 1 ? r[1] : 0.0f,
               r && dimension > 2 ? r[2] : 0.0f);
}

void VmapMbNDim::getTime(float t, uint64_t p, float* out) const {
    // Whether row() is null depends on the entry and not on the sample, so this one test covers
    // the four rows read below.
    if (!row(p, 0)) {
        for (int c = 0; c < dimension; ++c)
            out[c] = 0.0f;
        return;
    }
    // Interpolation blends four samples, so a table with three or fewer returns sample 0 at every
    // time.
    if (samples <= 3) {
        VmapNDim::getTime(t, p, out);
        return;
    }
    VmapTimeSpan s(t, samples);
    const float *a = row(p, s.k0), *b = row(p, s.k1), *c = row(p, s.k2), *d = row(p, s.k3);
    for (int i = 0; i < dimension; ++i)
        out[i] = s.value(a[i], b[i], c[i], d[i]);
}

void VmapMbNDim::getVecTime(float t, uint64_t p, vec* out) const {
    // Wide entries are read straight from the rows, because the three-float buffer used further
    // down would be overrun by getTime, which writes dimension floats.
    if (dimension >= 3) {
        if (!row(p, 0)) {
            *out = vec(0, 0, 0);
            return;
        }
        if (samples <= 3) {
            VmapNDim::getVecTime(t, p, out);
            return;
        }
        VmapTimeSpan s(t, samples);
        const float *a = row(p, s.k0), *b = row(p, s.k1), *c = row(p, s.k2), *d = row(p, s.k3);
        *out = vec(s.value(a[0], b[0], c[0], d[0]), s.value(a[1], b[1], c[1], d[1]),
                   s.value(a[2], b[2], c[2], d[2]));
        return;
    }
    // Components the map lacks stay 0: a dimension-2 entry gives (x, y, 0).
    float v[3] = {0, 0, 0};
    getTime(t, p, v);
    *out = vec(v[0], v[1], v[2]);
}

// ---------------------------------------------------------------- bump rows

uint64_t VmapNDim::bumpTriangles() const {
    if (dimension == 6) return size;
    // Division rounds down, so 8 entries make 2 triangles and the last two entries are not used.
    if (dimension == 2) return size / 3;
    return 0;
}

// Callers must keep k below bumpTriangles(), which also guarantees dimension 6 or 2 and so a
// completely filled uv array. getTime is virtual: a time-sampled table supplies its UVs
// interpolated at time 0.5, while a static one ignores the time.
void VmapNDim::computeBumpRow(uint64_t k, float* out) const {
    float uv[6];
    if (dimension == 6) {
        getTime(0.5f, k, uv);
    } else {
        // Each dimension-2 entry is one corner, so triangle 2 reads entries 6, 7 and 8.
        getTime(0.5f, 3 * k, uv);
        getTime(0.5f, 3 * k + 1, uv + 2);
        getTime(0.5f, 3 * k + 2, uv + 4);
    }
    vec2d corners[3] = {vec2d(uv[0], uv[1]), vec2d(uv[2], uv[3]), vec2d(uv[4], uv[5])};
    uv_data2d d;
    // A degenerate UV triangle has no gradients: its row stays zero rather than carrying
    // whatever the failed computation left.
    if (!d.init(corners)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    // Stored with the middle two values exchanged: U.x, V.x, U.y, V.y.
    out[0] = d.U.x;
    out[1] = d.V.x;
    out[2] = d.U.y;
    out[3] = d.V.y;
}

// The cache is a snapshot of the values at this call, and storing samples does not refresh it, so
// call this once the table is filled. Repeated calls rebuild it from scratch.
int VmapNDim::raytraceInit(int prepFlags) {
    if ((prepFlags & 0x200) && !(flags & flagNoBumpCache)) {
        freeBump();
        const uint64_t n = bumpTriangles();
        if (n) {
            bump = new float[n * 4];
            for (uint64_t k = 0; k < n; ++k)
                computeBumpRow(k, bump + 4 * k);
        }
    }
    return 1;
}

void VmapNDim::getBumpRowSafe(uv_data2d* out, uint64_t k) const {
    float r[4] = {0, 0, 0, 0};
    if (k < bumpTriangles()) {
        if (bump)
            std::memcpy(r, bump + 4 * k, sizeof r);
        else
            computeBumpRow(k, r);
    }
    // The row is handed over in its stored order, so out->U receives (U.x, V.x) and out->V
    // receives (U.y, V.y) of the computed gradients.
    out->U = vec2d(r[0], r[1]);
    out->V = vec2d(r[2], r[3]);
}

// ---------------------------------------------------------------- VmapUniversal

VmapUniversal::VmapUniversal(int dim) : valueAllocator(8192, 32, 8) {
    dimension = dim;
}

VmapUniversal::~VmapUniversal() {
    freePages();
}

// Records point into valueAllocator, so the pages and the allocator's memory are released together
// and no record outlives its values. The empty page table left behind is valid: storeSetNSamples
// grows it again from zero.
void VmapUniversal::freePages() {
    for (uint64_t i = 0; i < pageCount; ++i)
        delete[] pages[i];
    delete[] pages;
    pages = nullptr;
    pageCount = 0;
    valueAllocator.free();
}

// Only the shape is recorded; earlier entries are discarded and storage appears entry by entry in
// storeSetNSamples. Until then record() is null and reads give zeros.
void VmapUniversal::resize(int dim, uint64_t n) {
    freePages();
    dimension = dim;
    size = n;
}

VertexMap* VmapUniversal::allocClone() const {
    // The clone has a suitable kind but no entries yet. A map without animation becomes a compact
    // float table, which the caller must resize before storing.
    if (isAnimated()) {
        if (dimension == 3) return new VmapMb3Dim;
        return new VmapUniversal(dimension);
    }
    VmapNDim* m = new VmapNDim;
    m->dimension = dimension;
    return m;
}

int VmapUniversal::getNSamples(uint64_t p) const {
    const Record* r = record(p);
    return r && r->samples > 0 ? r->samples : 1;
}

// Must run before storeSample for an entry, since samples beyond the count set here are dropped.
// Entries may come in any order: entry 600 lives in page 600 >> 8 = 2, slot 600 - 512 = 88.
void VmapUniversal::storeSetNSamples(uint64_t p, int n) {
    if (n < 1 || dimension <= 0) return;
    const uint64_t page = p >> pageShift;
    if (page >= pageCount) {
        // At least doubles the table, or jumps straight to the needed page: from 2 pages, page 2
        // gives 4 and page 9 gives 10. Only page pointers move, so the records stay where they
        // are.
        uint64_t count = pageCount * 2 > page + 1 ? pageCount * 2 : page + 1;
        Record** grown = new Record*[count]();
        if (pageCount) std::memcpy(grown, pages, sizeof(Record*) * pageCount);
        delete[] pages;
        pages = grown;
        pageCount = count;
    }
    if (!pages[page]) pages[page] = new Record[pageSize]();
    Record& r = pages[page][p & (pageSize - 1)];
    // Room is taken only when the count exceeds the capacity. Going from 4 samples to 2 and then 3
    // reuses the block with its old values, whereas going to 5 starts a zeroed block and does not
    // carry the old samples over.
    if (n > r.capacity || !r.values) {
        const unsigned long count = static_cast<unsigned long>(dimension) * static_cast<unsigned long>(n);
        double* room = static_cast<double*>(valueAllocator.allocAligned(count, 8));
        // Leaving before the record is touched keeps its previous values, count and capacity
        // consistent.
        if (!room) return;
        std::memset(room, 0, sizeof(double) * count);
        r.values = room;
        r.capacity = n;
    }
    r.samples = n;
    if (p >= size) size = p + 1;
}

void VmapUniversal::storeSample(uint64_t p, int s, const double* in) {
    const Record* r = record(p);
    if (!r || s < 0 || s >= r->samples) return;
    // Values are sample-major: with dimension 3, sample 2 starts at double 6.
    std::memcpy(r->values + static_cast<uint64_t>(s) * dimension, in, sizeof(double) * dimension);
}

void VmapUniversal::getSample(uint64_t p, int s, double* out) const {
    const Record* r = record(p);
    if (!r || s < 0 || s >= r->samples) {
        for (int c = 0; c < dimension; ++c)
            out[c] = 0.0;
        return;
    }
    std::memcpy(out, r->values + static_cast<uint64_t>(s) * dimension, sizeof(double) * dimension);
}

void VmapUniversal::getTime(float t, uint64_t p, float* out) const {
    const Record* r = record(p);
    if (!r) {
        for (int c = 0; c < dimension; ++c)
            out[c] = 0.0f;
        return;
    }
    const double* v = r->values;
    if (r->samples <= 3) {
        for (int c = 0; c < dimension; ++c)
            out[c] = static_cast<float>(v[c]);
        return;
    }
    VmapTimeSpan s(t, r->samples);
    const double *a = v + s.k0 * dimension, *b = v + s.k1 * dimension, *c = v + s.k2 * dimension,
                 *d = v + s.k3 * dimension;
    for (int i = 0; i < dimension; ++i)
        out[i] = static_cast<float>(s.value(a[i], b[i], c[i], d[i]));
}

void VmapUniversal::getVecTime(float t, uint64_t p, vec* out) const {
    // getTime writes dimension floats, so the fixed buffer serves only dimensions up to 32; other
    // shapes use the base class.
    if (dimension >= 3 && dimension <= 32) {
        float v[32];
        getTime(t, p, v);
        *out = vec(v[0], v[1], v[2]);
        return;
    }
    VertexVecMap::getVecTime(t, p, out);
}

// ---------------------------------------------------------------- VmapMb3Dim

VmapMb3Dim::VmapMb3Dim(uint64_t points) : runAllocator(32768, 64, 8) {
    reserveRuns(points > 0 ? points : 1);
}

VmapMb3Dim::~VmapMb3Dim() {
    delete[] runs;
}

void VmapMb3Dim::reserveRuns(uint64_t n) {
    delete[] runs;
    // Capacity is never 0, because storeSetNSamples grows it by doubling and 0 would never
    // increase.
    runCapacity = n > 0 ? n : 1;
    runs = new char*[runCapacity]();
    runCount = 0;
}

void VmapMb3Dim::resize(int, uint64_t n) {
    size = n;
    dimension = 3;
    // The runs are freed first and the pointer table is replaced right after, so no slot is left
    // pointing at released memory.
    runAllocator.free();
    reserveRuns(n);
}

int VmapMb3Dim::getNSamples(uint64_t p) const {
    const char* run = p < runCount ? runs[p] : nullptr;
    if (!run) return 1;
    // A run is an int32 count followed directly by that many vec values. The bytes are copied out
    // instead of being read through a cast pointer.
    int32_t n;
    std::memcpy(&n, run, sizeof n);
    return n > 0 ? n : 1;
}

void VmapMb3Dim::storeSetNSamples(uint64_t p, int n) {
    if (n < 1) return;
    if (p >= runCapacity) {
        uint64_t cap = runCapacity;
        // From capacity 1, entry 5 leads to 2, 4, then 8. The new slots start null, so skipped
        // entries read as having one zero sample.
        while (p >= cap)
            cap *= 2;
        char** grown = new char*[cap]();
        std::memcpy(grown, runs, sizeof(char*) * runCapacity);
        delete[] runs;
        runs = grown;
        runCapacity = cap;
    }
    const unsigned long bytes = sizeof(int32_t) + sizeof(vec) * static_cast<unsigned long>(n);
    // Each call takes a fresh zeroed run, even for an entry that already has one; its former
    // samples are not copied.
    char* run = static_cast<char*>(runAllocator.allocAligned(bytes, 4));
    if (!run) return;
    std::memset(run, 0, bytes);
    int32_t count = n;
    std::memcpy(run, &count, sizeof count);
    // The run goes to the entry's own slot: filled in order this is the next free slot, and
    // a caller that skips or repeats an entry cannot shift the runs of the others.
    runs[p] = run;
    if (p + 1 > runCount) runCount = p + 1;
    if (p >= size) size = p + 1;
}

void VmapMb3Dim::storeSample(uint64_t p, int s, const double* in) {
    char* run = p < runCount ? runs[p] : nullptr;
    if (!run) return;
    int32_t n;
    std::memcpy(&n, run, sizeof n);
    if (s < 0 || s >= n) return;
    vec v(static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]));
    std::memcpy(run + sizeof(int32_t) + sizeof(vec) * static_cast<size_t>(s), &v, sizeof v);
}

void VmapMb3Dim::getSample(uint64_t p, int s, double* out) const {
    vec v;
    sampleVec(p, s, &v);
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// ---------------------------------------------------------------- VertexIdMap

void VertexIdMap::resize(int dim, uint64_t n) {
    // Identifiers are kept by flat position, not by row. Two rows (a, b) and (c, d) resized to
    // dimension 3 become (a, b, c) and (d, 0, 0).
    const uint64_t count = dim > 0 ? n * static_cast<uint64_t>(dim) : 0;
    uint64_t* grown = count ? new uint64_t[count]() : nullptr;
    if (grown && ids) std::memcpy(grown, ids, sizeof(uint64_t) * (length < count ? length : count));
    delete[] ids;
    ids = grown;
    length = count;
    dimension = dim;
    size = n;
}

void VertexIdMap::copyRow(uint64_t target, const VertexMap* source, uint64_t sourceIndex) {
    // The source writes its own dimension and storeSample reads this map's, so the buffer takes
    // the wider of the two.
    const int width = source->dimension > dimension ? source->dimension : dimension;
    VmapSampleBuffer<uint64_t> buffer(width);
    source->getSample(sourceIndex, buffer.get());
    storeSample(target, buffer.get());
}

void VertexIdMap::getSample(uint64_t p, int, double* out) const {
    const uint64_t* r = row(p);
    // A double holds whole numbers exactly only up to 2^53, so larger identifiers may be rounded
    // here; the uint64_t overload returns them unchanged.
    for (int c = 0; c < dimension; ++c)
        out[c] = r ? static_cast<double>(r[c]) : 0.0;
}

void VertexIdMap::getSample(uint64_t p, uint64_t* out) const {
    const uint64_t* r = row(p);
    for (int c = 0; c < dimension; ++c)
        out[c] = r ? r[c] : 0;
}

void VertexIdMap::storeSample(uint64_t p, int, const double* in) {
    uint64_t* r = row(p);
    if (!r) return;
    for (int c = 0; c < dimension; ++c)
        r[c] = vmapToIdentifier(in[c]);
}

void VertexIdMap::storeSample(uint64_t p, const uint64_t* in) {
    uint64_t* r = row(p);
    if (!r) return;
    std::memcpy(r, in, sizeof(uint64_t) * dimension);
}

void VertexIdMap::getTime(float, uint64_t p, float* out) const {
    const uint64_t* r = row(p);
    for (int c = 0; c < dimension; ++c)
        out[c] = r ? static_cast<float>(r[c]) : 0.0f;
}

// ---------------------------------------------------------------- VmapFilter

VmapFilter::VmapFilter(VertexVecMap* map) {
    vmapLinkTo(link, map);
    // Size, dimension and flags are copied once, so later changes made directly to the wrapped map
    // do not show in the view. With a null map they keep their defaults.
    if (map) {
        size = map->size;
        dimension = map->dimension;
        flags = map->flags;
    }
}

// Goes through isVecMap, so a linked map that does not offer itself as a vector map, such as a
// VmapNDim whose dimension is not 3, counts as absent. The forwarding methods then report one
// sample, return zeros and drop stores.
VertexVecMap* VmapFilter::wrapped() const {
    VertexMap* m = vmapOf(link);
    return m ? m->isVecMap() : nullptr;
}

VertexMap* VmapFilter::allocClone() const {
    VertexVecMap* w = wrapped();
    // The clone is of the wrapped map's kind, not another filter, so it can hold values itself; it
    // is null when nothing is wrapped.
    return w ? w->allocClone() : nullptr;
}

void VmapFilter::resize(int dim, uint64_t n) {
    dimension = dim;
    size = n;
    if (VertexVecMap* w = wrapped()) {
        w->size = n;
        w->dimension = 3;
    }
}

int VmapFilter::getNSamples(uint64_t p) const {
    VertexVecMap* w = wrapped();
    return w ? w->getNSamples(p) : 1;
}

void VmapFilter::getSample(uint64_t p, int s, double* out) const {
    if (VertexVecMap* w = wrapped()) {
        w->getSample(p, s, out);
        return;
    }
    for (int c = 0; c < dimension; ++c)
        out[c] = 0.0;
}

void VmapFilter::storeSetNSamples(uint64_t p, int n) {
    if (VertexVecMap* w = wrapped()) w->storeSetNSamples(p, n);
}

void VmapFilter::storeSample(uint64_t p, int s, const double* in) {
    if (VertexVecMap* w = wrapped()) w->storeSample(p, s, in);
}
