#include "lightwave/scene/lw_camera.h"

#include "lightwave/anim_scene_lw.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/meta_camera.h"

namespace {

// The previewer's change code of a camera change.
const uint32_t cameraChange = 29;

} // namespace

ae_camera::~ae_camera() {
    for (Envelope1* e : {zoomFactor, focalDistance, fStop})
        if (e) e->dropUse();
}

void ae_camera::getInfo(CameraInfoLW& info) const {
    const float t = scene ? scene->time : 0.0f;
    info.width = frameWidth;
    info.height = frameHeight;
    if (zoomFactor) info.zoom = zoomFactor->channel(0)->evalEnvelope(t, 1.0f);
    if (fStop) info.fStop = fStop->channel(0)->evalEnvelope(t, 0.0f);
    if (focalDistance && depthOfField) info.focalDistance = focalDistance->channel(0)->evalEnvelope(t, 0.0f);
    info.aspect = pixelAspect;
    info.eyeSeparation = eyeSeparation;
}

int ae_camera::addToScene(AnimAddData const& record) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    if (lw && lw->activeCamera == this && record.scene) addCamera(record, record.scene->getActiveView());
    return 1;
}

bool ae_camera::updateNeedsAdd(AnimAddData const& record) {
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    return lw && lw->activeCamera && lw->activeCamera->hostId == hostId && isDirtyGeometry(record);
}

void ae_camera::addCamera(AnimAddData const& record, RenderView* view) {
    if (!view) return;
    setDirtyFlagGeometry(false);
    if (record.scene) record.scene->previewer().sceneNotify(cameraChange, Previewer::notifyPause, nullptr);
    AnimSceneLW* lw = static_cast<AnimSceneLW*>(scene);
    // Built in a copy: a description that gives no picture leaves the view's camera as it is.
    MetaCamera cd = view->cd;
    cd.kind = lw ? lw->cameraMode : MetaCamera::kindPerspective;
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
        cd.dofDistance = static_cast<float>(info.focalDistance);
        cd.dofStrength = info.fStop > 0.0
                             ? static_cast<float>(static_cast<double>(zoom / static_cast<float>(height) * lensFactor) / info.fStop)
                             : 0.0f;
        break;
    }
    case MetaCamera::kindSphere:
    case MetaCamera::kindFishEye:
        cd.pos = record.position;
        cd.ori = unit;
        cd.ori.r[1] = cd.ori.r[1] * -1.0f;
        sizeY = height;
        break;
    case MetaCamera::kindMesh:
        // No mesh item is named for the mesh camera: it stays where the item is.
        cd.pos = record.position;
        cd.ori = record.axes;
        break;
    case MetaCamera::kindHost:
    case MetaCamera::kindCastMaps: sizeY = height; break;
    default: cd.focalDistance = static_cast<float>(info.zoom) * 0.0075f; break;
    }
    const bool applySize = !(record.flags & AnimAddData::flagKeepRenderSize);
    if (applySize) cd.setRenderSize(sizeX, sizeY);
    if (const char* why = cd.problem()) {
        if (record.scene)
            record.scene->pout() << "!!! LightWave camera '" << displayName() << "': " << why
                                 << "; the view keeps its camera" << pgtsEndLine;
        return;
    }
    view->cd = cd;
    if (applySize) view->setRenderSize(sizeX, sizeY);
    MetaCamera& viewCamera = view->cd;
    const int32_t options = lw ? lw->options : 0;
    viewCamera.shiftX = MetaCamera::defaultShiftX;
    viewCamera.shiftY = MetaCamera::defaultShiftY;
    if (lw && (options & AnimSceneLW::optionLimitedRegion)) {
        double const* region = lw->limitedRegion;
        viewCamera.xStart = static_cast<int32_t>(region[0] * width);
        viewCamera.xEnd = static_cast<int32_t>(region[2] * width);
        viewCamera.yStart = static_cast<int32_t>(region[1] * height);
        viewCamera.yEnd = static_cast<int32_t>(region[3] * height);
        viewCamera.fixWindow();
        if (options & AnimSceneLW::optionRegionNoBorders) viewCamera.setBorderLessWindowWithOffset();
    }
    view->invalidateViewShaders();
    view->recreateViewShaders();
}
