#include "shading/standard_texture_node.h"

#include "shading/shader_compile_context.h"
#include "shading/texture_bitmap.h"

Texture* MStandardTexture::getTexture(MShaderCompileContext& ctx) {
    Bitmap const* image = bitmap.get();
    if (!image) return nullptr;
    Mapping* m = mapping.getMapping(ctx);
    if (!m) return nullptr;
    return ctx.make<TextureBitmap>(m, image);
}
