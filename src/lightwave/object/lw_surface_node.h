// The material node of one surface of a loaded LightWave object, and the per-frame surface update
// that gives every surface slot of the object's mesh a fresh node. The node answers the mesh
// compile with what the LightWave surface conversion builds: the surface, the shadow blend, the
// clip map and the base colour.
#pragma once

#include <cstdint>
#include <utility>

#include "lightwave/object/lwo2_surface_convert.h"
#include "mesh/mesh.h"
#include "script/shader_node.h"

class AnimSceneLW;
class Lwo2ClipList;
class Lwo2SurfaceInfo;
class ObjectHolder;
class OsLwo2Surface;
class OsLwo2TextureBloks;
class OsMeshConfig;
class PGTextStream;
class VmapNDim;
struct OsetRenderInfo;

// What a scene item adds to its object's surfaces: its clip map (the blocks the scene file gives
// the item, and the clips they name).
struct Lwo2SurfaceItem {
    const OsLwo2TextureBloks* clipMap = nullptr;
    Lwo2ClipList* clips = nullptr;
};

// A LightWave object as its surfaces are converted: each request makes a compile context over the
// object's group and settings on the spot, and a converter over it. The object outlives the
// material nodes of its mesh.
class Lwo2SurfaceSource {
public:
    Lwo2SurfaceSource(ObjectHolder* group, const OsMeshConfig* config, Lwo2ClipList* clips)
        : group(group), config(config), clips(clips) {}
    virtual ~Lwo2SurfaceSource() {}

    // The object's vertex map of that name (UV, weight and colour maps of the texture layers),
    // kept alive by the group's links with the given flags; null for none.
    virtual const VmapNDim* findVmap(const char* name, int linkFlags) const {
        (void)name;
        (void)linkFlags;
        return nullptr;
    }
    // The object's normal map for a surface slot; null keeps the slot's.
    virtual const VmapVecLink* findNormalMap(const OsLwo2Surface* surface) const {
        (void)surface;
        return nullptr;
    }

    Surface* getLwSurface(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares);
    Blend* getLwBlend(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares);
    Texture* getColorTextureCore(const OsLwo2Surface* surface, OsLwo2BlendSurfaceShares* shares, int mode);
    // The cut-away parts of the surface and of the item (null item: the surface's own alone).
    Texture* getLwClipmap(const Lwo2SurfaceItem* item, const OsLwo2Surface* surface);

    ObjectHolder* group;
    const OsMeshConfig* config;
    Lwo2ClipList* clips;
    Lwo2SurfaceObject object;

private:
    template <class F> auto convert(F&& f) -> decltype(f(std::declval<Lwo2SurfaceConverter&>()));
};

class MLWSurface : public MShaderNode {
public:
    MLWSurface(Lwo2SurfaceSource* object, const OsLwo2Surface* surface, const Lwo2SurfaceItem* item)
        : object(object), surface(surface), item(item) {}

    ToneMapper* getToneMapper(MShaderCompileContext&) const override { return nullptr; }
    // The clip map.
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext&) const override { return nullptr; }
    // The base colour, made once per node.
    void getNodeExtras(MShaderCompileContext& ctx, sh_node_extra_data& extra, int flags) const override;
    // Emits light when the luminosity channel is used.
    void getSurfaceLightInfo(MSurfaceLightInfo& info) const override;
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }

    Lwo2SurfaceSource* object;
    const OsLwo2Surface* surface;
    const Lwo2SurfaceItem* item; // may be null
    // Both products are made lazily by the compile, which the node's constness does not cover.
    mutable OsLwo2BlendSurfaceShares shares;
};

// Brings the surface slots of the object's mesh up to date for one frame: the surface values at
// the time (with info), every slot's flags, sky portals and a fresh material node. Compiling the
// slots into the group is the object set's next step. debug, when given, receives the update's
// trace line.
void lwo2UpdateSurfaces(Lwo2SurfaceSource& object, Mesh::TagsHolder* tags, float time, Lwo2SurfaceInfo* info,
                        const Lwo2SurfaceItem* item, const OsetRenderInfo& placement,
                        const AnimSceneLW* scene, PGTextStream* debug);
