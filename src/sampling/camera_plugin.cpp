// A camera whose rays and colour filters come from a camera plug-in of a LightWave host, through
// the host port.
#include "sampling/camera_plugin.h"

#include <cmath>
#include <cstdlib>

#include "shapes/ray_root.h"
#include "sampling/meta_camera.h"
#include "shading/shader_compile_context.h"

// Turns film samples into rays by asking a host plug-in camera, and lets the same kind of host
// record filter the returned colour. getCamera builds the camera, and init must succeed before
// anything else, since it stores the port and the host instance that pix2ray, filter and free use.
// Both pix2ray and filter pass their sample through filmPoint and sampleTime, so they ask the host
// in the same terms. init also derives the offset and orientation applied to the host's rays.
CameraLightwave* CameraLightwave::init(vec const& eye, axis const& orientation, LwCameraPort* hostPort, int w,
                                       int h, int item, float time, float pixelAspect, float focalDistance,
                                       lens_filter const* lens) {
    (void)focalDistance;
    if (!hostPort) return nullptr; // only a host makes these rays
    port = hostPort;
    lensFilter = lens;
    width = w;
    height = h;

    LwCameraInformation info;
    port->cameraInformation(&info, time);
    LwCameraTransform placement;
    port->cameraItemTransform(info.item, time, &placement);

    vec itemAt(placement.position[0], placement.position[1], placement.position[2]);
    offset = eye - itemAt;
    axis itemAxes(vec(placement.axes[0][0], placement.axes[0][1], placement.axes[0][2]),
                  vec(placement.axes[1][0], placement.axes[1][1], placement.axes[1][2]),
                  vec(placement.axes[2][0], placement.axes[2][1], placement.axes[2][2]));
    // With perpendicular rows, unit length lets the transpose below act as the inverse; a scaled
    // item would otherwise scale the ray directions.
    itemAxes.normalize_lengths();
    ori = orientation;
    ori /= itemAxes; // times the transpose

    double fw = std::abs(w), fh = std::abs(h);
    // The host takes fw and fh by reference and may change them, so the film scales are read after
    // this call.
    instance = port->cameraCreate(item, fw, fh, time, pixelAspect);
    filmScaleX = static_cast<float>(fw);
    filmScaleY = static_cast<float>(fh);
    return this;
}

// Centres the sample and scales it to film units, reversing y when height is positive. With 640 by
// 480 and equal scales, (320, 120) first gets y = 360 and then gives (0, 120).
void CameraLightwave::filmPoint(float x, float y, double* nx, double* ny) const {
    const float aw = static_cast<float>(std::abs(width)), ah = static_cast<float>(std::abs(height));
    if (height > 0) y = static_cast<float>(height) - y;
    if (width < 0) x = aw - x;
    *nx = (x / aw - 0.5f) * filmScaleX;
    *ny = (y / ah - 0.5f) * filmScaleY;
}

namespace {

double sampleTime(RayCore const& ray) {
    return ray.root ? ray.root->time : 0.5;
}

vec vecOf(double const* d) {
    return vec(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
}

} // namespace

float CameraLightwave::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    double nx, ny;
    filmPoint(r.x, r.y, &nx, &ny);
    const double t = sampleTime(*ray);
    LwCameraEval rec;
    // A refused point returns weight 0 before anything in the ray is written.
    if (!port->cameraEvaluate(instance, &rec, nx, ny, r.lensU, r.lensV, t)) return 0.0f;
    vec origin = vecOf(rec.origin);
    vec direction = vecOf(rec.direction);

    if (ray->flags & RAYF_DIFFERENTIALS) {
        // One pixel to the right (or, failing that, to the left), then one down (or up); the
        // differences are taken as they come, whichever side answered.
        const double stepX = filmScaleX / std::abs(width), stepY = filmScaleY / std::abs(height);
        LwCameraEval ex, ey;
        bool haveX = port->cameraEvaluate(instance, &ex, nx + stepX, ny, r.lensU, r.lensV, t) ||
                     port->cameraEvaluate(instance, &ex, nx - stepX, ny, r.lensU, r.lensV, t);
        // Both neighbours must answer before any differential is written; otherwise the four
        // fields keep their old values.
        if (haveX && (port->cameraEvaluate(instance, &ey, nx, ny + stepY, r.lensU, r.lensV, t) ||
                      port->cameraEvaluate(instance, &ey, nx, ny - stepY, r.lensU, r.lensV, t))) {
            ray->rd.dDdx = direction - vecOf(ex.direction);
            ray->rd.dPdx = (origin - vecOf(ex.origin)) * ori;
            ray->rd.dDdy = direction - vecOf(ey.direction);
            ray->rd.dPdy = (origin - vecOf(ey.origin)) * ori;
        }
    }
    ray->origin = origin + offset;
    ray->direction = direction * ori;
    return 1.0f;
}

void CameraLightwave::filter(rgb* colour, RayCore const& ray) const {
    if (!ray.root || !ray.root->cameraSample) return;
    cam_pix_ray const& s = *ray.root->cameraSample;
    double nx, ny;
    filmPoint(s.x, s.y, &nx, &ny);
    LwCameraEval rec;
    // The identity preset keeps the colour unchanged if the host answers without filling in a
    // filter.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            rec.filter[i][j] = i == j ? 1.0 : 0.0;
    if (!port->cameraEvaluate(instance, &rec, nx, ny, s.lensU, s.lensV, sampleTime(ray))) return;
    const double c[3] = {colour->r, colour->g, colour->b};
    float out[3];
    for (int i = 0; i < 3; i++)
        out[i] =
            static_cast<float>(rec.filter[i][0] * c[0] + rec.filter[i][1] * c[1] + rec.filter[i][2] * c[2]);
    *colour = rgb(out[0], out[1], out[2]);
}

void CameraLightwave::free() {
    // Clearing the handle stops a second call from releasing the instance twice, and the test
    // spares a null port when init never ran.
    if (instance) {
        port->cameraRelease(instance);
        instance = nullptr;
    }
    CameraReversible::free();
}

Camera* MCameraLW::getCamera(MShaderCompileContext& ctx, MetaCamera& meta) {
    // Standalone there is no host to make the rays: no camera.
    if (!port) return nullptr;
    MultiByteAllocator* arena = ctx.allocator();
    lens_filter const* lens = meta.allocLensFilter(arena);
    CameraLightwave* camera = lens ? ctx.make<CameraLightwave>() : nullptr;
    if (!camera) return nullptr;
    // The mirror factors end up in the sign of width and height, which filmPoint reads back.
    return camera->init(meta.pos, meta.ori, port, int(meta.mirrorX) * meta.cameraWidth,
                        int(meta.mirrorY) * meta.cameraHeight, item, time, meta.pixelAspect,
                        meta.focalDistance, lens);
}
