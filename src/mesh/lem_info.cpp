#include "mesh/lem_info.h"

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "sampling/kd_sampler_light.h"
#include "script/shader_node.h"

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

void LemInfo::alloc(MeshProcessor* processor, int flags) {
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
        const bool rectangle =
            (flags & RECTANGLE_LEMS) && poly.count == 4 && poly.isRectangle(processor, 0.5f, 0.0001f);
        e->count += rectangle ? 1 : static_cast<uint64_t>(poly.count - 2);
        counted = true;
    }
    if (!counted) free();
}
