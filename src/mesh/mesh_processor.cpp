// The working view over one editable mesh on which every geometric mesh operation runs: its
// topology caches, triangulation buffer and triangle iterators.
#include "mesh/mesh_processor.h"

#include <cfloat>
#include <cstring>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_triterator.h"
#include "scene/vmap_kinds.h"

// ---------------------------------------------------------------- caches

MeshProcessor::mutables::~mutables() {
    // The two iterators are deleted separately because topologyChanged leaves them alive; the
    // frees that repeat its work meet null pointers or an emptied pool.
    topologyChanged();
    delete cached;
    delete plain;
    cached = nullptr;
    plain = nullptr;
    nodes.free();
    delete[] pointHeads;
    pointHeads = nullptr;
}

// Drops what was derived from the polygons' indices, to be rebuilt on the next request. Code that
// rewrites indices or replaces the polygon array has to call this, as removeDuplicates and both
// steps of the temporary merging do. Edge tables, point lists and PointInfo records fetched
// earlier must not be used afterwards.
void MeshProcessor::mutables::topologyChanged() {
    delete edges;
    edges = nullptr;
    delete[] pointInfos;
    delete[] sortedPointInfos;
    pointInfos = nullptr;
    sortedPointInfos = nullptr;
    pointInfoCount = 0;
    delete[] pointHeads;
    pointHeads = nullptr;
    pointHeadCount = 0;
    pointListsBuilt = false;
    nodes.free();
    statsKnown = false;
    // All bits set means "not counted yet"; zero cannot serve, because it is the true count of a
    // mesh without polygons.
    referencedPoints = ~uint64_t(0);
}

void MeshProcessor::edges_info::free() {
    delete[] lists.heads;
    lists.heads = nullptr;
    lists.length = 0;
    allocator.free();
    delete[] slices;
    slices = nullptr;
    delete[] partners;
    partners = nullptr;
    nPoints = nEdges = 0;
}

// Binary search among the partners filed under the edge's key point. The result is a position in
// partners, which is also the edge's position in lists.heads. With a slice starting at 4 and
// holding partners 3, 7 and 9, looking for 7 probes the middle first and returns 5. It relies on
// each slice being sorted and free of repeats, as initEdges leaves it.
int64_t MeshProcessor::edges_info::find_edge(const Edge& e) const {
    if (e.key >= nPoints || !slices) return -1;
    const Slice& s = slices[e.key];
    uint64_t lo = 0, hi = s.count;
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        uint64_t v = partners[s.first + mid];
        if (v == e.partner) return static_cast<int64_t>(s.first + mid);
        if (v < e.partner)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// ---------------------------------------------------------------- construction

MeshProcessor::MeshProcessor(MeshExt& m) {
    // Polygons still held in dynamic form have to reach mesh.polys first, since the operations
    // here read that array. The const overload cannot do this and works on what polys already
    // holds.
    m.submitDynPolys();
    initExt(m);
}

MeshProcessor::MeshProcessor(const MeshExt& m) {
    initExt(m);
}

MeshProcessor::~MeshProcessor() {
    triples.free();
    tagsMap.release();
    normals.release();
    points.release();
}

void MeshProcessor::initExt(const MeshExt& m) {
    // A processor made from a const mesh still gets a writable pointer. Grouping, for one, writes
    // group numbers and flags into the mesh's own polygons either way.
    mesh = const_cast<MeshExt*>(&m);
    vmaps = m.namedMaps;
    uvIndexShift = m.uvIndexShift;
    reverseFacing = false;
    points.assign(m.points);
    normals.assign(m.normals);
    tagsMap.assign(m.tagsMap);
    // A direct pointer to the positions map, so that it need not be looked up on each use. It must
    // be read again whenever points changes, as setPoints does.
    pointsMap = points.vecMap();
}

MeshPolygon* MeshProcessor::polys() const {
    return mesh->polys;
}
uint64_t MeshProcessor::polyCount() const {
    return mesh->polyCount;
}

uint64_t MeshProcessor::nPoints() const {
    return pointsMap ? pointsMap->size : 0;
}

void MeshProcessor::setPoints(VertexVecMap* map) {
    points.set(map);
    pointsMap = points.vecMap();
}

void MeshProcessor::updateStats() {
    mesh->stats(caches.stats);
    caches.statsKnown = true;
}

// Returns the highest point index used by a polygon, plus one: polygons (0, 1, 2) and (0, 2, 7)
// give 8 although five points are in use. Tables indexed by a corner's point take this size rather
// than nPoints, because an index may lie beyond the points map.
uint64_t MeshProcessor::referencedPointCount() {
    if (caches.referencedPoints != ~uint64_t(0)) return caches.referencedPoints;
    uint64_t n = 0;
    const MeshPolygon* p = polys();
    for (uint64_t i = 0; i < polyCount(); ++i)
        for (int32_t c = 0; c < p[i].count; ++c)
            if (p[i].indices[c] + 1 > n) n = p[i].indices[c] + 1;
    caches.referencedPoints = n;
    return n;
}

// Hands out a shared iterator, rewound to the start, and prefers the cached one once
// getCachedTriterator has made it. The processor keeps ownership, and a second call rewinds an
// iteration that is still running, so two walks cannot be nested through this method.
MeshTriteratorBase* MeshProcessor::getTriterator() {
    if (caches.cached) {
        caches.cached->reset();
        return caches.cached;
    }
    if (!caches.plain)
        caches.plain = new MeshTriterator(this);
    else
        caches.plain->reset();
    return caches.plain;
}

MeshCachedTriterator* MeshProcessor::getCachedTriterator() {
    if (!caches.cached)
        caches.cached = new MeshCachedTriterator(this);
    else
        caches.cached->reset();
    return caches.cached;
}

// ---------------------------------------------------------------- topology

void MeshProcessor::freePointPolys() {
    // The heads point into the node pool, so both go together. Edge tables and statistics do not
    // depend on them and stay.
    caches.pointListsBuilt = false;
    delete[] caches.pointHeads;
    caches.pointHeads = nullptr;
    caches.pointHeadCount = 0;
    caches.nodes.free();
}

// Builds, for each point, a linked list of the polygons that use it. New nodes go to the front, so
// a list runs from the last polygon to the first: with (0, 1, 2) and (0, 2, 3), point 2 lists
// polygon 1, then 0. A polygon that uses a point twice is listed twice.
void MeshProcessor::computePointPolys() {
    const uint64_t n = nPoints();
    if (n == 0) return;
    // Built once per topology: a repeated call finds the same lists (never doubled ones).
    if (caches.pointHeads && caches.pointHeadCount == n && caches.pointListsBuilt) return;
    // The old heads point into this pool, so they must be replaced or zeroed before a list is
    // walked again; the two branches below do that.
    caches.nodes.free();
    if (caches.pointHeadCount != n) {
        delete[] caches.pointHeads;
        caches.pointHeads = new int_list_el*[n]();
        caches.pointHeadCount = n;
    } else {
        std::memset(caches.pointHeads, 0, sizeof(int_list_el*) * n);
    }
    const MeshPolygon* p = polys();
    for (uint64_t i = 0; i < polyCount(); ++i) {
        if (p[i].skipped()) continue;
        for (int32_t c = 0; c < p[i].count; ++c) {
            int_list_el* e = caches.nodes.alloc();
            // Leaving here keeps pointListsBuilt false, so the next call starts over instead of
            // taking the partial lists for complete ones.
            if (!e) return;
            // The modulo keeps an index beyond the points map inside the head array: with 8
            // points, index 9 is filed under point 1. groupPoly folds indices the same way, and
            // the two must stay in step.
            const uint64_t h = p[i].indices[c] % n;
            e->poly = static_cast<int64_t>(i);
            e->value = 0;
            e->next = caches.pointHeads[h];
            caches.pointHeads[h] = e;
        }
    }
    caches.pointListsBuilt = true;
}

// Builds a packed table of the mesh's distinct edges: slices[k] gives the start and length of
// point k's run in partners, and an edge is identified by its position there. Skipped polygons
// contribute too, so an edge can exist whose polygon list in computeEdgeInfo stays empty.
void MeshProcessor::initEdges() {
    if (caches.edges) return;
    edges_info* info = new edges_info;
    // Stored before the early returns below, so an empty table also counts as built, and
    // computeEdgeInfo can read nEdges from it without a null check.
    caches.edges = info;
    const uint64_t nPts = referencedPointCount();
    info->nPoints = nPts;
    if (nPts == 0) return;
    const MeshPolygon* p = polys();
    // Count the sides filed under each key point, gather them, then sort and unique every
    // point's partners in place.
    uint64_t* counts = new uint64_t[nPts + 1]();
    for (uint64_t i = 0; i < polyCount(); ++i)
        for (int32_t c = 0; c < p[i].count; ++c) {
            Edge e(p[i].indices[c], p[i].indices[(c + 1) % p[i].count]);
            // Counting one slot higher lets the running sum leave counts[k] as the start of point
            // k's sides and counts[k + 1] as their end. Two, none and three sides for points 0 to
            // 2 give 0, 2, 2, 5.
            ++counts[e.key + 1];
        }
    for (uint64_t k = 0; k < nPts; ++k)
        counts[k + 1] += counts[k];
    const uint64_t sides = counts[nPts];
    if (sides == 0) {
        delete[] counts;
        return;
    }
    uint64_t* gathered = new uint64_t[sides];
    // A second copy of the starts serves as moving write positions; counts itself must stay
    // intact, because the slices are cut from it afterwards.
    uint64_t* fill = new uint64_t[nPts];
    std::memcpy(fill, counts, sizeof(uint64_t) * nPts);
    for (uint64_t i = 0; i < polyCount(); ++i)
        for (int32_t c = 0; c < p[i].count; ++c) {
            Edge e(p[i].indices[c], p[i].indices[(c + 1) % p[i].count]);
            gathered[fill[e.key]++] = e.partner;
        }
    delete[] fill;
    info->slices = new edges_info::Slice[nPts];
    uint64_t edgesTotal = 0;
    for (uint64_t k = 0; k < nPts; ++k) {
        uint64_t* s = gathered + counts[k];
        const uint64_t n = counts[k + 1] - counts[k];
        // Ascending order brings repeated partners together for the pass below and is what the
        // binary search in find_edge depends on.
        QuickSorter::doQuickSort(static_cast<const QuickSorter*>(nullptr), s, n);
        // u never runs ahead of j, so the compaction can write into the array it reads: 2, 5, 5, 9
        // becomes 2, 5, 9 with u = 3.
        uint64_t u = 0;
        for (uint64_t j = 0; j < n; ++j)
            if (u == 0 || s[j] != s[u - 1]) s[u++] = s[j];
        info->slices[k].first = edgesTotal;
        info->slices[k].count = u;
        edgesTotal += u;
    }
    info->partners = new uint64_t[edgesTotal ? edgesTotal : 1];
    for (uint64_t k = 0; k < nPts; ++k)
        std::memcpy(info->partners + info->slices[k].first, gathered + counts[k],
                    sizeof(uint64_t) * info->slices[k].count);
    info->nEdges = edgesTotal;
    delete[] gathered;
    delete[] counts;
}

// Adds to the edge table a list, per edge, of the polygons that have it as a side. The heads share
// find_edge's numbering, so a position it returns can be used here directly.
void MeshProcessor::computeEdgeInfo() {
    if (caches.edges && caches.edges->lists.heads) return;
    initEdges();
    edges_info* info = caches.edges;
    if (info->nEdges == 0) return;
    info->lists.heads = new int_list_el*[info->nEdges]();
    info->lists.length = info->nEdges;
    const MeshPolygon* p = polys();
    for (uint64_t i = 0; i < polyCount(); ++i) {
        if (p[i].skipped()) continue;
        for (int32_t c = 0; c < p[i].count; ++c) {
            const uint64_t a = p[i].indices[c], b = p[i].indices[(c + 1) % p[i].count];
            Edge e(a, b);
            const int64_t k = info->find_edge(e);
            if (k < 0) continue;
            int_list_el* el = info->allocator.alloc();
            if (!el) return;
            el->poly = static_cast<int64_t>(i);
            // Records which way the polygon walks the edge: 1 when it leaves from the key point, 0
            // when it arrives there. Triangles (0, 1, 2) and (0, 2, 3) walk side 0-2 in opposite
            // directions and so store different values, which groupPoly reads as facing the same
            // way.
            el->value = e.key == a ? 1 : 0;
            el->next = info->lists.heads[k];
            info->lists.heads[k] = el;
        }
    }
}

// Moves the edge table out of the cache. The caller now owns it and has to delete it;
// topologyChanged no longer reaches it, and the next request builds a new one.
void MeshProcessor::reconnectEdgeInfo(edges_info** out) {
    *out = caches.edges;
    caches.edges = nullptr;
}

// Points of the highest group come first, then those with the larger corner sum, then those with
// more polygons; a point without polygons counts as group 0. The address decides ties, which
// within one array is index order. KeyOrder in computePointInfo repeats these rules and must
// change along with them.
bool MeshProcessor::PointInfo::less_then(const _comparable& o, const QuickSorter*) const {
    const PointInfo& b = static_cast<const PointInfo&>(o);
    const int ga = largest ? largest->group : 0, gb = b.largest ? b.largest->group : 0;
    if (ga != gb) return ga > gb;
    if (cornerSum != b.cornerSum) return cornerSum > b.cornerSum;
    if (polyCount != b.polyCount) return polyCount > b.polyCount;
    return this < &b;
}

// Triangles take the direct formula; other counts let countNormal choose the corners. Its choice
// lands in a local buffer and is dropped, since the normal alone is wanted.
void MeshProcessor::faceNormal(const MeshPolygon& p, vec* n, float time) const {
    if (p.count == 3) {
        p.countNormal3(n, this, time);
        return;
    }
    int64_t picked[3];
    MeshPolygon::PickInfo pick = {0, 1, 2, picked};
    p.countNormal(n, this, pick, time);
}

// Gathers, for each point, the summed normal, the polygon count, the corner sum and the polygon
// with the most corners, then a sorted view of these records. The records point into the mesh's
// polygon array, so they last no longer than that array does.
void MeshProcessor::computePointInfo() {
    // Group numbers are the first sort key below, so grouping has to run first if it has not yet.
    // Flags 0 join polygons by shared points and keep existing numbers.
    if (nextGroup < 1) groupPolys(0, nullptr, 0.5f);
    delete[] caches.pointInfos;
    delete[] caches.sortedPointInfos;
    const uint64_t n = referencedPointCount();
    caches.pointInfoCount = n;
    caches.pointInfos = n ? new PointInfo[n] : nullptr;
    caches.sortedPointInfos = n ? new PointInfo*[n] : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        PointInfo& r = caches.pointInfos[i];
        r.polyCount = 0;
        r.cornerSum = 0;
        r.normal = vec(0, 0, 0);
        r.largest = nullptr;
        caches.sortedPointInfos[i] = &r;
    }
    const MeshPolygon* p = polys();
    for (uint64_t i = 0; i < polyCount(); ++i) {
        if (p[i].count < 1) continue;
        vec nrm(0, 0, 0);
        if (pointsMap) faceNormal(p[i], &nrm, 0.5f);
        for (int32_t c = 0; c < p[i].count; ++c) {
            PointInfo& r = caches.pointInfos[p[i].indices[c]];
            r.normal += nrm;
            ++r.polyCount;
            r.cornerSum += static_cast<uint64_t>(p[i].count);
            // The strict comparison keeps the earlier polygon on a tie: a point shared by quads 2
            // and 5 keeps quad 2.
            if (p[i].count > (r.largest ? r.largest->count : 0)) r.largest = &p[i];
        }
    }
    for (uint64_t i = 0; i < n; ++i) {
        vec& v = caches.pointInfos[i].normal;
        // Normals that cancel out, such as (0, 0, 1) and (0, 0, -1), or a mesh without positions
        // leave no direction, so a fixed one stands in and no zero vector gets out.
        if (v.normalize() == 0.0f) v = vec(0, 1, 0);
    }
    // The order of PointInfo::less_then, sorted on copied keys: comparing through the records
    // would chase a pointer per comparison across a large block.
    struct Key {
        int64_t group;
        uint64_t cornerSum, polyCount, index;
    };
    struct KeyOrder : QuickSorter {
        static bool less(const KeyOrder*, const Key& a, const Key& b) {
            if (a.group != b.group) return a.group > b.group;
            if (a.cornerSum != b.cornerSum) return a.cornerSum > b.cornerSum;
            if (a.polyCount != b.polyCount) return a.polyCount > b.polyCount;
            return a.index < b.index;
        }
    };
    Key* keys = n ? new Key[n] : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        const PointInfo& r = caches.pointInfos[i];
        keys[i] = {r.largest ? r.largest->group : 0, r.cornerSum, r.polyCount, i};
    }
    KeyOrder order;
    QuickSorter::doQuickSort(&order, keys, n);
    for (uint64_t i = 0; i < n; ++i)
        caches.sortedPointInfos[i] = &caches.pointInfos[keys[i].index];
    delete[] keys;
}

// ---------------------------------------------------------------- grouping

void MeshProcessor::groupSeedFacing(uint64_t seed, MeshRaytracer* raytracer, float time) {
    // Decides the seed's facing by parity: a ray leaves a point inside the polygon along its
    // normal and its hits are counted. On a closed cube an outward normal meets nothing, while an
    // inward one meets the opposite wall once, and that odd count marks the polygon as reversed.
    MeshPolygon& p = polys()[seed];
    if (p.count < 3 || !pointsMap) return;
    vec origin, n;
    p.countPointInside(&origin, this, time);
    faceNormal(p, &n, time);
    int hits = 0;
    float start = 0.0f;
    // Each call finds the next hit beyond the previous one; the count is bounded so that a
    // tracer that never moves on cannot hold the operation.
    for (int guard = 0; guard < 1 << 20; ++guard) {
        float d = raytracer->tracez(origin, n, start);
        // Written as a negated comparison so that a NaN distance ends the loop too.
        if (!(d < FLT_MAX)) break;
        ++hits;
        if (!(d > start)) break;
        start = d;
    }
    if (hits & 1)
        p.flags |= MeshPolygon::flagReversed;
    else
        p.flags &= ~MeshPolygon::flagReversed;
}

// Numbers connected sets of polygons. Flag 1 connects them across shared edges instead of shared
// points, flag 2 also carries the facing from neighbour to neighbour across those edges, and flag
// 4 forgets existing groups first. Without flag 4 polygons that already have a group keep it and
// stop the spread.
void MeshProcessor::groupPolys(int flags, MeshRaytracer* raytracer, float time) {
    if (flags & 1)
        computeEdgeInfo();
    else
        computePointPolys();
    groupFlags = flags;
    MeshPolygon* p = polys();
    const uint64_t n = polyCount();
    if (flags & 4) {
        for (uint64_t i = 0; i < n; ++i)
            p[i].group = 0;
        // Numbering starts at 1 because 0 means "no group", and a negative number marks a polygon
        // waiting to be continued.
        nextGroup = 1;
    } else {
        int highest = 0;
        for (uint64_t i = 0; i < n; ++i)
            if (p[i].group > highest) highest = p[i].group;
        nextGroup = highest + 1;
    }
    budget = 100;
    for (uint64_t seed = 0; seed < n; ++seed) {
        if (p[seed].group != 0 || p[seed].count < 1 || p[seed].skipped()) continue;
        overflow = false;
        // The seed's facing has to be settled before the spread, because groupPoly passes it on to
        // the neighbours.
        if (raytracer && p[seed].count >= 3) groupSeedFacing(seed, raytracer, time);
        groupPoly(seed);
        // Polygons parked beyond the recursion budget continue from here, scan after scan,
        // until a scan finds none.
        if (overflow)
            for (;;) {
                bool any = false;
                // Starting at the seed is enough: polygons before it already have a group or are
                // left out of grouping.
                for (uint64_t i = seed; i < n; ++i)
                    if (p[i].group == -nextGroup) {
                        // groupPoly ignores a polygon whose group is not 0, so the waiting mark
                        // has to be cleared before the call.
                        p[i].group = 0;
                        groupPoly(i);
                        any = true;
                    }
                if (!any) break;
            }
        ++nextGroup;
    }
}

// Spreads the current group by recursion from one polygon to its ungrouped neighbours. groupPolys
// must have built the lists that match groupFlags and set nextGroup and budget beforehand.
void MeshProcessor::groupPoly(uint64_t polygon) {
    MeshPolygon* p = polys();
    MeshPolygon& q = p[polygon];
    if (q.group != 0) return;
    // The budget is given back on the way out, so it limits depth and not the size of a group.
    // From 100, 99 nested polygons get their number and the next one is parked.
    const int found = budget--;
    if (found < 2) {
        overflow = true;
        // In group 3 the polygon is parked as -3: not 0, so the recursion does not enter it again,
        // yet recognisable to the scan in groupPolys.
        q.group = -nextGroup;
        ++budget;
        return;
    }
    q.group = nextGroup;
    if (groupFlags & 1) {
        edges_info* info = caches.edges;
        for (int32_t c = 0; c < q.count && info && info->lists.heads; ++c) {
            const uint64_t a = q.indices[c], b = q.indices[(c + 1) % q.count];
            Edge e(a, b);
            const int64_t k = info->find_edge(e);
            if (k < 0) continue;
            const int qDir = e.key == a ? 1 : 0;
            for (int_list_el* el = info->lists.heads[k]; el; el = el->next) {
                MeshPolygon& r = p[el->poly];
                // Tested before the flags are touched, so a polygon keeps the first facing it was
                // given, even while parked.
                if (r.group != 0) continue;
                if (groupFlags & 2) {
                    const uint32_t mine = q.flags & MeshPolygon::flagReversed;
                    // Neighbours that face the same way walk their common edge in opposite
                    // directions. If both walk it alike, their windings disagree and the neighbour
                    // gets the opposite of this polygon's reversed flag.
                    const uint32_t want = el->value == qDir ? (mine ^ MeshPolygon::flagReversed) : mine;
                    r.flags = (r.flags & ~MeshPolygon::flagReversed) | want;
                }
                groupPoly(static_cast<uint64_t>(el->poly));
            }
        }
    } else if (!q.skipped() && caches.pointHeads) {
        // Joining through points gives no direction to compare, so facings are not carried on
        // here, whatever flag 2 says.
        for (int32_t c = 0; c < q.count; ++c)
            for (int_list_el* el = caches.pointHeads[q.indices[c] % caches.pointHeadCount]; el; el = el->next)
                groupPoly(static_cast<uint64_t>(el->poly));
    }
    ++budget;
}

// The caller owns the array and normally hands it to restorePolyGroups, which deletes it. An empty
// mesh gives null, which restorePolyGroups accepts.
int* MeshProcessor::storePolyGroups() const {
    const uint64_t n = polyCount();
    if (n == 0) return nullptr;
    int* g = new int[n];
    for (uint64_t i = 0; i < n; ++i)
        g[i] = polys()[i].group;
    return g;
}

// The array has one entry per polygon from the time it was stored, so the polygon count and order
// must not change in between.
void MeshProcessor::restorePolyGroups(int* groups) {
    if (!groups) return;
    for (uint64_t i = 0; i < polyCount(); ++i)
        polys()[i].group = groups[i];
    delete[] groups;
}

// Makes neighbouring polygons agree in facing by setting or clearing flagReversed; the corner
// order is left alone. A ray tracer that cannot take the mesh is dropped, and each connected part
// then follows the flag its seed already has.
void MeshProcessor::align(MeshRaytracer* raytracer) {
    int* saved = storePolyGroups();
    if (raytracer && !raytracer->initMesh(this)) raytracer = nullptr;
    // Grouping only seeds polygons without a group; the numbers are put back afterwards, so
    // existing ones are forgotten for the run (otherwise a mesh that carries groups would
    // never be aligned).
    groupPolys(7, raytracer, 0.5f);
    restorePolyGroups(saved);
}

// ---------------------------------------------------------------- tags

void MeshProcessor::createTagsMap(int dim, bool keep) {
    VertexIdMap* map = mesh->createTagsMap(dim, keep ? vmapOf(tagsMap) : nullptr);
    vmapLinkTo(tagsMap, map);
}

// Finds the tag ids of a polygon's two sides, falling back to the polygon's own tag, or 0 if that
// is out of range. It returns 1 when the map gave the first id alone. With 4 tags and own tag 2,
// row (3, 1) gives 3, 1 and returns 0; (3, 9) gives 3, 2 and returns 1; (9, 1) gives 2, 2 and
// returns 0.
int MeshProcessor::tagsGetSideIds(uint64_t polygon, int out[2]) const {
    const uint64_t tagCount = mesh->tagCount();
    const int32_t tag = polygon < polyCount() ? polys()[polygon].tag : 0;
    const int def = tag >= 0 && static_cast<uint64_t>(tag) < tagCount ? tag : 0;
    out[0] = out[1] = def;
    VertexMap* m = vmapOf(tagsMap);
    if (!m || m->dimension == 0 || polygon >= m->size) return 0;
    VmapSampleBuffer<uint64_t> row(m->dimension);
    m->getSample(polygon, row.get());
    if (row[0] >= tagCount) return 0;
    out[0] = static_cast<int>(row[0]);
    if (m->dimension < 2 || row[1] >= tagCount) return 1;
    out[1] = static_cast<int>(row[1]);
    return 0;
}

// ---------------------------------------------------------------- duplicates

namespace {

// A way to walk a polygon that depends on neither its first corner nor its winding: from the
// corner with the smallest id towards the larger of its two neighbours. Both (5, 2, 7) and (7, 2,
// 5) read 2, 7, 5, the first with dir 1 and the second with dir -1.
struct PolyNormalizedPointer {
    uint64_t poly;
    int32_t start;
    int8_t dir;
};

// Sorts polygons so that those with the same corners in the same cyclic order, in either winding,
// become neighbours. compareWalk returns 0 for such a pair; less then separates them by direction.
struct DuplicateSorter : QuickSorter {
    const MeshPolygon* polys;
    const uint64_t* reindex;
    uint64_t reindexSize;
    // A point beyond the points map has no position: it stands for itself (representatives
    // all lie below the map's size, so it can match no other point).
    uint64_t id(uint64_t point) const { return reindex && point < reindexSize ? reindex[point] : point; }
    // Order apart from direction: fewer corners first, then the walked point sequence.
    int compareWalk(const PolyNormalizedPointer& a, const PolyNormalizedPointer& b) const {
        const MeshPolygon& pa = polys[a.poly];
        const MeshPolygon& pb = polys[b.poly];
        if (pa.count != pb.count) return pa.count < pb.count ? -1 : 1;
        const int32_t n = pa.count;
        for (int32_t k = 0; k < n; ++k) {
            // Walking backwards can go below zero, and % keeps the sign, hence the second step:
            // start 1, dir -1, k 3 and n 4 give -2, which becomes 2.
            const uint64_t va = id(pa.indices[((a.start + a.dir * k) % n + n) % n]);
            const uint64_t vb = id(pb.indices[((b.start + b.dir * k) % n + n) % n]);
            if (va != vb) return va < vb ? -1 : 1;
        }
        return 0;
    }
    static bool less(const DuplicateSorter* s, const PolyNormalizedPointer& a,
                     const PolyNormalizedPointer& b) {
        int c = s->compareWalk(a, b);
        if (c) return c < 0;
        // Direction -1 comes first, so in a run holding both windings the kept polygon has dir -1
        // and the mirror has dir 1.
        return a.dir < b.dir;
    }
};

} // namespace

// Keeps one polygon from each run of equal walks. If neither ignore flag is set, the first polygon
// of the run with the opposite winding becomes its back side; the others are dropped. The kept
// polygons are numbered in sorted order, not in their former one.
void MeshConstructor::removeDuplicates(char ignoreBackSide, char ignoreBackSideUv, VertexMap* pointsMapIn,
                                       double tolerance) {
    // Without a map, or with a negative tolerance, points are compared by their index alone.
    uint64_t* reindex =
        pointsMapIn && tolerance >= 0.0 ? pointsMapIn->createDuplicatesReindexer(tolerance) : nullptr;
    const uint64_t n = polyCount();
    const MeshPolygon* p = polys();
    DuplicateSorter sorter;
    sorter.polys = p;
    sorter.reindex = reindex;
    sorter.reindexSize = reindex ? pointsMapIn->size : 0;
    PolyNormalizedPointer* list = new PolyNormalizedPointer[n ? n : 1];
    for (uint64_t i = 0; i < n; ++i) {
        PolyNormalizedPointer& r = list[i];
        r.poly = i;
        r.start = 0;
        r.dir = -1;
        const int32_t c = p[i].count;
        if (c < 2) continue;
        for (int32_t k = 1; k < c; ++k)
            if (sorter.id(p[i].indices[k]) < sorter.id(p[i].indices[r.start])) r.start = k;
        const uint64_t after = sorter.id(p[i].indices[(r.start + 1) % c]);
        const uint64_t before = sorter.id(p[i].indices[(r.start + c - 1) % c]);
        // In a two-corner polygon both neighbours are the same point, so dir is always -1 and such
        // a polygon never gets a mirror.
        r.dir = after > before ? 1 : -1;
    }
    QuickSorter::doQuickSort(&sorter, list, n);

    // Records of the kept polygons (their index arrays are shared, not copied).
    MeshPolygon* kept = new MeshPolygon[n ? n : 1];
    MeshPolygon* mirrors = new MeshPolygon[n ? n : 1];
    bool* hasMirror = new bool[n ? n : 1]();
    uint64_t groups = 0;
    for (uint64_t i = 0; i < n;) {
        uint64_t j = i + 1;
        while (j < n && sorter.compareWalk(list[i], list[j]) == 0)
            ++j;
        kept[groups] = p[list[i].poly];
        if (!ignoreBackSide && !ignoreBackSideUv)
            for (uint64_t k = i + 1; k < j; ++k)
                if (list[k].dir != list[i].dir) {
                    mirrors[groups] = p[list[k].poly];
                    hasMirror[groups] = true;
                    break;
                }
        ++groups;
        i = j;
    }
    delete[] list;
    delete[] reindex;

    Mesh* t = target;
    // p refers to this array, so the records had to be copied into kept and mirrors before this
    // point.
    delete[] t->polys;
    delete[] t->backPolys;
    t->polys = nullptr;
    t->backPolys = nullptr;
    t->polyCount = 0;
    MeshDynPolys dyn(t, nullptr);
    dyn.nextIndex = 0;
    for (uint64_t g = 0; g < groups; ++g) {
        MeshDynamicPolygon* d = dyn.polygons.alloc();
        if (!d) break;
        d->polygon = kept[g];
        d->polygon.flags &= ~MeshPolygon::flagBackSide;
        d->index = g;
        dyn.frontCount = g + 1;
        if (hasMirror[g]) {
            MeshDynamicPolygon* b = dyn.polygons.alloc();
            if (!b) break;
            b->polygon = mirrors[g];
            b->polygon.flags |= MeshPolygon::flagBackSide;
            // The mirror takes the same index as its front polygon, which pairs the two.
            b->index = g;
            // This is the highest back index plus one, not the number of mirrors: a single mirror
            // in group 2 gives 3.
            dyn.backCount = g + 1;
        }
    }
    dyn.submitPolys(0, 0);
    // Records keep their flags; the marker that routed a record to the back side is not a
    // property of the polygon.
    if (t->backPolys)
        for (uint64_t g = 0; g < t->polyCount; ++g)
            t->backPolys[g].flags &= ~MeshPolygon::flagBackSide;
    delete[] kept;
    delete[] mirrors;
    delete[] hasMirror;
    caches.topologyChanged();
}

// ---------------------------------------------------------------- temporary point merging

void MeshPointsTemporaryUnduplicator::backupAndReindex(double tolerance) {
    // A negative tolerance turns merging off: neither the indices nor the backup are touched.
    if (tolerance < 0.0) return;
    MeshPolygon* p = processor->polys();
    const uint64_t n = processor->polyCount();
    // Sized by the corners of every polygon: the statistics leave skipped polygons out, but
    // their indices are merged and put back too.
    uint64_t corners = 0;
    for (uint64_t i = 0; i < n; ++i)
        corners += static_cast<uint64_t>(p[i].count > 0 ? p[i].count : 0);
    backup = new uint64_t[corners ? corners : 1];
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < p[i].count; ++c)
            backup[k++] = p[i].indices[c];
    VertexVecMap* map = processor->pointsMap;
    reindexer = map ? map->createDuplicatesReindexer(tolerance) : nullptr;
    if (!reindexer) return;
    // The backup has to be complete before this loop overwrites the indices. Corners beyond the
    // map have no entry in the table and keep their index.
    for (uint64_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < p[i].count; ++c)
            if (p[i].indices[c] < map->size) p[i].indices[c] = reindexer[p[i].indices[c]];
    delete[] reindexer;
    reindexer = nullptr;
    processor->caches.topologyChanged();
}

// Puts the indices back in the order they were saved, polygon by polygon and corner by corner, so
// polygons must not be added, removed, reordered or resized while the points are merged. Without a
// backup it does nothing, so a second call is harmless.
void MeshPointsTemporaryUnduplicator::restore() {
    if (!backup) return;
    MeshPolygon* p = processor->polys();
    uint64_t k = 0;
    for (uint64_t i = 0; i < processor->polyCount(); ++i)
        for (int32_t c = 0; c < p[i].count; ++c)
            p[i].indices[c] = backup[k++];
    delete[] backup;
    backup = nullptr;
    // Lists and edges built during the merge refer to the merged points and no longer fit the
    // restored indices.
    processor->caches.topologyChanged();
}
