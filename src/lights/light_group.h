// Lights picked at random in proportion to their power or to their estimated contribution: the
// light group (a light that stands for several members), and the picking table over all lights of
// the scene or of a shape container that photon emission and the path engine start from.
// Picking tables are built on the scene-building thread and only read while rendering.
#pragma once

#include <cfloat>
#include <cstdint>

#include "lights/light.h"
#include "scene/cumulative_pick.h"
#include "shapes/adaptive_variance.h"

class SceneHolder;
struct LightInfo;
class abstract_iterator;

// One element of a light picker: the light's entry and the cumulative probability.
class light_bstel : public _fpointsortable {
public:
    float sort_float() const override { return key; }
    LightInfo* info;
    float key;
};

class LightPicker {
public:
    LightPicker() = default;
    ~LightPicker() { free(); }
    LightPicker(LightPicker const&) = delete;
    LightPicker& operator=(LightPicker const&) = delete;

    // Rebuilds the table over the lights of the iterated groups with power above 0, in group and
    // allocation order; each entry's power is written into its LightInfo, then its probability.
    void globalInit(GlobalLocalityInfo const& locality, abstract_iterator& groups);
    // The same over the lights that light the world: groups of shape nodes are left out (their
    // lights are picked through the instances that place them).
    void worldInit(GlobalLocalityInfo const& locality, abstract_iterator& groups);
    void free();

    // The sampling-set view used by the sampling loops.
    uint64_t size() const { return count; }
    uint64_t pick(float u) const {
        return lightPickIndex([this](uint64_t i) { return table[i].key; }, count, u);
    }
    float chance(uint64_t i) const;
    Light const* lightAt(uint64_t i) const;

    light_bstel* table = nullptr;
    uint64_t count = 0;
};

struct LightGroupMember {
    float probability; // the member's power until the group is built
    float cumulative;
    Light* light;
    // The share of the group's photons and paths: by the power the member sends, 0 for a member
    // that gives direct light only.
    float startProbability = 0.0f;
    float startCumulative = 0.0f;
};

class LightGroup : public Light {
public:
    // Room for a group of n members (the object followed by its member table).
    static unsigned long allocSize(int n) {
        return sizeof(LightGroup) + sizeof(LightGroupMember) * unsigned(n);
    }
    // The member table inside the object, which the creator fills before init.
    LightGroupMember* entries() {
        return reinterpret_cast<LightGroupMember*>(reinterpret_cast<char*>(this) + sizeof(LightGroup));
    }

    // Stores the settings, builds the table (members without power drop out), flags 1 and the
    // total power as colour. Returns the group.
    LightGroup* init(AdaptiveVarianceInfo const& settings, int count);
    // Normalises the members' powers into probabilities (the split of direct light), and the
    // powers they send into the start probabilities (the split of photons and paths); returns the
    // total power.
    double initBst();
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The total of its members' powers, which init keeps as the colour: the scene's picker then
    // starts photons and paths on the group as often as on its members added alone, and the
    // group's own pick shares them out among the members by power. A group without members with
    // power reports none.
    void powerInfo(LightPowerInfo& info) const override;
    // What its members send: the members that give direct light only take no photons or paths.
    // A group of such members only gives direct light only itself (its power negated).
    void pathStartPowerInfo(LightPowerInfo& info) const override;
    void free(ObjectHolder const& group) override;

    // Path starts: a member drawn by start probability with one number of the vertex's generator
    // starts the path; the vertex keeps the member (the operations below forward to it) and its
    // pick weight takes the member's probability. The vertex's element becomes the group; the
    // result is the member's density times its probability (0 for an empty group).
    float pathPick(p_ver* v) const override;
    // The picked member's density times the vertex's pick weight.
    float pathPickChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    // The group, then each member's with the member's start probability.
    void pathStartLights(float share, PathStartLights& out) const override;

    uint64_t size() const { return count; }
    uint64_t pick(float u) const {
        return lightPickIndex([this](uint64_t i) { return members[i].cumulative; }, count, u);
    }
    float chance(uint64_t i) const { return members[i].probability; }
    // The member that starts a photon or path for u: by start probability.
    uint64_t pickStart(float u) const;
    Light const* lightAt(uint64_t i) const { return members[i].light; }
    // One more than the deepest member, taken by init (a group's members may share lights, so the
    // depth is kept rather than walked).
    int nesting() const override { return depth; }

    AdaptiveVarianceInfo settings;
    LightGroupMember* members = nullptr;
    uint64_t count = 0;
    int depth = 1;
    float startPower = 0.0f; // the total its members send
};

// Picks members by their estimated contribution at the shading point instead of their power.
class LightGroupImportance : public LightGroup {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};

// The per-thread reusable float stack of the importance loop. Stand-in for the scene's per-thread
// scratch buffers (reached through the ray root's thread number once frame rendering has them):
// one buffer per thread, grown to 2 x capacity + 1 until large enough, contents kept.
struct LightScratchBuffer {
    float* data = nullptr;
    uint64_t capacity = 0;
    uint64_t fill = 0;

    ~LightScratchBuffer() { delete[] data; }
    // n floats above the fill (the fill is raised); null when memory runs out.
    float* reserve(uint64_t n);
    static LightScratchBuffer& forThread();
};

// The entry of the importance loop for target = u x total: the first whose running sum is not
// below it, moved on past members without importance.
uint64_t lightImportancePick(float const* importance, float const* sums, uint64_t n, float target);

// Draws lights from the set by its probabilities until the adaptive test is satisfied, each
// contribution divided by its probability; black for an empty set.
template <class Set>
void irradianceLightGroup(Set const& set, AdaptiveVarianceInfo const& settings, RayCore const& ray,
                          LightRDF const& rdf, rgb& out);
// The same with probabilities in proportion to each member's importance at the point.
template <class Set>
void irradianceLightGroupImportance(Set const& set, AdaptiveVarianceInfo const& settings, RayCore const& ray,
                                    LightRDF const& rdf, rgb& out);

extern template void irradianceLightGroup<LightGroup>(LightGroup const&, AdaptiveVarianceInfo const&,
                                                      RayCore const&, LightRDF const&, rgb&);
extern template void irradianceLightGroup<LightPicker>(LightPicker const&, AdaptiveVarianceInfo const&,
                                                       RayCore const&, LightRDF const&, rgb&);
extern template void irradianceLightGroupImportance<LightGroup>(LightGroup const&,
                                                                AdaptiveVarianceInfo const&, RayCore const&,
                                                                LightRDF const&, rgb&);
extern template void irradianceLightGroupImportance<LightPicker>(LightPicker const&,
                                                                 AdaptiveVarianceInfo const&, RayCore const&,
                                                                 LightRDF const&, rgb&);
