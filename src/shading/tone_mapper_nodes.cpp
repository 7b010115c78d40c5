// Tone-mapper nodes: one kind with its parameters, and the inverse of another tone-mapper node.
#include "shading/tone_mapper_nodes.h"

#include "bitmap/bitmap.h"
#include "shading/shader_compile_context.h"

Texture* MToneMapper::getTexture(MShaderCompileContext& ctx) const {
    return getDummyTexture(ctx);
}

Surface* MToneMapper::getSurface(MShaderCompileContext& ctx) const {
    return getDummySurface(ctx);
}

Blend* MToneMapper::getBlend(MShaderCompileContext& ctx) const {
    return getDummyBlend(ctx);
}

Environment* MToneMapper::getEnvironment(MShaderCompileContext& ctx) const {
    return getDummyEnvironment(ctx);
}

// Returns 0 for a null image or when no mapper could be made, and leaves the extra buffers unread.
int MToneMapper::postProcess(Bitmap* image, extra_buffers const*) const {
    return image && toneMapBitmap(*this, *image) ? 1 : 0;
}

// The use taken here is given back in the destructor, which is why the class cannot be copied.
MToneMapperReverse::MToneMapperReverse(MShaderNode* node) : inner(node) {
    if (inner) inner->addUse();
}

MToneMapperReverse::~MToneMapperReverse() {
    if (inner) inner->dropUse();
}

ToneMapper* MToneMapperReverse::getToneMapper(MShaderCompileContext& ctx) const {
    if (!inner) return getDummyToneMapper(ctx);
    ToneMapper* m = ctx.compileToneMapper(inner);
    // tm_reverse calls its inner mapper without a test, so a failed compile must end here as null.
    return m ? ctx.make<tm_reverse>(m) : nullptr;
}

bool MToneMapperReverse::isLinearToneMapper() const {
    ShaderGraphStep step;
    // A step that tests false ends the walk along linked nodes with the answer true.
    if (!step) return true;
    return !inner || inner->isLinearToneMapper();
}

bool toneMapBitmap(MShaderNode const& node, Bitmap& image) {
    // The mapper comes from this local context, so it is used up before the function returns and
    // never handed out.
    MShaderCompileContextWithHolderAndCfg ctx(0);
    ToneMapper* mapper = ctx.compileToneMapper(&node);
    if (!mapper) return false;
    mapper->map(&image);
    return true;
}
