#include "sampling/meta_camera.h"

#include <new>

#include "mesh/mesh_ext.h"
#include "sampling/camera_perspective.h"
#include "sampling/lens.h"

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

void MetaCamera::setRenderSize(int w, int h) {
    if (w != 0 && h != 0) {
        mirrorX = mirrorY = 1;
        if (w < 0) {
            mirrorX = -1;
            w = -w;
        }
        if (h < 0) {
            mirrorY = -1;
            h = -h;
        }
        renderWidth = cameraWidth = w;
        renderHeight = cameraHeight = h;
    }
    xStart = yStart = 0;
    xEnd = renderWidth;
    yEnd = renderHeight;
}

void MetaCamera::setBorderLessWindowWithOffset() {
    if (xStart >= xEnd) xEnd = xStart + 1;
    if (yStart >= yEnd) yEnd = yStart + 1;
    shiftX = static_cast<float>(xStart) + defaultShiftX;
    shiftY = static_cast<float>(yStart) + defaultShiftY;
    renderWidth = xEnd - xStart;
    renderHeight = yEnd - yStart;
    if (renderWidth < 0) renderWidth = 0;
    if (renderHeight < 0) renderHeight = 0;
    xStart = yStart = 0;
    xEnd = renderWidth;
    yEnd = renderHeight;
}

void MetaCamera::fixWindow() {
    if (xStart >= xEnd) xEnd = xStart + 1;
    if (yStart >= yEnd) yEnd = yStart + 1;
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

lens_filter const* MetaCamera::allocLensFilter(MultiAllocatorSmallBase* arena) const {
    if (Bitmap* image = bokehImage.get()) return placeIn<lens_bitmap>(arena, image);
    return placeIn<lens_circle>(arena);
}

Camera* MetaCamera::allocCamera(RenderView* view, MultiAllocatorSmallBase* arena) const {
    (void)view;
    if (!arena) return nullptr;
    int w = mirrorX * cameraWidth;
    int h = mirrorY * cameraHeight;
    // The projection, baking, host and cast-map cameras are not part of this build.
    if (!kindBuilt(kind)) return nullptr;
    if (stripes < 2) {
        if (dofDistance > 0.0f && dofStrength > 0.0f) {
            lens_filter const* lens = allocLensFilter(arena);
            if (!lens) return nullptr;
            return placeIn<CameraPerspectiveDOF>(arena, w, h, pos, ori, focalDistance, pixelAspect, dofStrength,
                                                 dofDistance, lens);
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
