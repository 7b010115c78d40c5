// The object set of one LightWave object item: the object file read once, the mesh with its
// surfaces, clips and vertex maps, placed where the item stands.
#include "lightwave/object/os_lwo2.h"

#include "cext/cext_fsm.h"
#include "cext/file_path_holder.h"
#include "core/terminate_request.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/scene/lw_items.h"
#include "mesh/mesh_ext.h"
#include "mesh/vmap_derived.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "script/script_symbol.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"

namespace {

bool identityAxes2(const axis& a) {
    return a.r[0] == vec(1, 0, 0) && a.r[1] == vec(0, 1, 0);
}

} // namespace

OsLwo2::OsLwo2(oslwo_config* cfg, MShaderNode* shaderNode) : OsLwob(cfg, shaderNode), source(*this) {}

OsLwo2::~OsLwo2() {
    free();
}

void OsLwo2::free() {
    if (mesh) mesh->dropUse();
    mesh = nullptr;
    pointsLink.release();
    if (surfaceInfo) surfaceInfo->dropUse();
    surfaceInfo = nullptr;
    if (updateData) updateData->dropUse();
    updateData = nullptr;
    clips.free();
}

LwPlugin* OsLwo2::wport() const {
    return nullptr;
}

bool OsLwo2::debug() const {
    return scene && (scene->instance().debugFlags & AnimScene::debugImporting);
}

PGTextStream* OsLwo2::debugStream() const {
    return debug() ? &scene->instance().out() : nullptr;
}

// ---------------------------------------------------------------- placement and settings

void OsLwo2::setPosOri(const vec& position, const axis& axes) {
    placement.position = position;
    axis a = axes;
    if (!lwMark)
        for (vec& r : a.r)
            r = vec(-r.x, -r.y, -r.z);
    a.get_lengths(&placement.scale);
    // A degenerate row stays zero rather than turning into NaN.
    for (vec& r : a.r) {
        const float length = r.length();
        if (length > 0.0f) r *= 1.0f / length;
    }
    placement.axes = a;
}

void OsLwo2::setShadowFlags(int32_t flags) {
    int32_t word = flags;
    const oslwo_config* c = lwConfig();
    if ((flags & 0x10000) && c && c->lw.unseenByRaysAffectsGI) word |= 0x40000;
    if ((flags & 0x20000) && c && c->unseenByCameraHidesDirect) word |= 0x100;
    shadowFlags = word;
}

void OsLwo2::setMatteObject(const rgb& colour, bool on) {
    matteColor = colour;
    matteByte = static_cast<uint8_t>(on ? (matteByte | 1) : (matteByte & ~1));
}

bool OsLwo2::identityPlacement() const {
    return placement.scale == vec(1, 1, 1) && identityAxes2(placement.axes);
}

void OsLwo2::addNormVmap(const char* name, VmapNDim* map) {
    if (!map) return;
    if (identityPlacement()) {
        addVmap(name, map, 1);
        return;
    }
    axis m = placement.axes;
    m.dot_multiply(placement.scale);
    // The view holds the map.
    addVmap(name, new vmapf_norm_transform(map, m), 1);
}

VmapVecLink OsLwo2::findVecVmap(const char* name, int32_t type) const {
    t_string key;
    OsLwo2Loader::build_uvname(name ? name : "", type, key);
    VmapVecLink out;
    out.set(findVmap(key.c_str()));
    return out;
}

// ---------------------------------------------------------------- loading

MeshExt* OsLwo2::smartReLoad(float time, uint32_t hostId, const char* file, int layer, int32_t loadFlags) {
    // The object and its images are the scene file's own: its folders are searched (and when a
    // scene file's script named the object, only what its fence lets through is read).
    cextFencedReads fenced(readFence);
    SceneFileOpens sceneFiles;
    if (!mesh) {
        OsLwo2Loader loader(debugStream(), scene);
        loader.messages = scene ? &scene->instance().out() : nullptr;
        loader.flags |= loadFlags;
        const FilePathHolder* paths = scene ? scene->instance().paths() : nullptr;
        transformMode =
            static_cast<uint8_t>(smartLoadUntransformed(loader, time, hostId, file, layer, paths));
        MeshExt* loaded = loader.getMesh();
        // A file read through that gave no points for the layer: say so, or the import fails
        // without a reason. The loader names every other failure.
        const char* failure = loader.failure();
        if ((!loaded || !loaded->pointsMap()) && (!failure || !*failure) && loader.messages)
            *loader.messages << "!!! Cannot load LightWave object '" << shownText(file)
                             << "': it holds no points for layer " << layer << " (no geometry to import)"
                             << pgtsEndLine;
        if (!loaded) return nullptr;
        loaded->addUse();
        mesh = loaded;
        pointsLink.set(mesh->pointsMap());
        surfaceInfo = loader.surfaceInfo();
        if (surfaceInfo) surfaceInfo->addUse();
        vmaps.free();
        if (Lwo2Layer* l = loader.getLayer()) l->attach_vmaps_to_mesh(*this);
        clips.takeOver(loader.clips);
    }
    if (loadFlags & loadClipBitmaps) {
        Scene* render = scene ? scene->renderScene() : nullptr;
        const oslwo_config* c = lwConfig();
        const bool load = !wport() || !c || !c->lw.textureSystem;
        if (render) {
            if (const char* failed = clips.loadClipBitmaps(&render->bitmaps(), time, load, wport())) {
                // Stopped at the request to terminate: the script ends with the interruption's line.
                if (!terminate_request::pending())
                    render->pout() << "!!! Cannot load '" << shownText(failed) << "' needed by '"
                                   << shownText(file) << "'" << pgtsEndLine;
                return nullptr;
            }
        }
        clips.createCache();
    }
    return getTransformedMesh();
}

int OsLwo2::smartLoadUntransformed(OsLwo2Loader& loader, float time, uint32_t hostId, const char* file,
                                   int layer, const FilePathHolder* paths) {
    (void)time;
    (void)hostId;
    PGTextStream* dbg = debugStream();
    if (dbg) *dbg << "DBG smart lwo2 load" << pgtsEndLine;
    // Standalone the object always comes from its file.
    if (dbg) *dbg << "DBG lwo2 load" << pgtsEndLine;
    const int read = loader.read(file ? file : "", layer, paths);
    return read >= 1 && !(loader.flags & loadObjectSpace) ? 1 : 0;
}

MeshExt* OsLwo2::getTransformedMesh() {
    if (!mesh || !pointsLink.vecMap()) return nullptr;
    if (PGTextStream* dbg = debugStream()) *dbg << "DBG transform=" << int(transformMode) << pgtsEndLine;
    return placePoints(pointsLink.vecMap());
}

MeshExt* OsLwo2::placePoints(VertexVecMap* pointsMap) {
    if (!mesh || !pointsMap) return nullptr;
    if (transformMode == 0 || (placement.position == vec(0, 0, 0) && identityPlacement())) {
        // An earlier placement may have left a view: the kept points come back.
        if (mesh->pointsMap() != pointsMap) mesh->attachPointsVertexmap(pointsMap);
        return mesh;
    }
    axis m = placement.axes;
    m.dot_multiply(placement.scale);
    VertexVecMap* view =
        transformMode == 2
            ? static_cast<VertexVecMap*>(new VertexMapRevTransform(pointsMap, placement.position, m))
            : static_cast<VertexVecMap*>(new VertexMapTransform(pointsMap, placement.position, m));
    VmapLink link;
    vmapLinkTo(link, view);
    mesh->attachPointsVertexmap(link);
    return mesh;
}

// ---------------------------------------------------------------- surfaces and geometry

const VmapNDim* OsLwo2::Source::findVmap(const char* name, int linkFlags) const {
    return MShaderCompileContext::staticVmapOf(&set, group ? &group->secondLinks : nullptr, name, linkFlags);
}

const VmapVecLink* OsLwo2::Source::findNormalMap(const OsLwo2Surface* surface) const {
    if (!surface || surface->normalMapName.isEmpty()) return nullptr;
    set.normalScratch = set.findVecVmap(surface->normalMapName.c_str(), lwoId("NORM"));
    return set.normalScratch.vecMap() ? &set.normalScratch : nullptr;
}

void OsLwo2::prepareSource(AnimLwItem* item) {
    source.group = group;
    source.config = config;
    Lwo2SurfaceObject& o = source.object;
    o.dissolve = dissolve;
    o.shadowFlags = shadowFlags;
    o.alphaMode = alphaMode;
    o.identity = item ? static_cast<const void*>(item) : static_cast<const void*>(this);
    // Textures in object coordinates follow the object's placement; an instanced object's clones
    // filter the hit instead, and a matte object shows its matte colour.
    o.texture.toneNode = node;
    o.texture.placement = placement;
    o.texture.pivot = pivot;
    o.texture.instanceFlags = instanceFlags;
    o.texture.matteObject = (matteByte & 1) != 0;
    o.texture.matteColor = matteColor;
    if (const oslwo_config* c = lwConfig()) o.lw = c->lw;
    o.port = wport();
    // A surface's comment may name a script material: the script's symbols are the instance's
    // global table, which always holds script symbols.
    SymbolBaseHolder* globals = scene ? scene->instance().globalSymbols() : nullptr;
    o.symbols = static_cast<const SymbolHolder*>(globals);
    if (item) {
        AnimLwItem* null = item->is_ae_null();
        setItemClipMap(null ? static_cast<AnimNullLw*>(null)->clipMap.get() : nullptr);
    }
}

void OsLwo2::setItemClipMap(const OsLwo2TextureBloks* clipMap) {
    itemClip.clipMap = clipMap;
    itemClip.clips = scene ? &scene->clips : nullptr;
}

void OsLwo2::updateSurfaces(int32_t flags, float time, AnimLwItem* item) {
    (void)flags;
    if (!updateData || !group) return;
    prepareSource(item);
    lwo2UpdateSurfaces(source, updateData->tags, time, surfaceInfo, surfaceItem(), placement, scene,
                       debugStream());
    OsMesh::updateSurfaces(updateData->tags, updateData->info);
}

void OsLwo2::updateMaterials(int flags) {
    // The configuration is the scene's, which keeps its mesh part current: it is not made anew here.
    if (!updateData || !group) return;
    UseHold keep(updateData);
    prepareSource(nullptr);
    lwo2UpdateSurfaces(source, updateData->tags, scene ? scene->time : 0.0f, surfaceInfo, surfaceItem(),
                       placement, scene, debugStream());
    OsMesh::updateMaterials(flags | 1);
}

bool OsLwo2::surfacesFollowTime() const {
    if (!surfaceInfo) return false;
    if (surfaceInfo->envelopeCount() > 0) return true;
    for (const OsLwo2Surface* surface : surfaceInfo->surfaceTable)
        if (surface && surface->blokCount() > 0) return true;
    return false;
}

bool OsLwo2::hasLems() const {
    return updateData && updateData->tags && updateData->tags->hasLems();
}

void OsLwo2::addObjects(MeshExt* m, int32_t addFlags, float time, AnimLwItem* item) {
    if (!m || !m->pointsMap() || !group) return;
    PGTextStream* dbg = debugStream();
    normalsCompression = 1;
    pointsPrecalculation = 1;
    // Surfaces: one fresh slot per surface of the object, whatever the mesh had before.
    if (dbg) *dbg << "DBG updating surfaces" << pgtsEndLine;
    Mesh::TagsHolder* tags = m->checkTagsAlloc();
    tags->flushNameCache();
    tags->tags.copy(DynamicStackHolder<Mesh::TagInfo>());
    const uint64_t n = surfaceInfo ? surfaceInfo->surfaceTable.size() : 0;
    for (uint64_t i = n; i-- > 0;)
        tags->tags.getNew(i);
    prepareSource(item);
    lwo2UpdateSurfaces(source, tags, time, surfaceInfo, surfaceItem(), placement, scene, dbg);

    OsMeshAddInfo info;
    info.position = vec(0, 0, 0);
    info.axes = axis::identity();
    info.flags = static_cast<uint32_t>(addFlags);
    info.objectSet = this;
    ObjectHolder* target = group;
    target->openForAdding(1);
    OsMesh::addObjects(target, m, info, 0);
    target->closeForAdding(0);
}
