// The texture interface's defaults and the plain kinds: white, black, error, alpha and constant.
#include "shading/texture.h"

#include "shading/shader_compile_context.h"

void Texture::getcol(rgba* out, vec const&) const {
    *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
}

// Goes through the virtual point form, so a kind that overrides only that one answers ray hits
// too.
void Texture::getcol(rgba* out, RayCore const& r) const {
    getcol(out, r.hitPoint);
}

// No tilt and full weight, where the image kinds return the looked-up alpha.
float Texture::getBump(vec_bump* out, RayCore const&) const {
    out->v = vec(0.0f, 0.0f, 0.0f);
    out->value = 0.0f;
    return 1.0f;
}

bool Texture::tone_map(ToneMapper*) {
    return false;
}

Texture* Texture::cloneMultiplier(MShaderCompileContext&, rgb const&) {
    return nullptr;
}

bool Texture::color(rgb*) const {
    return false;
}

// A constant (0.2, 0.4, 0.6) gives 0.4; a texture that reports no constant counts as 1.
float Texture::power() const {
    rgb c;
    if (!color(&c)) return 1.0f;
    return (c.r + c.g + c.b) / 3.0f;
}

// False for a non-constant texture, even one that renders black.
bool Texture::allZeros() const {
    rgb c;
    return color(&c) && c.r == c.g && c.r == c.b && c.b == 0.0f;
}

void TextureWhite::getcol(rgba* out, vec const&) const {
    *out = rgba(1.0f, 1.0f, 1.0f, 1.0f);
}

void TextureWhite::getcol(rgba* out, RayCore const&) const {
    *out = rgba(1.0f, 1.0f, 1.0f, 1.0f);
}

bool TextureWhite::color(rgb* out) const {
    *out = rgb(1.0f, 1.0f, 1.0f);
    return true;
}

void TextureBlack::getcol(rgba* out, vec const&) const {
    *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

void TextureBlack::getcol(rgba* out, RayCore const&) const {
    *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

bool TextureBlack::tone_map(ToneMapper*) {
    return true;
}

// Hands back the same object, not a copy; an error texture inherits this and so stays an error.
Texture* TextureBlack::cloneMultiplier(MShaderCompileContext&, rgb const&) {
    return this;
}

bool TextureBlack::color(rgb* out) const {
    *out = rgb(0.0f, 0.0f, 0.0f);
    return true;
}

// Undoes the constant inherited from black, so power() gives 1 and allZeros() false.
bool TextureError::color(rgb*) const {
    return false;
}

void TexturePureAlpha::getcol(rgba* out, RayCore const&) const {
    *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

void TextureColor::getcol(rgba* out, vec const&) const {
    *out = value;
}

void TextureColor::getcol(rgba* out, RayCore const&) const {
    *out = value;
}

// Changes the value in place: a second call would apply the inverse again, and later lookups and
// clones see the result.
bool TextureColor::tone_map(ToneMapper* tm) {
    tm->unmap(&value);
    return true;
}

Texture* TextureColor::cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) {
    // Products are not clamped: (0.2, 0.4, 0.6) times (2, 1, 0.5) gives (0.4, 0.4, 0.3).
    return ctx.make<TextureColor>(rgba(value.r * m.r, value.g * m.g, value.b * m.b, value.a));
}

bool TextureColor::color(rgb* out) const {
    *out = rgb(value.r, value.g, value.b);
    return true;
}
