// A loaded LightWave surface becomes the render surface, shadow blend and channel textures of its
// object's group: the whole-surface forms (script material, flat colour, plain diffuse, layered
// model), the layered model itself (diffuse, translucency, specular, reflection, transparency,
// luminosity, additive transparency), the object-level wrappers (dissolve, shadows, visibility,
// sides, caustics, bump) and the shadow blend. Everything is made in the compile context's
// allocator, the group's, and lives as long as the group's compiled materials.
//
// Inside a LightWave host (a host port given), the host's node materials (whole surface, diffuse,
// specular, reflection, transparency) and its direct surface shader take the place of the parts
// they stand for, and their shadow blends ask the host too. Standalone there is no port: every
// surface is built from its own values. The host's channel textures and bump lists are not taken
// here; channels are textured from their blocks.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "gi/shaded_model_info.h"
#include "lightwave/object/lw_surface_textures.h"
#include "lightwave/object/lwo2_textures.h"
#include "shapes/adaptive_variance.h"

class Blend;
class LwPlugin;
class VertexLwSpecialMap;
class t_lw_node_nodal;
class Lwo2ClipList;
class MShaderCompileContext;
class OsLwo2BlokElement;
class OsLwo2Bloks;
class OsLwo2Surface;
class Surface;
class SurfaceOptionsData;
class ScriptSymbol;
class SymbolHolder;
class Texture;
struct LwShaderAccessExt;
struct OsLwo2Channel;
struct extra_buf_flags;

// The two textures every part of one surface needs, made once by whichever part needs one first.
struct OsLwo2BlendSurfaceShares {
    Texture* colorTexture = nullptr;
    Texture* transparencyTexture = nullptr;
};

// The LightWave values of the object settings.
struct SettingsOsLwo2 {
    AdaptiveVarianceInfo diffuse{100, 100, 0.0f}; // handed to the surface options
    AdaptiveVarianceInfo blur{100, 100, 0.0f};
    float blurPmAproxModeThreshold = 1.0f;
    int32_t reflectionBlurModel = 0;
    int32_t rayTraceEffects = 15; // 0x2 reflections, 0x4 refractions
    int32_t nodeParameter = 100;
    int32_t raysLimit = 2147483647; // with its second value, for the host's ray budget
    float raysLimitValue = 0.0f;
    char blurDoubleSide = 0;
    char backSidePureTransmission = 1;
    char needAirPolysFlag = 0;
    uint8_t unseenByRaysAffectsGI = 0; // objects unseen by rays are unseen by indirect light too
    uint8_t baseNormalGrab = 0;
    uint8_t textureSystem = 1; // a host's textures stand for the file's blocks
};

// What the conversion reads of the object besides its surfaces.
struct Lwo2SurfaceObject {
    Lwo2TextureObject texture;
    float dissolve = 0.0f;     // 0 to 1 at the current frame
    int32_t shadowFlags = 0x2; // 0x2 casts shadows, 0x10000/0x20000/0x40000 unseen by rays/camera/radiosity
    int32_t alphaMode = 0;     // the object's alpha output
    const void* identity = nullptr;                 // seeds the object's id colour
    const SymbolHolder* symbols = nullptr;          // the object's script symbols (replacement materials)
    LwPlugin* port = nullptr;                       // the LightWave host; null standalone
    const VertexLwSpecialMap* specialMap = nullptr; // the host's ids of the object's triangles
    SettingsOsLwo2 lw;
};

class Lwo2SurfaceConverter {
public:
    // The context allocates in the group and carries the mesh settings; arena is the group's byte
    // arena (gradient keys are copied into it).
    Lwo2SurfaceConverter(MShaderCompileContext& context, MultiByteVornAllocator& arena,
                         const Lwo2SurfaceObject& object, Lwo2ClipList& clips);

    // The complete surface; null when a texture or surface it needs cannot be made.
    Surface* getLwSurface(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares);
    // The layered model alone.
    Surface* getSurfaceCore(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares,
                            const ShadedModelInfo& model);
    // The blend of shadow and photon rays; null on a failed texture.
    Blend* getLwBlend(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares);
    Blend* allocTotalBlend();
    // The transmission surface of a transparent surface; shares may be null (no colour filter).
    // With the host's transparency node (a further list), the node's colour is the transmission.
    Surface* getTransparency(OsLwo2BlendSurfaceShares* shares, const OsLwo2Surface* surface,
                             const OsLwo2Channel& ior, const OsLwo2Channel& blur, const OsLwo2Channel& filter,
                             SurfaceOptionsData* options, const OsLwo2Bloks* node = nullptr);
    Surface* addBump(const OsLwo2Surface* surface, Surface* inner);
    // inner seen through color x amount + 1 - amount; with backSide, on surfaces visible from both
    // sides, only the front is filtered.
    Surface* addColorFilter(const OsLwo2Surface* surface, Surface* inner, Texture* color, const char* key,
                            const OsLwo2Channel& channel, char backSide);
    // inner scaled by the channel's texture; inner itself without blocks.
    Surface* addBlokSurfaceFilter(const OsLwo2Surface* surface, const char* key, int mode,
                                  const OsLwo2Channel& channel, Surface* inner, char flag);
    Surface* addSurfaceIdsFilter(const OsLwo2Surface* surface, const extra_buf_flags& ids, Surface* inner);
    // The host's direct shader in place of inner, when the host shades the surface itself; else
    // inner.
    Surface* addLwDirectFilters(OsLwo2BlendSurfaceShares* shares, Surface* inner,
                                const OsLwo2Surface* surface);
    // a x (1 - b) and (1 - b) + a x b, folded into one colour when both are constant; a when b is
    // null.
    Texture* mixMultiplyInverted(Texture* a, Texture* b);
    Texture* mixMultiplyAndAddInverted(Texture* a, Texture* b);
    // The table of channel textures (all but transparency unless transparencyOnly).
    void createTextures(OsLwo2BlendSurfaceShares* shares, const OsLwo2Surface* surface,
                        LwSurfaceTextures* table, char transparencyOnly);

    // The shared textures, made when still null.
    Texture* colorTexture(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares, int mode);
    Texture* transparencyTexture(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares);

    // A channel's texture over its value (v, v, v).
    Texture* channelTexture(const OsLwo2Surface* surface, const char* key, int mode,
                            const OsLwo2Channel& channel);

    Lwo2TextureBuilder textures;

private:
    // The surface of the script symbol a surface's comment names: a material node's surface made
    // in this group, or a surface object of this group; null when the symbol holds neither.
    Surface* scriptMaterial(const ScriptSymbol& symbol);
    // ---- the host's nodes and shaders (none without a host port)
    // The host's node of a further list as a texture; null without a node, a port, or with host
    // node textures switched off (override bit 0x800).
    t_lw_node_nodal* hostNodeTexture(const OsLwo2Bloks& list);
    // The node of a further list as a self-coloured surface (black when its texture is off).
    Surface* hostNodeSurface(const OsLwo2Bloks& list);
    // The host's whole-surface node material with its wrappers into out; false when it is not
    // used (out then untouched), true with out null when a part of it failed.
    bool hostWholeSurface(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares,
                          const ShadedModelInfo& model, const extra_buf_flags& ids, Surface*& out);
    // The shadow blend of a direct shader or of the whole-surface node into out, as above.
    bool hostBlend(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares, Blend*& out);
    // A shader record the host prepared for the surface, with its values and channel textures.
    void prepareHostShader(OsLwo2BlendSurfaceShares* shares, const OsLwo2Surface* surface,
                           LwShaderAccessExt& out, bool onlyTransparency);
    bool directShader(const OsLwo2Surface* surface) const;

    Surface* diffuseLayer(const OsLwo2Surface* surface, Texture* color, const ShadedModelInfo& model,
                          bool translucency, float& weight);
    Surface* giDesaturate(const OsLwo2Surface* surface, Surface* s);
    Surface* visibilityWrapper(Surface* s);
    // The surface-flags word's bit 0x100000 passed on to the finished surface.
    Surface* finalFlag(Surface* s);
    int32_t overrideSurface() const;
    int32_t bitFlags() const;

    MShaderCompileContext& ctx;
    Lwo2SurfaceObject obj;
    Lwo2ClipList& clipList;
};

// A channel is used when it has texture blocks or a value other than 0.
bool lwChannelUsed(const OsLwo2Channel& channel);
