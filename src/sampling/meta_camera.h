// The camera description of a render view: what the scripts and scene imports say about the
// camera. When a frame is prepared it is compiled into one Camera object placed in the view's
// arena.
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"
#include "core/multi_allocator.h"
#include "core/t_string.h"
#include "core/vec.h"
#include "sampling/camera.h"
#include "script/shader_node.h"
#include "script/shared_link.h"
#include "script/typepointer.h"

class MeshExt;
class MShaderCompileContext;
class RenderView;

// Counting the uses of a mesh belongs to the meshes above the cameras: they register the call
// (setCameraMeshUses) in the file that makes every mesh, so a camera that holds a mesh has it.
// take: one more use; otherwise one use fewer (the last deletes the mesh).
using CameraMeshUse = void (*)(MeshExt* mesh, bool take);
void setCameraMeshUses(CameraMeshUse use);

// Holds one use of the mesh a baking camera reads; null holds nothing.
class CameraMeshHold {
public:
    CameraMeshHold() = default;
    CameraMeshHold(CameraMeshHold const& other) { set(other.mesh); }
    CameraMeshHold& operator=(CameraMeshHold const& other) {
        set(other.mesh);
        return *this;
    }
    ~CameraMeshHold() { release(); }

    // Takes one use of the new mesh, then releases the old one (so that setting the mesh already
    // held keeps it alive).
    void set(MeshExt* m);
    void release() { set(nullptr); }
    MeshExt* get() const { return mesh; }

private:
    MeshExt* mesh = nullptr;
};

class MetaCamera {
public:
    // Camera kinds built by allocCamera; any other value builds the perspective family.
    enum : int32_t {
        kindPerspective = 0,
        kindSphere = 1,
        kindMesh = 3,
        kindFishEye = 4,
        kindHost = 5,
        kindParallel = 7,
        kindCastMaps = 10,
    };
    // The bit of the ray-differential flags that asks cameras for differentials.
    static constexpr uint32_t rdfDifferentials = 0x8000;
    // Added to every film position so that samples never lie exactly on pixel borders.
    static constexpr float defaultShiftX = 0.0031415927f;
    static constexpr float defaultShiftY = 0.00031415926f;

    MetaCamera();
    MetaCamera(MetaCamera const& other);
    MetaCamera& operator=(MetaCamera const& other);
    ~MetaCamera();

    virtual void setRenderSize(int w, int h);
    virtual void setBorderLessWindowWithOffset();

    void defaults();
    void clrLinks();
    void fixWindow();
    void setRdf(char on);
    void shiftXy(vec2d& p) const {
        p.x += shiftX;
        p.y += shiftY;
    }

    // The aperture of the depth-of-field cameras: the bokeh image's shape when one is linked,
    // else a disc; placed in the arena. Null without an arena or memory.
    lens_filter const* allocLensFilter(MultiAllocatorSmallBase* arena) const;
    // Builds the camera into the arena; null without an arena, without memory, or for a kind
    // whose camera class this build does not have. With a filter node the camera is wrapped so
    // that traced colours are multiplied by the node's texture, compiled through ctx (without a
    // context there is nothing to compile it into and the camera stays unwrapped).
    Camera* allocCamera(RenderView* view, MultiAllocatorSmallBase* arena,
                        MShaderCompileContext* ctx = nullptr) const;
    // Why the description would give no picture, or null when it gives one: a position, axes,
    // pixel aspect or offset that are no numbers or degenerate, and for the perspective family a
    // focal distance that is not positive, or distances so large that the film and aperture
    // vectors leave single precision. The commands that set a description refuse it with this.
    const char* problem() const;
    // The camera of the kind, before any filter wraps it (the host camera excepted).
    Camera* allocPlainCamera(RenderView* view, MultiAllocatorSmallBase* arena) const;
    // The host camera node's camera, built through ctx; null without the node or a context.
    Camera* allocHostCamera(MShaderCompileContext* ctx) const;
    // Whether a camera command can install the kind: all but the host plug-in camera, which
    // only a LightWave scene's camera item sets, together with its node.
    static bool kindBuilt(int32_t kind) { return kind != kindHost; }

    axis ori;
    vec pos;
    SharedLinkAuto<Bitmap> bokehImage;
    typepointer<MShaderNode> filterNode;
    SharedLinkAuto<Bitmap> directionsMap, positionsMap, weightsMap;
    CameraMeshHold mesh;
    StringId uvName;
    typepointer<MShaderNode> hostCamera;
    int32_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0; // render window [xStart, xEnd) x [yStart, yEnd)
    float pixelAspect;
    float focalDistance; // film distance in pixels; the film width of the parallel camera
    float dofDistance;
    float dofStrength; // aperture radius
    float eyeSeparation;
    int32_t stripes;
    int32_t kind;
    float shiftX, shiftY;
    int32_t renderWidth = 0, renderHeight = 0;
    int32_t cameraWidth = 0, cameraHeight = 0;
    uint32_t rdfFlags;
    int8_t mirrorX = 1, mirrorY = 1;
};
