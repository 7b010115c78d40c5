// Triangle iterators: every triangle of a mesh's faces, polygon by polygon and along each
// polygon's triangulation, with running counts.
#include "mesh/mesh_triterator.h"

#include "mesh/mesh_ext.h"
#include "scene/vmap_kinds.h"

// Reads the facing once, so changing reverseFacing later leaves this iterator as it was. The
// derived constructors call reset themselves, because it needs their newPoly.
MeshTriteratorBase::MeshTriteratorBase(MeshProcessor* p) : processor(p) {
    baseReversal = p->reverseFacing;
}

void MeshTriteratorBase::enter(uint64_t polygon) {
    polyIndex = polygon;
    const MeshPolygon& p = processor->polys()[polygon];
    cornerCount = p.skipped() ? 0 : p.count;
    // Two reversals cancel: a reversed polygon under a reversing processor reads in its stored
    // order.
    reversed = ((p.flags & MeshPolygon::flagReversed) != 0) != baseReversal;
}

void MeshTriteratorBase::reset() {
    allCornerOffset = faceCornerOffset = trianglesBefore = 0;
    triangleIndex = 0;
    cornerCount = 0;
    const uint64_t total = polyCountTotal();
    for (polyIndex = 0; polyIndex < total; ++polyIndex) {
        enter(polyIndex);
        if (cornerCount >= 3) {
            newPoly();
            return;
        }
        allCornerOffset += cornerCount;
    }
    cornerCount = 0;
}

// Adds the counts of the polygon being left before enter overwrites cornerCount. After polygons of
// 2 and 4 corners, allCornerOffset is 6, faceCornerOffset 4 and trianglesBefore 2. At the end
// cornerCount is 0, so a further call changes nothing.
void MeshTriteratorBase::nextPoly() {
    const uint64_t total = polyCountTotal();
    if (cornerCount >= 3) trianglesBefore += cornerCount - 2;
    triangleIndex = 0;
    while (polyIndex < total) {
        allCornerOffset += cornerCount;
        if (cornerCount >= 3) faceCornerOffset += cornerCount;
        ++polyIndex;
        if (polyIndex >= total) break;
        enter(polyIndex);
        if (cornerCount >= 3) {
            newPoly();
            return;
        }
    }
    cornerCount = 0;
}

// With a tags map of four or more columns the base comes from column 2 or 3, by side, and counts
// polygons of under three corners too. Otherwise it is faceCornerOffset, which leaves them out and
// ignores side.
uint64_t MeshTriteratorBase::polyIndexDoubleSided(int j, int side) const {
    const int64_t c = polyTriangle()[reversed ? 2 - j : j];
    uint64_t base = static_cast<uint64_t>(faceCornerOffset);
    VertexMap* tags = vmapOf(processor->tagsMap);
    if (tags && tags->dimension >= 4) {
        VmapSampleBuffer<uint64_t> row(tags->dimension);
        tags->getSample(polyIndex, row.get());
        base = row[2 + side];
    }
    return base + static_cast<uint64_t>(c);
}

// Walks the triangles with this iterator and leaves it at the end, so a caller in the middle of a
// walk loses its place. Row shift + 3k + j takes corner j of triangle k. A source that cannot be
// cloned gives null.
VertexMap* MeshTriteratorBase::decompressVmap(VertexMap* source, uint64_t shift) {
    VertexMap* result = source->allocClone();
    if (!result) return nullptr;
    result->flags = source->flags;
    result->setIndexKind(VertexMap::indexPerTriangleCorner);
    result->flags &= ~VertexMap::sideMask;
    const uint32_t sides = (source->flags & VertexMap::sideMask) >> 2;
    const bool perCorner = source->indexKind() == VertexMap::indexPerCorner;
    const Mesh* mesh = processor->mesh;
    bool backSet;
    // A point map without sides of its own gets a back set only from back polygons; other maps
    // need a tags map of exactly four columns.
    if (!perCorner && sides == 0) {
        backSet = mesh->backPolys != nullptr;
    } else {
        VertexMap* tags = vmapOf(processor->tagsMap);
        backSet = tags && tags->dimension == 4;
    }
    processor->updateStats();
    const uint64_t T = processor->caches.stats.triangles;
    // Room for every row written: the shifted front set and, when made, the back set.
    result->resize(source->dimension, shift + 3 * T * (backSet ? 2 : 1));
    const MeshPolygon* polys = processor->polys();
    for (reset(); polyIndex < polyCountTotal(); next()) {
        const int64_t* tri = polyTriangle();
        const uint64_t k = static_cast<uint64_t>(denseIndex());
        for (int j = 0; j < 3; ++j) {
            uint64_t h =
                perCorner ? polyIndexDoubleSided(j, 0) : polys[polyIndex].indices[tri[reversed ? 2 - j : j]];
            // Interleaved sides keep front row h at 2h and back row h at 2h + 1.
            if (sides == 2) h *= 2;
            result->copyRow(shift + 3 * k + j, source, h);
        }
    }
    // The second walk fills the rows after all the front rows: with shift 0 and 2 triangles, the
    // back set starts at row 6.
    if (backSet) {
        result->flags |= VertexMap::sidesBackAfterFront;
        for (reset(); polyIndex < polyCountTotal(); next()) {
            const int64_t* tri = polyTriangle();
            const uint64_t k = static_cast<uint64_t>(denseIndex());
            for (int j = 0; j < 3; ++j) {
                const int64_t pos = tri[reversed ? 2 - j : j];
                uint64_t h;
                if (perCorner) {
                    h = polyIndexDoubleSided(j, 1);
                } else {
                    const MeshPolygon* back = mesh->backPolys ? &mesh->backPolys[polyIndex] : nullptr;
                    // Where the back polygon has no such corner, the front polygon's point is
                    // used, so the back row still gets a value.
                    const MeshPolygon& use = back && back->count > pos ? *back : polys[polyIndex];
                    h = use.indices[pos];
                }
                if (sides == 2)
                    h = 2 * h + 1;
                else if (sides == 1)
                    h += source->size;
                result->copyRow(shift + 3 * T + 3 * k + j, source, h);
            }
        }
    }
    return result;
}

void MeshTriteratorBase::decompressVmaps(const VertexMapLinksHolder& from, VertexMapLinksHolder* to) {
    for (VertexMapLinksHolder::Node* n = from.first(); n; n = n->next) {
        VertexMap* source = vmapOf(n->value);
        // A map that cannot be cloned (computed from the mesh) has no per-corner form; the
        // target keeps what it had under that name.
        VertexMap* d = source ? decompressVmap(source, processor->uvIndexShift) : nullptr;
        if (!d) continue;
        VmapLink link;
        vmapLinkTo(link, d);
        to->replace(link, n->key.ptr);
    }
}

MeshTriterator::MeshTriterator(MeshProcessor* p) : MeshTriteratorBase(p) {
    p->updateStats();
    // Room for the largest face must exist before reset, which triangulates the first face at
    // once.
    p->triples.checkFit(p->caches.stats.maxCorners);
    reset();
}

// The triples belong to the processor, so two plain iterators on one processor overwrite each
// other's triangles.
void MeshTriterator::newPoly() {
    processor->polys()[polyIndex].triple(processor);
}

MeshCachedTriterator::MeshCachedTriterator(MeshProcessor* p) : MeshTriteratorBase(p) {
    MeshTriterator plain(p);
    buildCache(plain);
    reset();
}

void MeshCachedTriterator::newPoly() {}

void MeshCachedTriterator::buildCache(MeshTriterator& plain) {
    processor->updateStats();
    const MeshPolygon::Stats& st = processor->caches.stats;
    if (st.maxCorners == 3 && st.small == 0) {
        allTriangles = true;
        return;
    }
    allTriangles = false;
    if (cacheLength != st.triangles) {
        delete[] cache;
        cache = new int64_t[3 * (st.triangles ? st.triangles : 1)];
        cacheLength = st.triangles;
    }
    uint64_t i = 0;
    // Triangle i is stored at 3i, which matches denseIndex because both iterators visit the
    // triangles in the same order.
    for (plain.reset(); plain.polyIndex < plain.polyCountTotal() && i < cacheLength; plain.next(), ++i) {
        const int64_t* t = plain.polyTriangle();
        cache[3 * i] = t[0];
        cache[3 * i + 1] = t[1];
        cache[3 * i + 2] = t[2];
    }
}
