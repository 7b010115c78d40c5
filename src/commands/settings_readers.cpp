// Small readers that fill one settings record from the arguments of a statement.
#include "commands/settings_readers.h"

#include <cmath>

#include "bitmap/bitmap_compression_settings.h"
#include "commands/sett_arguments.h"
#include "core/t_string.h"
#include "gi/diffuse_creator.h"
#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "render/wsettings.h"
#include "script/number_range.h"
#include "shapes/adaptive_variance.h"
#include "lights/presample_light_info.h"

namespace {

// Reads one argument after another and describes each; an optional argument is read only while
// the statement has more and no earlier optional one was missing.
class SettingsArguments {
public:
    explicit SettingsArguments(VornScriptParser& parser) : p(parser) {}

    // False (value untouched) when the optional argument is not there.
    // While the reference is written no value is read: the value keeps its default, so that the
    // defaults shown after it (which may follow it) are the ones the program uses.
    bool optionalNumber(float& value, const char* name) {
        if (!more()) {
            describe(name, nullptr, value);
            return false;
        }
        double d = number(name, nullptr, value);
        if (!p.prototyper()) value = static_cast<float>(d);
        return true;
    }
    bool optionalInt(int& value, const char* name) {
        if (!more()) {
            describe(name, _parse_subt_int, value);
            return false;
        }
        double d = number(name, _parse_subt_int, value);
        if (!p.prototyper()) value = truncateToInt(d);
        return true;
    }
    float requiredNumber(const char* name, double shownDefault) {
        return static_cast<float>(number(name, nullptr, shownDefault));
    }
    int requiredInt(const char* name) {
        double d = p.get_double();
        p.storeMeta(ParserInterface::metaName, name);
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        return truncateToInt(d);
    }
    // A reader's defaults only count while the optional arguments run on.
    bool stopped() const { return stopped_; }
    bool storing() const { return p.executing(); }

private:
    bool more() {
        if (!stopped_ && !p.notLineEnd()) stopped_ = true;
        return !stopped_;
    }
    double number(const char* name, const char* hint, double shownDefault) {
        double d = p.get_double_unchecked();
        describe(name, hint, shownDefault);
        settings_args::checkFiniteSetting(p, d, name);
        return d;
    }
    void describe(const char* name, const char* hint, double shownDefault) {
        if (!p.prototyper()) return;
        p.storeMeta(ParserInterface::metaName, name);
        if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
        t_string text;
        text.float_init(shownDefault);
        p.storeMeta(ParserInterface::metaDefault, text.c_str());
    }

    VornScriptParser& p;
    bool stopped_ = false;
};

} // namespace

bool parseLineLightSettings(VornScriptParser& p, LineLightSettings& out, char, char builtIn) {
    LineLightSettings v = builtIn ? LineLightSettings{1, 6, 0.01f} : p.sett().lights.line;
    SettingsArguments a(p);
    bool all = a.optionalInt(v.minRecursionLevel, "minRecursionLevel") &&
               a.optionalInt(v.maxRecursionLevel, "maxRecursionLevel") &&
               a.optionalNumber(v.errorTolerance, "errorTolerance");
    if (a.storing()) out = v;
    return all;
}

bool parseRectangleLightSettings(VornScriptParser& p, RectangleLightSettings& out, char, char read,
                                 char builtIn, double const* firstMinimum) {
    RectangleLightSettings v = builtIn ? RectangleLightSettings{0, 4, 0.01f, 3} : p.sett().lights.rectangle;
    SettingsArguments a(p);
    bool border = false;
    bool minimum = false;
    if (read && firstMinimum) {
        v.minRecursionLevel = truncateToInt(*firstMinimum);
        minimum = true;
    } else if (read) {
        minimum = a.optionalInt(v.minRecursionLevel, "minRecursionLevel");
    }
    if (minimum && a.optionalInt(v.maxRecursionLevel, "maxRecursionLevel")) {
        // A maximum asks for its tolerance; the border level follows the maximum unless given.
        v.errorTolerance = a.requiredNumber("errorTolerance", v.errorTolerance);
        v.borderTestRecursionLevel = v.maxRecursionLevel;
        border = a.optionalInt(v.borderTestRecursionLevel, "borderTestRecursionLevel");
        // The light raises a maximum level below the minimum to it: said where it is given.
        if (v.maxRecursionLevel < v.minRecursionLevel && p.executing() && p.ok())
            p.pout() << "**! maxRecursionLevel " << v.maxRecursionLevel << " is below minRecursionLevel "
                     << v.minRecursionLevel << ": the light raises the maximum to " << v.minRecursionLevel
                     << pgtsEndLine;
    }
    if (a.storing()) out = v;
    return border;
}

bool checkSampleCounts(VornScriptParser& p, AdaptiveVarianceInfo const& counts, int limit) {
    if (!p.executing() || counts.maxSamples <= limit) return true;
    t_string message("Sample count ");
    message += counts.maxSamples;
    message += " is above the limit of ";
    message += limit;
    p.throwError(message.c_str());
    return false;
}

bool checkSampleMinimum(VornScriptParser& p, AdaptiveVarianceInfo& counts, const char* what) {
    t_string name(what);
    name += " minSamples";
    // The sampler of an estimate takes at least one sample whatever its count says: a smaller
    // count is taken as 1, and said.
    if (counts.minSamples < 1 && p.executing() && p.ok()) {
        p.pout() << "**! " << name.c_str() << " " << counts.minSamples
                 << " is below 1: taken as 1, the fewest samples an estimate takes" << pgtsEndLine;
        counts.minSamples = 1;
        if (counts.maxSamples < 1) counts.maxSamples = 1;
    }
    return p.checkValue(counts.minSamples, NumberRange::between(1.0, AdaptiveVarianceInfo::countLimit),
                        name.c_str());
}

bool checkDiffuseModel(VornScriptParser& p, int model) {
    if (!p.executing() || DiffuseCreator::knownModel(model)) return true;
    t_string message("Diffuse model ");
    message += model;
    message += " does not exist";
    p.throwError(message.c_str());
    return false;
}

bool parseRacc(VornScriptParser& p, AdaptiveVarianceInfo& out, char read,
               const AdaptiveVarianceInfo* defaults, int limit) {
    AdaptiveVarianceInfo v;
    v.defaults();
    if (defaults) v = *defaults;
    // The threshold is the fourth power of the deviation, whose default is the square root of the
    // default threshold: a deviation left out squares the default threshold (0 stays 0).
    float deviation = std::sqrt(v.varianceThreshold > 0.0f ? v.varianceThreshold : 0.0f);
    SettingsArguments a(p);
    bool gotDeviation = false;
    bool gotMaximum = false;
    if (read && a.optionalInt(v.minSamples, "minSamples")) {
        v.maxSamples = v.minSamples;
        gotMaximum = a.optionalInt(v.maxSamples, "maxSamples");
        gotDeviation = gotMaximum && a.optionalNumber(deviation, "stdDeviation");
    }
    if (gotDeviation) {
        v.varianceThreshold = deviation * deviation * (deviation * deviation);
        // Only the deviation's size counts: the threshold is its fourth power.
        if (deviation < 0.0f && p.executing() && p.ok())
            p.pout() << "**! stdDeviation " << static_cast<double>(deviation)
                     << " is below 0: the variance threshold is its "
                     << "fourth power, as for " << -static_cast<double>(deviation) << pgtsEndLine;
    } else
        v.varianceThreshold *= v.varianceThreshold;
    if (v.maxSamples < v.minSamples) {
        // The maximum never lies below the minimum: one given lower is raised to it, and said.
        if (gotMaximum && p.executing() && p.ok())
            p.pout() << "**! maxSamples " << v.maxSamples << " is below minSamples " << v.minSamples
                     << ": the maximum is raised to " << v.minSamples << pgtsEndLine;
        v.maxSamples = v.minSamples;
    }
    if (!checkSampleCounts(p, v, limit > 0 ? limit : AdaptiveVarianceInfo::countLimit)) return false;
    if (a.storing()) out = v;
    return gotDeviation;
}

bool parseLightPresample(VornScriptParser& p, PresampleLightInfo& out, char read,
                         const PresampleLightInfo* defaults) {
    PresampleLightInfo v;
    v.defaults();
    if (defaults) v = *defaults;
    SettingsArguments a(p);
    bool grid = read && a.optionalNumber(v.powerMax, "powerMax") &&
                a.optionalNumber(v.dynamicMax, "dynamicMax") && a.optionalInt(v.minGridSize, "minGridSize");
    if (a.storing()) out = v;
    return grid;
}

void parseBitmapPixelCompression(VornScriptParser& p, BitmapCompressionSettings& out) {
    // All four or nothing: a statement that fails part-way leaves the settings as they were.
    SettingsArguments a(p);
    BitmapCompressionSettings read = out;
    int* fields[] = {&read.hdr, &read.color, &read.alpha, &read.halfSizeSteps};
    const char* names[] = {"hdr", "color", "alpha", "halfSizeSteps"};
    for (int i = 0; i < 4; ++i)
        *fields[i] = a.requiredInt(names[i]);
    if (a.storing()) out = read;
}
