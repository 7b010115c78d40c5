// Textures that read the hit's triangle corners or side: vertex colours and the two-sided switch.
#include "shading/texture_corners.h"

#include "shading/shader_compile_context.h"

// Blends the colours a vertex map stores per triangle corner, and switches between two textures by
// the side the ray meets. The factory turns down maps whose entries the blend could not read, so a
// lookup can index three or four floats without checking the dimension again. The two-sided ray
// lookups share one side test, so colour and bump come from the same texture.
TextureColorVertexMap* TextureColorVertexMap::create(MShaderCompileContext& ctx, VmapNDim const* map) {
    if (!map || !map->values || map->rows == 0 || map->entryLength() == 0) return nullptr;
    if (map->dimension != 3 && map->dimension != 4) return nullptr;
    return ctx.make<TextureColorVertexMap>(map);
}

void TextureColorVertexMap::getcol(rgba* out, RayCore const& r) const {
    uint64_t n = map->rows;
    if (n == 0 || !map->values) {
        *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // (3T + k) mod n, without forming 3T.
    uint64_t first = (r.uvIndex % n) * 3;
    float w[3] = {r.u, r.v, 1.0f - r.u - r.v};
    rgba c(0.0f, 0.0f, 0.0f, 0.0f);
    bool withAlpha = map->dimension == 4;
    for (int k = 0; k < 3; k++) {
        // Each corner wraps separately: with n = 4 and triangle 1, first is 3 and the corners read
        // entries 3, 0 and 1.
        float const* e = map->entry((first + k) % n);
        c.r += w[k] * e[0];
        c.g += w[k] * e[1];
        c.b += w[k] * e[2];
        c.a += withAlpha ? w[k] * e[3] : w[k];
    }
    *out = c;
}

void TextureDoubleSided::getcol(rgba* out, vec const& p) const {
    front->getcol(out, p);
}

void TextureDoubleSided::getcol(rgba* out, RayCore const& r) const {
    side(r)->getcol(out, r);
}

float TextureDoubleSided::getBump(vec_bump* out, RayCore const& r) const {
    return side(r)->getBump(out, r);
}
