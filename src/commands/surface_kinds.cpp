// The readers of the surface kinds: one kind word and its arguments become one surface.
#include "commands/surface_kinds.h"

#include <cmath>

#include "commands/gather_copies.h"
#include "commands/group_objects.h"
#include "commands/shader_node_compile.h"
#include "core/rgb.h"
#include "commands/meshes_options_command.h"
#include "commands/settings_readers.h"
#include "script/number_range.h"
#include "script/script_tokens.h"
#include "shapes/adaptive_variance.h"
#include "core/t_string.h"
#include "gi/diffuse_creator.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "instance/vorn_script_parser.h"
#include "render/scene.h"
#include "surfaces/sss_data.h"
#include "surfaces/surface.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_final_gathered.h"
#include "surfaces/surface_occlusion.h"
#include "surfaces/surface_pm.h"
#include "surfaces/surface_radiosity.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_side_switch.h"
#include "surfaces/surface_sss.h"
#include "surfaces/surface_transparent.h"

namespace {

// Every flagged kind made here starts with the diffuse-weight bit.
const int initialFlags = SURFF_DIFFUSE_WEIGHT;

// Reads arguments one after another from the parser, so the order of calls in a kind's reader is
// the order of arguments in the script. The readers run whether or not the statement is executing,
// which lets a describing pass walk the same arguments. The value checks raise errors only while
// executing, and they leave it to the caller to stop.
class SurfaceArguments {
public:
    explicit SurfaceArguments(VornScriptParser& parser) : p(parser) {}

    Texture* texture() { return groupSymbolObject<Texture>(p, "Texture required"); }
    // The surface a filter is built around.
    Surface* surface() {
        Surface* s = groupSymbolObject<Surface>(p, "Surface required");
        // The nesting check needs a found surface, because nesting() is called on it, and it runs
        // only while executing. A chain with no room for one more surface around it gives null,
        // just as a missing surface does.
        if (s && p.executing() && !chainRoomLeft(p, s->nesting(), "Surfaces")) return nullptr;
        return s;
    }
    // Every number and colour of a surface is kept as 32-bit floats: one that is not finite as
    // such (not a number, or beyond the float range) would carry infinities into the picture.
    float number(const char* name = nullptr, const char* hint = nullptr) {
        // The value is tested after narrowing, not before: 1e39 is a finite double but becomes
        // infinity as a 32-bit float, so testing the double would let it through.
        double d = p.get_double();
        if (name) p.storeMeta(ParserInterface::metaName, name);
        if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
        float f = static_cast<float>(d);
        finite(std::isfinite(f));
        return f;
    }
    // Going through number() means the value passes through a float, so whole numbers are exact up
    // to 16777216; 16777217 would already arrive as 16777216.
    int integer(const char* name = nullptr) { return truncateToInt(number(name, _parse_subt_int)); }
    rgb colour(const char* name) {
        rgb c = p.get_rgb();
        p.storeMeta(ParserInterface::metaName, name);
        finite(c.isFinite());
        return c;
    }
    // The bitmap named next, its link recorded in the current group.
    Bitmap* bitmap() { return p.getBitmapLinkCurrentHolder(0x200, 0); }
    axis axes(const char* name) {
        axis a;
        p.setnum(a);
        p.storeMeta(ParserInterface::metaName, name);
        return a;
    }
    // A colour of 1, 3 or 4 components, its alpha dropped.
    rgb colourAnyLength() {
        // Only the three kept channels are tested, so an alpha that is not finite does not fail
        // the statement.
        rgba c = p.get_rgba();
        rgb out(c.r, c.g, c.b);
        finite(out.isFinite());
        return out;
    }
    // Fails the statement (once) when a value read is not finite.
    void finite(bool isFinite) {
        // Control returns to the reader after a bad value, and the reader carries on with it. A
        // reader that goes on to use the value tests p.ok() first.
        if (!isFinite && p.executing()) p.throwError("Surface values must be finite numbers");
    }
    // A number that must be above 0 for the surface to make sense; the message names it.
    bool positive(float value, const char* message) {
        // True also comes back when nothing is executing or an earlier error stands, so false
        // means that this very call raised the message and the caller should leave at once. Zero
        // is refused, and so is NaN, because the comparison is false for both.
        if (!p.executing() || !p.ok() || value > 0.0f) return true;
        p.throwError(message);
        return false;
    }
    // An optional flag: false when the statement ends before it.
    bool optionalBool(const char* name) {
        // The short circuit matters: number() must not run at the end of the statement, where
        // there is nothing to read. Whatever is not zero counts as true, so 0.5 sets the flag.
        bool value = p.notLineEnd() && number() != 0.0f;
        // The name, hint and default are stored whether or not a value was read, so the flag is
        // described even when the statement leaves it out.
        p.storeMeta(ParserInterface::metaName, name);
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
        p.storeMeta(ParserInterface::metaDefault, "0");
        return value;
    }
    // An optional integer: fallback when the statement ends before it.
    int optionalInteger(int fallback) {
        if (!p.notLineEnd()) return fallback;
        // Read as a double rather than through number(), so a long whole code is not rounded to
        // float precision on the way.
        double d = p.get_double();
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        return truncateToInt(d);
    }
    // The optional "minSamples", "maxSamples" and "stdDeviation" with the built-in defaults 100,
    // 100 and variance 0.
    AdaptiveVarianceInfo fixedSampling() {
        // Both copies start equal: out receives what the statement gives, and defaults tells
        // parseRacc what to fall back on. The render settings play no part, unlike in sampling()
        // below.
        AdaptiveVarianceInfo defaults;
        defaults.defaults();
        AdaptiveVarianceInfo out = defaults;
        parseRacc(p, out, 1, &defaults);
        return out;
    }
    // Readers test this after reading their arguments and before making objects, so a describing
    // pass allocates no surface and returns null.
    bool make() const { return p.executing(); }

private:
    VornScriptParser& p;
};

// All seven arguments are read before the test of make(), so that a describing pass records the
// whole list.
Surface* idsSurface(VornScriptParser& p, SurfaceArguments& a) {
    Surface* inner = a.surface();
    rgb surfaceId = a.colour("surface_id");
    rgb objectId = a.colour("object_id");
    int bufferFlags = a.integer("buffers_flags");
    int edgeFlags = a.integer("edge_flags");
    int alphaMode = a.integer("alpha_mode");
    float alphaValue = a.number("alpha_value");
    if (!a.make()) return nullptr;
    auto* s = makeInGroup<SurfaceExtraBuffersData>(p);
    if (!s) return nullptr;
    s->init(inner, surfaceId, objectId, bufferFlags);
    s->set_alpha_value(alphaValue);
    s->set_alpha_mode(static_cast<alpha_mode_enum>(alphaMode));
    // The mask keeps the low eight bits, which is what fits the unsigned char: 257 is stored as 1.
    // validate() runs after the store because it works on the stored value.
    s->extra.v = static_cast<unsigned char>(edgeFlags & 0xff);
    s->extra.validate();
    return s;
}

// The diffuse surface of a model code (the settings' model unless a code of 0 or more is given),
// made by the diffuse factory over the current group's allocator and the render settings.
Surface* diffuseSurface(VornScriptParser& p, SurfaceArguments& a) {
    // Built while describing only. The list of model codes comes from appendDiffuseModelLines, so
    // it is assembled at run time between the two fixed parts of the text.
    if (p.prototyper()) {
        t_string text("Diffuse surface lit as its model code says (the integer; without one, meshesOptions "
                      "diffuseModel's model). Global illumination comes from these codes:\n");
        appendDiffuseModelLines(text);
        text += "What they need: photon map codes (1xxxx, 2xxxx) need 'pm globalBuild <photons>'; the "
                "caustics flag "
                "(+1) needs 'pm causticsBuild <photons>'; final gathering (2xxxx, 3xxxx, 4xxxx) casts 'fg "
                "rays' per "
                "gather, and cached final gathering (+1000) keeps the gathers in the irradiance cache ('fg "
                "gradients', 'fg prerender'). 21001 (photon mapping, cached final gathering, caustics) gives "
                "direct "
                "light, indirect light and caustics; 0 gives direct light only.\n";
        p.storeMeta(ParserInterface::metaDescription, text.c_str());
    }
    Texture* t = a.texture();
    // Codes start at 0, so -1 stands for "not given". A negative code written in the script has
    // the same effect as leaving it out.
    int model = a.optionalInteger(-1);
    // Only a code given in the statement is checked here; the settings' own model is not passed
    // through this check.
    if (model >= 0 && !checkDiffuseModel(p, model)) return nullptr;
    if (!a.make()) return nullptr;
    ObjectHolder* group = p.currentHolder();
    if (!group) {
        p.throwError("No current object group");
        return nullptr;
    }
    wsettings const& settings = p.sett();
    // config, context and creator form a chain of addresses: creator takes the context and the
    // context points at config. They are locals, so their order of declaration keeps each one
    // alive for as long as the next one needs it.
    OsMeshConfig config(settings);
    MShaderCompileContext context(&group->content);
    context.config = &config;
    ShadedModelInfo info;
    info.ambientOcclusionColor = settings.osMesh.ambientOcclusionColor;
    info.ambientOcclusionDistance = settings.osMesh.ambientOcclusion;
    // A given code wins, so 0 selects model 0 rather than falling back; only a negative value
    // takes the settings' diffuseModel. The two occlusion values come from the settings in both
    // cases.
    info.model = model >= 0 ? model : settings.osMesh.diffuseModel;
    DiffuseCreator creator(&context);
    Surface* s = creator.newShaded(static_cast<Texture const*>(t), info);
    // The creator returns null for two reasons. When unavailable() is 0 or more it is the code
    // that could not be made, and the message quotes it; otherwise the failure is reported as lack
    // of memory.
    if (!s && creator.unavailable() >= 0) {
        t_string message("Diffuse model ");
        message += creator.unavailable();
        message += " is not available in this build";
        p.throwError(message.c_str());
    } else if (!s) {
        p.throwError(ParseError::NoMemory);
    }
    // The mask is worked out from info.model, the code really used, so a surface whose model came
    // from the settings is noted just like one whose code was written out.
    if (s) noteGatherCopy(p, DiffuseCreator::settingsCopied(info.model));
    return s;
}

// ------------------------------------------------------------------ global-illumination kinds

// The trailing sampling values; their defaults are the render settings' final-gather rays. The
// Uses bit of the rays, when the statement leaves them out and the surface copies the settings'.
AdaptiveVarianceInfo sampling(VornScriptParser& p, int* copied = nullptr) {
    // This has to be asked before parseRacc consumes the values. A statement that ends after the
    // texture gives usesRays; one that goes on with a single value, say 50, gives 0, even though
    // the remaining values may still come from the defaults.
    if (copied) *copied = p.notLineEnd() ? 0 : GatherSettingsCopy::usesRays;
    AdaptiveVarianceInfo out{};
    AdaptiveVarianceInfo defaults = p.sett().misc.fgRays;
    // The settings' rays are offered as defaults only while executing; otherwise parseRacc gets
    // null in their place.
    parseRacc(p, out, 1, p.executing() ? &defaults : nullptr);
    return out;
}

// "statd", "stat", "qStat", "qStatD" and "gStat": path-traced final gathering.
Surface* pathGatheredSurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    // These kinds store their own description here because kindHelp has no text for them. The
    // wording depends on two choices: the way of gathering and whether direct light is included.
    if (p.prototyper()) {
        bool direct = kind == surfaceStatd || kind == surfaceQStatD;
        t_string text(kind == surfaceGStat ? "Final gathering through the irradiance cache"
                      : kind == surfaceStatd || kind == surfaceStat
                          ? "Random path-traced final gathering"
                          : "Quasi-random path-traced final gathering");
        text +=
            direct
                ? ". Gives direct light of the lights and indirect light (what the gathered rays find); no "
                  "caustics map.\n"
                : ". Gives indirect light only (what the gathered rays find: luminous surfaces, the sky, lit "
                  "surfaces); the lights' direct light is not added, so a scene lit only by lights renders "
                  "black on it.\n";
        p.storeMeta(ParserInterface::metaDescription, text.c_str());
    }
    Texture* t = a.texture();
    int copied = 0;
    // sampling() sets copied as it reads, and the value is kept until the surface exists and can
    // be noted at the end.
    AdaptiveVarianceInfo rays = sampling(p, &copied);
    if (!a.make()) return nullptr;
    FinalGatherer* g;
    // Only gStat gathers through the gradient cache, and it takes three more values from the
    // render settings. The other four kinds share FgQstat; what sets them apart is put on the
    // surface as flags further down.
    if (kind == surfaceGStat) {
        SettingsFinalGather fg(p.sett());
        g = makeInGroup<FgIrradianceGradients>(p, rays, fg.gradientBackgroundHitDistance,
                                               fg.gradSidethreshold, fg.raysNMultiplier);
    } else {
        g = makeInGroup<FgQstat>(p, rays);
    }
    // The gatherer is made first because the surface takes its address, so a failed allocation has
    // to stop here.
    if (!g) return nullptr;
    auto* s = makeInGroup<SurfacePathFg>(p, static_cast<Texture const*>(t),
                                         static_cast<FinalGatherer const*>(g), 0x408200);
    if (!s) return nullptr;
    s->setFlags(SURFF_DIFFUSE_WEIGHT, 2);
    // The two flags tell the four kinds apart: statd sets direct and random, stat random only,
    // qStatD direct only, and qStat clears both. For gStat neither flag is touched, and they stay
    // as the constructor left them.
    if (kind != surfaceGStat) {
        bool direct = kind == surfaceStatd || kind == surfaceQStatD;
        bool random = kind == surfaceStatd || kind == surfaceStat;
        s->setFlags(SURFF_DIRECT, direct ? 1 : 0);
        s->setFlags(FGF_RANDOM, random ? 1 : 0);
    }
    // The cache values cannot be written in the statement, so gStat has usesCache set even when
    // its rays are given. With the rays left out as well, the mask is usesRays together with
    // usesCache.
    noteGatherCopy(p, copied | (kind == surfaceGStat ? GatherSettingsCopy::usesCache : 0));
    return s;
}

// The photon-map final-gather kinds: an irradiance-cache or quasi-random gatherer over a
// precomputed or baked approximation; the second kind of each pair adds caustics.
Surface* photonGatheredSurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    // Three choices are made independently from the kind: the gatherer (FgQstat for pmmc and
    // pmcmc), the approximation (baked for pmb and pmbc) and the caustics flag (pmc, pmcmc and
    // pmbc). Thus surfacePmcmcShaded is FgQstat over a precomputed approximation with caustics.
    Texture* t = a.texture();
    int copied = 0;
    AdaptiveVarianceInfo rays = sampling(p, &copied);
    if (!a.make()) return nullptr;
    // Two snapshots are taken from the settings: fg holds the cache values, used only by the
    // gradient gatherer, and ps holds the corner samples, which go to the surface for all six
    // kinds.
    SettingsFinalGather fg(p.sett());
    SettingsPhotonSurface ps(p.sett());
    bool qstat = kind == surfacePmmcShaded || kind == surfacePmcmcShaded;
    FinalGatherer* g;
    if (qstat)
        g = makeInGroup<FgQstat>(p, rays);
    else
        g = makeInGroup<FgIrradianceGradients>(p, rays, fg.gradientBackgroundHitDistance,
                                               fg.gradSidethreshold, fg.raysNMultiplier);
    GiAproxer* aprox;
    if (kind == surfacePmbShaded || kind == surfacePmbcShaded)
        aprox = makeInGroup<GiAproxerBaked>(p);
    else
        aprox = makeInGroup<GiAproxerPrecomputed>(p);
    // Both allocations have been tried by now, and one test covers them because the surface needs
    // both addresses.
    if (!g || !aprox) return nullptr;
    auto* s = makeInGroup<SurfacePmFg>(p, static_cast<Texture const*>(t), aprox,
                                       static_cast<FinalGatherer const*>(g), ps.cornerSamples, 0x408200);
    if (!s) return nullptr;
    // The map flags are added with OR, so those the constructor set remain. The caustics flag
    // follows as a separate step, for three of the kinds only.
    s->flags |= s->usesMap(nullptr);
    if (kind == surfacePmcShaded || kind == surfacePmcmcShaded || kind == surfacePmbcShaded)
        s->setFlags(SURFF_CAUSTICS, 1);
    // The corner samples have no argument in the statement, so their bit is set in every case. For
    // example, surfacePmmcShaded with its own rays notes usesCornerSamples alone, while
    // surfacePmShaded without rays notes all three bits.
    noteGatherCopy(p, copied | GatherSettingsCopy::usesCornerSamples |
                          (qstat ? 0 : GatherSettingsCopy::usesCache));
    return s;
}

// "pmLight": forward gathering from the emitters with the kind's own samples.
Surface* forwardLitSurface(VornScriptParser& p, SurfaceArguments& a, int) {
    // The rays go straight to the surface here, with no gatherer object between. Left out, they
    // come from the settings' final-gather rays, and copied notes that.
    Texture* t = a.texture();
    int copied = 0;
    AdaptiveVarianceInfo rays = sampling(p, &copied);
    if (!a.make()) return nullptr;
    Surface* s = makeInGroup<SurfacePmLight>(p, static_cast<Texture const*>(t), rays, 0x40c214);
    if (s) noteGatherCopy(p, copied);
    return s;
}

// Three kinds share one argument list of two textures and a size. The script gives the size last,
// whereas the constructors take it first.
Surface* radiositySurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    Texture* first = a.texture();
    Texture* second = a.texture();
    float size = a.number();
    if (!a.make()) return nullptr;
    Texture const* t1 = first;
    Texture const* t2 = second;
    if (kind == surfaceShSdEnergetic) return makeInGroup<SurfaceRadiosityDirect>(p, size, t1, t2);
    if (kind == surfaceShSdSmoothEnergetic) return makeInGroup<SurfaceRadiosityDirectSmooth>(p, size, t1, t2);
    // Reached by surfaceEnergetic, the one kind of the three in the table without a test of its
    // own above.
    return makeInGroup<SurfaceRadiosityBase>(p, size, t1, t2);
}

// The two optional values are nested, so value can be written only after flags: a statement with
// the size alone leaves both at 0, and one more number sets flags. The constructor takes them the
// other way round, value before mode.
Surface* nrgTestSurface(VornScriptParser& p, SurfaceArguments& a) {
    float size = a.number("size");
    int mode = 0;
    float value = 0.0f;
    if (p.notLineEnd()) {
        mode = a.integer("flags");
        p.storeMeta(ParserInterface::metaDefault, "0");
        if (p.notLineEnd()) {
            value = a.number("value");
            p.storeMeta(ParserInterface::metaDefault, "0");
        }
    }
    return a.make() ? makeInGroup<SurfaceNrgTest>(p, size, value, mode) : nullptr;
}

Surface* occlusionSurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    Texture* t = nullptr;
    // White is the colour a plain occlusion map is made with; only surfaceAmbientOcclusion reads a
    // texture and a colour to replace it.
    rgb colour(1.0f, 1.0f, 1.0f);
    if (kind == surfaceAmbientOcclusion) {
        t = a.texture();
        colour = a.colour("occlusionColor");
    }
    float maxDistance = a.number("maxDistance");
    int copied = 0;
    AdaptiveVarianceInfo rays = sampling(p, &copied);
    if (!a.make()) return nullptr;
    Surface* s = nullptr;
    // A distance of 0 or less selects the map without a distance. For surfaceOcclusionMap, 0
    // therefore makes SurfaceOcclusionMap, and 5 makes the normalized one with white and 5.
    if (kind == surfaceOcclusionMap && !(maxDistance > 0.0f)) {
        s = makeInGroup<SurfaceOcclusionMap>(p, rays);
    } else if (kind == surfaceOcclusionMap) {
        s = makeInGroup<SurfaceOcclusionMapNormalized>(p, rays, colour, maxDistance);
    } else {
        // The normalized map does not become the result here but serves as the gatherer of a
        // SurfaceFinalGathered, which carries the texture. It has to exist before the surface that
        // refers to it.
        auto* occlusion = makeInGroup<SurfaceOcclusionMapNormalized>(p, rays, colour, maxDistance);
        if (!occlusion) return nullptr;
        s = makeInGroup<SurfaceFinalGathered>(p, static_cast<Texture const*>(t),
                                              static_cast<FinalGatherer const*>(occlusion), 0x408200);
    }
    if (s) noteGatherCopy(p, copied);
    return s;
}

Surface* approximatedSurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    Texture* t = a.texture();
    if (!a.make()) return nullptr;
    // Both branches are cast to the base class because the conditional operator needs one common
    // type, and the two approximators are different classes.
    GiAproxer* aprox = kind == surfacePmBaked ? static_cast<GiAproxer*>(makeInGroup<GiAproxerBaked>(p))
                                              : static_cast<GiAproxer*>(makeInGroup<GiAproxerPrecomputed>(p));
    if (!aprox) return nullptr;
    Surface* s = makeInGroup<SurfacePmAprox>(p, static_cast<Texture const*>(t), aprox, 0x408200);
    // Recomputing the flags fills in the maps the approximator reads, so that photons are stored
    // on the surface and those maps get built.
    if (s) s->setFlags(0, 1);
    return s;
}

// The first two kinds stop after the texture and return, so only surfacePmUnfiltered goes on to
// look for a scale.
Surface* photonMapViewSurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    Texture* t = a.texture();
    Texture const* tc = t;
    if (kind == surfaceCShaded)
        return a.make() ? makeInGroup<SurfaceDiffuseShadedCaustics>(p, tc, 0x408202) : nullptr;
    if (kind == surfacePmDirect) return a.make() ? makeInGroup<SurfacePmDirect>(p, tc, 0x408201) : nullptr;
    // "pmUnfiltered": the footprint scale is twice the script's.
    float scale = 1.0f;
    // Without an argument the scale stays 1 and the surface receives 2; a written 0.5 makes it
    // receive 1.
    if (p.notLineEnd()) {
        scale = a.number("scale");
        p.storeMeta(ParserInterface::metaDefault, "1");
    }
    return a.make() ? makeInGroup<SurfacePmDirectUnfiltered>(p, tc, 0x408201, 2.0f * scale) : nullptr;
}

Surface* nrgShadedSurface(VornScriptParser& p, SurfaceArguments& a, int) {
    Texture* t = a.texture();
    float size = a.number("divisionSize");
    return a.make() ? makeInGroup<SurfaceNrgShaded>(p, size, static_cast<Texture const*>(t)) : nullptr;
}

// nrgTestSurface has no use for a kind; this wrapper gives it the signature that the table below
// requires.
Surface* nrgTestKind(VornScriptParser& p, SurfaceArguments& a, int) {
    return nrgTestSurface(p, a);
}

// The kinds of global illumination and what reads and makes each.
struct GiKind {
    // The key of the row. It is also handed back to make, because several rows share one reader
    // that has to tell its kinds apart.
    int kind;
    Surface* (*make)(VornScriptParser& p, SurfaceArguments& a, int kind);
};
// This table serves both dispatch and recognition: readAndMake calls through it, and giSurfaceKind
// and surfaceKindBuilt ask it whether a kind exists. One new row is therefore enough to add a kind
// of this group, provided that readAndMake has no case for it, since the cases come first.
const GiKind giKinds[] = {
    {surfaceNrgTest, nrgTestKind},
    {surfaceEnergetic, radiositySurface},
    {surfaceShSdEnergetic, radiositySurface},
    {surfaceShSdSmoothEnergetic, radiositySurface},
    {surfaceStatd, pathGatheredSurface},
    {surfaceStat, pathGatheredSurface},
    {surfaceQStat, pathGatheredSurface},
    {surfaceQStatD, pathGatheredSurface},
    {surfaceGStat, pathGatheredSurface},
    {surfacePmcShaded, photonGatheredSurface},
    {surfacePmShaded, photonGatheredSurface},
    {surfacePmmcShaded, photonGatheredSurface},
    {surfacePmcmcShaded, photonGatheredSurface},
    {surfacePmbShaded, photonGatheredSurface},
    {surfacePmbcShaded, photonGatheredSurface},
    {surfacePmPrecached, approximatedSurface},
    {surfacePmBaked, approximatedSurface},
    {surfaceCShaded, photonMapViewSurface},
    {surfacePmDirect, photonMapViewSurface},
    {surfacePmUnfiltered, photonMapViewSurface},
    {surfacePmLight, forwardLitSurface},
    {surfaceNrgShaded, nrgShadedSurface},
    {surfaceOcclusionMap, occlusionSurface},
    {surfaceAmbientOcclusion, occlusionSurface},
};

GiKind const* giKind(int kind) {
    // The first matching row wins. Null means the kind is not one of global illumination, and both
    // callers rely on that.
    for (GiKind const& k : giKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// ------------------------------------------------------------------ layered and translucent kinds

// Entries of a hybrid are counted in 16 bits.
constexpr size_t hybridEntryLimit = 0xFFFF;

// The deepest chain among the surfaces, checked against the nesting room a surface built around
// them has.
bool entriesFit(VornScriptParser& p, Surface* const* s, size_t n) {
    // Only the maximum counts, since the entries lie side by side: nestings of 2, 5 and 3 are
    // checked as 5. An empty list is checked as 0.
    int deepest = 0;
    for (size_t i = 0; i < n; i++) {
        // A surface repeated right after itself is not measured twice. A repeat further along is
        // measured again, which leaves the maximum as it was.
        if (i > 0 && s[i] == s[i - 1]) continue;
        int nesting = s[i]->nesting();
        if (nesting > deepest) deepest = nesting;
    }
    return chainRoomLeft(p, deepest, "Surfaces");
}

// "hybrid" and "fHybrid": a section of surfaces and a section of weights, entry by entry.
Surface* weightedHybrid(VornScriptParser& p, SurfaceArguments& a, int kind) {
    // Only fHybrid reads an index. The plain kind gets 1, which passes the check below and is not
    // used afterwards.
    float ior = kind == surfaceFHybrid ? a.number("ior") : 1.0f;
    if (!a.positive(ior, "Index of refraction must be above 0")) return nullptr;
    // The symbols of the first section remain in p.symbolCores, and only their count comes back.
    // They have to be picked up before the next section is read.
    size_t n = p.getSymbolsVarlen(0);
    if (!p.ok()) return nullptr;
    // The weights go to another stack; the surfaces are taken out of theirs first.
    Surface** surfaces = nullptr;
    if (a.make() && n > 0) {
        // 65535 entries are accepted and 65536 are not. The test comes before the allocation, so
        // the size multiplied below stays bounded as well.
        if (n > hybridEntryLimit) {
            p.throwError("Too many surfaces in a hybrid");
            return nullptr;
        }
        surfaces = static_cast<Surface**>(groupStorage(p, sizeof(Surface*) * n, alignof(Surface*)));
        if (!surfaces) return nullptr;
        for (size_t i = 0; i < n; i++) {
            // Cleared first so that the slot is never read uninitialised. A conversion that fails
            // and one that succeeds with null both end as a type mismatch, so later code can call
            // nesting() on each entry.
            surfaces[i] = nullptr;
            if (!p.symbolCores.items[i]->get(surfaces[i], nullptr) || !surfaces[i]) {
                p.throwError(ParseError::TypeMismatch);
                return nullptr;
            }
        }
    }
    // Read even when nothing is executing, so that the parser gets past the second section. The
    // test after it ends a describing pass.
    size_t m = p.getDoubleVarlen();
    if (!a.make() || !p.ok()) return nullptr;
    // From here on one index serves both lists: three surfaces with two weights stop here, so
    // p.numbers is not read past its count below.
    if (n != m) {
        p.throwError("Surface list length does not match weights list length");
        return nullptr;
    }
    for (size_t i = 0; i < n; i++) {
        // The weights are still doubles but are stored as floats, so it is the narrowed value that
        // is tested. The check of p.ok() in the loop stops at the first bad one.
        a.finite(std::isfinite(static_cast<float>(p.numbers.items[i])));
        if (!p.ok()) return nullptr;
    }
    // Runs after the checks on the lists, when each of the n pointers is known not to be null. For
    // an empty hybrid surfaces is null, but the loop does not touch it.
    if (!entriesFit(p, surfaces, n)) return nullptr;
    if (kind == surfaceHybrid) {
        auto* h = makeInGroup<SurfaceHybrid>(p);
        // An empty hybrid still asks for room for one entry, so the request never has size zero
        // and a null result can be taken as a failure.
        auto* e = static_cast<SurfaceHybridPercentEntry*>(groupStorage(
            p, sizeof(SurfaceHybridPercentEntry) * (n ? n : 1), alignof(SurfaceHybridPercentEntry)));
        if (!h || !e) return nullptr;
        for (size_t i = 0; i < n; i++)
            e[i] = SurfaceHybridPercentEntry{surfaces[i], static_cast<float>(p.numbers.items[i])};
        // The array is filled and attached before initEntries, which is told only how many entries
        // there are; init() comes last.
        h->entries = e;
        h->initEntries(static_cast<int>(n));
        h->init();
        return h;
    }
    auto* h = makeInGroup<SurfaceFresnelHybrid>(p);
    auto* e = static_cast<SurfaceHybridFresnelPercentEntry*>(
        groupStorage(p, sizeof(SurfaceHybridFresnelPercentEntry) * (n ? n : 1),
                     alignof(SurfaceHybridFresnelPercentEntry)));
    if (!h || !e) return nullptr;
    // One weight per entry: it follows the Fresnel reflectance; there is no fixed share.
    for (size_t i = 0; i < n; i++)
        e[i] = SurfaceHybridFresnelPercentEntry{surfaces[i], static_cast<float>(p.numbers.items[i]), 0.0f};
    h->entries = e;
    // The index is stored before the two init calls, so the surface is complete when they run.
    h->ior = ior;
    h->initEntries(static_cast<int>(n));
    h->init();
    return h;
}

// "mltHybrid": a count, then that many groups of surface, "probability" and "brdf".
Surface* pathHybrid(VornScriptParser& p, SurfaceArguments& a) {
    int n = a.integer();
    // The negative case is tested before the cast, because -1 turned into size_t would be a huge
    // count. Zero is allowed and makes a hybrid without entries.
    if (a.make() && p.ok() && (n < 0 || static_cast<size_t>(n) > hybridEntryLimit)) {
        t_string message("Entry count must be between 0 and ");
        message += static_cast<int>(hybridEntryLimit);
        p.throwError(message.c_str());
        return nullptr;
    }
    s_mlthybrid::surface_desc* entries = nullptr;
    if (a.make() && n > 0) {
        entries = static_cast<s_mlthybrid::surface_desc*>(
            groupStorage(p, sizeof(s_mlthybrid::surface_desc) * static_cast<size_t>(n),
                         alignof(s_mlthybrid::surface_desc)));
        if (!entries) return nullptr;
        // groupStorage returns raw memory, so each entry is constructed in place before its fields
        // are assigned.
        for (int i = 0; i < n; i++)
            new (&entries[i]) s_mlthybrid::surface_desc;
    }
    // The loop also runs while nothing is executing; entries is null then, and the values are read
    // and dropped. It stops at the first error, so a long count does not go on reading from a
    // failed statement.
    for (int i = 0; i < n && p.ok(); i++) {
        Surface* s = a.surface();
        float probability = a.number("probability");
        float brdf = a.number("brdf");
        if (entries) {
            entries[i].surface = s;
            entries[i].probability = probability;
            entries[i].brdf = brdf;
        }
    }
    if (!a.make() || !p.ok()) return nullptr;
    auto* h = makeInGroup<s_mlthybrid>(p);
    if (!h) return nullptr;
    // With a count of 0, entries is still null here and init receives null and 0.
    h->init(entries, n);
    return h;
}

// "btHybrid": the texture's red channel blends the first (transparent) surface with the second.
Surface* transparencyHybrid(VornScriptParser& p, SurfaceArguments& a) {
    Texture* t = a.texture();
    Surface* first = a.surface();
    Surface* second = a.surface();
    // p.ok() is tested too because the readers go on after an error, and a surface that failed to
    // read must not reach the entries.
    if (!a.make() || !p.ok()) return nullptr;
    auto* h = makeInGroup<SurfaceTransparencyHybrid>(p);
    auto* e = static_cast<SurfaceHybridEntry*>(
        groupStorage(p, sizeof(SurfaceHybridEntry) * 2, alignof(SurfaceHybridEntry)));
    if (!h || !e) return nullptr;
    e[0].surface = first;
    e[1].surface = second;
    // The two entries are filled and attached first, then the texture is set up, and initEntries
    // with the count of 2 comes last.
    h->entries = e;
    h->initRedHybrid(t, 0, 1, 1);
    h->initEntries(2);
    return h;
}

// A mean free path of every channel above 0 and finite; the message names the colour.
bool meanFreePaths(VornScriptParser& p, rgb const& c, const char* message) {
    // Keeps the contract of positive(): true when nothing is executing or an error already stands,
    // false only when this call raises the message.
    if (!p.executing() || !p.ok()) return true;
    // One bad channel is enough: (1, 0.5, 0) is refused. Finiteness is tested separately because
    // infinity passes the comparisons with 0.
    if (c.r > 0.0f && c.g > 0.0f && c.b > 0.0f && c.isFinite()) return true;
    p.throwError(message);
    return false;
}

// A count of samples from 0 to the limit of adaptive sampling.
bool sampleCount(VornScriptParser& p, int n, const char* name) {
    // Both ends are allowed. The name opens the message, which then reads like "Light samples must
    // be between 0 and" followed by the limit.
    if (!p.executing() || !p.ok() || (n >= 0 && n <= AdaptiveVarianceInfo::countLimit)) return true;
    t_string message(name);
    message += " must be between 0 and ";
    message += static_cast<int>(AdaptiveVarianceInfo::countLimit);
    p.throwError(message.c_str());
    return false;
}

// Carries two of the settings' error values over into the dipole set. sssErr1 is not part of it;
// the callers pass that one to the surface separately.
sss_dipole_set dipolesOf(wsettings const& s) {
    sss_dipole_set d;
    d.realMin = s.sssErr3;
    d.virtualMin = s.sssErr4;
    return d;
}

// "sss", "gisst" and "sst".
Surface* scatteringSurface(VornScriptParser& p, SurfaceArguments& a, int kind) {
    // The first three arguments are common to all three kinds. After them sss reads a texture and
    // an inner surface, while the other two read two counts, a radius and a texture.
    rgb s = a.colour("s");
    rgb ab = a.colour("a");
    float n = a.number("n");
    if (kind == surfaceSss) {
        Texture* t = a.texture();
        Surface* inner = a.surface();
        // The checks come after all the reads, so the argument list is complete in every mode.
        // They are joined with ||, so the first failure ends the chain and one message is raised.
        if (!meanFreePaths(p, s, "Scattering mean free paths must be above 0") ||
            !meanFreePaths(p, ab, "Absorption mean free paths must be above 0") ||
            !a.positive(n, "Index of refraction must be above 0"))
            return nullptr;
        if (!a.make() || !p.ok()) return nullptr;
        wsettings const& w = p.sett();
        // The cache is taken from p.sc() and handed over; the surface is not given one of its own
        // making here.
        return makeInGroup<SurfaceSubSurfaceScatteringCached>(p, p.sc().scatteringCache(), s, ab, n,
                                                              static_cast<Texture const*>(t), inner,
                                                              w.sssErr1, dipolesOf(w));
    }
    int lights = a.integer("smp");
    int photons = a.integer("pht");
    float radius = a.number("pmr");
    Texture* t = a.texture();
    if (!meanFreePaths(p, s, "Scattering mean free paths must be above 0") ||
        !meanFreePaths(p, ab, "Absorption mean free paths must be above 0") ||
        !a.positive(n, "Index of refraction must be above 0") || !sampleCount(p, lights, "Light samples") ||
        !sampleCount(p, photons, "Photon samples"))
        return nullptr;
    if (!a.make() || !p.ok()) return nullptr;
    wsettings const& w = p.sett();
    // Both remaining kinds become the same class, and this pointer is the difference: gisst gets a
    // gradient gatherer built from the render settings, and sst leaves it null.
    FgIrradianceGradients const* g = nullptr;
    if (kind == surfaceGisst) {
        g = makeInGroup<FgIrradianceGradients>(p, SettingsFinalGather(w));
        if (!g) return nullptr;
    }
    // The error bound, the dipoles and the recursion limit come from the settings as they stand
    // when the statement runs; the statement has no arguments for them.
    return makeInGroup<SurfaceScatteringSingleTerm>(p, g, s, ab, n, lights, photons, t, radius, w.sssErr1,
                                                    dipolesOf(w), w.rays.recurseMax);
}

// One line of help for the kinds a first scene reaches for: what each shows.
const char* kindHelp(int kind) {
    // Null means there is no text, and the caller then stores no description. diffuseSurface and
    // pathGatheredSurface write their own, for kinds that are not listed here.
    switch (kind) {
    case surfaceMetalic:
        return "A perfect white mirror: shows what lies in the mirror direction, untinted. Takes no "
               "arguments; a tinted metal is filterMetalic.";
    case surfaceFilterMetalic:
        return "A mirror tinted by the texture: the reflection times the texture's colour (gold, copper).";
    case surfaceGlass2:
        return "One face of a glass body of this index of refraction (1.5 for glass): reflects and "
               "refracts; a ray that enters leaves the body at the next glass2 face behind, so a pane "
               "of glass needs two faces.";
    case surfaceReflect:
        return "Highlights of the scene's lights only (Phong, this exponent: larger is smaller and "
               "sharper); reflects nothing of the scene. In a hybrid over a diffuse surface: plastic.";
    case surfaceStatReflect:
    case surfaceQStatReflect:
        return "Glossy reflection of the scene, traced around the mirror direction (this exponent: "
               "larger is blurrier, 0 a mirror); the lights themselves add no highlight (qStatDReflect "
               "adds them).";
    case surfaceQStatDReflect:
        return "Glossy reflection of the scene, traced around the mirror direction (this exponent: "
               "larger is blurrier, 0 a mirror), with the highlights of the scene's lights.";
    case surfaceHybrid:
        return "The surfaces in the first list, each weighted by the number of the second list, summed: "
               "hybrid {base, coat}, {1, 0.2}.";
    case surfaceZeroTransparent2:
        return "Fully transparent: every ray goes on unchanged, as if no surface were there (an "
               "opening, a portal's pane).";
    default:
        return nullptr;
    }
}

// Each case reads its arguments in script order and makes the surface only while executing. Null
// can mean that the statement was only described, that an error was raised or that nothing could
// be made; parseSurface sorts these out, so a case may simply return null.
Surface* readAndMake(VornScriptParser& p, int kind) {
    SurfaceArguments a(p);
    if (p.prototyper())
        if (const char* text = kindHelp(kind)) p.storeMeta(ParserInterface::metaDescription, text);
    switch (kind) {
    case surfaceDiffuse:
        return diffuseSurface(p, a);
    case surfaceMetalic:
        return a.make() ? makeInGroup<SurfaceMirror>(p, initialFlags) : nullptr;
    case surfaceShaded: {
        Texture* t = a.texture();
        return a.make() ? makeInGroup<SurfaceDiffuseShaded>(p, static_cast<Texture const*>(t), initialFlags)
                        : nullptr;
    }
    case surfaceDefault:
        return a.make() ? makeInGroup<SurfaceDefault>(p, initialFlags) : nullptr;
    case surfaceFromShader:
        // The whole argument list is left to surfaceFromShaderNode, which gets the parser itself
        // rather than the argument reader.
        return surfaceFromShaderNode(p);
    case surfaceBump: {
        // The script order is surface, texture, depth; the depth has no name stored for it.
        Surface* inner = a.surface();
        Texture* t = a.texture();
        float depth = a.number();
        return a.make() ? makeInGroup<SurfaceBumpMap>(p, inner, static_cast<Texture const*>(t), depth)
                        : nullptr;
    }
    case surfaceBlack:
        return a.make() ? makeInGroup<s_black>(p) : nullptr;
    case surfaceGlass2: {
        float ior = a.number();
        if (!a.positive(ior, "Index of refraction must be above 0")) return nullptr;
        // No index texture: the number is the index.
        return a.make()
                   ? makeInGroup<SurfaceGlass>(p, initialFlags, static_cast<Texture const*>(nullptr), ior)
                   : nullptr;
    }
    case surfaceFilterMetalic: {
        Texture* t = a.texture();
        return a.make() ? makeInGroup<SurfaceTexturedMirror>(p, static_cast<Texture const*>(t), initialFlags)
                        : nullptr;
    }
    case surfaceFilter: {
        Surface* inner = a.surface();
        Texture* t = a.texture();
        // The constructor takes a char, so the flag is turned into 1 or 0; left out, it is 0.
        char alpha = a.optionalBool("alpha") ? 1 : 0;
        return a.make() ? makeInGroup<SurfaceTextureFilter>(p, inner, static_cast<Texture const*>(t), alpha)
                        : nullptr;
    }
    case surfaceColor: {
        // Describing shows no argument.
        if (!a.make()) return nullptr;
        Texture* t = a.texture();
        return a.make() ? makeInGroup<SurfaceColored>(p, static_cast<Texture const*>(t)) : nullptr;
    }
    case surfaceDispGlass2: {
        float base = a.number();
        // The change may be negative, and so the far end is checked as well: 1.5 with -0.4 ends at
        // 1.1 and passes, while 1.5 with -1.5 ends at 0 and is refused.
        float change = a.number();
        int samples = a.integer();
        // The index runs from base to base + change across the spectrum: above 0 throughout.
        if (!a.positive(base, "Index of refraction must be above 0") ||
            !a.positive(base + change, "Index of refraction must be above 0"))
            return nullptr;
        // At least one wavelength is needed. The test is made while executing only, so a
        // describing pass is not refused for its placeholder value.
        if (a.make() && (samples < 1 || samples > SurfaceGlassDispersive::samplesLimit)) {
            t_string message("Wavelength sample count must be between 1 and ");
            message += static_cast<int>(SurfaceGlassDispersive::samplesLimit);
            p.throwError(message.c_str());
            return nullptr;
        }
        return a.make() ? makeInGroup<SurfaceGlassDispersive>(p, base, change, samples) : nullptr;
    }
    case surfaceReflect: {
        // An exponent of exactly 0 is accepted. The condition below is written as a negated
        // comparison, so NaN is refused along with negative values.
        float exponent = a.number();
        // A negative exponent makes the highlight grow without bound away from the mirror direction.
        if (a.make() && !(exponent >= 0.0f)) {
            p.throwError("Specular exponent must be 0 or more");
            return nullptr;
        }
        return a.make() ? makeInGroup<SurfaceSpecular>(p, exponent) : nullptr;
    }
    case surfaceDReflect: {
        // The surface is given a width, not the script's exponent. The three stat kinds and blur2
        // below use the same transform, so one script value means the same width in all of them.
        float width = SurfaceBlurringFilter::transform(a.number("exponent"));
        return a.make()
                   ? makeInGroup<s_dreflect>(p, initialFlags, static_cast<Texture const*>(nullptr), width)
                   : nullptr;
    }
    case surfaceStatReflect:
    case surfaceQStatReflect:
    case surfaceQStatDReflect: {
        float width = SurfaceBlurringFilter::transform(a.number("exponent"));
        // The fallback values are built in and nothing is copied from the render settings, which
        // is why no gather copy is noted for these kinds.
        AdaptiveVarianceInfo sampling = a.fixedSampling();
        if (!a.make()) return nullptr;
        auto* s = makeInGroup<s_astatreflect>(p, initialFlags, static_cast<Texture const*>(nullptr), width,
                                              sampling);
        if (!s) return nullptr;
        // One class serves three kinds, told apart by two flags: qStatDReflect sets direct,
        // statReflect sets random, and qStatReflect clears both.
        s->setFlags(s_astatreflect::FLAG_DIRECT, kind == surfaceQStatDReflect ? 1 : 0);
        s->setFlags(s_astatreflect::FLAG_RANDOM, kind == surfaceStatReflect ? 1 : 0);
        return s;
    }
    case surfaceBlur2: {
        Surface* inner = a.surface();
        float width = SurfaceBlurringFilter::transform(a.number());
        // This flag is required, unlike those read with optionalBool; a nonzero number turns it
        // on.
        bool accurate = a.number("accurateReflection", _parse_subt_bool) != 0.0f;
        AdaptiveVarianceInfo sampling = a.fixedSampling();
        return a.make() ? makeInGroup<SurfaceBlurringFilter>(
                              p, inner, sampling, static_cast<Texture const*>(nullptr), width, accurate)
                        : nullptr;
    }
    case surfaceLight: {
        Texture* t = a.texture();
        bool twoSided = a.optionalBool("doubleSided");
        if (!a.make()) return nullptr;
        auto* s = makeInGroup<SurfaceLightEmission>(p, initialFlags);
        // init gives the new surface its texture and its sidedness. It is skipped when the
        // allocation failed, and the null is then passed on.
        if (s) s->init(0.0f, t, twoSided ? 1 : 0);
        return s;
    }
    case surfaceShadeMap:
    case surfaceReflectMap: {
        Texture* t = a.texture();
        Bitmap* b = a.bitmap();
        // Both map kinds also need p.ok(), so an error raised while reading the texture or the
        // bitmap ends here. The script gives the texture first, the constructors take the bitmap
        // first.
        if (!a.make() || !p.ok()) return nullptr;
        if (kind == surfaceShadeMap)
            return makeInGroup<s_shademap>(p, static_cast<Bitmap const*>(b), static_cast<Texture const*>(t));
        return makeInGroup<s_reflectmap>(p, static_cast<Bitmap const*>(b), static_cast<Texture const*>(t));
    }
    case surfaceEnvMap: {
        axis orientation = a.axes("ori");
        Bitmap* b = a.bitmap();
        if (!a.make() || !p.ok()) return nullptr;
        return makeInGroup<s_envmap>(p, orientation, static_cast<Bitmap const*>(b));
    }
    case surfaceCell: {
        // The script mixes colours and numbers, while the constructor takes the five colours first
        // and then the five numbers. Neighbouring parameters share a type, so a swapped pair would
        // still compile; keep the names matched when changing this.
        rgb up = a.colour("upc");
        float upT = a.number("upt");
        rgb mid = a.colour("midc");
        float lowT = a.number("lowt");
        rgb low = a.colour("lowc");
        rgb shadow = a.colour("shadc");
        float shadowT = a.number("shadt");
        rgb border = a.colour("bordc");
        float borderT = a.number("bordt");
        float highT = a.number("hight");
        return a.make() ? makeInGroup<SurfaceToonShader>(p, up, mid, low, shadow, border, upT, lowT, shadowT,
                                                         borderT, highT)
                        : nullptr;
    }
    case surfaceDist:
        // The same class as surfaceDist3, with its scale fixed at 1 and its offset at 0.
        return a.make() ? makeInGroup<s_dist3>(p, 1.0f, 0.0f) : nullptr;
    case surfaceDist2:
        return a.make() ? makeInGroup<s_dist2>(p) : nullptr;
    case surfaceDist3: {
        float scale = a.number();
        float offset = a.number();
        return a.make() ? makeInGroup<s_dist3>(p, scale, offset) : nullptr;
    }
    case surfaceNormal:
        return a.make() ? makeInGroup<SurfaceNormalColored>(p) : nullptr;
    case surfaceWireNormal:
        return a.make() ? makeInGroup<SurfaceWireFrame>(p) : nullptr;
    case surfaceUvColors:
        return a.make() ? makeInGroup<SurfaceUvColors>(p) : nullptr;
    case surfaceCosColor: {
        Texture* t = a.texture();
        return a.make() ? makeInGroup<s_coscolor>(p, static_cast<Texture const*>(t)) : nullptr;
    }
    case surfaceDSide: {
        // Both sides show the one surface; the back sees its hits turned round.
        Surface* inner = a.surface();
        // Without an inner surface there is nothing to put on either side, so the case leaves
        // before making the switch.
        if (!a.make() || !inner) return nullptr;
        auto* s = makeInGroup<SurfaceSideFlipSwitch>(p);
        if (!s) return nullptr;
        // Unlike the hybrids, no array is attached here: initEntries(2) comes first, and the
        // entries are filled afterwards.
        s->initEntries(2);
        for (int i = 0; i < 2; i++) {
            s->entries[i].surface = inner;
            // Called once the entry's surface is set, and once for each side even though both hold
            // the same surface.
            s->preprocessEntry(i, inner);
        }
        return s;
    }
    case surfaceTransparent: {
        rgb distance = a.colourAnyLength();
        return a.make() ? makeInGroup<SurfaceTransparentVolumeColor>(p, distance) : nullptr;
    }
    case surfaceGlassTransparent2: {
        float ior = a.number();
        rgb distance = a.colourAnyLength();
        // Checked after both arguments are read, so the absorption colour is still part of the
        // description.
        if (!a.positive(ior, "Index of refraction must be above 0")) return nullptr;
        return a.make() ? makeInGroup<SurfaceGlassVolumeColor>(p, initialFlags, ior, distance) : nullptr;
    }
    case surfaceSTransparent: {
        Texture* t = a.texture();
        return a.make() ? makeInGroup<s_stransparent>(p, static_cast<Texture const*>(t)) : nullptr;
    }
    case surfaceGlassTransparentText2: {
        float ior = a.number("n");
        // The falloff and the step each have a check of their own below, with the texture read
        // between them. The first failing check raises its message and the rest are skipped.
        float falloff = a.number("f");
        Texture* t = a.texture();
        float step = a.number("spd");
        if (!a.positive(ior, "Index of refraction must be above 0") ||
            !a.positive(falloff, "Falloff distance must be above 0") ||
            !a.positive(step, "Step length must be above 0"))
            return nullptr;
        return a.make() ? makeInGroup<SurfaceGlassVolumeTexture>(p, initialFlags, ior, falloff,
                                                                 static_cast<Texture const*>(t), step)
                        : nullptr;
    }
    case surfaceZeroTransparent2:
        return a.make() ? makeInGroup<SurfaceZeroTransparent>(p) : nullptr;
    case surfaceNoCC: {
        Surface* inner = a.surface();
        return a.make() ? makeInGroup<SurfaceCausticsCauseDisable>(p, inner) : nullptr;
    }
    case surfaceIds:
        return idsSurface(p, a);
    case surfaceHybrid:
    case surfaceFHybrid:
        return weightedHybrid(p, a, kind);
    case surfaceMltHybrid:
        return pathHybrid(p, a);
    case surfaceBtHybrid:
        return transparencyHybrid(p, a);
    case surfaceSss:
    case surfaceGisst:
    case surfaceSst:
        return scatteringSurface(p, a, kind);
    default: {
        // Kinds without a case of their own are looked up in the table, and the row gets the kind
        // back because its reader may serve several.
        if (GiKind const* k = giKind(kind)) return k->make(p, a, kind);
        // "fresnel" has no surface.
        p.throwError(ParseError::UnknownSymbol);
        return nullptr;
    }
    }
}

} // namespace

bool giSurfaceKind(int kind) {
    // Makes membership of the table visible outside this file without exposing the table itself.
    return giKind(kind) != nullptr;
}

bool surfaceKindBuilt(int kind) {
    // This list repeats the cases of readAndMake and has to be kept in step with them. Kinds of
    // the table need no line here, as the default asks for them. surfaceFresnel counts as known
    // although reading it fails.
    switch (kind) {
    case surfaceDiffuse:
    case surfaceMetalic:
    case surfaceShaded:
    case surfaceDefault:
    case surfaceFromShader:
    case surfaceBump:
    case surfaceBlack:
    case surfaceGlass2:
    case surfaceDSide:
    case surfaceLight:
    case surfaceShadeMap:
    case surfaceReflectMap:
    case surfaceEnvMap:
    case surfaceCell:
    case surfaceDist:
    case surfaceDist2:
    case surfaceDist3:
    case surfaceNormal:
    case surfaceWireNormal:
    case surfaceUvColors:
    case surfaceCosColor:
    case surfaceReflect:
    case surfaceDReflect:
    case surfaceStatReflect:
    case surfaceQStatReflect:
    case surfaceQStatDReflect:
    case surfaceBlur2:
    case surfaceTransparent:
    case surfaceGlassTransparent2:
    case surfaceSTransparent:
    case surfaceGlassTransparentText2:
    case surfaceFilterMetalic:
    case surfaceFilter:
    case surfaceColor:
    case surfaceDispGlass2:
    case surfaceFresnel:
    case surfaceZeroTransparent2:
    case surfaceNoCC:
    case surfaceIds:
    case surfaceHybrid:
    case surfaceFHybrid:
    case surfaceMltHybrid:
    case surfaceBtHybrid:
    case surfaceSss:
    case surfaceGisst:
    case surfaceSst:
        return true;
    default:
        return giSurfaceKind(kind);
    }
}

namespace {

// The kinds that read no argument at all.
bool takesNoArguments(int kind) {
    // Matches the cases of readAndMake that make their surface without reading anything. A kind
    // that gains an argument has to leave this list, or parseSurface would go on refusing a value
    // after it.
    switch (kind) {
    case surfaceMetalic:
    case surfaceDefault:
    case surfaceBlack:
    case surfaceDist:
    case surfaceDist2:
    case surfaceNormal:
    case surfaceWireNormal:
    case surfaceUvColors:
    case surfaceZeroTransparent2:
        return true;
    default:
        return false;
    }
}

} // namespace

Surface* parseSurface(VornScriptParser& p, int kind) {
    Surface* s = readAndMake(p, kind);
    // An error raised by a reader takes precedence: the later checks are skipped, and a surface
    // that was made all the same is not returned.
    if (!p.ok()) return nullptr;
    // A value after a kind that reads none (a colour given to "metalic") is told so, rather than
    // met as a stray character where the statement should end.
    if (takesNoArguments(kind) && !p.prototyper() && p.notLineEnd()) {
        // The word is looked up by the kind's number for the message; if none is found, the quotes
        // stay empty rather than null being appended.
        const char* word = p.tokens().s_surfaces.keywordText(static_cast<unsigned long>(kind));
        t_string message("Surface kind '");
        message += word ? word : "";
        message += "' takes no arguments";
        if (kind == surfaceMetalic) message += " (a tinted mirror is 'filterMetalic <texture>')";
        p.throwError(message.c_str());
        return nullptr;
    }
    // The last net: null with no error so far, while executing, is reported as a type mismatch.
    // This covers readers that return null silently, such as dSide without an inner surface.
    // Outside execution null is the normal result and passes.
    if (!s && p.executing()) p.throwError(ParseError::TypeMismatch);
    return s;
}
