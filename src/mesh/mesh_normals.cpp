// Per-corner data for rendering: shading normals (compressed so that equal
// normals at a shared point are stored once), the derived smoothing and
// displacement maps, points resampled in time, and two repairs of facing.
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/vmap_derived.h"

// Attached shading normals take precedence. Without them a smoothing map is built from the points;
// its polygons must be grouped before it is read, and it is marked per corner so that readers look
// it up by corner number, not by point.
VmapLink MeshProcessor::createNormalMap() {
    VmapLink link;
    if (!normals.isEmpty()) {
        link.assign(normals);
        return link;
    }
    VertexSmoothingMap* map = new VertexSmoothingMap(pointsMap);
    vmapLinkTo(link, map);
    map->groupPolys(this, 0);
    map->setIndexKind(VertexMap::indexPerCorner);
    return link;
}

// Goes through the same steps as the smoothing map, but hands the flags to the grouping and
// returns a bare pointer to a new map, which the caller has to take over.
VertexDisplaceMap* MeshProcessor::createDisplaceMap(int flags) {
    VertexDisplaceMap* map = new VertexDisplaceMap(pointsMap);
    map->groupPolys(this, flags);
    map->setIndexKind(VertexMap::indexPerCorner);
    return map;
}

// Works out the normal of each face corner at each sample time, then lets compressNormals merge
// the equal ones. With samples below 1 the source map is passed on as it is, without an index. A
// mesh without face corners gives null.
CompressedNormals* MeshProcessor::createCompressedNormals(int samples) {
    // The normal source: the shading normals, or automatic normals made here (kept typed, so
    // that their corners can be read from polygon normals computed once per sample time).
    VmapLink source;
    // Stays null unless the normals are made here. It doubles as the test for whether polygon
    // normals have to be computed for each sample time.
    VertexSmoothingMap* automatic = nullptr;
    if (normals.isEmpty() && samples >= 1) {
        automatic = new VertexSmoothingMap(pointsMap);
        vmapLinkTo(source, automatic);
        automatic->groupPolys(this, 0);
        automatic->setIndexKind(VertexMap::indexPerCorner);
    } else {
        source = createNormalMap();
    }
    if (samples < 1) {
        CompressedNormals* r = new CompressedNormals;
        r->normals.assign(source);
        return r;
    }
    const uint64_t F = polyStats().faceCorners;
    if (F == 0) return nullptr;
    VertexMap* sourceMap = vmapOf(source);
    VertexVecMap* sourceVec = sourceMap ? sourceMap->isVecMap() : nullptr;
    // Every entry is written by the fill below.
    std::unique_ptr<vec[]> buffer(new vec[F * static_cast<uint64_t>(samples)]);
    // Face polygons with their first face corner, so that threads can fill slices of them.
    std::vector<uint64_t> faces, firstCorner;
    const MeshPolygon* p = polys();
    // Running sum of corners over the faces only: faces with 3, 4 and 5 corners start at 0, 3 and
    // 7. It fixes the corner numbers that the buffer uses, and compressNormals counts in the same
    // way.
    uint64_t fc = 0;
    for (uint64_t j = 0; j < polyCount(); ++j)
        if (p[j].isFace()) {
            faces.push_back(j);
            firstCorner.push_back(fc);
            fc += static_cast<uint64_t>(p[j].count);
        }
    vec* out = buffer.get();
    const uint64_t faceCount = faces.size();
    std::unique_ptr<vec[]> polyNormals(automatic ? new vec[polyCount() ? polyCount() : 1] : nullptr);
    for (int i = 0; i < samples; ++i) {
        const float t = vmapSampleTime(i, samples);
        // Has to come before the slices are handed out, since the threads only read these normals.
        // The array is overwritten for the next sample, so the slices of one sample must be
        // finished before the next one begins.
        if (automatic) automatic->polygonNormals(t, polyNormals.get(), this);
        const vec* known = polyNormals.get();
        shareOut([&](int part, int parts) {
            // Neighbouring slices share their bound, so each face is handled once: 10 faces in 4
            // parts split as 0-2, 2-5, 5-7 and 7-10, the upper bound excluded. Threads write only
            // the corners of their own faces and need no lock.
            for (uint64_t f = faceCount * part / parts; f < faceCount * (part + 1) / parts; ++f) {
                const MeshPolygon& poly = p[faces[f]];
                // A normal map set for the polygon's tag wins over the one of the mesh.
                VertexVecMap* map = mesh->tagOrDefault(poly.tag).normalMap.vecMap();
                if (!map) map = sourceVec;
                const bool perCorner = map && map->indexKind() == VertexMap::indexPerCorner;
                uint64_t corner = firstCorner[f];
                for (int32_t k = 0; k < poly.count; ++k, ++corner) {
                    vec n(0, 0, 0);
                    if (map && map == automatic)
                        n = automatic->smoothed(corner, [known](uint64_t q) { return known[q]; });
                    else if (map)
                        map->getVecTime(t, perCorner ? corner : poly.indices[k], &n);
                    // A zero normal stays zero; normalizing it would divide by zero.
                    if (n.length2() > 0.0f) n.normalize();
                    // The samples of one corner lie side by side, as compressNormals expects: with
                    // 3 samples, corner 5 fills entries 15 to 17.
                    out[corner * samples + i] = n;
                }
            }
        });
    }
    return compressNormals(samples, buffer.get());
}

namespace {
// Corners are merged only when they agree at every sample; normals that match at one time and part
// at another keep separate entries.
bool sameSamples(const vec* a, const vec* b, int samples) {
    for (int s = 0; s < samples; ++s)
        if (a[s] != b[s]) return false;
    return true;
}
} // namespace

// Expects samples normals for each face corner, in polygon order. Each corner takes the index of
// an equal normal seen earlier, or opens a new row. Triangles {0,1,2} and {0,2,3} with one common
// normal need a single row; with two different normals the indices become 0,0,0,1,1,1.
CompressedNormals* MeshProcessor::compressNormals(int samples, const vec* normalsIn) {
    if (samples < 1) samples = 1;
    // The search for neighbours below walks the point lists of this grouping, so they may be freed
    // only after the last corner is done.
    groupPolys(0, nullptr, 0.5f);
    const uint64_t F = polyStats().faceCorners;
    const MeshPolygon* p = polys();
    const uint64_t n = polyCount();
    // The largest value marks polygons that are not faces and have no normals in the input.
    std::vector<uint64_t> faceOffset(n, ~uint64_t(0));
    uint64_t fc = 0;
    for (uint64_t j = 0; j < n; ++j)
        if (p[j].isFace()) {
            faceOffset[j] = fc;
            fc += static_cast<uint64_t>(p[j].count);
        }
    CompressedNormals* r = new CompressedNormals;
    r->index = new uint64_t[F ? F : 1];
    r->count = F;
    std::vector<uint64_t> firstCorner; // per new index, the face corner that made it
    for (uint64_t j = 0; j < n; ++j) {
        if (!p[j].isFace()) continue;
        const uint64_t base = faceOffset[j];
        for (int32_t k = 0; k < p[j].count; ++k) {
            const uint64_t here = base + k;
            const vec* mine = normalsIn + here * samples;
            uint64_t found = ~uint64_t(0);
            // Looks first at earlier corners of the same polygon, whatever their points, so a flat
            // polygon needs only one entry.
            for (int32_t e = 0; e < k && found == ~uint64_t(0); ++e)
                if (sameSamples(normalsIn + (base + e) * samples, mine, samples)) found = r->index[base + e];
            const uint64_t v = p[j].indices[k];
            if (found == ~uint64_t(0) && caches.pointHeads)
                for (const int_list_el* el = caches.pointHeads[v % caches.pointHeadCount]; el;
                     el = el->next) {
                    const uint64_t q = static_cast<uint64_t>(el->poly);
                    // Only polygons before this one have their indices filled in; reading those of
                    // a later one would give garbage.
                    if (q >= j || faceOffset[q] == ~uint64_t(0)) continue;
                    int32_t c = 0;
                    // A list can hold polygons of other points too, because points are assigned by
                    // remainder. The polygon counts only if it really uses v.
                    while (c < p[q].count && p[q].indices[c] != v)
                        ++c;
                    if (c == p[q].count) continue;
                    const uint64_t other = faceOffset[q] + c;
                    if (sameSamples(normalsIn + other * samples, mine, samples)) {
                        found = r->index[other];
                        break;
                    }
                }
            if (found == ~uint64_t(0)) {
                // Rows are numbered in the order they are found, so the number of rows so far is
                // the next index.
                found = firstCorner.size();
                firstCorner.push_back(here);
            }
            r->index[here] = found;
        }
    }
    VertexVecMap* map;
    if (samples < 2) {
        VertexMap3Dim* m3 = new VertexMap3Dim;
        m3->resize(3, firstCorner.size());
        map = m3;
    } else {
        VmapMb3Dim* mb = new VmapMb3Dim(firstCorner.size());
        mb->resize(3, firstCorner.size());
        map = mb;
    }
    for (uint64_t row = 0; row < firstCorner.size(); ++row)
        map->storeVecSamples(row, samples, normalsIn + firstCorner[row] * samples);
    map->setIndexKind(VertexMap::indexPerCorner);
    vmapLinkTo(r->normals, map);
    freePointPolys();
    return r;
}

// Samples the map at fixed times into a new map that the caller owns. Below 1 it returns a clone,
// or null if the clone is no vector map; exactly 1 takes the middle time, 0.5.
VertexVecMap* MeshProcessor::precalculateVertexMap(int samples, const VertexVecMap* map) {
    if (samples < 1) {
        VertexMap* c = map->clone();
        VertexVecMap* v = c ? c->isVecMap() : nullptr;
        if (c && !v) delete c;
        return v;
    }
    const uint64_t rows = map->size;
    if (samples == 1) {
        VertexMap3Dim* m = new VertexMap3Dim;
        m->resize(3, rows);
        for (uint64_t i = 0; i < rows; ++i) {
            vec v;
            map->getVecTime(0.5f, i, &v);
            const double d[3] = {v.x, v.y, v.z};
            m->storeSample(i, 0, d);
        }
        return m;
    }
    VmapMb3Dim* m = new VmapMb3Dim(rows);
    m->resize(3, rows);
    for (uint64_t i = 0; i < rows; ++i) {
        // The row has to know its number of samples before they are stored one by one.
        m->storeSetNSamples(i, samples);
        for (int s = 0; s < samples; ++s) {
            vec v;
            map->getVecTime(vmapSampleTime(s, samples), i, &v);
            const double d[3] = {v.x, v.y, v.z};
            m->storeSample(i, s, d);
        }
    }
    return m;
}

// Compares each polygon's geometric normal with a reference: the entry for that polygon if a map
// is given, otherwise the sum of the shading normals at its corners. Returns 0 and changes nothing
// when there are no points or no reference.
int MeshProcessor::autoNormalsFlip(VertexVecMap* perPolygon) {
    if (!pointsMap) return 0;
    VertexVecMap* shading = normals.vecMap();
    if (!perPolygon && !shading) return 0;
    MeshPolygon* p = polys();
    const bool perCorner = shading && shading->indexKind() == VertexMap::indexPerCorner;
    uint64_t cornerNumber = 0;
    for (uint64_t i = 0; i < polyCount(); ++i) {
        const uint64_t first = cornerNumber;
        cornerNumber += static_cast<uint64_t>(p[i].count > 0 ? p[i].count : 0);
        if (p[i].count < 1) continue;
        vec g;
        faceNormal(p[i], &g, 0.5f);
        vec ref(0, 0, 0);
        if (perPolygon) {
            perPolygon->getVecTime(0.5f, i, &ref);
        } else {
            for (int32_t k = 0; k < p[i].count; ++k) {
                vec n;
                shading->getVecTime(0.5f, perCorner ? first + k : p[i].indices[k], &n);
                ref += n;
            }
        }
        // Only the sign matters, so the sum needs no normalizing: a normal (0, 0, 1) against (0,
        // 0, -3) gives -3 and toggles the flag. A polygon already marked reversed loses the mark,
        // and a zero reference changes nothing.
        if (dot(g, ref) < 0.0f) p[i].flags ^= MeshPolygon::flagReversed;
    }
    return 1;
}

// Negates the shading normals of reversed faces in the attached map itself. The flag stays set, so
// a second call would turn them back. Returns 0 when no shading normals are attached.
int MeshProcessor::adjustShadingNormalToGeometric() {
    VertexMap* shading = vmapOf(normals);
    if (!shading) return 0;
    const MeshPolygon* p = polys();
    const bool perCorner = shading->indexKind() == VertexMap::indexPerCorner;
    uint64_t cornerNumber = 0;
    for (uint64_t i = 0; i < polyCount(); ++i) {
        const uint64_t first = cornerNumber;
        cornerNumber += static_cast<uint64_t>(p[i].count > 0 ? p[i].count : 0);
        if (!(p[i].flags & MeshPolygon::flagReversed) || !p[i].isFace()) continue;
        for (int32_t k = 0; k < p[i].count; ++k)
            shading->multiplyIndex(perCorner ? first + k : p[i].indices[k], -1.0);
    }
    return 1;
}
