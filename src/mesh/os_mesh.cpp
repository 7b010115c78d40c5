// The mesh object set: construction, the order of work when a mesh is added, and the placed points.
#include "mesh/os_mesh.h"

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "mesh/surface_switch.h"
#include "mesh/vmap_derived.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"

namespace {

// Preprocessing bits of the mesh settings.
enum : int {
    // Each of the bits 0x1, 0x2 and 0x4 starts the alignment by itself; 0x8 only chooses its
    // tolerance and does nothing alone.
    preAlign = 0x1,
    preAlignWithRaytrace = 0x2,
    preAlignDoubleSidedOnly = 0x4,
    preAlignFindDuplicatePoints = 0x8,
    // Either of these two bits starts the duplicate removal; 0x20 also brings in the configured
    // distance.
    preRemoveDuplicates = 0x10,
    preRemoveDuplicatePoints = 0x20,
};

// The comparison is exact, so axes that differ from the identity by mere rounding take the
// transforming path in copyPointsVmap.
bool isIdentity(const axis& a) {
    return a.r[0] == vec(1, 0, 0) && a.r[1] == vec(0, 1, 0) && a.r[2] == vec(0, 0, 1);
}

} // namespace

OsMesh::MaterialUpdateData::MaterialUpdateData(const OsMeshAddInfoBase& placement, Mesh::TagsHolder* holder)
    : info(placement), tags(holder) {
    if (tags) tags->addUse();
}

OsMesh::MaterialUpdateData::~MaterialUpdateData() {
    if (tags) tags->dropUse();
}

OsMesh::OsMesh(OsMeshConfig* cfg, MShaderNode* shaderNode) : config(cfg), node(shaderNode) {
    if (config) config->increaseUseCount();
    if (node) node->addUse();
}

// The surface switch and the array of node extras belong to this set alone and are deleted; node,
// update data and configuration are shared, so only this set's use is given back.
OsMesh::~OsMesh() {
    delete surfaceSwitch;
    surfaceSwitch = nullptr;
    delete[] nodeExtras;
    nodeExtras = nullptr;
    vmaps.free();
    if (node) node->dropUse();
    if (updateData) updateData->dropUse();
    pgDrop(config);
}

void OsMesh::updateSettings(OsMeshConfig* cfg, MShaderNode* shaderNode) {
    if (cfg != config) pgReplace(config, cfg);
    if (shaderNode != node) {
        // The new node gets its use before the old one loses its own, so a node kept alive only
        // through the old one survives the exchange.
        if (shaderNode) shaderNode->addUse();
        if (node) node->dropUse();
        node = shaderNode;
    }
}

VmapLink OsMesh::findVmap(const char* name) const {
    return vmaps.find(name);
}

void OsMesh::addVmap(const char* name, VertexMap* map, char perCorner) {
    if (!map) return;
    // The kind is set before the map is stored, so a later findVmap meets a map that already knows
    // how it is indexed.
    map->setIndexKind(perCorner ? VertexMap::indexPerCorner : VertexMap::indexPerPoint);
    VmapLink link;
    vmapLinkTo(link, map);
    vmaps.add(link, name);
}

VertexVecMap* OsMesh::copyPointsVmap(const VertexVecMap* points, const vec& position, const axis& axes) {
    if (!points) return nullptr;
    // Nothing moves the points: a plain copy.
    if (position == vec(0, 0, 0) && isIdentity(axes) && pointsPrecalculation == 0)
        return MeshProcessor::precalculateVertexMap(0, points);
    // The view takes a use of the points for as long as it lives.
    VertexMapTransform* view = new VertexMapTransform(const_cast<VertexVecMap*>(points), position, axes);
    // The link holds a use of the view while the points are read through it into the stored copy.
    VmapLink viewLink;
    vmapLinkTo(viewLink, view);
    return MeshProcessor::precalculateVertexMap(pointsPrecalculation, view);
}

// Saves what a later material update needs, attaches, preprocesses the mesh in place, and then
// leaves the building to the processor overload.
int OsMesh::addObjects(ObjectHolder* target, MeshExt* mesh, const OsMeshAddInfo& info, char keepExisting) {
    if (!target || !mesh) return 0;
    // Attaching empties the group, which drops the set it held: this set may be that one.
    UseHold self(this);
    if (mesh->tags) {
        MaterialUpdateData* data = new MaterialUpdateData(info, mesh->tags);
        data->addUse();
        if (updateData) updateData->dropUse();
        updateData = data;
    }
    // Must come before the call at the end, because the processor overload adds nothing while the
    // set has no group.
    target->attachObjectSet(this);

    // Without a configuration no bit is set and the mesh is taken as it is.
    const int pre = config ? config->mesh.preprocessFlags : 0;
    if (pre & (preRemoveDuplicates | preRemoveDuplicatePoints)) {
        // Merging points needs a distance; the configured one serves, exact positions otherwise.
        const double tolerance = (pre & preRemoveDuplicatePoints) && config
                                     ? double(config->mesh.preprocessDuplicatePointTolerance)
                                     : 0.0;
        // Runs ahead of the alignment, which therefore works on the mesh with its duplicates
        // already removed.
        mesh->removeDuplicates(0, 0, tolerance);
    }
    if (pre & (preAlign | preAlignWithRaytrace | preAlignDoubleSidedOnly)) {
        Scene* scene = target->sc();
        // The host is passed only when the raytrace bit is set and the group belongs to a scene;
        // otherwise the alignment gets null.
        RenderHost* instance = (pre & preAlignWithRaytrace) && scene ? &scene->instance() : nullptr;
        // Without the 0x8 bit the value is negative, unlike the 0.0 above, which still matches
        // exact positions.
        const double tolerance = (pre & preAlignFindDuplicatePoints) && config
                                     ? double(config->mesh.preprocessDuplicatePointTolerance)
                                     : -1.0;
        mesh->align(instance, tolerance, (pre & preAlignDoubleSidedOnly) ? 1 : 0);
    }
    // Made only now, so that it is built on the preprocessed mesh.
    MeshProcessor processor(*mesh);
    return addObjects(&processor, info, keepExisting);
}

// The steps depend on each other: points are placed first, the decompressed maps decide about the
// surface switch, and the materials are installed before the geometry is added. A return of 1 does
// not mean that anything was added.
int OsMesh::addObjects(MeshProcessor* processor, const OsMeshAddInfo& info, char keepExisting) {
    if (!processor || !processor->pointsMap || !group) return 1;
    processor->reverseFacing = (info.flags & OSMESH_FLIP_NORMALSIDE) != 0;
    processor->setPoints(copyPointsVmap(processor->pointsMap, info.position, info.axes));
    // Tested again because copyPointsVmap may give null.
    if (!processor->pointsMap) return 1;
    if (processor->vmaps) {
        if (MeshTriteratorBase* it = processor->getCachedTriterator())
            it->decompressVmaps(*processor->vmaps, &vmaps);
    }
    int flags = int(info.flags);
    // One map with a side bit is enough to force the surface switch. The loop has to follow the
    // decompression, which may have put such a map into vmaps.
    for (VertexMapLinksHolder::Node* n = vmaps.first(); n; n = n->next) {
        const VertexMap* m = vmapOf(n->value);
        if (m && (m->flags & VertexMap::sideMask)) flags |= OSMESH_USE_SURFACE_MAP;
    }
    createSurfaceSwitch(processor, (flags & OSMESH_USE_SURFACE_MAP) ? 1 : 0);
    MaterialList list;
    compileSurfaces(list, processor->mesh ? processor->mesh->tags : nullptr, info);
    replaceSurfaces(list, info, keepExisting);
    addGeometry(processor, flags);
    vmaps.flush();
    return 1;
}

// The leading :: calls the free function; without it the name would find this method itself.
void OsMesh::createSurfaceSwitch(MeshProcessor* processor, char force) {
    ::createSurfaceSwitch(surfaceSwitch, processor, force, &materials);
}

// Passes 0 for keepExisting, so objects already in the group take the new materials.
void OsMesh::updateSurfaces(const Mesh::TagsHolder* tags, const OsMeshAddInfoBase& info) {
    MaterialList list;
    compileSurfaces(list, tags, info);
    replaceSurfaces(list, info, 0);
}

void OsMesh::updateMaterials(int flags) {
    if (!(flags & 1) && group) {
        if (Scene* scene = group->sc()) {
            OsMeshConfig* fresh = new OsMeshConfig(scene->sett());
            // This use holds the fresh configuration during the exchange. It is dropped right
            // after, leaving the one the member holds.
            fresh->increaseUseCount();
            pgReplace(config, fresh);
            fresh->decreaseUseCount();
        }
    }
    // Before a first add of a mesh with tags there is nothing to recompile, though the
    // configuration may already have been renewed above.
    if (!updateData || !group) return;
    // Keeps tags and placement alive through the recompile, even if updateData is replaced
    // meanwhile.
    UseHold keep(updateData);
    updateSurfaces(updateData->tags, updateData->info);
}
