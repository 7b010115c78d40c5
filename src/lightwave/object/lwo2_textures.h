// Texture layers of LightWave surface channels turned into render textures: the blocks of one
// channel stacked over its plain value by their blending modes, each block's texture (image map,
// gradient, procedural, shader) and its mapping (planar, cylindrical, spherical, cubic, front,
// UV). Everything is made in the object group's allocator through the compile context.
//
// Standalone: procedurals and shaders are evaluated only by a LightWave host, so they give
// transparent black here.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "lightwave/scene/envelope.h"
#include "shapes/oset_render_info.h"

class Lwo2ClipList;
class MShaderCompileContext;
class MShaderNode;
class Mapping;
class OsLwo2BlokElement;
class OsLwo2Surface;
class Texture;
class VmapNDim;

// What the layers need of the object they texture.
struct Lwo2TextureObject {
    OsetRenderInfo placement{vec(0, 0, 0), vec(1, 1, 1), axis::identity()}; // unit axes
    vec pivot = vec(0, 0, 0);
    int32_t instanceFlags = 0; // 0x1: the object is instanced more than once
    int32_t surfaceFlags = 0;  // the object settings' surface flags (thickness gradients)
    bool matteObject = false;  // the base colour is the matte colour
    rgb matteColor{0.0f, 0.0f, 0.0f};
    const MShaderNode* toneNode =
        nullptr; // the object set's default shader node: base colours are seen through its tone mapper
};

// The camera a front projection looks through, at the time the projection is taken.
struct Lwo2FrontCamera {
    bool valid = false;
    vec position = vec(0, 0, 0);
    axis axes = axis::identity(); // unit rows
    float width = 1.0f, height = 1.0f, zoom = 1.0f;
};

class Lwo2TextureBuilder {
public:
    enum : int { modeHostFlag = 0x1, modeNoPlainColor = 0x4 };

    // arena: the group's byte arena, the one the context allocates from (gradient keys are copied
    // into it, so the textures do not depend on the surface records).
    Lwo2TextureBuilder(MShaderCompileContext& context, MultiByteVornAllocator& arena,
                       const Lwo2TextureObject& object)
        : ctx(context), keyArena(arena), obj(object) {}

    // The channel's texture: its value without blocks (none for mode 0x4), one plain opaque image
    // layer by itself, else the stack of the layers over the value. Null when a layer fails.
    Texture* getTexture(const OsLwo2Surface* surface, const char* key, int mode,
                        OsLwo2BlokElement* const* blocks, int count, const rgb& base, Lwo2ClipList& clips,
                        char bump);
    // One layer's texture; base, when given, is what an image layer without image shows.
    Texture* getTextureLayer(const OsLwo2Surface* surface, const char* key, int mode, int index,
                             const OsLwo2BlokElement* block, char bump, Lwo2ClipList& clips, const rgb* base);
    // The layer's mapping; the fallback planar mapping over X and Y where the block's own cannot be
    // made.
    Mapping* getMapping(const OsLwo2BlokElement* block, char bump);

    // The texture evaluated in each instance's own frame, when the object is instanced more than
    // once and the texture reads a mapped position; else the texture itself.
    Texture* addCloneFilter(Texture* texture);
    // The surface's base colour: the matte or override colour (a wire pattern with override bit
    // 0x1000) when the object or the settings ask for it; else its colour and colour blocks, under
    // its vertex colours when it names a map with a positive opacity; null for mode 0x4 when
    // nothing textures it. Seen through the tone node's inverse mapping.
    Texture* getColorTextureCore(const OsLwo2Surface* surface, int mode, Lwo2ClipList& clips);
    // The group's RGBA vertex map of that name, else its RGB one; null for none.
    const VmapNDim* findRgbaOrRgb(const char* name);
    // color times the channel's texture; color itself for a channel without blocks and a base of
    // exactly white.
    Texture* addBlokTextureFilter(const OsLwo2Surface* surface, const char* key, int mode, int count,
                                  Texture* color, OsLwo2BlokElement* const* blocks, const rgb& base,
                                  Lwo2ClipList& clips);
    // The cut-away parts of a surface: the item's clip-map blocks (from the scene, with the item's
    // clips; none when itemCount is 0), the surface's own CMAP blocks and its host clip-node list.
    // Several combine into a logical or (grey above 0.5); null for none.
    Texture* getLwClipmap(OsLwo2BlokElement* const* itemBlocks, int itemCount, Lwo2ClipList* itemClips,
                          const OsLwo2Surface* surface, Lwo2ClipList& clips);

    // The front projection's camera; the fallback mapping while it is not valid.
    Lwo2FrontCamera camera;
    float textureLevelBias = 0.0f;
    int32_t textureFilter = 30;

private:
    Mapping* fallbackMapping();
    Texture* gradientLayer(const OsLwo2BlokElement* block);
    Texture* imageLayer(const OsLwo2BlokElement* block, char bump, Lwo2ClipList& clips, const rgb* base);

    MShaderCompileContext& ctx;
    MultiByteVornAllocator& keyArena;
    Lwo2TextureObject obj;
};
