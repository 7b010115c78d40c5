#include "commands/texture_commands.h"

#include "bitmap/bitmap_lookup_types.h"
#include "commands/group_objects.h"
#include "instance/vorn_script_parser.h"
#include "instance/wsettings.h"
#include "shading/mapping.h"
#include "shading/texture.h"
#include "shading/texture_bitmap.h"

namespace {

// The mapping and the image of an image texture; the bitmap is kept by the group's second link
// set with the link flags given. False unless both were read and the statement runs.
bool readImage(VornScriptParser& p, int linkFlags, Mapping const*& mapping, Bitmap const*& bitmap) {
    mapping = groupSymbolObject<Mapping>(p, "Mapping required");
    bitmap = p.getBitmapLinkCurrentHolder(0x200, linkFlags);
    return p.executing() && mapping && bitmap;
}

} // namespace

bool textureKindBuilt(int kind) {
    return kind == textureColor || kind == textureBitmap || kind == textureLodBitmap;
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
    default:
        break;
    }
    return p.ok() ? t : nullptr;
}
