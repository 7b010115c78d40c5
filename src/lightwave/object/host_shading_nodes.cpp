// The backdrop and environment shader nodes of a LightWave scene computed by a LightWave host;
// the backdrop is presampled into a mip-mapped image and read through a filtered lookup.
#include "lightwave/object/host_shading_nodes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "instance/winstance.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/host_shading_bridge.h"
#include "lightwave/object/lw_core_tools.h"
#include "lights/light_plugin.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "shapes/rgb_multi.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/shared_holder_hub.h"
#include "shading/mapping_kinds.h"
#include "shading/shader_compile_context.h"
#include "shading/texture_bitmap.h"
#include "core/math_constants.h"

void BackgroundLw::getcol(rgba* out, RayCore const& r) const {
    const double direction[3] = {r.direction.x, r.direction.y, r.direction.z};
    double colour[3] = {0.0, 0.0, 0.0};
    port->backdrop(direction, colour);
    *out = rgba(float(colour[0]), float(colour[1]), float(colour[2]), 1.0f);
}

MLWBackground::MLWBackground(LwPlugin* hostPort) : port(hostPort) {
    if (MLWBackgroundMutableData* d = new (std::nothrow) MLWBackgroundMutableData)
        data.assign(SharedHolderLinkBase(d, 0));
}

namespace {

// The scene whose bitmap registry the compiled products could use: the group's, else the
// context's.
SceneCore* registryScene(MShaderCompileContext const& ctx) {
    ObjectHolder* group = ctx.objectGroup();
    if (group && group->core()) return group->core();
    return ctx.sc();
}

} // namespace

Texture* MLWBackground::getTexture(MShaderCompileContext& ctx) const {
    if (!port) return getDummyTexture(ctx);
    BackgroundLw* host = ctx.make<BackgroundLw>(port);
    if (!host) return nullptr;
    SceneCore* scene = registryScene(ctx);
    SharedCountedObject* object = data.bareObject();
    if (!scene || !object) return host; // nothing to keep an image in: the host answers every ray

    // Turns a direction into the image's longitude and latitude.
    m_sphereDirections* directions = ctx.make<m_sphereDirections>(axis::identity(), -math::invTwoPi);
    if (!directions) return nullptr;
    BitmapPresampledTexture& image = static_cast<MLWBackgroundMutableData*>(object)->presampled;
    image.texture = host;
    image.mapping = directions;
    if (!image.ok()) {
        // Sampled once per node: later compilations find the pixels and only bind again.
        image.alloc(1024, 512);
        image.initMipMap(scene->instance().threadGroup(), scene->threads());
    }
    TextureBitmapLod* lookup =
        ctx.make<TextureBitmapLod>(directions, &image, AnisotropicBitmapFilterOptions{0.0f, 1});
    if (!lookup) return nullptr;
    // The compiled scene keeps the image for as long as it reads it.
    if (ctx.sfcLinks()) ctx.sfcLinks()->add(data, 0x100);
    return lookup;
}

Environment* MLWEnvironment::getEnvironment(MShaderCompileContext& ctx) const {
    if (!port || !port->environment()) return getDummyEnvironment(ctx);
    LwCoreTools const* tools = port->coreTools;
    return ctx.make<ev_lightwave>(port, tools ? tools->getEnvFlags() : 0, tools ? tools->getSamples() : 100);
}

// ---------------------------------------------------------------- ev_lightwave

namespace {

rgb through(rgb const& c, rgb const& factor, rgb const& add) {
    return rgb(c.r * factor.r + add.r, c.g * factor.g + add.g, c.b * factor.b + add.b);
}

} // namespace

bool ev_lightwave::applies(Ray const& ray) const {
    return (flags & flagAllRays) || ray.weight > 0.0f;
}

void ev_lightwave::getcol(Ray& ray, rgb& add, rgb& factor) const {
    // The host's callbacks find the ray on the calling thread's stack while it works.
    HostCallBracket call(hostRayStore(port), &ray, 1);
    void* access = port->environmentAccess(&call.writer);
    LwEnvironmentSampling sampling;
    sampling.root = ray.root;
    sampling.samples = hostSampleCount(samples, ray);
    const double dx = double(ray.rd.dDdx.length2()), dy = double(ray.rd.dDdy.length2());
    sampling.footprint = std::pow(dx * dy, 0.25);
    // The end lies a little off the surface, on the side of its shading normal. A ray that hit
    // nothing ends at infinity: its own direction.
    vec d = ray.direction;
    if (ray.dist < FLT_MAX) {
        const vec& p = ray.hitPoint;
        const float reach = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
        d = p + ray.Ns * (reach * 6.1035e-05f) - ray.origin;
    }
    const float l2 = d.length2();
    if (l2 > 0.0f && l2 < FLT_MAX) d = d * (1.0f / std::sqrt(l2));
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double direction[3] = {d.x, d.y, d.z};
    const int depth = ray.root ? ray.root->recurse - 1 : -1;
    port->environmentEvaluate(access, origin, direction, add, factor, 0.0, sampling, 7, 6, depth);
}

void ev_lightwave::modifycol(rgb& colour, Ray& ray) const {
    if (!applies(ray)) return;
    rgb add = colour, factor(1.0f, 1.0f, 1.0f);
    getcol(ray, add, factor);
    colour = through(colour, factor, add);
}

void ev_lightwave::modifycol(RgbMulti& sample, Ray& ray) const {
    if (!applies(ray)) return;
    rgb& main = sample.c[mbc_rgb];
    rgb add = main, factor(1.0f, 1.0f, 1.0f);
    getcol(ray, add, factor);
    main = through(main, factor, add);
    sample.c[mbc_other] = through(sample.c[mbc_other], factor, add);
    // The medium makes the pixel as opaque as it absorbs.
    const float m = (factor.r + factor.g + factor.b) * 0.33333334f;
    sample.alpha = std::max(0.0f, 1.0f - m) + sample.alpha * m;
}
