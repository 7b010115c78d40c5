// The global-illumination commands: `pm` sets how photon maps are built, searched and
// precached, `fg` how final gathering fills and reads the irradiance cache, and both drop the
// cached data a change makes stale. Values are stored only while the statement executes without
// error, so a failing argument changes nothing after it.
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "gi/illum_time_holder.h"
#include "gi/irradiance_octree.h"
#include "gi/photon_data.h"
#include "gi/photon_map.h"
#include "gi/photon_reset_mask.h"
#include "commands/sett_arguments.h"
#include "commands/settings_readers.h"
#include "core/memory_budget.h"
#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "render/wsettings.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/script_tokens.h"

using namespace settings_args;

namespace {

// Reads one `pm` or `fg` statement and writes its values into the settings, the scene and the
// photon data. parsePm and parseFg choose a branch by sub-command number and read the arguments
// through GiArgs, mostly into locals that are stored once storing() holds. The pm branches then
// mark filters stale or free the maps that depend on the new value, while many fg branches empty
// the irradiance tree through resetFg before they read. Frees follow the stores, so a statement
// that fails keeps its maps. These numbers also index pmHelp and must stay in step with it.
enum PmCommand {
    pmCausticsBuild = 1,
    pmCausticsSearch,
    pmGlobalBuildLightMap,
    pmPhotonNormal,
    pmRemoveUnused,
    pmGlobalBuild,
    pmGlobalSearch,
    pmPrecachedBuild,
    pmPrecachedSearch,
    pmReceivedMinHitRatio,
    pmSmoothPrecacheScale = 12,
    pmGlobalMultiplier,
    pmPrecacheLimitdr,
    pmLmImportance,
    pmLmAnim,
    pmCausticsMultiplier,
    pmPrecachedBlur,
    pmCausticsRrValue,
    pmPrecachedCorner,
    pmShowPreview,
    pmAuto,
    pmStats,
    pmTimePrecached,
    pmKdBalance,
    pmKdOptimize,
    pmReset,
    pmGlobalBuildLightMapWithCaustics,
    pmRender,
    pmGlobalFlags,
    pmCausticsFlags,
    pmPrecachedFlags
};

// The values 3 and 5 have no branch: parsePm lets them fall through to its default and changes no
// setting.
enum AutoCommand { autoGlobal = 1, autoCaustics = 2, autoGScaleCaustics = 4, autoGScalePrecached = 6 };

// parseFg switches directly on the number get_enum returns for the s_fg_cmds tokens. Inserting a
// name in the middle would shift every later value away from its token, so a new sub-command
// belongs at the end.
enum FgCommand {
    fgGradients2 = 1,
    fgGradients3,
    fgGradients4,
    fgGradReload,
    fgGradSidethreshold,
    fgGradients,
    fgGradientsNeighbour,
    fgIrradianceBlurGamma,
    fgIrradianceBlur,
    fgShowSamples,
    fgGradientsFlags,
    fgRaysNMultiplier,
    fgIrrMissingBlur,
    fgShowCornerSamples,
    fgPixels,
    fgRays,
    fgTimeGradients,
    fgPmCorner,
    fgScale,
    fgScaleRelativeToGlobalPm,
    fgScaleRelativeToPrecachedPm,
    fgPrerender,
    fgReset,
    fgRender,
    fgRaysPresampled,
    fgPresample,
    fgSave,
    fgLoad
};

// The first argument of previewersNotify: changeGi announces changed photon settings or loaded
// data, changeGradients an irradiance tree about to be emptied by resetFg.
enum : int { changeGi = 17, changeGradients = 21 };

// The descriptions the command reference gives the fg subcommands that have one.
char const* fgHelp(int id) {
    switch (id) {
    case fgReset:
        return "Clears FG cache";
    case fgRender:
        return "Rebuild FG map if needed. If 'fgOnly' is set, data which FG maps are based on (photon maps) "
               "will "
               "not be initialized even if its empty.";
    case fgRaysPresampled:
        return "Sets number of presampled rays";
    case fgPresample:
        return "Sets presampling options for diffuse surfaces";
    case fgSave:
        return "Saves global illumination data to disk";
    case fgLoad:
        return "Loads global illumination data from disk";
    default:
        return nullptr;
    }
}

// Indexed by PmCommand, so the size is pmPrecachedFlags + 1 = 33. A null entry stores no
// description; entry 11 is null because the enum skips that number.
char const* const pmHelp[33] = {
    nullptr,
    "Sets caustics photon build options and clears caustic photon map",
    "Controls caustics photons filter",
    "Sets camera tracing mode, global light map build options and clears global photon map",
    "Controls normal influence on photon filter range",
    "Controls if temporary photon maps should be removed after use. Set to one saves rendering time memory, "
    "but in "
    "some cases requires map rebuild after settings change (for example if global photon map filter is "
    "changed and "
    "precached map needs to be rebuild",
    "Sets light tracing mode, global photon map build options and clears global photon map",
    "Controls global photon map search filter",
    "Sets precached map build options and clears precached map",
    "Controls precached map search filter",
    "Minimal hit ratio for photon build received mode",
    nullptr,
    "Precached interpolated map smoothness",
    "Global photon map power multiplier",
    "Precached map dynamic range limit",
    "Light map direct light sampling importance",
    "Light map animation mode",
    "Sets caustics map power multiplier",
    "Precached map blurring level",
    nullptr,
    "Avoids picking precached map samples near geometry corners",
    "Sets photon preview on or off.",
    "Autophotons settings.",
    "Displays photon maps statistics",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Sets camera tracing mode, global light map build options and clears global photon map",
    "Rebuilds photon maps if needed",
    nullptr,
    nullptr,
    nullptr,
};

// The ids that tell the previewers the scene changed before they read their arguments.
bool pmNotifies(int id) {
    // pmAuto is listed because parsePm notifies for it later, once the kind is known. A new id
    // notifies by default, as long as it is not above pmPrecachedFlags; one that should stay quiet
    // must be added to this list.
    switch (id) {
    case pmRemoveUnused:
    case pmCausticsRrValue:
    case pmPrecachedCorner:
    case pmShowPreview:
    case pmAuto:
    case pmStats:
    case pmTimePrecached:
    case pmKdBalance:
    case pmKdOptimize:
    case pmRender:
        return false;
    default:
        return id >= 1 && id <= pmPrecachedFlags;
    }
}

// The reader of the sub-command arguments of `pm` and `fg`.
struct GiArgs {
    // Held by reference, so a GiArgs must not outlive its parser; parsePm and parseFg each make
    // one on the stack for a single statement.
    VornScriptParser& p;
    bool more() { return p.notLineEnd(); }
    bool storing() { return p.executing(); }
    float number(char const* name) { return readFloat(p, name); }
    int integer(char const* name) { return readInt(p, name); }
    // Counts and sizes of work refuse what is not finite or lies outside their bounds (the
    // statement then fails; the value given back is low).
    int count(char const* name, char const* what, int low, int high) {
        // The flag is not passed on: callers learn of a refused value through storing(), not
        // through the number returned.
        bool fits = false;
        return readIntIn(p, name, low, high, what, &fits);
    }
    // A number whose own check follows (that check then names what it must be).
    float raw(char const* name) {
        // Narrowed before the caller's check, so the check sees the very value that will be
        // stored: 1e-60 has already become 0 when a positive size is asked for.
        float v = static_cast<float>(p.get_double());
        if (name) p.storeMeta(ParserInterface::metaName, name);
        return v;
    }
    float bounded(char const* name, char const* what, double low, double high) {
        float v = raw(name);
        // The check runs on the float, and the lower bound stands in for a refused value so that
        // the remaining arguments can still be read.
        return p.checkNumberIn(v, what, low, high) ? v : static_cast<float>(low);
    }
    float finite(char const* name, char const* what) {
        float v = raw(name);
        return p.checkFinite(v, what) ? v : 0.0f;
    }
    bool flag(char const* name) { return readBool(p, name); }
    PhotonData& pmd() { return p.sc().photonData(); }
    wsettings& sett() { return p.sett(); }
    ilum_tree_settings& ilum() { return p.sett().ilum; }
    // Frees the photon maps of the mask (executing only).
    void reset(int mask) {
        if (storing()) pmd().reset(&p.sc().sh(), mask);
    }
    void refresh(int bits) {
        // Only marks the filters: bits are added to those already set and none is cleared here, so
        // several statements can pile up their marks.
        if (storing()) pmd().filters.stale |= static_cast<uint8_t>(bits);
    }
};

constexpr int maxSearchPhotons = photonLimits::searchPhotons;
constexpr double maxSearchSteps = photonLimits::searchSteps;
// The error text in parsePhotonBuild writes this bound out in digits, so a change of the limit
// needs a change of the text as well.
constexpr double maxPhotons = photonLimits::photons;
constexpr double maxPhotonSamples = photonLimits::photonSamples;
constexpr double maxRefinedSamples = photonLimits::refinedSamples;
constexpr int maxAutoProbes = photonLimits::autoProbes;
constexpr int maxPrerenderPasses = wsettings::maxPrerenderPasses;

// The search of a photon map: "minPhotons", then optionally the filter sizes, the steps and the
// give-up radius. True when a filter size was given.
bool parsePmSearch(GiArgs& a, PhotonSearchInfo& s, bool readGiveUp) {
    // Works on a copy that replaces the stored search in one step at the end. The radius is
    // cleared first, so a statement with only a photon count does not carry over the filter size
    // of an earlier one.
    PhotonSearchInfo v = s;
    v.radius = 0.0f;
    v.defaultsInternal();
    // A density needs at least two photons: one alone (or none) ends the search at once and
    // leaves the estimate to whichever photon lies nearest.
    v.count = a.count("minPhotons", "Photon search count", 2, maxSearchPhotons);
    bool sized = false;
    if (a.more()) {
        // The insertion tree of the precached map halves its cells down to this size: it must
        // be above 0.
        v.radius = a.raw("minFilterSize");
        if (!a.p.checkPositive(v.radius, "Photon filter size")) v.radius = 1.0f;
        sized = true;
        if (a.more()) {
            v.maxRadius = a.finite("maxFilterSize", "Largest photon filter size");
            if (a.more()) {
                v.setMaxSteps(a.bounded("steps", "Photon filter steps", 0.0, maxSearchSteps));
                if (readGiveUp) {
                    if (a.more()) {
                        float g = a.finite("giveUpSearchIfZeroFound", "Photon give-up filter size");
                        // An explicit 0 means no give-up limit and becomes FLT_MAX. When the steps
                        // are given but this value is not, the smallest filter size is used: sizes
                        // 2 and 8 with 4 steps give up at 2.
                        v.giveUpRadius = g == 0.0f ? FLT_MAX : g;
                    } else {
                        v.giveUpRadius = v.radius;
                    }
                }
            }
        }
    }
    // Comes after the arguments because setting the steps may change the step factor. A factor of
    // 1 gives 0, 1.4 gives 0.3 and 2 gives 0.75.
    v.jitter = (v.stepFactor - 1.0f) * 0.75f;
    if (a.storing()) s = v;
    // Tells the caller that a size was given by hand, which then switches the automatic filter of
    // that map off.
    return sized;
}

void parseAutoPhotons(GiArgs& a, PhotonAutoInfo& out, bool readGiveUp) {
    // Starts from the defaults and not from the stored values, so an argument left out goes back
    // to its default and does not keep what an earlier statement set.
    PhotonAutoInfo v;
    v.defaults();
    v.samples = a.count("samples", "Automatic filter probe count", 0, maxAutoProbes);
    if (a.more()) {
        v.minFilterBound = a.finite("minFilterBound", "Automatic filter bound");
        if (!a.more()) {
            // A lower bound on its own means no stepping. Once an upper bound is given, the
            // relative step is read without asking whether it is there, so the two must be given
            // together.
            v.relativeStep = 0.0f;
        } else {
            v.maxFilterBound = a.finite("maxFilterBound", "Automatic filter bound");
            v.relativeStep = a.finite("relativeStep", "Automatic filter step");
            if (a.more()) {
                v.reSize = a.finite("reSize", "Automatic filter resize");
                // Only the caustics caller passes readGiveUp. Without the value the lower filter
                // bound is used, but just when the resize argument was given; a shorter statement
                // keeps the default.
                if (readGiveUp)
                    v.giveUpSearchIfZeroFound =
                        a.more() ? a.finite("giveUpSearchIfZeroFound", "Automatic give-up bound")
                                 : v.minFilterBound;
            }
        }
    }
    if (a.storing()) out = v;
}

// The memory a photon map of that many photons takes: each photon and the tree node above it.
constexpr double photonBytes = static_cast<double>(sizeof(Photon) + sizeof(kdnode));

// slot: the map's share of a scene file script's memory budget.
void parsePhotonBuild(GiArgs& a, PhotonMapCounts& out, MemoryBudget::Slot slot) {
    // Starts from the stored counts so that fields this statement does not read, such as the
    // multiplier set by its own sub-command, keep their values.
    PhotonMapCounts v = out;
    // A negative count counts stored photons instead of emitted ones.
    v.photons = a.p.get_double();
    a.p.storeMeta(ParserInterface::metaName, "photons");
    if (a.p.executing() && !NumberRange::between(-maxPhotons, maxPhotons).contains(v.photons)) {
        a.p.throwError(
            "Photon count must be between -100000000 and 100000000 (a negative count is the number "
            "of photons to store, a positive one the number to emit)");
        // With 0 in place of the refused count, the checks below find nothing more to report, so
        // the statement gives one message and not several.
        v.photons = 0.0;
    }
    // One photon (emitted or stored) gives no density: a search needs two. 0 builds no map.
    if (a.p.executing() && v.photons != 0.0 && std::fabs(v.photons) < 2.0) {
        char text[200];
        std::snprintf(
            text, sizeof text,
            "Photon count %g is too small: give 0 for no map, or at least 2 photons to emit (or -2 and "
            "below for photons to store)",
            v.photons);
        a.p.throwError(text);
    }
    double samples = 1.0;
    if (a.more()) {
        samples = a.p.get_double();
        a.p.storeMeta(ParserInterface::metaName, "photonSamples");
        if (!a.p.checkNumberIn(samples, "Photon samples", -maxPhotonSamples, maxPhotonSamples)) samples = 1.0;
    }
    v.setSamplesCounts(samples);
    // Each factor can pass its own limit while the product is still too large. With 8 explicit
    // samples, 1000000 photons count as 8000000 here. The result is not used, since a refusal
    // shows in the storing() test that follows.
    a.p.checkNumberIn(static_cast<double>(v.explicitSamples) * std::fabs(v.photons),
                      "Photon count times photon samples", 0.0, maxRefinedSamples);
    // Must stand before the reservation, so that a statement that is refused or not executing
    // takes nothing from the memory budget.
    if (!a.storing()) return;
    // A scene file's script asks the user's render to build the map: its memory is the script's.
    if (std::shared_ptr<MemoryBudget> const& budget = MemoryBudget::current()) {
        // Sized by the absolute count, so -5000 stored photons reserve as much as 5000 emitted
        // ones, and 0 reserves nothing. On refusal the function returns before out is written,
        // which leaves the earlier counts in force.
        if (!budget->reserve(slot, static_cast<uint64_t>(std::fabs(v.photons) * photonBytes))) {
            budget->tell(); // said here, not again when the chunk ends
            char text[120];
            std::snprintf(text, sizeof text, "A photon map of %.0f photons", std::fabs(v.photons));
            a.p.throwError(EmbeddedScriptGuard::budgetPassed(text, *budget).c_str());
            return;
        }
    }
    out = v;
}

// A multiplier whose maps are rescaled so that their photons carry the new value.
// A negative multiplier would make the photons carry negative light (0 switches the map's light
// off, and the maps scaled by it cannot be scaled back).
void parseMultiplier(GiArgs& a, float& multiplier, std::initializer_list<PhotonMap*> maps, char const* name) {
    float old = a.storing() ? multiplier : 0.0f;
    float v = a.raw(nullptr);
    // The name serves the error message only; raw gets a null name and so records none for the
    // argument.
    if (!a.p.checkNumber(v, NumberRange::nonNegative(), name) || !a.storing()) return;
    multiplier = v;
    // Photons already carry the old multiplier, so they are scaled by the ratio: going from 2 to 3
    // applies 1.5. From 0 there is no ratio to apply, and the maps are left as they are.
    if (old > 0.0f)
        for (PhotonMap* m : maps)
            m->applyMultiplier(v / old);
}

void parseFlags(GiArgs& a, int& flags) {
    int v = flags;
    a.p.parseBitFlagsWithMask(&v, 1);
    if (!a.storing()) return;
    flags = v;
    // updateMapsFlags takes its values from the settings, which flags refers into, so the store
    // above has to come first.
    a.pmd().updateMapsFlags(a.sett().photons);
}

void describeMaskHelp(VornScriptParser& p) {
    // The text is built only when the command reference is being made; an ordinary parse skips the
    // work.
    if (!p.prototyper()) return;
    struct Line {
        char const* name;
        int bit;
    } const lines[] = {{"caustics", PhotonResetMask::caustics},
                       {"global", PhotonResetMask::global},
                       {"precached", PhotonResetMask::precomputed},
                       {"baked", PhotonResetMask::baked},
                       {"volume", PhotonResetMask::volume}};
    t_string text("Clears photon maps selected with mask:\n");
    for (Line const& l : lines) {
        char row[64];
        // The name is padded to 15 characters and the bit to 7 hex digits, so a row needs about 30
        // of the 64 characters. A longer name or text needs a look at the buffer size.
        std::snprintf(row, sizeof row, "%-15s | 0x%-7x\n", l.name, static_cast<unsigned>(l.bit));
        text += row;
    }
    p.storeMeta(ParserInterface::metaDescription, text.c_str());
}

void describeSearchFlags(VornScriptParser& p) {
    // The one flag, bit 1, is shared by the global, caustics and precached flag commands, which
    // all describe themselves through here.
    FlagLine const line{"RaytracedFiltering", 1,
                        "enables raytrace check for filter range (prevents photon leaks)"};
    describeFlags(p, "Modifies flags for photon map\n", &line, 1, 25, 7, nullptr);
}

// The time weights of a part of the GI frame window: the current frame's weight, then one pair
// (weight A, weight B) per earlier frame; the list's length becomes the window's length.
void parseTimeWeights(GiArgs& a, illum_part_info& part) {
    float current = a.number("ca0");
    // The pairs land in the parser's own vectors list, and n is how many were read. Without a list
    // n is 0, and the window then holds no earlier frames.
    size_t n = a.more() ? a.p.getVectorSection(2, 0) : 0;
    // Nothing has been changed up to here. The weights are then checked in full before init
    // touches the window, so one bad weight leaves the old window in place.
    if (!a.storing() || !a.p.ok()) return;
    // Weights that are not finite would make every later frame's light not a number.
    for (size_t k = 0; k < n; k++)
        for (int c = 0; c < 2; ++c)
            if (!checkFiniteSetting(a.p, a.p.vectors.items[k].v[c], "Time weight")) return;
    // The size test comes first because the cast to int would otherwise be able to overflow. A
    // failed init is reported as out of memory.
    if (n > static_cast<size_t>(INT32_MAX) || !part.init(static_cast<int>(n))) {
        a.p.throwError(ParseError::NoMemory);
        return;
    }
    // For example ca0 0.5 with the pairs (0.3, 0.2) and (0.1, 0.1) gives current 0.5, weightsA
    // 0.3, 0.1 and weightsB 0.2, 0.1, over a window of two earlier frames.
    part.current = current;
    for (size_t k = 0; k < n; k++) {
        part.weightsA[k] = static_cast<float>(a.p.vectors.items[k].v[0]);
        part.weightsB[k] = static_cast<float>(a.p.vectors.items[k].v[1]);
    }
}

} // namespace

void VornScriptParser::resetFg() {
    // Previewers are told before the tree is emptied. The fg branches call this ahead of their
    // arguments, so a statement that fails later has already dropped the cache.
    previewersNotify(changeGradients, 0);
    if (executing()) sc().irradianceTree().ilumtree_exit();
}

void VornScriptParser::parsePm() {
    GiArgs a{*this};
    int id = get_enum(tokens().s_pm_cmds);
    if (!ok()) return;
    if (id >= 1 && id <= pmPrecachedFlags && pmHelp[id])
        storeMeta(ParserInterface::metaDescription, pmHelp[id]);
    // Sent before the arguments are read and before a map is freed, so the previewers hear of the
    // change while the old data is still there.
    if (executing() && pmNotifies(id)) previewersNotify(changeGi, 0);
    PhotonSettings& s = sett().photons;
    PhotonData& d = sc().photonData();
    switch (id) {
    case pmCausticsBuild:
        // The reset after this frees the map only while storing, so a refused photon count leaves
        // the existing caustic map usable.
        parsePhotonBuild(a, s.caustics, MemoryBudget::slotCausticPhotons);
        a.reset(PhotonResetMask::caustics);
        break;
    case pmCausticsSearch:
        // The search must be the left operand: it reads the arguments and has to run even when
        // nothing is stored. A filter size given by hand sets the probe count to 0, which switches
        // the automatic caustics filter off.
        if (parsePmSearch(a, s.causticsSearch, true) && a.storing()) s.causticsAuto.samples = 0;
        a.refresh(PhotonFilters::staleCaustics);
        break;
    case pmGlobalBuildLightMap:
    case pmGlobalBuild:
    case pmGlobalBuildLightMapWithCaustics:
        parsePhotonBuild(a, s.global, MemoryBudget::slotGlobalPhotons);
        if (a.storing()) {
            // Three sub-commands share one set of counts and differ in the mode alone: 0 for light
            // tracing, 1 for the light map, 2 for the light map with caustics.
            s.globalBuildMode = id == pmGlobalBuild ? 0 : (id == pmGlobalBuildLightMap ? 1 : 2);
            s.globalAsked = s.global.photons != 0.0;
        }
        a.reset(PhotonResetMask::globalAndDerived);
        break;
    case pmPhotonNormal: {
        float v = a.number("photonNormalDist");
        if (a.storing()) {
            s.photonNormalDist = v;
            // Each map keeps its own copy of the distance, so the new value is written to all of
            // them as well as to the settings.
            for (int i = 0; i < PhotonData::mapCount; i++)
                d.map(i)->normalDist = v;
        }
        a.reset(PhotonResetMask::precachedAndBaked);
        break;
    }
    case pmRemoveUnused: {
        bool v = a.flag("removePhotonMapsUsedForInitOnly");
        if (a.storing()) s.removeUnused = v;
        break;
    }
    case pmGlobalSearch:
        if (parsePmSearch(a, s.globalSearch, false) && a.storing()) s.globalAuto.samples = 0;
        // The precached and baked maps are computed with the global filter, so they are freed as
        // well; the global map itself keeps its photons and only has its filter marked stale.
        a.refresh(PhotonFilters::staleGlobal);
        a.reset(PhotonResetMask::precachedAndBaked);
        break;
    case pmPrecachedBuild: {
        // Every n-th photon (either sign) is precached; every 0th none, which leaves the precached
        // map empty.
        int every = a.count("precacheEvery", "Precache step", -1000000000, 1000000000);
        // The thinning distance, as a part of the filter size; 0 thins nothing.
        float ratio =
            a.more() ? a.bounded("precacheMinDistToFilterSizeRatio", "Precache distance ratio", 0.0, 1000.0)
                     : 1.0f;
        // Tested after both arguments are read. Leaving here skips the stores and the reset, so
        // the earlier step and its precached map survive.
        if (every == 0 && a.storing()) {
            throwError("Precache step must not be 0");
            break;
        }
        if (a.storing()) {
            s.precacheEvery = every;
            s.precacheMinDistToFilterSizeRatio = ratio;
        }
        a.reset(PhotonResetMask::precachedAndBaked);
        break;
    }
    case pmPrecachedSearch: {
        // 0 takes the global search's filter size.
        float v = a.bounded("minFilterSize", "Precached filter size", 0.0, 1e30);
        if (a.storing()) s.precachedMinFilterSize = v;
        // Marked stale on the global side because a size of 0 borrows the global search's filter.
        a.refresh(PhotonFilters::staleGlobal);
        a.reset(PhotonResetMask::precachedAndBaked);
        break;
    }
    case pmReceivedMinHitRatio: {
        float v = a.number(nullptr);
        if (a.storing()) s.receivedMinHitRatio = v;
        // The ratio decides which photons a build keeps, so every map is freed, not just those
        // derived from the global one.
        a.reset(PhotonResetMask::all);
        break;
    }
    case pmSmoothPrecacheScale: {
        float v = a.number(nullptr);
        if (a.storing()) s.smoothPrecacheScale = v;
        a.reset(PhotonResetMask::baked);
        break;
    }
    case pmGlobalMultiplier:
        // The four global and precached maps are rescaled in place and need no rebuild. The baked
        // data is not in the list, so it is freed instead.
        parseMultiplier(a, s.global.multiplier,
                        {&d.global, &d.globalIndirect, &d.precomputed, &d.precomputedIndirect},
                        "Global photon multiplier");
        a.reset(PhotonResetMask::baked);
        break;
    case pmPrecacheLimitdr: {
        float v = a.number(nullptr);
        if (a.storing()) s.precacheLimitdr = v;
        a.reset(PhotonResetMask::precachedAndBaked);
        break;
    }
    case pmLmImportance: {
        float v = a.number(nullptr);
        // Kept on the scene and not among the photon settings, unlike the values of the
        // neighbouring branches.
        if (a.storing()) sc().lmImportance = v;
        a.reset(PhotonResetMask::globalAndDerived);
        break;
    }
    case pmLmAnim: {
        bool v = a.flag(nullptr);
        if (a.storing()) s.lmAnim = v;
        a.reset(PhotonResetMask::globalAndDerived);
        break;
    }
    case pmCausticsMultiplier:
        // No reset follows, because rescaling the stored photons already brings the caustic map up
        // to date.
        parseMultiplier(a, s.caustics.multiplier, {&d.caustics}, "Caustics photon multiplier");
        break;
    case pmPrecachedBlur: {
        float v = a.number(nullptr);
        if (a.storing()) s.precachedBlur = v;
        a.reset(PhotonResetMask::precachedAndBaked);
        break;
    }
    case pmCausticsRrValue: {
        float v = a.number("rr");
        // Limited to 0..1 without an error: 1.7 is stored as 1 and -0.2 as 0.
        if (a.storing()) s.causticsRrValue = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        break;
    }
    case pmPrecachedCorner: {
        float v = a.number(nullptr);
        if (a.storing()) s.precachedCorner = v;
        break;
    }
    case pmShowPreview: {
        bool v = a.flag("showPhotonPreview");
        if (a.storing()) s.showPhotonPreview = v ? 1 : 0;
        break;
    }
    case pmAuto: {
        int kind = get_enum(tokens().s_autophs);
        if (!ok()) break;
        static char const* const autoHelp[7] = {
            nullptr,
            "Global map autophotons settings",
            "Caustics map autophotons settings",
            nullptr,
            "Sets search caustics filter as multiplier of global photon map filter",
            nullptr,
            "Sets precached map filter size as multiplier of global photon map filter size"};
        if (kind >= 1 && kind <= 6 && autoHelp[kind])
            storeMeta(ParserInterface::metaDescription, autoHelp[kind]);
        // Changes to the caustics filter alone do not notify; the other kinds also affect what is
        // derived from the global map.
        if (executing() && kind != autoCaustics) previewersNotify(changeGi, 0);
        switch (kind) {
        case autoGlobal:
            // The global search has no give-up radius, hence false; the caustics branch passes
            // true and may read one more argument.
            parseAutoPhotons(a, s.globalAuto, false);
            a.refresh(PhotonFilters::staleGlobal);
            a.reset(PhotonResetMask::precachedAndBaked);
            break;
        case autoCaustics:
            parseAutoPhotons(a, s.causticsAuto, true);
            a.refresh(PhotonFilters::staleCaustics);
            break;
        case autoGScaleCaustics: {
            float v = a.number(nullptr);
            float k = a.more() ? a.number("causticsFromAutoGlobalScale") : 1.0f;
            if (a.storing()) {
                s.gScaleCaustics = v;
                s.causticsFromAutoGlobalScale = k;
            }
            // The caustics filter is a multiple of the global one here, so the global filter is
            // the one to work out again.
            a.refresh(PhotonFilters::staleGlobal);
            break;
        }
        case autoGScalePrecached: {
            float v = a.number(nullptr);
            float k = a.more() ? a.number("precachedFromAutoGlobalScale") : 1.0f;
            if (a.storing()) {
                s.gScalePrecached = v;
                s.precachedFromAutoGlobalScale = k;
            }
            a.refresh(PhotonFilters::staleGlobal);
            a.reset(PhotonResetMask::baked);
            break;
        }
        default:
            break;
        }
        break;
    }
    case pmStats:
        if (executing()) d.displayInfo(sc().pout(), 0);
        break;
    case pmTimePrecached:
        parseTimeWeights(a, sc().timeWindow().photons);
        break;
    case pmKdBalance: {
        float count = a.number("kdBalanceMaxPhotons");
        storeMeta(ParserInterface::metaTypeHint, "uint");
        float tolerance = s.kdBalanceBadSplitTolerance;
        if (a.more()) tolerance = a.number("kdBalanceBadSplitTolerance");
        char shown[32];
        // Shows the tolerance in force before this statement, because the store comes further
        // down.
        std::snprintf(shown, sizeof shown, "%g", static_cast<double>(s.kdBalanceBadSplitTolerance));
        storeMeta(ParserInterface::metaDefault, shown);
        if (a.storing()) {
            // Zero, negative values and fractions below 1 mean no limit and end up as -1, while
            // 5000 stays 5000. The upper test at 9.2e18 stays under the int64_t maximum, so the
            // cast cannot overflow.
            double c = count > 0.0f ? static_cast<double>(count) : 0.0;
            // No limit is stored as every bit set: the build then never tries the mean split.
            s.kdBalanceMaxPhotons = c >= 1.0 && c < 9.2e18 ? static_cast<int64_t>(c) : -1;
            s.kdBalanceBadSplitTolerance = tolerance;
        }
        break;
    }
    case pmKdOptimize: {
        bool v = a.flag(nullptr);
        if (a.storing()) s.kdOptimize = v;
        break;
    }
    case pmReset: {
        describeMaskHelp(*this);
        // Without a mask every bit is set, so all maps are freed.
        int mask = a.more() ? a.integer("mask") : -1;
        a.reset(mask);
        break;
    }
    case pmRender: {
        // 799 is 0x31F, the same bits the call below lets through: asking for nothing means all of
        // them, and other bits in a given mask are dropped, so 1025 becomes 1.
        int mask = a.more() ? a.integer("mapsMask") : 799;
        if (executing()) parseRender(nullptr, 1, mask & 0x31F);
        break;
    }
    case pmGlobalFlags:
        describeSearchFlags(*this);
        parseFlags(a, s.globalSearch.flags);
        a.refresh(PhotonFilters::staleGlobal);
        break;
    case pmCausticsFlags:
        describeSearchFlags(*this);
        parseFlags(a, s.causticsSearch.flags);
        a.refresh(PhotonFilters::staleCaustics);
        break;
    case pmPrecachedFlags:
        describeSearchFlags(*this);
        // The precached flags have a settings word of their own, but a change marks the global
        // filters stale, as the precached filter size does.
        parseFlags(a, s.precachedSearchWord);
        a.refresh(PhotonFilters::staleGlobal);
        break;
    default:
        break;
    }
}

void VornScriptParser::parseFg() {
    GiArgs a{*this};
    int id = get_enum(tokens().s_fg_cmds);
    if (!ok()) return;
    if (char const* help = fgHelp(id)) storeMeta(ParserInterface::metaDescription, help);
    ilum_tree_settings& t = a.ilum();
    auto pair = [&](char const* first, float& x, char const* second, float& y, bool clears) {
        // Dropping the cache comes first; the two values are then stored together, so a failing
        // second argument leaves the first setting unchanged too.
        if (clears) resetFg();
        float u = a.number(first);
        float v = a.number(second);
        if (a.storing()) {
            x = u;
            y = v;
        }
    };
    // Does not touch the cache: a branch whose value makes the cached data stale must call resetFg
    // itself, as fgGradientsNeighbour does.
    auto one = [&](float& x) {
        float v = a.number(nullptr);
        if (a.storing()) x = v;
    };
    auto scale = [&](int mode) {
        resetFg();
        float f = a.more() ? a.number("scaleFactor") : 1.0f;
        if (a.storing()) {
            // The mode says what the factor relates to: 0 for plain scale, 1 for the global photon
            // map, 2 for the precached one. A missing factor counts as 1.
            t.scaleMode = mode;
            t.scaleFactor = f;
        }
    };
    switch (id) {
    case fgGradients2:
        pair("gradientMinDistance", t.gradientMinDistance, "irr_brightdens", t.brightnessDensity, true);
        break;
    case fgGradients3:
        pair("irr_min_weight", t.minWeight, "irr_angle_dens", t.angularDensity, true);
        break;
    case fgGradients4:
        pair("gradientBackgroundHitDistance", t.gradientBackgroundHitDistance, "irr_normal_dist",
             t.normalDistance, true);
        break;
    case fgGradReload: {
        bool v = a.flag(nullptr);
        if (a.storing()) t.gradReload = v;
        break;
    }
    case fgGradSidethreshold:
        one(t.gradSidethreshold);
        break;
    case fgGradients: {
        resetFg();
        float maxDistance = a.number("gradientMaxDistance");
        float density = a.number("irr_spatial_dens");
        if (a.storing()) {
            // 0 means no upper distance and is stored as FLT_MAX, so later comparisons need no
            // special case.
            t.gradientMaxDistance = maxDistance == 0.0f ? FLT_MAX : maxDistance;
            t.spatialDensity = density;
        }
        break;
    }
    case fgGradientsNeighbour:
        resetFg();
        one(t.gradientsNeighbour);
        break;
    case fgIrradianceBlurGamma: {
        // Each sample weighs its radius to this power: beyond a few units the weights of usual
        // radii leave single precision (0 or infinite) and the cache's light turns black.
        float v = a.bounded(nullptr, "Irradiance blur gamma", -8.0, 8.0);
        // For example a radius of 0.001 to the power 8 is 1e-24, which a float still holds; to the
        // power 16 it would be 1e-48 and turn into 0.
        if (a.storing()) t.blurGamma = v;
        break;
    }
    case fgIrradianceBlur: {
        float online = a.number("online");
        // A blur below 1 is raised to 1, so 0.2 is stored as 1. The online value alone keeps the
        // cache; only a given offline value empties it.
        if (a.storing()) t.blurOnline = std::fmax(online, 1.0f);
        if (a.more()) {
            resetFg();
            float offline = a.number("offline");
            if (a.storing()) t.blurOffline = std::fmax(offline, 1.0f);
        }
        break;
    }
    case fgShowSamples:
    case fgShowCornerSamples: {
        // Both commands share this branch and one sample colour, so setting the colour for one
        // changes it for the other. Only the plain samples drop the cache.
        if (id == fgShowSamples) resetFg();
        bool v = a.flag(id == fgShowSamples ? "showFinalGatherSamples" : "showFinalGatherCornerSamples");
        rgb colour = t.showSamplesColor;
        if (a.more()) {
            setnum(colour);
            storeMeta(ParserInterface::metaName, "finalGatherSampleColor");
        }
        if (a.storing()) {
            (id == fgShowSamples ? t.showSamples : t.showCornerSamples) = v;
            t.showSamplesColor = colour;
        }
        break;
    }
    case fgGradientsFlags: {
        int v = a.integer(nullptr);
        if (a.storing()) t.gradientsFlags = v;
        break;
    }
    case fgRaysNMultiplier: {
        resetFg();
        int v = a.count("globalRayAvgN", "Final gather rays per cell", 0, AdaptiveVarianceInfo::countLimit);
        if (a.storing()) {
            sett().misc.raysNMultiplier = v;
            // The cells are worked out from the settings, so this has to follow the store above;
            // fgRays does the same.
            sc().updateFgCells();
        }
        break;
    }
    case fgIrrMissingBlur:
        one(t.missingBlur);
        break;
    case fgPixels: {
        // All five values are required, and none is stored until the last has been read. A
        // negative aa_multiplies is stored as 0.
        float pixel = a.number("pixel_multiplier");
        float aa = a.number("aa_multiplier");
        int aaCount = a.integer("aa_multiplies");
        float box = a.number("box_pixels_scale");
        float aniso = a.number("max_aniso");
        if (a.storing()) {
            t.pixelMultiplier = pixel;
            t.aaMultiplier = aa;
            t.aaMultiplies = aaCount < 0 ? 0 : aaCount;
            t.boxPixelScale = box;
            t.maxAnisotropy = aniso;
        }
        break;
    }
    case fgRays: {
        // The surfaces that gather copy the count when they are made: a later change reaches only
        // surfaces made after it.
        storeMeta(
            ParserInterface::metaDescription,
            "Sets final gather rays count. Give it before the surfaces that gather (diffuse models 20000 and "
            "40000, the 'stat' and photon map gathering surfaces): each takes the count in force when it is "
            "made, and a later change reaches only surfaces made after it.");
        resetFg();
        // These defaults apply to what the statement leaves out: 100 rays as both minimum and
        // maximum, with a variance threshold of 0.
        AdaptiveVarianceInfo defaults;
        defaults.defaults();
        defaults.minSamples = defaults.maxSamples = 100;
        defaults.varianceThreshold = 0.0f;
        // A gather of fewer than one ray is taken as one ray, as the gatherers take it.
        AdaptiveVarianceInfo rays = sett().misc.fgRays;
        parseRacc(*this, rays, 1, &defaults);
        // The check works on a copy, so leaving here keeps the ray count that was in force,
        // although the cache has already been dropped.
        if (!checkSampleMinimum(*this, rays, "Final gather rays")) break;
        if (executing() && ok()) sett().misc.fgRays = rays;
        if (executing()) sc().updateFgCells();
        break;
    }
    case fgTimeGradients:
        parseTimeWeights(a, sc().timeWindow().irradiance);
        break;
    case fgPmCorner: {
        resetFg();
        float distance = a.number("pmCornerDistance");
        int samples = a.integer("finalGatherCornerSamples");
        if (a.storing()) {
            t.cornerDistance = distance;
            t.cornerSamples = samples;
        }
        break;
    }
    case fgScale:
        scale(0);
        break;
    case fgScaleRelativeToGlobalPm:
        scale(1);
        break;
    case fgScaleRelativeToPrecachedPm:
        scale(2);
        break;
    case fgPrerender: {
        // Every pass samples the picture's grid again: their count is bounded by what a render
        // affords.
        float density = a.finite(nullptr, "Prerender density");
        int passes = 1;
        float growth = 0.0f;
        // Pass count and growth come as a pair: once a count is given, the growth must follow. A
        // density alone means one pass with no growth.
        if (a.more()) {
            passes = a.count(nullptr, "Prerender pass count", 0, maxPrerenderPasses);
            growth = a.finite(nullptr, "Prerender growth");
        }
        if (a.storing()) {
            sett().prerenderValue = density;
            sett().prerenderInt = passes;
            sett().prerenderFloat = growth;
        }
        break;
    }
    case fgReset:
        resetFg();
        break;
    case fgRender: {
        bool fgOnly = a.more() ? a.flag("fgOnly") : false;
        storeMeta(ParserInterface::metaDefault, fgOnly ? "1" : "0");
        // The fgOnly mask is the full one without the bits 0x201E; as the help text says, photon
        // maps are then not initialized.
        if (executing()) parseRender(nullptr, 1, fgOnly ? 0x4300 : 0x631E);
        break;
    }
    case fgRaysPresampled: {
        // A reference to the live settings, which parseRacc writes straight into. That is why the
        // old state and the defaults have to be copied before the call.
        AdaptiveVarianceInfo& r = sett().misc.fgRaysPresampled;
        bool wasOn = r.maxSamples != 0;
        AdaptiveVarianceInfo defaults = r;
        parseRacc(*this, r, 1, &defaults);
        // The cache is dropped only when presampling goes on or off: a maximum going from 0 to 64
        // empties it, from 64 to 128 does not.
        if (executing() && (r.maxSamples != 0) != wasOn) resetFg();
        break;
    }
    case fgPresample:
        // The cached geometry is cleared before the options are read, so it is gone even if one of
        // them fails.
        if (executing()) sc().photonData().clearPhotonGeomCaches(sc().sh());
        parseLightPresample(*this, sett().misc.fgPresample, 1, &sett().misc.fgPresample);
        break;
    case fgSave: {
        if (executing()) previewersNotify(0, 0);
        t_string name;
        get_string(name);
        storeMeta(ParserInterface::metaName, "gis_filename");
        // Without flags the low 16 bits are all set. The value in use, given or not, is then
        // recorded as the default: 65535 when none was given.
        int flags = a.more() ? a.integer("flags") : 0xFFFF;
        char shown[16];
        std::snprintf(shown, sizeof shown, "%d", flags);
        storeMeta(ParserInterface::metaDefault, shown);
        // The scene printed why; the statement fails so that the script does not go on as if
        // the cache were kept.
        if (executing() && !sc().saveGis(name.c_str(), flags)) {
            t_string message("GI file '");
            message += name.c_str();
            message += "' not saved";
            throwError(message.c_str());
        }
        break;
    }
    case fgLoad: {
        // Announced before the load, so previewers know of the change before the scene's data is
        // replaced.
        if (executing()) previewersNotify(changeGi, 0);
        t_string name;
        get_string(name);
        storeMeta(ParserInterface::metaName, "gis_filename");
        if (executing()) sc().loadGis(name.c_str(), *view());
        break;
    }
    default:
        break;
    }
}
