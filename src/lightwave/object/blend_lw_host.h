// Shadow blends of LightWave surfaces that a LightWave host shades: the light a shadow ray lets
// through such a surface is what the host's node material or surface shader says at the
// crossing. The host is asked with the shadow ray pushed on the thread's ray stack for the length
// of the call.
#pragma once

#include <cstdint>

#include "lightwave/object/host_shading_bridge.h"
#include "shading/blend.h"

class LwPlugin;
class t_lw_node_nodal;

// A host node material: a shadow ray entering the surface (D.Ng < 0) is filtered by the
// material's refraction colour times its transparency; leaving it, it passes untouched.
class b_lw_material : public Blend {
public:
    // index: the flag word the host is handed (65 for double-sided surfaces, else 1).
    b_lw_material(t_lw_node_nodal const* node, int32_t index) : texture(node), materialIndex(index) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    t_lw_node_nodal const* texture; // never null
    int32_t materialIndex;
};

// A host surface shader: the shadow ray's crossing is shaded by the host (the record marked as a
// shadow ray's), and the light is filtered by the transparency the shader leaves in the record.
class b_lw_shadermeister : public Blend {
public:
    b_lw_shadermeister(LwShaderAccessExt const& prepared, VertexLwSpecialMap const* map, LwPlugin* port,
                       int budget)
        : shader(prepared), map(map), port(port), budget(budget) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    LwShaderAccessExt shader;
    VertexLwSpecialMap const* map;
    LwPlugin* port;
    int32_t budget; // the host's samples for a ray of weight 1
};
