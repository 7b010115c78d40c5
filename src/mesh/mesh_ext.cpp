// The editable mesh: a mesh with the vertex maps that give it geometry and shading data, and the
// buffer of new polygons submitted to it; with every mesh made, the baking camera gets its mesh
// reader and the count of the uses it holds.
#include "mesh/mesh_ext.h"

#include <cstring>

#include "core/dirt_trace_op.h"
#include "mesh/camera_baker_mesh.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "sampling/meta_camera.h"
#include "scene/vmap_kinds.h"

// ---------------------------------------------------------------- dynamic polygons

MeshDynPolys::MeshDynPolys(Mesh* targetMesh, MeshExt* owner) : target(targetMesh), tagsMapOwner(owner) {
    // Records are numbered on from the polygons the mesh has at this moment: with 10 polygons the
    // first record gets index 10. The count is read once, so polygons added by another route while
    // the buffer is open could end up sharing indices with its records.
    nextIndex = targetMesh->polyCount;
}

// The arrays are sized first and the records written afterwards, so a record can replace an
// existing polygon as well as extend the mesh. Corner lists are not duplicated: the copied
// polygons keep pointing at the same index storage.
void MeshDynPolys::submitPolys(char, int tagsMapDim) {
    // A record routed to the back side needs the back-side array, whoever made it: a script may
    // give a new polygon the back-side flag itself.
    {
        MultiAllocatorBiDir<MeshDynamicPolygon>::Pointer p;
        if (polygons.init_firstl(&p))
            for (MeshDynamicPolygon* d = polygons.current(&p); d; d = polygons.next(&p))
                if ((d->polygon.flags & MeshPolygon::flagBackSide) && backCount < d->index + 1)
                    backCount = d->index + 1;
    }
    // The arrays must reach the highest index in use on either side: 10 polygons and two records
    // from allocPoly give a frontCount of 12, hence 12 slots.
    uint64_t count = target->polyCount;
    if (frontCount > count) count = frontCount;
    if (backCount > count) count = backCount;
    const uint64_t oldCount = target->polyCount;
    if (count > 0) {
        MeshPolygon* front = target->polys;
        MeshPolygon* back = target->backPolys;
        if (frontCount) {
            front = new MeshPolygon[count]();
            if (oldCount) std::memcpy(front, target->polys, sizeof(MeshPolygon) * oldCount);
        }
        if (backCount) {
            back = new MeshPolygon[count]();
            // A back slot starts as the old back polygon if that has corners, else as a copy of
            // the front one, so existing indices get a back side even where no record supplies it.
            // Slots from oldCount on stay zeroed until a record fills them.
            for (uint64_t i = 0; i < oldCount; ++i) {
                const MeshPolygon* old = target->backPolys;
                back[i] = old && old[i].count ? old[i] : target->polys[i];
            }
        }
        // A count that grew without new front records still needs room for every index.
        if (!frontCount && count > oldCount) {
            front = new MeshPolygon[count]();
            if (oldCount) std::memcpy(front, target->polys, sizeof(MeshPolygon) * oldCount);
        }
        // The old arrays are released only now because filling the back side above reads both.
        // Equal pointers mean nothing was allocated, and the array stays.
        if (front != target->polys) {
            delete[] target->polys;
            target->polys = front;
        }
        if (back != target->backPolys) {
            delete[] target->backPolys;
            target->backPolys = back;
        }
        target->polyCount = count;
        MultiAllocatorBiDir<MeshDynamicPolygon>::Pointer p;
        if (polygons.init_firstl(&p))
            for (MeshDynamicPolygon* d = polygons.current(&p); d; d = polygons.next(&p)) {
                if (d->index >= count) continue;
                // The scan at the top raised backCount for each flagged record, so backPolys
                // exists here. The front slot of the same index is left as it was, zeroed if the
                // index is new.
                if (d->polygon.flags & MeshPolygon::flagBackSide)
                    target->backPolys[d->index] = d->polygon;
                else
                    target->polys[d->index] = d->polygon;
            }
    }
    // Only the records go; corner lists made by allocPoly live in the target's polyVertexAllocator
    // and are now used by the mesh.
    polygons.free();
    if (tagsMapDim && tagsMapOwner) {
        VertexIdMap* map = tagsMapOwner->createTagsMap(tagsMapDim, vmapOf(tagsMapOwner->tagsMap));
        MultiAllocatorBiDir<MeshDynamicPolygonExtras>::Pointer p;
        if (extras.init_firstl(&p))
            for (MeshDynamicPolygonExtras* e = extras.current(&p); e; e = extras.next(&p))
                map->storeSample(e->index, e->values);
        VmapLink link;
        vmapLinkTo(link, map);
        tagsMapOwner->attachTagsMap(link);
    }
    extras.free();
}

// ---------------------------------------------------------------- editable mesh

namespace {

void useCameraMesh(MeshExt* mesh, bool take) {
    if (take)
        mesh->addUse();
    else
        mesh->dropUse();
}

// A baking camera has a mesh to read and hold only where a mesh was made, and every mesh is made
// here: the reader and the use count are registered as this file is loaded.
struct CameraBakerMeshReaderRegistration {
    CameraBakerMeshReaderRegistration() {
        setCameraBakerMeshReader(&readCameraBakerMesh);
        setCameraMeshUses(&useCameraMesh);
    }
} cameraBakerMeshReaderRegistration;

} // namespace

MeshExt::MeshExt() : Mesh(0) {}

MeshExt::~MeshExt() {
    points.release();
    normals.release();
    delete namedMaps;
    namedMaps = nullptr;
    delete dynPolys;
    dynPolys = nullptr;
    tagsMap.release();
}

void MeshExt::attachPointsVertexmap(const VmapLink& link) {
    VertexMap* m = vmapOf(link);
    if (m && !m->ok()) {
        points.release();
        return;
    }
    points.set(link);
}

void MeshExt::attachPointsVertexmap(VertexVecMap* map) {
    points.set(map);
}

void MeshExt::attachNormalVertexmap(const VmapVecLink& link, char perCorner) {
    VertexMap* m = vmapOf(link);
    if (!m) {
        normals.release();
        return;
    }
    // The kind is written on the map itself, not on the link, so other holders of the same map see
    // the change too.
    m->setIndexKind(perCorner ? VertexMap::indexPerCorner : VertexMap::indexPerPoint);
    normals.set(m->isVecMap());
}

void MeshExt::attachTagsMap(const VmapLink& link) {
    tagsMap.assign(link);
}

VertexMapLinksHolder* MeshExt::vmaps() {
    if (!namedMaps) namedMaps = new VertexMapLinksHolder;
    return namedMaps;
}

VertexMap* MeshExt::findVmap(const char* name) const {
    if (!namedMaps) return nullptr;
    const VertexMapLinksHolder::pair_type* p = namedMaps->findEntry(HashableCharPtr(name));
    return p ? vmapOf(p->value) : nullptr;
}

int MeshExt::decompressVmap(const char* name) {
    VertexMap* source = findVmap(name);
    if (!source) return 0;
    MeshProcessor processor(*this);
    // findVmap returns an uncounted pointer, so this link holds the source while it is read and
    // its entry is replaced.
    VmapLink keep;
    vmapLinkTo(keep, source);
    VertexMap* result = processor.getTriterator()->decompressVmap(source, uvIndexShift);
    VmapLink link;
    vmapLinkTo(link, result);
    namedMaps->replace(link, name);
    return 1;
}

MeshDynPolys* MeshExt::checkDynamicAllocator() {
    if (!dynPolys) dynPolys = new MeshDynPolys(this, this);
    return dynPolys;
}

MeshDynamicPolygon* MeshDynPolys::allocPoly(int n) {
    const uint64_t index = nextIndex++;
    MeshDynamicPolygon* p = polygons.alloc();
    if (!p) return nullptr;
    std::memset(&p->polygon, 0, sizeof p->polygon);
    p->index = index;
    // Raised before the corners are allocated, so a record without corners (n of 0 or less) also
    // gets its slot on submission.
    if (frontCount < index + 1) frontCount = index + 1;
    if (n <= 0) return p;
    p->polygon.count = n;
    p->polygon.indices =
        static_cast<uint64_t*>(target->polyVertexAllocator.allocAligned(static_cast<unsigned long>(n), 8));
    // The record stays in the buffer with no corners although the caller gets null, so submitting
    // still writes an empty polygon at its index.
    if (!p->polygon.indices) {
        p->polygon.count = 0;
        return nullptr;
    }
    return p;
}

MeshDynamicPolygon* MeshExt::allocDynPoly(int n) {
    return checkDynamicAllocator()->allocPoly(n);
}

// Passing dimension 0 drops any extras instead of storing them as tags. The buffer is deleted
// afterwards, so the next allocDynPoly starts a new one that numbers from the grown polyCount.
void MeshExt::submitDynPolys() {
    if (!dynPolys) return;
    dynPolys->submitPolys(0, 0);
    delete dynPolys;
    dynPolys = nullptr;
}

uint64_t MeshExt::flip() {
    for (uint64_t i = 0; i < polyCount; ++i) {
        MeshPolygon& p = polys[i];
        // Swaps inwards from both ends, in place: 0 1 2 3 becomes 3 2 1 0, and with an odd count
        // the middle corner stays. A count of 0 or 1 does nothing.
        for (int32_t a = 0, b = p.count - 1; a < b; ++a, --b) {
            uint64_t t = p.indices[a];
            p.indices[a] = p.indices[b];
            p.indices[b] = t;
        }
    }
    return polyCount;
}

void MeshExt::removeDuplicates(char ignoreBackSide, char ignoreBackSideUv, double tolerance) {
    MeshConstructor constructor(*this, this);
    constructor.removeDuplicates(ignoreBackSide, ignoreBackSideUv, pointsMap(), tolerance);
}

void MeshExt::align(RenderHost* instance, double tolerance, char) {
    MeshProcessor processor(*this);
    // Points are merged within the tolerance only while aligning, so that polygons meeting at
    // duplicate points count as neighbours; restore must come after processor.align.
    MeshPointsTemporaryUnduplicator merged(&processor);
    merged.backupAndReindex(tolerance);
    // With an instance each group's seed faces the way ray parity says (out of a closed
    // surface); without one only neighbours are made consistent.
    MeshRaytracer* raytracer = instance ? new MeshRaytracer(*instance) : nullptr;
    processor.align(raytracer);
    delete raytracer;
    merged.restore();
}

int MeshExt::convertTrianglePairsToRectangles() {
    MeshProcessor processor(*this);
    const uint64_t n = polyCount;
    int64_t* partner = new int64_t[n ? n : 1];
    processor.findSquares(partner, 1);
    for (uint64_t i = 0; i < n; ++i) {
        MeshPolygon& a = polys[i];
        // A pair is joined once, from its lower index: with partner[3] = 7 the work is done at 3
        // and passed over at 7. A negative partner means none.
        if (a.skipped() || a.count != 3 || partner[i] < 0 || static_cast<uint64_t>(partner[i]) <= i) continue;
        MeshPolygon& b = polys[partner[i]];
        int k = 0, kb = 0;
        a.longestTriangleSide(&processor, k, 0.5f);
        b.longestTriangleSide(&processor, kb, 0.5f);
        uint64_t* quad = static_cast<uint64_t*>(polyVertexAllocator.allocAligned(4, 8));
        if (!quad) break;
        // The corner of b goes between a's corners k + 1 and k + 2, which are the ends of the
        // shared side. With a = 0 1 2, b = 3 2 1 and k = kb = 0 the quad is 0 1 3 2, keeping a's
        // winding.
        quad[0] = a.indices[k];
        quad[1] = a.indices[(k + 1) % 3];
        quad[2] = b.indices[kb];
        quad[3] = a.indices[(k + 2) % 3];
        a.indices = quad;
        a.count = 4;
        // The second triangle is marked, not removed, so the indices in partner and those of later
        // polygons stay valid.
        b.flags |= MeshPolygon::flagSkipped;
    }
    delete[] partner;
    return 1;
}

int MeshExt::importTriMesh(MeshExt* source) {
    points.assign(source->points);
    MeshProcessor processor(*source);
    const MeshPolygon::Stats& st = processor.polyStats();
    // The triangle count sizes the array before the loop below fills one slot per triangle the
    // iterator yields, so the two must agree.
    allocPolys(st.triangles);
    if (st.triangles == 0 || source->points.isEmpty()) return 1;
    MeshCachedTriterator* it = processor.getCachedTriterator();
    uint64_t t = 0;
    for (; it->polyIndex < it->polyCountTotal(); it->next()) {
        const int64_t* tri = it->polyTriangle();
        const MeshPolygon& sp = source->polys[it->polyIndex];
        MeshPolygon& p = polys[t++];
        p.indices = static_cast<uint64_t*>(polyVertexAllocator.allocAligned(3, 8));
        if (!p.indices) return 1;
        p.count = 3;
        p.group = sp.group;
        p.tag = sp.tag;
        p.flags = 0;
        // Iterator corners are positions within the source polygon, not point numbers. For indices
        // 5 6 7 8 and triangle 0 2 3 this gives 5 7 8, or 8 7 5 when reversed.
        for (int j = 0; j < 3; ++j)
            p.indices[j] = sp.indices[tri[it->reversed ? 2 - j : j]];
    }
    if (source->namedMaps) it->decompressVmaps(*source->namedMaps, vmaps());
    TagsHolder* h = checkTagsAlloc();
    h->flushNameCache();
    if (source->tags) h->tags.copy(source->tags->tags);
    return 1;
}

void MeshExt::dirtGeometryOp(DirtTraceOp& op) const {
    if ((op.flags & 0xf) != 2) return;
    // Once one stamp is out of date the low four bits are cleared, which turns the remaining
    // checks into no-ops; the higher flag bits are kept.
    auto check = [&op](UpdateTimerValue const& stamp) {
        if ((op.flags & 0xf) == 2 && op.stamp.isOutOfDate(stamp)) op.flags &= ~0xfu;
    };
    check(updateStamp);
    if (VertexMap* m = vmapOf(points)) check(m->updateStamp);
    if (VertexMap* m = vmapOf(normals)) check(m->updateStamp);
}

void MeshExt::dirtSurfacesOp(DirtTraceOp& op) const {
    if (!tags) return;
    // Materials may clear bits in op.flags, and the walk ends as soon as none of the 0xe bits is
    // left.
    for (uint64_t i = 0; i < tags->tags.count && (op.flags & 0xe); ++i) {
        const TagInfo* t = tags->tags.items[i];
        if (t && t->material) t->material->dirtOp(op);
    }
}
