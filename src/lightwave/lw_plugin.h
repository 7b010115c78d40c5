// The LightWave host port: the interface of a LightWave host application that has loaded the
// renderer as its plug-in. A host supplies it as the module in registry slot 9; the instance hands
// it out (winstance::lwport) only once the host has accepted the sizes of the shared records.
//
// Standalone there is no port: every caller receives null and takes its own branch. The class is
// therefore only an interface; its operations answer "nothing" (0, null, false) unless a host
// overrides them, so a host implements exactly what it supports. The operations are listed in
// the order of the port's operation table. Handles (item ids, surface ids, textures, layers,
// nodes, clips, panels) are the host's own opaque values: they are stored and handed back, never
// read.
#pragma once

#include "core/module.h"
#include "core/rgb.h"
#include "lights/light_plugin_port.h"
#include "sampling/camera_plugin_port.h"

class AnimObject;
class Bitmap;
class LwCoreTools;
class ObjectHolder;
class OsLwo2;
class OsLwo2Loader;
class OsLwo2Surface;
class PGTextStream;
class RayDataWritter;
class ShapeObject;
class SurfaceExtHolder;
class VertexLwSpecialMap;
class VmapNDim;
class c_thread_base_overloads;
class t_string;
class winstance;
class wsettings;
struct AnimAddData;
struct CameraInfoLW;
struct LightInfoLW;
struct RayRoot;

// Records of the host's shading interface; the fields the renderer fills and reads come with the
// host shading bridge.
struct st_LWShaderAccess;
struct st_LWMicropol;
struct LWNodalAccess_t;
struct LWNodalMaterial_t;
struct st_LWRayTraceData;

// An item's placement as the host moves it. The caller presets position and pivot to zero and the
// axes to identity.
struct LwItemMotion {
    double position[3];
    double pivot[3];
    double axes[3][3]; // rows
};

// Prepares the host's shading records before the renderer fills them.
class LwRecordPreparer {
public:
    virtual ~LwRecordPreparer() {}
    // Fills a shader-access record with the host's fixed values for a surface.
    virtual void initShaderAccess(st_LWShaderAccess*, void* /*surface*/) {}
    virtual void prepareMicropol(st_LWMicropol*) {}
    virtual void prepareNodal(LWNodalAccess_t*) {}
};

// What an environment evaluation tells the host of the sampling: the calling thread's ray root,
// the number of samples to take and the ray's footprint.
struct LwEnvironmentSampling {
    RayRoot* root;
    int samples;
    double footprint;
};

// The operations of the host plug-in lights and cameras come from their ports, declared with the
// light and the camera (LwLightPort, LwCameraPort).
class LwPlugin : public module, public LwLightPort, public LwCameraPort {
public:
    // Current-thread query: the render thread the host is calling on, -1 when unknown.
    virtual int currentThread() { return -1; }
    // Settings query: the render settings of the host's render instance.
    virtual const wsettings* settings() { return nullptr; }
    // Version query. With a table of 13 structure sizes: a positive answer when the host accepts
    // them. Without a table: the host's version number.
    virtual int link(const int* sizes) = 0;
    // Command operation: runs a scene command in the host; 0 when it succeeded.
    virtual int command(const char* /*text*/) { return -1; }
    // Instance-map query. With no map and every column -1: whether the item has an instance vertex
    // map. With a map: fills it, one row per instance point, the value groups starting at the
    // given columns; 0 when there is nothing.
    virtual int instanceMap(void* /*itemId*/, VmapNDim* /*map*/, int /*c0*/, int /*c1*/, int /*c2*/,
                            int /*c3*/, int /*c4*/) {
        return 0;
    }
    // Item-motion query: the item's placement at a time; 0 when the host has none.
    virtual int itemMotion(void* /*itemId*/, double /*time*/, LwItemMotion* /*out*/) { return 0; }
    // Item-changed query: whether the item changed in the host since the last update.
    virtual int itemChanged(void* /*itemId*/, int /*mode*/) { return 0; }
    // Item-active query.
    virtual int itemActive(void* /*itemId*/) { return 0; }
    // Item-added notification: an item was added to a group, with a copy of the update record.
    // Asked with only the item (no record, no group) it is the instancing query: non-zero when the
    // host places the item's instances itself.
    virtual int itemAdded(AnimObject* /*item*/, const AnimAddData* /*data*/, ObjectHolder* /*group*/) {
        return 0;
    }
    // Host-camera query: whether the host generates the camera rays at the time.
    virtual int hostCamera(double /*time*/) { return 0; }
    // Camera-info query: fills the record (its item id set by the caller) at the time.
    virtual int cameraInfo(CameraInfoLW* /*info*/, double /*time*/) { return 0; }
    // Light-info query: fills the record for the item at the time.
    virtual int lightInfo(void* /*itemId*/, double /*time*/, LightInfoLW* /*info*/) { return 0; }
    // Object-render query: values[0] receives the item's dissolve at the time; the answer is its
    // shadow and visibility word.
    virtual int objectRender(void* /*itemId*/, double /*time*/, double* /*values*/) { return 0; }
    // Panel refresh: redraws a settings panel after its values changed.
    virtual void panelRefresh(void* /*panel*/) {}
    // Object-data query: the object's file data for an item (space 0 object, 1 world) into text.
    virtual int objectData(void* /*itemId*/, int /*space*/, t_string& /*text*/) { return 0; }
    // Surface-id query: the host's id of a surface by object file and surface name.
    virtual void* surfaceId(const char* /*objectFile*/, const char* /*surfaceName*/) { return nullptr; }
    // Channel-texture query: the host texture of a channel key ("BaseColor", "Bump", ...).
    virtual void* channelTexture(VertexLwSpecialMap* /*map*/, void* /*surface*/, const char* /*key*/) {
        return nullptr;
    }
    // Texture report: the host's own account of a texture lookup that failed.
    virtual void textureReport(PGTextStream& /*stream*/) {}
    // Texture-layer query: layer number index of a host texture.
    virtual void* textureLayer(void* /*texture*/, int /*index*/) { return nullptr; }
    // Texture-time operation: sets a host texture to a time and frame.
    virtual void textureTime(void* /*texture*/, float /*time*/, int /*frame*/) {}
    // Layer, node-texture and node evaluation: results in doubles the caller presets.
    virtual void evalLayer(void* /*layer*/, st_LWMicropol* /*record*/, double* /*result*/) {}
    virtual void evalNodeTexture(void* /*texture*/, st_LWMicropol* /*record*/, double* /*result*/) {}
    virtual void evalNode(void* /*node*/, LWNodalAccess_t* /*record*/, double* /*result*/) {}
    // Surface refresh: updates a surface record from the host; scratch is the host's word.
    virtual int surfaceRefresh(OsLwo2Surface* /*surface*/, void* /*hostData*/, int* /*scratch*/) { return 0; }
    // Backdrop query: the backdrop colour in a direction (three doubles each).
    virtual void backdrop(const double* /*direction*/, double* /*colour*/) {}
    // Environment query: whether the host has an environment modifier.
    virtual int environment() { return 0; }
    // Environment access: opens the host's shading access for the ray registered on the bridge
    // (its writer); the host's handle.
    virtual void* environmentAccess(RayDataWritter* /*ray*/) { return nullptr; }
    // Environment evaluation along a ray from origin in the (unit) direction: the host writes the
    // additive term into add, which holds the ray's colour on entry, and the factor into factor.
    // The renderer passes 0.0 for zero, 7 and 6 for the two codes and the recursion depth of the
    // thread's root minus 1.
    virtual void environmentEvaluate(void* /*access*/, const double* /*origin*/, const double* /*direction*/,
                                     rgb& /*add*/, rgb& /*factor*/, double /*zero*/,
                                     const LwEnvironmentSampling& /*sampling*/, int /*codeA*/, int /*codeB*/,
                                     int /*depth*/) {}
    // Sample callback: hands one light sample (colour and direction, six doubles) to the host.
    virtual void sampleCallback(void* /*hostData*/, const double* /*sample*/) {}
    // Surface-shader evaluation on a filled record.
    virtual int evalSurfaceShader(st_LWShaderAccess* /*record*/) { return 0; }
    // Direct-shader query: whether the host shades the surface itself.
    virtual int directShader(const OsLwo2Surface* /*surface*/) { return 0; }
    // Flag query: the tint flags the last surface-shader evaluation left.
    virtual int shaderFlags() { return 0; }
    // Bitmap operation: the host's image of a clip (display name, host clip id) at a time.
    virtual Bitmap* bitmap(const char* /*name*/, void* /*clipId*/, int /*mode*/, double /*time*/) {
        return nullptr;
    }
    // Direct-load and second load: the host fills the loader, then completes the load with the
    // object set (it may hand over a special vertex map there).
    virtual int directLoad(OsLwo2Loader* /*loader*/, int /*flags*/) { return 0; }
    virtual int secondLoad(OsLwo2Loader* /*loader*/, OsLwo2* /*objectSet*/) { return 0; }
    // Before-update notification, item-refresh and scene-reload operations: 0 when they fail.
    virtual void beforeUpdate() {}
    virtual int itemRefresh() { return 0; }
    virtual int sceneReload() { return 0; }

    // Read directly by the renderer.
    LwRecordPreparer* preparer = nullptr;
    const char* hostName = nullptr;        // empty or null when the host gives none
    SurfaceExtHolder* extHolder = nullptr; // the host's plug-in data records
    winstance* instance = nullptr;         // the render instance the host renders with
    ShapeObject* receiver = nullptr;       // the object whose surface answers indirect-light requests
    int flags = 0;                         // bit 0: skip light for weightless rays, bit 1: for the others
    LwCoreTools* coreTools = nullptr;      // the shading bridge the host was given
    // Thread hooks through which the host starts the threads of a group (null when none).
    c_thread_base_overloads* threadOverloads = nullptr;
};
