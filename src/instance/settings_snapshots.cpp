/*
 * Copies chosen values out of the settings into snapshot records and compares two such records to
 * tell whether light data must be updated. OsMeshConfig builds its final-gather and photon-surface
 * parts from the same settings object as its own fields. Its two change tests go through the
 * differs overloads, which all end in one float comparison, and give the same answer whichever
 * snapshot is asked.
 */
#include "instance/settings_snapshots.h"

#include <cstring>

SettingsFinalGather::SettingsFinalGather(const wsettings& s)
    : rays(s.misc.fgRays), raysPresampled(s.misc.fgRaysPresampled),
      gradientBackgroundHitDistance(s.ilum.gradientBackgroundHitDistance),
      gradSidethreshold(s.ilum.gradSidethreshold), raysNMultiplier(s.misc.raysNMultiplier) {}

SettingsPhotonSurface::SettingsPhotonSurface(const wsettings& s) {
    // Bit copies: the values travel unchanged, whatever they hold.
    std::memcpy(&causticsRrValue, &s.photons.causticsRrValue, sizeof causticsRrValue);
    std::memcpy(&photonThreshold, &s.photons.photonThreshold, sizeof photonThreshold);
    // -1 stands in for the count while showCornerSamples is on, so a cornerSamples of 16 is not
    // kept then.
    cornerSamples = s.ilum.showCornerSamples ? -1 : s.ilum.cornerSamples;
}

OsMeshConfig::OsMeshConfig(const wsettings& s)
    : mesh(s.osMesh), finalGather(s), photonSurface(s), mipMapShift(s.mipMapShift),
      mipMapMaxSamples(s.mipMapMaxSamples), lemQuality(s.lights.lemQuality),
      lemPresample(s.lights.lemPresample), backgroundQuality(s.lights.backgroundQuality),
      backgroundPresample(s.lights.backgroundPresample) {}

namespace {

// Floats differ only when one is less or greater: two NaN values are no change.
bool differs(float a, float b) {
    // A NaN against a number is no change either, as both comparisons are false.
    return a < b || a > b;
}

bool differs(const AdaptiveVarianceInfo& a, const AdaptiveVarianceInfo& b) {
    return a.minSamples != b.minSamples || a.maxSamples != b.maxSamples ||
           differs(a.varianceThreshold, b.varianceThreshold);
}

bool differs(const PresampleLightInfo& a, const PresampleLightInfo& b) {
    return a.mode != b.mode || differs(a.powerMax, b.powerMax) || differs(a.dynamicMax, b.dynamicMax) ||
           a.minGridSize != b.minGridSize;
}

} // namespace

bool OsMeshConfig::backgroundLightUpdateChange(const OsMeshConfig& other) const {
    return differs(backgroundQuality, other.backgroundQuality) ||
           differs(backgroundPresample, other.backgroundPresample);
}

bool OsMeshConfig::lemLightUpdateChange(const OsMeshConfig& other) const {
    // The XOR leaves the override bits that differ, and the mask keeps bits 1, 3, 5 and 10: 0x3
    // against 0x1 leaves 0x2, a change; 0x1 against 0x0 leaves nothing.
    return mesh.illuminateModel != other.mesh.illuminateModel ||
           ((mesh.overrideSurface ^ other.mesh.overrideSurface) & 0x42a) != 0 ||
           differs(lemQuality, other.lemQuality) || differs(lemPresample, other.lemPresample);
}
