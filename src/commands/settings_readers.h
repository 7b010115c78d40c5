// Small readers that fill one settings record from the arguments of a statement; the light,
// light-quality, settings, surface and final-gather commands share them. Each reads through the
// interpreter's argument source, records every argument's name, type hint and default for the
// command reference, and writes its record only while the statement executes without an error.
// Optional arguments are read one after the other while the statement has more; the first one
// missing ends the reading and the rest keep their defaults. Integers are numbers truncated
// toward zero.
#pragma once

class VornScriptParser;
struct LineLightSettings;
struct RectangleLightSettings;
struct AdaptiveVarianceInfo;
struct PresampleLightInfo;
struct BitmapCompressionSettings;

// minRecursionLevel (1), maxRecursionLevel (6), errorTolerance (0.01), all optional; with
// builtIn 0 the defaults are the render settings' line-light record. True when all three were
// given.
bool parseLineLightSettings(VornScriptParser& p, LineLightSettings& out, char unused, char builtIn);

// With read set: minRecursionLevel (0), maxRecursionLevel (4); once the maximum is given the
// errorTolerance (0.01) must follow, then an optional borderTestRecursionLevel that defaults to
// the maximum just read (to 3 when no maximum was read). With builtIn 0 the defaults are the
// render settings' rectangle-light record. True when the border level was given.
// A caller that had to read the first argument to tell it from an argument before the settings
// hands it over as firstMinimum: it counts as the minRecursionLevel read.
bool parseRectangleLightSettings(VornScriptParser& p, RectangleLightSettings& out, char unused, char read,
                                 char builtIn, double const* firstMinimum = nullptr);

// With read set: minSamples (100), maxSamples (the minimum), stdDeviation. The defaults are those
// of the defaults record when given. Stores the minimum, the larger of the two counts and the
// threshold: the fourth power of a given deviation, else the default threshold. True when the
// deviation was given.
// Counts above limit (by default AdaptiveVarianceInfo::countLimit) are refused
// (checkSampleCounts).
bool parseRacc(VornScriptParser& p, AdaptiveVarianceInfo& out, char read,
               const AdaptiveVarianceInfo* defaults, int limit = 0);
// When executing: false, with the statement failed by "Sample count <n> is above the limit of
// <limit>", when the record's larger count exceeds limit.
bool checkSampleCounts(VornScriptParser& p, AdaptiveVarianceInfo const& counts, int limit);
// When executing: a minimum below 1 becomes 1 (every sampler takes at least one sample), said in a
// "**! " line; false, with the statement failed by "<what> minSamples <n> must be between 1 and
// <countLimit>", for a minimum above the limit.
bool checkSampleMinimum(VornScriptParser& p, AdaptiveVarianceInfo& counts, const char* what);

// When executing: false, with the statement failed by "Diffuse model <code> does not exist", for
// a code that names no diffuse model (surfaces of it would shade black).
bool checkDiffuseModel(VornScriptParser& p, int model);

// With read set: powerMax (0.3), dynamicMax (0.03), minGridSize (7); with a defaults record its
// four fields (the leading one is carried over, 0 without defaults). True when minGridSize was
// given.
bool parseLightPresample(VornScriptParser& p, PresampleLightInfo& out, char read,
                         const PresampleLightInfo* defaults);

// hdr, color, alpha, halfSizeSteps: four required integers, stored together once all are read.
void parseBitmapPixelCompression(VornScriptParser& p, BitmapCompressionSettings& out);
