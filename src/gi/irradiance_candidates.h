// The samples a render thread's next lookups of the irradiance cache may need, gathered once from
// the lookup copy for a small box around a query: consecutive lookups on one thread lie close to
// each other (the sub-samples of a pixel, then its neighbour), and each would walk nearly the same
// nodes and samples again. A lookup whose point lies in the box and whose reach is within the
// list's runs the walk's tests and additions over this short list instead; the samples come in the
// copy's slot order, which is the order the walk adds them in, so the sums are the same to the bit.
//
// The list also holds every sample within a distance of the box, so that a nearest search whose
// answer lies within that distance finds it here. It belongs to one thread and is tied to one
// build of the copy (its build number, never its address): a rebuilt copy or another cache's is
// never served from it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/vec.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_packed.h"

struct IrradianceCandidates {
    // The most samples a list holds; a box whose samples do not fit keeps no list.
    static constexpr uint32_t capacity = 4096;

    // IrradiancePacked::buildNumber of the copy gathered from, 0 for no list.
    uint64_t built = 0;
    // The box, the accuracy and the largest reach the list serves.
    vec lower{0.0f, 0.0f, 0.0f}, upper{0.0f, 0.0f, 0.0f};
    float accuracy = 0.0f;
    float reach = 0.0f;
    // Every sample whose squared distance from the box is not above this is in the list (-1: no
    // such promise).
    float nearest2 = -1.0f;
    uint32_t count = 0;

    // The samples' fields side by side, named as the copy's, so that the walk's per-lane steps
    // read either; eight zero slots follow the last so that a full load never leaves the arrays.
    float const *px = nullptr, *py = nullptr, *pz = nullptr, *radius = nullptr;
    float const *nx = nullptr, *ny = nullptr, *nz = nullptr, *radiusWeight = nullptr;
    float const* irradiance[3] = {};
    float const* rotGrad[3][3] = {};
    float const* transGrad[3][3] = {};
    illumdata const* const* sample = nullptr;
    // The copy's slot of each sample, for checking the order.
    uint32_t const* slot = nullptr;

    // Lookups served, and lists gathered (each for a lookup outside the box or beyond its reach).
    uint64_t hits = 0, misses = 0;
    // Lookups left that walk the copy without gathering, after a box whose samples did not fit.
    uint32_t pause = 0;

    // Whether the list was gathered from p for this accuracy and holds q's box (a query that is
    // not a number lies in no box).
    bool covers(IrradiancePacked const& p, vec const& q, float acc) const {
        return built == p.buildNumber && built != 0 && sameFloat(acc, accuracy) && q.x >= lower.x &&
               q.y >= lower.y && q.z >= lower.z && q.x <= upper.x && q.y <= upper.y && q.z <= upper.z;
    }

    // Gathers from p the samples that a lookup at a point of lower..upper with accuracy acc and a
    // reach up to maxReach may accept (those within (acc R + reach) of the box, as the walk's first
    // test bounds them, and those whose radius is below 0 or not a number), and those whose squared
    // distance from the box is not above nearestBound2; in slot order. False, and no list kept,
    // when they do not fit or the bounds are not ones it can keep (an accuracy that is not above 0,
    // a reach below 0, anything not finite).
    bool gather(IrradiancePacked const& p, vec const& lo, vec const& hi, float acc, float maxReach,
                float nearestBound2);

    static bool sameFloat(float a, float b);

private:
    static int64_t gatherSlots(IrradiancePacked const& p, vec const& lo, vec const& hi, float acc,
                               float maxReach, float nearestBound2, float const* const* from, float* f,
                               illumdata const** samples, uint32_t* slots);

    std::unique_ptr<float[]> fields_;
    std::unique_ptr<illumdata const*[]> samples_;
    std::unique_ptr<uint32_t[]> slots_;
};

// This thread's list.
IrradianceCandidates& threadCandidates();
