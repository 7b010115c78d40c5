#include "script/shader_node.h"

#include "lights/background.h"
#include "lightwave/dirt_trace_op.h"
#include "sampling/camera_perspective.h"
#include "sampling/meta_camera.h"
#include "shading/environment.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/tone_mapper.h"
#include "surfaces/background_from_surface.h"
#include "surfaces/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_emission.h"

namespace {

template <class T> T* marked(MShaderCompileContext& ctx, T* product) {
    ctx.flags |= MShaderNode::flagDummyUsed;
    return product;
}

} // namespace

// ---------------------------------------------------------------- base operations

Camera* MShaderNode::getCamera(MShaderCompileContext& ctx, MetaCamera& meta) {
    return getDummyCamera(ctx, meta);
}

Surface* MShaderNode::getBackground(MShaderCompileContext& ctx) const {
    return getBackgroundFromTexture(ctx);
}

Surface* MShaderNode::getSurfaceExtended(MShaderCompileContext& ctx, int background) const {
    return background ? getBackground(ctx) : getSurface(ctx);
}

void MShaderNode::dirtOp(DirtTraceOp& op) {
    if ((op.flags & 0xf) == 2 && op.stamp.isOutOfDate(modified)) op.flags &= ~0xfu;
}

// ---------------------------------------------------------------- default products

ToneMapper* MShaderNode::getDummyToneMapper(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<ToneMapper*>(ctx.make<ToneMapperLinear>()));
}

Camera* MShaderNode::getDummyCamera(MShaderCompileContext& ctx, MetaCamera& meta) {
    // A mirrored axis gives a negative film size; the camera keeps the sign.
    int w = int(meta.mirrorX) * meta.renderWidth;
    int h = int(meta.mirrorY) * meta.renderHeight;
    return ctx.make<CameraPerspective>(w, h, meta.pos, meta.ori, meta.focalDistance, meta.pixelAspect);
}

Surface* MShaderNode::getDummyBackground(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<Surface*>(ctx.make<BackgroundSurfaceBase>()));
}

Texture* MShaderNode::getDummyTexture(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<Texture*>(ctx.make<TextureError>()));
}

Surface* MShaderNode::getDummySurface(MShaderCompileContext& ctx) const {
    Texture* t = ctx.make<TextureError>();
    return marked(ctx, t ? static_cast<Surface*>(ctx.make<SurfaceColored>(t)) : nullptr);
}

Blend* MShaderNode::getDummyBlend(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<Blend*>(ctx.make<b_total>()));
}

Environment* MShaderNode::getDummyEnvironment(MShaderCompileContext& ctx) const {
    return marked(ctx, ctx.make<Environment>());
}

Surface* MShaderNode::getBackgroundFromSurface(MShaderCompileContext& ctx, Surface* s) const {
    if (!s) return nullptr;
    return ctx.make<BackgroundFromSurfaceFilter>(s);
}

Surface* MShaderNode::getBackgroundFromTexture(MShaderCompileContext& ctx) const {
    Texture* t = getTexture(ctx);
    if (!t) return nullptr;
    return ctx.make<SurfaceBackgroundEmission>(t, ctx.backgroundSampleWeight(), 1.0f, 0.0f);
}

Texture* MShaderNode::getTextureFromBackground(MShaderCompileContext& ctx) const {
    return getDummyTexture(ctx);
}

Texture* MShaderNode::getTextureFromSurface(MShaderCompileContext& ctx) const {
    return getDummyTexture(ctx);
}

Surface* MShaderNode::getSurfaceFromTexture(MShaderCompileContext& ctx) const {
    Texture* t = getTexture(ctx);
    if (!t) return nullptr;
    SurfaceLightEmission* s = ctx.make<SurfaceLightEmission>(0x8000);
    if (s) s->init(ctx.luminousMeshSampleWeight(), t, 1);
    return s;
}

Blend* MShaderNode::getBlendFromTexture(MShaderCompileContext& ctx) const {
    return getDummyBlend(ctx);
}

// ---------------------------------------------------------------- texture and surface nodes

ToneMapper* MTexture::getToneMapper(MShaderCompileContext& ctx) const {
    return getDummyToneMapper(ctx);
}

Surface* MTexture::getSurface(MShaderCompileContext& ctx) const {
    return getSurfaceFromTexture(ctx);
}

Blend* MTexture::getBlend(MShaderCompileContext& ctx) const {
    return getBlendFromTexture(ctx);
}

Environment* MTexture::getEnvironment(MShaderCompileContext& ctx) const {
    return getDummyEnvironment(ctx);
}

int MTexture::postProcess(Bitmap*, extra_buffers const*) const {
    return 0;
}

ToneMapper* MSurface::getToneMapper(MShaderCompileContext& ctx) const {
    return getDummyToneMapper(ctx);
}

Texture* MSurface::getTexture(MShaderCompileContext& ctx) const {
    return getTextureFromSurface(ctx);
}

Environment* MSurface::getEnvironment(MShaderCompileContext& ctx) const {
    return getDummyEnvironment(ctx);
}

int MSurface::postProcess(Bitmap*, extra_buffers const*) const {
    return 0;
}
