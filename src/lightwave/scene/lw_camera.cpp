// LightWave cameras: the scene's active camera copied into the camera description of the render
// scene's active view, with its zoom, region, aperture and bokeh.
#include "lightwave/scene/lw_camera.h"

#include <cstdint>

#include "bitmap/bitmap.h"
#include "lightwave/anim_scene_lw.h"
#include "mesh/mesh_ext.h"
#include "instance/winstance.h"
#include "lightwave/lw_plugin.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/camera_plugin.h"
#include "sampling/meta_camera.h"

namespace {

// The previewer's change code of a camera change.
const uint32_t cameraChange = 29;

// The pixel of a region edge given as a fraction of the frame; fractions outside the frame (or
// no number) end at its edges.
int32_t regionPixel(double fraction, int32_t size) {
    if (!(fraction > 0.0)) return 0;
    if (fraction > 1.0) fraction = 1.0;
    return static_cast<int32_t>(fraction * size);
}

bool hasPixels(SharedLinkAuto<Bitmap> const& link) {
    Bitmap* b = link.get();
    return b && static_cast<int64_t>(b->width()) * b->height() != 0;
}

} // namespace

ae_camera::~ae_camera() {
    for (Envelope1* e : {zoomFactor, focalDistance, fStop})
        if (e) e->dropUse();
}

void ae_camera::getInfo(CameraInfoLW& info) const {
    const float t = scene ? scene->time : 0.0f;
    if (LwPlugin* port = hostPort()) {
        info.itemId = reinterpret_cast<void*>(static_cast<uintptr_t>(hostId));
        port->cameraInfo(&info, t);
        return;
    }
    info.width = frameWidth;
    info.height = frameHeight;
    if (zoomFactor) info.zoom = zoomFactor->channel(0)->evalEnvelope(t, 1.0f);
    if (fStop) info.fStop = fStop->channel(0)->evalEnvelope(t, 0.0f);
    if (focalDistance && depthOfField) info.focalDistance = focalDistance->channel(0)->evalEnvelope(t, 0.0f);
    info.aspect = pixelAspect;
    info.eyeSeparation = eyeSeparation;
}

void AnimSceneLW::CameraExt::setBokeh(SharedLinkAuto<Bitmap> const& image) {
    bokeh.assign(image);
    if (!hasPixels(bokeh)) bokeh.release();
}

void AnimSceneLW::CameraExt::setCastMaps(SharedLinkAuto<Bitmap> const& positions,
                                         SharedLinkAuto<Bitmap> const& directions) {
    positionMap.assign(positions);
    directionMap.assign(directions);
    if (!hasPixels(positionMap)) positionMap.release();
    if (!hasPixels(directionMap)) directionMap.release();
}

void AnimSceneLW::addActiveCamera(RenderView& view, bool applySize, bool notifyPreview) {
    if (!activeCamera) return;
    ae_camera* camera = static_cast<ae_camera*>(activeCamera->is_ae_camera());
    if (!camera) return;
    AnimPosition at;
    at.pos = vec(0.0f, 0.0f, 0.0f);
    at.ax = axis::identity();
    camera->getWorldCoords(time, at);
    AnimAddDataCollector collector;
    AnimAddData record;
    record.position = at.pos;
    record.axes = at.ax;
    record.scene = &view.scene();
    record.animScene = this;
    record.collector = &collector;
    record.flags = applySize ? 0 : AnimAddData::flagKeepRenderSize;
    camera->addCamera(record, &view, notifyPreview);
    collector.postProcess(view.scene());
}

LwPlugin* ae_camera::hostPort() const {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    return lw ? lw->instance().lwport() : nullptr;
}

int ae_camera::addToScene(AnimAddData const& record) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    if (lw && lw->activeCamera == this && record.scene && !addCamera(record, record.scene->getActiveView()))
        return 0;
    return 1;
}

bool ae_camera::updateNeedsAdd(AnimAddData const& record) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    return lw && lw->activeCamera && lw->activeCamera->hostId == hostId && isDirtyGeometry(record);
}

namespace {

// Stereo views side by side: at least one, and never so many that the width overflows (a width
// beyond the render limit is refused when the frame starts).
int32_t stereoWidth(int32_t width, int32_t& views) {
    if (views < 1) views = 1;
    if (views > RenderView::sideLimit) views = RenderView::sideLimit;
    const int64_t total = static_cast<int64_t>(width) * views;
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

} // namespace

float ae_camera::focusDistance(AnimSceneLW* lw, vec const& position, double focalDistance) {
    if (!lw || !(focalDistance > 0.0) || lw->cameraExt.dofTarget.isEmpty())
        return static_cast<float>(focalDistance);
    AnimLwItem* target = AnimLwItem::from(lw->findObject(lw->cameraExt.dofTarget.c_str()));
    if (!target) return static_cast<float>(focalDistance);
    AnimPosition at;
    at.pos = vec(0.0f, 0.0f, 0.0f);
    at.ax = axis::identity();
    target->getWorldCoords(lw->time, at);
    return (at.pos - position).length();
}

bool ae_camera::addCamera(AnimAddData const& record, RenderView* view, bool notifyPreview) {
    if (!view) return true;
    setDirtyFlagGeometry(false);
    if (record.scene && notifyPreview)
        record.scene->previewer().sceneNotify(cameraChange, Previewer::notifyPause, nullptr);
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    // Built in a copy: a description that gives no picture leaves the view's camera as it is.
    MetaCamera cd = view->cd;
    cd.kind = lw ? lw->cameraExt.cameraMode : MetaCamera::kindPerspective;
    CameraInfoLW info;
    getInfo(info);
    // A scene without a frame size renders at the view's size.
    int width = info.width > 0 ? info.width : cd.cameraWidth;
    int height = info.height > 0 ? info.height : cd.cameraHeight;
    const float zoom = static_cast<float>(height) * static_cast<float>(info.zoom) * 0.5f;
    cd.focalDistance = zoom;
    cd.pixelAspect = static_cast<float>(info.aspect);
    cd.eyeSeparation = static_cast<float>(info.eyeSeparation);
    const axis unit = lwUnitRows(record.axes);
    // The image rows of a LightWave camera run down its y axis: the height is mirrored.
    int sizeX = width, sizeY = -height;
    switch (cd.kind) {
    case MetaCamera::kindPerspective: {
        cd.pos = record.position;
        cd.ori = unit;
        cd.dofDistance = focusDistance(lw, record.position, info.focalDistance);
        cd.dofStrength =
            info.fStop > 0.0
                ? static_cast<float>(static_cast<double>(zoom / static_cast<float>(height) * lensFactor) /
                                     info.fStop)
                : 0.0f;
        if (lw)
            cd.bokehImage = lw->cameraExt.bokeh;
        else
            cd.bokehImage.release();
        // A view set up for stereo takes its views and eye separation from the script's settings.
        if (cd.stripes >= 2 && lw) {
            cd.stripes = lw->cameraExt.stereoStripes;
            cd.eyeSeparation = lw->cameraExt.eyeSeparation;
            sizeX = stereoWidth(width, cd.stripes);
        } else if (LwPlugin* port = hostPort()) {
            // A camera plug-in of the host makes the rays.
            const float t = lw ? lw->time : 0.0f;
            if (port->hostCamera(t)) {
                cd.kind = MetaCamera::kindHost;
                cd.hostCamera.set(new MCameraLW(port, static_cast<int>(hostId), t));
            }
        }
        break;
    }
    case MetaCamera::kindSphere:
    case MetaCamera::kindFishEye:
        cd.pos = record.position;
        cd.ori = unit;
        cd.ori.r[1] = cd.ori.r[1] * -1.0f;
        sizeY = height;
        break;
    case MetaCamera::kindMesh: {
        // The named mesh item, placed in the world, is the film: the camera itself sits at the
        // origin unturned.
        AnimObject* item = lw && !lw->cameraExt.meshName.isEmpty()
                               ? lw->findObject(lw->cameraExt.meshName.c_str())
                               : nullptr;
        if (item) {
            cd.ori = axis::identity();
            cd.pos = vec(0.0f, 0.0f, 0.0f);
            cd.mesh.set(item->getMesh(lw->instance().out(), meshCameraLoadFlags));
            cd.uvName = StringId(lw->cameraExt.uvName.c_str());
        } else {
            cd.pos = record.position;
            cd.ori = record.axes;
        }
        break;
    }
    case MetaCamera::kindCastMaps:
        if (lw) {
            cd.positionsMap = lw->cameraExt.positionMap;
            cd.directionsMap = lw->cameraExt.directionMap;
        }
        // A weights map of an earlier cast-map camera belongs to other maps.
        cd.weightsMap.release();
        sizeY = height;
        break;
    case MetaCamera::kindHost:
        sizeY = height;
        break;
    default:
        cd.focalDistance = static_cast<float>(info.zoom) * 0.0075f;
        break;
    }
    const bool applySize = !(record.flags & AnimAddData::flagKeepRenderSize);
    if (applySize) cd.setRenderSize(sizeX, sizeY);
    if (const char* why = cd.problem()) {
        if (record.scene)
            record.scene->pout() << "!!! LightWave camera '" << shownText(displayName()) << "': " << why
                                 << "; the view keeps its camera" << pgtsEndLine;
        return false;
    }
    view->cd = cd;
    if (applySize) view->setRenderSize(sizeX, sizeY);
    MetaCamera& viewCamera = view->cd;
    // The host's limited region, when it gives one, stands for the scene's.
    int32_t options = lw ? lw->options : 0;
    double const* region = lw ? lw->limitedRegion : info.region;
    if (info.regionType != 0) {
        region = info.region;
        options = info.regionType == 2
                      ? options | AnimSceneLW::optionLimitedRegion | AnimSceneLW::optionRegionNoBorders
                      : (options & ~AnimSceneLW::optionRegionNoBorders) | AnimSceneLW::optionLimitedRegion;
    }
    viewCamera.shiftX = MetaCamera::defaultShiftX;
    viewCamera.shiftY = MetaCamera::defaultShiftY;
    if (options & AnimSceneLW::optionLimitedRegion) {
        viewCamera.xStart = regionPixel(region[0], width);
        viewCamera.xEnd = regionPixel(region[2], width);
        viewCamera.yStart = regionPixel(region[1], height);
        viewCamera.yEnd = regionPixel(region[3], height);
        viewCamera.fixWindow();
        if (options & AnimSceneLW::optionRegionNoBorders) viewCamera.setBorderLessWindowWithOffset();
    }
    view->invalidateViewShaders();
    view->recreateViewShaders();
    return true;
}
