// The LightWave scene of a render instance: the instance's animated scene (50 frames per second),
// filled from LightWave scene files (LWSC) and from single LWSC command lines. A scene file may
// carry script chunks of the renderer's own language, run before and after the scene is read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rgb.h"
#include "core/t_string.h"
#include "instance/lightwave_calls.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/scene/anim_scene.h"
#include "lightwave/scene/frame_server.h"
#include "lightwave/scene/lw_item.h"
#include "script/shared_link.h"
#include "script/typepointer.h"

class Bitmap;
class LwPlugin;
class MShaderNode;
class RenderView;
class SurfaceExtHolder;
class SurfaceExtLinkable;
class oslwo_config;
class winstance;
struct LightInfo;

class AnimSceneLW : public AnimSceneRoot {
public:
    enum Options : int32_t {
        optionScripts = 0x1,
        optionDirectLoader = 0x2,
        optionShowAreaLights = 0x4, // area-type lights show their emitting shape
        optionConeToArea = 0x8,     // spot lights with a soft edge become cone area lights
        optionMotionBlur = 0x10,
        optionLimitedRegion = 0x20,
        optionRegionNoBorders = 0x40,
        optionReloadPending = 0x80,
        optionItemRefreshPending = 0x100,
        optionAreaLightsWithLumi = 0x200, // a shown light is the light of its shape
        optionDoubleSidedAreaLights = 0x400,
        optionAreaLightsUnseen = 0x2000,  // the shape is seen, the light itself hidden from rays
        optionNonPhysicalPhotons = 0x4000 // lights without physical power still send photons
    };
    // The largest scene file read whole.
    static constexpr uint64_t maxSceneFileSize = lightWaveSceneMaxFileSize;

    // The script chunks of one scene text, in file order. The entries point into the text.
    struct ScriptMap {
        struct ScriptMapEntry {
            const char* text;
            int64_t length;
            int32_t order;
            int32_t sort_int() const { return order; }
        };
        std::vector<ScriptMapEntry> entries;
        int32_t count = 0;
    };

    explicit AnimSceneLW(winstance& owner);
    AnimSceneLW(const AnimSceneLW&) = delete;
    AnimSceneLW& operator=(const AnimSceneLW&) = delete;
    ~AnimSceneLW() override;

    winstance& instance() const { return w; }
    // The settings handed to every LightWave object: the mesh settings the update keeps current
    // and the LightWave values.
    oslwo_config* osLwoConfig() const;
    Scene* renderScene() override;

    // Takes every item out of the render scene and empties the scene.
    virtual void defaults();
    // Flags 0; options: direct loader and photons of non-physical lights.
    void defaultFlags() override {
        flags = 0;
        options = optionDirectLoader | optionNonPhysicalPhotons;
    }
    // Shows the nulls named after meshes as their instances, then runs the item update; motion
    // blur of a loaded scene file follows the file.
    int update(Scene& renderScene, bool quiet) override;
    using AnimSceneRoot::update;
    // Instance counts and the meshes that nulls show, from the names.
    void updateInstances();
    // The first mesh (meshes set) or instancing null (nulls set) whose display name is the name
    // without a trailing " (n)" and with "|" read as ":", or begins with it and a blank.
    AnimLwItem* find_instance(const char* name, bool meshes, bool instancedNulls);
    int add(AnimObject* item) override;
    void subObject(AnimObject* item) override;
    // Items, clips, plug-in records and ranges gone, counters 0, tone mappers dropped, ambient and
    // backdrop back to their defaults and the scene-wide items switched on.
    void free() override;

    // Reads the file through the instance's search paths: 1, 0 when it cannot be read or the load
    // failed, -3 for an unsupported version.
    virtual int loadLwsc(const char* path, int flags);
    // Empties the scene and reads the text (flags bit 0: with its script chunks): 1 on success, 0
    // when the text is no LightWave scene or the load failed, -3 for an unsupported version.
    virtual int parseLwsc(const char* text, const char* path, int flags);
    int parseLwscWithEmbededScript(const char* text, const char* path);
    // The chunks and the scene text of parseLwscWithEmbededScript, inside its scope; where is the
    // file as it was found (null for bytes from no file in a folder: no scene folders then).
    int loadWithChunks(const char* text, const char* path, const char* where);
    static void parseVornLwPlugin(const char* text, ScriptMap* map);
    void addLwscPath(const char* path);
    // One command line added to the scene as it is: 1 on success.
    int parseLwscCommand(const char* command);
    // Clip names (bit 0) and distinguishing item names (bit 1) after a parse.
    void postParseLwsc(int32_t itemFlags);
    static t_string add_layer_suffix(const char* name, int layer, const char* layerName);
    static t_string add__suffix(const char* name, int n, const char* prefix, const char* suffix);

    // The item factory: a new item of the kind in the id's bits 28 to 31 (objects are nulls with
    // bit 0 of nullFlag), added to the scene (and so the current item); null for ids of no known
    // kind.
    virtual AnimLwItem* addLwItem(uint32_t hostId, int nullFlag);
    // The item of that host id, or null.
    AnimLwItem* find_object(uint32_t hostId);
    // The n-th LightWave item of a kind (0 object, 1 light, 2 camera, 3 bone): with the find tables
    // built, the item whose id has the low 28 bits n; else the n-th in list order.
    AnimLwItem* find_type_index(int n, int kind);
    // The find tables, one per kind, indexed by the low 28 bits of the ids; built by the update,
    // dropped by every change of the item list.
    void buildFindTables();
    void dropFindTables();
    bool findTablesBuilt() const { return tablesBuilt; }
    // The renderer light of the light whose id has the low 28 bits index, as its last add made
    // it; null beyond the table or before the light was added.
    LightInfo* getLightInfoByIndex(uint64_t index) const;
    void setLightInstance(uint64_t index, LightInfo* light);
    // The camera of that id becomes the active camera; null (nothing changes) when it is none.
    AnimLwItem* setActiveCameraId(uint32_t hostId);
    // Marks the scene for reloading from its file (or the items for refreshing) at the next update.
    void invalidateScene() { options |= optionReloadPending; }
    void invalidateSceneItems() { options |= optionItemRefreshPending; }
    // Reads the scene file again when forced or invalidated: 1, 0 when it cannot be read (the
    // pending mark stays).
    int reload(bool force);
    AnimLwItem* activeMesh() { return currentItem ? currentItem->is_ae_mesh() : nullptr; }
    void setLimitedRegionType(int type);
    // Marks the scene-wide items (ambient light, backdrop, environment) for adding again at the
    // next update.
    void globalsNeedsUpdate();
    // Puts the scene-wide items into the item list (bit 0x1 ambient, 0x2 backdrop, 0x4
    // environment) or takes them out (bit clear).
    void setLwGlobalObjectHandlers(int mask);

    struct Ambient {
        Envelope3* color = nullptr; // one use held; null for white
        float intensity = -1.0f;    // negative: not set
    };
    struct Backdrop {
        rgb colours[5] = {}; // backdrop, zenith, sky, ground, nadir
        float groundSqueeze = 2.0f;
        float skySqueeze = 2.0f;
        uint8_t solid = 0;
        typepointer<MShaderNode> toneNode; // the backdrop is seen through its inverse; null for none

        // A new background node (no use taken): the host's backdrop with a host, else the solid
        // colour or the four-colour gradient; seen through the tone node when one is given.
        MShaderNode* create(LwPlugin* port, MShaderNode* tone) const;
    };
    struct Environment {
        // The host's environment node (no use taken); null without a host.
        static MShaderNode* create(LwPlugin* port);
    };

    // ---- light colour tone, plug-in records and the scene-wide items
    enum GlobalItem { globalAmbient = 0, globalBackdrop = 1, globalEnvironment = 2, globalItemCount = 3 };
    AnimObject* lwGlobalItem(GlobalItem which) const { return globalItems[which]; }
    // The record of the kind attached to the item: from the host's records (by the item's host id)
    // when a host is attached, else from the scene's own (by the item's own key); null when there
    // is none.
    SurfaceExtLinkable* findSurfaceExt(AnimLwItem const& item, int kind) const;
    SurfaceExtHolder* surfaceExtHolder() const { return extHolder; }
    // Light colours are taken through the inverse of its tone mapper; null for none.
    typepointer<MShaderNode> lightInputTone;
    // The colour through the inverse of the light tone mapper; unchanged without one or when it
    // is linear.
    void unmapLightColour(rgb& colour) const;

    t_string name; // the scene file path, empty when none is loaded
    // Where loadLwsc found the file it hands to parseLwsc (the name through the search paths);
    // taken, and emptied, by the load with chunks: the scene's folder is where the file lies.
    t_string openedFile;
    // The folder that file was opened in, held since before its first byte was read: the fence of
    // its chunks (taken, and emptied, with openedFile).
    std::shared_ptr<cextFolderFence> openedFolder;
    // The last load ended in one of its script chunks (that chunk's end was said), not in its
    // file: the load's failure is then no I/O error.
    bool loadEndedInChunk = false;
    // Says which file of which version the last load refused, and which versions load; nothing
    // when the last load refused no version.
    void sayRefusedVersion();
    // Whether the last load refused its file's version, that version (-1: the header gives no
    // number) and the file.
    bool versionRefused = false;
    int64_t refusedVersion = -1;
    t_string refusedVersionFile;
    AnimLwItem* currentItem = nullptr;
    AnimLwItem* activeCamera = nullptr;
    int32_t objectCount = 0, lightCount = 0, cameraCount = 0, boneCount = 0;
    int32_t currentFrame = 0;
    int32_t rayRecursionLimit = 0;
    float blurLength = 0.0f;
    int32_t options = optionDirectLoader | optionNonPhysicalPhotons;
    int32_t rayTraceEffects = 15;           // bit 0: ray-traced shadows
    int32_t selfInstanceMask = 1;           // bit 0: meshes with a dissolve envelope are instanced
    double limitedRegion[4] = {0, 0, 0, 0}; // left, top, right, bottom
    Ambient ambient;
    Backdrop backdrop;
    // Camera settings made by the script (the `lw` camera sub-commands), read whenever the active
    // camera is copied into a view; loading a scene file keeps them.
    struct CameraExt {
        t_string dofTarget; // item whose distance from the camera is the focus distance
        t_string meshName;  // mesh item the mesh camera bakes, through its UV map
        t_string uvName;
        SharedLinkAuto<Bitmap> bokeh;
        SharedLinkAuto<Bitmap> positionMap, directionMap;
        float eyeSeparation = 0.0f;
        int32_t stereoStripes = 0;
        int32_t cameraMode = 0; // the camera kind the active camera renders with

        void setDofTarget(const char* itemName) { dofTarget.clone(itemName ? itemName : ""); }
        void setCameraMeshUv(const char* meshItemName, const char* uv) {
            meshName.clone(meshItemName ? meshItemName : "");
            uvName.clone(uv ? uv : "");
        }
        void setCameraMode(int32_t mode) { cameraMode = mode; }
        // Links to images without pixels are dropped.
        void setBokeh(SharedLinkAuto<Bitmap> const& image);
        void setCastMaps(SharedLinkAuto<Bitmap> const& positions, SharedLinkAuto<Bitmap> const& directions);
    };
    CameraExt cameraExt;
    // Copies the active camera, placed at the scene's time, into the view; the view keeps its
    // render size unless applySize. Nothing without an active camera. A render that moves the
    // camera itself does not tell the previewer, which would stop that render.
    void addActiveCamera(RenderView& view, bool applySize, bool notifyPreview = true);
    // What the next frame set-up would first put into the render scene: the meshes and lights not
    // in it and the active camera when the view has not had it since it changed. A render that
    // sets up no frame leaves them out of the picture.
    struct NotSetUp {
        int meshes = 0, lights = 0;
        AnimLwItem* camera = nullptr;
        bool any() const { return meshes > 0 || lights > 0 || camera; }
    };
    NotSetUp itemsNotSetUp();
    // Says what a render that sets up no frame leaves out and how to put it in; nothing when
    // nothing is left out.
    void sayLeftOutOfRender(PGTextStream& out);
    Lwo2ClipList clips;
    FrameServer frameServer;

private:
    void resetGlobals();
    winstance& w;
    // The find tables: per kind an entry per low 28 bits of an id, the item and (lights) the
    // renderer light.
    struct FindEntry {
        AnimLwItem* item;
        LightInfo* light;
    };
    std::vector<FindEntry> tables[4];
    bool tablesBuilt = false;
    AnimObject* globalItems[globalItemCount]; // ambient, backdrop, environment; one use held
    SurfaceExtHolder* extHolder;              // owned: the records read from scene files
};

// Registers with the renderer the calls it makes on an animated scene (a frame pass's time, the
// update before a preview, the light map's moving camera); part of registerLightWave.
void registerAnimatedSceneCalls();
