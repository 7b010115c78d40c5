// Value records copied out of the render settings for a stable snapshot.
#include "render/settings_snapshots.h"

#include <cstring>

// The values come from two groups of the settings, misc and ilum; being copies, they stay put when
// the settings change later.
SettingsFinalGather::SettingsFinalGather(const wsettings& s)
    : rays(s.misc.fgRays), raysPresampled(s.misc.fgRaysPresampled),
      gradientBackgroundHitDistance(s.ilum.gradientBackgroundHitDistance),
      gradSidethreshold(s.ilum.gradSidethreshold), raysNMultiplier(s.misc.raysNMultiplier) {}

SettingsPhotonSurface::SettingsPhotonSurface(const wsettings& s) {
    // Bit copies: the values travel unchanged, whatever they hold.
    std::memcpy(&causticsRrValue, &s.photons.causticsRrValue, sizeof causticsRrValue);
    std::memcpy(&photonThreshold, &s.photons.photonThreshold, sizeof photonThreshold);
    // The -1 hides the sample count while corner samples are shown, so sameValues() notices the
    // switch being turned on but not a count changed meanwhile.
    cornerSamples = s.ilum.showCornerSamples ? -1 : s.ilum.cornerSamples;
}

// Both nested records are built from the same settings object as the other members, so the whole
// configuration describes one moment.
OsMeshConfig::OsMeshConfig(const wsettings& s)
    : mesh(s.osMesh), finalGather(s), photonSurface(s), mipMapShift(s.mipMapShift),
      mipMapMaxSamples(s.mipMapMaxSamples), lemQuality(s.lights.lemQuality),
      lemPresample(s.lights.lemPresample), backgroundQuality(s.lights.backgroundQuality),
      backgroundPresample(s.lights.backgroundPresample) {}

namespace {

// Floats differ only when one is less or greater: two NaN values are no change.
bool differs(float a, float b) {
    // Every ordering test with a NaN is false, so a NaN against a number also counts as no change.
    // Using != instead would report a setting that stays NaN as changed at every comparison.
    return a < b || a > b;
}

bool differs(const AdaptiveVarianceInfo& a, const AdaptiveVarianceInfo& b) {
    return a.minSamples != b.minSamples || a.maxSamples != b.maxSamples ||
           differs(a.varianceThreshold, b.varianceThreshold);
}

// Modes and grid sizes are compared exactly; the two maxima go through the float overload and its
// NaN rule.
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
    // The exclusive or leaves the bits that changed and the mask keeps those that matter here.
    // Going from 0x2 to 0x3 leaves 0x1, which the mask removes, so there is no change; going from
    // 0x2 to 0 leaves 0x2, which counts.
    return mesh.illuminateModel != other.mesh.illuminateModel ||
           ((mesh.overrideSurface ^ other.mesh.overrideSurface) & 0x42a) != 0 ||
           differs(lemQuality, other.lemQuality) || differs(lemPresample, other.lemPresample);
}

namespace {

bool differs(const rgb& a, const rgb& b) {
    return differs(a.r, b.r) || differs(a.g, b.g) || differs(a.b, b.b);
}

// Compares member by member, since a raw memory comparison would also see padding and would tell
// 0.0 from -0.0. A field added to SettingsOsMesh must be added here too, or sameValues() will miss
// its changes.
bool differs(const SettingsOsMesh& a, const SettingsOsMesh& b) {
    return differs(a.wireColor, b.wireColor) || differs(a.overrideColor, b.overrideColor) ||
           a.overrideSurface != b.overrideSurface ||
           differs(a.ambientOcclusionColor, b.ambientOcclusionColor) ||
           differs(a.ambientOcclusion, b.ambientOcclusion) || a.diffuseModel != b.diffuseModel ||
           a.illuminateModel != b.illuminateModel || differs(a.wireWidth, b.wireWidth) ||
           differs(a.wireFade, b.wireFade) || a.surfaceFlags != b.surfaceFlags || a.bitFlags != b.bitFlags ||
           a.preprocessFlags != b.preprocessFlags ||
           differs(a.preprocessDuplicatePointTolerance, b.preprocessDuplicatePointTolerance);
}

} // namespace

// The background and luminous-mesh light records are covered by the two update checks at the end,
// so a field added to those checks counts here as well. The override bits that
// lemLightUpdateChange() masks out are still compared, through the mesh record.
bool OsMeshConfig::sameValues(const OsMeshConfig& o) const {
    const SettingsFinalGather& f = finalGather;
    const SettingsPhotonSurface& ps = photonSurface;
    return !differs(mesh, o.mesh) && !differs(f.rays, o.finalGather.rays) &&
           !differs(f.raysPresampled, o.finalGather.raysPresampled) &&
           !differs(f.gradientBackgroundHitDistance, o.finalGather.gradientBackgroundHitDistance) &&
           !differs(f.gradSidethreshold, o.finalGather.gradSidethreshold) &&
           f.raysNMultiplier == o.finalGather.raysNMultiplier &&
           !differs(ps.causticsRrValue, o.photonSurface.causticsRrValue) &&
           !differs(ps.photonThreshold, o.photonSurface.photonThreshold) &&
           ps.cornerSamples == o.photonSurface.cornerSamples && !differs(mipMapShift, o.mipMapShift) &&
           mipMapMaxSamples == o.mipMapMaxSamples && !backgroundLightUpdateChange(o) &&
           !lemLightUpdateChange(o);
}

// Works on the settings themselves, without a snapshot, and follows the same float rule as
// OsMeshConfig. The border test level is compared for rectangle lights only.
bool sameLightsSettings(const LightsSettings& a, const LightsSettings& b) {
    const RectangleLightSettings &ra = a.rectangle, &rb = b.rectangle;
    const LineLightSettings &la = a.line, &lb = b.line;
    return ra.minRecursionLevel == rb.minRecursionLevel && ra.maxRecursionLevel == rb.maxRecursionLevel &&
           !differs(ra.errorTolerance, rb.errorTolerance) &&
           ra.borderTestRecursionLevel == rb.borderTestRecursionLevel &&
           la.minRecursionLevel == lb.minRecursionLevel && la.maxRecursionLevel == lb.maxRecursionLevel &&
           !differs(la.errorTolerance, lb.errorTolerance) && !differs(a.lemQuality, b.lemQuality) &&
           !differs(a.lemPresample, b.lemPresample) && !differs(a.backgroundQuality, b.backgroundQuality) &&
           !differs(a.backgroundPresample, b.backgroundPresample);
}
