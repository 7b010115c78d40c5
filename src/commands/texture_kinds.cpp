// The readers of the texture kinds: one kind word and its arguments become one texture.
#include "commands/texture_kinds.h"

#include "bitmap/bitmap_lookup_types.h"
#include "commands/group_objects.h"
#include "commands/shader_node_compile.h"
#include "instance/vorn_script_parser.h"
#include "commands/symbol_creation.h"
#include "render/wsettings.h"
#include "render/settings_snapshots.h"
#include "script/shader_node.h"
#include "shading/mapping.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_bitmap.h"
#include "shading/texture_filters.h"
#include "shading/tone_mapper.h"

namespace {

// The mapping and the image of an image texture; the bitmap is kept by the group's second link
// set with the link flags given. False unless both were read and the statement runs.
bool readImage(VornScriptParser& p, int linkFlags, Mapping const*& mapping, Bitmap const*& bitmap) {
    mapping = groupSymbolObject<Mapping>(p, "Mapping required");
    bitmap = p.getBitmapLinkCurrentHolder(0x200, linkFlags);
    return p.executing() && mapping && bitmap;
}

float number(VornScriptParser& p, const char* name) {
    float v = static_cast<float>(p.get_double());
    p.storeMeta(ParserInterface::metaName, name);
    return v;
}

rgba colour(VornScriptParser& p, const char* name) {
    rgba c = p.get_rgba(1.0f);
    p.storeMeta(ParserInterface::metaName, name);
    return c;
}

// A wire frame over the hit triangles: the wire colour within wireThickness pixel footprints of
// an edge, fading over alpha footprints into the inside colour.
Texture* wireTexture(VornScriptParser& p) {
    float thickness = number(p, "wireThickness");
    rgba wire = colour(p, "wire");
    float fade = number(p, "alpha");
    rgba inside = colour(p, "inside");
    if (!p.executing() || !p.ok()) return nullptr;
    return makeInGroup<t_uv_wire>(p, wire, inside, thickness, fade);
}

// A texture whose colour is taken back through a tone mapper compiled from a node, so that
// tone-mapping the render gives the texture's own colours.
Texture* toneMapTexture(VornScriptParser& p) {
    Texture* input = groupSymbolObject<Texture>(p, "Texture required");
    MShaderNode* node = gettptr<MShaderNode>(p, "Tonemaper required");
    if (!p.executing() || !p.ok() || !input || !node) return nullptr;
    if (!chainRoomLeft(p, input->nesting(), "Textures")) return nullptr;
    ObjectHolder* group = p.currentHolder();
    if (!group) return nullptr;
    OsMeshConfig config(p.sett());
    MShaderCompileContext ctx(&group->content);
    ctx.config = &config;
    // A node that makes no tone mapper of its own gives the neutral one.
    ToneMapper* tm = ctx.compileToneMapper(node);
    if (compileProblemReported(p, ctx)) return nullptr;
    if (!tm) tm = MToneMapDescription().getToneMapper(ctx);
    if (!tm) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    return makeInGroup<TextureInputToneMapper>(p, static_cast<Texture const*>(input),
                                               static_cast<ToneMapper const*>(tm));
}

} // namespace

bool textureKindBuilt(int kind) {
    return kind == textureColor || kind == textureBitmap || kind == textureLodBitmap || kind == textureWire ||
           kind == textureToneMap || kind == textureFromShader;
}

Texture* parseTexture(VornScriptParser& p, int kind) {
    Texture* t = nullptr;
    Mapping const* mapping = nullptr;
    Bitmap const* bitmap = nullptr;
    switch (kind) {
    case textureColor: {
        rgba c = p.get_rgba(1.0f);
        p.storeMeta(ParserInterface::metaName, "color");
        if (p.executing()) t = makeInGroup<TextureColor>(p, c);
        break;
    }
    case textureBitmap:
        if (readImage(p, 0, mapping, bitmap)) t = makeInGroup<TextureBitmap>(p, mapping, bitmap);
        break;
    case textureLodBitmap:
        // The filtered lookups read the bitmap's mip maps: the link says so.
        if (readImage(p, 0x100, mapping, bitmap)) {
            wsettings const& s = p.sett();
            AnisotropicBitmapFilterOptions options{s.mipMapShift, s.mipMapMaxSamples};
            t = makeInGroup<TextureBitmapLod>(p, mapping, bitmap, options);
        }
        break;
    case textureWire:
        t = wireTexture(p);
        break;
    case textureToneMap:
        t = toneMapTexture(p);
        break;
    case textureFromShader:
        t = textureFromShaderNode(p);
        break;
    default:
        break;
    }
    return p.ok() ? t : nullptr;
}
