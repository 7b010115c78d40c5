// The settings command `sett`: its sub-keyword picks one render setting of the instance (or a
// related object of the scene) and reads its values. This file holds the dispatch and the first
// group of sub-commands (ray limits, render mode, scattering, buffers, output name and format,
// pixel order); the shared readers are in sett_arguments.cpp.
#include <cstdio>

#include "commands/sett_arguments.h"

#include "bitmap/bitmap.h"
#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "instance/embedded_scripts.h"
#include "commands/settings_readers.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/wsettings.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

using namespace settings_args;

namespace {

// Turns one `sett` statement into changes of the instance's render settings or of its scene.
// parseSettingsCommand records the help text and hands over to parseSett, which reads the
// sub-keyword as a number and sends -31 to 31 to the switch in parseSett1 and the rest to
// parseSett2. These enumerators must therefore agree with the numbers that the s_sett_cmds table
// yields. The cases read their arguments first, in whatever mode the parser runs, and store only
// while executing() holds. A failed read or check ends execution, so the earlier setting survives
// a bad statement.
enum Sett1 {
    bitmapPixelCompression = 1,
    energetic = 2,
    recurse = 3,
    maxRayColor = 4,
    renderMode = 5,
    outsideSize = 6,
    sssOct = 8,
    sssErr = 9,
    rayDiff = 10,
    underSample = 11,
    aWeight = 12,
    imageSamplerMultiPass = 13,
    subframeRecomputeFlags = 14,
    failBitmap = 15,
    vrPrerender = 16,
    instanceOctreeWeight = 17,
    undersamplePrerender = 18,
    importanceGamma = 19,
    pixelBufOrder = 21,
    miscBufOrder = 22,
    threadMinSplit = 23,
    semaphoreFileTryDelete = 24,
    lightRaysShadowCheck = 25,
    instanceRecurse = 27,
    outputTo = 28,
    pixelOrder = 29,
    outputFormat = 30,
    lastOfFirstGroup = 31
};

// These must match the numbers that s_renderModes yields, since parseRenderMode compares against
// them and then stores the same number in the settings. A mode with neither number is stored
// without touching the path-engine values.
enum { renderModeRaytrace = 1, renderModeMlt = 2 };

const char* const helpSett = "Various, global scene settings";
const char* const helpBitmapPixelCompression = "Sets bitmap format compression settings for bitmap "
                                               "loader.\nHdr, color and alpha modes:\n1 | compress when "
                                               "lossless\n2 | compress always\n3 | decompress always\nBitmap "
                                               "can be also downscaled with 2^half_size_steps "
                                               "factor";
const char* const helpEnergetic = "Sets number of radiosity matrix resolve iterations";
const char* const helpRecurse = "Sets maximum ray recursion depth";
const char* const helpMaxRayColor = "Sets color of ray that exceeds maximum recurtion depth";
const char* const helpRenderMode =
    "Selects rendering mode\nmlt takes the initial path count and the mutation budget (above 0 mutations, "
    "below 0 accepted mutations per pixel, 0 none): give a negative budget after a comma, as '1000 -16' "
    "reads as one number (984)\nexample:\nsett renderMode mlt 1000, -16;";
const char* const helpInstanceRecurse =
    "Sets how deep instances may lie inside other instances and still be drawn (default 1: an instance "
    "placed inside\na group that is itself placed is not drawn; 2 draws it, at most 64). A group takes the "
    "value in force when it is made:\ngive it before the groups. A render names an instance it does not "
    "draw for this in a '**! ' line.";
const char* const helpOutsideSize = "Sets raytracing reintersection threshold value";
const char* const helpMultiPass =
    "Sets on or off multipass antialiasing (supported by some antialiasing modes)";
const char* const helpFailBitmap = "Sets replacement bitmap that will be loaded when bitmap cache failes to "
                                   "load a bitmap from file.\nWithout "
                                   "this command, bitmap loading failrue causes an error.";
const char* const helpImportanceGamma =
    "Changes importance sampling 'gamma' parametr, which controls noise (and number of samples) balance in "
    "bright and dark regions. Default value is 0.5. Lower values gives better quality (more samples) in dark "
    "areas.";
const char* const helpOutputTo = "Sets render output filename";
const char* const helpPixelOrder = "Sets rendering pixel order";
const char* const helpOutputFormat = "Sets render output format";

// What the flags leave in place, which the flag list alone does not say.
const char* const helpSubframeTail =
    "Each pass of a multi-pass render (the total* image samplers) rebuilds what its flags release; "
    "the rest is kept from the first pass. ReleaseGlobal rebuilds the global photon map but keeps "
    "the final-gather cache gathered from the earlier one; ReleaseFG releases that cache.\n";

// Used for the help text only: the values are combined by adding bits, so `sett
// subframeRecomputeFlags 5` is 0x1 with 0x4, caustics and final gathering. The order here is the
// order of the printed lines.
const FlagLine subframeFlags[] = {
    {"ReleaseCaustics", 0x1, "Caustics photon map"},
    {"ReleaseGlobal", 0x2, "Global photon map"},
    {"ReleaseFG", 0x4, "Final Gathering samples"},
    {"ReleaseVolume", 0x8, "Volumetric photon map"},
    {"ReleaseSSS", 0x10, "SSS samples"},
};

// An "int" setting that is at least 1.
void readOrder(VornScriptParser& p, int& target) {
    // Too small a value is raised silently instead of failing the statement: 0 and -3 both store
    // 1, while 11 is kept. The instanceRecurse case, by contrast, refuses what lies below its
    // minimum.
    int value = readInt(p, nullptr);
    if (p.executing()) target = value < 1 ? 1 : value;
}

// Works on local copies of the path count and the mutation budget and writes them together with
// the mode at the end, so `mlt 5 'x'` fails on its second value and leaves all three as they were.
void parseRenderMode(VornScriptParser& p, wsettings& s) {
    p.storeMeta(ParserInterface::metaDescription, helpRenderMode);
    int mode = p.get_enum(p.tokens().s_renderModes);
    if (mode == renderModeMlt) {
        // A count left out keeps the stored one (and so does the second value).
        uint64_t paths = s.mltPaths;
        // The locals start from the stored values, so `mlt 7 2` followed by a bare `mlt` still has
        // 7 paths and 2 mutations.
        int mutations = s.mltMutations;
        if (p.notLineEnd()) {
            double count = p.get_double();
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_size);
            // Infinity and NaN have to be turned away before the conversion to an integer below,
            // which is undefined for them. Leaving here also skips the store of the mode, so `mlt
            // 1/0` does not switch the engine.
            if (!p.checkValue(count, NumberRange::finite(), "Initial path count")) return;
            // A negative count is no count at all: it becomes 0, and a start-up of no paths
            // leaves the engine nothing to mutate.
            if (count < 1.0 && p.executing() && p.ok())
                p.pout() << "**! Initial path count " << count
                         << (count < 0.0 ? " becomes 0" : " counts no path")
                         << ": the path engine traces no path, and the frames it renders stay black"
                         << pgtsEndLine;
            // The conversion of a double outside the range of uint64_t is undefined, so both ends
            // are cut off first. The upper bound sits a little under 2^64 (about 1.845e19): 1.8e19
            // and above become the largest count. What lies between is truncated, so 0.5 gives 0
            // paths.
            if (count < 0.0)
                paths = 0;
            else if (count >= 1.8e19)
                paths = UINT64_MAX;
            else
                paths = static_cast<uint64_t>(count);
            // Reached only after a first value, so a budget cannot be given alone. Written without
            // a comma, `1000 -16` is a single expression: the path count becomes 984, nothing is
            // left to read here and the stored budget stays.
            if (p.notLineEnd()) mutations = readInt(p, nullptr);
        }
        if (p.executing()) {
            s.mltPaths = paths;
            s.mltMutations = mutations;
            // The path engine samples every pixel itself.
            if (Scene* scene = p.ki().scene()) scene->edgeDetector().defaults();
            // This overwrites the sampler minimum without remembering it: a later `renderMode
            // raytrace` does not bring it back, so a script that returns to ray tracing has to set
            // its image sampler again.
            s.imageSampler.minSamples = 0;
        }
    } else if (mode == renderModeRaytrace && p.executing()) {
        // Choosing ray tracing discards the counts of an earlier mlt statement, so after `mlt 7 2;
        // raytrace` a bare `mlt` starts from 1000 paths and no mutations.
        s.mltMutations = 0;
        s.mltPaths = 1000;
    }
    if (p.executing()) s.renderMode = static_cast<uint8_t>(mode);
}

// One value serves both gammas unless a second is given: `0.5` stores the reciprocals 2 and 2,
// `0.5 0.25` stores 2 and 4. Both are checked before either is stored, so a zero in second place
// leaves the first setting alone too.
void parseImportanceGamma(VornScriptParser& p, wsettings& s) {
    p.storeMeta(ParserInterface::metaDescription, helpImportanceGamma);
    float gamma = readFloat(p, "gamma");
    float subSampleGamma = gamma;
    if (p.notLineEnd()) subSampleGamma = readFloat(p, "subSampleGamma");
    // Outside execution the values that were read are not meant for use, so the zero test must not
    // see them and raise an error while the reference is being made.
    if (!p.executing()) return;
    // The settings keep reciprocals: a zero gamma has none.
    if (gamma == 0.0f || subSampleGamma == 0.0f) {
        p.throwError("Importance gamma must not be 0");
        return;
    }
    s.noise.rcpGamma = 1.0f / gamma;
    s.noise.rcpSubSampleGamma = 1.0f / subSampleGamma;
}

// The name may be left out; the output name is then emptied and the format is chosen for an empty
// name. Explicit format arguments win over the extension, so `'a.png' jpg 0.8` keeps the name
// a.png and writes jpg at quality 80.
void parseOutputTo(VornScriptParser& p, wsettings& s) {
    p.storeMeta(ParserInterface::metaDescription, helpOutputTo);
    t_string name;
    if (p.notLineEnd()) p.get_stringable(name);
    // A script inside a scene file that may not choose the file is told so before its format
    // is looked at.
    if (!EmbeddedScriptGuard::mayChooseOutput(p, "choose the output file", name.c_str())) return;
    // The format reader fills a copy, so an error in a later argument, as in `'b.png' png 'x'`,
    // cannot leave a new format beside the old name. Name and options are stored together once the
    // statement has held.
    bmp_save_options options = s.outputOptions;
    p.parseImageFormatOrGetFromFilename(&options, name.c_str());
    if (!p.executing()) return;
    s.outputName = name;
    s.outputOptions = options;
}

// The scene's pixel order: both orders back to scan lines, one split per thread, the new kind
// with its parameters, and threads sharing the frame by ranges for the scan orders, through the
// order itself for the others.
void parsePixelOrder(VornScriptParser& p) {
    // The parameters share two floats, an int and a bitmap link whose use depends on the kind;
    // what a kind does not read stays 0 or empty and is stored that way, so nothing from an
    // earlier order lingers.
    p.storeMeta(ParserInterface::metaDescription, helpPixelOrder);
    int kind = p.get_enum(p.tokens().s_pxservs);
    float f0 = 0.0f, f1 = 0.0f;
    int flags = 0;
    SharedLinkAuto<Bitmap> bitmap;
    if (kind == PixelServerMode::kindFlood) {
        bitmap = p.getBitmapLink();
        // Both floats start at 1/256. The jitter argument replaces the first one alone, and it can
        // only be given after the flags.
        f0 = f1 = 1.0f / 256.0f;
        if (p.notLineEnd()) {
            flags = readInt(p, "flags");
            if (p.notLineEnd()) f0 = readFloat(p, "jitter");
        }
    } else if (kind == PixelServerMode::kindRipples) {
        vec2d position(0.5f, 0.5f);
        if (p.notLineEnd()) {
            p.setnum(position);
            p.storeMeta(ParserInterface::metaName, "position");
        }
        f0 = position.x;
        f1 = position.y;
    } else if (kind == PixelServerMode::kindRandom) {
        // A given range fills the first float and leaves the second at 0, while leaving it out
        // sets both to 1: `random 0.25` stores 0.25 and 0, `random` stores 1 and 1.
        if (p.notLineEnd())
            f0 = readFloat(p, "randomRange");
        else
            f0 = f1 = 1.0f;
    }
    Scene* scene = p.ki().scene();
    // Without a scene the statement is still read to its end, so wrong arguments are reported, but
    // there is nowhere to store the order.
    if (!p.executing() || !scene) return;
    PixelServerMeta& meta = scene->pixelOrder();
    // The resets come before the assignments because they would wipe the new kind and parameters.
    // They also undo an earlier `sett splitScreen`, so a script that wants its own split must give
    // that command after this one.
    meta.pixelOrder.defaults();
    meta.cellOrder.defaults();
    meta.splitsPerThread = 1;
    meta.pixelOrder.kind = kind;
    meta.pixelOrder.bitmap = bitmap;
    meta.pixelOrder.f[0] = f0;
    meta.pixelOrder.f[1] = f1;
    meta.pixelOrder.param = flags;
    meta.splitKind = kind == PixelServerMode::kindScanLine || kind == PixelServerMode::kindScanRow
                         ? PixelServerMeta::splitBetterAuto
                         : PixelServerMeta::splitNone;
}

} // namespace

int parseSettingsCommand(VornScriptParser& p, int id) {
    if (id != cmdSett) return 0;
    p.storeMeta(ParserInterface::metaDescription, helpSett);
    return p.parseSett();
}

// Returns resultDone whether or not the sub-command succeeded; a failure is carried by the
// parser's own state, not by this result.
int VornScriptParser::parseSett() {
    int id = get_enum(tokens().s_sett_cmds);
    // The range takes in 0 and the negative numbers as well, which have no case in parseSett1 and
    // end in its default branch instead of reaching the second group.
    if (id >= -lastOfFirstGroup && id <= lastOfFirstGroup)
        parseSett1(id);
    else
        parseSett2(id);
    return resultDone;
}

void VornScriptParser::parseSett1(int id) {
    wsettings& s = sett();
    switch (id) {
    case bitmapPixelCompression:
        storeMeta(ParserInterface::metaDescription, helpBitmapPixelCompression);
        parseBitmapPixelCompression(*this, s.bitmapCompression);
        break;
    case energetic: {
        storeMeta(ParserInterface::metaDescription, helpEnergetic);
        int n = readInt(*this, "nrg_iterations");
        if (executing()) s.energetic = n;
        break;
    }
    case recurse: {
        storeMeta(ParserInterface::metaDescription, helpRecurse);
        bool ok = false;
        // The limits apply after truncation toward zero: 3.9 stores 3 and -0.5 stores 0, while -1
        // and 1001 fail. On failure the returned value is the low limit, a valid depth, so ok has
        // to be tested before storing.
        int n = readIntIn(*this, nullptr, 0, RayRenderSettings::recurseLimit, "Ray recursion depth", &ok);
        if (executing() && ok) s.rays.recurseMax = n;
        break;
    }
    case maxRayColor:
        storeMeta(ParserInterface::metaDescription, helpMaxRayColor);
        {
            // The argument 1 is the alpha used when the script gives three components: (0.5, 0.25,
            // 1) is stored with alpha 1, and a fourth component replaces it.
            rgba c = get_rgba(1.0f);
            storeMeta(ParserInterface::metaName, "rayMaxRecurseColor");
            // Every ray past the recursion limit carries this colour: one not finite spreads through
            // the picture.
            if (checkColour(rgb(c.r, c.g, c.b), "rayMaxRecurseColor") &&
                checkNumber(c.a, NumberRange::finite(), "rayMaxRecurseColor alpha") && executing())
                s.rays.maxRayColor = c;
            break;
        }
    case renderMode:
        parseRenderMode(*this, s);
        break;
    case outsideSize: {
        storeMeta(ParserInterface::metaDescription, helpOutsideSize);
        float v = readFloat(*this, nullptr);
        if (executing()) s.outsideSize = v;
        break;
    }
    case sssOct: {
        int perLeaf = readInt(*this, "sss_samples_per_leaf");
        int level = readInt(*this, "sss_max_rec_level");
        if (executing()) {
            s.sssSamplesPerLeaf = perLeaf;
            s.sssMaxLevel = level;
        }
        break;
    }
    case sssErr: {
        // All four values are collected before the first is stored; with `1 2 3` the fourth read
        // fails and none of the settings changes.
        float e[4];
        for (float& v : e)
            v = readFloat(*this, nullptr);
        if (executing()) {
            s.sssErr1 = e[0];
            s.sssErr2 = e[1];
            s.sssErr3 = e[2];
            s.sssErr4 = e[3];
        }
        break;
    }
    // Accepted but without effect: no argument is read and no setting changes.
    case rayDiff:
        break;
    case underSample: {
        int level = readInt(*this, "undersampleLevel");
        float threshold = readFloat(*this, "threshold");
        bool edge = readBool(*this, "edge");
        // Levels wrap at 32; the one that wraps to 31 would make the step negative and the
        // undersampler would never finish.
        if (executing() && (static_cast<unsigned>(level) & 31u) == 31u)
            throwError("Undersampling level must wrap to 0 .. 30 (levels wrap at 32)");
        if (executing()) {
            // The stored step is a power of two: level 3 gives 8, and level 33 wraps to 1 and
            // gives 2. The error raised above ends execution, which is why executing() is asked
            // again here.
            s.underSample = static_cast<int32_t>(1u << (static_cast<unsigned>(level) & 31u));
            // The step belongs to the instance's settings and is stored even without a scene;
            // threshold and edge switch live in the scene's edge detector and are then dropped.
            if (Scene* scene = ki().scene()) {
                EdgeDetector& detector = scene->edgeDetector();
                detector.undersampleThreshold = threshold;
                detector.undersampleEdge = edge ? 1 : 0;
            }
        }
        break;
    }
    case aWeight: {
        float v = readFloat(*this, nullptr);
        if (executing()) s.rays.weightThreshold = v;
        break;
    }
    case imageSamplerMultiPass: {
        storeMeta(ParserInterface::metaDescription, helpMultiPass);
        bool on = readBool(*this, nullptr);
        if (executing()) s.imageSamplerMultiPass = on;
        break;
    }
    case subframeRecomputeFlags:
        // The widths 14 and 7 are minimum column widths. "ReleaseCaustics" has 15 letters, so its
        // line sits one column further right than the others.
        describeFlags(*this,
                      "Sets which resources should be recomputed for each AA subframe (AA multipass mode)\n",
                      subframeFlags, sizeof subframeFlags / sizeof subframeFlags[0], 14, 7, helpSubframeTail);
        // An optional second value is a mask of the bits to change: from 7, `0 2` clears bit 0x2
        // alone and leaves 5. Without a mask the whole value is replaced.
        parseBitFlagsWithMask(&s.subframeRecomputeFlags, 1);
        break;
    case failBitmap: {
        // The replacement stands in for every file the scene's bitmap registry fails to load.
        storeMeta(ParserInterface::metaDescription, helpFailBitmap);
        SharedLinkAuto<Bitmap> replacement;
        // With no argument the link stays empty, and that empty link takes the place of a
        // replacement set earlier.
        if (notLineEnd()) replacement = getBitmapLink();
        if (executing()) sc().bitmaps().setFallback(replacement);
        break;
    }
    case vrPrerender: {
        int v = readInt(*this, nullptr);
        if (executing()) s.misc.vrPrerender = v;
        break;
    }
    case instanceOctreeWeight: {
        float v = readFloat(*this, nullptr);
        if (executing()) s.instanceOctreeWeight = v;
        break;
    }
    case undersamplePrerender: {
        bool on = readBool(*this, nullptr);
        if (executing()) s.undersamplePrerender = on;
        break;
    }
    case importanceGamma:
        parseImportanceGamma(*this, s);
        break;
    case pixelBufOrder:
        readOrder(*this, s.misc.pixelBufOrder);
        break;
    case miscBufOrder:
        readOrder(*this, s.misc.miscBufOrder);
        break;
    case threadMinSplit:
        readOrder(*this, s.misc.threadMinSplit);
        break;
    case semaphoreFileTryDelete: {
        bool on = readBool(*this, nullptr);
        if (executing()) s.semaphoreFileTryDelete = on;
        break;
    }
    case lightRaysShadowCheck: {
        bool on = readBool(*this, nullptr);
        if (executing()) s.lightRaysShadowCheck = on;
        break;
    }
    case instanceRecurse: {
        storeMeta(ParserInterface::metaDescription, helpInstanceRecurse);
        int v = readInt(*this, nullptr);
        // A depth of 0 or less lets no instance be seen.
        if (checkCountIn(v, "instanceRecurse", 1, INT32_MAX) && executing()) s.instanceRecurse = v;
        break;
    }
    case outputTo:
        parseOutputTo(*this, s);
        break;
    case pixelOrder:
        parsePixelOrder(*this);
        break;
    case outputFormat:
        storeMeta(ParserInterface::metaDescription, helpOutputFormat);
        // The reader gets the stored options themselves, not a copy as in parseOutputTo, so it
        // must leave them untouched when an argument fails: after `jpg 0.5`, a failing `png 'x'`
        // has to keep jpg at quality 50.
        parseImageFormat(&s.outputOptions);
        break;
    // Numbers of this group without a case, such as 0, 7, 20 and 26, end here with no argument
    // read and nothing stored.
    default:
        break;
    }
}
