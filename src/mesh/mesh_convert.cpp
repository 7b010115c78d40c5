// Render geometry from a processed mesh: which shape each triangle becomes, with which data, and
// the render object that draws it.
#include <cmath>
#include <vector>

#include "mesh/group_alloc.h"
#include "mesh/lem_info.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "mesh/os_mesh.h"
#include "mesh/surface_switch.h"
#include "mesh/vmap_derived.h"
#include "platform/text_stream.h"
#include "lights/shape_lights.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/displace_map.h"
#include "shapes/shape_displace.h"
#include "shapes/shape_filter.h"
#include "shapes/shape_mbtriangle.h"
#include "shapes/shape_rectangle.h"
#include "shapes/shape_triangle.h"

namespace {

// Per-polygon flag bits.
enum : int {
    // The shape must carry its triangle number, by which per-corner data and the surface switch's
    // rows are found.
    polyNumbered = 0x2,
    // Takes normals from the smoothing map instead of the mesh's own normals.
    polySmooth = 0x4,
    polyDisplaced = 0x8,
    // No render object is made. A polygon with a light still gets a shape, for the light's shape
    // group.
    polyHidden = 0x10,
    polyDoubleSided = 0x20,
    // Lets a four-cornered polygon become one rectangle if it passes the shape test in
    // addGeometry.
    polyRectangle = 0x1000,
};

// Debug bit of the instance that lists every shape made, and the bit that silences it.
constexpr int debugMeshShapes = 0x2;
constexpr int debugQuiet = 0x4000;

// Extras bit of a render object that carries its slot in a light shape group.
constexpr int extrasLightEntry = 0x2000;

PGTextStream& operator<<(PGTextStream& out, const vec& v) {
    return out << "(" << v.x << "," << v.y << "," << v.z << ")";
}

// A failed allocation in the group comes back as null, which callers treat as a triangle left out.
template <class T> Shape* triangleIn(ObjectHolder* group, const vec* p, uint64_t number) {
    T* t = inGroup<T>(group);
    if (t) t->init(p[0], p[1], p[2], number);
    return t;
}

template <class T> Shape* plainTriangleIn(ObjectHolder* group, const vec* p) {
    T* t = inGroup<T>(group);
    if (t) t->init(p[0], p[1], p[2]);
    return t;
}

// The shape gets the points map and three row numbers, not positions, so the map has to stay
// available to it. allocMbTriangle marks the map as used for that reason.
template <class T> T* mbTriangleIn(ObjectHolder* group, const VertexVecMap* points, const uint64_t* index) {
    T* t = inGroup<T>(group);
    if (t) t->init(points, index[0], index[1], index[2]);
    return t;
}

// The row of a map for a corner: by corner or by point as the map is indexed.
uint64_t rowFor(const VertexMap* map, uint64_t point, uint64_t corner) {
    return map->indexKind() == VertexMap::indexPerCorner ? corner : point;
}

} // namespace

// ---------------------------------------------------------------- shapes shared by every set

bool OsMesh::debugShapes() const {
    Scene* scene = group ? group->sc() : nullptr;
    return scene && (*scene->debug() & debugMeshShapes) && !(*scene->debug() & debugQuiet);
}

// Makes a triangle from positions already sampled at one time. Returns null without a group, for a
// triangle without area, or when the allocation fails.
Shape* OsBase::allocStaticTriangle(const vec* p, const vec* normals, uint64_t number, int flags) {
    if (!group) return nullptr;
    vec face = cross(p[0] - p[2], p[1] - p[2]);
    // Written as a negated comparison so that a NaN corner is rejected along with a zero area.
    if (!(face.length2() > 0.0f)) return nullptr;
    const bool doubleSided = (flags & polyDoubleSided) != 0;
    Shape* shape = nullptr;
    bool keepNormals = false;
    if (normals) {
        // Vertex normals are kept only when they change the shading: three equal normals along
        // the geometric one shade like the flat triangle.
        const vec geometric = normalized(cross(p[1] - p[0], p[2] - p[0]));
        // Only the first normal is measured against the geometric one, since the other two must
        // equal it. The limit 0.999999 is the cosine of about 0.08 degrees. A normal facing the
        // other way gives a negative value and is kept.
        keepNormals = dot(geometric, normals[0]) <= 0.999999f || !(normals[0] == normals[1]) ||
                      !(normals[0] == normals[2]);
    }
    if (keepNormals) {
        // Both choices convert to ShapeTriangleUvNormal, so the fields below are set the same way
        // for either. This shape gets its number even when polyNumbered is not set.
        ShapeTriangleUvNormal* t = doubleSided ? inGroup<ShapeTriangleUvNormal>(group)
                                               : inGroup<ShapeTriangleUvNormalSingleSide>(group);
        if (t) {
            t->init(p[0], p[1], p[2], number);
            t->NA = normals[0];
            t->NB = normals[1];
            t->NC = normals[2];
            t->fix_normals();
        }
        shape = t;
    } else if (flags & polyNumbered) {
        shape = doubleSided ? triangleIn<ShapeTriangleUv>(group, p, number)
                            : triangleIn<ShapeTriangleUvSingleSide>(group, p, number);
    } else {
        shape = doubleSided ? plainTriangleIn<ShapeTriangle>(group, p)
                            : plainTriangleIn<ShapeTriangleSingleSide>(group, p);
    }
    Scene* scene = group->sc();
    // The same condition as OsMesh::debugShapes, which this method of the base class does not
    // call; a change to one needs the other changed too.
    if (shape && scene && (*scene->debug() & debugMeshShapes) && !(*scene->debug() & debugQuiet)) {
        PGTextStream& out = scene->pout();
        out << "DBG tri p=" << p[0] << "|" << p[1] << "|" << p[2];
        if (normals) out << " n=" << normals[0] << "|" << normals[1] << "|" << normals[2];
        out << " id=" << shape->debugId() << pgtsEndLine;
    }
    return shape;
}

// Returns the shape itself when there is nothing to clip with, otherwise a wrapper that callers
// must use in its place. If the wrapper cannot be allocated the result is null, so the triangle is
// dropped instead of drawn unclipped.
Shape* OsBase::addShapeFilter(Shape* shape, int, const Texture* clip) {
    if (!shape || !clip || !group) return shape;
    sh_clipmap_1* wrapper = inGroup<sh_clipmap_1>(group);
    if (!wrapper) return nullptr;
    wrapper->init(shape, clip);
    wrapper->need_object();
    return wrapper;
}

// ---------------------------------------------------------------- triangles of a mesh

VertexVecMap* OsMesh::vmaps_info::Slot::map() const {
    // Null also when there is a map but it is not a vector map, so callers need a single check.
    VertexMap* m = vmapOf(link);
    return m ? m->isVecMap() : nullptr;
}

// A tag's own normal map wins over both others. It has no slot, so *slot stays null and the caller
// has nothing to mark as used. A smooth polygon without a smoothing map gets null and does not
// fall back to the mesh's normals.
VertexVecMap* OsMesh::normalMapFor(vmaps_info& maps, int flags, vmaps_info::Slot** slot) const {
    *slot = nullptr;
    if (maps.tagNormals) return maps.tagNormals;
    vmaps_info::Slot* s = (flags & polySmooth) ? &maps.smoothing : &maps.normals;
    VertexVecMap* m = s->map();
    if (m) *slot = s;
    return m;
}

Shape* OsMesh::allocTriangle(const Mesh* mesh, const uint64_t (*corners)[3], vmaps_info& maps,
                             const uint64_t* normalIndices, int flags, const Mesh::TagInfo& tag,
                             const Texture* clip) {
    // The polygon's flags come with its tag's already in them, and with a polygon that may never
    // be double-sided already single-sided: the tag's flags are not taken in again, which would
    // make it double-sided once more.
    Shape* shape = nullptr;
    // Displacement needs both the tag's setting and a map of directions; without the map the
    // triangle is built as an ordinary one. The displaced path samples everything at time 0.5 and
    // has no motion blur.
    if (tag.displaced() && maps.displace.map()) {
        vec normals[3];
        vmaps_info::Slot* slot;
        VertexVecMap* nm = normalIndices ? normalMapFor(maps, flags, &slot) : nullptr;
        if (nm)
            for (int k = 0; k < 3; ++k)
                nm->getVecTime(0.5f, normalIndices[k], &normals[k]);
        shape = allocDisplaceTriangle(corners, nm ? normals : nullptr, maps, flags, tag);
    } else {
        shape = allocMbTriangle(mesh, corners[0], maps, normalIndices, flags);
    }
    return shape ? addShapeFilter(shape, flags, clip) : nullptr;
}

// Makes a blurred triangle that refers to the maps, or a static one from positions sampled at time
// 0.5. The index values are rows of the points map and normalIndices rows of the map that
// normalMapFor picks; null means no normals.
Shape* OsMesh::allocMbTriangle(const Mesh*, const uint64_t* index, vmaps_info& maps,
                               const uint64_t* normalIndices, int flags) {
    // A point used twice leaves no area, which the row numbers show before any position is read.
    if (index[0] == index[1] || index[1] == index[2] || index[0] == index[2]) return nullptr;
    VertexVecMap* points = maps.points.map();
    if (!points) return nullptr;
    vmaps_info::Slot* normalSlot = nullptr;
    VertexVecMap* normals = normalIndices ? normalMapFor(maps, flags, &normalSlot) : nullptr;

    // With neither flag set every triangle is blurred. OSMESH_NO_MB makes all of them static, and
    // it wins when both flags are set because the per-corner test below is then skipped.
    bool moving = !(flags & (OSMESH_NO_MB | OSMESH_EXPAND_MB_STATIC));
    if (!moving && !(flags & OSMESH_NO_MB)) {
        // Expanded motion blur: only a triangle with a moving corner (or normal) stays blurred.
        for (int k = 0; k < 3 && !moving; ++k)
            moving = points->isAnimated(index[k]) || (normals && normals->isAnimated(normalIndices[k]));
    }
    if (!moving) {
        vec p[3], n[3];
        for (int k = 0; k < 3; ++k)
            points->getVecTime(0.5f, index[k], &p[k]);
        if (normals)
            for (int k = 0; k < 3; ++k)
                normals->getVecTime(0.5f, normalIndices[k], &n[k]);
        // The sampled values are passed on, not the maps, so this path marks no slot as used.
        return allocStaticTriangle(p, normals ? n : nullptr, maps.triangleNumber, flags);
    }

    if (debugShapes()) {
        PGTextStream& out = group->sc()->pout();
        out << "DBG add mbtriangle p=" << index[0] << "|" << index[1] << "|" << index[2];
        if (normalIndices)
            out << " n=" << normalIndices[0] << "|" << normalIndices[1] << "|" << normalIndices[2];
        out << pgtsEndLine;
    }
    const bool doubleSided = (flags & polyDoubleSided) != 0;
    Shape* shape = nullptr;
    if (normals) {
        sh_intmbtriangle* t = doubleSided ? mbTriangleIn<sh_intmbtriangle>(group, points, index)
                                          : mbTriangleIn<sh_intmbtriangle_ss>(group, points, index);
        if (t) {
            t->uvIndex = maps.triangleNumber;
            // The shape now points at the normal map. Marking its slot makes addGeometry link the
            // map to the group at the end; a tag's own map has no slot to mark.
            t->normals = normals;
            for (int k = 0; k < 3; ++k)
                t->normalIndex[k] = normalIndices[k];
            if (normalSlot) normalSlot->used = true;
        }
        shape = t;
    } else if (flags & polyNumbered) {
        sh_uvmbtriangle* t = doubleSided ? mbTriangleIn<sh_uvmbtriangle>(group, points, index)
                                         : mbTriangleIn<sh_uvmbtriangle_ss>(group, points, index);
        if (t) t->uvIndex = maps.triangleNumber;
        shape = t;
    } else {
        shape = doubleSided ? mbTriangleIn<sh_mbtriangle>(group, points, index)
                            : mbTriangleIn<sh_mbtriangle_ss>(group, points, index);
    }
    // Set only once a shape that reads the points map exists, so a mesh of static triangles leaves
    // the map unlinked.
    if (shape) maps.points.used = true;
    return shape;
}

// Builds the solid between the base triangle and the same triangle lifted along the displacement
// directions. Row 0 of corners holds point rows and row 1 corner rows. The normals serve only the
// flat fallback.
Shape* OsMesh::allocDisplaceTriangle(const uint64_t (*corners)[3], const vec* normals, vmaps_info& maps,
                                     int flags, const Mesh::TagInfo& tag) {
    VertexVecMap* points = maps.points.map();
    VertexVecMap* directions = maps.displace.map();
    if (!points || !directions) return nullptr;
    const VertexMap* depthMap = vmapOf(tag.displaceDepthMap);
    vec base[3], lifted[3];
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
        points->getVecTime(0.5f, corners[0][k], &base[k]);
        vec d;
        directions->getVecTime(0.5f, corners[1][k], &d);
        // The depth is multiplied by the first value of the depth map's row. With depth 2, map
        // value 0.25 and direction (0, 0, 1) the corner rises by 0.5.
        float scale = tag.displaceDepth;
        if (depthMap && depthMap->dimension >= 1) {
            float value[1] = {0.0f};
            // Room for a row of up to 16 values. A wider map is not read: the value stays 0 and
            // the corner is not lifted.
            float row[16];
            if (depthMap->dimension <= 16) {
                depthMap->getTime(0.5f, rowFor(depthMap, corners[0][k], corners[1][k]), row);
                value[0] = row[0];
            }
            scale *= value[0];
        }
        lifted[k] = base[k] + d * scale;
        // An exact comparison: one corner that moves at all is enough to need the displaced shape.
        if (!(lifted[k] == base[k])) moved = true;
    }
    // Nothing was lifted, so a flat triangle does the job and the UV and displacement maps are not
    // needed.
    if (!moved) return allocStaticTriangle(base, normals, maps.triangleNumber, flags);

    const VertexMap* uvMap = vmapOf(tag.displaceUvMap);
    DisplaceMap* map = tag.displaceMap.get();
    // UVs need at least two values per row, and the row must fit the buffer below. Otherwise the
    // triangle is left out.
    if (!uvMap || !map || uvMap->dimension < 2 || uvMap->dimension > 16) return nullptr;
    vec2d uv[3];
    for (int k = 0; k < 3; ++k) {
        float row[16];
        uvMap->getTime(0.5f, rowFor(uvMap, corners[0][k], corners[1][k]), row);
        uv[k] = vec2d(row[0], row[1]);
    }
    ShpDisplaceTriangle* shape = inGroup<ShpDisplaceTriangle>(group);
    if (!shape) return nullptr;
    group->secondLinks.add(tag.displaceMap, DisplaceMap::prepDisplace);
    // First index 0 is the base triangle, 1 the lifted one, with corners in the same order as uv.
    const vec corner[2][3] = {{base[0], base[1], base[2]}, {lifted[0], lifted[1], lifted[2]}};
    if (!shape->init(map, corner, uv, 0, 0)) return nullptr;
    shape->uvIndex = maps.triangleNumber;
    return shape;
}

Shape* OsMesh::allocSquare(const vec& origin, const vec& end1, const vec& end2, int flags,
                           const Texture* clip, uint64_t number) {
    // The edges are taken relative to the origin. addGeometry passes corners 0, 3 and 1, so dx
    // runs along side 0-3 and dy along side 0-1.
    const vec dx = end1 - origin, dy = end2 - origin;
    if (debugShapes())
        group->sc()->pout() << "DBG add square p=" << origin << " dx=" << dx << " dy=" << dy << pgtsEndLine;
    ShapeRectangle* r = inGroup<ShapeRectangle>(group);
    if (!r) return nullptr;
    r->init(origin, dx, dy, number);
    return addShapeFilter(r, flags, clip);
}

// geometry is the caller's slot for the tag, passed by reference: the first shape creates it with
// its links to the lights, and later shapes only add themselves. If creation fails the slot stays
// null and the next shape tries again.
void OsMesh::addPortals(Shape* shape, Mesh::SurfaceSkyportals* portals, ObjectHolder& holder,
                        SkyportalGeometry*& geometry) {
    if (!shape || !portals || portals->entries.empty()) return;
    if (!geometry) {
        geometry = holder.allocShapeSelection();
        if (!geometry) return;
        geometry->init(holder);
        for (const Mesh::SurfaceSkyportals::Entry& e : portals->entries) {
            // The link's type is the kind + 2: kind 0 sends the light's photons through the
            // portal, kind 1 its caustics; a later kind makes a link no photon pass looks for.
            // A kind below 0 would make the portal a light entry: it makes no link.
            if (e.kind < 0 || e.kind > 0x7ffffff0) continue;
            // The upper limit on the kind above keeps this addition clear of the largest 32-bit
            // int.
            const CrossLinkType type = static_cast<CrossLinkType>(e.kind + 2);
            if (CrossLink* link = holder.allocCrossMatchPortal(geometry, e.light.c_str(), type))
                link->weight = e.importance;
        }
    }
    if (SkyportalEntry* slot = geometry->alloc()) slot->shape = shape;
}

// Prepares the maps, then walks the mesh triangle by triangle. The first triangle of a polygon
// settles its flags, material and normal map, and the others reuse them. Each shape made may
// become a render object, a light entry and a portal. Maps that shapes point to are linked to the
// group after the walk.
void OsMesh::addGeometry(MeshProcessor* processor, int flags) {
    if (!group || !processor || !processor->pointsMap || !processor->mesh) return;
    const MeshExt* mesh = processor->mesh;
    LemInfo lem;
    earlyInitLemInfo(lem, processor, flags);
    MeshTriteratorBase* it = processor->getTriterator();
    if (!it) return;
    const uint32_t meshTagFlags = mesh->getTagsFlags();
    // Points that never move need no blur. The bit passes into every polygon's flags and sends
    // allocMbTriangle straight to its static path.
    if (!processor->pointsMap->isAnimated()) flags |= OSMESH_NO_MB;

    vmaps_info maps;
    maps.points.link.assign(processor->points);
    maps.normals.link.assign(processor->normals);
    CompressedNormals* compressed = nullptr;
    if ((meshTagFlags | uint32_t(flags)) & polySmooth) {
        // Smoothing groups the polygons by smoothing group; the mesh keeps its own groups.
        int* groups = processor->storePolyGroups();
        // Runs between storing and restoring the groups, because it works on the temporary
        // grouping.
        compressed = processor->createCompressedNormals(normalsCompression);
        processor->restorePolyGroups(groups);
        if (compressed) {
            maps.smoothing.link.assign(compressed->normals);
            maps.compressedIndex = compressed->index;
        }
    }
    if ((meshTagFlags | uint32_t(flags)) & polyDisplaced)
        vmapLinkTo(maps.displace.link, processor->createDisplaceMap(flags));
    // Numbering starts at the processor's shift, not at 0, and must then advance by one for each
    // triangle of the mesh, drawn or not.
    maps.triangleNumber = processor->uvIndexShift;

    const uint64_t tagCount = mesh->tagCount();
    // One portal geometry per tag, made by the tag's first shape.
    std::vector<SkyportalGeometry*> portalGeometry(tagCount ? tagCount : 1, nullptr);
    uint64_t portalTag = 0;
    const MeshPolygon* polys = processor->polys();
    const Mesh::TagInfo* tag = &Mesh::TagsHolder::defaultTag();
    CompiledMaterialExt empty;
    const CompiledMaterialExt* entry = &empty;
    // What the polygon's objects are drawn with: its entry's, or the switch's faces.
    Surface* surface = nullptr;
    Blend* blend = nullptr;
    const Texture* clip = nullptr;
    int32_t sideTags[2] = {0, 0};
    LemInfo::LemInfoEntry* lemEntry = nullptr;
    OsSurfaceSwitch* sw = surfaceSwitch;
    // A side tag that is negative or past the last material uses material 0, and an empty entry
    // when there are no materials at all.
    auto sideEntry = [&](int t) -> const CompiledMaterialExt& {
        return t >= 0 && uint64_t(t) < materials.count ? materials.entries[t]
                                                       : (materials.count ? materials.entries[0] : empty);
    };
    // If no material clips, polygons sent through the switch are not wrapped in a clip shape.
    bool anyClip = false;
    for (uint64_t i = 0; i < materials.count; ++i)
        anyClip = anyClip || materials.entries[i].clip;
    // These hold for a whole polygon: they are set at its first triangle and read again for the
    // rest.
    int polyFlags = 0;
    bool hidden = false, emits = false;
    VertexVecMap* smoothing = maps.smoothing.map();
    VertexVecMap* meshNormals = maps.normals.map();

    it->reset();
    while (it->polyIndex < it->polyCountTotal()) {
        const MeshPolygon& poly = polys[it->polyIndex];
        const bool firstOfPolygon = it->triangleIndex == 0;
        if (firstOfPolygon) {
            // A tag out of range counts as tag 0. With no tags at all the index is still 0, which
            // is why portalGeometry has at least one element.
            const int64_t tagIndex = poly.tag >= 0 && uint64_t(poly.tag) < tagCount ? poly.tag : 0;
            tag = &mesh->tagOrDefault(tagIndex);
            portalTag = uint64_t(tagIndex);
            entry = uint64_t(tagIndex) < materials.count ? &materials.entries[tagIndex]
                                                         : (materials.count ? &materials.entries[0] : &empty);
            int sides[2];
            const int backOutOfRange = processor->tagsGetSideIds(it->polyIndex, sides);
            // Starts afresh from the caller's and the tag's flags, so nothing set for the previous
            // polygon carries over.
            polyFlags = flags | int(tag->getFlags());
            if (entry->materialFlags & materialReadsCorners) polyFlags |= polyNumbered;
            if (poly.flags & 0x40) polyFlags |= polyHidden;
            // The last test reads bits 16 and 17 of backSideFlags as one number: 0x20000 gives 2
            // and makes the polygon double-sided.
            if ((poly.flags & 0x4) || backOutOfRange || ((entry->backSideFlags >> 16) & 3) == 2)
                polyFlags |= polyDoubleSided;
            // Must come after every line that can set the bit, because this polygon flag overrides
            // them all.
            if (poly.flags & 0x80) polyFlags &= ~polyDoubleSided;
            hidden = (polyFlags & polyHidden) != 0;
            emits = entry->light != nullptr;
            lemEntry = emits ? lem.entry(uint64_t(tagIndex)) : nullptr;
            surface = entry->surface;
            blend = entry->blend;
            clip = entry->clip;
            sideTags[0] = sides[0];
            sideTags[1] = sides[1];
            // Every polygon goes through the switch here, even one whose sides agree. The switch's
            // rows are stored by triangle number, so the shapes must be numbered.
            if (sw && (flags & OSMESH_USE_SURFACE_MAP)) {
                surface = sw;
                blend = sw->blendFace();
                clip = anyClip ? sw->textureFace() : nullptr;
                polyFlags |= polyNumbered;
            } else if (sw && (sides[0] != tagIndex || sides[0] != sides[1])) {
                // Front and back tags differ: what the two sides share is used directly, the
                // rest goes through the switch, which picks by the side of the hit.
                const CompiledMaterialExt& front = sideEntry(sides[0]);
                const CompiledMaterialExt& back = sideEntry(sides[1]);
                // Each part is decided separately. If front and back share a surface but differ in
                // blend, the surface is used directly and only the blend comes from the switch,
                // which is enough to need numbering.
                surface = front.surface == back.surface ? front.surface : sw;
                blend = front.blend == back.blend ? front.blend : sw->blendFace();
                clip = front.clip == back.clip ? front.clip : sw->textureFace();
                if (surface == sw || blend == sw->blendFace() || (clip && clip == sw->textureFace()))
                    polyFlags |= polyNumbered;
            }
            // Assigned for every polygon, so a tag without a vector normal map clears the one left
            // by the polygon before.
            VertexMap* tn = vmapOf(tag->normalMap);
            maps.tagNormals = tn ? tn->isVecMap() : nullptr;
        }

        // Corners in the iterator's order (reversed polygons reversed), with their corner rows.
        const int64_t* tri = it->polyTriangle();
        uint64_t corners[2][3], normalIndex[3];
        bool haveNormals = true;
        for (int j = 0; j < 3; ++j) {
            // A reversed polygon swaps the first and last corner: positions 0, 1, 2 are read as 2,
            // 1, 0.
            const int64_t pos = tri[it->reversed ? 2 - j : j];
            const uint64_t point = poly.indices[pos];
            const uint64_t corner = it->polyIndexDoubleSided(j, 0);
            corners[0][j] = point;
            corners[1][j] = corner;
            // The choice has to follow the same precedence as normalMapFor, since a row number is
            // valid only in the map it was worked out for. The compressed index is looked up by
            // the position in the polygon: offset 8 and position 2 read element 10. One corner
            // without a source leaves the triangle without normals.
            if (maps.tagNormals)
                normalIndex[j] = rowFor(maps.tagNormals, point, corner);
            else if ((polyFlags & polySmooth) && maps.compressedIndex)
                normalIndex[j] = maps.compressedIndex[uint64_t(it->faceCornerOffset + pos)];
            else if ((polyFlags & polySmooth) && smoothing)
                normalIndex[j] = rowFor(smoothing, point, corner);
            else if (!(polyFlags & polySmooth) && meshNormals)
                normalIndex[j] = rowFor(meshNormals, point, corner);
            else
                haveNormals = false;
        }

        Shape* shape = nullptr;
        // A material that reads UVs or other per-corner data finds them by the hit triangle's
        // number and corner weights, which a rectangle does not give: its quads stay triangles.
        if (firstOfPolygon && (polyFlags & polyRectangle) && (emits || !hidden) && poly.count == 4 &&
            !(entry->materialFlags & materialReadsCorners) && poly.isRectangle(processor, 0.5f, 0.0001f)) {
            vec p0, p3, p1;
            processor->getpos(poly.indices[0], &p0, 0.5f);
            processor->getpos(poly.indices[3], &p3, 0.5f);
            processor->getpos(poly.indices[1], &p1, 0.5f);
            shape = allocSquare(p0, p3, p1, polyFlags, clip, maps.triangleNumber);
            // The rectangle stands for both triangles of the quad: the triangles after it keep
            // the numbers of their rows in the per-corner maps.
            maps.triangleNumber += uint64_t(poly.count - 2) - 1;
            // Skips the quad's second triangle. The number has grown by 4 - 2 - 1 = 1 above and
            // grows by 1 at the end of the loop, 2 in total for the two triangles.
            it->nextPoly();
        } else {
            // A hidden polygon without a light makes no shape, yet the iterator and the triangle
            // number still advance.
            if (emits || !hidden)
                shape = allocTriangle(mesh, corners, maps, haveNormals ? normalIndex : nullptr, polyFlags,
                                      *tag, clip);
            it->next();
        }
        // A material that could not be compiled leaves its polygons out: an object without a
        // surface cannot be shaded.
        if (shape) {
            ShapeObject* object = nullptr;
            if (!hidden && surface) object = group->addObject(shape, surface, blend, entry->extrasFlags);
            // Hidden polygons enter the light's group too, with no object. Once the group is full,
            // further shapes are still drawn but get no entry.
            if (lemEntry && lemEntry->group && lemEntry->count < lemEntry->capacity) {
                LightShapeGroupEntryInfo& slot = lemEntry->group->entries[lemEntry->count++];
                slot.shape = shape;
                slot.texture = entry->light;
                // The object's extras lead a hit on it to its share of the light.
                if (object) group->allocObjectExtras(object, extrasLightEntry, &slot);
            }
            if (sw) sw->setRow(maps.triangleNumber, sideTags);
            addPortals(shape, tag->skyportals.get(), *group, portalGeometry[portalTag]);
        }
        // Counts triangles that made no shape as well; otherwise all later ones would read the
        // wrong rows of the per-corner maps.
        ++maps.triangleNumber;
    }

    if (Scene* scene = group->sc())
        if (*scene->debug() & debugMeshShapes) scene->pout() << "DBG OsMesh::cleanup" << pgtsEndLine;
    // maps.compressedIndex was taken from this object, so it may go only now that the loop has
    // stopped reading it.
    delete compressed;
    // The displacement map is not in the list because displaced shapes receive sampled corners,
    // not the map.
    for (vmaps_info::Slot* s : {&maps.points, &maps.normals, &maps.smoothing})
        if (s->used) group->secondLinks.add(s->link, 0);
    // Closes what earlyInitLemInfo opened, after the loop has filled the light groups and their
    // counts are final.
    lateInitLemInfo(lem);
}
