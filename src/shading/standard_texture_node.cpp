#include "shading/standard_texture_node.h"

#include "shading/shader_compile_context.h"
#include "shading/texture_bitmap.h"

Texture* MStandardTexture::getTexture(MShaderCompileContext& ctx) const {
    Bitmap const* image = bitmap.get();
    Mapping* m = image ? mapping.getMapping(ctx) : nullptr;
    if (!m) return getDummyTexture(ctx);
    return ctx.make<TextureBitmap>(m, image);
}
