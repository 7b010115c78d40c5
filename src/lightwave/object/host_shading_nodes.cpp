// The backdrop and environment shader nodes of a LightWave scene computed by a LightWave host;
// the backdrop is presampled into a mip-mapped image and read through a filtered lookup.
#include "lightwave/object/host_shading_nodes.h"

#include <new>

#include "instance/winstance.h"
#include "lightwave/lw_plugin.h"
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
    return getDummyEnvironment(ctx);
}
