// The readers of the scene's background, environment and post-processing descriptions: each
// reads one kind keyword and its arguments and returns a new node (use count 0: the receiver
// takes the first use), an existing node for the "shader" kinds, or null. Nodes are made only
// when the statement executes without error; while describing, every argument is still read and
// its help recorded.
#include <new>

#include "commands/optional_args.h"
#include "commands/scene_content_commands.h"
#include "instance/embedded_scripts.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lights/background_nodes.h"
#include "lights/phy_sky.h"
#include "render/post_processors.h"
#include "render/post_processors_depth.h"
#include "script/misc_shared_object.h"
#include "script/script_tokens.h"
#include "shading/standard_texture_node.h"

namespace {

enum BackgroundKind {
    backColor = 1,
    backSky = 2,
    backShader = 3,
    backSphereMap = 5,
    backFishEyeMap = 6,
    backPhySky = 9,
    backPhySkyEnv = 10,
    backDirectionsMap = 12,
};

enum EnvironmentKind { envShader = 1, envColorFade = 2, envPhySky = 3 };

enum PostKind {
    postFilter = 1,
    postShader = 2,
    postAdd = 3,
    postDof = 4,
    postGlow = 5,
    postErode = 6,
    postGBlur = 8,
    postAutoExp = 9,
    postMult = 10,
    postGamma = 11,
    postDesaturate = 12,
    postHistogramFix = 13,
    postSaveZ = 14,
    postBitmapOverlay = 15,
    postCa = 16,
    postSaveNormal = 18,
    postSaveImage = 19,
    postStereogram = 20,
    postTrimAlpha = 21,
    postErodeAlpha = 22,
    postSetDirectionsMapFormat = 23,
};

void describe(VornScriptParser& p, const char* name, const char* typeHint = nullptr,
              const char* defaultText = nullptr) {
    if (name) p.storeMeta(ParserInterface::metaName, name);
    if (typeHint) p.storeMeta(ParserInterface::metaTypeHint, typeHint);
    if (defaultText) p.storeMeta(ParserInterface::metaDefault, defaultText);
}

// Every number of a node must be finite: one that is not would spread over the whole picture.
float number(VornScriptParser& p, const char* name, NumberRange const& range = NumberRange::finite()) {
    float v = static_cast<float>(p.get_double(range, name ? name : "number"));
    describe(p, name);
    return v;
}

int integer(VornScriptParser& p, const char* name, const char* typeHint = _parse_subt_int) {
    double v = p.get_double();
    describe(p, name, typeHint);
    return v == v && v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : 0;
}

// A count or size of work of a post-processor (passes, samples, a reach in pixels), bounded by
// what one application of it to a picture affords; low after a refusal.
int count(VornScriptParser& p, const char* name, const char* what, int low, int high) {
    double v = p.get_double();
    describe(p, name, _parse_subt_int);
    return p.ok() && p.checkCountIn(v, what, low, high) ? static_cast<int>(v) : low;
}

float extent(VornScriptParser& p, const char* name, const char* what, double low, double high) {
    double v = p.get_double();
    describe(p, name);
    return p.checkNumberIn(v, what, low, high) ? static_cast<float>(v) : static_cast<float>(low);
}

// Bounds of the post-processors' work: a pass walks every pixel, a stamp or kernel reaches this
// many pixels, a chromatic aberration takes this many samples a pixel.
constexpr int maxPostPasses = 1000;
constexpr int maxPostReach = 16384;
constexpr int maxAberrationSamples = 4096;

rgba colour(VornScriptParser& p, const char* name) {
    rgba c = p.get_rgba();
    if (p.checkColour(c, name)) p.checkNumber(c.a, NumberRange::finite(), name);
    describe(p, name);
    return c;
}

t_string text(VornScriptParser& p, const char* name) {
    t_string s;
    p.get_stringable(s);
    describe(p, name);
    return s;
}

// A depth or normal map is written in the format its file name says, as pictures are; a name
// without an extension keeps the maps' own Radiance HDR.
bmp_save_options mapFileOptions(VornScriptParser& p, t_string const& name) {
    bmp_save_options options = mapSaveOptions();
    t_string path(name);
    if (p.executing() && path.c_str()[path.pathFindExtension()] == '.')
        p.getImageFormatFromFilename(name.c_str(), &options);
    return options;
}

// A node made only when the statement still executes.
template <class T, class... Args> MShaderNode* make(VornScriptParser& p, Args&&... args) {
    if (!p.executing()) return nullptr;
    MShaderNode* node = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!node) p.throwError(ParseError::NoMemory);
    return node;
}

// The physical-sky node of a background or environment; "Type mismatch" when the shared object
// is no physical sky (backgrounds check it here, the environment when it compiles).
MShaderNode* phySkyNode(VornScriptParser& p, SharedLinkAuto<MiscSharedObject> const& link, float alpha,
                        int withEnvironment, int flags, bool check) {
    if (!p.executing()) return nullptr;
    if (check && (!link.get() || !link.get()->getPhySky())) {
        p.throwError(ParseError::TypeMismatch);
        return nullptr;
    }
    return make<MBackgroundPhySky>(p, p.ki().threadGroup(), link, alpha, withEnvironment, flags);
}

MShaderNode* imageMap(VornScriptParser& p, int kind) {
    SharedLinkAuto<Bitmap> bitmap = p.getBitmapLink();
    axis axes = p.get_axis();
    describe(p, "axes");
    MMapping mapping;
    mapping.kind = kind;
    for (int i = 0; i < 3; ++i)
        mapping.frame.r[i] = -axes.r[i];
    return make<MStandardTexture>(p, bitmap, mapping);
}

// "sky": [zenithDirection [, horizon, zenith, nadir [, horizonNadir [, skyGamma, groundGamma]]]]
MShaderNode* skyGradient(VornScriptParser& p) {
    vec up(0.0f, -1.0f, 0.0f);
    rgba horizon(0.4f, 0.8f, 0.9f, 0.0f), zenith(0.0f, 0.0f, 0.0f, 0.0f), nadir(1.0f, 1.0f, 1.0f, 0.0f);
    float skyGamma = 1.0f, groundGamma = 1.0f;
    if (p.notLineEnd()) {
        up = p.get_vec();
        p.checkVector(up, "zenithDirection", true);
        describe(p, "zenithDirection");
    }
    bool more = p.notLineEnd();
    if (more) {
        horizon = colour(p, "horizon");
        zenith = colour(p, "zenith");
        nadir = colour(p, "nadir");
    }
    rgba lowerHorizon = horizon;
    if (more && p.notLineEnd()) {
        lowerHorizon = colour(p, "horizonNadir");
        if (p.notLineEnd()) {
            skyGamma = number(p, "skyGamma");
            if (p.prototyper()) describe(p, nullptr, nullptr, "1");
            groundGamma = number(p, "groundGamma");
            if (p.prototyper()) describe(p, nullptr, nullptr, "1");
        }
    }
    return make<MBackgroundSky>(p, horizon, lowerHorizon, zenith, nadir, up, skyGamma, groundGamma);
}

MShaderNode* physicalSkyBackground(VornScriptParser& p, int withEnvironment) {
    SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
    OptionalArgs a(p);
    float alpha = a.number("alphaChannelValue", 1.0f, "1");
    int flags = a.integer("envFlags", 0, "0");
    return phySkyNode(p, link, alpha, withEnvironment, flags, true);
}

MShaderNode* filterMask(VornScriptParser& p) {
    size_t count = p.getDoubleVarlen();
    describe(p, "mask");
    if (!p.executing()) return nullptr;
    float weights[16];
    bool fits = count == 1 || count == 4 || count == 9 || count == 16;
    if (fits)
        for (size_t i = 0; i < count; ++i) {
            weights[i] = static_cast<float>(p.numbers.items[i]);
            // One weight that is not finite spreads through every pixel it touches.
            if (!p.checkNumber(weights[i], NumberRange::finite(), "Filter weight")) return nullptr;
        }
    p_filter* filter = fits ? new (std::nothrow) p_filter : nullptr;
    if (fits && !filter) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    if (!filter || !filter->setMask(weights, static_cast<int>(count))) {
        delete filter;
        p.throwError(p_filter::badMaskSize);
        return nullptr;
    }
    return filter;
}

MShaderNode* readPost(VornScriptParser& p, int kind) {
    switch (kind) {
    case postFilter:
        p.storeMeta(ParserInterface::metaDescription,
                    "Convolution filter. Mask size depends on number of weights "
                    "provided (1-1x1 4-2x2 9-3x3 16-4x4 25-5x5)");
        return filterMask(p);
    case postShader: {
        MShaderNode* node = gettptr<MShaderNode>(p, "Postprocessor required");
        if (node && p.executing() && node->postProcessBuffers() == 0) {
            p.throwError("Postprocessor required");
            return nullptr;
        }
        return p.executing() ? node : nullptr;
    }
    case postAdd: {
        rgb c = p.get_rgb();
        return make<p_add>(p, c);
    }
    case postDof: {
        float distance = number(p, "distance");
        float depth = number(p, "depth");
        int maxSize = count(p, "maxsize", "Depth of field stamp size", 0, maxPostReach);
        SharedLinkAuto<Bitmap> iris = p.getBitmapLink();
        describe(p, "irisImage");
        return make<p_dof>(p, iris, distance, depth, maxSize);
    }
    case postGlow: {
        float strength = number(p, "strength");
        float size = extent(p, "size", "Glow size", -maxPostReach, maxPostReach);
        SharedLinkAuto<Bitmap> glow = p.getBitmapLink();
        return make<p_glow>(p, glow, strength, size);
    }
    case postErode:
        return make<p_erode>(p, count(p, "strength", "Erode pass count", -maxPostPasses, maxPostPasses));
    case postGBlur: {
        float size = extent(p, "size", "Blur size", -maxPostReach, maxPostReach);
        OptionalArgs a(p);
        float blend = a.number("blend", 1.0f, "1", NumberRange::finite());
        float cutOff = a.number("cutOff", 5.0f, "5", NumberRange::finite());
        return make<p_gblur>(p, size, 1.0f - blend, cutOff);
    }
    case postAutoExp:
        return make<p_autoexposure>(p, number(p, "blend"));
    case postMult: {
        rgb c = p.get_rgb();
        describe(p, "filter");
        return make<p_mult>(p, c);
    }
    case postGamma:
        // Every channel is raised to this power, whatever its size (far from 1 every pixel ends
        // at 0 or 1). 0 and below would make the picture white or turn it inside out.
        {
            float exponent = number(p, "value");
            if (!p.checkNumber(exponent, NumberRange::positive(), "Gamma exponent")) return nullptr;
            return make<p_gamma>(p, exponent);
        }
    case postDesaturate:
        return make<p_desaturate>(p, number(p, "value"));
    case postHistogramFix: {
        // Fractions of the pixels: the darkest low and the brightest above high are clipped. Any
        // finite fractions are taken; the effect works out what they leave.
        float low = number(p, "low");
        float high = number(p, "high");
        return make<p_histogramfix>(p, low, high);
    }
    case postSaveZ: {
        t_string name = text(p, "filename");
        if (!EmbeddedScriptGuard::mayChooseOutput(p, "choose the output file", name.c_str())) return nullptr;
        bmp_save_options options = mapFileOptions(p, name);
        return make<p_savez>(p, name.c_str(), options, &p.ki());
    }
    case postBitmapOverlay: {
        int x = integer(p, "x");
        int y = integer(p, "y");
        SharedLinkAuto<Bitmap> bitmap = p.getBitmapLink();
        return make<p_bitmapoverlay>(p, bitmap, x, y);
    }
    case postCa:
        p.storeMeta(ParserInterface::metaDescription, "Chromatic aberration blur");
        {
            float strength = number(p, "strength");
            float aspect = number(p, "pixel_aspect");
            float gamma = number(p, "aberationGamma");
            int samples = count(p, "samples", "Aberration sample count", 0, maxAberrationSamples);
            return make<p_channelshift>(p, p.ki().threadGroup(), p.ki().threadsCount(), strength, aspect,
                                        gamma, samples);
        }
    case postSaveNormal: {
        t_string name = text(p, "filename");
        if (!EmbeddedScriptGuard::mayChooseOutput(p, "choose the output file", name.c_str())) return nullptr;
        bmp_save_options options = mapFileOptions(p, name);
        return make<p_savenormal>(p, name.c_str(), options, &p.ki());
    }
    case postSaveImage: {
        t_string name = text(p, "filename");
        if (!EmbeddedScriptGuard::mayChooseOutput(p, "choose the output file", name.c_str())) return nullptr;
        bmp_save_options options;
        options.defaults();
        options.format.type = image_format_bmp;
        p.parseImageFormatOrGetFromFilename(&options, name.c_str());
        return make<p_saveimage>(p, name.c_str(), options, &p.ki());
    }
    case postStereogram: {
        SharedLinkAuto<Bitmap> tile = p.getBitmapLink();
        int position = integer(p, "patternPositon");
        int seed = OptionalArgs(p).integer("randomSeed", 0, "0");
        return make<p_stereogram>(p, tile, position, seed);
    }
    case postTrimAlpha:
        return make<p_trimAlpha>(p, count(p, "steps", "Alpha trim step count", 0, maxPostPasses));
    case postErodeAlpha: {
        float level = number(p, "level");
        int steps = count(p, "steps", "Alpha erode step count", 0, maxPostPasses);
        return make<p_erodeAlpha>(p, level, steps);
    }
    case postSetDirectionsMapFormat: {
        p.storeMeta(ParserInterface::metaDescription, "Changes directions (normal) map output format");
        int compress = integer(p, "compress", _parse_subt_bool);
        int check = OptionalArgs(p).integer("check", 1, "1", _parse_subt_bool);
        return make<p_compressDirectionMap>(p, compress != 0, check != 0);
    }
    default:
        return nullptr;
    }
}

} // namespace

MShaderNode* SceneContentCommands::parseBackground(VornScriptParser& p) {
    int kind = p.get_enum(p.tokens().s_backs);
    switch (kind) {
    case backColor:
        return make<MBackgroundSky>(p, colour(p, "color"));
    case backSky:
        return skyGradient(p);
    case backShader: {
        MShaderNode* node = gettptr<MShaderNode>(p, "ShaderNode required");
        return p.executing() ? node : nullptr;
    }
    case backSphereMap:
        return imageMap(p, MMapping::kindSphereDirections);
    case backFishEyeMap:
        return imageMap(p, MMapping::kindFishEyeDirections);
    case backPhySky:
        return physicalSkyBackground(p, 0);
    case backPhySkyEnv:
        return physicalSkyBackground(p, 1);
    case backDirectionsMap:
        return make<MBackgroundDirections>(p);
    default:
        return nullptr;
    }
}

MShaderNode* SceneContentCommands::newStandardTexture() {
    return new (std::nothrow) MStandardTexture;
}

MShaderNode* SceneContentCommands::parseEnvironment(VornScriptParser& p) {
    int kind = p.get_enum(p.tokens().s_envs);
    switch (kind) {
    case envShader: {
        MShaderNode* node = gettptr<MShaderNode>(p, "ShaderNode required");
        return p.executing() ? node : nullptr;
    }
    case envColorFade:
        // The colour is read; the scene is then left with the neutral environment.
        p.get_rgb();
        describe(p, "exponentialFilter");
        return nullptr;
    case envPhySky: {
        SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
        int flags = integer(p, "flags");
        return phySkyNode(p, link, 0.0f, 0, flags, false);
    }
    default:
        return nullptr;
    }
}

MShaderNode* SceneContentCommands::parsePosts(VornScriptParser& p) {
    int kind = p.get_enum(p.tokens().s_posts);
    MShaderNode* node = readPost(p, kind);
    // A node made before a later argument failed is not handed out. A "shader" node belongs to
    // its symbol.
    if (node && !p.ok()) {
        if (kind != postShader) delete node;
        return nullptr;
    }
    return node;
}
