// The lights of an instanced shape node, placed by one instance: a light that stands for every
// light of the node's groups, moved by the instance's placement. Evaluating it draws the node's
// lights by power (or by importance at the shading point) through the node's light picker with
// the shading ray in the instance's frame; path starts pick one of them and bring the picked
// vertex out to world space.
#pragma once

#include "lights/light.h"
#include "shapes/adaptive_variance.h"

struct InstanceNode;
class ShapeNode;

class LightInstanceGroup : public LightPos {
public:
    // Makes sure the node has its light picker; keeps the instance and the sampling settings.
    LightInstanceGroup* init(InstanceNode* instance, ShapeNode* container,
                             AdaptiveVarianceInfo const& settings);

    // The node's lights drawn by power, with the ray in the instance's frame for the call.
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The summed power of the node's lights, each emitting area's times the instance's area
    // scale (a light that starts its paths at one point keeps its own); nested instance groups
    // stop adding at the node's nesting limit.
    void powerInfo(LightPowerInfo& info) const override;

    // Path starts: one of the node's lights drawn by probability starts the path; the vertex
    // keeps it (or the light a group among them chose; the operations below forward to it), its
    // pick weight takes the probability, its ray's instance record takes this instance's
    // placement, and the vertex is moved to world space. Returns the light's density times its
    // probability, per world area (a point's density as it is).
    float pathPick(p_ver* v) const override;
    // The picked light's density moved to world area, times the vertex's pick weight.
    float pathPickChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    // The light's entry in the node's picker, else the entry of a group or a wrapper there whose
    // starts may be the light's, or the same in the picker of a node that an instance group
    // among the node's lights places. chance takes the probability with which that picker's
    // start is one of the light's (over every entry of it whose starts may be).
    LightInfo const* instancedEntryOf(Light const* light, int depth, float* chance = nullptr) const override;

    InstanceNode* instance = nullptr;
    AdaptiveVarianceInfo settings;
};

// Draws the node's lights by their importance at the shading point instead of their power.
class LightInstanceGroupImportance : public LightInstanceGroup {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};

// Lets the scene store make the light of every instance whose lights are sampled; called when an
// instance starts (and by tests that place such instances without one).
void registerInstanceLights();
