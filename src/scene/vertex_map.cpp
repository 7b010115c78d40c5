// Vertex maps: per-entry values of one fixed dimension belonging to a mesh, with their cloning,
// copying and sampling.
#include "scene/vertex_map.h"

#include <cmath>

#include "cext/cext_stream.h"
#include "core/quick_sorter.h"
#include "core/terminate_request.h"

// Gives vertex maps their generic operations, written against a small set of virtual calls, so a
// kind with its own storage need not repeat them. Reading rests on getTime: a sample is by default
// the map's value at that sample's time, and copying, scaling, comparing and duplicate search all
// go through getSample. Writing rests on storeSetNSamples and storeSample, which do nothing in the
// base class; copying and the multi-sample stores set an entry's count before its samples. The
// vector part moves the same data as vec and adds boxes around moving points. Text output writes
// values at one chosen time.
bool VertexMap::isAnimated() const {
    for (uint64_t i = 0; i < size; ++i)
        if (isAnimated(i)) return true;
    return false;
}

// Null when allocClone gives no map. Otherwise the new map gets its dimension, size, flags and
// rows from copy, and the caller receives the pointer.
VertexMap* VertexMap::clone() const {
    VertexMap* m = allocClone();
    if (m) m->copy(*this);
    return m;
}

void VertexMap::copyRow(uint64_t target, const VertexMap* source, uint64_t sourceIndex) {
    const int n = source->getNSamples(sourceIndex);
    storeSetNSamples(target, n);
    // The buffer must fit both maps: getSample fills the source's dimension and storeSample reads
    // the target's. It starts zeroed, so copying a 2-wide row into a 3-wide map stores 0 as the
    // third value.
    const int width = source->dimension > dimension ? source->dimension : dimension;
    VmapSampleBuffer<double> buffer(width);
    for (int k = 0; k < n; ++k) {
        source->getSample(sourceIndex, k, buffer.get());
        storeSample(target, k, buffer.get());
    }
}

void VertexMap::copy(const VertexMap& source) {
    // Dimension and size must be set before the rows, because copyRow takes its width from this
    // map's dimension.
    resize(source.dimension, source.size);
    flags = source.flags;
    for (uint64_t i = 0; i < source.size; ++i)
        copyRow(i, &source, i);
}

void VertexMap::getSample(uint64_t index, int sample, double* values) const {
    // Samples of a static entry (three or fewer) all stand for its one value, read at
    // mid-shutter; (k - 1)/(n - 3) would divide by zero or step outside the shutter there.
    const float t = vmapSampleTime(sample, getNSamples(index));
    // With four samples or more the outer two are read outside the shutter: of 5 samples, sample 0
    // is at -0.5, sample 2 at 0.5 and sample 4 at 1.5. A getTime used through this default has to
    // accept such times.
    VmapSampleBuffer<float> buffer(dimension);
    getTime(t, index, buffer.get());
    for (int c = 0; c < dimension; ++c)
        values[c] = buffer[c];
}

void VertexMap::getSample(uint64_t index, uint64_t* values) const {
    VmapSampleBuffer<double> buffer(dimension);
    getSample(index, 0, buffer.get());
    for (int c = 0; c < dimension; ++c)
        values[c] = vmapToIdentifier(buffer[c]);
}

void VertexMap::storeSample(uint64_t index, const uint64_t* values) {
    VmapSampleBuffer<double> buffer(dimension);
    // The identifier travels as a double, which holds whole numbers exactly up to 2^53.
    for (int c = 0; c < dimension; ++c)
        buffer[c] = static_cast<double>(values[c]);
    storeSample(index, 0, buffer.get());
}

void VertexMap::storeSamples(uint64_t index, int n, const double* values) {
    // With n of 1 or less no comparison is made and the samples count as equal, so values must
    // hold at least one sample.
    bool equal = true;
    for (int k = 1; k < n && equal; ++k)
        for (int c = 0; c < dimension; ++c)
            if (values[k * dimension + c] != values[c]) {
                equal = false;
                break;
            }
    if (equal) {
        storeSetNSamples(index, 1);
        // A kind may ignore the requested count. Only when it really reports one sample is a
        // single store enough; otherwise all n samples are written below.
        if (getNSamples(index) == 1) {
            storeSample(index, 0, values);
            return;
        }
    }
    storeSetNSamples(index, n);
    for (int k = 0; k < n; ++k)
        storeSample(index, k, values + k * dimension);
}

void VertexMap::multiplyIndex(uint64_t index, double factor) {
    const int n = getNSamples(index);
    VmapSampleBuffer<double> buffer(dimension);
    // Each stored sample is scaled, so a moving entry keeps its sample count and its motion grows
    // by the same factor.
    for (int k = 0; k < n; ++k) {
        getSample(index, k, buffer.get());
        for (int c = 0; c < dimension; ++c)
            buffer[c] *= factor;
        storeSample(index, k, buffer.get());
    }
}

int VertexMap::compareIndices(uint64_t a, uint64_t b, double tolerance) const {
    const int na = getNSamples(a), nb = getNSamples(b);
    if (na != nb) return na < nb ? -1 : 1;
    VmapSampleBuffer<double> va(dimension), vb(dimension);
    for (int k = 0; k < na; ++k) {
        getSample(a, k, va.get());
        getSample(b, k, vb.get());
        if (tolerance > 0.0) {
            double d2 = 0.0;
            for (int c = 0; c < dimension; ++c) {
                double d = va[c] - vb[c];
                d2 += d * d;
            }
            // The test uses squared Euclidean distance over the whole sample, not per component.
            // With tolerance 0.5, (1, 2) and (1.3, 2.3) give 0.18 against 0.25 and count as equal.
            if (d2 <= tolerance * tolerance) continue;
        }
        for (int c = 0; c < dimension; ++c)
            if (va[c] != vb[c]) return va[c] > vb[c] ? 1 : -1;
    }
    return 0;
}

namespace {
// Carries the map and the tolerance to the static comparison, which gets the sorter as its first
// argument.
struct ReindexSorter : QuickSorter {
    const VertexMap* map;
    double tolerance;
    static bool less(const ReindexSorter* s, const uint64_t& a, const uint64_t& b) {
        int c = s->map->compareIndices(a, b, s->tolerance);
        // Entries that compare equal are ordered by index, so the lowest index of a run comes
        // first and becomes its representative.
        return c < 0 || (c == 0 && a < b);
    }
};
} // namespace

// Sorts the entry indices so that equal entries become neighbours, then gives each run the index
// of its first member. Values 5, 7, 5 with tolerance 0 sort as entries 0, 2, 1 and give the result
// 0, 1, 0.
uint64_t* VertexMap::createDuplicatesReindexer(double tolerance) const {
    if (size == 0) return nullptr;
    uint64_t* order = new uint64_t[size];
    for (uint64_t i = 0; i < size; ++i)
        order[i] = i;
    ReindexSorter sorter;
    sorter.map = this;
    sorter.tolerance = tolerance;
    QuickSorter::doQuickSort(&sorter, order, size);
    uint64_t* result = new uint64_t[size];
    uint64_t representative = order[0];
    result[representative] = representative;
    for (uint64_t i = 1; i < size; ++i) {
        const uint64_t e = order[i];
        // Compared with the run's representative, not with the previous entry, so small steps
        // cannot add up. Values 0, 0.6, 1.2 with tolerance 1 give 0, 0, 2: the last is near its
        // neighbour but too far from entry 0.
        if (compareIndices(e, representative, tolerance) != 0) representative = e;
        result[e] = representative;
    }
    delete[] order;
    return result;
}

int VertexMap::saveScript(cext_object* stream, const char* name, char) const {
    cext_object* s = stream;
    s->writeText("vertexMap ");
    s->writeText(name);
    s->writeText(",");
    s->writeText(static_cast<int>(dimension));
    s->writeText(",fixedSize,");
    s->writeTextSizeT(size);
    s->writeText(";");
    s->writeTextLineSeparator();
    // An empty map is complete with its header; leaving here also keeps the division below from a
    // zero dimension.
    if (dimension <= 0 || size == 0) return 1;
    // About 100 numbers go on a line, in whole entries: 33 entries for dimension 3, and at least
    // one entry when the dimension exceeds 100.
    uint64_t perLine = static_cast<uint64_t>(100 / dimension);
    if (perLine < 1) perLine = 1;
    VmapSampleBuffer<float> values(dimension);
    // A request to end the program stops the rows: millions of them take seconds to write.
    for (uint64_t first = 0; first < size && !terminate_request::pending(); first += perLine) {
        s->writeText("vertexData ");
        s->writeText(name);
        s->writeText(",");
        // Each data line names the index of its first entry; the values in the braces follow as
        // one flat list.
        s->writeTextSizeT(first);
        s->writeText(",{");
        const uint64_t end = first + perLine < size ? first + perLine : size;
        for (uint64_t p = first; p < end; ++p) {
            // Only the mid-shutter value is written, so the script holds no motion.
            getTime(0.5f, p, values.get());
            for (int c = 0; c < dimension; ++c) {
                if (p != first || c != 0) s->writeText(",");
                s->writeText(values[c], 1, 5);
            }
        }
        s->writeText("};");
        s->writeTextLineSeparator();
    }
    return 1;
}

void VertexMap::save(cext_object* stream, float time, char withCount) const {
    cext_object* s = stream;
    if (withCount) {
        s->writeTextSizeT(size);
        s->writeTextLineSeparator();
    }
    // The count is already out by now, even for a map without a dimension. A termination request
    // can likewise leave fewer lines than the count announces.
    if (dimension <= 0) return;
    VmapSampleBuffer<float> values(dimension);
    for (uint64_t p = 0; p < size && !terminate_request::pending(); ++p) {
        getTime(time, p, values.get());
        for (int c = 0; c < dimension; ++c) {
            if (c) s->writeTextSeparator();
            s->writeText(values[c], 1, 5);
        }
        s->writeTextLineSeparator();
    }
}

// ---------------------------------------------------------------- vector maps

void VertexVecMap::getTime(float time, uint64_t index, float* values) const {
    // Three floats are written whatever the dimension, so values needs room for three.
    vec v;
    getVecTime(time, index, &v);
    values[0] = v.x;
    values[1] = v.y;
    values[2] = v.z;
}

void VertexVecMap::getVecTime(float time, uint64_t index, vec* value) const {
    // Reached only by kinds that supply getTime themselves (every vector kind overrides at
    // least one of the two).
    VmapSampleBuffer<float> buffer(dimension > 3 ? dimension : 3);
    getTime(time, index, buffer.get());
    *value = vec(buffer[0], buffer[1], buffer[2]);
}

void VertexVecMap::getVecSample(uint64_t index, int sample, vec* out) const {
    // Wide enough for all the values getSample writes, and at least three, so a 2-wide map yields
    // z = 0.
    VmapSampleBuffer<double> buffer(dimension > 3 ? dimension : 3);
    getSample(index, sample, buffer.get());
    *out = vec(static_cast<float>(buffer[0]), static_cast<float>(buffer[1]), static_cast<float>(buffer[2]));
}

int VertexVecMap::checkSamplesEqual(int n, const vec* values) {
    for (int k = 1; k < n; ++k)
        if (values[k] != values[0]) return 0;
    return 1;
}

int VertexVecMap::storeVecSamples(uint64_t index, int n, const vec* values) {
    // Components past the third stay zero, so a wider map gets 0 there.
    VmapSampleBuffer<double> buffer(dimension > 3 ? dimension : 3);
    if (checkSamplesEqual(n, values)) {
        storeSetNSamples(index, 1);
        // As in storeSamples, the single store counts only if the kind accepted one sample.
        if (getNSamples(index) == 1) {
            buffer[0] = values[0].x;
            buffer[1] = values[0].y;
            buffer[2] = values[0].z;
            storeSample(index, 0, buffer.get());
            return 0;
        }
    }
    storeSetNSamples(index, n);
    for (int k = 0; k < n; ++k) {
        buffer[0] = values[k].x;
        buffer[1] = values[k].y;
        buffer[2] = values[k].z;
        storeSample(index, k, buffer.get());
    }
    return 0;
}

void VertexVecMap::getRange(uint64_t index, const Range& range, Cube* box) const {
    const int n = getNSamples(index);
    vec v;
    getVecTime(range.start, index, &v);
    box->set(v);
    getVecTime(range.end, index, &v);
    box->expand(v);
    // Inverts the sample time (k - 1)/(n - 3), rounding inwards to the samples within the range.
    // For 7 samples and the range 0.3 to 0.8 the positions are 2.2 and 4.2, so samples 3 and 4
    // (times 0.5 and 0.75) are added.
    const int first = static_cast<int>(std::ceil(static_cast<float>(n - 3) * range.start + 1.0f));
    const int last = static_cast<int>(std::floor(static_cast<float>(n - 3) * range.end + 1.0f));
    // A range reaching beyond the outer samples is cut to the existing ones. When first exceeds
    // last, the box holds just the two end points.
    for (int k = first < 0 ? 0 : first; k <= last && k < n; ++k) {
        getVecSample(index, k, &v);
        box->expand(v);
    }
}
