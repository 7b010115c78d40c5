// The sun disc as a texture: the sky's sun colour inside the disc, black outside.
#include "lights/phy_sun_texture.h"

#include "lights/phy_sky.h"

void TexturePhySun::getcol(rgba* out, vec const& v) const {
    rgb c;
    sky->getSun(normalized(v), &c);
    *out = rgba(c.r * multiplier, c.g * multiplier, c.b * multiplier, 1.0f);
}

void TexturePhySun::getcol(rgba* out, RayCore const& r) const {
    getcol(out, r.hitPoint);
}
