// The 2.x texture command: one attribute of a named standard texture a statement. A texture the
// command makes sees its colours through the dialect's input tone mapper only while the dialect's
// flags ask for it; an alpha extractor made over the texture takes the texture's place in the
// symbol and keeps it for the later statements.
#include "dialect2/dialect2_interpreter.h"
#include "core/t_string.h"
#include "instance/vorn_script_parser.h"
#include "scene/object_holder.h"
#include "script/shared_link.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "shading/bypass_low_level_node.h"
#include "shading/combining_nodes.h"
#include "shading/standard_texture_node.h"
#include "shading/w2_flag_switch_node.h"

class Bitmap;

namespace {

const char* const textureAttributes[] = {"mapping", "lodbitmap", "extractalpha",
                                         "texture", "bitmap",    nullptr};
enum { attrMapping = 1, attrLodBitmap, attrExtractAlpha, attrTexture, attrBitmap };

const char* const textureMappings[] = {"uv", "uvmeta", "bypass", nullptr};
enum { mapUv = 1, mapUvMeta, mapBypass };

} // namespace

void scene_parser::cmdMetaTexture() {
    VornScriptParser& p = *vsp;
    SymbolName name;
    getInitName(name);
    sl_shaderNode* symbol = p.executing() ? findOrInitSymbol<sl_shaderNode>(name.get()) : nullptr;
    argumentSeparator();
    int attribute = getenum(textureAttributes);

    // Every argument is read before the texture changes.
    int mapping = 0;
    SymbolName linked;
    t_string uvName;
    SharedLinkAuto<Bitmap> image;
    float alpha[3] = {0.0f, 1.0f, 1.0f};
    switch (attribute) {
    case attrMapping:
        argumentSeparator();
        mapping = getenum(textureMappings);
        if (mapping == mapBypass) {
            getInitName(linked);
        } else if (mapping == mapUvMeta) {
            string(uvName);
        } else {
            printLine("**! Mapping mode unsupported");
            skipLine();
        }
        break;
    case attrLodBitmap:
    case attrBitmap:
        argumentSeparator();
        image = p.getBitmapLink();
        break;
    case attrExtractAlpha:
        for (float& a : alpha)
            a = static_cast<float>(number());
        break;
    default:
        printLine("**! Texture mode unsupported");
        skipLine();
        break;
    }
    if (!symbol || !p.executing() || !p.ok()) return;

    // The symbol's standard texture, bare or under an alpha extractor; else a new one.
    MShaderNode* held = symbol->node.get();
    MExtractAlpha* extractor = held ? held->isMExtractAlpha() : nullptr;
    MShaderNode* base = extractor ? extractor->input(0) : held;
    MStandardTexture* texture = base && base->isMTexture() ? base->isMStandardTexture() : nullptr;
    if (!texture) {
        extractor = nullptr;
        texture = new MStandardTexture;
        texture->setInputTone(new MToneMapW2FlagSwitch(inputToneMapper_, settings2));
    }
    // Held while it changes: a new texture has no other holder yet.
    typepointer<MShaderNode> keep(texture);

    switch (attribute) {
    case attrMapping:
        if (mapping == mapUvMeta) {
            texture->mapping.kind = MMapping::kindUv;
            texture->mapping.name = StringId(uvName.c_str() ? uvName.c_str() : "");
        } else if (mapping == mapBypass) {
            // The low-level mapping is looked up where the link will look for it.
            ObjectHolder* group = p.currentHolder();
            if (group && group->findSymbol(linked.get())) {
                texture->mapping.kind = MMapping::kindExternal;
                texture->mapping.setNode(new MBypassLowLevel(linked.get(), group));
            }
        }
        break;
    case attrLodBitmap:
        texture->setBitmap(image);
        break;
    case attrBitmap:
        texture->setBitmap(image);
        texture->lod &= ~1;
        break;
    case attrExtractAlpha:
        if (!extractor) extractor = new MExtractAlpha(texture, 0.0f, 1.0f, 1.0f);
        extractor->rangeStart = alpha[0];
        extractor->rangeStop = alpha[1];
        extractor->defaultAlpha = alpha[2];
        break;
    default:
        break;
    }
    symbol->node.set(extractor ? static_cast<MShaderNode*>(extractor) : texture);
}
