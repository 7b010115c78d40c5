// The polygon mesh: polygon and back-side records, the allocator of their point indices and the
// counted table of surface tags.
#include "mesh/mesh.h"

#include <cmath>
#include <cstring>

#include "scene/vmap_kinds.h"
#include "platform/text_stream.h"

// ---------------------------------------------------------------- tags

void Mesh::TagInfo::clear() {
    material.release();
    skyportals.release();
    displaceMap.release();
    normalMap.release();
    displaceDepthMap.release();
    displaceUvMap.release();
    smoothingCos = 1.0f;
    displaceDepth = 1.0f;
    smoothingGroup = 0;
    flags = 0;
}

// The cosine doubles as the smoothing switch: a zero or negative angle gives 1, which getFlags
// takes as no smoothing, while pi/3 gives about 0.5 and sets bit 4.
float Mesh::TagInfo::setSmoothingAngle(float angle, int group) {
    smoothingGroup = group;
    smoothingCos = angle > 0.0f ? std::cos(angle) : 1.0f;
    return smoothingCos;
}

bool Mesh::TagInfo::displaced() const {
    return !displaceUvMap.isEmpty() && displaceDepth != 0.0f && !displaceMap.isEmpty();
}

uint32_t Mesh::TagInfo::getFlags() const {
    uint32_t f = flags;
    if (smoothingCos < 1.0f) f |= 4;
    if (displaced()) f |= 8;
    if (material && (material->backSideFlags() & 0x20000)) f |= 0x20;
    return f;
}

// Without a material the amount is 0, so callers testing for an amount above 0, such as hasLems
// and LemInfo::alloc, take the tag as not emitting.
void Mesh::TagInfo::getSurfaceLightInfo(MSurfaceLightInfo& info) const {
    if (material) {
        material->getSurfaceLightInfo(info);
        return;
    }
    info.amount = 0.0f;
    info.group = 0;
}

void Mesh::TagInfo::display(PGTextStream& stream) const {
    stream << "    "
           << " name: " << (name.c_str() && *name.c_str() ? name.c_str() : "<unnamed>")
           << " material:" << (material ? 1 : 0) << " displace:" << (displaced() ? 1 : 0)
           << " smgroup: " << static_cast<int>(smoothingGroup) << " smangle:" << smoothingCos << pgtsEndLine;
}

Mesh::TagsHolder::NameCache::NameCache(const TagsHolder& holder) {
    hash.configure(1, 16, 0, 0);
    // Sized for every tag up front, because the hash is given addresses inside this array and it
    // must not be reallocated while filling. Unnamed tags leave unused room at the end.
    pairs = holder.tags.count ? new HashPair<HashableStringPtr, unsigned long>[holder.tags.count] : nullptr;
    unsigned long n = 0;
    for (uint64_t i = 0; i < holder.tags.count; ++i) {
        const TagInfo* t = holder.tags.items[i];
        if (!t || !t->name.c_str() || !*t->name.c_str()) continue;
        pairs[n] = HashPair<HashableStringPtr, unsigned long>(HashableStringPtr(&t->name), i);
        hash.addUnsorted(bst_comparable<HashPair<HashableStringPtr, unsigned long>>(&pairs[n]));
        ++n;
    }
    // Entries go in unsorted and are ordered once here, which has to happen before the first
    // findEntry.
    hash.sortBuckets();
}

Mesh::TagsHolder::NameCache::~NameCache() {
    // The hash goes first, since its entries were made from addresses in pairs.
    hash.free();
    delete[] pairs;
}

// The body runs before the tags member is destroyed, so the holder's use of the cache ends while
// the names it was built from still exist.
Mesh::TagsHolder::~TagsHolder() {
    flushNameCache();
}

const Mesh::TagInfo& Mesh::TagsHolder::defaultTag() {
    static const TagInfo tag;
    return tag;
}

// The first lookup builds the cache and later ones reuse it, so a name changed without
// flushNameCache is not noticed.
unsigned long Mesh::TagsHolder::findByName(const char* name, unsigned long notFound) {
    if (!nameCache) {
        nameCache = new NameCache(*this);
        nameCache->addUse();
    }
    t_string key(name);
    const HashPair<HashableStringPtr, unsigned long>* p = nameCache->hash.findEntry(HashableStringPtr(&key));
    return p ? p->value : notFound;
}

void Mesh::TagsHolder::flushNameCache() {
    NameCache* c = nameCache;
    nameCache = nullptr;
    if (c) c->dropUse();
}

bool Mesh::TagsHolder::hasLems() const {
    for (uint64_t i = 0; i < tags.count; ++i) {
        const TagInfo* t = tags.items[i];
        if (!t || !t->material) continue;
        MSurfaceLightInfo info;
        t->material->getSurfaceLightInfo(info);
        if (info.amount > 0.0f) return true;
    }
    return false;
}

// ---------------------------------------------------------------- mesh

Mesh::Mesh(unsigned long n) : polyVertexAllocator(8192, 32, 0) {
    allocPolys(n);
}

Mesh::~Mesh() {
    freePolysAndTags();
}

// Gives up only this mesh's use of the table; another user that counted itself keeps it alive.
void Mesh::releaseTags() {
    TagsHolder* t = tags;
    tags = nullptr;
    if (t) t->dropUse();
}

void Mesh::allocPolys(unsigned long n) {
    delete[] polys;
    delete[] backPolys;
    polys = nullptr;
    backPolys = nullptr;
    polyCount = 0;
    releaseTags();
    // Corner indices live in this allocator, not in the records, so deleting the polygon arrays
    // above leaves them to be freed here in one go.
    polyVertexAllocator.free();
    if (n > 0) {
        polys = new MeshPolygon[n]();
        polyCount = n;
    }
}

void Mesh::freePolysAndTags() {
    allocPolys(0);
}

Mesh::TagsHolder* Mesh::checkTagsAlloc() {
    if (!tags) {
        tags = new TagsHolder;
        tags->addUse();
    }
    return tags;
}

uint32_t Mesh::getTagsFlags() const {
    if (!tags) return 0;
    uint32_t f = 0;
    for (uint64_t i = 0; i < tags->tags.count; ++i) {
        const TagInfo* t = tags->tags.items[i];
        // An empty slot reads as the default tag, whose flags come to 0, so it adds nothing to the
        // union.
        f |= (t ? *t : TagsHolder::defaultTag()).getFlags();
    }
    return f;
}

// The caller owns the array, which has at least one element even for an empty mesh. Skipped
// polygons still advance the sum. Corner counts 4, 2, 3 give 0, 4, 4.
uint64_t* Mesh::getPolyShiftTable() const {
    uint64_t* table = new uint64_t[polyCount ? polyCount : 1];
    uint64_t sum = 0;
    for (uint64_t i = 0; i < polyCount; ++i) {
        table[i] = sum;
        if (polys[i].count >= 3) sum += static_cast<uint64_t>(polys[i].count);
    }
    return table;
}

// A triangle, a quad and a two-corner polygon give 3 triangles, 7 face corners, 1 small polygon
// and 9 corners in all. maxTag starts from 0, so negative tags never show in it.
void Mesh::stats(MeshPolygon::Stats& s) const {
    std::memset(&s, 0, sizeof s);
    for (uint64_t i = 0; i < polyCount; ++i) {
        const MeshPolygon& p = polys[i];
        if (p.skipped()) continue;
        const int32_t n = p.count > 0 ? p.count : 0;
        if (n >= 3) {
            s.triangles += static_cast<uint64_t>(n - 2);
            s.faceCorners += static_cast<uint64_t>(n);
        } else {
            ++s.small;
        }
        s.allCorners += static_cast<uint64_t>(n);
        if (n > s.maxCorners) s.maxCorners = n;
        if (p.tag > s.maxTag) s.maxTag = p.tag;
    }
}

VertexIdMap* Mesh::createTagsMap(int dim, VertexMap* old) const {
    VertexIdMap* map = new VertexIdMap;
    map->resize(dim, polyCount);
    uint64_t offset = 0;
    for (uint64_t i = 0; i < polyCount; ++i) {
        uint64_t* row = map->row(i);
        const uint64_t tag = static_cast<uint64_t>(static_cast<int64_t>(polys[i].tag));
        if (row && dim >= 1) row[0] = tag;
        if (row && dim >= 2) row[1] = tag;
        if (row && dim >= 3) row[2] = offset;
        if (row && dim >= 4) row[3] = offset;
        // Unlike getPolyShiftTable, this offset also counts polygons below 3 corners: counts 4, 2,
        // 3 give 0, 4, 6.
        offset += static_cast<uint64_t>(polys[i].count > 0 ? polys[i].count : 0);
    }
    if (old && old->dimension > 0) {
        const uint64_t rows = polyCount < old->size ? polyCount : old->size;
        const int width = dim < old->dimension ? dim : old->dimension;
        // The buffer takes a whole old sample, even when the new map is narrower and only the
        // first width values are copied. With dim 4 and an old dimension of 2, the tags are
        // overwritten and the offsets stay.
        VmapSampleBuffer<uint64_t> buffer(old->dimension);
        for (uint64_t i = 0; i < rows; ++i) {
            old->getSample(i, buffer.get());
            uint64_t* row = map->row(i);
            for (int c = 0; c < width && row; ++c)
                row[c] = buffer[c];
        }
    }
    return map;
}
