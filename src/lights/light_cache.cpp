// The flat light list of a frame, the light pickers of the scene store, and sky-portal pickers;
// the calls the scene store makes on its lights, registered as this file is loaded.
#include "lights/light_cache.h"

#include <new>
#include <vector>

#include "core/quick_sorter.h"
#include "shapes/p_ver.h"
#include "scene/global_locality.h"
#include "scene/scene_core.h"
#include "scene/cross_group_matcher.h"
#include "scene/group_octree.h"
#include "scene/scene_light_calls.h"

int light_cache::init(SceneHolder* scene) {
    // The instances' light groups draw through their nodes' pickers; a change of a node's lights
    // dropped its picker (also after the instance was placed), and the frame builds it again
    // before any ray asks.
    for (ShapeNode* node = scene->firstNode(); node; node = node->next)
        node->allocLightPicker();
    if (entries) return 1;
    abstract_iterator all = abstract_iterator::from(scene->firstGroup());
    uint64_t n = 0;
    forEachWorldLight(all, [&](LightInfo&) { n++; });
    if (n == 0) return 0;
    entries = new (std::nothrow) LightInfo*[n];
    if (!entries) return 0;
    directOnly = new (std::nothrow) uint8_t[n];
    if (!directOnly) {
        delete[] entries;
        entries = nullptr;
        return 0;
    }
    uint64_t k = 0;
    forEachWorldLight(all, [&](LightInfo& e) {
        if (k >= n) return;
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        if (e.light) e.light->pathStartPowerInfo(info);
        directOnly[k] = info.power < 0.0f ? 1 : 0;
        entries[k++] = &e;
    });
    length = k;
    return 1;
}

int SceneHolder::allocLightPickers() {
    if (!lightPicker) {
        GlobalLocalityInfo locality;
        locality.clear();
        core().getGILocality(locality);
        lightPicker = new (std::nothrow) LightPicker;
        if (lightPicker) {
            abstract_iterator all = abstract_iterator::from(firstGroup());
            lightPicker->worldInit(locality, all);
        }
    }
    // The light cache brings the shape nodes' pickers with it, so that instance light groups
    // find them built before rendering starts.
    lightCache.init(this);
    return 1;
}

void LightInfo::freePortalPicker() {
    delete portalPicker;
    portalPicker = nullptr;
}

float LightInfo::pathPick(p_ver* v) const {
    return light->pathPick(v) * power;
}

LightPortalPicker::LightPortalPicker(uint64_t n)
    : table(new (std::nothrow) SkyportalDistribution[n]), count(table ? n : 0) {}

void LightInfo::initPortalPicker(Skyportal** portals, unsigned long n) {
    uint64_t usable = 0;
    for (unsigned long i = 0; i < n; i++)
        if (portals[i]->geometry && portals[i]->geometry->entries.getCount() > 0 && portals[i]->weight > 0.0f)
            usable++;
    freePortalPicker();
    if (usable == 0) return;
    LightPortalPicker* picker = new (std::nothrow) LightPortalPicker(usable);
    if (!picker || picker->count != usable) {
        delete picker;
        return;
    }
    double running = 0.0;
    uint64_t k = 0;
    for (unsigned long i = 0; i < n; i++) {
        Skyportal const* s = portals[i];
        if (!s->geometry || s->geometry->entries.getCount() == 0 || !(s->weight > 0.0f)) continue;
        s->geometry->initPicker();
        SkyportalDistribution& d = picker->table[k++];
        d.info = s->info;
        d.geometry = s->geometry;
        d.weight = s->weight;
        running += s->weight;
        d.key = static_cast<float>(running);
    }
    portalPicker = picker;
}

int compareSkyportalPointers(void const* a, void const* b) {
    Skyportal const* x = *static_cast<Skyportal* const*>(a);
    Skyportal const* y = *static_cast<Skyportal* const*>(b);
    uintptr_t lx = reinterpret_cast<uintptr_t>(x->info), ly = reinterpret_cast<uintptr_t>(y->info);
    if (lx != ly) return lx < ly ? -1 : 1;
    uintptr_t px = reinterpret_cast<uintptr_t>(x), py = reinterpret_cast<uintptr_t>(y);
    return px < py ? -1 : (px > py ? 1 : 0);
}

namespace {

// ---------------------------------------------------------------- the scene store's light calls

void releaseLight(LightInfo& info, ObjectHolder const& group) {
    info.freePortalPicker();
    if (!info.light) return;
    info.light->free(group);
    info.light = nullptr;
}

bool initExitRaytrace(LightInfo& info, ObjectHolder& group, int phaseFlags) {
    if (!info.light) return true;
    LightInitInfo init{&info, &group, phaseFlags};
    return info.light->initExitRaytrace(&init);
}

float powerSlow(LightInfo const& info, SceneCore const& scene) {
    return info.light ? info.light->mPowerSlow(scene) : 0.0f;
}

void freePortalPickers(SceneHolder& scene) {
    forEachLight(abstract_iterator::from(scene.firstGroup()), [](LightInfo& e) { e.freePortalPicker(); });
}

void freeLightPicker(LightPicker* picker) {
    delete picker;
}

// Matches the lights' cross-link entries with the portal entries of the mode's kind across all
// groups and gives each matched light its portal picker.
void initPortalPickers(SceneHolder& scene, char mode) {
    int portalType = mode == 0 ? crossLinkGlobalPortal : mode == 1 ? crossLinkCausticsPortal : -1;
    CrossGroupMatcher matcher;
    for (SceneHolder::GroupElement* e = scene.firstGroup(); e; e = e->next) {
        MultiAllocatorSmallBase::Pointer at;
        MultiAllocatorBiDir<CrossLink>& links = e->group->crossLinks;
        if (!links.init_firstl(&at)) continue;
        for (CrossLink* l = links.current(&at); l; l = links.next(&at))
            if (l->type == crossLinkLight || l->type == portalType) matcher.add(l);
    }
    matcher.match();
    std::vector<Skyportal> portals;
    portals.reserve(matcher.complete.size() + matcher.pairs.size());
    for (CrossLink const* c : matcher.complete)
        portals.push_back(Skyportal{static_cast<LightInfo*>(c->source),
                                    static_cast<SkyportalGeometry*>(c->target), c->weight});
    for (CrossGroupMatcher::Pair const& p : matcher.pairs)
        portals.push_back(Skyportal{static_cast<LightInfo*>(p.source->source),
                                    static_cast<SkyportalGeometry*>(p.target->target), p.target->weight});
    std::vector<Skyportal*> order;
    order.reserve(portals.size());
    for (Skyportal& sp : portals)
        order.push_back(&sp);
    sortTable(order.data(), order.size(), compareSkyportalPointers);
    for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        while (j < order.size() && order[j]->info == order[i]->info)
            j++;
        order[i]->info->initPortalPicker(&order[i], static_cast<unsigned long>(j - i));
        i = j;
    }
}

const SceneLightCalls sceneCalls{releaseLight,      initExitRaytrace,  powerSlow,
                                 initPortalPickers, freePortalPickers, freeLightPicker};

// The store asks for these as soon as it holds a light or a picker, and both are made only where
// this file is linked: the calls are registered as it is loaded.
struct SceneLightCallsRegistration {
    SceneLightCallsRegistration() { setSceneLightCalls(&sceneCalls); }
} sceneLightCallsRegistration;

} // namespace
