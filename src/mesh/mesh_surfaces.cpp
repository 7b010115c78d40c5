// The materials of a mesh object set: one compiled material per surface tag, compiled together so
// that tags sharing a node share its blend and clip texture, and swapped into the existing render
// objects without touching their shapes.
#include <algorithm>
#include <cstring>
#include <new>

#include "mesh/os_mesh.h"
#include "mesh/surface_switch.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "mesh/instance_templates.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_filter.h"

namespace {

// Compiles a mesh's tag materials into a MaterialList and puts them in place of the ones its
// render objects use. compileSurfaces fills the list, going through updateSurface for a tag that
// is present; replaceSurfaces then re-points the group's objects by looking up their old surface
// pointers, and takes the list over. That lookup must be built while the old list is still in
// materials. The last part collects per-tag node data for instances. Default surfaces, blends and
// node records live in the group's content memory, while the arrays pointing to them are on the
// heap.
constexpr int debugMeshShapes = 0x2;

bool debugOn(ObjectHolder* group) {
    Scene* scene = group ? group->sc() : nullptr;
    return scene && (*scene->debug() & debugMeshShapes);
}

// Accepts a null group, so compileSurfaces can call it ahead of its own check.
void debugLine(ObjectHolder* group, const char* text) {
    if (debugOn(group)) group->sc()->pout() << text << pgtsEndLine;
}

// Builds the object in memory from the group's content allocator, aligned to at least 8 bytes, and
// returns null when the allocator gives none. The result must not be passed to delete.
template <class T, class... Args> T* inContent(ObjectHolder* group, Args&&... args) {
    void* m = group->content.allocAligned(sizeof(T), alignof(T) > 8 ? int(alignof(T)) : 8);
    return m ? new (m) T(std::forward<Args>(args)...) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- lists

bool MaterialList::reset(uint64_t n) {
    delete[] entries;
    entries = nullptr;
    // count stays 0 until the new array exists, so a failed allocation leaves a valid empty list.
    count = 0;
    if (!n) return true;
    entries = new (std::nothrow) CompiledMaterialExt[n]();
    if (!entries) return false;
    count = n;
    return true;
}

void MaterialList::take(MaterialList& other) {
    // Taking from itself would delete the very array it is about to keep.
    if (&other == this) return;
    delete[] entries;
    entries = other.entries;
    count = other.count;
    other.entries = nullptr;
    other.count = 0;
}

MaterialUpdater::MaterialUpdater(const MaterialList& old) {
    slots.reserve(old.count);
    for (uint64_t i = 0; i < old.count; ++i)
        if (old.entries[i].surface) slots.push_back(Slot{old.entries[i].surface, i});
    // Equal surfaces (null tags share the default) keep the first index.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
        // std::less orders pointers to unrelated objects, where a plain < promises nothing; the
        // search in update must use the same order.
        return std::less<const Surface*>()(a.surface, b.surface);
    });
}

void MaterialUpdater::update(ObjectHolder& group, const MaterialList& fresh) const {
    if (slots.empty() || !fresh.count) return;
    MultiAllocatorSmallBase::Pointer p;
    if (!group.objects.init_firstl(&p)) return;
    for (ShapeObject* o = group.objects.current(&p); o; o = group.objects.next(&p)) {
        auto at =
            std::lower_bound(slots.begin(), slots.end(), o->surface, [](const Slot& s, const Surface* v) {
                return std::less<const Surface*>()(s.surface, v);
            });
        if (at == slots.end() || at->surface != o->surface) continue;
        // When the new list is shorter, entry 0 stands in: with five old tags and one new entry,
        // an object of old index 3 gets entry 0.
        const CompiledMaterialExt& e = fresh.entries[at->index < fresh.count ? at->index : 0];
        o->surface = e.surface;
        o->blend = e.blend;
        if (o->extras) {
            ShapeObjectExtras* x = static_cast<ShapeObjectExtras*>(o->extras);
            if (x->lightEntry) x->lightEntry->texture = e.light;
        }
    }
}

// ---------------------------------------------------------------- compiling

void OsMesh::createDefaultMaterial(CompiledMaterialExt& entry) {
    if (!group) return;
    entry.surface = inContent<SurfaceDefault>(group, SURFF_DIFFUSE_WEIGHT);
    entry.blend = inContent<b_total>(group);
}

void OsMesh::updateSurface(CompiledMaterialExt& entry, const Mesh::TagInfo& tag, MShaderCompileContext& ctx) {
    // An entry that already has a surface is kept, so a reused list is compiled just where
    // surfaces are missing.
    if (entry.surface) return;
    MShaderNode* material = tag.material.get();
    if (material) {
        Surface* s = ctx.compileSurface(material);
        if (s) {
            entry.surface = s;
            SettingsOsMesh none{};
            entry.materialFlags = material->flags(config ? config->mesh : none);
            entry.backSideFlags = material->backSideFlags();
        }
    } else {
        entry.surface = inContent<SurfaceDefault>(group, SURFF_DIFFUSE_WEIGHT);
        entry.materialFlags = entry.backSideFlags = 0;
    }
    // The compile may have yielded null; the entry then gets no surface data, but blend and clip
    // are still filled in.
    if (entry.surface) {
        entry.extrasFlags = entry.surface->usesMap(nullptr);
        LemSurfaceInfo* light = entry.surface->isLight();
        entry.light = light ? const_cast<Texture*>(light->texture) : nullptr;
    }
    entry.blend = material ? ctx.getBlend(material) : inContent<b_total>(group);
    if (MShaderNode* clip = tag.clipMap.get()) entry.clip = ctx.getTexture(clip);
}

void OsMesh::compileSurfaces(MaterialList& list, const Mesh::TagsHolder* tags,
                             const OsMeshAddInfoBase& info) {
    debugLine(group, "DBG mesh surface updater start");
    if (!group) return;
    const uint64_t n = tags ? tags->tags.count : 0;
    // Without tags the list becomes a single default entry, which update also falls back on for
    // old indices past its end.
    if (n == 0) {
        if (list.count != 1) list.reset(1);
        if (list.count == 1) {
            list.entries[0] = CompiledMaterialExt();
            createDefaultMaterial(list.entries[0]);
        }
        return;
    }
    if (list.count != n && !list.reset(n)) return;

    // No configuration: the scene's settings stand in (a context needs one).
    OsMeshConfig* cfg = config;
    // Set just when the configuration is made here, so that the delete at the end never frees the
    // set's own config.
    OsMeshConfig* own = nullptr;
    if (!cfg) {
        Scene* scene = group->sc();
        wsettings defaults;
        own = new OsMeshConfig(scene ? scene->sett() : defaults);
        cfg = own;
    }
    MShaderCompileCache* cache = new MShaderCompileCache;
    // This use keeps the cache alive past the context: the inner block ends ctx before the use is
    // dropped and before own, which ctx was given by reference, is deleted.
    cache->addUse();
    {
        const OsMeshAddInfoBase placement = info;
        MShaderCompileContext ctx(group, *cfg, 0, cache);
        ctx.setPlacement(&placement);
        // The materials read this set's vertex maps, whether or not it is attached to the group.
        ctx.setVmapSource(this);
        // Null tags share one default: for tags A, null, B, null, entry 1 is created and entry 3
        // copies it. Objects of either tag are later matched to index 1.
        int64_t firstNull = -1;
        for (uint64_t i = 0; i < n; ++i) {
            const Mesh::TagInfo* tag = tags->tags.at(i);
            if (tag) {
                updateSurface(list.entries[i], *tag, ctx);
            } else if (firstNull < 0) {
                firstNull = int64_t(i);
                createDefaultMaterial(list.entries[i]);
            } else {
                list.entries[i] = list.entries[firstNull];
            }
        }
        // A material whose graph grew too deep or too large after the commands checked it
        // renders with the defaults that stood in for the cut-off part; the user learns why it
        // looks so.
        if ((ctx.problems() & (MShaderCompileContext::problemDepth | MShaderCompileContext::problemSize)) &&
            group->sc())
            group->sc()->pout() << "!!! " << ctx.problemText() << pgtsEndLine;
    }
    cache->dropUse();
    delete own;
}

void OsMesh::replaceSurfaces(MaterialList& list, const OsMeshAddInfoBase&, char keepExisting) {
    if (group && !keepExisting) {
        // Must come before take, which deletes the old entries the updater is built from. With
        // keepExisting set, objects already present stay on their old surfaces.
        MaterialUpdater updater(materials);
        updater.update(*group, list);
    }
    // The caller's list is empty after this.
    materials.take(list);
    if (surfaceSwitch) {
        // The switch reads the list at hit time: point it at the fresh one, with the clip
        // textures' mapping needs.
        int mapping = 0;
        for (uint64_t i = 0; i < materials.count; ++i)
            if (const Texture* clip = materials.entries[i].clip) mapping |= clip->usesMapping() | 0x20;
        surfaceSwitch->list = &materials;
        surfaceSwitch->usesMappingFlags = mapping;
    }
    if (group) group->invalidateSurfaceFlags();
    debugLine(group, "DBG mesh surface updater finished");
}

// ---------------------------------------------------------------- node extras of instances

void OsMesh::allocNodeExtras(const Mesh* mesh, int flags, int contextFlags) {
    // Frees the array but not the records, which lie in the group's content memory.
    delete[] nodeExtras;
    nodeExtras = nullptr;
    nodeExtrasCount = 0;
    const uint64_t n = mesh ? mesh->tagCount() : 0;
    if (!n || !group) return;
    nodeExtras = new (std::nothrow) sh_node_extra_data*[n]();
    if (!nodeExtras) return;
    nodeExtrasCount = n;
    OsMeshConfig* cfg = config;
    OsMeshConfig* own = nullptr;
    if (!cfg) {
        wsettings defaults;
        Scene* scene = group->sc();
        own = new OsMeshConfig(scene ? scene->sett() : defaults);
        cfg = own;
    }
    {
        const OsMeshAddInfoBase placement{vec(0, 0, 0), axis::identity(), OSMESH_INSTANCE};
        MShaderCompileContext ctx(group, *cfg, contextFlags, nullptr);
        ctx.setPlacement(&placement);
        ctx.setVmapSource(this);
        for (uint64_t i = 0; i < n; ++i) {
            const Mesh::TagInfo& tag = mesh->tagOrDefault(int64_t(i));
            MShaderNode* material = tag.material.get();
            // Tags without a material, or whose record could not be allocated, keep the null that
            // the array was created with.
            if (!material) continue;
            sh_node_extra_data* record = inContent<sh_node_extra_data>(group);
            if (!record) continue;
            nodeExtras[i] = record;
            material->getNodeExtras(ctx, *record, flags);
        }
    }
    delete own;
}

void OsMesh::allocNodeExtrasData(const Mesh* mesh, MeshInstanceInfo& instance, int flags, int contextFlags) {
    if (!(flags & 2) || !instance.extras) return;
    allocNodeExtras(mesh, flags, contextFlags);
    // The instance gets its own pointer array, but the records it points to are shared with
    // nodeExtras.
    void** table = nodeExtrasCount ? new (std::nothrow) void*[nodeExtrasCount]() : nullptr;
    // On failure the instance's extras keep their former entries and count.
    if (nodeExtrasCount && !table) return;
    for (uint64_t i = 0; i < nodeExtrasCount; ++i)
        table[i] = nodeExtras[i];
    instance.extras->entries = table;
    instance.extras->count = table ? nodeExtrasCount : 0;
}
