// Texture layers of LightWave surface channels turned into render textures: blocks stacked by
// their blending modes, each with its image, gradient or procedural texture and its mapping.
#include "lightwave/object/lwo2_textures.h"

#include <cmath>

#include "render/wsettings.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/lwo2_surface.h"
#include "shading/mapping_kinds.h"
#include "shading/mapping_uv.h"
#include "shading/texture_corners.h"
#include "shading/shader_compile_context.h"
#include "shading/texture_bitmap.h"
#include "shading/texture_filters.h"
#include "shading/texture_gradients.h"
#include "shading/texture_layers.h"

namespace {

// A unit vector, or the zero vector for a zero one.
vec unitOrZero(vec v) {
    const float l = v.length();
    return l > 0.0f ? v * (1.0f / l) : vec(0.0f, 0.0f, 0.0f);
}

} // namespace

// Takes x and y as they are, shifted by half a unit: point (0.25, 0.5, 7) gives u = 0.75, v = 1.
// Here v grows with Y, while the planar case of getMapping makes v fall along Y.
Mapping* Lwo2TextureBuilder::fallbackMapping() {
    const vec x(1, 0, 0), y(0, 1, 0), o(0, 0, 0);
    return ctx.make<m_rect_cent>(-0.5f, -0.5f, x, y, x, y, o);
}

// Works in three steps: build rows R and a centre c that measure space in texture sizes, pick u, v
// and w from the rows by major axis, then hand them to the mapping of the block's projection. UV
// blocks leave before this, since they need no frame. The result can be null when an allocation
// fails; imageLayer treats that like a missing image.
Mapping* Lwo2TextureBuilder::getMapping(const OsLwo2BlokElement* block, char bump) {
    if (block->projection == OsLwo2BlokElement::projUv) {
        t_string name;
        // The map is looked up by its tagged name, so "uvs" becomes "TXUV:uvs".
        OsLwo2Loader::build_uvname(block->uvMapName.c_str(), lwoId("TXUV"), name);
        // The group keeps the map alive through its shared links; bump use is marked apart.
        const VmapNDim* map = ctx.needStaticVmap(name.c_str(), bump ? 0x200 : 0, "the image's UV projection");
        if (map) return ctx.make<MappingUv>(map);
        return fallbackMapping();
    }
    axis R;
    PHBrad2axis(block->rotation.x, block->rotation.y, block->rotation.z, &R);
    // Each row gets the length 1 / size, so a dot product with it counts in texture sizes: with
    // size 2, a point 1 unit from the centre along the row lies 0.5 away in the texture.
    R.r[0] *= 1.0f / block->size.x;
    R.r[1] *= 1.0f / block->size.y;
    R.r[2] *= 1.0f / block->size.z;
    vec c = block->center;
    if (block->coordinateSystem == 0 && !(obj.instanceFlags & 0x1)) {
        // Object coordinates of an object placed once: the mapping follows the object into world
        // space. An object instanced several times keeps object space (its clones filter the hit).
        const OsetRenderInfo& p = obj.placement;
        // The rows turn with the object first; the scale is divided out at the end, so that a
        // bigger object gets a bigger texture. With scale 2, position (10, 0, 0), centre (1, 0, 0)
        // and size 2, c becomes 12 and the first row's length 1/4: object point x = 2 lies at
        // world x = 14 and still gives u = 0.5 + 2/4 = 1.
        R = R * p.axes;
        axis A = p.axes;
        A.dot_multiply(p.scale);
        // The centre moves as any object point does: scaled, turned, then shifted so that the
        // pivot lands on the placement's position.
        c = c * A + (p.position - obj.pivot * A);
        R.dot_divide(p.scale);
    }
    const vec r0 = R.r[0], r1 = R.r[1], r2 = R.r[2];
    vec u, v, w;
    // A cubic block ignores its axis index and uses the arrangement of major axis X, so the index
    // must not reach the switch below.
    const int major = block->projection == OsLwo2BlokElement::projCubic ? 0 : block->axisIndex;
    switch (major) {
    case 0:
        u = r2, v = -r1, w = -r0;
        break;
    case 1:
        u = r0, v = -r2, w = -r1;
        break;
    case 2:
        u = r0, v = -r1, w = -r2;
        break;
    // An index above 2 uses the world axes and drops the block's rotation and size.
    default:
        u = vec(1, 0, 0), v = vec(0, 1, 0), w = vec(0, 0, 1);
        break;
    }
    switch (block->projection) {
    // Example with axis Z, centre (1, 0, 0) and size 2: u = (0.5, 0, 0), so the offset is 0.5 -
    // 0.5 = 0 and a point at x = 2 maps to u = 1, the edge of the texture.
    case OsLwo2BlokElement::projPlanar:
        // Offsets centre the texture: its size spans 0 to 1 around the centre.
        return ctx.make<m_rect_cent>(dot(c, u) - 0.5f, dot(c, v) - 0.5f, unitOrZero(u), unitOrZero(v), u, v,
                                     c);
    case OsLwo2BlokElement::projCylindrical: {
        // The frames chosen above do not all have the same handedness. These flips even that out:
        // for unit rows u x v is then -w for each of the three axes, so the angle runs the same
        // way round whichever axis is major.
        if (block->axisIndex == 0)
            u = -u, v = -v;
        else if (block->axisIndex != 1)
            v = -v;
        m_tube2* m = ctx.make<m_tube2>();
        if (!m) return nullptr;
        m->init(c, axis(v, u, w), 1.0f);
        m->o -= 0.5f;
        m->s = block->widthWrapAmount;
        return m;
    }
    case OsLwo2BlokElement::projSpherical:
        // The same evening out as for the cylinder, but to the opposite handedness: here u x v
        // becomes w for each major axis.
        if (block->axisIndex == 1)
            v = -v;
        else if (block->axisIndex == 0)
            u = -u;
        // 0.159155 is 1 / (2 pi), which turns radians into whole turns. The rows are made unit
        // vectors because longitude and latitude depend on direction alone; the block's size
        // therefore has no effect here.
        return ctx.make<m_sphere3>(axis(unitOrZero(-v), unitOrZero(w), unitOrZero(u)), 0.159155f, c,
                                   block->widthWrapAmount, block->heightWrapAmount);
    case OsLwo2BlokElement::projCubic:
        return ctx.make<m_cubic>(axis(u, v, w), axis(u, v, w), c);
    case OsLwo2BlokElement::projFront: {
        // A front projection depends on the camera alone; the block's centre, size and rotation
        // are not used. The last argument of init is the focal factor: height 1 and zoom 2 give
        // 0.5 * 1 * 2 = 1.
        if (!camera.valid) return fallbackMapping();
        m_front* m = ctx.make<m_front>();
        if (m)
            m->init(camera.axes, camera.position, camera.width, camera.height,
                    0.5f * camera.height * camera.zoom);
        return m;
    }
    default:
        return fallbackMapping();
    }
}

// Finds the mapping and the bitmap first, then chooses one of four lookups: with or without mip
// levels, plain or wrapped. getTexture passes a base only for a block that stands alone; inside a
// stack base is null, so a missing image becomes a transparent layer.
Texture* Lwo2TextureBuilder::imageLayer(const OsLwo2BlokElement* block, char bump, Lwo2ClipList& clips,
                                        const rgb* base) {
    Mapping* M = getMapping(block, bump);
    Lwo2Clip* clip = block->imageIndex >= 0 ? clips.byIndex(block->imageIndex) : nullptr;
    Bitmap* image = clip ? clip->bitmap.get() : nullptr;
    // A bump layer samples the image's gradient map, which rendering builds (with its mip levels
    // for filtered lookups) for every bitmap registered with the group's links under the bump
    // flags.
    Bitmap* bitmap = image && bump ? image->getBumpMap() : image;
    if (!M || !bitmap) {
        // No image: the base shows through, or nothing at all.
        if (base) return ctx.make<TextureColor>(rgba(base->r, base->g, base->b, 1.0f));
        return ctx.make<TexturePureAlpha>();
    }
    const uint8_t wu = static_cast<uint8_t>(block->widthWrapMode),
                  wv = static_cast<uint8_t>(block->heightWrapMode);
    // The plain lookups repeat the image; every other mode (reset among them: the border, so
    // that the layers below show around the image) needs the wrapped form.
    const bool plain = !textureWrapNeeded(wu, wv);
    // Zero alpha leaves the layers below visible outside a reset image. getTexture keeps blocks
    // with reset wrapping off its single-layer shortcut, so there is a base beneath them.
    const rgba border(0.0f, 0.0f, 0.0f, 0.0f);
    if (block->aaFlags == 0) {
        // The link is made for the clip's source image, not for the gradient map derived from it,
        // and must be present before rendering builds that map.
        if (bump && ctx.sfcLinks()) ctx.sfcLinks()->add(clip->bitmap, Bitmap::prepBumpMap);
        if (plain) return ctx.make<TextureBitmap>(M, bitmap);
        return ctx.make<TextureBitmapWrapped<TextureBitmap>>(border, wu, wv, M, bitmap);
    }
    AnisotropicBitmapFilterOptions options;
    // A strength of 1 leaves just the builder's bias; 1.5 with no bias shifts the level by 0.5.
    options.levelShift = block->aaStrength - 1.0f + textureLevelBias;
    // Mode 2 keeps the mip levels but takes a single sample for each lookup; other nonzero modes
    // may take up to textureFilter samples.
    options.maxSamples = block->aaFlags == 2 ? 1 : textureFilter;
    if (ctx.sfcLinks())
        ctx.sfcLinks()->add(clip->bitmap,
                            bump ? Bitmap::prepBumpMap | Bitmap::prepBumpMipMap : Bitmap::prepMipMap);
    // The gradient map has no pixels before rendering builds it; its levels come with it.
    if (!bump) bitmap->initMipMap();
    if (plain) return ctx.make<TextureBitmapLod>(M, bitmap, options);
    return ctx.make<TextureBitmapWrapped<TextureBitmapLod>>(border, wu, wv, M, bitmap, options);
}

// The counterpart of the placement test in getMapping: for an object with flag 0x1 that method
// leaves the mapping in object space, so the hit has to be brought into the instance's frame here.
// Both must test the same flag. A null texture passes through, which lets getTextureLayer call
// this without a check.
Texture* Lwo2TextureBuilder::addCloneFilter(Texture* texture) {
    if (!texture || !(obj.instanceFlags & 0x1) || !(texture->usesMapping() & USES_MAPPING_BITMAP))
        return texture;
    return ctx.make<TextureShapeNodeFilter>(texture);
}

const VmapNDim* Lwo2TextureBuilder::findRgbaOrRgb(const char* name) {
    t_string full;
    OsLwo2Loader::build_uvname(name, lwoId("RGBA"), full);
    if (const VmapNDim* m = ctx.findStaticVmap(full.c_str(), 0)) return m;
    // The space belongs to the four-character tag, so the full name reads "RGB :shade". The RGBA
    // map is tried first and wins when both exist.
    OsLwo2Loader::build_uvname(name, lwoId("RGB "), full);
    return ctx.needStaticVmap(full.c_str(), 0, "the vertex colour texture");
}

// A matte or override colour returns early, past the vertex colours, the tone filter and the
// instance colour filter. Otherwise the order is colour blocks, vertex colours over them, tone
// filter, instance colour filter; each step checks for null because the one before may have
// failed.
Texture* Lwo2TextureBuilder::getColorTextureCore(const OsLwo2Surface* surface, int mode,
                                                 Lwo2ClipList& clips) {
    const SettingsOsMesh* mesh = ctx.seto();
    const int32_t override = mesh ? mesh->overrideSurface : 0;
    if (obj.matteObject || (override & 0x4)) {
        // Reading mesh without a check holds because without settings override is 0, so this
        // branch is then reached through matteObject alone. The matte colour wins over the
        // override colour.
        const rgb k = obj.matteObject ? obj.matteColor : mesh->overrideColor;
        if (mesh && (override & 0x1000)) {
            const rgb& w = mesh->wireColor;
            return ctx.make<t_uv_wire>(rgba(w.r, w.g, w.b, 1.0f), rgba(k.r, k.g, k.b, 1.0f), mesh->wireWidth,
                                       mesh->wireFade);
        }
        // Tested after the wire pattern, which varies over the surface and so is returned even in
        // mode 0x4.
        if (mode & modeNoPlainColor) return nullptr;
        return ctx.make<TextureColor>(rgba(k.r, k.g, k.b, 1.0f));
    }
    const vec& c = surface->color;
    const VmapNDim* map = nullptr;
    if (!surface->vcolName.isEmpty() && surface->vcolOpacity > 0.0f)
        map = findRgbaOrRgb(surface->vcolName.c_str());
    // Vertex colours cover the surface even where no block does.
    if (map) mode &= ~modeNoPlainColor;
    Texture* t = getTexture(surface, "BaseColor", mode, surface->colorBloks.blocks, surface->colorBloks.count,
                            rgb(c.x, c.y, c.z), clips, 0);
    if (map && t) {
        Texture* colours = TextureColorVertexMap::create(ctx, map);
        // The blend of opacity type 3 in getTexture, with the layer below given directly instead
        // of through a stack. If the colour texture could not be made, the surface keeps its own
        // colour.
        if (colours) t = ctx.make<t_hyb_multiplicative>(colours, t, surface->vcolOpacity);
    }
    // Applied after the vertex colours, so that the blended result is what passes through the tone
    // node.
    if (t) t = ctx.addToneFilter(t, obj.toneNode);
    if (t && (obj.instanceFlags & 0x2)) t = ctx.make<TextureShapeNodeExtrasColorFilter>(t);
    return t;
}

Texture* Lwo2TextureBuilder::addBlokTextureFilter(const OsLwo2Surface* surface, const char* key, int mode,
                                                  int count, Texture* color, OsLwo2BlokElement* const* blocks,
                                                  const rgb& base, Lwo2ClipList& clips) {
    // A product with exact white changes nothing, so no texture is made for it.
    if (count == 0 && base.r == 1.0f && base.g == 1.0f && base.b == 1.0f) return color;
    Texture* t = getTexture(surface, key, mode, blocks, count, base, clips, 0);
    if (!color) return t;
    // Null comes from a channel without blocks in mode 0x4 or from a failed layer; either way the
    // colour stays unfiltered.
    if (!t) return color;
    // Constants fold into the other factor where it can take them.
    rgb k;
    // Example: a colour of 0.5 times a channel value of 0.5 becomes one constant texture of 0.25.
    // When cloneMultiplier gives null, the product is taken for each sample instead.
    if (t->color(&k)) {
        if (Texture* folded = color->cloneMultiplier(ctx, k)) return folded;
    } else if (color->color(&k)) {
        if (Texture* folded = t->cloneMultiplier(ctx, k)) return folded;
    }
    return ctx.make<TextureTextureFilter>(color, t);
}

Texture* Lwo2TextureBuilder::getLwClipmap(OsLwo2BlokElement* const* itemBlocks, int itemCount,
                                          Lwo2ClipList* itemClips, const OsLwo2Surface* surface,
                                          Lwo2ClipList& clips) {
    // Three places suffice: one for the item's blocks and one for each of the surface's two lists.
    // A further source needs a larger array.
    Texture* found[3];
    int n = 0;
    const rgb black(0.0f, 0.0f, 0.0f);
    if (itemCount > 0 && itemClips) {
        // The item's maps are the scene's, never cloned with the object's instances.
        const int32_t flags = obj.instanceFlags;
        // With the flag cleared, addCloneFilter adds nothing and getMapping carries object
        // coordinates into world space. The flags must be restored before the surface's own lists
        // are built, since those do follow the instances.
        obj.instanceFlags &= ~0x1;
        Texture* t =
            getTexture(nullptr, "ClipMap", modeHostFlag, itemBlocks, itemCount, black, *itemClips, 0);
        obj.instanceFlags = flags;
        if (t) found[n++] = t;
    }
    if (surface) {
        for (int list : {int(OsLwo2Surface::furtherClipMap), int(OsLwo2Surface::furtherClipMap) + 1}) {
            const OsLwo2Bloks& b = surface->further[list];
            // Without this test getTexture would answer an empty list with a plain black texture,
            // which would count as an input and keep the result from being null.
            if (b.count <= 0) continue;
            if (Texture* t = getTexture(surface, "ClipMap", modeHostFlag, b.blocks, b.count, black, clips, 0))
                found[n++] = t;
        }
    }
    if (n == 0) return nullptr;
    // A single map keeps its greys, while the logical or gives black or white: 0.2 alone stays
    // 0.2, but 0.2 with 0.8 gives 1, and 0.2 with 0.3 gives 0.
    if (n == 1) return found[0];
    Texture const** inputs =
        static_cast<Texture const**>(ctx.room(sizeof(Texture*) * static_cast<unsigned long>(n)));
    if (!inputs) return nullptr;
    for (int i = 0; i < n; ++i)
        inputs[i] = found[i];
    return ctx.make<TextureLogicOr>(inputs, n, 0.5f);
}

// A block without a gradient, an unknown input or a missing weight map gives a black layer and the
// rest of the stack survives. A failed copy of the keys gives null, which makes getTexture give up
// the whole channel.
Texture* Lwo2TextureBuilder::gradientLayer(const OsLwo2BlokElement* block) {
    if (!block->gradient) return ctx.make<TextureBlack>();
    const Envelope4* keys = block->gradient->copy(keyArena);
    if (!keys) return nullptr;
    const vec ref = block->refPosition;
    switch (block->gradientInput) {
    case 0:
        return ctx.make<t_prevlayer_gradient>(keys);
    case 1:
        return ctx.make<t_bump_gradient>(keys);
    case 2:
        // The slope is measured against the object's own Y axis as placed in the world.
        return ctx.make<t_slope_gradient>(keys, unitOrZero(obj.placement.axes.r[1]));
    case 3:
        return ctx.make<t_incidence_gradient>(keys);
    case 4:
        // The same three numbers serve as a direction when refIsPosition is 0, else as a point.
        if (block->refIsPosition == 0) return ctx.make<t_dir_incidence_gradient>(keys, ref);
        return ctx.make<t_pos_incidence_gradient>(keys, ref);
    case 5:
    case 6:
    case 10:
        return ctx.make<t_distance_gradient>(keys, ref);
    case 7:
    case 8:
    case 9: {
        // Inputs 7, 8 and 9 measure from a plane across X, Y or Z through the reference position:
        // with reference x = 2, a point at x = 5 has distance 3.
        const int i = block->gradientInput - 7;
        const vec n(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
        return ctx.make<t_axis_distance_gradient>(keys, n, -ref[i]);
    }
    case 11:
    case 12:
    case 13: {
        // Inputs 11 to 13 use a row of the reference transform as the plane's normal. Dividing by
        // a.a instead of the length makes the distance count in lengths of a: for a = (2, 0, 0)
        // and reference (1, 0, 0), n is (0.5, 0, 0) and a point at x = 5 gives 2.5 - 0.5 = 2. A
        // zero row gives a zero normal.
        const vec a = block->refTransform.r[block->gradientInput - 11];
        const float aa = dot(a, a);
        const vec n = aa > 0.0f ? a * (1.0f / aa) : vec(0.0f, 0.0f, 0.0f);
        return ctx.make<t_axis_distance_gradient>(keys, n, -dot(n, ref));
    }
    case OsLwo2BlokElement::gradientWeightMap: {
        t_string name;
        OsLwo2Loader::build_uvname(block->itemName.c_str(), lwoId("WGHT"), name);
        const VmapNDim* map = ctx.needStaticVmap(name.c_str(), 0, "the weight-map gradient");
        if (!map) return ctx.make<TextureBlack>();
        return ctx.make<t_weight_gradient>(keys, map);
    }
    case 15: {
        t_surface_thickness_gradient* t = ctx.make<t_surface_thickness_gradient>(keys);
        (void)obj.surfaceFlags; // the thickness trace takes the flags from the render settings
        return t;
    }
    default:
        return ctx.make<TextureBlack>();
    }
}

Texture* Lwo2TextureBuilder::getTextureLayer(const OsLwo2Surface* surface, const char* key, int mode,
                                             int index, const OsLwo2BlokElement* block, char bump,
                                             Lwo2ClipList& clips, const rgb* base) {
    (void)surface, (void)key, (void)mode, (void)index; // they name the layer to a host
    Texture* t;
    switch (block->kind) {
    case OsLwo2BlokElement::kindImageMap:
        t = imageLayer(block, bump, clips, base);
        // Coordinate system 0 is object space; images in world coordinates must not follow the
        // instances.
        if (block->coordinateSystem == 0) t = addCloneFilter(t);
        break;
    case OsLwo2BlokElement::kindGradient:
        t = gradientLayer(block);
        break;
    default:
        // Procedurals and shaders are the host's; standalone they add nothing.
        t = ctx.make<TextureBlack>();
        break;
    }
    // Inverts the finished layer before it is blended: 0.25 becomes 0.75.
    if (t && block->negative && block->kind != OsLwo2BlokElement::kindProcedural)
        t = ctx.make<TextureNegativeFilter>(t);
    return t;
}

// Layers are appended from the first block to the last, each blending over the result so far. With
// base red 0.2, a red layer and then a blue one, both normal at 0.5, give red 0.6 and then 0.3.
Texture* Lwo2TextureBuilder::getTexture(const OsLwo2Surface* surface, const char* key, int mode,
                                        OsLwo2BlokElement* const* blocks, int count, const rgb& base,
                                        Lwo2ClipList& clips, char bump) {
    if (count <= 0 || !blocks) {
        // Host handles (negative counts) have no host to answer them standalone.
        if (mode & modeNoPlainColor) return nullptr;
        return ctx.make<TextureColor>(rgba(base.r, base.g, base.b, 1.0f));
    }
    if (count == 1) {
        const OsLwo2BlokElement* b = blocks[0];
        // The shortcut needs a normal layer at full opacity that repeats in both directions. A
        // missing image qualifies too: the layer then shows the base passed to it.
        if (b->kind == OsLwo2BlokElement::kindImageMap && b->opacityType == 0 && b->opacity == 1.0f &&
            b->widthWrapMode != TEXTURE_WRAP_RESET && b->heightWrapMode != TEXTURE_WRAP_RESET) {
            Lwo2Clip* clip = b->imageIndex >= 0 ? clips.byIndex(b->imageIndex) : nullptr;
            Bitmap* bitmap = clip ? clip->bitmap.get() : nullptr;
            // An opaque layer covering everything hides the base: no stack needed.
            if (!bitmap || !bitmap->hasAlpha())
                return getTextureLayer(surface, key, mode, 0, b, bump, clips, &base);
        }
    }
    t_hybrid* stack = ctx.make<t_hybrid>(rgba(base.r, base.g, base.b, 1.0f));
    if (!stack) return nullptr;
    // An alpha layer in first place needs something to mask, so black goes beneath it and the base
    // shows where the layer is dark. With base 0.2, grey 0.25 and opacity 0.8 the result is 0.2 *
    // 0.75 * 0.8 = 0.12.
    if (blocks[0]->opacityType == 5) {
        t_hyb_black* black = ctx.make<t_hyb_black>(nullptr, nullptr, 1.0f);
        if (!black) return nullptr;
        stack->append(black);
    }
    for (int i = 0; i < count; ++i) {
        const OsLwo2BlokElement* b = blocks[i];
        Texture* L = getTextureLayer(surface, key, mode, i, b, bump, clips, nullptr);
        if (!L) return nullptr;
        // Layers are made with a null second input; appending them to the stack puts them over
        // what is already there.
        t_hyb_opacity* layer;
        switch (b->opacityType) {
        // Gives c (1 - o) - L o for base c, layer L and opacity o, which can fall below zero: c =
        // 0.2, L = 0.6, o = 0.75 gives 0.05 - 0.45 = -0.4.
        case 1:
            layer = ctx.make<t_hyb_substractive>(L, nullptr, b->opacity);
            break;
        case 2:
            layer = ctx.make<t_hyb_difference>(L, nullptr, b->opacity);
            break;
        // The product is a geometric mean, mixed with the base by opacity: L = 0.6 over c = 0.2
        // gives sqrt(0.12) = 0.346, and at opacity 0.75 about 0.31.
        case 3:
            layer = ctx.make<t_hyb_multiplicative>(L, nullptr, b->opacity);
            break;
        case 4:
            layer = ctx.make<t_hyb_divide>(L, nullptr, b->opacity);
            break;
        case 5:
            if (b->kind == OsLwo2BlokElement::kindProcedural)
                layer = ctx.make<t_hyb_alpha2>(L, nullptr, b->opacity);
            else
                layer = ctx.make<t_hyb_alpha1>(L, nullptr, b->opacity);
            break;
        case 7:
            layer = ctx.make<t_hyb_additive>(L, nullptr, b->opacity);
            break;
        // Types 0 and 6, and values without a case of their own, blend normally.
        default:
            layer = ctx.make<t_hyb_normal>(L, nullptr, b->opacity);
            break;
        }
        if (!layer) return nullptr;
        stack->append(layer);
    }
    return stack;
}
