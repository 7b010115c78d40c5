#include "lightwave/scene/lw_items.h"

#include <cmath>

#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/os_lwo2.h"
#include "mesh/mesh_ext.h"
#include "mesh/vertex_map.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/scene.h"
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

void AnimObjectLw::setpivotr(vec const& hpb) { pivotRotation = lwDegreesToAxis(hpb); }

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

int AnimNullLw::add(AnimAddData const& record) {
    if (!activeItem()) return 1;
    pausePreview(record.scene);
    t_string name("n:");
    name += displayName();
    ObjectHolder* own = takeGroup(record, name.c_str(), false);
    if (!own) return 1;
    own->free();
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
    if (objectSet) objectSet->dropUse();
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
    // The layer's name, from a scan of the file's tags and layers.
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    if (!lw || objectFileName.isEmpty()) return;
    winstance& w = lw->instance();
    OsLwo2Loader loader((w.debugFlags & AnimScene::debugImporting) ? &w.out() : nullptr, lw);
    loader.flags = OsLwo2Loader::flagTagsOnly;
    if (loader.read(objectFileName.c_str(), loadLayer, w.paths()) > 0) layerName = loader.layerName;
}

void AnimMeshLw::setdissolve(Envelope1* e) { hold(dissolve, e); }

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

int AnimMeshLw::add(AnimAddData const& record) {
    pausePreview(record.scene);
    ObjectHolder* own = takeGroup(record, groupName("o:").c_str(), false);
    if (!own) return 0;
    // A mesh shown through instances keeps its triangles once, in the shape node of its "i:" group.
    ObjectHolder* geometry = own;
    ShapeNode* node = nullptr;
    if (instanceCount != 0) {
        t_string buffer;
        geometry = record.scene->sh().get_oh_safe(record.prefixedName(groupName("i:").c_str(), buffer), nullptr, 1);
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
    return result;
}

void AnimMeshLw::updateObjectSet(AnimAddData const& record) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    if (!objectSet || !lw) return;
    objectSet->updateSettings(lw->osLwoConfig(), nullptr);
    objectSet->lwMark = 1;
    objectSet->scene = lw;
    objectSet->setMatteObject(matteColor, matteObject != 0);
    objectSet->setShadowFlags(shadowFlags);
    objectSet->alphaMode = static_cast<uint8_t>(alphaMode);
    objectSet->setPosOri(record.position, record.axes);
    objectSet->pivot = pivot;
    objectSet->objectFileName = objectFileName.c_str();
    objectSet->instanceFlags = static_cast<uint8_t>((instanceCount != 0 ? instanceFlags : 0) | (instanceCount > 1 ? 1 : 0));
}

MeshExt* AnimMeshLw::getMesh(PGTextStream& stream, int loadFlags) {
    (void)stream;
    if (!objectSet) return nullptr;
    return objectSet->smartReLoad(scene ? scene->time : 0.0f, hostId, objectFileName.c_str(), loadLayer, loadFlags);
}

int AnimMeshLw::addGeometry(AnimAddData const& record, int32_t loadFlags, bool hasNode) {
    (void)record;
    const float time = scene ? scene->time : 0.0f;
    const float d = dissolveAt(time);
    if (objectSet) objectSet->dissolve = d;
    // A fully dissolved object shows nothing and is no failure.
    if (d >= 1.0f) return 1;
    if (!objectSet) return 0;
    MeshExt* mesh = objectSet->smartReLoad(time, hostId, objectFileName.c_str(), loadLayer,
                                           loadFlags | OsLwo2::loadClipBitmaps);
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
            VertexMap const* m = mesh.findVmap(b->weightMapName.c_str());
            if (m && m->dimension >= 1) x.weights = m;
        }
        bound.push_back(x);
    }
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
            if (x.weights && i < x.weights->size) {
                float v[4] = {0, 0, 0, 0};
                x.weights->getTime(0.0f, i, v);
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

void AnimBoneLw::setbrestrot(vec const& hpb) { restRotation = lwDegreesToAxis(hpb); }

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
