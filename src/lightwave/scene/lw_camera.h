// LightWave cameras: the scene's active camera is copied into the camera description of the render
// scene's active view whenever the animated scene adds it: LightWave's zoom factor becomes the
// focal length in pixels, the f-stop the lens radius, the frame size the render size.
#pragma once

#include <cstdint>

#include "lightwave/scene/lw_items.h"

class AnimSceneLW;
class LwPlugin;
class RenderView;

// A camera's values at one time; the caller presets them as the constructor does.
struct CameraInfoLW {
    double zoom = 1.0;
    double fStop = 0.0;
    double focalDistance = 0.0;
    double aspect = 1.0;
    double eyeSeparation = 1.0;
    // Filled only by a LightWave host: the limited region as fractions of the frame (left, top,
    // right, bottom) and its type (0 none, 1 limited region, 2 without borders).
    double region[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t regionType = 0;
    void* itemId = nullptr; // the host's item, set before the host is asked
    int32_t width = 0, height = 0;
};

class ae_camera : public AnimObjectLw {
public:
    // The image rows of a LightWave camera run down its y axis.
    static constexpr float lensFactor = 0.00869565f; // 1/115: lens radius per f-stop and zoom
    // How the mesh camera asks its mesh item for the mesh.
    static constexpr int meshCameraLoadFlags = 16;

    using AnimObjectLw::AnimObjectLw;
    ~ae_camera() override;

    AnimLwItem* is_ae_camera() override { return this; }
    void setzoomfactor(Envelope1* e) override { hold(zoomFactor, e); }
    void setfdistance(Envelope1* e) override { hold(focalDistance, e); }
    void setfstop(Envelope1* e) override { hold(fStop, e); }
    void setwh(int w, int h) override { frameWidth = w, frameHeight = h; }
    void setdof(int on) override { depthOfField = on; }
    void setaspect(float a) override { pixelAspect = a; }

    // The values at the scene's current time; a LightWave host answers for its own item.
    void getInfo(CameraInfoLW& info) const;
    // The active camera copies itself into the render scene's active view; 0 (the import fails)
    // when its values give no picture.
    int addToScene(AnimAddData const& record) override;
    bool updateNeedsAdd(AnimAddData const& record) override;
    // Copies the camera into the view's camera description; the previewer hears of the change
    // unless told not to. False, with the reason printed, when the camera's values give no
    // picture: the view then keeps its camera.
    bool addCamera(AnimAddData const& record, RenderView* view, bool notifyPreview = true);
    // The focus distance for a camera at position: with depth of field on (focalDistance above 0)
    // and a target item named by the script, the target's distance; else focalDistance.
    static float focusDistance(AnimSceneLW* lw, vec const& position, double focalDistance);
    // The LightWave host the scene's instance runs in, or null standalone.
    LwPlugin* hostPort() const;

    Envelope1* zoomFactor = nullptr;
    Envelope1* focalDistance = nullptr;
    Envelope1* fStop = nullptr;
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t depthOfField = 0;
    float pixelAspect = 1.0f;
    float eyeSeparation = 1.0f;
};
