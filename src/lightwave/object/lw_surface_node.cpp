// The material node of one surface of a loaded LightWave object, and the per-frame update that
// gives every surface slot of the object's mesh a fresh node.
#include "lightwave/object/lw_surface_node.h"

#include <cstdio>

#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/skyportal.h"
#include "platform/text_stream.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"

namespace {

// A compile context over the object's group whose vertex maps are the object's.
class SourceContext : public MShaderCompileContext {
public:
    // Dereferences the source's config, so a source reaches this constructor only after convert
    // has checked that pointer for null.
    SourceContext(const Lwo2SurfaceSource& s)
        : MShaderCompileContext(s.group, *s.config, 0, nullptr), source(s) {}
    const VmapNDim* findStaticVmap(const char* name, int linkFlags) const override {
        return source.findVmap(name, linkFlags);
    }

private:
    // Held by reference: the context must not outlive the source, which holds because convert
    // keeps it on its own stack.
    const Lwo2SurfaceSource& source;
};

} // namespace

// Shared route of the four getters: it builds a context and a converter on the stack, hands the
// converter to f and returns f's pointer. Both are gone on return, so the lambda must not keep
// references to them.
template <class F>
auto Lwo2SurfaceSource::convert(F&& f) -> decltype(f(std::declval<Lwo2SurfaceConverter&>())) {
    // Must come first, since the lines below dereference all three pointers. A source lacking any
    // of them answers every getter with null.
    if (!group || !config || !clips) return nullptr;
    SourceContext ctx(*this);
    Lwo2SurfaceConverter converter(ctx, group->content, object, *clips);
    return f(converter);
}

Surface* Lwo2SurfaceSource::getLwSurface(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares) {
    return convert([&](Lwo2SurfaceConverter& c) { return c.getLwSurface(surface, shares); });
}

Blend* Lwo2SurfaceSource::getLwBlend(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares) {
    return convert([&](Lwo2SurfaceConverter& c) { return c.getLwBlend(surface, shares); });
}

Texture* Lwo2SurfaceSource::getColorTextureCore(const OsLwo2Surface* surface,
                                                OsLwo2BlendSurfaceShares* shares, int mode) {
    return convert([&](Lwo2SurfaceConverter& c) { return c.colorTexture(surface, shares, mode); });
}

Texture* Lwo2SurfaceSource::getLwClipmap(const Lwo2SurfaceItem* item, const OsLwo2Surface* surface) {
    return convert([&](Lwo2SurfaceConverter& c) {
        // The item's map counts only with at least one block and a clip list. Otherwise blocks,
        // count and clips go in together as null, 0 and null, so a map with count 0 acts like no
        // item.
        const bool itemMap = item && item->clipMap && item->clipMap->count > 0 && item->clips;
        return c.textures.getLwClipmap(itemMap ? item->clipMap->enabled : nullptr,
                                       itemMap ? item->clipMap->count : 0, itemMap ? item->clips : nullptr,
                                       surface, *clips);
    });
}

// ---------------------------------------------------------------- MLWSurface

Texture* MLWSurface::getTexture(MShaderCompileContext&) const {
    return object->getLwClipmap(item, surface);
}

Surface* MLWSurface::getSurface(MShaderCompileContext&) const {
    // getBlend and getNodeExtras pass this same shares object, which is how the colour texture
    // made for one request is reused by the others.
    return object->getLwSurface(surface, &shares);
}

Blend* MLWSurface::getBlend(MShaderCompileContext&) const {
    return object->getLwBlend(surface, &shares);
}

void MLWSurface::getNodeExtras(MShaderCompileContext&, sh_node_extra_data& extra, int) const {
    extra.texture = object->getColorTextureCore(surface, &shares, 0);
}

void MLWSurface::getSurfaceLightInfo(MSurfaceLightInfo& info) const {
    // A switch, not the level: a luminosity of 0.5 still gives an amount of 1.0.
    info.amount = lwChannelUsed(surface->channels[OsLwo2Surface::chLuminosity]) ? 1.0f : 0.0f;
    info.group = 0;
}

// ---------------------------------------------------------------- surface update

namespace {

// The slot's sky portals: per light an entry for each enabled portal of positive importance,
// photons before caustics.
Mesh::SurfaceSkyportals* makeSkyportals(const SkyportalData& data) {
    // A disabled portal reads as importance 0, so the single test for a positive value covers both
    // conditions.
    auto importance = [](const SkyportalGroup& g) {
        return g.enabled.value ? static_cast<float>(g.importance.value) : 0.0f;
    };
    // The first pass only sizes the reserve, so its conditions must match those of the second. One
    // light with photons 0.5 and caustics 0, and another with photons disabled and caustics 0.25,
    // give n = 2.
    unsigned long n = 0;
    for (auto* p = data.portals.head(); p; p = p->next) {
        if (importance(p->item->photons) > 0.0f) ++n;
        if (importance(p->item->caustics) > 0.0f) ++n;
    }
    auto* portals = new (std::nothrow) Mesh::SurfaceSkyportals(0);
    // Null means only a failed allocation; data without a usable portal still yields an empty
    // list.
    if (!portals) return nullptr;
    portals->entries.reserve(n);
    for (auto* p = data.portals.head(); p; p = p->next) {
        const SkyportalLightData& light = *p->item;
        // Room for "lw:", at most eight hex digits of the 32-bit id and the terminator, 12
        // characters in all. Id 0x2000000a becomes "lw:2000000A".
        char name[16];
        std::snprintf(name, sizeof name, "lw:%X", static_cast<uint32_t>(light.id()));
        const float photons = importance(light.photons), caustics = importance(light.caustics);
        if (photons > 0.0f)
            portals->entries.push_back(Mesh::SurfaceSkyportals::Entry{t_string(name), 0, photons});
        if (caustics > 0.0f)
            portals->entries.push_back(Mesh::SurfaceSkyportals::Entry{t_string(name), 1, caustics});
    }
    return portals;
}

} // namespace

void lwo2UpdateSurfaces(Lwo2SurfaceSource& object, Mesh::TagsHolder* tags, float time, Lwo2SurfaceInfo* info,
                        const Lwo2SurfaceItem* item, const OsetRenderInfo& placement,
                        const AnimSceneLW* scene, PGTextStream* debug) {
    if (debug) *debug << "DBG lwo2 updater start" << pgtsEndLine;
    if (!tags) return;
    uint64_t n = 0;
    if (info) {
        // Envelopes are evaluated before the loop because the slots are filled from the surface
        // values at this time. Without info, n stays 0 and no slot is touched.
        info->countEnvelope(time, placement, scene);
        n = info->surfaceTable.size();
    }
    // An item clip map read through UV coordinates needs them on every slot.
    const uint32_t clipFlag = item && item->clipMap && (item->clipMap->flags() & 0x20000) ? 0x2 : 0;
    tags->flushNameCache();
    const bool air = object.object.lw.needAirPolysFlag != 0;
    for (uint64_t i = 0; i < n; ++i) {
        Mesh::TagInfo* slot = tags->tags.at(static_cast<unsigned long>(i));
        const OsLwo2Surface* surface = info->surfaceTable[i];
        // A surface without a slot (or a table entry) has nothing to fill.
        if (!slot || !surface) continue;
        surface->toMeshTagInfo(slot, air, object.findNormalMap(surface));
        // Added after toMeshTagInfo has filled the slot, so the surface's own values cannot
        // overwrite it.
        slot->flags |= clipFlag;
        if (surface->skyPortal) {
            Mesh::SurfaceSkyportals* portals = makeSkyportals(*surface->skyPortal);
            if (portals) slot->skyportals.set(portals);
        }
        // A new node starts with empty shares, so textures built from an earlier frame's values
        // are not reused. It stores the object, surface and item pointers, which must therefore
        // stay valid as long as it is used.
        MLWSurface* node = new (std::nothrow) MLWSurface(&object, surface, item);
        if (!node) continue;
        // Both slot members refer to the same counted node; a replaced node survives only while
        // someone else holds a use of it.
        slot->material.set(node);
        slot->clipMap.set(node);
    }
}
