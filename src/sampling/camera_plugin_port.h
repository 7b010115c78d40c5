// What a host plug-in camera (sampling/camera_plugin.h) asks of the host port. Declared with the
// camera, below the host bridge: the LightWave host port (lightwave/lw_plugin.h) offers it, so the
// camera calls the host without knowing the port. Every operation answers "nothing" unless a host
// overrides it.
#pragma once

struct LwCameraTransform;
struct LwCameraInformation;
struct LwCameraEval;

class LwCameraPort {
public:
    // In the order of the port's table: the item's transform and the camera information at a
    // time; an instance for the item (the host may change the film size); its release; the ray of
    // a film point (0: the point has no ray).
    virtual int cameraItemTransform(void* /*item*/, double /*time*/, LwCameraTransform* /*out*/) { return 0; }
    virtual int cameraInformation(LwCameraInformation* /*info*/, double /*time*/) { return 0; }
    virtual void* cameraCreate(int /*item*/, double& /*filmWidth*/, double& /*filmHeight*/, double /*time*/,
                               double /*pixelAspect*/) {
        return nullptr;
    }
    virtual void cameraRelease(void* /*instance*/) {}
    virtual int cameraEvaluate(void* /*instance*/, LwCameraEval* /*record*/, double /*x*/, double /*y*/,
                               double /*lensU*/, double /*lensV*/, double /*time*/) {
        return 0;
    }

protected:
    // The port is owned and deleted as the host's module, never through this interface.
    ~LwCameraPort() = default;
};
