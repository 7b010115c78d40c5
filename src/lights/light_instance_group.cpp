// The lights of an instanced shape node, placed and evaluated through one instance.
#include "lights/light_instance_group.h"

#include <cstring>
#include <new>

#include "core/prand.h"
#include "shapes/p_ver.h"
#include "lights/light_cache.h"
#include "lights/light_group.h"
#include "scene/global_locality.h"
#include "scene/group_octree.h"
#include "scene/instance_add.h"
#include "scene/object_holder.h"
#include "scene/shape_instance.h"
#include "shapes/shape_filter.h"

// ---------------------------------------------------------------- the node's picker

int ShapeNode::allocLightPicker() {
    if (lightPicker) return 1;
    LightPicker* p = new (std::nothrow) LightPicker;
    if (!p) return 1;
    // Kept before it is filled: an instance of this node among its own groups asks for the
    // picker while it is built and finds it empty instead of building it again.
    lightPicker = p;
    GlobalLocalityInfo locality;
    Cube const& box = octree.boundingBox;
    if (box.upper.x < box.lower.x || box.upper.y < box.lower.y || box.upper.z < box.lower.z)
        locality.clear();
    else
        locality.init(box);
    abstract_iterator groups(octree.firstGroup(), true);
    p->globalInit(locality, groups);
    return 1;
}

// ---------------------------------------------------------------- the instance group

namespace {

// The light a pick through an instance group left in the vertex: always one of the lights of the
// node's groups (or of a group among them).
inline Light const* pickedLight(p_ver const* v) {
    return static_cast<Light const*>(v->picked);
}

inline LightPicker const* pickerOf(InstanceNode const* instance) {
    LightPicker const* p = instance && instance->node ? instance->node->lightPicker : nullptr;
    return p && p->count ? p : nullptr;
}

// How many instance groups the calling thread is inside while it lights a point or picks a path
// start: an instance group nested as deep as its node's nesting limit gives nothing, as its power
// (and the geometry, which rays stop entering there) does, so that every road sees the same
// lights.
thread_local int instanceLightDepth = 0;

struct DeeperInstance {
    DeeperInstance() { ++instanceLightDepth; }
    ~DeeperInstance() { --instanceLightDepth; }
    DeeperInstance(DeeperInstance const&) = delete;
    DeeperInstance& operator=(DeeperInstance const&) = delete;
};

// The node's picker, when the instance lies within its node's nesting limit at the calling
// thread's depth and the node has lights.
inline LightPicker const* reachablePickerOf(InstanceNode const* instance) {
    LightPicker const* p = pickerOf(instance);
    return p && instanceLightDepth < instance->node->nestingLimit ? p : nullptr;
}

// Evaluates the node's lights with the ray in the instance's frame; the frame is left on every
// exit.
template <class Loop>
void inInstanceFrame(InstanceNode const* instance, RayCore const& ray, rgb& out, Loop loop) {
    LightPicker const* p = reachablePickerOf(instance);
    if (!p) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    OsetRenderInfo frame = instance->info;
    // The ray is the calling thread's own.
    RayCore& r = const_cast<RayCore&>(ray);
    RayCore::ModLightInstanceNode inFrame(r, frame);
    DeeperInstance deeper;
    loop(*p, r);
}

// What the placement does to a light's pick density: a density per local area becomes one per
// placed area (area is that factor for the vertex); a point's or a segment's stays as it is.
inline float placedDensityFactor(Light const* light, float area) {
    return light->pickSpread() == Light::PickSpread::area ? area : 1.0f;
}

// What the placement does to a light's power: an emitting area grows with the placement's area
// scale k; a point or a segment (whose colour is its whole intensity) keeps its power.
inline double placedPowerFactor(Light const* light, double k) {
    return light->pickSpread() == Light::PickSpread::area ? k : 1.0;
}

} // namespace

LightInstanceGroup* LightInstanceGroup::init(InstanceNode* inst, ShapeNode* container,
                                             AdaptiveVarianceInfo const& s) {
    if (container) container->allocLightPicker();
    instance = inst;
    settings = s;
    return this;
}

void LightInstanceGroup::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    inInstanceFrame(instance, ray, out, [&](LightPicker const& p, RayCore const& r) {
        irradianceLightGroup(p, settings, r, rdf, out);
    });
}

void LightInstanceGroupImportance::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    inInstanceFrame(instance, ray, out, [&](LightPicker const& p, RayCore const& r) {
        irradianceLightGroupImportance(p, settings, r, rdf, out);
    });
}

void LightInstanceGroup::powerInfo(LightPowerInfo& info) const {
    if (!info.nesting) {
        int depth = 0;
        info.nesting = &depth;
        powerInfo(info);
        info.nesting = nullptr;
        return;
    }
    ShapeNode* node = instance ? instance->node : nullptr;
    if (!node || *info.nesting >= node->nestingLimit) {
        info.power = 0.0f;
        return;
    }
    // Powers are asked for on the scene-building thread: a picker dropped since the instance was
    // made (the node's lights changed) is built again here.
    node->allocLightPicker();
    // The placement scales the emitting areas of the node's lights as it scales shapes' areas
    // (the mean over the three planes): a lamp placed twice as large emits four times the power,
    // as the same lamp added directly at that size would. A light that emits from one point
    // keeps its power wherever the placement puts it.
    double k = ShapeNode::countScale(instance->info);
    ++*info.nesting;
    double sum = 0.0;
    if (LightPicker const* p = node->lightPicker) {
        for (uint64_t i = 0; i < p->count; i++) {
            Light const* light = p->table[i].info->light;
            LightPowerInfo one = info;
            one.power = 0.0f;
            light->pathStartPowerInfo(one);
            sum += double(one.power) * placedPowerFactor(light, k);
        }
    }
    --*info.nesting;
    info.power = k > 0.0 ? float(sum) : 0.0f;
}

float LightInstanceGroup::pathPick(p_ver* v) const {
    LightPicker const* p = reachablePickerOf(instance);
    if (!p) return 0.0f;
    LightInfo const* entry = p->table[p->pick(rand(v->ray.root))].info;
    v->pickWeight *= entry->power;
    // A group among the node's lights (the instance group of a nested node too) records the light
    // it chose: the vertex keeps that one, to which the path operations lead, and not the group,
    // whose own operations would lead back to the vertex's choice.
    v->picked = nullptr;
    float density;
    {
        DeeperInstance deeper;
        density = entry->pathPick(v);
    }
    if (!v->picked) v->picked = entry->light;
    v->el = const_cast<LightInstanceGroup*>(this);
    // The ray's record composes the placements from the picked light's space to world space:
    // instance groups nested inside the node have already put theirs in and moved the vertex
    // into this node's space.
    RayCore& r = v->ray;
    OsetRenderInfo const& T = instance->info;
    if (!(r.flags & RAYF_INSTANCE)) {
        r.instance.position = vec(0.0f, 0.0f, 0.0f);
        r.instance.scale = vec(1.0f, 1.0f, 1.0f);
        r.instance.axes = axis::identity();
        r.flags |= RAYF_INSTANCE;
    }
    OsetRenderInfo& c = r.instance;
    vec ts(c.position.x * T.scale.x, c.position.y * T.scale.y, c.position.z * T.scale.z);
    c.position = ts * T.axes + T.position;
    c.axes = c.axes * T.axes;
    c.scale = vec(c.scale.x * T.scale.x, c.scale.y * T.scale.y, c.scale.z * T.scale.z);
    float area = v->instancePickTransform(T);
    // Rays meet the emitter only where the instance's clip map keeps it.
    if (instance->clip) {
        RayCore at = r;
        at.hitPoint = r.origin;
        if (instance->clip->cuts(at)) v->cutAway = true;
    }
    return placedDensityFactor(pickedLight(v), area) * density;
}

float LightInstanceGroup::pathPickChance(p_ver const* v) const {
    if (!v->picked) return 0.0f;
    Light const* light = pickedLight(v);
    float area =
        light->pickSpread() == PickSpread::area ? v->instancePickTransformChance(v->ray.instance) : 1.0f;
    return light->pathPickChance(v) * area * v->pickWeight;
}

void LightInstanceGroup::pathBrdf(p_ver* v) const {
    if (v->picked)
        v->picked->pathBrdf(v);
    else
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
}

float LightInstanceGroup::pathTraceChance(p_ver const* v) const {
    return v->picked ? v->picked->pathTraceChance(v) : 0.0f;
}

float LightInstanceGroup::pathTrace(p_ver* v) const {
    return v->picked ? v->picked->pathTrace(v) : 0.0f;
}

LightInfo const* LightInstanceGroup::instancedEntryOf(Light const* light, int depth, float* chance) const {
    LightPicker const* p = pickerOf(instance);
    // As deep as rays go into the node: a node that places itself ends there.
    if (!p || !light || depth >= instance->node->nestingLimit) return nullptr;
    // The light's own entry, or a group's or a wrapper's whose starts may be the light's: each
    // adds its probability times its share of starts on the light.
    LightInfo const* found = nullptr;
    double sum = 0.0;
    for (uint64_t i = 0; i < p->count; i++) {
        LightInfo const* e = p->table[i].info;
        float s = e->light->pathStartShare(light);
        if (!(s > 0.0f)) continue;
        if (!found || e->light == light) found = e;
        sum += double(e->power) * s;
    }
    if (found) {
        if (chance) *chance = static_cast<float>(sum);
        return found;
    }
    for (uint64_t i = 0; i < p->count; i++)
        if (LightInfo const* e = p->table[i].info->light->instancedEntryOf(light, depth + 1, chance))
            return e;
    return nullptr;
}

namespace {

// A zeroed light of the kind in the group's extras arena, where instance records live and go
// with the group.
template <class Kind> Kind* allocInExtras(ObjectHolder& group) {
    void* p = group.extras.allocAligned(sizeof(Kind), 8);
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(Kind));
    return new (p) Kind();
}

LightInfo* makeInstanceLights(ObjectHolder& group, InstanceNode* record, ShapeNode* target,
                              AdaptiveVarianceInfo const& variance, bool importance) {
    LightInstanceGroup* light = importance ? allocInExtras<LightInstanceGroupImportance>(group)
                                           : allocInExtras<LightInstanceGroup>(group);
    if (!light) return nullptr;
    LightInfo* entry = group.addLight(light);
    if (!entry) return nullptr;
    light->init(record, target, variance);
    return entry;
}

} // namespace

void registerInstanceLights() {
    setInstanceLightMaker(&makeInstanceLights);
}
