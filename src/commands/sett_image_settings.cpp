// The second group of sub-commands of the settings command: the render information stamp, image
// sampling, edge detection, screen splits, dithering, render buffers, the log file, debugging,
// the pixel filter, mip maps, global tone mapping and the preview size.
#include <cmath>

#include "commands/sett_arguments.h"

#include "instance/embedded_scripts.h"
#include "commands/symbol_creation.h"
#include "commands/settings_readers.h"
#include "instance/winstance.h"
#include "render/wsettings.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/edge_detector.h"
#include "sampling/image_sampler.h"
#include "sampling/pixel_filter.h"
#include "script/number_range.h"
#include "shapes/rgb_multi.h"
#include "platform/text_stream.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"

using namespace settings_args;

namespace {

// The ids that parseSett2 switches on, 33 to 50 without a gap. Each has its own case there, and an
// id outside the range reads no argument and changes nothing.
enum Sett2 {
    renderInfo = 33,
    renderInfoSize = 34,
    imageSampler = 35,
    edgeDetector = 36,
    splitScreen = 37,
    dither = 38,
    buffersMask = 39,
    ditherAmplitude = 40,
    edgeDetectorGlobals = 41,
    edgeDetectorSlot = 42,
    logFile = 43,
    debug = 44,
    debugTestValue = 45,
    pixelFilter = 46,
    mipMap = 47,
    toneMapping = 48,
    previewSize = 49,
    debugExecute = 50
};

// Image sampler keywords.
enum {
    // The values run from 1 to 11 in this order because parseImageSampler uses the keyword minus 1
    // as an index into its kinds table. A keyword added or moved here needs the same change there,
    // and in the bound of 11 tested beside it.
    aaNone = 1,
    aaUniform,
    aaQmcAdaptive,
    aaTotalUniform,
    aaTotalQmcAdaptive,
    aaTotalQmc,
    aaTotalRandom,
    aaRotUniform,
    aaTotalRotUniform,
    aaTotalMbRandom,
    aaAdaptive
};

// splitParts and splitSize are read alike, as a cell order and two sizes; splitAuto reads a cell
// order and a number of splits per thread.
enum { splitAuto = 1, splitParts = 2, splitSize = 3 };
// Only the filters whose size is treated specially are listed. Any other kind reads a size, which
// must be above 0 and no larger than PixelFilter::largestSize.
enum { filterLanczos = 3, filterMitchell = 4, filterSpline = 5, filterCatmull = 6 };
enum { toneRay = 2, toneEdge = 4, toneZ = 6 };

const char* const helpRenderInfo = "Sets information to be added on rendered image bottom bar";
const char* const helpSplitScreen =
    "Changes how current pixel order should be divided between render threads";
const char* const helpDither = "Sets rendered image dithering (antibanding) mode";
const char* const helpDebugging = "Debuging utility";
const char* const helpToneMapping = "Sets up global tone mapping";
const char* const helpToneZ = "Sets z buffer tone mapper";
const char* const helpToneEdge = "Sets edge tone mapper used for edge detection";
const char* const helpToneRay =
    "Sets ray tone mapper. Ray tone mapper is applied before image sampling filters (antialiasing).";
const char* const helpPreviewSize =
    "Defines maximum size of preview window. If set to (0,0), preview will be disabled.";
const char* const tonemapperRequired = "Tonemaper required";

// The render buffers by bit number.
const FlagLine bufferLines[] = {
    {"RGB", 0, "RGB"},
    {"ALPH", 1, "Alpha"},
    {"TXTR", 2, "Texture"},
    {"ZBUF", 3, "Zbuffer"},
    {"DIRE", 4, "Direct light"},
    {"SHDN", 5, "Shadow density"},
    {"INDI", 6, "Indirect light"},
    {"CAUS", 8, "Caustics"},
    {"REFL", 10, "Reflection"},
    {"REFR", 12, "Refraction"},
    {"LUMI", 14, "Luminosity"},
    {"OTHR", 16, "Other"},
    {"SFID", 18, "Surface ID"},
    {"OBID", 20, "Object ID"},
    {"NORM", 22, "Normal"},
};
const char* const buffersHeading = "Sets mask of needed render buffers. Meaning of mask bits:\n";
const char* const buffersExample =
    "example:\nsett buffersMask (2^0)|(2^2)|(2^4); // requests RGB(2^0) TXTR(2^2) and DIRE(2^4)";

// The adaptive values of a sampler: "minSamples", then optionally "maxSamples" (the minimum when
// left out, never below it) and "stdDeviation", whose fourth power is the variance threshold.
// Values left out take 100, 100 and 0.
void readAdaptiveQuality(VornScriptParser& p, AdaptiveVarianceInfo& out) {
    const AdaptiveVarianceInfo leftOut{100, 100, 0.0f};
    // The result, whether a deviation was given, does not matter here. Arguments of 10, 30, 0.1
    // store the counts 10 and 30 and the threshold 0.0001. A count above samplesLimit fails the
    // statement and leaves out untouched.
    parseRacc(p, out, 1, &leftOut, ImageSampler::samplesLimit);
}

// Reads the keyword, then the arguments that this keyword calls for, into local copies. The kind
// and its sample counts are stored together at the end, so a statement that fails never pairs a
// new kind with old counts.
void parseImageSampler(VornScriptParser& p, wsettings& s) {
    // The stored kind of each keyword: 1 to 4 antialiasers, 101 to 106 image samplers.
    static const int kinds[] = {0, 1, 2, 101, 102, 103, 104, 3, 105, 106, 4};
    int id = p.get_enum(p.tokens().s_aa);
    // For example aaTotalUniform is 4 and takes kinds[3], which is 101. An id outside 1 to 11 must
    // not index the table and becomes kind 0, the same as aaNone.
    int kind = id >= 1 && id <= 11 ? kinds[id - 1] : 0;
    // Starting from the current record keeps what the keyword does not set: the fixed-count kinds
    // replace minSamples but leave the variance threshold as it was.
    AdaptiveVarianceInfo quality = s.imageSampler;
    switch (id) {
    case aaNone:
        break;
    case aaQmcAdaptive:
    case aaAdaptive:
    case aaTotalQmcAdaptive:
        readAdaptiveQuality(p, quality);
        break;
    default: {
        if (id == 0) break;
        // A grid kind takes its count squared per pixel, the others the count itself.
        bool grid = id == aaUniform || id == aaRotUniform || id == aaTotalUniform || id == aaTotalRotUniform;
        // The limit for a grid applies to its side, since the count is squared: a side of 4
        // already means 16 samples per pixel.
        int most = grid ? ImageSampler::gridSideLimit : ImageSampler::samplesLimit;
        bool ok = false;
        quality.minSamples = readIntIn(p, "minSamples", 1, most, "Sample count", &ok);
        // Only aaTotalMbRandom has a second count. It is the number of sub-frames, carried in
        // maxSamples, and it is read only when the first count was accepted.
        if (ok && id == aaTotalMbRandom)
            quality.maxSamples =
                readIntIn(p, "maxSamples", 1, ImageSampler::samplesLimit, "Sub-frame count", &ok);
        // A refused count leaves both the stored kind and the stored record as they were.
        if (!ok) return;
        break;
    }
    }
    // The arguments above are read even when the statement is not executing; only the storing
    // depends on it.
    if (!p.executing()) return;
    s.imageSamplerKind = kind;
    s.imageSampler = quality;
}

// The five values of one edge test, normalised as the edge detection reads them.
EdgeDetectorSettings readEdgeTest(VornScriptParser& p) {
    EdgeDetectorSettings t;
    t.absolutePixel = readFloat(p, "absolutePixel");
    t.relativePixel = readFloat(p, "relativePixel");
    t.normal = readFloat(p, "normal");
    t.zBuffer = readFloat(p, "zBuffer");
    t.maxPixelBrightness = readFloat(p, "maxPixelBrightness");
    // Normalising comes last because it works on the filled-in fields. The caller can store the
    // returned record as it is.
    t.normalize();
    return t;
}

// The edge upsampling, refused beyond its limit: each step adds a ring of sub-samples to every
// pixel.
bool checkUpsample(VornScriptParser& p, double upsample) {
    return checkIntRange(p, upsample, 0, EdgeDetector::upsampleLimit, "Edge upsampling");
}

// Slot 0 starts with every test off and one widening step; each value given replaces its field.
void parseEdgeDetector(VornScriptParser& p) {
    EdgeDetectorSettings slot;
    slot.off();
    int enhancedAA = 1;
    bool upsampleGiven = false;
    int upsample = 0;
    slot.absolutePixel = readFloat(p, "absolutePixel");
    // Pointers and names are paired by index, and their order is the order of the arguments in the
    // statement.
    float* thresholds[] = {&slot.relativePixel, &slot.normal, &slot.zBuffer};
    static const char* const names[] = {"relativePixel", "normal", "zBuffer"};
    // Once an argument is missing, more stays false and nothing after it is read. With the
    // arguments 0.1, 0.2 the loop ends at its second step: absolutePixel and relativePixel are
    // set, normal and zBuffer stay off and enhancedAA stays 1.
    bool more = true;
    for (int i = 0; i < 3 && (more = p.notLineEnd()); i++)
        *thresholds[i] = readFloat(p, names[i]);
    if (more && (more = p.notLineEnd())) enhancedAA = readInt(p, "enhancedAA");
    if (more && (more = p.notLineEnd())) slot.maxPixelBrightness = readFloat(p, "maxPixelBrightness");
    if (more && p.notLineEnd()) {
        upsample = readInt(p, "upsample");
        // An upsample left out keeps the detector's present value, unlike enhancedAA, which goes
        // back to 1 when left out. The flag tells a missing value from a given 0.
        upsampleGiven = true;
    }
    Scene* scene = p.ki().scene();
    if (!p.executing() || !scene) return;
    // The check comes before the first write, so a refused upsample leaves slot 0 and enhancedAA
    // unchanged as well.
    if (upsampleGiven && !checkUpsample(p, upsample)) return;
    slot.normalize();
    EdgeDetector& detector = scene->edgeDetector();
    // This form replaces slot 0 alone; the other slots are reached through the edgeDetectorSlot
    // sub-command.
    detector.slots[0] = slot;
    detector.enhancedAA = enhancedAA;
    if (upsampleGiven) detector.upsample = upsample;
}

// The split kind; for the splits into cells, the order in which cells are handed out and the
// cells' size or number.
void parseSplitScreen(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpSplitScreen);
    int split = p.get_enum(p.tokens().s_screen_splits);
    int cellOrder = 0, sizx = 0, sizy = 0, splitsPerThread = 0;
    if (split == splitParts || split == splitSize) {
        cellOrder = p.get_enum(p.tokens().s_pxservs);
        sizx = readInt(p, "sizx");
        sizy = readInt(p, "sizy");
    } else if (split == splitAuto) {
        cellOrder = p.get_enum(p.tokens().s_pxservs);
        splitsPerThread = readInt(p, "splitsperthread");
    }
    Scene* scene = p.ki().scene();
    // The arguments have been read by now, whether or not there is a scene to store them in. A
    // split code of 0 or below stores nothing.
    if (!p.executing() || !scene || split <= 0) return;
    PixelServerMeta& meta = scene->pixelOrder();
    meta.splitKind = split;
    if (split == splitParts || split == splitSize) {
        // The cell order is reset before its kind is set, so settings left in it by an earlier
        // split are not carried into this one.
        meta.cellOrder.defaults();
        meta.cellOrder.kind = cellOrder;
        meta.sizx = sizx;
        meta.sizy = sizy;
    } else if (split == splitAuto) {
        meta.cellOrder.defaults();
        meta.cellOrder.kind = cellOrder;
        meta.splitsPerThread = splitsPerThread;
    }
}

void parseLogFile(VornScriptParser& p) {
    t_string name;
    p.get_stringable(name);
    // An argument's name and default are recorded after the argument has been read, here and for
    // the two flags below.
    p.storeMeta(ParserInterface::metaName, "logFile");
    // Both flags are on unless given, so a statement with just a name logs the time and appends.
    bool time = true;
    bool append = true;
    if (p.notLineEnd()) {
        time = readBool(p, "logTime");
        p.storeMeta(ParserInterface::metaDefault, "1");
        // logAppend can be given only after logTime, because the arguments are told apart by
        // position.
        if (p.notLineEnd()) {
            append = readBool(p, "logAppend");
            p.storeMeta(ParserInterface::metaDefault, "1");
        }
    }
    // Permission is asked only while executing, since the first test ends the condition otherwise.
    // A refusal leaves the present log file in place.
    if (!p.executing() || !EmbeddedScriptGuard::mayChooseOutput(p, "choose the log file", name.c_str()))
        return;
    // An empty name clears the log file and the two flags go unused. Otherwise they are packed
    // into one number, time as 1 and append as 2: both on give 3, append alone gives 2.
    if (name.isEmpty())
        p.ki().clrLogFile();
    else
        p.ki().setLogFile(name.c_str(), (append ? 2 : 0) + (time ? 1 : 0));
}

} // namespace

// Mitchell, spline and catmull pass whatever the size is, because parsePixelFilter reads none for
// them. The two lists of kinds have to agree: a kind exempted only there would be judged here by
// the size left from an earlier filter.
bool settings_args::checkPixelFilterSize(VornScriptParser& p, int kind, float size) {
    // A filter without width gives every sample zero weight (a black picture); lanczos takes
    // the size as a lobe count, which is clamped to 1..10 but must be a number.
    // A filter wider than its weight table would lose weight at its edges (a 1e30 box leaves
    // every pixel black).
    if (kind == filterMitchell || kind == filterSpline || kind == filterCatmull) return true;
    // Only infinities and NaN are refused for lanczos; a lobe count of 50 passes here and is
    // clamped later.
    if (kind == filterLanczos) return p.checkNumber(size, NumberRange::finite(), "Pixel filter size");
    return p.checkNumber(size, NumberRange::between(0.0, PixelFilter::largestSize, false, true),
                         "Pixel filter size");
}

namespace {

void parsePixelFilter(VornScriptParser& p, wsettings& s) {
    int kind = p.get_enum(p.tokens().s_pixel_filters);
    // For the filters that take no size the stored one is written back unchanged: after a filter
    // of size 1.5, choosing mitchell still leaves 1.5 in the settings.
    float size = s.pixelFilterSize;
    if (kind != filterMitchell && kind != filterSpline && kind != filterCatmull) {
        // Read raw: the size check below names what a size must be.
        size = static_cast<float>(p.get_double());
    }
    // Kind and size are stored together or not at all, so a refused size also keeps the earlier
    // filter.
    if (!p.executing() || !checkPixelFilterSize(p, kind, size)) return;
    s.pixelFilter = kind;
    s.pixelFilterSize = size;
}

// The depth mapping is the scene's own; the edge and ray tone mappers are shader nodes.
void parseToneMapping(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpToneMapping);
    int set = p.get_enum(p.tokens().s_tonemap_sets);
    Scene* scene = p.ki().scene();
    switch (set) {
    case toneZ: {
        p.storeMeta(ParserInterface::metaDescription, helpToneZ);
        int mapper = p.get_enum(p.tokens().s_ztone_mappers);
        // Four values are read whatever mapper was chosen, and before the scene is tested, so the
        // statement is consumed in full either way.
        float values[4];
        for (float& v : values)
            v = readFloat(p, nullptr);
        // Mapper keywords count from 1 while the depth mapping counts from 0, so keyword 1 is
        // passed on as 0. A code of 0 or below has no counterpart and stores nothing.
        if (!p.executing() || !scene || mapper <= 0) return;
        scene->depthMapping().set(mapper - 1, values[0], values[1], values[2], values[3]);
        return;
    }
    case toneEdge: {
        p.storeMeta(ParserInterface::metaDescription, helpToneEdge);
        MShaderNode* node = gettptr<MShaderNode>(p, tonemapperRequired);
        if (p.executing() && scene && node) scene->setEdgeToneMapper(node);
        return;
    }
    case toneRay: {
        p.storeMeta(ParserInterface::metaDescription, helpToneRay);
        // The previews sample through the mapper being replaced: they pause while it goes.
        p.previewersNotify(17, 0);
        MShaderNode* node = gettptr<MShaderNode>(p, tonemapperRequired);
        if (p.executing() && scene && node) scene->setRayToneMapper(node);
        return;
    }
    default:
        return;
    }
}

void parseDebugExecute(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpDebugging);
    int test = readInt(p, "test");
    t_string texts[2];
    double values[2] = {0.0, 0.0};
    // Up to two pairs of a text and a number follow the test number. A text may end the list
    // without its number, which then stays 0: a, 2, b gives the numbers 2 and 0.
    for (int i = 0; i < 2 && p.notLineEnd(); ++i) {
        p.get_stringable(texts[i]);
        if (!p.notLineEnd()) break;
        values[i] = readFloat(p, nullptr);
    }
    if (!p.executing()) return;
    const int done = p.ki().debugExecute(test, texts[0].c_str(), values[0], texts[1].c_str(), values[1]);
    // A positive result means the test ran. 0 is reported as not available, -1 as needing a
    // display and any other negative number as a failure.
    if (done <= 0) {
        t_string message("Debug test ");
        message += test;
        message += done == -1 ? " needs a display to draw in"
                   : done < 0 ? " failed"
                              : " is not available in this build";
        p.throwError(message.c_str());
    }
}

} // namespace

// Each case reads its arguments first and stores them only while executing, so a statement can be
// gone through without changing a setting. Longer sub-commands have their own functions above,
// which follow the same rule.
void VornScriptParser::parseSett2(int id) {
    wsettings& s = sett();
    switch (id) {
    case renderInfo: {
        storeMeta(ParserInterface::metaDescription, helpRenderInfo);
        t_string text;
        get_stringable(text);
        if (executing()) s.renderInfo = text;
        break;
    }
    case renderInfoSize: {
        float height = readFloat(*this, "renderInfoPercent");
        int border = readInt(*this, "renderInfoBorder");
        if (executing()) {
            s.renderInfoHeight = height;
            s.renderInfoBorder = border;
        }
        break;
    }
    case imageSampler:
        parseImageSampler(*this, s);
        break;
    case edgeDetector:
        parseEdgeDetector(*this);
        break;
    case splitScreen:
        parseSplitScreen(*this);
        break;
    case dither: {
        storeMeta(ParserInterface::metaDescription, helpDither);
        int mode = get_enum(tokens().s_dither);
        // The keywords count from 1 and the stored mode from 0, so the first keyword is stored as
        // 0.
        if (executing()) s.misc.ditherMode = mode - 1;
        break;
    }
    case buffersMask:
        // The number of lines is computed from the table, so a buffer added to bufferLines is
        // described without a change here.
        describeFlags(*this, buffersHeading, bufferLines, sizeof bufferLines / sizeof bufferLines[0], 4, 4,
                      buffersExample);
        // The mask is written through the pointer, so the check below looks at the value already
        // stored. The bits 2^0, 2^2 and 2^4 make a mask of 21.
        parseBitFlagsWithMask(&s.buffersMask, 1);
        if (executing() && ok()) {
            // A mask that selects no buffer renders into nothing: no file is written.
            MultiBuffersIndices kept;
            buffersMaskToIndices(static_cast<uint32_t>(s.buffersMask), kept);
            // This is a warning and not an error: the mask stays as given.
            if (kept.rgbCount == 0 && kept.floatCount == 0)
                pout() << "**! Buffers mask "
                       << static_cast<unsigned long>(static_cast<uint32_t>(s.buffersMask))
                       << " selects no render buffer: renders save no image" << pgtsEndLine;
        }
        break;
    case ditherAmplitude: {
        float amplitude = readFloat(*this, nullptr);
        // The amplitude never falls below 1e-7. The comparison is written so that a NaN, which
        // compares false, takes the floor too, just like 0 or a negative value.
        if (executing()) s.misc.ditherAmplitude = amplitude >= 1e-7f ? amplitude : 1e-7f;
        break;
    }
    case edgeDetectorGlobals: {
        int enhancedAA = readInt(*this, "enhancedAA");
        int upsample = readInt(*this, "upsample");
        // The range check stands last, so it can fail the statement only when there is a scene to
        // change. A refusal leaves both values as they were.
        if (executing() && ki().scene() && checkUpsample(*this, upsample)) {
            EdgeDetector& detector = ki().scene()->edgeDetector();
            detector.enhancedAA = enhancedAA;
            detector.upsample = upsample;
        }
        break;
    }
    case edgeDetectorSlot: {
        int index = readInt(*this, "index");
        EdgeDetectorSettings slot = readEdgeTest(*this);
        // An index out of range is moved to the nearest slot instead of being refused: -3 becomes
        // 0, and anything too large becomes slotCount - 1.
        index = index < 0 ? 0 : (index >= EdgeDetector::slotCount ? EdgeDetector::slotCount - 1 : index);
        if (executing() && ki().scene()) ki().scene()->edgeDetector().slots[index] = slot;
        break;
    }
    case logFile:
        parseLogFile(*this);
        break;
    case debug:
        parseBitFlagsWithMask(&ki().debugFlags, 1);
        break;
    case debugTestValue: {
        storeMeta(ParserInterface::metaDescription, helpDebugging);
        float value = readFloat(*this, nullptr);
        if (executing()) ki().debugValue = value;
        break;
    }
    case pixelFilter:
        parsePixelFilter(*this, s);
        break;
    case mipMap: {
        float shift = readFloat(*this, "mipMapLevelShift");
        int maxSamples = readInt(*this, "maxSamples");
        if (executing()) {
            s.mipMapShift = shift;
            s.mipMapMaxSamples = maxSamples;
        }
        break;
    }
    case toneMapping:
        parseToneMapping(*this);
        break;
    case previewSize: {
        storeMeta(ParserInterface::metaDescription, helpPreviewSize);
        vec2d size(0.0f, 0.0f);
        setnum(size);
        storeMeta(ParserInterface::metaName, "maxSize");
        // The view is asked for only while executing, and without one nothing is stored. The sizes
        // are cut toward zero, so 640.9 becomes 640.
        if (RenderView* current = executing() ? view() : nullptr)
            current->preview.setMax(truncateToInt(size.x), truncateToInt(size.y));
        break;
    }
    case debugExecute:
        parseDebugExecute(*this);
        break;
    default:
        break;
    }
}
