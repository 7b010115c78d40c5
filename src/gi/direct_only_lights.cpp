// Naming the lights that give direct light only.
#include "gi/direct_only_lights.h"

#include <cstdio>
#include <vector>

#include "lights/light_cache.h"
#include "script/script_symbol.h"

namespace {

// The name of a symbol of the group that holds the light, or null.
char const* lightName(ObjectHolder& group, Light const* light) {
    if (!group.symbols) return nullptr;
    // The walk follows the ordered list, so when several symbols hold the light the first of them
    // names it. Symbols without a core, or whose core yields no light, are passed over.
    for (auto* n = group.symbols->ordered().head(); n; n = n->next) {
        auto const* symbol = static_cast<ScriptSymbol const*>(n->item);
        Light* l = nullptr;
        if (symbol->core && symbol->core->get(l, &group) && l == light) return symbol->getName();
    }
    return nullptr;
}

// The light and the lights it wraps, outermost first.
std::vector<Light const*> chainOf(Light const* light) {
    // pathStartLights reports through add, so this collector turns its calls into a list; the
    // weights are not needed. The pointers are borrowed from the scene.
    struct Chain : PathStartLights {
        std::vector<Light const*> lights;
        void add(Light const* l, float) override { lights.push_back(l); }
    } chain;
    light->pathStartLights(1.0f, chain);
    return chain.lights;
}

bool directOnly(Light const* light) {
    // Power starts at zero, so a light that fills in nothing does not count; only a strictly
    // negative power does.
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    light->pathStartPowerInfo(info);
    return info.power < 0.0f;
}

// Kind and name are searched separately, each taking the first light of the chain that has one, so
// a wrapper's kind may stand with the name of the light inside it.
std::string describe(ObjectHolder& group, Light const* light) {
    std::vector<Light const*> chain = chainOf(light);
    char const* kind = nullptr;
    char const* name = nullptr;
    for (Light const* l : chain) {
        if (!kind) kind = l->kindName();
        if (!name) name = lightName(group, l);
    }
    std::string text = kind ? kind : "light";
    if (name) return text + " '" + name + "'";
    vec p;
    if (light->getPosition(&p, 0.5f)) {
        char at[96];
        std::snprintf(at, sizeof at, " at (%g, %g, %g)", double(p.x), double(p.y), double(p.z));
        text += at;
    }
    return text;
}

} // namespace

std::string directOnlyLights(SceneHolder& holder) {
    constexpr size_t listed = 8;
    size_t count = 0;
    std::string names;
    abstract_iterator::from(holder.firstGroup()).forEachGroup([&](ObjectHolder& g) {
        // A shape node's lights light only through instances, which take lights with power alone.
        if (g.node) return;
        MultiAllocatorSmallBase::Pointer p;
        if (!g.lights.init_firstl(&p)) return;
        for (LightInfo* e = g.lights.current(&p); e; e = g.lights.next(&p)) {
            if (!e->light || !directOnly(e->light)) continue;
            // Counting goes on past the limit, so the ending is exact: 11 such lights give eight
            // descriptions and " and 3 more".
            if (++count > listed) continue;
            if (!names.empty()) names += ", ";
            names += describe(g, e->light);
        }
    });
    if (count > listed) names += " and " + std::to_string(count - listed) + " more";
    return names;
}
