// The placed LightWave items: the moving base with motion channels and pivot, nulls, mesh objects
// and bones.
#include "lightwave/scene/lw_items.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "cext/cext_fsm.h"
#include "cext/file_path_holder.h"
#include "instance/embedded_scripts.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/os_lwo2.h"
#include "mesh/mesh_ext.h"
#include "scene/vertex_map.h"
#include "scene/vmap_kinds.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/scene.h"
#include "mesh/instance_templates.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// pi / 180 in single precision, as the scene files' angles are turned into radians.
const float degrees = 0.0174532924f;

void pausePreview(Scene* scene) {
    if (scene) scene->previewer().sceneNotify(AnimScene::previewChange, Previewer::notifyPause, nullptr);
}

} // namespace

axis lwUnitRows(axis a) {
    for (vec& r : a.r) {
        const float length = r.length();
        if (length > 0.0f) r *= 1.0f / length;
    }
    return a;
}

axis lwDegreesToAxis(vec const& hpb) {
    axis a;
    HPBrad2axis(hpb.x * degrees, hpb.y * degrees, hpb.z * degrees, &a);
    return a;
}

// ---------------------------------------------------------------- motion

void AnimObjectLw::setpivotr(vec const& hpb) {
    pivotRotation = lwDegreesToAxis(hpb);
}

void AnimObjectLw::getEnvelope(float t, AnimPosition& out, AnimPosLWExt* ext) const {
    out.pos = vec(0.0f, 0.0f, 0.0f);
    out.ax = axis::identity();
    if (channelCount < 3) return;
    auto value = [&](int c, float def) { return envelope.channel(c)->evalEnvelope(t, def); };
    out.pos = vec(value(0, 0.0f), value(1, 0.0f), value(2, 0.0f));
    if (channelCount >= 6) {
        axis turn;
        HPBrad2axis(value(3, 0.0f), value(4, 0.0f), value(5, 0.0f), &turn);
        out.ax = turn * pivotRotation;
    }
    if (channelCount >= 9) out.ax.dot_multiply(vec(value(6, 1.0f), value(7, 1.0f), value(8, 1.0f)));
    out.pos = out.pos - pivot * out.ax;
    if (ext) {
        ext->pivotRotation = pivotRotation;
        ext->pivot = pivot;
    }
}

// ---------------------------------------------------------------- nulls

AnimNullLw::~AnimNullLw() {}

void AnimNullLw::set_clipmap(OsLwo2TextureBloks* bloks) {
    clipMap.reset(bloks);
}

int AnimNullLw::addVertexMapTemplate(AnimAddData const& record, ObjectHolder* group) {
    // Only a LightWave host supplies the vertex map of instance points.
    (void)record;
    (void)group;
    return 1;
}

int AnimNullLw::add(AnimAddData const& record) {
    if (!activeItem()) return 1;
    pausePreview(record.scene);
    t_string name("n:");
    name += displayName();
    ObjectHolder* own = takeGroup(record, name.c_str(), false);
    if (!own) return 1;
    own->free();
    if (instanceTemplate.templateFlags & templateOnHostMap) addVertexMapTemplate(record, own);
    if (instanceOf)
        if (ShapeNode* node = instanceOf->getShapeNode()) {
            own->openForAdding(1);
            own->allocShNode(node, record.position, record.axes, nullptr, 1, nullptr);
            own->closeForAdding(0);
        }
    setFlag(flagAdded, true);
    return 1;
}

// ---------------------------------------------------------------- meshes

AnimMeshLw::~AnimMeshLw() {
    if (dissolve) dissolve->dropUse();
    if (objectSet) {
        // The set may outlive the item in its group: it keeps no pointer to the item's clip map.
        objectSet->setItemClipMap(nullptr);
        objectSet->dropUse();
    }
}

void AnimMeshLw::set_clipmap(OsLwo2TextureBloks* bloks) {
    AnimNullLw::set_clipmap(bloks);
    if (objectSet) objectSet->setItemClipMap(clipMap.get());
    // The cut is part of the render objects made from the mesh: they are made again.
    setDirtyFlagGeometry(true);
}

const char* AnimMeshLw::getDescription() {
    AnimLwItem::getDescription();
    description += " file '";
    description += objectFileName.c_str();
    description += "'";
    return description.c_str();
}

void AnimMeshLw::setString(const char* file) {
    AnimLwItem::setString(file);
    objectFileName.clone(file ? file : "");
    // Named by a scene file's script, the object is read under its fence, now and later.
    readFence = EmbeddedSceneScope::chunkFence();
    readRefused = false;
    // The layer's name, from a scan of the file's tags and layers.
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    if (!lw || objectFileName.isEmpty()) return;
    winstance& w = lw->instance();
    OsLwo2Loader loader((w.debugFlags & AnimScene::debugImporting) ? &w.out() : nullptr, lw);
    loader.flags = OsLwo2Loader::flagTagsOnly;
    SceneFileOpens sceneFiles;
    const unsigned long refusedBefore = cext_readRefusals().count;
    if (loader.read(objectFileName.c_str(), loadLayer, w.paths()) > 0) {
        layerName = loader.layerName;
        return;
    }
    if (readFence && cext_readRefusals().count != refusedBefore) {
        // The script's statement is warned of the refusal, which names the file and why; the file
        // is not "missing", and no later read takes it.
        readRefused = true;
        return;
    }
    // The item stays (a later load of the file may succeed), but a frame with it fails: the user
    // learns now which file and why, not only from the render.
    w.out() << "**! LightWave object '" << shownText(objectFileName.c_str()) << "' of the scene '"
            << shownText(lw->name.c_str()) << "' cannot be loaded: " << shownText(loader.failure())
            << "; a frame with it fails" << pgtsEndLine;
}

void AnimMeshLw::setdissolve(Envelope1* e) {
    hold(dissolve, e);
}

void AnimMeshLw::addbone(AnimLwItem* bone) {
    if (AnimLwItem* b = bone ? bone->isbone() : nullptr) bones.push_back(static_cast<AnimBoneLw*>(b));
}

float AnimMeshLw::dissolveAt(float time) const {
    return dissolve ? dissolve->channel(0)->evalEnvelope(time, 0.0f) : 0.0f;
}

ShapeNode* AnimMeshLw::getShapeNode() const {
    if (instanceCount == 0 || !scene) return nullptr;
    Scene* renderScene = scene->renderScene();
    if (!renderScene) return nullptr;
    ObjectHolder* geometry = renderScene->sh().get_oh(groupName("i:").c_str());
    return geometry ? geometry->node : nullptr;
}

bool AnimMeshLw::updateNeedsAdd(AnimAddData const&) {
    return !isAddedToScene() && (activeItem() || instanceTemplate.templateItemId != 0 || instanceCount >= 2);
}

bool AnimMeshLw::isDirtyGeometry(AnimAddData const& record) {
    return AnimNullLw::isDirtyGeometry(record) || (!bones.empty() && sceneTime() != geometryTime);
}

bool AnimMeshLw::updateNeedsSurfaces(AnimAddData const& record) {
    return AnimNullLw::updateNeedsSurfaces(record) ||
           (activeItem() && objectSet && sceneTime() != surfacesTime && objectSet->surfacesFollowTime());
}

int AnimMeshLw::updateSurfaces(AnimAddData const& record) {
    if (!objectSet) return 0;
    pausePreview(record.scene);
    updateObjectSet(record);
    // The geometry group: the "i:" group of an instanced mesh, else the own group.
    ObjectHolder* geometry = nullptr;
    if (instanceCount != 0 && record.scene) {
        t_string buffer;
        geometry = record.scene->sh().get_oh(record.prefixedName(groupName("i:").c_str(), buffer));
    } else if (group) {
        geometry = group->group;
    }
    const int32_t flags = 0x30000 | (geometry && geometry->node && instanceCount > 1 ? 0x8000 : 0);
    surfacesTime = sceneTime();
    objectSet->updateSurfaces(flags, surfacesTime, this);
    return 1;
}

void AnimMeshLw::setDirtyFlagExtended(int bits) {
    if (!(bits & 0x1) || (flags & flagDirtyGeometry)) return;
    ObjectHolder* own = group ? group->group : nullptr;
    if ((own && own->lightCount() > 0) || (objectSet && objectSet->hasLems())) setDirtyFlagGeometry(true);
}

int AnimMeshLw::add(AnimAddData const& record) {
    if (readRefused) return 1;
    pausePreview(record.scene);
    ObjectHolder* own = takeGroup(record, groupName("o:").c_str(), false);
    if (!own) return 0;
    // A mesh shown through instances keeps its triangles once, in the shape node of its "i:" group.
    ObjectHolder* geometry = own;
    ShapeNode* node = nullptr;
    if (instanceCount != 0) {
        t_string buffer;
        geometry =
            record.scene->sh().get_oh_safe(record.prefixedName(groupName("i:").c_str(), buffer), nullptr, 1);
        if (!geometry) return 0;
        node = geometry->node;
    }
    int result = 1;
    if (activeItem() || instanceCount > 1) {
        AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
        if (!objectSet) {
            if (!lw) return 0;
            objectSet = new OsLwo2(lw->osLwoConfig(), nullptr);
            objectSet->addUse();
        }
        updateObjectSet(record);
        geometry->attachObjectSet(objectSet);
        result = addGeometry(record, node ? OsLwo2::loadObjectSpace : 0, node != nullptr);
        if (node && activeItem()) {
            own->free();
            own->openForAdding(1);
            own->allocShNode(node, record.position, record.axes, nullptr, 1, nullptr);
            own->closeForAdding(0);
        }
    }
    // The copies of the template mesh. The template's shape node is there once that mesh was
    // added; a template that comes later in the walk is waited for (the scene adds this item again).
    templateMissed = false;
    if (instanceTemplate.templateItemId != 0 && result == 1) {
        AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
        AnimLwItem* target = lw ? lw->find_object(instanceTemplate.templateItemId) : nullptr;
        AnimLwItem* mesh = target ? target->is_ae_mesh() : nullptr;
        if (ShapeNode* templateNode = mesh ? static_cast<AnimMeshLw*>(mesh)->getShapeNode() : nullptr)
            addInstanceTemplate(record, templateNode, own);
        else if (mesh && !mesh->isAddedToScene())
            templateMissed = true;
    }
    return result;
}

int AnimMeshLw::addInstanceTemplate(AnimAddData const& record, ShapeNode* node, ObjectHolder* into) {
    it_list& transformers = instanceTemplate.transformers;
    const float time = sceneTime();
    transformers.init_seed(0);
    transformers.init_time(time);
    const int32_t templateFlags = instanceTemplate.templateFlags;
    if ((templateFlags & templateOnPoints) && objectSet) {
        MeshExt* mesh = objectSet->mesh ? objectSet->mesh
                                        : objectSet->smartReLoad(time, hostId, objectFileName.c_str(),
                                                                 loadLayer, OsLwo2::loadNoVmaps);
        VertexVecMap* own = objectSet->pointsLink.vecMap();
        if (mesh && own) {
            // The instances go where the item places its own points: from the object's own points,
            // not the placed (or bent) ones the geometry was made of, which come back afterwards.
            VmapLink shown;
            vmapLinkTo(shown, mesh->pointsMap());
            if (mesh->pointsMap() != own) mesh->attachPointsVertexmap(own);
            MeshNodeExtras extras{node, nullptr, 0};
            MeshInstanceInfo info{record.axes, record.position, &extras, &transformers, templateFlags, mesh};
            objectSet->allocNodeExtrasData(mesh, info, templateFlags, 0);
            into->openForAdding(1);
            addInstancesFromMesh(into, info);
            into->closeForAdding(0);
            delete[] extras.entries;
            if (vmapOf(shown) && vmapOf(shown) != own) mesh->attachPointsVertexmap(shown);
        }
    }
    if (templateFlags & templateOnHostMap) addVertexMapTemplate(record, into);
    return 1;
}

void AnimMeshLw::updateObjectSet(AnimAddData const& record) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    if (!objectSet || !lw) return;
    // The scene's texture tone mapper: the object's colour textures are seen through its inverse.
    objectSet->updateSettings(lw->osLwoConfig(), lw->textureInputTone.get());
    objectSet->lwMark = 1;
    objectSet->scene = lw;
    objectSet->setMatteObject(matteColor, matteObject != 0);
    objectSet->setShadowFlags(shadowFlags);
    objectSet->alphaMode = static_cast<uint8_t>(alphaMode);
    objectSet->setPosOri(record.position, record.axes);
    objectSet->pivot = pivot;
    objectSet->objectFileName = objectFileName.c_str();
    objectSet->readFence = readFence.get();
    objectSet->instanceFlags =
        static_cast<uint8_t>((instanceCount != 0 ? instanceFlags : 0) | (instanceCount > 1 ? 1 : 0));
}

MeshExt* AnimMeshLw::getMesh(PGTextStream& stream, int loadFlags) {
    (void)stream;
    if (!objectSet) return nullptr;
    return objectSet->smartReLoad(scene ? scene->time : 0.0f, hostId, objectFileName.c_str(), loadLayer,
                                  loadFlags);
}

int AnimMeshLw::addGeometry(AnimAddData const& record, int32_t loadFlags, bool hasNode) {
    (void)record;
    const float time = sceneTime();
    geometryTime = surfacesTime = time;
    const float d = dissolveAt(time);
    if (objectSet) objectSet->dissolve = d;
    // A fully dissolved object shows nothing and is no failure.
    if (d >= 1.0f) return 1;
    if (!objectSet) return 0;
    MeshExt* mesh = objectSet->smartReLoad(time, hostId, objectFileName.c_str(), loadLayer,
                                           loadFlags | OsLwo2::loadClipBitmaps);
    if (mesh && !bones.empty()) mesh = bend(mesh, time);
    if (!mesh) return 0;
    const int32_t flags = 0x30000 | (hasNode && instanceCount > 1 ? 0x8000 : 0);
    mesh->addUse();
    objectSet->addObjects(mesh, flags, time, this);
    mesh->dropUse();
    return 1;
}

namespace {

// Squared distance from p to the segment from a along d (d may be zero).
float segmentDistance2(vec const& p, vec const& a, vec const& d) {
    const float dd = dot(d, d);
    float s = dd > 0.0f ? dot(p - a, d) / dd : 0.0f;
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    const vec q = p - (a + d * s);
    return dot(q, q);
}

} // namespace

MeshExt* AnimMeshLw::bend(MeshExt* mesh, float time) {
    VertexVecMap* own = objectSet->pointsLink.vecMap();
    if (!own) return mesh;
    const uint64_t n = own->size;
    auto* bent = new (std::nothrow) VertexMap3Dim;
    if (!bent) return mesh;
    bent->resize(3, n);
    for (uint64_t i = 0; i < n; ++i) {
        vec p;
        own->getVecTime(time, i, &p);
        const double v[3] = {p.x, p.y, p.z};
        bent->storeSample(i, 0, v);
    }
    // The mesh takes the bent points' first use; the placement's view, when there is one, holds them.
    mesh->attachPointsVertexmap(bent);
    applyBones(*mesh, time);
    return objectSet->placePoints(bent);
}

uint64_t AnimMeshLw::applyBones(MeshExt& mesh, float time) const {
    VertexVecMap* points = mesh.pointsMap();
    if (!points || bones.empty()) return 0;
    struct Bound {
        AnimBoneLw const* bone;
        AnimPosition rest, now;
        VertexMap const* weights;
    };
    std::vector<Bound> bound;
    bound.reserve(bones.size());
    for (AnimBoneLw const* b : bones) {
        if (!b->active) continue;
        Bound x{b, {}, {}, nullptr};
        b->restInMesh(x.rest);
        b->placementInMesh(time, x.now);
        if (!b->weightMapName.isEmpty()) {
            // An object file's weight maps are kept under their kind and name.
            VertexMap const* m = mesh.findVmap(b->weightMapName.c_str());
            if (!m) {
                t_string kept;
                OsLwo2Loader::build_uvname(b->weightMapName.c_str(), lwoId("WGHT"), kept);
                m = mesh.findVmap(kept.c_str());
            }
            if (m && m->dimension >= 1) x.weights = m;
        }
        bound.push_back(x);
    }
    // Room for a whole row of the widest map: a map read from a file may have any dimension.
    size_t widest = 1;
    for (Bound const& x : bound)
        if (x.weights && size_t(x.weights->dimension) > widest) widest = size_t(x.weights->dimension);
    std::vector<float> values(widest, 0.0f);
    uint64_t moved = 0;
    const uint64_t n = points->size;
    for (uint64_t i = 0; i < n; ++i) {
        vec p;
        points->getVecTime(0.0f, i, &p);
        vec shift(0.0f, 0.0f, 0.0f);
        float total = 0.0f;
        bool divide = false;
        for (Bound const& x : bound) {
            AnimBoneLw const& b = *x.bone;
            float w;
            bool haveMapValue = false;
            float* v = values.data();
            v[0] = 0.0f;
            // An object file's map marks the points it does not hold with the largest float.
            if (x.weights && i < x.weights->size) x.weights->getTime(0.0f, i, v);
            if (x.weights && i < x.weights->size && v[0] < FLT_MAX) {
                w = v[0];
                haveMapValue = true;
            } else if (b.weightMapOnly) {
                continue;
            } else {
                const float d2 = segmentDistance2(p, x.rest.pos, x.rest.ax.r[2] * b.restLength);
                w = b.falloff > 0.0f ? std::pow(d2 > 1e-12f ? d2 : 1e-12f, -b.falloff) : 1.0f;
                divide = true;
            }
            if (haveMapValue && b.normalize) divide = true;
            w *= b.effectiveStrength;
            if (w == 0.0f) continue;
            // Into the bone's rest frame (its rows are unit and perpendicular), out by its frame now.
            vec local = p - x.rest.pos;
            local /= x.rest.ax;
            shift = shift + (local * x.now.ax + x.now.pos - p) * w;
            total += w;
        }
        if (total == 0.0f) continue;
        if (divide) shift = shift * (1.0f / total);
        const vec q = p + shift;
        points->storeVecSamples(i, 1, &q);
        ++moved;
    }
    return moved;
}

// ---------------------------------------------------------------- bones

void AnimBoneLw::setbrestrot(vec const& hpb) {
    restRotation = lwDegreesToAxis(hpb);
}

void AnimBoneLw::setscalestrength(float on) {
    const float t = std::fabs(on) < 2147483647.0f ? on : 0.0f;
    scaleStrength = static_cast<uint8_t>(static_cast<int32_t>(t) & 0xff);
    if (scaleStrength) effectiveStrength = strength * restLength;
}

AnimBoneLw* AnimBoneLw::parentBone() const {
    if (!scene || parentName.isEmpty()) return nullptr;
    AnimLwItem* up = AnimLwItem::from(scene->findObject(parentName.c_str()));
    AnimLwItem* b = up ? up->isbone() : nullptr;
    return b && b != this ? static_cast<AnimBoneLw*>(b) : nullptr;
}

void AnimBoneLw::restInMesh(AnimPosition& out) const {
    out.pos = restPosition;
    out.ax = restRotation;
    // Parent loops are broken when parents are set: the chain is no longer than the item list.
    uint64_t limit = scene ? scene->itemCount() : 0;
    for (AnimBoneLw const* up = parentBone(); up && limit--; up = up->parentBone()) {
        out.pos = out.pos * up->restRotation + up->restPosition;
        out.ax = out.ax * up->restRotation;
    }
}

void AnimBoneLw::placementInMesh(float time, AnimPosition& out) const {
    getEnvelope(time, out, nullptr);
    uint64_t limit = scene ? scene->itemCount() : 0;
    for (AnimBoneLw const* up = parentBone(); up && limit--; up = up->parentBone()) {
        AnimPosition a;
        up->getEnvelope(time, a, nullptr);
        out.pos = out.pos * a.ax + a.pos;
        out.ax = out.ax * a.ax;
    }
}
