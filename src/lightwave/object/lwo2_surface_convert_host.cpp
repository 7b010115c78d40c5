// The parts of the LightWave surface conversion that a LightWave host shades: its direct surface
// shader, its node materials (whole surface, diffuse, specular, reflection, transparency) and the
// shadow blends of both. Without a host port none of them is made.
#include "lightwave/object/lwo2_surface_convert.h"

#include "lightwave/lw_plugin.h"
#include "lightwave/object/blend_lw_host.h"
#include "lightwave/object/host_shading.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_surface.h"
#include "render/extra_buffers.h"
#include "render/wsettings.h"
#include "shading/shader_compile_context.h"

t_lw_node_nodal* Lwo2SurfaceConverter::hostNodeTexture(const OsLwo2Bloks& list) {
    void* node = list.hostNode();
    if (!node || !obj.port || (overrideSurface() & 0x800)) return nullptr;
    return ctx.make<t_lw_node_nodal>(node, obj.port, obj.specialMap, 0, obj.lw.nodeParameter);
}

Surface* Lwo2SurfaceConverter::hostNodeSurface(const OsLwo2Bloks& list) {
    return ctx.make<s_color_lw_node>(hostNodeTexture(list), obj.port);
}

bool Lwo2SurfaceConverter::directShader(const OsLwo2Surface* surface) const {
    return obj.port && obj.port->directShader(surface) != 0;
}

void Lwo2SurfaceConverter::prepareHostShader(OsLwo2BlendSurfaceShares* shares, const OsLwo2Surface* surface,
                                             LwShaderAccessExt& out, bool onlyTransparency) {
    out = LwShaderAccessExt{};
    if (obj.port->preparer) obj.port->preparer->initShaderAccess(&out.prepared, surface->hostId[0]);
    surface->copyTo(&out.prepared, onlyTransparency);
    // Channels without blocks keep the copied values: their table slots stay empty.
    createTextures(shares, surface, &out.textures, onlyTransparency ? 1 : 0);
}

Surface* Lwo2SurfaceConverter::addLwDirectFilters(OsLwo2BlendSurfaceShares* shares, Surface* inner,
                                                  const OsLwo2Surface* surface) {
    if (!inner) return nullptr;
    if (!directShader(surface)) return inner;
    // The host's shader replaces the whole surface; what was built under it is not kept.
    LwShaderAccessExt prepared;
    prepareHostShader(shares, surface, prepared, false);
    return ctx.make<SurfaceLwShaderMeister>(prepared, obj.specialMap, obj.port, obj.lw.nodeParameter);
}

bool Lwo2SurfaceConverter::hostWholeSurface(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares,
                                            const ShadedModelInfo& model, const extra_buf_flags& ids,
                                            Surface*& out) {
    if (!obj.port || !surface->hostNode(OsLwo2Surface::furtherHostSurface)) return false;
    if ((overrideSurface() & (0x8 | 0x400 | 0x800 | 0x2000 | 0x4000)) || obj.texture.matteObject)
        return false;
    t_lw_node_nodal* node = hostNodeTexture(surface->further[OsLwo2Surface::furtherHostSurface]);
    // Without room for the node the layered model stands in.
    if (!node) return false;
    SurfaceLw* whole = ctx.make<SurfaceLw>(node, surface->sides == 3);
    out = nullptr;
    if (!whole) return true;
    whole->flags = 0x8000 | whole->usesMap(nullptr);
    if (model.model & 1) whole->setFlags(0x200000, 1);
    Surface* s = addLwDirectFilters(shares, whole, surface);
    s = addSurfaceIdsFilter(surface, ids, s);
    s = visibilityWrapper(s);
    s = addBump(surface, s);
    out = finalFlag(s);
    return true;
}

bool Lwo2SurfaceConverter::hostBlend(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares,
                                     Blend*& out) {
    if (!obj.port) return false;
    if (directShader(surface)) {
        LwShaderAccessExt prepared;
        prepareHostShader(shares, surface, prepared, true);
        out = ctx.make<b_lw_shadermeister>(prepared, obj.specialMap, obj.port, obj.lw.nodeParameter);
        return true;
    }
    // Without room for the node the surface's own values decide.
    t_lw_node_nodal* node = hostNodeTexture(surface->further[OsLwo2Surface::furtherHostSurface]);
    if (!node) return false;
    out = ctx.make<b_lw_material>(node, surface->sides == 3 ? 65 : 1);
    return true;
}
