// The mesh of the selected layer of a LightWave object: polygons, polygon tags and the
// per-point and per-corner vertex maps handed to the mesh once loading ends.
#include "lightwave/object/lwo2_layer.h"

#include <cfloat>
#include <new>

#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_loader.h"
#include "scene/vmap_kinds.h"

// The values are null once takeValues has handed them on, and then there is nothing to release.
Lwo2VertexMap::~Lwo2VertexMap() {
    if (values) values->dropUse();
}

// The old values are released first, so a caller that still needs them must take them out
// beforehand, as build_vmad does.
bool Lwo2VertexMap::allocVertexMap(int dimension, uint64_t count) {
    if (values) values->dropUse();
    values = new (std::nothrow) VmapNDim;
    if (!values) return false;
    values->resize(dimension, count);
    // An empty map is valid: with no dimension or no rows there is nothing to allocate, so ok() is
    // not consulted.
    if (dimension > 0 && count > 0 && !values->ok()) return false;
    values->set(FLT_MAX);
    return true;
}

// Clears the member so that the destructor does not release the values too. The caller must pass
// them on or drop them.
VmapNDim* Lwo2VertexMap::takeValues() {
    VmapNDim* v = values;
    values = nullptr;
    return v;
}

// The layer holds one use of the mesh from the start, and releaseMesh gives back exactly that one.
Lwo2Layer::Lwo2Layer(const OsLwo2Loader* owner) : loader(owner), mesh(new MeshExt) {
    mesh->addUse();
}

Lwo2Layer::~Lwo2Layer() {
    delete[] shift;
    releaseMesh();
}

// Nulling the pointer makes a second call harmless and tells the other methods that there is no
// mesh to work on.
void Lwo2Layer::releaseMesh() {
    if (mesh) mesh->dropUse();
    mesh = nullptr;
}

// The corner table describes the polygons of the mesh being released, so it has to go as well.
void Lwo2Layer::discard() {
    releaseMesh();
    vmaps.clear();
    delete[] shift;
    shift = nullptr;
}

// The record joins the list only after its values are allocated, so a null result leaves the list
// as it was. The returned pointer stays valid while the list grows, because the list holds
// pointers to records and not the records themselves.
Lwo2VertexMap* Lwo2Layer::addVmap(const char* name, int32_t type, uint64_t count, int dimension,
                                  char perCorner) {
    std::unique_ptr<Lwo2VertexMap> record(new (std::nothrow) Lwo2VertexMap);
    if (!record || !allocValues(*record, dimension, count)) return nullptr;
    record->name = name;
    record->type = type;
    record->perCorner = perCorner;
    vmaps.push_back(std::move(record));
    return vmaps.back().get();
}

bool Lwo2Layer::buildMesh(const unsigned char* data, const unsigned char* end, bool lwob) {
    if (!mesh) return true;
    // Counting pass; it also proves that every polygon lies inside the chunk, so the filling pass
    // reads nothing unchecked and a cut polygon changes nothing.
    LwoCursor c(data, end);
    uint64_t count = 0;
    while (!c.atEnd()) {
        uint32_t n = c.vx();
        // The failure test stops a large corner count from running on long after the data has
        // ended.
        for (uint32_t k = 0; k < n && !c.failed(); ++k)
            c.vx();
        if (lwob) c.vx();
        if (c.failed()) return false;
        ++count;
    }
    // The table holds row offsets for the old polygons; build_vmad makes a new one when it next
    // needs it.
    delete[] shift;
    shift = nullptr;
    mesh->allocPolys(count);
    LwoCursor f(data, end);
    for (uint64_t i = 0; i < count; ++i) {
        MeshPolygon& poly = mesh->polys[i];
        int n = static_cast<int>(f.vx());
        poly.makeGon(n, &mesh->polyVertexAllocator);
        // Unlike a failure in the counting pass, this return comes after the old polygons have
        // been replaced.
        if (poly.count < n) return false; // no memory for the corners
        for (int k = 0; k < n; ++k)
            poly.indices[k] = f.vx();
        if (lwob) poly.tag = static_cast<int32_t>(f.vx()) - 1;
    }
    return true;
}

// A SURF chunk first sets every tag to 0, so polygons it does not list lose an earlier tag: tags
// 5, 6, 7 followed by a chunk naming only polygons 0 and 2 leave polygon 1 at 0. PART has no such
// reset. Entries before a cut one stay applied.
bool Lwo2Layer::set_PTAG(const unsigned char* data, const unsigned char* end, int32_t type) {
    const bool surf = type == lwoId("SURF"), part = type == lwoId("PART");
    if (surf && mesh)
        for (uint64_t i = 0; i < mesh->polyCount; ++i)
            mesh->polys[i].tag = 0;
    LwoCursor c(data, end);
    const uint64_t polyCount = mesh ? mesh->polyCount : 0;
    while (!c.atEnd()) {
        uint32_t poly = c.vx();
        int32_t value = static_cast<int32_t>(c.u2());
        if (c.failed()) return false;
        // Skipped only after both fields are read, so the cursor stands at the next entry. Without
        // a mesh the count is 0, every entry ends here and the null pointer is never used.
        if (poly >= polyCount) continue;
        if (surf) mesh->polys[poly].tag = value;
        if (part) mesh->polys[poly].group = value;
    }
    return true;
}

// The size is charged to the loader before any memory is taken, so a refusal costs nothing. Two
// values for each of five points are charged as 2 * 5 * 4 = 40 bytes.
bool Lwo2Layer::allocValues(Lwo2VertexMap& record, int dimension, uint64_t count) {
    const uint64_t bytes = static_cast<uint64_t>(dimension > 0 ? dimension : 0) * count * sizeof(float);
    if (!loader->chargeValues(bytes)) return false;
    return record.allocVertexMap(dimension, count);
}

// The map gets one row per point known at this moment, so the points must be loaded first;
// otherwise it has no rows and every entry is skipped. Points the entries do not name keep the
// unset mark.
bool Lwo2Layer::build_vmap(const char* name, int32_t type, int dimension, const unsigned char* entries,
                           const unsigned char* end) {
    if (loader->flags & OsLwo2Loader::flagNoVmaps) return true;
    VertexVecMap* points = mesh ? mesh->pointsMap() : nullptr;
    const uint64_t rows = points ? points->size : 0;
    Lwo2VertexMap* record = addVmap(name, type, rows, dimension, 0);
    if (!record) return false;
    VmapNDim* values = record->values;

    // V is turned over, 0.75 becoming 0.25. The dimension is tested because a map with one value
    // has no second one to flip.
    const bool flipV = type == lwoId("TXUV") && dimension >= 2;
    VmapSampleBuffer<double> v(dimension);
    LwoCursor c(entries, end);
    while (!c.atEnd()) {
        uint32_t point = c.vx();
        for (int k = 0; k < dimension; ++k)
            v[k] = c.f4();
        if (c.failed()) return false;
        if (point >= rows) continue;
        if (flipV) v[1] = 1.0 - v[1];
        values->storeSample(point, 0, v.get());
    }
    return true;
}

// Needs a mesh, which build_vmad checks first. Polygons of 3, 2 and 3 corners give 6 rows.
uint64_t Lwo2Layer::cornerRows() const {
    MeshPolygon::Stats s;
    mesh->stats(s);
    return s.faceCorners;
}

bool Lwo2Layer::build_vmad(const char* name, int32_t type, int dimension, const unsigned char* entries,
                           const unsigned char* end) {
    if ((loader->flags & OsLwo2Loader::flagNoVmaps) || !mesh) return true;
    Lwo2VertexMap* record = nullptr;
    for (const auto& m : vmaps)
        if (m->type == type && s2n_strcmp(m->name.c_str(), name) == 0) {
            record = m.get();
            break;
        }
    const uint64_t rows = cornerRows();
    // Gives the row of each polygon's first corner. With 3, 2 and 3 corners the third polygon
    // starts at row 3.
    if (!shift) shift = mesh->getPolyShiftTable();
    if (record) {
        // Taken out before the allocation, which would otherwise release the values that are about
        // to be copied.
        VmapNDim* old = record->takeValues();
        bool made = allocValues(*record, dimension, rows);
        if (made && old) {
            // Every corner starts with its point's per-point value. A map that is per corner
            // already keeps its rows as they are (its rows name corners, not points).
            if (record->perCorner)
                for (uint64_t r = 0; r < rows && r < old->rows; ++r)
                    record->values->copyRow(r, old, r);
            else
                for (uint64_t p = 0; p < mesh->polyCount; ++p) {
                    const MeshPolygon& poly = mesh->polys[p];
                    // Such a polygon has no rows of its own, so writing its corners would
                    // overwrite those of another polygon.
                    if (poly.count < 3) continue;
                    // Corner indices come from the file and may lie beyond the old rows; those
                    // corners stay unset.
                    for (int32_t k = 0; k < poly.count; ++k)
                        if (poly.indices[k] < old->rows)
                            record->values->copyRow(shift[p] + k, old, poly.indices[k]);
                }
        }
        // Released whether or not the new values could be allocated, since the record no longer
        // holds them.
        if (old) old->dropUse();
        record->perCorner = 1;
        if (!made) return false;
    } else {
        record = addVmap(name, type, rows, dimension, 1);
        if (!record) return false;
    }

    const bool flipV = type == lwoId("TXUV") && dimension >= 2;
    VmapSampleBuffer<double> v(dimension);
    LwoCursor c(entries, end);
    while (!c.atEnd()) {
        uint32_t point = c.vx();
        uint32_t polygon = c.vx();
        for (int k = 0; k < dimension; ++k)
            v[k] = c.f4();
        if (c.failed()) return false;
        if (flipV) v[1] = 1.0 - v[1];
        if (polygon >= mesh->polyCount) continue;
        const MeshPolygon& poly = mesh->polys[polygon];
        if (poly.count < 3) continue;
        // Goes on after a match, so a polygon that names the point twice gets the value at both
        // corners. For point 2 of a polygon {1, 4, 2} starting at row 3, the row written is 3 + 2
        // = 5.
        for (int32_t k = 0; k < poly.count; ++k)
            if (poly.indices[k] == point) record->values->storeSamples(shift[polygon] + k, 1, v.get());
    }
    return true;
}

void Lwo2Layer::attach_vmaps_to_mesh(Lwo2NormalMapReceiver& object) {
    for (const auto& m : vmaps) {
        if (!m->values) continue;
        t_string meshName;
        OsLwo2Loader::build_uvname(m->name.c_str(), m->type, meshName);
        if (m->type == lwoId("NORM")) {
            object.addNormVmap(meshName.c_str(), m->takeValues());
            continue;
        }
        // Has to come before the handover, which leaves the record's pointer null.
        m->values->setIndexKind(m->perCorner ? VertexMap::indexPerCorner : VertexMap::indexPerPoint);
        // The values then stay with their record and are released when the list is cleared below.
        if (!mesh) continue;
        // The mesh's link takes the values' first use; the record lets go of them.
        VmapLink link;
        vmapLinkTo(link, m->takeValues());
        mesh->vmaps()->add(link, meshName.c_str());
    }
    vmaps.clear();
}

// Without a points map the limit is 0, so the first polygon with a corner is reported. Polygons
// below three corners are checked too. When the result is -1, point is left untouched.
int64_t Lwo2Layer::findBadPolygon(uint64_t& point) const {
    if (!mesh) return -1;
    VertexVecMap* points = mesh->pointsMap();
    const uint64_t rows = points ? points->size : 0;
    for (uint64_t p = 0; p < mesh->polyCount; ++p) {
        const MeshPolygon& poly = mesh->polys[p];
        for (int32_t k = 0; k < poly.count; ++k)
            if (poly.indices[k] >= rows) {
                point = poly.indices[k];
                return static_cast<int64_t>(p);
            }
    }
    return -1;
}
