// `metaTextureSet`: changes one attribute of a standard texture node held by a script symbol: its
// mapping and placement, its image or colour, its input tone mapper and a few flags. Every
// attribute reads all its arguments before it changes the node, so a bad argument leaves the
// node as it was (but for "color", which makes the colour the source first).
#include "commands/material_commands.h"

#include "core/t_string.h"
#include "core/vec.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "script/number_range.h"
#include "script/script_tokens.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "shading/standard_texture_node.h"

namespace {

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

void name(VornScriptParser& p, const char* text, const char* hint = nullptr) {
    p.storeMeta(ParserInterface::metaName, text);
    if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
}

// Heading, pitch and bank turned into axes, each row scaled by its scale component.
axis scaledAxes(vec const& hpb, vec const& scale) {
    axis a;
    HPBrad2axis(hpb.x, hpb.y, hpb.z, &a);
    a.dot_multiply(scale);
    return a;
}

// Reads "imageSize" and "focalLength": the image size over the focal length (a focal length of 0
// counts as 1).
vec2d readProjectionFactors(VornScriptParser& p) {
    vec2d size(0.0f, 0.0f);
    p.setnum(size);
    name(p, "imageSize");
    float f = static_cast<float>(p.get_double());
    name(p, "focalLength");
    if (f == 0.0f) f = 1.0f;
    return vec2d(size.x / f, size.y / f);
}

// Reads a mapping and its arguments into m (a copy of the owner's); false when nothing is to
// change, also when the external node would make the owner's graph refer back to itself.
bool readMapping(VornScriptParser& p, MMapping& m, MShaderNode const* owner) {
    // The mapping kinds in the order of their keywords.
    static const int32_t kinds[] = {MMapping::kindExternal,   MMapping::kindUv,
                                    MMapping::kindRect,       MMapping::kindSphere,
                                    MMapping::kindTube,       MMapping::kindSphereDirections,
                                    MMapping::kindProjection, MMapping::kindProjectionDirections,
                                    MMapping::kindFishEye,    MMapping::kindFishEyeDirections};
    int word = p.get_enum(p.tokens().s_mtex_mappings);
    int kind = word >= 1 && word <= 10 ? kinds[word - 1] : 0;
    MShaderNode* external = nullptr;
    switch (kind) {
    case MMapping::kindExternal:
        help(p, "External shaderNode mapping");
        external = gettptr<MShaderNode>(p, "ShaderNode required");
        break;
    case MMapping::kindUv: {
        help(p, "UV given by name");
        t_string uv;
        p.get_stringable(uv);
        if (p.executing()) m.name = StringId(uv.c_str());
        break;
    }
    case MMapping::kindRect: {
        vec dx, dy, pos;
        p.setnum(dx);
        name(p, "dx");
        p.setnum(dy);
        name(p, "dy");
        p.setnum(pos);
        name(p, "pos");
        m.frame.r[0] = dx;
        m.frame.r[1] = dy;
        m.frame.r[2] = vec(0.0f, 0.0f, 0.0f);
        m.position = pos;
        break;
    }
    case MMapping::kindSphere:
    case MMapping::kindTube:
    case MMapping::kindFishEye: {
        if (kind == MMapping::kindSphere) help(p, "Spherical ray hit position mapping");
        if (kind == MMapping::kindFishEye)
            help(p, "Fisheye (also called 'lightmap' or 'probe') mapping of ray hit position.");
        vec_hpb_scl_pos c;
        p.setnum(c);
        name(p, "axes");
        m.frame = scaledAxes(c.hpb, c.scl);
        m.position = c.pos;
        if (kind == MMapping::kindTube) {
            float len = static_cast<float>(p.get_double());
            name(p, "len");
            m.frame.r[2] = m.frame.r[2] * len;
        }
        break;
    }
    case MMapping::kindSphereDirections:
    case MMapping::kindFishEyeDirections: {
        help(p, kind == MMapping::kindSphereDirections
                    ? "Spherical ray direction mapping"
                    : "Fisheye (also called 'lightmap' or 'probe') mapping of ray direction.");
        vec_hpb_scl c;
        p.setnum(c);
        name(p, "axes");
        m.frame = scaledAxes(c.hpb, c.scl);
        break;
    }
    case MMapping::kindProjection: {
        help(p, "Projection mapping of ray hit position");
        vec_hpb_scl_pos c;
        p.setnum(c);
        name(p, "ori");
        m.factors = readProjectionFactors(p);
        m.frame = scaledAxes(c.hpb, c.scl);
        m.position = c.pos;
        break;
    }
    case MMapping::kindProjectionDirections: {
        help(p, "Projection mapping of ray direction");
        axis ori;
        p.setnum(ori);
        name(p, "ori");
        m.factors = readProjectionFactors(p);
        m.frame = ori;
        m.position = vec(0.0f, 0.0f, 0.0f);
        break;
    }
    default:
        return false;
    }
    if (!p.executing()) return false;
    if (char const* why = shaderGraphLinkProblem(owner, external)) {
        p.throwError(why);
        return false;
    }
    m.setNode(external);
    m.kind = kind;
    return true;
}

} // namespace

int parseMetaTextureSet(VornScriptParser& p) {
    MTexture* node = gettptr<MTexture>(p, "MetaTexture required");
    MStandardTexture* t = node ? node->isMStandardTexture() : nullptr;
    if (node && !t && p.executing()) p.throwError("MetaTexture required");
    int attribute = p.get_enum(p.tokens().s_mtex_attribs);
    if (!p.ok()) return VornScriptParser::resultDone;
    switch (attribute) {
    case MStandardTexture::attrMapping: {
        help(p, "Sets bitmap mapping type (requires also bitmap image to be defined)");
        MMapping m;
        if (t) m = t->mapping;
        if (readMapping(p, m, t) && t) t->setMapping(m);
        break;
    }
    case MStandardTexture::attrLod: {
        help(p, "Level of detail flag");
        double on = p.get_double();
        name(p, "onOff", _parse_subt_bool);
        if (p.executing() && t) t->setLod(on);
        break;
    }
    case MStandardTexture::attrInputTone: {
        help(p, "Texture input tone mapping");
        MShaderNode* tone = p.notLineEnd() ? gettptr<MShaderNode>(p, "Tonemaper required") : nullptr;
        if (p.executing() && t && tone != t->inputTone.get()) {
            if (char const* why = shaderGraphLinkProblem(t, tone)) {
                p.throwError(why);
                break;
            }
            t->setInputTone(tone);
        }
        break;
    }
    case MStandardTexture::attrWraping: {
        help(p, "Sets texture image wrapping mode");
        double w = p.get_double();
        name(p, "wrapWidth", _parse_subt_int);
        double h = p.get_double();
        name(p, "wrapHeight", _parse_subt_int);
        if (p.executing() && t) t->setWraping(truncateToInt(w), truncateToInt(h));
        break;
    }
    case MStandardTexture::attrBitmap: {
        help(p, "Sets bitmap used for texture (requires also mapping to be defined)");
        SharedLinkAuto<Bitmap> image;
        if (p.notLineEnd()) image = p.getBitmapLink();
        if (p.executing() && t) {
            t->setBitmap(image);
            t->setBitmapFilename("");
        }
        break;
    }
    case MStandardTexture::attrWorldCoords: {
        help(p, "World or local (objectSet space) coordinates flag");
        double on = p.get_double();
        name(p, "onOff", _parse_subt_bool);
        if (p.executing() && t) t->setWorldCoords(on != 0.0);
        break;
    }
    case MStandardTexture::attrColorVmap: {
        help(p, "Sets vertex color map as a texture");
        t_string map;
        p.get_stringable(map);
        if (p.executing() && t) t->setColorVmap(map.c_str());
        break;
    }
    case MStandardTexture::attrColor: {
        help(p, "Sets solid color texture");
        // The colour becomes the source before its value is read.
        if (p.executing() && t) t->setColor(t->colour);
        rgba c = p.get_rgba();
        if (p.executing() && t) t->setColor(c);
        break;
    }
    case MStandardTexture::attrBitmapFilename: {
        help(p, "Sets bitmap used for texture (requires also mapping to be defined)");
        t_string file;
        p.get_stringable(file);
        name(p, "fileName");
        if (p.executing() && t) {
            // The image is read through the scene's bitmap cache when the texture is first used;
            // a file that gives no image is refused now rather than rendering black later.
            BitmapHolder& bitmaps = p.sc().bitmaps();
            SharedLinkAuto<Bitmap> image = bitmaps.load(file.c_str(), nullptr, 0.0f, 0);
            if (!image.get()) {
                p.throwError(
                    settings_args::imageLoadMessage(p, "Unable to load texture image", file.c_str()).c_str());
                break;
            }
            if (bitmaps.isFallback(image))
                p.pout() << "**! Texture image '" << file.c_str() << "' "
                         << settings_args::imageLoadFailure(p, file.c_str())
                         << "; the replacement bitmap stands in" << pgtsEndLine;
            t->setBitmap(SharedLinkAuto<Bitmap>());
            t->setBitmapFilename(file.c_str());
        }
        break;
    }
    default:
        break;
    }
    return VornScriptParser::resultDone;
}
