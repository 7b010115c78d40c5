// The object set of one LightWave object item: it reads the item's object file once (standalone
// through our own reader; a host application would hand the data over instead), keeps the mesh
// with its points, surface records, clips and vertex maps, places the mesh where the item stands
// and turns it into render geometry of the item's group with surfaces converted from the
// LightWave ones.
//
// Everything here runs on the scene-building thread.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/t_string.h"
#include "lightwave/object/lw_surface_node.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_layer.h"
#include "mesh/os_mesh.h"
#include "shapes/oset_render_info.h"
#include "render/settings_snapshots.h"

class AnimSceneLW;
class cextFolderFence;
class AnimLwItem;
class FilePathHolder;
class LwPlugin;
class Lwo2SurfaceInfo;
class OsLwo2Loader;
class PGTextStream;

// The LightWave object settings: the mesh settings of the render settings followed by the
// LightWave values the scene keeps.
class oslwo_config : public OsMeshConfig {
public:
    explicit oslwo_config(const wsettings& settings) : OsMeshConfig(settings) {}

    SettingsOsLwo2 lw;                     // also what every conversion of the scene's objects reads
    uint8_t unseenByCameraHidesDirect = 1; // adds 0x100 to the shadow word of objects unseen by camera
    int32_t raySamples = 100;
    int32_t environmentFlags = 0;
    uint8_t changed = 0; // the scene reads the values again at its next update
};

// An object set with its own clips.
class OsLwob : public OsMesh {
public:
    OsLwob(OsMeshConfig* config, MShaderNode* node) : OsMesh(config, node) {}
    ~OsLwob() override { clips.free(); }

    Lwo2ClipList clips;
};

class OsLwo2 : public OsLwob, public Lwo2NormalMapReceiver {
public:
    // Load flags of smartReLoad (the low ones are the reader's own).
    enum : int32_t {
        loadNoVmaps = 0x1,
        loadTagsOnly = 0x2,
        loadObjectSpace = 0x8, // instances place the geometry: the points stay in object space
        loadClipBitmaps = 0x20
    };

    OsLwo2(oslwo_config* config, MShaderNode* node);
    ~OsLwo2() override;

    void updateMaterials(int flags) override;

    // Loads the object when it is not loaded yet, loads its clip images when asked (load flag
    // 0x20) and returns the placed mesh; null when nothing could be loaded. The scene (set
    // before) supplies the search paths and the log.
    MeshExt* smartReLoad(float time, uint32_t hostId, const char* file, int layer, int32_t loadFlags);
    // Fills the loader from the file; the transform mode of the points.
    int smartLoadUntransformed(OsLwo2Loader& loader, float time, uint32_t hostId, const char* file, int layer,
                               const FilePathHolder* paths);
    // The mesh with its points placed, null without one.
    MeshExt* getTransformedMesh();
    // The mesh with the given points (in the object's own space, as the kept points are) placed
    // as the object's are; null without a mesh or points.
    MeshExt* placePoints(VertexVecMap* source);
    // Turns the mesh into the geometry of the group the set is attached to.
    void addObjects(MeshExt* mesh, int32_t addFlags, float time, AnimLwItem* item);
    // The LightWave surfaces of the object at the time, compiled into the group.
    void updateSurfaces(int32_t flags, float time, AnimLwItem* item);
    bool hasLems() const;
    // Whether the surfaces may change with the time: the object has envelopes, or texture blocks
    // (whose references follow the scene's items).
    bool surfacesFollowTime() const;

    void setPosOri(const vec& position, const axis& axes);
    void setShadowFlags(int32_t flags);
    void setMatteObject(const rgb& colour, bool on);
    void addNormVmap(const char* name, VmapNDim* map) override;
    VmapVecLink findVecVmap(const char* name, int32_t type) const;
    oslwo_config* lwConfig() const { return static_cast<oslwo_config*>(config); }
    // What the last conversion of the surfaces read of the object and its settings.
    const Lwo2SurfaceObject& conversionObject() const { return source.object; }
    LwPlugin* wport() const;
    // Back to the unloaded state.
    void free();

    uint8_t lwMark = 0;
    OsetRenderInfo placement{vec(0, 0, 0), vec(1, 1, 1), axis::identity()};
    vec pivot{0, 0, 0};
    rgb matteColor{0, 0, 0};
    const char* objectFileName = nullptr; // the item's, not owned
    // The item's fence (not owned) when a scene file's script named the object: its files are
    // read below that folder only.
    cextFolderFence const* readFence = nullptr;
    AnimSceneLW* scene = nullptr;
    Lwo2SurfaceInfo* surfaceInfo = nullptr; // counted
    MeshExt* mesh = nullptr;                // counted
    VmapVecLink pointsLink;                 // the mesh's own, untransformed points
    float dissolve = 0.0f;
    int32_t shadowFlags = 0;
    uint8_t instanceFlags = 0;
    uint8_t alphaMode = 0;
    uint8_t transformMode = 0;
    uint8_t matteByte = 0;

private:
    // The surface conversion reads the object's vertex maps through the set.
    class Source : public Lwo2SurfaceSource {
    public:
        explicit Source(OsLwo2& set) : Lwo2SurfaceSource(nullptr, nullptr, &set.clips), set(set) {}
        const VmapNDim* findVmap(const char* name, int linkFlags) const override;
        const VmapVecLink* findNormalMap(const OsLwo2Surface* surface) const override;
        OsLwo2& set;
    };
    // The conversion's view of the object, filled before each update. The item's clip map is kept
    // for the updates that come without the item (a rebuild of the materials).
    void prepareSource(AnimLwItem* item);
    const Lwo2SurfaceItem* surfaceItem() const { return itemClip.clipMap ? &itemClip : nullptr; }

public:
    // The item's clip map for the conversions to come (null for none); the item calls it whenever
    // its clip map changes or goes, so that no material node reads blocks that are gone.
    void setItemClipMap(const OsLwo2TextureBloks* clipMap);

private:
    bool identityPlacement() const;
    bool debug() const;
    PGTextStream* debugStream() const;

    Source source;
    Lwo2SurfaceItem itemClip;          // the item's clip map in the scene's clips; read by the material nodes
    mutable VmapVecLink normalScratch; // findNormalMap's answer, read at once by the update
};
