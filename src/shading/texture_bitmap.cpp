#include "shading/texture_bitmap.h"

void TextureBitmap::getcol(rgba* out, vec const& p) const {
    vec2d uv;
    mapping->position(&uv, p);
    bitmap->getcol(uv, out);
}

void TextureBitmap::getcol(rgba* out, RayCore const& r) const {
    MappingDifferentialPosition pos;
    mapping->position(&pos, r);
    lookup(pos, out);
}

float TextureBitmap::getBump(vec_bump* out, RayCore const& r) const {
    MappingDifferentialPosition pos;
    mapping->position(&pos, r);
    rgba c;
    lookup(pos, &c);
    vec uv[2];
    surfaceDirections(r, uv);
    out->v = uv[0] * c.r + uv[1] * c.g;
    out->value = c.b;
    return c.a;
}
