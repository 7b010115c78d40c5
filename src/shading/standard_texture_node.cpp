// The standard texture node: an image through a mapping, a solid colour or a vertex colour map.
#include "shading/standard_texture_node.h"

#include "bitmap/bitmap.h"
#include "scene/os_base.h"
#include "scene/scene_core.h"
#include "render/settings_snapshots.h"
#include "scene/bitmap_holder.h"
#include "scene/object_holder.h"
#include "shading/mapping.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_bitmap.h"
#include "shading/texture_corners.h"
#include "shading/texture_filters.h"

MStandardTexture::MStandardTexture(SharedLinkAuto<Bitmap> const& image, MMapping const& m) {
    // Has to come first: clear() also releases the bitmap and resets the mapping, so it would undo
    // the two assignments below.
    clear();
    bitmap.assign(image);
    mapping = m;
}

void MStandardTexture::clear() {
    colour = rgba(0.8f, 0.8f, 0.8f, 1.0f);
    bitmap.release();
    inputTone.release();
    fileName = StringId();
    mapping = MMapping();
    colorVmap = "";
    lod = 1;
    wrapU = wrapV = TEXTURE_WRAP_REPEAT;
}

void MStandardTexture::setWorldCoords(bool on) {
    if (on)
        mapping.flags |= MMapping::flagWorld;
    else
        mapping.flags &= uint8_t(~MMapping::flagWorld);
}

// Switches the node to a solid colour and drops the mapping's node. The image and the file name
// stay as they were.
void MStandardTexture::setColor(rgba const& c) {
    colour = c;
    mapping.kind = kindColor;
    mapping.setNode(nullptr);
}

// A directly assigned bitmap wins over the file name, which is loaded only when a holder is given.
// The result may be an empty link, so callers test get() before using it.
SharedLinkAuto<Bitmap> MStandardTexture::getImage(BitmapHolder* bitmaps) const {
    if (bitmap.get()) return bitmap;
    if (bitmaps && !fileName.isEmpty() && fileName.get())
        return bitmaps->load(fileName.get(), nullptr, 0.0f, 0);
    return SharedLinkAuto<Bitmap>();
}

namespace {

// The object group's scene is preferred to the context's own. With neither the result is null, and
// getImage can then serve only a directly assigned bitmap.
BitmapHolder* sceneBitmaps(MShaderCompileContext const& ctx) {
    SceneCore* scene = ctx.objectGroup() && ctx.objectGroup()->core() ? ctx.objectGroup()->core() : ctx.sc();
    return scene ? &scene->bitmaps() : nullptr;
}

} // namespace

int MStandardTexture::flags(SettingsOsMesh const&) const {
    // UV coordinates are needed by a UV mapping, by a mapping that names a map and by a vertex
    // colour map. The returned bit is the material's matNeedUv, so a material can add it to its
    // own flags.
    bool uv = mapping.kind == MMapping::kindUv || !mapping.name.isEmpty() || colorVmap.length() != 0;
    return uv ? 0x20000 : 0;
}

Mapping* MStandardTexture::getMapping(MShaderCompileContext& ctx) const {
    return mapping.getMapping(ctx);
}

bool MStandardTexture::hasAlphaChannel(MShaderCompileContext& ctx) const {
    // Both early answers avoid fetching an image; past them, the question may load the file.
    if (mapping.kind == kindNone) return false;
    if (mapping.kind == kindColor) return colour.a != 1.0f;
    SharedLinkAuto<Bitmap> image = getImage(sceneBitmaps(ctx));
    return image.get() && image.get()->hasAlphaCached();
}

// Returns null when there is no image, mapping or source bitmap, which lets getTexture go on to
// its fallbacks. Otherwise three choices select the class: bit 0 of lod for mip maps, the normal
// map flag, and whether both directions simply repeat.
Texture* MStandardTexture::imageTexture(MShaderCompileContext& ctx) const {
    SharedLinkAuto<Bitmap> image = getImage(sceneBitmaps(ctx));
    Bitmap* b = image.get();
    if (!b || mapping.kind == kindNone) return nullptr;
    Mapping* m = getMapping(ctx);
    if (!m) return nullptr;
    const bool bump = (ctx.flags & MShaderCompileContext::flagBumpTexture) != 0;
    const bool normalMap = (ctx.flags & MShaderCompileContext::flagNormalMap) != 0;
    const bool plain = wrapU == TEXTURE_WRAP_REPEAT && wrapV == TEXTURE_WRAP_REPEAT;
    // Transparent black, handed only to the wrapped variants; plain repeat in both directions has
    // no outside to fill.
    const rgba border(0.0f, 0.0f, 0.0f, 0.0f);
    Bitmap* source = bump ? b->getBumpMap() : b;
    if (!source) return nullptr;
    // The image stays loaded for as long as the products that read it.
    if (ctx.sfcLinks()) ctx.sfcLinks()->add(image, lod & 1 ? (bump ? 0x700 : 0x100) : (bump ? 0x200 : 0));
    if (!(lod & 1)) {
        // The cast gives both branches of the conditional a common type, since the two texture
        // classes have no implicit conversion to each other.
        if (plain)
            return normalMap ? ctx.make<TextureBitmapNormalMap<TextureBitmap>>(m, source)
                             : static_cast<Texture*>(ctx.make<TextureBitmap>(m, source));
        if (normalMap)
            return ctx.make<TextureBitmapNormalMap<TextureBitmapWrapped<TextureBitmap>>>(border, wrapU, wrapV,
                                                                                         m, source);
        return ctx.make<TextureBitmapWrapped<TextureBitmap>>(border, wrapU, wrapV, m, source);
    }
    // The flag skips only the building of the mip maps here; the level-of-detail classes below are
    // chosen either way.
    if (!(ctx.flags & MShaderCompileContext::flagNoMipMaps)) source->initMipMap();
    AnisotropicBitmapFilterOptions options{0.0f, 1};
    if (ctx.config)
        options = AnisotropicBitmapFilterOptions{ctx.config->mipMapShift, ctx.config->mipMapMaxSamples};
    if (plain)
        return normalMap ? ctx.make<TextureBitmapNormalMap<TextureBitmapLod>>(m, source, options)
                         : static_cast<Texture*>(ctx.make<TextureBitmapLod>(m, source, options));
    if (normalMap)
        return ctx.make<TextureBitmapNormalMap<TextureBitmapWrapped<TextureBitmapLod>>>(border, wrapU, wrapV,
                                                                                        m, source, options);
    return ctx.make<TextureBitmapWrapped<TextureBitmapLod>>(border, wrapU, wrapV, m, source, options);
}

// Tries the sources in a fixed order: image, vertex colours, solid colour, then the error texture.
// Null is left for the case where even that could not be made.
Texture* MStandardTexture::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = imageTexture(ctx);
    if (!t && colorVmap.length() != 0) {
        // The object set's per-corner colours; the context's links keep the map alive.
        if (VmapNDim const* map = ctx.needStaticVmap(colorVmap.c_str(), 0, "the colour vertex-map texture"))
            t = TextureColorVertexMap::create(ctx, map);
    }
    if (!t && mapping.kind == kindColor) t = ctx.make<TextureColor>(colour);
    if (!t) t = ctx.make<TextureError>();
    if (!t) return nullptr;
    // On an instanced object the texture follows each instance.
    OsMeshAddInfoBase const* place = ctx.placement();
    // The filter is added only when the caller allows it, the placement carries the 0x8000 bit and
    // the texture really uses a bitmap mapping.
    if (!(ctx.flags & MShaderCompileContext::flagNoInstanceTextures) && place && (place->flags & 0x8000) &&
        (t->usesMapping() & USES_MAPPING_BITMAP))
        t = ctx.make<TextureShapeNodeFilter>(t);
    // The node's own tone filter goes on first, so the object's mapper below works on the already
    // toned result; swapping them would change the outcome.
    t = ctx.addToneFilter(t, inputTone.get());
    // The object set may show its textures through a tone mapper of its own.
    if (OsBase* os = ctx.os()) t = ctx.addToneFilter(t, os->getTextureToneMapper());
    return t;
}
