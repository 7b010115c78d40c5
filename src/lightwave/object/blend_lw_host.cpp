// Shadow blends of LightWave surfaces shaded by a LightWave host: the light a shadow ray lets
// through is what the host's material or surface shader says.
#include "lightwave/object/blend_lw_host.h"

#include "lightwave/object/host_shading.h"
#include "surfaces/colour_ops.h"

bool b_lw_material::smodifycol(OctTraversBlend& b, float) const {
    RayCore const& r = *b.ray;
    if (dot(r.direction, r.Ng) >= 0.0f) return true;
    LWNodalMaterial_t m;
    texture->getDoubleCol(&m.diffuse[0], 13, r, materialIndex);
    rgb through;
    LwCoreResults::lwres2rgb_shadow(m, &through);
    rgb& f = *b.filter;
    f = mul(f, through);
    return meanNonZero(f);
}

bool b_lw_shadermeister::smodifycol(OctTraversBlend& b, float) const {
    // The host works on a copy: the walk goes on with its own record.
    RayCore crossing = *b.ray;
    st_LWShaderAccess record;
    lwEvalHostShader(shader, map, port, budget, crossing, record, LWHIT_SHADOW);
    const float x = static_cast<float>(record.transparency);
    // Filtered like every other crossing, so that the light keeps what earlier crossings left.
    rgb& f = *b.filter;
    f = scaled(f, x);
    return meanNonZero(f);
}
