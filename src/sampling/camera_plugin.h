// A camera whose rays and colour filters come from a camera plug-in of a LightWave host, through
// the host port. It exists only when a host is attached: the LightWave scene's camera item gives
// the view's description the host camera node (kind 5), whose compiled product this is. Without
// a port the node builds no camera and the view's frame stops with its camera message.
#pragma once

#include <cstdint>

#include "core/vec.h"
#include "sampling/camera_plugin_port.h"
#include "sampling/camera_reverse.h"
#include "script/shader_node.h"

// The host's transform of an item: position, three further values and the axes (rows). The
// camera presets position and further values to 0 and the axes to the identity.
struct LwCameraTransform {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float further[3] = {0.0f, 0.0f, 0.0f};
    float axes[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};

// The host's camera information; the camera presets the leading values and reads back the item.
struct LwCameraInformation {
    double one = 1.0;
    double zero[2] = {0.0, 0.0};
    double pair[2] = {1.0, 0.0};
    void* item = nullptr; // the host's handle of the camera item, filled by the host
    int32_t words[2] = {0, 0};
};

// One evaluation of the host camera: the ray (origin, direction), three values the camera does
// not use and the colour filter, row by row (component i of the filtered colour is row i times
// the colour).
struct LwCameraEval {
    double origin[3];
    double direction[3];
    double unused[3];
    double filter[3][3];
};

class CameraLightwave : public CameraReversible {
public:
    CameraLightwave() = default;

    // Asks the host for the camera item's placement and an instance of its camera; the focal
    // distance is accepted for the description's sake and not used. Returns this camera; null
    // without a port.
    CameraLightwave* init(vec const& eye, axis const& orientation, LwCameraPort* port, int width, int height,
                          int item, float time, float pixelAspect, float focalDistance,
                          lens_filter const* lens);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    void filter(rgb* colour, RayCore const& ray) const override;
    lens_filter const* lens() const override { return lensFilter; }
    // Releases the host instance and the reverse lookup.
    void free() override;

    vec offset{0.0f, 0.0f, 0.0f}; // the description's eye minus the host item's position
    axis ori = axis::identity();  // the description's orientation times the host item's axes transposed
    float filmScaleX = 1.0f, filmScaleY = 1.0f;
    LwCameraPort* port = nullptr;
    void* instance = nullptr;
    lens_filter const* lensFilter = nullptr;

private:
    // The film position of a sample in the host's film units, the mirrored sides turned back.
    void filmPoint(float x, float y, double* nx, double* ny) const;
};

// The host camera node a LightWave scene's camera item gives the view's description: the host
// port, the host's number of the camera item and the item's time. Its camera product is the host
// camera; every other product is the harmless default.
class MCameraLW : public MShaderNode {
public:
    MCameraLW(LwCameraPort* hostPort, int itemNumber, float itemTime)
        : port(hostPort), item(itemNumber), time(itemTime) {}

    // The host camera in the context's allocator; null without a host port or an allocator.
    Camera* getCamera(MShaderCompileContext& ctx, MetaCamera& meta) override;
    MShaderNode* isMCamera() override { return this; }

    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override { return getDummyToneMapper(ctx); }
    Texture* getTexture(MShaderCompileContext& ctx) const override { return getDummyTexture(ctx); }
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getDummySurface(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }

    LwCameraPort* port;
    int item;
    float time;
};
