// The 2.x commands with ids 100 to 297: paths, sampling, edge detection, pixel filter, final
// gathering, threads, buffers and vector and symbol operations. Each setting is the field that
// the current language's command of the same meaning sets, checked as that command checks it;
// unlike the current final-gather commands these only store their values. The commands that
// have a translation this build does not carry end the block with an error that names them; the
// others are reported once and their lines skipped.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "cext/file_path_holder.h"
#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "commands/gather_copies.h"
#include "commands/general_commands.h"
#include "commands/sett_arguments.h"
#include "gi/photon_settings.h"
#include "commands/settings_readers.h"
#include "instance/vorn_script_parser.h"
#include "commands/vertex_map_checks.h"
#include "instance/winstance.h"
#include "scene/vmap_kinds.h"
#include "mesh/vmap_links.h"
#include "render/wsettings.h"
#include "render/scene.h"
#include "sampling/edge_detector.h"
#include "sampling/image_sampler.h"
#include "script/symbol_name.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

using namespace settings_args;

namespace {

// Ids that have a case in this file. Those up to 184 are handled in parseCmd2, those from 215 on
// in parseCmd3; a new entry needs its case in the function that receives its id.
enum Group23 {
    w2AddPath = 101,
    w2RenderInfo = 121,
    w2AutoPhotons = 109,
    w2GlobalLm = 124,
    w2PrecachedPm = 125,
    w2About = 122,
    w2ImageSampler = 126,
    w2EdgeDetector = 127,
    w2PixelFilter = 128,
    w2IrradianceRays = 129,
    w2GlobalMultiplier = 142,
    w2CausticsMultiplier = 147,
    w2Threads = 149,
    w2IrradiancePixels = 151,
    w2PrecachedBlur = 152,
    w2UseMultipass = 156,
    w2GradientsNeighbour = 161,
    w2IrradianceBlurGamma = 168,
    w2IrradianceBlur = 169,
    w2GradientsFlags = 172,
    w2NeedBuffers = 177,
    w2IrrMissingBlur = 178,
    w2VertexMap = 183,
    w2VertexData = 184,
    w2ShowPhotons = 215,
    w2VecNormalize = 221,
    w2MetaTexture = 257,
    w2EdgeDetectorGlobals = 267,
    w2EdgeDetectorSlot = 268,
    w2Clear = 269,
};
// These tie each id to its word in the keyword table at compile time, so a shifted table stops the
// build and cannot send a word to the wrong case.
static_assert(w2::isCommand(w2AddPath, "addpath"), "w2AddPath");
static_assert(w2::isCommand(w2RenderInfo, "renderinfo"), "w2RenderInfo");
static_assert(w2::isCommand(w2AutoPhotons, "autophotons"), "w2AutoPhotons");
static_assert(w2::isCommand(w2GlobalLm, "globallm"), "w2GlobalLm");
static_assert(w2::isCommand(w2PrecachedPm, "precachedpm"), "w2PrecachedPm");
static_assert(w2::isCommand(w2About, "about"), "w2About");
static_assert(w2::isCommand(w2ImageSampler, "imagesampler"), "w2ImageSampler");
static_assert(w2::isCommand(w2EdgeDetector, "edgedetector"), "w2EdgeDetector");
static_assert(w2::isCommand(w2PixelFilter, "pixelfilter"), "w2PixelFilter");
static_assert(w2::isCommand(w2IrradianceRays, "irradiancerays"), "w2IrradianceRays");
static_assert(w2::isCommand(w2GlobalMultiplier, "globalmultiplier"), "w2GlobalMultiplier");
static_assert(w2::isCommand(w2CausticsMultiplier, "causticsmultiplier"), "w2CausticsMultiplier");
static_assert(w2::isCommand(w2Threads, "threads"), "w2Threads");
static_assert(w2::isCommand(w2IrradiancePixels, "irradiancepixels"), "w2IrradiancePixels");
static_assert(w2::isCommand(w2PrecachedBlur, "precachedblur"), "w2PrecachedBlur");
static_assert(w2::isCommand(w2UseMultipass, "usemultipass"), "w2UseMultipass");
static_assert(w2::isCommand(w2GradientsNeighbour, "gradients_neighbour"), "w2GradientsNeighbour");
static_assert(w2::isCommand(w2IrradianceBlurGamma, "irradianceblurgamma"), "w2IrradianceBlurGamma");
static_assert(w2::isCommand(w2IrradianceBlur, "irradianceblur"), "w2IrradianceBlur");
static_assert(w2::isCommand(w2GradientsFlags, "gradients_flags"), "w2GradientsFlags");
static_assert(w2::isCommand(w2NeedBuffers, "needbuffers"), "w2NeedBuffers");
static_assert(w2::isCommand(w2IrrMissingBlur, "irrmissingblur"), "w2IrrMissingBlur");
static_assert(w2::isCommand(w2VertexMap, "vertexmap"), "w2VertexMap");
static_assert(w2::isCommand(w2VertexData, "vertexdata"), "w2VertexData");
static_assert(w2::isCommand(w2ShowPhotons, "showphotons"), "w2ShowPhotons");
static_assert(w2::isCommand(w2VecNormalize, "vecnormalize"), "w2VecNormalize");
static_assert(w2::isCommand(w2MetaTexture, "metatexture"), "w2MetaTexture");
static_assert(w2::isCommand(w2EdgeDetectorGlobals, "edgedetectorglobals"), "w2EdgeDetectorGlobals");
static_assert(w2::isCommand(w2EdgeDetectorSlot, "edgedetectorslot"), "w2EdgeDetectorSlot");
static_assert(w2::isCommand(w2Clear, "clear"), "w2Clear");

// The ids of the groups that have a translation.
bool translated(int id) {
    // The list only selects the message in notTranslatedHere. It also contains ids that are
    // handled, such as 241 to 246, which cmdMesh takes before that function is reached.
    static const short ids[] = {101, 102, 109, 111, 121, 122, 124, 125, 126, 127, 128, 129,
                                142, 147, 149, 151, 152, 156, 161, 168, 169, 172, 177, 178,
                                183, 184, 202, 215, 221, 224, 225, 233, 238, 241, 242, 243,
                                244, 245, 246, 252, 257, 267, 268, 269, 270, 293, 297};
    for (short t : ids)
        if (t == id) return true;
    return false;
}

// The "imagesampler" words: the stored kind and which counts follow.
struct SamplerWord {
    // Stored as imageSamplerKind; it is a value of its own and not the word's place in
    // samplerTable.
    int kind;
    // Each step adds one argument to those before it, so cmdImageSampler can test it with >= when
    // reading and when checking.
    int counts; // 0 none, 1 minimum, 2 minimum and maximum, 3 both and a threshold
    bool grid;  // the count is samples a side
};
// Rows run parallel to samplerTable: the fourth word, "total_uniform", uses the fourth row, kind
// 101 with one count a side. A word added to one table needs its row at the same place in the
// other.
const SamplerWord samplerWords[] = {
    {0, 0, false},   {1, 1, true},    {2, 3, false}, {101, 1, true}, {102, 3, false},
    {103, 1, false}, {104, 1, false}, {3, 1, true},  {105, 1, true}, {106, 2, false},
};
const char* const samplerTable[] = {
    "none",      "uniform",      "qmcadaptive", "total_uniform",     "total_qmcadaptive",
    "total_qmc", "total_random", "rot_uniform", "total_rot_uniform", "total_mb_random",
    nullptr};
// The place in this table, counted from 1, is itself the stored filter kind, so "box" is stored as
// 1. Reordering the words would change what scripts select.
const char* const pixelFilterTable[] = {"box",     "cone",  "lanczos", "mitchell", "spline",
                                        "catmull", "cubic", "quadric", nullptr};
// The filters that take no size argument; their numbers are places in pixelFilterTable.
enum { filterMitchell = 4, filterSpline = 5, filterCatmull = 6 };

const char* const autoPhotonsTable[] = {"global",          "caustics",        "precached", "gscalecaustics",
                                        "gscalegradients", "gscaleprecached", nullptr};
// Numbered from 1 in the order of autoPhotonsTable, as cmdAutoPhotons sets kind to the index plus
// one and keeps 0 for an unknown word.
enum {
    autoGlobal = 1,
    autoCaustics,
    autoPrecached,
    autoScaleCaustics,
    autoScaleGradients,
    autoScalePrecached
};

} // namespace

// Where both command dispatchers end up for an id no handler took: listed ids go to notAvailable,
// the rest to unsupported.
void scene_parser::notTranslatedHere(int id) {
    if (translated(id))
        notAvailable(id);
    else
        unsupported(id);
}

// Automatic photon-map sizing: the settings of pm "auto" and of fg "scaleRelativeToGlobalPm".
void scene_parser::cmdAutoPhotons() {
    VornScriptParser& p = *vsp;
    argumentSeparator();
    t_string word(readWord(true));
    int kind = 0;
    for (int i = 0; autoPhotonsTable[i]; ++i)
        if (word.c_str() && std::strcmp(word.c_str(), autoPhotonsTable[i]) == 0) kind = i + 1;
    PhotonSettings& s = p.sett().photons;
    switch (kind) {
    case autoGlobal:
    case autoCaustics: {
        // The arguments go into a copy, so parsing without execution leaves the settings alone and
        // fields that are not given keep their values.
        PhotonAutoInfo read = kind == autoGlobal ? s.globalAuto : s.causticsAuto;
        int samples =
            countIn("Automatic filter probe count", -photonLimits::autoProbes, photonLimits::autoProbes);
        // A negative count stands for the defaults and is the last argument.
        if (samples < 0) {
            // Both sets of defaults keep the stored giveUpSearchIfZeroFound. The global one also
            // resets the last value to 1, while the caustics one passes the present reSize
            // through.
            if (kind == autoGlobal)
                read.set(0.4f, 100, 0.8f, 4.0f, read.giveUpSearchIfZeroFound, 1.0f);
            else
                read.set(0.15f, 100, 0.9f, 10.0f, read.giveUpSearchIfZeroFound, read.reSize);
        } else {
            // The remaining arguments are positional: lower bound, upper bound, step, resize. They
            // are read only after a count of 0 or more, so a line with a negative count must not
            // carry them.
            read.samples = samples;
            read.minFilterBound = static_cast<float>(number());
            read.maxFilterBound = static_cast<float>(number());
            read.relativeStep = static_cast<float>(number());
            read.reSize = static_cast<float>(number());
        }
        // Written back to the same map the copy was taken from.
        if (p.executing()) (kind == autoGlobal ? s.globalAuto : s.causticsAuto) = read;
        return;
    }
    case autoScaleCaustics:
    case autoScalePrecached: {
        float v = static_cast<float>(number());
        if (!p.executing()) return;
        // The filter follows the middle of the global map's automatic bounds.
        float middle = (s.globalAuto.minFilterBound + s.globalAuto.maxFilterBound) * 0.5f;
        // The middle is computed when this command runs: bounds of 0.5 and 1.5 give 1. A later
        // change of the global map's bounds does not reach it, so a script has to set those first.
        if (kind == autoScaleCaustics) {
            s.gScaleCaustics = v;
            s.causticsFromAutoGlobalScale = middle;
        } else {
            s.gScalePrecached = v;
            s.precachedFromAutoGlobalScale = middle;
        }
        return;
    }
    case autoScaleGradients: {
        float v = static_cast<float>(number());
        if (!p.executing()) return;
        // This scale belongs to the final gather settings and not to the photon ones. Mode and
        // factor are both in place before resetFg is called, so the reset works with the new
        // values.
        p.sett().ilum.scaleMode = 1;
        p.sett().ilum.scaleFactor = v;
        p.resetFg();
        return;
    }
    default: {
        // An unknown word is no error. It is named in a message and the rest of the line is
        // skipped, since the number of arguments that follow it is not known.
        t_string line("**! Autophotons '");
        line += word.c_str() ? word.c_str() : "";
        line += "' unsupported";
        printLine(line.c_str());
        skipLine();
        return;
    }
    }
}

// Runs one command by its id. Tone mapping is asked first and returns true if the id was its own.
// The cases read their arguments before testing executing(), because a block that is not run must
// still be parsed to its end; settings change only after that test.
void scene_parser::parseCmd2(int id) {
    VornScriptParser& p = *vsp;
    if (cmdToneMapping(id)) return;
    switch (id) {
    // Id 0 stands for a word that is not a command.
    case 0:
        unknownWord();
        return;
    case w2AddPath: {
        t_string path;
        string(path);
        if (p.executing() && p.ki().paths()) p.ki().paths()->add(path.c_str() ? path.c_str() : "");
        return;
    }
    case w2RenderInfo: {
        t_string text;
        string(text);
        if (p.executing()) p.sett().renderInfo = text;
        return;
    }
    case w2About:
        if (p.executing()) p.ki().aboutNote();
        return;
    case w2ImageSampler:
        cmdImageSampler();
        return;
    case w2GlobalLm: {
        int photons = countIn("Photon count", -int(photonLimits::photons), int(photonLimits::photons));
        // Starts from the stored search settings, so fields this command does not set survive when
        // the whole struct is written back.
        PhotonSearchInfo search = p.sett().photons.globalSearch;
        search.count = countIn("Photon search count", 0, photonLimits::searchPhotons);
        search.radius = static_cast<float>(number());
        p.checkPositive(search.radius, "Photon filter size");
        search.maxRadius = static_cast<float>(number());
        p.checkFinite(search.maxRadius, "Largest photon filter size");
        // The step factor itself, not a step count: the steps it takes from the smallest to the
        // largest filter size are bounded as a count given.
        search.stepFactor = static_cast<float>(number());
        p.checkFinite(search.stepFactor, "Photon filter step factor");
        // The number of steps is log(largest / smallest) / log(factor): from 1 to 8 with a factor
        // of 2 it is 3. The conditions keep both logarithms above zero, and testing ok() first
        // keeps a smallest size that failed its check out of the division.
        if (p.ok() && search.stepFactor > 1.0f && search.maxRadius > search.radius)
            p.checkNumberIn(std::log(double(search.maxRadius) / double(search.radius)) /
                                std::log(double(search.stepFactor)),
                            "Photon filter steps", 0.0, photonLimits::searchSteps);
        // Only the low byte counts, so 256 reads as 0 and 1 as on.
        int withCaustics = integer() & 0xff;
        if (!p.executing() || !p.ok()) return;
        // Three quarters of the growth per step: a factor of 1.2 gives 0.15.
        search.jitter = (search.stepFactor - 1.0f) * 0.75f;
        PhotonSettings& s = p.sett().photons;
        // Nothing is stored until all arguments have been read and checked, so a failing command
        // leaves the previous photon settings complete. Build mode 2 is used with caustics, 1
        // without.
        s.global.photons = photons;
        s.globalSearch = search;
        s.globalBuildMode = withCaustics ? 2 : 1;
        return;
    }
    case w2PrecachedPm: {
        float minFilterSize = static_cast<float>(numberIn("Precached filter size", 0.0, 1e30));
        // Two arguments are read and dropped; without these calls the step and the ratio would be
        // taken from the wrong places.
        number();
        number();
        int every = countIn("Precache step", -1000000000, 1000000000);
        float ratio = static_cast<float>(numberIn("Precache distance ratio", 0.0, 1000.0));
        if (!p.executing() || !p.ok()) return;
        PhotonSettings& s = p.sett().photons;
        s.precachedMinFilterSize = minFilterSize;
        s.precacheEvery = every;
        s.precacheMinDistToFilterSizeRatio = ratio;
        if (minFilterSize == 0.0f) p.throwError("imp_data_err");
        return;
    }
    case w2GlobalMultiplier:
    case w2CausticsMultiplier:
    case w2PrecachedBlur: {
        // Three commands with the same form, one float each; the id selects the field that
        // receives it.
        float v = static_cast<float>(number());
        if (!p.executing()) return;
        PhotonSettings& s = p.sett().photons;
        (id == w2GlobalMultiplier     ? s.global.multiplier
         : id == w2CausticsMultiplier ? s.caustics.multiplier
                                      : s.precachedBlur) = v;
        return;
    }
    case w2EdgeDetector: {
        // The slot is filled as a local value, starting from off(), and reaches the detector only
        // after the upsampling has passed its check.
        EdgeDetectorSettings slot;
        slot.off();
        slot.absolutePixel = static_cast<float>(number());
        slot.relativePixel = static_cast<float>(number());
        slot.normal = static_cast<float>(number());
        slot.zBuffer = static_cast<float>(number());
        int enhancedAA = integer();
        slot.maxPixelBrightness = static_cast<float>(number());
        // Kept as a double until its range is known, because converting a value outside int's
        // range is undefined.
        double upsample = number();
        if (!p.executing() || !checkIntRange(p, upsample, 0, EdgeDetector::upsampleLimit, "Edge upsampling"))
            return;
        // Zero tests become off, the brightness its absolute value.
        slot.normalize();
        EdgeDetector& detector = p.sc().edgeDetector();
        // This older form always writes slot 0 together with the two settings shared by the whole
        // detector; "edgedetectorslot" and "edgedetectorglobals" write the same parts separately.
        detector.slots[0] = slot;
        detector.enhancedAA = enhancedAA;
        detector.upsample = toInteger(upsample);
        return;
    }
    case w2PixelFilter: {
        int kind = getenum(pixelFilterTable);
        // The stored size is the fallback: mitchell, spline and catmull read no number, so the
        // present size is checked and stored again unchanged.
        float size = p.sett().pixelFilterSize;
        if (kind != filterMitchell && kind != filterSpline && kind != filterCatmull)
            size = static_cast<float>(number());
        if (!p.executing() || !checkPixelFilterSize(p, kind, size)) return;
        p.sett().pixelFilter = kind;
        p.sett().pixelFilterSize = size;
        return;
    }
    case w2IrradianceRays: {
        // A copy of the present ray settings, so fields without an argument keep their values and
        // a failed check changes nothing.
        AdaptiveVarianceInfo rays = p.sett().misc.fgRays;
        rays.minSamples = integer();
        rays.maxSamples = integer();
        int average = countIn("Final gather rays per cell", 0, AdaptiveVarianceInfo::countLimit);
        rays.varianceThreshold = static_cast<float>(number());
        if (!p.executing() || !checkSampleCounts(p, rays, AdaptiveVarianceInfo::countLimit)) return;
        // The snapshot has to be taken before the assignments below; afterwards the earlier values
        // would be gone and sayGatherCopiesKept would have nothing to compare with.
        GatherSettingsCopy const before = gatherSettingsNow(p.sett());
        p.sett().misc.fgRays = rays;
        p.sett().misc.raysNMultiplier = average;
        // Called once both the ray counts and the multiplier are stored, so the update sees the
        // new values.
        p.sc().updateFgCells();
        sayGatherCopiesKept(p, before);
        return;
    }
    case w2Threads: {
        double threads = number();
        setScriptThreads(p, threads);
        return;
    }
    case w2IrradiancePixels: {
        float pixel = static_cast<float>(number());
        float aa = static_cast<float>(number());
        int aaCount = integer();
        float box = static_cast<float>(number());
        float aniso = static_cast<float>(number());
        if (!p.executing()) return;
        ilum_tree_settings& t = p.sett().ilum;
        t.pixelMultiplier = pixel;
        t.aaMultiplier = aa;
        // A negative count is stored as 0.
        t.aaMultiplies = aaCount < 0 ? 0 : aaCount;
        // For these two, zero or a negative number means no change: the present setting stays.
        if (box > 0.0f) t.boxPixelScale = box;
        if (aniso > 0.0f) t.maxAnisotropy = aniso;
        return;
    }
    case w2UseMultipass: {
        // The narrowing keeps the low byte, so 256 counts as off.
        int8_t on = static_cast<int8_t>(integer());
        if (p.executing()) p.sett().imageSamplerMultiPass = on != 0;
        return;
    }
    case w2GradientsNeighbour:
    case w2IrradianceBlurGamma:
    case w2IrrMissingBlur: {
        float v = static_cast<float>(number());
        if (!p.executing()) return;
        ilum_tree_settings& t = p.sett().ilum;
        (id == w2GradientsNeighbour    ? t.gradientsNeighbour
         : id == w2IrradianceBlurGamma ? t.blurGamma
                                       : t.missingBlur) = v;
        return;
    }
    case w2IrradianceBlur: {
        float online = static_cast<float>(number());
        float offline = static_cast<float>(number());
        if (!p.executing()) return;
        // Neither blur goes below 1: 0.5 is stored as 1 and 2.5 stays. fmax also returns 1 for a
        // NaN.
        p.sett().ilum.blurOnline = std::fmax(online, 1.0f);
        p.sett().ilum.blurOffline = std::fmax(offline, 1.0f);
        return;
    }
    case w2GradientsFlags: {
        int v = integer();
        if (p.executing()) p.sett().ilum.gradientsFlags = v;
        return;
    }
    case w2VertexMap:
        cmdVertexMap();
        return;
    case w2VertexData:
        cmdVertexData();
        return;
    case w2AutoPhotons:
        cmdAutoPhotons();
        return;
    case w2Material:
        cmdMaterial();
        return;
    case w2NeedBuffers: {
        int v = integer();
        if (p.executing()) p.sett().buffersMask = v;
        return;
    }
    default:
        notTranslatedHere(id);
        return;
    }
}

// The word selects a row of samplerWords, and the row says how many numbers follow and how they
// are bounded. All numbers are read before executing() is tested, and the settings are written at
// the end, after the checks.
void scene_parser::cmdImageSampler() {
    VornScriptParser& p = *vsp;
    int word = getenum(samplerTable);
    // A word not in the table gives 0 and falls back to the first row, which is "none" with no
    // numbers to read.
    SamplerWord const& w = samplerWords[word >= 1 ? word - 1 : 0];
    // Fields the chosen kind does not read keep their present values; "total_qmc", for example,
    // replaces the minimum and leaves the maximum and the threshold.
    AdaptiveVarianceInfo quality = p.sett().imageSampler;
    double low = 0, high = 0;
    if (w.counts >= 1) low = number();
    if (w.counts >= 2) high = number();
    if (w.counts >= 3) quality.varianceThreshold = static_cast<float>(number());
    if (!p.executing()) return;
    // The bounds of `sett imageSampler`: a grid kind's count is per side.
    int most = w.grid ? ImageSampler::gridSideLimit : ImageSampler::samplesLimit;
    // Only the first count can be per side, as the grid rows have a single count. A side of 4
    // means 16 samples, which is why that count has a limit of its own.
    if (w.counts >= 1 && !checkIntRange(p, low, 1, most, "Sample count")) return;
    if (w.counts >= 2 && !checkIntRange(p, high, 1, ImageSampler::samplesLimit, "Sample count")) return;
    if (w.counts >= 1) quality.minSamples = toInteger(low);
    if (w.counts >= 2) quality.maxSamples = toInteger(high);
    p.sett().imageSamplerKind = w.kind;
    p.sett().imageSampler = quality;
}

// The counterpart of parseCmd2 for the later ids, with the same rule that arguments are read
// before executing() is tested. Ids without a case are offered to the sky and mesh commands.
void scene_parser::parseCmd3(int id) {
    VornScriptParser& p = *vsp;
    if (cmdToneMapping(id)) return;
    switch (id) {
    case w2MetaTexture:
        cmdMetaTexture();
        return;
    case w2VecNormalize: {
        SymbolName name;
        getInitName(name);
        if (!p.executing()) return;
        ScriptSymbol* symbol = gss(name);
        if (!symbol) return;
        ScriptSymbolCore* core = symbol->core;
        // An unset name or a value that is not a vector is passed over without an error.
        if (!core || core->getType() != sstVector) return;
        Vorn::Vector v = static_cast<sl_vector*>(core)->value.value;
        double length = v.length();
        // A zero vector is left as it is, which avoids dividing by zero. (3, 4, 0) has length 5
        // and becomes (0.6, 0.8, 0).
        if (length > 0) v *= 1.0 / length;
        // The result goes into a new symbol of the same name. v is a copy made beforehand, so it
        // does not depend on what happens to the old value.
        if (ScriptSymbol* fresh = p.newSymbol<sl_vector>(name, true))
            static_cast<sl_vector*>(fresh->core)->value.value = v;
        return;
    }
    case w2Clear: {
        SymbolName name;
        getInitName(name);
        if (!p.executing()) return;
        ScriptSymbol* symbol = gss(name);
        // Clearing a name that does not exist is not an error; a symbol without a value, or one
        // whose clear() returns false, is a type mismatch.
        if (symbol && !(symbol->core && symbol->core->clear())) p.throwError("Type mismatch");
        return;
    }
    case w2ShowPhotons: {
        // The low byte is stored as it is and not reduced to 0 or 1: -1 ends up as 255.
        int8_t on = static_cast<int8_t>(integer());
        if (p.executing()) p.sett().photons.showPhotonPreview = static_cast<uint8_t>(on);
        return;
    }
    case w2EdgeDetectorGlobals: {
        // Sets the two values shared by the whole detector and leaves its slots alone.
        int enhancedAA = integer();
        double upsample = number();
        if (!p.executing() || !checkIntRange(p, upsample, 0, EdgeDetector::upsampleLimit, "Edge upsampling"))
            return;
        EdgeDetector& detector = p.sc().edgeDetector();
        detector.enhancedAA = enhancedAA;
        detector.upsample = toInteger(upsample);
        return;
    }
    case w2EdgeDetectorSlot: {
        int index = integer();
        EdgeDetectorSettings slot;
        slot.off();
        slot.absolutePixel = static_cast<float>(number());
        slot.relativePixel = static_cast<float>(number());
        slot.normal = static_cast<float>(number());
        slot.zBuffer = static_cast<float>(number());
        slot.maxPixelBrightness = static_cast<float>(number());
        if (!p.executing()) return;
        // The index is clamped and not refused: -1 writes slot 0, and a number past the end writes
        // the last slot. Without this the array write below could leave its bounds.
        index = index < 0 ? 0 : (index >= EdgeDetector::slotCount ? EdgeDetector::slotCount - 1 : index);
        // Runs on the finished local slot, so the detector receives normalised values.
        slot.normalize();
        p.sc().edgeDetector().slots[index] = slot;
        return;
    }
    default:
        // Each handler returns true for an id it took, so the mesh commands are tried only after
        // the sky ones decline, and the message comes only when both do.
        if (!cmdSky(id) && !cmdMesh(id)) notTranslatedHere(id);
        return;
    }
}

// Creates a vertex map or resizes the one already under that name. The arguments are the name, the
// dimension, a growing size and the number of entries; a growing size above 0 asks for a map that
// is not sized up front.
void scene_parser::cmdVertexMap() {
    VornScriptParser& p = *vsp;
    SymbolName name;
    p.getInitName(name);
    int dim = integer();
    // Unsigned counts: a negative number is 0, and a map holds at least one entry.
    double a = number();
    double b = number();
    // Zero, negative numbers and NaN all become 0, which selects the map of fixed size further
    // down.
    uint64_t growing = a > 0 ? static_cast<uint64_t>(a) : 0;
    uint64_t entries = b >= 1 ? static_cast<uint64_t>(b) : 1;
    if (!p.executing()) return;
    // Written as a negated comparison so that NaN, for which it is false, gets the largest count
    // along with numbers from 2^64 up.
    if (!(b < 18446744073709551616.0)) entries = UINT64_MAX;
    if (growing > entries) {
        p.throwError("imp_data_err");
        return;
    }
    // Checked before the name is looked up, so the same limits hold for a new map and for a
    // resize.
    if (!vertexMapShapeAllowed(p, dim, entries)) return;
    // An existing map is resized in place and keeps its kind; the growing size plays no part here.
    // A name that holds something other than a map is an error and its value is not replaced.
    if (ScriptSymbol* symbol = p.findSymbol(name.get())) {
        VmapLink link;
        VertexMap* map = symbol->core && symbol->core->get(link) ? vmapOf(link) : nullptr;
        if (!map) {
            p.throwError("Type mismatch");
            return;
        }
        resizeVertexMap(p, map, dim, entries);
        return;
    }
    // The growing kind gets its dimension at construction, the fixed kind through resizeVertexMap
    // below. With the nothrow form a failed allocation gives null, which is reported as a script
    // error and not thrown as an exception.
    VertexMap* map = growing > 0 ? static_cast<VertexMap*>(new (std::nothrow) VmapUniversal(dim))
                                 : static_cast<VertexMap*>(new (std::nothrow) VmapNDim);
    if (!map) {
        p.throwError(ParseError::NoMemory);
        return;
    }
    if (growing == 0 && !resizeVertexMap(p, map, dim, entries)) {
        delete map; // no one holds it yet
        return;
    }
    // The name is bound only after sizing has succeeded, so a script cannot find a map whose
    // resize failed.
    registerVertexMap(p, name, map);
}

// Writes one entry of a vertex map: the map, the index, then one number per dimension. For a map
// of dimension 3 and index 7, three numbers are read and stored as entry 7.
void scene_parser::cmdVertexData() {
    VornScriptParser& p = *vsp;
    argumentSeparator();
    VmapLink link = p.getVertexMapLink(0);
    double index = number();
    VertexMap* map = p.executing() ? vmapOf(link) : nullptr;
    // As many values as the map's dimension; without a map (not executing) none are read.
    int dim = map ? map->dimension : 0;
    // The list belongs to the parser and is shared with other commands, "meshaddpoly" among them,
    // so values left from an earlier one must go first.
    p.numbers.clear();
    // Reading stops at the first error, so a line that is too short reports once and not once for
    // each missing value.
    for (int i = 0; i < dim && p.ok(); ++i)
        p.numbers.push(number());
    if (!p.executing() || !map) return;
    if (!p.numbers.items) {
        p.throwError("imp_data_err");
        return;
    }
    // The entry is checked before anything is changed; a negative index counts as 0 here and in
    // the store below, and the two must agree.
    if (!vertexEntriesWritable(p, map, index < 0 ? 0 : index)) return;
    // The caches are flushed before the samples change and only after the write has been allowed,
    // so a refused write leaves the map as it was.
    map->flushCaches();
    map->storeSamples(static_cast<uint64_t>(index < 0 ? 0 : index), 1, p.numbers.items);
}
