// Light-emitting meshes: the shapes of emitting polygons gathered per light group while a mesh
// object set builds, so that each group becomes one area light with its sampler.
#include "mesh/lem_info.h"

#include <vector>

#include "mesh/mesh_ext.h"
#include "mesh/group_alloc.h"
#include "mesh/mesh_processor.h"
#include "mesh/os_mesh.h"
#include "render/settings_snapshots.h"
#include "lights/shape_lights.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shading/texture.h"
#include "shapes/shape.h"
#include "shapes/shape_object.h"
#include "shapes/shape_presampled.h"
#include "sampling/kd_sampler_light.h"
#include "script/shader_node.h"

namespace {

// Points every object of the holder whose extras name one of the first n slots at the slot that
// slot moved to, or at nothing when it was dropped.
void relinkLightEntries(ObjectHolder& holder, LightShapeGroupEntryInfo* slots, unsigned long n,
                        unsigned long const* movedTo) {
    MultiAllocatorSmallBase::Pointer p;
    if (!holder.objects.init_firstl(&p)) return;
    for (ShapeObject* o = holder.objects.current(&p); o; o = holder.objects.next(&p)) {
        auto* x = static_cast<ShapeObjectExtras*>(o->extras);
        if (!x || !x->lightEntry || x->lightEntry < slots || x->lightEntry >= slots + n) continue;
        unsigned long to = movedTo[x->lightEntry - slots];
        x->lightEntry = to == LightShapeGroup::droppedEntry ? nullptr : &slots[to];
    }
}

} // namespace

LemInfo::~LemInfo() {
    free();
}

void LemInfo::free() {
    for (LemInfoEntry* e : owned)
        delete e;
    owned.clear();
    delete[] entries;
    entries = nullptr;
    entryCount = 0;
    delete lightSampler;
    lightSampler = nullptr;
}

KdSamplerLightWithRoot* LemInfo::getLightSampler() {
    if (!lightSampler) lightSampler = new KdSamplerLightWithRoot(nullptr, 1);
    return lightSampler;
}

void LemInfo::alloc(MeshProcessor* processor, int flags, const MaterialList* materials) {
    free();
    const MeshExt* mesh = processor->mesh;
    const Mesh::TagsHolder* tags = mesh ? mesh->tags : nullptr;
    if (!tags) return;
    entryCount = tags->tags.count;
    entries = new LemInfoEntry*[entryCount ? entryCount : 1]();
    // Tags seen with a non-zero light group, so that later tags of the group share its entry.
    struct Seen {
        int32_t group;
        LemInfoEntry* entry;
    };
    std::vector<Seen> groups;
    for (uint64_t i = 0; i < entryCount; ++i) {
        const Mesh::TagInfo* tag = tags->tags.at(i);
        if (!tag) continue;
        MSurfaceLightInfo light;
        tag->getSurfaceLightInfo(light);
        if (!(light.amount > 0.0f)) continue;
        LemInfoEntry* e = nullptr;
        if (light.group != 0)
            for (const Seen& s : groups)
                if (s.group == light.group) {
                    e = s.entry;
                    break;
                }
        if (!e) {
            e = new LemInfoEntry;
            e->firstTag = static_cast<int64_t>(i);
            owned.push_back(e);
            if (light.group != 0) groups.push_back({light.group, e});
        }
        entries[i] = e;
    }
    if (owned.empty()) {
        free();
        return;
    }
    bool counted = false;
    const MeshPolygon* polys = processor->polys();
    for (uint64_t p = 0; p < processor->polyCount(); ++p) {
        const MeshPolygon& poly = polys[p];
        LemInfoEntry* e = poly.tag >= 0 ? entry(static_cast<uint64_t>(poly.tag)) : nullptr;
        if (!e || poly.count < 3) continue;
        const bool rectangle = (flags & RECTANGLE_LEMS) && poly.count == 4 &&
                               !(materials && materials->readsCorners(poly.tag)) &&
                               poly.isRectangle(processor, 0.5f, 0.0001f);
        e->count += rectangle ? 1 : static_cast<uint64_t>(poly.count - 2);
        counted = true;
    }
    if (!counted) free();
}

// ---------------------------------------------------------------- the mesh set's light groups

void OsMesh::earlyInitLemInfo(LemInfo& info, MeshProcessor* processor, int flags) {
    info.alloc(processor, flags, &materials);
    if (!group) return;
    for (LemInfo::LemInfoEntry* e : info.owned) {
        if (e->group || e->count == 0) continue;
        const uint64_t n = e->count;
        e->count = 0;
        if (n > SIZE_MAX / sizeof(LightShapeGroupEntryInfo)) continue;
        void* room = group->content.allocAligned(sizeof(LightShapeGroupEntryInfo) * n, 8);
        LightShapeGroup* g = room ? inGroup<LightShapeGroup>(group) : nullptr;
        if (!g) continue;
        LightShapeGroupEntryInfo* slots = static_cast<LightShapeGroupEntryInfo*>(room);
        for (uint64_t k = 0; k < n; ++k)
            new (&slots[k]) LightShapeGroupEntryInfo{0.0f, nullptr};
        g->entries = slots;
        g->earlyInit(n);
        e->group = g;
        e->capacity = n;
    }
}

float OsMesh::presampleSlot(LemInfo& info, LightShapeGroupEntryInfo& slot,
                            const PresampleLightInfo& presample) {
    Shape* shape = slot.shape;
    const float area = shape->countArea();
    LightShape light{};
    AdaptiveVarianceInfo once;
    once.set(1, 1, 0.0f);
    light.init(shape, rgb(1.0f, 1.0f, 1.0f), once);
    light.setTexture(slot.texture);
    KdSamplerLightWithRoot* sampler = info.getLightSampler();
    sampler->initLight(&light, presample, area, shape->pathPickXToY(), &group->content, 0);
    sampler->triangleMode = 1;
    KdSamplerLightThread* main = sampler->initBuilders();
    if (!main) return 0.0f;
    const bool pays = main->presampleTest(18);
    if (!main->sampleCount()) {
        // Presampling switched off: the emission is still measured.
        main->addUniformSamples(KdOrtoSpace::unitSquare(), sampler->counts);
        main->computeStats(sampler->stats, 0, main->sampleCount());
    }
    const double cells = double(sampler->counts[0]) * double(sampler->counts[1]);
    const float mean = cells > 0.0 ? float(sampler->stats.sum / cells) : 0.0f;
    if (pays) {
        ShapePresampled<1>* wrapped = inGroup<ShapePresampled<1>>(group);
        if (wrapped) {
            wrapped->init(shape);
            if (sampler->buildPresampler(&wrapped->dist, 1)) slot.shape = wrapped;
        }
    }
    return mean;
}

void OsMesh::lateInitLemInfo(LemInfo& info) {
    if (!group) return;
    OsMeshConfig* own = nullptr;
    const OsMeshConfig* cfg = config;
    if (!cfg) {
        wsettings defaults;
        Scene* scene = group->sc();
        own = new OsMeshConfig(scene ? scene->sett() : defaults);
        cfg = own;
    }
    for (LemInfo::LemInfoEntry* e : info.owned) {
        LightShapeGroup* g = e->group;
        if (!g || e->count == 0) continue;
        for (uint64_t k = 0; k < e->count; ++k) {
            LightShapeGroupEntryInfo& slot = g->entries[k];
            if (!slot.shape || !slot.texture) continue;
            slot.power = slot.shape->countArea();
            // A plain emitter weighs its area times its mean emission; a mapped one is measured
            // over the shape, and sampled where it is bright when that pays off.
            if (!(slot.texture->usesMapping() & 0x60))
                slot.power *= slot.texture->power();
            else
                slot.power *= presampleSlot(info, slot, cfg->lemPresample);
        }
        const uint64_t tag = static_cast<uint64_t>(e->firstTag);
        const int backSide = tag < materials.count ? materials.entries[tag].backSideFlags : 0;
        const unsigned long filled = static_cast<unsigned long>(e->count);
        std::vector<unsigned long> movedTo(filled);
        g->lateInit(filled, cfg->lemQuality, (backSide & 0x10) ? 1 : 0, 1, movedTo.data());
        // Polygons that emit nothing (no area, a black spot of the map) were dropped from the
        // light and the rest closed up: each polygon's object follows its slot.
        if (g->count != filled) relinkLightEntries(*group, g->entries, filled, movedTo.data());
        for (unsigned long k = 0; k < g->count; ++k)
            g->entries[k].light = g;
        group->addLight(g);
        e->count = 0;
    }
    delete own;
}
