// The port through which a host application uses the renderer as a library: one record of
// function tables, `wLibPort`, and the records that cross between host and library. A host is
// compiled against the order of the tables and the layouts below; they are fixed.
//
// The library's objects (instances, interpreters, groups, surfaces, meshes) are opaque to the
// host: it receives them from one function and hands them to another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/t_string.h"
#include "core/vorn_geometry.h"
#include "platform/lib_bridge_events.h"
#include "render/raytrace_dimensions.h"

class VornLibraryInstance;
class VornScriptParser;
class ObjectHolder;
class Surface;
class Blend;
class Texture;
class MeshExt;
class ShapeObject;
class ScriptSymbol;
typedef ScriptSymbol _vornSymbolObject;

namespace Vorn {

// The host's library object; the library reads only the directory it was loaded from.
struct Library {
    void* hostReserved[2];
    char const* libraryDir;
    char const* getLibraryDir() const { return libraryDir; }
};

// The host's record of one instance. The library reads the library object, the event callback
// and the user data, and writes the instance and the interpreter; the rest is the host's.
struct Instance {
    Library* library;
    void* hostReserved1[2];
    VornLibraryInstance* instance;
    VornScriptParser* parser;
    void* hostReserved2;
    void (*eventCallback)(EventData* event);
    void* hostReserved3;
    void* userData;
};

struct SceneInfo {
    int64_t threads;
    // The scene store's totals: objects, lights, selections, links.
    uint64_t stats[4];
};

struct PolyAddInfo {
    MeshExt* mesh;
    uint64_t const* indices;
    int32_t count;
    // Taken over by the polygon as they are.
    int32_t group;
    int32_t tag;
};

struct TriangleAddInfo {
    ObjectHolder* group;
    float const* corners;   // nine floats
    float const* normals;   // nine floats, may be null
    float const* direction; // three floats, may be null: the side the triangle should face
    Surface* surface;
    Blend* blend;
    Texture const* clip; // may be null
    uint64_t number;
    int32_t flags;
};

// ---- multithreading
struct MTGroup; // a thread group of the library
enum SyncObjectType : int32_t { syncMutex = 0 };

struct MTFunctionsVtable {
    int (*getNumberOfCores)();
    void (*multiThreadedExecute)(MTGroup* group, size_t const* sizes, int threads,
                                 void (*job)(size_t const* cell, int threadIndex, void* user), void* user);
    MTGroup* (*allocGroup)();
    void (*freeGroup)(MTGroup* group);
    void* (*create)(SyncObjectType type, int, int);
    // mode above 0 locks (waiting), 0 tries once (1 when taken), below 0 unlocks.
    int (*lock)(void* object, int mode, int);
    void (*destroy)(void* object);
    void (*setThreadCallbacks)(VornLibraryInstance* instance, void (*start)(void*), void (*end)(void*),
                               void* user);

    // Fills the table with the library's own functions.
    void init();
};

} // namespace Vorn

struct _VornBitmapInfo {
    void* pixels;
    int32_t width;
    int32_t height;
    int32_t format; // 0 none, 1 float grey, 2 float RGB, 3 float RGB in four, 4 float RGBA,
                    // 5 byte grey, 6 byte RGBA, 7 two floats, 8 one bit
};

// A value handed between host and interpreter: the value area and its type code (0 not yet
// known, 1 text, 2 number, 3 vector, 4 axes, 5 coordinate system, 6 text form).
struct VornParserExchangeBuffer {
    struct TextForm {
        char* buffer;
        uint64_t capacity;
    };
    union Value {
        char const* text;
        double number;
        VornVectorCore vector;
        VornAxesCore axes;
        struct {
            double position[3];
            VornAxesCore axes;
        } coordSys;
        TextForm textForm;
    } value;
    int32_t type;
};

enum _VornHandleType : int32_t {
    handleSurface = 0,
    handleBlend = 1,
    handleShaderSurface = 2,
    handleVertexMap = 3,
    handleTexture = 4,
    handleBitmap = 5,
    handleMesh = 6,
    handleObjectGroup = 7,
    handleValue = 8,
    handleValueOrGroupValue = 9
};

struct VornLibraryPort {
    // ---- core
    void (*release)();
    VornLibraryInstance* (*createInstance)(Vorn::Instance* host);
    void (*releaseInstance)(VornLibraryInstance* instance);
    int (*getVornFlag)(int flag);
    char const* (*getVornString)(int id);
    void (*processMessage)(VornLibraryInstance* instance, Vorn::EventData& event);
    ShapeObject* (*addTriangleDirect)(VornLibraryInstance* instance, Vorn::TriangleAddInfo const& info);
    int (*addPolyToMesh)(Vorn::PolyAddInfo const& info);
    void (*getSceneInfo)(VornLibraryInstance* instance, Vorn::SceneInfo* info);
    int (*setPlatformOption)(char const* name, char const* value, void* data);
    // ---- multithreading
    Vorn::MTFunctionsVtable mt;
    // ---- bitmaps
    void (*getBitmapInfo)(void* bitmap, _VornBitmapInfo* info);
    int (*setBitmapSharedMemory)(void* bitmap, void* memory, int width, int height);
    // ---- ray-cast buffers
    void* (*allocRaytraceBuffer)(VornLibraryInstance* instance);
    void (*freeRaytraceBuffer)(void* task);
    int (*setRaytraceBufferSize)(void* task, size_t const* sizes);
    void (*getDimensions)(void* task, Vorn::RaytraceBufferDimensions* out);
    void* (*getRaytraceBucket)(void* task, size_t index, int kind);
    int (*raytrace)(void* task, size_t const* range);
    // ---- the interpreter
    void* (*getObjectByName)(VornScriptParser* parser, char const* name, _vornSymbolObject** symbol,
                             _VornHandleType kind, char const* group);
    int (*parseScript)(VornScriptParser* parser, char const* text, char const* name, int mode);
    void (*showError)(VornScriptParser* parser, char const* text, char const* name);
    int (*parseAsync)(VornScriptParser* parser, int code, size_t value);
    void (*getValue)(VornScriptParser* parser, void* value, VornParserExchangeBuffer* buffer);
    void (*setValue)(VornScriptParser* parser, void* value, VornParserExchangeBuffer const* buffer);
    long (*parseExpression)(VornScriptParser* parser, char const* text, VornParserExchangeBuffer* buffer);
    // ---- state
    t_string strings[3]; // empty at load
    int32_t instanceCount;
};

// The port, filled when the library loads. A host finds it by this name.
extern "C" VornLibraryPort wLibPort;
