// The scene's holder of everything photon-related: the photon maps, their search parameters, the
// storing of photon hits, and the frame initialisation that builds the maps a frame needs.
#include "gi/photon_data.h"

#include <chrono>

#include "gi/final_gatherer.h"
#include "gi/illum_time_holder.h"

#include "gi/photon_map_builder.h"
#include "gi/photon_reset_mask.h"
#include "gi/photon_settings.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shapes/ray.h"

namespace {

bool stopRequested(void* view) {
    return !static_cast<RenderView*>(view)->preview.checkKeys();
}

} // namespace

PhotonData::PhotonData(PhotonSettings const& s, illum_time_holder* window)
    : timeWindow(window), settings(&s), filters(this), volume(&sentinel), caustics(&sentinel),
      global(&sentinel), globalIndirect(&sentinel), precomputed(&sentinel), precomputedIndirect(&sentinel) {
    sentinel.set(vec(0.0f, 0.0f, 0.0f), rgb(0.0f, 0.0f, 0.0f), nullptr);
    for (int i = 0; i < mapCount; i++) {
        map(i)->owner = this;
        map(i)->normalDist = s.photonNormalDist;
    }
}

PhotonData::~PhotonData() {
    photonExit();
}

PhotonMap* PhotonData::map(int index) {
    switch (index) {
    case 0:
        return &global;
    case 1:
        return &globalIndirect;
    case 2:
        return &precomputed;
    case 3:
        return &precomputedIndirect;
    case 4:
        return &caustics;
    default:
        return &volume;
    }
}

char const* PhotonData::mapName(int index) {
    static char const* const names[mapCount] = {
        "Global", "Global indirect", "Precomputed", "Precomputed indirect", "Caustics", "Volume"};
    return index >= 0 && index < mapCount ? names[index] : "";
}

bool PhotonData::debugging(RenderView& view) const {
    return (*view.scene().debug() & 0x20) != 0;
}

// ---------------------------------------------------------------------------------------------
// Routing hits

void PhotonData::storePhoton(RaySmall const& ray, rgb const& power, vec const& normal, int mask) {
    uint32_t f = ray.flags;
    if (!(f & rayDiffuselyReflected)) {
        if ((mask & storeCaustics) && (f & raySpecularPath))
            caustics.storePhoton(ray, ray.hitPoint, power, filters.caustics.radius, &normal, ray.weight);
        return;
    }
    if (mask & storeGlobalAny)
        global.storePhoton(ray, ray.hitPoint, power, filters.global.radius, &normal, ray.weight);
    if (mask & storeIndirectAny) {
        if ((f & rayIndirectOfDirect) && !((mask & storeIndirectOfDirect) && (f & raySpecularPath))) return;
        globalIndirect.storePhoton(ray, ray.hitPoint, power, filters.global.radius, &normal, ray.weight);
    }
}

// ---------------------------------------------------------------------------------------------
// Trees

int PhotonData::kdizeMap(PhotonMap* m, unsigned long requested, char const* name, RenderView& view) {
    announceTree(m, requested, name, view);
    return buildTree(m, view);
}

void PhotonData::announceTree(PhotonMap* m, unsigned long requested, char const* name, RenderView& view) {
    Scene& sc = view.scene();
    if (m->photonCount) {
        PGTextStream& out = sc.pout();
        unsigned long n = static_cast<unsigned long>(m->photonCount);
        out << "*** Building " << name << " KD " << n;
        // The second count is the photons emitted (camera samples for a light map), not a cap: a
        // photon is stored at every surface it meets, so a map often holds more than that. The
        // line says which count is which.
        if (requested)
            out << "/" << requested << " (" << static_cast<unsigned long>(n * 100ul / requested)
                << "%) photons stored/emitted";
        out << pgtsEndLine;
    }
}

int PhotonData::buildTree(PhotonMap* m, RenderView& view) {
    return m->kdize(treeContext(view, view.scene().threads())) ? 1 : 0;
}

PhotonKdBuildContext PhotonData::treeContext(RenderView& view, int threads) {
    Scene& sc = view.scene();
    PhotonKdBuildContext context;
    context.group = sc.instance().threadGroup();
    context.threads = threads;
    // No limit (negative) never tries the mean split.
    context.balanceMaxPhotons =
        settings->kdBalanceMaxPhotons > 0 ? static_cast<uint64_t>(settings->kdBalanceMaxPhotons) : 0;
    context.badSplitTolerance = settings->kdBalanceBadSplitTolerance;
    context.optimize = settings->kdOptimize;
    context.stop = stopRequested;
    context.stopData = &view;
    context.debug = debugging(view) ? &sc.pout() : nullptr;
    context.workspace = &kdWorkspace;
    return context;
}

// ---------------------------------------------------------------------------------------------
// Freeing

void PhotonData::clearPhotonGeomCaches(SceneHolder const& holder) {
    if (!(cacheFlags & 1))
        for (SceneHolder::GroupElement* e = holder.firstGroup(); e; e = e->next)
            if (e->group) e->group->removeNrgCache();
    cacheFlags |= 1;
}

void PhotonData::reset(SceneHolder const* holder, int mask) {
    if (mask & PhotonResetMask::caustics) {
        caustics.free();
        filters.stale |= PhotonFilters::staleCaustics;
    }
    if (mask & PhotonResetMask::global) {
        global.free();
        globalIndirect.free();
        filters.stale |= PhotonFilters::staleGlobal;
    }
    if (mask & PhotonResetMask::precomputed) {
        precomputed.free(); // with its levels
        precomputedIndirect.free();
    }
    if (mask & PhotonResetMask::volume) volume.free();
    if ((mask & PhotonResetMask::baked) && holder) clearPhotonGeomCaches(*holder);
}

void PhotonData::photonExitFrame(int freeFlags, char keep) {
    if (!keep) {
        photonExit();
        return;
    }
    if (freeFlags & 1) caustics.free();
    if (freeFlags & 2) {
        global.free();
        precomputed.free();
        globalIndirect.free();
        precomputedIndirect.free();
    }
    if (freeFlags & 8) volume.free();
}

void PhotonData::photonExit() {
    precomputed.free(); // the levels go with it
    for (int i = 0; i < mapCount; i++)
        map(i)->free();
    kdWorkspace.release();
}

void PhotonData::updateMapsFlags(PhotonSettings const& s) {
    filters.global.flags = s.globalSearch.flags;
    filters.caustics.flags = s.causticsSearch.flags;
    filters.precached.flags = s.precachedSearchWord;
}

// ---------------------------------------------------------------------------------------------
// Frame initialisation

int PhotonData::requestWord(int s, int flags) {
    // The baked-map bits (0x10, 0x20) pass the first mask as well: the baked approximators read
    // maps built from the global photons, and a mask that always dropped them left those
    // surfaces without the maps they ask for.
    int b = s & ((flags & 1) ? 0x407f : 0x407d);
    if (!(flags & 2)) b &= 0x404e;
    if (!(flags & 4)) b &= 0x4043;
    if (!(flags & 0x1f)) b &= 0x4f;
    return b;
}

int PhotonData::photonsInit(RenderView& view, AnimSceneLW* animScene, int flags) {
    Scene& sc = view.scene();
    PGTextStream& out = sc.pout();
    bool dbg = debugging(view);
    if (dbg) out << "DBG photonsInit()" << pgtsEndLine;
    const int surfaceFlags = sc.getGlobalSurfaceFlags();
    int b = requestWord(surfaceFlags, flags);
    if (!b) {
        // Photons were asked for, and no surface reads them: without a word the picture would
        // show no bounced light for no reason the user can see (the surfaces of a LightWave
        // scene are direct-light ones unless told otherwise). Where the bounced light comes
        // from elsewhere (the path engine, surfaces that trace it themselves) the line says so
        // instead of advising another surface.
        if (settings->globalAsked && !noGatherSaid) {
            noGatherSaid = true;
            out << "**! 'pm globalBuild' asks for photons, but ";
            if (sc.sett().renderMode == 2)
                out << "the path engine (sett renderMode mlt) traces its own light paths and reads no "
                       "photon map, so none is traced: the 'pm' settings have no effect on its picture";
            else if (surfaceFlags & FG_USES_FINAL_GATHER)
                out << "the surfaces of the scene trace their bounced light themselves (path-tracing "
                       "diffuse models such as 30100) and read no photon map, so none is traced: for "
                       "photon-map gathering give them 21001";
            else
                out << "no surface of the scene gathers them, so none is traced: give surfaces a "
                       "global-illumination diffuse model (21001; for the surfaces of a LightWave scene "
                       "'meshesOptions diffuseModel 21001;')";
            out << pgtsEndLine;
        }
        return 1;
    }
    skyMissesUnboundedSaid = false;
    backgroundUnlitSaid = false;
    directOnlySaid = false;
    PhotonSettings const& s = *settings;
    int ok = 1;
    if ((b & requestCaustics) && caustics.empty() && s.caustics.photons != 0.0) {
        causticsSizedLater = true;
        // The global trees, when they are built next, are built in the caustics tree's memory.
        keepKdWorkspace = (b & 0x3d) && s.global.photons != 0.0 && global.empty() && globalIndirect.empty();
        ok = buildPhotonMap(view, MapBuilder::modeCaustics, "caustic");
        keepKdWorkspace = false;
        causticsSizedLater = false;
    }
    // The caustics filter's sizing, then the map's cells sized to the search's largest radius,
    // made before any thread searches the map.
    auto sizeCaustics = [this, &view](bool said) {
        if (!filters.autoCausticsPhotons(view, said)) return false;
        PhotonSearchInfo const& c = filters.caustics;
        caustics.buildCells(PhotonCells::sizeFor(c.maxRadius > c.radius ? c.maxRadius : c.radius));
        return true;
    };
    bool buildGlobal = false;
    if (ok && (b & 0x3d) && s.global.photons != 0.0 && global.empty() && globalIndirect.empty()) {
        bool precomputedHolds = !precomputed.empty() || !precomputedIndirect.empty();
        bool scalesPrecached = (b & 0x3c) && s.gScalePrecached > 0.0f;
        bool scalesCaustics = !caustics.empty() && s.gScaleCaustics > 0.0f && s.causticsAuto.samples == 0;
        buildGlobal = (b & requestGlobal) || !precomputedHolds || scalesPrecached || scalesCaustics;
    }
    // Traced on several threads, the global photons leave the calling thread free for the sizing
    // first: the others emit meanwhile (the emission reads neither the filter nor the cells).
    bool const sizeBeside =
        buildGlobal && !s.globalBuildMode && sc.threads() > 1 && sc.instance().threadGroup();
    if (ok && !sizeBeside) {
        ok = sizeCaustics(false);
    }
    if (ok && buildGlobal) {
        clearPhotonGeomCaches(sc.sh());
        if (sizeBeside) {
            // Said in its place among the frame's lines, as when it runs alone.
            if (filters.analysesCaustics()) out << "*** Analysing caustics photon map" << pgtsEndLine;
            beforeGlobalEmission = [this, sizeCaustics]() {
                probesOnCallingThread = true;
                bool const sized = sizeCaustics(true);
                probesOnCallingThread = false;
                return sized;
            };
        }
        keepKdWorkspace =
            ((b & (requestPrecomputed | requestBaked)) && precomputed.empty()) ||
            ((b & (requestPrecomputedIndirect | requestBakedIndirect)) && precomputedIndirect.empty());
        ok = s.globalBuildMode ? buildLightMap(view, animScene)
                               : buildPhotonMap(view, MapBuilder::modeGlobal, "global");
        keepKdWorkspace = false;
        beforeGlobalEmission = nullptr;
    }
    if (ok && (flags & 0x1f)) ok = filters.autoGlobalPhotons(view);
    if (ok && !volume.empty()) {
        out << "*** Building "
            << "volume"
            << " KD " << static_cast<unsigned long>(volume.photonCount) << pgtsEndLine;
        buildTree(&volume, view); // a volume map that cannot be built stays empty
    }
    // Precomputed maps: thinned points of the global maps carrying their irradiance, blurred on
    // request. An interrupted precache or blur fails the frame like an interrupted build.
    struct Precache {
        int bits;
        PhotonMap* target;
        PhotonMap* source;
        PhotonSearchInfo const* search;
        PhotonSmallSearchInfo const* small;
        char const* blurLine;
    } const passes[] = {
        {requestPrecomputed | requestBaked, &precomputed, &global, &filters.global, &filters.precached,
         "*** Blurring precached photon map."},
        {requestPrecomputedIndirect | requestBakedIndirect, &precomputedIndirect, &globalIndirect,
         &filters.globalIndirect, &filters.precachedIndirect, "*** Blurring iprecached photon map."},
    };
    auto const precacheStart = std::chrono::steady_clock::now();
    for (Precache const& p : passes) {
        if (!ok || !(b & p.bits) || !p.target->empty()) continue;
        ok = p.source->precache(view, s.precacheEvery, *p.search, *p.target,
                                s.precacheMinDistToFilterSizeRatio * p.small->radius, s.precachedCorner,
                                s.precacheLimitdr, "*** ");
        if (ok && s.precachedBlur > 0.0f) {
            out << p.blurLine << pgtsEndLine;
            ok = p.target->blurPrecached(view, s.precachedBlur, *p.small);
        }
        // In an animation the map is blended with the earlier frames' maps.
        if (ok && timeWindow)
            ok = (p.target == &precomputed ? timeWindow->mix_precached(view)
                                           : timeWindow->mix_iprecached(view)) != 0;
    }
    // The precomputed maps carried onto the geometry, with cell sizes from the precached radii.
    if (ok && (b & (requestBaked | requestBakedIndirect | requestPresampled))) {
        float m1 = s.precacheMinDistToFilterSizeRatio * filters.precached.radius;
        float m2 = s.precacheMinDistToFilterSizeRatio * filters.precachedIndirect.radius;
        if (b & (requestBaked | requestBakedIndirect)) updatePhotonEnergyCache(view, m1, m2);
        if (b & requestPresampled) updatePhotonPresampledLight(view, m1 < m2 ? m1 : m2);
    }
    precacheMs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - precacheStart)
                                           .count());
    if (ok && s.removeUnused) {
        if (!(b & requestPrecomputed)) precomputed.free();
        if (!(b & requestPrecomputedIndirect)) precomputedIndirect.free();
        if (!(b & requestGlobal)) {
            global.free();
            globalIndirect.free();
        }
    }
    if (!ok) {
        if (dbg) out << "DBG failed, cleaning up" << pgtsEndLine;
        photonExit();
    }
    kdWorkspace.release(); // no tree is built again before the next frame
    if (dbg) {
        out << "DBG Photon stats" << pgtsEndLine;
        displayInfo(out, 0);
        out << "DBG photonsInit() exits" << pgtsEndLine;
    }
    return ok;
}

void PhotonData::displayInfo(PGTextStream& out, int flags) {
    for (int i = 0; i < mapCount; i++)
        map(i)->displayInfo(out, flags, mapName(i));
    filters.displayInfo(out, flags);
}
