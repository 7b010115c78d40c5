// The camera description of a render view, and its compilation into the Camera object a frame
// renders with.
#include "sampling/meta_camera.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "sampling/camera_baker.h"
#include "sampling/camera_perspective.h"
#include "sampling/camera_projection.h"
#include "sampling/camera_reverse.h"
#include "sampling/lens.h"
#include "shading/shader_compile_context.h"

namespace {

CameraMeshUse meshUses = nullptr;

} // namespace

void setCameraMeshUses(CameraMeshUse use) {
    meshUses = use;
}

void CameraMeshHold::set(MeshExt* m) {
    if (m && meshUses) meshUses(m, true);
    MeshExt* old = mesh;
    mesh = m;
    if (old && meshUses) meshUses(old, false);
}

MetaCamera::MetaCamera() {
    defaults();
}

MetaCamera::MetaCamera(MetaCamera const& other) {
    defaults();
    *this = other;
}

MetaCamera::~MetaCamera() {
    hostCamera.release();
    uvName.free();
    mesh.release();
    weightsMap.release();
    positionsMap.release();
    directionsMap.release();
    filterNode.release();
    bokehImage.release();
}

MetaCamera& MetaCamera::operator=(MetaCamera const& o) {
    if (this == &o) return *this;
    ori = o.ori;
    pos = o.pos;
    bokehImage.assign(o.bokehImage);
    filterNode = o.filterNode;
    directionsMap.assign(o.directionsMap);
    positionsMap.assign(o.positionsMap);
    weightsMap.assign(o.weightsMap);
    mesh = o.mesh;
    hostCamera = o.hostCamera;
    uvName = o.uvName;
    xStart = o.xStart;
    xEnd = o.xEnd;
    yStart = o.yStart;
    yEnd = o.yEnd;
    pixelAspect = o.pixelAspect;
    focalDistance = o.focalDistance;
    dofDistance = o.dofDistance;
    dofStrength = o.dofStrength;
    eyeSeparation = o.eyeSeparation;
    stripes = o.stripes;
    kind = o.kind;
    shiftX = o.shiftX;
    shiftY = o.shiftY;
    renderWidth = o.renderWidth;
    renderHeight = o.renderHeight;
    cameraWidth = o.cameraWidth;
    cameraHeight = o.cameraHeight;
    rdfFlags = o.rdfFlags;
    mirrorX = o.mirrorX;
    mirrorY = o.mirrorY;
    return *this;
}

void MetaCamera::defaults() {
    pixelAspect = 1.0f;
    focalDistance = 200.0f;
    dofDistance = 0.0f;
    dofStrength = 0.0f;
    eyeSeparation = 0.0f;
    stripes = 1;
    kind = kindPerspective;
    rdfFlags = rdfDifferentials;
    ori = axis::identity();
    pos = vec(0.0f, 0.0f, 0.0f);
    shiftX = defaultShiftX;
    shiftY = defaultShiftY;
    clrLinks();
    setRenderSize(640, 400);
}

void MetaCamera::clrLinks() {
    bokehImage.release();
    directionsMap.release();
    positionsMap.release();
    weightsMap.release();
    filterNode.release();
    mesh.release();
    hostCamera.release();
    uvName.free();
}

namespace {

// Sizes and window corners come from scripts as any int: the most negative int has no positive
// twin and the largest has no successor, so both are kept within int here (a render then
// refuses the size as too large).
int magnitude(int v) {
    return v == INT_MIN ? INT_MAX : v < 0 ? -v : v;
}
int oneAfter(int v) {
    return v < INT_MAX ? v + 1 : INT_MAX;
}
int widthBetween(int start, int end) {
    int64_t w = int64_t(end) - int64_t(start);
    return w < 0 ? 0 : w > INT_MAX ? INT_MAX : int(w);
}

} // namespace

void MetaCamera::setRenderSize(int w, int h) {
    if (w != 0 && h != 0) {
        mirrorX = w < 0 ? -1 : 1;
        mirrorY = h < 0 ? -1 : 1;
        w = magnitude(w);
        h = magnitude(h);
        renderWidth = cameraWidth = w;
        renderHeight = cameraHeight = h;
    }
    xStart = yStart = 0;
    xEnd = renderWidth;
    yEnd = renderHeight;
}

void MetaCamera::setBorderLessWindowWithOffset() {
    if (xStart >= xEnd) xEnd = oneAfter(xStart);
    if (yStart >= yEnd) yEnd = oneAfter(yStart);
    shiftX = static_cast<float>(xStart) + defaultShiftX;
    shiftY = static_cast<float>(yStart) + defaultShiftY;
    renderWidth = widthBetween(xStart, xEnd);
    renderHeight = widthBetween(yStart, yEnd);
    xStart = yStart = 0;
    xEnd = renderWidth;
    yEnd = renderHeight;
}

void MetaCamera::fixWindow() {
    if (xStart >= xEnd) xEnd = oneAfter(xStart);
    if (yStart >= yEnd) yEnd = oneAfter(yStart);
    if (xStart < 0) xStart = 0;
    if (yStart < 0) yStart = 0;
    if (xEnd > renderWidth) xEnd = renderWidth;
    if (yEnd > renderHeight) yEnd = renderHeight;
}

void MetaCamera::setRdf(char on) {
    if (on)
        rdfFlags |= rdfDifferentials;
    else
        rdfFlags &= ~rdfDifferentials;
}

namespace {

// Constructs T in the arena; null without an arena or memory.
template <class T, class... Args> T* placeIn(MultiAllocatorSmallBase* arena, Args&&... args) {
    if (!arena) return nullptr;
    void* mem = arena->allocAligned(sizeof(T), alignof(T) > 8 ? alignof(T) : 8);
    return mem ? new (mem) T(static_cast<Args&&>(args)...) : nullptr;
}

} // namespace

Camera* MetaCamera::allocHostCamera(MShaderCompileContext* ctx) const {
    // Kind 5 comes with its node; without one (or without a context to build in) there is no camera.
    MShaderNode* node = hostCamera.get();
    if (!node || !ctx) return nullptr;
    // The node reads the description; a copy keeps this one as it is.
    MetaCamera description(*this);
    return node->getCamera(*ctx, description);
}

lens_filter const* MetaCamera::allocLensFilter(MultiAllocatorSmallBase* arena) const {
    if (Bitmap* image = bokehImage.get()) return placeIn<lens_bitmap>(arena, image);
    return placeIn<lens_circle>(arena);
}

namespace {

// The kinds that build a perspective camera: every kind code but those of the other classes.
bool perspectiveFamily(int32_t kind) {
    switch (kind) {
    case MetaCamera::kindSphere:
    case MetaCamera::kindMesh:
    case MetaCamera::kindFishEye:
    case MetaCamera::kindHost:
    case MetaCamera::kindParallel:
    case MetaCamera::kindCastMaps:
        return false;
    default:
        return true;
    }
}

} // namespace

Camera* MetaCamera::allocCamera(RenderView* view, MultiAllocatorSmallBase* arena,
                                MShaderCompileContext* ctx) const {
    if (!arena) return nullptr;
    Camera* camera = kind == kindHost ? allocHostCamera(ctx) : allocPlainCamera(view, arena);
    MShaderNode* node = filterNode.get();
    if (!camera || !node) return camera;
    MShaderCompileContext none;
    Texture* texture = node->getTexture(ctx ? *ctx : none);
    // A node that makes no texture leaves the colours as they are.
    if (!texture) return camera;
    return placeIn<CameraFilterTexture>(arena, camera, texture);
}

Camera* MetaCamera::allocPlainCamera(RenderView* view, MultiAllocatorSmallBase* arena) const {
    (void)view;
    int w = mirrorX * cameraWidth;
    int h = mirrorY * cameraHeight;
    switch (kind) {
    case kindSphere:
        return placeIn<CameraSphereMap>(arena, w, h, pos, ori);
    case kindFishEye:
        return placeIn<CameraLightMap>(arena, w, h, pos, ori);
    case kindParallel:
        return placeIn<CameraParallel>(arena, pos, ori, w, h, focalDistance, pixelAspect);
    case kindCastMaps: {
        CameraCastMaps* c = placeIn<CameraCastMaps>(arena);
        return c ? c->init(pos, ori, w, h, directionsMap.get(), positionsMap.get(), weightsMap.get())
                 : nullptr;
    }
    case kindMesh: {
        // Without a mesh, or when its UV map cannot be read, the film shows the whole sphere.
        CameraBaker* baker = placeIn<CameraBaker>(arena);
        if (!baker) return nullptr;
        baker->init(pos, ori, w, h);
        if (mesh.get() && baker->load(mesh.get(), uvName.get())) return baker;
        baker->free();
        return placeIn<CameraSphereMap>(arena, w, h, pos, ori);
    }
    case kindHost:
        return nullptr; // made by the host camera node, through a compile context
    default:
        break;
    }
    if (stripes < 2) {
        if (dofDistance > 0.0f && dofStrength > 0.0f) {
            lens_filter const* lens = allocLensFilter(arena);
            if (!lens) return nullptr;
            return placeIn<CameraPerspectiveDOF>(arena, w, h, pos, ori, focalDistance, pixelAspect,
                                                 dofStrength, dofDistance, lens);
        }
        return placeIn<CameraPerspective>(arena, w, h, pos, ori, focalDistance, pixelAspect);
    }
    // Stereo with invalid focus values keeps a pinhole aperture focused at distance 1.
    bool focus = dofDistance > 0.0f && dofStrength >= 0.0f;
    lens_filter const* lens = allocLensFilter(arena);
    if (!lens) return nullptr;
    return placeIn<CameraPerspectiveStereo>(arena, w, h, pos, ori, focalDistance, pixelAspect,
                                            focus ? dofStrength : 0.0f, focus ? dofDistance : 1.0f, lens,
                                            eyeSeparation, static_cast<int>(stripes));
}

namespace {

// The longest film or aperture vector a perspective camera may make: its squared length, summed
// with others and carried through scaled axes, must stay well inside single precision.
constexpr double maxCameraReach = 1e18;

bool finiteNumber(float v) {
    return std::isfinite(v);
}

} // namespace

const char* MetaCamera::problem() const {
    if (!pos.isFinite()) return "Camera position is not a finite vector";
    // Single precision at such distances cannot tell the scene's objects apart: nothing is hit.
    if (!(std::fabs(pos.x) <= maxCameraReach && std::fabs(pos.y) <= maxCameraReach &&
          std::fabs(pos.z) <= maxCameraReach))
        return "Camera position is too far away: each coordinate must be at most 1e+18 in magnitude";
    if (!ori.r[0].isFinite() || !ori.r[1].isFinite() || !ori.r[2].isFinite())
        return "Camera orientation is not finite";
    // A zero scale, or two axes along one line, flattens the film into a line or a point.
    const float det = ori.determinant();
    if (det == 0.0f || !std::isfinite(det))
        return "Camera orientation is degenerate (a scale of 0 or parallel axes)";
    if (!finiteNumber(pixelAspect) || pixelAspect == 0.0f)
        return "Camera pixel aspect must be a finite number other than 0";
    if (!finiteNumber(shiftX) || !finiteNumber(shiftY)) return "View offset is not finite";
    // The parallel camera's film height: every ray's weight is one over the film's area.
    if (kind == kindParallel &&
        (!(focalDistance > 0.0f) || !finiteNumber(focalDistance) ||
         !(static_cast<double>(focalDistance) * focalDistance * std::fabs(pixelAspect) <= maxCameraReach)))
        return "Camera plane size must be a positive finite number";
    if (!perspectiveFamily(kind)) return nullptr;
    if (!(focalDistance > 0.0f) || !finiteNumber(focalDistance))
        return "Camera focal distance must be a positive finite number";
    if (!finiteNumber(dofDistance) || !finiteNumber(dofStrength))
        return "Camera depth of field values must be finite";
    if (!finiteNumber(eyeSeparation)) return "Camera eye separation must be finite";
    // The film corner as the camera makes it, scaled onto the focus plane when the aperture is
    // open, plus the aperture radius: the longest vector a camera ray is made from.
    const bool aperture = dofDistance > 0.0f && (stripes >= 2 ? dofStrength >= 0.0f : dofStrength > 0.0f);
    const double scale = aperture ? static_cast<double>(dofDistance) / focalDistance : 1.0;
    const double depth = aperture ? dofDistance : focalDistance;
    const double halfW = std::abs(cameraWidth) / 2 * scale * std::fabs(pixelAspect);
    const double halfH = std::abs(cameraHeight) / 2 * scale;
    const double reach =
        std::sqrt(halfW * halfW + halfH * halfH + depth * depth) + (aperture ? dofStrength : 0.0);
    // The pinhole weight squares the focal distance over the depth of the ray as well.
    if (!(reach <= maxCameraReach) || !(focalDistance <= maxCameraReach))
        return "Camera focal or depth of field distances are too large";
    if (!(std::fabs(static_cast<double>(eyeSeparation)) * stripes <= maxCameraReach))
        return "Camera eye separation is too large";
    return nullptr;
}
